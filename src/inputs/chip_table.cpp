// The chip table: a header line, then one free-format record per chip:
//   chip (four unused integers) readDepth errorRate
#include <algorithm>
#include <bit>
#include <string>

#include "inputs/inputs.h"
#include "textio/textio.h"

namespace vorlanth {

namespace {

// A quiet NaN with a payload that no conversion produces ("NaN" is not real syntax): a value
// still holding it after a read was not supplied by that read.
constexpr std::uint32_t kNotReadBits = 0x7FC0DEADu;

bool wasRead(float value) { return std::bit_cast<std::uint32_t>(value) != kNotReadBits; }

// The reader, with the report written to `console` when one is given.
void readChips(TextStream& chipStream, TextStream* console, ChipTable& chips) {
  if (console) writeListLine(*console, {"   Chip  Read_Depth  Error_Rate"});
  skipRecord(chipStream);

  // The chip number persists from record to record (a null value keeps the previous one); it is
  // also what the closing line reports, 0 when no record supplied one.
  std::int32_t chip = 0;
  std::int32_t unused = 0;
  float readDepth = 0.0f;
  float errorRate = 0.0f;
  const FreeItem items[] = {FreeItem::integer(chip),   FreeItem::integer(unused),
                            FreeItem::integer(unused), FreeItem::integer(unused),
                            FreeItem::integer(unused), FreeItem::real(readDepth),
                            FreeItem::real(errorRate)};
  const float cap = static_cast<float>(depthCap);
  for (;;) {
    readDepth = std::bit_cast<float>(kNotReadBits);
    errorRate = std::bit_cast<float>(kNotReadBits);
    const ReadStatus status = readValues(chipStream, items, true);
    const bool inTable = chip >= 1 && chip <= chips.capacity;
    const std::size_t entry = inTable ? static_cast<std::size_t>(chip - 1) : 0;
    // What a record supplies goes to the table entry of its own chip number; a null value keeps
    // the entry as it was. Chips outside the map's chip count are echoed and stored nowhere. A
    // complete record lists its chip whatever values it supplies (null values leave the entry's
    // depth and error rate as they were, 0 before any record), as its echo line shows; a record
    // cut short by the end of the file lists it only when it supplied a read depth.
    if (inTable && wasRead(readDepth)) {
      chips.readDepth[entry] = readDepth;
      chips.listed[entry] = 1;
    }
    if (inTable && wasRead(errorRate)) chips.errorRate[entry] = errorRate;
    if (status == ReadStatus::EndOfFile) break;
    if (inTable) chips.listed[entry] = 1;

    // Only complete records are capped and echoed; NaN compares false and stays.
    float depth = inTable ? chips.readDepth[entry] : (wasRead(readDepth) ? readDepth : 0.0f);
    if (depth > cap) depth = cap;
    if (inTable) chips.readDepth[entry] = depth;
    const float rate = inTable ? chips.errorRate[entry] : (wasRead(errorRate) ? errorRate : 0.0f);
    const OutItem echo[] = {chip, depth, rate};
    if (console) writeFields(*console, layouts::chipEchoLine, echo);
  }
  if (console) writeListLine(*console, {chip, " chip depth and error rates read from chips.txt"});
}

}  // namespace

ChipTable createChipTable(std::int32_t chipCount) {
  ChipTable chips;
  chips.capacity = std::max(chipCount, 0);
  createStore(chips.readDepth, chips.capacity);
  createStore(chips.errorRate, chips.capacity);
  createStore(chips.listed, chips.capacity);
  return chips;
}

void readChipTable(TextStream& chipStream, TextStream& console, ChipTable& chips) {
  readChips(chipStream, &console, chips);
}

void readChipTable(TextStream& chipStream, ChipTable& chips) {
  readChips(chipStream, nullptr, chips);
}

}  // namespace vorlanth
