// Random variates: the run's one uniform generator and the Poisson sampler built on it.
//
// Every uniform of a run is the next element of one integer sequence z1, z2, ... of the combined
// multiplicative congruential generator of L'Ecuyer (1988); nextSingle and nextDouble are two
// views of the same step. One extra or missing draw shifts everything after it, so the order of
// calls is part of the output.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlanth {

// Two components, each m = a * q + r (Schrage's decomposition):
//   component 1: m1 = 2147483563, a1 = 40014, q1 = 53668, r1 = 12211
//   component 2: m2 = 2147483399, a2 = 40692, q2 = 52774, r2 = 3791
// z = s1 - s2, folded into 1 .. m1 - 1.
//
// Seeding: s1 = the seed's 32 bits taken unsigned, reduced into 1 .. 2147483562 (0 maps to
// 2147483562); s2 = 2147483398 for every seed. A default-constructed stream is seeded with 0.
//
// Two generators give this one sequence:
// - PlainUniformStream takes one Schrage step per call. It is the reference that the fast stream
//   is tested against, and what a build with VORLANTH_PLAIN_KERNELS runs.
// - UniformStream produces the sequence ahead in blocks of uniformBlockSize values: 64 lanes,
//   lane j of row r holding the value at position 64 r + j + 1 after the block's base state,
//   each lane advanced by a^64 mod m per row with exact 64-bit products. The kernel (scalar, AVX2
//   or AVX-512) is picked from the processor at construction; every kernel yields the same block.

struct PlainUniformStream {
  std::int32_t s1 = 2147483562;  // 1 .. 2147483562
  std::int32_t s2 = 2147483398;  // 1 .. 2147483398
#ifdef VORLANTH_COUNT_UNIFORMS
  std::uint64_t consumed = 0;  // benchmark builds only
#endif
};

void setSeed(PlainUniformStream& stream, std::int32_t seed);

// One Schrage step; z in 1 .. 2147483562. Schrage: a * s mod m = a * (s mod q) - r * (s div q),
// plus m when that is negative; every intermediate fits in 32 bits because r < q.
inline std::int32_t nextZ(PlainUniformStream& stream) {
#ifdef VORLANTH_COUNT_UNIFORMS
  ++stream.consumed;
#endif
  std::int32_t k = stream.s1 / 53668;
  stream.s1 = 40014 * (stream.s1 - k * 53668) - k * 12211;
  if (stream.s1 < 0) stream.s1 += 2147483563;
  k = stream.s2 / 52774;
  stream.s2 = 40692 * (stream.s2 - k * 52774) - k * 3791;
  if (stream.s2 < 0) stream.s2 += 2147483399;
  std::int32_t z = stream.s1 - stream.s2;
  if (z <= 0) z += 2147483562;
  return z;
}

inline constexpr std::int32_t uniformLanes = 64;
// The most values countBelowShort takes at once: the depth cap of a locus, 35, and one more.
inline constexpr std::int32_t uniformShortCount = 36;
inline constexpr std::int32_t uniformBlockSize = 2048;  // 32 rows of 64 lanes
static_assert(uniformBlockSize % uniformLanes == 0);

enum class UniformKernel : std::uint8_t { scalar, avx2, avx512 };

// Whether this processor runs the kernel; the best one it runs.
bool uniformKernelSupported(UniformKernel kernel);
UniformKernel bestUniformKernel();

struct UniformStream {
  UniformStream();
  // Next unread entry of `block`; uniformBlockSize when the block is used up.
  std::int32_t position;
  UniformKernel kernel;
  // Generator state just before block[0] (for uniformState and the uniform count).
  std::int32_t base1, base2;
  std::uint64_t blocksMade;
  // The lanes' states for the first row of the next block.
  alignas(64) std::uint32_t lane1[uniformLanes];
  alignas(64) std::uint32_t lane2[uniformLanes];
  // The block, then uniformShortCount entries of padding (zero) that countBelowShort may read
  // and discards.
  alignas(64) std::int32_t block[uniformBlockSize + uniformShortCount];
};

