// Poisson variates: table-aided inversion for means up to 10, algorithm PD of Ahrens and Dieter
// (1982) above, with Leva's (1992) normal deviate and an exponential deviate by inversion.
//
// Every real is a float and every expression below is grouped exactly as the algorithm writes it
// (left to right unless parenthesised); with -ffp-contract=off the compiler keeps each rounding.
#include <algorithm>
#ifdef VORLANTH_COUNT_SAMPLER_BRANCHES
#include <atomic>
#endif
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "random/random.h"

namespace vorlanth {

namespace {

namespace pc = poisson_constants;

#ifdef VORLANTH_COUNT_SAMPLER_BRANCHES
std::atomic<std::uint64_t> branchCounts[samplerBranchCount];
#endif

// The sampler's exponential and logarithm: correctly rounded, so that no accept or reject
// decision depends on the C library of the machine.
float expSingle(float x) { return correctlyRoundedExp(x); }
float logSingle(float x) { return correctlyRoundedLog(x); }

// trunc(x) for a float that may lie outside the int32 range: saturates instead of the undefined
// conversion. Within the sampler's domain every argument is in range and this is plain trunc.
std::int32_t truncToInt(float x) {
  if (x >= 0x1p31f) return std::numeric_limits<std::int32_t>::max();
  if (x >= -0x1p31f) return static_cast<std::int32_t>(x);
  return std::numeric_limits<std::int32_t>::min();  // below -2^31, or NaN
}

// The defined answer for a mean outside the domain (see random.h): 0 for NaN, else trunc(mean).
std::int32_t outOfDomainValue(float mean) { return std::isnan(mean) ? 0 : truncToInt(mean); }

bool outOfDomain(float mean) { return !(mean <= largestPoissonMean); }

// 0! .. 9!, all exact in single precision.
constexpr float fact[10] = {1.0f,   1.0f,   2.0f,    6.0f,     24.0f,
                            120.0f, 720.0f, 5040.0f, 40320.0f, 362880.0f};

// mean^k for k in 0..9: binary powering in double, rounded to float once at the end.
float integerPower(float mean, std::int32_t k) {
  if (k == 0) return 1.0f;
  double r = 1.0;
  double b = mean;
  for (std::uint32_t bits = static_cast<std::uint32_t>(k);;) {
    if (bits & 1u) r = r * b;
    bits >>= 1;
    if (bits == 0) break;
    b = b * b;
  }
  return static_cast<float>(r);
}

// The per-mean values that step F reads.
struct HermiteTerms {
  float s, omega, c3, c2, c1, c0;
};

struct StepFValues {
  float px, py, fx, fy;
};

// Step F: px and py give the Poisson probability of k as py * e^px, fx and fy its normal
// approximation as fy * e^fx.
// k is never negative: step I passes trunc(G) of a G >= 0, and step E a trunc(mean + s * T) with
// T > -0.6744, which is positive for every mean above 10.
StepFValues stepF(const HermiteTerms& h, float mean, std::int32_t k, float kappa, float delta) {
  StepFValues f;
  if (k < 10) {
    VORLANTH_SAMPLER_BRANCH(stepFExact);
    f.px = -mean;
    f.py = integerPower(mean, k) / fact[k];
  } else {
    float del = pc::deltaNumerator / kappa;
    del = del - pc::deltaCorrection * del * del * del;
    const float v = delta / kappa;
    if (std::fabs(v) > pc::logBound) {
      VORLANTH_SAMPLER_BRANCH(stepFLogarithm);
      f.px = kappa * logSingle(1.0f + v) - delta - del;
    } else {
      VORLANTH_SAMPLER_BRANCH(stepFSeries);
      float p = pc::a[7];
      for (int i = 6; i >= 0; --i) p = p * v + pc::a[i];
      f.px = kappa * v * v * p - del;
    }
    f.py = pc::normalDensity / std::sqrt(kappa);
  }
  const float x = (0.5f - delta) / h.s;
  const float x2 = x * x;
  f.fx = -(0.5f * x2);
  f.fy = h.omega * (((h.c3 * x2 + h.c2) * x2 + h.c1) * x2 + h.c0);
  return f;
}

// Step P for a mean above 10 (s already set).
void setUpHermite(PoissonSampler& ps, float mean) {
  ps.omega = pc::normalDensity / ps.s;
  ps.b1 = pc::b1Numerator / mean;
  ps.b2 = pc::b2Factor * ps.b1 * ps.b1;
  ps.c3 = pc::c3Factor * ps.b1 * ps.b2;
  ps.c2 = ps.b2 - 15.0f * ps.c3;
  ps.c1 = ps.b1 - 6.0f * ps.b2 + 45.0f * ps.c3;
  ps.c0 = 1.0f - ps.b1 + 3.0f * ps.b2 - 15.0f * ps.c3;
  ps.c = pc::hatNumerator / mean;
}

void setUp(PoissonSampler& ps, float mean) {
  ps.meanBits = std::bit_cast<std::uint32_t>(mean);
  ps.valid = true;
  if (outOfDomain(mean)) {
    ps.method = PoissonMethod::outOfDomain;
    ps.outOfDomainResult = outOfDomainValue(mean);
  } else if (mean > pc::pdThreshold) {
    ps.method = PoissonMethod::pd;
    ps.s = std::sqrt(mean);
    ps.d = 6.0f * mean * mean;
    ps.l = truncToInt(mean - pc::lOffset);
    setUpHermite(ps, mean);
  } else {
    // Every mean from -infinity to 10 lands here; m must not convert a mean below 1.
    ps.method = PoissonMethod::table;
    ps.m = mean >= 1.0f ? static_cast<std::int32_t>(mean) : 1;
    ps.p0 = expSingle(-mean);
    float p = ps.p0;
    float q = ps.p0;
    ps.cumulative[0] = q;
    for (std::int32_t k = 1; k <= poissonTableSize; ++k) {
      p = p * mean / static_cast<float>(k);
      q = q + p;
      ps.cumulative[k] = q;
    }
  }
}

// The table method with the table already filled for the mean. The first uniform is searched
// from k = 0 (p0), as extending an empty table would: the result is the first k whose entry is
// at or above u. For a mean above 0 every term added is at least 0, so the entries never
// decrease and that k is the number of entries below u, counted without a branch per entry.
// For a mean of 0 or less, p0 = e^-mean is at least 1 and every uniform returns 0 before the
// count. Only after a uniform above the whole table (a count of 36) does the search start at
// m for uniforms above 0.458.
template <typename Stream>
std::int32_t drawTable(const PoissonSampler& ps, Stream& stream) {
  float u = nextSingle(stream);
  if (u <= ps.p0) return 0;
  std::int32_t below = 0;
  for (std::int32_t k = 0; k <= poissonTableSize; ++k) {
    below += static_cast<std::int32_t>(ps.cumulative[k] < u);
  }
  if (below <= poissonTableSize) return below;
  VORLANTH_SAMPLER_BRANCH(tableOverflow);
  for (;;) {
    u = nextSingle(stream);
    if (u <= ps.p0) return 0;
    const std::int32_t j = u <= pc::searchSplit ? 1 : ps.m;
    for (std::int32_t k = j; k <= poissonTableSize; ++k) {
      if (u <= ps.cumulative[k]) return k;
    }
  }
}

// The table method for a run of uniforms in the block, one draw per uniform: what drawTable
// gives for each, except 36 for a uniform above the whole table (where drawTable would go on to
// further uniforms). The draws do not depend on each other, so the loop runs across them, in
// vector registers as wide as the processor has (the comparisons are exact, so every width
// gives the same counts). The clones are chosen by an ifunc resolver while the program is being
// loaded, before ThreadSanitizer's runtime is up; a ThreadSanitizer build takes the default one.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void tableRun(const float* cumulative, float p0, const std::int32_t* z, std::int32_t* out,
              std::size_t count) {
  for (std::size_t j = 0; j < count; ++j) {
    const float u = singleFromZ(z[j]);
    std::int32_t below = 0;
    for (std::int32_t k = 0; k <= poissonTableSize; ++k) {
      below += static_cast<std::int32_t>(cumulative[k] < u);
    }
    out[j] = u <= p0 ? 0 : below;
  }
}

// drawTable for every entry of `out`, the block's uniforms taken a run at a time; `ends`, when
// given, receives the position after each draw.
void drawTableSeries(const PoissonSampler& ps, UniformStream& stream, std::span<std::int32_t> out,
                     std::uint64_t* ends) {
  const std::size_t n = out.size();
  std::size_t i = 0;
  while (i < n) {
    if (stream.position == uniformBlockSize) refillUniforms(stream);
    const std::size_t take =
        std::min(n - i, static_cast<std::size_t>(uniformBlockSize - stream.position));
    std::int32_t* run = out.data() + i;
    tableRun(ps.cumulative, ps.p0, stream.block + stream.position, run, take);
    std::size_t used = 0;
    while (used < take && run[used] <= poissonTableSize) ++used;
    if (ends != nullptr) {
      const std::uint64_t before = uniformsConsumed(stream);
      for (std::size_t j = 0; j < used; ++j) ends[i + j] = before + j + 1;
    }
    stream.position += static_cast<std::int32_t>(used);
    i += used;
    if (used < take) {  // a uniform above the table: that draw goes on uniform by uniform
      out[i] = drawTable(ps, stream);
      if (ends != nullptr) ends[i] = uniformsConsumed(stream);
      ++i;
    }
  }
}

// Step E and step H: the double-exponential hat, repeated until a sample is accepted.
template <typename Stream>
std::int32_t stepEH(const PoissonSampler& ps, Stream& stream, float mean) {
  const HermiteTerms h{ps.s, ps.omega, ps.c3, ps.c2, ps.c1, ps.c0};
  VORLANTH_SAMPLER_BRANCH(stepE);
  for (;;) {
    const float e = drawExponential(stream);
    float u = nextSingle(stream);
    u = u + (u - 1.0f);
    const float t = u >= 0.0f ? e + pc::laplaceCentre : -e + pc::laplaceCentre;
    if (t <= pc::tBound) {
      VORLANTH_SAMPLER_BRANCH(stepETRejected);
      continue;
    }
    const std::int32_t k = truncToInt(mean + ps.s * t);
    const float kappa = static_cast<float>(k);
    const float delta = mean - kappa;
    const StepFValues f = stepF(h, mean, k, kappa, delta);
    if (ps.c * std::fabs(u) > f.py * expSingle(f.px + e) - f.fy * expSingle(f.fx + e)) {
      VORLANTH_SAMPLER_BRANCH(stepERejected);
      continue;
    }
    return k;
  }
}

template <typename Stream>
std::int32_t drawPd(const PoissonSampler& ps, Stream& stream, float mean) {
  const float t = drawNormal(stream);
  const float g = mean + ps.s * t;
  if (g >= 0x1p30f) VORLANTH_SAMPLER_BRANCH(gFrom2To30);
  if (g >= 0.0f) {
    const std::int32_t k = truncToInt(g);
    if (k >= ps.l) return k;
    const float kappa = static_cast<float>(k);
    const float delta = mean - kappa;
    const float u = nextSingle(stream);
    if (ps.d * u >= delta * delta * delta) return k;
    const HermiteTerms h{ps.s, ps.omega, ps.c3, ps.c2, ps.c1, ps.c0};
    const StepFValues f = stepF(h, mean, k, kappa, delta);
    if (f.fy - u * f.fy <= f.py * expSingle(f.px - f.fx)) return k;
  } else {
    VORLANTH_SAMPLER_BRANCH(gNegative);
  }
  return stepEH(ps, stream, mean);
}

// Algorithm PD with its common paths decided ahead, for a run of the block at once. For every
// position j, what a draw starting at j comes to when Leva's quick bounds decide the normal
// deviate (the pair z[j], z[j + 1]) and the draw ends at step N or step Q (the uniform z[j + 2]):
//   k              accepted after two uniforms;
//   k | pdThree    accepted after three (k below pdThree, as g below 2^30 ensures);
//   pdReject       the pair falls outside Leva's outer bound: the draw starts again at j + 2;
//   pdSlow         anything else (Leva's logarithm, step F, the double-exponential hat, g out of
//                  range): the draw goes through drawPd from j.
// Each entry repeats drawPd's operations on its uniforms in the same order and grouping; the
// entries do not depend on each other, so the loop runs in vector registers as wide as the
// processor has, and division and conversion round alike at every width. Draws are then mostly
// a table look-up: the decisions no longer wait on a chain of dependent operations each, which
// is what a mispredicted branch of drawPd costs.
constexpr std::int32_t pdThree = 1 << 30;
constexpr std::int32_t pdReject = -1;
constexpr std::int32_t pdSlow = -2;

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void pdQuickRun(const PoissonSampler& ps, float mean, const std::int32_t* z, std::int32_t* out,
                std::size_t count) {
  const float s = ps.s;
  const float d = ps.d;
  const std::int32_t l = ps.l;
  for (std::size_t j = 0; j < count; ++j) {
    const float u = singleFromZ(z[j]);
    float v = singleFromZ(z[j + 1]);
    v = pc::levaWidth * (v - 0.5f);
    const float alpha = u - pc::levaS;
    const float beta = std::fabs(v) - pc::levaT;
    const float h = alpha * alpha + beta * (pc::levaA * beta - pc::levaB * alpha);
    const float t = v / u;
    const float g = mean + s * t;
    // Bitwise rather than logical operators throughout: no branch in the loop, so that it
    // vectorises; every operand is computed either way.
    // Out of range, the conversion takes the mean in place of g (the entry is then left to
    // drawPd): a value known only at run time, so that the compiler keeps one conversion for
    // both cases instead of a branch around it.
    const bool inRange = (g >= 0.0f) & (g < 0x1p30f);
    const std::int32_t k = static_cast<std::int32_t>(inRange ? g : mean);
    const float kappa = static_cast<float>(k);
    const float delta = mean - kappa;
    const bool stepN = k >= l;
    const bool stepQ = d * singleFromZ(z[j + 2]) >= delta * delta * delta;
    const bool decided = (h < pc::levaInner) & inRange & (stepN | stepQ);
    const std::int32_t accepted = stepN ? k : (k | pdThree);
    const std::int32_t r = decided ? accepted : pdSlow;
    out[j] = h > pc::levaOuter ? pdReject : r;
  }
}

// drawPd for every entry of `out`, through pdQuickRun's decisions where they reach; `ends`, when
// given, receives the position after each draw.
void drawPdSeries(const PoissonSampler& ps, UniformStream& stream, float mean,
                  std::span<std::int32_t> out, std::uint64_t* ends) {
  // Decisions for positions [quickFrom, quickEnd) of block number quickBlock. An entry reads
  // three uniforms, so the last two positions of a block are left to drawPd.
  alignas(64) std::int32_t quick[uniformBlockSize];
  constexpr std::int32_t lastQuick = uniformBlockSize - 2;
  std::uint64_t quickBlock = 0;
  std::int32_t quickFrom = 0;
  std::int32_t quickEnd = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (;;) {
      if (stream.position == uniformBlockSize) refillUniforms(stream);
      const std::int32_t p = stream.position;
      if (p >= lastQuick) {
        out[i] = drawPd(ps, stream, mean);
        break;
      }
      if (stream.blocksMade != quickBlock || p < quickFrom || p >= quickEnd) {
        // Enough for the draws left (about 2.3 uniforms each), so that a short series does not
        // pay for a whole block.
        const std::size_t want = 3 * (out.size() - i) + 64;
        quickBlock = stream.blocksMade;
        quickFrom = p;
        quickEnd = static_cast<std::int32_t>(
            std::min<std::size_t>(static_cast<std::size_t>(lastQuick), p + want));
        pdQuickRun(ps, mean, stream.block + p, quick + p, static_cast<std::size_t>(quickEnd - p));
      }
      const std::int32_t r = quick[p];
      if (r >= 0) {
        out[i] = r & (pdThree - 1);
        stream.position = p + 2 + (r >> 30);
        break;
      }
      if (r == pdReject) {
        stream.position = p + 2;
        continue;
      }
      out[i] = drawPd(ps, stream, mean);
      break;
    }
    if (ends != nullptr) ends[i] = uniformsConsumed(stream);
  }
}

