// The floating-point mode of a run, set once before anything is computed.
#include "run/run.h"

// Every output byte depends on single- and double-precision arithmetic rounding exactly once per
// operation. x86-64 and AArch64 do; 32-bit x86 does only with SSE2 arithmetic (x87 keeps extended
// precision in registers), and other targets are untested: they refuse to build.
#if defined(__i386__) && !(defined(__SSE2_MATH__) && defined(__SSE_MATH__))
#error "32-bit x86 needs SSE2 arithmetic for exact results: build with -msse2 -mfpmath=sse"
#elif !defined(__x86_64__) && !defined(__i386__) && !defined(__aarch64__)
#error "vorlanth is built for x86-64, AArch64 and 32-bit x86 with SSE2 only"
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace vorlanth {

void setRunFloatingPointMode() {
#if defined(__x86_64__) || defined(__i386__)
  // MXCSR: exception masks in bits 7-12 all set, rounding control (bits 13-14) 00 = to nearest,
  // flush-to-zero (bit 15) and denormals-are-zero (bit 6) set; sticky status flags cleared.
  constexpr unsigned kExceptionMasks = 0x1F80u;
  constexpr unsigned kFlushToZero = 0x8000u;
  constexpr unsigned kDenormalsAreZero = 0x0040u;
  _mm_setcsr(kExceptionMasks | kFlushToZero | kDenormalsAreZero);
#elif defined(__aarch64__)
  // FPCR: FZ (bit 24) flushes denormal inputs and results to zero; RMode (bits 22-23) 00 = to
  // nearest; trap enables (bits 8-12, 15) cleared.
  unsigned long fpcr = 0;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr &= ~((3ul << 22) | (0x1Ful << 8) | (1ul << 15));
  fpcr |= 1ul << 24;
  asm volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

}  // namespace vorlanth
