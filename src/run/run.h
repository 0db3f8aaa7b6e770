// The run sequence: one straight pass from the options file to the closing report.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "simulate/simulate.h"

namespace vorlanth {

struct StreamSet;
struct TextStream;

// A watcher of the record loop (vorlanth's progress line on a terminal). After each record the
// loop adds the map's loci to `lociDone` and, when that reaches `nextReport`, calls `report`,
// which sets the next threshold: one addition and one comparison per record, nothing else.
struct LoopProgress {
  std::int64_t lociDone = 0;
  std::int64_t nextReport = 0;
  void (*report)(LoopProgress& progress, std::int32_t recordsRead,
                 const TextStream& genotypes) = nullptr;
};

// The record loop: read, simulate, write, record by record, until genotypes.raw ends or
// `interruptSignal` turns nonzero (it is looked at before each record is read, so every record
// read is also written). Returns the number of records read.
std::int32_t simulateGenotypeFile(TextStream& genotypes, TextStream& readCodes,
                                  const MarkerMap& map, const ChipTable& chips,
                                  std::int32_t chipTwoMode, RecordStores& stores,
                                  SimulationStream& uniforms,
                                  const volatile std::sig_atomic_t& interruptSignal,
                                  LoopProgress* progress = nullptr);

// The chip-2 mode as read; only "at least 1" and "equal to 2" are ever tested.
struct RunOptions {
  std::int32_t chipTwoMode = 0;
};

// Round to nearest (ties to even), denormal results flushed to zero, denormal operands read as
// zero, all floating-point exceptions masked.
void setRunFloatingPointMode();

// The progress line of the record loop, shown only when standard error is a terminal (files,
// pipes and tests see exactly the report of the run): records done, loci per second and the time
// left, judged from the genotype file's size and the bytes read so far. Redrawn in place at most
// four times a second, from the first half second on; erased before the closing lines, and by
// the destructor when a stop unwinds the run.
struct ProgressLine {
  LoopProgress loop;  // first member: the loop's callback finds the line from it
  std::int64_t totalBytes = 0;
  std::int32_t lociCount = 0;
  double startSeconds = 0.0;
  double drawnSeconds = 0.0;
  std::size_t shownWidth = 0;  // columns on screen now; 0 when nothing is shown
  ProgressLine() = default;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();
};

// True (and the line armed) when standard error is a terminal.
bool startProgressLine(ProgressLine& line, const TextStream& genotypes, std::int32_t lociCount);
void eraseProgressLine(ProgressLine& line);
// "  12,345 records, 45.6 million loci/s, about 1 min 05 s left" (a negative time: unknown).
std::string progressText(std::int64_t records, double lociPerSecond, double secondsLeft);

// The whole run in the current directory. Throws RunStop on any failure; the caller prints the
// diagnostic, closes `streams` and exits with its number.
void runSimulation(StreamSet& streams);

// The process entry: reads the command line (--help, --version, an optional run directory), runs,
// reports a stop. Returns the exit status.
int runMain(int argc, char** argv);

}  // namespace vorlanth
