// vorlanth-population's pedigree model: its pieces (bit copies, Haldane recombination, shares,
// allele counts, the choice of the chip loci) against hand-worked cases and plain second paths,
// and whole populations against what a pedigree and its haplotypes must satisfy: parents in the
// generation before with the right sexes, Mendelian children, the haplotype VCF giving back the
// genotypes (also read by bcftools), the MAF floor, linkage disequilibrium far above that of the
// independent model, the same bytes from the same arguments, and a golden digest. Then the run
// directory: --force replacing a run as a whole, failures leaving it intact, the lock.
#include "population/population.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sha256.h"
#include "test_support.h"

namespace vorlanth::population {
namespace {

using testing_support::finishProgram;
using testing_support::LaunchOptions;
using testing_support::linesOf;
using testing_support::ProgramResult;
using testing_support::readFile;
using testing_support::runProgramAt;
using testing_support::sha256Hex;
using testing_support::startProgram;
using testing_support::TempDir;

// ---------------------------------------------------------------------------------------------
// The pieces.

TEST(PopulationModelTest, CopyBitsMatchesABitByBitCopy) {
  const std::pair<std::size_t, std::size_t> ranges[] = {
      {0, 0}, {0, 1}, {5, 6}, {3, 60}, {0, 64}, {63, 65}, {10, 128}, {64, 192}, {1, 255}, {70, 70}};
  for (const auto& [begin, end] : ranges) {
    std::vector<std::uint64_t> from(4), to(4);
    Bits bits(static_cast<std::uint64_t>(begin * 1000 + end));
    for (auto& w : from) w = bits();
    for (auto& w : to) w = bits();
    std::vector<std::uint64_t> expected = to;
    for (std::size_t b = begin; b < end; ++b) {
      const std::uint64_t mask = 1ull << (b & 63);
      expected[b >> 6] = (expected[b >> 6] & ~mask) | (from[b >> 6] & mask);
    }
    copyBits(to.data(), from.data(), begin, end);
    EXPECT_EQ(to, expected) << "bits " << begin << " to " << end;
  }
}

TEST(PopulationModelTest, SharesAndGenerationSizesByHand) {
  const struct {
    std::vector<double> weights;
    std::size_t total;
    std::vector<std::size_t> shares;
  } shareCases[] = {
      {{1, 1, 1}, 10, {4, 3, 3}},  // remainders tie: the lower index first
      {{1, 2}, 4, {1, 3}},         // 1.33 and 2.67
      {{2, 1}, 3, {2, 1}},
      {{5}, 7, {7}},
  };
  for (const auto& c : shareCases) EXPECT_EQ(proportionalShares(c.weights, c.total), c.shares);

  const struct {
    long animals, generations, firstWritten;
    std::vector<std::size_t> sizes;
  } sizeCases[] = {
      {1000, 5, 0, {66, 133, 200, 266, 335}},  // 1000 g / 15 for g = 1..5, the last the rest
      {100, 3, 1, {20, 40, 60}},               // written: 2 + 3 parts of 20
      {10, 1, 0, {10}},
  };
  for (const auto& c : sizeCases) {
    EXPECT_EQ(generationSizes(c.animals, c.generations, c.firstWritten), c.sizes);
  }
}

// A chromosome of 1 Morgan (100 Mb at 1 cM/Mb) with a site every 10 Mb, between a parent whose
// haplotypes are all 0 and all 1: two sites d Morgans apart come from different haplotypes with
// Haldane's probability (1 - e^-2d) / 2.
TEST(PopulationModelTest, RecombinationFollowsHaldanesMap) {
  Genome genome;
  Chromosome chromosome;
  chromosome.lengthBp = 100000000;
  chromosome.morgans = 1.0;
  chromosome.noCrossover = poissonFloor(1.0);
  chromosome.siteCount = 10;
  genome.chromosomes.push_back(chromosome);
  for (std::uint32_t k = 0; k < 10; ++k) {
    genome.positions.push_back(1 + k * 10000000);
    genome.siteBit.push_back(k);
  }
  genome.words = 1;
  genome.buckets.assign((chromosome.lengthBp >> kBucketShift) + 1, 0);
  for (std::size_t k = 0; k < genome.buckets.size(); ++k) {
    while (genome.buckets[k] < 10 && genome.positions[genome.buckets[k]] < (k << kBucketShift)) {
      ++genome.buckets[k];
    }
    if (k + 1 < genome.buckets.size()) genome.buckets[k + 1] = genome.buckets[k];
  }
  const std::uint64_t zeros = 0, ones = (1u << 10) - 1;
  Bits bits = generatorFor(7, 1);
  std::vector<std::size_t> scratch;
  constexpr int kGametes = 40000;
  int differs[10] = {};
  int fromSecond = 0;
  for (int g = 0; g < kGametes; ++g) {
    std::uint64_t gamete = 0xFFFF0000;  // bits beyond the sites must come back untouched
    makeGamete(genome, &zeros, &ones, &gamete, bits, scratch);
    ASSERT_EQ(gamete >> 10, 0xFFFF0000u >> 10);
    fromSecond += static_cast<int>(gamete & 1u);
    for (int k = 1; k < 10; ++k) differs[k] += static_cast<int>(((gamete >> k) ^ gamete) & 1u);
  }
  EXPECT_NEAR(fromSecond / double(kGametes), 0.5, 0.01);
  for (int k = 1; k < 10; ++k) {
    const double expected = (1.0 - std::exp(-2.0 * 0.1 * k)) / 2.0;
    // Five standard deviations of a share of 40,000 at most 0.0025 wide each side.
    EXPECT_NEAR(differs[k] / double(kGametes), expected, 0.0125) << k << " sites apart";
  }
}

TEST(PopulationModelTest, AltCountsMatchAPlainCount) {
  Bits bits = generatorFor(3, 1);
  const Genome genome = makeGenome({1.0, 0.3, 2.0}, 1.0, 700, bits);
  ASSERT_EQ(genome.positions.size(), 700u);
  Bits mutationBits = generatorFor(3, 2);
  const Population population = runHistory(genome, 37, 3, 0.01, bits, mutationBits);
  const std::vector<std::uint32_t> counts = altCounts(population, genome, 5, 30);
  for (std::size_t s = 0; s < genome.positions.size(); ++s) {
    std::uint32_t expected = 0;
    for (std::size_t h = 10; h < 60; ++h) {
      expected += siteAllele(haplotypeOf(population, genome, h), genome.siteBit[s]);
    }
    ASSERT_EQ(counts[s], expected) << "site " << s;
  }
  for (const Chromosome& c : genome.chromosomes) {
    for (std::size_t s = c.firstSite + 1; s < c.firstSite + c.siteCount; ++s) {
      ASSERT_LT(genome.positions[s - 1], genome.positions[s]);
      ASSERT_LE(genome.positions[s], c.lengthBp);
    }
  }
}

// Chromosome A (sites 0-5) and B (sites 6-8), 20 haplotypes, MAF floor 0.1: a site qualifies
// with 2 to 18 alt alleles. A: sites 1, 3, 4 qualify; B: sites 6 and 8.
TEST(PopulationModelTest, ChipLociByMafAndLength) {
  const std::vector<std::uint32_t> counts = {0, 2, 1, 10, 18, 20, 5, 19, 7};
  const struct {
    double lengthA, lengthB;
    std::size_t loci;
    std::vector<std::size_t> chosen;
  } cases[] = {
      {2, 1, 3, {1, 4, 8}},        // A 2 of its 3 (ranks 0 and 2), B 1 of 2 (rank 1)
      {2, 1, 5, {1, 3, 4, 6, 8}},  // A 3.33 -> 3, B 1.67 -> 2
      {1, 2, 5, {1, 3, 4, 6, 8}},  // B's quota of 3 is cut to 2, A takes the rest
      {1, 2, 6, {}},               // only 5 qualify
  };
  for (const auto& c : cases) {
    Genome genome;
    genome.chromosomes.resize(2);
    genome.chromosomes[0] = {static_cast<std::uint64_t>(c.lengthA * 1e6), 0.0, 1.0, 0, 6, 0};
    genome.chromosomes[1] = {static_cast<std::uint64_t>(c.lengthB * 1e6), 0.0, 1.0, 6, 3, 1};
    std::size_t qualifying = 0;
    EXPECT_EQ(chooseChipLoci(genome, counts, 20, 0.1, c.loci, qualifying), c.chosen) << c.loci;
    EXPECT_EQ(qualifying, 5u);
  }
}

// ---------------------------------------------------------------------------------------------
// Whole populations.

const std::vector<std::string> kSmall = {"--animals",     "300", "--loci",          "1000",
                                         "--chromosomes", "2",   "--chromosome-mb", "20",
                                         "--seed",        "3"};
const char* const kPedigreeFiles[] = {"vorlanth.options", "simseed",       "chromosome.data",
                                      "chips.txt",        "genotypes.raw", "animals.txt",
                                      "sites.txt",        "pedigree.txt",  "haplotypes.vcf"};

ProgramResult generate(const TempDir& dir, std::vector<std::string> arguments,
                       const std::string& out = "run") {
  arguments.insert(arguments.begin(), {"--out", out});
  return runProgramAt(VORLANTH_POPULATION_BINARY, dir, arguments);
}

std::vector<std::string> fieldsOf(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

// A written population, read back: the pedigree, the genotype records and the VCF's phases.
struct ReadPopulation {
  struct Member {
    long id, sire, dam;
    int sex, generation;
  };
  std::vector<Member> pedigree;
  std::vector<std::string> genotypes;           // per animal, the characters after column 31
  std::vector<std::string> paternal, maternal;  // per animal, the phased alleles '0'/'1'
  std::vector<std::string> sampleNames;
  std::vector<std::vector<std::string>> siteColumns;  // CHROM POS ID REF ALT per locus
};

ReadPopulation readPopulation(const TempDir& dir) {
  ReadPopulation p;
  for (const std::string& line : linesOf(dir.read("run/pedigree.txt"))) {
    ReadPopulation::Member m{};
    EXPECT_EQ(std::sscanf(line.c_str(), "%ld %ld %ld %d %d", &m.id, &m.sire, &m.dam, &m.sex,
                          &m.generation),
              5)
        << line;
    p.pedigree.push_back(m);
  }
  for (const std::string& line : linesOf(dir.read("run/genotypes.raw"))) {
    p.genotypes.push_back(line.substr(31));
  }
  for (const std::string& line : linesOf(dir.read("run/haplotypes.vcf"))) {
    if (line.starts_with("##")) continue;
    const std::vector<std::string> fields = fieldsOf(line, '\t');
    if (line.starts_with("#CHROM")) {
      p.sampleNames.assign(fields.begin() + 9, fields.end());
      p.paternal.resize(p.sampleNames.size());
      p.maternal.resize(p.sampleNames.size());
      continue;
    }
    p.siteColumns.emplace_back(fields.begin(), fields.begin() + 5);
    for (std::size_t a = 0; a + 9 < fields.size(); ++a) {
      const std::string& gt = fields[9 + a];
      EXPECT_TRUE(gt.size() == 3 && gt[1] == '|') << gt;
      p.paternal[a] += gt[0];
      p.maternal[a] += gt[2];
    }
  }
  return p;
}

class PopulationRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const ProgramResult result = generate(*dir_, kSmall);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    population_ = new ReadPopulation(readPopulation(*dir_));
  }
  static void TearDownTestSuite() {
    delete population_;
    delete dir_;
  }
  static TempDir* dir_;
  static ReadPopulation* population_;
};
TempDir* PopulationRunTest::dir_ = nullptr;
ReadPopulation* PopulationRunTest::population_ = nullptr;

TEST_F(PopulationRunTest, ParentsAreInTheGenerationBeforeWithTheirSexes) {
  const auto& members = population_->pedigree;
  ASSERT_EQ(members.size(), 300u);
  ASSERT_EQ(population_->genotypes.size(), 300u);
  const std::vector<std::string> records = linesOf(dir_->read("run/genotypes.raw"));
  std::map<long, const ReadPopulation::Member*> byId;
  for (std::size_t a = 0; a < members.size(); ++a) {
    EXPECT_EQ(std::stol(records[a].substr(0, 10)), members[a].id) << "record " << a;
    byId[members[a].id] = &members[a];
  }
  int generations[5] = {};
  for (const auto& m : members) {
    ASSERT_TRUE(m.generation >= 0 && m.generation < 5) << m.id;
    ++generations[m.generation];
    EXPECT_TRUE(m.sex == 1 || m.sex == 2) << m.id;
    if (m.generation == 0) {
      EXPECT_EQ(m.sire, 0) << m.id;
      EXPECT_EQ(m.dam, 0) << m.id;
      continue;
    }
    ASSERT_TRUE(byId.count(m.sire) && byId.count(m.dam)) << m.id;
    EXPECT_EQ(byId[m.sire]->sex, 1) << m.id;
    EXPECT_EQ(byId[m.dam]->sex, 2) << m.id;
    EXPECT_EQ(byId[m.sire]->generation, m.generation - 1) << m.id;
    EXPECT_EQ(byId[m.dam]->generation, m.generation - 1) << m.id;
  }
  // 300 g / 15 for g = 1..5.
  EXPECT_EQ(std::vector<int>(generations, generations + 5),
            (std::vector<int>{20, 40, 60, 80, 100}));
}

// Phased: the paternal allele is one of the sire's two, the maternal one of the dam's, at every
// locus. Unphased, from genotypes.raw: where child and parents are all called, the child's
// count is one the parents' counts allow.
TEST_F(PopulationRunTest, EveryOffspringIsAMendelianChild) {
  const auto& p = *population_;
  std::map<long, std::size_t> index;
  for (std::size_t a = 0; a < p.pedigree.size(); ++a) index[p.pedigree[a].id] = a;
  long phasedErrors = 0, countErrors = 0, checked = 0;
  for (std::size_t a = 0; a < p.pedigree.size(); ++a) {
    if (p.pedigree[a].sire == 0) continue;
    const std::size_t s = index.at(p.pedigree[a].sire), d = index.at(p.pedigree[a].dam);
    for (std::size_t i = 0; i < p.paternal[a].size(); ++i) {
      phasedErrors += p.paternal[a][i] != p.paternal[s][i] && p.paternal[a][i] != p.maternal[s][i];
      phasedErrors += p.maternal[a][i] != p.paternal[d][i] && p.maternal[a][i] != p.maternal[d][i];
      if (i >= p.genotypes[a].size() || i >= p.genotypes[s].size() || i >= p.genotypes[d].size())
        continue;
      const char c = p.genotypes[a][i], sc = p.genotypes[s][i], dc = p.genotypes[d][i];
      if (c == '5' || sc == '5' || dc == '5') continue;
      // A parent of count k gives 0 (k < 2) or 1 (k > 0).
      bool possible = false;
      for (int x = 0; x <= 1; ++x) {
        for (int y = 0; y <= 1; ++y) {
          const bool sireGives = x == 0 ? sc < '2' : sc > '0';
          const bool damGives = y == 0 ? dc < '2' : dc > '0';
          possible |= sireGives && damGives && c - '0' == x + y;
        }
      }
      countErrors += !possible;
      ++checked;
    }
  }
  EXPECT_EQ(phasedErrors, 0);
  EXPECT_EQ(countErrors, 0);
  EXPECT_GT(checked, 100000);
}

TEST_F(PopulationRunTest, HaplotypesGiveBackTheGenotypesAndTheTables) {
  const auto& p = *population_;
  const std::vector<std::string> animals = linesOf(dir_->read("run/animals.txt"));
  ASSERT_EQ(animals.size(), p.pedigree.size() + 1);
  EXPECT_EQ(animals[0], "id\tfamily\tname\tchip\tn");
  ASSERT_EQ(p.sampleNames.size(), p.pedigree.size());
  long missing = 0, characters = 0;
  for (std::size_t a = 0; a < p.pedigree.size(); ++a) {
    const std::vector<std::string> fields = fieldsOf(animals[a + 1], '\t');
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0], std::to_string(p.pedigree[a].id));
    EXPECT_EQ(fields[1], "0");
    EXPECT_EQ(fields[2], p.sampleNames[a]);
    EXPECT_EQ(std::stoul(fields[4]), p.genotypes[a].size());
    for (std::size_t i = 0; i < p.genotypes[a].size(); ++i) {
      ++characters;
      if (p.genotypes[a][i] == '5') {
        ++missing;
        continue;
      }
      ASSERT_EQ(p.genotypes[a][i] - '0', (p.paternal[a][i] - '0') + (p.maternal[a][i] - '0'))
          << "animal " << a << ", locus " << i;
    }
  }
  // About 1 % missing.
  EXPECT_NEAR(static_cast<double>(missing) / characters, 0.01, 0.002);

  const std::vector<std::string> sites = linesOf(dir_->read("run/sites.txt"));
  const std::vector<std::string> map = linesOf(dir_->read("run/chromosome.data"));
  ASSERT_EQ(sites.size(), p.siteColumns.size() + 1);
  ASSERT_EQ(map.size(), p.siteColumns.size() + 1);
  EXPECT_EQ(sites[0], "locus\tchrom\tpos\tid\tref\talt");
  for (std::size_t i = 0; i < p.siteColumns.size(); ++i) {
    const std::vector<std::string> fields = fieldsOf(sites[i + 1], '\t');
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], std::to_string(i + 1));
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.end()), p.siteColumns[i]);
    EXPECT_NE(fields[4], fields[5]);
    EXPECT_NE(std::string("ACGT").find(fields[4]), std::string::npos);
    EXPECT_NE(std::string("ACGT").find(fields[5]), std::string::npos);
    // The map: chrom:pos as label, the chromosome, the position as fifth value.
    const std::vector<std::string> words = fieldsOf(map[i + 1], ' ');
    EXPECT_EQ(words[0], fields[1] + ":" + fields[2]);
    EXPECT_EQ(words[1], fields[1]);
    EXPECT_EQ(words[3], fields[0]);
    EXPECT_EQ(words[4], fields[2]);
  }
}

