// The edges of the rules that decide what a user concludes from the companion programs: which
// site and animal a result's record is matched to, which values are refused, which loci a chip
// holds, and what the checks of a run call a failure. Each case is worked out by hand from the
// rule as the README states it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "eval/eval.h"
#include "import/import.h"
#include "qc/qc.h"
#include "test_support.h"
#include "textio/diagnostics.h"
#ifdef VORLANTH_VCF_BINARY
#include "vcf/vcf.h"
#endif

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
  const auto made = runProgramAt(
      VORLANTH_POPULATION_BINARY, dir,
      {"--out", dir.path(), "--model", "independent", "--animals", std::to_string(animals),
       "--loci", std::to_string(loci), "--chromosomes", "2", "--seed", "4"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const auto simulated = runProgram(dir);
  ASSERT_EQ(simulated.exitStatus, 0) << simulated.err;
}

#ifdef VORLANTH_VCF_BINARY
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
#endif  // VORLANTH_VCF_BINARY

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
    sites +=
        std::to_string(l) + "\t7\t" + std::to_string(pos) + "\trs" + std::to_string(l) + "\tA\tG\n";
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

// The animals of a simulated run: id and genotype characters, from genotypes.raw.
struct RunAnimal {
  std::string id;
  std::string genotypes;
};
std::vector<RunAnimal> animalsOf(const TempDir& dir) {
  std::vector<RunAnimal> animals;
  for (const std::string& line : linesOf(dir.read("genotypes.raw"))) {
    animals.push_back({std::to_string(std::stoi(line.substr(0, 10))),
                       line.substr(31, static_cast<std::size_t>(std::stoi(line.substr(20, 10))))});
  }
  return animals;
}

#ifdef VORLANTH_VCF_BINARY
// A VCF of a run's truth (GT:DS:GP, each the true genotype), sites matched by the map's labels;
// `change` may replace the record of a locus (its line from CHROM to FORMAT, then the entries).
std::string resultVcf(const std::vector<RunAnimal>& animals, int loci,
                      const std::function<std::string(int, const std::string&)>& change = {},
                      bool soft = false) {
  std::string vcf =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"ALT dosage\">\n"
      "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"Genotype probabilities\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (const RunAnimal& animal : animals) vcf += "\t" + animal.id;
  vcf += '\n';
  for (int l = 0; l < loci; ++l) {
    std::string line = "1\t" + std::to_string(l + 1) + "\tSNP_" + std::to_string(l + 1) +
                       "\tA\tG\t.\t.\t.\tGT:DS:GP";
    for (const RunAnimal& animal : animals) {
      const char c = l < static_cast<int>(animal.genotypes.size())
                         ? animal.genotypes[static_cast<std::size_t>(l)]
                         : '5';
      if (soft) {  // the same calls, with dosages that are not those of hard calls
        line += c == '5'   ? "\t./.:.:."
                : c == '0' ? "\t0/0:0.1:0.9,0.1,0"
                : c == '1' ? "\t0/1:1:0.05,0.9,0.05"
                           : "\t1/1:1.9:0,0.1,0.9";
        continue;
      }
      line += c == '5'   ? "\t./.:.:."
              : c == '0' ? "\t0/0:0:1,0,0"
              : c == '1' ? "\t0/1:1:0,1,0"
                         : "\t1/1:2:0,0,1";
    }
    vcf += (change ? change(l, line) : line) + "\n";
  }
  return vcf;
}
#endif  // VORLANTH_VCF_BINARY

#ifdef VORLANTH_VCF_BINARY
// What a result's entries and records count as, in a VCF and the same records as BCF: a GT of
// one allele or of three is no diploid call (missing); a record of two ALT alleles matches no
// site of the run; a record given twice is one repeated site; GP values that sum to 0.03 or more
// from 1 are refused (92), 0.01 from 1 are taken (the tolerance is 0.02); the values of a record
// whose REF and ALT are the run's swapped are turned.
TEST(EvalResultValuesTest, EntriesAndRecordsCountAsTheRulesSay) {
  if (!eval::vcfReaderBuilt()) GTEST_SKIP() << "built without htslib: no VCF reader";
  TempDir dir;
  makeRun(dir, 4, 6);
  const std::vector<RunAnimal> animals = animalsOf(dir);
  ASSERT_EQ(animals.size(), 4u);
  // The first locus and animal whose truth is known: the one entry each case changes.
  int locus = -1;
  std::size_t animal = 0;
  for (int l = 0; l < 6 && locus < 0; ++l) {
    for (std::size_t a = 0; a < animals.size() && locus < 0; ++a) {
      const std::string& g = animals[a].genotypes;
      if (l < static_cast<int>(g.size()) && g[static_cast<std::size_t>(l)] != '5') {
        locus = l;
        animal = a;
      }
    }
  }
  ASSERT_GE(locus, 0);
  // The last locus with a known truth, in the last block of two loci.
  int late = -1;
  for (const RunAnimal& a : animals) {
    for (int l = 4; l < 6; ++l) {
      if (l < static_cast<int>(a.genotypes.size()) &&
          a.genotypes[static_cast<std::size_t>(l)] != '5') {
        late = std::max(late, l);
      }
    }
  }
  ASSERT_GE(late, 4);
  const char truth = animals[animal].genotypes[static_cast<std::size_t>(locus)];
  std::int64_t known = 0, knownAtLocus = 0;
  for (const RunAnimal& a : animals) {
    for (int l = 0; l < 6; ++l) {
      if (l < static_cast<int>(a.genotypes.size()) &&
          a.genotypes[static_cast<std::size_t>(l)] != '5') {
        ++known;
        if (l == locus) ++knownAtLocus;
      }
    }
  }
  // The record of `locus` with the entry of `animal` replaced.
  const auto entryChanged = [&](const std::string& entry) {
    return [&, entry](int l, const std::string& line) {
      if (l != locus) return line;
      std::vector<std::string> fields;
      std::size_t start = 0;
      while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      fields[9 + animal] = entry;
      std::string out;
      for (std::size_t f = 0; f < fields.size(); ++f) out += (f > 0 ? "\t" : "") + fields[f];
      return out;
    };
  };
  const std::string gt = truth == '0' ? "0" : "1";  // a haploid allele of the truth
  const std::string diploid = truth == '0' ? "0/0" : truth == '1' ? "0/1" : "1/1";
  struct Case {
    std::string name;
    std::function<std::string(int, const std::string&)> change;
    int status;
    std::int64_t compared, unmatched, repeated;
  };
  std::vector<Case> cases = {
      {"as the truth", {}, 0, known, 0, 0},
      {"haploid GT", entryChanged(gt), 0, known - 1, 0, 0},
      {"haploid GT with values", entryChanged(gt + ":.:."), 0, known - 1, 0, 0},
      {"triploid GT", entryChanged(gt + "/" + gt + "/" + gt + ":.:."), 0, known - 1, 0, 0},
      {"GP 0.01 over 1", entryChanged(diploid + ":.:0.34,0.34,0.33"), 0, known, 0, 0},
      {"GP 0.01 under 1", entryChanged(diploid + ":.:0.33,0.33,0.33"), 0, known, 0, 0},
      {"GP 0.03 over 1", entryChanged(diploid + ":.:0.35,0.34,0.34"), 92, 0, 0, 0},
      {"GP 0.04 under 1", entryChanged(diploid + ":.:0.32,0.32,0.32"), 92, 0, 0, 0},
      {"two ALT alleles",
       [&](int l, const std::string& line) {
         if (l != locus) return line;
         std::string out = line;
         out.replace(out.find("\tA\tG\t"), 5, "\tA\tG,T\t");
         return out;
       },
       0, known - knownAtLocus, 1, 0},
      {"a record twice",
       [&](int l, const std::string& line) { return l == locus ? line + "\n" + line : line; }, 0,
       known, 1, 1},
      // Its second record without values: the first one given counts, in any block of loci.
      {"a record twice, the second empty",
       [&](int l, const std::string& line) {
         if (l != late) return line;
         std::string empty = line.substr(0, line.find("GT:DS:GP") + 8);
         for (std::size_t a = 0; a < animals.size(); ++a) empty += "\t./.:.:.";
         return line + "\n" + empty;
       },
       0, known, 1, 1},
  };
  // A record with REF and ALT swapped, its values given for the swapped alleles: DS alone or GP
  // alone (no GT), so that the call comes from them; turned, they are the truth again. The locus:
  // the first with a known homozygous truth (where a value not turned would be another call).
  int swapped = -1;
  for (int l = 0; l < 6 && swapped < 0; ++l) {
    for (const RunAnimal& a : animals) {
      const char g =
          l < static_cast<int>(a.genotypes.size()) ? a.genotypes[static_cast<std::size_t>(l)] : '5';
      if (g == '0' || g == '2') swapped = l;
    }
  }
  ASSERT_GE(swapped, 0);
  const auto swappedRecord = [&](const std::string& format) {
    return [&, format](int l, const std::string& line) {
      if (l != swapped) return line;
      std::string out = "1\t" + std::to_string(l + 1) + "\tSNP_" + std::to_string(l + 1) +
                        "\tG\tA\t.\t.\t.\t" + format;
      for (const RunAnimal& a : animals) {
        const char g = l < static_cast<int>(a.genotypes.size())
                           ? a.genotypes[static_cast<std::size_t>(l)]
                           : '5';
        const bool ds = format == "DS";
        out += g == '5'   ? "\t."
               : g == '0' ? (ds ? "\t2" : "\t0,0,1")
               : g == '1' ? (ds ? "\t1" : "\t0,1,0")
                          : (ds ? "\t0" : "\t1,0,0");
      }
      return out;
    };
  };
  const bool withBcf = !std::string_view(VORLANTH_BCFTOOLS_PROGRAM).empty();
  // First with alleles the run does not know, then with the run's alleles, A and G at each locus
  // (sites.txt), so that a record with them swapped is known as such.
  for (const bool knownAlleles : {false, true}) {
    if (knownAlleles) {
      std::string sites = "locus\tchrom\tpos\tid\tref\talt\n";
      for (int l = 1; l <= 6; ++l) {
        sites += std::to_string(l) + "\t1\t" + std::to_string(l) + "\tSNP_" + std::to_string(l) +
                 "\tA\tG\n";
      }
      dir.write("sites.txt", sites);
      cases.push_back({"swapped alleles, DS alone", swappedRecord("DS"), 0, known, 0, 0});
      cases.push_back({"swapped alleles, GP alone", swappedRecord("GP"), 0, known, 0, 0});
    }
    for (const Case& c : cases) {
      dir.write("result.vcf", resultVcf(animals, 6, c.change));
      std::vector<std::string> files = {"result.vcf"};
      if (withBcf) {
        const auto converted = runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, dir,
                                            {"view", "-Ob", "-o", "result.bcf", "result.vcf"});
        ASSERT_EQ(converted.exitStatus, 0) << c.name << ": " << converted.err;
        files.push_back("result.bcf");
      }
      for (const std::string& file : files) {
        for (const char* block : {"1000", "2"}) {
          std::filesystem::remove(dir.file("summary.tsv"));
          const auto scored =
              runProgramAt(VORLANTH_EVAL_BINARY, dir, {"--tsv", ".", "--block-loci", block, file});
          ASSERT_EQ(scored.exitStatus, c.status)
              << c.name << " in " << file << (knownAlleles ? ", alleles known" : "")
              << ", blocks of " << block << ": " << scored.err;
          if (c.status != 0) continue;
          auto summary = summaryOf(dir.read("summary.tsv"));
          EXPECT_EQ(summary["compared"], std::to_string(c.compared))
              << c.name << " in " << file << (knownAlleles ? ", alleles known" : "")
              << ", blocks of " << block;
          EXPECT_EQ(summary["unmatched_sites"], std::to_string(c.unmatched))
              << c.name << " in " << file << (knownAlleles ? ", alleles known" : "")
              << ", blocks of " << block;
          EXPECT_EQ(summary["repeated_sites"], std::to_string(c.repeated))
              << c.name << " in " << file << (knownAlleles ? ", alleles known" : "")
              << ", blocks of " << block;
          EXPECT_EQ(summary["concordance"], "1.000000")
              << c.name << " in " << file << (knownAlleles ? ", alleles known" : "")
              << ", blocks of " << block;
        }
      }
    }
  }
}

