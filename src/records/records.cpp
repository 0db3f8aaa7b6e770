// Genotype records in, read-code records out, one at a time and in file order; read-code lines
// read back.
#include "records/records.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "random/random.h"
#include "textio/textio.h"

namespace vorlanth {

namespace {

// Which characters may stand at loci 1 .. n: "0", "1", "2", and "5" for missing.
bool isGenotypeCode(char g) { return g == '0' || g == '1' || g == '2' || g == '5'; }

// The checks that make a record safe to simulate, made before any of its draws.
void checkGenotypeRecord(const TextStream& genotypes, const MarkerMap& map, const ChipTable& chips,
                         const GenotypeRecord& record, std::string_view line) {
  // Built up front because three of the messages below name the animal; the message for a blank
  // line leaves it out.
  const std::string animal = ", animal " + std::to_string(record.animalId);
  // The read-code record holds two code characters per genotype in its 2,000,000
  // one-character fields, so a record has at most 1,000,000 genotypes whatever the map says.
  constexpr std::int32_t kMaxGenotypes = layouts::kMaxRecordCharacters / 2;
  // The smaller limit wins: a map of 50,000 loci allows 50,000 genotypes, one of 1,500,000 only
  // 1,000,000.
  const std::int32_t maxCount = std::min(map.lociCount, kMaxGenotypes);
  // Only the upper bound is tested. A count of 0 or below is no error in itself: the reader and
  // the writer treat it as a record without genotypes.
  if (record.genotypeCount > maxCount) {
    stopRun(
        diag::kGenotypeCount, genotypes,
        lineOf(genotypes) + animal + ": " + std::to_string(record.genotypeCount) +
            " genotypes (columns 21-30); a record holds at most " +
            std::to_string(std::max(maxCount, 0)) +
            (map.lociCount <= kMaxGenotypes
                 ? ", the loci of the marker map\n"
                 : ", as its read codes take two of the 2000000 characters of a record each\n"));
  }
  // Chip numbers start at 1 and table entries at 0, so chip 3 is entry 2. The range tests must
  // come first, since they keep the index inside the table.
  const bool known = record.chip >= 1 && record.chip <= chips.capacity &&
                     chips.listed[static_cast<std::size_t>(record.chip - 1)] != 0;
  if (!known) {
    std::string why = line.find_first_not_of(' ') == std::string_view::npos
                          ? ": the line is empty, so it names chip 0"
                          : animal + ": chip " + std::to_string(record.chip) + " (columns 11-20)";
    // The chip numbers a run can use come from chromosome.data's chip count (the table's
    // capacity); within them, chips.txt must list the chip.
    std::string bound;
    // An empty table is handled first, as the range message would otherwise offer chips 1 to 0.
    if (chips.capacity < 1) {
      bound = "; the chip count of chromosome.data is 0, so no chip can be used";
    } else if (record.chip < 1 || record.chip > chips.capacity) {
      bound = "; the chip count of chromosome.data allows chips 1 to " +
              std::to_string(chips.capacity) + ", each listed in chips.txt";
    } else {
      bound = "; chips.txt does not list chip " + std::to_string(record.chip) +
              ", and every chip an animal names must be listed there";
    }
    stopRun(diag::kUnknownChip, genotypes, lineOf(genotypes) + why + bound + "\n");
  }
  // The index is within the table here, because an unknown chip has already stopped the run.
  const float mean = chips.readDepth[static_cast<std::size_t>(record.chip - 1)];
  // NaN needs its own test: comparing it with the largest mean gives false, so it would pass as
  // usable.
  if (std::isnan(mean) || mean > largestPoissonMean) {
    stopRun(diag::kChipMean, genotypes,
            lineOf(genotypes) + animal + ": chip " + std::to_string(record.chip) +
                " has no usable read depth (a record of chips.txt cut short?)\n");
  }
}

// Index i is locus i + 1 in column i + 32, because the three integers and the skipped column fill
// 1 to 31. A bad character at index 4 is thus reported as locus 5, column 36.
void checkGenotypeCodes(const TextStream& genotypes, const GenotypeRecord& record,
                        std::span<const char> genotypes_) {
  for (std::size_t i = 0; i < genotypes_.size(); ++i) {
    if (!isGenotypeCode(genotypes_[i])) {
      stopRun(diag::kGenotypeCode, genotypes,
              lineOf(genotypes) + ", animal " + std::to_string(record.animalId) + ": locus " +
                  std::to_string(i + 1) + " (column " + std::to_string(i + 32) + ") holds " +
                  describeByte(genotypes_[i]) + "; genotypes are 0, 1, 2, or 5 for missing\n");
    }
  }
}

// The three integers of a genotype line, checked.
void parseGenotypeHead(std::string_view line, TextStream& genotypes, const MarkerMap& map,
                       const ChipTable& chips, GenotypeRecord& record) {
  // The items point into the record, so parsing fills it directly; their order is that of the
  // columns.
  const InItem head[] = {&record.animalId, &record.chip, &record.genotypeCount};
  parseFields(line, genotypes, layouts::genotypeRecord, head);
  checkGenotypeRecord(genotypes, map, chips, record, line);
}

}  // namespace

// Parses the line twice: first the three integers, so that the count is checked before it sizes
// anything, then the whole line with the genotypes. The buffer must have room for the largest
// count the head check lets through; a buffer of one character per map locus is enough.
bool readGenotypeRecord(TextStream& genotypes, const MarkerMap& map, const ChipTable& chips,
                        GenotypeRecord& record, Store<char>& genotypeBuffer) {
  std::string_view line;
  if (!readRecord(genotypes, line)) return false;
  parseGenotypeHead(line, genotypes, map, chips, record);
  if (record.genotypeCount > 0) {
    // The span covers exactly this record's genotypes. Characters further on may remain from a
    // longer record before it, so callers must go by genotypeCount.
    std::span<char> target(genotypeBuffer.data(), static_cast<std::size_t>(record.genotypeCount));
    const InItem all[] = {&record.animalId, &record.chip, &record.genotypeCount,
                          CharRunTarget{target}};
    // The layout starts at column 1, so the three integers are read again, with the same values,
    // on the way to the genotypes.
    parseFields(line, genotypes, layouts::genotypeRecord, all);
    checkGenotypeCodes(genotypes, record, target);
  }
  return true;
}

bool readGenotypeHead(TextStream& genotypes, const MarkerMap& map, const ChipTable& chips,
                      GenotypeRecord& record) {
  std::string_view line;
  if (!readRecord(genotypes, line)) return false;
  parseGenotypeHead(line, genotypes, map, chips, record);
  return true;
}

void writeReadCodeRecord(TextStream& readCodes, const GenotypeRecord& record,
                         std::span<const char> codes) {
  // Without genotypes the line ends after the three integers, which is the 30-column form
  // parseReadCodeLine expects. The count is written as it stands, even when negative.
  if (record.genotypeCount <= 0) {
    const OutItem items[] = {record.animalId, record.chip, record.genotypeCount};
    writeFields(readCodes, layouts::genotypeRecord, items);
    return;
  }
  // The length of `codes` is not compared with the count here; the caller must pass two characters
  // per genotype, or the line will be refused when read back.
  const OutItem items[] = {record.animalId, record.chip, record.genotypeCount,
                           CharRun{std::string_view(codes.data(), codes.size())}};
  writeFields(readCodes, layouts::genotypeRecord, items);
}

void refuseReadCodeLine(const TextStream& stream, const std::string& why) {
  stopRun(diag::kReadCodeRecord, stream, lineOf(stream) + ": " + why + "\n");
}

void parseReadCodeLine(std::string_view line, const TextStream& stream, std::int32_t lociCount,
                       ReadCodeLine& out) {
  const InItem head[] = {&out.head.animalId, &out.head.chip, &out.head.genotypeCount};
  // substr shortens to what is there, so a line under 30 columns does not throw; its length is
  // judged after the numbers have been parsed.
  parseFields(line.substr(0, 30), stream, layouts::genotypeRecord, head);
  const std::int32_t n = out.head.genotypeCount;
  if (line.size() < 30) {
    refuseReadCodeLine(stream,
                       "the line has " + std::to_string(line.size()) +
                           " columns; a read-code record has at least the 30 of its three numbers");
  }
  if (n > lociCount) {
    refuseReadCodeLine(stream, std::to_string(n) +
                                   " loci (columns 21-30), but the marker map has " +
                                   std::to_string(lociCount));
  }
  // For n = 3 the line has 31 + 6 = 37 columns, for n = 0 just 30. Widening n before doubling
  // keeps the product out of 32-bit arithmetic.
  const std::size_t expected = n > 0 ? 31 + 2 * static_cast<std::size_t>(n) : 30;
  if (line.size() != expected) {
    refuseReadCodeLine(stream, "the line has " + std::to_string(line.size()) +
                                   " columns; with n = " + std::to_string(n) + " it must have " +
                                   std::to_string(expected));
  }
  if (n <= 0) {
    // Cleared because `out` may still view the codes of an earlier line.
    out.codes = {};
    return;
  }
  // Index 30 exists: n is at least 1 here, so the length check has guaranteed at least 33 columns.
  if (line[30] != ' ')
    refuseReadCodeLine(stream, "column 31 holds " + describeByte(line[30]) +
                                   "; it is blank in a read-code record");
  // A view, not a copy: it is good only as long as the text behind `line` is.
  out.codes = line.substr(31);
  // Two characters belong to each locus, so k / 2 + 1 names it: k = 5 is column 37, the second
  // code of locus 3.
  for (std::size_t k = 0; k < out.codes.size(); ++k) {
    if (countOf(out.codes[k]) < 0) {
      refuseReadCodeLine(stream, "column " + std::to_string(k + 32) + " (locus " +
                                     std::to_string(k / 2 + 1) + ") holds " +
                                     describeByte(out.codes[k]) +
                                     "; read counts are written 0-9, A-Z");
    }
  }
}

TextStream openExisting(int unit, std::string_view fileName) {
  const std::string path = absolutePath(fileName);
  // Tested before opening, since openStream might create the file. F_OK asks only whether the path
  // exists, not whether it may be read.
  if (::access(path.c_str(), F_OK) != 0) {
    stopRun(diag::kMissingInput, FileName{unit, path},
            "  run vorlanth in this directory first, or name the run directory\n");
  }
  return openStream(unit, fileName);
}

// The genotype record is read and fully checked first, so a fault there is reported ahead of one
// in the read-code line.
bool readRecordPair(TextStream& genotypes, TextStream& readCodes, const MarkerMap& map,
                    const ChipTable& chips, Store<char>& genotypeBuffer, ReadCodeLine& codes) {
  GenotypeRecord record;
  std::string_view line;
  if (!readGenotypeRecord(genotypes, map, chips, record, genotypeBuffer)) {
    // The genotypes are at their end, so the read codes must be too; one further line there means
    // the files do not belong together.
    if (readRecord(readCodes, line)) {
      refuseReadCodeLine(readCodes, "genotypes.raw ends after " +
                                        std::to_string(genotypes.recordNumber) +
                                        " records, but this file goes on");
    }
    return false;
  }
  if (!readRecord(readCodes, line)) {
    ++readCodes.recordNumber;  // the line that is not there
    refuseReadCodeLine(readCodes, "the file ends after " +
                                      std::to_string(readCodes.recordNumber - 1) +
                                      " records, but genotypes.raw has record " +
                                      std::to_string(genotypes.recordNumber) + " (animal " +
                                      std::to_string(record.animalId) + "): an interrupted run?");
  }
  parseReadCodeLine(line, readCodes, map.lociCount, codes);
  // Agreement on n also ties the lengths together: the codes view holds exactly two characters for
  // each genotype in the buffer.
  if (codes.head.animalId != record.animalId || codes.head.chip != record.chip ||
      codes.head.genotypeCount != record.genotypeCount) {
    refuseReadCodeLine(
        readCodes, "animal " + std::to_string(codes.head.animalId) + ", chip " +
                       std::to_string(codes.head.chip) + ", n " +
                       std::to_string(codes.head.genotypeCount) + "; line " +
                       std::to_string(genotypes.recordNumber) + " of genotypes.raw has animal " +
                       std::to_string(record.animalId) + ", chip " + std::to_string(record.chip) +
                       ", n " + std::to_string(record.genotypeCount));
  }
  return true;
}

}  // namespace vorlanth