// bcftools reads the VCF: its genotypes, summed, are the counts of genotypes.raw.
TEST_F(PopulationRunTest, BcftoolsReadsTheHaplotypes) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  const std::string out = dir_->file("query.txt");
  const std::string command = std::string(VORLANTH_BCFTOOLS_PROGRAM) + " query -f '[%GT ]\\n' '" +
                              dir_->file("run/haplotypes.vcf") + "' > '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<std::string> rows = linesOf(readFile(out));
  const auto& p = *population_;
  ASSERT_EQ(rows.size(), p.siteColumns.size());
  long compared = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string> gts = fieldsOf(rows[i], ' ');
    ASSERT_EQ(gts.size(), p.pedigree.size());
    for (std::size_t a = 0; a < gts.size(); ++a) {
      ASSERT_EQ(gts[a].size(), 3u);
      ASSERT_EQ(gts[a][1], '|');
      if (i >= p.genotypes[a].size() || p.genotypes[a][i] == '5') continue;
      ASSERT_EQ(p.genotypes[a][i] - '0', (gts[a][0] - '0') + (gts[a][2] - '0'))
          << "animal " << a << ", locus " << i;
      ++compared;
    }
  }
  EXPECT_GT(compared, 200000);
}

TEST_F(PopulationRunTest, VcfValidatorAcceptsTheHaplotypes) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_VCF_VALIDATOR_PROGRAM, "vcf-validator");
  const std::string out = dir_->file("validator.txt");
  const std::string command = std::string(VORLANTH_VCF_VALIDATOR_PROGRAM) + " '" +
                              dir_->file("run/haplotypes.vcf") + "' > '" + out + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // Its one remark is a recommendation (a ##reference line), not an error.
  std::string said = readFile(out);
  const std::string remark =
      "The header tag 'reference' not present. (Not required but highly recommended.)";
  if (const auto at = said.find(remark); at != std::string::npos) said.erase(at, remark.size());
  EXPECT_EQ(said.find_first_not_of(" \n"), std::string::npos) << said;
}

