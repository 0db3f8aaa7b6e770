// vorlanth-eval: its figures against hand-worked tables, whole runs against answers known by
// construction (the truth against itself, a known share changed, dosages whose r^2 a plain
// second computation gives, unmatched samples and sites, refused inputs), bcftools stats on the
// same pair, and the study from generated animals to Beagle's imputation.
#include "eval/eval.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::runProgramAt;
using testing_support::TempDir;
using testing_support::writeFile;

// A tally of hard calls: (truth, called) pairs.
eval::Tally hardTally(const std::vector<std::pair<int, int>>& pairs) {
  eval::Tally tally;
  for (const auto& [truth, called] : pairs) {
    eval::ResultValues values;
    values.gt = called;
    eval::addCall(tally, truth, eval::makeCall(values));
  }
  return tally;
}

TEST(EvalFiguresTest, HandWorkedTables) {
  // Truth 0, 1, 2, 1 called 0, 1, 1, 2: two of four agree; three animal-loci carry an ALT allele
  // in truth or call, two of them discordant; x and y both have mean 1, covariance sum 1,
  // variance sums 2 and 2, so r = 1/2; kappa: agreement 2/4, margins (1,2,1) both ways, chance
  // (1 + 4 + 1)/16, (8 - 6)/(16 - 6) = 0.2.
  const eval::Tally mixed = hardTally({{0, 0}, {1, 1}, {2, 1}, {1, 2}});
  EXPECT_DOUBLE_EQ(eval::concordance(mixed), 0.5);
  EXPECT_DOUBLE_EQ(eval::concordanceAt(mixed, 1), 0.5);
  EXPECT_DOUBLE_EQ(eval::concordanceAt(mixed, 2), 0.0);
  EXPECT_DOUBLE_EQ(eval::nonReferenceDiscordance(mixed), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(eval::dosageR2(mixed), 0.25);
  EXPECT_DOUBLE_EQ(eval::iqs(mixed), 0.2);
  EXPECT_DOUBLE_EQ(eval::missingShare(mixed), 0.0);

  // Lin et al.'s IQS with probabilities: truth 0 with GP (0.8, 0.2, 0), truth 2 with (0, 0.4,
  // 0.6): Po = (0.8 + 0.6)/2 = 0.7; rows (1, 0, 1), columns (0.8, 0.6, 0.6), Pc = 1.4/4 = 0.35;
  // IQS = 0.35/0.65. Dosages 0.2 and 1.6 against 0 and 2: two points, r^2 = 1.
  eval::Tally soft;
  eval::ResultValues first, second;
  first.hasGp = second.hasGp = true;
  first.gp = {0.8, 0.2, 0.0};
  second.gp = {0.0, 0.4, 0.6};
  eval::addCall(soft, 0, eval::makeCall(first));
  eval::addCall(soft, 2, eval::makeCall(second));
  eval::addCall(soft, 1, eval::Call{});  // no call
  EXPECT_NEAR(eval::iqs(soft), 0.35 / 0.65, 1e-15);
  EXPECT_DOUBLE_EQ(eval::dosageR2(soft), 1.0);
  EXPECT_DOUBLE_EQ(eval::concordance(soft), 1.0);
  EXPECT_DOUBLE_EQ(eval::missingShare(soft), 1.0 / 3.0);
  EXPECT_TRUE(std::isnan(eval::nonReferenceDiscordance(hardTally({{0, 0}, {0, 0}}))));

  // Undefined figures: a constant truth has no r^2; nothing compared has no concordance; all
  // of one genotype called as it is makes chance agreement 1, so no IQS.
  const eval::Tally constant = hardTally({{1, 0}, {1, 1}, {1, 2}});
  EXPECT_TRUE(std::isnan(eval::dosageR2(constant)));
  EXPECT_TRUE(std::isnan(eval::concordance(eval::Tally{})));
  EXPECT_TRUE(std::isnan(eval::iqs(hardTally({{2, 2}, {2, 2}}))));
  EXPECT_EQ(eval::figureText(std::nan("")), "NA");
}

TEST(EvalFiguresTest, CallsFromResultValues) {
  struct Case {
    const char* name;
    int gt;
    bool hasDs;
    double ds;
    bool hasGp;
    std::array<double, 3> gp;
    bool called;
    int genotype;
    int dosage;  // units of 1/10000
    int p1, p2;
  };
  const Case cases[] = {
      {"GT alone", 1, false, 0, false, {}, true, 1, 10000, 10000, 0},
      {"DS below 0.5", -1, true, 0.4999, false, {}, true, 0, 4999, 0, 0},
      {"DS at 0.5", -1, true, 0.5, false, {}, true, 1, 5000, 10000, 0},
      {"DS at 1.5", -1, true, 1.5, false, {}, true, 2, 15000, 0, 10000},
      {"GP alone", -1, false, 0, true, {0.1, 0.3, 0.6}, true, 2, 15000, 3000, 6000},
      {"GP tie takes fewer ALT", -1, false, 0, true, {0.5, 0.5, 0}, true, 0, 5000, 5000, 0},
      {"GP scaled to 1", -1, false, 0, true, {1, 1, 2}, true, 2, 12500, 2500, 5000},
      {"DS over GP", -1, true, 0.25, true, {0.1, 0.3, 0.6}, true, 2, 2500, 3000, 6000},
      {"GT over GP", 0, false, 0, true, {0.1, 0.3, 0.6}, true, 0, 15000, 3000, 6000},
      {"DS out of range", -1, true, 2.5, false, {}, false, 0, 0, 0, 0},
      {"GP of zeros", -1, false, 0, true, {0, 0, 0}, false, 0, 0, 0, 0},
      {"nothing", -1, false, 0, false, {}, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    eval::ResultValues values;
    values.gt = c.gt;
    values.hasDs = c.hasDs;
    values.ds = c.ds;
    values.hasGp = c.hasGp;
    values.gp = c.gp;
    const eval::Call call = eval::makeCall(values);
    if (!c.called) {
      EXPECT_EQ(call.dosage, eval::kNoCall) << c.name;
      continue;
    }
    EXPECT_EQ(call.genotype, c.genotype) << c.name;
    EXPECT_EQ(call.dosage, c.dosage) << c.name;
    EXPECT_EQ(call.p1, c.p1) << c.name;
    EXPECT_EQ(call.p2, c.p2) << c.name;
  }
}

TEST(EvalFiguresTest, FrequencyBins) {
  const std::vector<double> edges = eval::defaultFrequencyEdges();
  struct Case {
    std::int64_t alt, alleles;
    int bin;
  };
  // Each bin runs from its lower edge up to its upper one (as bcftools stats bins), 0.5 in the
  // last; the minor allele counts, so 99 ALT of 100 is 0.01.
  const Case cases[] = {{0, 100, 0},  {1, 200, 0},  {1, 100, 1},  {99, 100, 1}, {5, 100, 2},
                        {19, 100, 3}, {20, 100, 4}, {50, 100, 4}, {60, 100, 4}, {0, 0, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(eval::frequencyBin(edges, c.alt, c.alleles), c.bin) << c.alt << " of " << c.alleles;
  }
  std::vector<double> parsed;
  EXPECT_EQ(eval::parseFrequencyEdges("0.05,0.5", parsed), "");
  EXPECT_EQ(parsed, (std::vector<double>{0.05, 0.5}));
  for (const char* bad : {"0.1,0.05,0.5", "0.1", "0,0.5", "0.1,,0.5", "0.1,0.6", "x"}) {
    EXPECT_NE(eval::parseFrequencyEdges(bad, parsed), "") << bad;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole runs.

struct Animal {
  std::string id;
  int chip = 0;
  std::string genotypes;  // '0', '1', '2', '5', the record's n of them
};

// A generated run simulated by vorlanth: 60 animals, 80 loci on 2 chromosomes.
struct GeneratedRun {
  TempDir dir;
  std::vector<Animal> animals;
  int loci = 80;
  explicit GeneratedRun(int animalCount = 60, int lociCount = 80, int seed = 4) : loci(lociCount) {
    const auto made = runProgramAt(
        VORLANTH_POPULATION_BINARY, dir,
        {"--out", dir.path(), "--model", "independent", "--animals", std::to_string(animalCount), "--loci",
         std::to_string(lociCount), "--chromosomes", "2", "--seed", std::to_string(seed)});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    const auto simulated = runProgram(dir);
    EXPECT_EQ(simulated.exitStatus, 0) << simulated.err;
    for (const std::string& line : testing_support::linesOf(dir.read("genotypes.raw"))) {
      Animal animal;
      animal.id = std::to_string(std::stoi(line.substr(0, 10)));
      animal.chip = std::stoi(line.substr(10, 10));
      animal.genotypes = line.substr(31, static_cast<std::size_t>(std::stoi(line.substr(20, 10))));
      animals.push_back(animal);
    }
  }
};

// Per locus: whether ALT is the major allele of the truth over the run's animals (more than half
// of the known alleles).
std::vector<char> altIsMajorOf(const GeneratedRun& run) {
  std::vector<char> altIsMajor(static_cast<std::size_t>(run.loci), 0);
  for (int l = 0; l < run.loci; ++l) {
    std::int64_t alt = 0, alleles = 0;
    for (const Animal& animal : run.animals) {
      const char g = l < static_cast<int>(animal.genotypes.size()) ? animal.genotypes[l] : '5';
      if (g == '5') continue;
      alt += g - '0';
      alleles += 2;
    }
    altIsMajor[static_cast<std::size_t>(l)] = alt * 2 > alleles;
  }
  return altIsMajor;
}

// summary.tsv as name -> value.
std::map<std::string, std::string> summaryOf(const std::string& table) {
  std::map<std::string, std::string> values;
  for (const std::string& line : testing_support::linesOf(table)) {
    const std::size_t tab = line.find('\t');
    values[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return values;
}

std::string sixDecimals(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

testing_support::ProgramResult runEval(const TempDir& dir, std::vector<std::string> args) {
  return runProgramAt(VORLANTH_EVAL_BINARY, dir, args);
}

// Scores `matrix` (written as result.txt) with --tsv into the run directory; the summary.
std::map<std::string, std::string> scoreMatrix(const GeneratedRun& run, const std::string& matrix,
                                               std::vector<std::string> extra = {}) {
  run.dir.write("result.txt", matrix);
  std::vector<std::string> args = {"--tsv", run.dir.path()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("result.txt");
  const auto scored = runEval(run.dir, args);
  EXPECT_EQ(scored.exitStatus, 0) << scored.err;
  return summaryOf(run.dir.read("summary.tsv"));
}

TEST(EvalProgramTest, TruthAgainstItselfInBothForms) {
  GeneratedRun run;
  std::string dosages, probabilities;
  std::int64_t known = 0, unknown = 0;
  for (const Animal& animal : run.animals) {
    dosages += animal.id;
    probabilities += animal.id;
    for (int l = 0; l < run.loci; ++l) {
      const char g = l < static_cast<int>(animal.genotypes.size()) ? animal.genotypes[l] : '5';
      if (g == '5') {
        if (l < static_cast<int>(animal.genotypes.size())) ++unknown;
        dosages += " NA";
        probabilities += " NA NA NA";
        continue;
      }
      ++known;
      dosages += std::string(" ") + g;
      probabilities += g == '0' ? " 1 0 0" : g == '1' ? " 0 1 0" : " 0 0 1";
    }
    dosages += '\n';
    probabilities += '\n';
  }
  ASSERT_GT(unknown, 0);
  for (const std::string* matrix : {&dosages, &probabilities}) {
    auto summary = scoreMatrix(run, *matrix);
    EXPECT_EQ(summary["compared"], std::to_string(known));
    EXPECT_EQ(summary["truth_missing"], std::to_string(unknown));
    EXPECT_EQ(summary["concordance"], "1.000000");
    EXPECT_EQ(summary["nonref_discordance"], "0.000000");
    EXPECT_EQ(summary["dosage_r2"], "1.000000");
    EXPECT_EQ(summary["iqs"], "1.000000");
    EXPECT_EQ(summary["missing_share"], "0.000000");
    EXPECT_EQ(summary["unmatched_samples"], "0");
  }
  // The tables carry a header line and one line per row.
  EXPECT_EQ(testing_support::linesOf(run.dir.read("by_animal.tsv")).size(), run.animals.size() + 1);
  EXPECT_EQ(testing_support::linesOf(run.dir.read("by_locus.tsv")).size(),
            static_cast<std::size_t>(run.loci) + 1);
  EXPECT_EQ(testing_support::linesOf(run.dir.read("by_depth.tsv")).size(), 7u);
  EXPECT_EQ(testing_support::linesOf(run.dir.read("by_bin.tsv")).size(), 6u);
}

// Every 7th known genotype moved to the next code: concordance 1 - changed/compared, and the
// non-reference discordance changed / (changed + heterozygous and ALT-homozygous matches).
TEST(EvalProgramTest, KnownShareChanged) {
  GeneratedRun run;
  std::string matrix;
  std::int64_t known = 0, changed = 0, nonReferenceMatches = 0;
  std::array<std::int64_t, 3> atTruth{}, sameAtTruth{};
  for (const Animal& animal : run.animals) {
    matrix += animal.id;
    for (int l = 0; l < run.loci; ++l) {
      const char g = l < static_cast<int>(animal.genotypes.size()) ? animal.genotypes[l] : '5';
      if (g == '5') {
        matrix += " 9";
        continue;
      }
      const int truth = g - '0';
      int called = truth;
      if (known++ % 7 == 0) {
        called = (truth + 1) % 3;
        ++changed;
      } else if (truth > 0) {
        ++nonReferenceMatches;
      }
      ++atTruth[static_cast<std::size_t>(truth)];
      if (called == truth) ++sameAtTruth[static_cast<std::size_t>(truth)];
      matrix += ' ';
      matrix += std::to_string(called);
    }
    matrix += '\n';
  }
  auto summary = scoreMatrix(run, matrix);
  EXPECT_EQ(summary["compared"], std::to_string(known));
  EXPECT_EQ(summary["concordance"],
            sixDecimals(1.0 - static_cast<double>(changed) / static_cast<double>(known)));
  EXPECT_EQ(summary["nonref_discordance"],
            sixDecimals(static_cast<double>(changed) /
                        static_cast<double>(changed + nonReferenceMatches)));
  for (int g = 0; g < 3; ++g) {
    const auto at = static_cast<std::size_t>(g);
    EXPECT_EQ(summary["concordance_" + std::to_string(g)],
              sixDecimals(static_cast<double>(sameAtTruth[at]) / static_cast<double>(atTruth[at])));
  }
}

// Dosages truth * 0.9 + a pattern of the animal and locus: r^2 per locus and pooled by a plain
// second computation in doubles; half of one animal's loci missing.
TEST(EvalProgramTest, DosagesWithKnownR2) {
  GeneratedRun run;
  struct Sums {
    double n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
    void add(double a, double b) { n += 1, x += a, y += b, xx += a * a, yy += b * b, xy += a * b; }
    double r2() const {
      const double c = xy / n - x / n * y / n;
      return c * c / ((xx / n - x / n * x / n) * (yy / n - y / n * y / n));
    }
  };
  std::vector<Sums> byLocus(static_cast<std::size_t>(run.loci));
  // The pooled r^2 counts the minor allele of the truth (over all animals) at each locus.
  const std::vector<char> altIsMajor = altIsMajorOf(run);
  Sums pooled;
  std::string matrix;
  std::int64_t missing = 0, known = 0;
  for (std::size_t a = 0; a < run.animals.size(); ++a) {
    const Animal& animal = run.animals[a];
    matrix += animal.id;
    for (int l = 0; l < run.loci; ++l) {
      const char g = l < static_cast<int>(animal.genotypes.size()) ? animal.genotypes[l] : '5';
      if (g == '5') {
        matrix += " NA";
        continue;
      }
      if (a == 3 && l % 2 == 0) {
        matrix += " NA";
        ++missing;
        continue;
      }
      ++known;
      const double x = g - '0';
      const double y =
          x * 0.9 + 0.01 * static_cast<double>((a * 7 + static_cast<std::size_t>(l) * 3) % 20);
      char text[16];
      std::snprintf(text, sizeof text, " %.2f", y);
      matrix += text;
      const double written = std::strtod(text, nullptr);
      byLocus[static_cast<std::size_t>(l)].add(x, written);
      if (altIsMajor[static_cast<std::size_t>(l)]) {
        pooled.add(2 - x, 2 - written);
      } else {
        pooled.add(x, written);
      }
    }
    matrix += '\n';
  }
  double sum = 0;
  int defined = 0;
  for (const Sums& locus : byLocus) {
    const double r2 = locus.r2();
    if (std::isfinite(r2)) sum += r2, ++defined;
  }
  auto summary = scoreMatrix(run, matrix);
  EXPECT_EQ(summary["compared"], std::to_string(known));
  EXPECT_EQ(summary["missing"], std::to_string(missing));
  EXPECT_EQ(summary["dosage_r2_loci"], std::to_string(defined));
  EXPECT_NEAR(std::stod(summary["dosage_r2"]), sum / defined, 1.5e-6);
  EXPECT_NEAR(std::stod(summary["dosage_r2_pooled"]), pooled.r2(), 1.5e-6);
  EXPECT_EQ(summary["missing_share"],
            sixDecimals(static_cast<double>(missing) / static_cast<double>(missing + known)));

  // Held a few loci at a time, the figures are the same to the byte.
  const auto tables = {"summary.tsv",  "by_bin.tsv",   "by_animal.tsv",
                       "by_locus.tsv", "by_depth.tsv", "by_chip.tsv"};
  std::vector<std::string> whole;
  for (const char* table : tables) whole.push_back(run.dir.read(table));
  const auto blocked = runEval(run.dir, {"--tsv", ".", "--block-loci", "7", "result.txt"});
  ASSERT_EQ(blocked.exitStatus, 0) << blocked.err;
  std::size_t k = 0;
  for (const char* table : tables) EXPECT_EQ(run.dir.read(table), whole[k++]) << table;
}

// --samples and --loci, an animal the result lacks, one it has twice, one the run lacks.
TEST(EvalProgramTest, UnmatchedAndAbsentAnimalsInAMatrix) {
  GeneratedRun run;
  std::string matrix = "ghost";
  for (int l = 0; l < run.loci; ++l) matrix += " 1";
  matrix += '\n';
  std::int64_t known = 0, absent = 0;
  for (std::size_t a = 0; a < 4; ++a) {
    const Animal& animal = run.animals[a];
    for (int l = 0; l < 10; ++l) {
      const bool truth =
          l < static_cast<int>(animal.genotypes.size()) && animal.genotypes[l] != '5';
      if (a == 3 && truth) ++absent;
      if (a < 3 && truth) ++known;
    }
    if (a == 3) continue;  // listed, not in the result
    const int copies = a == 0 ? 2 : 1;
    for (int k = 0; k < copies; ++k) {
      matrix += animal.id;
      for (int l = 0; l < run.loci; ++l) {
        const char g = l < static_cast<int>(animal.genotypes.size()) ? animal.genotypes[l] : '5';
        matrix += g == '5' ? std::string(" .") : std::string(" ") + g;
      }
      matrix += '\n';
    }
  }
  std::string samples;
  for (std::size_t a = 0; a < 4; ++a) samples += run.animals[a].id + "\n";
  run.dir.write("targets.txt", samples);
  std::string loci;
  for (int l = 1; l <= 10; ++l) loci += std::to_string(l) + "\n";
  run.dir.write("loci.txt", loci);
  auto summary = scoreMatrix(run, matrix, {"--samples", "targets.txt", "--loci", "loci.txt"});
  EXPECT_EQ(summary["unmatched_samples"], "2");  // ghost, and the repeated first animal
  EXPECT_EQ(summary["absent_animals"], "1");
  EXPECT_EQ(summary["compared"], std::to_string(known));
  EXPECT_EQ(summary["missing"], std::to_string(absent));
  EXPECT_EQ(summary["concordance"], "1.000000");
  EXPECT_EQ(testing_support::linesOf(run.dir.read("by_locus.tsv")).size(), 11u);
}

// A plain VCF: samples by name, sites by ID, by chromosome and position, unknown and repeated.
TEST(EvalProgramTest, UnmatchedSamplesAndSitesInAVcf) {
  if (!eval::vcfReaderBuilt()) GTEST_SKIP() << "built without htslib: no VCF reader";
  GeneratedRun run;
  const auto truthAt = [&](std::size_t a, int l) {
    const std::string& g = run.animals[a].genotypes;
    return l < static_cast<int>(g.size()) ? g[static_cast<std::size_t>(l)] : '5';
  };
  const auto entry = [&](std::size_t a, int l) {
    const char g = truthAt(a, l);
    return g == '5'   ? std::string("./.:.:.")
           : g == '0' ? std::string("0/0:0.1:0.9,0.1,0")
           : g == '1' ? std::string("0/1:1:0.05,0.9,0.05")
                      : std::string("1/1:1.9:0,0.1,0.9");
  };
  std::string vcf =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n##contig=<ID=9>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"ALT dosage\">\n"
      "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"Genotype probabilities\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (std::size_t a = 0; a < 3; ++a) vcf += "\t" + run.animals[a].id;
  vcf += "\tghost\n";
  const auto record = [&](const std::string& site, int l) {
    std::string line = site + "\tA\tG\t.\t.\t.\tGT:DS:GP";
    for (std::size_t a = 0; a < 3; ++a) {
      line += '\t';
      line += entry(a, l);
    }
    return line + "\t0/0:0:1,0,0\n";
  };
  vcf += record("1\t1\tSNP_1", 0);     // by ID
  vcf += record("1\t2\t.", 1);         // by chromosome and position
  vcf += record("1\t2\tSNP_1", 0);     // locus 1 again: repeated
  vcf += record("9\t99\tnowhere", 0);  // no such site
  run.dir.write("result.vcf", vcf);
  run.dir.write("targets.txt", run.animals[0].id + "\n" + run.animals[1].id + "\n" +
                                   run.animals[2].id + "\n" + run.animals[5].id + "\n");
  run.dir.write("loci.txt", "SNP_1\nSNP_2\nSNP_3\n");
  const auto scored = runEval(
      run.dir, {"--tsv", ".", "--samples", "targets.txt", "--loci", "loci.txt", "result.vcf"});
  ASSERT_EQ(scored.exitStatus, 0) << scored.err;
  EXPECT_EQ(scored.err, "");
  auto summary = summaryOf(run.dir.read("summary.tsv"));
  std::int64_t known = 0, missing = 0;
  for (std::size_t a : {0u, 1u, 2u, 5u}) {
    for (int l = 0; l < 3; ++l) {
      if (truthAt(a, l) == '5') continue;
      if (a == 5 || l == 2)
        ++missing;
      else
        ++known;
    }
  }
  EXPECT_EQ(summary["unmatched_samples"], "1");
  EXPECT_EQ(summary["unmatched_sites"], "2");
  EXPECT_EQ(summary["repeated_sites"], "1");
  EXPECT_EQ(summary["absent_animals"], "1");
  EXPECT_EQ(summary["absent_loci"], "1");
  EXPECT_EQ(summary["compared"], std::to_string(known));
  EXPECT_EQ(summary["missing"], std::to_string(missing));
  EXPECT_EQ(summary["concordance"], "1.000000");
  EXPECT_NE(summary["iqs"], "1.000000");  // the probabilities count, not only the calls

  // The same result as BCF, read through htslib instead of the text reader: the same tables.
#ifdef VORLANTH_VCF_BINARY
  if (std::string_view(VORLANTH_BCFTOOLS_PROGRAM).empty()) return;
  const auto tables = {"summary.tsv",  "by_bin.tsv",   "by_animal.tsv",
                       "by_locus.tsv", "by_depth.tsv", "by_chip.tsv"};
  std::vector<std::string> fromText;
  for (const char* table : tables) fromText.push_back(run.dir.read(table));
  const auto converted = runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, run.dir,
                                      {"view", "-Ob", "-o", "result.bcf", "result.vcf"});
  ASSERT_EQ(converted.exitStatus, 0) << converted.err;
  const auto fromBcf = runEval(
      run.dir, {"--tsv", ".", "--samples", "targets.txt", "--loci", "loci.txt", "result.bcf"});
  ASSERT_EQ(fromBcf.exitStatus, 0) << fromBcf.err;
  std::size_t k = 0;
  for (const char* table : tables) EXPECT_EQ(run.dir.read(table), fromText[k++]) << table;
#endif
}

TEST(EvalProgramTest, RefusedInputs) {
  GeneratedRun run(6, 4);
  const std::string id = run.animals[0].id, other = run.animals[1].id;
  struct Case {
    const char* name;
    std::string matrix;
    std::vector<std::string> args;
    int status;
    std::string errorStart;
  };
  const std::vector<Case> cases = {
      {"mixed forms",
       id + " 0 1 2 1\n" + other + " 1 0 0 1 0 0 1 0 0 1 0 0\n",
       {},
       85,
       "zevrik: severe (85): result matrix mixes dosages and probabilities, unit -1, file "},
      {"wrong count",
       id + " 0 1 2\n",
       {},
       86,
       "zevrik: severe (86): result matrix line has the wrong number of values"},
      {"dosage above 2",
       id + " 0 1 2.5 1\n",
       {},
       87,
       "zevrik: severe (87): result value out of range"},
      {"not a number",
       id + " 0 1 x 1\n",
       {},
       87,
       "zevrik: severe (87): result value out of range"},
      {"unknown target",
       id + " 0 1 2 1\n",
       {"--samples", "list.txt"},
       89,
       "zevrik: severe (89): list names no animal or locus of the run"},
      {"unknown locus",
       id + " 0 1 2 1\n",
       {"--loci", "list.txt"},
       89,
       "zevrik: severe (89): list names no animal or locus of the run"},
      {"bad bins", id + " 0 1 2 1\n", {"--af-bins", "0.2,0.1,0.5"}, 2, "vorlanth-eval: "},
      {"two results", id + " 0 1 2 1\n", {"result.txt"}, 2, "vorlanth-eval: "},
  };
  run.dir.write("list.txt", "nobody\n");
  for (const Case& c : cases) {
    run.dir.write("result.txt", c.matrix);
    std::vector<std::string> args = c.args;
    args.push_back("result.txt");
    const auto scored = runEval(run.dir, args);
    EXPECT_EQ(scored.exitStatus, c.status) << c.name << ": " << scored.err;
    EXPECT_EQ(scored.err.substr(0, c.errorStart.size()), c.errorStart) << c.name;
    EXPECT_EQ(scored.out, "") << c.name;
  }
  // A build without htslib reads text matrices only: a VCF is a usage error.
  if (!eval::vcfReaderBuilt()) {
    run.dir.write("result.vcf", "##fileformat=VCFv4.2\n");
    const auto refused = runEval(run.dir, {"result.vcf"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(refused.err,
              "vorlanth-eval: RESULT is a VCF or BCF, and this build reads only text matrices "
              "(built without htslib) (see vorlanth-eval --help)\n");
  }
  const auto none = runEval(run.dir, {});
  EXPECT_EQ(none.exitStatus, 2);
  EXPECT_EQ(none.err, "vorlanth-eval: RESULT is missing (see vorlanth-eval --help)\n");
  // A pipe cannot be read from its start again: each read after the first would see the rest
  // (a matrix through one lost lines and scored uninitialised cells, all with exit 0).
  ASSERT_EQ(::mkfifo(run.dir.file("result.fifo").c_str(), 0600), 0);
  const auto piped = runEval(run.dir, {"result.fifo"});
  EXPECT_EQ(piped.exitStatus, 105);
  EXPECT_EQ(piped.err.substr(0, 46), "zevrik: severe (105): cannot rewind file, unit");
  EXPECT_EQ(piped.out, "");
}

// With sites.txt and animals.txt: samples by their names, a site with REF and ALT swapped read
// turned round, a site with other alleles unmatched; the same again a locus at a time.
TEST(EvalProgramTest, NamedAnimalsAndSwappedAlleles) {
  if (!eval::vcfReaderBuilt()) GTEST_SKIP() << "built without htslib: no VCF reader";
  GeneratedRun run(5, 6);
  std::string animals = "id\tfamily\tname\tchip\tn\n";
  for (const Animal& animal : run.animals) {
    animals += animal.id + "\t0\tcow" + animal.id + "\t" + std::to_string(animal.chip) + "\t" +
               std::to_string(animal.genotypes.size()) + "\n";
  }
  run.dir.write("animals.txt", animals);
  std::string sites = "locus\tchrom\tpos\tid\tref\talt\n";
  for (int l = 1; l <= run.loci; ++l) {
    sites += std::to_string(l) + "\t" + (l <= 3 ? "7" : "X") + "\t" + std::to_string(l * 1000) +
             "\trs" + std::to_string(l) + "\tA\tG\n";
  }
  run.dir.write("sites.txt", sites);
  std::string vcf =
      "##fileformat=VCFv4.2\n##contig=<ID=7>\n"
      "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"ALT dosage\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const Animal& animal : run.animals) vcf += "\tcow" + animal.id;
  vcf += '\n';
  std::int64_t known = 0;
  for (int l = 0; l < 3; ++l) {
    // Locus 1 as the run has it, locus 2 turned round (the dosage counts A), locus 3 C/T.
    const bool swapped = l == 1;
    vcf += "7\t" + std::to_string((l + 1) * 1000) + "\t.\t" +
           (l == 2    ? "C\tT"
            : swapped ? "G\tA"
                      : "A\tG") +
           "\t.\t.\t.\tDS";
    for (const Animal& animal : run.animals) {
      const char g = l < static_cast<int>(animal.genotypes.size()) ? animal.genotypes[l] : '5';
      if (g != '5' && l < 2) ++known;
      vcf += '\t';
      vcf += g == '5' ? std::string(".") : std::to_string(swapped ? 2 - (g - '0') : g - '0');
    }
    vcf += '\n';
  }
  run.dir.write("result.vcf", vcf);
  for (const char* block : {"1000", "1"}) {
    const auto scored = runEval(run.dir, {"--tsv", ".", "--block-loci", block, "result.vcf"});
    ASSERT_EQ(scored.exitStatus, 0) << scored.err;
    auto summary = summaryOf(run.dir.read("summary.tsv"));
    EXPECT_EQ(summary["swapped_sites"], "1");
    EXPECT_EQ(summary["unmatched_sites"], "1");
    EXPECT_EQ(summary["unmatched_samples"], "0");
    EXPECT_EQ(summary["absent_loci"], std::to_string(run.loci - 2));
    EXPECT_EQ(summary["compared"], std::to_string(known));
    EXPECT_EQ(summary["concordance"], "1.000000");
    EXPECT_EQ(testing_support::linesOf(run.dir.read("by_animal.tsv"))[1].substr(0, 3), "cow");
  }
}

// ---------------------------------------------------------------------------------------------
// bcftools stats on the same pair: the low-coverage calls of vorlanth-vcf against its truth set
// (with SNP alleles: bcftools counts genotype concordance at SNPs only).
#ifdef VORLANTH_VCF_BINARY
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

TEST(EvalProgramTest, AgreesWithBcftoolsStats) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_TABIX_PROGRAM, "tabix");
  GeneratedRun run(150, 400, 9);
  const auto exported =
      runProgramAt(VORLANTH_VCF_BINARY, run.dir,
                   {"-o", "low.vcf.gz", "--truth", "truth.vcf.gz", "--ref", "A", "--alt", "G"});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  // vorlanth-eval pools r^2 over loci each counting the minor allele of the truth, bcftools over
  // the ALT alleles: bcftools reads a copy whose every locus has the minor allele as ALT, the
  // records of an export counting REF where ALT is the major allele.
  const auto flippedExport = runProgramAt(VORLANTH_VCF_BINARY, run.dir,
                                          {"-o", "low_ref.vcf", "--truth", "truth_ref.vcf", "--ref",
                                           "A", "--alt", "G", "--counted", "ref"});
  ASSERT_EQ(flippedExport.exitStatus, 0) << flippedExport.err;
  const std::vector<char> altIsMajor = altIsMajorOf(run);
  ASSERT_GT(std::count(altIsMajor.begin(), altIsMajor.end(), 1), 0);
  for (const std::string name : {"low", "truth"}) {
    const auto plain = runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, run.dir,
                                    {"view", "-Ov", "-o", name + "_alt.vcf", name + ".vcf.gz"});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    const auto alt = testing_support::linesOf(run.dir.read(name + "_alt.vcf"));
    const auto ref = testing_support::linesOf(run.dir.read(name + "_ref.vcf"));
    std::string minor;
    std::size_t record = 0;
    for (const std::string& line : alt) {
      if (line.starts_with("#")) {
        minor += line + "\n";
        continue;
      }
      const std::size_t at = ref.size() - alt.size() + (&line - alt.data());
      minor += (altIsMajor[record++] ? ref[at] : line) + "\n";
    }
    ASSERT_EQ(record, static_cast<std::size_t>(run.loci));
    run.dir.write(name + "_minor.vcf", minor);
    ASSERT_EQ(runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, run.dir,
                           {"view", "-Oz", "-o", name + "_minor.vcf.gz", name + "_minor.vcf"})
                  .exitStatus,
              0);
    ASSERT_EQ(
        runProgramAt(VORLANTH_TABIX_PROGRAM, run.dir, {"-f", name + "_minor.vcf.gz"}).exitStatus,
        0);
  }
  // bcftools bins by an INFO tag: the minor allele frequency of the truth, as vorlanth-eval does.
  const auto statsOf = [&](const std::string& truth, const std::string& calls) {
    const auto tagged =
        runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, run.dir,
                     {"+fill-tags", truth, "-Oz", "-o", "tagged.vcf.gz", "--", "-t", "MAF"});
    EXPECT_EQ(tagged.exitStatus, 0) << tagged.err;
    EXPECT_EQ(runProgramAt(VORLANTH_TABIX_PROGRAM, run.dir, {"-f", "tagged.vcf.gz"}).exitStatus, 0);
    const auto stats = runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, run.dir,
                                    {"stats", "-s", "-", "--af-bins", "0.01,0.05,0.1,0.2,0.5",
                                     "--af-tag", "MAF", "tagged.vcf.gz", calls});
    EXPECT_EQ(stats.exitStatus, 0) << stats.err;
    return stats;
  };
  const auto stats = statsOf("truth.vcf.gz", "low.vcf.gz");
  std::map<std::string, std::string> minorR2;  // bcftools' r^2 by bin frequency, minor allele
  for (const std::string& line :
       testing_support::linesOf(statsOf("truth_minor.vcf.gz", "low_minor.vcf.gz").out)) {
    const auto fields = fieldsOf(line);
    if (fields[0] == "GCsAF") minorR2[fields[2]] = fields[9];
  }
  // The calls as BCF (through htslib) score as the VCF text does.
  ASSERT_EQ(runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, run.dir,
                         {"view", "-Ob", "-o", "low.bcf", "low.vcf.gz"})
                .exitStatus,
            0);
  ASSERT_EQ(runEval(run.dir, {"--tsv", ".", "low.bcf"}).exitStatus, 0);
  const std::string fromBcf = run.dir.read("by_locus.tsv") + run.dir.read("by_animal.tsv");
  const auto scored = runEval(run.dir, {"--tsv", ".", "low.vcf.gz"});
  ASSERT_EQ(scored.exitStatus, 0) << scored.err;
  EXPECT_EQ(run.dir.read("by_locus.tsv") + run.dir.read("by_animal.tsv"), fromBcf);
  auto summary = summaryOf(run.dir.read("summary.tsv"));

  std::int64_t matches = 0, all = 0;
  double nrdPercent = -1;
  std::vector<std::vector<std::string>> bins;
  for (const std::string& line : testing_support::linesOf(stats.out)) {
    const auto fields = fieldsOf(line);
    if (fields[0] == "GCsAF") {
      bins.push_back(fields);
      for (int k = 3; k <= 5; ++k) matches += std::stoll(fields[static_cast<std::size_t>(k)]);
      for (int k = 3; k <= 8; ++k) all += std::stoll(fields[static_cast<std::size_t>(k)]);
    }
    if (fields[0] == "NRDs") nrdPercent = std::stod(fields[2]);
  }
  ASSERT_GT(all, 0);
  EXPECT_EQ(summary["compared"], std::to_string(all));
  EXPECT_EQ(summary["concordance"],
            sixDecimals(static_cast<double>(matches) / static_cast<double>(all)));
  EXPECT_NEAR(std::stod(summary["nonref_discordance"]), nrdPercent / 100.0, 1e-6);

  // By bin, where both hold the same genotypes: bcftools keeps a minor allele frequency of
  // exactly 0.5 in a bin of its own, vorlanth-eval in the last bin.
  int agreeing = 0;
  const auto byBin = testing_support::linesOf(run.dir.read("by_bin.tsv"));
  for (const auto& bin : bins) {
    const double frequency = std::stod(bin[2]);
    for (std::size_t k = 1; k < byBin.size(); ++k) {
      const auto ours = fieldsOf(byBin[k]);
      if (!(frequency >= std::stod(ours[1]) && frequency < std::stod(ours[2]))) continue;
      if (ours[4] != bin[10]) continue;
      std::int64_t same = 0, total = 0;
      for (int f = 3; f <= 5; ++f) same += std::stoll(bin[static_cast<std::size_t>(f)]);
      for (int f = 3; f <= 8; ++f) total += std::stoll(bin[static_cast<std::size_t>(f)]);
      EXPECT_EQ(ours[6], sixDecimals(static_cast<double>(same) / static_cast<double>(total)));
      ASSERT_EQ(minorR2.count(bin[2]), 1u) << bin[2];
      EXPECT_NEAR(std::stod(ours[8]), std::stod(minorR2[bin[2]]), 1.5e-6) << byBin[k];
      ++agreeing;
    }
  }
  EXPECT_GE(agreeing, 2);
}
// The whole study on a generated population (the pedigree model: linkage disequilibrium and
// relatives), low-coverage reads, calls as VCF with the genotypes of GQ below 10 left missing,
// Beagle 5 phasing a reference panel of 100 animals' truth and imputing the other 200 from their
// calls, vorlanth-eval on those 200. The figures are held to those of a recorded run
// (tests/golden/eval-study, shown in the README); Beagle runs on one thread with a fixed seed,
// which makes it repeat itself exactly.
TEST(EvalStudyLargeTest, BeagleOnLowCoverageReads) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BEAGLE_PROGRAM, "beagle");
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  TempDir dir;
  const auto step = [&](const char* program, std::vector<std::string> args) {
    const auto done = runProgramAt(program, dir, args);
    ASSERT_EQ(done.exitStatus, 0) << program << ": " << done.err;
  };
  step(VORLANTH_POPULATION_BINARY, {"--out",           dir.path(),
                                    "--animals",       "300",
                                    "--loci",          "1000",
                                    "--chromosomes",   "2",
                                    "--chromosome-mb", "5",
                                    "--seed",          "21",
                                    "--chip",          "deep=2.0:0.005",
                                    "--chip",          "shallow=0.5:0.005",
                                    "--group",         "deep:0.5:1",
                                    "--group",         "shallow:0.5:1"});
  step(VORLANTH_BINARY, {});
  step(VORLANTH_VCF_BINARY, {"-o", "low.vcf.gz", "--truth", "truth.vcf.gz", "--min-gq", "10"});
  std::string reference, targets;
  // The animals by name: the third column of animals.txt, after its header line.
  const auto lines = testing_support::linesOf(dir.read("animals.txt"));
  for (std::size_t a = 1; a < lines.size(); ++a) {
    const std::size_t name = lines[a].find('\t', lines[a].find('\t') + 1) + 1;
    (a <= 100 ? reference : targets) +=
        lines[a].substr(name, lines[a].find('\t', name) - name) + "\n";
  }
  dir.write("reference.txt", reference);
  dir.write("targets.txt", targets);
  step(VORLANTH_BCFTOOLS_PROGRAM,
       {"view", "-S", "reference.txt", "-Oz", "-o", "reference.vcf.gz", "truth.vcf.gz"});
  step(VORLANTH_BEAGLE_PROGRAM,
       {"gt=reference.vcf.gz", "out=reference.phased", "nthreads=1", "seed=5"});
  step(VORLANTH_BCFTOOLS_PROGRAM,
       {"view", "-S", "targets.txt", "-Oz", "-o", "targets.vcf.gz", "low.vcf.gz"});
  step(VORLANTH_BEAGLE_PROGRAM, {"gt=targets.vcf.gz", "ref=reference.phased.vcf.gz", "out=imputed",
                                 "gp=true", "nthreads=1", "seed=5"});
  step(VORLANTH_EVAL_BINARY, {"--samples", "targets.txt", "--tsv", ".", "imputed.vcf.gz"});
  const std::string golden = std::string(VORLANTH_SOURCE_DIR) + "/tests/golden/eval-study/";
  for (const char* table : {"summary.tsv", "by_bin.tsv", "by_depth.tsv", "by_chip.tsv"}) {
    EXPECT_EQ(dir.read(table), readFile(golden + table)) << table;
  }
}
#endif  // VORLANTH_VCF_BINARY

