// Output files under temporary names, written through htslib, indexed, then renamed into place.
#include "vcf/output.h"

#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/tbx.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "textio/textio.h"

namespace vorlanth::vcf {

namespace {

// "dir/.name.<pid>.part": in the same folder (so that the rename stays on one file system),
// hidden, and apart from any other process's.
std::string temporaryName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + ".part";
}

}  // namespace

bool vcfFormOf(std::string_view path, OutputForm& form) {
  if (path == "-") {
    form = OutputForm::StandardOutput;
  } else if (path.ends_with(".vcf.gz") && path.size() > 7) {
    form = OutputForm::Bgzf;
  } else if (path.ends_with(".bcf") && path.size() > 4) {
    form = OutputForm::Bcf;
  } else if (path.ends_with(".vcf") && path.size() > 4) {
    form = OutputForm::Plain;
  } else {
    return false;
  }
  return true;
}

OutputFile::OutputFile(std::string path, OutputForm form, int unit, int threads, int level)
    : path_(std::move(path)), form_(form), unit_(unit), threads_(threads) {
  std::string mode = form == OutputForm::Bgzf ? "wz" : form == OutputForm::Bcf ? "wb" : "w";
  if (form == OutputForm::Bgzf || form == OutputForm::Bcf) mode += static_cast<char>('0' + level);
  if (form == OutputForm::StandardOutput) {
    file_ = hts_open("-", mode.c_str());
    if (!file_) fail(path_, "standard output cannot be written");
    return;
  }
  temporary_ = temporaryName(path_);
  if (form == OutputForm::Bgzf || form == OutputForm::Bcf) {
    // The kind of index is known only at the end (tabix unless a position needs CSI).
    indexTemporary_ = temporaryName(path_ + ".idx");
  }
  file_ = hts_open(temporary_.c_str(), mode.c_str());
  if (!file_) {
    stopRun(diag::kOpenFailure, FileName{unit_, path_},
            "  " + temporary_ + " cannot be created: " + std::strerror(errno) + "\n");
  }
  if (threads_ > 1 && (form == OutputForm::Bgzf || form == OutputForm::Bcf) &&
      hts_set_threads(file_, threads_) != 0) {
    fail(path_, "compression threads cannot be started");
  }
}

OutputFile::~OutputFile() {
  if (record_) bcf_destroy(record_);
  if (file_) hts_close(file_);
  if (!committed_) {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    if (!indexTemporary_.empty()) ::unlink(indexTemporary_.c_str());
  }
}

void OutputFile::fail(const std::string& file, const std::string& why) const {
  stopRun(diag::kWriteFailure, FileName{unit_, file},
          why.empty() ? std::string() : "  " + why + "\n");
}

void OutputFile::writeHeader(bcf_hdr_t* header) {
  header_ = header;
  if (bcf_hdr_write(file_, header) != 0) fail(path_, "");
  if (form_ == OutputForm::Bcf) record_ = bcf_init();
}

