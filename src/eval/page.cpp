// The scores as an SVG page in the manner of the vorlanth-qc page: the headline figures, then
// dosage r^2 and concordance as bars by minor allele frequency bin and by read depth. Texts are
// placed by their width in DejaVu Sans (the font the page asks for) and shrunk to the room they
// have, so that none leaves the page and no two meet; a bin with nothing compared draws no bar
// and says n/a, and a chart with nothing compared at all draws no mark (data-tested="false").
#include <array>
#include <cmath>
#include <cstdio>

#include "eval/eval.h"
#include "textio/svg_text.h"
#include "textio/textio.h"

namespace vorlanth::eval {

namespace {

constexpr int kWidth = 900;
constexpr int kMargin = 20;
constexpr const char* kR2Colour = "#3b6fb6";
constexpr const char* kConcordanceColour = "#1b7f3b";

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// A text at (x, y) (the baseline), anchored "start", "middle" or "end", its size shrunk so that
// it fits `room` pixels.
void text(std::string& out, double x, double y, std::string_view content, double size, double room,
          const char* anchor = "start", bool bold = false) {
  const double width = textWidth(content, size, bold);
  if (width > room && width > 0.0) size = std::floor(size * room / width * 10.0) / 10.0;
  out += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" + number(size) +
         "\" text-anchor=\"" + anchor + "\"" + (bold ? " font-weight=\"bold\"" : "") + ">" +
         escapeXml(content) + "</text>\n";
}

// `text` cut at the end with "..." so that it fits `room` at `size`.
std::string fitted(std::string content, double size, double room) {
  if (textWidth(content, size) <= room) return content;
  while (!content.empty() && textWidth(content + "...", size) > room) content.pop_back();
  return content + "...";
}

struct Bar {
  std::string label;
  double r2;
  double concordance;
  std::int64_t compared;
};

// A chart of two bars per category (r^2, concordance) on a 0..1 axis, its top at `top`; returns
// the height it took.
double chart(std::string& out, double top, const std::string& title, const std::vector<Bar>& bars) {
  const double left = kMargin + 40, right = kWidth - kMargin, plotTop = top + 30, plotHeight = 180;
  const double bottom = plotTop + plotHeight;
  bool any = false;
  for (const Bar& bar : bars) any = any || bar.compared > 0;
  out += std::string("<g class=\"chart\" data-tested=\"") + (any ? "true" : "false") + "\">\n";
  text(out, kMargin, top + 16, title, 15, kWidth - 2 * kMargin, "start", true);
  for (int tick = 0; tick <= 4; ++tick) {
    const double y = bottom - plotHeight * tick / 4.0;
    constexpr std::array<const char*, 5> kTicks = {"0", "0.25", "0.5", "0.75", "1"};
    text(out, left - 6, y + 4, kTicks[static_cast<std::size_t>(tick)], 11, 34, "end");
    if (any) {
      out += "<line x1=\"" + number(left) + "\" y1=\"" + number(y) + "\" x2=\"" + number(right) +
             "\" y2=\"" + number(y) + "\" stroke=\"#dddddd\"/>\n";
    }
  }
  const double slot = (right - left) / static_cast<double>(std::max<std::size_t>(bars.size(), 1));
  for (std::size_t k = 0; k < bars.size(); ++k) {
    const Bar& bar = bars[k];
    const double x = left + slot * static_cast<double>(k);
    const double barWidth = slot * 0.3;
    const std::array<std::pair<double, const char*>, 2> values = {
        std::pair{bar.r2, kR2Colour}, std::pair{bar.concordance, kConcordanceColour}};
    for (std::size_t v = 0; v < values.size(); ++v) {
      const double value = values[v].first;
      const double barX = x + slot * 0.18 + barWidth * static_cast<double>(v) + 2.0 * v;
      if (std::isnan(value) || !any) {
        text(out, barX + barWidth / 2, bottom - 4, "n/a", 10, barWidth, "middle");
        continue;
      }
      const double height = plotHeight * std::clamp(value, 0.0, 1.0);
      out += "<rect x=\"" + number(barX) + "\" y=\"" + number(bottom - height) + "\" width=\"" +
             number(barWidth) + "\" height=\"" + number(height) + "\" fill=\"" + values[v].second +
             "\"/>\n";
    }
    text(out, x + slot / 2, bottom + 16, bar.label, 12, slot - 4, "middle");
    text(out, x + slot / 2, bottom + 31, "n = " + thousands(bar.compared), 10, slot - 4, "middle");
  }
  out += "</g>\n";
  return bottom + 40 - top;
}

}  // namespace

std::string svgPage(const Scores& scores, const ReportContext& context) {
  std::string body;
  const double room = kWidth - 2 * kMargin;
  double y = kMargin + 18;
  text(body, kMargin, y, "vorlanth-eval", 20, room, "start", true);
  y += 22;
  const std::string& path = context.resultPath;
  const std::size_t slash = path.rfind('/');
  text(body, kMargin, y,
       fitted(shownText(slash == std::string::npos ? path : path.substr(slash + 1)), 13, room), 13,
       room);
  y += 26;
  const Tally& all = scores.overall;
  const double r2Mean =
      scores.r2Loci == 0 ? std::nan("") : scores.r2Sum / static_cast<double>(scores.r2Loci);
  const double iqsMean =
      scores.iqsLoci == 0 ? std::nan("") : scores.iqsSum / static_cast<double>(scores.iqsLoci);
  // A result of hard calls alone has no dosages: its r^2 is named for what it is.
  const std::string r2Name =
      dosageSites(scores).hardCallsAlone() ? "hard-call r\u00b2" : "dosage r\u00b2";
  const std::array<std::pair<std::string, std::string>, 6> headline = {
      std::pair{std::string("concordance"), figureText(concordance(all))},
      {"non-reference discordance", figureText(nonReferenceDiscordance(all))},
      {r2Name + " (mean of loci)", figureText(r2Mean)},
      {"IQS (mean of loci)", figureText(iqsMean)},
      {"missing share", figureText(missingShare(all))},
      {"compared animal-loci", thousands(compared(all))}};
  const double column = room / 3.0;
  for (std::size_t k = 0; k < headline.size(); ++k) {
    const double x = kMargin + column * static_cast<double>(k % 3);
    const double lineY = y + 36.0 * static_cast<double>(k / 3);
    text(body, x, lineY, headline[k].first, 11, column - 8);
    text(body, x, lineY + 16, headline[k].second, 14, column - 8, "start", true);
  }
  y += 72;
  // The legend.
  body += "<rect x=\"" + number(kMargin) + "\" y=\"" + number(y - 10) +
          "\" width=\"12\" height=\"12\" fill=\"" + kR2Colour + "\"/>\n";
  text(body, kMargin + 18, y, r2Name + " (pooled)", 12, 200);
  body += "<rect x=\"" + number(kMargin + 230) + "\" y=\"" + number(y - 10) +
          "\" width=\"12\" height=\"12\" fill=\"" + kConcordanceColour + "\"/>\n";
  text(body, kMargin + 248, y, "genotype concordance", 12, 200);
  y += 14;

  std::vector<Bar> bins;
  for (std::size_t b = 0; b < context.edges.size(); ++b) {
    char label[64];
    std::snprintf(label, sizeof label, "%g-%g", b == 0 ? 0.0 : context.edges[b - 1],
                  context.edges[b]);
    bins.push_back({label, dosageR2(scores.byBinMinor[b]), concordance(scores.byBin[b]),
                    compared(scores.byBin[b])});
  }
  y += chart(body, y, "By minor allele frequency of the truth", bins);
  std::vector<Bar> depths;
  for (std::size_t d = 0; d < scores.byDepth.size(); ++d) {
    depths.push_back({std::string(kDepthBinNames[d]), dosageR2(scores.byDepth[d]),
                      concordance(scores.byDepth[d]), compared(scores.byDepth[d])});
  }
  y += chart(body, y, "By read depth of the animal-locus", depths);

  const int height = static_cast<int>(std::ceil(y + 10));
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
                    "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
                    std::to_string(kWidth) + " " + std::to_string(height) +
                    "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n";
  out += "<rect width=\"" + std::to_string(kWidth) + "\" height=\"" + std::to_string(height) +
         "\" fill=\"white\"/>\n";
  out += body;
  out += "</svg>\n";
  return out;
}

}  // namespace vorlanth::eval
