// Fuzz target of the marker map as the companions read it (readMarkerMap: one pass over plain
// records, else the two passes), held to the two passes that define it (scanMarkerMap, then
// fillMarkerMap, as the simulator reads it): the same stop with the same context lines, or the
// same counts, chip flags, markers per chromosome and loci.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "inputs/inputs.h"

using namespace vorlanth;

namespace {

struct Outcome {
  int stop = 0;
  std::string context;
  MarkerMap map;
  std::vector<MarkerLocus> loci;
};

template <typename Read>
Outcome outcomeOf(const std::uint8_t* data, std::size_t size, Read&& read) {
  TextStream stream = fuzzing::memoryStream(data, size, 20);
  Outcome outcome;
  try {
    read(stream, outcome);
  } catch (const RunStop& stop) {
    outcome.stop = stop.number;
    outcome.context = stop.context;
  }
  closeStream(stream);
  return outcome;
}

template <typename T>
bool sameStore(const Store<T>& a, const Store<T>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A map whose last record claims a great many chromosomes, loci and chips sizes stores of that
  // many cells in both readers alike, beyond the fuzzer's memory limit: left out here.
  const Outcome scanned = outcomeOf(data, size, [](TextStream& stream, Outcome& outcome) {
    outcome.map = markerMapOf(scanMarkerMap(stream));
  });
  constexpr std::int64_t kMostCells = std::int64_t{1} << 22;
  if (scanned.stop == 0 && (scanned.map.chromosomeCount > kMostCells ||
                            std::max<std::int64_t>(scanned.map.lociCount, 0) *
                                    std::max<std::int64_t>(scanned.map.chipCount, 0) >
                                kMostCells)) {
    return 0;
  }
  const Outcome expected = outcomeOf(data, size, [](TextStream& stream, Outcome& outcome) {
    const MarkerMapScan scan = scanMarkerMap(stream);
    outcome.map = markerMapOf(scan);
    createStore(outcome.map.markersOnChromosome,
                std::max<std::int64_t>(outcome.map.chromosomeCount, 0));
    createStore(outcome.map.chipFlags, std::max<std::int64_t>(outcome.map.lociCount, 0) *
                                           std::max<std::int64_t>(outcome.map.chipCount, 0));
    fillMarkerMap(stream, scan, outcome.map, &outcome.loci);
  });
  const Outcome got = outcomeOf(data, size, [](TextStream& stream, Outcome& outcome) {
    outcome.map = readMarkerMap(stream, &outcome.loci);
  });
  if (got.stop != expected.stop || got.context != expected.context) std::abort();
  if (got.stop != 0) return 0;
  if (got.map.chromosomeCount != expected.map.chromosomeCount ||
      got.map.lociCount != expected.map.lociCount || got.map.chipCount != expected.map.chipCount ||
      !sameStore(got.map.chipFlags, expected.map.chipFlags) ||
      !sameStore(got.map.markersOnChromosome, expected.map.markersOnChromosome) ||
      got.loci.size() != expected.loci.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < got.loci.size(); ++i) {
    const MarkerLocus& a = got.loci[i];
    const MarkerLocus& b = expected.loci[i];
    if (a.label != b.label || a.chromosome != b.chromosome || a.markerNumber != b.markerNumber ||
        a.fifthValue != b.fifthValue) {
      std::abort();
    }
  }
  return 0;
}
