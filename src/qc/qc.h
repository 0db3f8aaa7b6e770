// Checks on a finished run: vorlanth-qc reads the run's inputs and sequences.readdepth again and
// tells whether the read counts follow the distributions the run promises.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inputs/inputs.h"
#include "inputs/read_model_input.h"
#include "records/records.h"
#include "textio/textio.h"

namespace vorlanth::qc {

// The record forms of src/records, by the names the checks have always used.
using vorlanth::countOf;
using vorlanth::openExisting;
using vorlanth::parseReadCodeLine;
using vorlanth::ReadCodeLine;

// ---------------------------------------------------------------------------------------------
// What one streaming pass over genotypes.raw and sequences.readdepth counts. "Animal-locus": one
// locus of one animal's record, the unit every count below is in.
struct AlleleTally {
  std::int64_t loci = 0;     // animal-loci with this genotype and at least one read
  std::int64_t reads = 0;    // their reads
  std::int64_t counted = 0;  // of those, reads showing the counted allele
};

inline constexpr int kHistogramBins = 2 * depthCap + 1;  // depths 0 to 70 as the codes can say

// Where an exact rule was first broken (line 0: never).
struct RuleBreak {
  std::int64_t line = 0;  // line of genotypes.raw and sequences.readdepth
  std::int32_t animalId = 0;
  std::int32_t locus = 0;
};

// Genotype-1 animal-loci by depth d (row, 0 .. 35) and counted-allele reads a (column, 0 .. d).
using BalanceTable = std::array<std::array<std::int64_t, depthCap + 1>, depthCap + 1>;

struct ChipTally {
  std::int64_t animals = 0;           // records on this chip
  std::int64_t sequencedAnimals = 0;  // records with n = lociCount
  std::int64_t lociSimulated = 0;     // animal-loci: sum of n over the records with n > 0
  std::int64_t missing = 0;           // genotype "5"
  std::int64_t missingWithReads = 0;  // genotype "5" whose pair is not "0" "0"
  std::int64_t setTo35 = 0;           // animal-loci whose depth the chip-2 rules set to 35
  std::int64_t setTo35Not35 = 0;      // of those, the ones whose two counts do not add up to 35
  // Depths of the animal-loci left to the Poisson draw (genotype not missing, no chip-2 rule).
  std::array<std::int64_t, kHistogramBins> depthHistogram{};
  // Genotypes "0", "1", "2" read with the chip's error rate, and read error-free by the rules.
  std::array<AlleleTally, 3> alleles{};
  std::array<AlleleTally, 3> errorFree{};
  std::int64_t errorFreeWithErrors = 0;  // error-free "0"/"2" loci with a read of the wrong allele
  BalanceTable balance{};
  RuleBreak firstMissingBreak, firstSetTo35Break, firstErrorFreeBreak;
};

// One animal's figures over the loci of its record: kept for every record, a few numbers each,
// so that every animal can be tested once the number of tests is known.
// Animal-loci left to the Poisson draw.
std::int64_t drawnLoci(const ChipTally& chip);

struct AnimalFigures {
  std::int32_t animalId = 0;
  std::int32_t chip = 0;
  std::int64_t line = 0;
  std::int32_t drawnLoci = 0;             // loci left to the Poisson draw
  std::int64_t depthSum = 0;              // their depths
  std::array<std::int64_t, 3> reads{};    // reads at genotypes 0, 1, 2 (chip's error rate)
  std::array<std::int64_t, 3> counted{};  // of those, the counted allele's
};

// One locus across the animals of one chip whose depth there was a Poisson draw.
struct LocusSums {
  std::int64_t animals = 0;
  std::int64_t depthSum = 0;
  std::int64_t squareSum = 0;  // sum of depth * depth
};

// Per-locus sums for the loci first + 1 .. first + count: entry c - 1 holds chip c's, empty when
// no animal of chip c has a record reaching those loci.
using LocusBlock = std::vector<std::vector<LocusSums>>;

struct RunTally {
  std::int32_t chipTwoMode = 0;
  std::int32_t lociCount = 0;
  std::int64_t records = 0;
  std::vector<float> readDepth;  // per chip, as the simulator uses them
  std::vector<float> errorRate;
  std::vector<char> listed;
  std::vector<ChipTally> chips;  // entry c - 1 for chip c
  std::vector<AnimalFigures> animals;
  // The sums of loci 1 .. lociHeld, gathered in the first pass; the later loci take a pass each
  // block (LocusSumsPass) when the budget does not hold them all.
  LocusBlock loci;
  std::int32_t lociHeld = 0;
  std::int64_t lociDrawn = 0;  // loci with a Poisson-drawn depth in at least one animal
};

// Reads both files record by record, in step, in one pass; memory grows by a few numbers per
// animal, one byte per locus, and the per-locus sums of loci 1 .. sumsLoci (24 bytes per locus
// for each chip with animals). Stops (naming the line) when the record counts differ, a head
// differs from its genotype record, or a line is malformed; genotype records are checked as the
// simulator checks them.
RunTally tallyRun(TextStream& genotypes, TextStream& readCodes, const MarkerMap& map,
                  const ChipTable& chips, std::int32_t chipTwoMode, std::int32_t sumsLoci);
// One more pass over both files: the sums of loci first + 1 .. first + count alone.
void tallyLocusSums(TextStream& genotypes, TextStream& readCodes, const MarkerMap& map,
                    const ChipTable& chips, std::int32_t chipTwoMode, std::int32_t first,
                    std::int32_t count, LocusBlock& sums);
// Fills `sums` for the loci from first + 1 on, as many as it chooses (at least one), and says
// how many.
using LocusSumsPass = std::function<std::int32_t(std::int32_t first, LocusBlock& sums)>;

// ---------------------------------------------------------------------------------------------
// Distributions and tests.

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// P(min(X, 35) = k) for X Poisson with the given mean, k = 0 .. 35 (all mass at 0 for a mean of
// 0 or less).
std::array<double, depthCap + 1> cutPoissonProbabilities(double mean);
struct DepthMoments {
  double mean = 0.0, variance = 0.0, fourth = 0.0;  // fourth: the fourth central moment
};
DepthMoments depthMoments(const std::array<double, depthCap + 1>& pmf);
// Upper tail of the chi-square distribution with `df` degrees of freedom at x.
double chiSquareSurvival(double x, double df);
// Twice the exact tail, on the side of k, of X binomial(n, q) (capped at 1); for n q small.
double binomialTwoSided(std::int64_t n, std::int64_t k, double q);
// log of the Chernoff bound on the binomial tail on the side of k: -n D(k/n || q).
double binomialLogTail(std::int64_t n, std::int64_t k, double q);

// `count` independent draws of a variable that takes values[j] with probabilities[j].
struct DrawGroup {
  double count = 0.0;
  std::span<const double> values;
  std::span<const double> probabilities;
};
// log of the Chernoff bound on the tail of the sum of all the groups' draws, on the side of
// `observed` (P(sum >= observed) above the mean, P(sum <= observed) below it): a bound on the
// one-sided p-value that holds for any number of draws, where a normal approximation would not.
// 0 at the mean, -infinity where the sum cannot reach.
double chernoffLogTail(std::span<const DrawGroup> groups, double observed);
// Two-sided p bound from a one-sided log tail: min(1, 2 exp(logTail)).
double twoSidedFromLog(double logTail);

// A comparison flags a fault only on strong evidence: a p-value below kStrongEvidence together
// with an effect of at least kSmallestEffect (Cohen's w, or the mean's shift in standard
// deviations), so that huge samples do not turn a negligible wobble into a failure. A p-value
// below the bound with an effect under the floor is a departure too small to matter: neither a
// failure nor "no evidence", it has its own verdict, SMALL (exit status 0). Rule checks (counts
// the rules fix exactly) fail on any exception. The checks of single animals and single loci
// share kFamilyEvidence among all their tests by the Bonferroni bound: each test needs
// p < kFamilyEvidence / (number of tests). Every text that states these figures is built from
// these constants (see criteriaWords).
inline constexpr double kStrongEvidence = 1e-6;
inline constexpr double kSmallestEffect = 0.01;
inline constexpr double kFamilyEvidence = 1e-6;

// A threshold as the texts write it: "1e-6", "0.01".
std::string thresholdText(double value);
// The rules above in words: "a pooled check fails on p < 1e-6 with an effect of at least 0.01,
// ...".
std::string criteriaWords();

struct Comparison {
  std::string name;       // "depth histogram", "genotype 0 reads", ...
  std::string observed;   // what the file shows, in words and numbers
  std::string expected;   // what the run promises
  std::string statistic;  // "chi-square 12.3 on 14 df, p = 0.58, w = 0.002", or "" for rules
  bool tested = true;     // false: too few data to say anything
  bool pass = true;
  bool small = false;   // a departure below the effect floor: passes, verdict "SMALL: ..."
  std::string verdict;  // plain words
  std::string where;    // a broken rule: where it was first broken
};

struct ChipReport {
  std::int32_t chip = 0;
  std::vector<Comparison> comparisons;
  bool pass = true;
  bool small = false;  // passes, and one of its comparisons is SMALL
};

// The checks of single animals or single loci: one family of many tests.
struct FamilyReport {
  std::string name;                   // "animals", "loci"
  std::string unit;                   // "animal", "locus"
  std::string what;                   // what each test compares, in words
  std::int64_t tests = 0;             // tests made (the Bonferroni divisor)
  std::int64_t failed = 0;            // animals or loci with a failing test
  std::vector<std::string> failures;  // "animal 5001 (line 1), chip 1: ..." one per animal/locus
  // Animals or loci with no failing test but a test whose p-value is below its bound and whose
  // effect is under the floor, and the first of them in the form of `failures`.
  std::int64_t small = 0;
  std::vector<std::string> smallOnes;
  bool pass = true;
  std::string verdict;
};

struct QcReport {
  std::vector<ChipReport> chips;
  FamilyReport animals;
  FamilyReport loci;
  bool pass = true;
};

// The name the user knows the animal of record line L (1-based) by, "" for none.
using AnimalNameOf = std::function<std::string(std::int64_t line)>;
// `labelOf(i)` gives the label of locus i (1-based) for the loci that fail; `nameOf`, when given,
// the animals' names, shown beside their ids.
// `morePasses` gives the sums of the loci after tally.lociHeld (none needed when it holds all);
// tally.loci is judged before its first call, which may release it.
QcReport judgeRun(const RunTally& tally, const std::function<std::string(std::int32_t)>& labelOf,
                  const AnimalNameOf& nameOf = {}, const LocusSumsPass& morePasses = {});

// judgeRun for a run under a read model (reads.model with a setting away from its neutral value):
// the mean depth against the chip's with the variance the model's factors give, the genotype-1
// share against 1 - ref_bias with the beta-binomial variance, genotypes 0 and 2 with the
// per-locus rates' variance, each animal against the declared animal factor; the measured depth
// dispersion and allele dispersion reported beside the declared ones. The rules of the chip-2
// mode and of missing genotypes are checked as always; single loci are not tested.
QcReport judgeRunUnderModel(const RunTally& tally, const ReadModel& model,
                            const std::function<std::string(std::int32_t)>& labelOf,
                            const AnimalNameOf& nameOf = {});

// One number format throughout: counts with thousands separators, p-values as "p = 0.123" or
// "p = 1.2e-08", bounds as "p <= 1.2e-08".
using vorlanth::thousands;  // the integer form, shared with the progress line
std::string thousands(double value, int decimals);
std::string pText(double p);
std::string pBoundText(double logTail);
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// The chip-2 mode's rules in words, clauses separated by "; ".
std::string modeWords(std::int32_t mode);
// The checks that failed, named: "chip 1 mean depth; 1 animal (animal 5001 (line 1), chip 1)".
std::string failedNames(const QcReport& report);
// The checks that passed as SMALL, named alike, and how many there are.
std::string smallNames(const QcReport& report);
std::int64_t smallCount(const QcReport& report);

void writeTextReport(std::string& out, const RunTally& tally, const QcReport& report,
                     std::string_view directory);
void writeSvgReport(std::string& out, const RunTally& tally, const QcReport& report,
                    std::string_view directory);

// vorlanth-qc's entry: exit 0 when every check passes (SMALL ones too), 1 when one fails, the
// diagnostic number when an input cannot be read.
int runQcMain(int argc, char** argv);

}  // namespace vorlanth::qc
