// The whole simulation against a plainly written reference: generated populations are run
// through the built program and through a direct transcription of the rules below (1-indexed,
// one uniform at a time, every set-up recomputed), and the output files must be identical.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "random/random.h"
#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::runProgram;
using testing_support::TempDir;

// One generated run, held once: writePopulation turns it into input files and referenceOutput
// computes from the same values, so both sides start from identical data. Slot 0 of the 1-based
// vectors is padding.
struct Population {
  int mode = 0;
  int seed = 0;
  int loci = 0;
  int chipCount = 0;
  std::vector<std::vector<int>> flags;  // flags[chip][locus], both from 1
  std::vector<float> depth;             // per chip, from 1, as written in chips.txt
  std::vector<float> error;
  struct Animal {
    int id, chip, n;
    std::string genotypes;
  };
  std::vector<Animal> animals;
};

Population makePopulation(unsigned generatorSeed, int mode, int chipCount, int loci) {
  // Values are taken from the raw output with %, because the standard library's distributions may
  // give different values on different implementations.
  std::mt19937 bits(generatorSeed);  // the standard fixes its sequence exactly
  Population pop;
  pop.mode = mode;
  // Outputs above 2147483647 become negative, so negative seeds are exercised too.
  pop.seed = static_cast<int>(bits());
  pop.loci = loci;
  pop.chipCount = chipCount;
  pop.flags.assign(static_cast<std::size_t>(chipCount + 1), std::vector<int>(loci + 1, 0));
  for (int j = 1; j <= chipCount; ++j) {
    for (int i = 1; i <= loci; ++i) pop.flags[j][i] = (bits() % 3 == 0) ? 0 : (j == 1 ? 1 : 2);
  }
  // Depths on both sides of 10 and above the cap; error rates from none to large.
  const float depths[] = {0.0f, 4.0f, 12.0f, 40.5f, 10.0f, 0.5f, 35.0f, 20.0f};
  const float errors[] = {0.001f, 0.0f, 0.01f, 0.25f, 0.005f};
  pop.depth.assign(static_cast<std::size_t>(chipCount + 1), 0.0f);
  pop.error.assign(static_cast<std::size_t>(chipCount + 1), 0.0f);
  for (int j = 1; j <= chipCount; ++j) {
    pop.depth[j] = depths[(bits() % 7) + 1];
    pop.error[j] = errors[bits() % 5];
  }
  const int animals = 12;
  for (int a = 0; a < animals; ++a) {
    Population::Animal animal;
    animal.id = 1000 + a;
    // Chips 1 to 3 at most: with four chips, the fourth is listed in the files but no animal is on
    // it.
    animal.chip = 1 + static_cast<int>(bits() % static_cast<unsigned>(std::min(chipCount, 3)));
    const unsigned shape = bits() % 4;
    // With 60 loci an animal has 30 genotypes, none, or all 60; fewer than all is what the mode >=
    // 1 rules look for.
    animal.n = shape == 0 ? loci / 2 : (shape == 1 ? 0 : loci);
    for (int i = 0; i < animal.n; ++i) {
      const unsigned r = bits() % 100;
      animal.genotypes += r < 5 ? '5' : static_cast<char>('0' + r % 3);
    }
    pop.animals.push_back(animal);
  }
  return pop;
}

void writePopulation(const TempDir& dir, const Population& pop) {
  dir.write("vorlanth.options", std::to_string(pop.mode) + "\n");
  dir.write("simseed", "seed\n" + std::to_string(pop.seed) + "\n");
  std::string map = "label chromosome marker locus unused nchips flags\n";
  for (int i = 1; i <= pop.loci; ++i) {
    char fixedValues[64];
    std::snprintf(fixedValues, sizeof fixedValues, "snp%d 1 %d %d 0 %d", i, i, i, pop.chipCount);
    map += fixedValues;
    for (int j = 1; j <= pop.chipCount; ++j) {
      map += ' ';
      map += std::to_string(pop.flags[j][i]);
    }
    map += "\n";
  }
  dir.write("chromosome.data", map);
  std::string chips = "chip a b c d depth error\n";
  for (int j = 1; j <= pop.chipCount; ++j) {
    char line[96];
    // Nine significant digits are enough to read back exactly the same float.
    std::snprintf(line, sizeof line, "%d 0 0 0 0 %.9g %.9g\n", j, pop.depth[j], pop.error[j]);
    chips += line;
  }
  dir.write("chips.txt", chips);
  std::string genotypes;
  for (const auto& a : pop.animals) {
    char head[32];
    // Three fields of ten and a blank, so the genotypes start at offset 31.
    std::snprintf(head, sizeof head, "%10d%10d%10d ", a.id, a.chip, a.n);
    genotypes += head + a.genotypes + "\n";
  }
  dir.write("genotypes.raw", genotypes);
}