// Over all written animals, from the true haplotypes.
TEST_F(PopulationRunTest, MinorAlleleFrequencyFloorHolds) {
  const auto& p = *population_;
  for (std::size_t i = 0; i < p.siteColumns.size(); ++i) {
    long alt = 0;
    for (std::size_t a = 0; a < p.pedigree.size(); ++a) {
      alt += (p.paternal[a][i] - '0') + (p.maternal[a][i] - '0');
    }
    const long haplotypes = 2 * static_cast<long>(p.pedigree.size());
    EXPECT_GE(std::min(alt, haplotypes - alt), 0.05 * haplotypes) << "locus " << i + 1;
  }
}

// r^2 of the genotype counts of two loci over the animals called at both.
double genotypeR2(const std::vector<std::string>& genotypes, std::size_t i, std::size_t j) {
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (const std::string& g : genotypes) {
    if (j >= g.size() || g[i] == '5' || g[j] == '5') continue;
    const double x = g[i] - '0', y = g[j] - '0';
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
  const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n, c = sxy - sx * sy / n;
  return vx > 0 && vy > 0 ? c * c / (vx * vy) : 0.0;
}

double meanAdjacentR2(const std::vector<std::string>& genotypes, std::size_t loci) {
  double sum = 0;
  for (std::size_t i = 0; i + 1 < loci; ++i) sum += genotypeR2(genotypes, i, i + 1);
  return sum / static_cast<double>(loci - 1);
}

// The README's table has 0.18 for adjacent loci of the cattle-like population (50 kb apart) and
// 0.25 for this one (40 kb); sampling noise alone gives the independent model about 1 / 300.
TEST_F(PopulationRunTest, LinkageDisequilibriumFarAboveTheIndependentModel) {
  TempDir other;
  std::vector<std::string> independent = kSmall;
  independent.insert(independent.end(), {"--model", "independent"});
  ASSERT_EQ(generate(other, independent).exitStatus, 0);
  std::vector<std::string> independentGenotypes;
  for (const std::string& line : linesOf(other.read("run/genotypes.raw"))) {
    independentGenotypes.push_back(line.substr(31));
  }
  const double pedigreeR2 = meanAdjacentR2(population_->genotypes, 1000);
  const double independentR2 = meanAdjacentR2(independentGenotypes, 1000);
  EXPECT_GT(pedigreeR2, 0.12);
  EXPECT_LT(independentR2, 0.01);
  EXPECT_GT(pedigreeR2, 20 * independentR2);
}

TEST_F(PopulationRunTest, SameArgumentsSameBytes) {
  TempDir again;
  ASSERT_EQ(generate(again, kSmall).exitStatus, 0);
  for (const char* name : kPedigreeFiles) {
    EXPECT_TRUE(again.read(std::string("run/") + name) == dir_->read(std::string("run/") + name))
        << name;
  }
}

// The files are formatted by threads: any number gives the same bytes. More animals than one
// batch of records (1,024) and more loci than one batch of VCF lines (256), neither a multiple.
TEST(PopulationThreadsTest, SameBytesOnOneTwoAndThreeThreads) {
  TempDir dir;
  const std::vector<std::string> shape = {"--animals", "1100", "--loci",          "700",
                                          "--seed",    "8",    "--chromosome-mb", "10"};
  for (const char* threads : {"1", "2", "3"}) {
    std::vector<std::string> arguments = shape;
    arguments.insert(arguments.end(), {"--threads", threads});
    ASSERT_EQ(generate(dir, arguments, std::string("run") + threads).exitStatus, 0) << threads;
  }
  for (const char* name : kPedigreeFiles) {
    const std::string one = dir.read(std::string("run1/") + name);
    EXPECT_TRUE(dir.read(std::string("run2/") + name) == one) << name;
    EXPECT_TRUE(dir.read(std::string("run3/") + name) == one) << name;
  }
}

// A digest recorded with sha256sum over the nine files concatenated in the order of
// kPedigreeFiles. A moved digest means the model's output changed: find out why, never
// re-record it to make the test pass.
TEST(PopulationGoldenTest, SmallDefaultPopulation) {
  TempDir dir;
  // --mode 2: the recorded bytes hold a chip-2 mode other than the default.
  ASSERT_EQ(generate(dir, {"--animals", "60", "--loci", "400", "--chromosomes", "3",
                           "--chromosome-mb", "5", "--seed", "11", "--mode", "2"})
                .exitStatus,
            0);
  std::string all;
  for (const char* name : kPedigreeFiles) all += dir.read(std::string("run/") + name);
  EXPECT_EQ(sha256Hex(all), "6e165df9f3cf2be31dbc79e6125682e2b0c4bed73fc7e76160a13ecdb93140e3");
}

// ---------------------------------------------------------------------------------------------
// The run directory.

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PopulationDirectoryTest, TooFewSegregatingSitesStopsBeforeAnyFile) {
  TempDir dir;
  std::vector<std::string> arguments = kSmall;
  arguments.insert(arguments.end(), {"--sites", "1000", "--min-maf", "0.3"});
  const ProgramResult result = generate(dir, arguments);
  EXPECT_EQ(result.exitStatus, 100);
  const std::vector<std::string> lines = linesOf(result.err);
  ASSERT_EQ(lines.size(), 3u) << result.err;
  EXPECT_EQ(lines[0],
            "zevrik: severe (100): too few segregating sites for the chip loci, unit -1, "
            "file " +
                dir.file("run"));
  EXPECT_TRUE(lines[1].find(" of the 1,000 candidate sites segregate") != std::string::npos &&
              lines[1].ends_with("--loci asks for 1,000"))
      << lines[1];
  EXPECT_TRUE(entriesOf(dir.file("run")).empty());
}

