// The combined generator of L'Ecuyer (1988): seeding, and the block kernels of the bulk stream.
//
// A block holds the next uniformBlockSize values of the sequence. Lane j of row r is the
// generator at position 64 r + j + 1 after the block's base state; each row is the one before
// multiplied, per lane and per component, by a^64 mod m. The products of two values below 2^31
// are exact in 64 bits and reduced with 2^31 = c (mod m), c = 2^31 - m (85 and 249): two folds
// p = (p mod 2^31) + (p div 2^31) c bring p below 2^31 + 2^16 < 2 m, and one conditional
// subtraction of m finishes. The kernels differ only in how many lanes one instruction handles.
#include <algorithm>
#include <iterator>

#include "random/random.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORLANTH_X86 1
#endif

namespace vorlanth {

namespace {

constexpr std::uint32_t m1 = 2147483563, a1 = 40014;
constexpr std::uint32_t m2 = 2147483399, a2 = 40692;
// 2^31 - m: what 2^31 is congruent to.
constexpr std::uint32_t c1 = 85, c2 = 249;
static_assert(m1 + c1 == 0x80000000u && m2 + c2 == 0x80000000u);
constexpr std::uint32_t low31 = 0x7FFFFFFFu;

// The seed's fold: 2147483562 = m1 - 1, and a multiple of it maps to 2147483562, not 0.
constexpr std::uint32_t seedModulus = 2147483562u;
constexpr std::int32_t initialS2 = 2147483398;

constexpr std::uint32_t powerMod(std::uint64_t a, std::uint64_t e, std::uint64_t m) {
  std::uint64_t r = 1;
  for (; e > 0; e >>= 1) {
    if (e & 1) r = r * a % m;
    a = a * a % m;
  }
  return static_cast<std::uint32_t>(r);
}

// a^64: one row to the next. a^blockSize: one block's base to the next.
constexpr std::uint32_t rowMultiplier1 = powerMod(a1, uniformLanes, m1);
constexpr std::uint32_t rowMultiplier2 = powerMod(a2, uniformLanes, m2);
constexpr std::uint32_t blockMultiplier1 = powerMod(a1, uniformBlockSize, m1);
constexpr std::uint32_t blockMultiplier2 = powerMod(a2, uniformBlockSize, m2);

inline std::uint32_t mulMod(std::uint32_t x, std::uint32_t a, std::uint32_t m, std::uint32_t c) {
  std::uint64_t p = static_cast<std::uint64_t>(x) * a;  // below 2^62
  p = (p & low31) + (p >> 31) * c;                      // below 2^31 + 2^39
  p = (p & low31) + (p >> 31) * c;                      // below 2^31 + 2^16
  if (p >= m) p -= m;
  return static_cast<std::uint32_t>(p);
}

// z = s1 - s2, folded into 1 .. m1 - 1.
inline std::int32_t combine(std::uint32_t s1, std::uint32_t s2) {
  std::int32_t z = static_cast<std::int32_t>(s1) - static_cast<std::int32_t>(s2);
  if (z <= 0) z += static_cast<std::int32_t>(m1 - 1);
  return z;
}

void scalarKernel(std::uint32_t* lane1, std::uint32_t* lane2, std::int32_t* block) {
  for (std::int32_t row = 0; row < uniformBlockSize; row += uniformLanes) {
    for (std::int32_t j = 0; j < uniformLanes; ++j) {
      block[row + j] = combine(lane1[j], lane2[j]);
      lane1[j] = mulMod(lane1[j], rowMultiplier1, m1, c1);
      lane2[j] = mulMod(lane2[j], rowMultiplier2, m2, c2);
    }
  }
}

#ifdef VORLANTH_X86

// Eight lanes: the even ones multiplied in place, the odd ones shifted down, then both reduced
// in 64-bit halves and put back together. The last subtraction is min(p, p - m) on 32 bits: p
// is below 2^32, and p - m wraps above p exactly when p < m.
__attribute__((target("avx2"))) inline __m256i reduce256(__m256i p, __m256i c) {
  const __m256i low = _mm256_set1_epi64x(low31);
  p = _mm256_add_epi64(_mm256_and_si256(p, low), _mm256_mul_epu32(_mm256_srli_epi64(p, 31), c));
  return _mm256_add_epi64(_mm256_and_si256(p, low), _mm256_mul_epu32(_mm256_srli_epi64(p, 31), c));
}

__attribute__((target("avx2"))) inline __m256i mulMod256(__m256i x, __m256i a, __m256i m,
                                                         __m256i c) {
  const __m256i even = reduce256(_mm256_mul_epu32(x, a), c);
  const __m256i odd = reduce256(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), a), c);
  const __m256i p = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  return _mm256_min_epu32(p, _mm256_sub_epi32(p, m));
}