void setSeed(UniformStream& stream, std::int32_t seed);
// Puts the stream at the generator state (s1, s2): the next z is the one a plain stream in that
// state would give.
void setUniformState(UniformStream& stream, std::int32_t s1, std::int32_t s2);
// The plain generator state after the values consumed so far.
PlainUniformStream uniformState(const UniformStream& stream);
// Chooses the kernel for the blocks made from now on; false (and no change) when this processor
// does not run it.
bool setUniformKernel(UniformStream& stream, UniformKernel kernel);
// Makes the next block and rewinds `position`. Called by the accessors below.
void refillUniforms(UniformStream& stream);

inline std::int32_t nextZ(UniformStream& stream) {
  if (stream.position == uniformBlockSize) [[unlikely]]
    refillUniforms(stream);
  return stream.block[stream.position++];
}

// The two output scale factors. 2^-31 is exact, so z * 2^-31 never rounds. The double factor is
// the 15-digit decimal 4.65661305739176e-10 rounded to double, not the double nearest
// 1 / 2147483563 (0x3E0000000AA00007): the last bits of every double uniform depend on it.
inline constexpr float singleFactor = 0x1p-31f;
inline constexpr double doubleFactor = 4.65661305739176e-10;
static_assert(std::bit_cast<std::uint32_t>(singleFactor) == 0x30000000u);
static_assert(std::bit_cast<std::uint64_t>(doubleFactor) == 0x3E0000000A9FFFFEull);

// z rounded to float, times 2^-31 (exact): in [2^-31, 1 - 2^-24]. z rounds to 24 significant
// bits; the largest z, 2147483562, rounds to 2^31 - 128, so the result stays below 1.
inline float singleFromZ(std::int32_t z) { return static_cast<float>(z) * singleFactor; }
// z times the double nearest 4.65661305739176e-10 (0x3E0000000A9FFFFE).
inline double doubleFromZ(std::int32_t z) { return static_cast<double>(z) * doubleFactor; }

template <typename Stream>
inline float nextSingle(Stream& stream) {
  return singleFromZ(nextZ(stream));
}
template <typename Stream>
inline double nextDouble(Stream& stream) {
  return doubleFromZ(nextZ(stream));
}

// Uniforms consumed since the stream was seeded (or put at a state). Plain streams carry the
// count only in builds with VORLANTH_COUNT_UNIFORMS.
inline std::uint64_t uniformsConsumed(const UniformStream& stream) {
  return (stream.blocksMade - 1) * uniformBlockSize + static_cast<std::uint64_t>(stream.position);
}

// Moves the stream `count` values on, as if they had been drawn (uniformsConsumed counts them):
// within the block by the position, beyond it by jumping ahead with a^n mod m. Lets several
// threads each take their own part of the one sequence.
void skipUniforms(UniformStream& stream, std::uint64_t count);
// Puts `stream`, a copy of `origin` moved on since, where `origin` would be after `position`
// values (counted as uniformsConsumed counts): forward from where `stream` is when that is not
// past `position`, else from a fresh copy of `origin`.
void seekUniforms(UniformStream& stream, const UniformStream& origin, std::uint64_t position);

// Bernoulli trials on double uniforms without a floating-point comparison per trial. z * factor
// is non-decreasing in z, so the z whose double form is below p are exactly 1 .. T - 1 for one
// integer T(p) in 1 .. 2147483563: T = 1 when no z qualifies (p <= the smallest uniform, or NaN),
// 2147483563 when every z does (p = 1 and above).
std::int32_t doubleThreshold(double p);
// Consumes `count` values and returns how many lie below `threshold`: the number of reads, of
// `count`, whose double uniform is below p when threshold = doubleThreshold(p).
// The loop over one block's values is left to the compiler's vectoriser: a compare and a
// subtract per value, no branch.
inline std::int32_t countBelow(UniformStream& stream, std::int32_t count, std::int32_t threshold) {
  std::int32_t below = 0;
  while (count > 0) {
    if (stream.position == uniformBlockSize) refillUniforms(stream);
    const std::int32_t available = uniformBlockSize - stream.position;
    const std::int32_t take = count < available ? count : available;
    const std::int32_t* z = stream.block + stream.position;
    for (std::int32_t i = 0; i < take; ++i) below += z[i] < threshold ? 1 : 0;
    stream.position += take;
    count -= take;
  }
  return below;
}

