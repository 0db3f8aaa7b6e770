// From counts to verdicts: the pooled checks of each chip, the checks of each animal and of each
// locus, and the words that say what was tested.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "qc/qc.h"

namespace vorlanth::qc {

namespace {

// A test whose normal z stays below this cannot reach the p-values the many-test checks need
// (p < 1e-6 / tests, that is z above 5): its exact bound is not worth working out.
constexpr double kScreen = 3.0;

// How many failing animals or loci the report lists by name.
constexpr std::size_t kListed = 50;

// What a test found: nothing, a departure too small to matter (p below the bound, effect under
// the floor), or a fault (strong evidence and an effect that matters, both).
enum class Finding { none, small, fault };

// An effect exactly on the floor counts as a fault, and so does the infinite effect that a broken
// exact rule carries.
Finding findingOf(bool below, double effect) {
  if (!below) return Finding::none;
  return effect >= kSmallestEffect ? Finding::fault : Finding::small;
}

// An effect under the floor, with digits enough that it never reads as the floor itself
// (0.00996 is "0.00996", not "0.0100").
std::string smallEffectText(double effect) {
  std::string text = format("%.4f", effect);
  // The rounded text itself is read back, because rounding is what can lift it to the floor;
  // decimals are added one at a time and stop at nine.
  for (int digits = 5; digits <= 9 && std::strtod(text.c_str(), nullptr) >= kSmallestEffect;
       ++digits) {
    text = format("%.*f", digits, effect);
  }
  return text;
}

// The verdict of a pooled check from its p-value and effect (Cohen's w, or with `shift` the
// mean's shift in standard deviations): "PASS: no evidence that " + `noEvidence`, SMALL, or
// "FAIL: " + `fault`.
void setVerdict(Comparison& c, double p, double effect, bool shift, const std::string& noEvidence,
                const std::string& fault) {
  // Neither the none nor the small branch sets `c.pass` to true, so the comparison must come in
  // with a clean `pass` and `small`. modelHomozygoteCheck resets both before it judges a second
  // time.
  switch (findingOf(p < kStrongEvidence, effect)) {
    case Finding::none:
      c.verdict = "PASS: no evidence that " + noEvidence + " (" + pText(p) + ")";
      return;
    case Finding::small:
      // A small departure leaves `pass` alone: it is shown in the verdict and never fails the chip
      // by itself.
      c.small = true;
      c.verdict = "SMALL: a departure is detected (" + pText(p) + ") but its effect" +
                  (shift ? ", a shift of " + smallEffectText(effect) + " sd,"
                         : " w = " + smallEffectText(effect)) +
                  " is below " + thresholdText(kSmallestEffect);
      return;
    case Finding::fault:
      c.pass = false;
      c.verdict = "FAIL: " + fault;
      return;
  }
}

// "animal 12 (line 13)", or with a name from the run's animal table "animal 12 A1001 (line 13)":
// the id the run's files hold beside the name the user knows.
std::string animalText(std::int32_t id, std::int64_t line, const AnimalNameOf& nameOf) {
  // The name is looked up by line, not by id. `nameOf` may be an empty function, and a name that
  // is empty or only repeats the id is left out so that the text doesn't say "animal 12 12".
  std::string text = format("animal %d", id);
  if (nameOf) {
    const std::string name = nameOf(line);
    if (!name.empty() && name != std::to_string(id)) text += " " + name;
  }
  return text + " (line " + thousands(line) + ")";
}

// Unlike `nameOf`, `labelOf` is called without a check, so it must hold a function whenever a
// broken rule is to be described.
std::string lineText(const RuleBreak& at, const std::function<std::string(std::int32_t)>& labelOf,
                     const AnimalNameOf& nameOf) {
  return animalText(at.animalId, at.line, nameOf) + format(", locus %d ", at.locus) +
         labelOf(at.locus);
}

// An exact rule has no p-value and no effect floor: one exception among millions fails it. With
// nothing to check (0 of 0) it passes.
Comparison ruleCheck(std::string name, std::int64_t exceptions, std::int64_t of, std::string rule,
                     std::string fault, const RuleBreak& first,
                     const std::function<std::string(std::int32_t)>& labelOf,
                     const AnimalNameOf& nameOf) {
  Comparison c;
  c.name = std::move(name);
  c.observed = thousands(exceptions) + " of " + thousands(of) + " animal-loci break the rule";
  c.expected = std::move(rule);
  c.pass = exceptions == 0;
  // `first` is read only when there was an exception, so callers may hand over an unfilled one
  // otherwise.
  if (!c.pass) c.where = "first at " + lineText(first, labelOf, nameOf);
  c.verdict =
      c.pass ? "PASS: every animal-locus follows the rule" : "FAIL: " + fault + ", " + c.where;
  return c;
}

// Observed against expected counts, neighbouring cells pooled until each group expects at least
// 5 so that the chi-square approximation holds (a last small group joins the one before it).
// Adds to `chiSquare` and `df`; returns false when everything falls into one group.
bool addPooledChiSquare(std::span<const double> observed, std::span<const double> expected,
                        double& chiSquare, double& df) {
  // Expected counts 2, 2, 3, 6, 1 show the pooling: the first three make a group of 7, the 6
  // stands alone, and the last 1 joins it, which gives groups of 7 and 7 and adds 1 to `df`.
  // Observed counts follow the same borders, which depend on the expected counts alone, so the
  // data can't steer the grouping.
  std::vector<double> groupObserved, groupExpected;
  double o = 0.0, e = 0.0;
  for (std::size_t k = 0; k < observed.size(); ++k) {
    o += observed[k];
    e += expected[k];
    if (e >= 5.0) {
      groupObserved.push_back(o);
      groupExpected.push_back(e);
      o = e = 0.0;
    }
  }
  // What is left after the last full group is added to that group, since dropping it would lose
  // observed counts and break the equality of the totals.
  if (e > 0.0 || o > 0.0) {
    if (groupExpected.empty()) return false;
    groupObserved.back() += o;
    groupExpected.back() += e;
  }
  // One group has the same total on both sides and nothing to compare. Both false returns come
  // before `chiSquare` and `df` are touched, so a caller may go on summing over other tables.
  if (groupExpected.size() < 2) return false;
  for (std::size_t g = 0; g < groupExpected.size(); ++g) {
    const double diff = groupObserved[g] - groupExpected[g];
    chiSquare += diff * diff / groupExpected[g];
  }
  // One degree of freedom per table is lost, because the expected counts are scaled to the
  // observed total.
  df += static_cast<double>(groupExpected.size() - 1);
  return true;
}

// The layout shared by the pooled chi-square checks: statistic, degrees of freedom, p and Cohen's
// w.
std::string chiSquareText(double chiSquare, double df, double p, double w) {
  return format("chi-square %.1f on %.0f df, ", chiSquare, df) + pText(p) + format(", w = %.4f", w);
}

// Three stages in a fixed order: depths past the cap fail at once, then the cases without enough
// groups are settled, and only then is the chi-square worked out. The order matters, as the
// chi-square covers only the cells up to the cap and would not see the depths above it.
Comparison depthHistogramCheck(const ChipTally& chip, double mean) {
  Comparison c;
  c.name = "depth histogram";
  const auto pmf = cutPoissonProbabilities(mean);
  const std::int64_t loci = drawnLoci(chip);
  std::int64_t above = 0;
  // The histogram has more bins than the simulator has depths, so impossible depths can be counted
  // instead of being lost.
  for (int k = depthCap + 1; k < kHistogramBins; ++k) above += chip.depthHistogram[k];
  c.expected = format("Poisson with mean %.2f, cut at 35", mean);
  c.observed = thousands(loci) + " animal-loci drawn";
  if (above > 0) {
    c.observed += ", " + thousands(above) + " of them above 35";
    c.pass = false;
    c.verdict = "FAIL: depths above 35 cannot come from the simulator";
    return c;
  }
  std::array<double, depthCap + 1> observed{}, expected{};
  for (int k = 0; k <= depthCap; ++k) {
    observed[k] = static_cast<double>(chip.depthHistogram[k]);
    // Scaling by the drawn animal-loci gives both sides the same total, up to rounding, as the
    // pooling expects.
    expected[k] = pmf[k] * static_cast<double>(loci);
  }
  double chiSquare = 0.0, df = 0.0;
  // The empty case is tested first, so the pooling runs only with expected counts above zero.
  if (loci == 0 || !addPooledChiSquare(observed, expected, chiSquare, df)) {
    // All the probability in one group (a mean of 0, or very few loci): nothing to fit, but a
    // mean of 0 still fixes every depth.
    if (mean > 0.0 || loci == 0) {
      c.tested = false;
      c.verdict = "not tested: too few animal-loci";
      return c;
    }
    // Only a mean of 0 with at least one animal-locus gets here, so this is an exact rule: a
    // single depth other than 0 fails it.
    c.pass = loci == chip.depthHistogram[0];
    c.verdict = c.pass ? "PASS: a mean of 0 gives depth 0 at every animal-locus"
                       : "FAIL: a mean of 0 must give depth 0 at every animal-locus";
    return c;
  }
  const double p = chiSquareSurvival(chiSquare, df);
  // Cohen's w takes the sample size out of the chi-square: 40 over 1,000,000 animal-loci gives
  // sqrt(0.00004) = 0.0063. Without it, a huge run would fail on departures that nobody would
  // notice.
  const double w = std::sqrt(chiSquare / static_cast<double>(loci));
  c.statistic = chiSquareText(chiSquare, df, p, w);
  setVerdict(c, p, w, false, "the depths depart from the Poisson distribution",
             "the depths depart from the Poisson distribution of the chip");
  return c;
}

// Tests the average alone, against the mean of the cut distribution. It can find a shift that the
// histogram check spreads over many degrees of freedom, but says nothing about shape.
Comparison meanDepthCheck(const ChipTally& chip, double mean) {
  Comparison c;
  c.name = "mean depth";
  // The moments come from the cut probabilities, not from the chip's mean directly, because the
  // cut at 35 pulls both the mean and the variance down when the mean is high.
  const DepthMoments moments = depthMoments(cutPoissonProbabilities(mean));
  const std::int64_t loci = drawnLoci(chip);
  double sum = 0.0;
  for (int k = 0; k < kHistogramBins; ++k) sum += static_cast<double>(k) * chip.depthHistogram[k];
  const double observed = loci > 0 ? sum / static_cast<double>(loci) : 0.0;
  c.observed = format("%.4f over ", observed) + thousands(loci) + " animal-loci";
  // The 30 only decides whether the text mentions the cut; the expected value allows for the cut
  // at any mean.
  c.expected = format("%.4f (chip mean %.2f", moments.mean, mean) +
               (mean > 30.0 ? ", less the cut at 35)" : ")");
  if (loci == 0) {
    c.tested = false;
    c.verdict = "not tested: no animal-locus left to the Poisson draw";
    return c;
  }
  // With no variance every draw has the same depth, as with a chip mean of 0, and z would divide
  // by zero. The observed mean must then match exactly.
  if (moments.variance <= 0.0) {
    c.pass = observed == moments.mean;
    c.verdict = c.pass ? "PASS: every depth is the chip's depth" : "FAIL: the depths vary";
    return c;
  }
  const double sd = std::sqrt(moments.variance);
  // The mean of n draws has the standard error sd / sqrt(n). With sd 2 and 10,000 animal-loci that
  // is 0.02, so an observed mean 0.05 too high gives z = 2.5.
  const double z = (observed - moments.mean) / (sd / std::sqrt(static_cast<double>(loci)));
  // erfc(|z| / sqrt(2)) is the two-sided normal tail. It is computed directly, not as 1 minus a
  // share near 1, which would lose the small p-values.
  const double p = std::erfc(std::fabs(z) / std::sqrt(2.0));
  // The effect is measured against the sd of one draw, not against the standard error, so it
  // doesn't grow with the run: 0.05 on an sd of 2 is a shift of 0.025.
  const double shift = std::fabs(observed - moments.mean) / sd;
  c.statistic = format("z = %.2f, ", z) + pText(p) + format(", shift %.4f sd", shift);
  setVerdict(c, p, shift, true, "the mean depth differs from the chip's",
             "the mean depth differs from the chip's");
  return c;
}

// `hits` of `of` against the share `expected` (0 < expected < 1): the chi-square test on 1 df,
// or the exact binomial test where one side expects fewer than 5.
void shareStatistic(std::int64_t hits, std::int64_t of, double expected, Comparison& c) {
  // `of` must be above 0 as well as `expected` strictly between 0 and 1, since both end up in a
  // divisor. The callers return early in those cases.
  const double n = static_cast<double>(of);
  const double share = static_cast<double>(hits) / n;
  // For a share, Cohen's w is the difference over the sd of a single hit: 0.52 against 0.5 gives
  // 0.02 / 0.5 = 0.04.
  const double w = std::fabs(share - expected) / std::sqrt(expected * (1.0 - expected));
  double p = 1.0;
  // With 400 tries and an expected share of 0.01 only 4 hits are expected, so the exact test is
  // used; with 500 tries the expected 5 is enough for the chi-square.
  if (n * expected < 5.0 || n * (1.0 - expected) < 5.0) {
    // The exact test is put in terms of the rarer side. Hits and probability have to be swapped
    // together; the two-sided p describes the same event either way.
    const bool rareHits = expected < 0.5;
    p = binomialTwoSided(of, rareHits ? hits : of - hits, rareHits ? expected : 1.0 - expected);
    c.statistic = "exact binomial test, " + pText(p) + format(", w = %.4f", w);
  } else {
    const double diff = static_cast<double>(hits) - n * expected;
    // The two cells, hits and misses, fold into this one term, because their differences are equal
    // and opposite.
    const double chiSquare = diff * diff / (n * expected * (1.0 - expected));
    p = chiSquareSurvival(chiSquare, 1.0);
    c.statistic = chiSquareText(chiSquare, 1.0, p, w);
  }
  setVerdict(c, p, w, false, "the share differs from the expected one",
             "the share differs from the expected one");
}

// Depth 0 has a check of its own because a surplus or lack of empty animal-loci can be diluted
// among the other cells of the histogram check.
Comparison zeroDepthCheck(const ChipTally& chip, double mean) {
  Comparison c;
  c.name = "depth 0";
  const double expected = cutPoissonProbabilities(mean)[0];
  const std::int64_t loci = drawnLoci(chip);
  const std::int64_t zeros = chip.depthHistogram[0];
  c.observed = format("%.6f of ", loci > 0 ? static_cast<double>(zeros) / loci : 0.0) +
               thousands(loci) + " animal-loci drawn";
  c.expected = format("%.6f, the Poisson probability of 0", expected);
  if (loci == 0) {
    c.tested = false;
    c.verdict = "not tested: no animal-locus left to the Poisson draw";
    return c;
  }
  // At a mean of 0 the probability is 1, and at an extreme mean it can round to 0. shareStatistic
  // would divide by zero in either case, so the share is then checked as an exact rule.
  if (expected >= 1.0 || expected <= 0.0) {
    c.pass = expected >= 1.0 ? zeros == loci : zeros == 0;
    c.verdict = c.pass ? "PASS: as the chip's mean fixes it" : "FAIL: the mean fixes this share";
    return c;
  }
  shareStatistic(zeros, loci, expected, c);
  return c;
}

// Compares all reads of one genotype on a chip, pooled over animals and loci, with the share that
// should show the counted allele.
Comparison alleleShareCheck(int genotype, const AlleleTally& tally, double expected) {
  Comparison c;
  c.name = format("genotype %d reads", genotype);
  const double share =
      tally.reads > 0 ? static_cast<double>(tally.counted) / static_cast<double>(tally.reads) : 0.0;
  c.observed = format("%.6f of ", share) + thousands(tally.reads) + " reads at " +
               thousands(tally.loci) + " animal-loci show the counted allele";
  c.expected = format("%.6f", expected);
  if (tally.reads == 0) {
    c.tested = false;
    c.verdict = "not tested: no reads";
    return c;
  }
  // The expected share reaches 0 for genotype 0 and 1 for genotype 2 when the error rate is 0. One
  // read the wrong way then fails, however many reads there are.
  if (expected <= 0.0 || expected >= 1.0) {
    const bool exact = expected <= 0.0 ? tally.counted == 0 : tally.counted == tally.reads;
    c.pass = exact;
    c.verdict = exact ? "PASS: no read in error, as an error rate of 0 gives"
                      : "FAIL: reads in error where the error rate is 0";
    return c;
  }
  shareStatistic(tally.counted, tally.reads, expected, c);
  return c;
}

// Genotype 1: at each depth d the counted-allele reads against Binomial(d, 0.5), one chi-square
// summed over the depths. Catches a split that is right on average but wrong in shape (every
// read to one allele half of the time, or the smaller count always first).
Comparison balanceCheck(const ChipTally& chip) {
  Comparison c;
  c.name = "allele balance at genotype 1";
  c.expected = "Binomial(d, 0.5) counted-allele reads at depth d";
  double chiSquare = 0.0, df = 0.0;
  std::int64_t loci = 0;
  // Depth 0 is left out since it has no reads to split.
  for (int d = 1; d <= depthCap; ++d) {
    std::int64_t atDepth = 0;
    for (int a = 0; a <= d; ++a) atDepth += chip.balance[d][a];
    if (atDepth == 0) continue;
    std::vector<double> observed, expected;
    // The binomial coefficients are built up in logs from C(d, 0) = 1, so neither they nor the
    // small power of one half can run out of range or call for factorials.
    double logChoose = 0.0;  // log C(d, a), updated step by step
    for (int a = 0; a <= d; ++a) {
      // Going from a - 1 to a multiplies the coefficient by (d - a + 1) / a: at d = 4, C(4, 1) = 4
      // becomes 4 * 3 / 2 = 6 for a = 2.
      if (a > 0) logChoose += std::log(static_cast<double>(d - a + 1) / a);
      observed.push_back(static_cast<double>(chip.balance[d][a]));
      // Each row is scaled to the animal-loci seen at its own depth. The test is therefore
      // conditional on depth, and a wrong depth distribution doesn't disturb it.
      expected.push_back(static_cast<double>(atDepth) * std::exp(logChoose - d * std::log(2.0)));
    }
    // Only the depths that entered the chi-square count in `loci`, so w divides by the right
    // number. Six animal-loci at depth 1 expect 3 and 3, fall into one group and are left out;
    // twenty expect 10 and 10 and add one degree of freedom.
    if (addPooledChiSquare(observed, expected, chiSquare, df)) loci += atDepth;
  }
  c.observed = thousands(loci) + " animal-loci at depths with enough of them";
  // No degrees of freedom means that no depth contributed, so `loci` is 0 as well; returning here
  // avoids the division by it below.
  if (df == 0.0) {
    c.tested = false;
    c.verdict = "not tested: too few genotype-1 animal-loci at any depth";
    return c;
  }
  const double p = chiSquareSurvival(chiSquare, df);
  const double w = std::sqrt(chiSquare / static_cast<double>(loci));
  c.statistic = chiSquareText(chiSquare, df, p, w);
  setVerdict(c, p, w, false, "the reads depart from Binomial(d, 0.5)",
             "the reads at genotype 1 do not split as Binomial(d, 0.5)");
  return c;
}

// ---------------------------------------------------------------------------------------------
// Single animals and single loci.

// What the checks of one chip need: its depth distribution, moments and the lattices of values.
struct ChipModel {
  std::array<double, depthCap + 1> pmf{};
  DepthMoments moments;
  std::array<double, depthCap + 1> depths{};      // 0 .. 35
  std::array<double, depthCap + 1> deviations{};  // (k - mean)^2
  double deviationVariance = 0.0;                 // variance of (depth - mean)^2
  std::array<double, 3> expectedShare{};          // e, 0.5, 1 - e
};

// The figures are worked out once per chip and then shared by the tests of its animals and loci,
// which differ only in their number of draws.
ChipModel modelOf(float readDepth, float errorRate) {
  ChipModel m;
  m.pmf = cutPoissonProbabilities(readDepth);
  m.moments = depthMoments(m.pmf);
  for (int k = 0; k <= depthCap; ++k) {
    m.depths[k] = k;
    // Deviations are taken from the mean of the cut distribution, the same centre judgeLoci uses
    // when it rebuilds the observed squares. The two must stay the same.
    m.deviations[k] = (k - m.moments.mean) * (k - m.moments.mean);
  }
  // The variance of a squared deviation is the fourth central moment less the squared variance.
  // Rounding can bring that slightly below 0 for a nearly fixed depth, hence the floor.
  m.deviationVariance = std::max(m.moments.fourth - m.moments.variance * m.moments.variance, 0.0);
  // What one read shows: e for "0", 0.5 for "1", 1 - e formed in single precision for "2".
  m.expectedShare = {static_cast<double>(errorRate), 0.5, static_cast<double>(1.0f - errorRate)};
  return m;
}

// One test of one animal or locus: its two-sided p bound (as a log) and effect.
struct Outcome {
  // An outcome that was not made is never a finding, whatever its other fields say. A `logP` of 0
  // means p = 1 and is also what stays when the screen skips the bound; the effect is filled in
  // all the same.
  bool made = false;
  double logP = 0.0;
  double effect = 0.0;
};

// A sum against its groups' distribution: normal screen, then the Chernoff bound.
Outcome sumTest(std::span<const DrawGroup> groups, double observed, double mean, double variance,
                double draws) {
  Outcome o;
  // No draws, no test. judgeAnimals counts its tests by the same condition, so the two must change
  // together.
  if (draws <= 0.0) return o;
  o.made = true;
  // A variance of 0 fixes the sum. The tolerance absorbs rounding in the summed means; beyond it
  // the outcome is p = 0 with an infinite effect, which passes both bars and reads as "an exact
  // rule".
  if (variance <= 0.0) {
    o.logP = std::fabs(observed - mean) < 1e-9 * std::max(1.0, mean) ? 0.0 : -kInfinity;
    o.effect = o.logP == 0.0 ? 0.0 : kInfinity;
    return o;
  }
  const double z = (observed - mean) / std::sqrt(variance);
  // |z| / sqrt(draws) is the shift of the mean in sds of a single draw: z = 5 over 400 draws is a
  // shift of 0.25. Where chips are mixed, the sd is that of their pooled variance.
  o.effect = std::fabs(z) / std::sqrt(draws);
  if (std::fabs(z) >= kScreen) {
    // The bound covers one tail, so log 2 is added to double it for both sides, and the cap at 0
    // keeps p from going above 1. Staying in logs keeps tails that would round to 0 as a plain
    // number.
    o.logP = std::min(0.0, std::log(2.0) + chernoffLogTail(groups, observed));
  }
  return o;
}

// The counterpart of shareStatistic for one animal. It returns a log bound in place of a verdict,
// because the bar to pass depends on how many tests the family makes.
Outcome shareTest(std::int64_t hits, std::int64_t of, double expected) {
  Outcome o;
  if (of <= 0) return o;
  o.made = true;
  // An error rate of 0 puts the expected share at 0 or 1, where the sd vanishes; any read the
  // wrong way is then an infinite effect.
  if (expected <= 0.0 || expected >= 1.0) {
    const bool exact = expected <= 0.0 ? hits == 0 : hits == of;
    o.logP = exact ? 0.0 : -kInfinity;
    o.effect = exact ? 0.0 : kInfinity;
    return o;
  }
  const double n = static_cast<double>(of);
  const double sd = std::sqrt(expected * (1.0 - expected));
  const double z = (static_cast<double>(hits) - n * expected) / (sd * std::sqrt(n));
  o.effect = std::fabs(static_cast<double>(hits) / n - expected) / sd;
  if (std::fabs(z) >= kScreen) {
    // As in sumTest, the one-sided bound is doubled and capped at p = 1.
    o.logP = std::min(0.0, std::log(2.0) + binomialLogTail(of, hits, expected));
  }
  return o;
}

struct Family {
  // The count has to be complete before setThreshold, and setThreshold has to run before the first
  // finding: with the initial threshold of 0 every outcome with p below 1 would pass as strong
  // evidence.
  std::int64_t tests = 0;
  double logThreshold = 0.0;  // log(kFamilyEvidence / tests)
  void setThreshold() {
    // The evidence is divided by the number of tests, as a difference of logs. If the shared level
    // is 1e-6, a family of 1,000 tests asks p < 1e-9 of each, a log of about -20.7. The floor of 1
    // keeps an empty family away from log 0.
    logThreshold =
        std::log(kFamilyEvidence) - std::log(static_cast<double>(std::max<std::int64_t>(tests, 1)));
  }
  Finding finding(const Outcome& o) const {
    return findingOf(o.made && o.logP < logThreshold, o.effect);
  }
};

// What one animal's or locus's tests found, in words: the tests that fail, and apart from
// them the ones whose departure is too small to matter.
struct Figures {
  std::string fault, small;
  // One animal or locus can fail several tests; their words are joined by "; ", with faults and
  // small departures kept apart.
  void add(Finding finding, const std::string& words) {
    std::string& to = finding == Finding::fault ? fault : small;
    if (finding != Finding::none) to += (to.empty() ? "" : "; ") + words;
  }
};

// Counts and lists an animal or locus by what its tests found.
void record(FamilyReport& family, const Figures& figures, const std::string& named) {
  // A fault outweighs small departures: an item with both is counted once, as failed, and its
  // small figures are not listed. The counters go on past the listing limit, so the verdict gives
  // the true totals even when the list is cut.
  if (!figures.fault.empty()) {
    ++family.failed;
    if (family.failures.size() < kListed) family.failures.push_back(named + figures.fault);
  } else if (!figures.small.empty()) {
    ++family.small;
    if (family.smallOnes.size() < kListed) family.smallOnes.push_back(named + figures.small);
  }
}

// "shift 0.49 sd" for a depth, "w = 0.217" for a share; a broken exact rule has no size.
std::string shiftText(double effect) {
  // An infinite effect comes from a test without variance, where a size in sds has no meaning.
  return std::isinf(effect) ? std::string("an exact rule") : format("shift %.3f sd", effect);
}
std::string wText(double effect) {
  return std::isinf(effect) ? std::string("an exact rule") : format("w = %.3f", effect);
}

// Turns the counts gathered by record() into the verdict, so it must run after the last animal or
// locus. `unit` and `units` are the singular and plural for the text.
void finishFamily(FamilyReport& family, const Family& f, const char* unit, const char* units) {
  family.unit = unit;
  family.tests = f.tests;
  // Small departures don't fail the family, and neither does a family without tests; the verdict
  // tells those cases apart.
  family.pass = family.failed == 0;
  const std::string bound =
      "Bonferroni bound over " + thousands(f.tests) + " tests: each needs p < " +
      format("%.1e", kFamilyEvidence / static_cast<double>(std::max<std::int64_t>(f.tests, 1)));
  // The empty family is asked about first, because it also has no failures and would otherwise
  // read as a PASS.
  if (f.tests == 0) {
    family.verdict = std::string("not tested: no ") + units;
  } else if (family.pass && family.small > 0) {
    family.verdict = "SMALL: a departure is detected in " + thousands(family.small) + " " +
                     (family.small == 1 ? std::string(unit) : std::string(units)) + " (" + bound +
                     ") but each effect is below " + thresholdText(kSmallestEffect);
  } else if (family.pass) {
    family.verdict = std::string("PASS: no evidence that any ") + unit + " differs (" + bound + ")";
  } else {
    family.verdict =
        "FAIL: " + thousands(family.failed) + " " +
        (family.failed == 1 ? std::string(unit) + " differs" : std::string(units) + " differ") +
        " (" + bound + ")";
  }
}

// Up to four tests per animal: its depth sum, and its share of counted reads at each of the three
// genotypes. All of them share one Bonferroni bound.
FamilyReport judgeAnimals(const RunTally& tally, const std::vector<ChipModel>& models,
                          const AnimalNameOf& nameOf) {
  FamilyReport family;
  family.name = "animals";
  family.what =
      "each animal's depth sum over its Poisson-drawn loci against the sum of its chip's cut "
      "Poisson draws, and its counted-allele reads at genotypes 0, 1 and 2 against e, 0.5 and "
      "1 - e (Chernoff bounds on the tails)";
  Family f;
  // The number of tests first: it sets the bar every test must pass.
  for (const AnimalFigures& animal : tally.animals) {
    // The conditions repeat those under which sumTest and shareTest make a test, so an animal with
    // drawn loci but no reads at genotype 1 adds three tests at most, not four.
    f.tests += animal.drawnLoci > 0;
    for (int g = 0; g < 3; ++g) f.tests += animal.reads[g] > 0;
  }
  f.setThreshold();
  for (const AnimalFigures& animal : tally.animals) {
    // Chip numbers start at 1 and `models` at 0. The list must therefore hold an entry for every
    // chip, in order, even for chips without animals.
    const ChipModel& m = models[static_cast<std::size_t>(animal.chip - 1)];
    const double draws = animal.drawnLoci;
    // The animal's draws all come from one chip, so a single group describes its sum: `draws`
    // independent depths with the chip's probabilities.
    const DrawGroup group{draws, m.depths, m.pmf};
    const Outcome depth = sumTest({&group, 1}, static_cast<double>(animal.depthSum),
                                  draws * m.moments.mean, draws * m.moments.variance, draws);
    Figures figures;
    if (const Finding found = f.finding(depth); found != Finding::none) {
      figures.add(found, "depth " + thousands(animal.depthSum) + " over " +
                             thousands(animal.drawnLoci) + " loci, expected " +
                             thousands(draws * m.moments.mean, 1) + " (" + pBoundText(depth.logP) +
                             ", " + shiftText(depth.effect) + ")");
    }
    for (int g = 0; g < 3; ++g) {
      const Outcome share = shareTest(animal.counted[g], animal.reads[g], m.expectedShare[g]);
      const Finding found = f.finding(share);
      // This also skips genotypes without reads, whose test was not made, so the share below never
      // divides by zero.
      if (found == Finding::none) continue;
      figures.add(found, format("genotype %d share %.4f of ", g,
                                static_cast<double>(animal.counted[g]) / animal.reads[g]) +
                             thousands(animal.reads[g]) +
                             format(" reads, expected %.6f (", m.expectedShare[g]) +
                             pBoundText(share.logP) + ", " + wText(share.effect) + ")");
    }
    // Called for animals without findings too; record() ignores them when both texts are empty.
    record(family, figures,
           animalText(animal.animalId, animal.line, nameOf) + format(", chip %d: ", animal.chip));
  }
  finishFamily(family, f, "animal", "animals");
  return family;
}

// Two tests per locus, on the sum of its depths and on their spread. A locus whose depths are
// right on average but equal in every animal passes the first and shows up in the second.
FamilyReport judgeLoci(const RunTally& tally, const std::vector<ChipModel>& models,
                       const std::function<std::string(std::int32_t)>& labelOf,
                       const LocusSumsPass& morePasses) {
  FamilyReport family;
  family.name = "loci";
  family.what =
      "each locus's depth sum across the animals with a Poisson-drawn depth there, and the sum "
      "of their squared deviations from their chips' means (a locus at one depth everywhere), "
      "against the chips' cut Poisson draws (Chernoff bounds on the tails)";
  Family f;
  const auto loci = static_cast<std::size_t>(std::max(tally.lociCount, 0));
  // Two tests for each locus with a drawn depth. The bar is set before the first block is judged,
  // so `lociDrawn` has to cover the whole run and not just the loci of the first pass.
  f.tests = 2 * tally.lociDrawn;
  f.setThreshold();
  std::vector<DrawGroup> depthGroups, deviationGroups;
  // The loci block by block: the first pass's, then one more pass over the run each.
  const LocusBlock* block = &tally.loci;
  // Each later pass refills this one block, so memory stays bounded by a block; nothing may keep a
  // reference into it from one pass to the next.
  LocusBlock later;
  std::size_t first = 0;
  auto held = static_cast<std::size_t>(std::max(tally.lociHeld, 0));
  std::vector<std::size_t> chipsWithLoci;
  // With 2,500 loci and 1,000 held at a time, the blocks start at loci 0, 1,000 and 2,000. Each
  // block is finished before the next is asked for.
  while (first < loci) {
    if (first > 0) {
      // Without a callback only the loci of the first pass can be judged.
      if (!morePasses) break;
      held = static_cast<std::size_t>(morePasses(static_cast<std::int32_t>(first), later));
      block = &later;
    }
    // A pass that returns no loci has to end the loop, as `first` would otherwise stand still.
    if (held == 0) break;
    chipsWithLoci.clear();
    for (std::size_t c = 0; c < block->size(); ++c) {
      // Chips without sums have an empty list, which must not be indexed; picking them out once
      // per block spares the check at every locus.
      if (!(*block)[c].empty()) chipsWithLoci.push_back(c);
    }
    // The second limit keeps the last block from running past the number of loci when it holds
    // room for more.
    for (std::size_t i = first; i < first + held && i < loci; ++i) {
      depthGroups.clear();
      deviationGroups.clear();
      double draws = 0.0, sum = 0.0, mean = 0.0, variance = 0.0;
      double deviations = 0.0, deviationMean = 0.0, deviationVariance = 0.0;
      for (std::size_t c : chipsWithLoci) {
        // Positions in a block count from its first locus, while `i` counts over the whole run.
        const LocusSums& s = (*block)[c][i - first];
        if (s.animals == 0) continue;
        const ChipModel& m = models[c];
        const double n = static_cast<double>(s.animals);
        const double mu = m.moments.mean;
        draws += n;
        sum += static_cast<double>(s.depthSum);
        // Animals of different chips have different distributions, but their draws are
        // independent, so the means add up and the variances too.
        mean += n * mu;
        variance += n * m.moments.variance;
        // The sum of (x - mu)^2 is rebuilt from the sums of x and x^2, so the depths needn't be
        // kept: depths 3 and 5 with mu = 4 give 34 - 64 + 32 = 2. Each chip's own mean is used, so
        // differences between chips don't count as spread.
        deviations += static_cast<double>(s.squareSum) -
                      2.0 * mu * static_cast<double>(s.depthSum) + n * mu * mu;
        // The expected squared deviation of one draw is the variance itself.
        deviationMean += n * m.moments.variance;
        deviationVariance += n * m.deviationVariance;
        // Both lists are cleared for each locus and take one entry per chip present there: the
        // same number of draws and probabilities, once with the depths as values and once with
        // their squared deviations.
        depthGroups.push_back({n, m.depths, m.pmf});
        deviationGroups.push_back({n, m.deviations, m.pmf});
      }
      // Skips loci where no animal has a drawn depth; `lociDrawn` is expected to leave them out
      // too.
      if (draws == 0.0) continue;
      const Outcome depth = sumTest(depthGroups, sum, mean, variance, draws);
      const Outcome spread =
          sumTest(deviationGroups, deviations, deviationMean, deviationVariance, draws);
      Figures figures;
      if (const Finding found = f.finding(depth); found != Finding::none) {
        figures.add(found, "depth " + thousands(sum, 0) + " over " + thousands(draws, 0) +
                               " animals, expected " + thousands(mean, 1) + " (" +
                               pBoundText(depth.logP) + ", " + shiftText(depth.effect) + ")");
      }
      if (const Finding found = f.finding(spread); found != Finding::none) {
        figures.add(found,
                    format("squared deviation from the chip mean %.2f per animal, expected %.2f (",
                           deviations / draws, deviationMean / draws) +
                        pBoundText(spread.logP) + ", " + shiftText(spread.effect) + ")");
      }
      // Ends here for most clean loci before `labelOf` is called, so labels are looked up only for
      // loci with something to report.
      if (figures.fault.empty() && figures.small.empty()) continue;
      // Loci are numbered from 1 in the report and for `labelOf`.
      const auto locus = static_cast<std::int32_t>(i + 1);
      record(family, figures, format("locus %d ", locus) + labelOf(locus) + ": ");
    }
    first += held;
  }
  finishFamily(family, f, "locus", "loci");
  return family;
}

}  // namespace

std::string format(const char* pattern, ...) {
  // Text beyond 511 characters is cut off without a sign, so long sentences are put together with
  // + and only their figures go through here.
  char text[512];
  va_list values;
  va_start(values, pattern);
  std::vsnprintf(text, sizeof text, pattern, values);
  va_end(values);
  return text;
}

std::string thousands(double value, int decimals) {
  // The digits are made from the absolute value, so that a minus sign doesn't shift the places of
  // the commas.
  const std::string text = format("%.*f", decimals, std::fabs(value));
  const std::size_t point = std::min(text.find('.'), text.size());
  std::string out;
  for (std::size_t k = 0; k < point; ++k) {
    // A comma goes in where the digits still to come are a multiple of three: in 12345 that is at
    // k = 2, with three left, which gives "12,345".
    if (k > 0 && (point - k) % 3 == 0) out += ',';
    out += text[k];
  }
  // The sign returns only if a digit other than 0 was printed: -0.4 without decimals is "0", not
  // "-0".
  return (value < 0 && text.find_first_not_of("0.") != std::string::npos ? "-" : "") + out +
         text.substr(point);
}

std::string thresholdText(double value) {
  // "%g" writes 1e-06; the texts write 1e-6.
  std::string text = format("%g", value);
  // In "1e-06" the match starts at the "e", so the character two places on is the padding zero. A
  // two-digit exponent such as "1e-10" has no match and stays as it is.
  const std::size_t e = text.find("e-0");
  if (e != std::string::npos) text.erase(e + 2, 1);
  return text;
}

// The limits are written from the constants the checks use, so a changed limit changes this
// sentence with it.
std::string criteriaWords() {
  return "a pooled check fails on p < " + thresholdText(kStrongEvidence) +
         " with an effect of at least " + thresholdText(kSmallestEffect) +
         ", a check of single animals or loci on p < " + thresholdText(kFamilyEvidence) +
         " shared among its tests by the Bonferroni bound, an exact rule on any exception";
}

std::string pText(double p) {
  // Small p-values change to powers of ten because three decimals would print them as 0.000:
  // 0.0004 becomes "p = 4.0e-04".
  if (p < 1e-300) return "p < 1e-300";
  if (p < 1e-3) return format("p = %.1e", p);
  return format("p = %.3f", p);
}

std::string pBoundText(double logTail) {
  // The comparison is made on the log, since exp() of a very small one would round to 0. Minus
  // infinity, from a broken exact rule, takes this branch too.
  if (logTail < std::log(1e-300)) return "p < 1e-300";
  // Written with "<=" because the tail is an upper bound, not the p-value itself: a log of -50
  // gives "p <= 1.9e-22".
  return format("p <= %.1e", std::exp(logTail));
}

// The checks every chip's report ends with, under the plain model or a read model: the chip-2
// rules' error-free reads, then the report's verdict, which goes into the run's.
static void finishChipReport(const ChipTally& chip, ChipReport report,
                             const std::function<std::string(std::int32_t)>& labelOf,
                             const AnimalNameOf& nameOf, QcReport& run) {
  // Genotype 1 is left out, because both alleles may appear there without any error. Having reads
  // decides whether the check is shown, while its exceptions are counted in animal-loci.
  const std::int64_t errorFreeReads = chip.errorFree[0].reads + chip.errorFree[2].reads;
  if (errorFreeReads > 0) {
    report.comparisons.push_back(
        ruleCheck("error-free reads by the chip-2 rules", chip.errorFreeWithErrors,
                  chip.errorFree[0].loci + chip.errorFree[2].loci,
                  "genotype 0 shows only the other allele, 2 only the counted one",
                  "reads in error at animal-loci the chip-2 rules read without error",
                  chip.firstErrorFreeBreak, labelOf, nameOf));
  }
  // Must come after the last comparison is added, as the chip's verdict is the combination of all
  // of them; one failure fails the chip and, through it, the run.
  for (const Comparison& comparison : report.comparisons) {
    report.pass &= comparison.pass;
    report.small |= comparison.small;
  }
  // A chip that fails is not also reported as small.
  report.small &= report.pass;
  run.pass &= report.pass;
  run.chips.push_back(std::move(report));
}

QcReport judgeRun(const RunTally& tally, const std::function<std::string(std::int32_t)>& labelOf,
                  const AnimalNameOf& nameOf, const LocusSumsPass& morePasses) {
  QcReport run;
  std::vector<ChipModel> models;
  for (std::size_t c = 0; c < tally.chips.size(); ++c) {
    // Models are made for chips without animals as well, so that a model's position stays the chip
    // number less 1 for the lookups in judgeAnimals and judgeLoci.
    models.push_back(modelOf(tally.readDepth[c], tally.errorRate[c]));
  }
  for (std::size_t c = 0; c < tally.chips.size(); ++c) {
    const ChipTally& chip = tally.chips[c];
    // An unused chip gets no report at all, not a row of untested checks; `report.chip` keeps its
    // real number.
    if (chip.animals == 0) continue;
    ChipReport report;
    report.chip = static_cast<std::int32_t>(c + 1);
    const double mean = tally.readDepth[c];
    // The order of these calls is the order in which the checks appear in the chip's report.
    report.comparisons.push_back(meanDepthCheck(chip, mean));
    report.comparisons.push_back(depthHistogramCheck(chip, mean));
    report.comparisons.push_back(zeroDepthCheck(chip, mean));
    if (chip.setTo35 > 0) {
      report.comparisons.push_back(ruleCheck(
          "depth 35 by the chip-2 rules", chip.setTo35Not35, chip.setTo35,
          "the two counts add up to 35", "animal-loci the chip-2 rules set to 35 have other depths",
          chip.firstSetTo35Break, labelOf, nameOf));
    }
    report.comparisons.push_back(ruleCheck("missing genotypes", chip.missingWithReads, chip.missing,
                                           "pair 0 0", "missing genotypes with reads",
                                           chip.firstMissingBreak, labelOf, nameOf));
    for (int g = 0; g < 3; ++g) {
      report.comparisons.push_back(
          alleleShareCheck(g, chip.alleles[g], models[c].expectedShare[g]));
    }
    report.comparisons.push_back(balanceCheck(chip));
    // The report is moved into the run here and must not be used afterwards.
    finishChipReport(chip, std::move(report), labelOf, nameOf, run);
  }
  run.animals = judgeAnimals(tally, models, nameOf);
  // Unlike the checks before it, which work from the tally alone, this one may call `morePasses`
  // and go through the run again.
  run.loci = judgeLoci(tally, models, labelOf, morePasses);
  // The run passes only if every reported chip, the animals and the loci do.
  run.pass &= run.animals.pass && run.loci.pass;
  return run;
}

// ---------------------------------------------------------------------------------------------
// A run under a read model (reads.model): the checks that the model changes are made against the
// model's own figures. Sources: Gamma-Poisson (negative binomial) moments, Var = m + k m^2 for a
// Poisson count whose mean is m times a Gamma factor of mean 1 and squared CV k; a product of
// independent factors of mean 1 has squared CV prod(1 + k_i) - 1. Beta-binomial, Var = n p q (1 +
// (n - 1) icc). The Gamma tail is the regularised incomplete gamma function (series and
// continued fraction, Numerical Recipes 6.2).

namespace {

// P(a, x), the regularised lower incomplete gamma function.
double lowerGammaShare(double a, double x) {
  if (x <= 0.0) return 0.0;
  // The common factor x^a e^-x / Gamma(a) is formed in logs, since for a large shape its parts
  // would overflow long before their quotient does.
  const double logFront = a * std::log(x) - x - std::lgamma(a);
  // The series converges quickly up to about x = a + 1 and the continued fraction beyond it, so
  // each is used on its own side.
  if (x < a + 1.0) {
    // For a = 1 and x = 1 the terms 1 + 1/2 + 1/6 + ... sum to 1.718, and times e^-1 that is
    // 0.632, the known 1 - e^-1.
    double term = 1.0 / a, sum = term;
    for (int n = 1; n < 1000 && std::fabs(term) > std::fabs(sum) * 1e-15; ++n) {
      term *= x / (a + n);
      sum += term;
    }
    return std::min(1.0, sum * std::exp(logFront));
  }
  // Beyond that point the fraction gives the upper tail, evaluated from the front by Lentz's
  // method, with `c` and `d` carrying the ratios of successive numerators and denominators.
  double b = x + 1.0 - a, c = 1e300, d = 1.0 / b, h = d;
  for (int i = 1; i < 1000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    // A ratio of exactly 0 would be divided by in the next step; a tiny value in its place lets
    // the iteration go on.
    if (std::fabs(d) < 1e-300) d = 1e-300;
    c = b + an / c;
    if (std::fabs(c) < 1e-300) c = 1e-300;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < 1e-15) break;
  }
  // The fraction is the share above x, so it is taken from 1, and the floor stops rounding from
  // making it negative.
  return std::max(0.0, 1.0 - std::exp(logFront) * h);
}

// The declared model's figures for a chip of mean c.
struct DeclaredDepth {
  double animalK = 0.0, locusK = 0.0, cellK = 0.0;  // squared CVs
  double totalK = 0.0;                              // of the product of the three factors
};
DeclaredDepth declaredDepth(const ReadModel& model) {
  DeclaredDepth d;
  // The two CVs are declared as such and squared here, whereas the overdispersion is used as a
  // squared CV already.
  d.animalK = static_cast<double>(model.animalDepthCv) * model.animalDepthCv;
  d.locusK = static_cast<double>(model.locusDepthCv) * model.locusDepthCv;
  d.cellK = model.depthOverdispersion;
  // With CVs of 0.2 and 0.3 and an overdispersion of 0.1 this is 1.04 * 1.09 * 1.1 - 1 = 0.247, a
  // little more than the plain sum of 0.23.
  d.totalK = (1.0 + d.animalK) * (1.0 + d.locusK) * (1.0 + d.cellK) - 1.0;
  return d;
}

double twoSidedNormal(double z) { return std::erfc(std::fabs(z) / std::sqrt(2.0)); }

// Replaces meanDepthCheck under a read model. Treating the animal-loci as independent draws would
// make the standard error far too small, as one deep animal lifts all of its loci together.
Comparison modelMeanDepthCheck(const ChipTally& chip, double mean, const DeclaredDepth& k,
                               std::int32_t lociCount) {
  Comparison c;
  c.name = "mean depth";
  const std::int64_t loci = drawnLoci(chip);
  double sum = 0.0, squares = 0.0;
  for (int d = 0; d < kHistogramBins; ++d) {
    sum += static_cast<double>(d) * chip.depthHistogram[d];
    squares += static_cast<double>(d) * d * chip.depthHistogram[d];
  }
  const double n = static_cast<double>(loci);
  const double observed = loci > 0 ? sum / n : 0.0;
  c.observed = format("%.4f over ", observed) + thousands(loci) + " animal-loci";
  c.expected = format("%.4f, the chip's mean (the read model's factors have mean 1)", mean);
  // A mean of 0 would leave no variance to divide by, so it is not tested either.
  if (loci == 0 || mean <= 0.0) {
    c.tested = false;
    c.verdict = "not tested: no animal-locus drawn";
    return c;
  }
  // The mean of many animal-loci shares the animals' and the loci's factors: its variance has a
  // part per animal and a part per locus besides the animal-loci's own.
  const double cellVariance = mean + k.totalK * mean * mean;
  const double animals = std::max<double>(1.0, static_cast<double>(chip.animals));
  // Stands for the number of animals' worth of loci the locus factor averages over: animal-loci
  // per animal, at least 1 and never more than the run's loci.
  const double lociPerAnimal = std::max(1.0, std::min<double>(n / animals, lociCount));
  // The animal part shrinks only with more animals: with mean 10, a squared CV of 0.04 and 100
  // animals it is 0.04 * 100 / 100 = 0.04, a standard error of at least 0.2 however many loci are
  // read.
  const double variance =
      k.animalK * mean * mean / animals + k.locusK * mean * mean / lociPerAnimal + cellVariance / n;
  const double z = (observed - mean) / std::sqrt(variance);
  const double p = twoSidedNormal(z);
  // The effect is put in sds of one animal-locus, whereas z uses the standard error of the whole
  // mean.
  const double shift = std::fabs(observed - mean) / std::sqrt(cellVariance);
  c.statistic = format("z = %.2f, ", z) + pText(p) + format(", shift %.4f sd", shift);
  setVerdict(c, p, shift, true, "the mean depth differs from the chip's",
             "the mean depth differs from the chip's");
  return c;
}

Comparison modelDispersionReport(const ChipTally& chip, const DeclaredDepth& k) {
  Comparison c;
  c.name = "depth dispersion";
  double n = 0.0, sum = 0.0, squares = 0.0;
  for (int d = 0; d < kHistogramBins; ++d) {
    n += static_cast<double>(chip.depthHistogram[d]);
    sum += static_cast<double>(d) * chip.depthHistogram[d];
    squares += static_cast<double>(d) * d * chip.depthHistogram[d];
  }
  // Set before anything else, because this comparison only shows a figure; it never changes `pass`
  // or `small`.
  c.tested = false;
  c.expected = format(
      "%.4f declared: (1 + %.4f)(1 + %.4f)(1 + %.4f) - 1 from animal_depth_cv, "
      "locus_depth_cv and depth_overdispersion",
      k.totalK, k.animalK, k.locusK, k.cellK);
  // Two animal-loci are the least for which a sample variance, with its n - 1, exists.
  if (n < 2.0) {
    c.observed = "too few animal-loci";
    c.verdict = "reported only";
    return c;
  }
  const double mean = sum / n;
  const double variance = (squares - n * mean * mean) / (n - 1.0);
  // Solves Var = m + k m^2 for k: a mean of 10 and a variance of 34.7 give 24.7 / 100 = 0.247, to
  // be read beside the declared product.
  const double measured = mean > 0.0 ? (variance - mean) / (mean * mean) : 0.0;
  c.observed = format(
      "%.4f measured: (variance - mean) / mean^2 of the drawn depths (mean "
      "%.4f, variance %.4f; the cut at 35 lowers it)",
      measured, mean, variance);
  c.verdict = "reported beside the declared value (the checks above and below judge the run)";
  return c;
}

// Genotype 1 under the model: the counted share against 1 - ref_bias with the beta-binomial
// variance, then the measured intra-class correlation beside the declared one.
void modelHeterozygoteChecks(const ChipTally& chip, const ReadModel& model,
                             std::vector<Comparison>& out) {
  // `refBias` is the share of the other allele, so the counted allele is expected in the remaining
  // p.
  const double p = 1.0 - static_cast<double>(model.refBias), q = 1.0 - p;
  const double icc = model.alleleIcc;
  double reads = 0.0, counted = 0.0, variance = 0.0, loci = 0.0;
  double excess = 0.0, room = 0.0;  // sums for the measured icc
  for (int d = 1; d <= depthCap; ++d) {
    for (int a = 0; a <= d; ++a) {
      const double count = static_cast<double>(chip.balance[d][a]);
      if (count == 0.0) continue;
      loci += count;
      reads += count * d;
      counted += count * a;
      // Reads of one animal-locus are correlated, which widens the variance: 10 reads with p = 0.5
      // and icc 0.1 give 2.5 * 1.9 = 4.75 in place of 2.5. At depth 1 the icc has no effect.
      variance += count * d * p * q * (1.0 + (d - 1) * icc);
      // What the squared deviation has beyond the plain binomial variance. Its expected value is d
      // (d - 1) p q icc, and `room` sums the same expression without the icc, so their ratio
      // estimates it.
      excess += count * ((a - d * p) * (a - d * p) - d * p * q);
      room += count * d * (d - 1.0) * p * q;
    }
  }
  Comparison share;
  share.name = "genotype 1 reads";
  share.observed = format("%.6f of ", reads > 0.0 ? counted / reads : 0.0) +
                   thousands(static_cast<std::int64_t>(reads)) + " reads at " +
                   thousands(static_cast<std::int64_t>(loci)) +
                   " animal-loci show the counted allele";
  share.expected =
      format("%.6f, 1 - ref_bias %.4f declared (measured bias %.6f)", p,
             static_cast<double>(model.refBias), reads > 0.0 ? 1.0 - counted / reads : 0.0);
  // The variance is also 0 when the declared bias leaves only one allele; returning before z and w
  // avoids dividing by zero.
  if (reads == 0.0 || variance <= 0.0) {
    share.tested = false;
    share.verdict = "not tested: no reads";
  } else {
    const double z = (counted - reads * p) / std::sqrt(variance);
    const double pValue = twoSidedNormal(z);
    const double w = std::fabs(counted / reads - p) / std::sqrt(p * q);
    share.statistic =
        format("z = %.2f (beta-binomial variance), ", z) + pText(pValue) + format(", w = %.4f", w);
    setVerdict(share, pValue, w, false, "the share differs from the declared one",
               "the share differs from the declared one");
  }
  out.push_back(share);
  Comparison spread;
  spread.name = "allele dispersion at genotype 1";
  // The measured icc is shown for comparison and judged by nothing, so it can't fail the chip.
  spread.tested = false;
  spread.expected = format("%.4f, allele_icc declared", icc);
  // With every read at depth 1 `room` stays 0, as a single read can't show correlation.
  spread.observed = room > 0.0
                        ? format("%.4f measured (moment estimate over the depths)", excess / room)
                        : std::string("too few reads");
  spread.verdict = "reported beside the declared value";
  out.push_back(spread);
}

// Genotypes 0 and 2 under per-locus error rates: the pooled share against e with the variance
// the shared rates add (sd^2 times the squared reads per locus, taken as evenly spread).
Comparison modelHomozygoteCheck(int genotype, const AlleleTally& tally, double expected,
                                const ReadModel& model, const DeclaredDepth& k,
                                std::int32_t lociCount) {
  // Starts from the plain binomial check for its texts and its edge cases, and keeps that result
  // unless the error rate varies by locus.
  Comparison c = alleleShareCheck(genotype, tally, expected);
  if (model.errorSd == 0.0f || !c.tested || expected <= 0.0 || expected >= 1.0) return c;
  const double n = static_cast<double>(tally.reads);
  const double perLocus = n / std::max<double>(1.0, lociCount);
  const double sd = model.errorSd;
  // Reads at one locus share its error rate, which adds a part that grows with the square of the
  // reads per locus. For 1,000,000 reads at 1,000 loci, e = 0.01, sd 0.002 and no locus factor,
  // the binomial 9,900 gains 4,000. The factor 1 + locusK allows for loci of unequal depth.
  const double variance = n * expected * (1.0 - expected) +
                          sd * sd * perLocus * perLocus * (1.0 + k.locusK) * lociCount;
  const double z = (static_cast<double>(tally.counted) - n * expected) / std::sqrt(variance);
  const double p = twoSidedNormal(z);
  const double w = std::fabs(static_cast<double>(tally.counted) / n - expected) /
                   std::sqrt(expected * (1.0 - expected));
  // The plain check may already have failed the share under its narrower variance, and setVerdict
  // never restores `pass`, so both marks are cleared before the second judgement.
  c.pass = true;
  c.small = false;
  c.expected += format(" (error_sd %.4f declared: rates vary by locus)", sd);
  c.statistic = format("z = %.2f (with the per-locus rates' variance), ", z) + pText(p) +
                format(", w = %.4f", w);
  setVerdict(c, p, w, false, "the share differs from the expected one",
             "the share differs from the expected one");
  return c;
}

// Each animal's mean depth against the declared animal factor: with animal_depth_cv, its ratio
// to the chip's mean against the factor's Gamma (shape 1 / cv^2, mean 1); without, against the
// mean with the model's variance per animal-locus.
FamilyReport judgeAnimalsUnderModel(const RunTally& tally, const DeclaredDepth& k,
                                    const AnimalNameOf& nameOf) {
  FamilyReport family;
  family.name = "animals";
  family.what = k.animalK > 0.0
                    ? "each animal's mean depth over its drawn loci, divided by its chip's mean, "
                      "against the declared Gamma animal factor (mean 1, animal_depth_cv)"
                    : "each animal's mean depth over its drawn loci against its chip's mean, "
                      "with the read model's variance";
  Family f;
  // One test per animal here; the read shares are not judged animal by animal as they are in
  // judgeAnimals.
  for (const AnimalFigures& animal : tally.animals) f.tests += animal.drawnLoci > 0;
  f.setThreshold();
  for (const AnimalFigures& animal : tally.animals) {
    if (animal.drawnLoci <= 0) continue;
    const double mean = tally.readDepth[static_cast<std::size_t>(animal.chip - 1)];
    // The ratio to the chip's mean needs a mean above 0.
    if (mean <= 0.0) continue;
    const double loci = animal.drawnLoci;
    const double observed = static_cast<double>(animal.depthSum) / loci;
    Outcome o;
    o.made = true;
    if (k.animalK > 0.0) {
      // A Gamma factor with mean 1 and squared CV k has shape 1 / k and scale k, so the share
      // below a ratio r is P(shape, shape * r). With a CV of 0.2 the shape is 25, and a ratio of
      // 1.2 looks up P(25, 30).
      const double shape = 1.0 / k.animalK;
      const double lower = lowerGammaShare(shape, shape * observed / mean);
      // Twice the smaller tail makes the test two-sided, capped at 1 for a ratio near the median.
      const double p = std::min(1.0, 2.0 * std::min(lower, 1.0 - lower));
      // A tail that rounds to 0 becomes minus infinity, which log() is not asked to produce. The
      // effect stays finite, so such an animal still has to reach the floor to be a fault.
      o.logP = p > 0.0 ? std::log(p) : -kInfinity;
      o.effect = std::fabs(observed / mean - 1.0) / std::sqrt(k.animalK);
    } else {
      // The animal factor is 0 in this branch, so only the locus and animal-locus factors add to
      // the Poisson variance.
      const double rest = (1.0 + k.locusK) * (1.0 + k.cellK) - 1.0;
      // Dividing by the animal's loci treats them as independent, which holds because each locus
      // brings its own factors.
      const double variance = (mean + rest * mean * mean) / loci;
      const double z = (observed - mean) / std::sqrt(variance);
      // The floor keeps the log finite when the normal tail rounds to 0; such an outcome is still
      // far below any bar the family can set in practice.
      o.logP = std::log(std::max(twoSidedNormal(z), 1e-300));
      o.effect = std::fabs(observed - mean) / std::sqrt(mean + rest * mean * mean);
    }
    Figures figures;
    if (const Finding found = f.finding(o); found != Finding::none) {
      figures.add(found, format("mean depth %.4f over ", observed) + thousands(animal.drawnLoci) +
                             format(" loci, chip mean %.4f (", mean) + pBoundText(o.logP) + ", " +
                             shiftText(o.effect) + ")");
    }
    record(family, figures,
           animalText(animal.animalId, animal.line, nameOf) + format(", chip %d: ", animal.chip));
  }
  finishFamily(family, f, "animal", "animals");
  return family;
}

}  // namespace