// A result of hard calls alone is held a byte a call and tallied by counting each pair of true
// and called genotype: a GT-only VCF, and a matrix of whole dosages. The same calls written
// "1.0" go through the store and the tally of any call, and a matrix whose first line is whole
// but a later one not goes there once that line is met: every table agrees, with calls changed,
// missing, and cells whose truth is missing.
TEST(EvalProgramTest, HardCallsTallyAsAnyCallsDo) {
  if (!eval::vcfReaderBuilt()) GTEST_SKIP() << "vorlanth-eval built without htslib";
  GeneratedRun run(40, 60, 5);
  const auto calledAt = [&](std::size_t a, int l) {
    const std::string& g = run.animals[a].genotypes;
    const int truth = l < static_cast<int>(g.size()) && g[static_cast<std::size_t>(l)] != '5'
                          ? g[static_cast<std::size_t>(l)] - '0'
                          : static_cast<int>(a % 3);
    const std::size_t k = a * 7 + static_cast<std::size_t>(l);
    return k % 5 == 0 ? -1 : k % 4 == 1 ? (truth + 1) % 3 : truth;
  };
  std::string vcf =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const Animal& animal : run.animals) {
    vcf += '\t';
    vcf += animal.id;
  }
  vcf += '\n';
  for (int l = 0; l < run.loci; ++l) {
    vcf += "1\t1\tSNP_" + std::to_string(l + 1) + "\tA\tG\t.\t.\t.\tGT";
    for (std::size_t a = 0; a < run.animals.size(); ++a) {
      const int called = calledAt(a, l);
      vcf += called < 0 ? "\t./." : called == 0 ? "\t0/0" : called == 1 ? "\t0/1" : "\t1/1";
    }
    vcf += '\n';
  }
  // `decimals`: from which animal on the dosages are written "1.0".
  const auto matrixOf = [&](std::size_t decimals) {
    std::string matrix;
    for (std::size_t a = 0; a < run.animals.size(); ++a) {
      matrix += run.animals[a].id;
      for (int l = 0; l < run.loci; ++l) {
        const int called = calledAt(a, l);
        matrix += ' ';
        matrix += called < 0 ? "NA" : std::to_string(called) + (a >= decimals ? ".0" : "");
      }
      matrix += '\n';
    }
    return matrix;
  };
  run.dir.write("calls.vcf", vcf);
  run.dir.write("whole.txt", matrixOf(run.animals.size()));
  run.dir.write("decimals.txt", matrixOf(0));
  run.dir.write("mixed.txt", matrixOf(run.animals.size() - 1));
  std::map<std::string, std::map<std::string, std::string>> tablesOf;
  for (const char* result : {"calls.vcf", "whole.txt", "decimals.txt", "mixed.txt"}) {
    const std::string out = run.dir.file(std::string(result) + ".out");
    std::filesystem::create_directory(out);
    for (const std::vector<std::string>& blocks :
         std::vector<std::vector<std::string>>{{}, {"--block-loci", "7"}}) {
      std::vector<std::string> args = {"--tsv", out};
      args.insert(args.end(), blocks.begin(), blocks.end());
      args.push_back(result);
      const auto scored = runEval(run.dir, args);
      ASSERT_EQ(scored.exitStatus, 0) << result << "\n" << scored.err;
      for (const char* table : {"summary.tsv", "by_bin.tsv", "by_animal.tsv", "by_locus.tsv",
                                "by_depth.tsv", "by_chip.tsv"}) {
        const std::string bytes = readFile(out + "/" + table);
        if (tablesOf[result].count(table) != 0) {
          EXPECT_EQ(bytes, tablesOf[result][table]) << result << " in blocks, " << table;
        }
        tablesOf[result][table] = bytes;
      }
    }
  }
  for (const char* result : {"whole.txt", "decimals.txt", "mixed.txt"}) {
    EXPECT_EQ(tablesOf[result], tablesOf["calls.vcf"]) << result;
  }
  EXPECT_NE(summaryOf(tablesOf["calls.vcf"]["summary.tsv"])["concordance"], "1.000000");
}

