// A stop of the run (RunStop) and the diagnostics: the one error type every failure throws, how
// it is written, and the helpers that name a file and a line in it. The numbers, messages and
// meanings are in diagnostics.h.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "textio/diagnostics.h"

namespace vorlanth {

// ---------------------------------------------------------------------------------------------
// Diagnostics: the numbers, messages and meanings are in diagnostics.h.

// A stop of the run. Thrown where the failure happens, caught only by the entry point, which
// prints diagnosticLine(), then context (if any), closes every stream and exits with `number`.
struct RunStop {
  int number = 0;
  std::string message;  // the text after the "zevrik: severe (N): " tag
  std::string context;  // optional further lines for the user, each ended by a line feed
};

struct TextStream;

// Names a file in a diagnostic: its unit (-1 for the console and for files outside the run's
// units) and its absolute path. Enough for a stop, without a stream.
struct FileName {
  int unit = -1;
  std::string path;
};
FileName nameOf(const TextStream& stream);

// "zevrik: severe (N): <message>" without the line feed.
std::string diagnosticLine(const RunStop& stop);
// The standard message of `number` with the file's unit and path filled in.
std::string diagnosticMessage(int number, const FileName& file);
std::string diagnosticMessage(int number, const TextStream& stream);
[[noreturn]] void stopRun(int number, const FileName& file, std::string context = {});
[[noreturn]] void stopRun(int number, const TextStream& stream, std::string context = {});
[[noreturn]] void stopRunWithMessage(int number, std::string message, std::string context = {});
// The context line that says why the system refused an open, read or write: "  the system
// says: No space left on device (ENOSPC)" for the errno value `error`; "" for 0. Taken right
// after the failing call, before anything else can change errno.
std::string systemReason(int error);
// The stop of memory that cannot be had (41), which names no file.
RunStop outOfMemoryStop();
// Writes the diagnostic line of `stop` and its context lines to standard error.
void reportStop(const RunStop& stop);
// Runs `body`, which returns the exit status. A stop, or memory running out, is reported on
// standard error and its number becomes the status. For the companion programs, which hold no
// output that a stop would have to close.
template <typename Body>
int exitStatusOf(Body&& body) {
  try {
    return body();
  } catch (const RunStop& stop) {
    reportStop(stop);
    return stop.number;
  } catch (const std::bad_alloc&) {
    reportStop(outOfMemoryStop());
    return diag::kOutOfMemory;
  }
}
// The warning form: "zevrik: error (N): ..." on standard error, and the run goes on.
void warnRun(int number, const TextStream& stream);
// For the context lines of a stop: "  line N of <path>", N the record last handed out, and a
// byte as the user should read it ("a blank", "the byte 9", or the character in quotes).
std::string lineOf(const TextStream& stream);
std::string describeByte(char c);
// Input text as a context line shows it: printable ASCII as it is, every other byte as \xNN, so
// that an input cannot drive the user's terminal (escape sequences, bells, carriage returns).
std::string shownText(std::string_view text);

}  // namespace vorlanth
