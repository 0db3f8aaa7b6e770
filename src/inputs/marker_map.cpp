// The marker map: the scan that finds the counts, the fill pass that reads the chip flags and the
// per-locus facts, and the creation of the run's stores.
#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "inputs/inputs.h"
#include "textio/textio.h"

namespace vorlanth {

template <typename T>
void createStore(Store<T>& store, std::int64_t count) {
  try {
    store = Store<T>(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  } catch (const std::bad_alloc&) {
    throw outOfMemoryStop();
  }
}
template void createStore(Store<char>&, std::int64_t);
template void createStore(Store<float>&, std::int64_t);
template void createStore(Store<std::int32_t>&, std::int64_t);

namespace {

constexpr std::size_t kFixedValues = 6;  // label and five integers before the flags

// Items for values 1 to 6 of a record, stored into `record`.
std::vector<FreeItem> fixedItems(MarkerRecord& record) {
  return {FreeItem::text(record.label, 50),       FreeItem::integer(record.chromosome),
          FreeItem::integer(record.markerNumber), FreeItem::integer(record.locusNumber),
          FreeItem::integer(record.fifthValue),   FreeItem::integer(record.chipCount)};
}

std::int64_t atLeastZero(std::int32_t count) { return std::max<std::int64_t>(count, 0); }

}  // namespace

MarkerMapScan scanMarkerMap(TextStream& mapStream) {
  requireRewindable(mapStream);
  skipRecord(mapStream);
  // The label starts empty so that a file without records can be told apart: any value read
  // makes it 50 characters long.
  MarkerMapScan scan;
  MarkerRecord& record = scan.lastRecord;
  const std::vector<FreeItem> items = fixedItems(record);
  bool first = true;
  while (readValues(mapStream, items, true) == ReadStatus::Complete) first = false;
  if (first && record.label.empty()) {
    stopRun(diag::kNoMarkerRecord, mapStream,
            "  the file has a header line and no marker record after it\n");
  }
  scan.chromosomeCount = record.chromosome;
  scan.lociCount = record.locusNumber;
  scan.chipCount = record.chipCount;
  return scan;
}

MarkerMap markerMapOf(const MarkerMapScan& scan) {
  MarkerMap map;
  map.chromosomeCount = scan.chromosomeCount;
  map.lociCount = scan.lociCount;
  map.chipCount = scan.chipCount;
  return map;
}

MarkerRecord fillMarkerMap(TextStream& mapStream, const MarkerMapScan& scan, MarkerMap& map,
                           std::vector<MarkerLocus>* loci) {
  rewindStream(mapStream);
  skipRecord(mapStream);
  // The values persist from the scan's last record: a null value keeps the value before it.
  MarkerRecord record = scan.lastRecord;
  const std::vector<FreeItem> items = fixedItems(record);

  // The flags follow the record's own chipCount, read earlier in the same read; flags beyond the
  // map's chipCount are read (so that the next record starts where it should) into a scratch
  // value and dropped.
  std::int32_t surplusFlag = 0;
  const std::int64_t lociCount = atLeastZero(map.lociCount);
  const auto chipsInMap = static_cast<std::size_t>(atLeastZero(map.chipCount));
  const auto lociStride = static_cast<std::size_t>(lociCount);
  for (std::int64_t i = 0; i < lociCount; ++i) {
    // An index, not a pointer: with no chip column the store is empty and has no row to point
    // at.
    const auto row = static_cast<std::size_t>(i);
    auto itemAt = [&](std::size_t k, FreeItem& item) {
      if (k < kFixedValues) {
        item = items[k];
        return true;
      }
      const std::size_t flag = k - kFixedValues;  // 0 for chip 1
      if (record.chipCount < 1 || flag >= static_cast<std::size_t>(record.chipCount)) {
        return false;
      }
      // The flags beyond the map's chip count: one item for all of them, so that a repeat
      // count of two billion costs one step.
      item = flag < chipsInMap
                 ? FreeItem::integer(map.chipFlags[row + flag * lociStride])
                 : FreeItem::droppedIntegers(surplusFlag, record.chipCount - static_cast<std::int64_t>(flag));
      return true;
    };
    readValuesFrom(mapStream, itemAt, false);
    if (record.chromosome >= 1 && record.chromosome <= map.chromosomeCount) {
      map.markersOnChromosome[static_cast<std::size_t>(record.chromosome - 1)] =
          record.markerNumber;
    }
    if (loci != nullptr) {
      const std::size_t end = record.label.find_last_not_of(' ');
      loci->push_back({record.label.substr(0, end == std::string::npos ? 0 : end + 1),
                       record.chromosome, record.markerNumber, record.fifthValue});
    }
  }
  return record;
}

namespace {

// A marker record on one line of plain tokens: a label of 1 to 50 printable bytes and integers
// of up to nine digits with an optional minus, separated by blanks and tabs, six values and then
// exactly as many flags as its chip count says. Such a line reads the same in the scan and in the
// fill pass, whatever is around it; anything else (nulls, repeats, quotes, slashes, commas, a
// record over several lines, a blank line, a value with a plus or of ten digits) is not plain,
// and the map is then read in the two passes.
struct PlainRecord {
  std::string label;
  std::int32_t values[5] = {};  // chromosome, marker number, locus number, fifth value, chips
  std::size_t firstFlag = 0;    // where its flags start in the flags of all records
};

bool plainInteger(std::string_view token, std::int32_t& value) {
  std::size_t p = token.starts_with('-') ? 1 : 0;
  if (token.size() == p || token.size() - p > 9) return false;
  std::int32_t magnitude = 0;
  for (; p < token.size(); ++p) {
    if (token[p] < '0' || token[p] > '9') return false;
    magnitude = magnitude * 10 + (token[p] - '0');
  }
  value = token.starts_with('-') ? -magnitude : magnitude;
  return true;
}

bool plainLabel(std::string_view token) {
  if (token.empty() || token.size() > 50) return false;
  for (const char c : token) {
    if (c <= ' ' || c >= 127 || c == ',' || c == '/' || c == '*' || c == '\'' || c == '"') {
      return false;
    }
  }
  return true;
}

// `words`: the line's words between blanks and tabs.
bool readPlainRecord(const std::vector<std::string_view>& words, PlainRecord& record,
                     std::vector<std::int32_t>& flags) {
  if (words.size() < kFixedValues || !plainLabel(words[0])) return false;
  record.label = words[0];
  for (std::size_t k = 0; k < 5; ++k) {
    if (!plainInteger(words[k + 1], record.values[k])) return false;
  }
  const std::size_t ownFlags = static_cast<std::size_t>(std::max(record.values[4], 0));
  if (words.size() != kFixedValues + ownFlags) return false;
  record.firstFlag = flags.size();
  for (std::size_t f = 0; f < ownFlags; ++f) {
    std::int32_t flag = 0;
    if (!plainInteger(words[kFixedValues + f], flag)) return false;
    flags.push_back(flag);
  }
  return true;
}

}  // namespace

MarkerMap readMarkerMap(TextStream& mapStream, std::vector<MarkerLocus>* loci) {
  // One pass over the file when every record is plain; otherwise back to the start and the two
  // passes, which define the map (and every stop) for any file.
  requireRewindable(mapStream);
  skipRecord(mapStream);
  std::vector<PlainRecord> records;
  std::vector<std::int32_t> flags;
  std::string_view line;
  std::vector<std::string_view> words;
  bool plain = true;
  while (plain && readRecord(mapStream, line)) {
    splitWords(line, " \t", words);
    records.emplace_back();
    plain = readPlainRecord(words, records.back(), flags);
  }
  const std::int32_t lociCount = records.empty() ? 0 : records.back().values[2];
  if (!plain || records.empty() || lociCount > static_cast<std::int64_t>(records.size())) {
    rewindStream(mapStream);
    const MarkerMapScan scan = scanMarkerMap(mapStream);
    MarkerMap map = markerMapOf(scan);
    createStore(map.markersOnChromosome, atLeastZero(map.chromosomeCount));
    createStore(map.chipFlags, atLeastZero(map.lociCount) * atLeastZero(map.chipCount));
    fillMarkerMap(mapStream, scan, map, loci);
    return map;
  }

  MarkerMap map;
  map.chromosomeCount = records.back().values[0];
  map.lociCount = lociCount;
  map.chipCount = records.back().values[4];
  createStore(map.markersOnChromosome, atLeastZero(map.chromosomeCount));
  createStore(map.chipFlags, atLeastZero(map.lociCount) * atLeastZero(map.chipCount));
  const auto lociStride = static_cast<std::size_t>(atLeastZero(map.lociCount));
  for (std::size_t i = 0; i < lociStride; ++i) {
    const PlainRecord& record = records[i];
    const std::int32_t chromosome = record.values[0];
    const std::int32_t own = record.values[4];
    for (std::int32_t f = 0; f < own && f < map.chipCount; ++f) {
      map.chipFlags[i + static_cast<std::size_t>(f) * lociStride] =
          flags[record.firstFlag + static_cast<std::size_t>(f)];
    }
    if (chromosome >= 1 && chromosome <= map.chromosomeCount) {
      map.markersOnChromosome[static_cast<std::size_t>(chromosome - 1)] = record.values[1];
    }
    if (loci != nullptr) {
      loci->push_back({record.label, chromosome, record.values[1], record.values[3]});
    }
  }
  return map;
}

}  // namespace vorlanth