// The console says which loci hold dosages: none (hard calls alone, their r2 named so), some
// ("given at n of m scored loci", counting only loci with a comparison), or all (no such line).
TEST(EvalResultValuesTest, DosageLineCountsLociWithComparisons) {
  if (!eval::vcfReaderBuilt()) GTEST_SKIP() << "built without htslib: no VCF reader";
  TempDir dir;
  makeRun(dir, 4, 6);
  const std::vector<RunAnimal> animals = animalsOf(dir);
  const auto knownAt = [&](int l) {
    for (const RunAnimal& a : animals) {
      if (l < static_cast<int>(a.genotypes.size()) &&
          a.genotypes[static_cast<std::size_t>(l)] != '5')
        return true;
    }
    return false;
  };
  int scoredLoci = 0;
  for (int l = 0; l < 6; ++l) scoredLoci += knownAt(l);
  ASSERT_GE(scoredLoci, 2);
  int first = 0;
  while (!knownAt(first)) ++first;
  // The record of the first locus with a known truth (after the six header lines), as hard calls
  // or with two ALT alleles.
  const std::vector<std::string> hard = linesOf(resultVcf(animals, 6));
  const auto hardAtFirst = [&](int l, const std::string& line) {
    return l == first ? hard[static_cast<std::size_t>(6 + l)] : line;
  };
  const auto twoAltAtFirst = [&](int l, const std::string& line) {
    if (l != first) return line;
    std::string out = line;
    out.replace(out.find("\tA\tG\t"), 5, "\tA\tG,T\t");
    return out;
  };
  struct Case {
    const char* name;
    std::string vcf;
    std::string line;  // "" for no Dosages line
    const char* r2;
  };
  const Case cases[] = {
      {"hard calls", resultVcf(animals, 6),
       "Dosages: none; the result holds hard calls alone (GT), so r2 is that of the calls",
       "hard_call_r2 (pooled)"},
      {"dosages", resultVcf(animals, 6, {}, true), "", "dosage_r2 (pooled)"},
      {"dosages, a locus unmatched", resultVcf(animals, 6, twoAltAtFirst, true), "",
       "dosage_r2 (pooled)"},
      {"dosages but at one locus", resultVcf(animals, 6, hardAtFirst, true),
       "Dosages: given at " + std::to_string(scoredLoci - 1) + " of " + std::to_string(scoredLoci) +
           " scored loci",
       "dosage_r2 (pooled)"},
  };
  for (const Case& c : cases) {
    dir.write("result.vcf", c.vcf);
    const auto scored = runProgramAt(VORLANTH_EVAL_BINARY, dir, {"result.vcf"});
    ASSERT_EQ(scored.exitStatus, 0) << c.name << ": " << scored.err;
    if (c.line.empty()) {
      EXPECT_EQ(scored.out.find("Dosages:"), std::string::npos) << c.name << "\n" << scored.out;
    } else {
      EXPECT_NE(scored.out.find(c.line), std::string::npos) << c.name << "\n" << scored.out;
    }
    EXPECT_NE(scored.out.find(c.r2), std::string::npos) << c.name << "\n" << scored.out;
  }
}
#endif  // VORLANTH_VCF_BINARY

