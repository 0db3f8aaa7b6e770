// Per-chromosome work: a region as a user writes it, vorlanth-vcf writing the loci of one region
// (the same records as the whole export holds there), and vorlanth-eval scoring per region and
// merging the tallies into exactly the outputs of one whole score.
#include "finished/region.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::linesOf;
using testing_support::runProgramAt;
using testing_support::TempDir;

TEST(RegionTest, ParsedAsBcftoolsReadsARegion) {
  constexpr std::int64_t kEnd = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* text;
    bool valid;
    const char* chromosome;
    std::int64_t from, to;
  } cases[] = {
      {"7", true, "7", 1, kEnd},
      {"X", true, "X", 1, kEnd},
      {"chr12:1000-2000", true, "chr12", 1000, 2000},
      {"2:5-5", true, "2", 5, 5},
      {"2:500-", true, "2", 500, kEnd},
      {"HLA:A:1-9", true, "HLA:A", 1, 9},         // the last ':' starts the range
      {"chrUn:abc", true, "chrUn:abc", 1, kEnd},  // no range after ':': part of the name
      {":1-5", true, ":1-5", 1, kEnd},
      {"", false, "", 0, 0},
      {"2:0-5", false, "", 0, 0},
      {"2:9-5", false, "", 0, 0},
      {"2:1-99999999999999999999", false, "", 0, 0},
  };
  for (const auto& c : cases) {
    Region region;
    const std::string why = parseRegion(c.text, region);
    EXPECT_EQ(why.empty(), c.valid) << c.text << ": " << why;
    if (!c.valid || !why.empty()) continue;
    EXPECT_EQ(region.chromosome, c.chromosome) << c.text;
    EXPECT_EQ(region.from, c.from) << c.text;
    EXPECT_EQ(region.to, c.to) << c.text;
    EXPECT_EQ(regionText(region), c.text) << c.text;
  }
  Region region;
  ASSERT_EQ(parseRegion("3:10-20", region), "");
  EXPECT_TRUE(inRegion(region, "3", 10));
  EXPECT_TRUE(inRegion(region, "3", 20));
  EXPECT_FALSE(inRegion(region, "3", 21));
  EXPECT_FALSE(inRegion(region, "30", 15));
}

#ifdef VORLANTH_VCF_BINARY
// A generated run of three chromosomes, simulated, in a fresh folder.
class RegionRunTest : public testing::Test {
 protected:
  void SetUp() override {
    step(VORLANTH_POPULATION_BINARY,
         {"--out",         dir.path(), "--animals",       "60",          "--loci", "300",
          "--chromosomes", "3",        "--chromosome-mb", "2",           "--mode", "0",
          "--seed",        "3",        "--chip",          "2.0:0.005:1", "--chip", "0.5:0.005:1",
          "--group",       "1:0.5:1",  "--group",         "2:0.5:1"});
    step(VORLANTH_BINARY, {});
  }
  void step(const char* program, const std::vector<std::string>& args) {
    const auto done = runProgramAt(program, dir, args);
    ASSERT_EQ(done.exitStatus, 0) << program << ": " << done.err;
  }
  // The records of a plain VCF (no header line), those of `chromosome` alone when given, and
  // between `from` and `to`.
  std::string records(const std::string& name, const std::string& chromosome = "",
                      std::int64_t from = 1, std::int64_t to = INT64_MAX) const {
    std::string kept;
    for (const std::string& line : linesOf(dir.read(name))) {
      if (line.empty() || line[0] == '#') continue;
      const std::size_t tab = line.find('\t');
      const std::int64_t pos = std::stoll(line.substr(tab + 1));
      if (!chromosome.empty() && (line.substr(0, tab) != chromosome || pos < from || pos > to)) {
        continue;
      }
      kept += line + "\n";
    }
    return kept;
  }
  TempDir dir;
};

