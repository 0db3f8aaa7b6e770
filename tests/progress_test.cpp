// The progress line of the record loop: its words, and that a run whose standard error is not a
// terminal shows none of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/run.h"
#include "test_support.h"

namespace vorlanth {
namespace {

TEST(ProgressTest, LineText) {
  struct Case {
    std::int64_t records;
    double lociPerSecond;
    double secondsLeft;
    const char* text;
  };
  const Case cases[] = {
      {1, 950.0, 0.4, "  1 record, 950 loci/s, about 0 s left"},
      {12345, 45.64e6, 65.0, "  12,345 records, 45.6 million loci/s, about 1 min 05 s left"},
      {1000000, 2.0e6, 7322.0, "  1,000,000 records, 2.0 million loci/s, about 2 h 02 min left"},
      {999, 999999.0, 59.5, "  999 records, 999999 loci/s, about 1 min 00 s left"},
      {7, 1.0e7, -1.0, "  7 records, 10.0 million loci/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressText(c.records, c.lociPerSecond, c.secondsLeft), c.text);
  }
}

TEST(ProgressTest, NoLineWhenStandardErrorIsNotATerminal) {
  // runProgram sends standard error to a file: the run must write nothing there.
  testing_support::TempDir dir;
  for (const char* name :
       {"chips.txt", "chromosome.data", "genotypes.raw", "simseed", "vorlanth.options"}) {
    dir.write(name,
              testing_support::readFile(std::string(VORLANTH_SOURCE_DIR "/examples/") + name));
  }
  const auto result = testing_support::runProgram(dir);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  ProgressLine line;
  testing_support::StreamFixture genotypes("x\n", 30, "genotypes.raw");
  if (!::isatty(STDERR_FILENO)) {
    EXPECT_FALSE(startProgressLine(line, genotypes.stream, 10));
  }
}

// vorlanth with standard error on a pseudo-terminal: the lines it draws there, and everything
// else as without a terminal.
TEST(ProgressTest, DrawnAndErasedOnATerminal) {
  // A population of the size of a small real data set (2,000 animals, 12,500 loci), long enough
  // for a few draws.
  testing_support::TempDir dir;
  const auto generated = testing_support::runProgramAt(
      VORLANTH_POPULATION_BINARY, dir,
      {"--out", dir.path(), "--model", "independent", "--animals", "2000", "--loci", "12500",
       "--mode", "2", "--seed", "5"});
  ASSERT_EQ(generated.exitStatus, 0) << generated.err;

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const std::string outPath = dir.file("console.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  std::string binary = VORLANTH_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Read while the run goes on, so that it never waits on a full terminal buffer; the read fails
  // (EIO) once the run has closed its side.
  std::string drawn;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      drawn.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string console = testing_support::readFile(outPath);
  EXPECT_EQ(console.find('\r'), std::string::npos);
  EXPECT_NE(console.find("        2000  records read from genotypes.raw\n"), std::string::npos);
  // A quick machine may finish before the first draw (half a second in); otherwise every draw
  // is one line redrawn in place, and the last thing written blanks it out.
  RecordProperty("drawnBytes", static_cast<int>(drawn.size()));
  if (drawn.empty()) return;
  std::vector<std::string> pieces;  // the texts between carriage returns
  for (std::size_t at = 0, next; at <= drawn.size(); at = next + 1) {
    next = std::min(drawn.find('\r', at), drawn.size());
    pieces.push_back(drawn.substr(at, next - at));
  }
  ASSERT_GE(pieces.size(), 4u) << drawn;
  EXPECT_EQ(pieces.front(), "");
  EXPECT_EQ(pieces.back(), "");
  const std::string& blank = pieces[pieces.size() - 2];
  EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << drawn;
  for (std::size_t k = 1; k + 2 < pieces.size(); ++k) {
    const std::string& line = pieces[k];
    EXPECT_TRUE(line.starts_with("  ")) << line;
    EXPECT_NE(line.find(" record"), std::string::npos) << line;
    EXPECT_NE(line.find(" loci/s, about "), std::string::npos) << line;
    EXPECT_LE(line.size(), blank.size()) << line;
  }
}

}  // namespace
}  // namespace vorlanth
