// Console list lines: the report lines that are not fixed-field lines.
//
// Layout rules, column by column: a line opens with one leading blank pending. A text item
// writes that blank if it is still pending, or one separating blank if an integer came just
// before it, and then its characters exactly as given. An integer item is right-aligned in 12
// columns and takes the place of the pending blank without writing it, so "Simulation seed = "
// and 123 give a blank in column 1, the text in columns 2-19 and the number in columns 29-31,
// while 22 and " chromosomes read ..." give 22 in columns 11-12, a blank in 13 and the text from
// column 14.
//
// A line holds at most 80 columns: an integer that does not fit in the columns left ends the line
// so far and opens a new one (with its pending blank again). A text item is never broken: one
// that passes column 80 is written whole on its line, as a record has no length limit and no
// line of the report comes near that width.
#include "textio/textio.h"

namespace vorlanth {

namespace {

constexpr std::size_t kLineColumns = 80;
constexpr int kIntegerColumns = 12;

}  // namespace

void writeListLine(TextStream& console, std::span<const ListItem> items) {
  // The stream's builder keeps its capacity from line to line.
  std::string& line = console.recordBuilder;
  line.clear();
  bool pendingBlank = true;
  bool afterInteger = false;
  for (const ListItem& item : items) {
    if (const auto* integer = std::get_if<std::int32_t>(&item)) {
      if (line.size() + kIntegerColumns > kLineColumns) {
        writeRecord(console, line);
        line.clear();
        pendingBlank = true;
      }
      // Twelve columns always hold a 32-bit value: at most a sign and ten digits.
      appendIntegerField(line, *integer, kIntegerColumns);
      pendingBlank = false;
      afterInteger = true;
    } else {
      if (pendingBlank || afterInteger) line.push_back(' ');
      line.append(std::get<std::string_view>(item));
      pendingBlank = false;
      afterInteger = false;
    }
  }
  if (pendingBlank) line.push_back(' ');
  writeRecord(console, line);
}

void writeListLine(TextStream& console, std::initializer_list<ListItem> items) {
  writeListLine(console, std::span<const ListItem>(items.begin(), items.size()));
}

void writeEmptyLine(TextStream& console) { writeRecord(console, " "); }

std::string thousands(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return value < 0 ? "-" + out : out;
}

}  // namespace vorlanth
