// The run sequence: options, seed, marker map, chip table, genotype records, closing report.
#include "run/run.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "inputs/inputs.h"
#include "random/random.h"
#include "records/records.h"
#include "run/pipeline.h"
#include "rundir/rundir.h"
#include "simulate/simulate.h"
#include "textio/command_line.h"
#include "textio/textio.h"

namespace vorlanth {

namespace {

// The files of a run (by their units in the run's file table), in the order they are opened.
struct RunFile {
  int unit;
  StreamUse use;
};
constexpr RunFile kRunFiles[] = {
    {runfile::kOptions, StreamUse::Input},   {runfile::kSeed, StreamUse::Input},
    {runfile::kMap, StreamUse::Input},       {runfile::kChips, StreamUse::Input},
    {runfile::kGenotypes, StreamUse::Input}, {runfile::kReadCodes, StreamUse::Output}};

RunOptions readRunOptions(TextStream& optionsStream) {
  RunOptions options;
  const FreeItem items[] = {FreeItem::integer(options.chipTwoMode)};
  readValues(optionsStream, items, false);
  return options;
}

std::int32_t readSeed(TextStream& seedStream) {
  std::int32_t seed = 0;
  skipRecord(seedStream);
  const FreeItem items[] = {FreeItem::integer(seed)};
  readValues(seedStream, items, false);
  return seed;
}

constexpr const char* kDescription =
    "Simulates sequencing read counts for SNP-chip genotyped animals. Runs in DIRECTORY (by\n"
    "default the current one); reads\n"
    "  vorlanth.options     the chip-2 mode (0: none, 1: chip animals read at depth 35,\n"
    "                       2: also the chip-2 loci of fully genotyped animals)\n"
    "  simseed              a header line, then the integer seed\n"
    "  chromosome.data      the marker map: a header, then per locus: label, chromosome,\n"
    "                       marker number, locus number, (unused), chip count, chip flags\n"
    "  chips.txt            a header, then per chip: chip, four unused integers, mean read\n"
    "                       depth, per-read error rate\n"
    "  genotypes.raw        per animal: id (columns 1-10), chip (11-20), n (21-30), then the\n"
    "                       n genotypes 0, 1, 2 or 5 (missing) from column 32\n"
    "and writes\n"
    "  sequences.readdepth  per animal: id, chip, n, then two read-count characters per locus\n"
    "                       (0-9, A-Z for 0 to 35): reads of the counted and of the other allele\n";

// Every store of the run is created in these two functions, once, sized from the marker map's
// counts and never resized: the map's own stores, the genotype buffer and the chip table's
// between the two passes over the map, the code buffer and the depths after the chip table has
// been read. The order shows only in which stop a run meets when memory runs out.
void createReferenceStores(MarkerMap& map, ChipTable& chips, RecordStores& stores) {
  const std::int64_t loci = std::max(map.lociCount, 0);
  createStore(map.markersOnChromosome, map.chromosomeCount);
  createStore(stores.genotypeBuffer, loci);
  createStore(map.chipFlags, loci * std::max(map.chipCount, 0));
  chips = createChipTable(map.chipCount);
}

void createRecordStores(std::int32_t lociCount, RecordStores& stores) {
  const std::int64_t loci = std::max(lociCount, 0);
  createStore(stores.codeBuffer, 2 * loci);
  createStore(stores.locusDepth, loci);
}

// sequences.readdepth must not be an input: that is refused before anything is drawn or
// written. Then the earlier run's stamp goes, so that from here on no companion takes the file
// for a finished run's until this run has finished and stamped it.
void prepareOutput(StreamSet& streams) {
  TextStream& readCodes = streams.unit(60);
  struct stat output {};
  // A device read and written (/dev/null for both) loses nothing.
  const bool known =
      ::fstat(readCodes.fd, &output) == 0 && !S_ISCHR(output.st_mode) && !S_ISBLK(output.st_mode);
  for (TextStream& file : streams.files) {
    struct stat input {};
    if (&file == &readCodes || ::fstat(file.fd, &input) != 0) continue;
    if (known && input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
      stopRun(diag::kOutputIsInput, readCodes,
              "  it is the same file as " + shownText(file.path) + " (unit " +
                  std::to_string(file.unit) +
                  "), which the run reads: writing it would destroy that input\n");
    }
    startDigest(file);
  }
  if (::unlink(std::string(kRunStampName).c_str()) != 0 && errno != ENOENT) {
    stopRun(diag::kWriteFailure, FileName{kRunStampUnit, absolutePath(kRunStampName)},
            "  the earlier run's stamp cannot be removed, so this run cannot start\n");
  }
}

}  // namespace

RunEnd runSimulation(StreamSet& streams, int threads) {
  setRunFloatingPointMode();
  streams.lock = lockRunDirectory();
  // The read model is read whole and checked before any file of the run is opened.
  ReadModel model;
  RunStampInput modelInput;
  const bool modelRead = loadReadModel(model, modelInput);
  for (const RunFile& file : kRunFiles) {
    streams.files.push_back(openStream(file.unit, runFileName(file.unit), file.use));
  }
  prepareOutput(streams);
  TextStream& console = streams.console;

  const RunOptions options = readRunOptions(streams.unit(9));
  if (options.chipTwoMode >= 1) {
    writeListLine(console, {"Chip2 animals assumed to have read depth 35"});
  }
  if (options.chipTwoMode == 2) {
    writeListLine(console, {"Sequenced animals also have chip2 with read depth 35"});
  }
  writeEmptyLine(console);

  const std::int32_t seed = readSeed(streams.unit(10));
  RunEnd end;
  end.seed = seed;
  end.chipTwoMode = options.chipTwoMode;
  end.readModel = modelRead;
  end.readModelInput = modelInput;
  writeListLine(console, {"Simulation seed = ", seed});
  SimulationStream uniforms;
  setSeed(uniforms, seed);

  const OutItem alphabetItems[] = {std::string_view("Read depth codes = "),
                                   CharRun{depthCodeAlphabet}};
  writeFields(console, layouts::alphabetLine, alphabetItems);

  // The marker map in three steps: the scan finds the counts on the map's last record, the run
  // reports them and creates the stores they size, the fill pass reads the records into them.
  writeEmptyLine(console);
  const MarkerMapScan scan = scanMarkerMap(streams.unit(20));
  writeListLine(console, {scan.chromosomeCount, " chromosomes read from chromosome.data"});
  writeListLine(console, {scan.lociCount, " total loci read from chromosome.data"});
  writeListLine(console, {scan.chipCount, " chips defined from chromosome.data"});
  MarkerMap map = markerMapOf(scan);
  ChipTable chips;
  RecordStores stores;
  createReferenceStores(map, chips, stores);
  // A haploid chromosome needs each locus's chromosome, which only the model uses.
  const bool modelInUse = readModelInUse(model);
  std::vector<MarkerLocus> markerLoci;
  const MarkerRecord lastMarker =
      fillMarkerMap(streams.unit(20), scan, map,
                    modelInUse && model.haploidChromosome != 0 ? &markerLoci : nullptr);
  writeListLine(console,
                {"   chromosome numbers and total markers", lastMarker.chromosome, map.lociCount});
  writeEmptyLine(console);
  writeEmptyLine(console);

  readChipTable(streams.unit(21), console, chips);
  createRecordStores(map.lociCount, stores);
  // The model's per-locus draws come before the first record's.
  ReadModelState modelState;
  if (modelInUse) {
    std::vector<std::int32_t> chromosomes;
    chromosomes.reserve(markerLoci.size());
    for (const MarkerLocus& locus : markerLoci) chromosomes.push_back(locus.chromosome);
    modelState = prepareReadModel(model, map, chips, chromosomes, uniforms);
  }
  writeListLine(console, {"begin to read genotypes.raw"});
  // Nothing reaches the console while records are simulated; flush what the report has so far
  // so that a long run shows it.
  flushStream(console);

  TextStream& readCodes = streams.unit(60);
  ProgressLine progress;
  const bool showProgress = startProgressLine(progress, streams.unit(30), map.lociCount);
  {
    // From the first record until the files are closed, a stop signal waits for the record in
    // hand (or for the closing) to be written out.
    InterruptCatcher catcher;
    TextStream& genotypes = streams.unit(30);
    genotypes.interrupt = &catcher.signal();
    if (modelInUse) {
      end.recordsRead = simulateGenotypeFileWithModel(
          genotypes, readCodes, map, chips, options.chipTwoMode, model, modelState, stores,
          uniforms, catcher.signal(), showProgress ? &progress.loop : nullptr, threads);
    } else {
      end.recordsRead = simulateGenotypeFileThreaded(
          genotypes, readCodes, map, chips, options.chipTwoMode, stores, uniforms, catcher.signal(),
          showProgress ? &progress.loop : nullptr, threads);
    }
    genotypes.interrupt = nullptr;
    if (catcher.signal() != 0) {
      end.kind = RunEnd::Kind::Interrupted;
      end.signal = catcher.signal();
    }
  }
  eraseProgressLine(progress);
#ifdef VORLANTH_COUNT_UNIFORMS
  // Benchmark builds only: the number of uniforms the run drew, for the cost per uniform.
#ifdef VORLANTH_PLAIN_KERNELS
  const std::uint64_t consumed = uniforms.consumed;
#else
  const std::uint64_t consumed = uniformsConsumed(uniforms);
#endif
  writeAll(STDERR_FILENO, "uniforms consumed: " + std::to_string(consumed) + "\n");
#endif
#ifdef VORLANTH_COUNT_SAMPLER_BRANCHES
  // Counting builds only: how often the sampler took each rare branch (tests/golden_test.cpp).
  std::string branches = "sampler branches:";
  const auto counts = samplerBranchCounts();
  for (std::size_t b = 0; b < samplerBranchCount; ++b) {
    branches +=
        std::string(b == 0 ? " " : ", ") + samplerBranchNames[b] + " " + std::to_string(counts[b]);
  }
  writeAll(STDERR_FILENO, branches + "\n");
#endif
  return end;
}

int runMain(int argc, char** argv) {
  if (!guardStandardDescriptors()) return diag::kWriteFailure;
  int threads = availableProcessors();
  const CommandLine command{
      "vorlanth",
      "[DIRECTORY]",
      1,
      kDescription,
      {{"threads", 't', "N",
        "threads to use (default: the processors available); the output is the same\nfor any N",
        setThreads(threads)}}};
  const ParsedCommandLine parsed = parseCommandLine(command, argc, argv);
  if (!parsed.proceed) return parsed.exitStatus;
  // A write beyond the file size limit then fails with a diagnostic instead of killing the
  // process in the middle of a record.
  std::signal(SIGXFSZ, SIG_IGN);
  StreamSet streams;
  RunEnd end;
  auto stopped = [&](int number, std::string message, std::string context = {}) {
    end.kind = RunEnd::Kind::Stopped;
    end.stop = RunStop{number, std::move(message), std::move(context)};
  };
  try {
    enterRunDirectory(parsed.operands.empty() ? std::string() : parsed.operands.front());
    end = runSimulation(streams, threads);
  } catch (const RunStop& stop) {
    end.kind = RunEnd::Kind::Stopped;
    end.stop = stop;
  } catch (const std::bad_alloc&) {
    end.kind = RunEnd::Kind::Stopped;
    end.stop = outOfMemoryStop();
  } catch (const std::exception& fault) {
    stopped(diag::kInternalError, std::string("internal error: ") + fault.what(),
            "  the records simulated before it are kept whole; please report this\n");
  } catch (...) {
    stopped(diag::kInternalError, "internal error",
            "  the records simulated before it are kept whole; please report this\n");
  }
  return endRun(streams, end);
}

}  // namespace vorlanth
