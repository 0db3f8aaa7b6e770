// The edges of a process: closed standard descriptors, a console whose reader goes away, stop
// signals in every phase of a run and during its final write, and the order of the closing
// lines. Each case runs a built program in a temporary directory with its descriptors and
// signals set up by the test; waits are on pipes the test controls, with generous timeouts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace vorlanth {
namespace {

using testing_support::finishProgram;
using testing_support::genotypeLine;
using testing_support::LaunchOptions;
using testing_support::linesOf;
using testing_support::ProgramResult;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::runProgramAt;
using testing_support::startProgram;
using testing_support::TempDir;

const char* const kInputs[] = {"vorlanth.options", "simseed", "chromosome.data", "chips.txt",
                               "genotypes.raw"};

void copyExamples(const TempDir& dir) {
  for (const char* name : kInputs) {
    dir.write(name, readFile(std::string(VORLANTH_SOURCE_DIR) + "/examples/" + name));
  }
}

std::string severe(int number, const std::string& message, int unit, const std::string& path) {
  return "zevrik: severe (" + std::to_string(number) + "): " + message + ", unit " +
         std::to_string(unit) + ", file " + path;
}

// The state letter of a process (R running, S sleeping, ...), from /proc.
char processState(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Waits until `ready` holds, at most `seconds`.
template <typename Condition>
bool waitUntil(Condition ready, double seconds = 120) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::size_t lineCount(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// No program writes into a file through a closed standard descriptor: the report or a diagnostic
// that would have gone there is lost with a failed write instead, and a console that cannot be
// written stops vorlanth with 38 on the console unit.
TEST(ProcessEdgesTest, ClosedStandardDescriptors) {
  enum Setup { kExampleRun, kCutSeed, kCutOutput };
  const struct {
    const char* what;
    const char* binary;
    bool closeIn, closeOut, closeErr;
    Setup setup;
    int status;  // -1: not checked (the program has no checked console yet)
  } cases[] = {
      {"vorlanth >&-", VORLANTH_BINARY, false, true, false, kExampleRun, 38},
      {"vorlanth <&- >&-", VORLANTH_BINARY, true, true, false, kExampleRun, 38},
      {"vorlanth <&- >&- 2>&-", VORLANTH_BINARY, true, true, true, kExampleRun, 38},
      {"vorlanth 2>&-, failing run", VORLANTH_BINARY, false, false, true, kCutSeed, 24},
      {"vorlanth-qc >&-", VORLANTH_QC_BINARY, false, true, false, kExampleRun, -1},
      {"vorlanth-qc <&- >&- 2>&-, cut output", VORLANTH_QC_BINARY, true, true, true, kCutOutput,
       121},
#ifdef VORLANTH_VCF_BINARY
      {"vorlanth-vcf 2>&-, cut output", VORLANTH_VCF_BINARY, false, false, true, kCutOutput, 121},
#endif
  };
  for (const auto& c : cases) {
    TempDir dir;
    copyExamples(dir);
    if (c.setup != kExampleRun) {
      ASSERT_EQ(runProgram(dir).exitStatus, 0);
    }
    if (c.setup == kCutSeed) dir.write("simseed", "seed\n");
    if (c.setup == kCutOutput) {
      const std::string whole = dir.read("sequences.readdepth");
      dir.write("sequences.readdepth", whole.substr(0, whole.size() - 7));
    }
    std::vector<std::string> before;
    for (const char* name : kInputs) before.push_back(dir.read(name));
    const std::string output = dir.read("sequences.readdepth");

    LaunchOptions launch;
    launch.binary = c.binary;
    launch.closeIn = c.closeIn;
    launch.closeOut = c.closeOut;
    launch.closeErr = c.closeErr;
    auto started = startProgram(dir, launch);
    const ProgramResult ended = finishProgram(started, 120);
    if (c.status >= 0) {
      EXPECT_EQ(ended.exitStatus, c.status) << c.what << "\n" << ended.err;
    }
    for (std::size_t k = 0; k < std::size(kInputs); ++k) {
      EXPECT_EQ(dir.read(kInputs[k]), before[k]) << c.what << ": " << kInputs[k];
    }
    if (c.setup != kExampleRun) {
      EXPECT_EQ(dir.read("sequences.readdepth"), output) << c.what;
    }
    if (c.closeOut && !c.closeErr && c.status == 38) {
      EXPECT_EQ(linesOf(ended.err).at(0), severe(38, "error during write", -1, "/dev/stdout"))
          << c.what;
    }
  }

  // vorlanth-population writes a run directory: the same files with every standard descriptor
  // closed as with all of them open.
  TempDir open, closed;
  LaunchOptions launch;
  launch.binary = VORLANTH_POPULATION_BINARY;
  launch.args = {"--out", open.path(), "--model", "independent", "--animals", "5", "--loci", "30"};
  auto started = startProgram(open, launch);
  ASSERT_EQ(finishProgram(started, 120).exitStatus, 0);
  launch.args[1] = closed.path();
  launch.closeIn = launch.closeOut = launch.closeErr = true;
  started = startProgram(closed, launch);
  ASSERT_EQ(finishProgram(started, 120).exitStatus, 0);
  for (const char* name : kInputs) EXPECT_EQ(closed.read(name), open.read(name)) << name;
}

// A named pipe whose writer the test holds open: the run waits in its read for as long as the
// test pleases.
struct StalledPipe {
  int fd = -1;
  StalledPipe(const std::string& path, const std::string& content) {
    ::unlink(path.c_str());
    if (mkfifo(path.c_str(), 0644) != 0) return;
    // Opened read-write, so that the open does not wait for the program; the program's own read
    // end then takes what is written.
    fd = ::open(path.c_str(), O_RDWR);
    if (fd >= 0 && !content.empty()) {
      if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  ~StalledPipe() {
    if (fd >= 0) ::close(fd);
  }
};

// A marker map of `loci` loci, every one on chip 1.
std::string markerMap(int loci) {
  std::string text = "label chromosome marker locus unused nchips flags\n";
  char line[64];
  for (int i = 1; i <= loci; ++i) {
    std::snprintf(line, sizeof line, "m%d 1 %d %d 0 1 1\n", i, i, i);
    text += line;
  }
  return text;
}

void writeSmallRun(const TempDir& dir, int loci) {
  dir.write("vorlanth.options", "0\n");
  dir.write("simseed", "seed\n4711\n");
  dir.write("chromosome.data", markerMap(loci));
  dir.write("chips.txt", "chip a b c d depth error\n1 0 0 0 0 20.0 0.01\n");
}

// A console whose reader goes away (`vorlanth | sed '/begin to read/q'`) costs no record: every
// record is in sequences.readdepth, and the run stops with 38 naming the console.
TEST(ProcessEdgesTest, BrokenConsolePipeKeepsEveryRecord) {
  TempDir dir;
  copyExamples(dir);
  std::string genotypes;
  for (int r = 1; r <= 60; ++r) genotypes += genotypeLine(r, 1 + r % 2, 3, "012");
  dir.write("genotypes.raw", genotypes);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const std::string complete = dir.read("sequences.readdepth");
  ASSERT_EQ(lineCount(complete), 60u);
  std::filesystem::remove(dir.file("sequences.readdepth"));

  // The genotype file is a pipe that the test fills: half the records before the console goes
  // away, the rest after it, so that the closing lines meet a console without a reader.
  StalledPipe feed(dir.file("genotypes.raw"), genotypes.substr(0, genotypes.size() / 2));
  ASSERT_GE(feed.fd, 0);
  int console[2];
  ASSERT_EQ(pipe(console), 0);
  LaunchOptions launch;
  launch.outFd = console[1];
  auto started = startProgram(dir, launch);
  ::close(console[1]);
  std::string seen;
  char buffer[4096];
  while (seen.find("begin to read genotypes.raw\n") == std::string::npos) {
    const ssize_t n = ::read(console[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(console[0]);
  const std::string rest = genotypes.substr(genotypes.size() / 2);
  ASSERT_EQ(::write(feed.fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(feed.fd);
  feed.fd = -1;
  const ProgramResult ended = finishProgram(started, 120);
  EXPECT_EQ(ended.exitStatus, 38) << ended.err;
  EXPECT_EQ(ended.err, severe(38, "error during write", -1, "/dev/stdout") +
                           "\n  the system says: Broken pipe (EPIPE)\n");
  EXPECT_EQ(dir.read("sequences.readdepth"), complete);
}

// SIGINT, SIGTERM and SIGHUP end a run promptly in every phase: before the records (a stalled
// chip table or seed file) at once, with sequences.readdepth untouched; in the records while the
// genotype file stalls, with the records so far whole and counted.
TEST(ProcessEdgesTest, StopSignalsInEveryPhase) {
  const struct {
    const char* what;
    const char* stalled;  // the input that is a pipe with nothing more to give
    std::string content;  // what the pipe gives first
    int signal;
    const char* name;
    int recordsWritten;  // -1: before the records
  } cases[] = {
      {"stalled seed file", "simseed", "seed\n", SIGINT, "SIGINT", -1},
      {"stalled chip table", "chips.txt", "chip a b c d depth error\n", SIGHUP, "SIGHUP", -1},
      {"stalled genotype file", "genotypes.raw",
       genotypeLine(1, 1, 2, "01") + genotypeLine(2, 1, 2, "12") + genotypeLine(3, 1, 1, "2"),
       SIGTERM, "SIGTERM", 3},
      {"stalled genotype file", "genotypes.raw", genotypeLine(1, 1, 2, "01"), SIGHUP, "SIGHUP", 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeSmallRun(dir, 2);
    dir.write("genotypes.raw", "");
    dir.write("sequences.readdepth", "an earlier run's record\n");
    StalledPipe pipe(dir.file(c.stalled), c.content);
    ASSERT_GE(pipe.fd, 0);
    LaunchOptions launch;
    auto started = startProgram(dir, launch);
    // Wait until the run has taken everything the pipe gave (its first record is then written
    // out) and sleeps, waiting for more.
    int pending = 0;
    ASSERT_TRUE(waitUntil([&] {
      if (::ioctl(pipe.fd, FIONREAD, &pending) != 0 || pending != 0) return false;
      if (c.recordsWritten >= 0 &&
          dir.read("sequences.readdepth").find("earlier") != std::string::npos) {
        return false;
      }
      return processState(started.pid) == 'S';
    })) << c.what;
    kill(started.pid, c.signal);
    ProgramResult ended = finishProgram(started, 60);
    EXPECT_EQ(ended.exitStatus, 128 + c.signal) << c.what << "\n" << ended.err;
    const std::string written = dir.read("sequences.readdepth");
    if (c.recordsWritten < 0) {
      EXPECT_EQ(written, "an earlier run's record\n") << c.what;
      EXPECT_EQ(ended.err, "") << c.what;
      continue;
    }
    EXPECT_EQ(lineCount(written), static_cast<std::size_t>(c.recordsWritten)) << c.what;
    EXPECT_EQ(written.back(), '\n') << c.what;
    EXPECT_EQ(ended.err, std::string("vorlanth: interrupted by ") + c.name +
                             "; sequences.readdepth holds the " +
                             std::to_string(c.recordsWritten) + " records simulated before it\n")
        << c.what;
  }
}

// One run per directory: a second run while the first waits on a stalled genotype pipe refuses
// at once with 123, touching no file; once the first has ended (killed, even), the directory is
// free again, with no lock file left behind.
TEST(ProcessEdgesTest, OneRunPerDirectory) {
  TempDir dir;
  writeSmallRun(dir, 2);
  StalledPipe pipe(dir.file("genotypes.raw"), genotypeLine(1, 1, 2, "01"));
  ASSERT_GE(pipe.fd, 0);
  LaunchOptions launch;
  auto first = startProgram(dir, launch);
  ASSERT_TRUE(waitUntil([&] { return dir.read("sequences.readdepth").size() == 36; }));
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = entries();
  const std::string written = dir.read("sequences.readdepth");

  auto second = startProgram(dir, launch);
  const ProgramResult refused = finishProgram(second, 60);
  EXPECT_EQ(refused.exitStatus, 123);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, severe(123, "another run holds the directory", -1, dir.path()) +
                             "\n  one run per directory at a time: wait for the other run to "
                             "end, or run in a directory of its own\n");
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(dir.read("sequences.readdepth"), written);

  kill(first.pid, SIGKILL);
  finishProgram(first, 60);
  ::close(pipe.fd);
  pipe.fd = -1;
  std::filesystem::remove(dir.file("genotypes.raw"));
  dir.write("genotypes.raw", genotypeLine(1, 1, 2, "01"));
  EXPECT_EQ(runProgram(dir).exitStatus, 0);
  std::vector<std::string> stamped = before;  // the complete run's stamp besides
  stamped.insert(stamped.begin(), ".vorlanth-run");
  EXPECT_EQ(entries(), stamped);
}

// Bytes of an input outside printable ASCII reach the terminal escaped in the context line, so
// that an input cannot retitle or clear it.
TEST(ProcessEdgesTest, ContextLinesShowControlBytesEscaped) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\xff";
  const struct {
    const char* file;
    std::string content;
    std::string context;
  } cases[] = {
      {"vorlanth.options", hostile + "\n", "  line 1 of the file: \"\\x1b]0;owned\\x07\\x1b[2J\\xff\""},
      {"genotypes.raw", hostile + "\n",
       "  line 1 of the file, columns 1-10: \"\\x1b]0;owned\\x07\""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeSmallRun(dir, 2);
    dir.write("genotypes.raw", "");
    dir.write(c.file, c.content);
    const auto result = runProgram(dir);
    EXPECT_EQ(result.exitStatus, 64) << c.file;
    const auto err = linesOf(result.err);
    ASSERT_EQ(err.size(), 2u) << c.file;
    EXPECT_EQ(err[1], c.context) << c.file;
  }
}

// A second stop signal while the final write waits on a slow reader (a named pipe as
// sequences.readdepth, read by the test, which pauses) does not cut the line in hand: the reader
// gets whole records, as many as the message says.
TEST(ProcessEdgesTest, SecondSignalDuringTheFinalWrite) {
  std::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  // Every record draws a depth for each of the map's loci, so records of 5,000 genotypes on a
  // map of 100,000 loci take milliseconds each and the first megabyte of output (about 100
  // records) takes a while. Each record is longer than the pipe holds.
  writeSmallRun(dir, 100000);
  std::string genotypes;
  for (int r = 1; r <= 2000; ++r) genotypes += genotypeLine(r, 1, 5000, std::string(5000, '1'));
  dir.write("genotypes.raw", genotypes);
  ASSERT_EQ(mkfifo(dir.file("sequences.readdepth").c_str(), 0644), 0);
  const int reader = ::open(dir.file("sequences.readdepth").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The smallest pipe: the final write of the records held back fills it at once and waits.
  const int capacity = fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  LaunchOptions launch;
  auto started = startProgram(dir, launch);

  // The first record is written out at once: read it, then pause.
  std::string received;
  char buffer[65536];
  ASSERT_TRUE(waitUntil([&] {
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    return received.find('\n') != std::string::npos;
  }));
  // A few records into the write buffer, then the first signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(started.pid, SIGTERM);
  // The final write has filled the pipe and waits for the reader.
  int pending = 0;
  ASSERT_TRUE(waitUntil([&] {
    return ::ioctl(reader, FIONREAD, &pending) == 0 && pending >= capacity;
  }));
  kill(started.pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Read the rest to the end (the program's write end closes when it ends).
  for (;;) {
    struct pollfd wait {reader, POLLIN, 0};
    if (poll(&wait, 1, 60000) <= 0) break;
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reader);
  const ProgramResult ended = finishProgram(started, 60);
  std::signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(ended.exitStatus, 128 + SIGTERM) << ended.err;
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), '\n') << "a record cut short";
  for (const auto& line : linesOf(received)) EXPECT_EQ(line.size(), 31u + 2 * 5000);
  EXPECT_EQ(ended.err, "vorlanth: interrupted by SIGTERM; sequences.readdepth holds the " +
                           std::to_string(lineCount(received)) + " records simulated before it\n");
}

}  // namespace
}  // namespace vorlanth
