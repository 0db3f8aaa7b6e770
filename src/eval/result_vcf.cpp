// A VCF/BCF result through htslib: samples matched to animals by name, records to loci by ID or
// by chromosome and position, FORMAT GT, DS and GP read for the scored animals. A record whose
// REF and ALT are the run's alleles swapped (sites.txt gives the alleles) is read with the
// dosage and the probabilities turned round; a record with other alleles, more than one ALT or
// no locus is an unmatched site, and so is a second record of a locus. A value that no writer of
// dosages or probabilities gives (a DS outside 0..2, a GP outside 0..1 or not summing to 1, a GT
// allele the site does not have) stops the run, as does a file cut short: a result that cannot
// be read as it was written is never scored as if it were whole.
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kseq.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "eval/eval.h"
#include "textio/ordered_work.h"
#include "textio/textio.h"

namespace vorlanth::eval {

namespace {

// The column of the block where a record of the site at `locus` (with `orientation`: 0 as the
// run's, 1 flipped, -1 unmatched or not biallelic) is scored, or -1 when it is not. On the
// first pass over the result (`counting`) each site is counted once: unmatched, repeated or
// flipped. Within the block [first, last) a site's first record counts.
std::int64_t scoredColumn(std::int32_t locus, int orientation, bool counting, std::int32_t first,
                          std::int32_t last, std::vector<char>& heldLoci, std::vector<char>& filled,
                          Scores& scores) {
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
  if (orientation < 0 || locus < first || locus >= last) return -1;
  const auto column = static_cast<std::size_t>(locus - first);
  if (filled[column]) return -1;
  filled[column] = 1;
  return static_cast<std::int64_t>(column);
}

class VcfResult final : public ResultReader {
 public:
  VcfResult(std::string path, const RunView& view, const std::vector<std::int32_t>& slotOf,
            int threads)
      : path_(std::move(path)), view_(view), slotOf_(slotOf), threads_(threads) {}
  ~VcfResult() override {
    ks_free(&pending_.line);
    if (pending_.bcf != nullptr) bcf_destroy(pending_.bcf);
    for (RecordBatch& batch : batches_) {
      for (BatchRecord& record : batch.records) {
        ks_free(&record.line);
        if (record.bcf != nullptr) bcf_destroy(record.bcf);
      }
      std::free(batch.buffers.gt);
      std::free(batch.buffers.ds);
      std::free(batch.buffers.gp);
    }
    if (header_ != nullptr) bcf_hdr_destroy(header_);
    if (file_ != nullptr) hts_close(file_);
  }

  bool hardCallsOnly() override {
    open();
    return hasGt_ && !hasDs_ && !hasGp_;
  }

  bool readInOrder(std::int32_t from, std::int32_t to) override {
    inOrder_ = true;
    spanFrom_ = from;
    spanTo_ = to;
    return true;
  }

  BlockRead read(std::int32_t first, std::int32_t last, const BlockStore& store, Scores& scores,
                 std::vector<char>& heldLoci, std::vector<char>& heldAnimals) override {
    open();
    notHard_ = false;
    if (!samplesMatched_) {
      samplesMatched_ = true;
      std::vector<char> seen(view_.animalNames.size(), 0);
      for (int s = 0; s < bcf_hdr_nsamples(header_); ++s) {
        const std::int32_t found = findAnimal(view_, header_->samples[s], path_);
        if (found < 0 || seen[static_cast<std::size_t>(found)]) {
          ++scores.unmatchedSamples;
          continue;
        }
        seen[static_cast<std::size_t>(found)] = 1;
        heldAnimals[static_cast<std::size_t>(found)] = 1;
        const std::int32_t slot = slotOf_[static_cast<std::size_t>(found)];
        if (slot >= 0) samples_.push_back({s, slot});
      }
      std::vector<char> sampled(slotOf_.size(), 0);
      for (const Sample& sample : samples_) sampled[static_cast<std::size_t>(sample.slot)] = 1;
      for (const std::int32_t slot : slotOf_) {
        if (slot >= 0 && !sampled[static_cast<std::size_t>(slot)]) unsampledSlots_.push_back(slot);
      }
      while (denseSamples_ < samples_.size() &&
             samples_[denseSamples_].column == static_cast<int>(denseSamples_)) {
        ++denseSamples_;
      }
    }
    const auto width = static_cast<std::size_t>(last - first);
    std::vector<char> filled(width, 0);
    softColumns_.assign(width, 0);
    if (ended_) {
      // Read in order to its end already: the block has no record.
    } else if (hts_get_format(file_)->format == vcf) {
      readText(first, last, store, scores, heldLoci, filled);
    } else {
      const bool counting = countingRecords();
      readBatches(store, width, [&](BatchRecord& record) {
        if (!takePending(record)) {
          if (record.bcf == nullptr) record.bcf = bcf_init();
          if (record.bcf == nullptr) throw std::bad_alloc();
          const int status = bcf_read(file_, header_, record.bcf);
          if (status == -1) return atEnd();
          if (status < -1) fail("a record cannot be read");
        }
        bcf1_t* const line = record.bcf;
        bcf_unpack(line, BCF_UN_STR);
        const std::string_view chrom = bcf_seqname_safe(header_, line);
        const std::int32_t locus = matchSite(view_, chrom, line->pos + 1, line->d.id);
        // One allele: ALT ".", a site the writer found monomorphic.
        int orientation = locus < 0 || line->n_allele < 1 || line->n_allele > 2
                              ? -1
                              : orientationOf(locus, line->d.allele[0],
                                              line->n_allele == 2 ? line->d.allele[1] : ".");
        const std::int64_t column = placeRecord(record, locus, orientation, counting, first, last,
                                                heldLoci, filled, scores);
        if (column == kBlockEnds) return -1;
        if (column < 0) return 0;
        record.flipped = orientation == 1;
        record.altCount = line->n_allele - 1;
        record.column = static_cast<std::size_t>(column);
        return 1;
      });
    }
    for (std::size_t column = 0; column < width; ++column) {
      if (softColumns_[column])
        scores.loci[static_cast<std::size_t>(first) + column].dosages = true;
    }
    fillRest(store, width, filled);
    counted_ = true;
    if (!inOrder_) reopen();
    if (outOfOrder_) return BlockRead::kOutOfOrder;
    return notHard_ ? BlockRead::kNotHard : BlockRead::kWhole;
  }

