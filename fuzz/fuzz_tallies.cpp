// Fuzz target of the tallies reader of vorlanth-eval --merge (mergeTallies), on a run of 4 loci
// on chromosomes "1" and "2" and 3 animals on chips 1, 2, 1.
//
// A stop must be 161 (tallies that do not fit the run) or one of the text reader's (a line too
// long, a read failure). Tallies that are taken must give figures that are numbers or NaN, and
// counts that are not negative.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "eval/tallies.h"
#include "fuzz_support.h"

using namespace vorlanth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const eval::RunView view = [] {
    eval::RunView v;
    v.animalNames = {"a", "b", "c"};
    v.animalIds = {1, 2, 3};
    v.animalChips = {1, 2, 1};
    v.chrom = {"1", "1", "2", "2"};
    v.pos = {10, 20, 5, 9};
    v.id = {"s1", "s2", "s3", "s4"};
    v.ref = {"A", "A", "A", "A"};
    v.alt = {"C", "C", "C", "C"};
    return v;
  }();
  TextStream stream = fuzzing::memoryStream(data, size, eval::kTalliesUnit);
  const std::string path = "/proc/self/fd/" + std::to_string(stream.fd);
  try {
    eval::ReportContext context;
    const eval::Scores scores = eval::mergeTallies({path}, view, 2, context);
    if (scores.absentAnimals < 0 || scores.absentLoci < 0 || compared(scores.overall) < 0) {
      std::abort();
    }
    for (const double figure : {eval::concordance(scores.overall), eval::dosageR2(scores.overall),
                                eval::iqs(scores.overall), scores.r2Sum, scores.iqsSum}) {
      if (std::isinf(figure)) std::abort();
    }
  } catch (const RunStop& stop) {
    fuzzing::requireStopAmong(stop,
                              {diag::kTalliesMismatch, diag::kLineTooLong, diag::kReadFailure});
  }
  closeStream(stream);
  return 0;
}
