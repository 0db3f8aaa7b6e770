// Reference inputs: the marker map (chromosome.data) and the chip table (chips.txt), read once
// before any animal. The map's counts size every store of the run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace vorlanth {

struct TextStream;

// The run's stores hold zeros until a reader writes them. Their memory comes zeroed from the
// system (calloc hands large blocks out as fresh pages) and is not written at creation, so a
// store costs resident memory only where it is filled: a marker map that claims far more loci
// than it holds stops at its end instead of first touching gigabytes of zeros.
template <typename T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  // Value-initialisation: the memory already holds zeros, which is T{} for the stores' types.
  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};
template <typename T>
using Store = std::vector<T, ZeroedAllocator<T>>;

// Counts are the values written on the map's last record, not counts of records.
struct MarkerMap {
  std::int32_t chromosomeCount = 0;
  std::int32_t lociCount = 0;
  std::int32_t chipCount = 0;
  // Entry c - 1: marker number of the last record read on chromosome c. Kept, never read.
  Store<std::int32_t> markersOnChromosome;
  // lociCount x chipCount flags, chip-major: (locus i, chip j) is element
  // (i - 1) + (j - 1) * lociCount. A flag above 0 means the locus is on the chip; cells no
  // record writes hold 0.
  Store<std::int32_t> chipFlags;
};

inline bool isOnChip(const MarkerMap& map, std::int32_t locus, std::int32_t chip) {
  if (chip < 1 || chip > map.chipCount || locus < 1 || locus > map.lociCount) return false;
  return map.chipFlags[static_cast<std::size_t>(locus - 1) +
                       static_cast<std::size_t>(chip - 1) *
                           static_cast<std::size_t>(map.lociCount)] > 0;
}

// Per chip number 1 .. capacity (entry c - 1): mean read depth (capped at 35.0) and per-read
// error rate. `listed` marks the chips that a record of chips.txt gave a read depth.
struct ChipTable {
  std::int32_t capacity = 0;
  Store<float> readDepth;
  Store<float> errorRate;
  Store<char> listed;
};

// The per-record working stores, created once and overwritten by every genotype record.
struct RecordStores {
  Store<char> genotypeBuffer;      // lociCount genotype characters
  Store<char> codeBuffer;          // 2 x lociCount code characters
  Store<std::int32_t> locusDepth;  // lociCount read depths
};

inline constexpr std::int32_t depthCap = 35;  // largest depth, count and code character ("Z")

// Reads chromosome.data in two passes and writes the marker-map section of the report. Creates,
// between the passes and in this order, markersOnChromosome, the genotype buffer, chipFlags and
// the chip table's two arrays.
MarkerMap readMarkerMap(TextStream& mapStream, TextStream& console, ChipTable& chips,
                        RecordStores& stores);

// Reads chips.txt into `chips` (created by readMarkerMap) and writes the chip section of the
// report, one echo line per complete record.
void readChipTable(TextStream& chipStream, TextStream& console, ChipTable& chips);

// Creates the two remaining record stores (code buffer, then depths) for `lociCount` loci.
void createRecordStores(std::int32_t lociCount, RecordStores& stores);

// Sizes a store of `count` elements (0 when count is below 1); stop 41 when it cannot be made.
template <typename T>
void createStore(Store<T>& store, std::int64_t count);

}  // namespace vorlanth
