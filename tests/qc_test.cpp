// vorlanth-qc: the distributions and tests it rests on, its line reader, and whole runs of
// vorlanth followed by vorlanth-qc on real and generated populations, intact and tampered.
#include "qc/qc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::runProgramAt;
using testing_support::StreamFixture;
using testing_support::TempDir;

constexpr const char* kCodes = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

TEST(QcStatisticsTest, ChiSquareSurvivalMatchesPublishedQuantiles) {
  struct Case {
    double x, df, p;
  };
  // Upper 5 %, 1 % and 1e-6 points from standard chi-square tables; df 2 is exp(-x/2) exactly.
  const Case cases[] = {{3.841458820694124, 1, 0.05},  {6.634896601021214, 1, 0.01},
                        {23.68479130484058, 14, 0.05}, {29.14123774963026, 14, 0.01},
                        {2.0, 2, std::exp(-1.0)},      {40.0, 2, std::exp(-20.0)},
                        {23.92812697687947, 1, 1e-6},  {0.0, 5, 1.0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(qc::chiSquareSurvival(c.x, c.df) / c.p, 1.0, 1e-7) << c.x << " on " << c.df;
  }
}

TEST(QcStatisticsTest, CutPoissonProbabilities) {
  const auto four = qc::cutPoissonProbabilities(4.0);
  EXPECT_NEAR(four[0], std::exp(-4.0), 1e-15);
  EXPECT_NEAR(four[3], std::exp(-4.0) * 64.0 / 6.0, 1e-15);
  double sum = 0.0;
  for (double p : four) sum += p;
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // With mean 35 the cut holds P(X >= 35) = 1 - P(X <= 34) = 0.5224 (tables: P(X <= 34 | 35)
  // = 0.4776).
  EXPECT_NEAR(qc::cutPoissonProbabilities(35.0)[35], 0.5224, 1e-4);
  const auto zero = qc::cutPoissonProbabilities(0.0);
  EXPECT_EQ(zero[0], 1.0);
  EXPECT_EQ(zero[1], 0.0);
}

// Sums of Bernoulli(0.3) draws: the Chernoff bound is exp(-n D(k/n || 0.3)) by hand, the exact
// probability at the ends, and splitting the draws into groups changes nothing.
TEST(QcStatisticsTest, ChernoffBoundOnBernoulliSums) {
  const double values[] = {0.0, 1.0};
  const double probabilities[] = {0.7, 0.3};
  const qc::DrawGroup all{100.0, values, probabilities};
  const qc::DrawGroup split[] = {{40.0, values, probabilities}, {60.0, values, probabilities}};
  struct Case {
    double observed, logTail;
  };
  // 100 D(0.5 || 0.3) = 50 ln(5/3) + 50 ln(5/7); 100 D(0.1 || 0.3) = 10 ln(1/3) + 90 ln(9/7).
  const Case cases[] = {{50.0, -8.717671},
                        {10.0, -11.632183},
                        {0.0, 100.0 * std::log(0.7)},
                        {100.0, 100.0 * std::log(0.3)},
                        {30.0, 0.0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(qc::chernoffLogTail({&all, 1}, c.observed), c.logTail, 1e-5) << c.observed;
    EXPECT_NEAR(qc::chernoffLogTail(split, c.observed), c.logTail, 1e-5) << c.observed;
    EXPECT_NEAR(qc::binomialLogTail(100, static_cast<std::int64_t>(c.observed), 0.3), c.logTail,
                1e-5)
        << c.observed;
  }
  EXPECT_EQ(qc::chernoffLogTail({&all, 1}, 101.0), -qc::kInfinity);
}

TEST(QcLineTest, CountOfEveryByte) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const std::string_view codes(kCodes);
    const auto at = codes.find(c);
    EXPECT_EQ(qc::countOf(c), at == std::string_view::npos ? -1 : static_cast<int>(at)) << byte;
  }
}

TEST(QcLineTest, MalformedLinesNameTheLineAndTheFault) {
  struct Case {
    const char* line;
    const char* says;
  };
  const Case cases[] = {
      {"         1         1         3 0Z1", "the line has 34 columns; with n = 3 it must have 37"},
      {"         1         1         3 0Z1Y0Z0", "must have 37"},
      {"         1         1         3 0Z1Y0z", "column 37 (locus 3) holds \"z\""},
      {"         1         1         3 0Z1 0Z", "column 35 (locus 2) holds a blank"},
      {"         1         1         3x0Z1Y0Z", "column 31 holds \"x\""},
      {"         1         1         5 0Z1Y0Z0000",
       "5 loci (columns 21-30), but the marker map "
       "has 4"},
      {"         1         1         0 ", "with n = 0 it must have 30"},
      {"         1         1", "the line has 20 columns"},
  };
  for (const Case& c : cases) {
    StreamFixture file(std::string("         1         1         3 0Z1Y0Z\n") + c.line + "\n", 60,
                       "sequences.readdepth");
    std::string_view line;
    qc::ReadCodeLine parsed;
    ASSERT_TRUE(readRecord(file.stream, line));
    qc::parseReadCodeLine(line, file.stream, 4, parsed);
    EXPECT_EQ(parsed.codes, "0Z1Y0Z");
    ASSERT_TRUE(readRecord(file.stream, line));
    const RunStop stop =
        testing_support::expectStop([&] { qc::parseReadCodeLine(line, file.stream, 4, parsed); });
    EXPECT_EQ(stop.number, diag::kReadCodeRecord) << c.line;
    EXPECT_NE(stop.context.find("line 2 of " + file.stream.path), std::string::npos)
        << stop.context;
    EXPECT_NE(stop.context.find(c.says), std::string::npos) << stop.context;
  }
}

