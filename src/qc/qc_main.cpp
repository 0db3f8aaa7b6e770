// vorlanth-qc's run: read the run's inputs and output again, tally, judge, report.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "finished/finished_run.h"
#include "qc/qc.h"
#include "textio/command_line.h"

namespace vorlanth::qc {

namespace {

constexpr const char* kDescription =
    "Checks a finished vorlanth run (in DIRECTORY, by default the current one): reads\n"
    "vorlanth.options, chromosome.data, chips.txt, genotypes.raw and sequences.readdepth once and\n"
    "reports per chip the animal-loci simulated, the mean depth, the depth histogram and the\n"
    "share of depth 0 against the Poisson distribution of the chip's mean depth (cut at 35), the\n"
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
         "or --svg FILE), the page under a temporary name renamed into place when whole.\n";
}

std::string exitStatus() {
  return "Exit status: 0 when every check passes, SMALL ones too (an effect below " +
         thresholdText(kSmallestEffect) +
         "), 1 when\none fails, 2 for a usage error, the diagnostic number when a file cannot be"
         " read or\ndoes not match the others.\n";
}

// The console report: a report that cannot be written is a failed check, not a silent one.
void writeConsole(std::string_view text) {
  if (writeAll(STDOUT_FILENO, text) != text.size()) stopRun(diag::kWriteFailure, consoleStream());
}

// The page goes to a temporary name in the same folder and is renamed into place when whole, so
// that a failed run leaves neither a partial page nor the previous run's page under the new name.
void writeSvgFile(const std::string& path, const std::string& svg) {
  const FileName named{-1, path};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = folder + "." + base + "." + std::to_string(::getpid()) + "." +
                std::to_string(attempt) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) stopRun(diag::kOpenFailure, named);
  const bool written = writeAll(fd, svg);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    stopRun(diag::kWriteFailure, named);
  }
}

int checkRun(const std::string& directory, const std::string& svgPath) {
  const FinishedRun run = readFinishedRun(directory);
  RunRecords records = openRunRecords(run);
  const RunTally tally =
      tallyRun(records.genotypes, records.readCodes, run.map, run.chips, run.chipTwoMode);
  const std::vector<MarkerLocus>& loci = run.loci;
  const std::string& runDirectory = run.directory;
  const auto labelOf = [&](std::int32_t locus) {
    const auto at = static_cast<std::size_t>(locus - 1);
    std::string named = "(";
    named += at < loci.size() ? loci[at].label : "no label";
    named += ')';
    return named;
  };
  const QcReport report = judgeRun(tally, labelOf);

  std::string svg;
  writeSvgReport(svg, tally, report, runDirectory);
  writeSvgFile(svgPath.empty() ? runDirectory + "/vorlanth-qc.svg" : svgPath, svg);
  std::string text;
  writeTextReport(text, tally, report, runDirectory);
  writeConsole(text);

  closeStream(records.genotypes);
  closeStream(records.readCodes);
  return report.pass ? 0 : 1;
}

}  // namespace

int runQcMain(int argc, char** argv) {
  if (!guardStandardDescriptors()) return diag::kWriteFailure;
  std::string svgPath;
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
        }}},
      exitStatusText.c_str()};
  const ParsedCommandLine parsed = parseCommandLine(command, argc, argv);
  if (!parsed.proceed) return parsed.exitStatus;
  const std::string directory = parsed.operands.empty() ? "" : parsed.operands.front();
  return exitStatusOf([&] { return checkRun(directory, svgPath); });
}

}  // namespace vorlanth::qc
