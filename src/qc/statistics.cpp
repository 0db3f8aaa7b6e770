// The distributions the checks compare with and the tail probabilities they rest on.
#include <algorithm>
#include <cmath>
#include <limits>

#include "qc/qc.h"

namespace vorlanth::qc {

namespace {

// Regularized lower incomplete gamma by its series (good for x < a + 1).
double gammaSeries(double a, double x) {
  double term = 1.0 / a;
  double sum = term;
  for (int k = 1; k < 100000; ++k) {
    term *= x / (a + k);
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * 1e-16) break;
  }
  return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// Regularized upper incomplete gamma by its continued fraction (modified Lentz; x >= a + 1).
double gammaFraction(double a, double x) {
  constexpr double tiny = 1e-300;
  double b = x + 1.0 - a;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int k = 1; k < 100000; ++k) {
    const double an = -k * (k - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < 1e-16) break;
  }
  return std::exp(-x + a * std::log(x) - std::lgamma(a)) * h;
}

// log P(X = j) for X binomial with n trials and success probability q (0 < q < 1).
double binomialLogProbability(std::int64_t n, std::int64_t j, double q) {
  const double nd = static_cast<double>(n), jd = static_cast<double>(j);
  return std::lgamma(nd + 1.0) - std::lgamma(jd + 1.0) - std::lgamma(nd - jd + 1.0) +
         jd * std::log(q) + (nd - jd) * std::log1p(-q);
}

// The cumulant generating function K(t) = sum over groups of count * log E exp(t V) and its
// first two derivatives, each group's terms scaled by its largest exponent so that nothing
// overflows.
struct Cumulants {
  double value = 0.0, slope = 0.0, curvature = 0.0;
};

Cumulants cumulantsAt(std::span<const DrawGroup> groups, double t) {
  Cumulants k;
  for (const DrawGroup& group : groups) {
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < group.values.size(); ++j) {
      if (group.probabilities[j] > 0.0) top = std::max(top, t * group.values[j]);
    }
    double m0 = 0.0, m1 = 0.0, m2 = 0.0;
    for (std::size_t j = 0; j < group.values.size(); ++j) {
      if (!(group.probabilities[j] > 0.0)) continue;
      const double v = group.values[j];
      const double w = group.probabilities[j] * std::exp(t * v - top);
      m0 += w;
      m1 += w * v;
      m2 += w * v * v;
    }
    const double mean = m1 / m0;
    k.value += group.count * (top + std::log(m0));
    k.slope += group.count * mean;
    k.curvature += group.count * std::max(m2 / m0 - mean * mean, 0.0);
  }
  return k;
}

}  // namespace

std::array<double, depthCap + 1> cutPoissonProbabilities(double mean) {
  std::array<double, depthCap + 1> pmf{};
  if (!(mean > 0.0)) {
    pmf[0] = 1.0;
    return pmf;
  }
  double below = 0.0;
  for (int k = 0; k < depthCap; ++k) {
    pmf[k] = std::exp(-mean + k * std::log(mean) - std::lgamma(k + 1.0));
    below += pmf[k];
  }
  pmf[depthCap] = std::max(0.0, 1.0 - below);
  // Far in the tail 1 - below loses every digit; the direct upper tail does not.
  if (pmf[depthCap] < 1e-6) {
    double tail = 0.0;
    for (int k = depthCap; k < depthCap + 400; ++k) {
      tail += std::exp(-mean + k * std::log(mean) - std::lgamma(k + 1.0));
    }
    pmf[depthCap] = tail;
  }
  return pmf;
}

DepthMoments depthMoments(const std::array<double, depthCap + 1>& pmf) {
  DepthMoments m;
  for (int k = 0; k <= depthCap; ++k) m.mean += k * pmf[k];
  for (int k = 0; k <= depthCap; ++k) {
    const double d = k - m.mean;
    m.variance += d * d * pmf[k];
    m.fourth += d * d * d * d * pmf[k];
  }
  return m;
}

double chiSquareSurvival(double x, double df) {
  if (!(x > 0.0)) return 1.0;
  const double a = df / 2.0;
  const double half = x / 2.0;
  if (half < a + 1.0) return std::max(0.0, 1.0 - gammaSeries(a, half));
  return gammaFraction(a, half);
}

