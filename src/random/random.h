// Random variates: the run's one uniform generator and the Poisson sampler built on it.
//
// Every uniform of a run is the next element of one integer sequence z1, z2, ... of the combined
// multiplicative congruential generator of L'Ecuyer (1988); nextSingle and nextDouble are two
// views of the same step. One extra or missing draw shifts everything after it, so the order of
// calls is part of the output.
#pragma once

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

// Poisson variates by algorithm PD of Ahrens and Dieter (1982) for means above 10, and
// table-aided inversion for means of 10 and below. All arithmetic is single precision in the
// grouping written in poisson.cpp; the number and order of nextSingle calls is fixed.
//
// The sampler keeps the quantities that depend only on the mean for the last mean it saw, so
// a record's many draws with one mean pay for the set-up once. A draw returns exactly what
// drawPoissonFromScratch returns for the same stream state and consumes the same uniforms.
struct PoissonSampler {
  std::uint32_t meanBits = 0;  // bit pattern of the cached mean
  bool valid = false;
  // Table method (mean <= 10).
  std::int32_t m = 0;  // max(1, trunc(mean)): where a search starts for a large uniform
  float p0 = 0.0f;     // e^-mean
  // Algorithm PD (mean > 10).
  float s = 0.0f, d = 0.0f;  // sqrt(mean), 6 mean^2
  std::int32_t l = 0;        // trunc(mean - 1.1484)
  float omega = 0.0f, b1 = 0.0f, b2 = 0.0f, c3 = 0.0f, c2 = 0.0f, c1 = 0.0f, c0 = 0.0f,
        c = 0.0f;
};

std::int32_t draw(PoissonSampler& sampler, UniformStream& stream, float mean);
// The plain form: every call computes its set-up afresh. Kept as the reference for the tests.
std::int32_t drawPoissonFromScratch(UniformStream& stream, float mean);
float drawNormal(UniformStream& stream);
float drawExponential(UniformStream& stream);

}  // namespace vorlanth
