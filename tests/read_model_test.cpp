// The read model: each part's statistics against its formulas, the order of its draws, its file
// and its diagnostics, and the bytes of whole runs.
//
// Statistical tests draw with fixed seeds, so each is deterministic. A measured statistic passes
// when it lies within 5 standard errors of the model's value (the standard error estimated from
// the sample itself); each test also asserts that the values of the model with its parameter
// halved, and with the part dropped, lie more than 5 standard errors away, so that a part drawn
// with half its strength, or not at all, fails.
#include "simulate/read_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "import/import.h"
#include "inputs/read_model_input.h"
#include "random/random.h"
#include "records/records.h"
#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::expectStop;
using testing_support::genotypeLine;
using testing_support::runProgram;
using testing_support::StreamFixture;
using testing_support::TempDir;

// Sample moments of a set of values, with the standard errors of the mean, of the variance and
// of the share of zeros.
struct Moments {
  double n = 0, mean = 0, variance = 0, zeroShare = 0;
  double meanError = 0, varianceError = 0, zeroError = 0;
};

Moments momentsOf(const std::vector<double>& values) {
  Moments m;
  m.n = static_cast<double>(values.size());
  double zeros = 0;
  for (double v : values) {
    m.mean += v;
    zeros += v == 0 ? 1 : 0;
  }
  m.mean /= m.n;
  double m2 = 0, m4 = 0;
  for (double v : values) {
    const double d = (v - m.mean) * (v - m.mean);
    m2 += d;
    m4 += d * d;
  }
  m2 /= m.n;
  m4 /= m.n;
  m.variance = m2 * m.n / (m.n - 1);
  m.zeroShare = zeros / m.n;
  m.meanError = std::sqrt(m.variance / m.n);
  m.varianceError = std::sqrt((m4 - m2 * m2) / m.n);
  m.zeroError = std::sqrt(std::max(m.zeroShare * (1 - m.zeroShare), 1.0 / m.n) / m.n);
  return m;
}

constexpr double kTolerance = 5.0;  // standard errors

// `measured` matches `expected` and differs from every one of `wrong`.
void expectMatch(const char* what, double measured, double error, double expected,
                 std::initializer_list<double> wrong) {
  EXPECT_LE(std::fabs(measured - expected), kTolerance * error)
      << what << ": measured " << measured << ", model " << expected << ", error " << error;
  for (double w : wrong) {
    EXPECT_GT(std::fabs(measured - w), kTolerance * error)
        << what << ": " << w << " (a weakened model) is not told apart from " << measured;
  }
}

// A map of `loci` loci on `chips` chips (every locus on every chip), chromosome 1 for the first
// `firstChromosome` loci and 2 after.
MarkerMap makeMap(std::int32_t loci, std::int32_t chips) {
  MarkerMap map;
  map.lociCount = loci;
  map.chipCount = chips;
  map.chromosomeCount = 2;
  createStore(map.chipFlags, static_cast<std::int64_t>(loci) * chips);
  for (std::size_t i = 0; i < map.chipFlags.size(); ++i) map.chipFlags[i] = 1;
  return map;
}

ChipTable makeChips(float depth, float error) {
  ChipTable chips = createChipTable(1);
  chips.readDepth[0] = depth;
  chips.errorRate[0] = error;
  chips.listed[0] = 1;
  return chips;
}

// Runs `records` records through the model's record simulation (genotypes all `genotype`, n
// loci of the map's `loci`), handing each record's depths and codes to `take`.
void simulateRecords(const ReadModel& model, std::int32_t loci, std::int32_t n,
                     std::int32_t records, const ChipTable& chips, std::int32_t mode, char genotype,
                     std::int32_t seed,
                     const std::function<void(std::int32_t, const std::vector<std::int32_t>&,
                                              const std::vector<char>&)>& take,
                     std::span<const std::int32_t> chromosomes = {},
                     const std::function<bool(std::int32_t)>& haploid = nullptr) {
  const MarkerMap map = makeMap(loci, 1);
  SimulationStream uniforms;
  setSeed(uniforms, seed);
  const ReadModelState state = prepareReadModel(model, map, chips, chromosomes, uniforms);
  const SimulationStream origin = uniforms;
  std::vector<std::int32_t> depths(static_cast<std::size_t>(loci));
  std::vector<char> genotypes(static_cast<std::size_t>(n), genotype);
  std::vector<char> codes(2 * static_cast<std::size_t>(n));
  for (std::int32_t r = 0; r < records; ++r) {
    ModelRecord record{1, n, chips.readDepth[0], chips.errorRate[0], haploid && haploid(r), 1.0f};
    simulateModelRecord(model, state, record, map, mode, static_cast<std::uint64_t>(r), genotypes,
                        depths, codes, uniforms, origin);
    take(r, depths, codes);
  }
}

