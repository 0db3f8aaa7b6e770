// vorlanth-qc's run: read the run's inputs and output again, tally, judge, report.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "finished/finished_run.h"
#include "qc/qc.h"
#include "inputs/read_model_input.h"
#include "textio/command_line.h"

namespace vorlanth::qc {

namespace {

constexpr const char* kDescription =
    "Checks a finished vorlanth run (in DIRECTORY, by default the current one): reads\n"
    "vorlanth.options, chromosome.data, chips.txt, genotypes.raw and sequences.readdepth (the\n"
    "last two once more per block of loci whose sums do not fit in --memory) and reports per\n"
    "chip the animal-loci simulated, the mean depth, the depth histogram and the share of\n"
    "depth 0 against the Poisson distribution of the chip's mean depth (cut at 35), the\n"
    "share of reads showing the counted allele at genotypes 0, 1 and 2 against the chip's error\n"
    "rate, the allele balance at genotype 1 depth by depth against Binomial(d, 0.5), and the\n"
    "exact rules of the chip-2 mode and of missing genotypes; then each animal (its depth sum and\n"
    "its read shares) and each locus (its depth sum and spread across the animals).\n";

// The thresholds come from the constants the checks use (qc.h).
std::string description() {
  return kDescription + std::string("A pooled check fails on strong evidence (p < ") +
         thresholdText(kStrongEvidence) + ") of an effect of at least " +
         thresholdText(kSmallestEffect) +
         " (Cohen's w,\nor a shift in standard deviations); p below the bound with an effect under"
         "\nthe floor is SMALL: a departure too small to matter, not a failure. The checks of"
         "\nsingle animals and single loci share p < " +
         thresholdText(kFamilyEvidence) +
         " among their tests by the Bonferroni bound;\nan exact rule fails on any exception.\n"
         "Writes the report to standard output and as an SVG page (vorlanth-qc.svg in DIRECTORY,\n"
         "or --svg FILE), the page under a temporary name renamed into place when whole (a device\n"
         "or pipe is written in place, a link's file is replaced); the report is written even\n"
         "when the page cannot be.\n";
}

std::string exitStatus() {
  return "Exit status: 0 when every check passes, SMALL ones too (an effect below " +
         thresholdText(kSmallestEffect) +
         "), 1 when\none fails, 2 for a usage error, the diagnostic number when a file cannot be"
         " read or\ndoes not match the others, when the run is not a finished run of the files in "
         "the\n"
         "directory (116), holds no record (117), or when the page cannot be written (after the\n"
         "report).\n";
}

// The console report: a report that cannot be written is a failed check, not a silent one.
void writeConsole(std::string_view text) {
  if (writeAll(STDOUT_FILENO, text) != text.size()) {
    stopRun(diag::kWriteFailure, consoleStream(), systemReason(errno));
  }
}

// An error rate outside [0, 1] is no probability: the simulator draws with it all the same
// (below 0 as 0, above 1 as 1), but reads cannot be checked against it, and no check may pass
// on it. Stop 64 naming chips.txt and the chip.
void requireErrorRates(const FinishedRun& run) {
  for (std::size_t c = 0; c < run.chips.errorRate.size(); ++c) {
    const float rate = run.chips.errorRate[c];
    if (!(rate >= 0.0f && rate <= 1.0f) && run.chips.listed[c] != 0) {
      stopRun(diag::kConversion,
              FileName{runfile::kChips,
                       run.directory + "/" + std::string(runFileName(runfile::kChips))},
              "  chip " + std::to_string(c + 1) + " has the error rate " + std::to_string(rate) +
                  ", outside 0 to 1: reads cannot be checked against it\n");
    }
  }
}

// The per-locus sums take 24 bytes per locus for each chip with animals: when those of all loci
// do not fit in --memory, they are gathered a block of loci at a time, one more pass over the two
// record files per further block. The report is the same for any block size.
struct SumsBudget {
  std::int64_t bytes = std::int64_t{256} << 20;
  std::int32_t blockLoci = 0;  // 0: as many as `bytes` holds
};

// Loci per block (at least 1, at most `lociLeft`) for the sums of `chips` chips.
std::int32_t blockLociFor(const SumsBudget& budget, std::int64_t chips, std::int32_t lociLeft) {
  const std::int64_t perLocus =
      std::max<std::int64_t>(chips, 1) * static_cast<std::int64_t>(sizeof(LocusSums));
  const std::int64_t loci = budget.blockLoci > 0 ? budget.blockLoci : budget.bytes / perLocus;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(loci, 1, std::max(lociLeft, 1)));
}

std::int32_t tallyNextLoci(const FinishedRun& run, const RunTally& tally, const SumsBudget& budget,
                           std::int32_t first, LocusBlock& sums) {
  std::int64_t chipsWithAnimals = 0;
  for (const ChipTally& chip : tally.chips) chipsWithAnimals += chip.lociSimulated > 0;
  const std::int32_t count = blockLociFor(budget, chipsWithAnimals, tally.lociCount - first);
  sums.clear();  // the previous block's memory goes before the next one's is taken
  sums.shrink_to_fit();
  RunRecords records = openRunRecords(run);
  tallyLocusSums(records.genotypes, records.readCodes, run.map, run.chips, run.chipTwoMode, first,
                 count, sums);
  closeStream(records.genotypes);
  closeStream(records.readCodes);
  return count;
}

int checkRun(const std::string& directory, const std::string& svgPath, const SumsBudget& budget) {
  const FinishedRun run = readFinishedRun(directory);
  const std::string page = svgPath.empty() ? run.directory + "/vorlanth-qc.svg" : svgPath;
  refuseOutputOverRun(run, FileName{72, page});
  requireErrorRates(run);
  RunRecords records = openRunRecords(run);
  // Which chips have animals is known only after the first pass: its block is sized for every
  // chip of the table.
  RunTally tally =
      tallyRun(records.genotypes, records.readCodes, run.map, run.chips, run.chipTwoMode,
               blockLociFor(budget, run.chips.capacity, run.map.lociCount));
  requireStampedGenotypes(records);
  if (tally.records == 0) {
    stopRun(diag::kNoRecords, records.genotypes,
            "  genotypes.raw holds no animal, so the run simulated nothing to check\n");
  }
  const std::vector<MarkerLocus>& loci = run.loci;
  // A directory name is the user's text: shown with control bytes as \xNN, so that the page
  // stays well-formed XML and the report cannot drive a terminal.
  const std::string runDirectory = shownText(run.directory);
  // Loci by their map label, and where the run's site table places them ("(rs12 at 7:1234)");
  // animals by their name in the animal table beside the id the files hold. Names are shown as
  // context text is, control bytes escaped.
  const auto labelOf = [&](std::int32_t locus) {
    const auto at = static_cast<std::size_t>(locus - 1);
    std::string named = "(";
    named += at < loci.size() ? shownText(loci[at].label) : "no label";
    if (at < run.sites.size()) {
      named += " at " + shownText(run.sites[at].chromosome) + ":" +
               std::to_string(run.sites[at].position);
    }
    named += ')';
    return named;
  };
  const auto nameOf = [&](std::int64_t line) -> std::string {
    const auto at = static_cast<std::size_t>(line - 1);
    return line >= 1 && at < run.animals.size() ? shownText(run.animals[at].name) : "";
  };
  // A run under a read model is judged against the model it declares.
  const bool modelRun = run.readModelGiven && readModelInUse(run.readModel);
  const QcReport report =
      modelRun ? judgeRunUnderModel(tally, run.readModel, labelOf, nameOf)
               : judgeRun(tally, labelOf, nameOf, [&](std::int32_t first, LocusBlock& sums) {
                   tally.loci = LocusBlock();  // the first pass's block is judged: its memory goes
                   return tallyNextLoci(run, tally, budget, first, sums);
                 });

  // Both outputs are attempted: a page that cannot be written does not cost the report, and the
  // page's stop is the exit status once the report is out.
  std::string svg;
  writeSvgReport(svg, tally, report, runDirectory);
  std::optional<RunStop> pageStop;
  try {
    FileReplacement file = beginReplacement(72, page);
    writeReplacement(file, svg);
    commitReplacement(file);
  } catch (const RunStop& stop) {
    pageStop = stop;
    pageStop->context +=
        "  the report is on standard output; --svg FILE writes the page elsewhere\n";
  }
  std::string text;
  writeTextReport(text, tally, report, runDirectory);
  writeConsole(text);

  closeStream(records.genotypes);
  closeStream(records.readCodes);
  if (pageStop) throw *pageStop;
  return report.pass ? 0 : 1;
}

}  // namespace