// ---------------------------------------------------------------------------------------------
// Verdicts on hand-made tallies. One chip at mean depth 4 and error rate 0.001: the cut at 35
// leaves the moments of Poisson(4) (mean 4, variance 4, sd 2; P(X >= 35) is about 1e-20), so every
// figure below is worked out by hand from those.

qc::RunTally oneChipRun() {
  qc::RunTally tally;
  tally.readDepth = {4.0f};
  tally.errorRate = {0.001f};
  tally.listed = {1};
  tally.chips.resize(1);
  return tally;
}

std::string noLabel(std::int32_t locus) { return "(L" + std::to_string(locus) + ")"; }

const qc::Comparison& checkNamed(const qc::QcReport& report, const std::string& name) {
  for (const qc::Comparison& c : report.chips.at(0).comparisons) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no check named " + name);
}

// Pooled checks: the statistic and the verdict, PASS, SMALL and FAIL, each from figures worked
// out by hand. Mean depth: z = (observed - 4) / (2 / sqrt(n)), shift = |observed - 4| / 2 sd,
// p = erfc(|z| / sqrt 2). Genotype 0 share against e = 0.001f (0.0010000000474975 as a double):
// chi-square (k - n e)^2 / (n e (1 - e)), w = |k / n - e| / sqrt(e (1 - e)).
TEST(QcVerdictTest, PooledChecksKnownAnswers) {
  struct Case {
    const char* name;
    std::int64_t atFour, atFive;  // depth histogram: animal-loci at depth 4 and 5
    std::int64_t reads, counted;  // genotype 0 reads
    const char* check;
    const char* statistic;
    const char* verdict;
    bool pass, small;
  };
  const Case cases[] = {
      // mean 4.03 over 10^6: z = 15, p = 7.3e-51, shift 0.015 sd.
      {"mean shifted 0.015 sd", 970000, 30000, 0, 0, "mean depth",
       "z = 15.00, p = 7.3e-51, shift 0.0150 sd", "FAIL: the mean depth differs from the chip's",
       false, false},
      // mean 4.01 over 10^6: z = 5, p = 5.7e-7 below 1e-6, shift 0.005 sd under the floor.
      {"mean shifted 0.005 sd", 990000, 10000, 0, 0, "mean depth",
       "z = 5.00, p = 5.7e-07, shift 0.0050 sd",
       "SMALL: a departure is detected (p = 5.7e-07) but its effect, a shift of 0.0050 sd, is "
       "below 0.01",
       true, true},
      // mean 4.004 over 10^6: z = 2, p = 0.046.
      {"mean shifted 0.002 sd", 996000, 4000, 0, 0, "mean depth",
       "z = 2.00, p = 0.046, shift 0.0020 sd",
       "PASS: no evidence that the mean depth differs from the chip's (p = 0.046)", true, false},
      // Error 0.0013 where 0.001 is promised, 46.2 million reads: chi-square 4162.2, w 0.00949.
      {"share 0.0013 for 0.001", 1, 1, 46200000, 60060, "genotype 0 reads",
       "chi-square 4162.2 on 1 df, p < 1e-300, w = 0.0095",
       "SMALL: a departure is detected (p < 1e-300) but its effect w = 0.0095 is below 0.01", true,
       true},
      // 70,000 of them: chi-square 12272.9, w 0.0163.
      {"share 0.0015 for 0.001", 1, 1, 46200000, 70000, "genotype 0 reads",
       "chi-square 12272.9 on 1 df, p < 1e-300, w = 0.0163",
       "FAIL: the share differs from the expected one", false, false},
      // 46,700: chi-square 5.4, p = 0.020.
      {"share as promised", 1, 1, 46200000, 46700, "genotype 0 reads",
       "chi-square 5.4 on 1 df, p = 0.020, w = 0.0003",
       "PASS: no evidence that the share differs from the expected one (p = 0.020)", true, false},
  };
  for (const Case& c : cases) {
    qc::RunTally tally = oneChipRun();
    qc::ChipTally& chip = tally.chips[0];
    chip.animals = 1;
    chip.depthHistogram[4] = c.atFour;
    chip.depthHistogram[5] = c.atFive;
    chip.alleles[0] = {c.reads > 0 ? 1 : 0, c.reads, c.counted};
    const qc::QcReport report = qc::judgeRun(tally, noLabel);
    const qc::Comparison& check = checkNamed(report, c.check);
    EXPECT_EQ(check.statistic, c.statistic) << c.name;
    EXPECT_EQ(check.verdict, c.verdict) << c.name;
    EXPECT_EQ(check.pass, c.pass) << c.name;
    EXPECT_EQ(check.small, c.small) << c.name;
  }
}

