// Reference inputs: the marker map (chromosome.data) and the chip table (chips.txt), read once
// before any animal. The map's counts size every store of the run.
//
// The readers only read: the console report of these sections is written by the run sequence
// (run.cpp), so that the companion programs read the same files through the same code without a
// console.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorlanth {

struct TextStream;

// A store of the run: a fixed number of elements, all zero when it is created, never resized.
// Its memory comes zeroed from the system (calloc hands large blocks out as fresh pages) and is
// not written at creation, so a store costs resident memory only where it is filled: a marker
// map that claims far more loci than it holds stops at its end instead of first touching
// gigabytes of zeros. All bits zero is the value 0 of every element type a store holds.
template <typename T>
class Store {
  static_assert(std::is_arithmetic_v<T>, "a store holds numbers or characters");

 public:
  Store() = default;
  // Throws std::bad_alloc when the memory cannot be had (createStore turns that into stop 41).
  explicit Store(std::size_t count) {
    if (count == 0) return;
    data_ = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (data_ == nullptr) throw std::bad_alloc();
    size_ = count;
  }
  Store(Store&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Store& operator=(Store&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() { std::free(data_); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

// Creates `store` with `count` elements (none when count is below 1); stop 41 when the memory
// cannot be had.
template <typename T>
void createStore(Store<T>& store, std::int64_t count);

inline constexpr std::int32_t depthCap = 35;  // largest depth, count and code character ("Z")

// ---------------------------------------------------------------------------------------------
// The marker map: a header line, then one free-format record per locus:
//   label (text, 50) chromosome markerNumber locusNumber fifthValue chipCount flag1 .. flagN
// It is read in two passes. The scan reads every record to reach the last one, whose values size
// the run; the run then reports the counts and creates the stores; the fill pass reads the
// records again from the start, the first lociCount of them, into those stores.

// The values of one marker record as the free-format reader leaves them. A null value in a
// record keeps the value before it, also from the scan into the fill pass.
struct MarkerRecord {
  std::string label;  // empty until a read stores one; then blank-padded to 50 characters
  std::int32_t chromosome = 0;
  std::int32_t markerNumber = 0;
  std::int32_t locusNumber = 0;
  std::int32_t fifthValue = 0;  // not used by the simulation
  std::int32_t chipCount = 0;
};

// What the scan finds. The counts are the values written on the map's last record, not counts of
// records.
struct MarkerMapScan {
  std::int32_t chromosomeCount = 0;
  std::int32_t lociCount = 0;
  std::int32_t chipCount = 0;
  MarkerRecord lastRecord;  // where the fill pass starts from
};

// The first pass: skips the header, reads values 1 to 6 of every record to the end of the file
// (a record cut short by the end still counts with what it supplied). Stop 105 when the stream
// cannot be read twice, 110 when the file has a header and no record.
MarkerMapScan scanMarkerMap(TextStream& mapStream);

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

// The map of a scan with its counts and no stores yet.
MarkerMap markerMapOf(const MarkerMapScan& scan);

inline bool isOnChip(const MarkerMap& map, std::int32_t locus, std::int32_t chip) {
  if (chip < 1 || chip > map.chipCount || locus < 1 || locus > map.lociCount) return false;
  return map.chipFlags[static_cast<std::size_t>(locus - 1) +
                       static_cast<std::size_t>(chip - 1) *
                           static_cast<std::size_t>(map.lociCount)] > 0;
}

// What the companion programs need of each locus besides its flags.
struct MarkerLocus {
  std::string label;  // without the padding blanks
  std::int32_t chromosome = 0;
  std::int32_t markerNumber = 0;  // running number within the chromosome
  std::int32_t fifthValue = 0;    // a position, in maps that give one
};

// The fill pass: rewinds, skips the header and reads records 1 .. lociCount whole (values 1 to
// 6, then as many flags as the record's own chipCount says) into the map's stores, which must
// exist: row i of chipFlags from the i-th record, whatever its locusNumber says. Appends one
// MarkerLocus per record to `loci` when given. Returns the values of the last record read (the
// scan's last record when lociCount is below 1). Stop 24 when the file ends before.
MarkerRecord fillMarkerMap(TextStream& mapStream, const MarkerMapScan& scan, MarkerMap& map,
                           std::vector<MarkerLocus>* loci = nullptr);

// The map of the two passes (the same map, loci and stops) in one call, for the programs that read
// a finished run's map: a file whose records are all plain (one line each of a label and
// integers, no null values, repeats, quotes or slashes) is read once; any other is read again
// from the start in the scan and the fill. Stop 105, as for the scan, when the stream could not
// be read again.
MarkerMap readMarkerMap(TextStream& mapStream, std::vector<MarkerLocus>* loci = nullptr);

// ---------------------------------------------------------------------------------------------
// The chip table. Per chip number 1 .. capacity (entry c - 1): mean read depth (capped at 35.0)
// and per-read error rate. `listed` marks the chips that a complete record of chips.txt named
// (or a record cut short by the end of the file gave a read depth).
struct ChipTable {
  std::int32_t capacity = 0;
  Store<float> readDepth;
  Store<float> errorRate;
  Store<char> listed;
};

// A table for the map's chipCount chips, its stores created in the order read depths, error
// rates, listed marks.
ChipTable createChipTable(std::int32_t chipCount);

// Reads chips.txt into `chips` and writes the chip section of the report to `console`: the
// title, one echo line per complete record as it is read, the closing line.
void readChipTable(TextStream& chipStream, TextStream& console, ChipTable& chips);
// The same without a report.
void readChipTable(TextStream& chipStream, ChipTable& chips);

// The per-record working stores, created once and overwritten by every genotype record.
struct RecordStores {
  Store<char> genotypeBuffer;      // lociCount genotype characters
  Store<char> codeBuffer;          // 2 x lociCount code characters
  Store<std::int32_t> locusDepth;  // lociCount read depths
};

}  // namespace vorlanth