// --force replaces the run as a whole: what the new run does not write goes, links as links.
TEST(PopulationDirectoryTest, ForceReplacesTheWholeRun) {
  TempDir dir;
  ASSERT_EQ(generate(dir, kSmall).exitStatus, 0);
  for (const char* name : {"sequences.readdepth", "sequences.vcf.gz", "sequences.vcf.gz.tbi",
                           "vorlanth-qc.svg", ".vorlanth-run"}) {
    dir.write(std::string("run/") + name, "earlier\n");
  }
  // haplotypes.vcf as a link to another run's file, which must stay as it is.
  dir.write("other.vcf", "another run's file\n");
  std::filesystem::remove(dir.file("run/haplotypes.vcf"));
  std::filesystem::create_symlink(dir.file("other.vcf"), dir.file("run/haplotypes.vcf"));

  std::vector<std::string> independent = {"--model", "independent", "--animals",
                                          "5",       "--loci",      "30"};
  const ProgramResult refused = generate(dir, independent);
  EXPECT_EQ(refused.exitStatus, 77);
  EXPECT_EQ(refused.err, "zevrik: severe (77): output folder holds a run, unit -1, file " +
                             dir.file("run") +
                             "\n  it holds vorlanth.options; give --force to replace that run as "
                             "a whole\n");
  independent.push_back("--force");
  const ProgramResult forced = generate(dir, independent);
  ASSERT_EQ(forced.exitStatus, 0) << forced.err;
  EXPECT_EQ(entriesOf(dir.file("run")),
            (std::vector<std::string>{"chips.txt", "chromosome.data", "genotypes.raw", "simseed",
                                      "vorlanth.options"}));
  EXPECT_EQ(dir.read("other.vcf"), "another run's file\n");

  // And back: a pedigree run over the independent one writes its link-free nine files.
  std::filesystem::create_symlink(dir.file("other.vcf"), dir.file("run/haplotypes.vcf"));
  std::vector<std::string> pedigree = kSmall;
  pedigree.push_back("--force");
  ASSERT_EQ(generate(dir, pedigree).exitStatus, 0);
  EXPECT_EQ(dir.read("other.vcf"), "another run's file\n");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("run/haplotypes.vcf")));
  EXPECT_EQ(entriesOf(dir.file("run")).size(), std::size(kPedigreeFiles));
}

