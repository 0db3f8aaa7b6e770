// Every float through correctlyRoundedExp and correctlyRoundedLog, checked against the correctly
// rounded result.
//
// The correct result of an argument is decided in one of three ways:
//   - by the documented rules where there is nothing to compute: NaN, infinities, zeros,
//     denormal arguments (read as zero), negative logarithms, exponentials beyond overflow or
//     below the flush to zero;
//   - by the long double exp or log of the C library, when that value lies farther than
//     2^-56 of itself from every midpoint between two floats: it is accurate to a few units of
//     2^-63, so the nearest float to it is the nearest float to the exact value;
//   - by MPFR, correctly rounded to 24 bits, for every other argument: those near a midpoint,
//     and all exponentials whose result lies within a factor 2^8 of the overflow or underflow
//     threshold.
// A sample of the long double values is itself held to MPFR at 128 bits, so that the 2^-56
// margin rests on a measurement here and not only on the library's documentation.
//
// Prints every argument that is wrong (the lines to put in the exception tables), the arguments
// whose exact result lies closest to a midpoint (the hardest cases, for the sampled test of the
// ordinary suite), and a summary. Exits 1 when anything is wrong.
//
// Usage: vorlanth_exp_log_exhaustive [exp|log|both]   (both by default)
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "random/random.h"
#include "run/run.h"

namespace {

using vorlanth::correctlyRoundedExp;
using vorlanth::correctlyRoundedLog;

enum class Function { exp, log };

constexpr long double margin = 0x1p-56L;
constexpr long double sampleBound = 0x1p-60L;  // measured error of the long double reference
constexpr std::uint32_t sampleEvery = 4093;

std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }
float floatOf(std::uint32_t b) { return std::bit_cast<float>(b); }
bool isDenormalOrZero(std::uint32_t b) { return (b & 0x7FFFFFFFu) < 0x00800000u; }

// A correct result by rule, or nullopt-like false when it has to be computed.
bool resultByRule(Function f, std::uint32_t b, float& result) {
  const float x = floatOf(b);
  if (x != x) {
    result = x;
    return true;
  }
  if (f == Function::exp) {
    if (isDenormalOrZero(b)) return (result = 1.0f), true;
    if (x == std::numeric_limits<float>::infinity() || x >= 89.0f) {
      return (result = std::numeric_limits<float>::infinity()), true;
    }
    if (x <= -104.0f) return (result = 0.0f), true;  // e^-104 < 2^-150
    return false;
  }
  if (isDenormalOrZero(b)) return (result = -std::numeric_limits<float>::infinity()), true;
  if (b >> 31) return (result = std::numeric_limits<float>::quiet_NaN()), true;
  if (x == std::numeric_limits<float>::infinity()) return (result = x), true;
  return false;
}

// The correctly rounded result with an unbounded exponent range, then the run's flush to zero
// below 2^-126 and infinity from 2^128 on.
float resultByMpfr(Function f, float x, mpfr_t scratch) {
  mpfr_set_flt(scratch, x, MPFR_RNDN);
  if (f == Function::exp) {
    mpfr_exp(scratch, scratch, MPFR_RNDN);
  } else {
    mpfr_log(scratch, scratch, MPFR_RNDN);
  }
  // scratch now holds the exact result rounded to 24 bits (precision of scratch).
  if (mpfr_zero_p(scratch)) return 0.0f;
  const long exponent = mpfr_get_exp(scratch);  // value = m * 2^exponent, 0.5 <= |m| < 1
  if (exponent > 128) return mpfr_signbit(scratch) ? -INFINITY : INFINITY;
  if (exponent < -125) return 0.0f;         // below 2^-126
  return mpfr_get_flt(scratch, MPFR_RNDN);  // exact: 24 bits, normal range
}

// Distance, relative to |value|, from value to the nearest midpoint between two floats, with
// the float nearest to value. Only for values well inside the normal float range.
long double distanceToMidpoint(long double value, float& nearest) {
  nearest = static_cast<float>(value);
  const float below = std::nextafter(nearest, -INFINITY);
  const float above = std::nextafter(nearest, INFINITY);
  const long double midBelow = (static_cast<long double>(below) + nearest) / 2;
  const long double midAbove = (static_cast<long double>(above) + nearest) / 2;
  const long double d = std::min(std::fabs(value - midBelow), std::fabs(value - midAbove));
  return d / std::fabs(value);
}

struct HardCase {
  long double distance;
  std::uint32_t argument;
  std::uint32_t result;
};

struct Tally {
  std::uint64_t checked = 0, byRule = 0, byMpfr = 0, sampled = 0;
  long double worstSample = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wrong;  // argument, correct result
  std::vector<HardCase> hardest;                               // kept short, closest first
};

constexpr std::size_t hardestKept = 12;

void keepHard(Tally& t, HardCase c) {
  t.hardest.push_back(c);
  std::sort(t.hardest.begin(), t.hardest.end(),
            [](const HardCase& a, const HardCase& b) { return a.distance < b.distance; });
  if (t.hardest.size() > hardestKept) t.hardest.pop_back();
}