// Depths of `records` records of n = L under mode 0 (only the cut at 35), record by record.
std::vector<std::int32_t> modelDepths(const ReadModel& model, std::int32_t loci,
                                      std::int32_t records, float mean, std::int32_t seed) {
  std::vector<std::int32_t> all;
  simulateRecords(
      model, loci, loci, records, makeChips(mean, 0.0f), 0, '0', seed,
      [&](std::int32_t, const std::vector<std::int32_t>& depths, const std::vector<char>&) {
        all.insert(all.end(), depths.begin(), depths.end());
      });
  return all;
}

// Variance and zero share of a Poisson count whose mean is c times a Gamma factor of mean 1 and
// squared CV k (Gamma-Poisson: negative binomial).
double gammaPoissonVariance(double c, double k) { return c + k * c * c; }
double gammaPoissonZero(double c, double k) {
  return k == 0 ? std::exp(-c) : std::pow(1 + c * k, -1 / k);
}

TEST(ReadModelDepth, OverdispersionIsGammaPoissonPerAnimalAndLocus) {
  const double c = 3.0, d = 0.5;
  ReadModel model;
  model.depthOverdispersion = static_cast<float>(d);
  const auto depths = modelDepths(model, 1000, 200, static_cast<float>(c), 11);
  const Moments m = momentsOf(std::vector<double>(depths.begin(), depths.end()));
  expectMatch("mean", m.mean, m.meanError, c, {});
  expectMatch("variance", m.variance, m.varianceError, gammaPoissonVariance(c, d),
              {gammaPoissonVariance(c, d / 2), gammaPoissonVariance(c, 0)});
  expectMatch("zero share", m.zeroShare, m.zeroError, gammaPoissonZero(c, d),
              {gammaPoissonZero(c, d / 2), gammaPoissonZero(c, 0)});
}

// Sums of the depths of each record (animal factor) or of each locus across records (locus
// factor): a Poisson count of mean n c times the shared factor.
std::vector<double> sums(const std::vector<std::int32_t>& depths, std::int32_t loci,
                         std::int32_t records, bool byRecord) {
  std::vector<double> out(static_cast<std::size_t>(byRecord ? records : loci), 0.0);
  for (std::int32_t r = 0; r < records; ++r) {
    for (std::int32_t j = 0; j < loci; ++j) {
      out[static_cast<std::size_t>(byRecord ? r : j)] +=
          depths[static_cast<std::size_t>(r) * loci + j];
    }
  }
  return out;
}

struct FactorCase {
  const char* name;
  bool animal;  // animal_depth_cv, else locus_depth_cv
  std::int32_t loci, records;
};

class ReadModelFactor : public ::testing::TestWithParam<FactorCase> {};

TEST_P(ReadModelFactor, SharedGammaFactorOfMeanOne) {
  const FactorCase& t = GetParam();
  const double c = 2.0, cv = 0.5;
  ReadModel model;
  (t.animal ? model.animalDepthCv : model.locusDepthCv) = static_cast<float>(cv);
  const auto depths = modelDepths(model, t.loci, t.records, static_cast<float>(c), 23);
  const Moments cell = momentsOf(std::vector<double>(depths.begin(), depths.end()));
  // Cells sharing a factor are not independent: the sums carry the standard errors.
  const Moments sum = momentsOf(sums(depths, t.loci, t.records, t.animal));
  const double n = t.animal ? t.loci : t.records;  // cells per sum
  const double k = cv * cv, half = k / 4;
  expectMatch("mean of a sum", sum.mean, sum.meanError, n * c, {});
  expectMatch("variance of a sum", sum.variance, sum.varianceError, gammaPoissonVariance(n * c, k),
              {gammaPoissonVariance(n * c, half), gammaPoissonVariance(n * c, 0)});
  expectMatch("zero share of a sum", sum.zeroShare, sum.zeroError, gammaPoissonZero(n * c, k),
              {gammaPoissonZero(n * c, half), gammaPoissonZero(n * c, 0)});
  // Each cell alone: Gamma-Poisson with the factor's squared CV, within the sums' error.
  EXPECT_NEAR(cell.zeroShare, gammaPoissonZero(c, k), kTolerance * sum.zeroError * 4);
}

