// The edges of the rules that decide what a user concludes from the companion programs: which
// site and animal a result's record is matched to, which values are refused, which loci a chip
// holds, and what the checks of a run call a failure. Each case is worked out by hand from the
// rule as the README states it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "eval/eval.h"
#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::linesOf;
using testing_support::runProgram;
using testing_support::runProgramAt;
using testing_support::TempDir;

// summary.tsv as name -> value.
std::map<std::string, std::string> summaryOf(const std::string& table) {
  std::map<std::string, std::string> values;
  for (const std::string& line : linesOf(table)) {
    const std::size_t tab = line.find('\t');
    values[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return values;
}

// A run of `animals` independent animals and `loci` loci on two chromosomes, simulated.
void makeRun(const TempDir& dir, int animals, int loci) {
  const auto made = runProgramAt(VORLANTH_POPULATION_BINARY, dir,
                                 {"--out", dir.path(), "--model", "independent", "--animals",
                                  std::to_string(animals), "--loci", std::to_string(loci),
                                  "--chromosomes", "2", "--seed", "4"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const auto simulated = runProgram(dir);
  ASSERT_EQ(simulated.exitStatus, 0) << simulated.err;
}

// Each tab-separated line of a VCF's body with its column `column` (0-based) set to `value`.
std::string withColumn(const std::string& vcf, std::size_t column, const std::string& value) {
  std::string out;
  for (const std::string& line : linesOf(vcf)) {
    if (line.starts_with("#")) {
      out += line + "\n";
      continue;
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    fields[column] = value;
    for (std::size_t f = 0; f < fields.size(); ++f) out += (f > 0 ? "\t" : "") + fields[f];
    out += "\n";
  }
  return out;
}

// Bin edges rise strictly: an edge given twice would make a bin that holds no frequency, so it is
// refused like edges that fall.
TEST(EvalMatchingTest, FrequencyEdgesRiseStrictly) {
  std::vector<double> edges;
  EXPECT_EQ(eval::parseFrequencyEdges("0.1,0.2,0.5", edges), "");
  for (const char* given : {"0.1,0.1,0.5", "0.05,0.2,0.2,0.5", "0.5,0.5"}) {
    EXPECT_EQ(eval::parseFrequencyEdges(given, edges), "bin edges increase") << given;
  }
}

#ifdef VORLANTH_VCF_BINARY
// A record without an id is matched by its place; a place that two or more loci of the run share
// names none of them, however many share it, so that a record is never scored against a locus
// picked among several.
TEST(EvalMatchingTest, PlaceSharedByLociMatchesNone) {
  if (!eval::vcfReaderBuilt()) GTEST_SKIP() << "built without htslib: no VCF reader";
  TempDir dir;
  makeRun(dir, 8, 12);
  // Loci 1-2 share 7:100, loci 3-5 share 7:300, the other seven have places of their own.
  std::string sites = "locus\tchrom\tpos\tid\tref\talt\n";
  for (int l = 1; l <= 12; ++l) {
    const int pos = l <= 2 ? 100 : l <= 5 ? 300 : l * 100;
    sites += std::to_string(l) + "\t7\t" + std::to_string(pos) + "\trs" + std::to_string(l) +
             "\tA\tG\n";
  }
  dir.write("sites.txt", sites);
  const auto exported =
      runProgramAt(VORLANTH_VCF_BINARY, dir, {"-o", "calls.vcf", "--truth", "truth.vcf"});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  // With its ids the truth matches every locus; without them, the five records at shared places
  // match none (they are unmatched, not repeated), and their loci are absent from the result.
  struct Case {
    const char* name;
    bool ids;
    const char* unmatched;
    const char* absent;
  };
  for (const Case& c : {Case{"ids", true, "0", "0"}, Case{"no ids", false, "5", "5"}}) {
    const std::string truth = dir.read("truth.vcf");
    dir.write("result.vcf", c.ids ? truth : withColumn(truth, 2, "."));
    const auto scored = runProgramAt(VORLANTH_EVAL_BINARY, dir, {"--tsv", ".", "result.vcf"});
    ASSERT_EQ(scored.exitStatus, 0) << c.name << "\n" << scored.err;
    auto summary = summaryOf(dir.read("summary.tsv"));
    EXPECT_EQ(summary["unmatched_sites"], c.unmatched) << c.name;
    EXPECT_EQ(summary["repeated_sites"], "0") << c.name;
    EXPECT_EQ(summary["absent_loci"], c.absent) << c.name;
    EXPECT_EQ(summary["concordance"], "1.000000") << c.name;
  }
}
#endif  // VORLANTH_VCF_BINARY

}  // namespace
}  // namespace vorlanth
