// The read model: the departures of real low-coverage reads from Poisson depths and binomial
// allele reads, each off at its neutral value. A run directory's reads.model sets it (read by
// src/run); with every setting neutral the run never comes here and draws what it always drew.
//
// Order of uniforms when the model is in use (every draw from the run's one stream):
//   before the first record  locus_depth_cv: one Gamma per locus, loci 1 .. L; then error_sd:
//                            one Beta per locus, loci 1 .. L, for each chip in turn (chips 1 ..
//                            C whose error rate lies strictly between 0 and 1)
//   each record, in order    animal_depth_cv: one Gamma; then per locus 1 .. L (all of them,
//                            whatever n, as the plain model): depth_overdispersion's Gamma, then
//                            the Poisson depth; then per locus 1 .. n with reads: at a
//                            heterozygote with allele_icc, one Beta, then one uniform per read
// A part at its neutral value draws nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "inputs/inputs.h"
#include "inputs/read_model_input.h"
#include "simulate/simulate.h"

namespace vorlanth {

// Whether any setting leaves its neutral value.
bool readModelInUse(const ReadModel& model);

// What the model draws once for the run and works out once per setting.
struct ReadModelState {
  std::vector<float> locusFactor;  // empty when locus_depth_cv is 0
  // errorRate[(chip - 1) * L + locus - 1]; empty when error_sd is 0 (then the chip's rate).
  std::vector<float> errorRate;
  std::vector<char> haploidLocus;  // per locus, 1 on the haploid chromosome; empty for none
  float animalShape = 0.0f, animalScale = 0.0f;  // Gamma shape 1 / cv^2, scale cv^2
  float overShape = 0.0f;                        // 1 / d
  float hetCounted = 0.5f;                       // 1 - ref_bias, in single precision
  float hetAlpha = 0.0f, hetBeta = 0.0f;         // Beta of the heterozygote's share
};

// The largest Poisson mean the model passes on (far inside the sampler's domain): a larger mean
// gives a depth far above the cut at 35 either way.
inline constexpr float largestModelMean = 65536.0f;

// Works out the constants and draws the per-locus factors and error rates (the order above).
// `chromosomeOfLocus` gives each locus's chromosome number; it may be empty when the model has
// no haploid chromosome.
ReadModelState prepareReadModel(const ReadModel& model, const MarkerMap& map,
                                const ChipTable& chips,
                                std::span<const std::int32_t> chromosomeOfLocus,
                                SimulationStream& uniforms);

// Whether the animal is a male under a haploid chromosome.
bool haploidAnimal(const ReadModel& model, std::int32_t animalId);

// sampleLocusDepths under the model: every locus of the map drawn, then the chip-2 overrides and
// the cut at 35. A haploid male's loci of the haploid chromosome carry one copy of the DNA: half
// the mean.
void sampleModelDepths(const ReadModel& model, const ReadModelState& state, float mean,
                       std::int32_t genotypeCount, bool haploid, const MarkerMap& map,
                       std::int32_t chipTwoMode, std::span<std::int32_t> locusDepth,
                       PoissonSampler& sampler, SimulationStream& uniforms);

// encodeAlleleReads under the model: the chip-2 error-free rules as in the plain model; a
// homozygote's reads with the locus's error rate; a heterozygote's with 1 - ref_bias, or with a
// Beta share of that mean under allele_icc. A haploid male's genotype must be 0 or 2 there (the
// caller refuses a 1), so his reads are those of his one allele.
void encodeModelAlleleReads(const ReadModel& model, const ReadModelState& state, std::int32_t chip,
                            std::int32_t genotypeCount, float errorRate, const MarkerMap& map,
                            std::int32_t chipTwoMode, std::span<const char> genotypes,
                            std::span<const std::int32_t> locusDepth, std::span<char> codes,
                            SimulationStream& uniforms);

}  // namespace vorlanth
