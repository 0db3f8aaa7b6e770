// The uniform generator: seeding, the step, and the two output forms.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "random/random.h"
#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::seedForFirstZ;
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
    PlainUniformStream stream;
    stream.s1 = stream.s2 = 7;
    setSeed(stream, c.seed);
    EXPECT_EQ(stream.s1, c.s1) << "seed " << c.seed;
    EXPECT_EQ(stream.s2, 2147483398) << "seed " << c.seed;
    UniformStream bulk;
    setSeed(bulk, c.seed);
    EXPECT_EQ(uniformState(bulk).s1, c.s1) << "seed " << c.seed;
    EXPECT_EQ(uniformState(bulk).s2, 2147483398) << "seed " << c.seed;
  }
}

TEST(UniformSeed, UnseededStateIsTheStateOfSeedZero) {
  PlainUniformStream unseeded, seeded;
  setSeed(seeded, 0);
  EXPECT_EQ(unseeded.s1, seeded.s1);
  EXPECT_EQ(unseeded.s2, seeded.s2);
  UniformStream bulk;
  EXPECT_EQ(uniformState(bulk).s1, seeded.s1);
  EXPECT_EQ(uniformState(bulk).s2, seeded.s2);
  EXPECT_EQ(nextZ(bulk), nextZ(seeded));
}

TEST(UniformSeed, OneAnd2147483563GiveTheSameStream) {
  PlainUniformStream a, b;
  setSeed(a, 1);
  setSeed(b, 2147483563);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(nextZ(a), nextZ(b)) << "step " << i;
}

TEST(UniformStep, FirstStepOfSeed123) {
  PlainUniformStream stream;
  setSeed(stream, 123);
  const std::int32_t z = nextZ(stream);
  EXPECT_EQ(stream.s1, 40014 * 123);
  EXPECT_EQ(stream.s2, 2147483399 - 40692);
  EXPECT_EQ(z, 40014 * 123 - (2147483399 - 40692) + 2147483562);
}

TEST(UniformStep, FirstStepOfSeedOne) {
  PlainUniformStream stream;
  setSeed(stream, 1);
  nextZ(stream);
  EXPECT_EQ(stream.s1, 40014);
  EXPECT_EQ(stream.s2, 2147483399 - 40692);
}