// A region's records are the whole export's records there, byte for byte, in every field and
// in the truth; the sequence layout keeps the region's columns.
TEST_F(RegionRunTest, VcfWritesTheWholeExportsRecordsOfARegion) {
  const std::vector<std::string> fields = {"--fields", "GT:AD:DP:PL:GQ:GP:DS", "--info", "AF,DP"};
  std::vector<std::string> whole = {"-o", "whole.vcf", "--truth", "truth.vcf"};
  whole.insert(whole.end(), fields.begin(), fields.end());
  step(VORLANTH_VCF_BINARY, whole);
  const std::string allRecords = records("whole.vcf");
  ASSERT_EQ(linesOf(allRecords).size(), 300u);
  std::string joined;
  for (const char* chromosome : {"1", "2", "3"}) {
    std::vector<std::string> part = {"-o",       "part.vcf", "--truth",      "part-truth.vcf",
                                     "--region", chromosome, "--block-loci", "7"};
    part.insert(part.end(), fields.begin(), fields.end());
    step(VORLANTH_VCF_BINARY, part);
    EXPECT_EQ(records("part.vcf"), records("whole.vcf", chromosome)) << chromosome;
    EXPECT_EQ(records("part-truth.vcf"), records("truth.vcf", chromosome)) << chromosome;
    joined += records("part.vcf");
  }
  EXPECT_EQ(joined, allRecords);
  // A range within a chromosome.
  step(VORLANTH_VCF_BINARY, {"-o", "range.vcf", "--region", "2:100000-900000"});
  step(VORLANTH_VCF_BINARY, {"-o", "plain.vcf"});
  const std::string range = records("range.vcf");
  EXPECT_EQ(range, records("plain.vcf", "2", 100000, 900000));
  EXPECT_FALSE(range.empty());
  // The sequence layout: the region's loci of each animal.
  step(VORLANTH_VCF_BINARY, {"--format", "seq", "-o", "whole.seq"});
  step(VORLANTH_VCF_BINARY, {"--format", "seq", "-o", "part.seq", "--region", "3"});
  std::vector<int> third;  // the loci of chromosome 3, 0-based
  int locus = 0;
  for (const std::string& line : linesOf(records("whole.vcf"))) {
    if (line.substr(0, 2) == "3\t") third.push_back(locus);
    ++locus;
  }
  const auto wholeLines = linesOf(dir.read("whole.seq"));
  const auto partLines = linesOf(dir.read("part.seq"));
  ASSERT_EQ(wholeLines.size(), partLines.size());
  for (std::size_t k = 0; k < wholeLines.size(); ++k) {
    std::vector<std::string> values;
    std::size_t start = 0;
    for (std::size_t blank = 0; blank != std::string::npos; start = blank + 1) {
      blank = wholeLines[k].find(' ', start);
      values.push_back(wholeLines[k].substr(start, blank - start));
    }
    std::string expected = values[0];
    for (const int l : third) expected += " " + values[static_cast<std::size_t>(l) + 1];
    EXPECT_EQ(partLines[k], expected) << "line " << k + 1;
  }
  // A chromosome without loci stops before any file is written.
  const auto none = runProgramAt(VORLANTH_VCF_BINARY, dir, {"-o", "none.vcf", "--region", "4"});
  EXPECT_EQ(none.exitStatus, 96);
  EXPECT_NE(none.err.find("region holds no locus of the run, unit 20"), std::string::npos)
      << none.err;
  EXPECT_FALSE(dir.exists("none.vcf"));
}

