// The report as plain text for the terminal, and the words it shares with the page.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qc/qc.h"

namespace vorlanth::qc {

// The words follow the same tests as rulesOf in tally.cpp: `>= 1` for the first rule and exactly 2
// for the second. A mode of 3 therefore reads like mode 1. A change to either place must be made
// in both, or the report describes rules the tally did not apply.
std::string modeWords(std::int32_t mode) {
  if (mode < 1) return "no chip-2 rule: every depth is a Poisson draw cut at 35";
  std::string words = "animals with fewer genotypes than loci read at depth 35 without error";
  if (mode == 2) {
    words += "; chip-2 loci of fully genotyped animals at depth 35 (without error on chip 1)";
  }
  return words;
}

namespace {

// A family's animals or loci as the summaries name them: "animal 5001 (line 1), chip 1, ...".
std::string namedMembers(const std::vector<std::string>& members) {
  std::string named;
  for (const std::string& member : members) {
    // The length is tested before a member is added, so the list may run past 200 characters by
    // one member before the ellipsis ends it.
    if (named.size() > 200) {
      named += ", ...";
      break;
    }
    // Only the text before the first colon is kept. A member without a colon stays whole, because
    // find then returns npos.
    named += (named.empty() ? "" : ", ") + member.substr(0, member.find(':'));
  }
  return named;
}

// The checks that failed (`small` false) or passed as SMALL (`small` true), named.
std::string checkNames(const QcReport& report, bool small) {
  std::string names;
  auto add = [&](const std::string& name) { names += (names.empty() ? "" : "; ") + name; };
  for (const ChipReport& chip : report.chips) {
    for (const Comparison& c : chip.comparisons) {
      // The two uses select by different fields: `small` for the departures too small to matter, a
      // false `pass` for the failures.
      if (small ? c.small : !c.pass) {
        add(format("chip %d ", chip.chip) + c.name + (c.where.empty() ? "" : " (" + c.where + ")"));
      }
    }
  }
  for (const FamilyReport* family : {&report.animals, &report.loci}) {
    // A family that did not pass adds nothing to the small names; it shows up through its failures
    // instead. A count of 0 adds no entry, so an empty result means that nothing of the kind was
    // found, which the verdict relies on.
    const std::int64_t count = small ? (family->pass ? family->small : 0) : family->failed;
    if (count == 0) continue;
    // The number is the family's full count, while the names come from a list that may hold fewer
    // members.
    add(thousands(count) + " " + (count == 1 ? family->unit : family->name) + " (" +
        namedMembers(small ? family->smallOnes : family->failures) + ")");
  }
  return names;
}

}  // namespace

// The checks that failed, named: "chip 1 mean depth; animal 5001; locus 7 (SNP7)".
std::string failedNames(const QcReport& report) { return checkNames(report, false); }

std::string smallNames(const QcReport& report) { return checkNames(report, true); }

// Counts the entries that smallNames joins, not the members behind them: a family adds at most 1.
// Two small comparisons and a passing family with 40 small animals give 3.
std::int64_t smallCount(const QcReport& report) {
  std::int64_t count = 0;
  for (const ChipReport& chip : report.chips) {
    for (const Comparison& c : chip.comparisons) count += c.small;
  }
  for (const FamilyReport* family : {&report.animals, &report.loci}) {
    count += family->pass && family->small > 0;
  }
  return count;
}

// Appends to `out` without clearing it. Each chip number in the report must have its entry in the
// tally's chips, depths and error rates, since these are indexed by it directly.
void writeTextReport(std::string& out, const RunTally& tally, const QcReport& report,
                     std::string_view directory) {
  out += "vorlanth-qc: " + std::string(directory) + "\n";
  out += format("chip-2 mode %d: ", tally.chipTwoMode) + modeWords(tally.chipTwoMode) + "\n";
  std::int64_t simulated = 0;
  for (const ChipTally& chip : tally.chips) simulated += chip.lociSimulated;
  out += thousands(tally.records) + " animals (records), " + thousands(tally.lociCount) +
         " loci in the marker map, " + thousands(simulated) + " animal-loci simulated\n";
  for (const ChipReport& chipReport : report.chips) {
    // Chip numbers start at 1, the tally's vectors at 0.
    const auto c = static_cast<std::size_t>(chipReport.chip - 1);
    const ChipTally& chip = tally.chips[c];
    out += format("\nchip %d: read depth %.2f, error rate %.6f\n", chipReport.chip,
                  static_cast<double>(tally.readDepth[c]), static_cast<double>(tally.errorRate[c]));
    out += "  " + thousands(chip.animals) + " animals (" + thousands(chip.sequencedAnimals) +
           " with every locus), " + thousands(chip.lociSimulated) + " animal-loci simulated, " +
           thousands(chip.missing) + " missing genotypes, " + thousands(chip.setTo35) +
           " animal-loci set to depth 35 by the chip-2 rules\n";
    if (chip.setTo35 > 0) {
      // The chip table's depth is not what the run read where the chip-2 rules overrode it.
      const std::int64_t drawn = chip.lociSimulated - chip.missing - chip.setTo35;
      const double table = static_cast<double>(tally.readDepth[c]);
      // tallyRun puts each simulated locus into exactly one of missing, set to 35 or drawn, so the
      // difference is the number left to the Poisson draw: 1,000 simulated, 20 missing and 300 set
      // to 35 leave 680.
      if (drawn > 0) {
        out += format(
            "  the run read this chip at depth 35 (the chip-2 rules) at %s animal-loci "
            "and at the table's %.2f at %s\n",
            thousands(chip.setTo35).c_str(), table, thousands(drawn).c_str());
      } else {
        out += format(
            "  the run read this chip at depth 35 (the chip-2 rules) at every "
            "genotyped animal-locus, never at the table's %.2f\n",
            table);
      }
    }
    for (const Comparison& comparison : chipReport.comparisons) {
      out += "  " + comparison.name + ": " + comparison.observed + "; expected " +
             comparison.expected + "\n";
      if (!comparison.statistic.empty()) out += "      " + comparison.statistic + "\n";
      out += "      " + comparison.verdict + "\n";
    }
    // The histogram itself, for the depths that have animal-loci or expect at least one.
    const std::int64_t loci = drawnLoci(chip);
    // Without drawn loci each expected count would be 0, so the table is dropped for this chip and
    // the loop goes on to the next.
    if (loci == 0) {
      out += "  no animal-locus left to the Poisson draw: no depth table\n";
      continue;
    }
    const auto pmf = cutPoissonProbabilities(tally.readDepth[c]);
    out += "  depth       observed       expected\n";
    for (int k = 0; k < kHistogramBins; ++k) {
      // The probabilities end at depthCap, whose entry holds the whole upper tail (hence the "+"
      // on its row). The test keeps the index inside the array, and deeper bins expect nothing.
      const double expected = k <= depthCap ? pmf[k] * static_cast<double>(loci) : 0.0;
      // An empty bin is left out only when fewer than 0.5 animal-loci are expected there. Of 100
      // drawn loci, a probability of 0.004 expects 0.4 and the row goes; 0.006 expects 0.6 and it
      // stays.
      if (chip.depthHistogram[k] == 0 && expected < 0.5) continue;
      out += format("  %5d%s %14s %14s\n", k, k == depthCap ? "+" : " ",
                    thousands(chip.depthHistogram[k]).c_str(), thousands(expected, 1).c_str());
    }
  }
  for (const FamilyReport* family : {&report.animals, &report.loci}) {
    out += "\n" + family->name + ": " + family->what + "\n";
    out += "      " + family->verdict + "\n";
    // The failures, or when there are none the departures too small to matter.
    const bool small = family->failed == 0;
    const std::vector<std::string>& listed = small ? family->smallOnes : family->failures;
    const std::int64_t count = small ? family->small : family->failed;
    for (const std::string& member : listed) out += "      " + member + "\n";
    // The list can be shorter than the count, and the rest is given as a number: 25 failures with
    // 10 listed end in "and 15 more".
    if (count > static_cast<std::int64_t>(listed.size())) {
      out += "      and " + thousands(count - static_cast<std::int64_t>(listed.size())) + " more\n";
    }
  }
  const std::string failed = failedNames(report);
  const std::string small = smallNames(report);
  // Built even when `small` is empty, but used only in the branches where it is not.
  const std::string smallWords = "a departure whose effect is below " +
                                 thresholdText(kSmallestEffect) + ", not a failure: " + small;
  out += "\nVerdict: ";
  // A failure decides the verdict whatever else was found; small departures are then only
  // appended. They lead the verdict when nothing failed, and the plain PASS needs both strings
  // empty.
  if (!failed.empty()) {
    out += "FAIL. These checks disagree with what the run promises: " + failed + ".";
    if (!small.empty()) out += " SMALL (" + smallWords + ").";
    out += "\n";
  } else if (!small.empty()) {
    // The cast matches `%lld`, because std::int64_t is plain long on some platforms.
    out += format("PASS with %lld SMALL. No check found evidence of an effect that matters (",
                  static_cast<long long>(smallCount(report))) +
           criteriaWords() + "). SMALL (" + smallWords + ").\n";
  } else {
    out +=
        "PASS. No check found evidence against what the run promises (" + criteriaWords() + ").\n";
  }
}

}  // namespace vorlanth::qc