// The sampler set up for `mean`, unless it is already.
void useMean(PoissonSampler& sampler, float mean) {
  if (!sampler.valid || sampler.meanBits != std::bit_cast<std::uint32_t>(mean)) {
    setUp(sampler, mean);
  }
}

// One draw by the sampler's method, set up for `mean` already.
template <typename Stream>
std::int32_t drawWithSetUp(const PoissonSampler& sampler, Stream& stream, float mean) {
  switch (sampler.method) {
    case PoissonMethod::table:
      return drawTable(sampler, stream);
    case PoissonMethod::pd:
      return drawPd(sampler, stream, mean);
    case PoissonMethod::outOfDomain:
      break;
  }
  nextSingle(stream);
  return sampler.outOfDomainResult;
}

// A series on the bulk stream, set up for `mean` already: each method takes the block's uniforms
// a run at a time. `ends`, when given, receives the position after each draw.
void drawBulkSeries(const PoissonSampler& sampler, UniformStream& stream, float mean,
                    std::span<std::int32_t> out, std::uint64_t* ends) {
  switch (sampler.method) {
    case PoissonMethod::table:
      drawTableSeries(sampler, stream, out, ends);
      return;
    case PoissonMethod::pd:
      drawPdSeries(sampler, stream, mean, out, ends);
      return;
    case PoissonMethod::outOfDomain:
      for (std::size_t i = 0; i < out.size(); ++i) {
        nextSingle(stream);
        out[i] = sampler.outOfDomainResult;
        if (ends != nullptr) ends[i] = uniformsConsumed(stream);
      }
      return;
  }
}

}  // namespace