// countBelow for a count of 0 to uniformShortCount, without a branch on the values: a fixed
// window is compared and the part past `count` masked off. The window is the narrowest of 8, 16
// and 36 that holds `count`, since most counts are small (read depths near the chip's mean) and
// a count rarely moves between windows from one call to the next. With SSE2 (every x86-64) the
// window goes four values to an instruction; GCC leaves the masked loop scalar otherwise.
template <std::int32_t window>
inline std::int32_t countBelowWindow(const std::int32_t* z, std::int32_t count,
                                     std::int32_t threshold) {
#if defined(__SSE2__)
  static_assert(window % 4 == 0);
  const __m128i limit = _mm_set1_epi32(threshold);
  const __m128i last = _mm_set1_epi32(count);
  const __m128i four = _mm_set1_epi32(4);
  __m128i index = _mm_setr_epi32(0, 1, 2, 3);
  __m128i sum = _mm_setzero_si128();
  for (std::int32_t v = 0; v < window; v += 4) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + v));
    // All ones where the value is below the threshold and its index below the count.
    const __m128i counted =
        _mm_and_si128(_mm_cmplt_epi32(values, limit), _mm_cmplt_epi32(index, last));
    sum = _mm_sub_epi32(sum, counted);
    index = _mm_add_epi32(index, four);
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
#else
  std::int32_t below = 0;
  for (std::int32_t i = 0; i < window; ++i) {
    below += static_cast<std::int32_t>((z[i] < threshold) & (i < count));
  }
  return below;
#endif
}
inline std::int32_t countBelowShort(UniformStream& stream, std::int32_t count,
                                    std::int32_t threshold) {
  if (stream.position + count > uniformBlockSize) [[unlikely]]
    return countBelow(stream, count, threshold);
  const std::int32_t* z = stream.block + stream.position;
  stream.position += count;
  if (count <= 8) return countBelowWindow<8>(z, count, threshold);
  if (count <= 16) return countBelowWindow<16>(z, count, threshold);
  return countBelowWindow<uniformShortCount>(z, count, threshold);
}

// e^x and ln x rounded correctly to the nearest float (ties to even), computed without the C
// library so that every machine gives the same bits. Results below the smallest normal float
// are flushed to zero and denormal arguments read as zero, as in the run's floating-point mode:
//   correctlyRoundedExp: +inf from x = 88.72283935546875 on (e^x rounds to 2^128 or more), 0
//     where the correctly rounded e^x would be below 2^-126 (x <= -87.3365478515625), 1 for
//     zeros and denormals, NaN for NaN;
//   correctlyRoundedLog: -inf for zero and denormals of either sign, NaN for negative numbers
//     and NaN, +inf for +inf.
float correctlyRoundedExp(float x);
float correctlyRoundedLog(float x);

// Poisson variates by algorithm PD of Ahrens and Dieter (1982) for means above 10, and
// table-aided inversion for means of 10 and below. All arithmetic is single precision in the
// grouping written in poisson.cpp; the number and order of nextSingle calls is fixed.
//
// The sampler keeps the quantities that depend only on the mean for the last mean it saw, so
// a record's many draws with one mean pay for the set-up once. A draw returns exactly what
// drawPoissonFromScratch returns for the same stream state and consumes the same uniforms.
//
// Means outside the sampler's domain (NaN, and above 2^30 where intermediate integers would no
// longer fit in 32 bits) are refused by the caller; the sampler still gives them a defined answer
// after one uniform: 0 for NaN, trunc(mean) saturated at 2^31 - 1 above 2^30.
enum class PoissonMethod : std::uint8_t { table, pd, outOfDomain };

