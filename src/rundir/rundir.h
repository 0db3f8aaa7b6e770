// The run directory: the one table of the files a run directory holds (names, unit numbers,
// header texts), the run stamp, the writers of the run's inputs and tables as vorlanth-import and
// vorlanth-population write them, and the readers of the tables that the finished-run reader
// uses. Every program that names, writes or reads a run file goes through here: the simulator
// (run/), the finished-run reader (finished/) and the two programs that write runs.
//
// Files beside the run that the companions read (a PLINK .bim, a .fai) have their units here too,
// so that each file has one unit number in every program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textio/textio.h"

namespace vorlanth {

// ---------------------------------------------------------------------------------------------
// The file table.

// Units of the run's files (every diagnostic about them names these), and of the files beside a
// run that companions read.
namespace runfile {
inline constexpr int kOptions = 9;
inline constexpr int kSeed = 10;
// The optional read model (never created: a run without one reads by the plain model).
inline constexpr int kReadModel = 11;
inline constexpr int kMap = 20;
inline constexpr int kChips = 21;
inline constexpr int kGenotypes = 30;
inline constexpr int kReadCodes = 60;
inline constexpr int kStamp = 61;
inline constexpr int kAnimals = 62;
inline constexpr int kSites = 63;
inline constexpr int kPedigree = 64;
// vorlanth-population's true phases (vorlanth-vcf's outputs are 70 and 71).
inline constexpr int kHaplotypes = 65;
// Beside the run: a PLINK 1 fileset (vorlanth-import reads it, vorlanth-vcf takes a .bim for its
// sites) and a FASTA index (vorlanth-vcf --fai).
inline constexpr int kBed = 80;
inline constexpr int kBim = 81;
inline constexpr int kFam = 82;
inline constexpr int kFai = 23;
}  // namespace runfile

enum class RunFileKind {
  input,    // one of the simulator's inputs (genotypes.raw is one, and a record file below)
  records,  // the simulator's output
  stamp,    // the run stamp
  table,    // a table of names that vorlanth-import and vorlanth-population write beside a run
  truth,    // vorlanth-population's true haplotypes
  output,   // a file a companion writes into the run directory by default (no unit of its own)
};

struct RunFileEntry {
  int unit;  // -1 for a companion's output: the companion names it by its own output unit
  std::string_view name;
  RunFileKind kind;
};
// In this order: firstRunFile names the first one a directory holds.
inline constexpr RunFileEntry runFileTable[] = {
    {runfile::kOptions, "vorlanth.options", RunFileKind::input},
    {runfile::kSeed, "simseed", RunFileKind::input},
    {runfile::kReadModel, "reads.model", RunFileKind::input},
    {runfile::kMap, "chromosome.data", RunFileKind::input},
    {runfile::kChips, "chips.txt", RunFileKind::input},
    {runfile::kGenotypes, "genotypes.raw", RunFileKind::input},
    {runfile::kReadCodes, "sequences.readdepth", RunFileKind::records},
    {runfile::kAnimals, "animals.txt", RunFileKind::table},
    {runfile::kSites, "sites.txt", RunFileKind::table},
    {runfile::kPedigree, "pedigree.txt", RunFileKind::table},
    {runfile::kHaplotypes, "haplotypes.vcf", RunFileKind::truth},
    {-1, "sequences.vcf", RunFileKind::output},
    {-1, "sequences.vcf.gz", RunFileKind::output},
    {-1, "sequences.vcf.gz.tbi", RunFileKind::output},
    {-1, "sequences.vcf.gz.csi", RunFileKind::output},
    {-1, "sequences.seq", RunFileKind::output},
    {-1, "truth.vcf.gz", RunFileKind::output},
    {-1, "truth.vcf.gz.tbi", RunFileKind::output},
    {-1, "truth.vcf.gz.csi", RunFileKind::output},
    {-1, "vorlanth-qc.svg", RunFileKind::output},
    {-1, "vorlanth-eval.svg", RunFileKind::output},
    {runfile::kStamp, ".vorlanth-run", RunFileKind::stamp},
};
// The file name of a unit of the table (a unit outside it is a fault of the program).
std::string_view runFileName(int unit);

inline constexpr int kRunStampUnit = runfile::kStamp;
inline constexpr std::string_view kRunStampName = ".vorlanth-run";

// The header lines (without their line feed) of the files that have a fixed one.
inline constexpr std::string_view kSeedHeader = "seed";
inline constexpr std::string_view kChipsHeader =
    "chip unused1 unused2 unused3 unused4 read_depth error_rate";
inline constexpr std::string_view kAnimalsHeader = "id\tfamily\tname\tchip\tn";
inline constexpr std::string_view kSitesHeader = "locus\tchrom\tpos\tid\tref\talt";

// ---------------------------------------------------------------------------------------------
// Replacing a run directory as a whole (vorlanth-import, vorlanth-population).

// The names of runFileTable, in its order.
std::span<const std::string_view> runFileNames();
// The first of runFileNames() that `folder` holds (a link counts, whatever it leads to), or ""
// for none (also when the folder does not exist).
std::string firstRunFile(const std::string& folder = ".");
// Stop 77 naming `folder` when it holds a run (firstRunFile) and `force` is not set.
void refuseRunPresent(const std::string& folder, bool force);
// The folders that a run writer created (the run directory and any missing folder above it),
// removed again (when still empty, the deepest first) unless kept: a refused or failed run leaves
// nothing behind.
struct CreatedFolder {
  std::vector<std::string> paths;
  bool keep = false;
  CreatedFolder() = default;
  CreatedFolder(const CreatedFolder&) = delete;
  CreatedFolder& operator=(const CreatedFolder&) = delete;
  ~CreatedFolder();
};
// Makes `out` the run directory to write: creates it and the folders above it when missing (stop
// 30 when one cannot be created; `created` removes them again unless kept), stop 30 when it names
// a file; enters it, takes its lock (stop 123 while another program holds it) and refuses a run
// already there (refuseRunPresent). The lock is held as long as the returned value lives.
DirectoryLock prepareRunDirectory(const std::string& out, bool force, CreatedFolder& created);
// Closes every file of the new run, then commits them, then removes every file of runFileNames()
// that the new run did not write, a link as a link: no file of the old run stays beside the new
// one. Nothing of the old run is touched before the new files are whole and closed, so a run that
// fails before this call leaves the old one as it was. Stop 38 when a file cannot be closed,
// renamed or removed.
void replaceRunFiles(std::span<FileReplacement> files);

// A run file being written under its temporary name through a buffer drained in large writes.
struct RunFileWriter {
  FileReplacement file;
  std::string buffer;
  // Writes the buffer out once it holds a mebibyte or more (or always, when `all`).
  void drain(bool all = false);
};
// Starts run file `unit` of runFileTable (a temporary name beside it in the run directory).
RunFileWriter beginRunFile(int unit);

// ---------------------------------------------------------------------------------------------
// The run stamp: a small file the simulator writes beside sequences.readdepth at the end of a
// run that completed, and removes as soon as a new run has the directory. It records the seed,
// the chip-2 mode, the number of records and, for each of the five input files, its byte count
// and digest as the run read them. The companions (through readFinishedRun) accept
// sequences.readdepth only when a stamp is there and the inputs they read are the ones the stamp
// records: records of a stopped run, of an earlier run, or of other inputs are refused (116)
// instead of being checked or exported as this run's.
//
//   vorlanth run stamp 1
//   seed 4711
//   chip-2 mode 0
//   records 300
//   input vorlanth.options 2 8c1f0d62e63f4d2a
//   ... one "input NAME BYTES DIGEST" line for each of the five inputs, in unit order
struct RunStampInput {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t digest = 0;
};
struct RunStamp {
  std::int32_t seed = 0;
  std::int32_t chipTwoMode = 0;
  std::int64_t records = 0;
  std::vector<RunStampInput> inputs;
};
std::string runStampText(const RunStamp& stamp);
// False when `text` is not a stamp of this form.
bool parseRunStamp(std::string_view text, RunStamp& stamp);
RunStampInput stampInputOf(std::string_view name, const FileDigest& digest);

// ---------------------------------------------------------------------------------------------
// The writers of the run's inputs and tables. Each appends whole lines, line feed included.

// vorlanth.options: the chip-2 mode. simseed: its header, then the seed.
std::string optionsText(std::int64_t chipTwoMode);
std::string seedText(std::int64_t seed);

// chips.txt: its header, then per chip "C 0 0 0 0 DEPTH ERROR". Two ways to write a real:
// `shortest` is the shortest text that reads back as the same double, with a decimal point
// (vorlanth-import, whose depths and error rates come from a user's files); `nineDigits` is
// printf's %.9g (vorlanth-population, whose recorded golden inputs are written so).
enum class RealText { shortest, nineDigits };
struct ChipLine {
  double depth;
  double error;
};
std::string chipTableText(std::span<const ChipLine> chips, RealText reals);

// chromosome.data: a header naming the columns, then per locus "LABEL C M L P K F1 .. FK" (its
// chromosome, its number within the chromosome from 1, its locus number from 1, its position,
// the chip count and one 0/1 flag per chip). The fifth column is "position" when the writer
// knows the loci's positions, "unused" (and every value 0) when it does not.
enum class MapPositions { known, unused };
std::string mapHeader(std::size_t chips, MapPositions positions);
struct MapLocus {
  std::int64_t chromosome;
  std::int64_t marker;  // within the chromosome, from 1
  std::int64_t locus;   // from 1
  std::int64_t position;
};
// The line up to the chip flags (label, the four numbers and the chip count); the caller then
// appends a flag per chip (appendChipFlag) and the line feed.
void appendMapLocus(std::string& out, std::string_view label, const MapLocus& locus,
                    std::size_t chips);
inline void appendChipFlag(std::string& out, bool onChip) { out += onChip ? " 1" : " 0"; }

// genotypes.raw: a record's head, columns 1-10 the animal id, 11-20 its chip, 21-30 its
// genotype count n (each right-aligned, wider when a value needs more columns), 31 blank; the n
// genotype characters follow. putRecordHead writes it at `out` and returns its end (31 bytes for
// values of up to 10 digits).
char* putRecordHead(char* out, std::int64_t id, std::int64_t chip, std::int64_t n);
void appendRecordHead(std::string& out, std::int64_t id, std::int64_t chip, std::int64_t n);

// animals.txt (after kAnimalsHeader): "ID\tFAMILY\tNAME\tCHIP\tN"; family "0" when the source
// has none.
void appendAnimalLine(std::string& out, std::int64_t id, std::string_view family,
                      std::string_view name, std::int64_t chip, std::int64_t n);
// sites.txt (after kSitesHeader): "LOCUS\tCHROM\tPOS\tID\tREF\tALT", ALT the counted allele; a
// missing id or allele is ".".
void appendSiteLine(std::string& out, std::int64_t locus, std::string_view chromosome,
                    std::int64_t position, std::string_view id, std::string_view ref,
                    std::string_view alt);
// pedigree.txt (no header): "ID SIRE DAM SEX GENERATION", a parent not written 0, sex 1 male and
// 2 female.
void appendPedigreeLine(std::string& out, std::int64_t id, std::int64_t sire, std::int64_t dam,
                        int sex, int generation);

// ---------------------------------------------------------------------------------------------
// The readers of the tables.

// One line of animals.txt: the id written to genotypes.raw and the names the user knows the
// animal by. `family` is "0" when the source has none.
struct AnimalEntry {
  std::int32_t id = 0;
  std::string family;
  std::string name;
  std::int32_t chip = 0;
  std::int32_t genotypeCount = 0;
};

// One line of sites.txt: the locus as the user's own data place it. `alt` is the counted allele
// (the genotype code counts its copies); a missing allele is ".".
struct SiteEntry {
  std::string chromosome;
  std::int64_t position = 0;
  std::string id;
  std::string ref;
  std::string alt;
};

// Stop 121 (naming the line) for a header or line not of the table's form: tab-separated fields
// of printable ASCII without blanks, the sites numbered 1, 2, ... in order.
std::vector<AnimalEntry> readAnimalTable(TextStream& stream);
std::vector<SiteEntry> readSiteTable(TextStream& stream);

}  // namespace vorlanth
