// A run interrupted by SIGINT or SIGTERM in the record loop: the records simulated so far are
// written out whole, the files are closed, one line goes to standard error, and the process ends
// by the signal (a shell sees 128 + its number). The same on one thread and on several.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::finishProgram;
using testing_support::startProgram;
using testing_support::TempDir;

// Every record draws one depth per locus of the map whatever its own length, so a map of many
// loci and records of two genotypes make a run that takes long (milliseconds per record) on small
// files.
constexpr int kLoci = 100000;
constexpr int kRecords = 20000;

std::string bigMap() {
  std::string text = "label chromosome marker locus unused nchips flags\n";
  char line[64];
  for (int i = 1; i <= kLoci; ++i) {
    std::snprintf(line, sizeof line, "m%d 1 %d %d 0 2 1 %d\n", i, i, i, i % 2);
    text += line;
  }
  return text;
}

std::string genotypeLines(int count) {
  std::string text;
  char line[64];
  for (int r = 1; r <= count; ++r) {
    std::snprintf(line, sizeof line, "%10d%10d%10d 01\n", r, 1, 2);
    text += line;
  }
  return text;
}

std::size_t lineCount(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

TEST(InterruptTest, SignalEndsTheRunWithWholeRecords) {
  const std::string map = bigMap();
  const std::string genotypes = genotypeLines(kRecords);
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
  for (const auto& c : cases) {
    for (const char* threads : {"1", "2", "4"}) {
      TempDir dir;
      dir.write("vorlanth.options", "0\n");
      dir.write("simseed", "seed\n4711\n");
      dir.write("chromosome.data", map);
      dir.write("chips.txt", "chip a b c d depth error\n1 0 0 0 0 20.0 0.01\n");
      dir.write("genotypes.raw", genotypes);
      dir.write("sequences.readdepth", "an earlier run's record\n");
      testing_support::LaunchOptions options;
      options.args = {"--threads", threads};
      auto program = startProgram(dir, options);
      // The first record is written out at once: wait for it, so that the signal comes in the
      // record loop.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (dir.read("sequences.readdepth").find("earlier") != std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      kill(program.pid, c.signal);
      auto result = finishProgram(program, 120);
      EXPECT_EQ(result.exitStatus, 128 + c.signal) << c.name << ", " << threads << " threads\n"
                                                   << result.err;

      const std::string written = dir.read("sequences.readdepth");
      const std::size_t records = lineCount(written);
      ASSERT_GE(records, 1u);
      ASSERT_LT(records, static_cast<std::size_t>(kRecords)) << "the run ended before the signal";
      EXPECT_EQ(written.back(), '\n');
      EXPECT_EQ(result.err, std::string("vorlanth: interrupted by ") + c.name +
                                "; sequences.readdepth holds the " + std::to_string(records) +
                                " records simulated before it\n");
      // The console report stops at the line before the record loop.
      EXPECT_EQ(result.out.substr(result.out.size() - 29), " begin to read genotypes.raw\n");

      // The records written are exactly those of a single-thread run over the same first records.
      dir.write("genotypes.raw", genotypeLines(static_cast<int>(records)));
      auto whole = testing_support::runProgram(dir, {"--threads", "1"});
      ASSERT_EQ(whole.exitStatus, 0) << whole.err;
      EXPECT_EQ(dir.read("sequences.readdepth"), written)
          << c.name << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace vorlanth
