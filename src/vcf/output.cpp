// Output files under temporary names, written through htslib, indexed, then renamed into place.
#include "vcf/output.h"

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <unistd.h>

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

void OutputFile::finish(bool needsCsi) {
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
  if (bcf_index_build3(temporary_.c_str(), indexTemporary_.c_str(), csi ? 14 : 0,
                       threads_ > 1 ? threads_ : 0) != 0) {
    fail(index_, "the index cannot be built");
  }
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
