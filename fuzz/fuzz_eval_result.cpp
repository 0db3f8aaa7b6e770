// Fuzz target of vorlanth-eval's result readers: a VCF/BCF (through htslib, with the program's
// own split of VCF text) or a text matrix, scored against a run of 6 loci on chromosomes "1" and
// "2" and 3 animals, of which "a" and "c" are scored.
//
// The result is read in blocks of one locus, into a store of Calls, and again in blocks of 2 and
// of 4 (the last block shorter) as vorlanth-eval reads it: in order where the reader can, into a
// byte a call where the reader expects hard calls alone, a block read again into Calls where
// that proves wrong. Unless the in-order read finds the records out of locus order (or a value
// not hard, which sends vorlanth-eval back to the start), it must give the same call in every
// cell and the same counts as the first: a record held back for a later block, a block ended
// early or a line's place lost between blocks would show as a cell or a count that differs. A
// stop must be one of the readers' own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "eval/eval.h"
#include "fuzz_support.h"

using namespace vorlanth;

namespace {

const eval::RunView& runView() {
  static const eval::RunView view = [] {
    eval::RunView v;
    v.animalNames = {"a", "b", "c"};
    v.animalIds = {1, 2, 3};
    v.animalChips = {1, 1, 1};
    v.chrom = {"1", "1", "1", "2", "2", "2"};
    v.pos = {10, 20, 30, 5, 9, 9};  // the last two share a place: matched by ID alone
    v.id = {"s1", "s2", "s3", "s4", "s5", "s6"};
    v.ref = {"A", "A", "G", "A", "C", "T"};
    v.alt = {"C", "G", "A", ".", "T", "C"};
    v.realAlleles = true;
    for (std::size_t a = 0; a < v.animalNames.size(); ++a) {
      v.animalByName.emplace(v.animalNames[a], static_cast<std::int32_t>(a));
      v.animalById.emplace(std::to_string(v.animalIds[a]), static_cast<std::int32_t>(a));
    }
    for (std::size_t l = 0; l < v.id.size(); ++l) {
      v.locusById.emplace(v.id[l], static_cast<std::int32_t>(l));
      if (l < 4) v.locusByPlace.emplace(v.chrom[l] + "\t" + std::to_string(v.pos[l]), l);
    }
    return v;
  }();
  return view;
}

constexpr std::int32_t kLoci = 6;
const std::vector<std::int32_t> kSlotOf = {0, -1, 1};  // "a" and "c" scored

// What a read of the whole span gives: the calls of every scored animal and locus, the counts.
struct Read {
  std::vector<eval::Call> cells;  // [slot * kLoci + locus]
  std::vector<char> heldLoci, heldAnimals, dosages;
  std::int64_t unmatchedSamples = 0, unmatchedSites = 0, repeatedSites = 0, flippedSites = 0;
  bool restarted = false;  // read in order, and the reader sent the score back to its start
};

// `asTheProgram`: in order where the reader can, and a byte a call where it expects hard calls.
Read readAll(const std::string& path, bool vcf, std::int32_t blockLoci, bool asTheProgram) {
  const eval::RunView& view = runView();
  const auto result = vcf ? eval::openVcfResult(path, view, kSlotOf, 1)
                          : eval::openTextMatrix(path, view, kSlotOf);
  const bool readsInOrder = asTheProgram && result->readInOrder(0, kLoci);
  const bool hard = asTheProgram && result->hardCallsOnly();
  Read read;
  read.cells.assign(2 * kLoci, eval::Call{});
  read.heldLoci.assign(kLoci, 0);
  read.heldAnimals.assign(view.animalNames.size(), 0);
  eval::Scores scores;
  scores.loci.resize(kLoci);
  for (std::int32_t first = 0; first < kLoci; first += blockLoci) {
    const std::int32_t last = std::min(first + blockLoci, kLoci);
    const auto width = static_cast<std::size_t>(last - first);
    std::vector<eval::Call> block(2 * width);
    std::vector<std::uint8_t> codes(2 * width);
    eval::BlockStore store{nullptr, codes.data()};
    if (!hard) store = {block.data(), nullptr};
    eval::BlockRead outcome =
        result->read(first, last, store, scores, read.heldLoci, read.heldAnimals);
    if (outcome == eval::BlockRead::kNotHard && !hard) std::abort();  // Calls take any call
    if (outcome == eval::BlockRead::kOutOfOrder && !readsInOrder) std::abort();
    if (outcome != eval::BlockRead::kWhole && readsInOrder) {
      read.restarted = true;
      return read;
    }
    if (outcome == eval::BlockRead::kNotHard) {
      store = {block.data(), nullptr};
      outcome = result->read(first, last, store, scores, read.heldLoci, read.heldAnimals);
      if (outcome != eval::BlockRead::kWhole) std::abort();
    }
    for (std::size_t slot = 0; slot < 2; ++slot) {
      for (std::size_t column = 0; column < width; ++column) {
        const std::size_t cell = slot * width + column;
        if (store.hard != nullptr && codes[cell] > eval::kHardMissing) std::abort();
        read.cells[slot * kLoci + static_cast<std::size_t>(first) + column] =
            store.hard != nullptr ? eval::hardCalls()[codes[cell]] : block[cell];
      }
    }
  }
  for (const eval::LocusRow& row : scores.loci) read.dosages.push_back(row.dosages ? 1 : 0);
  read.unmatchedSamples = scores.unmatchedSamples;
  read.unmatchedSites = scores.unmatchedSites;
  read.repeatedSites = scores.repeatedSites;
  read.flippedSites = scores.flippedSites;
  return read;
}

bool same(const Read& x, const Read& y) {
  for (std::size_t k = 0; k < x.cells.size(); ++k) {
    const eval::Call& c = x.cells[k];
    const eval::Call& d = y.cells[k];
    if (c.dosage != d.dosage || c.p1 != d.p1 || c.p2 != d.p2 || c.genotype != d.genotype) {
      return false;
    }
  }
  return x.heldLoci == y.heldLoci && x.heldAnimals == y.heldAnimals && x.dosages == y.dosages &&
         x.unmatchedSamples == y.unmatchedSamples && x.unmatchedSites == y.unmatchedSites &&
         x.repeatedSites == y.repeatedSites && x.flippedSites == y.flippedSites;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TextStream stream = fuzzing::memoryStream(data, size, -1);
  const std::string path = "/proc/self/fd/" + std::to_string(stream.fd);
  const bool vcf = eval::looksLikeVcf(path);
  if (vcf && !eval::vcfReaderBuilt()) {
    closeStream(stream);
    return 0;
  }
  Read perBlock;
  try {
    perBlock = readAll(path, vcf, 1, false);
  } catch (const RunStop& stop) {
    fuzzing::requireStopAmong(
        stop, {diag::kResultForm, diag::kResultValueCount, diag::kResultValue,
               diag::kResultUnreadable, diag::kResultCutShort, diag::kResultProbabilitySum,
               diag::kResultAllele, diag::kReadFailure, diag::kLineTooLong});
    closeStream(stream);
    return 0;
  }
  // The same values read in other blocks: a stop now is a value found where there is none.
  try {
    for (const std::int32_t blockLoci : {2, 4}) {
      const Read asTheProgram = readAll(path, vcf, blockLoci, true);
      if (!asTheProgram.restarted && !same(perBlock, asTheProgram)) std::abort();
    }
  } catch (const RunStop& stop) {
    std::fprintf(stderr, "a stop in blocks that the read a locus at a time did not give: %s\n",
                 diagnosticLine(stop).c_str());
    std::abort();
  }
  closeStream(stream);
  return 0;
}
