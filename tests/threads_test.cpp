// Runs that stop part-way give the same records, report and status on any number of threads:
// a record refused in the middle of the file, and an output that cannot take more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::finishProgram;
using testing_support::LaunchOptions;
using testing_support::linesOf;
using testing_support::runProgramAt;
using testing_support::startProgram;
using testing_support::TempDir;

// 30 animals, 2500 loci, mode 2: sequenced animals and short chip-3 records.
void generatePopulation(const TempDir& dir) {
  const std::string command = std::string(VORLANTH_POPULATION_BINARY) + " --out '" + dir.path() +
                              "' --model independent --animals 30 --loci 2500 --mode 2 --seed 17"
                              " --chip 4.0:0.001:1 --chip 12.0:0.005:2 --chip 1.0:0.01:10"
                              " --group 1:0.6:1 --group 2:0.2:1 --group 3:0.2:0.5";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string replaceLine(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines = linesOf(text);
  lines.at(index) = line;
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(Threads, RecordRefusedPartWay) {
  TempDir dir;
  generatePopulation(dir);
  const std::string genotypes = dir.read("genotypes.raw");
  const std::vector<std::string> lines = linesOf(genotypes);
  const struct {
    const char* what;
    std::size_t index;
    std::string line;
  } cases[] = {
      {"genotype x", 16, lines.at(16).substr(0, 40) + "x" + lines.at(16).substr(41)},
      {"n above the loci", 8, lines.at(8).substr(0, 20) + "     99999" + lines.at(8).substr(30)},
      {"unknown chip", 22, lines.at(22).substr(0, 10) + "         7" + lines.at(22).substr(20)},
      {"empty line", 1, ""},
      {"last record", 29, lines.at(29).substr(0, 31) + "3" + lines.at(29).substr(32)},
  };
  for (const auto& c : cases) {
    dir.write("genotypes.raw", replaceLine(genotypes, c.index, c.line));
    dir.write("sequences.readdepth", "");
    const auto plain = runProgramAt(VORLANTH_PLAIN_BINARY, dir);
    EXPECT_NE(plain.exitStatus, 0) << c.what;
    const std::string plainCodes = dir.read("sequences.readdepth");
    EXPECT_EQ(linesOf(plainCodes).size(), c.index) << c.what;
    for (const char* threads : {"1", "2", "4"}) {
      dir.write("sequences.readdepth", "");
      const auto fast = runProgramAt(VORLANTH_BINARY, dir, {"--threads", threads});
      EXPECT_EQ(fast.exitStatus, plain.exitStatus) << c.what << ", " << threads << " threads";
      EXPECT_EQ(fast.out, plain.out) << c.what << ", " << threads << " threads";
      EXPECT_EQ(fast.err, plain.err) << c.what << ", " << threads << " threads";
      EXPECT_TRUE(dir.read("sequences.readdepth") == plainCodes)
          << c.what << ", " << threads << " threads: read codes differ";
    }
  }
}

// A file size limit in the middle of the 11th record: stop 38, the first ten records whole.
TEST(Threads, OutputFullPartWay) {
  TempDir dir;
  generatePopulation(dir);
  ASSERT_EQ(runProgramAt(VORLANTH_BINARY, dir, {"--threads", "1"}).exitStatus, 0);
  const std::string complete = dir.read("sequences.readdepth");
  std::size_t tenRecords = 0;
  for (int r = 0; r < 10; ++r) tenRecords = complete.find('\n', tenRecords) + 1;
  std::string reference;
  for (const char* threads : {"1", "2", "4"}) {
    dir.write("sequences.readdepth", "");
    LaunchOptions options;
    options.fileSizeLimit = tenRecords + 100;
    options.args = {"--threads", threads};
    auto program = startProgram(dir, options);
    const auto result = finishProgram(program, 120);
    EXPECT_EQ(result.exitStatus, 38) << threads << " threads\n" << result.err;
    EXPECT_TRUE(dir.read("sequences.readdepth") == complete.substr(0, tenRecords))
        << threads << " threads";
    const std::string report = result.out + "\n--\n" + result.err;
    if (reference.empty()) reference = report;
    EXPECT_EQ(report, reference) << threads << " threads";
  }
}

}  // namespace
}  // namespace vorlanth
