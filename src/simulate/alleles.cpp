// Allele reads: each read of a locus shows the counted allele with probability p, decided by one
// double uniform compared strictly with p.
#include "simulate/simulate.h"

namespace vorlanth {

void encodeAlleleReads(std::int32_t chip, std::int32_t genotypeCount, float errorRate,
                       const MarkerMap& map, std::int32_t chipTwoMode,
                       std::span<const char> genotypes, std::span<const std::int32_t> locusDepth,
                       std::span<char> codes, double& alleleProbability, UniformStream& uniforms) {
  if (genotypeCount < 1) return;
  const auto n = static_cast<std::size_t>(genotypeCount);
  // Chip animals under mode 1 or more read "0" and "2" without error; so do the chip-2 loci of
  // chip-1 animals under mode 2.
  const bool chipAnimal = genotypeCount < map.lociCount && chipTwoMode >= 1;
  const bool chipOneUnderModeTwo = chip == 1 && chipTwoMode == 2 && map.chipCount >= 2;
  const std::int32_t* chipTwo = map.chipCount >= 2 ? map.chipFlags.data() + map.lociCount : nullptr;
  // The "2" probability is 1 - e formed in single precision, then widened.
  const double homozygousOther = static_cast<double>(errorRate);
  const double homozygousCounted = static_cast<double>(1.0f - errorRate);

  double p = alleleProbability;
  for (std::size_t i = 0; i < n; ++i) {
    const char g = genotypes[i];
    const std::int32_t d = locusDepth[i];
    if (g == '5' || d == 0) {
      codes[2 * i] = '0';
      codes[2 * i + 1] = '0';
      continue;
    }
    if (g == '1') {
      p = 0.5;
    } else {
      const bool errorFree = chipAnimal || (chipOneUnderModeTwo && chipTwo[i] > 0);
      if (g == '0') {
        p = errorFree ? 0.0 : homozygousOther;
      } else {  // '2'; the record reader lets no other character through
        p = errorFree ? 1.0 : homozygousCounted;
      }
    }
    std::int32_t counted = 0;
    for (std::int32_t read = 0; read < d; ++read) {
      if (nextDouble(uniforms) < p) ++counted;
    }
    codes[2 * i] = codeFor(counted);
    codes[2 * i + 1] = codeFor(d - counted);
  }
  alleleProbability = p;
}

}  // namespace vorlanth