// ---------------------------------------------------------------------------------------------
// Threads: the run's record files read beside the result, the tally split by ranges of animals,
// the samples of VCF text records read on another thread. The report, the tables and the page
// are the same bytes on one, two and three threads, and in blocks of a few loci, for results of
// each form the readers take apart in their own ways: dosages whole and fractional, genotype
// probabilities, VCF text of GT alone (missing calls, a sample that is no animal in the middle
// of the columns) and of GT, DS and GP.
TEST(EvalThreadsTest, SameBytesOnAnyThreadCount) {
  GeneratedRun run(50, 70);
  const auto truthAt = [&](std::size_t a, int l) {
    const std::string& g = run.animals[a].genotypes;
    return l < static_cast<int>(g.size()) ? g[static_cast<std::size_t>(l)] : '5';
  };
  // Also whole dosages with one fraction late in the file and the map: read a byte a call, until
  // the block that holds it is read again into Calls.
  std::string dosages, probabilities, lateFraction;
  for (std::size_t a = 0; a < run.animals.size(); ++a) {
    dosages += run.animals[a].id;
    probabilities += run.animals[a].id;
    lateFraction += run.animals[a].id;
    for (int l = 0; l < run.loci; ++l) {
      const char g = truthAt(a, l);
      lateFraction += a == 40 && l == 60 ? std::string(" 1.5")
                      : g == '5'         ? std::string(" NA")
                                         : std::string(" ") + g;
      const bool fractional = (a + static_cast<std::size_t>(l)) % 3 == 0;
      dosages += g == '5'     ? " NA"
                 : fractional ? std::string(" 0.") + g + "7"
                              : std::string(" ") + g;
      probabilities += g == '0'   ? " 0.9 0.1 0"
                       : g == '1' ? " 0.2 0.7 0.1"
                       : g == '2' ? " 0 0.25 0.75"
                                  : " NA NA NA";
    }
    dosages += '\n';
    probabilities += '\n';
    lateFraction += '\n';
  }
  struct Case {
    std::string name;  // the result's file name
    std::string content;
    bool vcf;
  };
  std::vector<Case> cases = {{"dosages.txt", dosages, false},
                             {"probabilities.txt", probabilities, false},
                             {"late-fraction.txt", lateFraction, false}};
  // VCFs: GT alone (a header that defines GT alone, read a byte a call), GT:DS:GP, and GT:DS
  // with DS defined in the header or not (then read again as DS after the first DS met).
  const auto vcfOf = [&](const std::string& formats, const std::string& key,
                         const std::function<std::string(char, bool)>& entry) {
    std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n";
    const std::map<std::string, std::string> lines = {
        {"GT", "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"},
        {"DS", "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"ALT dosage\">\n"},
        {"GP", "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"Genotype probabilities\">\n"}};
    for (std::size_t at = 0; at < formats.size(); at += 3) vcf += lines.at(formats.substr(at, 2));
    vcf += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (std::size_t a = 0; a < run.animals.size(); ++a) {
      if (a == 20) vcf += "\tghost";
      vcf += '\t';
      vcf += run.animals[a].id;
    }
    vcf += '\n';
    for (int l = 0; l < run.loci; ++l) {
      vcf += "1\t1\tSNP_" + std::to_string(l + 1) + "\tA\tG\t.\t.\t.\t" + key;
      for (std::size_t a = 0; a < run.animals.size(); ++a) {
        if (a == 20) {
          vcf += '\t';
          vcf += entry('1', false);
        }
        vcf += '\t';
        vcf += entry(truthAt(a, l), (a + static_cast<std::size_t>(l)) % 5 == 0);
      }
      vcf += '\n';
    }
    return vcf;
  };
  const auto gt = [](char g, bool phased) -> std::string {
    return g == '5' ? "./." : g == '0' ? "0/0" : g == '1' ? (phased ? "1|0" : "0/1") : "1/1";
  };
  const auto gtDsGp = [](char g, bool) -> std::string {
    return g == '5'   ? "./.:.:."
           : g == '0' ? "0/0:0.1:0.9,0.1,0"
           : g == '1' ? "0/1:1:0.05,0.9,0.05"
                      : "1/1:1.9:0,0.1,0.9";
  };
  // Whole dosages, and a fraction for every fifth entry: calls that a byte a call cannot hold.
  const auto gtDs = [&](char g, bool phased) {
    std::string entry = gt(g, phased);
    entry += ':';
    if (g == '5') {
      entry += '.';
    } else if (phased) {
      entry += "0.";
      entry += g;
      entry += '5';
    } else {
      entry += g;
    }
    return entry;
  };
  cases.push_back({"gt.vcf", vcfOf("GT", "GT", gt), true});
  cases.push_back({"gt-ds-gp.vcf", vcfOf("GT DS GP", "GT:DS:GP", gtDsGp), true});
  cases.push_back({"ds-declared.vcf", vcfOf("GT DS", "GT:DS", gtDs), true});
  cases.push_back({"ds-undeclared.vcf", vcfOf("GT", "GT:DS", gtDs), true});
  std::map<std::string, std::map<std::string, std::string>> firstOf;  // case -> file -> bytes
  const auto tables = {"summary.tsv",  "by_bin.tsv",  "by_animal.tsv", "by_locus.tsv",
                       "by_depth.tsv", "by_chip.tsv", "page.svg"};
  for (const Case& c : cases) {
    if (c.vcf && !eval::vcfReaderBuilt()) continue;
    run.dir.write(c.name, c.content);
    std::map<std::string, std::string> first;  // file -> bytes, on one thread
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{"--threads", "1"},
                                               {"--threads", "2"},
                                               {"--threads", "3"},
                                               {"--threads", "3", "--block-loci", "7"}}) {
      const std::string out = run.dir.file("out");
      std::filesystem::remove_all(out);
      std::filesystem::create_directory(out);
      std::vector<std::string> args = {"--tsv", out, "--svg", out + "/page.svg"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(c.name);
      const auto scored = runEval(run.dir, args);
      ASSERT_EQ(scored.exitStatus, 0) << c.name << "\n" << scored.err;
      EXPECT_EQ(scored.err, "") << c.name;
      std::map<std::string, std::string> files = {{"report", scored.out}};
      for (const char* table : tables) files[table] = readFile(out + "/" + table);
      if (first.empty()) {
        first = files;
        firstOf[c.name] = files;
        continue;
      }
      for (const auto& [file, bytes] : files) {
        EXPECT_EQ(bytes, first[file]) << c.name << " " << file << " with " << extra[1]
                                      << (extra.size() > 2 ? " in blocks" : "");
      }
    }
  }
  // DS where the header defines GT alone: the same figures as with DS defined.
  if (!eval::vcfReaderBuilt()) return;
  // A VCF is read once over the blocks while its records come in locus order; records out of
  // order (reversed, or one record moved far back or ahead) send the score back to a pass per
  // block. Either way the same bytes as the ordered result in one block.
  for (const Case& c : cases) {
    if (!c.vcf) continue;
    const std::size_t body = c.content.find("\n1\t") + 1;
    std::vector<std::string> records;
    for (std::size_t at = body; at < c.content.size();) {
      const std::size_t end = c.content.find('\n', at) + 1;
      records.push_back(c.content.substr(at, end - at));
      at = end;
    }
    std::vector<std::vector<std::string>> orders(3, records);
    std::reverse(orders[0].begin(), orders[0].end());
    std::rotate(orders[1].begin() + 3, orders[1].begin() + 4, orders[1].end() - 2);  // 3 later
    std::rotate(orders[2].begin() + 3, orders[2].end() - 2, orders[2].end() - 1);    // one sooner
    for (std::size_t o = 0; o < orders.size(); ++o) {
      std::string content = c.content.substr(0, body);
      for (const std::string& record : orders[o]) content += record;
      run.dir.write(c.name, content);
      for (const char* threads : {"1", "3"}) {
        const std::string out = run.dir.file("out");
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        const auto scored = runEval(run.dir, {"--tsv", out, "--svg", out + "/page.svg",
                                              "--threads", threads, "--block-loci", "7", c.name});
        ASSERT_EQ(scored.exitStatus, 0) << c.name << " order " << o << "\n" << scored.err;
        EXPECT_EQ(scored.out, firstOf[c.name]["report"]) << c.name << " order " << o;
        for (const char* table : tables) {
          EXPECT_EQ(readFile(out + "/" + table), firstOf[c.name][table])
              << c.name << " order " << o << " " << table;
        }
      }
    }
  }
  for (const char* table : tables) {
    if (std::string_view(table).ends_with(".tsv")) {
      EXPECT_EQ(firstOf["ds-undeclared.vcf"][table], firstOf["ds-declared.vcf"][table]) << table;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The result refused where it cannot be what its writer meant.

// A VCF of the truth of run.animals[0..count) at every locus (GT and DS, the true dosage), sites
// matched by their IDs, the map's labels.
std::string truthVcf(const GeneratedRun& run, std::size_t count) {
  std::string vcf =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"ALT dosage\">\n"
      "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"Genotype probabilities\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (std::size_t a = 0; a < count; ++a) vcf += "\t" + run.animals[a].id;
  vcf += '\n';
  for (int l = 0; l < run.loci; ++l) {
    vcf += "1\t" + std::to_string(l + 1) + "\tSNP_" + std::to_string(l + 1) + "\tA\tG\t.\t.\t.\t" +
           "GT:DS";
    for (std::size_t a = 0; a < count; ++a) {
      const std::string& g = run.animals[a].genotypes;
      const char c = l < static_cast<int>(g.size()) ? g[static_cast<std::size_t>(l)] : '5';
      vcf += c == '5'   ? std::string("\t./.:.")
             : c == '0' ? "\t0/0:0"
             : c == '1' ? "\t0/1:1"
                        : "\t1/1:2";
    }
    vcf += '\n';
  }
  return vcf;
}

// A result cut at any point stops: a bgzip VCF and a BCF at every third byte (they lack their
// end-of-file block, or more), a plain VCF and a text matrix at every point within a line (cut at
// a line end they are shorter results, which nothing can tell from a whole one).
TEST(EvalStrictTest, ResultCutAtAnyPointStops) {
  GeneratedRun run(4, 12);
  const std::string vcf = truthVcf(run, 4);
  run.dir.write("whole.vcf", vcf);
  std::string matrix;
  for (const Animal& animal : run.animals) {
    matrix += animal.id;
    for (int l = 0; l < run.loci; ++l) {
      const char g = l < static_cast<int>(animal.genotypes.size()) ? animal.genotypes[l] : '5';
      matrix += g == '5' ? " NA" : g == '0' ? " 0.25" : g == '1' ? " 1.25" : " 1.75";
    }
    matrix += '\n';
  }
  run.dir.write("whole.txt", matrix);
  struct Form {
    const char* name;
    std::size_t stride;
    bool withinLines;
  };
  std::vector<Form> forms = {{"whole.vcf", 5, true}, {"whole.txt", 3, true}};
  if (eval::vcfReaderBuilt() && !std::string_view(VORLANTH_BCFTOOLS_PROGRAM).empty()) {
    for (const char* form : {"-Oz", "-Ob"}) {
      const std::string name = form[2] == 'z' ? "whole.vcf.gz" : "whole.bcf";
      ASSERT_EQ(
          runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, run.dir, {"view", form, "-o", name, "whole.vcf"})
              .exitStatus,
          0);
      forms.push_back({form[2] == 'z' ? "whole.vcf.gz" : "whole.bcf", 3, false});
    }
  }
  if (!eval::vcfReaderBuilt()) forms.erase(forms.begin());
  for (const Form& form : forms) {
    const std::string whole = run.dir.read(form.name);
    const auto scored = runEval(run.dir, {"--svg", "page.svg", form.name});
    ASSERT_EQ(scored.exitStatus, 0) << form.name << ": " << scored.err;
    int cuts = 0;
    for (std::size_t size = 0; size < whole.size(); size += form.stride) {
      if (form.withinLines && size > 0 && whole[size - 1] == '\n') continue;
      run.dir.write("cut", whole.substr(0, size));
      const auto cut = runEval(run.dir, {"--svg", "page.svg", "cut"});
      EXPECT_NE(cut.exitStatus, 0) << form.name << " cut to " << size << " bytes";
      EXPECT_EQ(cut.err.substr(0, 16), "zevrik: severe (") << form.name << " " << size;
      // Past its first bytes, which decide the form, a plain result cut within a line is one
      // cut short; a bgzip one may also be one that htslib cannot open.
      if (size >= 32) {
        EXPECT_TRUE(cut.exitStatus == 91 || (!form.withinLines && cut.exitStatus == 88))
            << form.name << " cut to " << size << ": " << cut.err;
      }
      ++cuts;
    }
    EXPECT_GT(cuts, 20) << form.name;
  }
}

// One entry of a whole and valid VCF (GT:DS:GP of the truth) replaced: a value that no writer
// of dosages or probabilities gives stops, naming the sample, the site and the value, as VCF
// text and as BCF (through htslib).
TEST(EvalStrictTest, RefusedValues) {
  if (!eval::vcfReaderBuilt()) GTEST_SKIP() << "built without htslib: no VCF reader";
  GeneratedRun run(3, 6);
  const auto vcfWith = [&](const std::string& replaced) {
    std::string vcf =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"ALT dosage\">\n"
        "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"Genotype probabilities\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const Animal& animal : run.animals) vcf += "\t" + animal.id;
    vcf += '\n';
    for (int l = 0; l < run.loci; ++l) {
      vcf += "1\t" + std::to_string(l + 1) + "\tSNP_" + std::to_string(l + 1) +
             "\tA\tG\t.\t.\t.\tGT:DS:GP";
      for (std::size_t a = 0; a < run.animals.size(); ++a) {
        const std::string& g = run.animals[a].genotypes;
        const char c = l < static_cast<int>(g.size()) ? g[static_cast<std::size_t>(l)] : '5';
        vcf += '\t';
        if (a == 1 && l == 2) {
          vcf += replaced;
        } else {
          vcf += c == '5'   ? "./.:.:."
                 : c == '0' ? "0/0:0:1,0,0"
                 : c == '1' ? "0/1:1:0,1,0"
                            : "1/1:2:0,0,1";
        }
      }
      vcf += '\n';
    }
    return vcf;
  };
  struct Case {
    std::string entry;
    int status;
    bool bcf;  // also as BCF (bcftools converts text that is no number to a missing value)
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"0/1:1:0.33,0.33,0.33", 0, true, ""},  // three values rounded to two decimals
      {"0/1:1:0.34,0.33,0.34", 0, true, ""},
      {"0/1:.:.", 0, true, ""},
      {"0/1:2.5:0,1,0", 87, true, "DS \"2.5\""},
      {"0/1:-0.1:0,1,0", 87, true, "DS \"-0.1\""},
      {"0/1:nan:0,1,0", 87, true, "DS \"nan\""},
      {"0/1:inf:0,1,0", 87, true, "DS \"inf\""},
      {"0/1:x:0,1,0", 87, false, "DS \"x\""},
      {"0/1:1:1.2,-0.1,-0.1", 87, true, "GP \"1.2,-0.1,-0.1\""},
      {"0/1:1:0,nan,1", 87, true, "GP \"0,nan,1\""},
      {"0/1:1:0.5,0.6,0.2", 92, true, "GP \"0.5,0.6,0.2\""},
      {"0/1:1:0.3,0.3,0.3", 92, true, "GP \"0.3,0.3,0.3\""},
      {"0/2:1:0,1,0", 93, true, "GT \"0/2\""},
      {"1|3:1:0,1,0", 93, true, "GT \"1|3\""},
  };
  const bool withBcf = !std::string_view(VORLANTH_BCFTOOLS_PROGRAM).empty();
  for (const Case& c : cases) {
    run.dir.write("result.vcf", vcfWith(c.entry));
    std::vector<std::string> files = {"result.vcf"};
    if (withBcf && c.bcf) {
      const auto converted = runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, run.dir,
                                          {"view", "-Ob", "-o", "result.bcf", "result.vcf"});
      ASSERT_EQ(converted.exitStatus, 0) << c.entry << ": " << converted.err;
      files.push_back("result.bcf");
    }
    for (const std::string& file : files) {
      const auto scored = runEval(run.dir, {"--svg", "page.svg", file});
      EXPECT_EQ(scored.exitStatus, c.status) << c.entry << " in " << file << ": " << scored.err;
      if (c.status == 0) continue;
      const std::string tag = "zevrik: severe (" + std::to_string(c.status) + "): ";
      EXPECT_EQ(scored.err.substr(0, tag.size()), tag) << scored.err;
      // The BCF holds single-precision values, shown as such; the sample and the site alike.
      const std::string where =
          "  sample \"" + run.animals[1].id + "\", site 1:3 SNP_3: " + c.shown.substr(0, 2);
      EXPECT_NE(scored.err.find(where), std::string::npos) << file << ": " << scored.err;
      if (file == "result.vcf") {
        EXPECT_NE(scored.err.find(c.shown), std::string::npos) << scored.err;
      }
      EXPECT_EQ(scored.out, "") << c.entry;
    }
  }
}