 private:
  struct Sample {
    int column;         // in the VCF
    std::int32_t slot;  // in the store
  };

  // 64 records: a hard store's row takes a whole cache line of each batch (with fewer, reader
  // threads would write parts of one line in turn).
  static constexpr std::size_t kBatch = 64;

  // A record whose samples are still to be read: its VCF text line and what its first nine
  // columns said, or its BCF record.
  struct BatchRecord {
    kstring_t line = KS_INITIALIZE;
    bcf1_t* bcf = nullptr;
    std::size_t samplesAt = 0;  // where the first sample's entry starts in the line
    std::size_t column = 0;     // in the block
    int gtAt = -1, dsAt = -1, gpAt = -1;
    int altCount = 1;  // the ALT alleles of the site: a GT allele index above it is refused
    bool flipped = false;
  };
  // htslib's buffers for the FORMAT values of a BCF record.
  struct FormatBuffers {
    std::int32_t* gt = nullptr;
    int gtSize = 0;
    float* ds = nullptr;
    int dsSize = 0;
    float* gp = nullptr;
    int gpSize = 0;
  };
  // kBatch records and their calls, [sample index * kBatch + record].
  struct RecordBatch {
    std::array<BatchRecord, kBatch> records;
    std::size_t count = 0;
    std::vector<Call> calls;
    FormatBuffers buffers;
  };
  // A pass per block counts the records on the first; read in order, each is read once.
  bool countingRecords() const { return inOrder_ || !counted_; }

  // placeRecord's answer for a record that ends the block's read.
  static constexpr std::int64_t kBlockEnds = -2;

  // The block's column of a record, as scoredColumn gives it, or kBlockEnds when the read of
  // the block ends here: read in order, at a record of a later block's locus, which is held back
  // (uncounted) for that block, and at the first record of a locus whose block is done, which
  // shows that the result is not in locus order. A repeated record of a done locus is an
  // unmatched site as on any pass, and a site outside the blocks' span never ends a block.
  std::int64_t placeRecord(BatchRecord& record, std::int32_t locus, int orientation, bool counting,
                           std::int32_t first, std::int32_t last, std::vector<char>& heldLoci,
                           std::vector<char>& filled, Scores& scores) {
    if (inOrder_ && orientation >= 0 && locus >= spanFrom_ && locus < spanTo_) {
      if (locus >= last) {
        swapWithPending(record);
        hasPending_ = true;
        return kBlockEnds;
      }
      if (locus < first && !heldLoci[static_cast<std::size_t>(locus)]) {
        outOfOrder_ = true;
        return kBlockEnds;
      }
    }
    return scoredColumn(locus, orientation, counting, first, last, heldLoci, filled, scores);
  }

  // The record held back for this block, into `record`; false when there is none.
  bool takePending(BatchRecord& record) {
    if (!hasPending_) return false;
    swapWithPending(record);
    hasPending_ = false;
    return true;
  }

  // A record's text line or BCF record traded with the held-back one's (no copy of either).
  void swapWithPending(BatchRecord& record) {
    std::swap(record.line, pending_.line);
    std::swap(record.bcf, pending_.bcf);
  }

  // The end of the file: read in order, the blocks after this one have no record.
  int atEnd() {
    ended_ = inOrder_;
    return -1;
  }

