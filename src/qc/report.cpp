// The report in two forms: plain text for the terminal and an SVG page for the browser.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qc/qc.h"

namespace vorlanth::qc {

namespace {

std::string modeWords(std::int32_t mode) {
  if (mode < 1) return "no chip-2 rule: every depth is a Poisson draw cut at 35";
  std::string words = "animals with fewer genotypes than loci read at depth 35 without error";
  if (mode == 2) {
    words += "; chip-2 loci of fully genotyped animals at depth 35 (without error on chip 1)";
  }
  return words;
}

std::int64_t drawnLoci(const ChipTally& chip) {
  std::int64_t loci = 0;
  for (std::int64_t count : chip.depthHistogram) loci += count;
  return loci;
}

// The checks that failed, named: "chip 1 mean depth; animal 5001; locus 7 (SNP7)".
std::string failedNames(const QcReport& report) {
  std::string names;
  auto add = [&](const std::string& name) { names += (names.empty() ? "" : "; ") + name; };
  for (const ChipReport& chip : report.chips) {
    for (const Comparison& c : chip.comparisons) {
      if (!c.pass) {
        add(format("chip %d ", chip.chip) + c.name + (c.where.empty() ? "" : " (" + c.where + ")"));
      }
    }
  }
  for (const FamilyReport* family : {&report.animals, &report.loci}) {
    if (family->pass) continue;
    std::string named;
    for (const std::string& failure : family->failures) {
      if (named.size() > 200) {
        named += ", ...";
        break;
      }
      named += (named.empty() ? "" : ", ") + failure.substr(0, failure.find(':'));
    }
    add(thousands(family->failed) + " " + (family->failed == 1 ? family->unit : family->name) +
        " (" + named + ")");
  }
  return names;
}

std::string escapeXml(std::string_view text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

}  // namespace

void writeTextReport(std::string& out, const RunTally& tally, const QcReport& report,
                     std::string_view directory) {
  out += "vorlanth-qc: " + std::string(directory) + "\n";
  out += format("chip-2 mode %d: ", tally.chipTwoMode) + modeWords(tally.chipTwoMode) + "\n";
  std::int64_t simulated = 0;
  for (const ChipTally& chip : tally.chips) simulated += chip.lociSimulated;
  out += thousands(tally.records) + " animals (records), " + thousands(tally.lociCount) +
         " loci in the marker map, " + thousands(simulated) + " animal-loci simulated\n";
  for (const ChipReport& chipReport : report.chips) {
    const auto c = static_cast<std::size_t>(chipReport.chip - 1);
    const ChipTally& chip = tally.chips[c];
    out += format("\nchip %d: read depth %.2f, error rate %.6f\n", chipReport.chip,
                  static_cast<double>(tally.readDepth[c]), static_cast<double>(tally.errorRate[c]));
    out += "  " + thousands(chip.animals) + " animals (" + thousands(chip.sequencedAnimals) +
           " with every locus), " + thousands(chip.lociSimulated) + " animal-loci simulated, " +
           thousands(chip.missing) + " missing genotypes, " + thousands(chip.setTo35) +
           " animal-loci set to depth 35 by the chip-2 rules\n";
    for (const Comparison& comparison : chipReport.comparisons) {
      out += "  " + comparison.name + ": " + comparison.observed + "; expected " +
             comparison.expected + "\n";
      if (!comparison.statistic.empty()) out += "      " + comparison.statistic + "\n";
      out += "      " + comparison.verdict + "\n";
    }
    // The histogram itself, for the depths that have animal-loci or expect at least one.
    const std::int64_t loci = drawnLoci(chip);
    if (loci == 0) {
      out += "  no animal-locus left to the Poisson draw: no depth table\n";
      continue;
    }
    const auto pmf = cutPoissonProbabilities(tally.readDepth[c]);
    out += "  depth       observed       expected\n";
    for (int k = 0; k < kHistogramBins; ++k) {
      const double expected = k <= depthCap ? pmf[k] * static_cast<double>(loci) : 0.0;
      if (chip.depthHistogram[k] == 0 && expected < 0.5) continue;
      out += format("  %5d%s %14s %14s\n", k, k == depthCap ? "+" : " ",
                    thousands(chip.depthHistogram[k]).c_str(), thousands(expected, 1).c_str());
    }
  }
  for (const FamilyReport* family : {&report.animals, &report.loci}) {
    out += "\n" + family->name + ": " + family->what + "\n";
    out += "      " + family->verdict + "\n";
    for (const std::string& failure : family->failures) out += "      " + failure + "\n";
    if (family->failed > static_cast<std::int64_t>(family->failures.size())) {
      out += "      and " +
             thousands(family->failed - static_cast<std::int64_t>(family->failures.size())) +
             " more\n";
    }
  }
  const std::string failed = failedNames(report);
  out += "\nVerdict: ";
  if (failed.empty()) {
    out +=
        "PASS. No check found evidence against what the run promises (a pooled check fails on "
        "p < 1e-6 with an effect of at least 0.01, a check of single animals or loci on "
        "p < 1e-6 shared among its tests by the Bonferroni bound, an exact rule on any "
        "exception).\n";
  } else {
    out += "FAIL. These checks disagree with what the run promises: " + failed + ".\n";
  }
}

void writeSvgReport(std::string& out, const RunTally& tally, const QcReport& run,
                    std::string_view directory) {
  const std::vector<ChipReport>& reports = run.chips;
  constexpr int width = 1000;
  constexpr int plotHeight = 220;
  constexpr int lineHeight = 17;
  int height = 128 + 10;
  for (const ChipReport& report : reports) {
    height += 50 + plotHeight + 74 + 20 + lineHeight * static_cast<int>(report.comparisons.size());
  }
  const std::string failed = failedNames(run);
  const char* green = "#1b7f3b";
  const char* red = "#c0392b";

  out += format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
      "font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n",
      width, height, width, height);
  out += format("<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", width, height);
  out += "<text x=\"20\" y=\"30\" font-size=\"20\" font-weight=\"bold\">vorlanth-qc: " +
         escapeXml(directory) + "</text>\n";
  // The mode's rules, one clause per line.
  const std::string words = modeWords(tally.chipTwoMode);
  const std::size_t split = words.find("; ");
  out += format("<text x=\"20\" y=\"52\">chip-2 mode %d: ", tally.chipTwoMode) +
         escapeXml(words.substr(0, split)) + "</text>\n";
  if (split != std::string::npos) {
    out += "<text x=\"20\" y=\"70\">" + escapeXml(words.substr(split + 2)) + "</text>\n";
  }
  out += format("<text x=\"20\" y=\"98\" font-size=\"16\" font-weight=\"bold\" fill=\"%s\">",
                failed.empty() ? green : red) +
         (failed.empty() ? std::string("PASS: every check agrees with what the run promises")
                         : "FAIL: " + escapeXml(failed)) +
         "</text>\n";

