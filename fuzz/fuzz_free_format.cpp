// Fuzz target of the free-format reader: integer, real and text items, fixed item lists and the
// unfolding list of the marker map (a count followed by that many values), with and without the
// end-of-file branch.
//
// Input: byte 0 chooses the shape of the read, bytes 1 and 2 the kinds of up to eight items; the
// rest is the file. The file is read with that shape until it ends or the run stops; a stop must
// be end of file (24), syntax (59) or conversion (64), and every text item must hold exactly its
// length afterwards.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "textio/textio.h"

using namespace vorlanth;

namespace {

constexpr std::size_t kShapeBytes = 3;
constexpr int kMaxReads = 100000;
constexpr std::int32_t kMaxUnfoldedValues = 64;
// A count of a billion values read one by one takes seconds; the reader's work per value is the
// same at any count, so the target caps it.
constexpr std::int32_t kMaxCount = 100000;

struct Items {
  std::int32_t integers[8] = {};
  float reals[8] = {};
  std::string texts[8];
  std::vector<FreeItem> list;
};

// Bits 0-2 of byte 0: items - 1; byte 1 and 2: two bits per item: integer, real, text of 50
// characters, text of as many characters as the item's index (0 to 7).
void chooseItems(const std::uint8_t* shape, Items& items) {
  const int count = 1 + (shape[0] & 7);
  const unsigned kinds = shape[1] | (unsigned{shape[2]} << 8);
  for (int i = 0; i < count; ++i) {
    switch ((kinds >> (2 * i)) & 3) {
      case 0:
        items.list.push_back(FreeItem::integer(items.integers[i]));
        break;
      case 1:
        items.list.push_back(FreeItem::real(items.reals[i]));
        break;
      case 2:
        items.list.push_back(FreeItem::text(items.texts[i], 50));
        break;
      default:
        items.list.push_back(FreeItem::text(items.texts[i], i));
        break;
    }
  }
}

void checkTexts(const Items& items) {
  for (const FreeItem& item : items.list) {
    if (item.kind != FreeItem::Kind::Text) continue;
    const auto& text = *static_cast<const std::string*>(item.target);
    // Untouched texts are still empty; any value stored gives exactly the item's length.
    if (!text.empty() && text.size() != static_cast<std::size_t>(item.textLength)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kShapeBytes) return 0;
  const bool unfolding = (data[0] & 8) != 0;   // the marker map's second-pass shape
  const bool withEnd = (data[0] & 16) == 0;    // reads with the end-of-file branch
  const bool skipFirst = (data[0] & 32) != 0;  // a header line skipped before the reads
  Items items;
  chooseItems(data, items);
  TextStream stream = fuzzing::memoryStream(data + kShapeBytes, size - kShapeBytes, 20);

  // The marker map record: label, five integers, then as many flags as the sixth value says
  // (beyond kMaxUnfoldedValues they go to one scratch value, as the map reader drops surplus
  // flags).
  std::string label;
  std::int32_t head[5] = {};
  std::int32_t flags[kMaxUnfoldedValues] = {};
  std::int32_t surplus = 0;
  const FreeItemSource unfold = [&](std::size_t k, FreeItem& item) {
    if (k == 0) {
      item = FreeItem::text(label, 50);
    } else if (k <= 5) {
      item = FreeItem::integer(head[k - 1]);
    } else {
      const std::int64_t flag = static_cast<std::int64_t>(k) - 6;
      if (flag >= std::min(head[4], kMaxCount)) return false;
      item = FreeItem::integer(flag < kMaxUnfoldedValues ? flags[flag] : surplus);
    }
    return true;
  };

  try {
    if (skipFirst) skipRecord(stream);
    for (int reads = 0; reads < kMaxReads; ++reads) {
      // Without the end-of-file branch, the end of the file is stop 24.
      const ReadStatus status = unfolding ? readValuesFrom(stream, unfold, withEnd)
                                          : readValues(stream, items.list, withEnd);
      checkTexts(items);
      if (!label.empty() && label.size() != 50) std::abort();
      if (status == ReadStatus::EndOfFile) break;
    }
  } catch (const RunStop& stop) {
    fuzzing::requireStopAmong(stop, {diag::kEndOfFile, diag::kSyntax, diag::kConversion});
  }
  closeStream(stream);
  return 0;
}
