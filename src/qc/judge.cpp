// From counts to verdicts: the expected distributions, the goodness-of-fit tests and the words.
#include <cmath>
#include <cstdio>
#include <limits>

#include "qc/qc.h"

namespace vorlanth::qc {

namespace {

std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

std::string thousands(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return value < 0 ? "-" + out : out;
}

std::string pText(double p) {
  if (p < 1e-300) return "p < 1e-300";
  if (p < 1e-3) return format("p = %.1e", p);
  return format("p = %.3f", p);
}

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

// Twice the tail, on the side of the observed count k, of X binomial(n, q), where n q is small:
// below the mean the tail has at most a handful of terms, above it the terms fall off fast.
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

Comparison ruleCheck(std::string name, std::int64_t exceptions, std::int64_t of, std::string rule,
                     std::string fault) {
  Comparison c;
  c.name = std::move(name);
  c.observed = thousands(exceptions) + " of " + thousands(of) + " break the rule";
  c.expected = std::move(rule);
  c.pass = exceptions == 0;
  c.verdict = c.pass ? "PASS: every locus follows the rule" : "FAIL: " + fault;
  return c;
}

// Strong evidence and an effect that matters, both, make a failure.
bool failsOn(double p, double effect) { return p < kStrongEvidence && effect >= kSmallestEffect; }

Comparison depthHistogramCheck(const ChipTally& chip, double mean, std::int64_t& loci) {
  Comparison c;
  c.name = "depth histogram";
  const auto pmf = cutPoissonProbabilities(mean);
  loci = 0;
  for (std::int64_t count : chip.depthHistogram) loci += count;
  std::int64_t above = 0;
  for (int k = depthCap + 1; k < kHistogramBins; ++k) above += chip.depthHistogram[k];
  c.expected = format("Poisson with mean %.2f, cut at 35", mean);
  c.observed = thousands(loci) + " loci drawn";
  if (above > 0) {
    c.observed += ", " + thousands(above) + " of them above 35";
    c.pass = false;
    c.verdict = "FAIL: depths above 35 cannot come from the simulator";
    return c;
  }
  // Neighbouring depths are pooled until each group expects at least 5 loci, so that the
  // chi-square approximation holds; a last small group joins the one before it.
  std::vector<double> expected, observed;
  double groupExpected = 0.0, groupObserved = 0.0;
  for (int k = 0; k <= depthCap; ++k) {
    groupExpected += pmf[k] * static_cast<double>(loci);
    groupObserved += static_cast<double>(chip.depthHistogram[k]);
    if (groupExpected >= 5.0) {
      expected.push_back(groupExpected);
      observed.push_back(groupObserved);
      groupExpected = groupObserved = 0.0;
    }
  }
  if (groupExpected > 0.0 || groupObserved > 0.0) {
    if (expected.empty()) {
      expected.push_back(groupExpected);
      observed.push_back(groupObserved);
    } else {
      expected.back() += groupExpected;
      observed.back() += groupObserved;
    }
  }
  if (loci == 0 || expected.size() < 2) {
    // All the probability in one group (a mean of 0, or very few loci): nothing to fit, but a
    // mean of 0 still fixes every depth.
    if (mean > 0.0 || loci == 0) {
      c.tested = false;
      c.verdict = "not tested: too few loci";
      return c;
    }
    c.pass = loci == chip.depthHistogram[0];
    c.verdict = c.pass ? "PASS: a mean of 0 gives depth 0 at every locus"
                       : "FAIL: a mean of 0 must give depth 0 at every locus";
    return c;
  }
  double chiSquare = 0.0;
  for (std::size_t g = 0; g < expected.size(); ++g) {
    const double diff = observed[g] - expected[g];
    chiSquare += diff * diff / expected[g];
  }
  const double df = static_cast<double>(expected.size() - 1);
  const double p = chiSquareSurvival(chiSquare, df);
  const double w = std::sqrt(chiSquare / static_cast<double>(loci));
  c.statistic =
      format("chi-square %.1f on %.0f df, ", chiSquare, df) + pText(p) + format(", w = %.4f", w);
  c.pass = !failsOn(p, w);
  c.verdict = c.pass ? "PASS: the depths follow the Poisson distribution"
                     : "FAIL: the depths do not follow the Poisson distribution of the chip";
  return c;
}

Comparison meanDepthCheck(const ChipTally& chip, double mean, std::int64_t loci) {
  Comparison c;
  c.name = "mean depth";
  const auto pmf = cutPoissonProbabilities(mean);
  double mu = 0.0, second = 0.0;
  for (int k = 0; k <= depthCap; ++k) {
    mu += k * pmf[k];
    second += static_cast<double>(k) * k * pmf[k];
  }
  const double variance = std::max(second - mu * mu, 0.0);
  double sum = 0.0;
  for (int k = 0; k < kHistogramBins; ++k) sum += static_cast<double>(k) * chip.depthHistogram[k];
  const double observed = loci > 0 ? sum / static_cast<double>(loci) : 0.0;
  c.observed = format("%.4f over ", observed) + thousands(loci) + " loci";
  c.expected =
      format("%.4f (chip mean %.2f", mu, mean) + (mean > 30.0 ? ", less the cut at 35)" : ")");
  if (loci == 0) {
    c.tested = false;
    c.verdict = "not tested: no locus left to the Poisson draw";
    return c;
  }
  if (variance <= 0.0) {
    c.pass = observed == mu;
    c.verdict = c.pass ? "PASS: every depth is the chip's depth" : "FAIL: the depths vary";
    return c;
  }
  const double sd = std::sqrt(variance);
  const double z = (observed - mu) / (sd / std::sqrt(static_cast<double>(loci)));
  const double p = std::erfc(std::fabs(z) / std::sqrt(2.0));
  const double shift = std::fabs(observed - mu) / sd;
  c.statistic = format("z = %.2f, ", z) + pText(p) + format(", shift %.4f sd", shift);
  c.pass = !failsOn(p, shift);
  c.verdict = c.pass ? "PASS: the mean depth is the chip's mean depth"
                     : "FAIL: the mean depth differs from the chip's mean depth";
  return c;
}

Comparison alleleShareCheck(int genotype, const AlleleTally& tally, double expected) {
  Comparison c;
  c.name = format("genotype %d reads", genotype);
  const double share =
      tally.reads > 0 ? static_cast<double>(tally.counted) / static_cast<double>(tally.reads) : 0.0;
  c.observed = format("%.6f of ", share) + thousands(tally.reads) + " reads at " +
               thousands(tally.loci) + " loci show the counted allele";
  c.expected = format("%.6f", expected);
  if (tally.reads == 0) {
    c.tested = false;
    c.verdict = "not tested: no reads";
    return c;
  }
  if (expected <= 0.0 || expected >= 1.0) {
    const bool exact = expected <= 0.0 ? tally.counted == 0 : tally.counted == tally.reads;
    c.pass = exact;
    c.verdict = exact ? "PASS: no read in error, as an error rate of 0 gives"
                      : "FAIL: reads in error where the error rate is 0";
    return c;
  }
  const double reads = static_cast<double>(tally.reads);
  const double w = std::fabs(share - expected) / std::sqrt(expected * (1.0 - expected));
  double p = 1.0;
  if (reads * expected < 5.0 || reads * (1.0 - expected) < 5.0) {
    // Too few expected on one side for the chi-square approximation: the exact binomial tail
    // of the rarer outcome, doubled.
    const bool rareCounted = expected < 0.5;
    const std::int64_t rare = rareCounted ? tally.counted : tally.reads - tally.counted;
    p = binomialTwoSided(tally.reads, rare, rareCounted ? expected : 1.0 - expected);
    c.statistic = "exact binomial test, " + pText(p) + format(", w = %.4f", w);
  } else {
    const double diff = static_cast<double>(tally.counted) - reads * expected;
    const double chiSquare = diff * diff / (reads * expected * (1.0 - expected));
    p = chiSquareSurvival(chiSquare, 1.0);
    c.statistic =
        format("chi-square %.1f on 1 df, ", chiSquare) + pText(p) + format(", w = %.4f", w);
  }
  c.pass = !failsOn(p, w);
  c.verdict = c.pass ? "PASS: the reads split as the error rate says"
                     : "FAIL: the reads do not split as the error rate says";
  return c;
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

double chiSquareSurvival(double x, double df) {
  if (!(x > 0.0)) return 1.0;
  const double a = df / 2.0;
  const double half = x / 2.0;
  if (half < a + 1.0) return std::max(0.0, 1.0 - gammaSeries(a, half));
  return gammaFraction(a, half);
}

std::vector<ChipReport> judgeRun(const RunTally& tally) {
  std::vector<ChipReport> reports;
  for (std::size_t c = 0; c < tally.chips.size(); ++c) {
    const ChipTally& chip = tally.chips[c];
    if (chip.animals == 0) continue;
    ChipReport report;
    report.chip = static_cast<std::int32_t>(c + 1);
    const double mean = tally.readDepth[c];
    const float e = tally.errorRate[c];

    std::int64_t drawn = 0;
    Comparison histogram = depthHistogramCheck(chip, mean, drawn);
    report.comparisons.push_back(meanDepthCheck(chip, mean, drawn));
    report.comparisons.push_back(std::move(histogram));
    if (chip.setTo35 > 0) {
      report.comparisons.push_back(ruleCheck("depth 35 by the chip-2 rules", chip.setTo35Not35,
                                             chip.setTo35, "the two counts add up to 35",
                                             "loci the chip-2 rules set to 35 have other depths"));
    }
    report.comparisons.push_back(ruleCheck("missing genotypes", chip.missingWithReads, chip.missing,
                                           "pair 0 0", "missing genotypes with reads"));
    // What one read shows: e for "0", 0.5 for "1", 1 - e formed in single precision for "2".
    const double expected[3] = {static_cast<double>(e), 0.5, static_cast<double>(1.0f - e)};
    for (int g = 0; g < 3; ++g) {
      report.comparisons.push_back(alleleShareCheck(g, chip.alleles[g], expected[g]));
    }
    const std::int64_t errorFreeReads = chip.errorFree[0].reads + chip.errorFree[2].reads;
    if (errorFreeReads > 0) {
      report.comparisons.push_back(
          ruleCheck("error-free reads by the chip-2 rules", chip.errorFreeWithErrors,
                    chip.errorFree[0].loci + chip.errorFree[2].loci,
                    "genotype 0 shows only the other allele, 2 only the counted one",
                    "reads in error at loci the chip-2 rules read without error"));
    }
    for (const Comparison& comparison : report.comparisons) report.pass &= comparison.pass;
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace vorlanth::qc