double binomialTwoSided(std::int64_t n, std::int64_t k, double q) {
  const double mean = static_cast<double>(n) * q;
  double tail = 0.0;
  if (static_cast<double>(k) <= mean) {
    for (std::int64_t j = 0; j <= k; ++j) tail += std::exp(binomialLogProbability(n, j, q));
  } else {
    for (std::int64_t j = k; j <= n; ++j) {
      const double term = std::exp(binomialLogProbability(n, j, q));
      tail += term;
      if (term <= tail * 1e-17) break;
    }
  }
  return std::min(1.0, 2.0 * tail);
}

double binomialLogTail(std::int64_t n, std::int64_t k, double q) {
  if (n <= 0) return 0.0;
  const double nd = static_cast<double>(n);
  const double share = static_cast<double>(k) / nd;
  // n times the relative entropy of Bernoulli(share) to Bernoulli(q), each term 0 at share 0.
  double entropy = 0.0;
  if (share > 0.0) entropy += share * std::log(share / q);
  if (share < 1.0) entropy += (1.0 - share) * std::log((1.0 - share) / (1.0 - q));
  return -nd * std::max(entropy, 0.0);
}

double chernoffLogTail(std::span<const DrawGroup> groups, double observed) {
  double low = 0.0, high = 0.0, widest = 0.0, lowLog = 0.0, highLog = 0.0;
  for (const DrawGroup& group : groups) {
    double smallest = std::numeric_limits<double>::infinity();
    double largest = -smallest;
    for (std::size_t j = 0; j < group.values.size(); ++j) {
      if (!(group.probabilities[j] > 0.0)) continue;
      smallest = std::min(smallest, group.values[j]);
      largest = std::max(largest, group.values[j]);
    }
    double atSmallest = 0.0, atLargest = 0.0;
    for (std::size_t j = 0; j < group.values.size(); ++j) {
      if (group.values[j] == smallest) atSmallest += group.probabilities[j];
      if (group.values[j] == largest) atLargest += group.probabilities[j];
    }
    low += group.count * smallest;
    high += group.count * largest;
    lowLog += group.count * std::log(atSmallest);
    highLog += group.count * std::log(atLargest);
    widest = std::max(widest, largest - smallest);
  }
  if (groups.empty() || widest <= 0.0) return observed == low ? 0.0 : -kInfinity;
  // At an end of the range the bound is the exact probability of that end (the limit t -> -inf
  // or +inf); beyond it the sum cannot go.
  const double slack = 1e-9 * std::max(1.0, std::fabs(high - low));
  if (observed < low - slack || observed > high + slack) return -kInfinity;
  if (observed <= low + slack) return lowLog;
  if (observed >= high - slack) return highLog;

  const double mean = cumulantsAt(groups, 0.0).slope;
  if (observed == mean) return 0.0;
  // The bound is exp(-sup_t (t x - K(t))); K' rises from the lower end to the upper one, so the
  // best t solves K'(t) = x. Bracket it, then Newton steps kept inside the bracket.
  const double direction = observed > mean ? 1.0 : -1.0;
  double inner = 0.0, outer = direction / widest;
  for (int k = 0; k < 200 && (cumulantsAt(groups, outer).slope - observed) * direction < 0.0; ++k) {
    inner = outer;
    outer *= 2.0;
  }
  double t = (inner + outer) / 2.0;
  for (int k = 0; k < 200; ++k) {
    const Cumulants c = cumulantsAt(groups, t);
    const double gap = c.slope - observed;
    if ((gap < 0.0) == (direction > 0.0)) {
      inner = t;
    } else {
      outer = t;
    }
    double next = c.curvature > 0.0 ? t - gap / c.curvature : (inner + outer) / 2.0;
    if (!(next > std::min(inner, outer) && next < std::max(inner, outer))) {
      next = (inner + outer) / 2.0;
    }
    if (std::fabs(next - t) <= 1e-13 * std::fabs(t)) {
      t = next;
      break;
    }
    t = next;
  }
  const double exponent = t * observed - cumulantsAt(groups, t).value;
  return -std::max(exponent, 0.0);
}

double twoSidedFromLog(double logTail) { return std::min(1.0, 2.0 * std::exp(logTail)); }

}  // namespace vorlanth::qc
