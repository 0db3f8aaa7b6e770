// The process: its standard descriptors at start-up, the processors it may use, tasks run on
// threads, and the companions' stop signals.
#pragma once

#include <cstddef>
#include <functional>

namespace vorlanth {

// ---------------------------------------------------------------------------------------------
// Process start-up.

// Makes sure descriptors 0, 1 and 2 are open before any file is: a program started with one of
// them closed would otherwise be handed it for its first file, and then write its report or its
// diagnostics into that file. A closed one is filled with /dev/null opened for reading only, so
// that a write to a closed standard output or error fails (standard output then stops the run
// with 38 on the console) instead of landing anywhere. Also ignores SIGPIPE: a console whose
// reader went away is a failed write like any other, reported after the records are safe.
// False when the descriptors cannot be filled (no /dev/null); the program then exits with 38.
bool guardStandardDescriptors();

// The processors this process may run on (its affinity mask), at least 1: the default number of
// threads of every program that has them.
int availableProcessors();

// Runs task(0) .. task(count - 1), the first on this thread and each other on a thread of its
// own; a thread the system will not start leaves its task to this thread. A task's failure is
// carried here once all have ended, the first task's before the second's. For a stream of jobs
// whose results must come back in order, the companions use OrderedWork (ordered_work.h).
void runTasks(std::size_t count, const std::function<void(std::size_t)>& task);

// For the companion programs (vorlanth-qc, vorlanth-vcf, vorlanth-population, vorlanth-import,
// vorlanth-eval), called first thing in main: SIGINT, SIGTERM and SIGHUP then remove every
// temporary file of a replacement not yet committed, write "PROGRAM: interrupted by SIGINT;
// unfinished output files removed" on standard error, and end the process by that signal, as the
// simulator ends (status 130, 143, 129 in a shell). A signal the program was started with
// ignored (nohup) stays ignored. The companions write nothing in place but through
// FileReplacement, so nothing else is left half-written.
void handleCompanionStopSignals(const char* program);

}  // namespace vorlanth
