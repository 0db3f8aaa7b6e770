// Output files under temporary names, written through htslib, indexed, then renamed into place.
#include "vcf/output.h"

#include <fcntl.h>
#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/tbx.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "textio/textio.h"
#include "vcf/bcf_encoding.h"

namespace vorlanth::vcf {

namespace {

constexpr std::string_view kQuietStop = "";  // the message of stopQuietly's stop

// Whether standard output is a pipe whose reader has gone: a write then fails with EPIPE (the
// programs ignore SIGPIPE), and poll reports the pipe's write end in error.
bool readerGone(int savedErrno) {
  if (savedErrno == EPIPE) return true;
  pollfd out{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

}  // namespace

void stopQuietly() { throw RunStop{diag::kWriteFailure, std::string(kQuietStop), {}}; }

bool isQuietStop(const RunStop& stop) {
  return stop.number == diag::kWriteFailure && stop.message == kQuietStop;
}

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
    : path_(std::move(path)), form_(form), unit_(unit) {
  if (form == OutputForm::StandardOutput) {
    hts_ = hts_open("-", "w");
    if (!hts_) fail(path_, "standard output cannot be written");
    return;
  }
  // Every output goes to the file created exclusively (through a copy of its descriptor for
  // htslib), never to one found again by its name.
  file_ = beginReplacement(unit_, path_);
  if (form == OutputForm::Bgzf || form == OutputForm::Bcf) {
    bgzf_ = std::make_unique<BgzfWriter>(
        [this](std::string_view bytes) { writeReplacement(file_, bytes); }, threads, level);
    return;
  }
  const int copy = ::fcntl(file_.fd, F_DUPFD_CLOEXEC, 0);
  hFILE* handle = copy >= 0 ? hdopen(copy, "w") : nullptr;
  if (!handle) {
    if (copy >= 0) ::close(copy);
    stopRun(diag::kOpenFailure, file_.name, systemReason(errno));
  }
  hts_ = hts_hopen(handle, file_.temporaryPath.c_str(), "w");
  if (!hts_) {
    hclose_abruptly(handle);
    stopRun(diag::kOpenFailure, file_.name, "  htslib cannot write it\n");
  }
}

OutputFile::~OutputFile() {
  bgzf_.reset();  // its threads stop before the file they write to is removed
  if (hts_) hts_close(hts_);
  // file_ and index_ remove their temporary files unless committed.
}

void OutputFile::fail(const std::string& file, const std::string& why) const {
  stopRun(diag::kWriteFailure, FileName{unit_, file},
          why.empty() ? std::string() : "  " + why + "\n");
}

void OutputFile::failWrite() {
  if (form_ == OutputForm::StandardOutput && readerGone(errno)) stopQuietly();
  stopRun(diag::kWriteFailure, FileName{unit_, path_}, systemReason(errno));
}

void OutputFile::writeHeader(bcf_hdr_t* header) {
  header_ = header;
  if (form_ == OutputForm::Bgzf) {
    // The header's text as htslib writes it (without the NULs it may end in), in blocks of
    // its own.
    kstring_t text{0, 0, nullptr};
    if (bcf_hdr_format(header, 0, &text) != 0) {
      free(text.s);
      fail(path_, "htslib cannot write the header");
    }
    std::string_view view(text.s, text.l);
    while (!view.empty() && view.back() == '\0') view.remove_suffix(1);
    bgzf_->literal(view);
    free(text.s);
    bgzf_->flush();
    headerEnd_ = bgzf_->textOffset();
    return;
  }
  if (form_ == OutputForm::Bcf) {
    std::string bytes;
    if (!bcfHeaderBytes(header, bytes)) fail(path_, "htslib cannot format the header");
    bgzf_->literal(bytes);
    headerEnd_ = bgzf_->textOffset();
    return;
  }
  errno = 0;
  if (bcf_hdr_write(hts_, header) != 0) failWrite();
}

void OutputFile::writeRecordBytes(std::string_view bytes,
                                  std::span<const BgzfWriter::Column> columns, std::size_t samples,
                                  int contig, std::int64_t begin, std::int64_t end) {
  bgzf_->columns(bytes, columns, samples);
  records_.push_back({bgzf_->textOffset(), contig, begin, end});
}

void OutputFile::writeLine(std::string& line) {
  line += '\n';
  errno = 0;
  if (hwrite(hts_->fp.hfile, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    failWrite();
  }
}

void OutputFile::recordText(std::string_view text) {
  if (bgzf_) {
    bgzf_->literal(text);
  } else {
    line_ += text;
  }
}

void OutputFile::recordEntries(const EntryTexts& texts, std::span<const std::uint32_t> keys) {
  if (bgzf_) {
    bgzf_->tokens(texts, keys);
    return;
  }
  for (std::uint32_t key : keys) line_ += texts[key];
}

void OutputFile::endRecord(int contig, std::int64_t begin, std::int64_t end) {
  if (!bgzf_) {
    writeLine(line_);
    line_.clear();
    return;
  }
  bgzf_->literal("\n");
  records_.push_back({bgzf_->textOffset(), contig, begin, end});
}

void OutputFile::finish(bool needsCsi, const std::vector<std::string>& contigs) {
  if (bgzf_) {
    bgzf_->close();
    places_ = bgzf_->places();
    bgzf_.reset();
  } else {
    errno = 0;
    const int closed = hts_close(hts_);
    hts_ = nullptr;
    if (closed != 0) failWrite();
  }
  finished_ = true;
  if (form_ == OutputForm::StandardOutput) return;
  releaseDescriptor(file_);
  if (form_ != OutputForm::Bgzf && form_ != OutputForm::Bcf) return;
  // Tabix indexes positions up to 2^29; CSI (and every BCF index) goes further.
  const bool csi = needsCsi || form_ == OutputForm::Bcf;
  index_ = beginReplacement(unit_, path_ + (csi ? ".csi" : ".tbi"));
  releaseDescriptor(index_);
  buildBgzfIndex(csi, contigs);
}

// A bgzip file is a series of blocks, each a gzip member holding a part of the text; the writer
// tells where each went. A virtual offset is the block's file offset shifted left by 16 bits plus
// the offset within the block's text. A text offset at the end of a block is given as the start
// of the next block, as a reader tells it after reading up to there; the index is then the one
// tabix (or for BCF, bcftools index) builds for the file, byte for byte.
void OutputFile::buildBgzfIndex(bool csi, const std::vector<std::string>& contigs) {
  // The block layout as the writer made it; a text offset past the last block is the file
  // offset after it (the end-of-file block follows).
  const std::vector<BgzfPlace>& blocks = places_;
  const std::uint64_t text = blocks.empty() ? 0 : blocks.back().textStart + blocks.back().textSize;
  const std::uint64_t afterLast =
      blocks.empty() ? 0 : blocks.back().fileOffset + blocks.back().fileSize;
  std::size_t block = 0;
  auto virtualOffset = [&](std::uint64_t textOffset) -> std::uint64_t {
    while (block < blocks.size() &&
           blocks[block].textStart + blocks[block].textSize <= textOffset) {
      ++block;
    }
    if (block == blocks.size()) return afterLast << 16;
    return blocks[block].fileOffset << 16 | (textOffset - blocks[block].textStart);
  };
  const bool bcf = form_ == OutputForm::Bcf;
  std::int64_t furthest = 1;
  for (const IndexedRecord& record : records_) furthest = std::max(furthest, record.end);
  // Tabix: bins of 2^14 over 5 levels (positions below 2^29). CSI of a bgzip file: as many levels
  // as the furthest position needs. CSI of a BCF: as many as the longest contig of the header
  // needs with 256 to spare (2^31 - 1 when no contig has a length), one reference per contig of
  // the header, as bcftools index makes it.
  int levels = 5;
  int references = 0;
  if (bcf) {
    std::int64_t longest = 0;
    for (int c = 0; c < header_->n[BCF_DT_CTG]; ++c) {
      if (!header_->id[BCF_DT_CTG][c].val) continue;
      longest = std::max<std::int64_t>(longest, header_->id[BCF_DT_CTG][c].val->info[0]);
      ++references;
    }
    if (longest == 0) longest = INT32_MAX;
    longest += 256;
    levels = 0;
    while (levels < 12 && (std::int64_t{1} << (14 + 3 * levels)) < longest) ++levels;
  } else if (csi) {
    levels = 6;
    while (levels < 12 && (std::int64_t{1} << (14 + 3 * levels)) < furthest) ++levels;
  }
  const int format = csi ? HTS_FMT_CSI : HTS_FMT_TBI;
  hts_idx_t* index = hts_idx_init(references, format, virtualOffset(headerEnd_), 14, levels);
  if (!index) fail(index_.name.path, "no memory for the index");
  bool ok = true;
  for (const IndexedRecord& record : records_) {
    ok = ok && hts_idx_push(index, record.contig, record.begin, record.end,
                            virtualOffset(record.textEnd), 1) == 0;
  }
  ok = ok && hts_idx_finish(index, virtualOffset(text)) == 0;
  // The tabix header (a BCF names its contigs in its own header): the VCF preset (sequence
  // column 1, position column 2, no end column, "#" for header lines, none skipped), then the
  // contig names, each ended by a NUL.
  if (!bcf) {
    const std::int32_t preset[6] = {TBX_VCF, 1, 2, 0, '#', 0};
    std::string names;
    for (const std::string& contig : contigs) names.append(contig).push_back('\0');
    std::vector<std::uint8_t> meta(7 * sizeof(std::int32_t) + names.size());
    const auto namesLength = static_cast<std::int32_t>(names.size());
    std::memcpy(meta.data(), preset, sizeof preset);
    std::memcpy(meta.data() + sizeof preset, &namesLength, sizeof namesLength);
    std::memcpy(meta.data() + 7 * sizeof(std::int32_t), names.data(), names.size());
    ok =
        ok && hts_idx_set_meta(index, static_cast<std::uint32_t>(meta.size()), meta.data(), 1) == 0;
  }
  ok = ok && hts_idx_save_as(index, file_.temporaryPath.c_str(), index_.temporaryPath.c_str(),
                             format) == 0;
  hts_idx_destroy(index);
  if (!ok) fail(index_.name.path, "the index cannot be built");
}

void OutputFile::commit() {
  if (!finished_ || form_ == OutputForm::StandardOutput) return;
  if (index_.fd >= 0 || !index_.temporaryPath.empty()) {
    for (const char* kind : {".tbi", ".csi"}) {
      const std::string stale = path_ + kind;
      if (::unlink(stale.c_str()) != 0 && errno != ENOENT) {
        fail(stale, "the index of the earlier file cannot be removed");
      }
    }
  }
  commitReplacement(file_);
  if (!index_.temporaryPath.empty()) commitReplacement(index_);
}

}  // namespace vorlanth::vcf
