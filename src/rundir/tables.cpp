// The writers of the run's inputs and tables, and the readers of the tables (a small
// tab-separated reader).
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "rundir/rundir.h"

namespace vorlanth {

namespace {

// The longest 64-bit value, "-9223372036854775808", has 20 characters, so 24 always suffice and
// the conversion's error code needs no check.
void appendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Under nineDigits, printf's %.9g rounds to nine significant digits and drops trailing zeros.
// Otherwise to_chars gives the shortest text that reads back to the same double.
void appendReal(std::string& out, double value, RealText reals) {
  char text[40];
  if (reals == RealText::nineDigits) {
    const int length = std::snprintf(text, sizeof text, "%.9g", value);
    out.append(text, static_cast<std::size_t>(length));
    return;
  }
  const auto result = std::to_chars(text, text + sizeof text, value);
  const std::string_view shortest(text, static_cast<std::size_t>(result.ptr - text));
  out += shortest;
  // A whole number comes out of to_chars without a point, so 3 becomes "3.0", while "0.25" and
  // "1e+20" already read as reals and stay as they are.
  if (shortest.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace

std::string optionsText(std::int64_t chipTwoMode) { return std::to_string(chipTwoMode) + "\n"; }

std::string seedText(std::int64_t seed) {
  return std::string(kSeedHeader) + "\n" + std::to_string(seed) + "\n";
}

std::string chipTableText(std::span<const ChipLine> chips, RealText reals) {
  std::string text(kChipsHeader);
  text += '\n';
  for (std::size_t c = 0; c < chips.size(); ++c) {
    // Chips are numbered from 1 in the text, one more than their index in the span.
    appendInteger(text, static_cast<std::int64_t>(c + 1));
    text += " 0 0 0 0 ";
    appendReal(text, chips[c].depth, reals);
    text += ' ';
    appendReal(text, chips[c].error, reals);
    text += '\n';
  }
  return text;
}

std::string mapHeader(std::size_t chips, MapPositions positions) {
  std::string header = "label chromosome marker_in_chromosome locus ";
  header += positions == MapPositions::known ? "position" : "unused";
  header += " nchips";
  // With two chips the header ends in "nchips chip1 chip2"; with none it ends at "nchips".
  for (std::size_t c = 1; c <= chips; ++c) header += " chip" + std::to_string(c);
  header += '\n';
  return header;
}

// The line is left open, without a newline, after the chip count: the chip1, chip2, ... columns
// named by mapHeader come next and are the caller's to add.
void appendMapLocus(std::string& out, std::string_view label, const MapLocus& locus,
                    std::size_t chips) {
  out += label;
  for (const std::int64_t value : {locus.chromosome, locus.marker, locus.locus, locus.position,
                                   static_cast<std::int64_t>(chips)}) {
    out += ' ';
    appendInteger(out, value);
  }
}

// Each number is right-aligned in ten columns and one blank closes the head, so 42, 1 and 500 take
// 31 characters. A longer number is written whole and pushes the rest to the right. The caller
// provides the room, up to 3 * 20 + 1 = 61 characters, and goes on writing at the returned
// pointer.
char* putRecordHead(char* out, std::int64_t id, std::int64_t chip, std::int64_t n) {
  for (const std::int64_t value : {id, chip, n}) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    const auto width = static_cast<std::size_t>(result.ptr - digits);
    if (width < 10) out = std::fill_n(out, 10 - width, ' ');
    out = std::copy(digits, result.ptr, out);
  }
  *out++ = ' ';
  return out;
}

void appendRecordHead(std::string& out, std::int64_t id, std::int64_t chip, std::int64_t n) {
  char head[3 * 24 + 1];
  out.append(head, putRecordHead(head, id, chip, n));
}

// The field order is the one readAnimalTable expects. Family and name go out unescaped, so a tab
// or blank inside them would make that reader refuse the line.
void appendAnimalLine(std::string& out, std::int64_t id, std::string_view family,
                      std::string_view name, std::int64_t chip, std::int64_t n) {
  appendInteger(out, id);
  out += '\t';
  out += family;
  out += '\t';
  out += name;
  out += '\t';
  appendInteger(out, chip);
  out += '\t';
  appendInteger(out, n);
  out += '\n';
}

// For readSiteTable to accept the table, lines must be appended with locus 1, 2, 3, ... in order.
void appendSiteLine(std::string& out, std::int64_t locus, std::string_view chromosome,
                    std::int64_t position, std::string_view id, std::string_view ref,
                    std::string_view alt) {
  appendInteger(out, locus);
  out += '\t';
  out += chromosome;
  out += '\t';
  appendInteger(out, position);
  for (const std::string_view field : {id, ref, alt}) {
    out += '\t';
    out += field;
  }
  out += '\n';
}

void appendPedigreeLine(std::string& out, std::int64_t id, std::int64_t sire, std::int64_t dam,
                        int sex, int generation) {
  // The braced list needs a single element type, hence the widening of sex. The generation stays
  // outside the loop so that the line ends without a blank.
  for (const std::int64_t value : {id, sire, dam, std::int64_t{sex}}) {
    appendInteger(out, value);
    out += ' ';
  }
  appendInteger(out, generation);
  out += '\n';
}

// ---------------------------------------------------------------------------------------------
// The readers.

namespace {

// Stop 121 naming the table's current line.
[[noreturn]] void refuseTableLine(const TextStream& stream, const std::string& why) {
  stopRun(diag::kReadCodeRecord, stream, lineOf(stream) + ": " + why + "\n");
}

// The whole text must be the number: "12x" stops before the end, and "+5", " 5", an empty text or
// a value too large for the type fails in from_chars.
template <typename Integer>
bool parseField(std::string_view text, Integer& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end && !text.empty();
}

// A table field holds printable ASCII without blanks: names go into VCF columns and SVG text as
// they are.
bool plainField(std::string_view text) {
  // all_of is true for an empty range, so emptiness needs its own test.
  if (text.empty()) return false;
  // Bytes above 127 fail whether char is signed (they are negative) or unsigned (they are not
  // below 127).
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

// Reads the header and the lines of a table of `columns` fields, handing each line's fields on.
template <typename Take>
void readTable(TextStream& stream, std::string_view header, std::size_t columns, Take&& take) {
  std::string_view line;
  // An empty table is refused here too, as it has no first line.
  if (!readRecord(stream, line) || line != header) {
    refuseTableLine(stream, "the first line must be \"" + shownText(header) + "\"");
  }
  while (readRecord(stream, line)) {
    const std::vector<std::string_view> fields = fieldsAt(line, '\t');
    // Checked before the fields are handed on, since the callers index them without a bounds
    // check.
    if (fields.size() != columns) {
      refuseTableLine(stream, "expected " + std::to_string(columns) +
                                  " tab-separated fields, found " + std::to_string(fields.size()) +
                                  ": " + shownText(line));
    }
    for (std::string_view field : fields) {
      if (!plainField(field))
        refuseTableLine(stream,
                        "an empty field or one with blanks or control bytes: " + shownText(line));
    }
    take(fields);
  }
}

}  // namespace

std::vector<AnimalEntry> readAnimalTable(TextStream& stream) {
  std::vector<AnimalEntry> animals;
  readTable(stream, kAnimalsHeader, 5, [&](const std::vector<std::string_view>& f) {
    AnimalEntry animal;
    if (!parseField(f[0], animal.id) || !parseField(f[3], animal.chip) ||
        !parseField(f[4], animal.genotypeCount)) {
      refuseTableLine(stream, "id, chip and n must be integers");
    }
    animal.family = f[1];
    animal.name = f[2];
    animals.push_back(std::move(animal));
  });
  return animals;
}

std::vector<SiteEntry> readSiteTable(TextStream& stream) {
  std::vector<SiteEntry> sites;
  readTable(stream, kSitesHeader, 6, [&](const std::vector<std::string_view>& f) {
    std::int64_t locus = 0;
    SiteEntry site;
    // The third line must carry 3, as two sites are stored by then. Gaps and repeats are refused,
    // so entry i is locus i + 1 and the number itself need not be kept.
    if (!parseField(f[0], locus) || locus != static_cast<std::int64_t>(sites.size()) + 1) {
      refuseTableLine(stream, "locus numbers must run 1, 2, 3, ... in order");
    }
    if (!parseField(f[2], site.position))
      refuseTableLine(stream, "the position must be an integer");
    site.chromosome = f[1];
    site.id = f[3];
    site.ref = f[4];
    site.alt = f[5];
    sites.push_back(std::move(site));
  });
  return sites;
}

}  // namespace vorlanth