  int top = 128;
  for (const ChipReport& report : reports) {
    const auto c = static_cast<std::size_t>(report.chip - 1);
    const ChipTally& chip = tally.chips[c];
    out += format(
        "<text x=\"20\" y=\"%d\" font-size=\"16\" font-weight=\"bold\">chip %d: read "
        "depth %.2f, error rate %.6f, %lld animals, %lld loci simulated "
        "<tspan fill=\"%s\">%s</tspan></text>\n",
        top + 10, report.chip, static_cast<double>(tally.readDepth[c]),
        static_cast<double>(tally.errorRate[c]), static_cast<long long>(chip.animals),
        static_cast<long long>(chip.lociSimulated), report.pass ? green : red,
        report.pass ? "PASS" : "FAIL");
    const int plotTop = top + 50;
    const int plotBottom = plotTop + plotHeight;

    // Left: share of drawn loci per depth (bars) against the cut Poisson probabilities (dots).
    const int left = 70, right = 560;
    const auto pmf = cutPoissonProbabilities(tally.readDepth[c]);
    const std::int64_t loci = drawnLoci(chip);
    double peak = 0.0;
    for (int k = 0; k <= depthCap; ++k) {
      peak = std::max(peak, pmf[k]);
      if (loci > 0) {
        peak = std::max(peak, static_cast<double>(chip.depthHistogram[k]) / loci);
      }
    }
    peak = peak > 0.0 ? peak * 1.1 : 1.0;
    const double step = static_cast<double>(right - left) / (depthCap + 1);
    out += format(
        "<text x=\"%d\" y=\"%d\">depth of the %lld loci drawn (bars) and Poisson "
        "probabilities cut at 35 (dots)</text>\n",
        left, plotTop - 10, static_cast<long long>(loci));
    out += format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", left,
                  plotBottom, right, plotBottom);
    out += format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", left,
                  plotTop, left, plotBottom);
    for (int tick = 0; tick <= 4; ++tick) {
      const double value = peak * tick / 4.0;
      const double y = plotBottom - plotHeight * tick / 4.0;
      out += format("<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" font-size=\"11\">%.3f</text>\n",
                    left - 4, y + 4, value);
    }
    std::string expectedPath;
    for (int k = 0; k <= depthCap; ++k) {
      const double x = left + step * k;
      const double share =
          loci > 0 ? static_cast<double>(chip.depthHistogram[k]) / static_cast<double>(loci) : 0.0;
      const double barHeight = plotHeight * share / peak;
      out += format(
          "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
          "fill=\"#7fa7d9\"/>\n",
          x + 1, plotBottom - barHeight, step - 2, barHeight);
      const double ey = plotBottom - plotHeight * pmf[k] / peak;
      expectedPath += format("%s%.1f,%.1f", k == 0 ? "M" : " L", x + step / 2, ey);
      out +=
          format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"#e67e22\"/>\n", x + step / 2, ey);
      if (k % 5 == 0 || k == depthCap) {
        out += format(
            "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" font-size=\"11\">%d%s"
            "</text>\n",
            x + step / 2, plotBottom + 14, k, k == depthCap ? "+" : "");
      }
    }
    out += "<path d=\"" + expectedPath + "\" fill=\"none\" stroke=\"#e67e22\"/>\n";
    out += format(
        "<text x=\"%d\" y=\"%d\" font-size=\"11\">%lld loci set to 35 by the chip-2 "
        "rules and %lld missing genotypes are not drawn</text>\n",
        left, plotBottom + 30, static_cast<long long>(chip.setTo35),
        static_cast<long long>(chip.missing));

    // Right: share of reads showing the counted allele per genotype, against its expectation.
    const int aLeft = 640, aRight = 960;
    out += format(
        "<text x=\"%d\" y=\"%d\">reads showing the counted allele (bars), expected "
        "(lines)</text>\n",
        aLeft - 50, plotTop - 10);
    out += format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", aLeft,
                  plotBottom, aRight, plotBottom);
    out += format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", aLeft,
                  plotTop, aLeft, plotBottom);
    for (int tick = 0; tick <= 4; ++tick) {
      const double y = plotBottom - plotHeight * tick / 4.0;
      out += format("<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" font-size=\"11\">%.2f</text>\n",
                    aLeft - 4, y + 4, tick / 4.0);
    }
    const float e = tally.errorRate[c];
    const double expected[3] = {static_cast<double>(e), 0.5, static_cast<double>(1.0f - e)};
    const double slot = (aRight - aLeft) / 3.0;
    for (int g = 0; g < 3; ++g) {
      const AlleleTally& allele = chip.alleles[g];
      const double share =
          allele.reads > 0 ? static_cast<double>(allele.counted) / static_cast<double>(allele.reads)
                           : 0.0;
      const double x = aLeft + slot * g + slot * 0.2;
      const double barWidth = slot * 0.6;
      const double barHeight = plotHeight * share;
      out += format(
          "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
          "fill=\"#7fa7d9\"/>\n",
          x, plotBottom - barHeight, barWidth, barHeight);
      const double ey = plotBottom - plotHeight * expected[g];
      out += format(
          "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e67e22\" "
          "stroke-width=\"3\"/>\n",
          x - 4, ey, x + barWidth + 4, ey);
      out += format(
          "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" font-size=\"11\">genotype %d"
          "</text>\n",
          x + barWidth / 2, plotBottom + 14, g);
      out += format(
          "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" font-size=\"10\">%.5f / "
          "%.5f</text>\n",
          x + barWidth / 2, plotBottom + 27, share, expected[g]);
    }
    out += format(
        "<text x=\"%d\" y=\"%d\" font-size=\"10\">observed / expected share; reads made "
        "error-free by the</text>\n",
        aLeft - 20, plotBottom + 40);
    out += format(
        "<text x=\"%d\" y=\"%d\" font-size=\"10\">chip-2 rules are checked apart, below</text>\n",
        aLeft - 20, plotBottom + 52);

    int y = plotBottom + 74;
    for (const Comparison& comparison : report.comparisons) {
      out += format(
                 "<text x=\"30\" y=\"%d\" font-size=\"12\"><tspan font-weight=\"bold\" "
                 "fill=\"%s\">%s</tspan> ",
                 y, comparison.pass ? (comparison.tested ? green : "#777777") : red,
                 comparison.pass ? (comparison.tested ? "pass" : "n/a") : "FAIL") +
             escapeXml(comparison.name + ": " + comparison.observed + "; expected " +
                       comparison.expected +
                       (comparison.statistic.empty() ? "" : " (" + comparison.statistic + ")")) +
             "</text>\n";
      y += lineHeight;
    }
    top = y + 20;
  }
  out += "</svg>\n";
}

}  // namespace vorlanth::qc
