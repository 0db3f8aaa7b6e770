// The bgzip files of vorlanth-vcf, written by the project itself: a series of independent gzip
// members ("blocks") of at most 65,280 bytes of text each, compressed on the threads given.
//
// The writer is told where the text's structure lies: for a VCF line, where each sample entry
// begins and which of a few thousand texts it is (its key); for a BCF record, where each FORMAT
// field's column of values lies. At level 1 the project's deflate encoder (deflate.h) uses that
// to look for repeats only where they are likely. A block of short columns (few samples) is
// also compressed by libdeflate and the smaller stream kept; other text (a file written without
// keys or columns, the other levels) goes through libdeflate at the level asked for.
//
// The bytes depend only on the text, the keys or columns and the level, never on the threads:
// each block is compressed alone, from nothing but its own text. A block that libdeflate wrote
// holds that libdeflate version's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textio/ordered_work.h"
#include "vcf/deflate.h"

namespace vorlanth::vcf {

// The most text one block holds (as other bgzip writers cut it): even stored uncompressed it
// fits the 64 KiB that a block's size field reaches.
constexpr std::size_t kBgzfBlockText = kDeflateMostText;
// The empty block that ends every bgzip file.
extern const unsigned char kBgzfEndOfFile[28];

// The room a block's buffer has past kBgzfBlockText, for entries copied a whole stride at a time.
constexpr std::size_t kEntrySpare = 128;

// A column of a block's text.
using BgzfColumn = DeflateColumn;

// One block's text and, for keyed text, where each token begins and its key; for text of
// columns, where each column lies (in the order of the text).
struct BgzfBlock {
  // Zeroed once, as a value is read a word at a time and the bytes past it masked off.
  std::unique_ptr<char[]> bytes{new char[kBgzfBlockText + kEntrySpare]()};
  std::size_t size = 0;
  std::vector<std::uint32_t> tokenStart;  // ascending offsets into the text
  std::vector<std::uint32_t> tokenKey;    // kNoKey: no repeat is looked for
  std::vector<BgzfColumn> columns;
  std::string compressed;                 // the whole gzip member once compressed
  bool exactKeys = true;                  // whether equal keys are equal texts in the block
  std::string_view text() const { return {bytes.get(), size}; }
};
constexpr std::uint32_t kNoKey = kNoDeflateKey;

// The texts of a file's entries by key (the key being which text it is), each with the
// separator that comes before it, at a fixed stride, so that a line's entries are copied a
// stride at a time.
class EntryTexts {
 public:
  void set(std::uint32_t key, char separator, std::string_view text);
  std::size_t stride() const { return stride_; }
  const char* at(std::uint32_t key) const { return bytes_.data() + key * stride_; }
  // With its separator; 0 for a key never set.
  std::uint32_t length(std::uint32_t key) const { return key < length_.size() ? length_[key] : 0; }
  std::string_view operator[](std::uint32_t key) const { return {at(key), length(key)}; }
  // False once a key has been given a second, different text.
  bool exact() const { return exact_; }

 private:
  bool exact_ = true;
  std::size_t stride_ = 32;
  std::vector<char> bytes_;
  std::vector<std::uint32_t> length_;
};

// What one compressing thread keeps from block to block (tables and buffers, reused; nothing in
// them carries from one block's bytes to another's).
struct BlockCompressor;
struct BlockCompressorDeleter {
  void operator()(BlockCompressor* compressor) const;
};
using BlockCompressorPtr = std::unique_ptr<BlockCompressor, BlockCompressorDeleter>;
BlockCompressorPtr makeBlockCompressor(int level);
// Fills block.compressed with the block's gzip member: at level 1 deflate by columns when the
// block has columns (or libdeflate's stream where the columns are short and it is smaller),
// keyed deflate when it has tokens, libdeflate at the compressor's level otherwise; stored when
// that is no larger.
void compressBlock(BlockCompressor& compressor, BgzfBlock& block);

// Where a block of text went: its offset in the file, and the part of the text it holds.
struct BgzfPlace {
  std::uint64_t fileOffset;
  std::uint64_t fileSize;
  std::uint64_t textStart;
  std::uint64_t textSize;
};

// Writes bgzip through `write` (which stops the run when the system refuses the bytes), with
// `threads` compressing (this thread among them). Text is appended as literals and keyed tokens;
// `flush` ends the current block (as after a header).
class BgzfWriter {
 public:
  BgzfWriter(std::function<void(std::string_view)> write, int threads, int level);
  ~BgzfWriter();  // stops the threads; what was not closed is not written
  BgzfWriter(const BgzfWriter&) = delete;
  BgzfWriter& operator=(const BgzfWriter&) = delete;

  void literal(std::string_view text);
  // The entries of `keys`, in order, each one token that the compressor may find again by key.
  void tokens(const EntryTexts& texts, std::span<const std::uint32_t> keys);
  // A record whose `columns` (start in `text` and width; in order, not overlapping) hold one
  // value for each of `samples` samples; the rest of `text` is literal. A column's value is
  // never cut between blocks. (A file is written in columns or in tokens, not both.)
  struct Column {
    std::size_t at;
    std::size_t width;
  };
  void columns(std::string_view text, std::span<const Column> columns, std::size_t samples);
  void flush();
  // Writes what is left and the end-of-file block.
  void close();
  // The text written so far (the uncompressed offset of the next byte).
  std::uint64_t textOffset() const { return textOffset_; }
  // The blocks written so far (with text), in order: what an index is built from.
  const std::vector<BgzfPlace>& places() const { return places_; }

 private:
  void submit();
  void writeDone(bool all);
  BgzfBlock& current();

  std::function<void(std::string_view)> write_;
  // One compressor per worker of work_ (0: this thread), made before any thread starts.
  std::vector<BlockCompressorPtr> compressors_;
  // The blocks, by slot: enough for every block work_ may hold and the one being filled. Never
  // resized once work_ has started, since its threads read it.
  std::vector<BgzfBlock> blocks_;
  std::vector<std::size_t> spare_;  // slots free to be filled
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t filling_ = kNone;  // the slot being filled
  std::size_t most_ = 0;         // blocks held compressing before the oldest is written
  // After the compressors and blocks its threads use: they end before those go.
  std::unique_ptr<OrderedWork> work_;
  std::uint64_t textOffset_ = 0;
  std::vector<BgzfPlace> places_;
  std::uint64_t fileOffset_ = 0;  // of the next block written
  std::uint64_t textWritten_ = 0;
  static constexpr std::size_t kWriteBytes = 1 << 20;
  std::string pending_;  // compressed blocks not yet handed to write_
  bool closed_ = false;
};

}  // namespace vorlanth::vcf
