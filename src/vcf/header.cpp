// The header of the VCF and of the truth VCF: provenance, orientation, contigs, FORMAT lines
// and samples.
#include <algorithm>
#include <cstdio>
#include <string>

#include "textio/textio.h"
#include "vcf/output.h"
#include "vcf/vcf.h"

namespace vorlanth::vcf {

namespace {

// Formats in two passes: snprintf without a buffer only counts the characters, then the string is
// made that long and filled. The values go through C varargs, so each must match its conversion; a
// std::string has to be passed as c_str().
std::string headerText(const char* format, auto... values) {
  const int size = std::snprintf(nullptr, 0, format, values...);
  std::string text(static_cast<std::size_t>(size), '\0');
  // The extra 1 is room for snprintf's terminator, which falls where std::string keeps its own
  // '\0'. With text.size() alone the last character would be cut.
  std::snprintf(text.data(), text.size() + 1, format, values...);
  return text;
}

// Every header line goes through here, so a refusal by htslib becomes a stop that names both the
// output file and the line.
void appendHeaderLine(bcf_hdr_t* header, const std::string& line, const std::string& output) {
  if (bcf_hdr_append(header, line.c_str()) != 0) {
    stopRun(diag::kWriteFailure, FileName{kOutputUnit, output},
            "  the header line " + line + " cannot be added\n");
  }
}

// The header being built, and the output it is for (named in a stop).
struct HeaderLines {
  // Not owned: buildHeader's caller keeps the header, and the lines are added to it in place.
  bcf_hdr_t* header;
  // A reference, so a HeaderLines must not outlive the string given to buildHeader.
  const std::string& output;
  void add(const std::string& line) const { appendHeaderLine(header, line, output); }
};

// Where the file comes from: the program, its command, the run's seed, chip mode and chips, and
// which allele is counted.
void addProvenanceLines(const HeaderLines& lines, const VcfRun& run, const Options& options) {
  const auto add = [&](const std::string& line) { lines.add(line); };
  add("##source=vorlanth-vcf " VORLANTH_VERSION);
  // Joined rather than formatted, so a % in the command line stays as typed. commandLineText has
  // already turned line breaks into \x0a, which keeps this one header line.
  add("##vorlanth-vcfCommand=" + options.commandLine);
  add(headerText("##vorlanthSeed=%d", run.run.seed));
  add(headerText("##vorlanthChipTwoMode=%d", run.run.chipTwoMode));
  // Chips count from 1 and the arrays from 0: chip 3 is read from entry 2. Entries not listed get
  // no line, so the IDs written may have gaps.
  for (std::int32_t c = 1; c <= run.run.chips.capacity; ++c) {
    const auto entry = static_cast<std::size_t>(c - 1);
    if (!run.run.chips.listed[entry]) continue;
    add(headerText("##vorlanthChip=<ID=%d,Depth=%.2f,ErrorRate=%.6f>", c,
                   static_cast<double>(run.run.chips.readDepth[entry]),
                   static_cast<double>(run.run.chips.errorRate[entry])));
  }
  const bool altCounted = options.counted == Counted::Alt;
  add(std::string("##vorlanthAlleles=\"") +
      (altCounted ? "ALT is the counted allele: the genotype code of genotypes.raw is the ALT "
                    "dosage"
                  : "REF is the counted allele: the genotype code of genotypes.raw is the REF "
                    "dosage") +
      "; " + run.allelesFrom + "\"");
}

// The ALT placeholder's or the unnamed allele's line, and a line per contig.
void addAlleleAndContigLines(const HeaderLines& lines, const VcfRun& run, const Options& options) {
  const auto add = [&](const std::string& line) { lines.add(line); };
  // Takes the angle brackets off a symbolic allele, so <OTHER> is declared as ID=OTHER. A
  // placeholder made of bases needs no ##ALT line. The two branches exclude each other, so at most
  // one ##ALT line is written.
  if (run.placeholders && options.alt.front() == '<') {
    add("##ALT=<ID=" + options.alt.substr(1, options.alt.size() - 2) +
        ",Description=\"Placeholder for the allele REF does not name\">");
  } else if (std::any_of(run.sites.begin(), run.sites.end(),
                         [](const Site& site) { return site.alt == kUnnamedAllele; })) {
    add("##ALT=<ID=OTHER,Description=\"The other allele, which the source does not name (a "
        "monomorphic site)\">");
  }
  // A length of 0 or less means unknown and leaves the key out, as in ##contig=<ID=1>. htslib
  // numbers contigs in the order their lines are added, so the order of run.contigs sets the
  // contig numbers in a BCF file.
  for (const ContigLength& contig : run.contigs) {
    add(contig.length > 0 ? headerText("##contig=<ID=%s,length=%lld>", contig.name.c_str(),
                                       static_cast<long long>(contig.length))
                          : "##contig=<ID=" + contig.name + ">");
  }
}

// The prior of GP, DS and GQ, the GQ threshold and the INFO fields: the reads' VCF alone.
void addPriorAndInfoLines(const HeaderLines& lines, const Options& options,
                          const std::vector<Field>& fields, bool truth) {
  const auto add = [&](const std::string& line) { lines.add(line); };
  // The truth VCF takes its genotypes from genotypes.raw, not from likelihoods, so no prior is
  // stated there whatever the fields are.
  const bool posterior = !truth && needsPosterior(fields, options.minGq);
  if (posterior) {
    // The step count printed here follows kFrequencySteps, but the help of --prior in options.cpp
    // spells it out as a number; change the two together.
    add(options.prior == Prior::Hwe
            ? headerText("##vorlanthPrior=\"hwe: GP is the likelihoods times the Hardy-Weinberg "
                         "proportions (1-f)^2, 2f(1-f), f^2, normalised; f the ALT frequency "
                         "estimated at the locus from the reads of all animals by %d EM steps "
                         "from 0.5\"",
                         kFrequencySteps)
            : "##vorlanthPrior=\"flat: GP is the likelihoods times 1/3 each, normalised\"");
  }
  if (!truth && options.minGq > 0) add(headerText("##vorlanthMinGQ=%d", options.minGq));
  if (!truth) {
    // Whatever is not AF is written as DP, so a new InfoField needs a case of its own here.
    for (InfoField field : options.info) {
      add(field == InfoField::AF
              ? headerText("##INFO=<ID=AF,Number=A,Type=Float,Description=\"ALT frequency "
                           "estimated from the reads of all animals (%d EM steps from 0.5 under "
                           "Hardy-Weinberg proportions)\">",
                           kFrequencySteps)
              : "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Reads of all animals at the "
                "locus\">");
    }
  }
}

// The FORMAT line of `field`.
std::string formatLine(Field field, bool truth, const Options& options) {
  const bool altCounted = options.counted == Counted::Alt;
  // The GT text speaks of ALT copies. When REF is the counted allele, a genotype code of 2 means
  // two REF copies, hence 2 - 2 = 0 ALT copies.
  const char* dosage = altCounted ? "the genotype code" : "2 minus the genotype code";
  switch (field) {
    case Field::GT:
      // Truth is tested first, so --min-gq never changes the description of the truth genotypes;
      // for the reads' VCF the threshold is mentioned when it is above 0.
      return truth ? headerText(
                         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype of "
                         "genotypes.raw (ALT copies: %s)\">",
                         dosage)
             : options.minGq > 0
                 ? headerText(
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype of "
                       "the highest likelihood; missing at depth 0, on a tie or where GQ "
                       "is below %d\">",
                       options.minGq)
                 : "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype of the highest "
                   "likelihood; missing at depth 0 or on a tie\">";
    // Number follows VCF's letters: R is a value per allele with REF counted, two here; G a value
    // per genotype, three here; A a value per ALT allele, one here.
    case Field::AD:
      return "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Reads of REF and of ALT\">";
    case Field::DP:
      return "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">";
    case Field::PL:
      return headerText(
          "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Phred-scaled "
          "genotype likelihoods from the reads (binomial; a read shows ALT with "
          "probability e, 0.5, 1-e for 0, 1, 2 ALT copies, e the chip's error "
          "rate), capped at %d\">",
          kPhredCap);
    case Field::GL:
      // The floor is derived from the PL cap, since PL is -10 times the log10 likelihood: a cap of
      // 255 gives -25.5. Dividing by 10.0 keeps the fraction and gives %.1f the double it needs.
      return headerText(
          "##FORMAT=<ID=GL,Number=G,Type=Float,Description=\"Log10 genotype "
          "likelihoods from the reads, best 0, floored at -%.1f\">",
          kPhredCap / 10.0);
    case Field::GQ:
      // For example, a posterior of 0.999 for the called genotype leaves 0.001 for being wrong,
      // which is a GQ of 30.
      return headerText(
          "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Phred-scaled "
          "posterior probability that GT is wrong, -10 log10(1 - GP of GT), capped "
          "at %d; missing where GT is\">",
          kGqCap);
    case Field::GP:
      return "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"Posterior genotype probabilities "
             "from the likelihoods and the prior of ##vorlanthPrior\">";
    case Field::DS:
      return "##FORMAT=<ID=DS,Number=A,Type=Float,Description=\"Expected count of the ALT allele "
             "under GP\">";
  }
  // Reached if no case matches. The empty line is then refused by bcf_hdr_append, and the run
  // stops.
  return {};
}

// The ##SAMPLE lines, then the samples themselves.
void addSamples(const HeaderLines& lines, const VcfRun& run) {
  const auto add = [&](const std::string& line) { lines.add(line); };
  for (const AnimalEntry& animal : run.animals) {
    add(headerText("##SAMPLE=<ID=%s,Chip=%d,Genotypes=%d>", animal.name.c_str(), animal.chip,
                   animal.genotypeCount));
  }
  // Samples become columns in the order they are added, so the genotypes of each record must
  // follow the order of run.animals. htslib refuses a name it already has, so the names must be
  // unique.
  for (const AnimalEntry& animal : run.animals) {
    if (bcf_hdr_add_sample(lines.header, animal.name.c_str()) != 0) {
      // Not a real header line: the text lacks the leading ##, so bcf_hdr_append refuses it and
      // appendHeaderLine stops the run with the sample's name in the message.
      lines.add("sample " + animal.name);
    }
  }
  // Brings the header's arrays up to date with the lines and samples added; until then htslib does
  // not count the new samples. A failure stops the run the same way as above.
  if (bcf_hdr_sync(lines.header) != 0) lines.add("samples");
}

}  // namespace

// The samples come last because the one bcf_hdr_sync, at the end of addSamples, has to cover every
// line added before it. A line added after that call would need another sync.
void buildHeader(bcf_hdr_t* header, const VcfRun& run, const Options& options,
                 const std::vector<Field>& fields, bool truth, const std::string& output) {
  const HeaderLines lines{header, output};
  addProvenanceLines(lines, run, options);
  addAlleleAndContigLines(lines, run, options);
  addPriorAndInfoLines(lines, options, fields, truth);
  for (Field field : fields) lines.add(formatLine(field, truth, options));
  addSamples(lines, run);
}

}  // namespace vorlanth::vcf
