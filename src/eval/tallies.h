// Per-region scoring and its merge. A study imputes one chromosome per job; each job's
// vorlanth-eval scores the loci of its chromosome (--region) and writes its tallies: the
// integer sums behind every figure, per scored locus, per scored animal and per depth bin. A
// merge of the tallies of all chromosomes gives the Scores, and so the report and tables, of one
// score of the whole genome byte for byte: the integer sums add in any order, and the figures
// taken per locus (r^2, IQS, and their bin and overall means) are worked out again from the
// locus sums, locus by locus in map order, by the same finishLocus as a whole score.
//
// The file, tab-separated text, one record a line:
//   vorlanth-eval tallies 1
//   loci L / animals A        the run's loci and animals (all, scored or not)
//   edges E1,E2,...           the frequency bins' upper edges, each to 17 digits
//   scored S a1 a2 ...        the scored animals, by record index (0-based), slot order
//   counts T US U R F         truth missing, unmatched samples, unmatched, repeated, flipped sites
//   depth D <tally>           per read depth bin D (0-5)
//   animal S H <tally>        per slot S; H 1 when the result holds the animal
//   locus I H ALT N <tally>   per scored locus I (0-based, map order); H 1 when the result holds
//                             it, plus 2 when it gave dosages there (DS or GP, not calls alone);
//                             ALT and N the ALT alleles and alleles of its truth, all animals
//   end
// <tally> is the 24 integers of a Tally: missing, table[true][called] row by row, sx, sxx, sy,
// syy, sxy, probability[true][genotype] row by row (dosages and probabilities in 1/10000).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eval/eval.h"
#include "finished/region.h"

namespace vorlanth::eval {

inline constexpr int kTalliesUnit = 75;

// Leaves scored only the loci of `region` (as the view places them); stops with kEmptyRegion,
// naming `mapPath`, when the region holds no locus of the run.
void restrictToRegion(const Region& region, const RunView& view, std::vector<char>& scoredLoci,
                      const std::string& mapPath);

// The loci [from, to) from the first scored locus to the last; unchanged when none is scored.
void scoredSpan(const std::vector<char>& scoredLoci, std::int32_t& from, std::int32_t& to);

// The sums of one scored locus, as finishLocus took them.
struct LocusTally {
  std::int32_t locus = 0;  // 0-based, map order
  Tally tally;
};
// The tallies of a finished score: locusTallies the scored loci in map order; heldLoci and
// heldAnimals (by record index) say what the result held.
std::string talliesText(const Scores& scores, const std::vector<LocusTally>& locusTallies,
                        const RunView& view, const ReportContext& context,
                        const std::vector<char>& heldLoci, const std::vector<char>& heldAnimals);

// The Scores of the merged tallies files, and `context` (edges, scored animals and loci) from
// them. Stops with kTalliesMismatch when a file is not of this run, the files differ in their
// animals or bins, or two files score one locus. Unmatched samples are those of the file with
// most (each chromosome's result names the same samples); every other count is a sum.
Scores mergeTallies(const std::vector<std::string>& paths, const RunView& view,
                    std::int32_t chipCount, ReportContext& context);

}  // namespace vorlanth::eval
