// The run sequence: options, seed, marker map, chip table, genotype records, closing report.
#include "run/run.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "inputs/inputs.h"
#include "random/random.h"
#include "records/records.h"
#include "run/command_line.h"
#include "simulate/simulate.h"
#include "textio/textio.h"

namespace vorlanth {

namespace {

// Units and files of a run, in the order they are opened.
struct RunFile {
  int unit;
  const char* name;
  StreamUse use;
};
constexpr RunFile kRunFiles[] = {
    {9, "vorlanth.options", StreamUse::Input}, {10, "simseed", StreamUse::Input},
    {20, "chromosome.data", StreamUse::Input}, {21, "chips.txt", StreamUse::Input},
    {30, "genotypes.raw", StreamUse::Input},   {60, "sequences.readdepth", StreamUse::Output}};

RunOptions readRunOptions(TextStream& optionsStream) {
  RunOptions options;
  const FreeItem items[] = {FreeItem::integer(options.chipTwoMode)};
  readValues(optionsStream, items, false);
  return options;
}

std::int32_t readSeed(TextStream& seedStream) {
  std::int32_t seed = 0;
  skipRecord(seedStream);
  const FreeItem items[] = {FreeItem::integer(seed)};
  readValues(seedStream, items, false);
  return seed;
}

// The number of the signal that asked the run to stop, or 0. The handler can reach nothing but a
// variable of static storage, so this is the one process-wide variable of the program; it is
// written only by the handler and read by the record loop between records.
volatile std::sig_atomic_t interruptSignal = 0;

void noteInterrupt(int signal) { interruptSignal = signal; }

// The signals by which a user or a batch system asks a run to end.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

// While records are simulated and written, a stop signal only sets interruptSignal: the loop then
// ends after the record in hand is written, and runMain closes the files before the signal takes
// effect. Before the first record the signals keep their default effect, since nothing of
// sequences.readdepth is at stake there. A signal the run was started with ignored (nohup, a
// background job) stays ignored.
class InterruptCatcher {
 public:
  InterruptCatcher() {
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      installed_[i] = ::sigaction(kStopSignals[i], nullptr, &previous_[i]) == 0 &&
                      previous_[i].sa_handler != SIG_IGN &&
                      ::sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
  }
  ~InterruptCatcher() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      if (installed_[i]) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
  }
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

