// The figures of vorlanth-eval from their integer tallies, and the rules that turn a result's
// values into a call.
#include <charconv>
#include <cmath>
#include <limits>

#include "eval/eval.h"
#include "textio/textio.h"

namespace vorlanth::eval {

namespace {

// Marks a figure that has no value because its denominator is zero. finishLocus tests for it with
// isnan before summing, since a single NaN added to a running sum would turn the whole sum into
// NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A value in 0..limit units of 1/10000, rounded to the nearest unit.
std::uint16_t units(double value, int limit) {
  // The product is rounded while still a double and range-checked before the cast, because
  // converting an out-of-range double to a 16-bit integer is undefined. The negated test also
  // catches NaN, which becomes 0 like a negative value.
  const double scaled = std::nearbyint(value * kUnit);
  if (!(scaled >= 0.0)) return 0;
  return static_cast<std::uint16_t>(scaled > limit ? limit : scaled);
}

}  // namespace

// Settles the genotype first, from gt, then the largest probability, then the dosage. Dosage and
// probabilities are filled in separately, so a result that gives several fields keeps each as
// given, and the genotype may differ from the most probable one.
Call makeCall(const ResultValues& values) {
  Call call;
  std::array<std::uint16_t, 3> p{};
  bool probabilities = false;
  if (values.hasGp) {
    const auto& gp = values.gp;
    const double sum = gp[0] + gp[1] + gp[2];
    // Dividing by the sum accepts probabilities that do not add up to 1. A negative, NaN, infinite
    // or all-zero triple is treated as if no probabilities were given.
    if (gp[0] >= 0.0 && gp[1] >= 0.0 && gp[2] >= 0.0 && sum > 0.0 && std::isfinite(sum)) {
      p[1] = units(gp[1] / sum, kUnit);
      // The limit is what p[1] left over, and p[0] takes the remainder, so the three add up to
      // exactly kUnit whatever the rounding. Three equal thirds give p[1] = 3333, p[2] = 3333 and
      // p[0] = 3334.
      p[2] = units(gp[2] / sum, kUnit - p[1]);
      p[0] = static_cast<std::uint16_t>(kUnit - p[1] - p[2]);
      probabilities = true;
    }
  }
  const bool dosageGiven = values.hasDs && values.ds >= 0.0 && values.ds <= 2.0;
  int genotype = -1;
  if (values.gt >= 0 && values.gt <= 2) {
    genotype = values.gt;
  } else if (probabilities) {
    genotype = 0;
    for (int g = 1; g < 3; ++g) {
      // The strict comparison leaves a tie with the lower genotype.
      if (p[static_cast<std::size_t>(g)] > p[static_cast<std::size_t>(genotype)]) genotype = g;
    }
  } else if (dosageGiven) {
    genotype = values.ds < 0.5 ? 0 : values.ds < 1.5 ? 1 : 2;
  }
  // With no usable field the Call goes back with its default members.
  if (genotype < 0) return call;
  if (dosageGiven) {
    call.dosage = units(values.ds, 2 * kUnit);
  } else if (probabilities) {
    // The expected count of the second allele: probabilities 0.1, 0.3 and 0.6 give 3000 + 2 * 6000
    // = 15000, a dosage of 1.5.
    call.dosage = static_cast<std::uint16_t>(p[1] + 2 * p[2]);
  } else {
    call.dosage = static_cast<std::uint16_t>(genotype * kUnit);
  }
  // Without usable probabilities the whole weight goes on the chosen genotype, even when a
  // fractional dosage was given.
  if (!probabilities) {
    p = {0, 0, 0};
    p[static_cast<std::size_t>(genotype)] = kUnit;
  }
  call.p1 = p[1];
  call.p2 = p[2];
  call.genotype = static_cast<std::uint8_t>(genotype);
  return call;
}

// Entries 0 to 2 are what makeCall returns for a bare genotype; entry 3 is not assigned and stays
// a default Call. The table is built once, on first use.
const std::array<Call, 4>& hardCalls() {
  static const std::array<Call, 4> calls = [] {
    std::array<Call, 4> made;
    for (int g = 0; g < 3; ++g) {
      ResultValues values;
      values.gt = g;
      made[static_cast<std::size_t>(g)] = makeCall(values);
    }
    return made;
  }();
  return calls;
}

// Adds up the 3 by 3 table of truth by called genotype. Missing calls are counted apart and are
// not in this number.
std::int64_t compared(const Tally& tally) {
  std::int64_t n = 0;
  for (const auto& row : tally.table) {
    for (std::int64_t count : row) n += count;
  }
  return n;
}

double concordance(const Tally& tally) {
  const std::int64_t n = compared(tally);
  if (n == 0) return kNaN;
  const std::int64_t same = tally.table[0][0] + tally.table[1][1] + tally.table[2][2];
  return static_cast<double>(same) / static_cast<double>(n);
}

double concordanceAt(const Tally& tally, int truth) {
  const auto& row = tally.table[static_cast<std::size_t>(truth)];
  const std::int64_t n = row[0] + row[1] + row[2];
  if (n == 0) return kNaN;
  return static_cast<double>(row[static_cast<std::size_t>(truth)]) / static_cast<double>(n);
}

// Leaves out the pairs where both sides are genotype 0, which would otherwise hide errors at a
// rare allele. With 90, 5 and 3 on the diagonal and 2 off it, this gives 2 / 10 = 0.2 where
// concordance gives 0.98.
double nonReferenceDiscordance(const Tally& tally) {
  const std::int64_t n = compared(tally);
  const std::int64_t same = tally.table[0][0] + tally.table[1][1] + tally.table[2][2];
  const std::int64_t discordant = n - same;
  const std::int64_t nonReference = discordant + tally.table[1][1] + tally.table[2][2];
  if (nonReference == 0) return kNaN;
  return static_cast<double>(discordant) / static_cast<double>(nonReference);
}

double missingShare(const Tally& tally) {
  const std::int64_t scored = compared(tally) + tally.missing;
  if (scored == 0) return kNaN;
  return static_cast<double>(tally.missing) / static_cast<double>(scored);
}

double dosageR2(const Tally& tally) {
  const Wide n = compared(tally);
  // n^2 times the covariance and the variances, exact in integers.
  const Wide covariance = n * tally.sxy - tally.sx * tally.sy;
  const Wide varianceX = n * tally.sxx - tally.sx * tally.sx;
  const Wide varianceY = n * tally.syy - tally.sy * tally.sy;
  // If all truths or all dosages are equal, a variance is zero and the correlation is undefined.
  if (n == 0 || varianceX <= 0 || varianceY <= 0) return kNaN;
  const double c = static_cast<double>(covariance);
  return c * c / (static_cast<double>(varianceX) * static_cast<double>(varianceY));
}

// Recasts the tally as if the other allele had been counted, without revisiting the calls.
// Genotype 0 trades places with 2 on both axes, and the sums follow by expanding the squares and
// the product, with n as the number of pairs. Concordance, dosageR2 and iqs come out the same;
// nonReferenceDiscordance and concordanceAt can change.
Tally otherAllele(const Tally& tally) {
  const Wide n = compared(tally);
  constexpr Wide u = kUnit;
  Tally other;
  other.missing = tally.missing;
  for (std::size_t t = 0; t < 3; ++t) {
    for (std::size_t c = 0; c < 3; ++c) {
      other.table[2 - t][2 - c] = tally.table[t][c];
      other.probability[2 - t][2 - c] = tally.probability[t][c];
    }
  }
  // Sums of x' = 2 - x and y' = 2u - y from those of x and y.
  other.sx = 2 * n - tally.sx;
  other.sxx = 4 * n - 4 * tally.sx + tally.sxx;
  other.sy = 2 * u * n - tally.sy;
  other.syy = 4 * u * u * n - 4 * u * tally.sy + tally.syy;
  other.sxy = 4 * u * n - 2 * tally.sy - 2 * u * tally.sx + tally.sxy;
  return other;
}

double iqs(const Tally& tally) {
  Wide total = 0, agree = 0;
  std::array<Wide, 3> rows{}, columns{};
  for (std::size_t t = 0; t < 3; ++t) {
    for (std::size_t c = 0; c < 3; ++c) {
      const Wide cell = tally.probability[t][c];
      total += cell;
      rows[t] += cell;
      columns[c] += cell;
      if (t == c) agree += cell;
    }
  }
  if (total == 0) return kNaN;
  // With T the total, Po = A / T and Pc = M / T^2 (M the sum of row times column margins):
  // kappa = (A T - M) / (T^2 - M).
  const Wide chance = rows[0] * columns[0] + rows[1] * columns[1] + rows[2] * columns[2];
  const Wide denominator = total * total - chance;
  // Zero when all the weight lies in one diagonal cell: chance alone then explains the full
  // agreement.
  if (denominator == 0) return kNaN;
  // Cells [0][0] = 6, [0][1] = 1 and [1][1] = 3 give T = 10, A = 9 and M = 7 * 6 + 3 * 4 = 54, so
  // (90 - 54) / (100 - 54) = 0.78.
  return static_cast<double>(agree * total - chance) / static_cast<double>(denominator);
}

std::vector<double> defaultFrequencyEdges() { return {0.01, 0.05, 0.1, 0.2, 0.5}; }

// Returns an empty string on success and otherwise the message; edges is written only on success.
std::string parseFrequencyEdges(const std::string& text, std::vector<double>& edges) {
  std::vector<double> parsed;
  std::size_t start = 0;
  // The test is <= so that a trailing comma or an empty text yields an empty item, which is
  // rejected.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    double value = 0.0;
    const auto [stop, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (item.empty() || error != std::errc() || stop != item.data() + item.size()) {
      return "\"" + item + "\" is not a number";
    }
    // Written as a negation so that NaN, which from_chars can parse, is refused too.
    if (!(value > 0.0 && value <= 0.5)) return "a bin edge lies above 0 and at most 0.5";
    if (!parsed.empty() && !(value > parsed.back())) return "bin edges increase";
    parsed.push_back(value);
    start = end + 1;
  }
  if (parsed.empty() || parsed.back() != 0.5) return "the last bin edge is 0.5";
  edges = parsed;
  return "";
}

// Each edge is the exclusive upper end of its bin. With the default edges, 190 of 200 alleles fold
// to a minor count of 10, and 0.05 falls in bin 2, not bin 1. Returns -1 when there are no
// alleles.
int frequencyBin(const std::vector<double>& edges, std::int64_t alt, std::int64_t alleles) {
  if (alleles <= 0) return -1;
  const std::int64_t minor = alt * 2 <= alleles ? alt : alleles - alt;
  const double frequency = static_cast<double>(minor) / static_cast<double>(alleles);
  for (std::size_t b = 0; b < edges.size(); ++b) {
    if (frequency < edges[b]) return static_cast<int>(b);
  }
  // A frequency of exactly 0.5 is below no edge and belongs to the last bin.
  return static_cast<int>(edges.size()) - 1;
}

// Must run before finishLocus with at least as many bins as there are edges, because the vectors
// are indexed there unchecked.
void sizeBins(Scores& scores, std::size_t bins) {
  scores.byBin.resize(bins);
  scores.binR2Sum.resize(bins);
  scores.binIqsSum.resize(bins);
  scores.binR2Loci.resize(bins);
  scores.binIqsLoci.resize(bins);
  scores.binLoci.resize(bins);
  scores.byBinMinor.resize(bins);
}

// The caller sets row.alleles and row.altAlleles beforehand; they decide the allele swap and the
// bin.
void finishLocus(Scores& scores, const std::vector<double>& edges, LocusRow& row,
                 const Tally& tally) {
  row.compared = compared(tally);
  row.missing = tally.missing;
  row.concordance = concordance(tally);
  row.r2 = dosageR2(tally);
  row.iqs = iqs(tally);
  addTally(scores.overall, tally);
  const bool altIsMajor = row.altAlleles * 2 > row.alleles;
  const Tally minor = altIsMajor ? otherAllele(tally) : tally;
  addTally(scores.pooledMinor, minor);
  if (!std::isnan(row.r2)) {
    scores.r2Sum += row.r2;
    // Loci with a defined r2 are counted separately, so that a mean can divide by the number that
    // entered the sum.
    ++scores.r2Loci;
  }
  if (!std::isnan(row.iqs)) {
    scores.iqsSum += row.iqs;
    ++scores.iqsLoci;
  }
  const int bin = frequencyBin(edges, row.altAlleles, row.alleles);
  // A locus without alleles still counts in the overall figures, but in no bin.
  if (bin < 0) return;
  const auto b = static_cast<std::size_t>(bin);
  addTally(scores.byBin[b], tally);
  addTally(scores.byBinMinor[b], minor);
  ++scores.binLoci[b];
  if (!std::isnan(row.r2)) {
    scores.binR2Sum[b] += row.r2;
    ++scores.binR2Loci[b];
  }
  if (!std::isnan(row.iqs)) {
    scores.binIqsSum[b] += row.iqs;
    ++scores.binIqsLoci[b];
  }
}

std::int32_t findAnimal(const RunView& view, std::string_view key, const std::string& path) {
  const std::string text(key);
  // A map that the match mode excludes is represented by its own end iterator, so the lookups
  // below read it as not found.
  const auto byName =
      view.match == RunView::Match::id ? view.animalByName.end() : view.animalByName.find(text);
  const auto byId =
      view.match == RunView::Match::name ? view.animalById.end() : view.animalById.find(text);
  const std::int32_t named = byName == view.animalByName.end() ? -1 : byName->second;
  const std::int32_t numbered = byId == view.animalById.end() ? -1 : byId->second;
  // A key that is one animal's name and another's id is refused; if both lookups lead to the same
  // animal, there is no conflict.
  if (named >= 0 && numbered >= 0 && named != numbered) {
    const auto describe = [&](std::int32_t animal) {
      const auto a = static_cast<std::size_t>(animal);
      return "the animal named \"" + shownText(view.animalNames[a]) + "\" (id " +
             std::to_string(view.animalIds[a]) + ")";
    };
    stopRun(diag::kResultSampleAmbiguous, FileName{-1, path},
            "  \"" + shownText(text) + "\" is the name of " + describe(named) + " and the id of " +
                describe(numbered) + ": give --match name or --match id\n");
  }
  return named >= 0 ? named : numbered;
}

std::int32_t matchSite(const RunView& view, std::string_view chrom, std::int64_t pos,
                       std::string_view id) {
  // A usable id decides alone, without comparing the position. An empty id, the VCF placeholder
  // "." or an unknown id falls through to the chromosome, tab and position key. Returns -1 if that
  // fails too.
  if (!id.empty() && id != ".") {
    const auto found = view.locusById.find(std::string(id));
    if (found != view.locusById.end()) return found->second;
  }
  std::string place(chrom);
  place += '\t';
  place += std::to_string(pos);
  const auto found = view.locusByPlace.find(place);
  return found == view.locusByPlace.end() ? -1 : found->second;
}

}  // namespace vorlanth::eval