INSTANTIATE_TEST_SUITE_P(Parts, ReadModelFactor,
                         ::testing::Values(FactorCase{"animal", true, 6, 60000},
                                           FactorCase{"locus", false, 60000, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadModelDepth, NeutralModelIsNotInUse) {
  // A model with every part neutral never reaches the model's record loop (the run then draws
  // what the plain model draws: ReadModelRun.NeutralModelKeepsThePlainBytes).
  ReadModel neutral;
  EXPECT_FALSE(readModelInUse(neutral));
  neutral.refBias = 0.51f;
  EXPECT_TRUE(readModelInUse(neutral));
}

// Heterozygote reads at depth 35 (chip animals under mode 1: n < L): counted reads of each
// locus, over `records` records of `loci` - 1 loci.
std::vector<double> heterozygoteCounts(const ReadModel& model, std::int32_t loci,
                                       std::int32_t records, std::int32_t seed) {
  std::vector<double> counted;
  simulateRecords(
      model, loci, loci - 1, records, makeChips(1.0f, 0.01f), 1, '1', seed,
      [&](std::int32_t, const std::vector<std::int32_t>&, const std::vector<char>& codes) {
        for (std::size_t i = 0; i < codes.size(); i += 2) {
          EXPECT_EQ(countOf(codes[i]) + countOf(codes[i + 1]), depthCap);
          counted.push_back(countOf(codes[i]));
        }
      });
  return counted;
}

TEST(ReadModelAlleles, ReferenceBiasIsTheShareOfReferenceReads) {
  ReadModel model;
  model.refBias = 0.6f;
  const Moments m = momentsOf(heterozygoteCounts(model, 1001, 100, 31));
  const double n = depthCap;
  // The counted allele is the one that is not the reference.
  expectMatch("counted share", m.mean / n, m.meanError / n, 1 - 0.6, {1 - 0.3, 0.5});
  expectMatch("variance", m.variance, m.varianceError, n * 0.4 * 0.6, {});
}

TEST(ReadModelAlleles, IntraClassCorrelationMakesTheCountsBetaBinomial) {
  const double icc = 0.1, n = depthCap, p = 0.5;
  ReadModel model;
  model.alleleIcc = static_cast<float>(icc);
  const Moments m = momentsOf(heterozygoteCounts(model, 1001, 100, 37));
  auto variance = [&](double r) { return n * p * (1 - p) * (1 + (n - 1) * r); };
  expectMatch("counted share", m.mean / n, m.meanError / n, p, {});
  expectMatch("variance of the counted reads", m.variance, m.varianceError, variance(icc),
              {variance(icc / 2), variance(0)});
}

TEST(ReadModelAlleles, ErrorRatesVaryByLocusAroundTheChipsRate) {
  // Genotype "0" under mode 0: the counted reads are errors. K_j errors in N_j reads of locus j
  // over the records: E[K_j | N] = e N_j, Var = N_j (e (1 - e) - s^2) + s^2 N_j^2 (every read of
  // a locus, in every record, shares its rate).
  const double e = 0.02, sd = 0.01;
  const std::int32_t loci = 20000, records = 50;
  ReadModel model;
  model.errorSd = static_cast<float>(sd);
  const MarkerMap map = makeMap(loci, 1);
  const ChipTable chips = makeChips(3.0f, static_cast<float>(e));
  SimulationStream uniforms;
  setSeed(uniforms, 41);
  const ReadModelState state = prepareReadModel(model, map, chips, {}, uniforms);
  // The rates themselves: Beta of mean e and sd s.
  const Moments rates =
      momentsOf(std::vector<double>(state.errorRate.begin(), state.errorRate.end()));
  expectMatch("mean rate", rates.mean, rates.meanError, e, {});
  expectMatch("rate variance", rates.variance, rates.varianceError, sd * sd, {sd * sd / 4, 0.0});
  std::vector<double> errors(static_cast<std::size_t>(loci)), reads(errors.size());
  simulateRecords(
      model, loci, loci, records, chips, 0, '0', 41,
      [&](std::int32_t, const std::vector<std::int32_t>& depths, const std::vector<char>& codes) {
        for (std::size_t j = 0; j < errors.size(); ++j) {
          errors[j] += countOf(codes[2 * j]);
          reads[j] += depths[j];
        }
      });
  auto excess = [&](double s) {
    std::vector<double> out;
    for (std::size_t j = 0; j < errors.size(); ++j) {
      const double z = errors[j] - e * reads[j];
      out.push_back(z * z - (reads[j] * (e * (1 - e) - s * s) + s * s * reads[j] * reads[j]));
    }
    return momentsOf(out);
  };
  const Moments declared = excess(sd);
  // Z_j^2 minus its variance under the declared sd averages 0; under half the sd or none the
  // average is the variance left out.
  const Moments halved = excess(sd / 2), dropped = excess(0);
  expectMatch("squared error excess", declared.mean, declared.meanError, 0.0,
              {declared.mean - halved.mean, declared.mean - dropped.mean});
}

TEST(ReadModelDepth, HaploidMalesHaveHalfTheDepthOnTheirHaploidChromosome) {
  const std::int32_t loci = 2000, records = 200;
  const float c = 4.0f;
  ReadModel model;
  model.haploidChromosome = 2;
  model.males = {7};
  const MarkerMap map = makeMap(loci, 1);
  const ChipTable chips = makeChips(c, 0.0f);
  std::vector<std::int32_t> chromosomes(static_cast<std::size_t>(loci), 1);
  for (std::size_t j = loci / 2; j < chromosomes.size(); ++j) chromosomes[j] = 2;
  SimulationStream uniforms;
  setSeed(uniforms, 43);
  const ReadModelState state = prepareReadModel(model, map, chips, chromosomes, uniforms);
  ASSERT_TRUE(haploidAnimal(model, 7));
  ASSERT_FALSE(haploidAnimal(model, 8));
  std::vector<double> male[2], female[2];
  simulateRecords(
      model, loci, loci, records, chips, 0, '0', 43,
      [&](std::int32_t r, const std::vector<std::int32_t>& depths, const std::vector<char>&) {
        for (std::size_t j = 0; j < depths.size(); ++j) {
          (r % 2 == 0 ? male : female)[chromosomes[j] - 1].push_back(depths[j]);
        }
      },
      chromosomes, [](std::int32_t r) { return r % 2 == 0; });
  for (int chromosome = 0; chromosome < 2; ++chromosome) {
    const Moments f = momentsOf(female[chromosome]), m = momentsOf(male[chromosome]);
    expectMatch("female depth", f.mean, f.meanError, c, {});
    const double expected = chromosome == 1 ? c / 2 : c;
    expectMatch("male depth", m.mean, m.meanError, expected, {chromosome == 1 ? c : c / 2});
  }
}

TEST(ReadModelVariates, GammaAndBetaHaveTheirMeansAndVariances) {
  struct Case {
    float alpha, beta;  // beta 0: a Gamma of shape alpha
  };
  const Case cases[] = {{0.3f, 0}, {1.0f, 0}, {2.5f, 0}, {40.0f, 0}, {0.5f, 0.5f}, {2.0f, 8.0f}};
  for (const Case& t : cases) {
    UniformStream uniforms;
    setSeed(uniforms, 1234);
    std::vector<double> values(200000);
    for (double& v : values) {
      v = t.beta == 0 ? drawGamma(uniforms, t.alpha) : drawBeta(uniforms, t.alpha, t.beta);
    }
    const Moments m = momentsOf(values);
    const double a = t.alpha, b = t.beta;
    const double mean = b == 0 ? a : a / (a + b);
    const double variance = b == 0 ? a : a * b / ((a + b) * (a + b) * (a + b + 1));
    SCOPED_TRACE(testing::Message() << "alpha " << a << " beta " << b);
    expectMatch("mean", m.mean, m.meanError, mean, {});
    expectMatch("variance", m.variance, m.varianceError, variance, {});
    // The plain stream gives the same values.
    PlainUniformStream plain;
    setSeed(plain, 1234);
    for (std::size_t i = 0; i < 1000; ++i) {
      const float v = t.beta == 0 ? drawGamma(plain, t.alpha) : drawBeta(plain, t.alpha, t.beta);
      ASSERT_EQ(static_cast<float>(values[i]), v) << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The file.

struct ModelTextCase {
  const char* text;
  int stop;  // 0: read
};

TEST(ReadModelFile, SettingsCommentsAndRefusals) {
  const ModelTextCase cases[] = {
      {"", 0},
      {"# nothing but a comment\n\n   \n", 0},
      {"ref_bias 0.55  # reference reads\nallele_icc 0.05\n", 0},
      {"animal_depth_cv 0.5\nlocus_depth_cv 0.3\ndepth_overdispersion 0.2\nerror_sd 0.001\n"
       "haploid_chromosome 30\n",
       0},
      {"haploid_chromosome none\n", 0},
      {"ref_bias 0.5\r\n", 0},
      {"refbias 0.5\n", 102},
      {"ref_bias 0.5\nref_bias 0.6\n", 102},
      {"ref_bias\n", 103},
      {"ref_bias 1.5\n", 103},
      {"ref_bias -0.1\n", 103},
      {"ref_bias 0.5x\n", 103},
      {"ref_bias nan\n", 103},
      {"error_sd 0.5\n", 103},
      {"allele_icc 0.95\n", 103},
      {"depth_overdispersion inf\n", 103},
      {"haploid_chromosome 0\n", 103},
      {"haploid_chromosome X\n", 103},
  };
  for (const ModelTextCase& t : cases) {
    SCOPED_TRACE(t.text);
    StreamFixture file(t.text, kReadModelUnit, "reads.model");
    if (t.stop == 0) {
      EXPECT_NO_THROW(readReadModel(file.stream));
    } else {
      EXPECT_EQ(expectStop([&] { readReadModel(file.stream); }).number, t.stop);
    }
  }
  StreamFixture file("ref_bias 0.55  # reference reads\nallele_icc 0.05\nhaploid_chromosome 3\n",
                     kReadModelUnit, "reads.model");
  const ReadModel model = readReadModel(file.stream);
  EXPECT_EQ(model.refBias, 0.55f);
  EXPECT_EQ(model.alleleIcc, 0.05f);
  EXPECT_EQ(model.haploidChromosome, 3);
  EXPECT_EQ(model.animalDepthCv, 0.0f);
  EXPECT_EQ(model.errorSd, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Whole runs.

// A run directory of 30 animals and 3000 loci on two chromosomes and two chips (the second a
// panel of every third locus), mode 0, with a pedigree whose odd ids are males.
void writeRun(const TempDir& dir, bool haploidSafe = true) {
  const int loci = 3000, animals = 30;
  dir.write("vorlanth.options", "0\n");
  dir.write("simseed", "seed\n2026\n");
  std::string map = "label chromosome marker locus position nchips chip1 chip2\n";
  for (int j = 1; j <= loci; ++j) {
    const int chromosome = j <= loci / 2 ? 1 : 2;
    char line[96];
    std::snprintf(line, sizeof line, "m%d %d %d %d %d 2 1 %d\n", j, chromosome, j, j, 100 * j,
                  j % 3 == 0 ? 1 : 0);
    map += line;
  }
  dir.write("chromosome.data", map);
  dir.write("chips.txt",
            "chip unused1 unused2 unused3 unused4 read_depth error_rate\n"
            "1 0 0 0 0 2.0 0.01\n2 0 0 0 0 12.0 0.005\n");
  std::string genotypes, pedigree;
  for (int a = 1; a <= animals; ++a) {
    std::string g;
    for (int j = 1; j <= loci; ++j) {
      const int value = (a * 7 + j * 13) % 5;
      char c = value == 4 ? '5' : static_cast<char>('0' + value % 3);
      if (haploidSafe && a % 2 == 1 && j > loci / 2 && c == '1') c = '2';
      g += c;
    }
    genotypes += genotypeLine(a, a % 4 == 0 ? 2 : 1, loci, g);
    pedigree += std::to_string(a) + " 0 0 " + (a % 2 == 1 ? "1" : "2") + " 1\n";
  }
  dir.write("genotypes.raw", genotypes);
  dir.write("pedigree.txt", pedigree);
}

const char* const kParts[] = {
    "animal_depth_cv 0.5\n",
    "locus_depth_cv 0.4\n",
    "depth_overdispersion 0.3\n",
    "ref_bias 0.55\n",
    "allele_icc 0.05\n",
    "error_sd 0.005\n",
    "haploid_chromosome 2\n",
    "animal_depth_cv 0.5\nlocus_depth_cv 0.4\ndepth_overdispersion 0.3\nref_bias 0.55\n"
    "allele_icc 0.05\nerror_sd 0.005\nhaploid_chromosome 2\n"};

TEST(ReadModelRun, EachPartGivesTheSameBytesOnAnyNumberOfThreadsAndInThePlainBuild) {
  TempDir dir;
  writeRun(dir);
  ASSERT_EQ(runProgram(dir, {"--threads", "1"}).exitStatus, 0);
  const std::string plain = dir.read("sequences.readdepth");
  for (const char* part : kParts) {
    SCOPED_TRACE(part);
    dir.write("reads.model", part);
    std::string first;
    for (const char* threads : {"1", "2", "3"}) {
      const auto result = runProgram(dir, {"--threads", threads});
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      const std::string out = dir.read("sequences.readdepth");
      if (first.empty()) first = out;
      EXPECT_EQ(out, first) << threads << " threads";
    }
    // The plain build (plain stream, jumps by powers of the multipliers, a comparison per read)
    // draws the same.
    ASSERT_EQ(testing_support::runProgramAt(VORLANTH_PLAIN_BINARY, dir).exitStatus, 0);
    EXPECT_EQ(dir.read("sequences.readdepth"), first) << "vorlanth-plain";
    EXPECT_NE(first, plain) << "the part changes nothing";
    EXPECT_NE(dir.read(".vorlanth-run").find("input reads.model "), std::string::npos);
  }
}

TEST(ReadModelRun, NeutralModelKeepsThePlainBytes) {
  TempDir dir;
  writeRun(dir);
  ASSERT_EQ(runProgram(dir, {"--threads", "2"}).exitStatus, 0);
  const std::string plain = dir.read("sequences.readdepth");
  const std::string plainStamp = dir.read(".vorlanth-run");
  EXPECT_EQ(plainStamp.find("reads.model"), std::string::npos);
  dir.write("reads.model",
            "# every setting at its neutral value\nanimal_depth_cv 0\nlocus_depth_cv 0\n"
            "depth_overdispersion 0\nref_bias 0.5\nallele_icc 0\nerror_sd 0\n"
            "haploid_chromosome none\n");
  const auto result = runProgram(dir, {"--threads", "2"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(dir.read("sequences.readdepth"), plain);
}

TEST(ReadModelRun, RefusalsComeBeforeAnyOutput) {
  struct Case {
    const char* model;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"bias 0.5\n", 102, "zevrik: severe (102): unknown read model setting, unit 11, file "},
      {"ref_bias 2\n", 103, "zevrik: severe (103): read model value out of range, unit 11, file "},
  };
  for (const Case& t : cases) {
    TempDir dir;
    writeRun(dir);
    dir.write("reads.model", t.model);
    const auto result = runProgram(dir);
    EXPECT_EQ(result.exitStatus, t.status);
    EXPECT_EQ(result.err.rfind(t.message, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(dir.exists("sequences.readdepth"));
  }
  // A haploid chromosome needs the sexes.
  TempDir dir;
  writeRun(dir);
  ::unlink(dir.file("pedigree.txt").c_str());
  dir.write("reads.model", "haploid_chromosome 2\n");
  EXPECT_EQ(runProgram(dir).exitStatus, 103);
  EXPECT_FALSE(dir.exists("sequences.readdepth"));
  EXPECT_FALSE(dir.exists("pedigree.txt"));
}

TEST(ReadModelRun, HeterozygousMaleAtAHaploidLocusStops) {
  TempDir dir;
  writeRun(dir, false);
  dir.write("reads.model", "haploid_chromosome 2\n");
  const auto result = runProgram(dir);
  EXPECT_EQ(result.exitStatus, 104);
  EXPECT_NE(result.err.find("heterozygous genotype at a haploid locus, unit 30"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("animal 1 is male and has genotype 1 at locus"), std::string::npos);
}

}  // namespace
}  // namespace vorlanth

namespace vorlanth {
namespace {

TEST(ReadModelVariates, NearThresholdIsTheSearchedOne) {
  std::vector<double> ps = {0.0,
                            -1.0,
                            1.0,
                            2.0,
                            0.5,
                            1e-12,
                            doubleFromZ(1),
                            doubleFromZ(2),
                            doubleFromZ(2147483562),
                            doubleFromZ(2147483561),
                            0.001,
                            0.99,
                            static_cast<double>(1.0f - 0.01f),
                            std::nan("")};
  UniformStream uniforms;
  setSeed(uniforms, 99);
  for (int i = 0; i < 20000; ++i) {
    const double u = nextDouble(uniforms);
    ps.push_back(u);
    ps.push_back(std::nextafter(u, 0.0));
    ps.push_back(std::nextafter(u, 1.0));
    ps.push_back(static_cast<double>(static_cast<float>(u)));
  }
  for (double p : ps) ASSERT_EQ(thresholdNear(p), doubleThreshold(p)) << p;
}

}  // namespace
}  // namespace vorlanth

namespace vorlanth {
namespace {

// Rewrites the code pairs of the read-code lines that `pick` chooses by (line, chip): `change`
// gets the genotype and the two counts.
void rewriteCodes(const TempDir& dir, const std::function<bool(std::size_t, int)>& pick,
                  const std::function<void(char, int&, int&)>& change) {
  const auto genotypes = testing_support::linesOf(dir.read("genotypes.raw"));
  auto codes = testing_support::linesOf(dir.read("sequences.readdepth"));
  std::string text;
  for (std::size_t r = 0; r < codes.size(); ++r) {
    std::string& line = codes[r];
    const int chip = std::stoi(line.substr(10, 10));
    if (pick(r, chip)) {
      for (std::size_t i = 0; 31 + 2 * i + 1 < line.size(); ++i) {
        int a = countOf(line[31 + 2 * i]), b = countOf(line[32 + 2 * i]);
        change(genotypes[r][31 + i], a, b);
        line[31 + 2 * i] = codeFor(a);
        line[32 + 2 * i] = codeFor(b);
      }
    }
    text += line + "\n";
  }
  dir.write("sequences.readdepth", text);
}

TEST(ReadModelQc, RunFollowingItsModelPassesAndShiftsAreStillNamed) {
  TempDir dir;
  writeRun(dir);
  dir.write("reads.model",
            "animal_depth_cv 0.3\nlocus_depth_cv 0.4\ndepth_overdispersion 0.3\nref_bias 0.55\n"
            "allele_icc 0.05\nerror_sd 0.005\n");
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const std::string intact = dir.read("sequences.readdepth");
  const auto qc = [&] { return testing_support::runProgramAt(VORLANTH_QC_BINARY, dir); };
  const auto passed = qc();
  EXPECT_EQ(passed.exitStatus, 0) << passed.out << passed.err;
  EXPECT_EQ(passed.out.find("FAIL"), std::string::npos) << passed.out;
  // The measured figures beside the declared ones.
  EXPECT_NE(passed.out.find("allele_icc declared"), std::string::npos) << passed.out;
  EXPECT_NE(passed.out.find("1 - ref_bias 0.5500 declared (measured bias"), std::string::npos);
  EXPECT_NE(passed.out.find("locus_depth_cv and depth_overdispersion"), std::string::npos);
  // A model changed after the run no longer matches the stamp.
  dir.write("reads.model", "");
  EXPECT_EQ(qc().exitStatus, 116);
  ::unlink(dir.file("reads.model").c_str());
  EXPECT_EQ(qc().exitStatus, 116);
  dir.write("reads.model",
            "animal_depth_cv 0.3\nlocus_depth_cv 0.4\ndepth_overdispersion 0.3\nref_bias 0.55\n"
            "allele_icc 0.05\nerror_sd 0.005\n");

  // One animal read at ten times its depth (an animal factor of 0.3 CV does not reach that): named
  // among the animals.
  rewriteCodes(
      dir, [](std::size_t r, int) { return r == 4; },
      [](char g, int& a, int& b) {
        if (g != '5') {
          a = std::min(35, 10 * a);
          b = std::min(35 - a, 10 * b);
        }
      });
  auto shifted = qc();
  EXPECT_EQ(shifted.exitStatus, 1);
  EXPECT_NE(shifted.out.find("animal 5 (line 5), chip 1: mean depth"), std::string::npos)
      << shifted.out;
  // Chip 1 read one deeper at every locus: its mean depth fails.
  dir.write("sequences.readdepth", intact);
  rewriteCodes(
      dir, [](std::size_t, int chip) { return chip == 1; },
      [](char g, int& a, int& b) {
        if (g != '5' && a + b < 35) ++b;
      });
  shifted = qc();
  EXPECT_EQ(shifted.exitStatus, 1);
  EXPECT_NE(shifted.out.find("chip 1 mean depth"), std::string::npos) << shifted.out;
  // Heterozygotes' reads all given to the counted allele on chip 1: the bias check fails.
  dir.write("sequences.readdepth", intact);
  rewriteCodes(
      dir, [](std::size_t, int chip) { return chip == 1; },
      [](char g, int& a, int& b) {
        if (g == '1' && a < b) std::swap(a, b);
      });
  shifted = qc();
  EXPECT_EQ(shifted.exitStatus, 1);
  EXPECT_NE(shifted.out.find("chip 1 genotype 1 reads"), std::string::npos) << shifted.out;
}

}  // namespace
}  // namespace vorlanth

namespace vorlanth {
namespace {

TEST(ReadModelWriters, PopulationAndImportCopyACheckedModel) {
  TempDir dir;
  const std::string model = "# low-pass\nref_bias 0.55\nallele_icc 0.05\n";
  dir.write("good.model", model);
  dir.write("bad.model", "ref_bias 1.5\n");
  const std::string population = VORLANTH_POPULATION_BINARY;
  auto result = testing_support::runProgramAt(
      population, dir,
      {"--out", "run", "--animals", "40", "--loci", "200", "--reads-model", "good.model"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(dir.read("run/reads.model"), model);
  // Written again without a model: the old one goes with the rest of the old run.
  result = testing_support::runProgramAt(
      population, dir, {"--out", "run", "--force", "--animals", "40", "--loci", "200"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_FALSE(dir.exists("run/reads.model"));
  // A model the run would refuse is refused before anything is written.
  result = testing_support::runProgramAt(
      population, dir,
      {"--out", "other", "--animals", "40", "--loci", "200", "--reads-model", "bad.model"});
  EXPECT_EQ(result.exitStatus, 103);
  EXPECT_FALSE(dir.exists("other"));
  if (!import::vcfSupported()) GTEST_SKIP() << "vorlanth-import built without htslib";
  result = testing_support::runProgramAt(
      VORLANTH_IMPORT_BINARY, dir,
      {"--vcf", "run/haplotypes.vcf", "--out", "imported", "--reads-model", "good.model"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(dir.read("imported/reads.model"), model);
  result = testing_support::runProgramAt(
      VORLANTH_IMPORT_BINARY, dir,
      {"--vcf", "run/haplotypes.vcf", "--out", "imported2", "--reads-model", "missing.model"});
  EXPECT_EQ(result.exitStatus, 120);
  EXPECT_FALSE(dir.exists("imported2"));
}

}  // namespace
}  // namespace vorlanth