  // No call in the cells no record filled: the columns of loci without a record, the rows of
  // scored animals without a sample.
  void fillRest(const BlockStore& store, std::size_t width, const std::vector<char>& filled) {
    const auto fill = [&](std::size_t at, std::size_t count) {
      if (store.calls != nullptr) {
        std::fill_n(store.calls + at, count, Call{});
      } else {
        std::fill_n(store.hard + at, count, kHardMissing);
      }
    };
    for (std::size_t column = 0; column < width; ++column) {
      if (filled[column]) continue;
      for (const Sample& sample : samples_) {
        fill(static_cast<std::size_t>(sample.slot) * width + column, 1);
      }
    }
    for (const std::int32_t slot : unsampledSlots_) {
      fill(static_cast<std::size_t>(slot) * width, width);
    }
  }

  [[noreturn]] void fail(const std::string& why) const {
    stopRun(diag::kResultUnreadable, FileName{-1, path_}, "  " + why + "\n");
  }

  void open() {
    if (file_ != nullptr) return;
    // htslib's own messages would stand before the diagnostic, and say less: its warnings (a
    // contig missing from the header, as Beagle writes its output) what the counts of unmatched
    // sites say, its errors what the stop says.
    hts_set_log_level(HTS_LOG_OFF);
    file_ = hts_open(path_.c_str(), "r");
    if (file_ == nullptr) {
      if (errno == ENOENT) stopRun(diag::kMissingInput, FileName{-1, path_});
      fail("htslib cannot open it as VCF or BCF");
    }
    refuseCutShort();
    // Blocks decompressed ahead on other threads; a file that is not BGZF reads as before.
    if (threads_ > 1) hts_set_threads(file_, threads_ - 1);
    header_ = bcf_hdr_read(file_);
    if (header_ == nullptr) fail("its header cannot be read");
    const auto defined = [&](const char* tag) {
      return bcf_hdr_idinfo_exists(header_, BCF_HL_FMT, bcf_hdr_id2int(header_, BCF_DT_ID, tag));
    };
    hasGt_ = defined("GT");
    hasDs_ = defined("DS");
    hasGp_ = defined("GP");
    if (!hasGt_ && !hasDs_ && !hasGp_) fail("its header defines none of FORMAT GT, DS and GP");
  }

  // A bgzip file (a .vcf.gz, a BCF) ends with its empty end-of-file block, and a plain VCF with a
  // line end: a writer that died, or a copy that stopped, leaves a file without them, whose
  // records up to the cut would read as a whole result. (A plain VCF cut at a line end is a
  // shorter VCF and cannot be told from one.) Files that cannot be looked at from their end
  // (a pipe) are read as they come.
  void refuseCutShort() {
    const htsFormat* format = hts_get_format(file_);
    if (format->compression == bgzf) {
      if (file_->is_bgzf && bgzf_check_EOF(file_->fp.bgzf) == 0) {
        stopRun(diag::kResultCutShort, FileName{-1, path_},
                "  its last bgzip block is not the end-of-file block: the file was cut short\n");
      }
      return;
    }
    if (format->compression != no_compression || format->format != vcf) return;
    std::FILE* plain = std::fopen(path_.c_str(), "rb");
    if (plain == nullptr) return;
    int last = '\n';
    if (std::fseek(plain, -1, SEEK_END) == 0) last = std::fgetc(plain);
    std::fclose(plain);
    if (last != '\n' && last != EOF) {
      stopRun(diag::kResultCutShort, FileName{-1, path_},
              "  its last line has no line end: the file was cut short\n");
    }
  }

  void reopen() {
    bcf_hdr_destroy(header_);
    hts_close(file_);
    header_ = nullptr;
    file_ = nullptr;
    lineNumber_ = 0;
  }

  // 0: the run's orientation (or alleles the run does not know); 1: REF and ALT swapped; -1:
  // other alleles.
  int orientationOf(std::int32_t locus, std::string_view ref, std::string_view alt) const {
    if (!view_.realAlleles) return 0;
    const auto at = static_cast<std::size_t>(locus);
    if (sameAllele(ref, view_.ref[at]) && sameAllele(alt, view_.alt[at])) return 0;
    if (sameAllele(ref, view_.alt[at]) && sameAllele(alt, view_.ref[at])) return 1;
    return -1;
  }

  // A result's allele against the run's: a missing allele of the run (".") is written as the
  // placeholders N (REF) and <OTHER> (ALT) by vorlanth-vcf, or left "." by other writers.
  static bool sameAllele(std::string_view result, std::string_view run) {
    if (run == ".") return result == "." || result == "N" || result == "<OTHER>";
    return result == run;
  }