void OutputFile::writeLine(std::string& line) {
  switch (form_) {
    case OutputForm::Bgzf:
      line += '\n';
      if (bgzf_write(file_->fp.bgzf, line.data(), line.size()) < 0) fail(path_, "");
      return;
    case OutputForm::Bcf: {
      kstring_t text{line.size(), line.size() + 1, line.data()};
      if (vcf_parse(&text, header_, record_) != 0) {
        fail(path_, "htslib cannot read back the line it is given");
      }
      if (bcf_write(file_, header_, record_) != 0) fail(path_, "");
      return;
    }
    case OutputForm::Plain:
    case OutputForm::StandardOutput:
      line += '\n';
      if (hwrite(file_->fp.hfile, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        fail(path_, "");
      }
      return;
  }
}

void OutputFile::writeRecord(std::string& line, int contig, std::int64_t begin, std::int64_t end) {
  writeLine(line);
  if (form_ != OutputForm::Bgzf) return;
  recordBytes_ += line.size();  // with its line feed
  records_.push_back({recordBytes_, contig, begin, end});
}

void OutputFile::finish(bool needsCsi, const std::vector<std::string>& contigs) {
  if (record_) {
    bcf_destroy(record_);
    record_ = nullptr;
  }
  const int closed = hts_close(file_);
  file_ = nullptr;
  if (closed != 0) fail(path_, "");
  finished_ = true;
  if (indexTemporary_.empty()) return;
  // Tabix indexes positions up to 2^29; CSI (and every BCF index) goes further.
  const bool csi = needsCsi || form_ == OutputForm::Bcf;
  index_ = path_ + (csi ? ".csi" : ".tbi");
  if (form_ == OutputForm::Bgzf) {
    buildBgzfIndex(csi, contigs);
    return;
  }
  if (bcf_index_build3(temporary_.c_str(), indexTemporary_.c_str(), csi ? 14 : 0,
                       threads_ > 1 ? threads_ : 0) != 0) {
    fail(index_, "the index cannot be built");
  }
}

// A bgzip file is a series of blocks, each a gzip member whose extra field "BC" gives its
// compressed size and whose last 4 bytes its uncompressed size. A virtual offset is the block's
// file offset shifted left by 16 bits plus the offset within the block's text. A text offset at
// the end of a block is given as the start of the next block, as a reader tells it after reading
// up to there; the index is then the one tabix builds for the file, byte for byte.
void OutputFile::buildBgzfIndex(bool csi, const std::vector<std::string>& contigs) {
  struct Block {
    std::uint64_t fileOffset;
    std::uint64_t textStart;
    std::uint64_t textSize;
  };
  std::vector<Block> blocks;
  std::uint64_t afterLast = 0;  // the file offset after the last block with text
  const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(index_, temporary_ + " cannot be read back");
  std::uint64_t at = 0, text = 0;
  for (;;) {
    unsigned char head[18];
    const ssize_t got = ::pread(fd, head, sizeof head, static_cast<off_t>(at));
    if (got == 0) break;
    if (got != static_cast<ssize_t>(sizeof head) || head[0] != 31 || head[1] != 139 ||
        head[3] != 4 || head[10] != 6 || head[12] != 'B' || head[13] != 'C') {
      ::close(fd);
      fail(index_, "the compressed file has a block htslib did not write");
    }
    const std::uint64_t size = (head[16] | static_cast<unsigned>(head[17]) << 8) + 1u;
    unsigned char tail[4];
    if (::pread(fd, tail, 4, static_cast<off_t>(at + size - 4)) != 4) {
      ::close(fd);
      fail(index_, "the compressed file ends inside a block");
    }
    const std::uint64_t textSize =
        tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<std::uint64_t>(tail[3]) << 24;
    if (textSize > 0) {
      blocks.push_back({at, text, textSize});
      afterLast = at + size;
    }
    text += textSize;
    at += size;
  }
  ::close(fd);

  std::size_t block = 0;
  auto virtualOffset = [&](std::uint64_t textOffset) -> std::uint64_t {
    while (block < blocks.size() &&
           blocks[block].textStart + blocks[block].textSize <= textOffset) {
      ++block;
    }
    if (block == blocks.size()) return afterLast << 16;
    return blocks[block].fileOffset << 16 | (textOffset - blocks[block].textStart);
  };
  const std::uint64_t headerBytes = text - recordBytes_;
  std::int64_t furthest = 1;
  for (const IndexedRecord& record : records_) furthest = std::max(furthest, record.end);
  // Tabix: bins of 2^14 over 5 levels (positions below 2^29). CSI: as many levels as the
  // furthest position needs.
  int levels = 5;
  if (csi) {
    levels = 6;
    while (levels < 12 && (std::int64_t{1} << (14 + 3 * levels)) < furthest) ++levels;
  }
  const int format = csi ? HTS_FMT_CSI : HTS_FMT_TBI;
  hts_idx_t* index = hts_idx_init(0, format, virtualOffset(headerBytes), 14, levels);
  if (!index) fail(index_, "no memory for the index");
  bool ok = true;
  for (const IndexedRecord& record : records_) {
    ok = ok && hts_idx_push(index, record.contig, record.begin, record.end,
                            virtualOffset(headerBytes + record.textEnd), 1) == 0;
  }
  ok = ok && hts_idx_finish(index, virtualOffset(text)) == 0;
  // The tabix header: the VCF preset (sequence column 1, position column 2, no end column, "#"
  // for header lines, none skipped), then the contig names, each ended by a NUL.
  const std::int32_t preset[6] = {TBX_VCF, 1, 2, 0, '#', 0};
  std::string names;
  for (const std::string& contig : contigs) names.append(contig).push_back('\0');
  std::vector<std::uint8_t> meta(7 * sizeof(std::int32_t) + names.size());
  const auto namesLength = static_cast<std::int32_t>(names.size());
  std::memcpy(meta.data(), preset, sizeof preset);
  std::memcpy(meta.data() + sizeof preset, &namesLength, sizeof namesLength);
  std::memcpy(meta.data() + 7 * sizeof(std::int32_t), names.data(), names.size());
  ok = ok && hts_idx_set_meta(index, static_cast<std::uint32_t>(meta.size()), meta.data(), 1) == 0;
  ok = ok && hts_idx_save_as(index, temporary_.c_str(), indexTemporary_.c_str(), format) == 0;
  hts_idx_destroy(index);
  if (!ok) fail(index_, "the index cannot be built");
}

void OutputFile::commit() {
  if (!finished_ || form_ == OutputForm::StandardOutput) return;
  for (const char* kind : {".tbi", ".csi"}) {
    if (index_.empty()) break;
    const std::string stale = path_ + kind;
    if (::unlink(stale.c_str()) != 0 && errno != ENOENT) {
      fail(stale, "the index of the earlier file cannot be removed");
    }
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    fail(path_, temporary_ + " cannot be renamed: " + std::strerror(errno));
  }
  temporary_.clear();
  if (!index_.empty()) {
    if (std::rename(indexTemporary_.c_str(), index_.c_str()) != 0) {
      fail(index_, indexTemporary_ + " cannot be renamed: " + std::strerror(errno));
    }
    indexTemporary_.clear();
  }
  committed_ = true;
}

}  // namespace vorlanth::vcf
