// The read model's draws (see read_model.h for their order).
#include "simulate/read_model.h"

#include <algorithm>

#include "records/records.h"

namespace vorlanth {

namespace {

// A Gamma factor of mean 1: shape k = 1 / cv^2, scale cv^2.
float gammaShapeOf(float cv) { return 1.0f / (cv * cv); }

// A Beta of mean e and sd s has concentration e (1 - e) / s^2 - 1; where the chip's rate cannot
// have that sd (the concentration would be below 1), it is taken as 1, the widest Beta of that
// mean that keeps a density (an sd of sqrt(e (1 - e) / 2)).
float errorConcentration(float rate, float sd) {
  const float concentration = rate * (1.0f - rate) / (sd * sd) - 1.0f;
  return concentration < 1.0f ? 1.0f : concentration;
}

}  // namespace

std::int32_t thresholdNear(double p) {
  // z * factor is within a few units of p at z = p / factor; step to the first z not below p.
  if (!(p > doubleFromZ(1))) return 1;
  if (p > doubleFromZ(2147483562)) return 2147483563;
  auto z = static_cast<std::int32_t>(p / doubleFactor);
  if (z < 1) z = 1;
  if (z > 2147483562) z = 2147483562;
  while (z > 1 && !(doubleFromZ(z - 1) < p)) --z;
  while (z <= 2147483562 && doubleFromZ(z) < p) ++z;
  return z;
}

ReadModelState prepareReadModel(const ReadModel& model, const MarkerMap& map,
                                const ChipTable& chips,
                                std::span<const std::int32_t> chromosomeOfLocus,
                                SimulationStream& uniforms) {
  ReadModelState state;
  const std::size_t loci = map.lociCount > 0 ? static_cast<std::size_t>(map.lociCount) : 0;
  if (model.locusDepthCv > 0.0f) {
    const float shape = gammaShapeOf(model.locusDepthCv);
    const float scale = model.locusDepthCv * model.locusDepthCv;
    state.locusFactor.resize(loci);
    for (float& factor : state.locusFactor) factor = drawGamma(uniforms, shape) * scale;
  }
  if (model.errorSd > 0.0f) {
    const std::size_t chipCount = chips.capacity > 0 ? static_cast<std::size_t>(chips.capacity) : 0;
    state.errorRate.resize(chipCount * loci);
    for (std::size_t c = 0; c < chipCount; ++c) {
      const float rate = chips.errorRate[c];
      float* rates = state.errorRate.data() + c * loci;
      if (!(rate > 0.0f && rate < 1.0f)) {
        std::fill_n(rates, loci, rate);
        continue;
      }
      const float concentration = errorConcentration(rate, model.errorSd);
      const float alpha = rate * concentration;
      const float beta = (1.0f - rate) * concentration;
      for (std::size_t j = 0; j < loci; ++j) rates[j] = drawBeta(uniforms, alpha, beta);
    }
#ifndef VORLANTH_PLAIN_KERNELS
    state.belowRate.resize(state.errorRate.size());
    state.belowOneMinusRate.resize(state.errorRate.size());
    for (std::size_t k = 0; k < state.errorRate.size(); ++k) {
      state.belowRate[k] = thresholdNear(static_cast<double>(state.errorRate[k]));
      state.belowOneMinusRate[k] = thresholdNear(static_cast<double>(1.0f - state.errorRate[k]));
    }
#endif
  }
  if (model.haploidChromosome != 0) {
    state.haploidLocus.assign(loci, 0);
    for (std::size_t j = 0; j < loci && j < chromosomeOfLocus.size(); ++j) {
      state.haploidLocus[j] = chromosomeOfLocus[j] == model.haploidChromosome ? 1 : 0;
    }
  }
  if (model.animalDepthCv > 0.0f) {
    state.animalShape = gammaShapeOf(model.animalDepthCv);
    state.animalScale = model.animalDepthCv * model.animalDepthCv;
  }
  if (model.depthOverdispersion > 0.0f) state.overShape = 1.0f / model.depthOverdispersion;
  state.animalGamma = gammaSetUp(state.animalShape > 0.0f ? state.animalShape : 1.0f);
  for (std::int32_t k = 0; k < depthCap; ++k) {
    const auto next = static_cast<float>(k + 1);
    state.depthStep[k] = model.depthOverdispersion > 0.0f
                             ? (static_cast<float>(k) + state.overShape) / next
                             : 1.0f / next;
  }
  state.hetCounted = 1.0f - model.refBias;
  if (model.alleleIcc > 0.0f) {
    // Beta-binomial with intra-class correlation icc: concentration (1 - icc) / icc.
    const float concentration = (1.0f - model.alleleIcc) / model.alleleIcc;
    state.hetAlpha = state.hetCounted * concentration;
    state.hetBeta = (1.0f - state.hetCounted) * concentration;
    if (state.hetAlpha > 0.0f && state.hetBeta > 0.0f) {
      // P(0) = B(a, n + b) / B(a, b) = prod (b + i) / (a + b + i), i < n; then
      // P(k + 1) = P(k) (n - k) (a + k) / ((k + 1) (b + n - k - 1)).
      constexpr std::size_t row = depthCap + 1;
      const double a = state.hetAlpha, b = state.hetBeta;
      state.betaBinomialBelow.assign(row * row, 1.0);
      for (std::int32_t n = 1; n <= depthCap; ++n) {
        double p = 1.0;
        for (std::int32_t i = 0; i < n; ++i) p = p * ((b + i) / (a + b + i));
        double sum = 0.0;
        for (std::int32_t k = 0; k < n; ++k) {
          sum += p;
          state.betaBinomialBelow[static_cast<std::size_t>(n) * row + static_cast<std::size_t>(k)] =
              sum < 1.0 ? sum : 1.0;
          p = p * (static_cast<double>(n - k) * (a + k)) /
              (static_cast<double>(k + 1) * (b + n - k - 1));
        }
      }
#ifndef VORLANTH_PLAIN_KERNELS
      state.betaBinomialThreshold.resize(state.betaBinomialBelow.size());
      for (std::size_t k = 0; k < state.betaBinomialBelow.size(); ++k) {
        state.betaBinomialThreshold[k] = thresholdNear(state.betaBinomialBelow[k]);
      }
#endif
    }
  }
  return state;
}

bool haploidAnimal(const ReadModel& model, std::int32_t animalId) {
  return model.haploidChromosome != 0 &&
         std::binary_search(model.males.begin(), model.males.end(), animalId);
}

#ifdef VORLANTH_PLAIN_KERNELS
namespace {

// a^n mod m by squaring, exactly in 64 bits (m < 2^31).
std::uint64_t powerMod(std::uint64_t a, std::uint64_t n, std::uint64_t m) {
  std::uint64_t result = 1;
  a %= m;
  while (n > 0) {
    if ((n & 1) != 0) result = result * a % m;
    a = a * a % m;
    n >>= 1;
  }
  return result;
}

}  // namespace
#endif

void seekModelSegment(SimulationStream& stream, const SimulationStream& origin,
                      const MarkerMap& map, std::uint64_t record, std::uint64_t segment) {
  const std::uint64_t offset = (record * modelSegments(map) + segment) * modelSegmentStride;
#ifdef VORLANTH_PLAIN_KERNELS
  // The plain stream moves on n steps by multiplying each component's state by a^n.
  stream = origin;
  stream.s1 = static_cast<std::int32_t>(static_cast<std::uint64_t>(origin.s1) *
                                        powerMod(40014, offset, 2147483563) % 2147483563);
  stream.s2 = static_cast<std::int32_t>(static_cast<std::uint64_t>(origin.s2) *
                                        powerMod(40692, offset, 2147483399) % 2147483399);
#else
  seekUniforms(stream, origin, uniformsConsumed(origin) + offset);
#endif
}

DepthLaw depthLaw(const ReadModelState& state, float dispersion, float m) {
  if (dispersion > 0.0f) {
    const float dm = dispersion * m;
    return {correctlyRoundedExp(-(state.overShape * correctlyRoundedLog(1.0f + dm))),
            dm / (1.0f + dm)};
  }
  return {correctlyRoundedExp(-m), m};
}

std::int32_t drawDepth(const ReadModelState& state, DepthLaw law, SimulationStream& stream) {
  for (;;) {
    const float u = nextSingle(stream);
    float p = law.first, below = law.first;
    std::int32_t k = 0;
    while (!(u < below) && k < depthCap - 1) {
      p = p * (law.ratio * state.depthStep[k]);
      below = below + p;
      ++k;
    }
    if (u < below) return k;
    // Beyond depthCap - 1: P(depthCap) bounds what is left when the law has fallen off (under
    // the mean); far below the sum's rounding, the uniform is taken again.
    const float atCap = p * (law.ratio * state.depthStep[depthCap - 1]);
    if (!(below > 0.5f && atCap < 0x1p-30f)) return depthCap;
  }
}

float drawAnimalFactor(const ReadModel& model, const ReadModelState& state,
                       SimulationStream& stream) {
  if (model.animalDepthCv > 0.0f) {
    return drawGamma(stream, state.animalGamma) * state.animalScale;
  }
  return 1.0f;
}

void simulateModelBlock(const ReadModel& model, const ReadModelState& state,
                        const ModelRecord& record, const MarkerMap& map, std::int32_t chipTwoMode,
                        std::size_t block, std::span<const char> genotypes,
                        std::span<std::int32_t> locusDepth, std::span<char> codes,
                        PoissonSampler& sampler, SimulationStream& stream) {
  const std::size_t loci = map.lociCount > 0 ? static_cast<std::size_t>(map.lociCount) : 0;
  const std::size_t begin = block * modelBlockLoci;
  const std::size_t end = std::min(loci, begin + modelBlockLoci);
  const std::int32_t n32 = record.genotypeCount;
  const std::size_t n = n32 > 0 ? static_cast<std::size_t>(n32) : 0;
  const std::int32_t* chipTwo = map.chipCount >= 2 ? map.chipFlags.data() + map.lociCount : nullptr;

  // Depths. The plain model's overrides, locus by locus: a chip animal (n < L) under mode 1 or
  // more is read at 35 everywhere; a sequenced animal (n = L) under mode 2 at its chip-2 loci;
  // every other depth is cut to 35.
  const bool allFull = n32 < map.lociCount && chipTwoMode >= 1;
  const bool chipTwoFull = n32 == map.lociCount && chipTwoMode == 2 && chipTwo != nullptr;
  const float base = record.mean * record.animalFactor;
  const bool perLocus = !state.locusFactor.empty();
  const bool halve = record.haploid && !state.haploidLocus.empty();
  const float dispersion = model.depthOverdispersion;
  const bool constantMean = !perLocus && !halve && dispersion == 0.0f;
  // One Poisson mean for the whole block keeps the sampler's set-up from draw to draw; means
  // that change from locus to locus, and the negative binomial, are drawn by inversion, their
  // laws worked out first for the whole block (calls that do not wait on each other or on the
  // draws' branches), then drawn in order.
  DepthLaw laws[modelBlockLoci];
  for (std::size_t j = begin; j < end; ++j) {
    // Only a depth that reaches the output is drawn: not those the overrides set to 35, nor
    // those of loci beyond n or with a missing genotype (no segment's draws depend on another's).
    const bool full = allFull || (chipTwoFull && chipTwo[j] > 0);
    if (full || j >= n || genotypes[j] == '5') {
      locusDepth[j] = full ? depthCap : 0;
      laws[j - begin].first = -1.0f;
      continue;
    }
    float m = perLocus ? base * state.locusFactor[j] : base;
    if (halve && state.haploidLocus[j] != 0) m = m * 0.5f;
    if (m > largestModelMean) m = largestModelMean;
    if (constantMean) {
      const std::int32_t d = draw(sampler, stream, m);
      locusDepth[j] = d > depthCap ? depthCap : d;
    } else {
      laws[j - begin] = depthLaw(state, dispersion, m);
    }
  }
  if (!constantMean) {
    for (std::size_t j = begin; j < end; ++j) {
      if (laws[j - begin].first >= 0.0f) locusDepth[j] = drawDepth(state, laws[j - begin], stream);
    }
  }

  // Reads. Chip animals under mode 1 or more read "0" and "2" without error; so do the chip-2
  // loci of chip-1 animals under mode 2.
  const bool chipOneUnderModeTwo = record.chip == 1 && chipTwoMode == 2 && chipTwo != nullptr;
  const float* rates =
      state.errorRate.empty()
          ? nullptr
          : state.errorRate.data() + static_cast<std::size_t>(record.chip - 1) * loci;
  const double het = static_cast<double>(state.hetCounted);
  const bool hetShare = !state.betaBinomialBelow.empty();
  const std::size_t readEnd = std::min(end, n);
  constexpr std::size_t betaRow = depthCap + 1;
#ifdef VORLANTH_PLAIN_KERNELS
  for (std::size_t i = begin; i < readEnd; ++i) {
    const char g = genotypes[i];
    const std::int32_t d = locusDepth[i];
    if (g == '5' || d == 0) {
      codes[2 * i] = '0';
      codes[2 * i + 1] = '0';
      continue;
    }
    if (g == '1' && hetShare) {
      // The beta-binomial count by inversion of one uniform.
      const double* below = state.betaBinomialBelow.data() + static_cast<std::size_t>(d) * betaRow;
      const double u = nextDouble(stream);
      std::int32_t counted = 0;
      for (std::int32_t k = 0; k < d; ++k) counted += u < below[k] ? 0 : 1;
      codes[2 * i] = codeFor(counted);
      codes[2 * i + 1] = codeFor(d - counted);
      continue;
    }
    double p = 0.0;
    if (g == '1') {
      p = het;
    } else {
      const bool errorFree = allFull || (chipOneUnderModeTwo && chipTwo[i] > 0);
      const float e = rates != nullptr ? rates[i] : record.errorRate;
      if (g == '0') {
        p = errorFree ? 0.0 : static_cast<double>(e);
      } else {
        p = errorFree ? 1.0 : static_cast<double>(1.0f - e);
      }
    }
    std::int32_t counted = 0;
    for (std::int32_t read = 0; read < d; ++read) {
      if (nextDouble(stream) < p) ++counted;
    }
    codes[2 * i] = codeFor(counted);
    codes[2 * i + 1] = codeFor(d - counted);
  }
#else
  // The same decisions by the thresholds of p (see doubleThreshold): those of the locus's rates
  // from the state, or of the chip's rate for the block.
  (void)rates;
  const std::int32_t* belowRate =
      state.belowRate.empty()
          ? nullptr
          : state.belowRate.data() + static_cast<std::size_t>(record.chip - 1) * loci;
  const std::int32_t* belowOneMinusRate =
      state.belowOneMinusRate.empty()
          ? nullptr
          : state.belowOneMinusRate.data() + static_cast<std::size_t>(record.chip - 1) * loci;
  const std::int32_t chipBelowRate = thresholdNear(static_cast<double>(record.errorRate));
  const std::int32_t chipBelowOneMinusRate =
      thresholdNear(static_cast<double>(1.0f - record.errorRate));
  const std::int32_t belowHet = thresholdNear(het);
  const std::int32_t belowNone = thresholdNear(0.0), belowAll = thresholdNear(1.0);
  for (std::size_t i = begin; i < readEnd; ++i) {
    const char g = genotypes[i];
    const std::int32_t d = locusDepth[i];
    if (g == '5' || d == 0) {
      codes[2 * i] = '0';
      codes[2 * i + 1] = '0';
      continue;
    }
    if (g == '1' && hetShare) {
      // The beta-binomial count by inversion of one uniform: the thresholds below z, over the
      // whole row (those past d are above every z).
      const std::int32_t* below =
          state.betaBinomialThreshold.data() + static_cast<std::size_t>(d) * betaRow;
      const std::int32_t z = nextZ(stream);
      std::int32_t counted = 0;
      for (std::size_t k = 0; k < betaRow; ++k) counted += below[k] <= z ? 1 : 0;
      codes[2 * i] = codeFor(counted);
      codes[2 * i + 1] = codeFor(d - counted);
      continue;
    }
    std::int32_t threshold = 0;
    if (g == '1') {
      threshold = belowHet;
    } else {
      const bool errorFree = allFull || (chipOneUnderModeTwo && chipTwo[i] > 0);
      if (g == '0') {
        threshold = errorFree ? belowNone : belowRate != nullptr ? belowRate[i] : chipBelowRate;
      } else {
        threshold = errorFree                      ? belowAll
                    : belowOneMinusRate != nullptr ? belowOneMinusRate[i]
                                                   : chipBelowOneMinusRate;
      }
    }
    const std::int32_t counted = countBelowShort(stream, d, threshold);
    codes[2 * i] = codeFor(counted);
    codes[2 * i + 1] = codeFor(d - counted);
  }
#endif
}

void simulateModelRecord(const ReadModel& model, const ReadModelState& state, ModelRecord record,
                         const MarkerMap& map, std::int32_t chipTwoMode, std::uint64_t index,
                         std::span<const char> genotypes, std::span<std::int32_t> locusDepth,
                         std::span<char> codes, SimulationStream& stream,
                         const SimulationStream& origin) {
  seekModelSegment(stream, origin, map, index, 0);
  record.animalFactor = drawAnimalFactor(model, state, stream);
  const std::size_t segments = modelSegments(map);
  PoissonSampler sampler;
  for (std::size_t s = 1; s < segments; ++s) {
    seekModelSegment(stream, origin, map, index, s);
    simulateModelBlock(model, state, record, map, chipTwoMode, s - 1, genotypes, locusDepth, codes,
                       sampler, stream);
  }
}

}  // namespace vorlanth