  // Records read through `next` on this thread, their samples in batches on reader threads as
  // many as the threads asked for (a thread the system will not start is left out, down to
  // none: this thread then reads the samples itself). next(record) reads one record into
  // `record`: -1 at the end, 0 for a record whose samples are not read, 1 with its column, and
  // what its samples need, set.
  template <typename Next>
  void readBatches(const BlockStore& store, std::size_t width, Next next) {
    const std::size_t readerCount = threads_ > 1 ? static_cast<std::size_t>(threads_) : 0;
    // A batch more than the readers take, for this thread to fill.
    if (batches_.size() < readerCount + 2) batches_.resize(readerCount + 2);
    for (RecordBatch& batch : batches_) {
      batch.count = 0;
      batch.calls.assign(samples_.size() * kBatch, Call{});
    }
    std::vector<std::size_t> spare;
    for (std::size_t slot = batches_.size(); slot-- > 0;) spare.push_back(slot);
    // Batches come back in the order of their records, so that the run reports the first refused
    // value in the file on any number of threads: a batch's stop when its turn comes, and this
    // thread's own (a record it could not read) only after every batch before it.
    OrderedWork work(static_cast<int>(readerCount) + 1, [&](std::size_t slot, std::size_t) {
      readSamples(batches_[slot], store, width);
    });
    const auto nextSlot = [&] {
      if (spare.empty()) spare.push_back(work.take());
      const std::size_t slot = spare.back();
      spare.pop_back();
      batches_[slot].count = 0;
      return slot;
    };
    std::size_t slot = nextSlot();
    for (;;) {
      RecordBatch& batch = batches_[slot];
      int got = 0;
      try {
        got = next(batch.records[batch.count]);
      } catch (...) {
        while (work.inHand() > 0) work.take();
        throw;
      }
      if (got < 0) break;
      if (got > 0 && ++batch.count == kBatch) {
        work.submit(slot);
        slot = nextSlot();
      }
    }
    if (batches_[slot].count > 0) work.submit(slot);
    while (work.inHand() > 0) work.take();
  }

  // VCF text read line by line without htslib's parse into BCF, which would convert every FORMAT
  // field of every sample (AD, PL, ...) only for three of them to be used: the columns are
  // split here and GT, DS and GP read for the scored samples alone. The same rules as readCalls.
  // This thread reads the lines and their first nine columns, which decide the counts of sites.
  void readText(std::int32_t first, std::int32_t last, const BlockStore& store, Scores& scores,
                std::vector<char>& heldLoci, std::vector<char>& filled) {
    const bool counting = countingRecords();
    const auto width = static_cast<std::size_t>(last - first);
    readBatches(store, width, [&](BatchRecord& record) {
      if (!takePending(record)) {
        const int status = hts_getline(file_, KS_SEP_LINE, &record.line);
        if (status == -1) return atEnd();
        if (status < -1) fail("a line cannot be read");
        ++lineNumber_;
      }
      std::string_view text(record.line.s, record.line.l);
      if (text.empty() || text.front() == '#') return 0;
      std::array<std::string_view, 9> columns;
      std::size_t at = 0;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::size_t tab = text.find('\t', at);
        if (tab == std::string_view::npos && c + 1 < columns.size()) {
          fail("record " + std::to_string(lineNumber_) + " has fewer than 9 columns");
        }
        columns[c] =
            text.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
        at = tab == std::string_view::npos ? text.size() : tab + 1;
      }
      std::int64_t position = 0;
      const auto [stop, error] =
          std::from_chars(columns[1].data(), columns[1].data() + columns[1].size(), position);
      if (error != std::errc() || stop != columns[1].data() + columns[1].size()) {
        fail("a POS that is not a number: \"" + shownText(columns[1]) + "\"");
      }
      const std::int32_t locus = matchSite(view_, columns[0], position, columns[2]);
      const bool biallelic = columns[4].find(',') == std::string_view::npos;
      const int orientation =
          locus < 0 || !biallelic ? -1 : orientationOf(locus, columns[3], columns[4]);
      const std::int64_t column = placeRecord(record, locus, orientation, counting, first, last,
                                              heldLoci, filled, scores);
      if (column == kBlockEnds) return -1;
      if (column < 0) return 0;
      // The places of GT, DS and GP in FORMAT, -1 when absent.
      record.gtAt = record.dsAt = record.gpAt = -1;
      int key = 0;
      for (std::size_t from = 0; from <= columns[8].size(); ++key) {
        std::size_t colon = columns[8].find(':', from);
        if (colon == std::string_view::npos) colon = columns[8].size();
        const std::string_view name = columns[8].substr(from, colon - from);
        if (name == "GT") record.gtAt = key;
        if (name == "DS") record.dsAt = key;
        if (name == "GP") record.gpAt = key;
        from = colon + 1;
      }
      record.flipped = orientation == 1;
      record.altCount = columns[4] == "." ? 0 : 1;
      record.samplesAt = at;
      record.column = static_cast<std::size_t>(column);
      return 1;
    });
  }

