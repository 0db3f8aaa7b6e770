// The read model: the departures of real low-coverage reads from Poisson depths and binomial
// allele reads, each off at its neutral value. A run directory's reads.model sets it (read by
// src/run); with every setting neutral the run never comes here and draws what it always drew.
//
// Where the model's uniforms come from (every one from the run's one generator; its position in
// the generator's sequence depends on the inputs alone, never on the threads):
//   before the first record, one after another from the seeded stream: locus_depth_cv's Gamma
//     per locus, loci 1 .. L; then error_sd's Beta per locus, loci 1 .. L, for each chip in turn
//     (chips 1 .. C whose error rate lies strictly between 0 and 1). The stream then stands at
//     the model's origin.
//   then each record k (0 for the first in the file) has B + 1 segments, B = ceil(L / 4096),
//     segment s starting (k (B + 1) + s) x 2^24 uniforms after the origin:
//       segment 0: animal_depth_cv's Gamma;
//       segment s >= 1, loci 4096 (s - 1) + 1 .. min(4096 s, L): for each of its loci up to n
//         with a genotype and a drawn depth, in order, the depth (see drawModelDepth); then for
//         each of those loci with reads, in order: at a heterozygote with allele_icc, one
//         uniform for the beta-binomial count, else one uniform per read.
//   A segment uses far fewer than 2^24 uniforms (4096 loci of at most 35 reads and a few
//   variates each), so the segments never overlap, and threads draw them independently.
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

// doubleThreshold(p) in a few steps instead of a search: the first z in 1 .. 2147483562 whose
// double uniform is not below p, 2147483563 when none is.
std::int32_t thresholdNear(double p);

// What the model draws once for the run and works out once per setting.
struct ReadModelState {
  std::vector<float> locusFactor;  // empty when locus_depth_cv is 0
  // errorRate[(chip - 1) * L + locus - 1]; empty when error_sd is 0 (then the chip's rate).
  std::vector<float> errorRate;
  // Their read thresholds (see doubleThreshold) of e and of 1 - e (formed in single precision),
  // in the fast build.
  std::vector<std::int32_t> belowRate, belowOneMinusRate;
  std::vector<char> haploidLocus;  // per locus, 1 on the haploid chromosome; empty for none
  float animalShape = 0.0f, animalScale = 0.0f;  // Gamma shape 1 / cv^2, scale cv^2
  float overShape = 0.0f;                        // 1 / d
  float hetCounted = 0.5f;                       // 1 - ref_bias, in single precision
  float hetAlpha = 0.0f, hetBeta = 0.0f;         // Beta of the heterozygote's share
  GammaSetUp animalGamma;
  // The depth's pmf ratio P(k + 1) / P(k) is depthStep[k] times a factor of the mean alone:
  // 1 / (k + 1) (Poisson) or (k + r) / (k + 1), r = 1 / d (negative binomial).
  float depthStep[depthCap] = {};
  // Under allele_icc, the beta-binomial law of the counted reads at a heterozygote of depth n,
  // row n of betaBinomialBelow (n x (depthCap + 1) + k) holding the cumulative P(count <= k),
  // k = 0 .. n - 1, and 1 beyond; empty otherwise. Their read thresholds (see doubleThreshold)
  // in the fast build.
  std::vector<double> betaBinomialBelow;
  std::vector<std::int32_t> betaBinomialThreshold;
};

// An animal-locus depth of mean m, cut at depthCap, by inversion of one uniform: Poisson, or
// negative binomial with variance m + d m^2 (the Gamma-Poisson mixture) for
// depth_overdispersion d. depthLaw works out P(0), e^-m or (1 + d m)^(-1/d), and the mean's
// factor of P(k + 1) / P(k); drawDepth sums the cumulative law from 0 in single precision. A
// uniform above the sum up to depthCap - 1 is a depth at the cut, unless the law has no mass
// left there to speak of (the uniform fell in the sum's rounding): then the draw takes the next
// uniform instead.
struct DepthLaw {
  float first = 0.0f, ratio = 0.0f;
};
DepthLaw depthLaw(const ReadModelState& state, float dispersion, float m);
std::int32_t drawDepth(const ReadModelState& state, DepthLaw law, SimulationStream& stream);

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

inline constexpr std::size_t modelBlockLoci = 4096;
inline constexpr std::uint64_t modelSegmentStride = std::uint64_t{1} << 24;

// Segments of one record: the animal factor's and one per block of loci.
inline std::size_t modelSegments(const MarkerMap& map) {
  const std::size_t loci = map.lociCount > 0 ? static_cast<std::size_t>(map.lociCount) : 0;
  return 1 + (loci + modelBlockLoci - 1) / modelBlockLoci;
}

// `stream` put at segment `segment` of record `record` (see above); `origin` is the stream at
// the model's origin.
void seekModelSegment(SimulationStream& stream, const SimulationStream& origin,
                      const MarkerMap& map, std::uint64_t record, std::uint64_t segment);

// One record as the model simulates it, given what the record loop read.
struct ModelRecord {
  std::int32_t chip = 0;  // 1-based
  std::int32_t genotypeCount = 0;
  float mean = 0.0f;       // the chip's read depth
  float errorRate = 0.0f;  // the chip's
  bool haploid = false;    // a male under a haploid chromosome
  float animalFactor = 1.0f;
};

// Segment 0: the animal's depth factor (1 without animal_depth_cv), `stream` at its start.
float drawAnimalFactor(const ReadModel& model, const ReadModelState& state,
                       SimulationStream& stream);

// Segment `block` + 1 of a record, `stream` at its start: the depths of its loci (with the
// chip-2 overrides and the cut at 35 of the plain model) into `locusDepth`, then the code pairs
// of those of its loci up to n into `codes`. A haploid male's loci of the haploid chromosome
// carry one copy of the DNA: half the mean. Reads: the chip-2 error-free rules as in the plain
// model; a homozygote's with the locus's error rate; a heterozygote's with 1 - ref_bias, or with
// a Beta share of that mean under allele_icc. A haploid male's genotype must be 0 or 2 there
// (the record loop refuses a 1), so his reads are those of his one allele.
void simulateModelBlock(const ReadModel& model, const ReadModelState& state,
                        const ModelRecord& record, const MarkerMap& map, std::int32_t chipTwoMode,
                        std::size_t block, std::span<const char> genotypes,
                        std::span<std::int32_t> locusDepth, std::span<char> codes,
                        PoissonSampler& sampler, SimulationStream& stream);

// A whole record, segment by segment, each from its place after `origin`; `stream` is moved
// from wherever it stands. For the tests and the one-thread loop.
void simulateModelRecord(const ReadModel& model, const ReadModelState& state, ModelRecord record,
                         const MarkerMap& map, std::int32_t chipTwoMode, std::uint64_t index,
                         std::span<const char> genotypes, std::span<std::int32_t> locusDepth,
                         std::span<char> codes, SimulationStream& stream,
                         const SimulationStream& origin);

}  // namespace vorlanth