__attribute__((target("avx2"))) void avx2Kernel(std::uint32_t* lane1, std::uint32_t* lane2,
                                                std::int32_t* block) {
  constexpr int vectors = uniformLanes / 8;
  __m256i s1[vectors], s2[vectors];
  for (int v = 0; v < vectors; ++v) {
    s1[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane1) + v);
    s2[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane2) + v);
  }
  const __m256i a1v = _mm256_set1_epi64x(rowMultiplier1), a2v = _mm256_set1_epi64x(rowMultiplier2);
  const __m256i m1v = _mm256_set1_epi32(static_cast<int>(m1));
  const __m256i m2v = _mm256_set1_epi32(static_cast<int>(m2));
  const __m256i c1v = _mm256_set1_epi64x(c1), c2v = _mm256_set1_epi64x(c2);
  const __m256i fold = _mm256_set1_epi32(static_cast<int>(m1 - 1));
  const __m256i one = _mm256_set1_epi32(1);
  for (std::int32_t row = 0; row < uniformBlockSize; row += uniformLanes) {
    for (int v = 0; v < vectors; ++v) {
      __m256i z = _mm256_sub_epi32(s1[v], s2[v]);
      z = _mm256_add_epi32(z, _mm256_and_si256(_mm256_cmpgt_epi32(one, z), fold));
      _mm256_store_si256(reinterpret_cast<__m256i*>(block + row) + v, z);
      s1[v] = mulMod256(s1[v], a1v, m1v, c1v);
      s2[v] = mulMod256(s2[v], a2v, m2v, c2v);
    }
  }
  for (int v = 0; v < vectors; ++v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane1) + v, s1[v]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane2) + v, s2[v]);
  }
}

// The same with sixteen lanes per instruction. The multiplies, shifts and minimum are written
// in their zero-masking forms with every lane selected: the same instructions, but GCC 12's
// headers give the unmasked forms an uninitialised pass-through operand that -Wall reports.
constexpr __mmask8 all64 = 0xFF;
constexpr __mmask16 all32 = 0xFFFF;

__attribute__((target("avx512f"))) inline __m512i reduce512(__m512i p, __m512i c) {
  const __m512i low = _mm512_set1_epi64(low31);
  p = _mm512_add_epi64(_mm512_and_si512(p, low),
                       _mm512_maskz_mul_epu32(all64, _mm512_maskz_srli_epi64(all64, p, 31), c));
  return _mm512_add_epi64(_mm512_and_si512(p, low),
                          _mm512_maskz_mul_epu32(all64, _mm512_maskz_srli_epi64(all64, p, 31), c));
}

__attribute__((target("avx512f"))) inline __m512i mulMod512(__m512i x, __m512i a, __m512i m,
                                                            __m512i c) {
  const __m512i even = reduce512(_mm512_maskz_mul_epu32(all64, x, a), c);
  const __m512i odd =
      reduce512(_mm512_maskz_mul_epu32(all64, _mm512_maskz_srli_epi64(all64, x, 32), a), c);
  const __m512i p = _mm512_mask_blend_epi32(0xAAAA, even, _mm512_maskz_slli_epi64(all64, odd, 32));
  return _mm512_maskz_min_epu32(all32, p, _mm512_sub_epi32(p, m));
}

__attribute__((target("avx512f"))) void avx512Kernel(std::uint32_t* lane1, std::uint32_t* lane2,
                                                     std::int32_t* block) {
  constexpr int vectors = uniformLanes / 16;
  __m512i s1[vectors], s2[vectors];
  for (int v = 0; v < vectors; ++v) {
    s1[v] = _mm512_load_si512(lane1 + 16 * v);
    s2[v] = _mm512_load_si512(lane2 + 16 * v);
  }
  const __m512i a1v = _mm512_set1_epi64(rowMultiplier1), a2v = _mm512_set1_epi64(rowMultiplier2);
  const __m512i m1v = _mm512_set1_epi32(static_cast<int>(m1));
  const __m512i m2v = _mm512_set1_epi32(static_cast<int>(m2));
  const __m512i c1v = _mm512_set1_epi64(c1), c2v = _mm512_set1_epi64(c2);
  const __m512i fold = _mm512_set1_epi32(static_cast<int>(m1 - 1));
  const __m512i zero = _mm512_setzero_si512();
  for (std::int32_t row = 0; row < uniformBlockSize; row += uniformLanes) {
    for (int v = 0; v < vectors; ++v) {
      __m512i z = _mm512_sub_epi32(s1[v], s2[v]);
      z = _mm512_mask_add_epi32(z, _mm512_cmple_epi32_mask(z, zero), z, fold);
      _mm512_store_si512(block + row + 16 * v, z);
      s1[v] = mulMod512(s1[v], a1v, m1v, c1v);
      s2[v] = mulMod512(s2[v], a2v, m2v, c2v);
    }
  }
  for (int v = 0; v < vectors; ++v) {
    _mm512_store_si512(lane1 + 16 * v, s1[v]);
    _mm512_store_si512(lane2 + 16 * v, s2[v]);
  }
}

#endif

void makeBlock(UniformStream& stream) {
  switch (stream.kernel) {
#ifdef VORLANTH_X86
    case UniformKernel::avx512:
      avx512Kernel(stream.lane1, stream.lane2, stream.block);
      break;
    case UniformKernel::avx2:
      avx2Kernel(stream.lane1, stream.lane2, stream.block);
      break;
#endif
    default:
      scalarKernel(stream.lane1, stream.lane2, stream.block);
      break;
  }
  stream.position = 0;
  ++stream.blocksMade;
}

