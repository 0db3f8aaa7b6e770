// The fixed-field codec: records read and written column by column through a FieldLayout.
//
// A layout is walked from its first field; the items decide how far. Skip fields take no item:
// on input their columns are passed over, on output they become blanks, but only when a later
// field receives an item, so a record ends with its last written field and never with blanks.
// A CharRun (or CharRunTarget) fills as many consecutive one-character fields as it has
// characters; that is how the up to 2,000,000 characters of a genotype or read-code record move
// as one block copy.
//
// An item that does not suit its field (a float for an integer field, say), or a record with
// more items than its layout has fields, is a fault of the calling code, not of the data: it
// throws std::logic_error.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "textio/textio.h"

namespace vorlanth {

namespace {

constexpr Field kAlphabetLine[] = {
    {FieldKind::Text},                 // "Read depth codes = ", as wide as the text
    {FieldKind::Character, 1, 0, 36},  // the 36 code characters 0-9, A-Z
};
constexpr Field kChipEchoLine[] = {
    {FieldKind::Integer, 7},         // columns 1-7: chip number
    {FieldKind::FixedPoint, 10, 2},  // columns 8-17: read depth
    {FieldKind::FixedPoint, 10, 6},  // columns 18-27: error rate
};
constexpr Field kGenotypeRecord[] = {
    {FieldKind::Integer, 10, 0, 3},  // columns 1-10 animal, 11-20 chip, 21-30 count n
    {FieldKind::Skip, 1},            // column 31: ignored on input, blank on output
    {FieldKind::Character, 1, 0, layouts::kMaxRecordCharacters},  // from column 32 on
};

[[noreturn]] void layoutFault(const char* what) { throw std::logic_error(what); }

// Walks a layout field by field. Columns count from 0 here; messages add 1.
struct FieldCursor {
  FieldLayout layout;
  std::size_t index = 0;    // entry of the layout that holds the next field
  std::int64_t used = 0;    // repetitions of that entry already taken
  std::int64_t column = 0;  // first column of the next field

  explicit FieldCursor(FieldLayout fields) : layout(fields) {}

  // The entry that takes the next item, after passing over exhausted entries and Skip fields.
  const Field& current() {
    while (index < layout.size()) {
      const Field& field = layout[index];
      const std::int64_t left = std::int64_t{field.repeat} - used;
      if (left > 0 && field.kind != FieldKind::Skip) return field;
      if (left > 0) column += left * std::max(field.width, 0);
      ++index;
      used = 0;
    }
    layoutFault("record has more items than its layout has fields");
  }

  // Takes one repetition of the current entry, `width` columns wide.
  void take(std::int64_t width) {
    column += width;
    ++used;
  }

  // Takes `count` consecutive one-character fields (count > 0); returns the first column.
  std::int64_t takeCharacters(std::int64_t count) {
    if (current().kind != FieldKind::Character) layoutFault("character run on a numeric field");
    const std::int64_t first = column;
    for (;;) {
      const std::int64_t taken = std::min(std::int64_t{layout[index].repeat} - used, count);
      used += taken;
      column += taken;
      count -= taken;
      if (count == 0) return first;
      ++index;
      used = 0;
      if (index >= layout.size() || layout[index].kind != FieldKind::Character) {
        layoutFault("character run longer than the layout's one-character fields");
      }
    }
  }
};

// The part of the record inside columns [column, column + width); the rest reads as blanks.
std::string_view fieldText(std::string_view record, std::int64_t column, std::int64_t width) {
  if (column >= static_cast<std::int64_t>(record.size())) return {};
  return record.substr(static_cast<std::size_t>(column), static_cast<std::size_t>(width));
}

// Integer field: blanks are ignored wherever they stand; what remains is an optional sign and
// digits. Blank, or a sign alone, is 0. False for anything else or a value outside 32 bits.
bool parseIntegerField(std::string_view text, std::int32_t& value) {
  bool negative = false;
  bool seenSign = false;
  bool seenDigit = false;
  // 2^31, the magnitude of the most negative value; anything larger cannot be stored.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if ((c == '+' || c == '-') && !seenSign && !seenDigit) {
      seenSign = true;
      negative = c == '-';
    } else if (c >= '0' && c <= '9') {
      seenDigit = true;
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
      if (magnitude > kLimit) return false;
    } else {
      return false;
    }
  }
  if (!negative && magnitude == kLimit) return false;
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                   : static_cast<std::int32_t>(magnitude);
  return true;
}