// A result that scores nothing fails, saying which match failed.
TEST(EvalStrictTest, NothingScoredFails) {
  GeneratedRun run(4, 5);
  struct Case {
    const char* name;
    std::string result;
    std::vector<std::string> args;
    std::string says;
  };
  const std::string header =
      "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t";
  std::vector<Case> cases = {
      {"an empty file", "", {}, "no sample of the result"},
      {"a matrix of other animals", "ghost 0 1 2 1 0\n", {}, "no sample of the result"},
      {"an empty --samples list",
       run.animals[0].id + " 0 1 2 1 0\n",
       {"--samples", "empty.txt"},
       "--samples lists no animal"},
      {"an empty --loci list",
       run.animals[0].id + " 0 1 2 1 0\n",
       {"--loci", "empty.txt"},
       "--loci lists no locus"},
      {"animals outside --samples",
       run.animals[0].id + " 0 1 2 1 0\n",
       {"--samples", "other.txt"},
       "no sample of the result is a scored animal of the run (0 "
       "samples unmatched, against --samples)"},
  };
  if (eval::vcfReaderBuilt()) {
    cases.push_back({"a VCF of other samples",
                     header + "ghost\n1\t1\tSNP_1\tA\tG\t.\t.\t.\tGT\t0/1\n",
                     {},
                     "no sample of the result is a scored animal of the run (1 samples"});
    cases.push_back({"a VCF of other sites",
                     header + run.animals[0].id + "\n9\t1\tnone\tA\tG\t.\t.\t.\tGT\t0/1\n",
                     {},
                     "no site of the result is a scored locus of the run (1 sites unmatched)"});
    cases.push_back({"a VCF without records",
                     header + run.animals[0].id + "\n",
                     {},
                     "no site of the result is a scored locus of the run (0 sites unmatched)"});
  }
  run.dir.write("empty.txt", "\n  \n");
  run.dir.write("other.txt", run.animals[1].id + "\n");
  for (const Case& c : cases) {
    run.dir.write("result", c.result);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--svg", "page.svg", "result"});
    const auto scored = runEval(run.dir, args);
    EXPECT_EQ(scored.exitStatus, 94) << c.name << ": " << scored.err;
    EXPECT_EQ(scored.err.substr(0, 42), "zevrik: severe (94): result scores nothing") << c.name;
    EXPECT_NE(scored.err.find(c.says), std::string::npos) << c.name << ": " << scored.err;
    EXPECT_EQ(scored.out, "") << c.name;
    EXPECT_FALSE(run.dir.exists("page.svg")) << c.name;
  }
}

