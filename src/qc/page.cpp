// The report as an SVG page for the browser. Every text is placed by its width in DejaVu Sans
// (the font the page asks for), worked out from the font's advance widths, and wrapped to the
// room it has, so that nothing leaves the page and no two labels meet whatever the counts.
// Charts are drawn only for checks that were made: a check marked n/a draws no line.
#include <algorithm>
#include <cmath>

#include "qc/qc.h"
#include "textio/svg_text.h"

namespace vorlanth::qc {

namespace {

// SVG units. The three chart panels and their gaps fill exactly kWidth - 2 * kMargin = 960 (3 *
// 300 + 2 * 30), so a change here or to kMargin has to be matched in kPanelWidth and kPanelGap.
constexpr int kWidth = 1000;
constexpr int kMargin = 20;
constexpr const char* kGreen = "#1b7f3b";
constexpr const char* kRed = "#c0392b";
// SMALL: a departure detected whose effect is below the floor. Not green, which says "no
// evidence", and not red, which says the run is wrong.
constexpr const char* kAmber = "#a05a00";
// Marks what was not tested: n/a notes, families without tests and comparisons that passed without
// being tested.
constexpr const char* kGrey = "#777777";
constexpr const char* kBar = "#7fa7d9";
// Expected values in the three charts: Poisson curve, e, 0.5 and, at low opacity, the bands around
// the last two.
constexpr const char* kExpected = "#e67e22";

// The page being written: the SVG body and the height reached so far.
struct Page {
  std::string body;
  // SVG y grows downwards, so adding to y moves down the page.
  double y = 0.0;
};

// A paragraph at x, lines `size` * 1.35 apart, the first baseline at page.y + size; moves
// page.y below it. `lead` (bold, coloured) starts the first line.
void paragraph(Page& page, double x, double room, std::string_view text, double size,
               const char* colour = "black", bool bold = false, std::string_view lead = {},
               const char* leadColour = "black") {
  // The lead is measured in bold together with the space that follows it, because the first line
  // has to give up exactly that much room.
  const double leadWidth = lead.empty() ? 0.0 : textWidth(std::string(lead) + " ", size, true);
  // The whole text is wrapped to the narrowed room first, but just the first line of this result
  // is kept when a lead is present.
  std::vector<std::string> lines = wrapText(text, size, room - leadWidth, bold);
  // Lines after the first may use the full width again.
  if (lines.size() > 1 && leadWidth > 0.0) {
    // The remaining lines are joined again with single spaces and wrapped a second time to the
    // full room; without this each later line would stay short by the width of the lead.
    std::string rest;
    for (std::size_t k = 1; k < lines.size(); ++k) rest += (k > 1 ? " " : "") + lines[k];
    lines.resize(1);
    for (std::string& more : wrapText(rest, size, room, bold)) lines.push_back(std::move(more));
  }
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // The first line moves down by its size alone, the others by 1.35 times that. At size 12 a
    // three-line paragraph moves y by 12 + 2 * 16.2 + 5.4 (the closing gap) = 49.8.
    page.y += k == 0 ? size : size * 1.35;
    page.body += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%g\" fill=\"%s\"%s>", x, page.y,
                        size, colour, bold ? " font-weight=\"bold\"" : "");
    if (k == 0 && !lead.empty()) {
      page.body += format("<tspan font-weight=\"bold\" fill=\"%s\">", leadColour) +
                   escapeXml(lead) + "</tspan> ";
    }
    // Words go through escapeXml because names and directories may hold characters such as & or <,
    // which would break the markup. Colours are written as they are, so pass plain constants.
    page.body += escapeXml(lines[k]) + "</text>\n";
  }
  page.y += size * 0.45;
}

// Places one line at a fixed baseline, without wrapping and without moving page.y; the caller must
// leave room for it. The anchor says which part of the words sits at x: start, middle or end.
void text(Page& page, double x, double y, std::string_view words, double size,
          const char* anchor = "start", const char* colour = "black") {
  page.body +=
      format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%g\" text-anchor=\"%s\" fill=\"%s\">", x, y,
             size, anchor, colour) +
      escapeXml(words) + "</text>\n";
}

