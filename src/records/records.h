// The record forms every program shares: genotype records read from genotypes.raw, read-code
// records written to sequences.readdepth, and read-code lines read back by the companions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "inputs/inputs.h"

namespace vorlanth {

struct TextStream;

// Counts 0 to 35 as one character each: the digits, then the capital letters ("A" is 10, "Z"
// 35). Entry c is the code of count c.
inline constexpr std::string_view depthCodeAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
static_assert(depthCodeAlphabet.size() == depthCap + 1);

inline char codeFor(std::int32_t count) {
  return depthCodeAlphabet[static_cast<std::size_t>(count)];
}

// Code character to count, every byte outside the alphabet -1.
inline constexpr std::array<std::int8_t, 256> countOfCode = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t c = 0; c < depthCodeAlphabet.size(); ++c) {
    table[static_cast<unsigned char>(depthCodeAlphabet[c])] = static_cast<std::int8_t>(c);
  }
  return table;
}();

// The count a code character stands for (0 to 35), or -1 for a byte outside the 36 codes.
inline int countOf(char code) { return countOfCode[static_cast<unsigned char>(code)]; }

// Columns 1-10 animal id, 11-20 chip, 21-30 n, 31 skipped, then n genotype characters ("0", "1",
// "2": copies of the counted allele; "5": missing). The read-code record has the same three
// integers, a blank column 31 and two code characters per locus (counted allele, other allele).
struct GenotypeRecord {
  std::int32_t animalId = 0;
  std::int32_t chip = 0;
  std::int32_t genotypeCount = 0;
};

// Reads the next record into `record` and genotypes 1 .. n into the buffer; false at the end of
// the file. Refuses (stops the run) a record that the run cannot simulate: n above the map's
// loci, a chip with no table entry, a genotype outside 0, 1, 2, 5, or a chip mean that is not a
// number or above the Poisson sampler's largest mean.
bool readGenotypeRecord(TextStream& genotypes, const MarkerMap& map, const ChipTable& chips,
                        GenotypeRecord& record, Store<char>& genotypeBuffer);
// The head of the next record alone (its genotypes neither read nor checked), refused as
// readGenotypeRecord refuses a head; false at the end of the file.
bool readGenotypeHead(TextStream& genotypes, const MarkerMap& map, const ChipTable& chips,
                      GenotypeRecord& record);
void writeReadCodeRecord(TextStream& readCodes, const GenotypeRecord& record,
                         std::span<const char> codes);

// One line of sequences.readdepth as the simulator writes it: the three integers in columns 1-30;
// when n > 0 a blank column 31 and exactly 2n code characters, when n <= 0 nothing after column
// 30. `codes` views the line's code characters.
struct ReadCodeLine {
  GenotypeRecord head;
  std::string_view codes;
};
// Stops with 121 (or 64 for a head that is not three integers), naming the line, when the line
// is not of that form or n exceeds `lociCount`.
void parseReadCodeLine(std::string_view line, const TextStream& stream, std::int32_t lociCount,
                       ReadCodeLine& out);
// Stop 121 naming the stream's current line, with `why` after it.
[[noreturn]] void refuseReadCodeLine(const TextStream& stream, const std::string& why);

// Reads the next record of genotypes.raw and its line of sequences.readdepth in step; `codes.head`
// is the genotype record once both agree. False at the end of both files; stop 121 naming the
// read-code line when one file ends before the other or the three numbers differ.
bool readRecordPair(TextStream& genotypes, TextStream& readCodes, const MarkerMap& map,
                    const ChipTable& chips, Store<char>& genotypeBuffer, ReadCodeLine& codes);

// Opens a file of a finished run, which must exist already (stop 120 otherwise): the companion
// programs never create a run file the way the simulator's open-or-create rule does.
TextStream openExisting(int unit, std::string_view fileName);

}  // namespace vorlanth
