// The end of a run: stop signals, the final writes in their order, the closing report.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "run/run.h"
#include "rundir/rundir.h"
#include "textio/textio.h"

namespace vorlanth {

namespace {

// The number of the signal that asked the run to stop, or 0. The handler can reach nothing but a
// variable of static storage, so this is the one process-wide variable of the program; it is
// written only by the handler and read by the record loop between records.
volatile std::sig_atomic_t interruptSignal = 0;

void noteInterrupt(int signal) { interruptSignal = signal; }

// The signals by which a user or a batch system asks a run to end.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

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

// A stop signal that came while the signals were held, or 0.
int pendingStopSignal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int signal : kStopSignals) {
    if (sigismember(&pending, signal) == 1) return signal;
  }
  return 0;
}

// Ends the process by `signal` as if the run had not caught it: every other stop signal is
// dropped (the run is over), the signal's default effect restored, and it is raised while held,
// then let through.
[[noreturn]] void endBySignal(int signal) {
  for (int other : kStopSignals) {
    if (other != signal) std::signal(other, SIG_IGN);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Not reached: the signal ends the process as soon as it is let through.
  std::_Exit(128 + signal);
}

TextStream* openUnit(StreamSet& streams, int unit) {
  for (TextStream& file : streams.files) {
    if (file.unit == unit && file.fd >= 0) return &file;
  }
  return nullptr;
}

// What an interrupted run's file holds. A run stopped before its first record has not touched
// the file: it still holds what it held before, which is no record of this run.
std::string interruptedMessage(int signal, std::int64_t recordsWritten, bool complete) {
  if (recordsWritten == 0 && !complete) {
    return std::string("vorlanth: interrupted by ") + signalName(signal) +
           " before the first record; sequences.readdepth is left as it was, holding no record "
           "of this run\n";
  }
  return std::string("vorlanth: interrupted by ") + signalName(signal) +
         "; sequences.readdepth holds the " + std::to_string(recordsWritten) +
         " records simulated before it\n";
}

// The stamp of a complete run: the five inputs' digests (each read to its end), the seed, the
// mode and the record count, written whole beside sequences.readdepth.
void writeRunStamp(StreamSet& streams, const RunEnd& end) {
  RunStamp stamp;
  stamp.seed = end.seed;
  stamp.chipTwoMode = end.chipTwoMode;
  stamp.records = end.recordsRead;
  for (TextStream& file : streams.files) {
    if (file.unit == 60) continue;
    const std::string& path = file.path;
    stamp.inputs.push_back(stampInputOf(path.substr(path.rfind('/') + 1), finishDigest(file)));
  }
  if (end.readModel) stamp.inputs.push_back(end.readModelInput);
  FileReplacement written = beginReplacement(kRunStampUnit, kRunStampName);
  writeReplacement(written, runStampText(stamp));
  commitReplacement(written);
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read that waits on a stalled pipe returns, and the stream sees the flag.
  action.sa_flags = 0;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    installed_[i] = ::sigaction(kStopSignals[i], nullptr, &previous_[i]) == 0 &&
                    previous_[i].sa_handler != SIG_IGN &&
                    ::sigaction(kStopSignals[i], &action, nullptr) == 0;
  }
}

InterruptCatcher::~InterruptCatcher() {
  holdStopSignals();
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (installed_[i]) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
  }
}

const volatile std::sig_atomic_t& InterruptCatcher::signal() const { return interruptSignal; }

void holdStopSignals() {
  const sigset_t set = stopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int endRun(StreamSet& streams, const RunEnd& end) {
  holdStopSignals();
  RunEnd outcome = end;
  auto stopWith = [&](const RunStop& stop) {
    outcome.kind = RunEnd::Kind::Stopped;
    outcome.stop = stop;
  };

  // The records first: whatever the end, every record simulated goes out whole before any line
  // that reports on the run.
  TextStream* readCodes = openUnit(streams, 60);
  std::int64_t recordsWritten = readCodes != nullptr ? readCodes->recordsWritten : 0;
  try {
    if (readCodes != nullptr) {
      // A complete run that wrote no record leaves an empty file: an earlier run's records
      // must not pass for this one's.
      if (outcome.kind == RunEnd::Kind::Complete && readCodes->recordsWritten == 0) {
        emptyStream(*readCodes);
      }
      closeStream(*readCodes);
    }
  } catch (const RunStop& stop) {
    if (outcome.kind == RunEnd::Kind::Stopped) {
      writeAll(STDERR_FILENO, diagnosticLine(stop) + "\n");
    } else {
      stopWith(stop);
    }
  }

  if (outcome.kind == RunEnd::Kind::Complete) {
    try {
      writeRunStamp(streams, outcome);
      for (TextStream& file : streams.files) closeStream(file);
      TextStream& console = streams.console;
      writeListLine(console, {outcome.recordsRead, " records read from genotypes.raw"});
      writeEmptyLine(console);
      writeListLine(console, {"Program vorlanth finished normally"});
      closeStream(console);
    } catch (const RunStop& stop) {
      stopWith(stop);
    }
  }

  if (outcome.kind != RunEnd::Kind::Complete) {
    // The report so far goes out before the diagnostic, so that a terminal shows them in order.
    try {
      flushStream(streams.console);
    } catch (const RunStop&) {
    }
    if (outcome.kind == RunEnd::Kind::Stopped) {
      reportStop(outcome.stop);
    } else {
      writeAll(STDERR_FILENO, interruptedMessage(outcome.signal, recordsWritten, false));
    }
    try {
      closeAllStreams(streams);
    } catch (const RunStop& late) {
      writeAll(STDERR_FILENO, diagnosticLine(late) + "\n");
    }
  }

  if (outcome.kind == RunEnd::Kind::Interrupted) endBySignal(outcome.signal);
  // A signal during the closing of a complete run: the run is complete and says so, and it still
  // ends as the signal asked.
  const int late = pendingStopSignal();
  if (outcome.kind == RunEnd::Kind::Complete && late != 0) {
    writeAll(STDERR_FILENO, interruptedMessage(late, recordsWritten, true));
    endBySignal(late);
  }
  return outcome.kind == RunEnd::Kind::Stopped ? outcome.stop.number : 0;
}

}  // namespace vorlanth