// The whitespace-separated words of a line.
std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return words;
    const std::size_t end = line.find_first_of(" \t", at);
    words.push_back(line.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) return words;
    at = end;
  }
}

// The pooled r2 counts the minor allele of the truth at each locus, overall and per frequency
// bin, in summary.tsv, by_bin.tsv and on the console alike: worked out here from the pairs by a
// plain second computation (each locus turned where ALT is its major allele over the run's
// animals). The dosages are not symmetric between the alleles (0.3, 1, 1.9), so that a figure
// pooled over ALT dosages differs.
TEST(EvalReportTest, PooledR2CountsTheMinorAlleleEverywhere) {
  TempDir dir;
  makeRun(dir, 40, 30);
  const std::vector<RunAnimal> animals = animalsOf(dir);
  const int loci = 30;
  const auto truthOf = [&](const RunAnimal& a, int l) {
    return l < static_cast<int>(a.genotypes.size()) ? a.genotypes[static_cast<std::size_t>(l)]
                                                    : '5';
  };
  const double dosageOf[3] = {0.3, 1.0, 1.9};
  std::string matrix;
  for (const RunAnimal& a : animals) {
    matrix += a.id;
    for (int l = 0; l < loci; ++l) {
      const char g = truthOf(a, l);
      matrix += g == '5' ? " NA" : g == '0' ? " 0.3" : g == '1' ? " 1" : " 1.9";
    }
    matrix += "\n";
  }
  dir.write("result.txt", matrix);
  const std::vector<double> edges = {0.01, 0.05, 0.1, 0.2, 0.5};
  struct Sums {
    double n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;
    void add(double a, double b) { n += 1, x += a, y += b, xx += a * a, yy += b * b, xy += a * b; }
    double r2() const {
      const double c = n * xy - x * y, vx = n * xx - x * x, vy = n * yy - y * y;
      return c * c / (vx * vy);
    }
  };
  Sums overall;
  std::vector<Sums> byBin(edges.size());
  for (int l = 0; l < loci; ++l) {
    int alt = 0, alleles = 0;
    for (const RunAnimal& a : animals) {
      const char g = truthOf(a, l);
      if (g == '5') continue;
      alt += g - '0';
      alleles += 2;
    }
    if (alleles == 0) continue;
    const bool turn = alt * 2 > alleles;
    const double maf = static_cast<double>(turn ? alleles - alt : alt) / alleles;
    std::size_t bin = 0;
    while (bin + 1 < edges.size() && !(maf < edges[bin])) ++bin;
    for (const RunAnimal& a : animals) {
      const char g = truthOf(a, l);
      if (g == '5') continue;
      const double x = g - '0', y = dosageOf[g - '0'];
      overall.add(turn ? 2 - x : x, turn ? 2 - y : y);
      byBin[bin].add(turn ? 2 - x : x, turn ? 2 - y : y);
    }
  }
  const auto scored = runProgramAt(VORLANTH_EVAL_BINARY, dir, {"--tsv", ".", "result.txt"});
  ASSERT_EQ(scored.exitStatus, 0) << scored.err;
  auto summary = summaryOf(dir.read("summary.tsv"));
  EXPECT_NEAR(std::stod(summary["dosage_r2_pooled"]), overall.r2(), 1.5e-6);
  // The console: the overall line, then a row per bin (bin, loci, compared, concordance,
  // r2_pooled, ...), in the order of by_bin.tsv's rows.
  std::vector<std::string> consoleBins;
  bool inBins = false;
  for (const std::string& line : linesOf(scored.out)) {
    if (line.starts_with("dosage_r2 (pooled)")) {
      EXPECT_NEAR(std::stod(wordsOf(line).back()), overall.r2(), 1.5e-6) << line;
    }
    if (line.starts_with("By minor allele frequency")) {
      inBins = true;
      continue;
    }
    if (inBins && line.empty()) inBins = false;
    if (inBins && !line.starts_with("bin")) consoleBins.push_back(wordsOf(line).at(4));
  }
  const std::vector<std::string> rows = linesOf(dir.read("by_bin.tsv"));
  ASSERT_EQ(rows.size(), edges.size() + 1);
  ASSERT_EQ(consoleBins.size(), edges.size()) << scored.out;
  for (std::size_t b = 0; b < edges.size(); ++b) {
    const std::string figure = wordsOf(rows[b + 1]).at(8);
    EXPECT_EQ(consoleBins[b], figure) << "bin " << b;
    if (byBin[b].n >= 2 && figure != "NA") {
      EXPECT_NEAR(std::stod(figure), byBin[b].r2(), 1.5e-6) << "bin " << b;
    }
  }
}

