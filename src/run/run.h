// The run sequence: one straight pass from the options file to the closing report.
#pragma once

#include <cstdint>

namespace vorlanth {

struct StreamSet;

// The chip-2 mode as read; only "at least 1" and "equal to 2" are ever tested.
struct RunOptions {
  std::int32_t chipTwoMode = 0;
};

// Round to nearest (ties to even), denormal results flushed to zero, denormal operands read as
// zero, all floating-point exceptions masked.
void setRunFloatingPointMode();

// The whole run in the current directory. Throws RunStop on any failure; the caller prints the
// diagnostic, closes `streams` and exits with its number.
void runSimulation(StreamSet& streams);

// The process entry: handles --help and --version, runs, reports a stop. Returns the exit status.
int runMain(int argc, char** argv);

}  // namespace vorlanth