// An imported .fam whose IIDs are "2" and "1": the animal named "2" has id 1 and the one named
// "1" id 2, so a sample "2" could be either. The scorer refuses to guess; --match says which.
#if defined(VORLANTH_IMPORT_BINARY) && defined(VORLANTH_VCF_BINARY)
TEST(EvalStrictTest, SampleNamesThatAreOtherAnimalsIds) {
  if (!eval::vcfReaderBuilt()) GTEST_SKIP() << "built without htslib: no VCF reader";
  TempDir dir;
  // Eight loci; each byte holds the two animals' codes (low bits first): 00 two A1, 10 one,
  // 11 none. The animals differ at every locus.
  const std::string bed = {'\x6c', '\x1b', '\x01', '\x0c', '\x03', '\x08',
                           '\x0e', '\x0c', '\x03', '\x02', '\x0b'};
  dir.write("data.bed", bed);
  std::string bim;
  for (int l = 1; l <= 8; ++l) {
    bim += "1 rs" + std::to_string(l) + " 0 " + std::to_string(l * 1000) + " A G\n";
  }
  dir.write("data.bim", bim);
  dir.write("data.fam", "F 2 0 0 0 -9\nF 1 0 0 0 -9\n");
  const auto imported =
      runProgramAt(VORLANTH_IMPORT_BINARY, dir, {"--bfile", "data", "--out", "run"});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  const std::string run = dir.file("run");
  ASSERT_EQ(runProgram(dir, {run}).exitStatus, 0);
  ASSERT_EQ(runProgramAt(VORLANTH_VCF_BINARY, dir,
                         {"-o", run + "/calls.vcf", "--truth", run + "/truth.vcf", run})
                .exitStatus,
            0);
  dir.write("one.txt", "1\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string concordance;
  };
  const std::vector<Case> cases = {
      {{}, 95, ""},
      {{"--samples", "one.txt"}, 95, ""},
      {{"--match", "name"}, 0, "1.000000"},
      {{"--match", "name", "--samples", "one.txt"}, 0, "1.000000"},
      {{"--match", "id"}, 0, "0.000000"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--run", run, "--tsv", "tables"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(run + "/truth.vcf");
    const auto scored = runEval(dir, args);
    ASSERT_EQ(scored.exitStatus, c.status) << testing::PrintToString(c.args) << scored.err;
    if (c.status != 0) {
      EXPECT_NE(scored.err.find("zevrik: severe (95): result sample names two animals"),
                std::string::npos)
          << scored.err;
      EXPECT_NE(scored.err.find("is the name of the animal named \""), std::string::npos)
          << scored.err;
      EXPECT_NE(scored.err.find("--match name or --match id"), std::string::npos) << scored.err;
      continue;
    }
    EXPECT_EQ(summaryOf(dir.read("tables/summary.tsv"))["concordance"], c.concordance)
        << testing::PrintToString(c.args);
  }
}
#endif

// No output over what the program reads: --svg or a --tsv table that is a run file, the result or
// a list (by its name, another spelling of it, or a link) stops with 115 before anything is
// written, and every file stays as it was.
TEST(EvalStrictTest, OutputsNeverReplaceInputs) {
  GeneratedRun run(4, 5);
  std::string matrix;
  for (const Animal& animal : run.animals) matrix += animal.id + " 0 1 2 1 0\n";
  run.dir.write("result.txt", matrix);
  run.dir.write("list.txt", run.animals[0].id + "\n");
  const auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.dir.path())) {
      if (entry.is_regular_file() && !entry.is_symlink()) {
        files[entry.path().string()] = readFile(entry.path().string());
      }
    }
    return files;
  };
  std::filesystem::create_symlink(run.dir.file("genotypes.raw"), run.dir.file("picture.svg"));
  std::filesystem::create_directory(run.dir.file("tables"));
  std::filesystem::create_symlink(run.dir.file("chromosome.data"),
                                  run.dir.file("tables/by_bin.tsv"));
  std::filesystem::create_directory(run.dir.file("lists"));
  std::filesystem::create_symlink(run.dir.file("list.txt"), run.dir.file("lists/summary.tsv"));
  const std::vector<std::vector<std::string>> cases = {
      {"--svg", "genotypes.raw"},
      {"--svg", "./sequences.readdepth"},
      {"--svg", "result.txt"},
      {"--svg", "picture.svg"},  // a link to genotypes.raw
      {"--svg", "list.txt", "--samples", "list.txt"},
      {"--svg", "list.txt", "--loci", "list.txt"},
      {"--svg", ".vorlanth-run"},
      {"--tsv", "tables"},  // by_bin.tsv links to chromosome.data
      {"--tsv", "lists", "--samples", "list.txt"},
  };
  const auto before = snapshot();
  for (std::vector<std::string> args : cases) {
    const std::string shown = testing::PrintToString(args);
    if (args[0] == "--tsv") args.insert(args.end(), {"--svg", "page.svg"});
    args.push_back("result.txt");
    const auto scored = runEval(run.dir, args);
    EXPECT_EQ(scored.exitStatus, 115) << shown << ": " << scored.err;
    EXPECT_EQ(scored.err.substr(0, 55), "zevrik: severe (115): output file is an input of the ru")
        << shown;
    EXPECT_EQ(scored.out, "") << shown;
    EXPECT_EQ(snapshot(), before) << shown;
    EXPECT_FALSE(run.dir.exists("page.svg")) << shown;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(run.dir.file("picture.svg")));
  // --tsv makes its folder when missing; a page that cannot be written leaves the report whole
  // and names --svg.
  const auto scored =
      runEval(run.dir, {"--tsv", "new", "-t", "2", "--svg", "missing/page.svg", "result.txt"});
  EXPECT_EQ(scored.exitStatus, 30) << scored.err;
  EXPECT_EQ(scored.out.substr(0, 15), "vorlanth-eval: ");
  EXPECT_NE(scored.out.find("\nBy chip:\n"), std::string::npos) << scored.out;
  EXPECT_NE(scored.err.find("--svg FILE writes the page elsewhere"), std::string::npos)
      << scored.err;
  for (const char* table : {"summary.tsv", "by_bin.tsv", "by_animal.tsv", "by_locus.tsv",
                            "by_depth.tsv", "by_chip.tsv"}) {
    EXPECT_TRUE(run.dir.exists(std::string("new/") + table)) << table;
  }
}