// The tallies of each chromosome's result, merged, give the report and every table of one
// score of the whole result byte for byte (the report's first line names what was scored).
TEST_F(RegionRunTest, MergedTalliesOfTheChromosomesEqualTheWholeScore) {
  const std::vector<std::string> fields = {"--fields", "GT:DS:GP"};
  step(VORLANTH_VCF_BINARY, {"-o", "whole.vcf.gz", "--fields", "GT:DS:GP"});
  std::string targets;
  for (const std::string& line : linesOf(dir.read("genotypes.raw"))) {
    const int id = std::stoi(line.substr(0, 10));
    if (id % 3 != 0) targets += std::to_string(id) + "\n";
  }
  dir.write("targets.txt", targets);
  const std::vector<std::string> common = {"--samples",   "targets.txt", "--af-bins",
                                           "0.1,0.3,0.5", "--threads",   "2"};
  std::filesystem::create_directory(dir.file("whole"));
  std::filesystem::create_directory(dir.file("merged"));
  std::vector<std::string> whole = common;
  whole.insert(whole.end(), {"--tsv", "whole", "--svg", "whole/page.svg", "whole.vcf.gz"});
  const auto wholeScore = runProgramAt(VORLANTH_EVAL_BINARY, dir, whole);
  ASSERT_EQ(wholeScore.exitStatus, 0) << wholeScore.err;
  std::vector<std::string> merge = {"--tsv", "merged", "--svg", "merged/page.svg"};
  for (const char* chromosome : {"1", "2", "3"}) {
    const std::string result = std::string("c") + chromosome + ".vcf.gz";
    step(VORLANTH_VCF_BINARY, {"-o", result, "--fields", "GT:DS:GP", "--region", chromosome});
    std::vector<std::string> part = common;
    part.insert(part.end(),
                {"--region", chromosome, "--tallies", std::string("c") + chromosome + ".tallies",
                 "--block-loci", "11", "--svg", "/dev/null", result});
    step(VORLANTH_EVAL_BINARY, part);
    merge.insert(merge.end(), {"--merge", std::string("c") + chromosome + ".tallies"});
  }
  const auto merged = runProgramAt(VORLANTH_EVAL_BINARY, dir, merge);
  ASSERT_EQ(merged.exitStatus, 0) << merged.err;
  for (const char* table : {"summary.tsv", "by_bin.tsv", "by_animal.tsv", "by_locus.tsv",
                            "by_depth.tsv", "by_chip.tsv"}) {
    EXPECT_EQ(dir.read(std::string("merged/") + table), dir.read(std::string("whole/") + table))
        << table;
  }
  const auto afterFirstLine = [](const std::string& text) { return text.substr(text.find('\n')); };
  EXPECT_EQ(afterFirstLine(merged.out), afterFirstLine(wholeScore.out));
  EXPECT_NE(wholeScore.out.find("Scored: 40 of 60 animals"), std::string::npos) << wholeScore.out;

  // A locus in two files, and a file of another run or cut short, are refused.
  const auto twice = runProgramAt(VORLANTH_EVAL_BINARY, dir,
                                  {"--svg", "/dev/null", "--merge", "c1.tallies", "--merge",
                                   "c2.tallies", "--merge", "c1.tallies"});
  EXPECT_EQ(twice.exitStatus, 97);
  EXPECT_NE(twice.err.find("is scored in another tallies file too"), std::string::npos)
      << twice.err;
  const std::string text = dir.read("c2.tallies");
  dir.write("cut.tallies", text.substr(0, text.size() - 4));
  const auto cut =
      runProgramAt(VORLANTH_EVAL_BINARY, dir, {"--svg", "/dev/null", "--merge", "cut.tallies"});
  EXPECT_EQ(cut.exitStatus, 97) << cut.err;
  std::string other = text;
  other.replace(other.find("loci\t300"), 8, "loci\t301");
  dir.write("other.tallies", other);
  const auto foreign =
      runProgramAt(VORLANTH_EVAL_BINARY, dir, {"--svg", "/dev/null", "--merge", "other.tallies"});
  EXPECT_EQ(foreign.exitStatus, 97) << foreign.err;
  // Scoring a region without loci stops as vorlanth-vcf does.
  const auto none = runProgramAt(VORLANTH_EVAL_BINARY, dir, {"--region", "1:1-2", "whole.vcf.gz"});
  EXPECT_EQ(none.exitStatus, 96) << none.err;
  // A chromosome's score of another chromosome's result scores nothing: a failure, as for a
  // whole score, not a report of nothing compared.
  const auto elsewhere = runProgramAt(VORLANTH_EVAL_BINARY, dir,
                                      {"--region", "2", "--tallies", "wrong.tallies", "--svg",
                                       "/dev/null", "c1.vcf.gz"});
  EXPECT_EQ(elsewhere.exitStatus, 94) << elsewhere.err;
  EXPECT_NE(elsewhere.err.find("no site of the result is a scored locus"), std::string::npos)
      << elsewhere.err;
  EXPECT_FALSE(dir.exists("wrong.tallies"));
}
#endif  // VORLANTH_VCF_BINARY

}  // namespace
}  // namespace vorlanth
