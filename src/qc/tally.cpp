// One pass over genotypes.raw and sequences.readdepth in step: every locus goes into the tally
// of the rule that produced it.
#include <algorithm>
#include <string>

#include "qc/qc.h"

namespace vorlanth::qc {

namespace {

// The chip-2 flag of every locus as the simulator reads it (none when the map has one chip).
std::vector<char> chipTwoFlags(const MarkerMap& map) {
  // A negative count is raised to 0 first; converted to size_t it would ask for an enormous
  // vector.
  std::vector<char> onChipTwo(static_cast<std::size_t>(std::max(map.lociCount, 0)), 0);
  if (map.chipCount >= 2) {
    // isOnChip is given locus numbers from 1, while the flags are indexed from 0.
    for (std::int32_t i = 1; i <= map.lociCount; ++i)
      onChipTwo[static_cast<std::size_t>(i - 1)] = isOnChip(map, i, 2);
  }
  return onChipTwo;
}

// The two rules of the chip-2 mode, decided per record, then per locus by the chip-2 flag.
struct RecordRules {
  bool chipAnimalRule = false;  // every locus at depth 35, read without error
  bool depthByChipTwo = false;  // chip-2 loci at depth 35
  // Chip-2 loci of chip-1 records are read without error. Unlike depthByChipTwo this does not ask
  // for a full set of genotypes.
  bool errorFreeByChipTwo = false;
};

// The first two rules exclude each other, as a record has either fewer genotypes than loci or all
// of them. With 1,000 loci and mode 2, a chip-1 record of 1,000 genotypes gets both chip-2 rules,
// while one of 400 falls under the animal rule at every locus.
RecordRules rulesOf(const GenotypeRecord& record, std::int32_t loci, std::int32_t chipTwoMode) {
  const std::int32_t n = record.genotypeCount;
  return {n < loci && chipTwoMode >= 1, n == loci && chipTwoMode == 2,
          record.chip == 1 && chipTwoMode == 2};
}

// Both passes over the files ask this one function, so they leave the same loci out of the depth
// sums.
bool setTo35(const RecordRules& rules, bool chipTwoLocus) {
  return rules.chipAnimalRule || (rules.depthByChipTwo && chipTwoLocus);
}

// The sums of the block a record reaches, made when the first such record of its chip comes.
std::vector<LocusSums>* blockSums(LocusBlock& block, const GenotypeRecord& record,
                                  std::int32_t first, std::int32_t count) {
  // A record holds loci 0 to genotypeCount - 1, so with `first` 500 a record of 500 genotypes
  // misses the block and one of 501 reaches it. A chip that no record reaches keeps an empty
  // vector.
  if (record.genotypeCount <= first || count <= 0) return nullptr;
  std::vector<LocusSums>& sums = block[static_cast<std::size_t>(record.chip - 1)];
  if (sums.empty()) sums.resize(static_cast<std::size_t>(count));
  return &sums;
}

// Count, sum and sum of squares give mean and variance without storing the depths: 2, 3 and 7
// leave 3, 12 and 62.
void addDepth(LocusSums& locus, int depth) {
  ++locus.animals;
  locus.depthSum += depth;
  locus.squareSum += depth * depth;
}

}  // namespace

std::int64_t drawnLoci(const ChipTally& chip) {
  std::int64_t loci = 0;
  for (std::int64_t count : chip.depthHistogram) loci += count;
  return loci;
}

RunTally tallyRun(TextStream& genotypes, TextStream& readCodes, const MarkerMap& map,
                  const ChipTable& chips, std::int32_t chipTwoMode, std::int32_t sumsLoci) {
  RunTally tally;
  tally.chipTwoMode = chipTwoMode;
  tally.lociCount = map.lociCount;
  tally.readDepth.assign(chips.readDepth.begin(), chips.readDepth.end());
  tally.errorRate.assign(chips.errorRate.begin(), chips.errorRate.end());
  tally.listed.assign(chips.listed.begin(), chips.listed.end());
  tally.chips.resize(static_cast<std::size_t>(std::max(chips.capacity, 0)));
  tally.loci.resize(tally.chips.size());

  const std::int32_t loci = map.lociCount;
  const std::vector<char> onChipTwo = chipTwoFlags(map);
  // At least one locus is held if the map has any, and at most all: with 50 loci a request for 0
  // becomes 1 and one for 80 becomes 50.
  tally.lociHeld = std::clamp(sumsLoci, std::min(loci, 1), std::max(loci, 0));
  // One mark per locus for the whole run, whatever the chip, so that lociDrawn counts distinct
  // loci and not animal-loci.
  std::vector<char> drawnAt(onChipTwo.size(), 0);

  Store<char> genotypeBuffer(onChipTwo.size());
  ReadCodeLine codes;
  while (readRecordPair(genotypes, readCodes, map, chips, genotypeBuffer, codes)) {
    const GenotypeRecord& record = codes.head;
    ++tally.records;
    ChipTally& chip = tally.chips[static_cast<std::size_t>(record.chip - 1)];
    ++chip.animals;
    const std::int32_t n = record.genotypeCount;
    if (n == loci) ++chip.sequencedAnimals;
    // The entry is made before the test for an empty record, so an animal without genotypes still
    // appears. The reference holds for this turn of the loop only, as the next emplace_back may
    // move the vector.
    AnimalFigures& animal = tally.animals.emplace_back();
    animal.animalId = record.animalId;
    animal.chip = record.chip;
    animal.line = genotypes.recordNumber;
    if (n <= 0) continue;
    chip.lociSimulated += n;
    std::vector<LocusSums>* sums = blockSums(tally.loci, record, 0, tally.lociHeld);
    const RuleBreak here{genotypes.recordNumber, record.animalId, 0};
    auto noteBreak = [&](RuleBreak& first, std::int32_t i) {
      // A line of 0 means that no break is recorded yet, so the first one found is kept.
      if (first.line != 0) return;
      first = here;
      first.locus = i + 1;
    };

    const RecordRules rules = rulesOf(record, loci, chipTwoMode);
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
        // A missing genotype counts as simulated but enters no depth or allele tally.
        continue;
      }
      const bool chipTwoLocus = onChipTwo[at] != 0;
      const int depth = a + b;
      // Loci set to 35 stay out of the histogram and the depth sums, which are compared with the
      // Poisson draw, but go on to the allele tallies below.
      if (setTo35(rules, chipTwoLocus)) {
        ++chip.setTo35;
        if (depth != depthCap) {
          ++chip.setTo35Not35;
          noteBreak(chip.firstSetTo35Break, i);
        }
      } else {
        ++chip.depthHistogram[static_cast<std::size_t>(depth)];
        ++animal.drawnLoci;
        animal.depthSum += depth;
        if (drawnAt[at] == 0) {
          drawnAt[at] = 1;
          ++tally.lociDrawn;
        }
        // `sums` cannot be null here: the record has genotypes, and i < lociHeld means that at
        // least one locus is held.
        if (i < tally.lociHeld) addDepth((*sums)[at], depth);
      }
      // Depth 0 is a valid draw and is already in the histogram, but it has no reads to count
      // alleles from.
      if (depth == 0) continue;
      const int genotype = g - '0';
      // A heterozygote yields both alleles even without errors, so its reads cannot show one; it
      // goes to the ordinary tally under every rule.
      const bool errorFree =
          g != '1' && (rules.chipAnimalRule || (rules.errorFreeByChipTwo && chipTwoLocus));
      AlleleTally& allele = (errorFree ? chip.errorFree : chip.alleles)[genotype];
      ++allele.loci;
      allele.reads += depth;
      allele.counted += a;
      if (errorFree) {
        // Genotype 0 must have no counted allele and genotype 2 nothing else: at genotype 2, a =
        // 34 with b = 1 is a break.
        if (genotype == 0 ? a != 0 : b != 0) {
          ++chip.errorFreeWithErrors;
          noteBreak(chip.firstErrorFreeBreak, i);
        }
        continue;
      }
      animal.reads[genotype] += depth;
      animal.counted[genotype] += a;
      // The table is indexed by depth, then by counted reads: 4 of 10 goes to balance[10][4]. The
      // depth test keeps both indexes within the cap.
      if (genotype == 1 && depth <= depthCap) {
        ++chip.balance[static_cast<std::size_t>(depth)][static_cast<std::size_t>(a)];
      }
    }
  }
  return tally;
}

