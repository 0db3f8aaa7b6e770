// Checks on a finished run: vorlanth-qc reads the run's inputs and sequences.readdepth again and
// tells whether the read counts follow the distributions the run promises.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inputs/inputs.h"
#include "records/records.h"
#include "textio/textio.h"

namespace vorlanth::qc {

// The record forms of src/records, by the names the checks have always used.
using vorlanth::countOf;
using vorlanth::openExisting;
using vorlanth::parseReadCodeLine;
using vorlanth::ReadCodeLine;

// ---------------------------------------------------------------------------------------------
// What one streaming pass over genotypes.raw and sequences.readdepth counts, per chip.
struct AlleleTally {
  std::int64_t loci = 0;     // loci with this genotype and at least one read
  std::int64_t reads = 0;    // their reads
  std::int64_t counted = 0;  // of those, reads showing the counted allele
};

inline constexpr int kHistogramBins = 2 * depthCap + 1;  // depths 0 to 70 as the codes can say

struct ChipTally {
  std::int64_t animals = 0;           // records on this chip
  std::int64_t sequencedAnimals = 0;  // records with n = lociCount
  std::int64_t lociSimulated = 0;     // sum of n over the records with n > 0
  std::int64_t missing = 0;           // genotype "5"
  std::int64_t missingWithReads = 0;  // genotype "5" whose pair is not "0" "0"
  std::int64_t setTo35 = 0;           // loci whose depth the chip-2 rules set to 35
  std::int64_t setTo35Not35 = 0;      // of those, loci whose two counts do not add up to 35
  // Depths of the loci left to the Poisson draw (genotype not missing, no chip-2 rule).
  std::array<std::int64_t, kHistogramBins> depthHistogram{};
  // Genotypes "0", "1", "2" read with the chip's error rate, and read error-free by the rules.
  std::array<AlleleTally, 3> alleles{};
  std::array<AlleleTally, 3> errorFree{};
  std::int64_t errorFreeWithErrors = 0;  // error-free "0"/"2" loci with a read of the wrong allele
};

struct RunTally {
  std::int32_t chipTwoMode = 0;
  std::int32_t lociCount = 0;
  std::int64_t records = 0;
  std::vector<float> readDepth;  // per chip, as the simulator uses them
  std::vector<float> errorRate;
  std::vector<char> listed;
  std::vector<ChipTally> chips;  // entry c - 1 for chip c
};

// Reads both files record by record, in step, with memory that does not grow with the records.
// Stops (naming the line) when the record counts differ, a head differs from its genotype
// record, or a line is malformed; genotype records are checked as the simulator checks them.
RunTally tallyRun(TextStream& genotypes, TextStream& readCodes, const MarkerMap& map,
                  const ChipTable& chips, std::int32_t chipTwoMode);

// ---------------------------------------------------------------------------------------------
// Distributions and tests.

// P(min(X, 35) = k) for X Poisson with the given mean, k = 0 .. 35 (all mass at 0 for a mean of
// 0 or less).
std::array<double, depthCap + 1> cutPoissonProbabilities(double mean);
// Upper tail of the chi-square distribution with `df` degrees of freedom at x.
double chiSquareSurvival(double x, double df);

// A comparison flags a fault only on strong evidence: a p-value below kStrongEvidence together
// with an effect of at least kSmallestEffect (Cohen's w, or the mean's shift in standard
// deviations), so that huge samples do not turn a negligible wobble into a failure. Rule checks
// (counts the rules fix exactly) fail on any exception.
inline constexpr double kStrongEvidence = 1e-6;
inline constexpr double kSmallestEffect = 0.01;

struct Comparison {
  std::string name;       // "depth histogram", "genotype 0 reads", ...
  std::string observed;   // what the file shows, in words and numbers
  std::string expected;   // what the run promises
  std::string statistic;  // "chi-square 12.3 on 14 df, p = 0.58, w = 0.002", or "" for rules
  bool tested = true;     // false: too few data to say anything
  bool pass = true;
  std::string verdict;  // plain words
};

struct ChipReport {
  std::int32_t chip = 0;
  std::vector<Comparison> comparisons;
  bool pass = true;
};

std::vector<ChipReport> judgeRun(const RunTally& tally);

void writeTextReport(std::string& out, const RunTally& tally,
                     const std::vector<ChipReport>& reports, std::string_view directory);
void writeSvgReport(std::string& out, const RunTally& tally, const std::vector<ChipReport>& reports,
                    std::string_view directory);

// vorlanth-qc's entry: exit 0 when every check passes, 1 when one fails, the diagnostic number
// when an input cannot be read.
int runQcMain(int argc, char** argv);

}  // namespace vorlanth::qc