// vorlanth-import: an animal is given one chip, by --chip-of or --depth-of; one that a file
// names twice, or both files name, is refused (78) with the line that names it again, and no run
// is written.
TEST(ImportChipsTest, AnimalListedTwiceIsRefused) {
  if (!import::vcfSupported()) GTEST_SKIP() << "built without htslib";
  TempDir dir;
  dir.write("in.vcf",
            "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tcow_a\tcow_b\tcow_c\n"
            "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\t0/0\n"
            "1\t200\trs2\tC\tT\t.\t.\t.\tGT\t0/0\t0/1\t1/1\n");
  struct Case {
    const char* name;
    const char* chipOf;   // "" for none
    const char* depthOf;  // "" for none
    const char* refused;  // "" when taken
  };
  const Case cases[] = {
      {"each once", "cow_a ld\n", "cow_b 10\n", ""},
      {"twice in --chip-of", "cow_a ld\ncow_b ld\ncow_a ld\n", "",
       "line 3: animal \"cow_a\" is listed twice"},
      {"twice in --depth-of", "", "cow_c 10\n# again\ncow_c 2\n",
       "line 3: animal \"cow_c\" is listed twice"},
      {"in both files", "cow_b ld\n", "cow_b 10\n", "line 1: animal \"cow_b\" is listed twice"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir.file("run"));
    std::vector<std::string> args = {"--vcf",  "in.vcf",     "--out",  "run",
                                     "--chip", "hd=4:0.001", "--chip", "ld=2:0.001"};
    if (*c.chipOf != '\0') {
      dir.write("chip-of.txt", c.chipOf);
      args.insert(args.end(), {"--chip-of", "chip-of.txt"});
    }
    if (*c.depthOf != '\0') {
      dir.write("depth-of.txt", c.depthOf);
      args.insert(args.end(), {"--depth-of", "depth-of.txt"});
    }
    const auto imported = runProgramAt(VORLANTH_IMPORT_BINARY, dir, args);
    if (*c.refused == '\0') {
      EXPECT_EQ(imported.exitStatus, 0) << c.name << ": " << imported.err;
      continue;
    }
    EXPECT_EQ(imported.exitStatus, 78) << c.name << ": " << imported.err;
    EXPECT_NE(imported.err.find(c.refused), std::string::npos) << c.name << ": " << imported.err;
    EXPECT_FALSE(dir.exists("run/genotypes.raw")) << c.name;
  }
}

