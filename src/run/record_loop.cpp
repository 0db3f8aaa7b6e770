// The record loop: read a genotype record, draw its depths and allele reads, write its read-code
// record, in file order, until genotypes.raw ends.
#include "records/records.h"
#include "run/run.h"
#include "simulate/simulate.h"
#include "textio/textio.h"

namespace vorlanth {

// Simulates the records one at a time on the calling thread, drawing everything from the one
// stream of uniforms. The depths drawn for a record decide how its alleles are read, and the
// resulting codes are written before the next record reuses the same stores. The signal is tested
// between records, so a record already read is still written and counted.
std::int32_t simulateGenotypeFile(TextStream& genotypes, TextStream& readCodes,
                                  const MarkerMap& map, const ChipTable& chips,
                                  std::int32_t chipTwoMode, RecordStores& stores,
                                  SimulationStream& uniforms,
                                  const volatile std::sig_atomic_t& interruptSignal,
                                  LoopProgress* progress) {
  std::int32_t recordsRead = 0;
  PoissonSampler sampler;
  AlleleReadState alleleReads;  // its read thresholds carry over between records
  GenotypeRecord record;
  while (interruptSignal == 0 &&
         readGenotypeRecord(genotypes, map, chips, record, stores.genotypeBuffer)) {
    ++recordsRead;
    const auto chip = static_cast<std::size_t>(record.chip - 1);
    // Must come before encodeAlleleReads, which needs these depths and draws from the same stream;
    // swapping the two would change the output.
    sampleLocusDepths(chips.readDepth[chip], record.genotypeCount, map, chipTwoMode,
                      stores.locusDepth, sampler, uniforms);
    // A negative count becomes 0 here, since the cast alone would turn it into a huge size. With 3
    // genotypes the codes span 6 characters.
    const std::size_t n =
        record.genotypeCount > 0 ? static_cast<std::size_t>(record.genotypeCount) : 0;
    std::span<char> codes(stores.codeBuffer.data(), 2 * n);
    encodeAlleleReads(record.chip, record.genotypeCount, chips.errorRate[chip], map, chipTwoMode,
                      std::span<const char>(stores.genotypeBuffer.data(), n), stores.locusDepth,
                      codes, alleleReads, uniforms);
    writeReadCodeRecord(readCodes, record, codes);
    noteRecordRead(progress, map, recordsRead, genotypes);
  }
  return recordsRead;
}

}  // namespace vorlanth