void line(Page& page, double x1, double y1, double x2, double y2, const char* colour,
          double width = 1.0) {
  page.body += format(
      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"%g\"/>\n",
      x1, y1, x2, y2, colour, width);
}

void rect(Page& page, double x, double y, double w, double h, const char* colour,
          double opacity = 1.0) {
  // Negative sizes are drawn as 0, since SVG does not allow a negative width or height.
  page.body += format(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\" "
      "fill-opacity=\"%g\"/>\n",
      x, y, std::max(w, 0.0), std::max(h, 0.0), colour, opacity);
}

void dot(Page& page, double x, double y, const char* colour, bool hollow = false) {
  // A hollow dot uses the colour for its outline and fills the inside with white, which also hides
  // whatever was drawn beneath it.
  page.body += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" %s=\"%s\"%s/>\n", x, y,
                      hollow ? "stroke" : "fill", colour, hollow ? " fill=\"white\"" : "");
}

// Returns the first comparison with exactly this name, or null when there is none; the charts
// treat null as not tested. The pointer leads into report.comparisons, so it holds as long as that
// container is left unchanged. Renaming a check elsewhere without changing the name asked for here
// turns its chart into n/a.
const Comparison* findCheck(const ChipReport& report, std::string_view name) {
  for (const Comparison& c : report.comparisons) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// One chart: a title over the plot, the plot, and a note under it. `tested` false draws the
// title and the reason only, inside a group the page check can find.
struct Panel {
  double left = 0.0, width = 0.0;  // the panel's horizontal room
  // Filled in by openPanel, in page coordinates; plotTop is the smaller number because y grows
  // downwards.
  double plotLeft = 0.0, plotRight = 0.0, plotTop = 0.0, plotBottom = 0.0;
};

constexpr double kPanelWidth = 300.0;
constexpr double kPanelGap = 30.0;
constexpr double kPlotHeight = 160.0;
constexpr double kAxisRoom = 46.0;  // left of the plot, for the tick labels

// Opens the chart group and lays out title and plot; returns false (and writes the reason) when
// the check behind the chart was not made.
bool openPanel(Page& page, Panel& panel, double top, std::string_view title, bool tested,
               std::string_view reason) {
  // When this returns true the group is still open and the caller must write the closing tag after
  // its drawing; when it returns false the group is already closed.
  page.body += format("<g class=\"chart\" data-tested=\"%s\">\n", tested ? "true" : "false");
  // The title is laid out on a page of its own, so that page.y stays where it was and the
  // neighbouring panels can start from the same top.
  Page local{std::string(), top};
  paragraph(local, panel.left, panel.width, title, 12, "black", true);
  page.body += local.body;
  // A one-line title would end at top + 17.4, so the minimum of top + 54.6 decides and short
  // titles get plots at equal height. A four-line title needs top + 72 with the gap and pushes its
  // own plot down.
  panel.plotTop = std::max(local.y + 6, top + 3 * 12 * 1.35 + 6);  // titles of up to 3 lines align
  panel.plotBottom = panel.plotTop + kPlotHeight;
  panel.plotLeft = panel.left + kAxisRoom;
  panel.plotRight = panel.left + panel.width - 8;
  if (tested) return true;
  // The reason takes the place of the plot. Its height is not reported back: the chart functions
  // return plotBottom in this case, so the panel keeps the height of a drawn one.
  Page note{std::string(), panel.plotTop + 10};
  paragraph(note, panel.left, panel.width, "n/a: " + std::string(reason), 12, kGrey);
  page.body += note.body;
  page.body += "</g>\n";
  return false;
}

void axes(Page& page, const Panel& panel) {
  line(page, panel.plotLeft, panel.plotBottom, panel.plotRight, panel.plotBottom, "black");
  line(page, panel.plotLeft, panel.plotTop, panel.plotLeft, panel.plotBottom, "black");
}

// Depth histogram: shares of drawn animal-loci per depth (bars), cut Poisson (dots).
double depthPanel(Page& page, Panel panel, double top, const RunTally& tally,
                  const ChipReport& report) {
  // Chips are numbered from 1 in the report, while the arrays in the tally start at 0.
  const auto c = static_cast<std::size_t>(report.chip - 1);
  const ChipTally& chip = tally.chips[c];
  const std::int64_t loci = drawnLoci(chip);
  const Comparison* check = findCheck(report, "depth histogram");
  // The shares below divide by loci, so the chart counts on this check being tested just when some
  // loci were drawn.
  const bool tested = check != nullptr && check->tested;
  if (!openPanel(page, panel, top,
                 "depth of the " + thousands(loci) +
                     " animal-loci drawn (bars) against the Poisson probabilities cut at 35 "
                     "(dots)",
                 tested,
                 check != nullptr ? check->verdict.substr(check->verdict.find(':') + 2) : "")) {
    return panel.plotBottom;
  }
  // One probability for each depth from 0 to depthCap, the last bin standing for that depth and
  // above, to match the bins of the histogram.
  const auto pmf = cutPoissonProbabilities(tally.readDepth[c]);
  double peak = 0.0;
  for (int k = 0; k <= depthCap; ++k) {
    peak = std::max({peak, pmf[k], static_cast<double>(chip.depthHistogram[k]) / loci});
  }
  // The scale covers both bars and dots and leaves a tenth of headroom. With nothing above 0 it
  // falls back to 1, because the heights below are divided by peak.
  peak = peak > 0.0 ? peak * 1.1 : 1.0;
  const double height = panel.plotBottom - panel.plotTop;
  axes(page, panel);
  for (int tick = 0; tick <= 4; ++tick) {
    text(page, panel.plotLeft - 4, panel.plotBottom - height * tick / 4.0 + 4,
         format("%.3f", peak * tick / 4.0), 10, "end");
  }
  // There are depthCap + 1 slots because depth 0 has a bar too.
  const double step = (panel.plotRight - panel.plotLeft) / (depthCap + 1);
  std::string expectedPath;
  for (int k = 0; k <= depthCap; ++k) {
    const double x = panel.plotLeft + step * k;
    const double share = static_cast<double>(chip.depthHistogram[k]) / static_cast<double>(loci);
    // Bars are one unit narrower than their slot, which leaves a gap between neighbours. With a
    // peak of 0.11 and a height of 160, a share of 0.1 gives a bar of 145.5.
    rect(page, x + 0.5, panel.plotBottom - height * share / peak, step - 1, height * share / peak,
         kBar);
    const double ey = panel.plotBottom - height * pmf[k] / peak;
    expectedPath += format("%s%.1f,%.1f", k == 0 ? "M" : " L", x + step / 2, ey);
    // Labels every fifth depth and the last one. The text 35+ and the 35 in the title are fixed
    // words, so they must follow any change of depthCap.
    if (k % 5 == 0 || k == depthCap) {
      text(page, x + step / 2, panel.plotBottom + 13, k == depthCap ? "35+" : std::to_string(k), 10,
           "middle");
    }
  }
  // The curve is written after the bars and before the dots, as later elements cover earlier ones
  // in SVG.
  page.body += "<path d=\"" + expectedPath + "\" fill=\"none\" stroke=\"" + kExpected + "\"/>\n";
  for (int k = 0; k <= depthCap; ++k) {
    dot(page, panel.plotLeft + step * (k + 0.5), panel.plotBottom - height * pmf[k] / peak,
        kExpected);
  }
  page.body += "</g>\n";
  // Leaves room for the depth labels, whose baseline is 13 below the axis.
  return panel.plotBottom + 16;
}

// Error shares at genotypes 0 and 2 on a log scale, so that 0.001 is as visible as 0.1: the
// observed share (dot) against e (line) and the range that holds 99.9 % of shares (band).
double errorPanel(Page& page, Panel panel, double top, const RunTally& tally,
                  const ChipReport& report) {
  const auto c = static_cast<std::size_t>(report.chip - 1);
  const ChipTally& chip = tally.chips[c];
  const double e = tally.errorRate[c];
  // For genotype 2 the subtraction from 1.0f comes before the widening to double, so with a float
  // rate this is e as it survives rounding in single precision. It can differ from e in the last
  // digits, and a rate below about 3e-8 becomes 0.
  const double expected[2] = {e, 1.0 - static_cast<double>(1.0f - tally.errorRate[c])};
  const Comparison* checks[2] = {findCheck(report, "genotype 0 reads"),
                                 findCheck(report, "genotype 2 reads")};
  const bool tested[2] = {checks[0] != nullptr && checks[0]->tested,
                          checks[1] != nullptr && checks[1]->tested};
  const std::string title =
      "reads in error at genotypes 0 and 2 (dots, log scale) against e (line) "
      "and the range of 99.9 % of shares (band)";
  std::string reason = "no reads at genotype 0 or 2";
  // An error rate of 0 takes precedence over missing reads as the reason, and it must keep the
  // chart closed: the scale below takes the logarithm of e.
  if (e <= 0.0) reason = "an error rate of 0 fixes the share; the rule check is below";
  // One tested genotype is enough to open the chart; the other then shows n/a in its own half.
  if (!openPanel(page, panel, top, title, (tested[0] || tested[1]) && e > 0.0, reason)) {
    return panel.plotBottom;
  }
  double observed[2] = {0.0, 0.0}, reads[2] = {0.0, 0.0};
  for (int k = 0; k < 2; ++k) {
    const AlleleTally& allele = chip.alleles[k * 2];
    reads[k] = static_cast<double>(allele.reads);
    if (allele.reads > 0) {
      // A wrong read shows the counted allele at genotype 0 but lacks it at genotype 2. With 2000
      // reads at genotype 2, of which 1994 show the counted allele, 6 are wrong and the share is
      // 0.003.
      const std::int64_t wrong = k == 0 ? allele.counted : allele.reads - allele.counted;
      observed[k] = static_cast<double>(wrong) / reads[k];
    }
  }
  // Decades from below the smallest value shown to above the largest, at least three.
  double smallest = e, largest = e;
  for (int k = 0; k < 2; ++k) {
    if (!tested[k]) continue;
    // A share of 0 is left out of the minimum because its logarithm is minus infinity.
    if (observed[k] > 0.0) smallest = std::min(smallest, observed[k]);
    largest = std::max(largest, observed[k]);
  }
  // With values from 0.002 to 0.003 the logarithms are about -2.7 and -2.5, so low is -3 - 1 = -4
  // and high is -2 + 1 = -1.
  int low = static_cast<int>(std::floor(std::log10(smallest))) - 1;
  int high = std::min(0, static_cast<int>(std::ceil(std::log10(largest))) + 1);
  // The cap of high at 0, a share of 1, can leave too few decades. For values around 0.3 low is -2
  // and high 0, so low is moved to -3.
  if (high - low < 3) low = high - 3;
  const double height = panel.plotBottom - panel.plotTop;
  const auto yOf = [&](double share) {
    // The floor of 1e-300 keeps log10 finite for a share of 0, and the clamp then puts it on the
    // bottom axis. Between 1e-4 and 1e-1 a share of 0.01 lies two thirds of the way up.
    const double v = std::clamp(std::log10(std::max(share, 1e-300)), double(low), double(high));
    return panel.plotBottom - height * (v - low) / (high - low);
  };
  axes(page, panel);
  // Beyond six decades every second one is labelled, counted from low, so the top of the axis may
  // go without a label.
  const int every = high - low > 6 ? 2 : 1;
  for (int d = low; d <= high; d += every) {
    const std::string label = d == 0 ? "1" : d == -1 ? "0.1" : d == -2 ? "0.01" : format("1e%d", d);
    text(page, panel.plotLeft - 4, yOf(std::pow(10.0, d)) + 4, label, 10, "end");
  }
  // Each genotype has half the plot and uses the middle 60 % of it.
  const double slot = (panel.plotRight - panel.plotLeft) / 2.0;
  for (int k = 0; k < 2; ++k) {
    const double x = panel.plotLeft + slot * k + slot * 0.2;
    const double w = slot * 0.6;
    text(page, x + w / 2, panel.plotBottom + 13, format("genotype %d", 2 * k), 10, "middle");
    if (!tested[k]) {
      text(page, x + w / 2, panel.plotBottom - 6, "n/a", 10, "middle", kGrey);
      continue;
    }
    // 3.29 standard errors of a binomial share, the two-sided 99.9 % range of the normal
    // distribution. With 0.01 expected and 1,000,000 reads the spread is about 0.00033, a band
    // from 0.00967 to 0.01033. The division relies on a tested genotype having reads.
    const double spread = 3.29 * std::sqrt(expected[k] * (1.0 - expected[k]) / reads[k]);
    const double bandTop = yOf(expected[k] + spread);
    // The lower edge is cut at 0, which yOf draws on the axis. On the log scale the band reaches
    // further below the line than above it.
    rect(page, x, bandTop, w, yOf(std::max(expected[k] - spread, 0.0)) - bandTop, kExpected, 0.2);
    line(page, x, yOf(expected[k]), x + w, yOf(expected[k]), kExpected, 2);
    // A share of 0 has no place on a log scale: a hollow dot on the axis stands for it.
    dot(page, x + w / 2, observed[k] > 0.0 ? yOf(observed[k]) : panel.plotBottom,
        checks[k]->pass ? (checks[k]->small ? kAmber : "#1f4e8c") : kRed, observed[k] <= 0.0);
    text(page, x + w / 2, panel.plotBottom + 26,
         observed[k] > 0.0 ? format("%.2e", observed[k]) : std::string("0"), 10, "middle");
  }
  page.body += "</g>\n";
  // Deeper than the other panels because the observed share is printed on a second row under the
  // genotype label.
  return panel.plotBottom + 30;
}

// Genotype 1: per depth the share of counted-allele reads (dots) against 0.5 (line) and the
// range that holds 99.9 % of such shares at that depth and count (band).
double balancePanel(Page& page, Panel panel, double top, const RunTally& tally,
                    const ChipReport& report) {
  const ChipTally& chip = tally.chips[static_cast<std::size_t>(report.chip - 1)];
  const Comparison* check = findCheck(report, "allele balance at genotype 1");
  const bool tested = check != nullptr && check->tested;
  if (!openPanel(page, panel, top,
                 "genotype 1: share of reads showing the counted allele by depth (dots) against "
                 "0.5 (line) and the range of 99.9 % of shares (band)",
                 tested,
                 check != nullptr ? check->verdict.substr(check->verdict.find(':') + 2) : "")) {
    return panel.plotBottom;
  }
  const double height = panel.plotBottom - panel.plotTop;
  // A linear scale from 0 to 1, so shares need no clamping here as long as the band edges are cut
  // to that range.
  const auto yOf = [&](double share) { return panel.plotBottom - height * share; };
  axes(page, panel);
  for (int tick = 0; tick <= 4; ++tick) {
    text(page, panel.plotLeft - 4, yOf(tick / 4.0) + 4, format("%.2f", tick / 4.0), 10, "end");
  }
  // Slots start at depth 1, since a locus without reads has no share; depth d is centred at d -
  // 0.5 steps.
  const double step = (panel.plotRight - panel.plotLeft) / depthCap;
  for (int d = 1; d <= depthCap; ++d) {
    const double x = panel.plotLeft + step * (d - 0.5);
    if (d % 5 == 0 || d == 1) text(page, x, panel.plotBottom + 13, std::to_string(d), 10, "middle");
    std::int64_t loci = 0, counted = 0;
    for (int a = 0; a <= d; ++a) {
      // balance[d][a] counts the loci with d reads of which a show the counted allele. At depth 4,
      // 10 loci with a = 2 and 5 with a = 3 give 15 loci and 35 counted reads, a share of 35 / 60
      // = 0.583.
      loci += chip.balance[d][a];
      counted += a * chip.balance[d][a];
    }
    // A depth without loci gets neither band nor dot; going on would divide by 0.
    if (loci == 0) continue;
    // The share rests on d * loci reads, each with variance 0.25 when both alleles are equally
    // likely. Depth 4 with 100 loci gives 1.645 / 20 = 0.082; a single read gives 1.645, and the
    // band is then cut to the full plot.
    const double spread =
        3.29 * 0.5 / std::sqrt(static_cast<double>(d) * static_cast<double>(loci));
    rect(page, x - step / 2, yOf(std::min(0.5 + spread, 1.0)), step,
         yOf(std::max(0.5 - spread, 0.0)) - yOf(std::min(0.5 + spread, 1.0)), kExpected, 0.2);
    dot(page, x, yOf(static_cast<double>(counted) / (static_cast<double>(d) * loci)), "#1f4e8c");
  }
  // Drawn after the loop so that the bands of the single depths do not cover it.
  line(page, panel.plotLeft, yOf(0.5), panel.plotRight, yOf(0.5), kExpected, 2);
  page.body += "</g>\n";
  return panel.plotBottom + 16;
}

void familySection(Page& page, const FamilyReport& family) {
  // A failed family is shown as FAIL even when it also has small departures, so SMALL requires a
  // pass.
  const bool small = family.pass && family.small > 0;
  // No tests comes first: a family without tests is n/a whatever its pass flag says. The status
  // words below follow the same order and must be changed together with this line.
  const char* colour = family.tests == 0 ? kGrey : !family.pass ? kRed : small ? kAmber : kGreen;
  paragraph(page, kMargin, kWidth - 2 * kMargin,
            family.verdict.substr(family.verdict.find(':') + 2), 13, "black", false,
            family.name + ": " +
                (family.tests == 0 ? "n/a"
                 : !family.pass    ? "FAIL"
                 : small           ? "SMALL"
                                   : "PASS"),
            colour);
  paragraph(page, kMargin + 10, kWidth - 2 * kMargin - 10, "tested: " + family.what, 11, kGrey);
  // The failures, or when there are none the departures too small to matter.
  const std::vector<std::string>& listed = family.pass ? family.smallOnes : family.failures;
  // The full number of cases, which may be larger than what is printed. With 25 cases listed, 10
  // are shown and the closing line says 15 more.
  const std::int64_t count = family.pass ? family.small : family.failed;
  const char* listColour = family.pass ? kAmber : kRed;
  constexpr std::size_t kOnPage = 10;
  for (std::size_t k = 0; k < listed.size() && k < kOnPage; ++k) {
    paragraph(page, kMargin + 10, kWidth - 2 * kMargin - 10, listed[k], 11, listColour);
  }
  const std::int64_t shown = static_cast<std::int64_t>(std::min(listed.size(), kOnPage));
  if (count > shown) {
    paragraph(page, kMargin + 10, kWidth - 2 * kMargin - 10,
              "and " + thousands(count - shown) + " more (all in the text report)", 11, listColour);
  }
  page.y += 6;
}

}  // namespace

