// The converter's output files: plain text through htslib, .vcf.gz and .bcf through the
// project's bgzip writer (bgzf.h), indexed from the offsets of their records. Each is written
// under a temporary name (FileReplacement) in its own folder and renamed into place only when it
// is whole, its index likewise: a run that fails leaves the files of the run before it as they
// were, never a partial file or an index of another file.
#pragma once

#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textio/textio.h"
#include "vcf/bgzf.h"
#include "vcf/vcf.h"

namespace vorlanth::vcf {

// The form follows the name: "-" standard output (plain text), ".vcf" plain, ".vcf.gz" bgzip
// with a tabix index (CSI when a position is above 2^29), ".bcf" BCF with a CSI index, and for
// the sequence layout any other name, plain.
enum class OutputForm { StandardOutput, Plain, Bgzf, Bcf };
// False when a VCF output's name says none of the VCF forms.
bool vcfFormOf(std::string_view path, OutputForm& form);

// The stop of a program whose standard output has lost its reader (`vorlanth-vcf -o - | head`):
// nothing is wrong that the user should read about, so it carries no message; the entry point
// ends with its number, 38, and says nothing.
[[noreturn]] void stopQuietly();
bool isQuietStop(const RunStop& stop);

struct HeaderOwner {
  bcf_hdr_t* header = bcf_hdr_init("w");
  HeaderOwner() = default;
  HeaderOwner(const HeaderOwner&) = delete;
  HeaderOwner& operator=(const HeaderOwner&) = delete;
  ~HeaderOwner() {
    if (header) bcf_hdr_destroy(header);
  }
};
// The header of the VCF (`fields`) or the truth VCF (`truth`, GT only); `output` names the file
// in diagnostics.
void buildHeader(bcf_hdr_t* header, const VcfRun& run, const Options& options,
                 const std::vector<Field>& fields, bool truth, const std::string& output);

class OutputFile {
 public:
  // Creates the temporary file beside `path` (or takes standard output for "-"). `unit` names
  // the file in diagnostics; `threads` compress (bgzip and BCF) at `level` (0 to 9). When the
  // system cannot start that many threads, fewer do the work (at worst this one alone).
  OutputFile(std::string path, OutputForm form, int unit, int threads, int level = 1);
  ~OutputFile();  // removes what was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void writeHeader(bcf_hdr_t* header);
  // One line without its line feed (the plain forms).
  void writeLine(std::string& line);
  // A VCF record in pieces: text, then the samples' entries (by key, each with the tab before
  // it), then endRecord with, for the index, its contig (0, 1, ... in order of first
  // use) and its interval [begin, end) in 0-based positions.
  void recordText(std::string_view text);
  void recordEntries(const EntryTexts& texts, std::span<const std::uint32_t> keys);
  void endRecord(int contig, std::int64_t begin, std::int64_t end);
  // A record of the uncompressed BCF stream (the .bcf form only, after writeHeader), its FORMAT
  // fields' `columns` of one value for each of `samples` samples, with its contig and interval
  // for the index, as endRecord takes them.
  void writeRecordBytes(std::string_view bytes, std::span<const BgzfWriter::Column> columns,
                        std::size_t samples, int contig, std::int64_t begin, std::int64_t end);
  OutputForm form() const { return form_; }
  // Closes the file and, for the compressed forms, builds the index under its temporary name;
  // `contigs` names the contigs of writeRecord.
  void finish(bool needsCsi, const std::vector<std::string>& contigs = {});
  // Moves file and index into place; the index of an earlier file is removed first, so that no
  // index ever stands beside a file it does not describe.
  void commit();

 private:
  [[noreturn]] void fail(const std::string& file, const std::string& why) const;
  // A failed write: quiet when standard output's reader has gone, stop 38 otherwise.
  [[noreturn]] void failWrite();
  void buildBgzfIndex(bool csi, const std::vector<std::string>& contigs);

  // Where each record of a bgzip or BCF file ends in the uncompressed stream, and its interval:
  // the index is built from these and the writer's block layout, without reading the records
  // again.
  struct IndexedRecord {
    std::uint64_t textEnd;
    std::int32_t contig;
    std::int64_t begin;
    std::int64_t end;
  };
  std::vector<IndexedRecord> records_;
  std::uint64_t headerEnd_ = 0;       // where the first record begins in the uncompressed stream
  std::string line_;                  // the record being made, for the plain forms
  std::unique_ptr<BgzfWriter> bgzf_;  // the .vcf.gz and .bcf forms
  std::vector<BgzfPlace> places_;     // its blocks, for the index
  std::string path_;
  FileReplacement file_;   // the output under its temporary name (none for standard output)
  FileReplacement index_;  // the index, begun when its kind is known
  OutputForm form_;
  int unit_;
  htsFile* hts_ = nullptr;
  bcf_hdr_t* header_ = nullptr;  // not owned; its contigs for the BCF index
  bool finished_ = false;
};

}  // namespace vorlanth::vcf