// The checks of single animals share 1e-6 among their tests: 1,000 animals with reads at
// genotype 1 only make 1,000 tests, each needing p < 1e-9. One animal's 10,000 reads with k
// showing the counted allele have the two-sided Chernoff bound 2 exp(-n D(k/n || 0.5)) (worked
// out apart: k = 5,296 gives 4.9e-8, k = 5,344 gives 1.0e-10); 504,500 of 1,000,000 give
// 5.2e-18 with w = 0.009, under the floor. The others show exactly half.
TEST(QcVerdictTest, AnimalsShareTheBoundByBonferroni) {
  struct Case {
    const char* name;
    std::int64_t reads, counted;
    const char* verdict;
    const char* listed;  // the first animal as listed, or ""
    bool pass;
  };
  const char* bound = "Bonferroni bound over 1,000 tests: each needs p < 1.0e-09";
  const Case cases[] = {
      {"p 4.9e-8 among 1,000", 10000, 5296,
       "PASS: no evidence that any animal differs (Bonferroni bound over 1,000 tests: each needs "
       "p < 1.0e-09)",
       "", true},
      {"p 1.0e-10 among 1,000", 10000, 5344,
       "FAIL: 1 animal differs (Bonferroni bound over 1,000 tests: each needs p < 1.0e-09)",
       "animal 1 (line 1), chip 1: genotype 1 share 0.5344 of 10,000 reads, expected 0.500000 "
       "(p <= 1.0e-10, w = 0.069)",
       false},
      {"p 5.2e-18 with w 0.009", 1000000, 504500,
       "SMALL: a departure is detected in 1 animal (Bonferroni bound over 1,000 tests: each "
       "needs p < 1.0e-09) but each effect is below 0.01",
       "animal 1 (line 1), chip 1: genotype 1 share 0.5045 of 1,000,000 reads, expected "
       "0.500000 (p <= 5.2e-18, w = 0.009)",
       true},
  };
  for (const Case& c : cases) {
    qc::RunTally tally = oneChipRun();
    for (int a = 1; a <= 1000; ++a) {
      qc::AnimalFigures animal;
      animal.animalId = a;
      animal.chip = 1;
      animal.line = a;
      animal.reads[1] = a == 1 ? c.reads : 10000;
      animal.counted[1] = a == 1 ? c.counted : 5000;
      tally.animals.push_back(animal);
    }
    const qc::QcReport report = qc::judgeRun(tally, noLabel);
    EXPECT_EQ(report.animals.tests, 1000) << c.name;
    EXPECT_NE(report.animals.verdict.find(bound), std::string::npos) << c.name;
    EXPECT_EQ(report.animals.verdict, c.verdict) << c.name;
    EXPECT_EQ(report.animals.pass, c.pass) << c.name;
    EXPECT_EQ(report.pass, c.pass) << c.name;
    const auto& listed = c.pass ? report.animals.smallOnes : report.animals.failures;
    EXPECT_EQ(listed.empty() ? "" : listed.front(), c.listed) << c.name;
  }
}

