// Text on the programs' SVG pages (vorlanth-qc, vorlanth-eval). Every text is placed by its width
// in DejaVu Sans, the font the pages ask for, worked out from the font's advance widths, so that
// a page can wrap or shrink a text to the room it has and no text leaves the page or meets
// another, whatever the counts and names in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlanth {

// Width in pixels of `text` at `size` px in DejaVu Sans (Bold when `bold`), with 3 % to spare for
// the renderer's rounding; a byte outside printable ASCII counts one em.
double textWidth(std::string_view text, double size, bool bold = false);
// Splits `text` into lines no wider than `room`: at blanks, and inside a word too long for a line
// after a "/" or anywhere.
std::vector<std::string> wrapText(std::string_view text, double size, double room,
                                  bool bold = false);
// `text` with &, <, > and " written as XML entities.
std::string escapeXml(std::string_view text);

}  // namespace vorlanth