// Follows judgeRun, but exchanges the checks whose expected figures the read model changes. The
// Poisson histogram, the depth 0 and the Binomial(d, 0.5) checks are not made, as the model's
// factors and correlation depart from them by design.
QcReport judgeRunUnderModel(const RunTally& tally, const ReadModel& model,
                            const std::function<std::string(std::int32_t)>& labelOf,
                            const AnimalNameOf& nameOf) {
  QcReport run;
  const DeclaredDepth k = declaredDepth(model);
  for (std::size_t c = 0; c < tally.chips.size(); ++c) {
    const ChipTally& chip = tally.chips[c];
    if (chip.animals == 0) continue;
    ChipReport report;
    report.chip = static_cast<std::int32_t>(c + 1);
    const double mean = tally.readDepth[c];
    // Only the expected read shares of this model are used here; its Poisson moments play no part.
    const ChipModel m = modelOf(tally.readDepth[c], tally.errorRate[c]);
    report.comparisons.push_back(modelMeanDepthCheck(chip, mean, k, tally.lociCount));
    report.comparisons.push_back(modelDispersionReport(chip, k));
    if (chip.setTo35 > 0) {
      report.comparisons.push_back(ruleCheck(
          "depth 35 by the chip-2 rules", chip.setTo35Not35, chip.setTo35,
          "the two counts add up to 35", "animal-loci the chip-2 rules set to 35 have other depths",
          chip.firstSetTo35Break, labelOf, nameOf));
    }
    report.comparisons.push_back(ruleCheck("missing genotypes", chip.missingWithReads, chip.missing,
                                           "pair 0 0", "missing genotypes with reads",
                                           chip.firstMissingBreak, labelOf, nameOf));
    // Genotype 0 comes first, then the two genotype-1 entries, then genotype 2, so the report
    // reads in the order of the genotypes.
    report.comparisons.push_back(
        modelHomozygoteCheck(0, chip.alleles[0], m.expectedShare[0], model, k, tally.lociCount));
    modelHeterozygoteChecks(chip, model, report.comparisons);
    report.comparisons.push_back(
        modelHomozygoteCheck(2, chip.alleles[2], m.expectedShare[2], model, k, tally.lociCount));
    finishChipReport(chip, std::move(report), labelOf, nameOf, run);
  }
  run.animals = judgeAnimalsUnderModel(tally, k, nameOf);
  // judgeLoci is not run, so the fields that finishFamily would fill are set by hand for the
  // report to have a loci section.
  run.loci.name = "loci";
  run.loci.unit = "locus";
  run.loci.what = "each locus's depths across the animals";
  run.loci.verdict =
      "not tested: under the read model loci differ in depth by design (locus_depth_cv, "
      "depth_overdispersion, error_sd)";
  // The loci are left out of the verdict, since they were not tested.
  run.pass &= run.animals.pass;
  return run;
}

}  // namespace vorlanth::qc
