// Faults of the file system and odd files, each met by a run of the built program in a temporary
// directory: the run either completes correctly or stops with a diagnostic naming the unit and the
// file, never hangs, and never ends with status 0 when its output could not be written.
//
// The tests run as root in CI. Root ignores permission bits, so the cases that need them (a
// read-only output, an unreadable input) run the program as the user "nobody" when the tests run
// as root; everything else uses what root cannot override: directories, symbolic links to
// /dev/full or in a loop, named pipes and the file size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sha256.h"
#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::finishProgram;
using testing_support::genotypeLine;
using testing_support::sha256Hex;
using testing_support::LaunchOptions;
using testing_support::linesOf;
using testing_support::ProgramResult;
using testing_support::runProgram;
using testing_support::startProgram;
using testing_support::TempDir;

// A marker map of `loci` loci, every one on chips 1 and 2.
std::string markerMap(int loci) {
  std::string text = "label chromosome marker locus unused nchips flags\n";
  char line[64];
  for (int i = 1; i <= loci; ++i) {
    std::snprintf(line, sizeof line, "m%d 1 %d %d 0 2 1 1\n", i, i, i);
    text += line;
  }
  return text;
}

const char* const kInputs[] = {"vorlanth.options", "simseed", "chromosome.data", "chips.txt",
                               "genotypes.raw"};
const int kInputUnits[] = {9, 10, 20, 21, 30};

// A complete run of three records on a map of four loci.
void writeGoodRun(const TempDir& dir) {
  dir.write("vorlanth.options", "0\n");
  dir.write("simseed", "seed\n99\n");
  dir.write("chromosome.data", markerMap(4));
  dir.write("chips.txt", "chip a b c d depth error\n1 0 0 0 0 8.0 0.01\n2 0 0 0 0 3.0 0.02\n");
  dir.write("genotypes.raw", genotypeLine(1, 1, 4, "0125") + genotypeLine(2, 2, 4, "2210") +
                                 genotypeLine(3, 1, 3, "111"));
}

std::string severe(int number, const std::string& message, int unit, const std::string& path) {
  return "zevrik: severe (" + std::to_string(number) + "): " + message + ", unit " +
         std::to_string(unit) + ", file " + path;
}

// The user the program runs as where permission bits must count: "nobody" under root (given
// the directory), the test's own user otherwise. False when root cannot hand the directory over
// or the built program cannot be reached by that user.
bool prepareUnprivileged(const TempDir& dir, LaunchOptions& options) {
  if (geteuid() != 0) return true;
  const struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return false;
  options.asUser = true;
  options.user = nobody->pw_uid;
  options.group = nobody->pw_gid;
  if (chown(dir.path().c_str(), options.user, options.group) != 0) return false;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (lchown(entry.path().c_str(), options.user, options.group) != 0) return false;
  }
  TempDir probe;
  if (chown(probe.path().c_str(), options.user, options.group) != 0) return false;
  auto program = startProgram(probe, options);
  return finishProgram(program, 60).exitStatus == 24;  // an empty directory: options end at once
}

ProgramResult runWith(const TempDir& dir, const LaunchOptions& options) {
  auto program = startProgram(dir, options);
  return finishProgram(program, 120);
}