 private:
  struct sigaction previous_[std::size(kStopSignals)]{};
  bool installed_[std::size(kStopSignals)] = {};
};

// Thrown by runSimulation when a stop signal ended the record loop; caught by runMain.
struct RunInterrupted {
  int signal = 0;
  std::int64_t recordsWritten = 0;
};

constexpr const char* kDescription =
    "Simulates sequencing read counts for SNP-chip genotyped animals. Runs in DIRECTORY (by\n"
    "default the current one); reads\n"
    "  vorlanth.options     the chip-2 mode (0: none, 1: chip animals read at depth 35,\n"
    "                       2: also the chip-2 loci of fully genotyped animals)\n"
    "  simseed              a header line, then the integer seed\n"
    "  chromosome.data      the marker map: a header, then per locus: label, chromosome,\n"
    "                       marker number, locus number, (unused), chip count, chip flags\n"
    "  chips.txt            a header, then per chip: chip, four unused integers, mean read\n"
    "                       depth, per-read error rate\n"
    "  genotypes.raw        per animal: id (columns 1-10), chip (11-20), n (21-30), then the\n"
    "                       n genotypes 0, 1, 2 or 5 (missing) from column 32\n"
    "and writes\n"
    "  sequences.readdepth  per animal: id, chip, n, then two read-count characters per locus\n"
    "                       (0-9, A-Z for 0 to 35): reads of the counted and of the other allele\n";

void writeText(int fd, const std::string& text) {
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

// Closes the files of a run that a signal interrupted between two records, says so on standard
// error and ends the process by that signal, as if the run had not caught it.
int endInterruptedRun(StreamSet& streams, const RunInterrupted& interrupted) {
  try {
    flushStream(streams.console);
  } catch (const RunStop&) {
  }
  writeText(STDERR_FILENO, std::string("vorlanth: interrupted by ") +
                               signalName(interrupted.signal) + "; sequences.readdepth holds the " +
                               std::to_string(interrupted.recordsWritten) +
                               " records simulated before it\n");
  try {
    closeAllStreams(streams);
  } catch (const RunStop& late) {
    writeText(STDERR_FILENO, diagnosticLine(late) + "\n");
  }
  std::signal(interrupted.signal, SIG_DFL);
  std::raise(interrupted.signal);
  return 128 + interrupted.signal;  // not reached: the signal ends the process
}

// Every store of the run is created in these two functions, once, sized from the marker map's
// counts and never resized: the map's own stores, the genotype buffer and the chip table's
// between the two passes over the map, the code buffer and the depths after the chip table has
// been read. The order shows only in which stop a run meets when memory runs out.
void createReferenceStores(MarkerMap& map, ChipTable& chips, RecordStores& stores) {
  const std::int64_t loci = std::max(map.lociCount, 0);
  createStore(map.markersOnChromosome, map.chromosomeCount);
  createStore(stores.genotypeBuffer, loci);
  createStore(map.chipFlags, loci * std::max(map.chipCount, 0));
  chips = createChipTable(map.chipCount);
}

void createRecordStores(std::int32_t lociCount, RecordStores& stores) {
  const std::int64_t loci = std::max(lociCount, 0);
  createStore(stores.codeBuffer, 2 * loci);
  createStore(stores.locusDepth, loci);
}

}  // namespace

void runSimulation(StreamSet& streams) {
  setRunFloatingPointMode();
  for (const RunFile& file : kRunFiles) {
    streams.files.push_back(openStream(file.unit, file.name, file.use));
  }
  TextStream& console = streams.console;

  const RunOptions options = readRunOptions(streams.unit(9));
  if (options.chipTwoMode >= 1) {
    writeListLine(console, {"Chip2 animals assumed to have read depth 35"});
  }
  if (options.chipTwoMode == 2) {
    writeListLine(console, {"Sequenced animals also have chip2 with read depth 35"});
  }
  writeEmptyLine(console);

  const std::int32_t seed = readSeed(streams.unit(10));
  writeListLine(console, {"Simulation seed = ", seed});
  SimulationStream uniforms;
  setSeed(uniforms, seed);

  const OutItem alphabetItems[] = {std::string_view("Read depth codes = "),
                                   CharRun{depthCodeAlphabet}};
  writeFields(console, layouts::alphabetLine, alphabetItems);

  // The marker map in three steps: the scan finds the counts on the map's last record, the run
  // reports them and creates the stores they size, the fill pass reads the records into them.
  writeEmptyLine(console);
  const MarkerMapScan scan = scanMarkerMap(streams.unit(20));
  writeListLine(console, {scan.chromosomeCount, " chromosomes read from chromosome.data"});
  writeListLine(console, {scan.lociCount, " total loci read from chromosome.data"});
  writeListLine(console, {scan.chipCount, " chips defined from chromosome.data"});
  MarkerMap map = markerMapOf(scan);
  ChipTable chips;
  RecordStores stores;
  createReferenceStores(map, chips, stores);
  const MarkerRecord lastMarker = fillMarkerMap(streams.unit(20), scan, map);
  writeListLine(console,
                {"   chromosome numbers and total markers", lastMarker.chromosome, map.lociCount});
  writeEmptyLine(console);
  writeEmptyLine(console);

  readChipTable(streams.unit(21), console, chips);
  createRecordStores(map.lociCount, stores);
  writeListLine(console, {"begin to read genotypes.raw"});
  // Nothing reaches the console while records are simulated; flush what the report has so far
  // so that a long run shows it.
  flushStream(console);

  TextStream& readCodes = streams.unit(60);
  ProgressLine progress;
  const bool showProgress = startProgressLine(progress, streams.unit(30), map.lociCount);
  // From the first record until the files are closed, a stop signal waits for the record in
  // hand (or for the closing) to be written out.
  InterruptCatcher catcher;
  const std::int32_t recordsRead =
      simulateGenotypeFile(streams.unit(30), readCodes, map, chips, options.chipTwoMode, stores,
                           uniforms, interruptSignal, showProgress ? &progress.loop : nullptr);
  eraseProgressLine(progress);
  if (interruptSignal != 0) throw RunInterrupted{interruptSignal, readCodes.recordsWritten};
  // After a successful run the output holds exactly this run's records, also when there were
  // none (an earlier run's records must not pass for this one's).
  if (readCodes.recordsWritten == 0) emptyStream(readCodes);

  writeListLine(console, {recordsRead, " records read from genotypes.raw"});
  writeEmptyLine(console);
  writeListLine(console, {"Program vorlanth finished normally"});
  closeAllStreams(streams);
  // A signal during the closing: the run is complete, and it still ends as the signal asked.
  if (interruptSignal != 0) throw RunInterrupted{interruptSignal, readCodes.recordsWritten};
#ifdef VORLANTH_COUNT_UNIFORMS
    // Benchmark builds only: the number of uniforms the run drew, for the cost per uniform.
#ifdef VORLANTH_PLAIN_KERNELS
  const std::uint64_t consumed = uniforms.consumed;
#else
  const std::uint64_t consumed = uniformsConsumed(uniforms);
#endif
  writeText(STDERR_FILENO, "uniforms consumed: " + std::to_string(consumed) + "\n");
#endif
}

int runMain(int argc, char** argv) {
  const CommandLine command{"vorlanth", "[DIRECTORY]", 1, kDescription, {}};
  const ParsedCommandLine parsed = parseCommandLine(command, argc, argv);
  if (!parsed.proceed) return parsed.exitStatus;
  // A write beyond the file size limit then fails with a diagnostic instead of killing the
  // process in the middle of a record.
  std::signal(SIGXFSZ, SIG_IGN);
  StreamSet streams;
  RunStop stop;
  try {
    enterRunDirectory(parsed.operands.empty() ? std::string() : parsed.operands.front());
    runSimulation(streams);
    return 0;
  } catch (const RunStop& s) {
    stop = s;
  } catch (const std::bad_alloc&) {
    stop = RunStop{diag::kOutOfMemory, "insufficient virtual memory", {}};
  } catch (const RunInterrupted& interrupted) {
    return endInterruptedRun(streams, interrupted);
  }
  // The report written so far goes out before the diagnostic, so that a terminal shows them in
  // order; then every stream is closed, keeping what was written.
  try {
    flushStream(streams.console);
  } catch (const RunStop&) {
  }
  reportStop(stop);
  try {
    closeAllStreams(streams);
  } catch (const RunStop& late) {
    writeText(STDERR_FILENO, diagnosticLine(late) + "\n");
  }
  return stop.number;
}

}  // namespace vorlanth
