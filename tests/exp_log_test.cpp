// The sampler's exponential and logarithm: correctly rounded on a sample of every float they
// take, exact on the hardest arguments, and the documented answers at the edges.
//
// The full proof is the exhaustive check (tests/exhaustive, label "exhaustive"); this is its
// quick form for every build, without MPFR.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "random/random.h"

namespace vorlanth {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }
float floatOf(std::uint32_t b) { return std::bit_cast<float>(b); }

struct Case {
  std::uint32_t argument;
  std::uint32_t result;  // the correctly rounded result, from MPFR
};

// Arguments whose exact e^x or ln x lies closest to a midpoint between two floats, found by the
// exhaustive check (the "hard" lines it prints), with the correctly rounded results (confirmed
// with 300-bit arithmetic in mpmath as well). A double evaluation that is not accurate enough
// goes wrong here first; the log table holds every argument of its exception table.
constexpr Case hardExp[] = {
    {0xC16912CDu,
     0x34FD331Bu},  // -0x1.d2259ap+3 -> 0x1.fa6636p-22 (1.42e-16 of the value from a midpoint)
    {0xBBF0EDF1u,
     0x3F7E1FE9u},  // -0x1.e1dbe2p-8 -> 0x1.fc3fd2p-1 (2.71e-16 of the value from a midpoint)
    {0xBAE0E25Cu,
     0x3F7F8FA7u},  // -0x1.c1c4b8p-10 -> 0x1.ff1f4ep-1 (4e-16 of the value from a midpoint)
    {0xB3000000u, 0x3F800000u},  // -0x1p-25 -> 0x1p+0 (4.44e-16 of the value from a midpoint)
    {0x377EFF81u,
     0x3F800080u},  // 0x1.fdff02p-17 -> 0x1.0001p+0 (6.06e-16 of the value from a midpoint)
    {0x40315B33u,
     0x417FA47Du},  // 0x1.62b666p+1 -> 0x1.ff48fap+3 (6.36e-16 of the value from a midpoint)
    {0x4001B249u,
     0x40F2CD14u},  // 0x1.036492p+1 -> 0x1.e59a28p+2 (7.45e-16 of the value from a midpoint)
    {0x39C6BE5Bu,
     0x3F800C6Du},  // 0x1.8d7cb6p-12 -> 0x1.0018dap+0 (9.1e-16 of the value from a midpoint)
    {0x38E69CC1u,
     0x3F80039Au},  // 0x1.cd3982p-14 -> 0x1.000734p+0 (9.61e-16 of the value from a midpoint)
    {0x383A3EF1u,
     0x3F800175u},  // 0x1.747de2p-15 -> 0x1.0002eap+0 (1.01e-15 of the value from a midpoint)
    {0xBC2A461Au,
     0x3F7D5A6Eu},  // -0x1.548c34p-7 -> 0x1.fab4dcp-1 (1.07e-15 of the value from a midpoint)
    {0x3D1A274Eu,
     0x3F84E8BAu},  // 0x1.344e9cp-5 -> 0x1.09d174p+0 (1.09e-15 of the value from a midpoint)
};
constexpr Case hardLog[] = {
    {0x65D890D3u,
     0x4254D1F9u},  // 0x1.b121a6p+76 -> 0x1.a9a3f2p+5 (4.04e-18 of the value from a midpoint)
    {0x4C5D65A5u,
     0x418F034Bu},  // 0x1.bacb4ap+25 -> 0x1.1e0696p+4 (8.83e-18 of the value from a midpoint)
    {0x4D604EBEu,
     0x419A352Cu},  // 0x1.c09d7cp+27 -> 0x1.346a58p+4 (1.41e-17 of the value from a midpoint)
    {0x66A8C860u,
     0x42595E46u},  // 0x1.5190cp+78 -> 0x1.b2bc8cp+5 (3.04e-17 of the value from a midpoint)
    {0x1F116AB8u,
     0xC233B53Eu},  // 0x1.22d57p-65 -> -0x1.676a7cp+5 (3.6e-17 of the value from a midpoint)
    {0x41178FEBu,
     0x400FE5E7u},  // 0x1.2f1fd6p+3 -> 0x1.1fcbcep+1 (3.66e-17 of the value from a midpoint)
    {0x3C413D3Au,
     0xC08E158Fu},  // 0x1.827a74p-7 -> -0x1.1c2b1ep+2 (6.16e-17 of the value from a midpoint)
    {0x6F31A8ECu,
     0x42845A89u},  // 0x1.6351d8p+95 -> 0x1.08b512p+6 (9.8e-17 of the value from a midpoint)
    {0x38DCBE38u,
     0xC1128BA4u},  // 0x1.b97c7p-14 -> -0x1.251748p+3 (1.07e-16 of the value from a midpoint)
    {0x5EE8984Eu,
     0x422E4A21u},  // 0x1.d1309cp+62 -> 0x1.5c9442p+5 (1.24e-16 of the value from a midpoint)
    {0x4665A9A6u,
     0x41198725u},  // 0x1.cb534cp+13 -> 0x1.330e4ap+3 (1.35e-16 of the value from a midpoint)
};

