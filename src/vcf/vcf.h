// vorlanth-vcf: a finished run's read counts (and optionally its genotypes) in the forms that
// imputation and peeling software read: VCF with AD, DP, PL and GT (plain, bgzip with a tabix or
// CSI index, BCF), a truth VCF of genotypes.raw, and the AlphaGenes sequence read-count layout.
//
// The library holds the rules (the genotype call, the field list, the site sources and checks,
// the command line) so that tests reach them directly; main.cpp only calls runVcfMain.
//
// Orientation: a genotype character counts copies of the run's counted allele, and a read-code
// pair is (counted-allele reads, other-allele reads). By default the counted allele is written as
// ALT, so the genotype code is the ALT dosage (as plink2 --export A and the AlphaGenes genotype
// files count it); `Counted::Ref` writes it as REF.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "finished/finished_run.h"
#include "finished/region.h"
#include "inputs/inputs.h"

namespace vorlanth::vcf {

enum class Counted { Alt, Ref };

// The files vorlanth-vcf names in diagnostics beyond the run's own (finished_run.h).
inline constexpr int kOutputUnit = 70;  // the VCF or sequence file
inline constexpr int kTruthUnit = 71;   // the truth VCF
inline constexpr int kBimUnit = runfile::kBim;
inline constexpr int kFaiUnit = runfile::kFai;

// One VCF site per locus, loci in map order.
struct Site {
  std::string chromosome;
  std::int64_t position = 0;  // 1-based
  std::string id;
  std::string ref;
  std::string alt;
};

// A missing allele ("." in sites.txt: PLINK allele 0, VCF ALT ".") has no base to write. As ALT
// it is the symbolic <OTHER> (with its ##ALT line), as REF it is N: VCF allows both, and bcftools
// and plink2 read both (plink2 keeps them as the allele names).
inline constexpr std::string_view kUnnamedAllele = "<OTHER>";
inline constexpr std::string_view kUnnamedRef = "N";

// The furthest base a record may reach (POS + length of REF - 1): the reach of a CSI index of
// 14-bit bins over 11 levels, far beyond any genome, and small enough that no sum of a position
// and an allele length overflows.
inline constexpr std::int64_t kMaxSiteEnd = (std::int64_t{1} << 47) - 1;
// BCF stores POS in 32 bits: the furthest position a .bcf can hold (htslib refuses more).
inline constexpr std::int64_t kMaxBcfPosition = INT32_MAX;

// The largest phred-scaled likelihood written. A likelihood of 0 (an error rate of 0 makes the
// wrong homozygote impossible) has no finite phred value; it is written as this cap, and so is
// every larger value. 10^-25.5 relative to the best genotype is below the precision of a double
// next to 1, so no genotype probability a downstream tool forms from PL changes by the cap; it
// is also the cap samtools has always used, so tools expect it.
inline constexpr int kPhredCap = 255;

// The genotype likelihoods of one animal at one locus from its reads: the probability that one
// read shows the ALT allele is e, 1/2 and 1 - e for 0, 1 and 2 ALT copies (e the chip's error
// rate), reads independent.
struct GenotypeCall {
  std::array<int, 3> pl{};     // phred-scaled, best genotype 0, capped at kPhredCap
  std::array<double, 3> gl{};  // log10, best genotype 0, floored at -kPhredCap / 10
  int alt = -1;                // ALT copies of the genotype with PL 0, -1 when not unique
};
GenotypeCall callGenotype(double errorRate, int refReads, int altReads);

// FORMAT fields as written, in the order given.
enum class Field { GT, AD, DP, PL, GL, GQ, GP, DS };
// Parses "GT:AD:DP:PL" (or with commas); false for an unknown or repeated field or an empty list.
// GT comes first whatever its place in the list, as VCF requires.
bool parseFields(std::string_view text, std::vector<Field>& fields);
std::string fieldsText(const std::vector<Field>& fields);  // "GT:AD:DP:PL"
// INFO fields on request: AF (the ALT frequency estimated from the reads) and DP (their sum).
enum class InfoField { AF, DP };
bool parseInfoFields(std::string_view text, std::vector<InfoField>& fields);

// The genotype prior of GP: flat (1/3 each), or Hardy-Weinberg proportions of the ALT frequency
// estimated at the locus from the reads of all animals.
enum class Prior { Flat, Hwe };
// EM steps of the frequency estimate, from 1/2: each step moves the estimate to the mean ALT
// dosage of the animals' posteriors under the last one. The frequency is the one unknown and
// every animal with reads informs it, so a few steps settle it to well within the 4 decimals
// written.
inline constexpr int kFrequencySteps = 10;
// The largest GQ written; a posterior probability of error below 10^-9.95 is written as 99, as
// GQ has been capped by the tools that introduced it.
inline constexpr int kGqCap = 99;

// The likelihoods of 0, 1 and 2 ALT copies relative to the largest (which is 1), as products of
// read probabilities: e^alt (1-e)^ref, (1/2)^(ref+alt), (1-e)^alt e^ref, each power taken by
// repeated multiplication, so that every machine gives the same doubles (no libm function).
std::array<double, 3> relativeLikelihoods(double errorRate, int refReads, int altReads);
// Hardy-Weinberg proportions (1-f)^2, 2f(1-f), f^2 of ALT frequency f; flat: 1/3 each.
std::array<double, 3> genotypePrior(Prior prior, double altFrequency);
// Posterior genotype probabilities: prior times likelihood, over their sum (Bayes' rule).
std::array<double, 3> genotypePosterior(const std::array<double, 3>& likelihood,
                                        const std::array<double, 3>& prior);
// The ALT frequency at one locus by kFrequencySteps EM steps from 1/2 over the relative
// likelihoods of the animals with reads (EM for an allele frequency from genotype likelihoods,
// as Li 2011, Bioinformatics 27:2987, estimates a site frequency from genotype likelihoods);
// 1/2 when no animal has reads.
double estimateAltFrequency(const std::vector<std::array<double, 3>>& likelihoods);
// GQ: the phred-scaled probability that the call is wrong under the posterior, -10 log10(1 -
// GP[call]), rounded to the nearest integer (halves up) and capped at kGqCap. `wrong` is 1 -
// GP[call], given as the sum of the other two posteriors so that no cancellation loses it. The
// rounding compares with a table of 10^(-(q + 1/2) / 10) written to 17 digits, not with libm.
int phredQuality(double wrong);

// What decides the text of a sample entry beyond its reads: the fields, the chip's error rate,
// the orientation, the genotype prior and the --min-gq threshold (0: none).
struct EntryRule {
  std::vector<Field> fields;
  double errorRate = 0.0;
  Counted counted = Counted::Alt;
  std::array<double, 3> prior = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  int minGq = 0;
};
// The entry of one read-code pair (counted reads, other reads), appended to `out`.
void appendEntry(std::string& out, const EntryRule& rule, int countedReads, int otherReads);
// Whether the fields or the threshold need the posterior (GQ, GP, DS, --min-gq).
bool needsPosterior(const std::vector<Field>& fields, int minGq);

// The sample entries of one chip: the text of every read-code pair (counted, other), 0 to 35
// each.
struct EntryTable {
  std::vector<std::string> text;  // index counted * 36 + other
  const std::string& of(int counted, int other) const {
    return text[static_cast<std::size_t>(counted * 36 + other)];
  }
};
EntryTable makeEntryTable(const EntryRule& rule);
EntryTable makeEntryTable(const std::vector<Field>& fields, float errorRate, Counted counted);
// The entry of a locus beyond the animal's record: "./." for GT, "." for every other field.
std::string missingEntry(const std::vector<Field>& fields);

// The truth entry of a genotype character ("0", "1", "2"; anything else "./.").
std::string_view truthEntry(char genotype, Counted counted);

// Valid allele text for REF (A, C, G, T, N, upper or lower case) and for ALT (the same, or a
// symbolic <ID> other than <*>).
bool isBaseAllele(std::string_view allele);
bool isAltAllele(std::string_view allele);
// A name VCF takes as a contig ID (no blanks, commas, angle brackets; not starting with * or =).
bool isContigName(std::string_view name);
// A marker label as a VCF ID: blanks and semicolons (the separator of several IDs) become "_";
// a label with a control or non-ASCII byte (which no reader of the ID column expects) is written
// "." as no ID, as is an empty one.
std::string idText(std::string_view label);

// Sites from the map alone: CHROM the chromosome number, POS the fifth value when positive, else
// the marker number, ID the label, REF and ALT the placeholders given.
std::vector<Site> sitesFromMap(const std::vector<MarkerLocus>& loci, const std::string& ref,
                               const std::string& alt);
// Sites from a PLINK .bim file (chromosome, id, cM, bp, allele 1, allele 2) for the same loci in
// the same order; allele 1 is the counted allele. Stops naming the line when the file does not
// fit.
std::vector<Site> sitesFromBim(const std::string& path, std::int32_t lociCount, Counted counted);
// Stops, naming the first locus out of order, unless every position is above 0, every record
// ends by kMaxSiteEnd, positions do not decrease within a chromosome and each chromosome is one
// block. `unit` and `source` name the file the sites came from.
void checkSiteOrder(const std::vector<Site>& sites, int unit, const std::string& source);

// Contig lengths from a samtools faidx index (name, length, offset, line bases, line width).
struct ContigLength {
  std::string name;
  std::int64_t length = 0;
};
std::vector<ContigLength> readFastaIndex(const std::string& path);
// The contigs of the sites in order of first use, with their lengths from `known` (the .fai;
// none when empty). Stops when a chromosome is not in `known` or a site lies beyond its end.
std::vector<ContigLength> contigsOf(const std::vector<Site>& sites,
                                    const std::vector<ContigLength>& known,
                                    const std::string& faiPath);

// What the command line asks for.
struct Options {
  std::string directory;
  std::string output;  // absolute, "-" for standard output, "" for the default name
  std::string truth;
  std::string bim;
  std::string fai;
  bool sequenceLayout = false;
  std::vector<Field> fields = {Field::GT, Field::AD, Field::DP, Field::PL};
  std::vector<InfoField> info;  // none by default
  // Hardy-Weinberg by default: a flat prior makes GP the normalised likelihoods, which PL already
  // holds; the locus's own frequency is what the reads of one animal cannot tell.
  Prior prior = Prior::Hwe;
  int minGq = 0;
  Counted counted = Counted::Alt;
  std::string ref = "N";
  std::string alt = "<OTHER>";
  bool placeholdersGiven = false;
  int threads = 1;  // readOptions starts it at the processors available
  int level = 1;  // fast: the files are large and quickly remade; 9 packs them tightest
  std::int64_t memoryBytes = std::int64_t{1024} << 20;
  std::int64_t blockLoci = 0;  // loci per pass; 0: as many as memoryBytes holds
  std::string commandLine;     // for the provenance header, one line (see commandLineText)
  bool regionGiven = false;    // --region: only the loci of `region`
  Region region;
};
// Reads the command line; false, with the exit status in `status`, when the program ends at once
// (--help, --version, a usage error).
bool readOptions(int argc, char** argv, Options& options, int& status);
// The arguments as one header line: "vorlanth-vcf ARG ARG ...", every byte outside printable
// ASCII (a line feed would end the header line) written as \xNN and a backslash as \\; the
// thread count (-t N, -tN, --threads N, --threads=N) left out, since it changes no byte.
std::string commandLineText(int argc, char** argv);

// Everything the outputs need to know about the run, read and checked before any is created.
struct VcfRun {
  FinishedRun run;
  std::vector<Site> sites;
  std::vector<ContigLength> contigs;  // in order of first use; length 0 when unknown
  std::vector<AnimalEntry> animals;   // one per record: id, chip, n, and its sample name
  bool placeholders = false;          // REF and ALT are --ref and --alt
  std::string allelesFrom;            // where the alleles come from, for the header
  // The loci written, [firstLocus, lastLocus) in map order: all, or those of --region (one
  // block, as each chromosome is one block of sorted positions).
  std::int32_t firstLocus = 0;
  std::int32_t lastLocus = 0;
};
// The loci [first, last) of `region` among the sites; stops with kEmptyRegion, naming the map,
// when it holds none.
void lociOfRegion(const std::vector<Site>& sites, const Region& region, std::int32_t& first,
                  std::int32_t& last, const std::string& mapPath);
// The run and its sites; with `checkFirst`, every record pair is read and checked before
// anything is written (for standard output, which cannot be taken back).
VcfRun readVcfRun(const Options& options, bool checkFirst);
// Sample names without animals.txt: the animal id; a later record of an id already seen is
// id_2, id_3, ...
std::vector<std::string> sampleNames(const std::vector<std::int32_t>& ids);

// The writers. Every file goes through a temporary name and is renamed into place when whole.
void writeSequenceFile(const VcfRun& run, const Options& options, const std::string& output);
void writeVcfFiles(const VcfRun& run, const Options& options, const std::string& output,
                   const std::string& truthOutput);

// vorlanth-vcf's entry.
int runVcfMain(int argc, char** argv);

}  // namespace vorlanth::vcf
