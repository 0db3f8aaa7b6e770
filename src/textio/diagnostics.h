// The diagnostics of every program: the one table of their numbers, messages and meanings.
//
// A number is part of the programs' interface: it is printed ("zevrik: severe (N): <message>,
// unit U, file F") and it is the exit status. To add one, add its entry to the table and its name
// to namespace diag below, and a row to the README's Diagnostics table (a test holds the README
// to this table). Every number lies between 3 and 125: 0 is success, 1 a failed check and 2 a
// usage error, and from 126 on a status is the shell's (126 not executable, 127 not found,
// 128 + N ended by signal N, 130 a Ctrl-C).
#pragma once

#include <string_view>

namespace vorlanth {

// Maps each diagnostic number to its text at run time, and makes the named constants prove at
// compile time that their number is in the table. Code that stops a run passes a constant from
// diag to stopRun, which has diagnosticMessage look the number up through findDiagnostic and add
// the unit and file when the entry asks for them. The same number then travels in the RunStop to
// diagnosticLine. The table is constant data with no state to set up, so a lookup needs no earlier
// call. The table must stand above listedDiagnostic, and that above the constants, because each is
// evaluated from the one before during compilation.
struct Diagnostic {
  // The key of both lookups. It must be unique: each scan ends at the first match, so a second
  // entry with the same number would compile but its message would never be shown.
  int number;
  // The text after "zevrik: severe (N): " (or "zevrik: error (N): " for the warning), before
  // ", unit U, file F".
  std::string_view message;
  // When it applies, for the reader of the code; the README says it for the user.
  std::string_view when;
  // False for the one message that names no file (memory, which belongs to no stream).
  bool namesFile = true;
};

// An entry with three values keeps namesFile true; only 41 gives the fourth value, false. So
// number 30 on unit 12 with path sites.txt reads "open failure, unit 12, file sites.txt", while 41
// reads "insufficient virtual memory" alone. Neighbouring string literals join without a
// separator, so a text split over lines needs its blank inside the quotes. The lookups scan the
// whole table, so the ascending order serves the reader and not the code.
inline constexpr Diagnostic diagnosticTable[] = {
    {24, "end-of-file during read", "a read without end-of-file branch ran out of input"},
    {30, "open failure", "a file can be neither opened nor created"},
    {38, "error during write", "a write, flush, truncate or close of a file failed"},
    {39, "error during read", "the system refused a read (a directory, an I/O error)"},
    {41, "insufficient virtual memory", "a store of the run, or other memory, cannot be had",
     false},
    {59, "syntax error in list-directed input",
     "free-format input that cannot be split into values"},
    {63, "output conversion error",
     "a warning only, the run goes on: a number too wide for its field is written as asterisks"},
    {64, "input conversion error", "a value that is not a valid integer or real for its place"},
    {66, "output statement overflows record", "an output record buffer cannot be enlarged"},
    {70, "not a SNP-major PLINK .bed file",
     "vorlanth-import: the .bed lacks the magic bytes 6c 1b, or is not SNP-major (byte 3 not 1)"},
    {71, "PLINK .bed size does not match .bim and .fam",
     "vorlanth-import: the .bed is not 3 + loci x ceil(animals / 4) bytes"},
    {72, "line of a PLINK .bim or .fam file cannot be read",
     "vorlanth-import: a line without its six fields, a position that is not an integer, a name "
     "the tables cannot hold, or a file with no line"},
    {73, "loci out of order",
     "vorlanth-import: a position below the one before on its chromosome, a chromosome in two "
     "blocks, or more than 1,000,000 loci"},
    {74, "multi-allelic site", "vorlanth-import: a VCF record with more than one ALT allele"},
    {75, "duplicate animal name", "vorlanth-import: two samples (IIDs) of the same name"},
    {76, "input file cannot be read",
     "vorlanth-import: an input file does not exist or the system refused to read it"},
    {77, "output folder holds a run",
     "vorlanth-import and vorlanth-population: --out holds a run already (an input, an output "
     "or a table of one) and --force was not given"},
    {78, "name not in the data",
     "vorlanth-import: a --chip-of, --panel or --depth-of file names an animal, chip or locus "
     "that the data or the chips do not have, or a line of it cannot be read"},
    {79, "VCF cannot be imported",
     "vorlanth-import: htslib cannot read the VCF or a record, a record holds another number of "
     "samples than the header, GT is not declared (Type=String), or a name the tables cannot hold"},
    {80, "VCF genotype call cannot be imported",
     "vorlanth-import: a GT call with more than two alleles, or an allele index beyond the "
     "record's ALT alleles"},
    {81, "locus cannot be written as a run site",
     "vorlanth-import: a locus that vorlanth-vcf would refuse in sites.txt: position 0, two equal "
     "alleles, an allele not of A, C, G, T, N (ALT also symbolic <ID>), a chromosome name that "
     "cannot be a VCF contig"},
    {85, "result matrix mixes dosages and probabilities",
     "vorlanth-eval: a text matrix with lines of L values and lines of 3L values"},
    {86, "result matrix line has the wrong number of values",
     "vorlanth-eval: a text matrix line with neither one nor three values per locus"},
    {87, "result value out of range",
     "vorlanth-eval: a result value that is not a number, a dosage outside 0..2 or a probability "
     "outside 0..1"},
    {88, "result cannot be read",
     "vorlanth-eval: htslib cannot read the VCF/BCF result, or it has none of GT, DS and GP"},
    {89, "list names no animal or locus of the run",
     "vorlanth-eval: a --samples or --loci line that names no animal or locus of the run"},
    {91, "result is cut short",
     "vorlanth-eval: a bgzip VCF/BCF result without its end-of-file block, or a plain VCF or "
     "text matrix whose last line has no line end"},
    {92, "result probabilities do not sum to 1",
     "vorlanth-eval: a VCF/BCF result's GP whose three values sum to more than 0.02 from 1"},
    {93, "result allele not in its site",
     "vorlanth-eval: a VCF/BCF result's GT allele index above the site's number of ALT alleles"},
    {94, "result scores nothing",
     "vorlanth-eval: no sample or no site of the result matches a scored animal or locus, or "
     "--samples or --loci lists nothing"},
    {95, "result sample names two animals",
     "vorlanth-eval: a result sample (or list line) that is one animal's name and another's id, "
     "without --match"},
    {96, "region holds no locus of the run",
     "vorlanth-vcf, vorlanth-eval: --region names a chromosome or range without any locus"},
    {97, "tallies do not fit the run",
     "vorlanth-eval: a tallies file to merge is not one written for this run and these loci"},
    {98, "cannot allocate memory for the file buffer - out of memory",
     "an input record buffer cannot be enlarged"},
    {100, "too few segregating sites for the chip loci",
     "vorlanth-population: fewer candidate sites segregate in the written animals with the least "
     "minor allele frequency than --loci asks for (unit -1 names the run directory)"},
    {101, "run too large to generate",
     "vorlanth-population: the files of the run would not fit the free space of the folder's file "
     "system, or its haplotypes the memory (unit -1 names the run directory)"},
    {102, "unknown read model setting",
     "a line of reads.model names no setting of the read model, or names one a second time"},
    {103, "read model value out of range",
     "a reads.model value is not a number in its setting's range, or haploid_chromosome is set "
     "and pedigree.txt, which gives the sexes, is missing or cannot be read"},
    {104, "heterozygous genotype at a haploid locus",
     "a male (pedigree.txt) has genotype 1 at a locus of reads.model's haploid_chromosome"},
    {105, "cannot rewind file", "a file that must be read twice cannot be rewound"},
    {110, "no marker record in file", "chromosome.data holds a header and no record"},
    {111, "genotype count out of range", "a genotype record's n is above the map's loci"},
    {112, "chip not in the chip table",
     "a genotype record names a chip that chips.txt does not list"},
    {113, "genotype character outside 0, 1, 2, 5", "a genotype character is not 0, 1, 2 or 5"},
    {114, "chip read depth cannot be sampled",
     "a chip's mean depth is not a number or above the Poisson sampler's largest mean"},
    {115, "output file is an input of the run",
     "an output name leads to the same file (device and inode) as a file the program reads"},
    {116, "no finished run of these inputs",
     "the companions: the run stamp is missing (the last run did not complete) or records other "
     "input files than those in the directory now"},
    {117, "run holds no records",
     "the companions: genotypes.raw and sequences.readdepth hold no record to check or export"},
    {118, "output files are one file",
     "vorlanth-vcf: -o and --truth name one file (the same device and inode under two names)"},
    {119, "chip error rate outside 0 to 1",
     "vorlanth-vcf: chips.txt gives a listed chip an error rate that is no probability"},
    {120, "no such file",
     "vorlanth-qc and vorlanth-vcf: a file they need does not exist (they never create one); "
     "vorlanth-population and vorlanth-import: the --reads-model file does not exist"},
    {121, "read-code record does not match",
     "vorlanth-qc and vorlanth-vcf: a line of sequences.readdepth is not one the simulator "
     "writes, or does not match its genotype record or the marker map"},
    {122, "input record too long",
     "an input line longer than any line its file can meaningfully hold (see kMaxLineLength)"},
    {123, "another run holds the directory",
     "another process holds the run directory's lock (one run per directory at a time)"},
    {124, "internal error",
     "a fault of the program itself (an exception no stop describes): the run ends as after any "
     "stop, with the records simulated so far whole"},
    {125, "loci cannot be written as VCF sites",
     "vorlanth-vcf: positions out of order, a .bim or .fai file that does not fit the marker map"},
};

// The entry of `number`; nullptr for a number that is not in the table.
inline const Diagnostic* findDiagnostic(int number) {
  // Bound by reference because the address of the entry is returned; a copy made by the loop would
  // be gone once the function ends.
  for (const Diagnostic& entry : diagnosticTable) {
    // The pointer leads into the table itself, which lasts as long as the program, so callers may
    // keep it and never free it.
    if (entry.number == number) return &entry;
  }
  // Callers must allow for this when the number is a plain int. diagnosticMessage then writes "run
  // stopped" and still adds unit and file, as there is no entry to say otherwise. outOfMemoryStop
  // dereferences the result directly, which holds because kOutOfMemory could not have compiled
  // without its entry.
  return nullptr;
}

// A number of the table: naming one that is not there does not compile.
consteval int listedDiagnostic(int number) {
  // Repeats the scan of findDiagnostic, which cannot be called here: it is not constexpr, and a
  // consteval function must be evaluated entirely by the compiler.
  for (const Diagnostic& entry : diagnosticTable) {
    // Hands the number back unchanged, so a constant equals the number that is printed and costs
    // nothing at run time.
    if (entry.number == number) return number;
  }
  // Never thrown in a running program. Reaching a throw ends constant evaluation, which the
  // compiler reports as an error: listedDiagnostic(40) passes every entry without a match, arrives
  // here and stops the build.
  throw "the number is not in diagnosticTable";
}

// The numbers by name, for the code that stops a run.
namespace diag {
// The check proves that a number is listed, not that the name suits it. Changing 24 to 30 here
// would still compile and give the wrong message, so a renumbered entry and its constant must be
// changed together.
inline constexpr int kEndOfFile = listedDiagnostic(24);
inline constexpr int kOpenFailure = listedDiagnostic(30);
inline constexpr int kWriteFailure = listedDiagnostic(38);
inline constexpr int kReadFailure = listedDiagnostic(39);
// Its message carries no unit or file, unlike 66 and 98, which also concern memory but belong to
// the buffer of one file and therefore name it.
inline constexpr int kOutOfMemory = listedDiagnostic(41);
inline constexpr int kSyntax = listedDiagnostic(59);
// The warning among the stops: warnRun writes it as "zevrik: error (63): ..." and returns to its
// caller, where stopRun would throw a RunStop.
inline constexpr int kOutputConversion = listedDiagnostic(63);
inline constexpr int kConversion = listedDiagnostic(64);
inline constexpr int kRecordOverflow = listedDiagnostic(66);
inline constexpr int kBedMagic = listedDiagnostic(70);
// With 10 animals and 1000 loci, each locus takes ceil(10 / 4) = 3 bytes, so the size that fits is
// 3 + 1000 x 3 = 3003 bytes.
inline constexpr int kBedSize = listedDiagnostic(71);
inline constexpr int kPlinkLine = listedDiagnostic(72);
// Only a position below its predecessor counts as out of order: 500, 500 is accepted by this rule,
// 500, 499 is not.
inline constexpr int kLociOrder = listedDiagnostic(73);
inline constexpr int kMultiAllelic = listedDiagnostic(74);
inline constexpr int kDuplicateAnimal = listedDiagnostic(75);
// A missing input of the import ends with this number, except for the --reads-model file, which
// has kMissingInput.
inline constexpr int kImportInput = listedDiagnostic(76);
inline constexpr int kRunPresent = listedDiagnostic(77);
inline constexpr int kUnknownName = listedDiagnostic(78);
inline constexpr int kVcfImport = listedDiagnostic(79);
inline constexpr int kVcfCall = listedDiagnostic(80);
inline constexpr int kRunSite = listedDiagnostic(81);
inline constexpr int kResultForm = listedDiagnostic(85);
// For 100 loci a line may hold 100 or 300 values, and 200 belongs here. Lines of 100 and lines of
// 300 in one matrix are kResultForm instead.
inline constexpr int kResultValueCount = listedDiagnostic(86);
inline constexpr int kResultValue = listedDiagnostic(87);
inline constexpr int kResultUnreadable = listedDiagnostic(88);
inline constexpr int kListEntry = listedDiagnostic(89);
inline constexpr int kResultCutShort = listedDiagnostic(91);
// The three values 0.33, 0.33, 0.33 sum to 0.99 and pass; 0.50, 0.30, 0.17 sum to 0.97, which is
// 0.03 from 1, and stop the run.
inline constexpr int kResultProbabilitySum = listedDiagnostic(92);
// Allele index 0 is the reference and the ALT alleles count from 1, so a site with one ALT allele
// admits 0 and 1, and 2 is above it.
inline constexpr int kResultAllele = listedDiagnostic(93);
inline constexpr int kResultScoresNothing = listedDiagnostic(94);
inline constexpr int kResultSampleAmbiguous = listedDiagnostic(95);
inline constexpr int kEmptyRegion = listedDiagnostic(96);
inline constexpr int kTalliesMismatch = listedDiagnostic(97);
inline constexpr int kReadBufferMemory = listedDiagnostic(98);
// No single file is at fault here or in kRunTooLarge, yet their entries keep namesFile true, so
// the message still ends in a unit and a path: -1 and the run directory.
inline constexpr int kTooFewSegregatingSites = listedDiagnostic(100);
inline constexpr int kRunTooLarge = listedDiagnostic(101);
inline constexpr int kModelSetting = listedDiagnostic(102);
inline constexpr int kModelValue = listedDiagnostic(103);
inline constexpr int kHaploidHeterozygote = listedDiagnostic(104);
inline constexpr int kRewindFailure = listedDiagnostic(105);
inline constexpr int kNoMarkerRecord = listedDiagnostic(110);
// An n equal to the number of loci in the map is still in range: with 50 loci, 50 passes and 51
// stops.
inline constexpr int kGenotypeCount = listedDiagnostic(111);
inline constexpr int kUnknownChip = listedDiagnostic(112);
inline constexpr int kGenotypeCode = listedDiagnostic(113);
inline constexpr int kChipMean = listedDiagnostic(114);
inline constexpr int kOutputIsInput = listedDiagnostic(115);
inline constexpr int kNotThisRun = listedDiagnostic(116);
inline constexpr int kNoRecords = listedDiagnostic(117);
inline constexpr int kVcfSameFile = listedDiagnostic(118);
inline constexpr int kVcfErrorRate = listedDiagnostic(119);
// Also the stop that enterRunDirectory declares for a run directory that cannot be entered.
inline constexpr int kMissingInput = listedDiagnostic(120);
inline constexpr int kReadCodeRecord = listedDiagnostic(121);
inline constexpr int kLineTooLong = listedDiagnostic(122);
inline constexpr int kDirectoryBusy = listedDiagnostic(123);
inline constexpr int kInternalError = listedDiagnostic(124);
// The highest number a diagnostic may have, so a new one must take a gap lower down, such as 82 to
// 84, 90, 99 or 106 to 109.
inline constexpr int kVcfSites = listedDiagnostic(125);
}  // namespace diag

}  // namespace vorlanth
