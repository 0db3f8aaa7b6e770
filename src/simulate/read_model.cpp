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

bool readModelInUse(const ReadModel& model) {
  return model.animalDepthCv != 0.0f || model.locusDepthCv != 0.0f ||
         model.depthOverdispersion != 0.0f || model.refBias != 0.5f || model.alleleIcc != 0.0f ||
         model.errorSd != 0.0f || model.haploidChromosome != 0;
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
  state.hetCounted = 1.0f - model.refBias;
  if (model.alleleIcc > 0.0f) {
    // Beta-binomial with intra-class correlation icc: concentration (1 - icc) / icc.
    const float concentration = (1.0f - model.alleleIcc) / model.alleleIcc;
    state.hetAlpha = state.hetCounted * concentration;
    state.hetBeta = (1.0f - state.hetCounted) * concentration;
  }
  return state;
}

bool haploidAnimal(const ReadModel& model, std::int32_t animalId) {
  return model.haploidChromosome != 0 &&
         std::binary_search(model.males.begin(), model.males.end(), animalId);
}

void sampleModelDepths(const ReadModel& model, const ReadModelState& state, float mean,
                       std::int32_t genotypeCount, bool haploid, const MarkerMap& map,
                       std::int32_t chipTwoMode, std::span<std::int32_t> locusDepth,
                       PoissonSampler& sampler, SimulationStream& uniforms) {
  const std::size_t loci = map.lociCount > 0 ? static_cast<std::size_t>(map.lociCount) : 0;
  float animal = 1.0f;
  if (model.animalDepthCv > 0.0f) {
    animal = drawGamma(uniforms, state.animalShape) * state.animalScale;
  }
  const float base = mean * animal;
  const bool perLocus = !state.locusFactor.empty();
  const bool halve = haploid && !state.haploidLocus.empty();
  const float dispersion = model.depthOverdispersion;
  for (std::size_t j = 0; j < loci; ++j) {
    float m = perLocus ? base * state.locusFactor[j] : base;
    if (halve && state.haploidLocus[j] != 0) m = m * 0.5f;
    if (dispersion > 0.0f) m = m * (drawGamma(uniforms, state.overShape) * dispersion);
    if (m > largestModelMean) m = largestModelMean;
    locusDepth[j] = draw(sampler, uniforms, m);
  }
  applyDepthOverrides(genotypeCount, map, chipTwoMode, locusDepth);
}

void encodeModelAlleleReads(const ReadModel& model, const ReadModelState& state, std::int32_t chip,
                            std::int32_t genotypeCount, float errorRate, const MarkerMap& map,
                            std::int32_t chipTwoMode, std::span<const char> genotypes,
                            std::span<const std::int32_t> locusDepth, std::span<char> codes,
                            SimulationStream& uniforms) {
  if (genotypeCount < 1) return;
  const auto n = static_cast<std::size_t>(genotypeCount);
  const std::size_t loci = map.lociCount > 0 ? static_cast<std::size_t>(map.lociCount) : 0;
  // The plain model's error-free rules: chip animals under mode 1 or more, and the chip-2 loci
  // of chip-1 animals under mode 2, read "0" and "2" without error.
  const bool chipAnimal = genotypeCount < map.lociCount && chipTwoMode >= 1;
  const bool chipOneUnderModeTwo = chip == 1 && chipTwoMode == 2 && map.chipCount >= 2;
  const std::int32_t* chipTwo = map.chipCount >= 2 ? map.chipFlags.data() + map.lociCount : nullptr;
  const float* rates = state.errorRate.empty()
                           ? nullptr
                           : state.errorRate.data() + static_cast<std::size_t>(chip - 1) * loci;
  const double het = static_cast<double>(state.hetCounted);
  const bool hetShare =
      model.alleleIcc > 0.0f && state.hetCounted > 0.0f && state.hetCounted < 1.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const char g = genotypes[i];
    const std::int32_t d = locusDepth[i];
    if (g == '5' || d == 0) {
      codes[2 * i] = '0';
      codes[2 * i + 1] = '0';
      continue;
    }
    double p = 0.0;
    if (g == '1') {
      p = hetShare ? static_cast<double>(drawBeta(uniforms, state.hetAlpha, state.hetBeta)) : het;
    } else {
      const bool errorFree = chipAnimal || (chipOneUnderModeTwo && chipTwo[i] > 0);
      const float e = rates != nullptr ? rates[i] : errorRate;
      if (g == '0') {
        p = errorFree ? 0.0 : static_cast<double>(e);
      } else {
        p = errorFree ? 1.0 : static_cast<double>(1.0f - e);
      }
    }
    std::int32_t counted = 0;
    for (std::int32_t read = 0; read < d; ++read) {
      if (nextDouble(uniforms) < p) ++counted;
    }
    codes[2 * i] = codeFor(counted);
    codes[2 * i + 1] = codeFor(d - counted);
  }
}

}  // namespace vorlanth
