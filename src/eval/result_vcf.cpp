// A VCF/BCF result through htslib: samples matched to animals by name, records to loci by ID or
// by chromosome and position, FORMAT GT, DS and GP read for the scored animals. A record whose
// REF and ALT are the run's alleles swapped (sites.txt gives the alleles) is read with the
// dosage and the probabilities turned round; a record with other alleles, more than one ALT or
// no locus is an unmatched site, and so is a second record of a locus.
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "eval/eval.h"
#include "textio/textio.h"

namespace vorlanth::eval {

namespace {

class VcfResult final : public ResultReader {
 public:
  VcfResult(std::string path, const RunView& view, const std::vector<std::int32_t>& slotOf)
      : path_(std::move(path)), view_(view), slotOf_(slotOf) {}
  ~VcfResult() override {
    std::free(gt_);
    std::free(ds_);
    std::free(gp_);
    if (record_ != nullptr) bcf_destroy(record_);
    if (header_ != nullptr) bcf_hdr_destroy(header_);
    if (file_ != nullptr) hts_close(file_);
  }

  void read(std::int32_t first, std::int32_t last, std::vector<Call>& store, Scores& scores,
            std::vector<char>& heldLoci, std::vector<char>& heldAnimals) override {
    open();
    const bool counting = !counted_;
    if (counting) {
      std::vector<char> seen(view_.animalNames.size(), 0);
      for (int s = 0; s < bcf_hdr_nsamples(header_); ++s) {
        const auto found = view_.animalByName.find(header_->samples[s]);
        if (found == view_.animalByName.end() || seen[static_cast<std::size_t>(found->second)]) {
          ++scores.unmatchedSamples;
          continue;
        }
        seen[static_cast<std::size_t>(found->second)] = 1;
        heldAnimals[static_cast<std::size_t>(found->second)] = 1;
        const std::int32_t slot = slotOf_[static_cast<std::size_t>(found->second)];
        if (slot >= 0) samples_.push_back({s, slot});
      }
    }
    const auto width = static_cast<std::size_t>(last - first);
    std::vector<char> filled(width, 0);
    while (true) {
      const int status = bcf_read(file_, header_, record_);
      if (status == -1) break;
      if (status < -1) fail("a record cannot be read");
      bcf_unpack(record_, BCF_UN_STR);
      const std::string_view chrom = bcf_seqname_safe(header_, record_);
      const std::int32_t locus = matchSite(view_, chrom, record_->pos + 1, record_->d.id);
      int orientation = locus < 0 || record_->n_allele != 2 ? -1 : orientationOf(locus);
      if (counting) {
        if (orientation < 0 || heldLoci[static_cast<std::size_t>(locus)]) {
          ++scores.unmatchedSites;
          if (orientation >= 0) ++scores.repeatedSites;
          orientation = -1;
        } else {
          heldLoci[static_cast<std::size_t>(locus)] = 1;
          if (orientation == 1) ++scores.flippedSites;
        }
      }
      if (orientation < 0 || locus < first || locus >= last) continue;
      const auto column = static_cast<std::size_t>(locus - first);
      if (filled[column]) continue;  // a repeated site: its first record counts
      filled[column] = 1;
      readCalls(orientation == 1, store, width, column);
    }
    counted_ = true;
    reopen();
  }

 private:
  struct Sample {
    int column;         // in the VCF
    std::int32_t slot;  // in the store
  };

  [[noreturn]] void fail(const std::string& why) const {
    stopRun(diag::kResultUnreadable, FileName{-1, path_}, "  " + why + "\n");
  }

  void open() {
    if (file_ != nullptr) return;
    // htslib's own warnings (a contig missing from the header, as Beagle writes its output)
    // would only repeat on standard error what the counts of unmatched sites say.
    hts_set_log_level(HTS_LOG_ERROR);
    file_ = hts_open(path_.c_str(), "r");
    if (file_ == nullptr) {
      if (errno == ENOENT) stopRun(diag::kMissingInput, FileName{-1, path_});
      fail("htslib cannot open it as VCF or BCF");
    }
    header_ = bcf_hdr_read(file_);
    if (header_ == nullptr) fail("its header cannot be read");
    record_ = bcf_init();
    const auto defined = [&](const char* tag) {
      return bcf_hdr_idinfo_exists(header_, BCF_HL_FMT, bcf_hdr_id2int(header_, BCF_DT_ID, tag));
    };
    hasGt_ = defined("GT");
    hasDs_ = defined("DS");
    hasGp_ = defined("GP");
    if (!hasGt_ && !hasDs_ && !hasGp_) fail("its header defines none of FORMAT GT, DS and GP");
  }

  void reopen() {
    bcf_destroy(record_);
    bcf_hdr_destroy(header_);
    hts_close(file_);
    record_ = nullptr;
    header_ = nullptr;
    file_ = nullptr;
  }

