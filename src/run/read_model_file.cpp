// The read model in the run: reads.model (and, for a haploid chromosome, the sexes of
// pedigree.txt) read before any file of the run is opened, and the record loop that simulates
// under the model.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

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

namespace {

// A record of a batch: its head, genotypes, depths and codes.
struct ModelSlot {
  GenotypeRecord head;
  ModelRecord record;
  Store<char> genotypes;
  Store<std::int32_t> depths;
  Store<char> codes;
};

// Records read together and drawn together. A stop while reading is kept with the batch and
// carried on once the records read before it are written.
struct Batch {
  std::vector<ModelSlot> slots;
  std::size_t held = 0;     // records in the batch
  std::uint64_t first = 0;  // the file index of its first record (0 for the file's first)
  bool more = true;         // the file may hold records after the batch
  std::exception_ptr failure;
};

// Code characters of a record: 2 n.
std::size_t countOf(const GenotypeRecord& head) {
  return head.genotypeCount > 0 ? 2 * static_cast<std::size_t>(head.genotypeCount) : 0;
}

// Records simulated at a time: enough blocks to share among the threads, within 16 MiB of
// record stores (7 bytes a locus) for the batches.
std::size_t batchSize(const MarkerMap& map, int threads) {
  const std::size_t loci = map.lociCount > 0 ? static_cast<std::size_t>(map.lociCount) : 0;
  const std::size_t fit = (std::size_t{8} << 20) / std::max<std::size_t>(7 * loci, 1);
  const std::size_t wanted = threads > 1 ? 32 : 1;
  return std::max<std::size_t>(1, std::min(wanted, fit));
}

void readBatch(Batch& batch, TextStream& genotypes, const MarkerMap& map, const ChipTable& chips,
               const ReadModel& model, const ReadModelState& state,
               const volatile std::sig_atomic_t& interruptSignal, LoopProgress* progress,
               std::int64_t& recordsRead) {
  batch.held = 0;
  batch.first = static_cast<std::uint64_t>(recordsRead);
  try {
    while (batch.held < batch.slots.size()) {
      if (interruptSignal != 0) {
        batch.more = false;
        return;
      }
      ModelSlot& slot = batch.slots[batch.held];
      if (!readGenotypeRecord(genotypes, map, chips, slot.head, slot.genotypes)) {
        batch.more = false;
        return;
      }
      const auto chip = static_cast<std::size_t>(slot.head.chip - 1);
      slot.record = ModelRecord{slot.head.chip,
                                slot.head.genotypeCount,
                                chips.readDepth[chip],
                                chips.errorRate[chip],
                                haploidAnimal(model, slot.head.animalId),
                                1.0f};
      if (slot.record.haploid) {
        for (std::size_t i = 0; i < countOf(slot.head) / 2; ++i) {
          if (state.haploidLocus[i] != 0 && slot.genotypes[i] == '1') {
            stopRun(diag::kHaploidHeterozygote, genotypes,
                    lineOf(genotypes) + ": animal " + std::to_string(slot.head.animalId) +
                        " is male and has genotype 1 at locus " + std::to_string(i + 1) +
                        " of chromosome " + std::to_string(model.haploidChromosome) + "\n");
          }
        }
      }
      ++batch.held;
      ++recordsRead;
      noteRecordRead(progress, map, static_cast<std::int32_t>(recordsRead), genotypes);
    }
  } catch (...) {
    batch.failure = std::current_exception();
    batch.more = false;
  }
}

}  // namespace