// The rules, transcribed plainly.
// It runs on the plain Schrage stream, so the program's bulk stream is checked against an
// independent generator.
std::string referenceOutput(const Population& pop) {
  // One stream serves all animals in turn, so a draw too many or too few shifts every later
  // result.
  PlainUniformStream u;
  setSeed(u, pop.seed);
  const int L = pop.loci;
  double p = 0.0;
  std::string out;
  const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const auto& a : pop.animals) {
    const float mean = pop.depth[a.chip] > 35.0f ? 35.0f : pop.depth[a.chip];
    std::vector<int> depth(L + 1);
    // Depths are drawn for all L loci before any read, even for an animal without genotypes and
    // where the depth is replaced below, which keeps the stream in step.
    for (int j = 1; j <= L; ++j) depth[j] = drawPoissonFromScratch(u, mean);
    for (int j = 1; j <= L; ++j) {
      // The chip count is tested first because flags[2] does not exist in a run of one chip.
      const bool onChip2 = pop.chipCount >= 2 && pop.flags[2][j] > 0;
      if (a.n < L && pop.mode >= 1) {
        depth[j] = 35;
      } else if (a.n == L && pop.mode == 2 && onChip2) {
        depth[j] = 35;
      } else if (depth[j] > 35) {
        depth[j] = 35;
      }
    }
    std::string codes;
    for (int i = 1; i <= a.n; ++i) {
      const char g = a.genotypes[i - 1];
      const int d = depth[i];
      // No uniform is used here, neither for a missing genotype nor for depth 0.
      if (g == '5' || d == 0) {
        codes += "00";
        continue;
      }
      const float e = pop.error[a.chip];
      if (g == '0') p = e;
      // The subtraction is done in float and then widened; in double, p would differ slightly and
      // a read close to it could change sides.
      if (g == '2') p = static_cast<double>(1.0f - e);
      if (g == '1') p = 0.5;
      if (g != '1' && a.n < L && pop.mode >= 1) p = g == '0' ? 0.0 : 1.0;
      const bool onChip2 = pop.chipCount >= 2 && pop.flags[2][i] > 0;
      // Narrower than the depth rule above: in mode 2 a fully genotyped animal on chip 3 gets
      // depth 35 at these loci but keeps its error rate.
      if (g != '1' && a.chip == 1 && onChip2 && pop.mode == 2) p = g == '0' ? 0.0 : 1.0;
      int counted = 0, other = 0;
      // Each read takes one uniform, even when p is 0 or 1 and the outcome is settled.
      for (int r = 0; r < d; ++r) {
        if (nextDouble(u) < p) {
          ++counted;
        } else {
          ++other;
        }
      }
      // The depth is at most 35, so either count fits one of the 36 characters: 12 reads with 9
      // counted give "93", 35 with none counted give "0Z".
      codes += alphabet[counted];
      codes += alphabet[other];
    }
    char head[32];
    std::snprintf(head, sizeof head, "%10d%10d%10d", a.id, a.chip, a.n);
    out += head;
    if (a.n > 0) out += " " + codes;
    out += "\n";
  }
  return out;
}

TEST(ReferenceTest, GeneratedPopulationsMatchThePlainRules) {
  unsigned generatorSeed = 1;
  // By the reference rules, -1 acts like 0, while 3 keeps the rule for partly genotyped animals
  // but not the one for loci on chip 2.
  for (int mode : {-1, 0, 1, 2, 3}) {
    for (int chipCount : {1, 2, 3, 4}) {
      const Population pop = makePopulation(generatorSeed++, mode, chipCount, 60);
      TempDir dir;
      writePopulation(dir, pop);
      auto result = runProgram(dir);
      ASSERT_EQ(result.exitStatus, 0) << result.err;
      ASSERT_EQ(dir.read("sequences.readdepth"), referenceOutput(pop))
          << "mode " << mode << ", chipCount " << chipCount;
    }
  }
}

}  // namespace
}  // namespace vorlanth
