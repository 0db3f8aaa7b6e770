// The independent model: every locus gets an allele frequency q, drawn uniformly in [0.05, 0.95];
// every animal's genotype at a locus is the number of counted alleles in two independent draws
// with probability q (Hardy-Weinberg proportions), and about 1 % of genotypes are missing ("5").
// Its five files are those of the first version of the tool, byte for byte (the golden tests
// make their inputs with it): one std::mt19937_64 seeded with the seed, drawn in this order.
#include <cstdio>
#include <string>
#include <vector>

#include "population/population.h"

namespace vorlanth::population {

namespace {

// A uniform in [0, 1) from the top 53 bits.
double uniform(std::mt19937_64& bits) { return static_cast<double>(bits() >> 11) * 0x1p-53; }

void writeGenotypes(RunFileWriter& file, const Settings& s, std::mt19937_64& bits) {
  std::vector<double> frequency(static_cast<std::size_t>(s.loci));
  for (double& q : frequency) q = 0.05 + 0.9 * uniform(bits);
  double totalShare = 0.0;
  for (const Group& g : s.groups) totalShare += g.share;

  std::string& line = file.buffer;
  for (long a = 0; a < s.animals; ++a) {
    // The group by its share; the last group takes what rounding leaves.
    const double pick = uniform(bits) * totalShare;
    std::size_t g = 0;
    for (double sum = s.groups[0].share; g + 1 < s.groups.size() && pick >= sum;) {
      sum += s.groups[++g].share;
    }
    const Group& group = s.groups[g];
    const long n = static_cast<long>(static_cast<double>(s.loci) * group.length);
    appendRecordHead(line, 100001 + a, group.chip, n);
    for (long i = 0; i < n; ++i) {
      const double q = frequency[static_cast<std::size_t>(i)];
      const double u1 = uniform(bits), u2 = uniform(bits), missing = uniform(bits);
      line.push_back(missing < 0.01 ? '5' : static_cast<char>('0' + (u1 < q) + (u2 < q)));
    }
    line.push_back('\n');
    file.drain();
  }
}

}  // namespace

void writeIndependentRun(const Settings& s, std::deque<RunFileWriter>& files) {
  std::mt19937_64 bits(static_cast<std::uint64_t>(s.seed));
  writeOptionsAndSeed(s, files);
  // Loci spread evenly over the chromosomes, numbered within each; no positions.
  RunFileWriter& map = openOutput(files, runfile::kMap);
  map.buffer += mapHeader(s.chips.size(), MapPositions::unused);
  const long perChromosome = (s.loci + s.chromosomes - 1) / s.chromosomes;
  for (long i = 1; i <= s.loci; ++i) {
    const long chromosome = 1 + (i - 1) / perChromosome;
    const long marker = 1 + (i - 1) % perChromosome;
    appendMapLocus(map.buffer, "SNP_" + std::to_string(i), MapLocus{chromosome, marker, i, 0},
                   s.chips.size());
    for (const Chip& c : s.chips) appendChipFlag(map.buffer, (i - 1) % c.every == 0);
    map.buffer += '\n';
    map.drain();
  }
  writeChipTable(s, files);
  writeGenotypes(openOutput(files, runfile::kGenotypes), s, bits);
}

}  // namespace vorlanth::population