// A result that gives every animal its locus's mean dosage knows nothing of any animal: pooled
// on the minor allele of the truth, its r^2 stays low in every frequency bin, while pooled on
// ALT (a plain second computation) the loci's mean dosages alone make it high.
TEST(EvalProgramTest, MeanDosagesScoreNoPooledR2) {
  GeneratedRun run(300, 400, 11);
  std::vector<double> mean(static_cast<std::size_t>(run.loci), 0.0);
  std::vector<int> known(static_cast<std::size_t>(run.loci), 0);
  for (const Animal& animal : run.animals) {
    for (int l = 0; l < run.loci && l < static_cast<int>(animal.genotypes.size()); ++l) {
      const char g = animal.genotypes[static_cast<std::size_t>(l)];
      if (g == '5') continue;
      mean[static_cast<std::size_t>(l)] += g - '0';
      ++known[static_cast<std::size_t>(l)];
    }
  }
  std::vector<std::string> written(mean.size());
  for (std::size_t l = 0; l < mean.size(); ++l) {
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", known[l] > 0 ? mean[l] / known[l] : 0.0);
    written[l] = text;
  }
  std::string matrix;
  for (const Animal& animal : run.animals) {
    matrix += animal.id;
    for (const std::string& value : written) matrix += " " + value;
    matrix += '\n';
  }
  scoreMatrix(run, matrix);
  // ALT-pooled r^2 per bin of the minor allele frequency, in doubles.
  const std::vector<double> edges = {0.01, 0.05, 0.1, 0.2, 0.5};
  struct Sums {
    double n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
  };
  std::vector<Sums> altPooled(edges.size());
  for (int l = 0; l < run.loci; ++l) {
    const auto k = static_cast<std::size_t>(l);
    if (known[k] == 0) continue;
    const double frequency = mean[k] / known[k] / 2;
    const double minor = std::min(frequency, 1 - frequency);
    std::size_t bin = 0;
    while (bin + 1 < edges.size() && !(minor < edges[bin])) ++bin;
    const double y = std::stod(written[k]);
    for (const Animal& animal : run.animals) {
      if (l >= static_cast<int>(animal.genotypes.size()) || animal.genotypes[k] == '5') continue;
      const double x = animal.genotypes[k] - '0';
      Sums& s = altPooled[bin];
      s.n += 1, s.x += x, s.y += y, s.xx += x * x, s.yy += y * y, s.xy += x * y;
    }
  }
  double highest = 0;
  for (const Sums& s : altPooled) {
    if (s.n == 0) continue;
    const double c = s.xy / s.n - s.x / s.n * s.y / s.n;
    highest = std::max(
        highest,
        c * c / ((s.xx / s.n - s.x / s.n * s.x / s.n) * (s.yy / s.n - s.y / s.n * s.y / s.n)));
  }
  EXPECT_GT(highest, 0.5);  // the fixture holds loci of both orientations
  int bins = 0;
  const auto byBin = testing_support::linesOf(run.dir.read("by_bin.tsv"));
  for (std::size_t k = 1; k < byBin.size(); ++k) {
    std::vector<std::string> fields;
    for (std::size_t start = 0; start <= byBin[k].size();) {
      const std::size_t tab = std::min(byBin[k].find('\t', start), byBin[k].size());
      fields.push_back(byBin[k].substr(start, tab - start));
      start = tab + 1;
    }
    if (fields[8] == "NA") continue;
    EXPECT_LE(std::stod(fields[8]), 0.15) << byBin[k];
    ++bins;
  }
  EXPECT_GE(bins, 3);
}

