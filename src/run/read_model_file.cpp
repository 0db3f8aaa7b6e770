// The read model in the run: reads.model (and, for a haploid chromosome, the sexes of
// pedigree.txt) read before any file of the run is opened, and the record loop that simulates
// under the model.
#include <unistd.h>

#include <string>

#include "inputs/read_model_input.h"
#include "records/records.h"
#include "run/run.h"
#include "simulate/read_model.h"
#include "textio/textio.h"

namespace vorlanth {

namespace {

constexpr int kPedigreeUnit = 64;
constexpr std::string_view kPedigreeName = "pedigree.txt";

bool fileExists(std::string_view name) { return ::access(std::string(name).c_str(), F_OK) == 0; }

}  // namespace

bool loadReadModel(ReadModel& model, RunStampInput& stamped) {
  if (!fileExists(kReadModelName)) return false;
  TextStream stream = openStream(kReadModelUnit, kReadModelName, StreamUse::Input);
  startDigest(stream);
  model = readReadModel(stream);
  stamped = stampInputOf(kReadModelName, finishDigest(stream));
  if (model.haploidChromosome != 0) {
    if (!fileExists(kPedigreeName)) {
      stopRun(diag::kModelValue, stream,
              "  haploid_chromosome needs the sexes of the animals, and pedigree.txt is missing\n");
    }
    TextStream pedigree = openStream(kPedigreeUnit, kPedigreeName, StreamUse::Input);
    model.males = readMaleIds(pedigree);
    closeStream(pedigree);
  }
  closeStream(stream);
  return true;
}

std::string checkedReadModelCopy(const std::string& path) {
  if (!fileExists(path)) {
    stopRun(diag::kMissingInput, FileName{kReadModelUnit, absolutePath(path)},
            "  --reads-model names a file that does not exist\n");
  }
  TextStream stream = openStream(kReadModelUnit, path, StreamUse::Input);
  (void)readReadModel(stream);
  rewindStream(stream);
  std::string text;
  std::string_view line;
  while (readRecord(stream, line)) {
    text += line;
    text += '\n';
  }
  closeStream(stream);
  return text;
}

std::int32_t simulateGenotypeFileWithModel(TextStream& genotypes, TextStream& readCodes,
                                           const MarkerMap& map, const ChipTable& chips,
                                           std::int32_t chipTwoMode, const ReadModel& model,
                                           const ReadModelState& state, RecordStores& stores,
                                           SimulationStream& uniforms,
                                           const volatile std::sig_atomic_t& interruptSignal,
                                           LoopProgress* progress) {
  std::int32_t recordsRead = 0;
  PoissonSampler sampler;
  GenotypeRecord record;
  while (interruptSignal == 0 &&
         readGenotypeRecord(genotypes, map, chips, record, stores.genotypeBuffer)) {
    ++recordsRead;
    const auto chip = static_cast<std::size_t>(record.chip - 1);
    const std::size_t n =
        record.genotypeCount > 0 ? static_cast<std::size_t>(record.genotypeCount) : 0;
    const bool haploid = haploidAnimal(model, record.animalId);
    if (haploid) {
      for (std::size_t i = 0; i < n; ++i) {
        if (state.haploidLocus[i] != 0 && stores.genotypeBuffer[i] == '1') {
          stopRun(diag::kHaploidHeterozygote, genotypes,
                  lineOf(genotypes) + ": animal " + std::to_string(record.animalId) +
                      " is male and has genotype 1 at locus " + std::to_string(i + 1) +
                      " of chromosome " + std::to_string(model.haploidChromosome) + "\n");
        }
      }
    }
    sampleModelDepths(model, state, chips.readDepth[chip], record.genotypeCount, haploid, map,
                      chipTwoMode, stores.locusDepth, sampler, uniforms);
    std::span<char> codes(stores.codeBuffer.data(), 2 * n);
    encodeModelAlleleReads(model, state, record.chip, record.genotypeCount, chips.errorRate[chip],
                           map, chipTwoMode, std::span<const char>(stores.genotypeBuffer.data(), n),
                           stores.locusDepth, codes, uniforms);
    writeReadCodeRecord(readCodes, record, codes);
    noteRecordRead(progress, map, recordsRead, genotypes);
  }
  return recordsRead;
}

}  // namespace vorlanth
