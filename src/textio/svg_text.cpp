// Text on the programs' SVG pages: widths, wrapping and escaping (see svg_text.h).
#include "textio/svg_text.h"

#include <array>
#include <cstdint>

namespace vorlanth {

namespace {

// Advance widths of DejaVu Sans and DejaVu Sans Bold, characters 32 to 126, in 1/1000 em.
constexpr std::array<std::int16_t, 95> kRegularWidths = {
    318, 401, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361,  318, 337, 636, 636, 636,
    636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 531, 1000, 684, 686, 698, 770, 632,
    575, 775, 752, 295, 295, 656, 557, 863, 748, 787, 603, 787, 695, 635,  611, 732, 684, 989, 685,
    611, 685, 390, 337, 390, 838, 500, 500, 613, 635, 550, 635, 615, 352,  635, 634, 278, 278, 579,
    278, 974, 634, 612, 635, 635, 411, 521, 392, 634, 592, 818, 592, 592,  525, 636, 337, 636, 838};
constexpr std::array<std::int16_t, 95> kBoldWidths = {
    348,  456, 521, 838, 696, 1002, 872, 306,  457, 457, 523, 838, 380, 415,  380, 365,
    696,  696, 696, 696, 696, 696,  696, 696,  696, 696, 400, 400, 838, 838,  838, 580,
    1000, 774, 762, 734, 830, 683,  683, 821,  837, 372, 372, 775, 637, 995,  837, 850,
    733,  850, 770, 720, 682, 812,  774, 1103, 771, 724, 725, 457, 365, 457,  838, 500,
    500,  675, 716, 593, 716, 678,  435, 716,  712, 343, 343, 665, 343, 1042, 712, 687,
    716,  716, 493, 595, 478, 712,  652, 924,  645, 652, 582, 712, 365, 712,  838};

}  // namespace

// Width in pixels of `text` at `size` px, with 3 % to spare for the renderer's rounding.
double textWidth(std::string_view text, double size, bool bold) {
  const auto& widths = bold ? kBoldWidths : kRegularWidths;
  double units = 0.0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    units += byte >= 32 && byte <= 126 ? widths[byte - 32] : 1000;
  }
  return units * size / 1000.0 * 1.03;
}

// Splits `text` into lines no wider than `room`: at blanks, and inside a word too long for a
// line after a "/" or anywhere.
std::vector<std::string> wrapText(std::string_view text, double size, double room, bool bold) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string word(text.substr(start, end - start));
    start = end + 1;
    const std::string joined = line.empty() ? word : line + " " + word;
    if (textWidth(joined, size, bold) <= room) {
      line = joined;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    line.clear();
    // The word alone on its line, cut where it does not fit.
    while (textWidth(word, size, bold) > room) {
      std::size_t cut = 1;
      while (cut < word.size() && textWidth(word.substr(0, cut + 1), size, bold) <= room) ++cut;
      const std::size_t slash = word.rfind('/', cut - 1);
      if (slash != std::string::npos && slash > 0) cut = slash + 1;
      lines.push_back(word.substr(0, cut));
      word.erase(0, cut);
    }
    line = word;
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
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

}  // namespace vorlanth