// A run's own truth VCF matches every site: alleles the run does not know ("." in sites.txt,
// written N as REF and <OTHER> as ALT) match their placeholders, and an id that two or three loci
// share matches none of them, so that each of their records is matched by its place.
#ifdef VORLANTH_VCF_BINARY
TEST(EvalProgramTest, OwnTruthMatchesEverySite) {
  if (!eval::vcfReaderBuilt()) GTEST_SKIP() << "built without htslib: no VCF reader";
  GeneratedRun run(8, 12);
  std::string sites = "locus\tchrom\tpos\tid\tref\talt\n";
  for (int l = 1; l <= run.loci; ++l) {
    const std::string id = l <= 2 ? "pair" : l <= 5 ? "trio" : "rs" + std::to_string(l);
    const char* alleles = l % 4 == 0 ? "A\t." : l % 4 == 1 ? ".\tG" : "A\tG";
    sites +=
        std::to_string(l) + "\t7\t" + std::to_string(l * 100) + "\t" + id + "\t" + alleles + "\n";
  }
  run.dir.write("sites.txt", sites);
  const auto exported =
      runProgramAt(VORLANTH_VCF_BINARY, run.dir, {"-o", "calls.bcf", "--truth", "truth.bcf"});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  ASSERT_EQ(runProgramAt(VORLANTH_VCF_BINARY, run.dir, {"-o", "calls.vcf", "--truth", "truth.vcf"})
                .exitStatus,
            0);
  const std::string truth = run.dir.read("truth.vcf");
  ASSERT_NE(truth.find("\n7\t800\trs8\tA\t<OTHER>\t"), std::string::npos) << truth;
  ASSERT_NE(truth.find("\n7\t100\tpair\tN\tG\t"), std::string::npos) << truth;
  for (const char* result : {"truth.vcf", "truth.bcf"}) {
    const auto scored = runEval(run.dir, {"--tsv", ".", result});
    ASSERT_EQ(scored.exitStatus, 0) << scored.err;
    auto summary = summaryOf(run.dir.read("summary.tsv"));
    EXPECT_EQ(summary["unmatched_sites"], "0") << result;
    EXPECT_EQ(summary["repeated_sites"], "0") << result;
    EXPECT_EQ(summary["swapped_sites"], "0") << result;
    EXPECT_EQ(summary["absent_loci"], "0") << result;
    EXPECT_EQ(summary["concordance"], "1.000000") << result;
    EXPECT_NE(scored.out.find("Dosages: none; the result holds hard calls alone (GT)"),
              std::string::npos)
        << scored.out;
    EXPECT_NE(scored.out.find("hard_call_r2 (mean of loci)"), std::string::npos);
  }
}
#endif

