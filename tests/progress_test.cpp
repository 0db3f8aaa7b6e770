// The progress line of the record loop: its words, and that a run whose standard error is not a
// terminal shows none of it.
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace vorlanth
