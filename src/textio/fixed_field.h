// Fixed-field records: layouts of columns, read and written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "textio/free_format.h"
#include "textio/streams.h"

namespace vorlanth {

// ---------------------------------------------------------------------------------------------
// Fixed-field records.
enum class FieldKind { Integer, FixedPoint, Text, Character, Skip };

struct Field {
  FieldKind kind;
  int width = 0;     // columns (Integer, FixedPoint, Skip); Text is as wide as its item
  int decimals = 0;  // FixedPoint
  std::int32_t repeat = 1;
};
using FieldLayout = std::span<const Field>;

namespace layouts {
// "Read depth codes = " and the 36 code characters of the console report.
extern const FieldLayout alphabetLine;
// Chip echo: I7, F10.2 read depth, F10.6 error rate.
extern const FieldLayout chipEchoLine;
// Genotype and read-code records: three 10-column integers, column 31 skipped (written blank),
// then up to 2,000,000 one-character fields.
extern const FieldLayout genotypeRecord;
inline constexpr std::int32_t kMaxRecordCharacters = 2000000;
}  // namespace layouts

// A run of one-character fields given as one item: each character fills one field.
struct CharRun {
  std::string_view chars;
};
struct CharRunTarget {
  std::span<char> chars;
};

// Output items: integers (Integer fields; a one-character field takes the value's low byte),
// floats (FixedPoint fields), text (a Text field takes it whole, a one-character field its first
// character) and character runs.
using OutItem = std::variant<std::int32_t, float, std::string_view, CharRun>;
// Input items: integers, single characters and character runs.
using InItem = std::variant<std::int32_t*, char*, CharRunTarget>;

// Reads one record by the layout. An empty or short record reads as blanks: a blank integer
// field is 0, a missing character is a blank. Integer fields ignore blanks anywhere; anything but
// a sign and digits, or a value outside 32 bits, is stop 64.
ReadStatus readFields(TextStream& stream, FieldLayout layout, std::span<const InItem> items,
                      bool withEndBranch);
// The same on a record already in hand; diagnostics name `stream` and its current record.
void parseFields(std::string_view record, const TextStream& stream, FieldLayout layout,
                 std::span<const InItem> items);
// Builds one record by the layout and writes it. A number too wide for its field is written as
// asterisks with warning 63.
void writeFields(TextStream& stream, FieldLayout layout, std::span<const OutItem> items);
// Appends the record to `out` instead of writing it; warnings name `stream`.
void buildFields(std::string& out, const TextStream& stream, FieldLayout layout,
                 std::span<const OutItem> items);

// Field formatting, shared by the codec and the console. Each returns false when the value does
// not fit (the field then holds asterisks).
bool appendIntegerField(std::string& out, std::int32_t value, int width);
bool appendFixedPointField(std::string& out, float value, int width, int decimals);

}  // namespace vorlanth