// Shifts of single animals and loci, in standard deviations of the sum: an animal whose 10,000
// drawn loci have depth 0 is (0 - 40,000) / sqrt(40,000) / sqrt(10,000) = 2 sd away; a locus
// with depth 0 in 1,000 animals likewise, and its squared deviations (16 each, expected the
// variance 4, whose own sd is sqrt(2 * 4^2 + 4) = 6) (16 - 4) / 6 = 2 sd.
TEST(QcVerdictTest, ShiftsOfAnimalsAndLoci) {
  qc::RunTally tally = oneChipRun();
  tally.lociCount = 1;
  qc::AnimalFigures dead;
  dead.animalId = 7;
  dead.chip = 1;
  dead.line = 3;
  dead.drawnLoci = 10000;
  tally.animals.push_back(dead);
  tally.loci = {{qc::LocusSums{1000, 0, 0}}};
  tally.lociHeld = 1;
  tally.lociDrawn = 1;
  const qc::QcReport report = qc::judgeRun(tally, noLabel);
  // The animal's depth sum is one test; the locus's depth sum and spread two.
  EXPECT_EQ(report.animals.tests, 1);
  EXPECT_EQ(report.loci.tests, 2);
  ASSERT_EQ(report.animals.failures.size(), 1u);
  EXPECT_EQ(report.animals.failures[0],
            "animal 7 (line 3), chip 1: depth 0 over 10,000 loci, expected 40,000.0 "
            "(p < 1e-300, shift 2.000 sd)");
  ASSERT_EQ(report.loci.failures.size(), 1u);
  // The spread's p is a Chernoff bound over the lattice of squared deviations, not worked out
  // by hand here; its shift is.
  const std::string& locus = report.loci.failures[0];
  EXPECT_TRUE(
      locus.starts_with("locus 1 (L1): depth 0 over 1,000 animals, expected 4,000.0 "
                        "(p < 1e-300, shift 2.000 sd); squared deviation from the chip "
                        "mean 16.00 per animal, expected 4.00 (p "))
      << locus;
  EXPECT_TRUE(locus.ends_with(", shift 2.000 sd)")) << locus;
}

// The summary line counts SMALL checks apart, and its thresholds are the constants'. A share of
// 0.0013 at genotype 0 where 0.001 is promised is SMALL; the depths of a mean 4.01 at two depths
// only fail their histogram and depth-0 checks, and leave the mean SMALL beside them.
TEST(QcVerdictTest, SummaryCountsSmallApart) {
  EXPECT_EQ(qc::criteriaWords(),
            "a pooled check fails on p < 1e-6 with an effect of at least 0.01, a check of single "
            "animals or loci on p < 1e-6 shared among its tests by the Bonferroni bound, an exact "
            "rule on any exception");
  EXPECT_EQ(qc::thresholdText(qc::kStrongEvidence), "1e-6");
  EXPECT_EQ(qc::thresholdText(qc::kSmallestEffect), "0.01");

  qc::RunTally tally = oneChipRun();
  tally.chips[0].animals = 1;
  tally.chips[0].alleles[0] = {1, 46200000, 60060};
  const qc::QcReport small = qc::judgeRun(tally, noLabel);
  EXPECT_TRUE(small.pass);
  EXPECT_EQ(qc::smallCount(small), 1);
  EXPECT_EQ(qc::smallNames(small), "chip 1 genotype 0 reads");
  std::string text, page;
  qc::writeTextReport(text, tally, small, "/run");
  EXPECT_TRUE(
      text.ends_with("\nVerdict: PASS with 1 SMALL. No check found evidence of an effect "
                     "that matters (" +
                     qc::criteriaWords() +
                     "). SMALL (a departure whose effect is below 0.01, not a failure: "
                     "chip 1 genotype 0 reads).\n"))
      << text;
  // The page: the headline, the chip and the check in amber, apart from pass and fail.
  qc::writeSvgReport(page, tally, small, "/run");
  EXPECT_NE(page.find("fill=\"#a05a00\" font-weight=\"bold\">PASS with 1 SMALL: "),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("fill=\"#a05a00\">SMALL</tspan> chip 1: "), std::string::npos) << page;
  EXPECT_NE(page.find("fill=\"#a05a00\">SMALL</tspan> genotype 0 reads: "), std::string::npos)
      << page;

  tally.chips[0].depthHistogram[4] = 990000;
  tally.chips[0].depthHistogram[5] = 10000;
  const qc::QcReport failed = qc::judgeRun(tally, noLabel);
  EXPECT_FALSE(failed.pass);
  EXPECT_EQ(qc::smallCount(failed), 2);
  text.clear();
  qc::writeTextReport(text, tally, failed, "/run");
  EXPECT_TRUE(text.ends_with(
      "\nVerdict: FAIL. These checks disagree with what the run promises: chip 1 depth "
      "histogram; chip 1 depth 0. SMALL (a departure whose effect is below 0.01, not a failure: "
      "chip 1 mean depth; chip 1 genotype 0 reads).\n"))
      << text;
}

// ---------------------------------------------------------------------------------------------
// Whole runs.

void copyRunDirectory(const std::string& from, const TempDir& to, int mode) {
  for (const char* name : {"chips.txt", "chromosome.data", "genotypes.raw", "simseed"}) {
    to.write(name, readFile(from + "/" + name));
  }
  to.write("vorlanth.options", std::to_string(mode) + "\n");
}

testing_support::ProgramResult runQc(const TempDir& dir,
                                     std::initializer_list<std::string> args = {}) {
  return runProgramAt(VORLANTH_QC_BINARY, dir, args);
}