  // 0: the run's orientation (or alleles the run does not know); 1: REF and ALT swapped; -1:
  // other alleles.
  int orientationOf(std::int32_t locus) const {
    if (!view_.realAlleles) return 0;
    const auto at = static_cast<std::size_t>(locus);
    const std::string_view ref = record_->d.allele[0], alt = record_->d.allele[1];
    if (ref == view_.ref[at] && alt == view_.alt[at]) return 0;
    if (ref == view_.alt[at] && alt == view_.ref[at]) return 1;
    return -1;
  }

  void readCalls(bool flipped, std::vector<Call>& store, std::size_t width, std::size_t column) {
    const int samples = bcf_hdr_nsamples(header_);
    const int gtCount = hasGt_ ? bcf_get_genotypes(header_, record_, &gt_, &gtSize_) : -1;
    const int dsCount = hasDs_ ? bcf_get_format_float(header_, record_, "DS", &ds_, &dsSize_) : -1;
    const int gpCount = hasGp_ ? bcf_get_format_float(header_, record_, "GP", &gp_, &gpSize_) : -1;
    const int gtPer = gtCount > 0 ? gtCount / samples : 0;
    const int dsPer = dsCount > 0 ? dsCount / samples : 0;
    const int gpPer = gpCount > 0 ? gpCount / samples : 0;
    // GT alone, the common case of a called or phased result: three calls made once.
    if (dsPer == 0 && gpPer == 0) {
      if (gtPer != 2) return;  // no usable GT here: the calls stay missing
      std::array<Call, 3> hard;
      for (int g = 0; g < 3; ++g) {
        ResultValues values;
        values.gt = flipped ? 2 - g : g;
        hard[static_cast<std::size_t>(g)] = makeCall(values);
      }
      for (const Sample& sample : samples_) {
        const std::int32_t* alleles = gt_ + static_cast<std::ptrdiff_t>(sample.column) * 2;
        if (alleles[1] == bcf_int32_vector_end || bcf_gt_is_missing(alleles[0]) ||
            bcf_gt_is_missing(alleles[1]) || bcf_gt_allele(alleles[0]) > 1 ||
            bcf_gt_allele(alleles[1]) > 1) {
          continue;
        }
        const int copies = bcf_gt_allele(alleles[0]) + bcf_gt_allele(alleles[1]);
        store[static_cast<std::size_t>(sample.slot) * width + column] =
            hard[static_cast<std::size_t>(copies)];
      }
      return;
    }
    for (const Sample& sample : samples_) {
      ResultValues values;
      if (gtPer > 0) {
        const std::int32_t* alleles = gt_ + static_cast<std::ptrdiff_t>(sample.column) * gtPer;
        int copies = 0, present = 0;
        bool usable = true;
        for (int k = 0; k < gtPer && alleles[k] != bcf_int32_vector_end; ++k) {
          if (bcf_gt_is_missing(alleles[k]) || bcf_gt_allele(alleles[k]) > 1)
            usable = false;
          else
            copies += bcf_gt_allele(alleles[k]);
          ++present;
        }
        if (usable && present == 2) values.gt = copies;
      }
      if (dsPer == 1) {
        const float ds = ds_[sample.column];
        if (!bcf_float_is_missing(ds) && !bcf_float_is_vector_end(ds)) {
          values.hasDs = true;
          values.ds = ds;
        }
      }
      if (gpPer == 3) {
        const float* gp = gp_ + static_cast<std::ptrdiff_t>(sample.column) * 3;
        values.hasGp = true;
        for (std::size_t k = 0; k < 3; ++k) {
          if (bcf_float_is_missing(gp[k]) || bcf_float_is_vector_end(gp[k])) values.hasGp = false;
          values.gp[k] = gp[k];
        }
      }
      if (flipped) {
        if (values.gt >= 0) values.gt = 2 - values.gt;
        values.ds = 2.0 - values.ds;
        std::swap(values.gp[0], values.gp[2]);
      }
      store[static_cast<std::size_t>(sample.slot) * width + column] = makeCall(values);
    }
  }

  std::string path_;
  const RunView& view_;
  const std::vector<std::int32_t>& slotOf_;
  htsFile* file_ = nullptr;
  bcf_hdr_t* header_ = nullptr;
  bcf1_t* record_ = nullptr;
  bool hasGt_ = false, hasDs_ = false, hasGp_ = false;
  bool counted_ = false;
  std::vector<Sample> samples_;
  std::int32_t* gt_ = nullptr;
  int gtSize_ = 0;
  float* ds_ = nullptr;
  int dsSize_ = 0;
  float* gp_ = nullptr;
  int gpSize_ = 0;
};

}  // namespace

std::unique_ptr<ResultReader> openVcfResult(const std::string& path, const RunView& view,
                                            const std::vector<std::int32_t>& slotOf) {
  return std::make_unique<VcfResult>(path, view, slotOf);
}

bool vcfReaderBuilt() { return true; }

}  // namespace vorlanth::eval
