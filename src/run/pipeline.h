// The record loop on several threads: the same stream of uniforms, the same records and the same
// bytes as the single-thread loop, with the work of a few records in flight at once.
#pragma once

#include <csignal>
#include <cstdint>

#include "run/run.h"
#include "simulate/simulate.h"

namespace vorlanth {

// simulateGenotypeFile on `threads` threads, the calling one among them; 1 or less runs
// simulateGenotypeFile itself, and so does a build with VORLANTH_PLAIN_KERNELS. Records are read,
// their depths drawn, their reads counted and their codes written by whichever thread is free,
// at most a fixed number of records at a time. The depth draws of a record start where the
// reads of the record before end: that place is known as soon as its depths are, since a read
// takes one uniform (see DepthPlan for how the draws of one record are shared). A stop (a record
// refused, a write failing) comes out as it would from simulateGenotypeFile, after every record
// before it is written. Records are read by the calling thread only, the one that receives the
// stop signals (the others are started with them blocked): a signal ends the reading, also of an
// input that stalls, and the records read by then are written.
std::int32_t simulateGenotypeFileThreaded(TextStream& genotypes, TextStream& readCodes,
                                          const MarkerMap& map, const ChipTable& chips,
                                          std::int32_t chipTwoMode, RecordStores& stores,
                                          SimulationStream& uniforms,
                                          const volatile std::sig_atomic_t& interruptSignal,
                                          LoopProgress* progress, int threads);

}  // namespace vorlanth
