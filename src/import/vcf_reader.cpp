// VCF, bgzipped VCF and BCF through htslib: the sample names, the sites and the GT of every
// sample, packed as PLINK 1 .bed rows (2 bits per sample) so that one writer serves both inputs.
#include <fcntl.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>

#include "import/import.h"
#include "textio/textio.h"

namespace vorlanth::import {

bool vcfSupported() { return true; }

namespace {

struct HtsFileCloser {
  void operator()(htsFile* file) const { hts_close(file); }
};
struct HeaderCloser {
  void operator()(bcf_hdr_t* header) const { bcf_hdr_destroy(header); }
};
struct RecordCloser {
  void operator()(bcf1_t* record) const { bcf_destroy(record); }
};
struct GenotypeArray {
  int32_t* values = nullptr;
  int capacity = 0;
  ~GenotypeArray() { std::free(values); }
};

// A call as read: the .bed code (00 two ALT copies, 10 one, 11 none, 01 missing), or why the
// call cannot be imported. A haploid call (one allele, as VCF writes males on X, Y and MT)
// counts as homozygous, as PLINK reads it; a call with any allele missing is missing.
struct Call {
  unsigned code = 1;
  std::string refused;
};

// The call as VCF writes it ("0/1", "1|1", "./."), for the diagnostics.
std::string callText(const int32_t* call, int ploidy) {
  std::string text;
  for (int k = 0; k < ploidy && call[k] != bcf_int32_vector_end; ++k) {
    if (k > 0) text += bcf_gt_is_phased(call[k]) ? '|' : '/';
    if (call[k] == bcf_int32_missing || bcf_gt_is_missing(call[k])) {
      text += '.';
    } else {
      text += std::to_string(bcf_gt_allele(call[k]));
    }
  }
  return text.empty() ? "." : text;
}

Call callOf(const int32_t* call, int ploidy, int alleleCount) {
  int alt = 0;
  int alleles = 0;
  bool missing = false;
  for (int k = 0; k < ploidy && call[k] != bcf_int32_vector_end; ++k) {
    ++alleles;
    if (call[k] == bcf_int32_missing || bcf_gt_is_missing(call[k])) {
      missing = true;
      continue;
    }
    const int allele = bcf_gt_allele(call[k]);
    if (allele < 0 || allele >= alleleCount) {
      return Call{1, "allele " + std::to_string(allele) + " in a record of " +
                         std::to_string(alleleCount - 1) + " ALT allele" +
                         (alleleCount == 2 ? "" : "s")};
    }
    alt += allele == 1 ? 1 : 0;
  }
  if (alleles > 2) {
    return Call{1, std::to_string(alleles) +
                       " alleles; a genotype code counts 0 to 2 copies (diploid or haploid calls "
                       "only)"};
  }
  if (missing || alleles == 0) return Call{};
  if (alleles == 1) alt *= 2;
  return Call{alt == 2 ? 0u : alt == 1 ? 2u : 3u, ""};
}

// The first sample name that the #CHROM line of a text VCF gives twice, or "". htslib's header
// reader refuses such a file without telling its caller why.
std::string duplicateSampleOf(const std::string& path) {
  std::unique_ptr<htsFile, HtsFileCloser> file(hts_open(path.c_str(), "r"));
  if (!file) return "";
  kstring_t line = {0, 0, nullptr};
  std::string duplicate;
  while (duplicate.empty() && hts_getline(file.get(), KS_SEP_LINE, &line) >= 0) {
    const std::string_view text(line.s, line.l);
    if (!text.starts_with("#")) break;
    if (!text.starts_with("#CHROM")) continue;
    std::unordered_set<std::string_view> seen;
    std::size_t p = 0;
    for (int field = 0; p <= text.size(); ++field) {
      std::size_t tab = text.find('\t', p);
      if (tab == std::string_view::npos) tab = text.size();
      const std::string_view sample = text.substr(p, tab - p);
      if (field >= 9 && !seen.insert(sample).second) {
        duplicate = std::string(sample);
        break;
      }
      p = tab + 1;
    }
  }
  std::free(line.s);
  return duplicate;
}

// The file opened through htslib; one that cannot be opened is said so here, before htslib
// would print its own line.
std::unique_ptr<htsFile, HtsFileCloser> openVcfInput(const std::string& path,
                                                     const FileName& name) {
  const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) stopRun(diag::kImportInput, name, "  " + std::string(std::strerror(errno)) + "\n");
  ::close(probe);
  std::unique_ptr<htsFile, HtsFileCloser> file(hts_open(path.c_str(), "r"));
  if (!file) stopRun(diag::kImportInput, name, "  htslib cannot open it\n");
  return file;
}

// The header, with a GT field that htslib reads as genotypes; the reason where there is none.
std::unique_ptr<bcf_hdr_t, HeaderCloser> readVcfHeader(htsFile* file, const std::string& path,
                                                       const FileName& name) {
  std::unique_ptr<bcf_hdr_t, HeaderCloser> header(bcf_hdr_read(file));
  if (!header) {
    const std::string duplicate = duplicateSampleOf(path);
    if (!duplicate.empty()) {
      stopRun(diag::kDuplicateAnimal, name,
              "  sample \"" + shownText(duplicate) + "\" comes twice in the #CHROM line\n");
    }
    stopRun(diag::kVcfImport, name, "  htslib cannot read a VCF or BCF header from it\n");
  }
  const int samples = bcf_hdr_nsamples(header.get());
  if (samples < 1) stopRun(diag::kVcfImport, name, "  the file has no sample\n");
  const int gtId = bcf_hdr_id2int(header.get(), BCF_DT_ID, "GT");
  if (gtId < 0 || !bcf_hdr_idinfo_exists(header.get(), BCF_HL_FMT, gtId)) {
    stopRun(diag::kVcfImport, name, "  the header declares no GT field\n");
  }
  // htslib reads GT as genotypes only when it is declared a string; another type gives numbers
  // that are no calls.
  if (bcf_hdr_id2type(header.get(), BCF_HL_FMT, gtId) != BCF_HT_STR) {
    stopRun(diag::kVcfImport, name,
            "  the header declares GT with another type than String; correct its ##FORMAT line "
            "(bcftools reheader)\n");
  }
  return header;
}

// The header's samples as the animals, each name one the tables can hold.
void readSamples(const bcf_hdr_t* header, const std::string& path, const FileName& name,
                 ImportedData& data) {
  const int samples = bcf_hdr_nsamples(header);
  for (int s = 0; s < samples; ++s) {
    const char* sample = header->samples[s];
    if (!isTableName(sample)) {
      stopRun(diag::kVcfImport, name,
              "  sample " + std::to_string(s + 1) + " \"" + shownText(sample) +
                  "\": a name must be printable ASCII without blanks\n");
    }
    data.animals.push_back(Animal{"0", sample});
  }
  checkAnimalNames(data.animals, kVcfUnit, path);
}

// The rows go into address space reserved for the most loci a run can have, taken from the
// system only as rows are written: the matrix never moves, so memory stays at its packed size
// where a growing vector would for a while hold it twice.
std::uint8_t* reserveRows(std::size_t rowBytes, ImportedData& data) {
  const std::size_t reserved = rowBytes * static_cast<std::size_t>(kMaxLoci);
  void* base = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  data.bed.data = static_cast<const std::uint8_t*>(base);
  data.bed.size = reserved;
  return static_cast<std::uint8_t*>(base);
}

// The record as the diagnostics name it: "  record 12 (chr1:1234)".
std::string recordPlace(const bcf_hdr_t* header, bcf1_t* record, std::int64_t number) {
  return "  record " + std::to_string(number) + " (" + shownText(bcf_seqname_safe(header, record)) +
         ":" + std::to_string(record->pos + 1) + ")";
}

// The record's site, checked (biallelic, the header's samples, names the tables can hold, a
// position in range) and added to the sites in order.
void addRecordSite(const bcf_hdr_t* header, bcf1_t* record, std::int64_t number, int samples,
                   const FileName& name, ImportedData& data) {
  const auto where = [&] { return recordPlace(header, record, number); };
  if (bcf_unpack(record, BCF_UN_STR) < 0) {
    stopRun(diag::kVcfImport, name, where() + ": htslib cannot read it\n");
  }
  if (record->n_allele > 2) {
    stopRun(diag::kMultiAllelic, name,
            where() + ": " + std::to_string(record->n_allele - 1) +
                " ALT alleles; split it (bcftools norm -m-) or drop it\n");
  }
  // A BCF record carries its own sample count, which htslib does not hold to the header's.
  if (static_cast<int>(record->n_sample) != samples) {
    stopRun(diag::kVcfImport, name,
            where() + ": " + std::to_string(record->n_sample) + " samples, the header " +
                std::to_string(samples) + "\n");
  }
  const std::string chromosome = bcf_seqname_safe(header, record);
  Site site;
  site.position = record->pos + 1;
  site.id = record->d.id != nullptr ? record->d.id : ".";
  site.ref = record->n_allele > 0 ? record->d.allele[0] : ".";
  site.alt = record->n_allele > 1 ? record->d.allele[1] : ".";
  for (const std::string* field :
       std::initializer_list<const std::string*>{&chromosome, &site.id, &site.ref, &site.alt}) {
    if (!isTableName(*field)) {
      stopRun(diag::kVcfImport, name,
              where() + ": \"" + shownText(*field) +
                  "\" is no name the tables can hold (printable ASCII, no blank)\n");
    }
  }
  if (site.position > 2147483647) {
    stopRun(diag::kVcfImport, name, where() + ": a position above 2147483647\n");
  }
  const std::string why = addSite(data.sites, chromosome, std::move(site));
  if (!why.empty()) stopRun(diag::kLociOrder, name, where() + ": " + why + "\n");
}

// The record's GT of every sample packed into `row` (rowBytes bytes, 4 samples a byte).
void packRecordCalls(const bcf_hdr_t* header, bcf1_t* record, std::int64_t number, int samples,
                     const FileName& name, GenotypeArray& gt, std::uint8_t* row,
                     std::size_t rowBytes) {
  const auto where = [&] { return recordPlace(header, record, number); };
  const int values = bcf_get_genotypes(header, record, &gt.values, &gt.capacity);
  std::memset(row, 0x55, rowBytes);  // every call missing (01) until read
  // A record whose FORMAT has no GT (-3) has no call for any sample.
  if (values == -3) return;
  if (values <= 0 || values % samples != 0) {
    stopRun(diag::kVcfImport, name, where() + ": htslib cannot read its GT\n");
  }
  const int ploidy = values / samples;
  for (int s = 0; s < samples; ++s) {
    const int32_t* sampleCall = gt.values + static_cast<std::size_t>(s) * ploidy;
    const Call call = callOf(sampleCall, ploidy, record->n_allele);
    if (!call.refused.empty()) {
      stopRun(diag::kVcfCall, name,
              where() + ", sample " + std::to_string(s + 1) + " \"" +
                  shownText(header->samples[s]) + "\": GT \"" + callText(sampleCall, ploidy) +
                  "\": " + call.refused + "\n");
    }
    std::uint8_t& byte = row[static_cast<std::size_t>(s) / 4];
    const unsigned shift = static_cast<unsigned>(s % 4) * 2;
    byte = static_cast<std::uint8_t>((byte & ~(3u << shift)) | (call.code << shift));
  }
}

}  // namespace

