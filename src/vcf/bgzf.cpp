// bgzip blocks (gzip members of the project's deflate or libdeflate's), and the writer's threads.
#include "vcf/bgzf.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <system_error>
#include <utility>

namespace vorlanth::vcf {

const unsigned char kBgzfEndOfFile[28] = {31, 139, 8,  4, 0, 0, 0, 0, 0, 255, 6, 0, 66, 67,
                                          2,  0,   27, 0, 3, 0, 0, 0, 0, 0,   0, 0, 0,  0};

namespace {

constexpr std::size_t kHeaderBytes = 18;   // gzip header with the "BC" extra field
constexpr std::size_t kTrailerBytes = 8;   // CRC-32 and the text's size
constexpr std::size_t kMostBlock = 65536;  // a block's size field holds size - 1 in 16 bits
// Columns shorter than this on average (BCF records of fewer than about 370 samples with GT, AD,
// DP and PL) are also compressed by libdeflate, at kShortColumnsLevel: a deflate block for each
// column then costs more than its own code saves, and repeats across records, which only a
// general compressor finds, make up most of what compresses. At that level a file of few
// samples is about as small as bcftools writes it by default.
constexpr std::size_t kShortColumn = 1024;
constexpr int kShortColumnsLevel = 7;

void putLittleEndian(std::string& out, std::size_t at, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) {
    out[at + static_cast<std::size_t>(k)] = static_cast<char>(value >> (8 * k) & 0xFF);
  }
}

}  // namespace

struct BlockCompressor {
  int level;
  libdeflate_compressor* general = nullptr;       // for text without keys or columns
  libdeflate_compressor* shortColumns = nullptr;  // at level 1, for blocks of short columns
  DeflateEncoder deflate;
  std::string other;  // the other compressor's stream, when two are compared
};

void BlockCompressorDeleter::operator()(BlockCompressor* compressor) const {
  if (compressor->general) libdeflate_free_compressor(compressor->general);
  if (compressor->shortColumns) libdeflate_free_compressor(compressor->shortColumns);
  delete compressor;
}

BlockCompressorPtr makeBlockCompressor(int level) {
  BlockCompressorPtr compressor(new BlockCompressor{});
  compressor->level = level;
  if (level > 0) {
    compressor->general = libdeflate_alloc_compressor(level);
    if (!compressor->general) throw std::bad_alloc();
  }
  if (level == 1) {
    compressor->shortColumns = libdeflate_alloc_compressor(kShortColumnsLevel);
    if (!compressor->shortColumns) throw std::bad_alloc();
  }
  return compressor;
}

void compressBlock(BlockCompressor& compressor, BgzfBlock& block) {
  std::string& out = block.compressed;
  const std::string_view text = block.text();
  out.assign(reinterpret_cast<const char*>(kBgzfEndOfFile), kHeaderBytes);
  const std::size_t room = kMostBlock - kHeaderBytes - kTrailerBytes;
  const std::size_t stored = text.size() + 5;
  bool done = false;
  if (compressor.level == 1 && !block.columns.empty()) {
    done = compressor.deflate.columns(block.bytes.get(), block.size, block.columns, out,
                                      std::min(room, stored - 1));
    if (block.size < kShortColumn * block.columns.size()) {
      // The smaller of the two streams; the columns' on a tie.
      const std::size_t most = (done ? out.size() - kHeaderBytes : stored) - 1;
      std::string& other = compressor.other;
      other.resize(most);
      const std::size_t size = libdeflate_deflate_compress(compressor.shortColumns, text.data(),
                                                           text.size(), other.data(), most);
      if (size > 0) {
        out.resize(kHeaderBytes);
        out.append(other.data(), size);
        done = true;
      }
    }
  } else if (compressor.level == 1 && !block.tokenStart.empty()) {
    block.tokenStart.push_back(static_cast<std::uint32_t>(text.size()));
    done = compressor.deflate.keyed(block.bytes.get(), block.tokenStart, block.tokenKey,
                                    block.exactKeys, out, std::min(room, stored - 1));
    block.tokenStart.pop_back();
  } else if (compressor.general && !text.empty()) {
    out.resize(kHeaderBytes + room);
    const std::size_t size =
        libdeflate_deflate_compress(compressor.general, text.data(), text.size(),
                                    out.data() + kHeaderBytes, std::min(room, stored - 1));
    out.resize(kHeaderBytes + size);
    done = size > 0;
  }
  if (!done) {
    out.resize(kHeaderBytes);
    storeDeflate(out, text);
  }
  const std::size_t at = out.size();
  out.resize(at + kTrailerBytes);
  putLittleEndian(out, at, libdeflate_crc32(0, text.data(), text.size()), 4);
  putLittleEndian(out, at + 4, static_cast<std::uint32_t>(text.size()), 4);
  putLittleEndian(out, 16, static_cast<std::uint32_t>(out.size() - 1), 2);
}

