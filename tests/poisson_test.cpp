// The Poisson sampler and its normal and exponential deviates.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "random/random.h"
#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::seedForFirstZ;
// The draws under test run on the bulk stream; the from-scratch sampler and the plain
// inversion below run on the plain Schrage stream, so every comparison also holds the bulk
// stream to the plain one.
PlainUniformStream stateOf(const UniformStream& stream) { return uniformState(stream); }
PlainUniformStream stateOf(const PlainUniformStream& stream) { return stream; }

// How many steps lie between two states of one stream (counted by stepping a plain copy).
int uniformsBetween(const UniformStream& before, const UniformStream& after) {
  PlainUniformStream from = uniformState(before);
  const PlainUniformStream to = uniformState(after);
  int n = 0;
  while (from.s1 != to.s1 || from.s2 != to.s2) {
    nextZ(from);
    if (++n > 1000000) return -1;
  }
  return n;
}

template <typename A, typename B>
bool sameState(const A& a, const B& b) {
  const PlainUniformStream x = stateOf(a), y = stateOf(b);
  return x.s1 == y.s1 && x.s2 == y.s2;
}

// Moves a stream n steps on at once: each component is multiplied by a^n modulo its modulus.
void skipAhead(UniformStream& stream, std::int64_t n) {
  const PlainUniformStream state = uniformState(stream);
  auto power = [](std::int64_t a, std::int64_t e, std::int64_t m) {
    std::int64_t r = 1;
    for (; e > 0; e >>= 1) {
      if (e & 1) r = r * a % m;
      a = a * a % m;
    }
    return r;
  };
  setUniformState(stream,
                  static_cast<std::int32_t>(power(40014, n, 2147483563) * state.s1 % 2147483563),
                  static_cast<std::int32_t>(power(40692, n, 2147483399) * state.s2 % 2147483399));
}

// Inversion for means up to 10, written plainly: every uniform rebuilds the cumulative sum from
// 0; only a uniform drawn after one that ran off the end of the 35 entries and above 0.458
// starts its search at max(1, trunc(mean)).
std::int32_t referenceTableDraw(PlainUniformStream& stream, float mean) {
  const float p0 = std::exp(-mean);
  const std::int32_t m = mean >= 1.0f ? static_cast<std::int32_t>(mean) : 1;
  bool overflowed = false;
  for (;;) {
    const float u = nextSingle(stream);
    if (u <= p0) return 0;
    const std::int32_t start = overflowed && u > 0.458f ? m : 1;
    float p = p0, q = p0;
    for (std::int32_t k = 1; k <= 35; ++k) {
      p = p * mean / static_cast<float>(k);
      q = q + p;
      if (k >= start && u <= q) return k;
    }
    overflowed = true;
  }
}

TEST(PoissonConstants, Encodings) {
  namespace pc = poisson_constants;
  struct Case {
    float value;
    std::uint32_t encoding;
  };
  const Case cases[] = {
      {pc::pdThreshold, 0x41200000u},
      {pc::lOffset, 0x3F92FEC5u},
      {pc::b1Numerator, 0x3D2AAAACu},
      {pc::b2Factor, 0x3E99999Au},
      {pc::c3Factor, 0x3E124922u},
      {pc::hatNumerator, 0x3DDAEE63u},
      {pc::normalDensity, 0x3ECC422Au},
      {pc::deltaNumerator, 0x3DAAAAAAu},
      {pc::deltaCorrection, 0x4099999Au},
      {pc::logBound, 0x3E800000u},
      {pc::laplaceCentre, 0x3FE66666u},
      {pc::tBound, 0xBF2CA57Au},
      {pc::searchSplit, 0x3EEA7EFAu},
      {pc::a[0], 0xBF000000u},
      {pc::a[1], 0x3EAAAAAAu},
      {pc::a[2], 0xBE8000E4u},
      {pc::a[3], 0x3E4CCFE5u},
      {pc::a[4], 0xBE2A1D2Cu},
      {pc::a[5], 0x3E1199AEu},
      {pc::a[6], 0xBE0DCD8Bu},
      {pc::a[7], 0x3E000193u},
      {pc::levaWidth, 0x3FDB98C8u},
      {pc::levaS, 0x3EE6557Eu},
      {pc::levaT, 0xBEC5EFC8u},
      {pc::levaA, 0x3E48B439u},
      {pc::levaB, 0x3E826AA9u},
      {pc::levaInner, 0x3E8D4BF1u},
      {pc::levaOuter, 0x3E8E924Fu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(c.value), c.encoding) << c.value;
  }
  // The fractions the decimals stand for have other encodings.
  EXPECT_NE(std::bit_cast<std::uint32_t>(1.0f / 24.0f), 0x3D2AAAACu);
  EXPECT_NE(std::bit_cast<std::uint32_t>(1.0f / 12.0f), 0x3DAAAAAAu);
  EXPECT_NE(std::bit_cast<std::uint32_t>(1.0f / 7.0f), 0x3E124922u);
}