// The output cannot take the records: the run stops at the first record with 38, never with
// status 0, and a regular file that took some of them ends with a whole record.
TEST(FaultsTest, OutputThatCannotBeWritten) {
  const struct {
    const char* name;
    void (*make)(const TempDir& dir, LaunchOptions& options);
  } cases[] = {
      {"a directory",
       [](const TempDir& dir, LaunchOptions&) {
         std::filesystem::create_directory(dir.file("sequences.readdepth"));
       }},
      {"a link to /dev/full",
       [](const TempDir& dir, LaunchOptions&) {
         std::filesystem::create_symlink("/dev/full", dir.file("sequences.readdepth"));
       }},
      {"a read-only file",
       [](const TempDir& dir, LaunchOptions& options) {
         dir.write("sequences.readdepth", "earlier\n");
         chmod(dir.file("sequences.readdepth").c_str(), 0444);
         if (!prepareUnprivileged(dir, options)) GTEST_SKIP() << "cannot run as another user";
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeGoodRun(dir);
    LaunchOptions options;
    c.make(dir, options);
    if (::testing::Test::IsSkipped()) continue;
    auto result = runWith(dir, options);
    EXPECT_EQ(result.exitStatus, 38) << c.name << "\n" << result.err;
    EXPECT_EQ(linesOf(result.err).at(0),
              severe(38, "error during write", 60, dir.file("sequences.readdepth")))
        << c.name;
    EXPECT_EQ(result.out.find("finished normally"), std::string::npos) << c.name;
  }
}

// A file size limit that the output passes part-way through a batch of records: 38, and the file
// holds whole records only, each as a run without the limit writes it.
TEST(FaultsTest, FileSizeLimitKeepsWholeRecords) {
  TempDir dir;
  writeGoodRun(dir);
  std::string genotypes;
  for (int r = 1; r <= 400; ++r) genotypes += genotypeLine(r, 1 + r % 2, 4, "0125");
  dir.write("genotypes.raw", genotypes);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const std::string complete = dir.read("sequences.readdepth");
  ASSERT_GT(complete.size(), 10000u);

  LaunchOptions options;
  options.fileSizeLimit = 10000;  // within the 10,000th byte, in the middle of a record
  auto result = runWith(dir, options);
  EXPECT_EQ(result.exitStatus, 38) << result.err;
  EXPECT_EQ(linesOf(result.err).at(0),
            severe(38, "error during write", 60, dir.file("sequences.readdepth")));
  const std::string written = dir.read("sequences.readdepth");
  ASSERT_FALSE(written.empty());
  EXPECT_LE(written.size(), 10000u);
  EXPECT_EQ(written.back(), '\n');
  EXPECT_EQ(complete.substr(0, written.size()), written);
  // The records are written out before the closing lines, so the report never claims success.
  EXPECT_EQ(result.out.find("records read from genotypes.raw"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("finished normally"), std::string::npos) << result.out;
}

// An input that is a directory, that cannot be opened, or that refuses reading: the open (30) or
// read (39) diagnostic with the input's unit and file.
TEST(FaultsTest, InputThatCannotBeRead) {
  enum Fault { kDirectory, kLinkLoop, kLinkIntoNowhere, kNoRights, kWriteOnly };
  const struct {
    Fault fault;
    int number;
    const char* message;
  } cases[] = {
      {kDirectory, 39, "error during read"},  {kLinkLoop, 30, "open failure"},
      {kLinkIntoNowhere, 30, "open failure"}, {kNoRights, 30, "open failure"},
      {kWriteOnly, 39, "error during read"},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < std::size(kInputs); ++i) {
      TempDir dir;
      writeGoodRun(dir);
      const std::string path = dir.file(kInputs[i]);
      std::filesystem::remove(path);
      LaunchOptions options;
      switch (c.fault) {
        case kDirectory:
          std::filesystem::create_directory(path);
          break;
        case kLinkLoop:
          std::filesystem::create_symlink(kInputs[i], path);
          break;
        case kLinkIntoNowhere:
          std::filesystem::create_symlink("missing/file", path);
          break;
        case kNoRights:
        case kWriteOnly:
          dir.write(kInputs[i], "1\n");
          chmod(path.c_str(), c.fault == kNoRights ? 0 : 0200);
          if (!prepareUnprivileged(dir, options)) GTEST_SKIP() << "cannot run as another user";
          break;
      }
      auto result = runWith(dir, options);
      EXPECT_EQ(result.exitStatus, c.number) << kInputs[i] << "\n" << result.err;
      EXPECT_EQ(linesOf(result.err).at(0), severe(c.number, c.message, kInputUnits[i], path))
          << kInputs[i];
    }
  }
}

// Feeds a named pipe from a thread: opening it for writing waits until the run opens it for
// reading; then `content` goes in and the pipe is closed, which the run reads as the end of the
// file. Joining opens the pipe for reading itself, so that a writer still waiting (the run never
// opened the pipe) is let go.
class PipeFeeder {
 public:
  PipeFeeder(std::string path, std::string content)
      : path_(std::move(path)), thread_([this, content = std::move(content)] {
          const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0) return;
          std::size_t written = 0;
          while (written < content.size()) {
            const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
          }
          ::close(fd);
        }) {}
  ~PipeFeeder() {
    const int unblock = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (unblock >= 0) ::close(unblock);
  }

 private:
  std::string path_;
  std::thread thread_;
};

// Named pipes as inputs. The marker map is read twice and a pipe cannot be: it is refused before
// its first read. The genotype file is read once: a pipe serves as well as a file, and the run
// ends when the writer closes it (the run does not hold the pipe's write end itself).
TEST(FaultsTest, NamedPipesAsInputs) {
  std::signal(SIGPIPE, SIG_IGN);  // a run that stops early closes the pipe under the feeder
  {
    TempDir dir;
    writeGoodRun(dir);
    std::filesystem::remove(dir.file("chromosome.data"));
    ASSERT_EQ(mkfifo(dir.file("chromosome.data").c_str(), 0644), 0);
    PipeFeeder feeder(dir.file("chromosome.data"), "");
    auto program = startProgram(dir);
    auto result = finishProgram(program, 60);
    EXPECT_EQ(result.exitStatus, 105);
    EXPECT_EQ(linesOf(result.err).at(0),
              severe(105, "cannot rewind file", 20, dir.file("chromosome.data")));
    EXPECT_EQ(result.out.substr(result.out.size() - 3), "\n \n") << "the map section's empty line";
  }
  {
    TempDir dir;
    writeGoodRun(dir);
    ASSERT_EQ(runProgram(dir).exitStatus, 0);
    const std::string fromFile = dir.read("sequences.readdepth");
    const std::string genotypes = dir.read("genotypes.raw");
    std::filesystem::remove(dir.file("genotypes.raw"));
    std::filesystem::remove(dir.file("sequences.readdepth"));
    ASSERT_EQ(mkfifo(dir.file("genotypes.raw").c_str(), 0644), 0);
    PipeFeeder feeder(dir.file("genotypes.raw"), genotypes);
    auto program = startProgram(dir);
    auto result = finishProgram(program, 60);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(dir.read("sequences.readdepth"), fromFile);
  }
  std::signal(SIGPIPE, SIG_DFL);
}

// A record as long as the layout allows on a map of a million loci: the run completes, and its
// memory is the stores plus a few record buffers, whatever the number of records. On two threads
// the same bytes, within one and a half times the single-thread memory.
TEST(FaultsTest, MillionLociAndTwoMillionCharacterLines) {
  constexpr int kLoci = 1000000;
  constexpr std::size_t kLineLength = 2000000;
  TempDir dir;
  writeGoodRun(dir);
  dir.write("chromosome.data", markerMap(kLoci));
  {
    std::string genotypes;
    for (int r = 1; r <= 4; ++r) {
      std::string line = genotypeLine(r, 1 + r % 2, kLoci, std::string(kLoci, "0125"[r % 4]));
      line.pop_back();
      line.append(kLineLength - line.size(), '9');  // columns after 31 + n are not examined
      genotypes += line + "\n";
    }
    dir.write("genotypes.raw", genotypes);
  }
  // The test holds no large buffer while a program runs: a child starts with the resident pages
  // of the process it was forked from, and its peak resident size counts them.
  LaunchOptions oneThread;
  oneThread.args = {"--threads", "1"};
  auto program = startProgram(dir, oneThread);
  struct rusage usage {};
  auto result = finishProgram(program, 600, &usage);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("           4  records read from genotypes.raw"), std::string::npos);
  std::string digest;
  {
    const std::string output = dir.read("sequences.readdepth");
    const auto lines = linesOf(output);
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_EQ(line.size(), 31u + 2u * kLoci);
    digest = sha256Hex(output);
  }

  LaunchOptions twoThreads;
  twoThreads.args = {"--threads", "2"};
  auto threaded = startProgram(dir, twoThreads);
  struct rusage threadedUsage {};
  ASSERT_EQ(finishProgram(threaded, 600, &threadedUsage).exitStatus, 0);
  EXPECT_EQ(sha256Hex(dir.read("sequences.readdepth")), digest);

#if !defined(__SANITIZE_ADDRESS__) && !defined(VORLANTH_EMULATED)
  // Under AddressSanitizer its shadow memory counts, and under an emulator the emulator's own.
  // Stores: genotypes (1 byte), codes (2), depths (4) and two chip flags (8) per locus. Buffers:
  // the input record buffer grows to twice the longest line and the output record is built and
  // written once, so a handful of 2 MB buffers; the rest is the program and its libraries.
  const long stores = 15L * kLoci;
  const long buffers = 6L * static_cast<long>(kLineLength);
  const long libraries = 8L << 20;
  EXPECT_LE(usage.ru_maxrss * 1024L, stores + buffers + libraries)
      << "peak resident size " << usage.ru_maxrss << " KiB";
  EXPECT_LE(threadedUsage.ru_maxrss * 2, usage.ru_maxrss * 3)
      << "peak resident size on two threads " << threadedUsage.ru_maxrss << " KiB, on one "
      << usage.ru_maxrss << " KiB";
#endif
}

