// One pass over genotypes.raw and sequences.readdepth in step: every locus goes into the tally
// of the rule that produced it.
#include <string>

#include "qc/qc.h"

namespace vorlanth::qc {

std::int64_t drawnLoci(const ChipTally& chip) {
  std::int64_t loci = 0;
  for (std::int64_t count : chip.depthHistogram) loci += count;
  return loci;
}

RunTally tallyRun(TextStream& genotypes, TextStream& readCodes, const MarkerMap& map,
                  const ChipTable& chips, std::int32_t chipTwoMode) {
  RunTally tally;
  tally.chipTwoMode = chipTwoMode;
  tally.lociCount = map.lociCount;
  tally.readDepth.assign(chips.readDepth.begin(), chips.readDepth.end());
  tally.errorRate.assign(chips.errorRate.begin(), chips.errorRate.end());
  tally.listed.assign(chips.listed.begin(), chips.listed.end());
  tally.chips.resize(static_cast<std::size_t>(std::max(chips.capacity, 0)));
  tally.loci.resize(tally.chips.size());

  const std::int32_t loci = map.lociCount;
  // The chip-2 flag of every locus as the simulator reads it (none when the map has one chip).
  std::vector<char> onChipTwo(static_cast<std::size_t>(std::max(loci, 0)), 0);
  if (map.chipCount >= 2) {
    for (std::int32_t i = 1; i <= loci; ++i)
      onChipTwo[static_cast<std::size_t>(i - 1)] = isOnChip(map, i, 2);
  }

  Store<char> genotypeBuffer(onChipTwo.size());
  ReadCodeLine codes;
  while (readRecordPair(genotypes, readCodes, map, chips, genotypeBuffer, codes)) {
    const GenotypeRecord& record = codes.head;
    ++tally.records;
    ChipTally& chip = tally.chips[static_cast<std::size_t>(record.chip - 1)];
    ++chip.animals;
    const std::int32_t n = record.genotypeCount;
    if (n == loci) ++chip.sequencedAnimals;
    AnimalFigures& animal = tally.animals.emplace_back();
    animal.animalId = record.animalId;
    animal.chip = record.chip;
    animal.line = genotypes.recordNumber;
    if (n <= 0) continue;
    chip.lociSimulated += n;
    std::vector<LocusSums>& sums = tally.loci[static_cast<std::size_t>(record.chip - 1)];
    if (sums.empty()) sums.resize(static_cast<std::size_t>(loci));
    const RuleBreak here{genotypes.recordNumber, record.animalId, 0};
    auto noteBreak = [&](RuleBreak& first, std::int32_t i) {
      if (first.line != 0) return;
      first = here;
      first.locus = i + 1;
    };

    // The two rules of the chip-2 mode, decided per record, then per locus by the chip-2 flag.
    const bool chipAnimalRule = n < loci && chipTwoMode >= 1;
    const bool depthByChipTwo = n == loci && chipTwoMode == 2;
    const bool errorFreeByChipTwo = record.chip == 1 && chipTwoMode == 2;
    for (std::int32_t i = 0; i < n; ++i) {
      const auto at = static_cast<std::size_t>(i);
      const char g = genotypeBuffer[at];
      const int a = countOf(codes.codes[2 * at]);
      const int b = countOf(codes.codes[2 * at + 1]);
      if (g == '5') {
        ++chip.missing;
        if (a + b != 0) {
          ++chip.missingWithReads;
          noteBreak(chip.firstMissingBreak, i);
        }
        continue;
      }
      const bool chipTwoLocus = onChipTwo[at] != 0;
      const int depth = a + b;
      if (chipAnimalRule || (depthByChipTwo && chipTwoLocus)) {
        ++chip.setTo35;
        if (depth != depthCap) {
          ++chip.setTo35Not35;
          noteBreak(chip.firstSetTo35Break, i);
        }
      } else {
        ++chip.depthHistogram[static_cast<std::size_t>(depth)];
        ++animal.drawnLoci;
        animal.depthSum += depth;
        LocusSums& locus = sums[at];
        ++locus.animals;
        locus.depthSum += depth;
        locus.squareSum += depth * depth;
      }
      if (depth == 0) continue;
      const int genotype = g - '0';
      const bool errorFree = g != '1' && (chipAnimalRule || (errorFreeByChipTwo && chipTwoLocus));
      AlleleTally& allele = (errorFree ? chip.errorFree : chip.alleles)[genotype];
      ++allele.loci;
      allele.reads += depth;
      allele.counted += a;
      if (errorFree) {
        if (genotype == 0 ? a != 0 : b != 0) {
          ++chip.errorFreeWithErrors;
          noteBreak(chip.firstErrorFreeBreak, i);
        }
        continue;
      }
      animal.reads[genotype] += depth;
      animal.counted[genotype] += a;
      if (genotype == 1 && depth <= depthCap) {
        ++chip.balance[static_cast<std::size_t>(depth)][static_cast<std::size_t>(a)];
      }
    }
  }
  return tally;
}

}  // namespace vorlanth::qc
