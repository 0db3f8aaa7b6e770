// Random variates: the run's one uniform generator and the Poisson sampler built on it.
//
// Every uniform of a run is the next element of one integer sequence z1, z2, ... of the combined
// multiplicative congruential generator of L'Ecuyer (1988); nextSingle and nextDouble are two
// views of the same step. One extra or missing draw shifts everything after it, so the order of
// calls is part of the output.
#pragma once

#include <bit>
#include <cstdint>

namespace vorlanth {

// Two components, each m = a * q + r (Schrage's decomposition):
//   component 1: m1 = 2147483563, a1 = 40014, q1 = 53668, r1 = 12211
//   component 2: m2 = 2147483399, a2 = 40692, q2 = 52774, r2 = 3791
// z = s1 - s2, folded into 1 .. m1 - 1.
struct UniformStream {
  std::int32_t s1 = 2147483562;  // 1 .. 2147483562
  std::int32_t s2 = 2147483398;  // 1 .. 2147483398
};

// s1 = the seed's 32 bits taken unsigned, reduced into 1 .. 2147483562 (0 maps to 2147483562);
// s2 = 2147483398 for every seed.
void setSeed(UniformStream& stream, std::int32_t seed);
// One step; z in 1 .. 2147483562.
std::int32_t nextZ(UniformStream& stream);
// z rounded to float, times 2^-31 (exact): in [2^-31, 1 - 2^-24].
float nextSingle(UniformStream& stream);
// z times the double nearest 4.65661305739176e-10 (0x3E0000000A9FFFFE).
double nextDouble(UniformStream& stream);

float singleFromZ(std::int32_t z);
double doubleFromZ(std::int32_t z);

// The two output scale factors. 2^-31 is exact, so z * 2^-31 never rounds. The double factor is
// the 15-digit decimal 4.65661305739176e-10 rounded to double, not the double nearest
// 1 / 2147483563 (0x3E0000000AA00007): the last bits of every double uniform depend on it.
inline constexpr float singleFactor = 0x1p-31f;
inline constexpr double doubleFactor = 4.65661305739176e-10;
static_assert(std::bit_cast<std::uint32_t>(singleFactor) == 0x30000000u);
static_assert(std::bit_cast<std::uint64_t>(doubleFactor) == 0x3E0000000A9FFFFEull);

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

inline constexpr std::int32_t poissonTableSize = 35;

struct PoissonSampler {
  std::uint32_t meanBits = 0;  // bit pattern of the cached mean
  bool valid = false;
  PoissonMethod method = PoissonMethod::table;
  // Table method (mean <= 10).
  std::int32_t m = 0;  // max(1, trunc(mean)): where a search starts for a large uniform
  float p0 = 0.0f;     // e^-mean
  // The full cumulative table for the mean: entry k - 1 holds P(0..k). A call fills it in the
  // same order with the same operations, so holding it filled changes no result.
  float cumulative[poissonTableSize] = {};
  std::int32_t outOfDomainResult = 0;
  // Algorithm PD (mean > 10).
  float s = 0.0f, d = 0.0f;  // sqrt(mean), 6 mean^2
  std::int32_t l = 0;        // trunc(mean - 1.1484)
  float omega = 0.0f, b1 = 0.0f, b2 = 0.0f, c3 = 0.0f, c2 = 0.0f, c1 = 0.0f, c0 = 0.0f, c = 0.0f;
};

std::int32_t draw(PoissonSampler& sampler, UniformStream& stream, float mean);
// The plain form: every call computes its set-up afresh. Kept as the reference for the tests.
std::int32_t drawPoissonFromScratch(UniformStream& stream, float mean);
float drawNormal(UniformStream& stream);
float drawExponential(UniformStream& stream);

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