void checkRange(Function f, std::uint64_t from, std::uint64_t to, Tally& t) {
  vorlanth::setRunFloatingPointMode();
  mpfr_t scratch, precise;
  mpfr_init2(scratch, 24);
  mpfr_init2(precise, 128);
  for (std::uint64_t i = from; i < to; ++i) {
    const std::uint32_t b = static_cast<std::uint32_t>(i);
    const float x = floatOf(b);
    const float ours = f == Function::exp ? correctlyRoundedExp(x) : correctlyRoundedLog(x);
    float expected;
    ++t.checked;
    if (resultByRule(f, b, expected)) {
      ++t.byRule;
    } else if (f == Function::exp && (x < -82.0f || x > 83.0f)) {
      // Near overflow and flush to zero: MPFR decides, with the thresholds applied to it.
      expected = resultByMpfr(f, x, scratch);
      ++t.byMpfr;
    } else {
      const long double ld = f == Function::exp ? std::exp(static_cast<long double>(x))
                                                : std::log(static_cast<long double>(x));
      if (i % sampleEvery == 0 && ld != 0) {
        mpfr_set_flt(precise, x, MPFR_RNDN);
        if (f == Function::exp) {
          mpfr_exp(precise, precise, MPFR_RNDN);
        } else {
          mpfr_log(precise, precise, MPFR_RNDN);
        }
        mpfr_t diff;
        mpfr_init2(diff, 128);
        mpfr_set_ld(diff, ld, MPFR_RNDN);
        mpfr_sub(diff, diff, precise, MPFR_RNDN);
        mpfr_div(diff, diff, precise, MPFR_RNDN);
        const long double rel = std::fabs(mpfr_get_ld(diff, MPFR_RNDN));
        mpfr_clear(diff);
        t.worstSample = std::max(t.worstSample, rel);
        ++t.sampled;
      }
      float nearest = 0.0f;
      const long double d = ld == 0 ? 0 : distanceToMidpoint(ld, nearest);
      if (ld != 0 && d > margin) {
        expected = nearest;
      } else {
        expected = resultByMpfr(f, x, scratch);
        ++t.byMpfr;
      }
      if (ld != 0 && (t.hardest.size() < hardestKept || d < t.hardest.back().distance)) {
        keepHard(t, {d, b, bitsOf(expected)});
      }
    }
    const bool same = bitsOf(ours) == bitsOf(expected) || (ours != ours && expected != expected);
    if (!same) t.wrong.emplace_back(b, bitsOf(expected));
  }
  mpfr_clear(scratch);
  mpfr_clear(precise);
}

bool checkFunction(Function f, unsigned threads) {
  const char* name = f == Function::exp ? "exp" : "log";
  const auto start = std::chrono::steady_clock::now();
  // Interleaved blocks, so that both threads get a share of the expensive ranges.
  constexpr std::uint64_t block = 1u << 20;
  constexpr std::uint64_t blocks = (std::uint64_t{1} << 32) / block;
  std::atomic<std::uint64_t> next{0};
  std::vector<Tally> tallies(threads);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < threads; ++w) {
    pool.emplace_back([&, w] {
      for (std::uint64_t n; (n = next.fetch_add(1)) < blocks;) {
        checkRange(f, n * block, (n + 1) * block, tallies[w]);
      }
    });
  }
  for (auto& th : pool) th.join();
  Tally all;
  for (const Tally& t : tallies) {
    all.checked += t.checked;
    all.byRule += t.byRule;
    all.byMpfr += t.byMpfr;
    all.sampled += t.sampled;
    all.worstSample = std::max(all.worstSample, t.worstSample);
    all.wrong.insert(all.wrong.end(), t.wrong.begin(), t.wrong.end());
    for (const HardCase& c : t.hardest) keepHard(all, c);
  }
  std::sort(all.wrong.begin(), all.wrong.end());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (const auto& [arg, res] : all.wrong) {
    std::printf("%s wrong: {0x%08" PRIX32 "u, 0x%08" PRIX32 "u},  // %a -> %a\n", name, arg, res,
                static_cast<double>(floatOf(arg)), static_cast<double>(floatOf(res)));
  }
  for (const HardCase& c : all.hardest) {
    std::printf("%s hard: {0x%08" PRIX32 "u, 0x%08" PRIX32
                "u},  // %a -> %a, %.3Lg from a midpoint\n",
                name, c.argument, c.result, static_cast<double>(floatOf(c.argument)),
                static_cast<double>(floatOf(c.result)), c.distance);
  }
  const bool referenceOk = all.worstSample < sampleBound;
  std::printf("%s: %" PRIu64 " floats, %" PRIu64 " by rule, %" PRIu64
              " by MPFR, %zu wrong; long double "
              "reference sampled %" PRIu64
              " times, worst relative error %.3Lg (bound %.3Lg)%s; %.1f s\n",
              name, all.checked, all.byRule, all.byMpfr, all.wrong.size(), all.sampled,
              all.worstSample, sampleBound, referenceOk ? "" : " EXCEEDED", seconds);
  return all.wrong.empty() && referenceOk;
}

}  // namespace

int main(int argc, char** argv) {
  const char* which = argc > 1 ? argv[1] : "both";
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  bool ok = true;
  if (std::strcmp(which, "log") != 0) ok = checkFunction(Function::exp, threads) && ok;
  if (std::strcmp(which, "exp") != 0) ok = checkFunction(Function::log, threads) && ok;
  std::printf("%s\n", ok ? "PASSED" : "FAILED");
  return ok ? 0 : 1;
}
