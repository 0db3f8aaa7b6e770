// The run sequence: one straight pass from the options file to the closing report.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "simulate/read_model.h"
#include "simulate/simulate.h"
#include "textio/textio.h"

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
// What the loop does after each record it reads.
inline void noteRecordRead(LoopProgress* progress, const MarkerMap& map, std::int32_t recordsRead,
                           const TextStream& genotypes) {
  if (progress != nullptr && (progress->lociDone += map.lociCount) >= progress->nextReport) {
    progress->report(*progress, recordsRead, genotypes);
  }
}

// The record loop: read, simulate, write, record by record, until genotypes.raw ends or
// `interruptSignal` turns nonzero (it is looked at before each record is read, so every record
// read is also written). Returns the number of records read.
std::int32_t simulateGenotypeFile(TextStream& genotypes, TextStream& readCodes,
                                  const MarkerMap& map, const ChipTable& chips,
                                  std::int32_t chipTwoMode, RecordStores& stores,
                                  SimulationStream& uniforms,
                                  const volatile std::sig_atomic_t& interruptSignal,
                                  LoopProgress* progress = nullptr);

// reads.model, when the run directory has one (it is never created): read, checked (stops 102,
// 103) and its stamp entry noted, with the males of pedigree.txt when it names a haploid
// chromosome. False, with `model` untouched, when there is no such file.
bool loadReadModel(ReadModel& model, RunStampInput& stamped);
// simulateGenotypeFile under a read model in use (see simulate/read_model.h for where its draws
// come from): a batch of records read, their blocks of loci drawn on `threads` threads, the
// batch written in file order. Every draw's place in the stream is fixed by the inputs, so the
// output is the same for any number of threads. Stop 104 for a male's genotype 1 at a haploid
// locus; a stop while reading comes after the records before it are written.
std::int32_t simulateGenotypeFileWithModel(TextStream& genotypes, TextStream& readCodes,
                                           const MarkerMap& map, const ChipTable& chips,
                                           std::int32_t chipTwoMode, const ReadModel& model,
                                           const ReadModelState& state, RecordStores& stores,
                                           SimulationStream& uniforms,
                                           const volatile std::sig_atomic_t& interruptSignal,
                                           LoopProgress* progress, int threads);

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

// How a run came to its end, handed to endRun.
struct RunEnd {
  enum class Kind { Complete, Stopped, Interrupted };
  Kind kind = Kind::Complete;
  std::int32_t recordsRead = 0;  // Complete: the count of the closing line
  RunStop stop;                  // Stopped: the diagnostic
  int signal = 0;                // Interrupted: the stop signal that ended the record loop
  std::int32_t seed = 0;         // for the run stamp of a complete run
  std::int32_t chipTwoMode = 0;
  bool readModel = false;  // reads.model was read: its entry goes into the stamp
  RunStampInput readModelInput;
};

// The whole run in the current directory, up to the end of the record loop: returns Complete
// with the records read, or Interrupted when a stop signal ended the loop. Throws RunStop (or
// anything else) on a failure. endRun then writes out, closes and reports.
// `threads` threads share the record loop (see simulateGenotypeFileThreaded); the output is the
// same for any number.
RunEnd runSimulation(StreamSet& streams, int threads = 1);

// Stop signals (SIGINT, SIGTERM, SIGHUP) while records are simulated: from construction a
// signal only sets the flag, which the record loop reads between records. The destructor holds
// (blocks) the stop signals before it puts the earlier handlers back, so that from the end of
// the loop until endRun has written every record and closed every file a further signal waits
// instead of cutting a line. A signal the run was started with ignored (nohup, a background
// job) stays ignored. Threads that run records must be started with the stop signals blocked,
// so that a signal always comes to the thread that holds the catcher.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;
  // The signal that asked the run to stop, or 0.
  const volatile std::sig_atomic_t& signal() const;

 private:
  struct sigaction previous_[3]{};
  bool installed_[3] = {};
};

// Blocks the stop signals in the calling thread (see InterruptCatcher).
void holdStopSignals();

// The end of every run, in the one order that never costs a simulated record: stop signals
// held; the records still buffered written out and sequences.readdepth closed (after a complete
// run that wrote none, emptied first); the input files closed; only then the closing lines of a
// complete run, or the diagnostic of a stop, or the interrupted message, which counts the
// records now in the file; the console closed last. A failure on the way turns the end into a
// stop with its diagnostic. Returns the exit status; an interrupted run (or one a stop signal
// reached during this closing) ends the process by that signal instead. A complete run writes
// its run stamp (see RunStamp) after sequences.readdepth is closed and before the closing lines.
int endRun(StreamSet& streams, const RunEnd& end);

// The process entry: reads the command line (--help, --version, an optional run directory), runs,
// reports a stop. Returns the exit status.
int runMain(int argc, char** argv);

}  // namespace vorlanth