void EntryTexts::set(std::uint32_t key, char separator, std::string_view text) {
  if (exact_ && length(key) > 0 && ((*this)[key].substr(1) != text || at(key)[0] != separator)) {
    exact_ = false;
  }
  if (text.size() + 1 > stride_) {
    // A longer text than any before: every text moves to the wider stride.
    std::size_t wider = stride_;
    while (wider < text.size() + 1) wider *= 2;
    std::vector<char> moved(length_.size() * wider, ' ');
    for (std::size_t k = 0; k < length_.size(); ++k) {
      std::memcpy(moved.data() + k * wider, bytes_.data() + k * stride_, length_[k]);
    }
    bytes_ = std::move(moved);
    stride_ = wider;
  }
  if (key >= length_.size()) {
    length_.resize(key + std::size_t{1}, 0);
    bytes_.resize(length_.size() * stride_, ' ');
  }
  char* into = bytes_.data() + key * stride_;
  into[0] = separator;
  std::memcpy(into + 1, text.data(), text.size());
  length_[key] = static_cast<std::uint32_t>(text.size() + 1);
}

BgzfWriter::BgzfWriter(std::function<void(std::string_view)> write, int threads, int level)
    : write_(std::move(write)) {
  // Every thread's compressor made here (where running out of memory stops the run as anywhere
  // else); this thread compresses too whenever it would otherwise wait for the oldest block.
  for (int k = 0; k < std::max(threads, 1); ++k) compressors_.push_back(makeBlockCompressor(level));
  work_ = std::make_unique<OrderedWork>(threads, [this](std::size_t slot, std::size_t worker) {
    compressBlock(*compressors_[worker], blocks_[slot]);
  });
  most_ = 2 * (work_->started() + 1);
  blocks_.resize(most_ + 2);
  for (std::size_t slot = blocks_.size(); slot-- > 0;) spare_.push_back(slot);
}

BgzfWriter::~BgzfWriter() = default;

BgzfBlock& BgzfWriter::current() {
  if (filling_ == kNone) {
    filling_ = spare_.back();
    spare_.pop_back();
    BgzfBlock& block = blocks_[filling_];
    block.size = 0;
    block.exactKeys = true;
    block.tokenStart.clear();
    block.tokenKey.clear();
    block.columns.clear();
  }
  return blocks_[filling_];
}

void BgzfWriter::literal(std::string_view text) {
  while (!text.empty()) {
    BgzfBlock& block = current();
    const std::size_t part = std::min(text.size(), kBgzfBlockText - block.size);
    if (!block.tokenStart.empty() && block.tokenKey.back() != kNoKey) {
      block.tokenStart.push_back(static_cast<std::uint32_t>(block.size));
      block.tokenKey.push_back(kNoKey);
    }
    std::memcpy(block.bytes.get() + block.size, text.data(), part);
    block.size += part;
    textOffset_ += part;
    text.remove_prefix(part);
    if (block.size == kBgzfBlockText) submit();
  }
}

namespace {

// Appends the entries of keys[k...] while they fit the block; returns where it stopped. Each is
// copied `Stride` bytes at a time (0: its own length), into the room past the block's end.
template <std::size_t Stride>
std::size_t appendEntries(BgzfBlock& block, const EntryTexts& texts,
                          std::span<const std::uint32_t> keys, std::size_t k) {
  char* bytes = block.bytes.get();
  std::size_t size = block.size;
  for (; k < keys.size(); ++k) {
    const std::uint32_t key = keys[k];
    const std::uint32_t length = texts.length(key);
    if (size + length > kBgzfBlockText) break;
    if (length == 0) continue;
    block.tokenStart.push_back(static_cast<std::uint32_t>(size));
    block.tokenKey.push_back(key);
    std::memcpy(bytes + size, texts.at(key), Stride == 0 ? length : Stride);
    size += length;
  }
  block.size = size;
  return k;
}

}  // namespace