// A map of 1,000,001 loci and a record of 1,000,001 genotypes, whose read codes would not fit in
// a record: refused with 111 before any of its draws, the records before it kept whole.
TEST(FaultsTest, RecordOfMoreThanAMillionGenotypes) {
  constexpr int kLoci = 1000001;
  TempDir dir;
  writeGoodRun(dir);
  dir.write("chromosome.data", markerMap(kLoci));
  const std::string shortRecords = genotypeLine(1, 1, 4, "0125") + genotypeLine(2, 2, 3, "210") +
                                   genotypeLine(3, 1, 2, "11");
  dir.write("genotypes.raw", shortRecords);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const std::string threeRecords = dir.read("sequences.readdepth");
  dir.write("genotypes.raw", shortRecords + genotypeLine(4, 1, kLoci, std::string(kLoci, '1')));
  auto result = runProgram(dir);
  EXPECT_EQ(result.exitStatus, 111);
  const auto err = linesOf(result.err);
  ASSERT_EQ(err.size(), 2u) << result.err;
  EXPECT_EQ(err[0], severe(111, "genotype count out of range", 30, dir.file("genotypes.raw")));
  EXPECT_EQ(err[1], "  line 4 of " + dir.file("genotypes.raw") +
                        ", animal 4: 1000001 genotypes (columns 21-30); a record holds at most "
                        "1000000, as its read codes take two of the 2000000 characters of a "
                        "record each");
  EXPECT_EQ(dir.read("sequences.readdepth"), threeRecords);
}