TEST(UniformStep, SchrageMatchesWideArithmetic) {
  const std::int32_t seeds[] = {0,  1,          -1,         123,       2147483647, -2147483647 - 1,
                                85, 2147483562, 1234567890, -987654321};
  for (std::int32_t seed : seeds) {
    PlainUniformStream stream;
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
  PlainUniformStream stream, copy;
  setSeed(stream, 123);
  setSeed(copy, 123);
  const std::int32_t z1 = nextZ(copy), z2 = nextZ(copy), z3 = nextZ(copy);
  EXPECT_EQ(nextSingle(stream), singleFromZ(z1));
  EXPECT_EQ(nextDouble(stream), doubleFromZ(z2));
  EXPECT_EQ(nextSingle(stream), singleFromZ(z3));
  EXPECT_EQ(stream.s1, copy.s1);
  EXPECT_EQ(stream.s2, copy.s2);
}

// The bulk stream against the plain step.

const std::int32_t manySeeds[] = {
    0,          1,          -1,       123,      2147483647, -2147483647 - 1, 85, 2147483562,
    1234567890, -987654321, 20261215, 35528417, -500,       65536,           7};

// The kernels this processor runs, each of which a stream can be forced to use.
std::vector<UniformKernel> supportedKernels() {
  std::vector<UniformKernel> kernels;
  for (UniformKernel k : {UniformKernel::scalar, UniformKernel::avx2, UniformKernel::avx512}) {
    if (uniformKernelSupported(k)) kernels.push_back(k);
  }
  return kernels;
}

const char* kernelName(UniformKernel k) {
  return k == UniformKernel::scalar ? "scalar" : (k == UniformKernel::avx2 ? "avx2" : "avx512");
}

UniformStream streamWithKernel(UniformKernel kernel, std::int32_t seed) {
  UniformStream stream;
  setUniformKernel(stream, kernel);
  setSeed(stream, seed);
  return stream;
}

TEST(UniformBulk, TheScalarKernelIsAlwaysThere) {
  EXPECT_TRUE(uniformKernelSupported(UniformKernel::scalar));
  EXPECT_TRUE(uniformKernelSupported(bestUniformKernel()));
  for (UniformKernel k : supportedKernels()) std::printf("uniform kernel %s\n", kernelName(k));
  // A kernel the processor lacks is refused, and the stream keeps the one it has.
  for (UniformKernel k : {UniformKernel::scalar, UniformKernel::avx2, UniformKernel::avx512}) {
    UniformStream stream;
    const UniformKernel before = stream.kernel;
    EXPECT_EQ(setUniformKernel(stream, k), uniformKernelSupported(k)) << kernelName(k);
    EXPECT_EQ(stream.kernel, uniformKernelSupported(k) ? k : before) << kernelName(k);
  }
}

// Long runs (many blocks) for many seeds, each kernel: every value and, at block edges and odd
// positions, the generator state.
TEST(UniformBulk, LongRunsMatchThePlainStep) {
  constexpr int steps = 20 * uniformBlockSize + 77;
  for (UniformKernel kernel : supportedKernels()) {
    for (std::int32_t seed : manySeeds) {
      UniformStream bulk = streamWithKernel(kernel, seed);
      PlainUniformStream plain;
      setSeed(plain, seed);
      for (int i = 0; i < steps; ++i) {
        ASSERT_EQ(nextZ(bulk), nextZ(plain))
            << kernelName(kernel) << " seed " << seed << " step " << i;
        if (i % 997 == 0 || (i + 1) % uniformBlockSize <= 1) {
          const PlainUniformStream state = uniformState(bulk);
          ASSERT_EQ(state.s1, plain.s1) << kernelName(kernel) << " step " << i;
          ASSERT_EQ(state.s2, plain.s2) << kernelName(kernel) << " step " << i;
        }
      }
      EXPECT_EQ(uniformsConsumed(bulk), static_cast<std::uint64_t>(steps));
    }
  }
}

// States at the edges of the modular arithmetic (1 and m - 1 in either component, where the
// products and the folds are largest or smallest), entered directly.
TEST(UniformBulk, ExtremeStates) {
  const std::int32_t firsts[] = {1, 2, 2147483562, 2147483561, 1073741781, 53668, 12211};
  const std::int32_t seconds[] = {1, 2, 2147483398, 2147483397, 52774, 3791};
  for (UniformKernel kernel : supportedKernels()) {
    for (std::int32_t s1 : firsts) {
      for (std::int32_t s2 : seconds) {
        UniformStream bulk;
        setUniformKernel(bulk, kernel);
        setUniformState(bulk, s1, s2);
        PlainUniformStream plain;
        plain.s1 = s1;
        plain.s2 = s2;
        for (int i = 0; i < 2 * uniformBlockSize + 5; ++i) {
          ASSERT_EQ(nextZ(bulk), nextZ(plain)) << kernelName(kernel) << " " << s1 << " " << s2;
        }
      }
    }
  }
}

// Every mixture of consumers takes the same values in the same order: singles, doubles, runs of
// counted reads of every length up to 35 and past a block's end, plain integers; with copies
// and kernel changes in between.
TEST(UniformBulk, MixedConsumptionAcrossBlockBoundaries) {
  std::mt19937 choose(20261215u);
  const std::vector<UniformKernel> kernels = supportedKernels();
  for (std::int32_t seed : manySeeds) {
    UniformStream bulk;
    PlainUniformStream plain;
    setSeed(bulk, seed);
    setSeed(plain, seed);
    std::uint64_t consumed = 0;
    while (consumed < 6 * uniformBlockSize) {
      switch (choose() % 7) {
        case 0:
          ASSERT_EQ(nextSingle(bulk), nextSingle(plain));
          consumed += 1;
          break;
        case 1:
          ASSERT_EQ(nextDouble(bulk), nextDouble(plain));
          consumed += 1;
          break;
        case 2: {
          const auto count = static_cast<std::int32_t>(choose() % 36);
          const std::int32_t threshold = 1 + static_cast<std::int32_t>(choose() % 2147483563u);
          std::int32_t expected = 0;
          for (std::int32_t i = 0; i < count; ++i) expected += nextZ(plain) < threshold ? 1 : 0;
          ASSERT_EQ(countBelow(bulk, count, threshold), expected) << "seed " << seed;
          consumed += static_cast<std::uint64_t>(count);
          break;
        }
        case 5: {
          // A locus's reads: up to 36 values, often straddling the end of a block.
          const auto count = static_cast<std::int32_t>(choose() % (uniformShortCount + 1));
          const std::int32_t threshold = 1 + static_cast<std::int32_t>(choose() % 2147483563u);
          std::int32_t expected = 0;
          for (std::int32_t i = 0; i < count; ++i) expected += nextZ(plain) < threshold ? 1 : 0;
          ASSERT_EQ(countBelowShort(bulk, count, threshold), expected) << "seed " << seed;
          consumed += static_cast<std::uint64_t>(count);
          break;
        }
        case 3: {
          // Up to the block's last value or just past it.
          const std::int32_t left = uniformBlockSize - bulk.position;
          const std::int32_t count = left + static_cast<std::int32_t>(choose() % 3) - 1;
          for (std::int32_t i = 0; i < count; ++i) ASSERT_EQ(nextZ(bulk), nextZ(plain));
          consumed += static_cast<std::uint64_t>(count > 0 ? count : 0);
          break;
        }
        case 4: {
          const UniformStream copy = bulk;
          bulk = copy;
          setUniformKernel(bulk, kernels[choose() % kernels.size()]);
          break;
        }
        default:
          ASSERT_EQ(nextZ(bulk), nextZ(plain));
          consumed += 1;
          break;
      }
      const PlainUniformStream state = uniformState(bulk);
      ASSERT_EQ(state.s1, plain.s1) << "seed " << seed << " after " << consumed;
      ASSERT_EQ(state.s2, plain.s2);
      ASSERT_EQ(uniformsConsumed(bulk), consumed);
    }
  }
}

// A state entered at every offset within a block gives the plain sequence from there on.
TEST(UniformBulk, StatesEnteredAtOddOffsets) {
  PlainUniformStream walker;
  setSeed(walker, 99);
  for (int offset = 0; offset < 3 * uniformBlockSize; offset += 61) {
    UniformStream bulk;
    setUniformState(bulk, walker.s1, walker.s2);
    PlainUniformStream plain = walker;
    for (int i = 0; i < uniformBlockSize + 3; ++i) ASSERT_EQ(nextZ(bulk), nextZ(plain));
    for (int i = 0; i < 61; ++i) nextZ(walker);
  }
}

// Read thresholds: T(p) is the first z whose double uniform is not below p.

// The probabilities a read takes: e and 1 - e (formed in single precision, then widened) for the
// error rates in use and for tiny and huge ones, 0.5, 0 and 1. At z = T - 1 and z = T, the
// read counted through the threshold agrees with the plain double comparison, and the edge
// lies where the comparison changes.
TEST(ReadThreshold, EdgesAgreeWithTheDoubleComparison) {
  std::vector<double> probabilities = {0.5,
                                       0.0,
                                       1.0,
                                       -0.0,
                                       2.0,
                                       -1.0,
                                       std::nan(""),
                                       doubleFromZ(1),
                                       doubleFromZ(2147483562),
                                       std::nextafter(doubleFromZ(1), 0.0),
                                       std::nextafter(doubleFromZ(1), 1.0)};
  const float errors[] = {0.001f,    0.005f,     0.01f, 0.25f, 0.0f,   1e-9f,      1e-30f,
                          0x1p-149f, 0.4999999f, 0.5f,  0.75f, 0.999f, 0.9999999f, 1.0f};
  for (float e : errors) {
    probabilities.push_back(static_cast<double>(e));
    probabilities.push_back(static_cast<double>(1.0f - e));
  }
  for (double p : probabilities) {
    const std::int32_t t = doubleThreshold(p);
    ASSERT_GE(t, 1) << p;
    ASSERT_LE(t, 2147483563) << p;
    for (std::int32_t z : {t - 1, t}) {
      if (z < 1 || z > 2147483562) continue;
      UniformStream bulk;
      setSeed(bulk, seedForFirstZ(z));
      PlainUniformStream plain;
      setSeed(plain, seedForFirstZ(z));
      const double u = nextDouble(plain);
      ASSERT_EQ(u, doubleFromZ(z));
      const std::int32_t expected = u < p ? 1 : 0;
      EXPECT_EQ(countBelow(bulk, 1, t), expected) << "p " << p << " z " << z;
      EXPECT_EQ(expected, z == t - 1 ? 1 : 0) << "p " << p << " z " << z;
    }
  }
}

// Thresholds that follow by hand: nothing is below 0 (or NaN), everything is below 1, and the
// uniform of z is below p = the uniform of z + 1 exactly for z and smaller.
TEST(ReadThreshold, HandDerivedValues) {
  EXPECT_EQ(doubleThreshold(0.0), 1);
  EXPECT_EQ(doubleThreshold(std::nan("")), 1);
  EXPECT_EQ(doubleThreshold(doubleFromZ(1)), 1);
  EXPECT_EQ(doubleThreshold(1.0), 2147483563);
  EXPECT_EQ(doubleThreshold(std::nextafter(doubleFromZ(2147483562), 1.0)), 2147483563);
  EXPECT_EQ(doubleThreshold(doubleFromZ(2147483562)), 2147483562);
  for (std::int32_t z : {1, 2, 1000, 2147483, 1073741781, 1073741782, 2147483561}) {
    EXPECT_EQ(doubleThreshold(doubleFromZ(z + 1)), z + 1) << z;
  }
  // 0.5 / 4.65661305739176e-10 = 1073741781.49...: z = 1073741781 is below one half.
  EXPECT_LT(doubleFromZ(1073741781), 0.5);
  EXPECT_EQ(doubleThreshold(0.5), 1073741782);
}

// A run's worth of reads: counting through the threshold gives the plain count for every
// probability, locus after locus.
TEST(ReadThreshold, CountsMatchPerReadComparisons) {
  const double probabilities[] = {0.001f, static_cast<double>(1.0f - 0.001f), 0.5, 0.0, 1.0,
                                  0.01f,  static_cast<double>(1.0f - 0.01f)};
  for (UniformKernel kernel : supportedKernels()) {
    UniformStream bulk = streamWithKernel(kernel, 4242);
    PlainUniformStream plain;
    setSeed(plain, 4242);
    for (int locus = 0; locus < 20000; ++locus) {
      const double p = probabilities[locus % 7];
      const std::int32_t depth = locus % 36;
      std::int32_t expected = 0;
      for (std::int32_t r = 0; r < depth; ++r) expected += nextDouble(plain) < p ? 1 : 0;
      const std::int32_t threshold = doubleThreshold(p);
      const std::int32_t counted = locus % 3 == 0 ? countBelow(bulk, depth, threshold)
                                                  : countBelowShort(bulk, depth, threshold);
      ASSERT_EQ(counted, expected) << "locus " << locus;
    }
  }
}

}  // namespace
}  // namespace vorlanth
