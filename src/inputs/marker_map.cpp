// The marker map: a header line, then one free-format record per locus:
//   label (text, 50) chromosome markerNumber locusNumber (unused) chipCount flag1 .. flagN
// The first pass finds the last record, whose values size the run; the second fills chipFlags.
#include <new>
#include <stdexcept>
#include <string>

#include "inputs/inputs.h"
#include "textio/textio.h"

namespace vorlanth {

template <typename T>
void createStore(Store<T>& store, std::int64_t count) {
  if (count < 0) count = 0;
  try {
    // Created once and never resized: empty it, then size it with zero pages.
    Store<T>().swap(store);
    store.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    stopRunWithMessage(diag::kOutOfMemory, "insufficient virtual memory");
  } catch (const std::length_error&) {
    stopRunWithMessage(diag::kOutOfMemory, "insufficient virtual memory");
  }
}
template void createStore(Store<char>&, std::int64_t);
template void createStore(Store<float>&, std::int64_t);
template void createStore(Store<std::int32_t>&, std::int64_t);

namespace {

std::int64_t atLeastZero(std::int32_t count) { return count < 1 ? 0 : count; }

}  // namespace

MarkerMap readMarkerMap(TextStream& mapStream, TextStream& console, ChipTable& chips,
                        RecordStores& stores) {
  MarkerMap map;
  writeEmptyLine(console);
  requireRewindable(mapStream);
  skipRecord(mapStream);

  // The values of a record persist between reads (a null value leaves the previous one), across
  // both passes. The label starts empty so that a read that stores nothing can be told apart:
  // any value read makes it 50 characters long.
  std::string label;
  std::int32_t chromosome = 0, markerNumber = 0, locusNumber = 0, unused = 0, chipCount = 0;
  std::vector<FreeItem> items = {FreeItem::text(label, 50),       FreeItem::integer(chromosome),
                                 FreeItem::integer(markerNumber), FreeItem::integer(locusNumber),
                                 FreeItem::integer(unused),       FreeItem::integer(chipCount)};
  constexpr std::size_t kFixedValues = 6;

  // First pass: to the end of the file; a record cut short by the end still counts with what it
  // supplied.
  bool first = true;
  while (readValues(mapStream, items, true) == ReadStatus::Complete) first = false;
  if (first && label.empty()) {
    stopRun(diag::kNoMarkerRecord, mapStream,
            "  the file has a header line and no marker record after it\n");
  }
  map.chromosomeCount = chromosome;
  map.lociCount = locusNumber;
  map.chipCount = chipCount;
  writeListLine(console, {map.chromosomeCount, " chromosomes read from chromosome.data"});
  writeListLine(console, {map.lociCount, " total loci read from chromosome.data"});
  writeListLine(console, {map.chipCount, " chips defined from chromosome.data"});

  rewindStream(mapStream);
  const std::int64_t loci = atLeastZero(map.lociCount);
  const std::int64_t chipsInMap = atLeastZero(map.chipCount);
  createStore(map.markersOnChromosome, atLeastZero(map.chromosomeCount));
  createStore(stores.genotypeBuffer, loci);
  createStore(map.chipFlags, loci * chipsInMap);
  chips.capacity = static_cast<std::int32_t>(chipsInMap);
  createStore(chips.readDepth, chipsInMap);
  createStore(chips.errorRate, chipsInMap);
  createStore(chips.listed, chipsInMap);
  skipRecord(mapStream);

  // Second pass: record i fills row i, whatever its locusNumber says. The flags follow the
  // record's own chipCount, read earlier in the same read; flags beyond the map's chipCount are
  // read (so that the next record starts where it should) into a scratch value and dropped.
  std::int32_t surplusFlag = 0;
  const std::size_t lociStride = static_cast<std::size_t>(loci);
  for (std::int64_t i = 0; i < loci; ++i) {
    // An index, not a pointer: with no chip column the store is empty and has no row to point
    // at.
    const std::size_t row = static_cast<std::size_t>(i);
    auto itemAt = [&](std::size_t k, FreeItem& item) {
      if (k < kFixedValues) {
        item = items[k];
        return true;
      }
      const std::size_t flag = k - kFixedValues;  // 0 for chip 1
      if (chipCount < 1 || flag >= static_cast<std::size_t>(chipCount)) return false;
      item = FreeItem::integer(flag < static_cast<std::size_t>(chipsInMap)
                                   ? map.chipFlags[row + flag * lociStride]
                                   : surplusFlag);
      return true;
    };
    readValuesFrom(mapStream, itemAt, false);
    if (chromosome >= 1 && chromosome <= map.chromosomeCount) {
      map.markersOnChromosome[static_cast<std::size_t>(chromosome - 1)] = markerNumber;
    }
  }
  // Without a second-pass record, `chromosome` still holds the first pass's last value.

  writeListLine(console, {"   chromosome numbers and total markers", chromosome, map.lociCount});
  writeEmptyLine(console);
  writeEmptyLine(console);
  return map;
}

void createRecordStores(std::int32_t lociCount, RecordStores& stores) {
  createStore(stores.codeBuffer, 2 * atLeastZero(lociCount));
  createStore(stores.locusDepth, atLeastZero(lociCount));
}

}  // namespace vorlanth
