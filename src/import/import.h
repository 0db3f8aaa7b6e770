// vorlanth-import: a run directory from a user's own genotypes, PLINK 1 binary files
// (.bed/.bim/.fam) or VCF/BCF with GT. It writes the five inputs of the simulator, with the
// animals numbered 1, 2, ... and the chromosomes 1 .. C, and the two tables that give the names
// back to every later output: animals.txt (id, family, name, chip, n) and sites.txt (locus,
// chromosome name, position, id, REF, ALT with ALT the counted allele).
//
// Genotypes are held SNP-major in the PLINK 1 .bed coding (2 bits per animal, 4 animals per
// byte, the first animal in the low bits; 00 two copies of the counted allele, 01 missing,
// 10 one copy, 11 none), the .bed itself mapped from its file, a VCF's packed into memory by
// its reader. genotypes.raw is animal-major, so the writer turns the matrix around a block of
// animals at a time: memory is the packed matrix plus one block of records.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textio/textio.h"
#include "rundir/rundir.h"

namespace vorlanth::import {

// The units of the import's input files in diagnostics.
inline constexpr int kBedUnit = runfile::kBed;
inline constexpr int kBimUnit = runfile::kBim;
inline constexpr int kFamUnit = runfile::kFam;
inline constexpr int kVcfUnit = 83;
inline constexpr int kChipFileUnit = 84;

// A genotype record holds at most this many loci (two read-code characters each in a record of
// 2,000,000 characters).
inline constexpr std::int64_t kMaxLoci = 1000000;
// Chips of one run: each is a flag column of chromosome.data.
inline constexpr std::size_t kMaxChips = 100;

struct Animal {
  std::string family = "0";  // the PLINK FID; "0" when the source has none
  std::string name;          // the PLINK IID or the VCF sample name
};

struct Site {
  std::int32_t chromosome = 0;  // index into SiteTable::chromosomes
  std::int64_t position = 0;
  std::string id;   // "." when the source has none
  std::string ref;  // the other allele; "." when missing
  std::string alt;  // the counted allele; "." when missing
};

// The loci in input order. Chromosomes are numbered in order of first appearance; each must be
// one block with positions not decreasing, so that VCF written from the run is sorted.
struct SiteTable {
  std::vector<std::string> chromosomes;
  std::vector<Site> sites;
};
// Appends `site` on chromosome `chromosome`; "" or why the order forbids it (a position below
// the one before on the same chromosome, a chromosome seen before in another block, more than
// kMaxLoci loci).
std::string addSite(SiteTable& table, std::string_view chromosome, Site site);

// A line split at blanks and tabs (a carriage return counts as a blank).
std::vector<std::string_view> splitFields(std::string_view line);
// The whole of a small input file; stop kImportInput when it cannot be read.
std::string readInputFile(int unit, const std::string& path);

// A name the run's tables can hold: one or more printable ASCII bytes, none a blank.
bool isTableName(std::string_view name);
// "" or why the run's programs could not take `site` on `chromosome` as a site of sites.txt
// (vorlanth-vcf exports it under either allele counted): a position of 0, an allele that is not
// a base allele or ".", two alleles that are one, a chromosome name that is no VCF contig name.
std::string runSiteProblem(std::string_view chromosome, const Site& site);
// Stop kRunSite naming the first site of `table` with a runSiteProblem: as "line N" of `source`
// (a .bim, one locus per line) or "record N" (a VCF, one per record), N the locus number.
void checkRunSites(const SiteTable& table, const FileName& source, std::string_view entry);

// ---------------------------------------------------------------------------------------------
// PLINK 1 binary files.

// One .bim line: chromosome, id, centimorgans, position, A1, A2, separated by blanks or tabs.
// A1 is the counted allele; "0" (PLINK's missing allele) becomes ".". Returns "" or why the line
// cannot be read.
std::string parseBimLine(std::string_view line, std::string& chromosome, Site& site);
// One .fam line: FID, IID, father, mother, sex, phenotype. Returns "" or why not.
std::string parseFamLine(std::string_view line, Animal& animal);
// The first three bytes of a .bed, and its size against the counts: "" or why the file is not
// one SNP-major .bed of `loci` x `animals`. `bedSize` is the whole file's size in bytes.
std::string checkBedHeader(std::span<const std::uint8_t> firstBytes, std::uint64_t bedSize,
                           std::int64_t loci, std::int64_t animals, int& diagnostic);

// The genotypes as the writer reads them: `loci` rows of `bytesPerLocus` bytes.
struct PackedGenotypes {
  const std::uint8_t* data = nullptr;
  std::size_t bytesPerLocus = 0;
  std::int64_t loci = 0;
  std::int64_t animals = 0;
};
inline std::size_t packedBytesPerLocus(std::int64_t animals) {
  return static_cast<std::size_t>((animals + 3) / 4);
}

// A mapping (a file read-only, or anonymous memory); unmapped by the destructor.
struct MappedFile {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
};

// What a reader hands the writer.
struct ImportedData {
  std::vector<Animal> animals;
  SiteTable sites;
  PackedGenotypes genotypes;
  MappedFile bed;                    // the .bed, when read from one
  std::vector<std::uint8_t> packed;  // the genotypes of a VCF
};

// Reads PREFIX.fam and PREFIX.bim whole and maps PREFIX.bed; stops (kBedMagic to kImportInput,
// kRunSite) on what does not fit.
void readPlink(const std::string& prefix, ImportedData& data);
// Reads a VCF, .vcf.gz or BCF with GT through htslib; stops kMultiAllelic, kDuplicateAnimal,
// kVcfImport, kVcfCall, kRunSite. Without htslib, a fault of the program (the command line
// refuses --vcf first).
void readVcf(const std::string& path, ImportedData& data);
bool vcfSupported();

// Refuses a second animal of the same name (kDuplicateAnimal).
void checkAnimalNames(const std::vector<Animal>& animals, int unit, const std::string& path);

// ---------------------------------------------------------------------------------------------
// Chips.

struct ChipSpec {
  std::string name;
  double depth = 4.0;
  double error = 0.001;
  std::string panelPath;  // the loci this chip holds, by id; empty: every locus
};
// "NAME=DEPTH:ERROR": "" or why not (depth 0 to 35, error 0 to 1).
std::string parseChipOption(const std::string& text, ChipSpec& chip);

struct ChipPlan {
  std::vector<ChipSpec> chips;
  std::vector<std::int32_t> chipOfAnimal;         // 0-based chip index per animal
  std::vector<std::vector<std::uint8_t>> onChip;  // per chip, per locus 1 or 0; empty: all
};
// The chips of the command line, then, from `depthOf` (animal name, mean depth), one chip per
// distinct depth not already a chip's; animals go to the chips that `chipOf` (animal name, chip
// name) or `depthOf` gives them, the rest to the first chip. Panels are read for the chips that
// have one. Stops kUnknownName on a name that the data or the chips do not have.
ChipPlan planChips(std::vector<ChipSpec> chips, const std::string& chipOf,
                   const std::string& depthOf, const ImportedData& data);

// ---------------------------------------------------------------------------------------------
// The run directory.

// What the command line says of the run directory: where, whether an old run there may be
// replaced, and the values of simseed and vorlanth.options.
struct RunSettings {
  std::string out;
  bool force = false;
  std::int32_t seed = 1;
  std::int32_t mode = 0;
  std::string readsModel;  // --reads-model: its checked text, written as reads.model
};
// A label for chromosome.data: the id when the free-format reader reads it back as one value
// (no separator, quote, slash or asterisk, at most 50 bytes), else chrom:pos when that is, else
// "L" and the locus number.
std::string mapLabel(const SiteTable& table, const Site& site, std::size_t locus);
// Writes the directory: created when missing (and removed again when the import fails), locked,
// refused with kRunPresent when it holds a run and `force` is not set; every file through a
// temporary name, all renamed into place at the end.
void writeRunDirectory(const RunSettings& settings, const ImportedData& data, const ChipPlan& plan);
// Lines of genotypes.raw for animals [first, first + count) into `out`, which must hold
// count * (32 + loci) bytes.
void buildGenotypeLines(const PackedGenotypes& genotypes, const ChipPlan& plan, std::int64_t first,
                        std::int64_t count, char* out);

// Stop kOutputIsInput when one of the run files in `folder` (runFileNames(), which an import
// replaces or, with --force, removes) is one of `inputs`: the name given, or the file a link of
// that name leads to. Call before anything is written.
void refuseInputsInRunFolder(const std::string& folder, std::span<const FileName> inputs);

int runImportMain(int argc, char** argv);

}  // namespace vorlanth::import