// Gathers the sums for loci `first` to `first + count - 1`, under the same exclusions as tallyRun.
// It covers the records from where the streams stand, so both must be at their start for a whole
// run.
void tallyLocusSums(TextStream& genotypes, TextStream& readCodes, const MarkerMap& map,
                    const ChipTable& chips, std::int32_t chipTwoMode, std::int32_t first,
                    std::int32_t count, LocusBlock& sums) {
  sums.assign(static_cast<std::size_t>(std::max(chips.capacity, 0)), {});
  const std::vector<char> onChipTwo = chipTwoFlags(map);
  Store<char> genotypeBuffer(onChipTwo.size());
  ReadCodeLine codes;
  while (readRecordPair(genotypes, readCodes, map, chips, genotypeBuffer, codes)) {
    const GenotypeRecord& record = codes.head;
    std::vector<LocusSums>* held = blockSums(sums, record, first, count);
    // The pair has already been read, so skipping a short record keeps the two streams in step.
    if (held == nullptr) continue;
    const RecordRules rules = rulesOf(record, map.lociCount, chipTwoMode);
    const std::int32_t end = std::min(record.genotypeCount, first + count);
    for (std::int32_t i = first; i < end; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (genotypeBuffer[at] == '5' || setTo35(rules, onChipTwo[at] != 0)) continue;
      // The sums are indexed from the start of the block: with `first` 500, locus index 520 goes
      // to entry 20.
      addDepth((*held)[static_cast<std::size_t>(i - first)],
               countOf(codes.codes[2 * at]) + countOf(codes.codes[2 * at + 1]));
    }
  }
}

}  // namespace vorlanth::qc