// Ten successive draws right after seeding, with one sampler (cached set-up) and with the
// from-scratch form on a second stream; uniforms per call where they are known (0 = not given).
TEST(PoissonDraw, KnownSequences) {
  struct Case {
    std::int32_t seed;
    float mean;
    std::int32_t results[10];
    int uniforms[10];
  };
  const Case cases[] = {
      {123, 20.0f, {25, 22, 27, 19, 14, 14, 21, 18, 19, 20}, {6, 2, 2, 4, 3, 3, 2, 8, 4, 2}},
      {123, 35.0f, {42, 38, 45, 33, 27, 27, 37, 33, 34, 35}, {}},
      {123, 3.5f, {0, 3, 1, 1, 2, 4, 4, 5, 2, 5}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {0, 3.5f, {0, 0, 3, 4, 7, 5, 3, 6, 5, 5}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    UniformStream cached;
    PlainUniformStream scratch;
    setSeed(cached, c.seed);
    setSeed(scratch, c.seed);
    PoissonSampler sampler;
    for (int i = 0; i < 10; ++i) {
      const UniformStream before = cached;
      EXPECT_EQ(draw(sampler, cached, c.mean), c.results[i])
          << "seed " << c.seed << " mean " << c.mean << " draw " << i + 1;
      EXPECT_EQ(drawPoissonFromScratch(scratch, c.mean), c.results[i])
          << "seed " << c.seed << " mean " << c.mean << " draw " << i + 1;
      if (c.uniforms[i] != 0) {
        EXPECT_EQ(uniformsBetween(before, cached), c.uniforms[i])
            << "seed " << c.seed << " mean " << c.mean << " draw " << i + 1;
      }
      EXPECT_TRUE(sameState(cached, scratch));
    }
  }
}

// Each rare branch of algorithm PD pinned by recorded draws: six draws from a position of the
// stream seeded with 1, for means from just above the table method to 2^30, and where the seventh
// draw would start. Recorded once from the sampler whose output the golden runs hold; the
// branches each row takes (the names of random.h's SamplerBranch) were read from a counting
// build, which checks them again. The fast path, the cached sampler and the from-scratch form on
// the plain stream each give the recorded draws. Rows at 13,626,239 (mean 10.5) and 116,540,275
// (mean 15) are the first draws of their streams where step F's exact arm decides with K = 9
// what its Stirling arm would decide the other way: a sampler whose exact arm stopped at K < 9
// would draw otherwise there and nowhere before. Likewise rows at 4,478,416 (10.5), 558,698 (12)
// and 1,876,946 (15) are the first draws that step F's correction of its Stirling term
// (delta - 4.8 delta^3) decides, and rows at 10,718,160 (10.5) and 12,729,540 (15) the first
// that the Hermite term c3 of step P decides.
TEST(PoissonDraw, RareBranchesRecorded) {
  struct Case {
    float mean;
    std::uint64_t position;  // uniforms drawn before the first draw
    std::int32_t draws[6];
    std::uint64_t end;     // uniforms drawn after the sixth
    const char* branches;  // the rare branches the six draws take
  };
  // One row a line.
  // clang-format off
  const Case cases[] = {
      {10.5f, 46, {12, 11, 14, 10, 9, 10}, 67, "step-f-exact step-f-series step-e step-e-rejected"},
      {10.5f, 125, {5, 11, 15, 7, 8, 7}, 153, "leva-logarithm"},
      {10.5f, 279, {15, 12, 5, 8, 16, 8}, 299, "leva-logarithm step-f-exact step-f-logarithm step-e"},
      {10.5f, 2143, {19, 6, 13, 11, 8, 7}, 2164, "g-negative step-f-logarithm step-e step-e-t-rejected"},
      {10.5f, 4478416, {11, 11, 12, 10, 10, 12}, 4478435, "step-f-exact step-f-logarithm step-f-series step-e step-e-rejected"},
      {10.5f, 10718160, {18, 12, 17, 12, 8, 8}, 10718192, "step-f-exact step-f-logarithm step-e step-e-t-rejected step-e-rejected"},
      {10.5f, 13626239, {9, 10, 13, 9, 12, 10}, 13626260, "step-f-exact step-e step-e-t-rejected"},
      {12.0f, 46, {14, 13, 15, 11, 11, 11}, 67, "step-f-exact step-f-series step-e step-e-rejected"},
      {12.0f, 125, {6, 12, 16, 8, 9, 9}, 153, "leva-logarithm"},
      {12.0f, 279, {17, 14, 6, 10, 10, 14}, 297, "leva-logarithm step-f-exact step-f-logarithm step-e"},
      {12.0f, 399, {14, 13, 9, 16, 16, 7}, 424, "step-f-exact step-f-logarithm step-f-series step-e step-e-t-rejected step-e-rejected"},
      {12.0f, 54941, {19, 8, 21, 13, 12, 13}, 54960, "g-negative step-f-logarithm step-e"},
      {12.0f, 558698, {22, 12, 15, 19, 9, 9}, 558730, "step-f-exact step-f-logarithm step-e step-e-rejected"},
      {15.0f, 46, {17, 16, 19, 14, 13, 14}, 67, "step-f-exact step-f-series step-e step-e-rejected"},
      {15.0f, 88, {10, 13, 20, 17, 14, 14}, 105, "step-f-logarithm"},
      {15.0f, 125, {9, 15, 20, 11, 12, 12}, 153, "leva-logarithm"},
      {15.0f, 399, {17, 17, 12, 20, 19, 10}, 424, "step-f-exact step-f-logarithm step-f-series step-e step-e-t-rejected step-e-rejected"},
      {15.0f, 160352, {24, 13, 18, 14, 16, 14}, 160366, "leva-logarithm g-negative step-f-logarithm step-e"},
      {15.0f, 1876946, {12, 16, 12, 15, 13, 14}, 1876960, "step-f-series"},
      {15.0f, 12729540, {18, 17, 7, 11, 13, 18}, 12729565, "leva-logarithm step-f-exact step-f-series step-e step-e-rejected"},
      {15.0f, 116540275, {19, 14, 19, 21, 20, 18}, 116540292, "step-f-exact step-f-series step-e"},
      {20.0f, 46, {22, 21, 24, 19, 18, 19}, 67, "step-f-exact step-f-series step-e step-e-rejected"},
      {20.0f, 76, {25, 19, 17, 20, 14, 17}, 94, "step-f-logarithm step-f-series step-e"},
      {20.0f, 100, {20, 16, 16, 24, 27, 16}, 121, "leva-logarithm"},
      {20.0f, 6518, {29, 22, 17, 20, 20, 18}, 6542, "leva-logarithm step-f-exact step-f-logarithm step-e step-e-t-rejected step-e-rejected"},
      {20.0f, 218686, {26, 16, 22, 22, 27, 21}, 218705, "leva-logarithm g-negative step-f-series step-e"},
      {35.0f, 46, {38, 37, 41, 34, 33, 34}, 67, "step-f-logarithm step-f-series step-e step-e-rejected"},
      {35.0f, 100, {35, 30, 30, 40, 44, 30}, 121, "leva-logarithm"},
      {35.0f, 6949, {39, 33, 39, 30, 38, 37}, 6975, "step-f-logarithm step-f-series step-e step-e-t-rejected step-e-rejected"},
      {35.0f, 218686, {50, 38, 38, 44, 37, 40}, 218707, "leva-logarithm step-f-exact step-f-logarithm step-e"},
      {1000.0f, 100, {1001, 973, 978, 1031, 1051, 974}, 121, "leva-logarithm"},
      {1000.0f, 467, {1070, 976, 927, 1028, 1029, 1079}, 486, "step-f-series step-e step-e-rejected"},
      {1000.0f, 21394, {1054, 979, 973, 960, 944, 969}, 21422, "leva-logarithm step-f-series step-e step-e-t-rejected"},
      {0x1p30f, 11, {1073758976, 1073761280, 1073742720, 1073721600, 1073733184, 1073766656}, 27, "g-from-2^30"},
      {0x1p30f, 100, {1073743488, 1073714688, 1073719616, 1073774848, 1073795456, 1073715264}, 121, "leva-logarithm g-from-2^30"},
      {0x1p30f, 11403, {1073807360, 1073779200, 1073793280, 1073740992, 1073711936, 1073792768}, 11424, "g-from-2^30 step-f-series step-e"},
  };
  // clang-format on
  for (const Case& c : cases) {
    UniformStream start;
    setSeed(start, 1);
    skipUniforms(start, c.position);
    ASSERT_EQ(uniformsConsumed(start), c.position);
    const std::string name = std::to_string(c.mean) + " at " + std::to_string(c.position);
#ifdef VORLANTH_COUNT_SAMPLER_BRANCHES
    const auto before = samplerBranchCounts();
#endif
    UniformStream cached = start;
    PoissonSampler sampler;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(draw(sampler, cached, c.mean), c.draws[i]) << name;
    EXPECT_EQ(uniformsConsumed(cached), c.end) << name;
#ifdef VORLANTH_COUNT_SAMPLER_BRANCHES
    const auto after = samplerBranchCounts();
    std::string taken;
    for (std::size_t b = 0; b < samplerBranchCount; ++b) {
      if (after[b] == before[b]) continue;
      if (!taken.empty()) taken += ' ';
      taken += samplerBranchNames[b];
    }
    EXPECT_EQ(taken, c.branches) << name;
#endif
    UniformStream series = start;
    PoissonSampler seriesSampler;
    std::int32_t drawn[6];
    drawSeries(seriesSampler, series, c.mean, std::span<std::int32_t>(drawn));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(drawn[i], c.draws[i]) << name << ", series";
    EXPECT_EQ(uniformsConsumed(series), c.end) << name << ", series";
    PlainUniformStream plain = uniformState(start);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(drawPoissonFromScratch(plain, c.mean), c.draws[i]) << name << ", from scratch";
    }
    EXPECT_TRUE(sameState(plain, cached)) << name;
  }
}

TEST(PoissonDraw, NonPositiveMeansReturnZeroAfterOneUniform) {
  const float means[] = {0.0f,
                         -0.0f,
                         -1.0f,
                         -0x1p-149f,
                         -1e30f,
                         std::numeric_limits<float>::lowest(),
                         -std::numeric_limits<float>::infinity()};
  for (float mean : means) {
    UniformStream stream;
    setSeed(stream, 123);
    PoissonSampler sampler;
    for (int i = 0; i < 3; ++i) {
      UniformStream before = stream;
      PlainUniformStream scratch = uniformState(stream);
      EXPECT_EQ(draw(sampler, stream, mean), 0) << mean;
      EXPECT_EQ(uniformsBetween(before, stream), 1) << mean;
      EXPECT_EQ(drawPoissonFromScratch(scratch, mean), 0) << mean;
      EXPECT_TRUE(sameState(scratch, stream)) << mean;
    }
  }
}

// 10 takes the table method (one uniform per call here, and the plain inversion's result); the
// next float above 10 takes algorithm PD, whose fewest uniforms per call are two.
TEST(PoissonDraw, TenIsTheLastMeanOfTheTableMethod) {
  const float above = std::nextafter(10.0f, 20.0f);
  for (std::int32_t seed : {0, 1, 123, -1, 99991}) {
    UniformStream stream;
    PlainUniformStream reference;
    setSeed(stream, seed);
    setSeed(reference, seed);
    PoissonSampler sampler;
    for (int i = 0; i < 50; ++i) {
      const UniformStream before = stream;
      EXPECT_EQ(draw(sampler, stream, 10.0f), referenceTableDraw(reference, 10.0f));
      EXPECT_EQ(uniformsBetween(before, stream), 1);
    }
    for (int i = 0; i < 50; ++i) {
      const UniformStream before = stream;
      draw(sampler, stream, above);
      EXPECT_GE(uniformsBetween(before, stream), 2);
    }
  }
}

// A uniform equal to p0 returns 0 and one equal to a cumulative entry returns that entry's k:
// seeds chosen so that the first uniform is exactly that value.
TEST(PoissonDraw, UniformEqualToABoundIsAccepted) {
  const float mean = 1.0f;
  const float p0 = std::exp(-mean);
  const float q1 = p0 + p0 * mean / 1.0f;
  struct Case {
    float u;
    std::int32_t result;
  };
  const Case cases[] = {
      {p0, 0}, {std::nextafter(p0, 1.0f), 1}, {q1, 1}, {std::nextafter(q1, 1.0f), 2}};
  for (const Case& c : cases) {
    const float z = c.u * 0x1p31f;  // exact: every float from 2^-8 to 1 is a multiple of 2^-31
    UniformStream stream;
    setSeed(stream, seedForFirstZ(static_cast<std::int32_t>(z)));
    UniformStream check = stream;
    ASSERT_EQ(nextSingle(check), c.u);
    PlainUniformStream scratch = uniformState(stream);
    PoissonSampler sampler;
    EXPECT_EQ(draw(sampler, stream, mean), c.result) << c.u;
    EXPECT_EQ(drawPoissonFromScratch(scratch, mean), c.result) << c.u;
    EXPECT_TRUE(sameState(stream, check));
    EXPECT_TRUE(sameState(scratch, check));
  }
}

// The rounded cumulative probability of 35 lies a few units below the largest uniform for some
// means (3, 5, 6.5, 7.5, 8.5, 10 among the halves), so a uniform above it sends the call back for
// another. These stream positions were found by scanning streams for such a uniform; in the
// last two the next uniform is above 0.458, so the search starts at trunc(mean).
TEST(PoissonDraw, UniformAboveTheWholeTable) {
  struct Case {
    std::int32_t seed;
    std::int32_t skip;  // steps taken before the draw
    float mean;
    std::int32_t result;
    int uniforms;
  };
  const Case cases[] = {
      {35528417, 0, 3.0f, 0, 2},     {35528417, 0, 10.0f, 3, 2},  {1, 20609220, 6.5f, 6, 2},
      {1, 20609220, 8.5f, 8, 2},     {1, 20609220, 10.0f, 30, 1}, {123, 37693559, 3.0f, 3, 2},
      {123, 37693559, 10.0f, 10, 2}, {1, 28046503, 5.0f, 9, 2},   {1, 28046503, 7.5f, 13, 2},
  };
  for (const Case& c : cases) {
    UniformStream stream;
    setSeed(stream, c.seed);
    skipAhead(stream, c.skip);
    UniformStream before = stream;
    PlainUniformStream scratch = uniformState(stream), reference = scratch;
    PoissonSampler sampler;
    EXPECT_EQ(draw(sampler, stream, c.mean), c.result) << c.seed << " " << c.mean;
    EXPECT_EQ(uniformsBetween(before, stream), c.uniforms) << c.seed << " " << c.mean;
    EXPECT_EQ(drawPoissonFromScratch(scratch, c.mean), c.result) << c.seed << " " << c.mean;
    EXPECT_TRUE(sameState(scratch, stream));
    EXPECT_EQ(referenceTableDraw(reference, c.mean), c.result) << c.seed << " " << c.mean;
    // The same position through a series of one draw.
    UniformStream series = before;
    PoissonSampler seriesSampler;
    std::int32_t k = -1;
    drawSeries(seriesSampler, series, c.mean, std::span<std::int32_t>(&k, 1));
    EXPECT_EQ(k, c.result) << c.seed << " " << c.mean;
    EXPECT_TRUE(sameState(series, stream));
  }
}

// A series of draws (one record's loci) against the from-scratch form draw by draw, for means
// of every method, with the sampler reused across series of different means.
TEST(PoissonDraw, SeriesAgreesWithFromScratch) {
  const float means[] = {4.0f, 12.0f, 1.0f, 20.0f, 0.0f, -3.0f, 10.0f, 35.0f, 0.001f, 3.0f,
                         std::numeric_limits<float>::quiet_NaN(), 2e9f, 7.25f,
                         // algorithm PD near both ends of its means: at the largest, g reaches
                         // past 2^30 and such draws take the step-by-step path
                         std::nextafter(10.0f, 11.0f), 11.0f, 1000.0f, 1e6f, 0x1p30f};
  for (std::int32_t seed : {1, 123, 35528417, -77}) {
    UniformStream stream;
    PlainUniformStream scratch;
    setSeed(stream, seed);
    setSeed(scratch, seed);
    PoissonSampler sampler;
    std::vector<std::int32_t> out(3001);
    for (int pass = 0; pass < 2; ++pass) {
      for (float mean : means) {
        drawSeries(sampler, stream, mean, out);
        for (std::size_t j = 0; j < out.size(); ++j) {
          ASSERT_EQ(out[j], drawPoissonFromScratch(scratch, mean))
              << "seed " << seed << " mean " << mean << " locus " << j;
        }
        ASSERT_TRUE(sameState(stream, scratch)) << "seed " << seed << " mean " << mean;
      }
    }
  }
}

// The cached sampler against the from-scratch form, draw for draw and state for state, with the
// mean changing between runs of draws so that the cached set-up is replaced and reused.
TEST(PoissonDraw, CachedAgreesWithFromScratch) {
  std::vector<float> means;
  for (int i = 0; i <= 70; ++i) means.push_back(0.5f * static_cast<float>(i));
  std::mt19937 generator(20240611u);
  std::uniform_real_distribution<float> spread(0.0f, 36.0f);
  for (int i = 0; i < 60; ++i) means.push_back(spread(generator));
  means.insert(means.end(), {std::nextafter(10.0f, 20.0f), std::nextafter(10.0f, 0.0f), 1e-30f,
                             0x1p-149f, 0.999999f, 1.0f, 1e-3f, 11.0f, 1000.0f, 1e6f, 0x1p30f});
  const std::int32_t seeds[] = {0,   1,        -1,    123,  2147483647, -2147483647 - 1,
                                777, 31415926, 65536, -500, 1000003,    2000000000};
  for (std::int32_t seed : seeds) {
    UniformStream cached;
    PlainUniformStream scratch;
    setSeed(cached, seed);
    setSeed(scratch, seed);
    PoissonSampler sampler;
    for (int pass = 0; pass < 2; ++pass) {
      for (float mean : means) {
        for (int i = 0; i < 40; ++i) {
          const std::int32_t a = draw(sampler, cached, mean);
          const std::int32_t b = drawPoissonFromScratch(scratch, mean);
          ASSERT_EQ(a, b) << "seed " << seed << " mean " << mean << " draw " << i;
          ASSERT_TRUE(sameState(cached, scratch)) << "seed " << seed << " mean " << mean;
        }
      }
    }
  }
}

TEST(PoissonDraw, TableMethodIsPlainInversion) {
  for (std::int32_t seed : {5, 123, 4444}) {
    UniformStream stream;
    PlainUniformStream reference;
    setSeed(stream, seed);
    setSeed(reference, seed);
    PoissonSampler sampler;
    for (int i = 0; i <= 40; ++i) {
      const float mean = 0.25f * static_cast<float>(i);
      for (int j = 0; j < 200; ++j) {
        ASSERT_EQ(draw(sampler, stream, mean), referenceTableDraw(reference, mean)) << mean;
        ASSERT_TRUE(sameState(stream, reference));
      }
    }
  }
}

// Outside the domain the caller refuses: one uniform and a fixed answer, never a hang.
TEST(PoissonDraw, MeansOutsideTheDomain) {
  struct Case {
    float mean;
    std::int32_t result;
  };
  const Case cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
      {std::nextafter(0x1p30f, 0x1p31f), 1073741952},
      {1.5f * 0x1p30f, 1610612736},
      {0x1p31f, 2147483647},
      {std::numeric_limits<float>::max(), 2147483647},
      {std::numeric_limits<float>::infinity(), 2147483647},
  };
  for (const Case& c : cases) {
    UniformStream stream;
    setSeed(stream, 123);
    const UniformStream before = stream;
    PlainUniformStream scratch = uniformState(stream);
    PoissonSampler sampler;
    EXPECT_EQ(draw(sampler, stream, c.mean), c.result) << c.mean;
    EXPECT_EQ(uniformsBetween(before, stream), 1) << c.mean;
    EXPECT_EQ(drawPoissonFromScratch(scratch, c.mean), c.result) << c.mean;
  }
}

