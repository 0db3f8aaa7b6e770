// Allele reads: each read of a locus shows the counted allele with probability p, decided by one
// double uniform compared strictly with p. The fast build counts the reads of a locus by
// comparing the uniforms' integers with the threshold of p instead (see doubleThreshold), which
// decides every read the same way.
#include "records/records.h"
#include "simulate/simulate.h"

namespace vorlanth {

#ifndef VORLANTH_PLAIN_KERNELS
namespace {

// The thresholds of 0.5, 0 and 1 once, those of e and 1 - e whenever the error rate changes.
void setThresholds(AlleleReadState& state, float errorRate, double homozygousOther,
                   double homozygousCounted) {
  if (!state.thresholdsSet) {
    state.belowHalf = doubleThreshold(0.5);
    state.belowZero = doubleThreshold(0.0);
    state.belowOne = doubleThreshold(1.0);
  }
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(errorRate);
  if (!state.thresholdsSet || state.errorRateBits != bits) {
    state.errorRateBits = bits;
    state.belowError = doubleThreshold(homozygousOther);
    state.belowOneMinusError = doubleThreshold(homozygousCounted);
  }
  state.thresholdsSet = true;
}

}  // namespace
#endif

void encodeAlleleReads(std::int32_t chip, std::int32_t genotypeCount, float errorRate,
                       const MarkerMap& map, std::int32_t chipTwoMode,
                       std::span<const char> genotypes, std::span<const std::int32_t> locusDepth,
                       std::span<char> codes, [[maybe_unused]] AlleleReadState& state,
                       SimulationStream& uniforms) {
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
#ifdef VORLANTH_PLAIN_KERNELS
  double p = 0.0;  // set at every locus with reads before its first read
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
#else
  // The same decisions as tables, so that the genotypes (which follow no pattern) cost no
  // mispredicted branches: row 1 for loci read without error, columns "0", "1", "2". A missing
  // genotype reads as depth 0, which draws nothing and writes "00".
  setThresholds(state, errorRate, homozygousOther, homozygousCounted);
  const std::int32_t threshold[2][3] = {
      {state.belowError, state.belowHalf, state.belowOneMinusError},
      {state.belowZero, state.belowHalf, state.belowOne}};
  for (std::size_t i = 0; i < n; ++i) {
    const char g = genotypes[i];
    const bool missing = g == '5';
    // At most depthCap = 35 after the overrides, within countBelowShort's reach.
    const std::int32_t d = missing ? 0 : locusDepth[i];
    const auto allele = static_cast<std::size_t>(missing ? 0 : g - '0');
    const std::size_t errorFree = chipAnimal || (chipOneUnderModeTwo && chipTwo[i] > 0) ? 1 : 0;
    const std::int32_t counted = countBelowShort(uniforms, d, threshold[errorFree][allele]);
    codes[2 * i] = codeFor(counted);
    codes[2 * i + 1] = codeFor(d - counted);
  }
#endif
}

}  // namespace vorlanth