// A finished run's two record files, line by line, for tampering.
struct RunLines {
  std::vector<std::string> genotypes;
  std::vector<std::string> readCodes;
  int chipOf(std::size_t record) const { return std::stoi(readCodes[record].substr(10, 10)); }
  std::string idOf(std::size_t record) const {
    const std::string head = readCodes[record].substr(0, 10);
    return head.substr(head.find_first_not_of(' '));
  }
  std::size_t firstOnChip(int chip) const {
    for (std::size_t r = 0; r < readCodes.size(); ++r) {
      if (chipOf(r) == chip) return r;
    }
    return readCodes.size();
  }
  // Rewrites the pairs of record r: change(genotype, counted, other).
  template <typename Change>
  void rewrite(std::size_t r, Change change) {
    std::string& line = readCodes[r];
    for (std::size_t k = 31; k + 1 < line.size(); k += 2) {
      int a = qc::countOf(line[k]);
      int b = qc::countOf(line[k + 1]);
      change(genotypes[r][31 + (k - 31) / 2], a, b);
      line[k] = kCodes[a];
      line[k + 1] = kCodes[b];
    }
  }
};

RunLines readRunLines(const TempDir& dir) {
  return {testing_support::linesOf(dir.read("genotypes.raw")),
          testing_support::linesOf(dir.read("sequences.readdepth"))};
}

void writeReadCodes(const TempDir& dir, const RunLines& run) {
  std::string text;
  for (const std::string& line : run.readCodes) text += line + "\n";
  dir.write("sequences.readdepth", text);
}

// The label of locus i as the map's record i holds it (its first word).
std::string labelOf(const TempDir& dir, int locus) {
  const auto lines = testing_support::linesOf(dir.read("chromosome.data"));
  const std::string& record = lines.at(static_cast<std::size_t>(locus));
  return record.substr(0, record.find(' '));
}

// The damage users fear, each of which the report must pin on an animal or a locus.
struct Tampering {
  const char* name;
  // Changes the run and returns the text the report must show.
  std::string (*apply)(const TempDir& dir, RunLines& run);
};

std::string animalNamed(const RunLines& run, std::size_t r) {
  return "animal " + run.idOf(r) + " (line " + std::to_string(r + 1) + ")";
}

const Tampering kTamperings[] = {
    {"dead animal: every pair of the first chip-1 animal 0 0",
     [](const TempDir&, RunLines& run) {
       const std::size_t r = run.firstOnChip(1);
       run.rewrite(r, [](char, int& a, int& b) { a = b = 0; });
       return animalNamed(run, r);
     }},
    {"one animal's depths shifted by one",
     [](const TempDir&, RunLines& run) {
       const std::size_t r = run.firstOnChip(1);
       run.rewrite(r, [](char g, int&, int& b) {
         if (g != '5' && b < 35) ++b;
       });
       return animalNamed(run, r);
     }},
    {"one locus emptied in every animal",
     [](const TempDir& dir, RunLines& run) {
       constexpr std::size_t locus = 37;
       for (std::string& line : run.readCodes) {
         if (line.size() > 31 + 2 * locus) line.replace(31 + 2 * (locus - 1), 2, "00");
       }
       return "locus 37 (" + labelOf(dir, 37) + ")";
     }},
    {"counts swapped at genotype 1 wherever the counted allele has more reads",
     [](const TempDir&, RunLines& run) {
       const std::size_t r = run.firstOnChip(1);
       run.rewrite(r, [](char g, int& a, int& b) {
         if (g == '1' && a > b) std::swap(a, b);
       });
       return animalNamed(run, r);
     }},
    {"every pair swapped",
     [](const TempDir&, RunLines& run) {
       for (std::size_t r = 0; r < run.readCodes.size(); ++r) {
         run.rewrite(r, [](char, int& a, int& b) { std::swap(a, b); });
       }
       return std::string("chip 1 genotype 0 reads");
     }},
};

// vorlanth on the run in `dir`, then vorlanth-qc on the intact run and on each tampering.
void checkRunAndTamperings(const TempDir& dir, const std::string& runName) {
  ASSERT_EQ(runProgram(dir).exitStatus, 0) << runName;
  const auto intact = runQc(dir);
  EXPECT_EQ(intact.exitStatus, 0) << runName << "\n" << intact.out << intact.err;
  EXPECT_NE(intact.out.find("\nVerdict: PASS."), std::string::npos) << intact.out;
  EXPECT_EQ(intact.out.find("FAIL"), std::string::npos) << intact.out;
  EXPECT_EQ(intact.err, "");
  const std::string svg = dir.read("vorlanth-qc.svg");
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_TRUE(svg.ends_with("</svg>\n"));

  const RunLines original = readRunLines(dir);
  for (const Tampering& tampering : kTamperings) {
    RunLines run = original;
    const std::string named = tampering.apply(dir, run);
    writeReadCodes(dir, run);
    const auto result = runQc(dir);
    EXPECT_EQ(result.exitStatus, 1) << runName << ", " << tampering.name << "\n" << result.out;
    const std::size_t verdict = result.out.find("\nVerdict: FAIL.");
    ASSERT_NE(verdict, std::string::npos) << runName << ", " << tampering.name;
    EXPECT_NE(result.out.find(named, verdict), std::string::npos)
        << runName << ", " << tampering.name << ": the verdict does not name " << named << "\n"
        << result.out.substr(verdict);
    EXPECT_NE(dir.read("vorlanth-qc.svg").find(named), std::string::npos)
        << runName << ", " << tampering.name;
  }
  writeReadCodes(dir, original);
}