std::int32_t simulateGenotypeFileWithModel(TextStream& genotypes, TextStream& readCodes,
                                           const MarkerMap& map, const ChipTable& chips,
                                           std::int32_t chipTwoMode, const ReadModel& model,
                                           const ReadModelState& state, RecordStores& stores,
                                           SimulationStream& uniforms,
                                           const volatile std::sig_atomic_t& interruptSignal,
                                           LoopProgress* progress, int threads) {
  const std::size_t loci = map.lociCount > 0 ? static_cast<std::size_t>(map.lociCount) : 0;
  const std::size_t blocks = modelSegments(map) - 1;
  const SimulationStream origin = uniforms;
  // Two batches: one drawn while the calling thread writes the one before it and reads the one
  // after it.
  const std::size_t size = batchSize(map, threads);
  std::vector<Batch> batches(threads > 1 ? 2 : 1);
  for (Batch& batch : batches) batch.slots.resize(size);
  // The run's own stores serve the first slot.
  batches[0].slots[0].genotypes = std::move(stores.genotypeBuffer);
  batches[0].slots[0].depths = std::move(stores.locusDepth);
  batches[0].slots[0].codes = std::move(stores.codeBuffer);
  for (Batch& batch : batches) {
    for (ModelSlot& slot : batch.slots) {
      if (slot.genotypes.size() >= loci && slot.depths.size() >= loci &&
          slot.codes.size() >= 2 * loci) {
        continue;
      }
      createStore(slot.genotypes, static_cast<std::int64_t>(loci));
      createStore(slot.depths, static_cast<std::int64_t>(loci));
      createStore(slot.codes, 2 * static_cast<std::int64_t>(loci));
    }
  }
  const std::size_t workers = static_cast<std::size_t>(std::max(threads, 1));
  std::vector<SimulationStream> streams(workers, origin);
  std::vector<PoissonSampler> samplers(workers);
  std::int64_t recordsRead = 0;
  const auto read = [&](Batch& batch) {
    readBatch(batch, genotypes, map, chips, model, state, interruptSignal, progress, recordsRead);
  };
  const auto write = [&](const Batch& batch) {
    for (std::size_t r = 0; r < batch.held; ++r) {
      const ModelSlot& slot = batch.slots[r];
      writeReadCodeRecord(readCodes, slot.head,
                          std::span<const char>(slot.codes.data(), countOf(slot.head)));
    }
  };
  // Batch k is drawn while the calling thread writes batch k - 1 and then reads batch k + 1 into
  // the same stores (one thread: read, draw, write in turn).
  read(batches[0]);
  std::size_t current = 0;
  Batch* unwritten = nullptr;  // drawn, not yet written
  for (;;) {
    Batch& batch = batches[current];
    for (std::size_t r = 0; r < batch.held; ++r) {
      seekModelSegment(streams[0], origin, map, batch.first + r, 0);
      batch.slots[r].record.animalFactor = drawAnimalFactor(model, state, streams[0]);
    }
    // The blocks of the batch, taken by whichever thread is free: each block's draws have their
    // own place in the stream, so who draws it changes nothing.
    Batch* next = batches.size() > 1 && batch.more ? &batches[1 - current] : nullptr;
    Batch* toWrite = unwritten;
    const std::size_t items = batch.held * blocks;
    std::atomic<std::size_t> nextItem{0};
    runTasks(workers, [&](std::size_t t) {
      if (t == 0 && toWrite != nullptr) write(*toWrite);
      if (t == 0 && next != nullptr) read(*next);
      SimulationStream& stream = streams[t];
      for (std::size_t item = nextItem++; item < items; item = nextItem++) {
        const std::size_t r = item / blocks, block = item % blocks;
        ModelSlot& slot = batch.slots[r];
        const std::size_t n = countOf(slot.head) / 2;
        seekModelSegment(stream, origin, map, batch.first + r, block + 1);
        simulateModelBlock(model, state, slot.record, map, chipTwoMode, block,
                           std::span<const char>(slot.genotypes.data(), n),
                           std::span<std::int32_t>(slot.depths.data(), loci),
                           std::span<char>(slot.codes.data(), 2 * n), samplers[t], stream);
      }
    });
    if (next == nullptr) {
      write(batch);
      if (batch.failure) std::rethrow_exception(batch.failure);
      if (!batch.more) break;
      read(batch);
      unwritten = nullptr;
      continue;
    }
    unwritten = &batch;
    current = 1 - current;
  }
  return static_cast<std::int32_t>(recordsRead);
}

}  // namespace vorlanth