// A --force that fails (too few sites; the file size limit in the middle of the writing) leaves
// the earlier run as it was, without temporary files.
TEST(PopulationDirectoryTest, FailedForceLeavesTheEarlierRun) {
  TempDir dir;
  ASSERT_EQ(generate(dir, kSmall).exitStatus, 0);
  dir.write("run/sequences.readdepth", "earlier\n");
  const std::vector<std::string> before = entriesOf(dir.file("run"));
  std::string contents;
  for (const std::string& name : before) contents += dir.read("run/" + name);

  std::vector<std::string> tooFew = kSmall;
  tooFew.insert(tooFew.end(), {"--sites", "1000", "--min-maf", "0.3", "--force", "--seed", "4"});
  EXPECT_EQ(generate(dir, tooFew).exitStatus, 100);

  LaunchOptions launch;
  launch.binary = VORLANTH_POPULATION_BINARY;
  launch.args = {"--out", "run", "--force", "--seed", "5"};
  launch.args.insert(launch.args.end(), kSmall.begin(), kSmall.end() - 2);
  launch.fileSizeLimit = 100000;  // genotypes.raw and haplotypes.vcf are larger
  auto started = startProgram(dir, launch);
  const ProgramResult limited = finishProgram(started, 120);
  EXPECT_EQ(limited.exitStatus, 38) << limited.err;
  EXPECT_TRUE(limited.err.starts_with("zevrik: severe (38): error during write, unit "))
      << limited.err;

  EXPECT_EQ(entriesOf(dir.file("run")), before);
  std::string after;
  for (const std::string& name : before) after += dir.read("run/" + name);
  EXPECT_TRUE(after == contents);
}

