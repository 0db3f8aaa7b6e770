// The fast program against vorlanth-plain, the same sources built with the plain paths (one
// Schrage step per uniform, the Poisson set-up for every draw, a double comparison per read):
// on generated populations of every mode and on real genotypes, the console report and the
// read codes must agree byte for byte, on one thread and on several.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::runProgramAt;
using testing_support::TempDir;

// The fast program on one, two and four threads against the plain one.
void expectSameRun(const TempDir& dir, const std::string& what) {
  const auto plain = runProgramAt(VORLANTH_PLAIN_BINARY, dir);
  ASSERT_EQ(plain.exitStatus, 0) << what << ": " << plain.err;
  const std::string plainCodes = dir.read("sequences.readdepth");
  EXPECT_FALSE(plainCodes.empty()) << what;
  for (const char* threads : {"1", "2", "4"}) {
    const auto fast = runProgramAt(VORLANTH_BINARY, dir, {"--threads", threads});
    ASSERT_EQ(fast.exitStatus, 0) << what << ", " << threads << " threads: " << fast.err;
    EXPECT_EQ(fast.out, plain.out) << what << ", " << threads << " threads";
    EXPECT_EQ(fast.err, plain.err) << what << ", " << threads << " threads";
    EXPECT_TRUE(dir.read("sequences.readdepth") == plainCodes)
        << what << ", " << threads << " threads: read codes differ";
  }
}

// Modes -1 to 3; chips on both sides of 10 (table method and algorithm PD), at 10, above the
// cap, at 0; error rates from 0 to large; sequenced, chip and empty-record groups mixed.
TEST(PlainBuild, GeneratedPopulationsOfEveryMode) {
  struct Case {
    const char* mode;
    std::initializer_list<const char*> chips;
    std::initializer_list<const char*> groups;
  };
  const Case cases[] = {
      {"0", {"4.0:0.001:1", "12.0:0.005:2", "1.0:0.01:10"}, {}},
      {"1", {"4.0:0.001:1", "12.0:0.005:2", "1.0:0.01:10"}, {}},
      {"2", {"4.0:0.001:1", "12.0:0.005:2", "1.0:0.01:10"}, {}},
      {"2", {"20:0:1", "35.5:0.25:3", "10:0.5:1"}, {"1:0.4:1", "2:0.3:1", "3:0.2:0.3", "2:0.1:0"}},
      {"-1", {"0:0.01:1", "10:1e-9:2"}, {"1:0.5:1", "2:0.5:0.5"}},
      {"3", {"0.5:0.999:1", "10.000001:0.001:2", "3:0.01:4"}, {"1:0.5:0.5", "2:0.3:1", "3:0.2:1"}},
      {"1", {"7.5:0.005:1"}, {"1:0.5:1", "1:0.5:0.9"}},
  };
  int seed = 1;
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {
        "--out", dir.path(), "--model", "independent", "--animals", "40", "--loci",
        "2500",  "--mode",   c.mode,      "--seed", std::to_string(seed++)};
    for (const char* chip : c.chips) args.insert(args.end(), {"--chip", chip});
    for (const char* group : c.groups) args.insert(args.end(), {"--group", group});
    std::string command = VORLANTH_POPULATION_BINARY;
    for (const std::string& a : args) command += " '" + a + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expectSameRun(dir, command);
  }
}

// The cattle data with its own options; the mice data, which comes without them, under mode 2.
TEST(PlainBuild, RealGenotypes) {
  const struct {
    const char* dataset;
    const char* mode;  // nullptr: the dataset's own vorlanth.options
  } cases[] = {{"synbreed-cattle", nullptr}, {"synbreed-mice", "2\n"}};
  for (const auto& c : cases) {
    VORLANTH_REALDATA_OR_SKIP(source, c.dataset);
    TempDir dir;
    for (const char* name : {"simseed", "chromosome.data", "chips.txt", "genotypes.raw"}) {
      std::filesystem::copy_file(std::filesystem::path(source) / name,
                                 std::filesystem::path(dir.path()) / name);
    }
    if (c.mode != nullptr) {
      dir.write("vorlanth.options", c.mode);
    } else {
      std::filesystem::copy_file(std::filesystem::path(source) / "vorlanth.options",
                                 std::filesystem::path(dir.path()) / "vorlanth.options");
    }
    expectSameRun(dir, source);
  }
}

}  // namespace
}  // namespace vorlanth
