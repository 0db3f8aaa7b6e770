// vorlanth-vcf's rules, reached through its library: the genotype call, the field list, the
// .bim and .fai readers, the site checks and the header's command line, each against a table of
// hand-worked cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

#ifdef VORLANTH_VCF_BINARY

#include "vcf/vcf.h"

namespace vorlanth::vcf {
namespace {

using testing_support::expectStop;
using testing_support::TempDir;

// Likelihoods worked by hand: log10 L(k) = alt * log10 p_k + ref * log10(1 - p_k) with p_k = e,
// 1/2, 1 - e; PL = round(10 * (best - log10 L)), 255 at and above 254.5 and for L = 0.
TEST(VcfRulesTest, GenotypeCallsFromTheReads) {
  struct Case {
    double e;
    int ref, alt;
    std::array<int, 3> pl;
    int call;  // ALT copies, -1 for no call
  };
  const Case cases[] = {
      // Depth 0: three equal likelihoods.
      {0.01, 0, 0, {0, 0, 0}, -1},
      // A two-way tie: e = 0.001, 9 REF reads and 1 ALT read. log10 L = -3.0039, -3.0103,
      // -27.0004: PL 0, 0.064 -> 0, 239.97 -> 240. Neither homozygote nor heterozygote wins.
      {0.001, 9, 1, {0, 0, 240}, -1},
      {0.001, 1, 9, {240, 0, 0}, -1},
      // 5 REF reads at e = 0.01: -0.0218, -1.5051, -10 -> 0, 14.8 -> 15, 99.8 -> 100.
      {0.01, 5, 0, {0, 15, 100}, 0},
      // 13 ALT reads: -26 (capped), -3.913, -0.0567 -> 255, 38.6 -> 39, 0.
      {0.01, 0, 13, {255, 39, 0}, 2},
      // 12 ALT reads: -24 vs -0.0524 -> 239.5 -> 239, below the cap.
      {0.01, 0, 12, {239, 36, 0}, 2},
      // e = 0: an ALT read rules out 0 copies, a REF read 2 copies.
      {0.0, 1, 1, {255, 0, 255}, 1},
      {0.0, 0, 3, {255, 9, 0}, 2},
      // Balanced reads at e = 0.1: -3.137, -1.806, -3.137 -> 13, 0, 13.
      {0.1, 3, 3, {13, 0, 13}, 1},
  };
  for (const Case& c : cases) {
    const GenotypeCall call = callGenotype(c.e, c.ref, c.alt);
    EXPECT_EQ(call.pl, c.pl) << c.e << " " << c.ref << "," << c.alt;
    EXPECT_EQ(call.alt, c.call) << c.e << " " << c.ref << "," << c.alt;
  }
  // GL is floored at -25.5: 13 ALT reads at e = 0.01 put 0 copies at -25.94.
  EXPECT_EQ(callGenotype(0.01, 0, 13).gl[0], -25.5);
  EXPECT_NEAR(callGenotype(0.01, 5, 0).gl[1], -1.48333, 1e-5);
}

TEST(VcfRulesTest, EntriesFollowTheOrientationAndLeaveTiesUncalled) {
  const std::vector<Field> all = {Field::GT, Field::AD, Field::DP, Field::PL};
  const EntryTable alt = makeEntryTable(all, 0.001f, Counted::Alt);
  const EntryTable ref = makeEntryTable(all, 0.001f, Counted::Ref);
  // A pair is (counted reads, other reads).
  EXPECT_EQ(alt.of(1, 9), "./.:9,1:10:0,0,240");
  EXPECT_EQ(ref.of(9, 1), "./.:9,1:10:0,0,240");
  EXPECT_EQ(alt.of(0, 0), "./.:0,0:0:0,0,0");
  EXPECT_EQ(alt.of(35, 0), "1/1:0,35:35:255,105,0");
  EXPECT_EQ(ref.of(35, 0), "0/0:35,0:35:0,105,255");
  EXPECT_EQ(missingEntry(all), "./.:.:.:.");
  EXPECT_EQ(missingEntry({Field::PL, Field::GT}), ".:./.");
  EXPECT_EQ(truthEntry('0', Counted::Alt), "0/0");
  EXPECT_EQ(truthEntry('0', Counted::Ref), "1/1");
  EXPECT_EQ(truthEntry('2', Counted::Alt), "1/1");
  EXPECT_EQ(truthEntry('5', Counted::Alt), "./.");
}

TEST(VcfRulesTest, FieldLists) {
  struct Case {
    const char* text;
    bool valid;
    const char* written;
  };
  const Case cases[] = {
      {"GT:AD:DP:PL", true, "GT:AD:DP:PL"},
      {"PL,GT", true, "GT:PL"},
      {"DS:GP:GT:AD", true, "GT:DS:GP:AD"},
      {"GL", true, "GL"},
      {"GT:GQ:GP:DS", true, "GT:GQ:GP:DS"},
      {"", false, ""},
      {"GT:", false, ""},
      {":GT", false, ""},
      {"GT::PL", false, ""},
      {"GT:GT", false, ""},
      {"gt", false, ""},
      {"GT:XY", false, ""},
  };
  for (const Case& c : cases) {
    std::vector<Field> fields;
    EXPECT_EQ(parseFields(c.text, fields), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(fieldsText(fields), c.written) << c.text;
    }
  }
}

TEST(VcfRulesTest, AllelesContigsAndIds) {
  for (const char* allele : {"A", "acgtn", "NN"}) EXPECT_TRUE(isBaseAllele(allele)) << allele;
  for (const char* allele : {"", "0", ".", "X", "A C", "<DEL>"}) {
    EXPECT_FALSE(isBaseAllele(allele)) << allele;
  }
  for (const char* allele : {"T", "<OTHER>", "<DEL:ME>"})
    EXPECT_TRUE(isAltAllele(allele)) << allele;
  for (const char* allele : {"<*>", "<>", "<a,b>", "<a b>", "<A", "."}) {
    EXPECT_FALSE(isAltAllele(allele)) << allele;
  }
  for (const char* name : {"1", "X", "chrUn_KI270302v1", "MT"}) {
    EXPECT_TRUE(isContigName(name)) << name;
  }
  for (const char* name : {"", "*1", "=1", "a,b", "a<b", "a b", "a\tb", "chr\x01"}) {
    EXPECT_FALSE(isContigName(name)) << name;
  }
  struct IdCase {
    std::string label;
    std::string id;
  };
  const IdCase ids[] = {
      {"rs123", "rs123"}, {"a b;c", "a_b_c"},
      {"", "."},          {std::string("a\0b", 3), "."},
      {"bell\x07", "."},  {"\xc3\xa9t\xc3\xa9", "."},
      {"del\x7f", "."},
  };
  for (const IdCase& c : ids) EXPECT_EQ(idText(c.label), c.id) << c.label;
}

// Runs the .bim reader on `text` for `loci` loci: the stop's number, 0 when it reads.
struct BimCase {
  const char* what;
  std::string text;
  std::int32_t loci;
  int stop;
  const char* says;
};

TEST(VcfRulesTest, BimFilesAreReadLineByLine) {
  const BimCase cases[] = {
      {"six columns", "X\trs1\t0\t100\tA\tG\n", 1, 0, ""},
      {"blanks between columns", "7 rs1 0.5 600000001 c t\n", 1, 0, ""},
      {"seven columns", "X\trs1\t0\t100\tA\tG\tx\n", 1, diag::kVcfSites, "this one has 7"},
      {"five columns", "X\trs1\t0\t100\tA\n", 1, diag::kVcfSites, "this one has 5"},
      {"a missing allele 0", "X\trs1\t0\t100\t0\tG\n", 1, diag::kVcfSites, "allele \"0\""},
      {"the same allele twice", "X\trs1\t0\t100\tA\ta\n", 1, diag::kVcfSites,
       "both alleles are \"A\""},
      {"a position with a letter", "X\trs1\t0\t10x\tA\tG\n", 1, diag::kVcfSites,
       "\"10x\" is not an integer"},
      {"a chromosome VCF cannot name", "a,b\trs1\t0\t100\tA\tG\n", 1, diag::kVcfSites,
       "cannot be a VCF contig name"},
      {"a line short", "X\trs1\t0\t100\tA\tG\n", 2, diag::kVcfSites,
       "has 1 lines, the marker map 2"},
      {"a line over", "X\trs1\t0\t100\tA\tG\nX\trs2\t0\t200\tA\tG\n", 1, diag::kVcfSites,
       "the marker map has 1 loci"},
  };
  for (const BimCase& c : cases) {
    TempDir dir;
    dir.write("chip.bim", c.text);
    if (c.stop == 0) {
      const std::vector<Site> sites = sitesFromBim(dir.file("chip.bim"), c.loci, Counted::Alt);
      ASSERT_EQ(sites.size(), 1u) << c.what;
      continue;
    }
    const RunStop stop =
        expectStop([&] { sitesFromBim(dir.file("chip.bim"), c.loci, Counted::Alt); });
    EXPECT_EQ(stop.number, c.stop) << c.what;
    EXPECT_NE(stop.context.find(c.says), std::string::npos) << c.what << ": " << stop.context;
  }
  // Allele 1 is the counted allele: ALT by default, REF with --counted ref.
  TempDir dir;
  dir.write("chip.bim", "7 rs1 0.5 600000001 c t\n");
  const Site alt = sitesFromBim(dir.file("chip.bim"), 1, Counted::Alt).front();
  EXPECT_EQ(alt.chromosome + " " + std::to_string(alt.position) + " " + alt.id + " " + alt.ref +
                " " + alt.alt,
            "7 600000001 rs1 t c");
  const Site ref = sitesFromBim(dir.file("chip.bim"), 1, Counted::Ref).front();
  EXPECT_EQ(ref.ref + " " + ref.alt, "c t");
}

TEST(VcfRulesTest, FastaIndexLinesAndContigLengths) {
  struct Case {
    const char* what;
    std::string text;
    int stop;
  };
  const Case cases[] = {
      {"five columns", "1\t1000\t3\t60\t61\n", 0},
      {"name and length only", "1\t1000\n", 0},
      {"one column", "1\n", diag::kVcfSites},
      {"blanks instead of tabs", "1 1000 3 60 61\n", diag::kVcfSites},
      {"length 0", "1\t0\t3\t60\t61\n", diag::kVcfSites},
      {"length not a number", "1\t1k\t3\t60\t61\n", diag::kVcfSites},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("ref.fai", c.text);
    if (c.stop == 0) {
      const std::vector<ContigLength> contigs = readFastaIndex(dir.file("ref.fai"));
      ASSERT_EQ(contigs.size(), 1u) << c.what;
      EXPECT_EQ(contigs[0].name + " " + std::to_string(contigs[0].length), "1 1000") << c.what;
    } else {
      EXPECT_EQ(expectStop([&] { readFastaIndex(dir.file("ref.fai")); }).number, c.stop) << c.what;
    }
  }
  const std::vector<ContigLength> known = {{"1", 1000}, {"2", 50}};
  const auto site = [](const char* chromosome, std::int64_t position) {
    return Site{chromosome, position, ".", "A", "G"};
  };
  const std::vector<ContigLength> contigs =
      contigsOf({site("2", 1), site("2", 50), site("1", 7)}, known, "ref.fai");
  ASSERT_EQ(contigs.size(), 2u);
  EXPECT_EQ(contigs[0].name + ":" + std::to_string(contigs[0].length), "2:50");
  EXPECT_EQ(contigs[1].name + ":" + std::to_string(contigs[1].length), "1:1000");
  // The last base of a contig is inside it; one further is not.
  EXPECT_EQ(expectStop([&] { contigsOf({site("2", 51)}, known, "ref.fai"); }).number,
            diag::kVcfSites);
  EXPECT_EQ(expectStop([&] { contigsOf({site("3", 1)}, known, "ref.fai"); }).number,
            diag::kVcfSites);
  // Without an index no length is known, and any contig goes.
  EXPECT_EQ(contigsOf({site("3", 1)}, {}, "").front().length, 0);
}

TEST(VcfRulesTest, SiteOrderChecks) {
  const auto site = [](const char* chromosome, std::int64_t position, const char* ref = "A") {
    return Site{chromosome, position, ".", ref, "G"};
  };
  struct Case {
    const char* what;
    std::vector<Site> sites;
    bool accepted;
  };
  const Case cases[] = {
      {"sorted", {site("1", 1), site("1", 5), site("2", 3)}, true},
      {"equal positions", {site("1", 5), site("1", 5)}, true},
      {"a position below the one before", {site("1", 5), site("1", 4)}, false},
      {"position 0", {site("1", 0)}, false},
      {"a negative position", {site("1", -3)}, false},
      {"a chromosome in two blocks", {site("1", 1), site("2", 1), site("1", 9)}, false},
      {"a chromosome VCF cannot name", {site("*1", 1)}, false},
      {"the furthest record", {site("1", kMaxSiteEnd - 3, "ACGT")}, true},
      {"one base beyond", {site("1", kMaxSiteEnd - 2, "ACGT")}, false},
      {"the largest position there is", {site("1", INT64_MAX, "ACGT")}, false},
  };
  for (const Case& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(checkSiteOrder(c.sites, 20, "chromosome.data")) << c.what;
    } else {
      EXPECT_EQ(expectStop([&] { checkSiteOrder(c.sites, 20, "chromosome.data"); }).number,
                diag::kVcfSites)
          << c.what;
    }
  }
}

TEST(VcfRulesTest, TheCommandLineHeaderIsOneLine) {
  std::string arguments[] = {"vorlanth-vcf", "-o", "a\nb.vcf", "back\\slash", "tab\there", "\xff"};
  char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(),
                  arguments[3].data(), arguments[4].data(), arguments[5].data()};
  EXPECT_EQ(commandLineText(6, argv),
            "vorlanth-vcf -o a\\x0ab.vcf back\\\\slash tab\\x09here \\xff");
  // The thread count is no part of it: a file is the same bytes for any -t.
  std::string threaded[] = {"vorlanth-vcf", "-t",          "2",  "-o",  "x.bcf",
                            "--threads",    "3",           "-t4", "--threads=5", "--fields", "GT"};
  char* threadedArgv[std::size(threaded)];
  for (std::size_t k = 0; k < std::size(threaded); ++k) threadedArgv[k] = threaded[k].data();
  EXPECT_EQ(commandLineText(static_cast<int>(std::size(threaded)), threadedArgv),
            "vorlanth-vcf -o x.bcf --fields GT");
}

