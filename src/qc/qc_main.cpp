// vorlanth-qc's run: read the run's inputs and output again, tally, judge, report.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "qc/qc.h"
#include "run/command_line.h"

namespace vorlanth::qc {

namespace {

constexpr const char* kDescription =
    "Checks a finished vorlanth run (in DIRECTORY, by default the current one): reads\n"
    "vorlanth.options, chromosome.data, chips.txt, genotypes.raw and sequences.readdepth and\n"
    "reports per chip the animals and loci simulated, the depth histogram against the Poisson\n"
    "distribution of the chip's mean depth (cut at 35), the share of reads showing the counted\n"
    "allele for genotypes 0, 1 and 2 against the chip's error rate, the loci set by the chip-2\n"
    "rules and the missing genotypes, each with a goodness-of-fit figure and a verdict.\n"
    "A check fails on strong evidence (p < 1e-6) of an effect of at least 0.01 (Cohen's w, or\n"
    "the mean's shift in standard deviations), or on any break of an exact rule.\n"
    "Writes the report to standard output and as an SVG page (vorlanth-qc.svg in DIRECTORY,\n"
    "or --svg FILE).\n";

constexpr const char* kExitStatus =
    "Exit status: 0 when every check passes, 1 when one fails, 2 for a usage error, the\n"
    "diagnostic number when a file cannot be read or does not match the others.\n";

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void writeSvgFile(const std::string& path, const std::string& svg) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const FileName named{-1, path};
  if (fd < 0) stopRun(diag::kOpenFailure, named);
  std::size_t done = 0;
  while (done < svg.size()) {
    const ssize_t n = ::write(fd, svg.data() + done, svg.size() - done);
    if (n <= 0) {
      ::close(fd);
      stopRun(diag::kWriteFailure, named);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) stopRun(diag::kWriteFailure, named);
}

int checkRun(const std::string& directory, const std::string& svgPath) {
  // The readers name their files relative to the working directory, as the simulator does.
  enterRunDirectory(directory);
  const std::string here = absolutePath(".");
  const std::string runDirectory = here.substr(0, here.size() - 2);

  TextStream options = openExisting(9, "vorlanth.options");
  std::int32_t chipTwoMode = 0;
  const FreeItem modeItem[] = {FreeItem::integer(chipTwoMode)};
  readValues(options, modeItem, false);

  TextStream mapStream = openExisting(20, "chromosome.data");
  TextStream chipStream = openExisting(21, "chips.txt");
  const MarkerMap map = readMarkerMap(mapStream);
  ChipTable chips = createChipTable(map.chipCount);
  readChipTable(chipStream, chips);

  TextStream genotypes = openExisting(30, "genotypes.raw");
  TextStream readCodes = openExisting(60, "sequences.readdepth");
  const RunTally tally = tallyRun(genotypes, readCodes, map, chips, chipTwoMode);
  const std::vector<ChipReport> reports = judgeRun(tally);

  std::string text;
  writeTextReport(text, tally, reports, runDirectory);
  writeAll(STDOUT_FILENO, text);
  std::string svg;
  writeSvgReport(svg, tally, reports, runDirectory);
  const std::string svgFile = svgPath.empty() ? runDirectory + "/vorlanth-qc.svg" : svgPath;
  writeSvgFile(svgFile, svg);

  for (TextStream* stream : {&options, &mapStream, &chipStream, &genotypes, &readCodes}) {
    closeStream(*stream);
  }
  bool pass = true;
  for (const ChipReport& report : reports) pass &= report.pass;
  return pass ? 0 : 1;
}

}  // namespace

int runQcMain(int argc, char** argv) {
  if (!guardStandardDescriptors()) return diag::kWriteFailure;
  std::string svgPath;
  const CommandLine command{
      "vorlanth-qc",
      "[DIRECTORY]",
      1,
      kDescription,
      {{"svg", 0, "FILE", "write the SVG page to FILE (named from where the program starts)",
        // Named from where the program was started, before it enters the run directory.
        [&](const std::string& value) {
          svgPath = absolutePath(value);
          return std::string();
        }}},
      kExitStatus};
  const ParsedCommandLine parsed = parseCommandLine(command, argc, argv);
  if (!parsed.proceed) return parsed.exitStatus;
  const std::string directory = parsed.operands.empty() ? "" : parsed.operands.front();
  return exitStatusOf([&] { return checkRun(directory, svgPath); });
}

}  // namespace vorlanth::qc
