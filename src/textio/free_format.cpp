// Free-format reading: values separated by blanks, commas and record ends, with null values,
// the slash, repeat counts and quoted text.
//
// A read scans the records it is given by readRecord in place: values are views into the record
// buffer, so an unquoted value costs no copy. Only a quoted value that holds a doubled quote or
// runs on into the next record is gathered into a scratch string, because its characters are
// not contiguous in the buffer (or the buffer is refilled under it).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "textio/textio.h"

namespace vorlanth {

namespace {

// What one byte means between values. Blanks, tabs and carriage returns separate values like
// the end of a record does; a comma and a slash have their own meaning; every other byte
// (letters, digits, quotes, controls, bytes above 127) belongs to a value.
enum CharClass : unsigned char { kOrdinary = 0, kBlank, kComma, kSlash };

constexpr std::array<unsigned char, 256> kCharClass = [] {
  std::array<unsigned char, 256> table{};
  table[' '] = kBlank;
  table['\t'] = kBlank;
  table['\r'] = kBlank;
  table[','] = kComma;
  table['/'] = kSlash;
  return table;
}();

inline unsigned char classOf(char c) { return kCharClass[static_cast<unsigned char>(c)]; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Offending text is shown up to this many characters in a stop's context line.
constexpr std::size_t kContextChars = 80;

// The context line of a conversion or syntax stop: the line number of the record in which the
// value stands and the value itself.
std::string contextLine(const TextStream& stream, std::string_view text) {
  std::string line = "  line " + std::to_string(stream.recordNumber) + " of the file: \"";
  if (text.size() > kContextChars) {
    line += shownText(text.substr(0, kContextChars));
    line += "...";
  } else {
    line += shownText(text);
  }
  line += "\"\n";
  return line;
}

// One value as found in the input. `text` is the value without its quotes and with doubled
// quotes made single; it points into the current record or into the reader's scratch string.
struct Value {
  std::string_view text;
  char quote = '\0';  // the enclosing quote character, or '\0' for an unquoted value
};

// The offending text of a quoted value, quotes put back, for a stop's context.
std::string shownValue(const Value& value) {
  if (value.quote == '\0') return std::string(value.text);
  std::string shown(1, value.quote);
  shown.append(value.text.substr(0, kContextChars + 1));
  shown += value.quote;
  return shown;
}

// An optional sign followed by decimal digits, within -2147483648 .. 2147483647.
bool parseInteger(std::string_view text, std::int32_t& out) {
  std::size_t p = 0;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  if (p == text.size()) return false;
  // The magnitude is checked after every digit, so it never passes 2^31 and cannot overflow.
  constexpr std::uint32_t kLimit = 2147483648u;
  std::uint32_t magnitude = 0;
  for (; p < text.size(); ++p) {
    if (!isDigit(text[p])) return false;
    std::uint32_t digit = static_cast<std::uint32_t>(text[p] - '0');
    if (magnitude > (kLimit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    out = static_cast<std::int32_t>(0u - magnitude);  // two's complement; -2^31 included
  } else {
    if (magnitude > kLimit - 1) return false;
    out = static_cast<std::int32_t>(magnitude);
  }
  return true;
}

// An optional sign, digits with at most one decimal point (at least one digit), and optionally
// an exponent letter E, e, D or d followed by an optionally signed integer. Converted in one
// step from the decimal to the nearest float: going through double first would round twice and
// miss the nearest float for decimals lying just beside a point halfway between two floats.
bool parseReal(std::string_view text, float& out) {
  const std::size_t n = text.size();
  std::size_t p = 0;
  bool negative = false;
  if (p < n && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  const std::size_t mantissaBegin = p;
  std::size_t digits = 0;
  std::size_t point = n;  // index of the decimal point, n for none
  for (; p < n; ++p) {
    if (isDigit(text[p])) {
      ++digits;
    } else if (text[p] == '.' && point == n) {
      point = p;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  const std::size_t mantissaEnd = p;
  const bool hasPoint = point != n;
  std::int64_t exponent = 0;  // saturated: far beyond any float, far from overflowing
  if (p < n) {
    char letter = text[p];
    if (letter != 'E' && letter != 'e' && letter != 'D' && letter != 'd') return false;
    ++p;
    bool negativeExponent = false;
    if (p < n && (text[p] == '+' || text[p] == '-')) negativeExponent = text[p++] == '-';
    const std::size_t exponentBegin = p;
    for (; p < n && isDigit(text[p]); ++p) {
      if (exponent < 1000000000) exponent = exponent * 10 + (text[p] - '0');
    }
    if (p == exponentBegin || p != n) return false;
    if (negativeExponent) exponent = -exponent;
  }

  // std::from_chars takes neither a leading '+' nor a D exponent; a value written with D is
  // copied with the letter replaced (a short copy on the stack, a heap one only for freak
  // lengths).
  std::string_view digitsText = text.substr(negative ? 0 : mantissaBegin);
  char local[128];
  std::string heap;
  if (mantissaEnd < n && (text[mantissaEnd] == 'D' || text[mantissaEnd] == 'd')) {
    char* copy = local;
    if (digitsText.size() > sizeof local) {
      heap.assign(digitsText);
      copy = heap.data();
    } else {
      std::memcpy(local, digitsText.data(), digitsText.size());
    }
    copy[mantissaEnd - (text.size() - digitsText.size())] = 'e';
    digitsText = std::string_view(copy, digitsText.size());
  }
  float value = 0.0f;
  auto [end, ec] = std::from_chars(digitsText.data(), digitsText.data() + digitsText.size(), value,
                                   std::chars_format::general);
  if (end != digitsText.data() + digitsText.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when the nearest float is infinite or zero; tell the two
    // apart by the decimal order of magnitude of the first nonzero digit (a decimal that is out
    // of range lies above 1e38 or below 1e-45, far from the boundary between the two).
    const std::size_t integerEnd = hasPoint ? point : mantissaEnd;
    std::size_t first = mantissaBegin;
    while (first < mantissaEnd && (text[first] == '0' || text[first] == '.')) ++first;
    value = 0.0f;
    if (first < integerEnd) {
      std::int64_t order = static_cast<std::int64_t>(integerEnd - first) - 1;
      if (order + exponent >= 0) value = std::numeric_limits<float>::infinity();
    } else if (first < mantissaEnd) {
      std::int64_t order = -static_cast<std::int64_t>(first - point);
      if (order + exponent >= 0) value = std::numeric_limits<float>::infinity();
    }
    if (negative) value = -value;
  } else if (ec != std::errc{}) {
    return false;
  }
  out = value;
  return true;
}

void storeText(std::string& target, int length, std::string_view text) {
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  // assign and resize reuse the string's storage once it has held n characters.
  target.assign(text.data(), std::min(n, text.size()));
  target.resize(n, ' ');
}

// The items of one read as a fixed list.
struct ItemList {
  std::span<const FreeItem> items;
  bool at(std::size_t k, FreeItem& item) const {
    if (k >= items.size()) return false;
    item = items[k];
    return true;
  }
};

// The items of one read as a list that unfolds while it is read: item k is asked for only once
// items 0 to k-1 have received their values (or null values), so it may depend on them.
struct ItemSource {
  const FreeItemSource& itemAt;
  bool at(std::size_t k, FreeItem& item) const { return itemAt(k, item); }
};

// The state of one read: the record being scanned and the position in it.
template <typename Items>
class FreeReader {
 public:
  FreeReader(TextStream& stream, Items items, bool withEndBranch)
      : stream_(stream), items_(items), withEndBranch_(withEndBranch) {}

  ReadStatus read() {
    if (!nextRecord()) return endOfFile();
    if (!items_.at(next_, item_)) return ReadStatus::Complete;
    left_ = spanOf(item_);
    // A value (or an r* group of null values) has been read and no comma has followed it yet:
    // the next comma only separates, while a comma without a value before it is a null value.
    bool afterValue = false;
    for (;;) {
      if (!skipBlanks()) return endOfFile();
      const unsigned char cls = classOf(record_[pos_]);
      if (cls == kSlash) return ReadStatus::Complete;
      if (cls == kComma) {
        ++pos_;
        if (afterValue) {
          afterValue = false;
        } else if (!pass(1)) {
          return ReadStatus::Complete;
        }
        continue;
      }

      // A digit string directly followed by '*' is a repeat count.
      std::uint64_t repeat = 1;
      std::size_t p = pos_;
      while (p < record_.size() && isDigit(record_[p])) ++p;
      if (p > pos_ && p < record_.size() && record_[p] == '*') {
        repeat = repeatCount(p);
        pos_ = p + 1;
        if (pos_ == record_.size() || classOf(record_[pos_]) != kOrdinary) {
          if (!pass(repeat)) return ReadStatus::Complete;
          afterValue = true;
          continue;
        }
      }

      Value value;
      if (!readValue(value)) return endOfFile();
      // Repeated values beyond the last item are dropped with the rest of the record. An item
      // that stands for several places takes one store for all the repeats that fall on it.
      while (repeat > 0) {
        store(item_, value);
        const std::uint64_t step = std::min(repeat, left_);
        repeat -= step;
        if (!pass(step)) return ReadStatus::Complete;
      }
      afterValue = true;
    }
  }

 private:
  static std::uint64_t spanOf(const FreeItem& item) {
    return item.span > 0 ? static_cast<std::uint64_t>(item.span) : 1;
  }

  // Moves `count` places on (values or null values given to the items), in steps of whole
  // items: an item that stands for many places is passed in one step. False when no item is
  // left.
  bool pass(std::uint64_t count) {
    while (count > 0) {
      const std::uint64_t step = std::min(count, left_);
      count -= step;
      left_ -= step;
      if (left_ == 0) {
        next_ += static_cast<std::size_t>(spanOf(item_));
        if (!items_.at(next_, item_)) return false;
        left_ = spanOf(item_);
      }
    }
    return true;
  }

  bool nextRecord() {
    if (!readRecord(stream_, record_)) return false;
    pos_ = 0;
    return true;
  }

  ReadStatus endOfFile() {
    if (!withEndBranch_) stopRun(diag::kEndOfFile, stream_);
    return ReadStatus::EndOfFile;
  }

  // Passes over blanks and record ends; false at the end of the file.
  bool skipBlanks() {
    for (;;) {
      while (pos_ < record_.size() && classOf(record_[pos_]) == kBlank) ++pos_;
      if (pos_ < record_.size()) return true;
      if (!nextRecord()) return false;
    }
  }

  std::size_t tokenEnd(std::size_t from) const {
    while (from < record_.size() && classOf(record_[from]) == kOrdinary) ++from;
    return from;
  }

  // The count in record_[pos_, star): nonzero and within a 32-bit signed integer, else stop 59.
  std::uint64_t repeatCount(std::size_t star) {
    constexpr std::uint64_t kLimit = std::numeric_limits<std::int32_t>::max();
    std::uint64_t count = 0;
    for (std::size_t p = pos_; p < star && count <= kLimit; ++p) {
      count = count * 10 + static_cast<std::uint64_t>(record_[p] - '0');
    }
    if (count == 0 || count > kLimit) {
      std::string_view token = record_.substr(pos_, tokenEnd(star + 1) - pos_);
      stopRun(diag::kSyntax, stream_, contextLine(stream_, token));
    }
    return count;
  }

  // Reads the value starting at pos_; false when the file ends inside a quoted value.
  bool readValue(Value& value) {
    const char c = record_[pos_];
    if (c != '\'' && c != '"') {
      const std::size_t end = tokenEnd(pos_);
      value.text = record_.substr(pos_, end - pos_);
      value.quote = '\0';
      pos_ = end;
      return true;
    }
    value.quote = c;
    ++pos_;
    // Common case: the closing quote in the same record and no doubled quote: a plain view.
    std::size_t close = record_.find(c, pos_);
    if (close != record_.npos && (close + 1 == record_.size() || record_[close + 1] != c)) {
      value.text = record_.substr(pos_, close - pos_);
      pos_ = close + 1;
    } else {
      // A doubled quote stands for one quote character; a value still open at the end of a
      // record goes on at the start of the next one, with nothing put in place of the break.
      scratch_.clear();
      for (;;) {
        close = record_.find(c, pos_);
        if (close == record_.npos) {
          scratch_.append(record_.substr(pos_));
          if (!nextRecord()) return false;
          continue;
        }
        scratch_.append(record_.substr(pos_, close - pos_));
        if (close + 1 < record_.size() && record_[close + 1] == c) {
          scratch_ += c;
          pos_ = close + 2;
          continue;
        }
        pos_ = close + 1;
        break;
      }
      value.text = scratch_;
    }
    if (pos_ < record_.size() && classOf(record_[pos_]) == kOrdinary) {
      std::string shown = shownValue(value);
      shown.append(record_.substr(pos_, std::min(tokenEnd(pos_) - pos_, kContextChars)));
      stopRun(diag::kSyntax, stream_, contextLine(stream_, shown));
    }
    return true;
  }

  void store(const FreeItem& item, const Value& value) {
    switch (item.kind) {
      case FreeItem::Kind::Integer:
        if (value.quote != '\0' ||
            !parseInteger(value.text, *static_cast<std::int32_t*>(item.target))) {
          conversionStop(value);
        }
        break;
      case FreeItem::Kind::Real:
        if (value.quote != '\0' || !parseReal(value.text, *static_cast<float*>(item.target))) {
          conversionStop(value);
        }
        break;
      case FreeItem::Kind::Text:
        storeText(*static_cast<std::string*>(item.target), item.textLength, value.text);
        break;
    }
  }

  [[noreturn]] void conversionStop(const Value& value) {
    stopRun(diag::kConversion, stream_, contextLine(stream_, shownValue(value)));
  }

  TextStream& stream_;
  Items items_;
  bool withEndBranch_;
  std::string_view record_;
  std::size_t pos_ = 0;
  std::size_t next_ = 0;     // the place of the first value of the current item
  FreeItem item_{};          // the item that receives the next value
  std::uint64_t left_ = 0;   // places of item_ not yet given a value
  std::string scratch_;  // a quoted value gathered from pieces
};

}  // namespace

// A read without items still uses up one record, like any other read.
ReadStatus readValues(TextStream& stream, std::span<const FreeItem> items, bool withEndBranch) {
  return FreeReader<ItemList>(stream, ItemList{items}, withEndBranch).read();
}

ReadStatus readValuesFrom(TextStream& stream, const FreeItemSource& itemAt, bool withEndBranch) {
  return FreeReader<ItemSource>(stream, ItemSource{itemAt}, withEndBranch).read();
}

void skipRecord(TextStream& stream) {
  std::string_view record;
  if (!readRecord(stream, record)) stopRun(diag::kEndOfFile, stream);
}

}  // namespace vorlanth