TEST(PopulationDirectoryTest, AnotherHolderOfTheDirectoryIsRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("run"));
  const int held = ::open(dir.file("run").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const ProgramResult refused = generate(dir, kSmall);
  ::close(held);
  EXPECT_EQ(refused.exitStatus, 123);
  EXPECT_TRUE(refused.err.starts_with("zevrik: severe (123): another run holds the directory"))
      << refused.err;
  EXPECT_TRUE(entriesOf(dir.file("run")).empty());
}

// The independent model spreads the loci over the chromosomes in blocks of ceil(L / C), the last
// block taking what is left: the marker counts per chromosome, worked by hand.
TEST(PopulationIndependentTest, LociSpreadOverTheChromosomesAsked) {
  const struct {
    const char* loci;
    const char* chromosomes;
    std::vector<int> markers;  // per chromosome, in map order
  } cases[] = {
      {"10", "3", {4, 4, 2}}, {"9", "3", {3, 3, 3}}, {"7", "1", {7}}, {"5", "5", {1, 1, 1, 1, 1}}};
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_EQ(generate(dir, {"--model", "independent", "--animals", "4", "--loci", c.loci,
                             "--chromosomes", c.chromosomes})
                  .exitStatus,
              0);
    std::vector<int> markers;
    const std::vector<std::string> lines = linesOf(dir.read("run/chromosome.data"));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::istringstream fields(lines[i]);
      std::string label;
      int chromosome = 0;
      fields >> label >> chromosome;
      if (chromosome > static_cast<int>(markers.size())) markers.resize(chromosome, 0);
      ++markers[static_cast<std::size_t>(chromosome - 1)];
    }
    EXPECT_EQ(markers, c.markers) << c.loci << " loci on " << c.chromosomes;
  }
}

}  // namespace
}  // namespace vorlanth::population