void BgzfWriter::tokens(const EntryTexts& texts, std::span<const std::uint32_t> keys) {
  std::size_t k = 0;
  while (k < keys.size()) {
    BgzfBlock& block = current();
    block.exactKeys = block.exactKeys && texts.exact();
    if (block.tokenStart.empty() && block.size > 0) {
      // Literal text before the first token is a token of its own.
      block.tokenStart.push_back(0);
      block.tokenKey.push_back(kNoKey);
    }
    const std::size_t before = block.size;
    const std::size_t stride = texts.stride();
    const std::size_t next = stride == 32   ? appendEntries<32>(block, texts, keys, k)
                             : stride == 64 ? appendEntries<64>(block, texts, keys, k)
                             : stride <= kEntrySpare
                                 ? appendEntries<kEntrySpare>(block, texts, keys, k)
                                 : appendEntries<0>(block, texts, keys, k);
    textOffset_ += block.size - before;
    if (next == keys.size()) return;
    if (next == k && block.size == 0) {
      literal(texts[keys[k]]);  // longer than a block: text like any other
      ++k;
      continue;
    }
    k = next;
    submit();
  }
}

void BgzfWriter::columns(std::string_view text, std::span<const Column> columns,
                         std::size_t samples) {
  std::size_t done = 0;  // of the text
  for (const Column& column : columns) {
    // A column of values too wide to be repeated whole is text like any other.
    if (column.width == 0 || column.width > static_cast<std::size_t>(kLongestMatch)) continue;
    literal(text.substr(done, column.at - done));
    for (std::size_t sample = 0; sample < samples;) {
      BgzfBlock& block = current();
      const std::size_t fit = (kBgzfBlockText - block.size) / column.width;
      if (fit == 0) {
        submit();
        continue;
      }
      const std::size_t count = std::min(fit, samples - sample);
      const std::size_t bytes = count * column.width;
      block.columns.push_back({static_cast<std::uint32_t>(block.size),
                               static_cast<std::uint32_t>(column.width),
                               static_cast<std::uint32_t>(count)});
      std::memcpy(block.bytes.get() + block.size, text.data() + column.at + sample * column.width,
                  bytes);
      block.size += bytes;
      textOffset_ += bytes;
      sample += count;
      if (block.size == kBgzfBlockText) submit();
    }
    done = column.at + samples * column.width;
  }
  literal(text.substr(done));
}

void BgzfWriter::flush() {
  if (filling_ != kNone && blocks_[filling_].size > 0) submit();
}

void BgzfWriter::submit() {
  if (filling_ == kNone) return;
  work_->submit(filling_);
  filling_ = kNone;
  writeDone(false);
}

// Writes the finished blocks at the head of the queue. While more blocks wait than there are
// threads (or any, at the end), this thread compresses the oldest waiting one itself or waits
// for the head to be done.
void BgzfWriter::writeDone(bool all) {
  const std::size_t most = all ? 0 : most_;
  while (work_->inHand() > most || (work_->inHand() > 0 && work_->oldestDone())) {
    const std::size_t slot = work_->take();
    const BgzfBlock& block = blocks_[slot];
    // Blocks go to the file a megabyte at a time, not one system call each.
    pending_ += block.compressed;
    if (pending_.size() >= kWriteBytes) {
      write_(pending_);
      pending_.clear();
    }
    places_.push_back({fileOffset_, block.compressed.size(), textWritten_, block.size});
    fileOffset_ += block.compressed.size();
    textWritten_ += block.size;
    spare_.push_back(slot);
  }
}

void BgzfWriter::close() {
  if (closed_) return;
  flush();
  writeDone(true);
  closed_ = true;
  pending_.append(reinterpret_cast<const char*>(kBgzfEndOfFile), sizeof kBgzfEndOfFile);
  write_(pending_);
  pending_.clear();
}

}  // namespace vorlanth::vcf