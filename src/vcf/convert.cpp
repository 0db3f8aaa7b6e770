// vorlanth-vcf: a finished run in the forms of imputation and peeling software.
//
// The read-code file is animal-major (one line per animal) and VCF is locus-major (one line per
// locus), so the counts are turned around in memory: 2 bytes per animal and locus (counted-allele
// reads, other-allele reads; 255 where the animal's record does not reach the locus), and one
// more for the genotype when a truth VCF is asked for. When the whole file does not fit the
// memory budget (--memory, 1024 MiB by default), the loci are taken in blocks that do, with one
// more pass over the run's files per block. The sequence layout is animal-major itself and is
// written in one pass.
#include <htslib/vcf.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "inputs/inputs.h"
#include "records/records.h"
#include "textio/command_line.h"
#include "textio/textio.h"
#include "vcf/output.h"
#include "vcf/vcf.h"

namespace vorlanth::vcf {

namespace {

constexpr int kOutputUnit = 70;  // the unit diagnostics name for the VCF or sequence file
constexpr int kTruthUnit = 71;   // and for the truth VCF
// Cannot be mistaken for a read count: the entry tables hold 36 x 36 texts, so a count stored
// beside this mark must lie in 0 to 35.
constexpr std::uint8_t kNotCovered = 255;

constexpr const char* kDescription =
    "Writes the read counts of a finished vorlanth run (in DIRECTORY, by default the current\n"
    "one) for imputation and peeling software: as VCF 4.2, one record per locus of\n"
    "chromosome.data and one sample per record of sequences.readdepth (named by the animal id;\n"
    "a later record of the same id is id_2, id_3, ...), or as a sequence read-count file.\n"
    "The run must be whole: sequences.readdepth is checked against genotypes.raw first.\n"
    "\n"
    "The counted allele (whose copies the genotype code counts) is ALT unless --counted ref,\n"
    "so the genotype code 0/1/2 is the ALT dosage. FORMAT fields: GT (the genotype of the\n"
    "highest likelihood; ./. at depth 0 or when two genotypes tie), AD (REF reads, ALT reads),\n"
    "DP, PL (phred-scaled binomial likelihoods, a read showing ALT with probability e, 1/2,\n"
    "1 - e for 0, 1, 2 ALT copies, e the error rate of the animal's chip; capped at 255) and\n"
    "GL (log10 likelihoods, floored at -25.5). Loci beyond an animal's record are missing.\n";

constexpr const char* kEpilogue =
    "Without --bim, CHROM is the chromosome number, POS the map's fifth value when positive,\n"
    "else the marker number, and ID the label. Positions must be above 0 and sorted within\n"
    "each chromosome, each chromosome one block of loci.\n";

// readOptions fills this and the writers then read it as const. An empty output means the default
// name, which convert chooses; an empty truth, bim or fai means the option was not given.
struct Options {
  std::string directory;
  std::string output;
  std::string truth;
  std::string bim;
  std::string fai;
  bool sequenceLayout = false;
  std::vector<Field> fields = {Field::GT, Field::AD, Field::DP, Field::PL};
  Counted counted = Counted::Alt;
  std::string ref = "N";
  std::string alt = "<OTHER>";
  // Set by --ref and --alt whatever their value, so that giving the default text together with
  // --bim is refused too.
  bool placeholdersGiven = false;
  int threads = 1;
  int level = 1;  // fast: the files are large and quickly remade; 9 packs them tightest
  // Budget for the two count arrays in writeVcfFiles alone; entry texts, headers and line buffers
  // come on top of it.
  std::int64_t memoryBytes = std::int64_t{1024} << 20;
  std::int64_t blockLoci = 0;  // loci per pass; 0: as many as memoryBytes holds
  std::string commandLine;
};

// One record of the run as both files have it.
struct Animal {
  std::int32_t id = 0;
  std::int32_t chip = 0;
  // Loci with a 0-based index below this are covered by the record; the rest are written as
  // missing, or as 0 0 in the sequence layout.
  std::int32_t genotypeCount = 0;
};

// Sample names are the animal ids; a later record of an id already seen is named id_2, id_3, ...
std::vector<std::string> sampleNames(const std::vector<Animal>& animals) {
  std::unordered_map<std::int32_t, int> seen;
  std::vector<std::string> names;
  names.reserve(animals.size());
  for (const Animal& animal : animals) {
    // A new key starts at 0, so the first record of an id gives 1 and keeps the bare name. Ids 7,
    // 9, 7 become 7, 9 and 7_2. A plain integer has no underscore, so a suffixed name cannot
    // collide with another animal's id.
    const int times = ++seen[animal.id];
    std::string name = std::to_string(animal.id);
    if (times > 1) {
      name += '_';
      name += std::to_string(times);
    }
    names.push_back(std::move(name));
  }
  return names;
}

// Everything the outputs need to know about the run, read and checked before any is created.
struct Run {
  std::int32_t seed = 0;
  std::int32_t chipTwoMode = 0;
  MarkerMap map;
  ChipTable chips;
  // One site per locus in map order, so a locus index is also the index here.
  std::vector<Site> sites;
  std::vector<ContigLength> contigs;  // in order of first use; length 0 when unknown
  std::vector<Animal> animals;
  // Parallel to animals: names[a] belongs to animals[a], and both follow the record order of the
  // run's files.
  std::vector<std::string> names;
};

// Formats twice: the first snprintf writes nothing and returns the length, the second fills a
// string of that size. The values go through C varargs, so their types must match the format and
// strings are passed as c_str().
std::string headerText(const char* format, auto... values) {
  // The length leaves out the closing null; the second call passes size + 1 because that null
  // lands on the string's own terminator.
  const int size = std::snprintf(nullptr, 0, format, values...);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, format, values...);
  return text;
}

// Frees the htslib header on scope exit. It must not be copied, since two owners would destroy the
// same header. Mode "w" makes htslib start the header with its fileformat line, so buildHeader
// does not add one.
struct HeaderOwner {
  bcf_hdr_t* header = bcf_hdr_init("w");
  ~HeaderOwner() {
    if (header) bcf_hdr_destroy(header);
  }
};

void appendHeaderLine(bcf_hdr_t* header, const std::string& line, const std::string& output) {
  if (bcf_hdr_append(header, line.c_str()) != 0) {
    stopRun(diag::kWriteFailure, FileName{kOutputUnit, output},
            "  the header line " + line + " cannot be added\n");
  }
}

// The header of the VCF or the truth VCF: provenance, orientation, contigs, FORMAT, samples.
void buildHeader(bcf_hdr_t* header, const Run& run, const Options& options,
                 const std::vector<Field>& fields, bool truth, const std::string& output) {
  auto add = [&](const std::string& line) { appendHeaderLine(header, line, output); };
  add("##source=vorlanth-vcf " VORLANTH_VERSION);
  add("##vorlanth-vcfCommand=" + options.commandLine);
  add(headerText("##vorlanthSeed=%d", run.seed));
  add(headerText("##vorlanthChipTwoMode=%d", run.chipTwoMode));
  // Chip numbers start at 1 while the table's arrays start at 0, hence c - 1. Numbers that the
  // chip table does not list get no line.
  for (std::int32_t c = 1; c <= run.chips.capacity; ++c) {
    const auto entry = static_cast<std::size_t>(c - 1);
    if (!run.chips.listed[entry]) continue;
    add(headerText("##vorlanthChip=<ID=%d,Depth=%.2f,ErrorRate=%.6f>", c,
                   static_cast<double>(run.chips.readDepth[entry]),
                   static_cast<double>(run.chips.errorRate[entry])));
  }
  const bool altCounted = options.counted == Counted::Alt;
  add(std::string("##vorlanthAlleles=\"") +
      (altCounted ? "ALT is the counted allele: the genotype code of genotypes.raw is the ALT "
                    "dosage"
                  : "REF is the counted allele: the genotype code of genotypes.raw is the REF "
                    "dosage") +
      (options.bim.empty() ? "; REF and ALT are placeholders\""
                           : "; alleles from the .bim file, "
                             "allele 1 counted\""));
  // A symbolic ALT is declared by its ID without the brackets: <OTHER> has 7 characters, and the 5
  // from index 1 are OTHER. A base such as T needs no declaration. front() relies on readOptions
  // having refused an empty --alt.
  if (options.bim.empty() && options.alt.front() == '<') {
    add("##ALT=<ID=" + options.alt.substr(1, options.alt.size() - 2) +
        ",Description=\"Placeholder for the allele REF does not name\">");
  }
  // Must follow the order of run.contigs, because writeVcfFiles passes an index into that vector
  // with each record. A length of 0 stands for unknown and is left out of the line.
  for (const ContigLength& contig : run.contigs) {
    add(contig.length > 0 ? headerText("##contig=<ID=%s,length=%lld>", contig.name.c_str(),
                                       static_cast<long long>(contig.length))
                          : "##contig=<ID=" + contig.name + ">");
  }
  // The genotype code counts the counted allele. If that is REF, code 2 means two REF copies and
  // so 0 ALT copies, which truthEntry writes as 0/0.
  const char* dosage = altCounted ? "the genotype code" : "2 minus the genotype code";
  for (Field field : fields) {
    switch (field) {
      case Field::GT:
        add(truth ? headerText("##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype of "
                               "genotypes.raw (ALT copies: %s)\">",
                               dosage)
                  : "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype of the highest "
                    "likelihood; missing at depth 0 or on a tie\">");
        break;
      case Field::AD:
        add("##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Reads of REF and of ALT\">");
        break;
      case Field::DP:
        add("##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">");
        break;
      // Number=G asks for one value per genotype: with two alleles that is three, in the order
      // 0/0, 0/1, 1/1 in which appendEntry writes them.
      case Field::PL:
        add(
            headerText("##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Phred-scaled "
                       "genotype likelihoods from the reads (binomial; a read shows ALT with "
                       "probability e, 0.5, 1-e for 0, 1, 2 ALT copies, e the chip's error "
                       "rate), capped at %d\">",
                       kPhredCap));
        break;
      case Field::GL:
        // The floor is the PL cap divided by 10, since PL is -10 times the log10 likelihood: a cap
        // of 255 gives -25.5.
        add(
            headerText("##FORMAT=<ID=GL,Number=G,Type=Float,Description=\"Log10 genotype "
                       "likelihoods from the reads, best 0, floored at -%.1f\">",
                       kPhredCap / 10.0));
        break;
    }
  }
  // Keeps the chip and record length of each sample, which the sample name alone does not tell.
  for (std::size_t a = 0; a < run.animals.size(); ++a) {
    add(headerText("##SAMPLE=<ID=%s,Chip=%d,Genotypes=%d>", run.names[a].c_str(),
                   run.animals[a].chip, run.animals[a].genotypeCount));
  }
  // This order fixes the sample columns, and the record loops write their entries by the same
  // index. htslib refuses a repeated sample name, which is why sampleNames makes them distinct.
  for (const std::string& name : run.names) {
    if (bcf_hdr_add_sample(header, name.c_str()) != 0) {
      appendHeaderLine(header, "sample " + name, output);
    }
  }
  // htslib needs this after lines or samples are added, so that its lookup tables match the header
  // before it is written or used.
  if (bcf_hdr_sync(header) != 0) appendHeaderLine(header, "samples", output);
}

// Reads and checks everything: options file, seed, map, chip table, sites, and both record
// files in step. Nothing is written before this returns.
Run readRun(const Options& options) {
  Run run;
  TextStream optionsStream = openExisting(9, "vorlanth.options");
  const FreeItem modeItem[] = {FreeItem::integer(run.chipTwoMode)};
  readValues(optionsStream, modeItem, false);
  closeStream(optionsStream);
  TextStream seedStream = openExisting(10, "simseed");
  // The seed is taken from the second record, so the first is passed over.
  skipRecord(seedStream);
  const FreeItem seedItem[] = {FreeItem::integer(run.seed)};
  readValues(seedStream, seedItem, false);
  closeStream(seedStream);

  // The simulator's readers, so that loci and chips are what the run took them to be.
  TextStream mapStream = openExisting(20, "chromosome.data");
  std::vector<MarkerLocus> loci;
  // Yields two things: the map that the record readers need and the locus list from which sites
  // are built when there is no .bim file. The chip table below is sized from the map, so the map
  // has to come first.
  run.map = readMarkerMap(mapStream, &loci);
  TextStream chipStream = openExisting(21, "chips.txt");
  run.chips = createChipTable(run.map.chipCount);
  readChipTable(chipStream, run.chips);
  closeStream(chipStream);

  // Both branches end in the same order check, with the file at fault named in its diagnostic. The
  // contig list and the walk over it below rely on that check having passed.
  if (options.bim.empty()) {
    run.sites = sitesFromMap(loci, options.ref, options.alt);
    checkSiteOrder(run.sites, mapStream.path);
  } else {
    run.sites = sitesFromBim(options.bim, run.map.lociCount, options.counted);
    checkSiteOrder(run.sites, options.bim);
  }
  closeStream(mapStream);

  std::vector<ContigLength> known;
  if (!options.fai.empty()) known = readFastaIndex(options.fai);
  std::unordered_map<std::string, std::int64_t> lengthOf;
  // emplace keeps the first length if the index lists a name twice.
  for (const ContigLength& contig : known) lengthOf.emplace(contig.name, contig.length);
  // Comparing with the last contig alone is enough because the loci of a chromosome form one
  // block: chromosomes 1, 1, 2 give the contigs 1 and 2. A chromosome that came back later would
  // be listed a second time.
  for (std::size_t i = 0; i < run.sites.size(); ++i) {
    const Site& site = run.sites[i];
    if (!run.contigs.empty() && run.contigs.back().name == site.chromosome) continue;
    ContigLength contig{site.chromosome, 0};
    if (!options.fai.empty()) {
      const auto at = lengthOf.find(site.chromosome);
      if (at == lengthOf.end()) {
        stopRun(diag::kVcfSites, FileName{23, options.fai},
                "  chromosome " + site.chromosome + " (locus " + std::to_string(i + 1) +
                    ") is not in the index of the reference\n");
      }
      contig.length = at->second;
    }
    run.contigs.push_back(std::move(contig));
  }
  if (!options.fai.empty()) {
    // Walks sites and contigs in step. The contigs were made from these same sites, so the first
    // site belongs to contig 0 and each change of name means the next one.
    std::size_t contig = 0;
    for (std::size_t i = 0; i < run.sites.size(); ++i) {
      if (run.sites[i].chromosome != run.contigs[contig].name) ++contig;
      // Positions are 1-based, so the last base is still inside: with length 1000, position 1000
      // passes and 1001 stops the run.
      if (run.sites[i].position > run.contigs[contig].length) {
        stopRun(diag::kVcfSites, FileName{23, options.fai},
                "  locus " + std::to_string(i + 1) + " (" + run.sites[i].id + ") lies at " +
                    std::to_string(run.sites[i].position) + ", beyond the end of chromosome " +
                    run.sites[i].chromosome + " (" + std::to_string(run.contigs[contig].length) +
                    ")\n");
      }
    }
  }

  // The whole run, checked as vorlanth-qc checks it: a foreign or interrupted sequences.readdepth
  // is refused before anything is written.
  TextStream genotypes = openExisting(30, "genotypes.raw");
  TextStream readCodes = openExisting(60, "sequences.readdepth");
  // The clamp keeps a negative count from turning into a huge unsigned size.
  Store<char> genotypeBuffer(static_cast<std::size_t>(std::max(run.map.lociCount, 0)));
  ReadCodeLine codes;
  // Checks the two files record against record until they end. The number of animals found here is
  // the number of records the writers later insist on.
  while (readRecordPair(genotypes, readCodes, run.map, run.chips, genotypeBuffer, codes)) {
    run.animals.push_back({codes.head.animalId, codes.head.chip, codes.head.genotypeCount});
  }
  closeStream(genotypes);
  closeStream(readCodes);
  run.names = sampleNames(run.animals);
  return run;
}

// The sequence read-count layout: per animal a line of REF reads and a line of ALT reads.
void writeSequenceFile(const Run& run, const Options& options, const std::string& output) {
  // Any name other than - gives plain text whatever its ending; readOptions checks the ending of
  // -o for the VCF layout alone.
  OutputFile out(output, output == "-" ? OutputForm::StandardOutput : OutputForm::Plain,
                 kOutputUnit, 1);
  TextStream genotypes = openExisting(30, "genotypes.raw");
  TextStream readCodes = openExisting(60, "sequences.readdepth");
  Store<char> genotypeBuffer(static_cast<std::size_t>(std::max(run.map.lociCount, 0)));
  ReadCodeLine codes;
  std::string refLine, altLine;
  const bool altCounted = options.counted == Counted::Alt;
  for (std::size_t a = 0; a < run.animals.size(); ++a) {
    // readRun has already counted this many records, so running out here means the files are no
    // longer what was checked. The run then stops before commit.
    if (!readRecordPair(genotypes, readCodes, run.map, run.chips, genotypeBuffer, codes)) {
      stopRun(diag::kEndOfFile, readCodes);
    }
    refLine = run.names[a];
    altLine = run.names[a];
    const auto n = static_cast<std::size_t>(std::max(codes.head.genotypeCount, 0));
    for (std::size_t i = 0; i < static_cast<std::size_t>(run.map.lociCount); ++i) {
      // These zeros stay for loci beyond the animal's record, so both lines have one number per
      // locus of the map.
      int counted = 0, other = 0;
      if (i < n) {
        // Codes lie in pairs, counted allele first: locus 3 (0-based) has its counted reads at
        // index 6 and its other reads at index 7.
        counted = countOf(codes.codes[2 * i]);
        other = countOf(codes.codes[2 * i + 1]);
      }
      refLine += ' ';
      // With 4 counted and 1 other reads, ALT counted puts 1 on the REF line and 4 on the ALT
      // line; REF counted swaps them.
      refLine += std::to_string(altCounted ? other : counted);
      altLine += ' ';
      altLine += std::to_string(altCounted ? counted : other);
    }
    out.writeLine(refLine);
    out.writeLine(altLine);
  }
  closeStream(genotypes);
  closeStream(readCodes);
  out.finish(false);
  out.commit();
}

// The VCF and the truth VCF (either may be absent), block of loci by block of loci.
void writeVcfFiles(const Run& run, const Options& options, const std::string& output,
                   const std::string& truthOutput) {
  std::unique_ptr<OutputFile> vcf, truth;
  HeaderOwner vcfHeader, truthHeader;
  if (!output.empty()) {
    OutputForm form{};
    // The result is not looked at: names from the command line passed the same test in
    // readOptions, and the default name ends in .vcf.gz.
    vcfFormOf(output, form);
    vcf = std::make_unique<OutputFile>(output, form, kOutputUnit, options.threads, options.level);
    buildHeader(vcfHeader.header, run, options, options.fields, false, output);
    vcf->writeHeader(vcfHeader.header);
  }
  if (!truthOutput.empty()) {
    OutputForm form{};
    vcfFormOf(truthOutput, form);
    truth =
        std::make_unique<OutputFile>(truthOutput, form, kTruthUnit, options.threads, options.level);
    buildHeader(truthHeader.header, run, options, {Field::GT}, true, truthOutput);
    truth->writeHeader(truthHeader.header);
  }

  // The entry texts of each chip that an animal uses.
  std::vector<EntryTable> tables(static_cast<std::size_t>(std::max(run.chips.capacity, 0)));
  // Points into tables, which must therefore not be resized from here on. Filling an element later
  // leaves its address unchanged.
  std::vector<const EntryTable*> tableOf(run.animals.size());
  for (std::size_t a = 0; a < run.animals.size(); ++a) {
    const auto entry = static_cast<std::size_t>(run.animals[a].chip - 1);
    // Without a VCF the tables stay empty; the pointers are still set, but the truth loop does not
    // follow them.
    if (vcf && tables[entry].text.empty()) {
      tables[entry] = makeEntryTable(options.fields, run.chips.errorRate[entry], options.counted);
    }
    tableOf[a] = &tables[entry];
  }
  // For GT:AD:DP:PL this is ./.:.:.:. and serves each animal whose record ends before the locus.
  const std::string missing = missingEntry(options.fields);
  const std::string format = fieldsText(options.fields);

  // Loci per pass: as many as the budget holds.
  const std::size_t animals = run.animals.size();
  const std::int32_t lociCount = std::max(run.map.lociCount, 0);
  const std::int64_t bytesPerEntry = (vcf ? 2 : 0) + (truth ? 1 : 0);
  // With 10000 animals and both files, a locus takes 3 x 10000 = 30000 bytes, so 1024 MiB holds
  // 35791 loci per pass. The lower bound of 1 avoids a division by zero when the run has no
  // animals.
  const std::int64_t perLocus =
      std::max<std::int64_t>(bytesPerEntry * static_cast<std::int64_t>(animals), 1);
  const std::int64_t wanted =
      options.blockLoci > 0 ? options.blockLoci : options.memoryBytes / perLocus;
  // At least one locus is taken even if it exceeds the budget, or the loop over blocks would not
  // advance. The upper bound is kept at 1 or more because clamp requires it not to lie below the
  // lower one.
  const auto block = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(wanted, 1, std::max<std::int32_t>(lociCount, 1)));
  // Sized for a full block and reused by each pass. Within a pass the animals follow one another,
  // each with two bytes per locus of the block.
  std::vector<std::uint8_t> counts(vcf ? static_cast<std::size_t>(block) * 2 * animals : 0);
  std::vector<char> genotypeCodes(truth ? static_cast<std::size_t>(block) * animals : 0);

  TextStream genotypes = openExisting(30, "genotypes.raw");
  TextStream readCodes = openExisting(60, "sequences.readdepth");
  Store<char> genotypeBuffer(static_cast<std::size_t>(lociCount));
  ReadCodeLine codes;
  std::string line, truthLine;
  int contig = 0;  // of the locus being written, in run.contigs
  for (std::int32_t first = 0; first < lociCount; first += block) {
    // The last block may be shorter: 100 loci in blocks of 40 give [0, 40), [40, 80) and [80,
    // 100). Offsets into the arrays use this block's width, so filling and writing must both use
    // width and not block.
    const std::int32_t last = std::min(lociCount, first + block);  // loci [first, last)
    const auto width = static_cast<std::size_t>(last - first);
    // The records are stored by animal, so even a few loci need a pass over both files from the
    // start.
    rewindStream(genotypes);
    rewindStream(readCodes);
    for (std::size_t a = 0; a < animals; ++a) {
      if (!readRecordPair(genotypes, readCodes, run.map, run.chips, genotypeBuffer, codes)) {
        stopRun(diag::kEndOfFile, readCodes);
      }
      const std::int32_t n = codes.head.genotypeCount;
      for (std::int32_t i = first; i < last; ++i) {
        const auto k = static_cast<std::size_t>(i - first);
        if (vcf) {
          // With width 20, animal 3 and the sixth locus of the block (k = 5), the pair starts at 3
          // x 2 x 20 + 2 x 5 = 130. The writing loop below must use the same formula.
          std::uint8_t* pair = counts.data() + a * 2 * width + 2 * k;
          if (i < n) {
            pair[0] = static_cast<std::uint8_t>(countOf(codes.codes[2 * std::size_t(i)]));
            pair[1] = static_cast<std::uint8_t>(countOf(codes.codes[2 * std::size_t(i) + 1]));
          } else {
            // Both bytes are set, though the writing loop tests the first one alone.
            pair[0] = pair[1] = kNotCovered;
          }
        }
        if (truth) {
          // truthEntry turns anything but 0, 1 and 2 into ./., so code 5 marks loci beyond the
          // record as missing.
          genotypeCodes[a * width + k] = i < n ? genotypeBuffer[static_cast<std::size_t>(i)] : '5';
        }
      }
    }
    for (std::int32_t i = first; i < last; ++i) {
      const Site& site = run.sites[static_cast<std::size_t>(i)];
      const auto k = static_cast<std::size_t>(i - first);
      // One step is enough, because run.contigs was built by walking these sites in this order.
      // The index lives outside the block loop, as a block may begin in the middle of a
      // chromosome.
      if (site.chromosome != run.contigs[static_cast<std::size_t>(contig)].name) ++contig;
      // The interval the index gives the record: 0-based, as long as REF.
      const std::int64_t begin = site.position - 1;
      // Half-open: position 100 with REF N gives begin 99 and end 100; a REF of three bases would
      // end at 102.
      const auto end = begin + static_cast<std::int64_t>(site.ref.size());
      // The eight columns before FORMAT, shared by both files so that their records name the same
      // site. QUAL, FILTER and INFO are a dot, and the closing tab lets the FORMAT text follow
      // directly.
      std::string fixed = site.chromosome;
      fixed += '\t';
      fixed += std::to_string(site.position);
      fixed += '\t' + site.id + '\t' + site.ref + '\t' + site.alt + "\t.\t.\t.\t";
      if (vcf) {
        line = fixed;
        line += format;
        for (std::size_t a = 0; a < animals; ++a) {
          const std::uint8_t* pair = counts.data() + a * 2 * width + 2 * k;
          line += '\t';
          // The mark has to be tested first: 255 lies outside the 36 x 36 table.
          line += pair[0] == kNotCovered ? missing : tableOf[a]->of(pair[0], pair[1]);
        }
        vcf->writeRecord(line, contig, begin, end);
      }
      if (truth) {
        truthLine = fixed;
        truthLine += "GT";
        for (std::size_t a = 0; a < animals; ++a) {
          truthLine += '\t';
          truthLine += truthEntry(genotypeCodes[a * width + k], options.counted);
        }
        truth->writeRecord(truthLine, contig, begin, end);
      }
    }
  }
  closeStream(genotypes);
  closeStream(readCodes);

  // Tabix reaches positions up to 2^29 - 1.
  bool needsCsi = false;
  // One position of 536870912 or more decides the index type for both files, as they hold the same
  // sites.
  for (const Site& site : run.sites) needsCsi |= site.position >= (std::int64_t{1} << 29);
  // In the order of the contig numbers passed to writeRecord, so an index can match number and
  // name.
  std::vector<std::string> contigNames;
  for (const ContigLength& c : run.contigs) contigNames.push_back(c.name);
  if (vcf) vcf->finish(needsCsi, contigNames);
  if (truth) truth->finish(needsCsi, contigNames);
  // Only when both are whole does either replace what was there.
  if (vcf) vcf->commit();
  if (truth) truth->commit();
}

// The directory is entered before anything is opened, and readRun finishes its checks before an
// output is created.
void convert(const Options& options) {
  enterRunDirectory(options.directory);
  const Run run = readRun(options);
  std::string output = options.output;
  if (output.empty()) {
    // Resolved after entering the run directory, so the default file lands there, whereas a name
    // given with -o was resolved from the starting directory.
    output = absolutePath(options.sequenceLayout ? "sequences.seq" : "sequences.vcf.gz");
  }
  if (options.sequenceLayout) {
    writeSequenceFile(run, options, output);
    // The empty name switches the VCF off, so just the truth file is written and its blocks need
    // one byte per animal and locus.
    if (!options.truth.empty()) writeVcfFiles(run, options, "", options.truth);
  } else {
    writeVcfFiles(run, options, output, options.truth);
  }
}

// A file named on the command line, from where the program was started (before it enters the
// run directory); "-" is standard output when `dash` allows it.
OptionAction setFileName(std::string& into, bool dash) {
  return [&into, dash](const std::string& value) {
    into = dash && value == "-" ? value : absolutePath(value);
    return std::string();
  };
}

// One of `choices`, by its text.
template <typename Choice>
OptionAction setChoice(Choice& into, std::vector<std::pair<const char*, Choice>> choices) {
  return [&into, choices](const std::string& value) {
    std::string names;
    for (const auto& [name, choice] : choices) {
      if (value == name) {
        into = choice;
        return std::string();
      }
      names += std::string(names.empty() ? "" : " or ") + name;
    }
    return "\"" + value + "\" is not " + names;
  };
}

// The options from the command line; false, with the exit status in `status`, when the program
// ends at once (--help, --version, a usage error).
bool readOptions(int argc, char** argv, Options& options, int& status) {
  // For the provenance header, before getopt_long reorders argv.
  options.commandLine = "vorlanth-vcf";
  // Joined with single spaces and no quoting, so an argument that holds a space cannot be told
  // from two arguments in the header.
  for (int k = 1; k < argc; ++k) options.commandLine += std::string(" ") + argv[k];
  // The option counts in MiB and is turned back into bytes after parsing. Its upper limit of 2^30
  // MiB is 2^50 bytes, well within 64 bits.
  std::int64_t memoryMiB = options.memoryBytes >> 20;
  // Makes the action for --ref or --alt: it stores the text unchecked, and the allele tests after
  // parsing judge it together with the other options.
  auto placeholder = [&options](std::string& into) -> OptionAction {
    return [&options, &into](const std::string& value) {
      into = value;
      options.placeholdersGiven = true;
      return std::string();
    };
  };
  const CommandLine command{
      "vorlanth-vcf",
      "[DIRECTORY]",
      1,
      kDescription,
      {{"output", 'o', "FILE",
        "output; the name gives the form: .vcf plain, .vcf.gz bgzip with a\n"
        "tabix index (.tbi, or .csi when a position is above 2^29), .bcf\n"
        "BCF with a .csi index, - standard output (plain). Default\n"
        "sequences.vcf.gz, or sequences.seq with --format seq, in DIRECTORY",
        setFileName(options.output, true)},
       {"format", 0, "F",
        "vcf (default) or seq: per animal two lines, the id and the REF\n"
        "reads of every locus, then the id and the ALT reads (0 0 beyond\n"
        "its record)",
        setChoice<bool>(options.sequenceLayout, {{"vcf", false}, {"seq", true}})},
       {"fields", 0, "LIST", "FORMAT fields from GT, AD, DP, PL, GL (default GT:AD:DP:PL)",
        [&options](const std::string& value) {
          // A list without GT first is accepted and reordered: DP:GT becomes GT:DP. Commas may
          // separate the names as well as colons.
          return parseFields(value, options.fields)
                     ? std::string()
                     : "\"" + value + "\" is not a list of GT, AD, DP, PL, GL such as GT:AD:DP:PL";
        }},
       {"counted", 0, "A", "alt (default) or ref: which VCF allele the genotype code counts",
        setChoice<Counted>(options.counted, {{"alt", Counted::Alt}, {"ref", Counted::Ref}})},
       {"truth", 0, "FILE",
        "also write the genotypes of genotypes.raw as GT (5 and loci beyond\n"
        "a record ./.), same samples, loci and orientation; form by name\n"
        "as -o",
        setFileName(options.truth, true)},
       {"bim", 0, "FILE",
        "PLINK .bim for the same loci in map order: CHROM, POS, ID and\n"
        "alleles; allele 1 (column 5) is the counted allele, as PLINK\n"
        "counts A1",
        setFileName(options.bim, false)},
       {"fai", 0, "FILE", "samtools faidx index: contig lengths for the ##contig lines",
        setFileName(options.fai, false)},
       {"ref", 0, "TEXT", "REF placeholder without --bim (default N)", placeholder(options.ref)},
       {"alt", 0, "TEXT", "ALT placeholder without --bim (default <OTHER>)",
        placeholder(options.alt)},
       {"threads", 0, "N", "compression threads (default 1)",
        setInteger<int>(options.threads, 1, 64)},
       {"level", 0, "N",
        "compression level of .vcf.gz and .bcf, 0 to 9 (default 1: fast;\n"
        "6 makes files about a quarter smaller at four times the time)",
        setInteger<int>(options.level, 0, 9)},
       {"memory", 0, "MIB",
        "memory for the counts (default 1024); when the counts of all loci\n"
        "do not fit, the loci are written in blocks, reading the run once\n"
        "per block",
        setInteger<std::int64_t>(memoryMiB, 1, std::int64_t{1} << 30)},
       {"block-loci", 0, "N", "loci per block, overriding --memory",
        setInteger<std::int64_t>(options.blockLoci, 1, INT32_MAX)}},
      kEpilogue};
  const ParsedCommandLine parsed = parseCommandLine(command, argc, argv);
  status = parsed.exitStatus;
  if (!parsed.proceed) return false;
  if (!parsed.operands.empty()) options.directory = parsed.operands.front();
  // Done after parsing, so it holds for the default as well as for a value from --memory.
  options.memoryBytes = memoryMiB << 20;

  // Checks that take several options together.
  std::string why;
  // Filled by the tests below but not used afterwards; writeVcfFiles works the form out again from
  // the name.
  OutputForm form{};
  // The first rule broken gives the message. The order matters: the comparison of REF with ALT
  // further down relies on both having passed as alleles.
  if (!isBaseAllele(options.ref)) {
    why = "--ref takes an allele of A, C, G, T, N";
  } else if (!isAltAllele(options.alt)) {
    why = "--alt takes an allele of A, C, G, T, N or a symbolic allele <ID> other than <*>";
  } else if (options.ref.size() == options.alt.size() &&
             std::equal(options.ref.begin(), options.ref.end(), options.alt.begin(),
                        [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
    // Setting bit 0x20 folds ASCII letters to lower case (A, 0x41, becomes a, 0x61), so n and N
    // count as the same allele. REF holds letters alone by now, so a symbolic ALT differs at its
    // first character.
    why = "--ref and --alt must differ";
  } else if (!options.bim.empty() && options.placeholdersGiven) {
    why = "--ref and --alt are placeholders for runs without --bim";
  } else if (!options.sequenceLayout && !options.output.empty() &&
             !vcfFormOf(options.output, form)) {
    why = "-o names the form by its ending: .vcf, .vcf.gz, .bcf, or - for standard output";
  } else if (!options.truth.empty() && !vcfFormOf(options.truth, form)) {
    why = "--truth names the form by its ending: .vcf, .vcf.gz, .bcf, or -";
  } else if (options.truth == "-" &&
             (options.output == "-" || (options.output.empty() && options.sequenceLayout))) {
    why = "only one output can go to standard output";
  } else if (!options.truth.empty() && options.truth == options.output) {
    why = "--truth and -o name the same file";
  }
  if (!why.empty()) {
    status = usageError(command, why);
    return false;
  }
  return true;
}

}  // namespace

// The standard descriptors are seen to before any file is opened. Option errors, --help and
// --version return their status without touching the run directory; convert runs inside
// exitStatusOf, which supplies the exit status.
int runVcfMain(int argc, char** argv) {
  if (!guardStandardDescriptors()) return diag::kWriteFailure;
  Options options;
  int status = 0;
  if (!readOptions(argc, argv, options, status)) return status;
  return exitStatusOf([&] {
    convert(options);
    return 0;
  });
}

}  // namespace vorlanth::vcf

int main(int argc, char** argv) { return vorlanth::vcf::runVcfMain(argc, argv); }
