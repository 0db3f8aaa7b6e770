// The edges of the rules that decide what a user concludes from the companion programs: which
// site and animal a result's record is matched to, which values are refused, which loci a chip
// holds, and what the checks of a run call a failure. Each case is worked out by hand from the
// rule as the README states it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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
  const auto made = runProgramAt(
      VORLANTH_POPULATION_BINARY, dir,
      {"--out", dir.path(), "--model", "independent", "--animals", std::to_string(animals),
       "--loci", std::to_string(loci), "--chromosomes", "2", "--seed", "4"});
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

// A VCF of a run's truth (GT:DS:GP, each the true genotype), sites matched by the map's labels;
// `change` may replace the record of a locus (its line from CHROM to FORMAT, then the entries).
std::string resultVcf(const std::vector<RunAnimal>& animals, int loci,
                      const std::function<std::string(int, const std::string&)>& change = {}) {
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
      line += c == '5'   ? "\t./.:.:."
              : c == '0' ? "\t0/0:0:1,0,0"
              : c == '1' ? "\t0/1:1:0,1,0"
                         : "\t1/1:2:0,0,1";
    }
    vcf += (change ? change(l, line) : line) + "\n";
  }
  return vcf;
}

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
        std::filesystem::remove(dir.file("summary.tsv"));
        const auto scored = runProgramAt(VORLANTH_EVAL_BINARY, dir, {"--tsv", ".", file});
        ASSERT_EQ(scored.exitStatus, c.status)
            << c.name << " in " << file << (knownAlleles ? ", alleles known" : "") << ": "
            << scored.err;
        if (c.status != 0) continue;
        auto summary = summaryOf(dir.read("summary.tsv"));
        EXPECT_EQ(summary["compared"], std::to_string(c.compared))
            << c.name << " in " << file << (knownAlleles ? ", alleles known" : "");
        EXPECT_EQ(summary["unmatched_sites"], std::to_string(c.unmatched))
            << c.name << " in " << file << (knownAlleles ? ", alleles known" : "");
        EXPECT_EQ(summary["repeated_sites"], std::to_string(c.repeated))
            << c.name << " in " << file << (knownAlleles ? ", alleles known" : "");
        EXPECT_EQ(summary["concordance"], "1.000000")
            << c.name << " in " << file << (knownAlleles ? ", alleles known" : "");
      }
    }
  }
}
#endif  // VORLANTH_VCF_BINARY

}  // namespace
}  // namespace vorlanth
