// Gamma and Beta variates for the read model, in single precision as written, with the run's own
// normal deviate, uniforms, exponential and logarithm.
#include <cmath>

#include "random/random.h"

namespace vorlanth {

// Marsaglia and Tsang (2000), "A simple method for generating gamma variables", ACM Transactions
// on Mathematical Software 26(3), 363-372: for shape a >= 1, with d = a - 1/3 and
// c = 1 / sqrt(9 d), take a normal x until v = 1 + c x is above 0, then v = v^3 and a uniform u;
// accept d v when u < 1 - 0.0331 x^4 (the squeeze) or ln u < x^2 / 2 + d (1 - v + ln v).
// For a < 1 the same paper's boost: Gamma(a) = Gamma(a + 1) u^(1/a), the uniform drawn after the
// Gamma(a + 1) variate, u^(1/a) formed as e^(ln u / a).
GammaSetUp gammaSetUp(float shape) {
  GammaSetUp g;
  g.boost = shape < 1.0f;
  g.shape = shape;
  const float base = g.boost ? shape + 1.0f : shape;
  g.d = base - 0.33333334f;
  g.c = 1.0f / std::sqrt(9.0f * g.d);
  return g;
}

template <typename Stream>
float drawGamma(Stream& stream, const GammaSetUp& g) {
  float x = 0.0f;
  float v = 0.0f;
  float result = 0.0f;
  for (;;) {
    do {
      x = drawNormal(stream);
      v = 1.0f + g.c * x;
    } while (v <= 0.0f);
    v = v * v * v;
    const float u = nextSingle(stream);
    const float x2 = x * x;
    if (u < 1.0f - 0.0331f * x2 * x2 ||
        correctlyRoundedLog(u) < 0.5f * x2 + g.d * (1.0f - v + correctlyRoundedLog(v))) {
      result = g.d * v;
      break;
    }
  }
  if (!g.boost) return result;
  const float u = nextSingle(stream);
  return result * correctlyRoundedExp(correctlyRoundedLog(u) / g.shape);
}

template <typename Stream>
float drawGamma(Stream& stream, float shape) {
  return drawGamma(stream, gammaSetUp(shape));
}

// X / (X + Y) with X of shape a, then Y of shape b. Shapes well below 1 can leave both at 0 in
// single precision; the variate is then the Beta's mean a / (a + b).
template <typename Stream>
float drawBeta(Stream& stream, const GammaSetUp& alpha, const GammaSetUp& beta) {
  const float x = drawGamma(stream, alpha);
  const float y = drawGamma(stream, beta);
  const float sum = x + y;
  if (!(sum > 0.0f)) return alpha.shape / (alpha.shape + beta.shape);
  return x / sum;
}

template <typename Stream>
float drawBeta(Stream& stream, float alpha, float beta) {
  return drawBeta(stream, gammaSetUp(alpha), gammaSetUp(beta));
}

#define VORLANTH_INSTANTIATE(Stream)                            \
  template float drawGamma<Stream>(Stream&, float);             \
  template float drawGamma<Stream>(Stream&, const GammaSetUp&); \
  template float drawBeta<Stream>(Stream&, float, float);       \
  template float drawBeta<Stream>(Stream&, const GammaSetUp&, const GammaSetUp&);
VORLANTH_INSTANTIATE(UniformStream)
VORLANTH_INSTANTIATE(PlainUniformStream)
#undef VORLANTH_INSTANTIATE

}  // namespace vorlanth
