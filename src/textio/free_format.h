// Free-format reading (list-directed values across records).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "textio/streams.h"

namespace vorlanth {

// ---------------------------------------------------------------------------------------------
// Free-format reading. Each read starts at the beginning of the next record and reads one value
// per item, across as many records as it needs; the rest of its last record is ignored.
// Separators: blanks, tabs, carriage returns, record ends, and one comma with blanks around it.
// ",," is a null value (item unchanged), "/" ends the read, "r*c" repeats c r times and "r*" is r
// null values. Integers are 32-bit; reals are converted directly to the nearest float; text of
// length n is blank-padded or cut to n characters and may be quoted with ' or ".
struct FreeItem {
  enum class Kind { Integer, Real, Text };
  Kind kind;
  void* target;        // std::int32_t*, float* or std::string*
  int textLength = 0;  // n, for Text
  // Places of the read this item stands for, all storing into one target: values a record reads
  // only to drop them, which then cost one step per repeat group (r*c, r*) instead of one per
  // value. 1 for an ordinary item.
  std::int64_t span = 1;

  static FreeItem integer(std::int32_t& value) { return {Kind::Integer, &value, 0}; }
  // `count` integer values read into `scratch` and dropped.
  static FreeItem droppedIntegers(std::int32_t& scratch, std::int64_t count) {
    return {Kind::Integer, &scratch, 0, count};
  }
  static FreeItem real(float& value) { return {Kind::Real, &value, 0}; }
  static FreeItem text(std::string& value, int n) { return {Kind::Text, &value, n}; }
};

enum class ReadStatus { Complete, EndOfFile };

// Returns EndOfFile only when withEndBranch is set and the file ends before every item has a
// value (items already read keep their new values); without it, that is stop 24.
ReadStatus readValues(TextStream& stream, std::span<const FreeItem> items, bool withEndBranch);
// The same with an item list that unfolds as the read goes: itemAt(k, item) sets the item whose
// first place is k and returns true, or returns false after the last item (an item of span s at
// place k is followed by the item at place k + s). It may look at values that earlier items
// of the same read have stored (a count that says how many values follow it on the record).
using FreeItemSource = std::function<bool(std::size_t index, FreeItem& item)>;
ReadStatus readValuesFrom(TextStream& stream, const FreeItemSource& itemAt, bool withEndBranch);
// Passes over exactly one record; stop 24 at end of file.
void skipRecord(TextStream& stream);

}  // namespace vorlanth