// Two refused values in different batches of records, and a record cut short after them: the
// first in the file is the one reported, on any number of threads (the reader threads take the
// batches in any order).
TEST(EvalStrictTest, FirstRefusedValueOnAnyThreadCount) {
  if (!eval::vcfReaderBuilt()) GTEST_SKIP() << "built without htslib: no VCF reader";
  GeneratedRun run(3, 200);
  std::string vcf =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
      "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"ALT dosage\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const Animal& animal : run.animals) vcf += "\t" + animal.id;
  vcf += '\n';
  for (int l = 0; l < run.loci; ++l) {
    if (l == 190) {
      vcf += "1\t191\tSNP_191\tA\n";  // fewer than 9 columns
      continue;
    }
    vcf += "1\t" + std::to_string(l + 1) + "\tSNP_" + std::to_string(l + 1) + "\tA\tG\t.\t.\t.\tDS";
    for (std::size_t a = 0; a < run.animals.size(); ++a) {
      vcf += l == 100 && a == 2 ? "\t3" : l == 150 && a == 0 ? "\t-1" : "\t1";
    }
    vcf += '\n';
  }
  run.dir.write("result.vcf", vcf);
  std::vector<std::string> files = {"result.vcf"};
  if (!std::string_view(VORLANTH_BCFTOOLS_PROGRAM).empty()) {
    vcf.erase(vcf.find("1\t191\tSNP_191"), std::string("1\t191\tSNP_191\tA\n").size());
    run.dir.write("whole.vcf", vcf);
    ASSERT_EQ(runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, run.dir,
                           {"view", "-Ob", "-o", "result.bcf", "whole.vcf"})
                  .exitStatus,
              0);
    files.push_back("result.bcf");
  }
  for (const std::string& file : files) {
    for (const char* threads : {"1", "2", "3", "8"}) {
      const auto scored = runEval(run.dir, {"-t", threads, "--svg", "page.svg", file});
      EXPECT_EQ(scored.exitStatus, 87) << file << " on " << threads << ": " << scored.err;
      EXPECT_NE(scored.err.find("  sample \"" + run.animals[2].id +
                                "\", site 1:101 SNP_101: DS \"3\" is not a dosage (0 to 2)\n"),
                std::string::npos)
          << file << " on " << threads << ": " << scored.err;
    }
  }
}

}  // namespace
}  // namespace vorlanth