#ifdef VORLANTH_COUNT_SAMPLER_BRANCHES
void noteSamplerBranch(SamplerBranch branch) {
  branchCounts[static_cast<std::size_t>(branch)].fetch_add(1, std::memory_order_relaxed);
}

std::array<std::uint64_t, samplerBranchCount> samplerBranchCounts() {
  std::array<std::uint64_t, samplerBranchCount> counts{};
  for (std::size_t b = 0; b < samplerBranchCount; ++b) {
    counts[b] = branchCounts[b].load(std::memory_order_relaxed);
  }
  return counts;
}
#endif

template <typename Stream>
float drawNormal(Stream& stream) {
  for (;;) {
    const float u = nextSingle(stream);
    float v = nextSingle(stream);
    v = pc::levaWidth * (v - 0.5f);
    const float alpha = u - pc::levaS;
    const float beta = std::fabs(v) - pc::levaT;
    const float h = alpha * alpha + beta * (pc::levaA * beta - pc::levaB * alpha);
    if (h < pc::levaInner) return v / u;
    if (h > pc::levaOuter) continue;
    VORLANTH_SAMPLER_BRANCH(levaLogarithm);
    if (v * v < -(4.0f * u * u * logSingle(u))) return v / u;
  }
}

template <typename Stream>
float drawExponential(Stream& stream) {
  float r;
  do {
    r = nextSingle(stream);
  } while (!(r > 0.0f));
  return -logSingle(r);
}

