// Locus depths: a Poisson draw per locus of the map with the chip's mean, then the chip-2 rules.
#include "simulate/simulate.h"

namespace vorlanth {

void sampleLocusDepths(float mean, std::int32_t genotypeCount, const MarkerMap& map,
                       std::int32_t chipTwoMode, std::span<std::int32_t> locusDepth,
                       PoissonSampler& sampler, SimulationStream& uniforms) {
  // Every locus is drawn, also those an override sets to 35 afterwards: the uniform stream must
  // advance the same way whatever the mode and the record's length.
  const std::size_t loci = map.lociCount > 0 ? static_cast<std::size_t>(map.lociCount) : 0;
#ifdef VORLANTH_PLAIN_KERNELS
  (void)sampler;
  for (std::size_t j = 0; j < loci; ++j) locusDepth[j] = drawPoissonFromScratch(uniforms, mean);
#else
  // The sampler keeps the mean's set-up (and its cumulative table) from one draw to the next.
  drawSeries(sampler, uniforms, mean, locusDepth.first(loci));
#endif
  applyDepthOverrides(genotypeCount, map, chipTwoMode, locusDepth);
}

void applyDepthOverrides(std::int32_t genotypeCount, const MarkerMap& map, std::int32_t chipTwoMode,
                         std::span<std::int32_t> locusDepth) {
  const std::int32_t loci = map.lociCount;
  if (loci < 1) return;
  const auto count = static_cast<std::size_t>(loci);
  // A chip animal (fewer genotypes than the map has loci) is read at full depth everywhere.
  if (genotypeCount < loci && chipTwoMode >= 1) {
    for (std::size_t j = 0; j < count; ++j) locusDepth[j] = depthCap;
    return;
  }
  for (std::size_t j = 0; j < count; ++j) {
    if (locusDepth[j] > depthCap) locusDepth[j] = depthCap;
  }
  // A sequenced animal (all loci) under mode 2 also has its chip-2 loci at full depth, whatever
  // chip the animal itself was genotyped on.
  if (genotypeCount == loci && chipTwoMode == 2 && map.chipCount >= 2) {
    const std::int32_t* chipTwo = map.chipFlags.data() + count;
    for (std::size_t j = 0; j < count; ++j) {
      if (chipTwo[j] > 0) locusDepth[j] = depthCap;
    }
  }
}

}  // namespace vorlanth