// The largest mean in the sampler's domain, 2^30: above it the intermediate integers of
// algorithm PD (L, K) may not fit in 32 bits.
inline constexpr float largestPoissonMean = 0x1p30f;

inline constexpr std::int32_t poissonTableSize = 35;

struct PoissonSampler {
  std::uint32_t meanBits = 0;  // bit pattern of the cached mean
  bool valid = false;
  PoissonMethod method = PoissonMethod::table;
  // Table method (mean <= 10).
  std::int32_t m = 0;  // max(1, trunc(mean)): where a search starts for a large uniform
  float p0 = 0.0f;     // e^-mean
  // The full cumulative table for the mean: entry k holds P(0..k), entry 0 being p0. A call
  // fills it in the same order with the same operations, so holding it filled changes no result.
  float cumulative[poissonTableSize + 1] = {};
  std::int32_t outOfDomainResult = 0;
  // Algorithm PD (mean > 10).
  float s = 0.0f, d = 0.0f;  // sqrt(mean), 6 mean^2
  std::int32_t l = 0;        // trunc(mean - 1.1484)
  float omega = 0.0f, b1 = 0.0f, b2 = 0.0f, c3 = 0.0f, c2 = 0.0f, c1 = 0.0f, c0 = 0.0f, c = 0.0f;
};

// Defined for UniformStream and PlainUniformStream.
template <typename Stream>
std::int32_t draw(PoissonSampler& sampler, Stream& stream, float mean);
// draw(mean) for each entry of `out` in order: the same results and uniforms, with the method
// chosen once for the series.
template <typename Stream>
void drawSeries(PoissonSampler& sampler, Stream& stream, float mean, std::span<std::int32_t> out);
// drawSeries that also notes, after each draw, the stream's uniformsConsumed in `ends` (as long
// as `out`): where the next draw would start.
void drawSeriesNoting(PoissonSampler& sampler, UniformStream& stream, float mean,
                      std::span<std::int32_t> out, std::span<std::uint64_t> ends);
// The plain form: every call computes its set-up afresh. The reference for the tests, and what
// a build with VORLANTH_PLAIN_KERNELS runs.
template <typename Stream>
std::int32_t drawPoissonFromScratch(Stream& stream, float mean);
template <typename Stream>
float drawNormal(Stream& stream);
template <typename Stream>
float drawExponential(Stream& stream);
// A Gamma variate of this shape and scale 1 (shape above 0; see shape_variates.cpp for the
// method and the order of its uniforms), and a Beta variate of shapes alpha and beta (the Gamma
// of alpha drawn first). Defined for UniformStream and PlainUniformStream.
template <typename Stream>
float drawGamma(Stream& stream, float shape);
template <typename Stream>
float drawBeta(Stream& stream, float alpha, float beta);
// The same with the shape's constants worked out once (for many draws of one shape).
struct GammaSetUp {
  float shape = 1.0f;
  bool boost = false;        // shape below 1: Gamma(shape + 1) u^(1 / shape)
  float d = 0.0f, c = 0.0f;  // d = a - 1/3, c = 1 / sqrt(9 d), a the shape (plus 1 when boosted)
};
GammaSetUp gammaSetUp(float shape);
template <typename Stream>
float drawGamma(Stream& stream, const GammaSetUp& shape);
template <typename Stream>
float drawBeta(Stream& stream, const GammaSetUp& alpha, const GammaSetUp& beta);