int runQcMain(int argc, char** argv) {
  if (!guardStandardDescriptors()) return diag::kWriteFailure;
  handleCompanionStopSignals("vorlanth-qc");
  std::string svgPath;
  std::int64_t memoryMiB = 256;
  SumsBudget budget;
  const std::string descriptionText = description();
  const std::string exitStatusText = exitStatus();
  const CommandLine command{
      "vorlanth-qc",
      "[DIRECTORY]",
      1,
      descriptionText.c_str(),
      {{"svg", 0, "FILE", "write the SVG page to FILE (named from where the program starts)",
        // Named from where the program was started, before it enters the run directory.
        [&](const std::string& value) {
          svgPath = absolutePath(value);
          return std::string();
        }},
       {"memory", 0, "MIB",
        "hold the per-locus sums for as many loci at a time as fit in MIB\n"
        "mebibytes; more loci take more passes over the run (default 256)",
        setInteger<std::int64_t>(memoryMiB, 1, std::int64_t{1} << 30)},
       {"block-loci", 0, "N", "loci per block, overriding --memory",
        setInteger<std::int32_t>(budget.blockLoci, 1, INT32_MAX)}},
      exitStatusText.c_str()};
  const ParsedCommandLine parsed = parseCommandLine(command, argc, argv);
  if (!parsed.proceed) return parsed.exitStatus;
  const std::string directory = parsed.operands.empty() ? "" : parsed.operands.front();
  budget.bytes = memoryMiB << 20;
  return exitStatusOf([&] { return checkRun(directory, svgPath, budget); });
}

}  // namespace vorlanth::qc