  // The scored samples' calls of a batch of records, written to the store.
  void readSamples(RecordBatch& batch, const BlockStore& store, std::size_t width) {
    if (samples_.empty()) return;  // no scored sample: nothing to read, and no calls to point at
    for (std::size_t r = 0; r < batch.count; ++r) {
      BatchRecord& record = batch.records[r];
      if (record.bcf != nullptr) {
        readCalls(record, batch.buffers, batch.calls.data() + r);
      } else {
        readEntries(record, batch.calls.data() + r);
      }
    }
    if (store.calls != nullptr) {
      // Records with a call that is not hard mark their loci as given dosages; each record has
      // a column of its own, so threads never write the same byte.
      std::array<char, kBatch> soft{};
      for (std::size_t k = 0; k < samples_.size(); ++k) {
        Call* row = store.calls + static_cast<std::size_t>(samples_[k].slot) * width;
        const Call* calls = batch.calls.data() + k * kBatch;
        for (std::size_t r = 0; r < batch.count; ++r) {
          row[batch.records[r].column] = calls[r];
          soft[r] |= static_cast<char>(!isHardCall(calls[r]));
        }
      }
      for (std::size_t r = 0; r < batch.count; ++r) {
        if (soft[r]) softColumns_[batch.records[r].column] = 1;
      }
      return;
    }
    // A hard store: each call by its index in hardCalls(); any other call marks the block to be
    // read again.
    const std::array<Call, 4>& hard = hardCalls();
    bool other = false;
    for (std::size_t k = 0; k < samples_.size(); ++k) {
      std::uint8_t* row = store.hard + static_cast<std::size_t>(samples_[k].slot) * width;
      const Call* calls = batch.calls.data() + k * kBatch;
      for (std::size_t r = 0; r < batch.count; ++r) {
        const Call& call = calls[r];
        std::uint8_t code = kHardMissing;
        if (call.dosage != kNoCall) {
          code = call.genotype;
          const Call& same = hard[code];
          other |= call.dosage != same.dosage || call.p1 != same.p1 || call.p2 != same.p2;
        }
        row[batch.records[r].column] = code;
      }
    }
    if (other) notHard_ = true;
  }

  // The calls of one record into calls[k * kBatch], k the index in samples_.
  void readEntries(const BatchRecord& record, Call* calls) const {
    const std::string_view text(record.line.s, record.line.l);
    const bool flipped = record.flipped;
    const bool gtOnly = record.gtAt == 0 && record.dsAt < 0 && record.gpAt < 0;
    std::size_t at = record.samplesAt;
    int sampleColumn = 0;
    std::size_t next = 0;  // index into samples_, which are in column order
    const std::array<Call, 3> hard = {hardCalls_[flipped ? 2 : 0], hardCalls_[1],
                                      hardCalls_[flipped ? 0 : 2]};
    while (next < samples_.size() && at <= text.size()) {
      // GT alone ("0/1", "1|0", "./.") of the leading samples when they are all scored, as a
      // called result has them throughout: the entry and its tab checked as one word.
      if (gtOnly && next < denseSamples_ && record.altCount >= 1) {
        const int g = shortGenotype(text, at);
        if (g >= 0) {
          calls[next * kBatch] = g < 3 ? hard[static_cast<std::size_t>(g)] : Call{};
          ++next;
          ++sampleColumn;
          at += 4;
          continue;
        }
      }
      // Entries are a few bytes: a plain scan beats a memchr call per entry.
      std::size_t tab = at;
      while (tab < text.size() && text[tab] != '\t') ++tab;
      if (samples_[next].column == sampleColumn) {
        const std::string_view entry = text.substr(at, tab - at);
        Call& call = calls[next * kBatch];
        if (gtOnly) {
          std::size_t colon = 0;
          while (colon < entry.size() && entry[colon] != ':') ++colon;
          const int g = textGenotype(entry.substr(0, colon), record, sampleColumn);
          call = g >= 0 ? hard[static_cast<std::size_t>(g)] : Call{};
        } else {
          call = entryCall(entry, record, sampleColumn);
        }
        ++next;
      }
      ++sampleColumn;
      at = tab + 1;
    }
    // Samples beyond a short line have no call.
    for (; next < samples_.size(); ++next) calls[next * kBatch] = Call{};
  }