#ifdef VORLANTH_COUNT_SAMPLER_BRANCHES
// Counting builds only (-DVORLANTH_COUNT_SAMPLER_BRANCHES=ON): how often the sampler took each
// of its rare branches, so that the golden runs can be shown to reach every one of them. vorlanth
// reports the counts on standard error at the end of a run ("sampler branches: NAME COUNT, ...").
enum class SamplerBranch : std::uint8_t {
  levaLogarithm,   // Leva's normal deviate needs its logarithm test (h between the bounds)
  gNegative,       // step N: G = mean + s T below 0, straight to step E
  gFrom2To30,      // step N: G at or above 2^30 (the fast path leaves it to the plain one)
  stepFExact,      // step F with K below 10: px and py from mean^K / K!
  stepFLogarithm,  // step F with K of 10 or more and |V| above 0.25: the logarithm
  stepFSeries,     // step F with K of 10 or more and |V| at most 0.25: the polynomial
  stepE,           // the double-exponential hat (steps E and H) is entered
  stepETRejected,  // step E: T at or below -0.6744, a new exponential deviate
  stepERejected,   // step H: c |U| above the difference of the densities, a new deviate
  tableOverflow,   // table method: a uniform above the whole table of 35 entries
};
inline constexpr const char* samplerBranchNames[] = {
    "leva-logarithm", "g-negative", "g-from-2^30",       "step-f-exact",    "step-f-logarithm",
    "step-f-series",  "step-e",     "step-e-t-rejected", "step-e-rejected", "table-overflow"};
inline constexpr std::size_t samplerBranchCount = std::size(samplerBranchNames);
// The counts so far, in the order of samplerBranchNames, from every thread.
std::array<std::uint64_t, samplerBranchCount> samplerBranchCounts();
void noteSamplerBranch(SamplerBranch branch);
#define VORLANTH_SAMPLER_BRANCH(name) ::vorlanth::noteSamplerBranch(::vorlanth::SamplerBranch::name)
#else
#define VORLANTH_SAMPLER_BRANCH(name) ((void)0)
#endif

// Constants of the sampler: each is the single-precision value nearest the decimal written, and
// the encodings are checked so that a constant cannot drift towards the fraction it approximates
// (0.04166667 is not 1/24, 0.08333333 is not 1/12, 0.1428571 is not 1/7).
namespace poisson_constants {
inline constexpr float pdThreshold = 10.0f;  // a mean above this takes algorithm PD
inline constexpr float lOffset = 1.1484f;    // L = trunc(mean - 1.1484)
inline constexpr float b1Numerator = 0.04166667f;
inline constexpr float b2Factor = 0.3f;
inline constexpr float c3Factor = 0.1428571f;
inline constexpr float hatNumerator = 0.1069f;        // c = 0.1069 / mean
inline constexpr float normalDensity = 0.3989423f;    // about 1 / sqrt(2 pi): omega and py
inline constexpr float deltaNumerator = 0.08333333f;  // delta = 0.08333333 / kappa
inline constexpr float deltaCorrection = 4.8f;
inline constexpr float logBound = 0.25f;      // |v| above this takes the logarithm in step F
inline constexpr float laplaceCentre = 1.8f;  // centre of the double-exponential hat
inline constexpr float tBound = -0.6744f;     // T at or below this is rejected in step E
inline constexpr float searchSplit = 0.458f;  // above this a table search starts at m
// a0 .. a7: a polynomial P(v) close to (ln(1 + v) - v) / v^2 (a0 = -1/2, a1 = 1/3, ...), used
// in step F for small |v| where kappa * ln(1 + v) - Delta would lose its digits to cancellation.
inline constexpr float a[8] = {-0.5f,       0.3333333f, -0.2500068f, 0.2000118f,
                               -0.1661269f, 0.1421878f, -0.1384794f, 0.1250060f};
// Leva's ratio-of-uniforms normal: v range, the quadratic form's centre and coefficients, and
// the inner (accept) and outer (reject) bounds around the exact curve.
inline constexpr float levaWidth = 1.7156f;
inline constexpr float levaS = 0.449871f;
inline constexpr float levaT = -0.386595f;
inline constexpr float levaA = 0.196f;
inline constexpr float levaB = 0.25472f;
inline constexpr float levaInner = 0.27597f;
inline constexpr float levaOuter = 0.27846f;
}  // namespace poisson_constants

}  // namespace vorlanth