// vorlanth-qc's exact rules on a chip's tallies: a single depth above 35 fails the depth
// histogram, and with an error rate of 0 a single genotype-2 read not showing the counted allele
// fails (as one genotype-0 read showing it does); without them the checks pass.
TEST(QcRulesTest, OneBreakOfAnExactRuleFails) {
  struct Case {
    const char* name;
    float errorRate;
    std::int64_t above35;           // animal-loci at depth 36
    std::int64_t reads0, counted0;  // genotype 0 reads, and those showing the counted allele
    std::int64_t reads2, counted2;
    const char* check;
    bool pass;
  };
  const Case cases[] = {
      {"no depth above 35", 0.001f, 0, 0, 0, 0, 0, "depth histogram", true},
      {"one depth above 35", 0.001f, 1, 0, 0, 0, 0, "depth histogram", false},
      {"error rate 0, genotype 2 all counted", 0.0f, 0, 0, 0, 500, 500, "genotype 2 reads", true},
      {"error rate 0, one genotype 2 read not", 0.0f, 0, 0, 0, 500, 499, "genotype 2 reads", false},
      {"error rate 0, genotype 0 none counted", 0.0f, 0, 500, 0, 0, 0, "genotype 0 reads", true},
      {"error rate 0, one genotype 0 read counted", 0.0f, 0, 500, 1, 0, 0, "genotype 0 reads",
       false},
  };
  for (const Case& c : cases) {
    qc::RunTally tally;
    tally.readDepth = {4.0f};
    tally.errorRate = {c.errorRate};
    tally.listed = {1};
    tally.chips.resize(1);
    qc::ChipTally& chip = tally.chips[0];
    chip.animals = 1;
    // Depths as a mean of 4 gives them, to the nearest animal-locus of 100,000.
    const auto pmf = qc::cutPoissonProbabilities(4.0);
    for (int k = 0; k <= depthCap; ++k) {
      chip.depthHistogram[static_cast<std::size_t>(k)] =
          static_cast<std::int64_t>(pmf[static_cast<std::size_t>(k)] * 100000 + 0.5);
    }
    chip.depthHistogram[36] = c.above35;
    chip.alleles[0] = {c.reads0 > 0 ? 100 : 0, c.reads0, c.counted0};
    chip.alleles[2] = {c.reads2 > 0 ? 100 : 0, c.reads2, c.counted2};
    const qc::QcReport report =
        qc::judgeRun(tally, [](std::int32_t locus) { return std::to_string(locus); });
    const qc::Comparison* check = nullptr;
    for (const qc::Comparison& comparison : report.chips.at(0).comparisons) {
      if (comparison.name == c.check) check = &comparison;
    }
    ASSERT_NE(check, nullptr) << c.name;
    EXPECT_EQ(check->pass, c.pass) << c.name << ": " << check->verdict;
    if (!c.pass) {
      EXPECT_FALSE(report.pass) << c.name;
    }
  }
}