  // One sample entry ("0/1:0.98:0.01,0.99,0"), its fields by their places in FORMAT.
  Call entryCall(std::string_view entry, const BatchRecord& record, int sampleColumn) const {
    ResultValues values;
    std::string_view dsField, gpField;
    int key = 0;
    for (std::size_t from = 0; from <= entry.size(); ++key) {
      std::size_t colon = entry.find(':', from);
      if (colon == std::string_view::npos) colon = entry.size();
      const std::string_view field = entry.substr(from, colon - from);
      from = colon + 1;
      if (key == record.dsAt) dsField = field;
      if (key == record.gpAt) gpField = field;
      if (key == record.gtAt) {
        values.gt = textGenotype(field, record, sampleColumn);
      } else if (key == record.dsAt) {
        if (field.empty() || field == ".") continue;
        if (!number(field, values.ds)) {
          refuseValue(diag::kResultValue, record, sampleColumn, "DS", field, "is not a number");
        }
        values.hasDs = true;
      } else if (key == record.gpAt) {
        if (field.empty() || field == ".") continue;
        std::array<std::string_view, 3> parts;
        std::size_t count = 0, start = 0;
        bool missing = false;
        while (start <= field.size()) {
          std::size_t comma = field.find(',', start);
          if (comma == std::string_view::npos) comma = field.size();
          const std::string_view part = field.substr(start, comma - start);
          if (part == ".") missing = true;
          if (count < parts.size()) parts[count] = part;
          ++count;
          start = comma + 1;
        }
        // Two values are the GP of a haploid call, which is not scored.
        if (missing || count == 2) continue;
        if (count != 3) {
          refuseValue(diag::kResultValue, record, sampleColumn, "GP", field,
                      "holds " + std::to_string(count) + " values, not 3");
        }
        for (std::size_t g = 0; g < 3; ++g) {
          if (!number(parts[g], values.gp[g])) {
            refuseValue(diag::kResultValue, record, sampleColumn, "GP", field,
                        "holds a value that is not a number");
          }
        }
        values.hasGp = true;
      }
    }
    checkValues(values, record, sampleColumn, dsField, gpField);
    const bool flipped = record.flipped;
    if (flipped) {
      if (values.gt >= 0) values.gt = 2 - values.gt;
      values.ds = 2.0 - values.ds;
      std::swap(values.gp[0], values.gp[2]);
    }
    return makeCall(values);
  }

