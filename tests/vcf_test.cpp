// vorlanth-vcf: the VCF read back through bcftools gives the counts of sequences.readdepth for
// every animal and locus, in one block of loci or in many, compressed and indexed or plain.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

// Builds without the converter (a cross build without htslib for the target) leave these out.
#ifdef VORLANTH_VCF_BINARY

namespace vorlanth {
namespace {

using testing_support::linesOf;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::runProgramAt;
using testing_support::TempDir;

constexpr const char* kBcftools = VORLANTH_BCFTOOLS_PROGRAM;
constexpr const char* kCodes = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

int countOfCode(char c) { return static_cast<int>(std::string_view(kCodes).find(c)); }

// What `bcftools query -f '%CHROM %POS %ID[ %SAMPLE=%AD/%DP]\n'` must print, worked out from
// sequences.readdepth and the map directly: per locus, per animal the two counts and their sum,
// or "." where the animal's record ends before the locus.
std::string expectedQuery(const std::string& readCodes, const std::vector<std::string>& sites) {
  const std::vector<std::string> records = linesOf(readCodes);
  std::vector<std::string> names;
  std::vector<int> counts;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const int id = std::stoi(records[r].substr(0, 10));
    int times = 1;
    for (std::size_t before = 0; before < r; ++before) {
      times += std::stoi(records[before].substr(0, 10)) == id;
    }
    char name[40];
    if (times > 1) {
      std::snprintf(name, sizeof name, " %d_%d=", id, times);
    } else {
      std::snprintf(name, sizeof name, " %d=", id);
    }
    names.push_back(name);
    counts.push_back(std::stoi(records[r].substr(20, 10)));
  }
  std::string out;
  for (std::size_t locus = 0; locus < sites.size(); ++locus) {
    out += sites[locus];
    for (std::size_t r = 0; r < records.size(); ++r) {
      const std::string& record = records[r];
      out += names[r];
      if (static_cast<int>(locus) >= counts[r]) {
        out += "./.";
        continue;
      }
      const int a = countOfCode(record[31 + 2 * locus]);
      const int b = countOfCode(record[32 + 2 * locus]);
      char pair[16];
      std::snprintf(pair, sizeof pair, "%d,%d/%d", a, b, a + b);
      out += pair;
    }
    out += "\n";
  }
  return out;
}

std::string query(const TempDir& dir, const std::string& file,
                  std::initializer_list<std::string> extra = {}) {
  std::vector<std::string> args{"query", "-f", "%CHROM %POS %ID[ %SAMPLE=%AD/%DP]\\n"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file);
  // runProgramAt takes an initializer list; spell out the two shapes used here.
  testing_support::ProgramResult result;
  if (args.size() == 4) {
    result = runProgramAt(kBcftools, dir, {args[0], args[1], args[2], args[3]});
  } else {
    result = runProgramAt(kBcftools, dir, {args[0], args[1], args[2], args[3], args[4], args[5]});
  }
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  return result.out;
}

// A small population: 2 chromosomes, positions given for chromosome 2 only, one animal twice,
// one animal with half of the loci and one with none.
void writePopulation(const TempDir& dir) {
  std::string map = "label chromosome marker locus position nchips c1 c2\n";
  for (int i = 1; i <= 30; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "loc%d %d %d %d %d 2 1 %d\n", i, i <= 12 ? 1 : 2,
                  i <= 12 ? i : i - 12, i, i <= 12 ? 0 : 1000 * i, i % 2);
    map += line;
  }
  dir.write("chromosome.data", map);
  dir.write("chips.txt", "chip a b c d depth error\n1 0 0 0 0 6.0 0.01\n2 0 0 0 0 20.0 0.1\n");
  dir.write("genotypes.raw",
            "        11         1        30 012012012012012012012012012555\n"
            "        12         2        30 222222222222222000000000000111\n"
            "        11         2        30 101010101010101010101010101010\n"
            "        13         1        15 012501250125012\n"
            "        14         2         0\n");
  dir.write("simseed", "seed\n99\n");
  dir.write("vorlanth.options", "0\n");
}

std::vector<std::string> populationSites() {
  std::vector<std::string> sites;
  for (int i = 1; i <= 30; ++i) {
    char site[40];
    std::snprintf(site, sizeof site, "%d %d loc%d", i <= 12 ? 1 : 2, i <= 12 ? i : 1000 * i, i);
    sites.push_back(site);
  }
  return sites;
}

