// Helpers shared by the tests: temporary directories, files, and runs of the built program.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "textio/textio.h"

namespace vorlanth::testing_support {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view content) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::string path_;
};

// The folder of a real data set ("synbreed-cattle", "synbreed-mice") under the folder that the
// environment variable VORLANTH_REALDATA names, or "" when the variable is unset or empty. A set
// variable whose folder lacks the data set fails the test: the user asked for those tests.
std::string realDataFolder(std::string_view dataset);

// Skips the test unless real data is available; `folder` then holds the data set's path.
#define VORLANTH_REALDATA_OR_SKIP(folder, dataset)                                               \
  const std::string folder = ::vorlanth::testing_support::realDataFolder(dataset);               \
  if (folder.empty())                                                                            \
  GTEST_SKIP() << "needs the real data: set VORLANTH_REALDATA (environment, or the CMake cache " \
                  "variable) to the folder holding synbreed-cattle/ and synbreed-mice/"

// Skips the test when an outside program (a VORLANTH_<NAME>_PROGRAM path from the build) was not
// found when the build was configured.
#define VORLANTH_PROGRAM_OR_SKIP(path, name)                                          \
  if (std::string_view(path).empty())                                                 \
  GTEST_SKIP() << name                                                                \
               << " was not found when the build was configured; install it and run " \
                  "cmake again"

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);

// A stream on a temporary file holding `content`, opened as `unit`.
struct StreamFixture {
  TempDir dir;
  TextStream stream;
  explicit StreamFixture(std::string_view content, int unit = 20,
                         std::string_view name = "input.txt");
};

// Runs `code` and returns the RunStop it throws; fails the test if it throws none.
template <typename F>
RunStop expectStop(F&& code) {
  try {
    code();
  } catch (const RunStop& stop) {
    return stop;
  }
  ADD_FAILURE() << "expected a stop of the run";
  return RunStop{};
}

// The lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

// A genotype record: id, chip and n right-aligned in 10 columns each, a blank column 31, then the
// genotype characters, and a line feed.
std::string genotypeLine(int id, int chip, int n, const std::string& genotypes);

// A seed whose first uniform step yields `z` (1 .. 2147483562).
std::int32_t seedForFirstZ(std::int32_t z);

struct ProgramResult {
  int exitStatus = -1;  // the status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs the built vorlanth in `dir` with the given arguments; standard input is /dev/null.
ProgramResult runProgram(const TempDir& dir, const std::vector<std::string>& args = {});
ProgramResult runProgramAt(const std::string& binary, const TempDir& dir,
                           const std::vector<std::string>& args = {});

// A run of a built program (vorlanth unless told) that the test watches while it goes on:
// started in `dir` with standard input /dev/null, no other descriptor of the test, SIGINT,
// SIGTERM, SIGHUP and SIGPIPE at their default effect whatever the test runner left them at,
// and optionally with a file size limit, as another user, with standard descriptors closed or a
// descriptor of the test as its standard output.
struct LaunchOptions {
  std::string binary = VORLANTH_BINARY;
  std::vector<std::string> args;         // arguments after the program name
  rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE of the child, in bytes
  uid_t user = 0;                        // run as this user and group when running as root
  gid_t group = 0;
  bool asUser = false;
  bool closeIn = false, closeOut = false, closeErr = false;
  int outFd = -1;  // standard output, in place of a file the result is read from
};
struct RunningProgram {
  pid_t pid = -1;
  std::string binary;
  std::string outPath;
  std::string errPath;
};
RunningProgram startProgram(const TempDir& dir, const LaunchOptions& options = {});
// Waits for the program; kills it (and fails the test) if it is still running after
// `timeoutSeconds`. `usage` receives its resource use (ru_maxrss is its peak resident size).
ProgramResult finishProgram(RunningProgram& program, double timeoutSeconds = 600,
                            struct rusage* usage = nullptr);

}  // namespace vorlanth::testing_support