  // A GT entry of three bytes and the tab after it, at text[at]: its ALT copies for alleles 0
  // and 1 ("0/1", "1|1"), 3 for a missing one ("./.", ".|."), -1 for any other entry (then read
  // as genotypeOf reads it). The four bytes are checked as one word.
  static int shortGenotype(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    const auto byte = [&](std::size_t k) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + k]));
    };
    const std::uint32_t word = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    if (text[at + 1] != '/' && text[at + 1] != '|') return -1;
    // '0' or '1', the separator, '0' or '1', tab.
    if ((word & 0xFFFE00FEu) == 0x09300030u) return (text[at] - '0') + (text[at + 2] - '0');
    if ((word & 0xFFFF00FFu) == 0x092E002Eu) return 3;  // '.', the separator, '.', tab
    return -1;
  }

  // ALT copies of a diploid GT ("0/1", "1|1"); -1 for a missing or partly missing one, one of
  // another ploidy, or text that is no GT. Stop 93 for an allele index above the site's ALT
  // count (an allele the record does not have).
  int textGenotype(std::string_view field, const BatchRecord& record, int sampleColumn) const {
    int copies = 0, alleles = 0;
    bool missing = false;
    std::size_t at = 0;
    while (true) {
      std::size_t end = at;
      while (end < field.size() && field[end] != '/' && field[end] != '|') ++end;
      const std::string_view allele = field.substr(at, end - at);
      if (allele == ".") {
        missing = true;
      } else {
        int index = 0;
        const auto [stop, error] =
            std::from_chars(allele.data(), allele.data() + allele.size(), index);
        if (allele.empty() || allele.front() == '-' || stop != allele.data() + allele.size()) {
          return -1;
        }
        if (error != std::errc() || index > record.altCount) {
          refuseAllele(record, sampleColumn, field);
        }
        copies += index;
      }
      ++alleles;
      if (end >= field.size()) break;
      at = end + 1;
    }
    return missing || alleles != 2 ? -1 : copies;
  }

  // Most that three probabilities may sum to away from 1: a writer that rounds each to two
  // decimals is within 0.015 of it, and more is not a set of probabilities.
  static constexpr double kProbabilitySumTolerance = 0.02;

  // Stop 147 for a DS outside 0..2 or a GP value outside 0..1 (NaN and infinities included),
  // stop 92 for GP values that do not sum to 1.
  // dsField and gpField: the values' text in a VCF, empty for a BCF.
  void checkValues(const ResultValues& values, const BatchRecord& record, int sampleColumn,
                   std::string_view dsField, std::string_view gpField) const {
    if (values.hasDs && !(values.ds >= 0.0 && values.ds <= 2.0)) {
      refuseValue(diag::kResultValue, record, sampleColumn, "DS", valueText(values.ds, dsField),
                  "is not a dosage (0 to 2)");
    }
    if (!values.hasGp) return;
    for (const double p : values.gp) {
      if (!(p >= 0.0 && p <= 1.0)) {
        refuseValue(diag::kResultValue, record, sampleColumn, "GP", gpText(values.gp, gpField),
                    "holds a value that is not a probability (0 to 1)");
      }
    }
    const double sum = values.gp[0] + values.gp[1] + values.gp[2];
    if (!(std::fabs(sum - 1.0) <= kProbabilitySumTolerance)) {
      refuseValue(diag::kResultProbabilitySum, record, sampleColumn, "GP",
                  gpText(values.gp, gpField),
                  "sums to " + numberText(sum) + ", more than 0.02 from 1");
    }
  }

  static std::string numberText(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
  }
  // The value as the entry has it (a VCF), else as the BCF record holds it.
  static std::string valueText(double value, std::string_view entry) {
    return entry.empty() ? numberText(value) : std::string(entry);
  }
  static std::string gpText(const std::array<double, 3>& gp, std::string_view entry) {
    if (!entry.empty()) return std::string(entry);
    return numberText(gp[0]) + "," + numberText(gp[1]) + "," + numberText(gp[2]);
  }

  // "CHROM:POS ID" of a record.
  std::string siteText(const BatchRecord& record) const {
    if (record.bcf != nullptr) {
      const bcf1_t* line = record.bcf;
      return std::string(bcf_seqname_safe(header_, line)) + ":" + std::to_string(line->pos + 1) +
             " " + std::string(line->d.id == nullptr ? "." : line->d.id);
    }
    const std::string_view text(record.line.s, record.line.l);
    std::array<std::string_view, 3> columns;
    std::size_t at = 0;
    for (std::string_view& column : columns) {
      const std::size_t tab = std::min(text.find('\t', at), text.size());
      column = text.substr(std::min(at, text.size()), tab - std::min(at, text.size()));
      at = tab + 1;
    }
    return std::string(columns[0]) + ":" + std::string(columns[1]) + " " + std::string(columns[2]);
  }

  [[noreturn]] void refuseValue(int number, const BatchRecord& record, int sampleColumn,
                                const char* field, std::string_view value,
                                const std::string& why) const {
    stopRun(number, FileName{-1, path_},
            "  sample \"" + shownText(header_->samples[sampleColumn]) + "\", site " +
                shownText(siteText(record)) + ": " + field + " \"" + shownText(value) + "\" " +
                why + "\n");
  }

  [[noreturn]] void refuseAllele(const BatchRecord& record, int sampleColumn,
                                 std::string_view genotype) const {
    refuseValue(diag::kResultAllele, record, sampleColumn, "GT", genotype,
                "names an allele the site does not have (" + std::to_string(record.altCount) +
                    (record.altCount == 1 ? " ALT allele)" : " ALT alleles)"));
  }

  // A value as htslib reads a Float field (to single precision); false for "." or no number.
  static bool number(std::string_view field, double& into) {
    float value = 0.0f;
    const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || error != std::errc() || stop != field.data() + field.size()) return false;
    into = value;
    return true;
  }

  // ALT copies of a sample's diploid GT in a BCF record (gtPer values a sample); -1 for a
  // missing or partly missing one or one of another ploidy; stop 93 for an allele index above the
  // site's ALT count.
  int bcfGenotype(const std::int32_t* gtValues, int gtPer, const BatchRecord& record,
                  int sampleColumn) const {
    if (gtPer <= 0) return -1;
    const std::int32_t* alleles = gtValues + static_cast<std::ptrdiff_t>(sampleColumn) * gtPer;
    int copies = 0, present = 0;
    bool missing = false;
    for (int a = 0; a < gtPer && alleles[a] != bcf_int32_vector_end; ++a) {
      ++present;
      if (bcf_gt_is_missing(alleles[a])) {
        missing = true;
        continue;
      }
      const int index = bcf_gt_allele(alleles[a]);
      if (index > record.altCount) {
        std::string shown;
        for (int b = 0; b < gtPer && alleles[b] != bcf_int32_vector_end; ++b) {
          if (b > 0) shown += bcf_gt_is_phased(alleles[b]) ? '|' : '/';
          shown += bcf_gt_is_missing(alleles[b]) ? std::string(".")
                                                 : std::to_string(bcf_gt_allele(alleles[b]));
        }
        refuseAllele(record, sampleColumn, shown);
      }
      copies += index;
    }
    return missing || present != 2 ? -1 : copies;
  }

  // Every scored sample's call of a BCF record into calls[k * kBatch], k its index in samples_.
  // The header is only read here, by any number of threads at once.
  void readCalls(BatchRecord& record, FormatBuffers& buffers, Call* calls) const {
    const bool flipped = record.flipped;
    bcf1_t* const line = record.bcf;
    const int samples = bcf_hdr_nsamples(header_);
    const int gtCount =
        hasGt_ ? bcf_get_genotypes(header_, line, &buffers.gt, &buffers.gtSize) : -1;
    const int dsCount =
        hasDs_ ? bcf_get_format_float(header_, line, "DS", &buffers.ds, &buffers.dsSize) : -1;
    const int gpCount =
        hasGp_ ? bcf_get_format_float(header_, line, "GP", &buffers.gp, &buffers.gpSize) : -1;
    const std::int32_t* const gtValues = buffers.gt;
    const float* const dsValues = buffers.ds;
    const float* const gpValues = buffers.gp;
    const int gtPer = gtCount > 0 ? gtCount / samples : 0;
    const int dsPer = dsCount > 0 ? dsCount / samples : 0;
    const int gpPer = gpCount > 0 ? gpCount / samples : 0;
    // GT alone, the common case of a called or phased result: three calls made once.
    if (dsPer == 0 && gpPer == 0) {
      if (gtPer != 2) {  // no usable GT here: the calls are missing
        for (std::size_t k = 0; k < samples_.size(); ++k) calls[k * kBatch] = Call{};
        return;
      }
      std::array<Call, 3> hard;
      for (int g = 0; g < 3; ++g) {
        ResultValues values;
        values.gt = flipped ? 2 - g : g;
        hard[static_cast<std::size_t>(g)] = makeCall(values);
      }
      for (std::size_t k = 0; k < samples_.size(); ++k) {
        const int g = bcfGenotype(gtValues, gtPer, record, samples_[k].column);
        calls[k * kBatch] = g >= 0 ? hard[static_cast<std::size_t>(g)] : Call{};
      }
      return;
    }
    for (std::size_t k = 0; k < samples_.size(); ++k) {
      const Sample& sample = samples_[k];
      ResultValues values;
      if (gtPer > 0) values.gt = bcfGenotype(gtValues, gtPer, record, sample.column);
      if (dsPer == 1) {
        const float ds = dsValues[sample.column];
        if (!bcf_float_is_missing(ds) && !bcf_float_is_vector_end(ds)) {
          values.hasDs = true;
          values.ds = ds;
        }
      }
      if (gpPer == 3) {
        const float* gp = gpValues + static_cast<std::ptrdiff_t>(sample.column) * 3;
        values.hasGp = true;
        for (std::size_t g = 0; g < 3; ++g) {
          if (bcf_float_is_missing(gp[g]) || bcf_float_is_vector_end(gp[g])) values.hasGp = false;
          values.gp[g] = gp[g];
        }
      }
      checkValues(values, record, sample.column, {}, {});
      if (flipped) {
        if (values.gt >= 0) values.gt = 2 - values.gt;
        values.ds = 2.0 - values.ds;
        std::swap(values.gp[0], values.gp[2]);
      }
      calls[k * kBatch] = makeCall(values);
    }
  }

  std::string path_;
  const RunView& view_;
  const std::vector<std::int32_t>& slotOf_;
  htsFile* file_ = nullptr;
  bcf_hdr_t* header_ = nullptr;
  bool hasGt_ = false, hasDs_ = false, hasGp_ = false;
  bool counted_ = false;
  bool samplesMatched_ = false;
  // Read in order: the blocks' span, the record held back for a later block, and whether the
  // file's end or a record out of locus order has been met.
  bool inOrder_ = false;
  std::int32_t spanFrom_ = 0, spanTo_ = 0;
  BatchRecord pending_;
  bool hasPending_ = false;
  bool ended_ = false;
  bool outOfOrder_ = false;
  std::int64_t lineNumber_ = 0;  // of the VCF text's records read since the file was opened
  std::vector<Sample> samples_;
  std::vector<RecordBatch> batches_;          // grown before any record is read into them
  std::vector<std::int32_t> unsampledSlots_;  // scored animals that no sample names
  std::vector<char> softColumns_;  // the block's columns where a record gave a call not hard
  std::size_t denseSamples_ = 0;   // samples_[k] is the VCF's column k for every k below this
  // The calls of GT 0/0, 0/1 and 1/1 alone.
  std::atomic<bool> notHard_ = false;  // set by the reader threads, read once they have ended
  const std::array<Call, 3> hardCalls_ = [] {
    std::array<Call, 3> calls;
    for (int g = 0; g < 3; ++g) {
      ResultValues values;
      values.gt = g;
      calls[static_cast<std::size_t>(g)] = makeCall(values);
    }
    return calls;
  }();
  int threads_ = 1;
};

}  // namespace

std::unique_ptr<ResultReader> openVcfResult(const std::string& path, const RunView& view,
                                            const std::vector<std::int32_t>& slotOf, int threads) {
  return std::make_unique<VcfResult>(path, view, slotOf, threads);
}

bool vcfReaderBuilt() { return true; }

}  // namespace vorlanth::eval