struct RealRun {
  const char* folder;
  int mode;
};

void PrintTo(const RealRun& run, std::ostream* out) { *out << run.folder << " mode " << run.mode; }

class QcRealDataTest : public ::testing::TestWithParam<RealRun> {};

TEST_P(QcRealDataTest, IntactRunPassesAndEachTamperingIsNamed) {
  VORLANTH_REALDATA_OR_SKIP(source, GetParam().folder);
  TempDir dir;
  copyRunDirectory(source, dir, GetParam().mode);
  checkRunAndTamperings(
      dir, std::string(GetParam().folder) + " mode " + std::to_string(GetParam().mode));
}

std::string runName(const ::testing::TestParamInfo<RealRun>& info) {
  return "Mode" + std::to_string(info.param.mode);
}

INSTANTIATE_TEST_SUITE_P(Cattle, QcRealDataTest,
                         ::testing::Values(RealRun{"synbreed-cattle", 0},
                                           RealRun{"synbreed-cattle", 1},
                                           RealRun{"synbreed-cattle", 2}),
                         runName);
INSTANTIATE_TEST_SUITE_P(Mice, QcRealDataTest, ::testing::Values(RealRun{"synbreed-mice", 0}),
                         runName);

// A generated population: 3 chips with odd depths and error rates (one of them error-free),
// animals with every locus and with a part of them, missing genotypes, under every mode.
void writeGeneratedPopulation(const TempDir& dir, int mode) {
  constexpr int loci = 600;
  std::string map = "label chromosome marker locus position nchips c1 c2 c3\n";
  for (int i = 1; i <= loci; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "g%d %d %d %d 0 3 1 %d %d\n", i, 1 + (i - 1) / 200,
                  1 + (i - 1) % 200, i, i % 3 == 0 ? 1 : 0, i <= 300 ? 1 : 0);
    map += line;
  }
  dir.write("chromosome.data", map);
  dir.write("chips.txt",
            "chip a b c d depth error\n1 0 0 0 0 7.5 0.02\n2 0 0 0 0 30.0 0.0\n"
            "3 0 0 0 0 0.7 0.1\n");
  std::mt19937 bits(7);
  std::string genotypes;
  for (int animal = 1; animal <= 300; ++animal) {
    const int chip = 1 + animal % 3;
    const int n = chip == 3 ? 300 : loci;
    char head[40];
    std::snprintf(head, sizeof head, "%10d%10d%10d ", 5000 + animal, chip, n);
    genotypes += head;
    for (int i = 0; i < n; ++i) genotypes += "0112225"[bits() % 7];
    genotypes += "\n";
  }
  dir.write("genotypes.raw", genotypes);
  dir.write("simseed", "seed\n4711\n");
  dir.write("vorlanth.options", std::to_string(mode) + "\n");
}

TEST(QcGeneratedTest, EveryModePassesAndEachTamperingIsNamed) {
  for (int mode : {-1, 0, 1, 2}) {
    TempDir dir;
    writeGeneratedPopulation(dir, mode);
    checkRunAndTamperings(dir, "generated population, mode " + std::to_string(mode));
  }
}

