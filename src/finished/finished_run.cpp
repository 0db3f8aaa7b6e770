// The finished-run reader: the run's input files through the simulator's own readers (so that
// loci and chips are what the run took them to be), the optional tables through their readers
// in rundir/, and the two record files in step.
#include "finished/finished_run.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

#include "textio/command_line.h"

namespace vorlanth {

namespace {

// Asks whether the name is there, not whether it can be read. The string is built because access()
// needs text ending in a null character, which a view does not promise.
bool exists(std::string_view name) { return ::access(std::string(name).c_str(), F_OK) == 0; }

// An input of the run opened for reading with its digest taken from the first byte.
TextStream openDigested(int unit) {
  TextStream stream = openExisting(unit, runFileName(unit));
  // The digest must start before a reader takes its first record, or the bytes already read would
  // be left out.
  startDigest(stream);
  return stream;
}

// Reads the stream to its end, notes its digest for the stamp check, closes it.
void closeDigested(FinishedRun& run, TextStream& stream, int unit) {
  // The entry added here is what openRunRecords later compares with the stamp. The digest has to
  // be finished before the stream is closed.
  run.inputs.push_back(stampInputOf(runFileName(unit), finishDigest(stream)));
  closeStream(stream);
}

[[noreturn]] void refuseStamp(const std::string& why) {
  stopRun(diag::kNotThisRun, FileName{kRunStampUnit, absolutePath(kRunStampName)}, why);
}

// Stop 116 unless `read` is the input the stamp lists under its name.
void requireStamped(const RunStamp& stamp, const RunStampInput& read) {
  // The first entry of the same name decides: equal size and digest return, anything else stops
  // the run. The refusal after the loop is thus reached when no entry has the name.
  for (const RunStampInput& stamped : stamp.inputs) {
    if (stamped.name != read.name) continue;
    if (stamped.bytes == read.bytes && stamped.digest == read.digest) return;
    std::string seed;
    if (read.name == "simseed") seed = " (the run used seed " + std::to_string(stamp.seed) + ")";
    refuseStamp("  " + read.name + " is not the file the run read" + seed + ": it has " +
                std::to_string(read.bytes) + " bytes now, " + std::to_string(stamped.bytes) +
                " then, or other bytes;\n  it changed after the run, so sequences.readdepth is "
                "not a run of these inputs: run vorlanth again\n");
  }
  refuseStamp("  the stamp lists no " + read.name + "; run vorlanth again\n");
}

RunStamp readRunStamp() {
  if (!exists(kRunStampName)) {
    refuseStamp(
        "  no run has completed in this directory since sequences.readdepth was written (a run\n"
        "  stopped or interrupted, or one by a vorlanth that wrote no stamp): its records may be\n"
        "  an earlier run's or cut short; run vorlanth again\n");
  }
  TextStream stream = openExisting(kRunStampUnit, kRunStampName);
  std::string text;
  std::string_view line;
  // The size is tested before each line is added, so the text can pass 4096 by one line at most. A
  // long file that is no stamp is not read through, and parseRunStamp judges what was gathered.
  while (readRecord(stream, line) && text.size() < 4096) {
    text += line;
    text += '\n';
  }
  closeStream(stream);
  RunStamp stamp;
  if (!parseRunStamp(text, stamp)) refuseStamp("  the file is not a run stamp vorlanth writes\n");
  return stamp;
}

}  // namespace

FinishedRun readFinishedRun(const std::string& directory) {
  // Comes first, since the file names used below are relative to the run directory.
  enterRunDirectory(directory);
  FinishedRun run;
  // Taken before any input is opened and kept in the result, so the lock passes to the caller
  // together with what was read under it.
  run.lock = lockRunDirectory(LockKind::Shared);
  const std::string here = absolutePath(".");
  // Cuts the "/." that the path of "." ends in: "/data/run/." becomes "/data/run".
  // refuseOutputOverRun adds a slash and a file name to this.
  run.directory = here.substr(0, here.size() - 2);

  TextStream options = openDigested(runfile::kOptions);
  const FreeItem modeItem[] = {FreeItem::integer(run.chipTwoMode)};
  readValues(options, modeItem, false);
  closeDigested(run, options, runfile::kOptions);

  TextStream seed = openDigested(runfile::kSeed);
  // The seed is read from the second record, so the first is passed over; the digest still covers
  // it.
  skipRecord(seed);
  const FreeItem seedItem[] = {FreeItem::integer(run.seed)};
  readValues(seed, seedItem, false);
  closeDigested(run, seed, runfile::kSeed);

  TextStream map = openDigested(runfile::kMap);
  run.map = readMarkerMap(map, &run.loci);
  closeDigested(run, map, runfile::kMap);
  TextStream chips = openDigested(runfile::kChips);
  // The table is sized by the chip count of the marker map, so the map has to be read before the
  // chips.
  run.chips = createChipTable(run.map.chipCount);
  readChipTable(chips, run.chips);
  closeDigested(run, chips, runfile::kChips);

  // The model is optional but digested like the other inputs. readModelGiven lets openRunRecords
  // tell a run without a model from one whose model has since gone.
  if (exists(runFileName(runfile::kReadModel))) {
    TextStream model = openDigested(runfile::kReadModel);
    run.readModel = readReadModel(model);
    run.readModelGiven = true;
    closeDigested(run, model, runfile::kReadModel);
  }
  if (exists(runFileName(runfile::kAnimals))) {
    // Opened without a digest and not added to run.inputs, so the stamp is not asked about this
    // table. nextRecordPair compares it with the records entry by entry instead.
    TextStream table = openExisting(runfile::kAnimals, runFileName(runfile::kAnimals));
    run.animals = readAnimalTable(table);
    closeStream(table);
  }
  if (exists(runFileName(runfile::kSites))) {
    TextStream table = openExisting(runfile::kSites, runFileName(runfile::kSites));
    run.sites = readSiteTable(table);
    // A negative count is raised to 0 before the cast; -1 would otherwise turn into a huge
    // unsigned number.
    if (run.sites.size() != static_cast<std::size_t>(std::max(run.map.lociCount, 0))) {
      stopRun(diag::kReadCodeRecord, table,
              "  the table lists " + std::to_string(run.sites.size()) + " sites, the marker map " +
                  std::to_string(run.map.lociCount) + " loci\n");
    }
    closeStream(table);
  }
  return run;
}

RunRecords openRunRecords(const FinishedRun& run) {
  RunRecords records{openExisting(runfile::kGenotypes, runFileName(runfile::kGenotypes)),
                     openExisting(runfile::kReadCodes, runFileName(runfile::kReadCodes)),
                     Store<char>(static_cast<std::size_t>(std::max(run.map.lociCount, 0))),
                     {},
                     0,
                     {}};
  // The stamp is first needed here: readFinishedRun gathers the digests without comparing them, so
  // inputs can be read where no stamp exists.
  const RunStamp stamp = readRunStamp();
  for (const RunStampInput& read : run.inputs) requireStamped(stamp, read);
  // A model the run read must still be there: without it the records would be judged against
  // the plain model.
  for (const RunStampInput& stamped : stamp.inputs) {
    if (stamped.name == runFileName(runfile::kReadModel) && !run.readModelGiven) {
      refuseStamp("  the run read " + stamped.name +
                  ", which is missing now; put it back or run vorlanth again\n");
    }
  }
  // The name is set first because the loop below looks for it; a match then replaces the whole
  // entry with the stamped size and digest.
  records.stampedGenotypes.name = runFileName(runfile::kGenotypes);
  bool listed = false;
  for (const RunStampInput& stamped : stamp.inputs) {
    if (stamped.name == records.stampedGenotypes.name) {
      records.stampedGenotypes = stamped;
      listed = true;
    }
  }
  if (!listed) refuseStamp("  the stamp lists no genotypes.raw; run vorlanth again\n");
  // No record has been read yet, so the digest covers the whole file. It can be compared once the
  // last record is through, in requireStampedGenotypes.
  startDigest(records.genotypes);
  return records;
}

// Puts the one kept entry into a stamp of its own, so that requireStamped can do the comparison.
// That stamp's seed is not set, which does no harm because the seed is used for the simseed
// message alone.
void requireStampedGenotypes(RunRecords& records) {
  const RunStampInput read =
      stampInputOf(records.stampedGenotypes.name, finishDigest(records.genotypes));
  RunStamp stamp;
  stamp.inputs.push_back(records.stampedGenotypes);
  requireStamped(stamp, read);
}

bool nextRecordPair(const FinishedRun& run, RunRecords& records) {
  if (!readRecordPair(records.genotypes, records.readCodes, run.map, run.chips,
                      records.genotypeBuffer, records.codes)) {
    return false;
  }
  // The index is this record's 0-based number, while recordsRead already counts it.
  const std::size_t index = static_cast<std::size_t>(records.recordsRead++);
  if (!run.animals.empty()) {
    const GenotypeRecord& head = records.codes.head;
    // Catches a table that is too short as soon as the surplus record appears. One that is too
    // long shows at the end, in finishRunRecords.
    if (index >= run.animals.size()) {
      refuseReadCodeLine(records.readCodes, "animals.txt lists " +
                                                std::to_string(run.animals.size()) +
                                                " animals, but the run has more records");
    }
    const AnimalEntry& entry = run.animals[index];
    if (entry.id != head.animalId || entry.chip != head.chip ||
        entry.genotypeCount != head.genotypeCount) {
      refuseReadCodeLine(records.readCodes, "the record (animal " + std::to_string(head.animalId) +
                                                ", chip " + std::to_string(head.chip) + ", n " +
                                                std::to_string(head.genotypeCount) +
                                                ") is not the one animals.txt lists on its line " +
                                                std::to_string(index + 2));
    }
  }
  return true;
}

// Call this after nextRecordPair has returned false; a call before that would compare too small a
// record count. The digest is checked first, so a changed genotypes file is reported as such and
// not as a wrong number of animals.
void finishRunRecords(const FinishedRun& run, RunRecords& records) {
  requireStampedGenotypes(records);
  if (records.recordsRead == 0) {
    stopRun(diag::kNoRecords, records.genotypes,
            "  genotypes.raw holds no animal, so the run simulated nothing to check or export\n");
  }
  // Five animals listed and four records read stop here. Without a table there is nothing to
  // compare.
  if (!run.animals.empty() && static_cast<std::size_t>(records.recordsRead) != run.animals.size()) {
    refuseReadCodeLine(records.readCodes, "animals.txt lists " +
                                              std::to_string(run.animals.size()) +
                                              " animals, but the run has " +
                                              std::to_string(records.recordsRead) + " records");
  }
  closeStream(records.genotypes);
  closeStream(records.readCodes);
}

void refuseOutputOverRun(const FinishedRun& run, const FileName& output) {
  std::vector<FileName> runFiles;
  // The inputs, the records, the tables and then the stamp.
  for (const RunFileKind kind :
       {RunFileKind::input, RunFileKind::records, RunFileKind::table, RunFileKind::stamp}) {
    // The table is gone through once for each kind, so the list follows the order of kinds above,
    // whatever order the table has.
    for (const RunFileEntry& entry : runFileTable) {
      if (entry.kind != kind) continue;
      runFiles.push_back(FileName{entry.unit, run.directory + "/" + std::string(entry.name)});
    }
  }
  refuseOutputOverInput(output, runFiles);
}

std::string animalName(const FinishedRun& run, std::size_t index, std::int32_t id) {
  // Without an animal table, or past its end, the numeric id serves as the name.
  if (index < run.animals.size()) return run.animals[index].name;
  return std::to_string(id);
}

}  // namespace vorlanth