template <typename Stream>
void drawSeries(PoissonSampler& sampler, Stream& stream, float mean, std::span<std::int32_t> out) {
  useMean(sampler, mean);
  if constexpr (std::is_same_v<Stream, UniformStream>) {
    drawBulkSeries(sampler, stream, mean, out, nullptr);
  } else {
    for (std::int32_t& k : out) k = drawWithSetUp(sampler, stream, mean);
  }
}

void drawSeriesNoting(PoissonSampler& sampler, UniformStream& stream, float mean,
                      std::span<std::int32_t> out, std::span<std::uint64_t> ends) {
  useMean(sampler, mean);
  drawBulkSeries(sampler, stream, mean, out, ends.data());
}

template <typename Stream>
std::int32_t draw(PoissonSampler& sampler, Stream& stream, float mean) {
  useMean(sampler, mean);
  return drawWithSetUp(sampler, stream, mean);
}

// Step by step as the algorithm is written: the table is built afresh in every call and step P
// is worked out when it is reached.
template <typename Stream>
std::int32_t drawPoissonFromScratch(Stream& stream, float mean) {
  if (outOfDomain(mean)) {
    nextSingle(stream);
    return outOfDomainValue(mean);
  }
  if (!(mean > pc::pdThreshold)) {
    const std::int32_t m = mean >= 1.0f ? static_cast<std::int32_t>(mean) : 1;
    const float p0 = expSingle(-mean);
    float p = p0;
    float q = p0;
    float table[poissonTableSize + 1];  // entries 1..35
    std::int32_t filled = 0;
    for (;;) {
      const float u = nextSingle(stream);
      if (u <= p0) return 0;
      if (filled > 0) {
        const std::int32_t j = u <= pc::searchSplit ? 1 : (filled < m ? filled : m);
        for (std::int32_t k = j; k <= filled; ++k) {
          if (u <= table[k]) return k;
        }
        if (filled == poissonTableSize) continue;
      }
      for (std::int32_t k = filled + 1; k <= poissonTableSize; ++k) {
        p = p * mean / static_cast<float>(k);
        q = q + p;
        table[k] = q;
        if (u <= q) {
          filled = k;
          return k;
        }
      }
      filled = poissonTableSize;
    }
  }

  const float s = std::sqrt(mean);
  const float d = 6.0f * mean * mean;
  const std::int32_t l = truncToInt(mean - pc::lOffset);
  const float t = drawNormal(stream);
  const float g = mean + s * t;
  std::int32_t k = 0;
  float u = 0.0f;
  if (g >= 0.0f) {
    k = truncToInt(g);
    if (k >= l) return k;
    const float kappa = static_cast<float>(k);
    const float delta = mean - kappa;
    u = nextSingle(stream);
    if (d * u >= delta * delta * delta) return k;
  }
  PoissonSampler p;  // step P's quantities, in a fresh record
  p.s = s;
  setUpHermite(p, mean);
  const HermiteTerms h{s, p.omega, p.c3, p.c2, p.c1, p.c0};
  if (g >= 0.0f) {
    const float kappa = static_cast<float>(k);
    const float delta = mean - kappa;
    const StepFValues f = stepF(h, mean, k, kappa, delta);
    if (f.fy - u * f.fy <= f.py * expSingle(f.px - f.fx)) return k;
  }
  for (;;) {
    const float e = drawExponential(stream);
    u = nextSingle(stream);
    u = u + (u - 1.0f);
    const float tt = u >= 0.0f ? e + pc::laplaceCentre : -e + pc::laplaceCentre;
    if (tt <= pc::tBound) continue;
    k = truncToInt(mean + s * tt);
    const float kappa = static_cast<float>(k);
    const float delta = mean - kappa;
    const StepFValues f = stepF(h, mean, k, kappa, delta);
    if (p.c * std::fabs(u) > f.py * expSingle(f.px + e) - f.fy * expSingle(f.fx + e)) continue;
    return k;
  }
}

// The run's stream and the plain one, which the tests and the plain build use.
#define VORLANTH_INSTANTIATE(Stream)                                                          \
  template std::int32_t draw<Stream>(PoissonSampler&, Stream&, float);                        \
  template void drawSeries<Stream>(PoissonSampler&, Stream&, float, std::span<std::int32_t>); \
  template std::int32_t drawPoissonFromScratch<Stream>(Stream&, float);                       \
  template float drawNormal<Stream>(Stream&);                                                 \
  template float drawExponential<Stream>(Stream&);
VORLANTH_INSTANTIATE(UniformStream)
VORLANTH_INSTANTIATE(PlainUniformStream)
#undef VORLANTH_INSTANTIATE

}  // namespace vorlanth