void writeSvgReport(std::string& out, const RunTally& tally, const QcReport& report,
                    std::string_view directory) {
  // The body is collected first because the svg element states its height, which is known when the
  // last paragraph has been placed.
  Page page;
  page.y = 12;
  const double room = kWidth - 2 * kMargin;
  paragraph(page, kMargin, room, "vorlanth-qc: " + std::string(directory), 20, "black", true);
  const std::string words = modeWords(tally.chipTwoMode);
  std::size_t from = 0;
  bool firstClause = true;
  // Gives each clause between semicolons its own paragraph and drops the separator. When no
  // separator is left, split is the length of the text and from moves past it, which ends the
  // loop. The mode number stands before the first clause.
  while (from <= words.size()) {
    std::size_t split = words.find("; ", from);
    if (split == std::string::npos) split = words.size();
    paragraph(page, kMargin, room,
              (firstClause ? format("chip-2 mode %d: ", tally.chipTwoMode) : std::string()) +
                  words.substr(from, split - from),
              13);
    firstClause = false;
    from = split + 2;
  }
  std::int64_t simulated = 0;
  for (const ChipTally& chip : tally.chips) simulated += chip.lociSimulated;
  paragraph(page, kMargin, room,
            thousands(tally.records) + " animals (records), " + thousands(tally.lociCount) +
                " loci in the marker map, " + thousands(simulated) + " animal-loci simulated",
            13);
  page.y += 6;
  const std::string failed = failedNames(report);
  const std::string small = smallNames(report);
  // Starts as a failure and is replaced when no check failed, so one failure outranks any number
  // of small departures.
  std::string headline = "FAIL: " + failed;
  const char* headColour = kRed;
  if (failed.empty() && small.empty()) {
    headline = "PASS: no check found evidence against what the run promises";
    headColour = kGreen;
  } else if (failed.empty()) {
    headline = format("PASS with %lld SMALL: no check found evidence of an effect that matters; ",
                      static_cast<long long>(smallCount(report))) +
               "a departure whose effect is below " + thresholdText(kSmallestEffect) + ": " + small;
    headColour = kAmber;
  }
  paragraph(page, kMargin, room, headline, 16, headColour, true);
  page.y += 6;
  familySection(page, report.animals);
  familySection(page, report.loci);

  for (const ChipReport& chipReport : report.chips) {
    const auto c = static_cast<std::size_t>(chipReport.chip - 1);
    const ChipTally& chip = tally.chips[c];
    page.y += 14;
    // The rule lies 6 below the previous section and 8 above the starting height of the chip's
    // heading.
    line(page, kMargin, page.y - 8, kWidth - kMargin, page.y - 8, "#cccccc");
    paragraph(
        page, kMargin, room,
        format("chip %d: read depth %.2f, error rate %.6f, ", chipReport.chip,
               static_cast<double>(tally.readDepth[c]), static_cast<double>(tally.errorRate[c])) +
            thousands(chip.animals) + " animals, " + thousands(chip.lociSimulated) +
            " animal-loci simulated",
        16, "black", true,
        !chipReport.pass   ? "FAIL"
        : chipReport.small ? "SMALL"
                           : "PASS",
        !chipReport.pass   ? kRed
        : chipReport.small ? kAmber
                           : kGreen);
    // The three panels share this top. None of them moves page.y; each returns how far down it
    // reached, and the text goes on below the deepest.
    const double top = page.y + 6;
    double bottom = top;
    Panel panel;
    panel.width = kPanelWidth;
    // The left edges are 20, 350 and 680, so the last panel ends at 980, the right margin. Panels
    // are passed by value, which keeps the plot edges of one chart out of the next.
    panel.left = kMargin;
    bottom = std::max(bottom, depthPanel(page, panel, top, tally, chipReport));
    panel.left += kPanelWidth + kPanelGap;
    bottom = std::max(bottom, errorPanel(page, panel, top, tally, chipReport));
    panel.left += kPanelWidth + kPanelGap;
    bottom = std::max(bottom, balancePanel(page, panel, top, tally, chipReport));
    page.y = bottom + 10;
    for (const Comparison& comparison : chipReport.comparisons) {
      // A failure outranks small, and small outranks a plain pass; a comparison that was not
      // tested stays grey unless it is marked as failed. The words in status use the same order.
      const char* colour = !comparison.pass    ? kRed
                           : comparison.small  ? kAmber
                           : comparison.tested ? kGreen
                                               : kGrey;
      const char* status = !comparison.pass    ? "FAIL"
                           : comparison.small  ? "SMALL"
                           : comparison.tested ? "pass"
                                               : "n/a";
      paragraph(page, kMargin + 10, room - 10,
                comparison.name + ": " + comparison.observed + "; expected " + comparison.expected +
                    (comparison.statistic.empty() ? "" : " (" + comparison.statistic + ")") +
                    (comparison.where.empty() ? "" : "; " + comparison.where),
                12, "black", false, status, colour);
    }
  }
  // Rounded up, with 20 units left under the last line, so the bottom of the text is not cut off.
  const int height = static_cast<int>(std::ceil(page.y + 20));
  // Appends to out and leaves what it already holds. Width and height equal the viewBox, so one
  // unit is one CSS pixel at normal zoom.
  out += format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
      "font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n",
      kWidth, height, kWidth, height);
  // The white background has to come before the body, or it would cover the page.
  out += format("<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", kWidth, height);
  out += page.body;
  out += "</svg>\n";
}

}  // namespace vorlanth::qc
