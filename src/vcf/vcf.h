// vorlanth-vcf: a finished run's read counts (and optionally its genotypes) in the forms that
// imputation and peeling software read: VCF with AD, DP, PL and GT (plain, bgzip with a tabix or
// CSI index, BCF), a truth VCF of genotypes.raw, and the AlphaGenes sequence read-count layout.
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

#include "inputs/inputs.h"

namespace vorlanth::vcf {

enum class Counted { Alt, Ref };

// One VCF site per locus, loci in map order.
struct Site {
  std::string chromosome;
  std::int64_t position = 0;  // 1-based
  std::string id;
  std::string ref;
  std::string alt;
};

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
enum class Field { GT, AD, DP, PL, GL };
// Parses "GT:AD:DP:PL" (or with commas); false for an unknown or repeated field or an empty list.
bool parseFields(std::string_view text, std::vector<Field>& fields);
std::string fieldsText(const std::vector<Field>& fields);  // "GT:AD:DP:PL"

// The sample entries of one chip: the text of every read-code pair (counted, other), 0 to 35
// each.
struct EntryTable {
  std::vector<std::string> text;  // index counted * 36 + other
  const std::string& of(int counted, int other) const {
    return text[static_cast<std::size_t>(counted * 36 + other)];
  }
};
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

// Sites from the map alone: CHROM the chromosome number, POS the fifth value when positive, else
// the marker number, ID the label, REF and ALT the placeholders given.
std::vector<Site> sitesFromMap(const std::vector<MarkerLocus>& loci, const std::string& ref,
                               const std::string& alt);
// Sites from a PLINK .bim file (chromosome, id, cM, bp, allele 1, allele 2) for the same loci in
// the same order; allele 1 is the counted allele. Stops naming the line when the file does not
// fit.
std::vector<Site> sitesFromBim(const std::string& path, std::int32_t lociCount, Counted counted);
// Stops, naming the first locus out of order, unless every position is above 0 and positions
// do not decrease within a chromosome and each chromosome is one block.
void checkSiteOrder(const std::vector<Site>& sites, const std::string& source);

// Contig lengths from a samtools faidx index (name, length, offset, line bases, line width).
struct ContigLength {
  std::string name;
  std::int64_t length = 0;
};
std::vector<ContigLength> readFastaIndex(const std::string& path);

// vorlanth-vcf's entry.
int runVcfMain(int argc, char** argv);

}  // namespace vorlanth::vcf
