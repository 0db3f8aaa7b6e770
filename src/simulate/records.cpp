// Genotype records in, read-code records out, one at a time and in file order.
#include <cmath>
#include <string>

#include "simulate/simulate.h"
#include "textio/textio.h"

namespace vorlanth {

// Turns each genotype record into a read-code record by reading and checking it, drawing its
// depths and allele reads, and writing the result before the next one is read. The record loop at
// the end drives this, and one uniform stream runs through all its records, so the order of the
// draws decides the output. Refusals go through stopRun, and the code after each check relies on
// not being reached when the check fails. The buffers in RecordStores are reused, so a record's
// contents last only until the next.
DepthCodeAlphabet makeDepthCodeAlphabet() {
  DepthCodeAlphabet alphabet{};
  // One character per depth in ASCII: 7 gives 48 + 7 = 55, '7'; 10 gives 55 + 10 = 65, 'A'; 35
  // gives 90, 'Z'.
  for (std::int32_t c = 0; c <= depthCap; ++c)
    alphabet[static_cast<std::size_t>(c)] = c < 10 ? 48 + c : 55 + c;
  return alphabet;
}

namespace {

std::string lineOf(const TextStream& stream) {
  return "  line " + std::to_string(stream.recordNumber) + " of " + stream.path;
}

// Which characters may stand at loci 1 .. n: "0", "1", "2", and "5" for missing.
bool isGenotypeCode(char g) { return g == '0' || g == '1' || g == '2' || g == '5'; }

std::string describeCharacter(char g) {
  if (g == ' ') return "a blank";
  // Through unsigned char, so that a byte above 127 is reported as a positive number even where
  // char is signed.
  const auto byte = static_cast<unsigned char>(g);
  if (byte < 32 || byte > 126) {
    return "the byte " + std::to_string(byte);
  }
  return std::string("\"") + g + "\"";
}

// The checks that make a record safe to simulate, made before any of its draws.
void checkGenotypeRecord(const TextStream& genotypes, const MarkerMap& map, const ChipTable& chips,
                         const GenotypeRecord& record, std::string_view line) {
  const std::string animal = ", animal " + std::to_string(record.animalId);
  // The read-code record holds two code characters per genotype in its 2,000,000
  // one-character fields, so a record has at most 1,000,000 genotypes whatever the map says.
  constexpr std::int32_t kMaxGenotypes = layouts::kMaxRecordCharacters / 2;
  const std::int32_t maxCount = std::min(map.lociCount, kMaxGenotypes);
  // Only the upper bound is checked: a zero or negative count passes and is treated further on as
  // a record without genotypes.
  if (record.genotypeCount > maxCount) {
    stopRun(diag::kGenotypeCount, genotypes,
            lineOf(genotypes) + animal + ": " + std::to_string(record.genotypeCount) +
                " genotypes (columns 21-30); a record holds at most " +
                std::to_string(std::max(maxCount, 0)) +
                (map.lociCount <= kMaxGenotypes
                     ? ", the loci of the marker map\n"
                     : ", as its read codes take two of the 2000000 characters of a record each\n"));
  }
  // The range test comes first because it guards the index chip - 1; chip 0 would otherwise read
  // before the start of the table.
  const bool known = record.chip >= 1 && record.chip <= chips.capacity &&
                     chips.listed[static_cast<std::size_t>(record.chip - 1)] != 0;
  if (!known) {
    std::string why = line.find_first_not_of(' ') == std::string_view::npos
                          ? ": the line is empty, so it names chip 0"
                          : animal + ": chip " + std::to_string(record.chip) + " (columns 11-20)";
    stopRun(diag::kUnknownChip, genotypes,
            lineOf(genotypes) + why + "; chips.txt lists " +
                (chips.capacity < 1 ? std::string("no usable chip")
                                    : "chips within 1 to " + std::to_string(chips.capacity)) +
                " and every chip an animal names must be listed there\n");
  }
  const float mean = chips.readDepth[static_cast<std::size_t>(record.chip - 1)];
  // NaN needs its own test, as every ordered comparison with it is false and it would slip past
  // the upper limit.
  if (std::isnan(mean) || mean > 1073741824.0f) {
    stopRun(diag::kChipMean, genotypes,
            lineOf(genotypes) + animal + ": chip " + std::to_string(record.chip) +
                " has no usable read depth (a record of chips.txt cut short?)\n");
  }
}

// Stops at the first bad character. Index 0 is locus 1 in column 32, hence the two offsets in the
// message.
void checkGenotypeCodes(const TextStream& genotypes, const GenotypeRecord& record,
                        std::span<const char> genotypes_) {
  for (std::size_t i = 0; i < genotypes_.size(); ++i) {
    if (!isGenotypeCode(genotypes_[i])) {
      stopRun(diag::kGenotypeCode, genotypes,
              lineOf(genotypes) + ", animal " + std::to_string(record.animalId) + ": locus " +
                  std::to_string(i + 1) + " (column " + std::to_string(i + 32) + ") holds " +
                  describeCharacter(genotypes_[i]) + "; genotypes are 0, 1, 2, or 5 for missing\n");
    }
  }
}

}  // namespace

// Parses the line twice, because the length of the genotype run is known only from the header. The
// count must be checked between the two passes: the target span is built from it without a look at
// the buffer's size, so the caller has to provide room for the largest count the check admits.
// False means no record was left to read.
bool readGenotypeRecord(TextStream& genotypes, const MarkerMap& map, const ChipTable& chips,
                        GenotypeRecord& record, Store<char>& genotypeBuffer) {
  std::string_view line;
  if (!readRecord(genotypes, line)) return false;
  const InItem head[] = {&record.animalId, &record.chip, &record.genotypeCount};
  parseFields(line, genotypes, layouts::genotypeRecord, head);
  checkGenotypeRecord(genotypes, map, chips, record, line);
  if (record.genotypeCount > 0) {
    std::span<char> target(genotypeBuffer.data(), static_cast<std::size_t>(record.genotypeCount));
    const InItem all[] = {&record.animalId, &record.chip, &record.genotypeCount,
                          CharRunTarget{target}};
    parseFields(line, genotypes, layouts::genotypeRecord, all);
    checkGenotypeCodes(genotypes, record, target);
  }
  return true;
}

void writeReadCodeRecord(TextStream& readCodes, const GenotypeRecord& record,
                         std::span<const char> codes) {
  // Without genotypes only the three header fields are written, the count just as it was read,
  // even if negative.
  if (record.genotypeCount <= 0) {
    const OutItem items[] = {record.animalId, record.chip, record.genotypeCount};
    writeFields(readCodes, layouts::genotypeRecord, items);
    return;
  }
  const OutItem items[] = {record.animalId, record.chip, record.genotypeCount,
                           CharRun{std::string_view(codes.data(), codes.size())}};
  writeFields(readCodes, layouts::genotypeRecord, items);
}

// The interrupt is looked at only between records, so a record once begun is finished and written.
// The returned count does not tell an interrupt from the end of the file; the caller must consult
// the signal for that.
std::int32_t simulateGenotypeFile(TextStream& genotypes, TextStream& readCodes,
                                  const MarkerMap& map, const ChipTable& chips,
                                  std::int32_t chipTwoMode, RecordStores& stores,
                                  SimulationStream& uniforms,
                                  const volatile std::sig_atomic_t& interruptSignal,
                                  LoopProgress* progress) {
  std::int32_t recordsRead = 0;
  PoissonSampler sampler;
  AlleleReadState alleleReads;  // carried over between loci and between records
  GenotypeRecord record;
  while (interruptSignal == 0 &&
         readGenotypeRecord(genotypes, map, chips, record, stores.genotypeBuffer)) {
    ++recordsRead;
    const auto chip = static_cast<std::size_t>(record.chip - 1);
    // Must precede encodeAlleleReads, which needs these depths and draws from the same stream;
    // swapping the two would change every later draw.
    sampleLocusDepths(chips.readDepth[chip], record.genotypeCount, map, chipTwoMode,
                      stores.locusDepth, sampler, uniforms);
    // A negative count becomes 0 here, since the bare cast would turn -1 into an enormous length.
    const std::size_t n =
        record.genotypeCount > 0 ? static_cast<std::size_t>(record.genotypeCount) : 0;
    // Two characters per genotype, so 3 genotypes take 6; the writer puts out the whole span.
    std::span<char> codes(stores.codeBuffer.data(), 2 * n);
    encodeAlleleReads(record.chip, record.genotypeCount, chips.errorRate[chip], map, chipTwoMode,
                      std::span<const char>(stores.genotypeBuffer.data(), n), stores.locusDepth,
                      codes, alleleReads, uniforms);
    writeReadCodeRecord(readCodes, record, codes);
    // Progress advances by the map's loci, whatever the record's own count. The loop never moves
    // nextReport on, so while it stays put each later record reports again.
    if (progress != nullptr && (progress->lociDone += map.lociCount) >= progress->nextReport) {
      progress->report(*progress, recordsRead, genotypes);
    }
  }
  return recordsRead;
}

}  // namespace vorlanth