TEST(VcfTest, CountsReadBackThroughBcftoolsInOneBlockOrMany) {
  VORLANTH_PROGRAM_OR_SKIP(kBcftools, "bcftools");
  TempDir dir;
  writePopulation(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const std::string expected = expectedQuery(dir.read("sequences.readdepth"), populationSites());

  const auto whole = runProgramAt(VORLANTH_VCF_BINARY, dir, {});
  ASSERT_EQ(whole.exitStatus, 0) << whole.err;
  EXPECT_TRUE(dir.exists("sequences.vcf.gz.tbi"));
  EXPECT_EQ(query(dir, "sequences.vcf.gz"), expected);

  const auto blocks =
      runProgramAt(VORLANTH_VCF_BINARY, dir,
                   {"-o", "blocks.vcf", "--block-loci", "7", "--ref", "A", "--alt", "C"});
  ASSERT_EQ(blocks.exitStatus, 0) << blocks.err;
  EXPECT_FALSE(dir.exists("blocks.vcf.tbi"));
  EXPECT_EQ(query(dir, "blocks.vcf"), expected);
  const std::string text = dir.read("blocks.vcf");
  EXPECT_TRUE(text.starts_with("##fileformat=VCFv4.2\n"));
  EXPECT_NE(
      text.find("\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t11\t12\t11_2\t13\t14\n"),
      std::string::npos);
  EXPECT_NE(text.find("\n2\t13000\tloc13\tA\tC\t.\t.\t.\tAD:DP\t"), std::string::npos);

  // The index answers a region: chromosome 2 from position 20000 on holds loci 20 to 30.
  const auto region = query(dir, "sequences.vcf.gz", {"-r", "2:20000-"});
  const std::vector<std::string> all = linesOf(expected);
  std::string tail;
  for (std::size_t k = 19; k < all.size(); ++k) tail += all[k] + "\n";
  EXPECT_EQ(region, tail);
}

TEST(VcfTest, ZeroDepthIsZeroNotMissing) {
  TempDir dir;
  writePopulation(dir);
  // Chip 1 at depth 0: every read count is 0 and must be written as 0,0 and 0.
  dir.write("chips.txt", "chip a b c d depth error\n1 0 0 0 0 0.0 0.01\n2 0 0 0 0 0.0 0.1\n");
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  ASSERT_EQ(runProgramAt(VORLANTH_VCF_BINARY, dir, {"-o", "zero.vcf"}).exitStatus, 0);
  const std::vector<std::string> lines = linesOf(dir.read("zero.vcf"));
  EXPECT_EQ(lines.back(),
            "2\t30000\tloc30\tN\t<OTHER>\t.\t.\t.\tAD:DP\t0,0:0\t0,0:0\t0,0:0\t.:.\t.:.");
}

TEST(VcfTest, RealCattleCountsForEveryAnimalAndLocus) {
  VORLANTH_PROGRAM_OR_SKIP(kBcftools, "bcftools");
  VORLANTH_REALDATA_OR_SKIP(from, "synbreed-cattle");
  TempDir dir;
  for (const char* name : {"chips.txt", "chromosome.data", "genotypes.raw", "simseed"}) {
    dir.write(name, readFile(from + "/" + name));
  }
  dir.write("vorlanth.options", "1\n");
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  ASSERT_EQ(runProgramAt(VORLANTH_VCF_BINARY, dir, {"-o", "cattle.vcf.gz"}).exitStatus, 0);
  // Cattle map: 29 chromosomes of 250 markers, fifth value 0, so POS is the marker number.
  std::vector<std::string> sites;
  for (int i = 0; i < 7250; ++i) {
    char site[40];
    std::snprintf(site, sizeof site, "%d %d SNP_%d", 1 + i / 250, 1 + i % 250, i + 1);
    sites.push_back(site);
  }
  EXPECT_TRUE(query(dir, "cattle.vcf.gz") == expectedQuery(dir.read("sequences.readdepth"), sites));
  const auto view = runProgramAt(kBcftools, dir, {"view", "-H", "cattle.vcf.gz"});
  EXPECT_EQ(view.exitStatus, 0);
  EXPECT_EQ(linesOf(view.out).size(), 7250u);
}

TEST(VcfTest, MissingOrMalformedInputStops) {
  TempDir dir;
  writePopulation(dir);
  const auto missing = runProgramAt(VORLANTH_VCF_BINARY, dir, {});
  EXPECT_EQ(missing.exitStatus, diag::kMissingInput);
  EXPECT_TRUE(missing.err.starts_with("zevrik: severe (120): no such file, unit 60, file " +
                                      dir.file("sequences.readdepth")));
  EXPECT_FALSE(dir.exists("sequences.readdepth"));
  dir.write("sequences.readdepth", "        11         1         2 0Z1\n");
  const auto malformed = runProgramAt(VORLANTH_VCF_BINARY, dir, {});
  EXPECT_EQ(malformed.exitStatus, diag::kReadCodeRecord);
  EXPECT_NE(malformed.err.find("line 1 of " + dir.file("sequences.readdepth") +
                               ": the line has 34 columns; with n = 2 it must have 35"),
            std::string::npos)
      << malformed.err;
}

}  // namespace
}  // namespace vorlanth

#endif  // VORLANTH_VCF_BINARY