TEST(ExpLog, HardestArgumentsRoundCorrectly) {
  for (const Case& c : hardExp) {
    EXPECT_EQ(bitsOf(correctlyRoundedExp(floatOf(c.argument))), c.result)
        << "exp(" << floatOf(c.argument) << ")";
  }
  for (const Case& c : hardLog) {
    EXPECT_EQ(bitsOf(correctlyRoundedLog(floatOf(c.argument))), c.result)
        << "log(" << floatOf(c.argument) << ")";
  }
}

// The nearest float to a long double reference that lies farther than 2^-56 of itself from every
// midpoint (the reference is accurate to a few units of 2^-63 with x87 and binary128 alike);
// false when the reference cannot decide.
bool nearestFloat(long double value, float& nearest) {
  nearest = static_cast<float>(value);
  const long double below = std::nextafter(nearest, -inf);
  const long double above = std::nextafter(nearest, inf);
  const long double d =
      std::fmin(std::fabs(value - (below + nearest) / 2), std::fabs(value - (above + nearest) / 2));
  return d > 0x1p-56L * std::fabs(value);
}

// A regular sample of the floats the sampler can pass, about 3.5 million arguments in all.
TEST(ExpLog, SampledArgumentsRoundCorrectly) {
  struct Range {
    const char* name;
    bool isExp;
    std::uint32_t sign;         // 0 or the sign bit
    std::uint32_t first, last;  // bit patterns of the magnitudes, inclusive
    std::uint32_t stride;
  };
  // exp: magnitudes from 2^-26 to 87 below zero and to 88 above, short of the flush to zero and
  // the overflow, which the edge cases below hold; log: every positive normal float, which holds
  // (0, 1] and all of step F's 1 + v.
  const Range ranges[] = {
      {"exp", true, 0x80000000u, bitsOf(0x1p-26f), bitsOf(87.0f), 401},
      {"exp", true, 0, bitsOf(0x1p-26f), bitsOf(88.0f), 401},
      {"log", false, 0, bitsOf(0x1p-126f), bitsOf(std::numeric_limits<float>::max()), 1009},
  };
  int undecided = 0, checked = 0;
  for (const Range& r : ranges) {
    int wrong = 0;
    for (std::uint64_t b = r.first; b <= r.last; b += r.stride) {
      const float x = floatOf(static_cast<std::uint32_t>(b) | r.sign);
      const long double ref =
          r.isExp ? std::exp(static_cast<long double>(x)) : std::log(static_cast<long double>(x));
      if (ref == 0) continue;  // ln 1
      float expected;
      if (!nearestFloat(ref, expected)) {
        ++undecided;
        continue;
      }
      ++checked;
      const float ours = r.isExp ? correctlyRoundedExp(x) : correctlyRoundedLog(x);
      if (bitsOf(ours) != bitsOf(expected) && ++wrong <= 5) {
        ADD_FAILURE() << r.name << "(" << std::hexfloat << x << ") = " << ours << ", expected "
                      << expected;
      }
    }
  }
  EXPECT_GT(checked, 3000000);
  EXPECT_LE(undecided, 2);  // about one float in 2^31 lies that close to a midpoint
}

// The edges, by the rules the header documents: flush to zero below 2^-126 and denormal
// arguments read as zero, as in the run's floating-point mode.
TEST(ExpLog, EdgesFollowTheRunsFloatingPointMode) {
  struct Edge {
    bool isExp;
    float x;
    float expected;
  };
  const float denormal = 0x1p-140f;
  const Edge edges[] = {
      {true, 0.0f, 1.0f},
      {true, -0.0f, 1.0f},
      {true, denormal, 1.0f},
      {true, -denormal, 1.0f},
      {true, 0x1p-25f, 1.0f},           // e^x - 1 just below half a unit above 1
      {true, -0x1p-25f, 1.0f},          // 1 - 2^-25 + ...: above the midpoint below 1
      {true, 0x1p-24f, 0x1.000002p0f},  // 1 + 2^-24 + ...: above the midpoint
      {true, 88.72283172607421875f, 0x1.ffff08p127f},  // the largest x with a finite e^x
      {true, 88.72283935546875f, inf},
      {true, 1000.0f, inf},
      {true, inf, inf},
      {true, -87.33654022216796875f, 0x1.00004cp-126f},  // the smallest x with a normal e^x
      {true, -87.3365478515625f, 0.0f},
      {true, -100.0f, 0.0f},
      {true, -inf, 0.0f},
      {false, 1.0f, 0.0f},
      {false, 0.0f, -inf},
      {false, -0.0f, -inf},
      {false, denormal, -inf},
      {false, 0x1p-126f, -87.3365478515625f},
      {false, inf, inf},
      {false, 2.0f, 0.693147182f},
  };
  for (const Edge& e : edges) {
    const float got = e.isExp ? correctlyRoundedExp(e.x) : correctlyRoundedLog(e.x);
    EXPECT_EQ(bitsOf(got), bitsOf(e.expected))
        << (e.isExp ? "exp(" : "log(") << std::hexfloat << e.x << ") = " << got;
  }
  for (const float x : {-1.0f, -denormal - 1.0f, -inf, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(correctlyRoundedLog(x))) << x;
  }
  EXPECT_TRUE(std::isnan(correctlyRoundedExp(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace vorlanth