// "  line 3 of the file, columns 11-20: "  4.2     "" for the user, after the diagnostic.
std::string conversionContext(const TextStream& stream, std::string_view text, std::int64_t column,
                              std::int64_t width) {
  std::string field(text);
  field.resize(static_cast<std::size_t>(width), ' ');
  return "  line " + std::to_string(stream.recordNumber) + " of the file, columns " +
         std::to_string(column + 1) + "-" + std::to_string(column + width) + ": \"" +
         shownText(field) + "\"\n";
}

template <typename T>
T* checkedTarget(T* target) {
  if (target == nullptr) layoutFault("fixed-field read into a null item");
  return target;
}

// Appends the record by the layout; a number that does not fit warns on `warnOn` (when given).
void appendRecord(std::string& out, const TextStream* warnOn, FieldLayout layout,
                  std::span<const OutItem> items) {
  const std::size_t start = out.size();
  FieldCursor cursor(layout);
  // Skip fields left behind become blanks only now that a later field is written.
  auto padTo = [&](std::int64_t column) {
    const std::size_t written = out.size() - start;
    if (static_cast<std::size_t>(column) > written) {
      out.append(static_cast<std::size_t>(column) - written, ' ');
    }
  };
  auto warnUnless = [&](bool fits) {
    if (!fits && warnOn != nullptr) warnRun(diag::kOutputConversion, *warnOn);
  };
  for (const OutItem& item : items) {
    if (const auto* run = std::get_if<CharRun>(&item)) {
      if (run->chars.empty()) continue;
      padTo(cursor.takeCharacters(static_cast<std::int64_t>(run->chars.size())));
      out.append(run->chars);
      continue;
    }
    const Field& field = cursor.current();
    padTo(cursor.column);
    if (const auto* integer = std::get_if<std::int32_t>(&item)) {
      if (field.kind == FieldKind::Integer) {
        warnUnless(appendIntegerField(out, *integer, field.width));
        cursor.take(field.width);
      } else if (field.kind == FieldKind::Character) {
        // The character whose code is the low-order byte: how 32-bit code values are written.
        out.push_back(static_cast<char>(static_cast<unsigned char>(*integer & 0xFF)));
        cursor.take(1);
      } else {
        layoutFault("integer item on a field that is neither integer nor one character");
      }
    } else if (const auto* real = std::get_if<float>(&item)) {
      if (field.kind != FieldKind::FixedPoint) layoutFault("real item on a non-fixed-point field");
      warnUnless(appendFixedPointField(out, *real, field.width, field.decimals));
      cursor.take(field.width);
    } else {
      const std::string_view text = std::get<std::string_view>(item);
      if (field.kind == FieldKind::Text) {
        out.append(text);
        cursor.take(static_cast<std::int64_t>(text.size()));
      } else if (field.kind == FieldKind::Character) {
        out.push_back(text.empty() ? ' ' : text.front());
        cursor.take(1);
      } else {
        layoutFault("text item on a numeric field");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Exact decimal value of a float. Every finite float is m * 2^e with an integer m < 2^24 and
// -149 <= e <= 104, so its decimal expansion is finite: m * 2^e itself for e >= 0, and
// m * 5^-e with -e digits after the point for e < 0. That integer has at most 112 digits
// (2^24 * 5^149 < 10^112), so a 16-limb number is plenty.
struct SmallNatural {
  std::array<std::uint32_t, 16> limbs{};
  std::size_t size = 0;  // limbs in use, the highest one nonzero

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint64_t product = std::uint64_t{limbs[i]} * factor + carry;
      limbs[i] = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs[size++] = static_cast<std::uint32_t>(carry);
  }
  // Divides in place and returns the remainder.
  std::uint32_t divide(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (std::size_t i = size; i-- > 0;) {
      const std::uint64_t current = (remainder << 32) | limbs[i];
      limbs[i] = static_cast<std::uint32_t>(current / divisor);
      remainder = current % divisor;
    }
    while (size > 0 && limbs[size - 1] == 0) --size;
    return static_cast<std::uint32_t>(remainder);
  }
};

struct ExactDecimal {
  std::array<char, 128> digits{};  // the integer m * 2^e or m * 5^-e, no leading zeros
  int count = 0;                   // 0 for the value zero
  int fractionDigits = 0;          // how many of the digits lie after the decimal point
};

// The exact decimal expansion of |value| for a finite value.
ExactDecimal exactDecimal(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t biased = (bits >> 23) & 0xFF;
  std::uint32_t mantissa = bits & 0x7FFFFF;
  int exponent = -149;  // denormals: 0.f * 2^-126 = f * 2^-149
  if (biased != 0) {
    mantissa |= 0x800000;
    exponent = static_cast<int>(biased) - 150;
  }
  ExactDecimal result;
  if (mantissa == 0) return result;
  SmallNatural number;
  number.limbs[0] = mantissa;
  number.size = 1;
  if (exponent >= 0) {
    for (int left = exponent; left > 0; left -= 31) number.multiply(1u << std::min(left, 31));
  } else {
    result.fractionDigits = -exponent;
    int left = -exponent;
    for (; left >= 13; left -= 13) number.multiply(1220703125u);  // 5^13
    std::uint32_t power = 1;
    for (; left > 0; --left) power *= 5;
    number.multiply(power);
  }
  // Nine digits at a time from the low end, then reversed into place.
  std::array<char, 128> reversed{};
  int count = 0;
  while (number.size > 0) {
    std::uint32_t chunk = number.divide(1000000000u);
    for (int i = 0; i < 9; ++i) {
      reversed[static_cast<std::size_t>(count++)] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  }
  while (count > 0 && reversed[static_cast<std::size_t>(count - 1)] == '0') --count;
  for (int i = 0; i < count; ++i) {
    result.digits[static_cast<std::size_t>(i)] = reversed[static_cast<std::size_t>(count - 1 - i)];
  }
  result.count = count;
  return result;
}

bool appendAsterisks(std::string& out, int width) {
  out.append(static_cast<std::size_t>(std::max(width, 0)), '*');
  return false;
}

bool appendRightAligned(std::string& out, std::string_view text, int width) {
  if (static_cast<std::int64_t>(text.size()) > width) return appendAsterisks(out, width);
  out.append(static_cast<std::size_t>(width) - text.size(), ' ');
  out.append(text);
  return true;
}

}  // namespace

namespace layouts {
const FieldLayout alphabetLine{kAlphabetLine};
const FieldLayout chipEchoLine{kChipEchoLine};
const FieldLayout genotypeRecord{kGenotypeRecord};
}  // namespace layouts

bool appendIntegerField(std::string& out, std::int32_t value, int width) {
  // Magnitude as unsigned, so that -2147483648 needs no special case.
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) magnitude = 0u - magnitude;
  std::array<char, 11> text{};  // sign and at most ten digits, filled from the right
  std::size_t first = text.size();
  do {
    text[--first] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text[--first] = '-';
  return appendRightAligned(out, std::string_view(text.data() + first, text.size() - first), width);
}

bool appendFixedPointField(std::string& out, float value, int width, int decimals) {
  if (decimals < 0) layoutFault("fixed-point field with negative decimals");
  if (std::isnan(value)) return appendRightAligned(out, "NaN", width);
  if (std::isinf(value))
    return appendRightAligned(out, value < 0 ? "-Infinity" : "Infinity", width);

  // N = |value| * 10^decimals rounded to an integer, half to even; the field shows N with a
  // point before its last `decimals` digits. With at least as many decimals as the exact
  // expansion has, nothing is rounded and N is the expansion followed by zeros.
  const ExactDecimal exact = exactDecimal(value);
  // buffer[0] is room for a carry out of the leading digit; the digits start at buffer[1].
  std::array<char, 130> buffer{};
  int begin = 1;
  int count = 0;
  std::int64_t zeros = 0;
  if (exact.count == 0) {
    // zero: N = 0
  } else if (decimals >= exact.fractionDigits) {
    std::copy_n(exact.digits.begin(), exact.count, buffer.begin() + 1);
    count = exact.count;
    zeros = std::int64_t{decimals} - exact.fractionDigits;
  } else {
    // The last `dropped` digits go; the first of them and whether any later one is nonzero
    // decide the rounding. Positions before the expansion's first digit hold zeros.
    const int dropped = exact.fractionDigits - decimals;
    count = std::max(exact.count - dropped, 0);
    const auto digit = [&](int i) { return exact.digits[static_cast<std::size_t>(i)]; };
    const char firstDropped = exact.count - dropped >= 0 ? digit(count) : '0';
    bool laterNonzero = false;
    for (int i = count + 1; i < exact.count; ++i) laterNonzero |= digit(i) != '0';
    const bool lastOdd = count > 0 && (digit(count - 1) - '0') % 2 == 1;
    std::copy_n(exact.digits.begin(), count, buffer.begin() + 1);
    if (firstDropped > '5' || (firstDropped == '5' && (laterNonzero || lastOdd))) {
      int i = count;
      while (i > 0 && buffer[static_cast<std::size_t>(i)] == '9') {
        buffer[static_cast<std::size_t>(i--)] = '0';
      }
      if (i > 0) {
        ++buffer[static_cast<std::size_t>(i)];
      } else {
        buffer[0] = '1';
        begin = 0;
        ++count;
      }
    }
  }
  // N is buffer[begin, begin + count) followed by `zeros` zeros; n digits, none of them a
  // leading zero. Digit i of N, counted from its left end; before it come zeros.
  const std::int64_t n = count > 0 ? count + zeros : 0;
  const auto digitOfN = [&](std::int64_t i) {
    return i >= 0 && i < count ? buffer[static_cast<std::size_t>(begin + i)] : '0';
  };
  const std::int64_t wholeDigits = std::max<std::int64_t>(n - decimals, 0);
  // A minus sign for every negative value, including -0.0 and values that round to zero.
  const bool negative = std::signbit(value);
  std::int64_t length = (negative ? 1 : 0) + std::max<std::int64_t>(wholeDigits, 1) + 1 + decimals;
  bool leadingZero = wholeDigits == 0;
  if (length > width) {
    // The zero before the point goes first, when the field has room for the rest.
    if (!leadingZero || decimals == 0 || length - 1 > width) return appendAsterisks(out, width);
    leadingZero = false;
    --length;
  }
  out.append(static_cast<std::size_t>(width - length), ' ');
  if (negative) out.push_back('-');
  if (leadingZero) out.push_back('0');
  for (std::int64_t i = 0; i < wholeDigits; ++i) out.push_back(digitOfN(i));
  out.push_back('.');
  for (std::int64_t i = n - decimals; i < n; ++i) out.push_back(digitOfN(i));
  return true;
}

void buildFields(std::string& out, const TextStream& stream, FieldLayout layout,
                 std::span<const OutItem> items) {
  try {
    appendRecord(out, &stream, layout, items);
  } catch (const std::bad_alloc&) {
    stopRun(diag::kRecordOverflow, stream);
  }
}

void writeFields(TextStream& stream, FieldLayout layout, std::span<const OutItem> items) {
  // The builder keeps its capacity, so records after the longest one allocate nothing.
  stream.recordBuilder.clear();
  buildFields(stream.recordBuilder, stream, layout, items);
  writeRecord(stream, stream.recordBuilder);
}

void parseFields(std::string_view record, const TextStream& stream, FieldLayout layout,
                 std::span<const InItem> items) {
  FieldCursor cursor(layout);
  for (const InItem& item : items) {
    if (const auto* run = std::get_if<CharRunTarget>(&item)) {
      const std::span<char> chars = run->chars;
      if (chars.empty()) continue;
      const std::int64_t first = cursor.takeCharacters(static_cast<std::int64_t>(chars.size()));
      const std::string_view present =
          fieldText(record, first, static_cast<std::int64_t>(chars.size()));
      if (!present.empty()) std::memcpy(chars.data(), present.data(), present.size());
      std::memset(chars.data() + present.size(), ' ', chars.size() - present.size());
      continue;
    }
    const Field& field = cursor.current();
    if (const auto* integer = std::get_if<std::int32_t*>(&item)) {
      if (field.kind != FieldKind::Integer) layoutFault("integer target on a non-integer field");
      const std::string_view text = fieldText(record, cursor.column, field.width);
      if (!parseIntegerField(text, *checkedTarget(*integer))) {
        stopRun(diag::kConversion, stream,
                conversionContext(stream, text, cursor.column, field.width));
      }
      cursor.take(field.width);
    } else {
      char* target = checkedTarget(std::get<char*>(item));
      if (field.kind != FieldKind::Character) layoutFault("character target on a wider field");
      const std::string_view text = fieldText(record, cursor.column, 1);
      *target = text.empty() ? ' ' : text.front();
      cursor.take(1);
    }
  }
}

ReadStatus readFields(TextStream& stream, FieldLayout layout, std::span<const InItem> items,
                      bool withEndBranch) {
  std::string_view record;
  if (!readRecord(stream, record)) {
    if (withEndBranch) return ReadStatus::EndOfFile;
    stopRun(diag::kEndOfFile, stream);
  }
  parseFields(record, stream, layout, items);
  return ReadStatus::Complete;
}

}  // namespace vorlanth
