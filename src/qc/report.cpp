// The report as plain text for the terminal, and the words it shares with the page.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qc/qc.h"

namespace vorlanth::qc {

std::string modeWords(std::int32_t mode) {
  if (mode < 1) return "no chip-2 rule: every depth is a Poisson draw cut at 35";
  std::string words = "animals with fewer genotypes than loci read at depth 35 without error";
  if (mode == 2) {
    words += "; chip-2 loci of fully genotyped animals at depth 35 (without error on chip 1)";
  }
  return words;
}

// The checks that failed, named: "chip 1 mean depth; animal 5001; locus 7 (SNP7)".
std::string failedNames(const QcReport& report) {
  std::string names;
  auto add = [&](const std::string& name) { names += (names.empty() ? "" : "; ") + name; };
  for (const ChipReport& chip : report.chips) {
    for (const Comparison& c : chip.comparisons) {
      if (!c.pass) {
        add(format("chip %d ", chip.chip) + c.name + (c.where.empty() ? "" : " (" + c.where + ")"));
      }
    }
  }
  for (const FamilyReport* family : {&report.animals, &report.loci}) {
    if (family->pass) continue;
    std::string named;
    for (const std::string& failure : family->failures) {
      if (named.size() > 200) {
        named += ", ...";
        break;
      }
      named += (named.empty() ? "" : ", ") + failure.substr(0, failure.find(':'));
    }
    add(thousands(family->failed) + " " + (family->failed == 1 ? family->unit : family->name) +
        " (" + named + ")");
  }
  return names;
}

void writeTextReport(std::string& out, const RunTally& tally, const QcReport& report,
                     std::string_view directory) {
  out += "vorlanth-qc: " + std::string(directory) + "\n";
  out += format("chip-2 mode %d: ", tally.chipTwoMode) + modeWords(tally.chipTwoMode) + "\n";
  std::int64_t simulated = 0;
  for (const ChipTally& chip : tally.chips) simulated += chip.lociSimulated;
  out += thousands(tally.records) + " animals (records), " + thousands(tally.lociCount) +
         " loci in the marker map, " + thousands(simulated) + " animal-loci simulated\n";
  for (const ChipReport& chipReport : report.chips) {
    const auto c = static_cast<std::size_t>(chipReport.chip - 1);
    const ChipTally& chip = tally.chips[c];
    out += format("\nchip %d: read depth %.2f, error rate %.6f\n", chipReport.chip,
                  static_cast<double>(tally.readDepth[c]), static_cast<double>(tally.errorRate[c]));
    out += "  " + thousands(chip.animals) + " animals (" + thousands(chip.sequencedAnimals) +
           " with every locus), " + thousands(chip.lociSimulated) + " animal-loci simulated, " +
           thousands(chip.missing) + " missing genotypes, " + thousands(chip.setTo35) +
           " animal-loci set to depth 35 by the chip-2 rules\n";
    for (const Comparison& comparison : chipReport.comparisons) {
      out += "  " + comparison.name + ": " + comparison.observed + "; expected " +
             comparison.expected + "\n";
      if (!comparison.statistic.empty()) out += "      " + comparison.statistic + "\n";
      out += "      " + comparison.verdict + "\n";
    }
    // The histogram itself, for the depths that have animal-loci or expect at least one.
    const std::int64_t loci = drawnLoci(chip);
    if (loci == 0) {
      out += "  no animal-locus left to the Poisson draw: no depth table\n";
      continue;
    }
    const auto pmf = cutPoissonProbabilities(tally.readDepth[c]);
    out += "  depth       observed       expected\n";
    for (int k = 0; k < kHistogramBins; ++k) {
      const double expected = k <= depthCap ? pmf[k] * static_cast<double>(loci) : 0.0;
      if (chip.depthHistogram[k] == 0 && expected < 0.5) continue;
      out += format("  %5d%s %14s %14s\n", k, k == depthCap ? "+" : " ",
                    thousands(chip.depthHistogram[k]).c_str(), thousands(expected, 1).c_str());
    }
  }
  for (const FamilyReport* family : {&report.animals, &report.loci}) {
    out += "\n" + family->name + ": " + family->what + "\n";
    out += "      " + family->verdict + "\n";
    for (const std::string& failure : family->failures) out += "      " + failure + "\n";
    if (family->failed > static_cast<std::int64_t>(family->failures.size())) {
      out += "      and " +
             thousands(family->failed - static_cast<std::int64_t>(family->failures.size())) +
             " more\n";
    }
  }
  const std::string failed = failedNames(report);
  out += "\nVerdict: ";
  if (failed.empty()) {
    out +=
        "PASS. No check found evidence against what the run promises (a pooled check fails on "
        "p < 1e-6 with an effect of at least 0.01, a check of single animals or loci on "
        "p < 1e-6 shared among its tests by the Bonferroni bound, an exact rule on any "
        "exception).\n";
  } else {
    out += "FAIL. These checks disagree with what the run promises: " + failed + ".\n";
  }
}

}  // namespace vorlanth::qc
