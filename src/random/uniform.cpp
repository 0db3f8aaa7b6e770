// The combined generator of L'Ecuyer (1988) in signed 32-bit arithmetic.
#include "random/random.h"

namespace vorlanth {

namespace {

// Component 1: modulus 2147483563 = 40014 * 53668 + 12211.
constexpr std::int32_t m1 = 2147483563, a1 = 40014, q1 = 53668, r1 = 12211;
// Component 2: modulus 2147483399 = 40692 * 52774 + 3791.
constexpr std::int32_t m2 = 2147483399, a2 = 40692, q2 = 52774, r2 = 3791;
static_assert(static_cast<std::int64_t>(a1) * q1 + r1 == m1);
static_assert(static_cast<std::int64_t>(a2) * q2 + r2 == m2);
// r < q for both, which is what keeps Schrage's two products below 2^31.
static_assert(r1 < q1 && r2 < q2);

// The seed's fold: 2147483562 = m1 - 1, and a multiple of it maps to 2147483562, not 0.
constexpr std::uint32_t seedModulus = 2147483562u;
constexpr std::int32_t initialS2 = 2147483398;

}  // namespace

void setSeed(UniformStream& stream, std::int32_t seed) {
  const std::uint32_t r = static_cast<std::uint32_t>(seed) % seedModulus;
  stream.s1 = static_cast<std::int32_t>(r == 0 ? seedModulus : r);
  stream.s2 = initialS2;
}

std::int32_t nextZ(UniformStream& stream) {
  // Schrage: a * s mod m = a * (s mod q) - r * (s div q), plus m when that is negative.
  std::int32_t k = stream.s1 / q1;
  stream.s1 = a1 * (stream.s1 - k * q1) - k * r1;
  if (stream.s1 < 0) stream.s1 += m1;
  k = stream.s2 / q2;
  stream.s2 = a2 * (stream.s2 - k * q2) - k * r2;
  if (stream.s2 < 0) stream.s2 += m2;
  std::int32_t z = stream.s1 - stream.s2;
  if (z <= 0) z += m1 - 1;
  return z;
}

// z rounds to 24 significant bits; the largest z, 2147483562, rounds to 2^31 - 128, so the
// result stays at or below 1 - 2^-24.
float singleFromZ(std::int32_t z) { return static_cast<float>(z) * singleFactor; }

double doubleFromZ(std::int32_t z) { return static_cast<double>(z) * doubleFactor; }

float nextSingle(UniformStream& stream) { return singleFromZ(nextZ(stream)); }

double nextDouble(UniformStream& stream) { return doubleFromZ(nextZ(stream)); }

}  // namespace vorlanth