// Each input a link to /dev/zero, one endless line: stop 122 at its first line, promptly and in
// bounded memory, instead of growing until the system kills the run.
TEST(FaultsTest, EndlessLineInEveryInput) {
  for (std::size_t k = 0; k < std::size(kInputs); ++k) {
    TempDir dir;
    writeGoodRun(dir);
    std::filesystem::remove(dir.file(kInputs[k]));
    std::filesystem::create_symlink("/dev/zero", dir.file(kInputs[k]));
    auto program = startProgram(dir);
    struct rusage usage {};
    auto result = finishProgram(program, 120, &usage);
    EXPECT_EQ(result.exitStatus, 122) << kInputs[k] << "\n" << result.err;
    const auto err = linesOf(result.err);
    ASSERT_GE(err.size(), 2u) << kInputs[k];
    EXPECT_EQ(err[0], severe(122, "input record too long", kInputUnits[k], dir.file(kInputs[k])));
    EXPECT_EQ(err[1],
              "  line 1 of the file holds more than 2000031 characters, more than any line of a "
              "run's files");
#if !defined(__SANITIZE_ADDRESS__) && !defined(VORLANTH_EMULATED)
    EXPECT_LE(usage.ru_maxrss, 64L * 1024) << "peak resident size " << usage.ru_maxrss << " KiB";
#endif
  }
}

// Odd bytes in small files: a diagnostic or a correct run, as the record rules give.
// A map whose last record claims far more loci than the file holds: the stores are sized from
// the claim, but they cost memory only where they are filled, so the run stops at the end of the
// map at once instead of first writing gigabytes of zeros (or being killed for it).
TEST(FaultsTest, MapClaimingMoreLociThanItHolds) {
  TempDir dir;
  writeGoodRun(dir);
  dir.write("chromosome.data", "h\na 1 1 1 0 3 1 1 1\nb 1 2 400000000 0 3 1 1 1\n");
  auto program = startProgram(dir);
  struct rusage usage {};
  auto result = finishProgram(program, 120, &usage);
  EXPECT_EQ(result.exitStatus, 24);
  EXPECT_EQ(result.err,
            severe(24, "end-of-file during read", 20, dir.file("chromosome.data")) + "\n");
#if !defined(__SANITIZE_ADDRESS__) && !defined(VORLANTH_EMULATED)
  // The claim asks for 400,000,000 x (1 + 12) bytes; the run stays near the program's own size.
  EXPECT_LE(usage.ru_maxrss, 64L * 1024) << "peak resident size " << usage.ru_maxrss << " KiB";
#endif
}