TEST(PoissonDraw, LargestMeanOfTheDomain) {
  UniformStream stream;
  setSeed(stream, 123);
  PoissonSampler sampler;
  for (int i = 0; i < 1000; ++i) {
    const std::int32_t k = draw(sampler, stream, 0x1p30f);
    ASSERT_GT(k, (1 << 30) - 30 * 32768);
    ASSERT_LT(k, (1 << 30) + 30 * 32768);
  }
}

// Counts of many draws against the Poisson probabilities: a chi-square statistic over cells
// with at least 10 expected draws (tails pooled), compared with its 1 - 3e-6 quantile
// (Wilson-Hilferty, z = 4.5). It checks the distribution, not particular numbers.
TEST(PoissonDraw, ChiSquareAgainstPoissonProbabilities) {
  const float means[] = {2.5f, 7.0f, 10.0f, 10.5f, 15.0f, 20.0f, 35.0f};
  constexpr int draws = 200000;
  UniformStream stream;
  setSeed(stream, 20240611);
  PoissonSampler sampler;
  for (float mean : means) {
    std::vector<double> observed(200, 0.0);
    for (int i = 0; i < draws; ++i) {
      const std::int32_t k = draw(sampler, stream, mean);
      ASSERT_GE(k, 0);
      observed[static_cast<std::size_t>(k < 199 ? k : 199)] += 1.0;
    }
    std::vector<double> probability(200);
    double total = 0.0;
    for (int k = 0; k < 199; ++k) {
      const double mu = mean;
      probability[static_cast<std::size_t>(k)] =
          std::exp(k * std::log(mu) - mu - std::lgamma(k + 1.0));
      total += probability[static_cast<std::size_t>(k)];
    }
    probability[199] = 1.0 - total;
    // Pool cells from the left until each holds 10 expected draws; the remainder joins the last.
    std::vector<double> cellObserved, cellExpected;
    double o = 0.0, e = 0.0;
    for (std::size_t k = 0; k < 200; ++k) {
      o += observed[k];
      e += probability[k] * draws;
      if (e >= 10.0) {
        cellObserved.push_back(o);
        cellExpected.push_back(e);
        o = e = 0.0;
      }
    }
    cellObserved.back() += o;
    cellExpected.back() += e;
    double chi2 = 0.0;
    for (std::size_t i = 0; i < cellObserved.size(); ++i) {
      const double diff = cellObserved[i] - cellExpected[i];
      chi2 += diff * diff / cellExpected[i];
    }
    const double df = static_cast<double>(cellObserved.size() - 1);
    const double w = 2.0 / (9.0 * df);
    const double limit = df * std::pow(1.0 - w + 4.5 * std::sqrt(w), 3.0);
    EXPECT_LT(chi2, limit) << "mean " << mean << " cells " << cellObserved.size();
  }
}

}  // namespace
}  // namespace vorlanth