void readVcf(const std::string& path, ImportedData& data) {
  const FileName name{kVcfUnit, absolutePath(path)};
  // Every failure becomes a diagnostic of this program, with what htslib found as its context.
  hts_set_log_level(HTS_LOG_OFF);
  const std::unique_ptr<htsFile, HtsFileCloser> file = openVcfInput(path, name);
  const std::unique_ptr<bcf_hdr_t, HeaderCloser> header = readVcfHeader(file.get(), path, name);
  const int samples = bcf_hdr_nsamples(header.get());
  readSamples(header.get(), path, name, data);

  const std::size_t rowBytes = packedBytesPerLocus(samples);
  std::uint8_t* const packed = reserveRows(rowBytes, data);
  std::unique_ptr<bcf1_t, RecordCloser> record(bcf_init());
  GenotypeArray gt;
  std::int64_t number = 0;
  for (;;) {
    const int status = bcf_read(file.get(), header.get(), record.get());
    if (status == -1) break;
    ++number;
    if (status < 0)
      stopRun(diag::kVcfImport, name,
              "  record " + std::to_string(number) + ": htslib cannot read it\n");
    addRecordSite(header.get(), record.get(), number, samples, name, data);
    // addSite refused a locus beyond kMaxLoci, so the row lies inside the reservation.
    std::uint8_t* row = packed + (data.sites.sites.size() - 1) * rowBytes;
    packRecordCalls(header.get(), record.get(), number, samples, name, gt, row, rowBytes);
  }
  if (data.sites.sites.empty()) stopRun(diag::kVcfImport, name, "  the file has no record\n");
  data.genotypes = PackedGenotypes{packed, rowBytes,
                                   static_cast<std::int64_t>(data.sites.sites.size()), samples};
}

}  // namespace vorlanth::import