TEST(FaultsTest, OddBytesInSmallFiles) {
  const std::string longDigits(1 << 20, '1');
  const std::string longBlanks(1 << 20, ' ');
  const std::string nul("\0", 1);
  const struct {
    const char* what;
    const char* file;
    std::string content;
    int status;  // 0: a complete run
    int unit;
  } cases[] = {
      // A megabyte without a line feed is one record: a number far outside 32 bits, or nothing.
      {"long digits", "vorlanth.options", longDigits, 64, 9},
      {"long blanks", "vorlanth.options", longBlanks, 24, 9},
      {"long header", "simseed", std::string(1 << 20, 'h'), 24, 10},
      {"long map header", "chromosome.data", longBlanks, 110, 20},
      {"long chips header: no chip listed", "chips.txt", longBlanks, 112, 30},
      // NUL and bytes above 127 belong to values: not a number, but fine in a label.
      {"NUL after the mode", "vorlanth.options", "1" + nul + "\n", 64, 9},
      {"NUL in the seed", "simseed", "h\n9" + nul + "9\n", 64, 10},
      {"NUL and UTF-8 in labels", "chromosome.data",
       "h\xc3\xa9" + nul + "\n" + "m" + nul + "1 1 1 1 0 2 1 1\n\xc3\xa9t\xc3\xa9 1 2 2 0 2 1 1\n" +
           "m3 1 3 3 0 2 1 1\nm4 1 4 4 0 2 1 1\n",
       0, 20},
      {"NUL as a genotype", "genotypes.raw", genotypeLine(1, 1, 4, "01" + nul + "5"), 113, 30},
      {"UTF-8 as a genotype", "genotypes.raw", genotypeLine(1, 1, 4, "0\xc3\xa9"), 113, 30},
      // Carriage returns alone do not end records: a file of them is one record.
      {"CR-only options", "vorlanth.options", "1\r", 0, 9},
      {"CR-only seed", "simseed", "seed\r99\r", 24, 10},
      {"CR-only map", "chromosome.data", "h\rm1 1 1 1 0 2 1 1\rm2 1 2 2 0 2 1 1\r", 110, 20},
      {"CR-only chips", "chips.txt", "h\r1 0 0 0 0 8.0 0.01\r", 112, 30},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeGoodRun(dir);
    dir.write(c.file, c.content);
    auto result = runWith(dir, {});
    EXPECT_EQ(result.exitStatus, c.status) << c.what << "\n" << result.err;
    if (c.status == 0) {
      EXPECT_EQ(result.err, "") << c.what;
      EXPECT_EQ(linesOf(dir.read("sequences.readdepth")).size(), 3u) << c.what;
    } else {
      const std::string unitAndFile = ", unit " + std::to_string(c.unit) + ", file " +
                                      dir.file(c.unit == 30 ? "genotypes.raw" : c.file);
      const auto err = linesOf(result.err);
      ASSERT_FALSE(err.empty()) << c.what;
      EXPECT_TRUE(err[0].starts_with("zevrik: severe (" + std::to_string(c.status) + "): "))
          << c.what << ": " << err[0];
      EXPECT_TRUE(err[0].ends_with(unitAndFile)) << c.what << ": " << err[0];
    }
  }
}

// Genotype records ended by carriage returns alone are one line: the first record is simulated
// and the rest of the line, beyond its n genotypes, is not examined (as for any line). The
// report's record count is what tells the user.
TEST(FaultsTest, GenotypeFileWithCarriageReturnsOnly) {
  TempDir dir;
  writeGoodRun(dir);
  std::string genotypes = genotypeLine(1, 1, 4, "0125") + genotypeLine(2, 2, 4, "2210");
  for (char& c : genotypes) c = c == '\n' ? '\r' : c;
  dir.write("genotypes.raw", genotypes);
  auto result = runProgram(dir);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("           1  records read from genotypes.raw"), std::string::npos);
  EXPECT_EQ(linesOf(dir.read("sequences.readdepth")).size(), 1u);
}

}  // namespace
}  // namespace vorlanth