// GQ = round(-10 log10 w), halves up, capped at 99: w = 10^-2.05 (20.5) is 21, 0.009 (20.46)
// is 20.
TEST(VcfRulesTest, PosteriorQualityAndFrequency) {
  struct Case {
    double wrong;
    int gq;
  };
  const Case cases[] = {{1.0, 0},    {0.9, 0},     {0.5, 3},     {0.1, 10},
                        {0.009, 20}, {0.0089, 21}, {0.001, 30},  {1e-9, 90},
                        {2e-10, 97}, {1e-10, 99},  {1e-300, 99}, {0.0, 99}};
  for (const Case& c : cases) EXPECT_EQ(phredQuality(c.wrong), c.gq) << c.wrong;

  // Relative likelihoods: the best is 1; 3 REF reads at e = 0.1: 0.729, 0.125, 0.001.
  const std::array<double, 3> l = relativeLikelihoods(0.1, 3, 0);
  EXPECT_EQ(l[0], 1.0);
  EXPECT_NEAR(l[1], 0.125 / 0.729, 1e-15);
  EXPECT_NEAR(l[2], 0.001 / 0.729, 1e-15);
  // Bayes' rule: flat prior gives the normalised likelihoods; HWE at f = 0.1 weighs 0.81, 0.18,
  // 0.01.
  const std::array<double, 3> flat =
      genotypePosterior({1.0, 0.5, 0.5}, genotypePrior(Prior::Flat, 0.3));
  EXPECT_DOUBLE_EQ(flat[0], 0.5);
  const std::array<double, 3> hwe =
      genotypePosterior({1.0, 1.0, 1.0}, genotypePrior(Prior::Hwe, 0.1));
  EXPECT_NEAR(hwe[0], 0.81, 1e-15);
  EXPECT_NEAR(hwe[1], 0.18, 1e-15);
  // The frequency: certain genotypes 0 and 2 give 1/2; three certain 0s and one certain 1 give
  // 1/8 after the first step and stay there; no animal with reads gives 1/2.
  EXPECT_DOUBLE_EQ(estimateAltFrequency({{1, 0, 0}, {0, 0, 1}}), 0.5);
  EXPECT_DOUBLE_EQ(estimateAltFrequency({{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}}), 0.125);
  EXPECT_DOUBLE_EQ(estimateAltFrequency({}), 0.5);

  // The entries: 5 REF reads at e = 0.01 under a flat prior: likelihoods 1, 0.0329, 1.0e-10
  // relative, GP 0.9682, 0.0318, 0; GQ = round(-10 log10 0.03184) = 15; DS 0.032.
  EntryRule rule;
  rule.fields = {Field::GT, Field::GQ, Field::GP, Field::DS};
  rule.errorRate = 0.01;
  rule.prior = genotypePrior(Prior::Flat, 0.5);
  std::string entry;
  appendEntry(entry, rule, 0, 5);
  EXPECT_EQ(entry, "0/0:15:0.9682,0.0318,0:0.032");
  rule.minGq = 16;
  entry.clear();
  appendEntry(entry, rule, 0, 5);
  EXPECT_EQ(entry, "./.:15:0.9682,0.0318,0:0.032");
  entry.clear();
  appendEntry(entry, rule, 0, 0);  // no reads: no call, the prior as GP
  EXPECT_EQ(entry, "./.:.:0.3333,0.3333,0.3333:1");
}

TEST(VcfRulesTest, SampleNamesWithoutAnimalTable) {
  EXPECT_EQ(sampleNames({11, 12, 11, 13, 11}),
            (std::vector<std::string>{"11", "12", "11_2", "13", "11_3"}));
}

}  // namespace
}  // namespace vorlanth::vcf

#endif  // VORLANTH_VCF_BINARY
