// A finished run, as every companion program reads it (its files, units and tables are those of
// rundir/rundir.h): the options and seed, the marker map with its per-locus facts, the chip
// table, the genotype records paired with their read-code records, and the optional tables a run
// directory may hold (animal names, site coordinates) written by vorlanth-import and
// vorlanth-population.
//
// A companion is this reader and a writer: it opens the run with readFinishedRun, walks the
// records with nextRecordPair, and names animals and sites through the tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inputs/inputs.h"
#include "inputs/read_model_input.h"
#include "records/records.h"
#include "rundir/rundir.h"
#include "textio/textio.h"

namespace vorlanth {

struct FinishedRun {
  // Shared: the run is not rewritten while it is read (stop 123 when a run is being written).
  DirectoryLock lock;
  std::string directory;  // absolute, without a trailing "/"
  std::int32_t chipTwoMode = 0;
  std::int32_t seed = 0;
  MarkerMap map;
  std::vector<MarkerLocus> loci;  // one per locus of the map: label, chromosome, position
  ChipTable chips;
  // The optional tables, empty when the directory has none. When present, animals.txt has one
  // entry per record of genotypes.raw and sites.txt one per locus (checked when read).
  std::vector<AnimalEntry> animals;
  std::vector<SiteEntry> sites;
  // reads.model as the run read it; readModelGiven is false when the directory has none (the
  // plain model).
  bool readModelGiven = false;
  ReadModel readModel;
  // Byte counts and digests of vorlanth.options, simseed, chromosome.data and chips.txt as read
  // here, for the run stamp.
  std::vector<RunStampInput> inputs;
};

// Enters `directory` (the current one when empty; stop 120 when it cannot be entered), takes
// its lock shared (stop 123 while a run writes it) and reads vorlanth.options, simseed,
// chromosome.data, chips.txt and the optional tables. Files are never created (stop 120 for a
// missing one). The record files are opened by openRunRecords.
FinishedRun readFinishedRun(const std::string& directory);

// The two record files read in step: genotypes.raw and sequences.readdepth.
struct RunRecords {
  TextStream genotypes;
  TextStream readCodes;
  Store<char> genotypeBuffer;  // genotypes 1 .. n of the current record
  ReadCodeLine codes;          // the current read-code line; codes.head is the record's head
  std::int64_t recordsRead = 0;
  RunStampInput stampedGenotypes;  // genotypes.raw as the run stamp records it
};
// Opens the record files (stop 120 for a missing one) and checks the run stamp (stop 116): it
// must be there, and vorlanth.options, simseed, chromosome.data and chips.txt must be the files
// the stamped run read. genotypes.raw is checked once it has been read (requireStampedGenotypes).
//
// The stamp vouches for the inputs only: sequences.readdepth itself is checked by its content,
// record by record (stop 121) and by the companion's own checks, so that a changed record is
// named where it is instead of as a changed file.
RunRecords openRunRecords(const FinishedRun& run);
// The next record pair (checked as readRecordPair checks it); false at the end of both files.
// With animals.txt present, the record must match its entry (id, chip, n): stop 121 otherwise.
bool nextRecordPair(const FinishedRun& run, RunRecords& records);
// After the last record: stop 116 when genotypes.raw (read to its end) is not the file the
// stamped run read.
void requireStampedGenotypes(RunRecords& records);
// After the last record pair: requireStampedGenotypes; stop 117 when the run held no record;
// stop 121 when animals.txt lists more animals than the record files held. Closes the files.
void finishRunRecords(const FinishedRun& run, RunRecords& records);

// Stop 115 when `output` leads to one of the run's files (its inputs, records, tables or stamp),
// before anything is written: the companions' outputs never overwrite the run they read.
void refuseOutputOverRun(const FinishedRun& run, const FileName& output);

// The name of the animal of record `index` (0-based): its animals.txt name, or the id as text.
std::string animalName(const FinishedRun& run, std::size_t index, std::int32_t id);

}  // namespace vorlanth