std::int32_t foldSeed(std::int32_t seed) {
  const std::uint32_t r = static_cast<std::uint32_t>(seed) % seedModulus;
  return static_cast<std::int32_t>(r == 0 ? seedModulus : r);
}

}  // namespace

void setSeed(PlainUniformStream& stream, std::int32_t seed) {
  stream.s1 = foldSeed(seed);
  stream.s2 = initialS2;
#ifdef VORLANTH_COUNT_UNIFORMS
  stream.consumed = 0;
#endif
}

bool uniformKernelSupported(UniformKernel kernel) {
  switch (kernel) {
    case UniformKernel::scalar:
      return true;
#ifdef VORLANTH_X86
    case UniformKernel::avx2:
      return __builtin_cpu_supports("avx2");
    case UniformKernel::avx512:
      return __builtin_cpu_supports("avx512f");
#endif
    default:
      return false;
  }
}

UniformKernel bestUniformKernel() {
  for (UniformKernel k : {UniformKernel::avx512, UniformKernel::avx2}) {
    if (uniformKernelSupported(k)) return k;
  }
  return UniformKernel::scalar;
}

UniformStream::UniformStream() : kernel(bestUniformKernel()) { setSeed(*this, 0); }

void setUniformState(UniformStream& stream, std::int32_t s1, std::int32_t s2) {
  stream.base1 = s1;
  stream.base2 = s2;
  std::uint32_t x1 = static_cast<std::uint32_t>(s1), x2 = static_cast<std::uint32_t>(s2);
  for (std::int32_t j = 0; j < uniformLanes; ++j) {
    x1 = mulMod(x1, a1, m1, c1);
    x2 = mulMod(x2, a2, m2, c2);
    stream.lane1[j] = x1;
    stream.lane2[j] = x2;
  }
  stream.blocksMade = 0;
  std::fill(stream.block + uniformBlockSize, std::end(stream.block), 0);
  makeBlock(stream);
}

void setSeed(UniformStream& stream, std::int32_t seed) {
  setUniformState(stream, foldSeed(seed), initialS2);
}

bool setUniformKernel(UniformStream& stream, UniformKernel kernel) {
  if (!uniformKernelSupported(kernel)) return false;
  stream.kernel = kernel;
  return true;
}

void refillUniforms(UniformStream& stream) {
  stream.base1 = static_cast<std::int32_t>(
      mulMod(static_cast<std::uint32_t>(stream.base1), blockMultiplier1, m1, c1));
  stream.base2 = static_cast<std::int32_t>(
      mulMod(static_cast<std::uint32_t>(stream.base2), blockMultiplier2, m2, c2));
  makeBlock(stream);
}

PlainUniformStream uniformState(const UniformStream& stream) {
  const auto n = static_cast<std::uint64_t>(stream.position);
  PlainUniformStream state;
  state.s1 = static_cast<std::int32_t>(
      mulMod(static_cast<std::uint32_t>(stream.base1), powerMod(a1, n, m1), m1, c1));
  state.s2 = static_cast<std::int32_t>(
      mulMod(static_cast<std::uint32_t>(stream.base2), powerMod(a2, n, m2), m2, c2));
#ifdef VORLANTH_COUNT_UNIFORMS
  state.consumed = uniformsConsumed(stream);
#endif
  return state;
}

void skipUniforms(UniformStream& stream, std::uint64_t count) {
  const auto left = static_cast<std::uint64_t>(uniformBlockSize - stream.position);
  if (count <= left) {
    stream.position += static_cast<std::int32_t>(count);
    return;
  }
  // The base state belongs to the position of block[0]; the target block's base lies `steps`
  // values further on.
  const std::uint64_t blockStart = (stream.blocksMade - 1) * uniformBlockSize;
  const std::uint64_t target = uniformsConsumed(stream) + count;
  const std::uint64_t targetBlockStart = target - target % uniformBlockSize;
  const std::uint64_t steps = targetBlockStart - blockStart;
  const std::uint32_t s1 =
      mulMod(static_cast<std::uint32_t>(stream.base1), powerMod(a1, steps, m1), m1, c1);
  const std::uint32_t s2 =
      mulMod(static_cast<std::uint32_t>(stream.base2), powerMod(a2, steps, m2), m2, c2);
  setUniformState(stream, static_cast<std::int32_t>(s1), static_cast<std::int32_t>(s2));
  stream.blocksMade = targetBlockStart / uniformBlockSize + 1;
  stream.position = static_cast<std::int32_t>(target % uniformBlockSize);
}

void seekUniforms(UniformStream& stream, const UniformStream& origin, std::uint64_t position) {
  if (uniformsConsumed(stream) > position) stream = origin;
  skipUniforms(stream, position - uniformsConsumed(stream));
}

std::int32_t doubleThreshold(double p) {
  // The first z in 1 .. 2147483562 whose double form is not below p, or 2147483563 if none is.
  std::int32_t lo = 1, hi = 2147483563;
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (doubleFromZ(mid) < p) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace vorlanth