// The example run's report and page, byte for byte, against tests/golden/example.qc.txt and
// example.qc.svg, where the run directory reads RUN-DIRECTORY. The page wraps a title too long
// for its line, so the page is compared only where the path leaves the title on one line, as a
// temporary folder's path does.
TEST(QcGoldenTest, ExampleReportAndPage) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("run").c_str(), 0777), 0);
  const std::string run = dir.file("run");
  for (const char* name :
       {"vorlanth.options", "simseed", "chromosome.data", "chips.txt", "genotypes.raw"}) {
    dir.write("run/" + std::string(name),
              readFile(std::string(VORLANTH_SOURCE_DIR "/examples/") + name));
  }
  ASSERT_EQ(runProgram(dir, {"run"}).exitStatus, 0);
  const auto result = runQc(dir, {"run"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto placed = [&](std::string text) {
    for (std::size_t at = text.find(run); at != std::string::npos; at = text.find(run, at)) {
      text.replace(at, run.size(), "RUN-DIRECTORY");
    }
    return text;
  };
  const std::string golden = VORLANTH_SOURCE_DIR "/tests/golden/";
  EXPECT_EQ(placed(result.out), readFile(golden + "example.qc.txt")) << "the QC report moved";
  if (run.size() > 40) GTEST_SKIP() << run << " is too long for the page's title line";
  EXPECT_EQ(placed(dir.read("run/vorlanth-qc.svg")), readFile(golden + "example.qc.svg"))
      << "the QC page moved";
}

TEST(QcGeneratedTest, PageGoesWhereAsked) {
  TempDir dir;
  writeGeneratedPopulation(dir, 0);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const auto result = runQc(dir, {"--svg", "report.svg"});
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_TRUE(dir.exists("report.svg"));
  EXPECT_FALSE(dir.exists("vorlanth-qc.svg"));
}

// The per-locus sums gathered a block of loci at a time (one more pass over the run per block)
// give the report and page of one pass, byte for byte: blocks of 1 locus, blocks that split the
// records of chip 3 (300 loci) and a last short block, on a run whose loci 5 and 400 fail (every
// read there removed), so that failing loci of every block are listed in order.
TEST(QcGeneratedTest, ReportIsTheSameForAnyBlockOfLoci) {
  TempDir dir;
  writeGeneratedPopulation(dir, 0);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  std::vector<std::string> codes = testing_support::linesOf(dir.read("sequences.readdepth"));
  std::string text;
  for (std::string& line : codes) {
    for (std::size_t locus : {5u, 400u}) {
      const std::size_t at = 31 + 2 * (locus - 1);
      if (at + 1 < line.size()) line[at] = line[at + 1] = '0';
    }
    text += line + "\n";
  }
  dir.write("sequences.readdepth", text);
  const auto whole = runQc(dir, {"--svg", "whole.svg"});
  ASSERT_EQ(whole.exitStatus, 1) << whole.err;
  ASSERT_NE(whole.out.find("locus 400 "), std::string::npos) << whole.out;
  for (const char* block : {"1", "7", "250", "599"}) {
    const auto blocks = runQc(dir, {"--block-loci", block, "--svg", "blocks.svg"});
    EXPECT_EQ(blocks.exitStatus, 1) << block << blocks.err;
    EXPECT_EQ(blocks.out, whole.out) << "blocks of " << block << " loci";
    EXPECT_EQ(dir.read("blocks.svg"), dir.read("whole.svg")) << "blocks of " << block << " loci";
  }
}

// With the run's animal table, a failing animal is named by its name beside its id.
TEST(QcGeneratedTest, FailuresNamedByTheRunsTables) {
  TempDir dir;
  writeGeneratedPopulation(dir, 0);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const std::vector<std::string> genotypes = testing_support::linesOf(dir.read("genotypes.raw"));
  std::string animals = "id\tfamily\tname\tchip\tn\n";
  for (const std::string& line : genotypes) {
    const std::string id = std::to_string(std::stoi(line.substr(0, 10)));
    animals += id + "\t0\tcow" + id + "\t" + std::to_string(std::stoi(line.substr(10, 10))) + "\t" +
               std::to_string(std::stoi(line.substr(20, 10))) + "\n";
  }
  dir.write("animals.txt", animals);
  // Every read of the fifth animal gone: its depths fail.
  std::vector<std::string> codes = testing_support::linesOf(dir.read("sequences.readdepth"));
  for (std::size_t k = 31; k < codes[4].size(); ++k) codes[4][k] = '0';
  std::string text;
  for (const std::string& line : codes) text += line + "\n";
  dir.write("sequences.readdepth", text);
  const auto result = runQc(dir);
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  const std::string id = std::to_string(std::stoi(genotypes[4].substr(0, 10)));
  EXPECT_NE(result.out.find("animal " + id + " cow" + id + " (line 5)"), std::string::npos)
      << result.out;
}

TEST(QcGeneratedTest, ChipTwoRulesAreCountedApart) {
  TempDir dir;
  writeGeneratedPopulation(dir, 2);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const auto intact = runQc(dir);
  ASSERT_EQ(intact.exitStatus, 0) << intact.out;
  // Chip 3 animals hold 300 of 600 loci: all at depth 35, so nothing is left to the Poisson
  // draw. Chip 2 animals hold every locus: their 200 chip-2 loci (every third) are set to 35.
  EXPECT_NE(intact.out.find("mean depth: 0.0000 over 0 animal-loci"), std::string::npos)
      << intact.out;
  EXPECT_NE(intact.out.find("depth 35 by the chip-2 rules"), std::string::npos);
  // Depths of 35 where the chip-2 rules set them: shifting one of them breaks the exact rule.
  std::string text = dir.read("sequences.readdepth");
  const std::size_t chipThree = text.find("         3       300 ");
  ASSERT_NE(chipThree, std::string::npos);
  std::size_t k = chipThree - 10 + 31;
  while (text[k] == '0' && text[k + 1] == '0') k += 2;  // a locus with reads, not missing
  const std::string_view codes(kCodes);
  if (text[k] == '0') ++k;
  text[k] = kCodes[codes.find(text[k]) - 1];
  dir.write("sequences.readdepth", text);
  const auto broken = runQc(dir);
  EXPECT_EQ(broken.exitStatus, 1);
  EXPECT_NE(broken.out.find("chip 3 depth 35 by the chip-2 rules"), std::string::npos)
      << broken.out;
}

TEST(QcFileTest, MismatchedFilesStopNamingTheLine) {
  TempDir base;
  writeGeneratedPopulation(base, 1);
  ASSERT_EQ(runProgram(base).exitStatus, 0);
  const std::string readCodes = base.read("sequences.readdepth");
  const std::size_t second = readCodes.find('\n') + 1;
  const std::size_t third = readCodes.find('\n', second) + 1;
  struct Case {
    std::string content;
    int line;
    std::string says;
  };
  std::string otherId = readCodes;
  otherId.replace(second + 6, 4, "9999");
  std::string badCode = readCodes;
  badCode[second + 40] = '*';
  std::string longer = readCodes;
  longer.insert(third - 1, "00");
  const Case cases[] = {
      {readCodes.substr(0, third), 3,
       "the file ends after 2 records, but genotypes.raw has record 3 (animal 5003): an "
       "interrupted run?"},
      {readCodes + readCodes.substr(0, second), 301,
       "genotypes.raw ends after 300 records, but this file goes on"},
      {otherId, 2,
       "animal 9999, chip 3, n 300; line 2 of genotypes.raw has animal 5002, chip 3, n 300"},
      {badCode, 2, "column 41 (locus 5) holds \"*\"; read counts are written 0-9, A-Z"},
      {longer, 2, "the line has 633 columns; with n = 300 it must have 631"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeGeneratedPopulation(dir, 1);
    dir.write("sequences.readdepth", c.content);
    dir.write(".vorlanth-run", base.read(".vorlanth-run"));  // the same inputs' run
    const auto result = runQc(dir);
    EXPECT_EQ(result.exitStatus, diag::kReadCodeRecord) << c.says;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(
        result.err.starts_with("zevrik: severe (121): read-code record does not match, "
                               "unit 60, file " +
                               dir.file("sequences.readdepth") + "\n"))
        << result.err;
    EXPECT_NE(result.err.find("\n  line " + std::to_string(c.line) + " of " +
                              dir.file("sequences.readdepth") + ": " + c.says + "\n"),
              std::string::npos)
        << result.err;
  }
}

TEST(QcFileTest, MissingOutputIsNamedAndNotCreated) {
  TempDir dir;
  writeGeneratedPopulation(dir, 0);
  const auto result = runQc(dir);
  EXPECT_EQ(result.exitStatus, diag::kMissingInput);
  EXPECT_TRUE(result.err.starts_with("zevrik: severe (120): no such file, unit 60, file " +
                                     dir.file("sequences.readdepth") + "\n"))
      << result.err;
  EXPECT_FALSE(dir.exists("sequences.readdepth"));
  EXPECT_FALSE(dir.exists("vorlanth-qc.svg"));
}

// Every write is checked: a console that cannot take the report, or a page that cannot be put in
// place, stops with 38, and no partial or temporary page is left behind.
TEST(QcFileTest, OutputsThatCannotBeWrittenStopWith38) {
  TempDir dir;
  writeGeneratedPopulation(dir, 0);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const std::string command =
      "cd '" + dir.path() + "' && '" VORLANTH_QC_BINARY "' > /dev/full 2> err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), diag::kWriteFailure);
  EXPECT_TRUE(dir.read("err.txt").starts_with("zevrik: severe (38): "));
  EXPECT_TRUE(dir.exists("vorlanth-qc.svg"));  // written whole before the console

  // A directory where the page should go: the page is written, then cannot be renamed there;
  // the report still goes out.
  ASSERT_EQ(::mkdir(dir.file("page.svg").c_str(), 0777), 0);
  const auto blocked = runQc(dir, {"--svg", "page.svg"});
  EXPECT_EQ(blocked.exitStatus, diag::kWriteFailure) << blocked.err;
  EXPECT_TRUE(blocked.err.starts_with("zevrik: severe (38): ")) << blocked.err;
  EXPECT_NE(blocked.out.find("\nVerdict: PASS."), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

TEST(QcFileTest, RunDirectoryAsArgument) {
  TempDir dir;
  writeGeneratedPopulation(dir, 0);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  TempDir elsewhere;
  const auto result = runQc(elsewhere, {dir.path()});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("vorlanth-qc: " + dir.path() + "\n"));
  EXPECT_TRUE(dir.exists("vorlanth-qc.svg"));
}

}  // namespace
}  // namespace vorlanth
