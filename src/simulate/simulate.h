// Read simulation of one genotype record: the locus depths of the animal and its allele read
// counts as code characters. No file, no stream, no formatting: the record loop (src/run) reads
// and writes the records.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "inputs/inputs.h"
#include "random/random.h"

namespace vorlanth {

// The run's uniform stream: the bulk stream, or in a build with VORLANTH_PLAIN_KERNELS the plain
// Schrage step (with the from-scratch Poisson sampler and a double comparison per read), which
// gives the same bytes more slowly.
#ifdef VORLANTH_PLAIN_KERNELS
using SimulationStream = PlainUniformStream;
#else
using SimulationStream = UniformStream;
#endif

// One Poisson draw per locus of the map, loci 1 .. lociCount in order, whatever n, the mode and
// the genotypes are; then the chip-2 overrides and the cut at 35.
void sampleLocusDepths(float mean, std::int32_t genotypeCount, const MarkerMap& map,
                       std::int32_t chipTwoMode, std::span<std::int32_t> locusDepth,
                       PoissonSampler& sampler, SimulationStream& uniforms);
// n < L under mode >= 1: every locus 35. n = L under mode 2: chip-2 loci 35. Else min(d, 35).
void applyDepthOverrides(std::int32_t genotypeCount, const MarkerMap& map, std::int32_t chipTwoMode,
                         std::span<std::int32_t> locusDepth);

// What carries over from record to record: the read thresholds (see doubleThreshold) of the five
// values the read probability p takes, those of e and 1 - e for the last error rate seen. p itself
// is set afresh at every locus with reads, so nothing of it carries over.
struct AlleleReadState {
  bool thresholdsSet = false;
  std::uint32_t errorRateBits = 0;
  std::int32_t belowError = 0;          // T(e)
  std::int32_t belowOneMinusError = 0;  // T(1 - e), 1 - e formed in single precision
  std::int32_t belowHalf = 0, belowZero = 0, belowOne = 0;
};

// Splits each depth of loci 1 .. n into counted-allele and other-allele reads, one double
// uniform per read (a read shows the counted allele when its uniform is below p), and stores the
// two code characters per locus.
void encodeAlleleReads(std::int32_t chip, std::int32_t genotypeCount, float errorRate,
                       const MarkerMap& map, std::int32_t chipTwoMode,
                       std::span<const char> genotypes, std::span<const std::int32_t> locusDepth,
                       std::span<char> codes, AlleleReadState& state, SimulationStream& uniforms);

}  // namespace vorlanth