// A run fails when a single locus fails, though every animal and chip passes: a locus whose
// 1,000 animals all have depth 0 where the chip's mean is 4.
TEST(QcRulesTest, OneFailingLocusFailsTheRun) {
  qc::RunTally tally;
  tally.readDepth = {4.0f};
  tally.errorRate = {0.001f};
  tally.listed = {1};
  tally.chips.resize(1);
  tally.lociCount = 1;
  tally.loci = {{qc::LocusSums{1000, 0, 0}}};
  tally.lociHeld = 1;
  tally.lociDrawn = 1;
  const qc::QcReport report =
      qc::judgeRun(tally, [](std::int32_t locus) { return std::to_string(locus); });
  EXPECT_TRUE(report.animals.pass);
  EXPECT_FALSE(report.loci.pass);
  EXPECT_FALSE(report.pass);
}

#ifdef VORLANTH_VCF_BINARY
// A one-base site may stand at the last position a VCF record can end at, and no further.
TEST(VcfSiteRulesTest, LastPositionOfAOneBaseSite) {
  const auto one = [](std::int64_t position) {
    return std::vector<vcf::Site>{vcf::Site{"1", position, ".", "A", "G"}};
  };
  EXPECT_NO_THROW(vcf::checkSiteOrder(one(vcf::kMaxSiteEnd), 20, "chromosome.data"));
  EXPECT_EQ(testing_support::expectStop([&] {
              vcf::checkSiteOrder(one(vcf::kMaxSiteEnd + 1), 20, "chromosome.data");
            }).number,
            diag::kVcfSites);
}
#endif  // VORLANTH_VCF_BINARY

}  // namespace
}  // namespace vorlanth
