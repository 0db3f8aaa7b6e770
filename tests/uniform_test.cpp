// The uniform generator: seeding, the step, and the two output forms.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "random/random.h"

namespace vorlanth {
namespace {

// The generator written the other way: 64-bit products and remainders instead of Schrage's
// decomposition. Both must give the same states.
struct ReferenceStream {
  std::int64_t s1, s2;
  std::int32_t next() {
    s1 = 40014 * s1 % 2147483563;
    s2 = 40692 * s2 % 2147483399;
    std::int64_t z = s1 - s2;
    if (z <= 0) z += 2147483562;
    return static_cast<std::int32_t>(z);
  }
};

TEST(UniformSeed, FoldsEverySeedIntoComponentOne) {
  struct Case {
    std::int32_t seed, s1;
  };
  const Case cases[] = {
      {0, 2147483562},
      {-1, 171},
      {2147483647, 85},
      {2147483563, 1},
      {-2147483647 - 1, 86},
      {1, 1},
      {2147483562, 2147483562},
      {123, 123},
      {-171, 1},
      {-172, 2147483562},
      {-173, 2147483561},
  };
  for (const Case& c : cases) {
    UniformStream stream;
    stream.s1 = stream.s2 = 7;
    setSeed(stream, c.seed);
    EXPECT_EQ(stream.s1, c.s1) << "seed " << c.seed;
    EXPECT_EQ(stream.s2, 2147483398) << "seed " << c.seed;
  }
}

TEST(UniformSeed, UnseededStateIsTheStateOfSeedZero) {
  UniformStream unseeded, seeded;
  setSeed(seeded, 0);
  EXPECT_EQ(unseeded.s1, seeded.s1);
  EXPECT_EQ(unseeded.s2, seeded.s2);
}

TEST(UniformSeed, OneAnd2147483563GiveTheSameStream) {
  UniformStream a, b;
  setSeed(a, 1);
  setSeed(b, 2147483563);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(nextZ(a), nextZ(b)) << "step " << i;
}

TEST(UniformStep, FirstStepOfSeed123) {
  UniformStream stream;
  setSeed(stream, 123);
  const std::int32_t z = nextZ(stream);
  EXPECT_EQ(stream.s1, 40014 * 123);
  EXPECT_EQ(stream.s2, 2147483399 - 40692);
  EXPECT_EQ(z, 40014 * 123 - (2147483399 - 40692) + 2147483562);
}

TEST(UniformStep, FirstStepOfSeedOne) {
  UniformStream stream;
  setSeed(stream, 1);
  nextZ(stream);
  EXPECT_EQ(stream.s1, 40014);
  EXPECT_EQ(stream.s2, 2147483399 - 40692);
}

TEST(UniformStep, SchrageMatchesWideArithmetic) {
  const std::int32_t seeds[] = {0,  1,          -1,         123,       2147483647, -2147483647 - 1,
                                85, 2147483562, 1234567890, -987654321};
  for (std::int32_t seed : seeds) {
    UniformStream stream;
    setSeed(stream, seed);
    ReferenceStream reference{stream.s1, stream.s2};
    for (int i = 0; i < 20000; ++i) {
      const std::int32_t z = nextZ(stream);
      ASSERT_EQ(z, reference.next()) << "seed " << seed << " step " << i;
      ASSERT_GE(z, 1);
      ASSERT_LE(z, 2147483562);
      ASSERT_EQ(stream.s1, reference.s1);
      ASSERT_EQ(stream.s2, reference.s2);
    }
  }
}

TEST(UniformForms, FactorsHaveTheirEncodings) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(singleFactor), 0x30000000u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(doubleFactor), 0x3E0000000A9FFFFEull);
  // The 15-digit decimal, not 1 / 2147483563.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(4.65661305739176e-10), 0x3E0000000A9FFFFEull);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(1.0 / 2147483563.0), 0x3E0000000AA00007ull);
}

TEST(UniformForms, Conversions) {
  EXPECT_EQ(singleFromZ(1), 0x1p-31f);
  EXPECT_EQ(doubleFromZ(1), std::bit_cast<double>(0x3E0000000A9FFFFEull));
  // 2147483562 rounds to 2^31 - 128: the largest float below 1.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(singleFromZ(2147483562)), 0x3F7FFFFFu);
  EXPECT_EQ(singleFromZ(2147483562), 1.0f - 0x1p-24f);
  EXPECT_EQ(doubleFromZ(2147483562), 2147483562.0 * 4.65661305739176e-10);
  EXPECT_LT(doubleFromZ(2147483562), 1.0);
  // Above 2^24 z keeps 24 bits, ties to even.
  EXPECT_EQ(singleFromZ(16777217), 0x1p-7f);
  EXPECT_EQ(singleFromZ(16777219), (16777220.0f) * 0x1p-31f);
  EXPECT_EQ(singleFromZ(16777215), 16777215.0f * 0x1p-31f);
}

TEST(UniformForms, SingleAndDoubleShareOneSequence) {
  UniformStream stream, copy;
  setSeed(stream, 123);
  setSeed(copy, 123);
  const std::int32_t z1 = nextZ(copy), z2 = nextZ(copy), z3 = nextZ(copy);
  EXPECT_EQ(nextSingle(stream), singleFromZ(z1));
  EXPECT_EQ(nextDouble(stream), doubleFromZ(z2));
  EXPECT_EQ(nextSingle(stream), singleFromZ(z3));
  EXPECT_EQ(stream.s1, copy.s1);
  EXPECT_EQ(stream.s2, copy.s2);
}

}  // namespace
}  // namespace vorlanth
