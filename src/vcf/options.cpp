// vorlanth-vcf's command line: every option with its help line, and the checks that take
// several options together. Nothing is opened here.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "textio/command_line.h"
#include "vcf/output.h"
#include "vcf/vcf.h"

namespace vorlanth::vcf {

namespace {

// The limits 255, -25.5 and 99 are spelled out here, while the header lines take theirs from
// kPhredCap and kGqCap; a change of either constant needs this text changed too.
constexpr const char* kDescription =
    "Writes the read counts of a finished vorlanth run (in DIRECTORY, by default the current\n"
    "one) for imputation and peeling software: as VCF 4.2, one record per locus of\n"
    "chromosome.data and one sample per record of sequences.readdepth (named as animals.txt\n"
    "names it when the run has one, else by the animal id, a later record of the same id\n"
    "being id_2, id_3, ...), or as a sequence read-count file.\n"
    "The run must be whole: sequences.readdepth is checked against genotypes.raw first.\n"
    "\n"
    "The counted allele (whose copies the genotype code counts) is ALT unless --counted ref,\n"
    "so the genotype code 0/1/2 is the ALT dosage. FORMAT fields: GT (the genotype of the\n"
    "highest likelihood; ./. at depth 0 or when two genotypes tie), AD (REF reads, ALT reads),\n"
    "DP, PL (phred-scaled binomial likelihoods, a read showing ALT with probability e, 1/2,\n"
    "1 - e for 0, 1, 2 ALT copies, e the error rate of the animal's chip; capped at 255),\n"
    "GL (log10 likelihoods, floored at -25.5), and for imputers GP (posterior genotype\n"
    "probabilities: likelihoods times the prior of --prior, normalised), DS (expected ALT\n"
    "count under GP) and GQ (-10 log10 of the posterior probability that GT is wrong,\n"
    "rounded, capped at 99; missing where GT is). Loci beyond an animal's record are missing.\n";

constexpr const char* kEpilogue =
    "Sites: --bim FILE, else the run's sites.txt (its chromosome names, positions, ids and\n"
    "alleles; its alt is the counted allele), else CHROM is the chromosome number, POS the\n"
    "map's fifth value when positive, else the marker number, and ID the label (\".\" for a\n"
    "label with a control or non-ASCII byte). A missing allele (\".\" in sites.txt) is\n"
    "written N as REF and <OTHER> as ALT. Positions must be above 0 and sorted within each\n"
    "chromosome, each chromosome one block of loci.\n"
    "\n"
    "Exit status: 0 when the files are written, 2 for a usage error, the diagnostic number\n"
    "when the run cannot be read or a file cannot be written; 38 without a message when the\n"
    "reader of standard output (-o -) goes away, as with | head.\n";

// A file named on the command line, from where the program was started (before it enters the
// run directory); "-" is standard output when `dash` allows it.
OptionAction setFileName(std::string& into, bool dash) {
  // The action keeps a reference to the option it fills, which must therefore live until parsing
  // is over. An empty result means the value was accepted; any other text is the problem to
  // report.
  return [&into, dash](const std::string& value) {
    // Where `dash` is false, "-" is an ordinary file name and gets its full path like the rest.
    into = dash && value == "-" ? value : absolutePath(value);
    return std::string();
  };
}

// One of `choices`, by its text.
template <typename Choice>
OptionAction setChoice(Choice& into, std::vector<std::pair<const char*, Choice>> choices) {
  // The choices are captured by copy, as the parameter is gone by the time the action runs; the
  // target is captured by reference.
  return [&into, choices](const std::string& value) {
    std::string names;
    for (const auto& [name, choice] : choices) {
      if (value == name) {
        into = choice;
        return std::string();
      }
      // The names are gathered while searching. A match returns early, so whenever the message
      // below is reached the list is complete, as in "xyz" is not vcf or seq.
      names += std::string(names.empty() ? "" : " or ") + name;
    }
    return "\"" + value + "\" is not " + names;
  };
}

// The usage error of options that do not fit together, or "".
std::string crossOptionProblem(const Options& options) {
  // The tests form one chain, so the first problem found is the one reported. The alleles are
  // checked for form before they are compared with each other.
  std::string why;
  // Needed as the place vcfFormOf writes to; here its true or false answer alone counts.
  OutputForm form{};
  if (!isBaseAllele(options.ref)) {
    why = "--ref takes an allele of A, C, G, T, N";
  } else if (!isAltAllele(options.alt)) {
    why = "--alt takes an allele of A, C, G, T, N or a symbolic allele <ID> other than <*>";
  } else if (options.ref.size() == options.alt.size() &&
             std::equal(options.ref.begin(), options.ref.end(), options.alt.begin(),
                        [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
    // Setting bit 0x20 makes the comparison ignore case: A (0x41) and a (0x61) both become 0x61,
    // so --ref a --alt A is refused. The sizes are compared first because std::equal reads as many
    // characters of alt as ref has.
    why = "--ref and --alt must differ";
  } else if (!options.bim.empty() && options.placeholdersGiven) {
    // Depends on the option having been given, not on its value: --ref N beside --bim is refused
    // although N is the default.
    why = "--ref and --alt are placeholders for runs without --bim";
  } else if (!options.sequenceLayout && !options.output.empty() &&
             !vcfFormOf(options.output, form)) {
    // An empty output means -o was not given and passes, as readOptions fills in the default
    // later. With --format seq the ending does not matter.
    why = "-o names the form by its ending: .vcf, .vcf.gz, .bcf, or - for standard output";
  } else if (!options.truth.empty() && !vcfFormOf(options.truth, form)) {
    why = "--truth names the form by its ending: .vcf, .vcf.gz, .bcf, or -";
  } else if (options.truth == "-" &&
             (options.output == "-" || (options.output.empty() && options.sequenceLayout))) {
    why = "only one output can go to standard output";
  } else if (!options.truth.empty() && options.truth == options.output) {
    why = "--truth and -o name the same file";
  }
  return why;
}

// The options from the command line; false, with the exit status in `status`, when the program
// ends at once (--help, --version, a usage error).
}  // namespace

// The defaults come first, then the parser's actions write straight into `options`, then the
// combined checks run, and the default output name is settled last. On false, `options` may be
// partly filled and `status` holds the exit status to end with.
bool readOptions(int argc, char** argv, Options& options, int& status) {
  // For the provenance header, before getopt_long reorders argv.
  options.commandLine = commandLineText(argc, argv);
  // Set before parsing, so that -t replaces it.
  options.threads = availableProcessors();
  // The option is in MiB and the field in bytes, so the value is parsed into this local, which
  // starts from the default (1073741824 bytes give 1024) and is shifted back after parsing.
  std::int64_t memoryMiB = options.memoryBytes >> 20;
  // Like the other actions, but it also notes that a placeholder was given, which
  // crossOptionProblem needs in order to refuse it beside --bim.
  auto placeholder = [&options](std::string& into) -> OptionAction {
    return [&options, &into](const std::string& value) {
      into = value;
      options.placeholdersGiven = true;
      return std::string();
    };
  };
  // Each option's entry holds its long name, its letter or 0, the name of its value, its help and
  // the action that stores the value. The actions refer to `options` and to memoryMiB, so both
  // must outlive the parse.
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
        "vcf (default) or seq: per animal two lines, its sample name and\n"
        "the REF reads of every locus, then the name and the ALT reads (0\n"
        "beyond its record)",
        setChoice<bool>(options.sequenceLayout, {{"vcf", false}, {"seq", true}})},
       {"fields", 0, "LIST",
        "FORMAT fields from GT, AD, DP, PL, GL, GQ, GP, DS, written in\n"
        "this order but GT first, as VCF requires (default GT:AD:DP:PL)",
        [&options](const std::string& value) {
          // parseFields answers just true or false, so the message is made here; its list of names
          // has to be kept in step with the fields that are accepted.
          return parseFields(value, options.fields)
                     ? std::string()
                     : "\"" + value +
                           "\" is not a list of GT, AD, DP, PL, GL, GQ, GP, DS such as GT:AD:DP:PL";
        }},
       {"info", 0, "LIST",
        "INFO fields from AF (the ALT frequency estimated from the reads of\n"
        "all animals, as for --prior hwe) and DP (their read sum); default\n"
        "none",
        [&options](const std::string& value) {
          return parseInfoFields(value, options.info)
                     ? std::string()
                     : "\"" + value + "\" is not a list of AF, DP such as AF:DP";
        }},
       {"prior", 0, "P",
        "genotype prior of GP, DS, GQ: hwe (default; Hardy-Weinberg\n"
        "proportions of the ALT frequency estimated at the locus from the\n"
        "reads of all animals by 10 EM steps) or flat (1/3 each: GP is then\n"
        "the normalised likelihoods)",
        setChoice<Prior>(options.prior, {{"hwe", Prior::Hwe}, {"flat", Prior::Flat}})},
       {"min-gq", 0, "Q",
        "write GT as ./. where GQ is below Q, 0 to 99 (default 0: every\n"
        "call), for imputers that read GT alone",
        setInteger<int>(options.minGq, 0, kGqCap)},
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
       {"ref", 0, "TEXT", "REF placeholder without --bim or sites.txt (default N)",
        placeholder(options.ref)},
       {"alt", 0, "TEXT", "ALT placeholder without --bim or sites.txt (default\n<OTHER>)",
        placeholder(options.alt)},
       {"threads", 't', "N",
        "threads that read, turn round and compress the records\n"
        "(default: the processors available); the output is the same for\n"
        "any N",
        setThreads(options.threads)},
       {"level", 0, "N",
        "compression level of .vcf.gz and .bcf, 0 (none) to 9 (default 1:\n"
        "fast; 6 makes .vcf.gz files about a tenth smaller at six times the time)",
        setInteger<int>(options.level, 0, 9)},
       {"memory", 0, "MIB",
        "memory for the counts (default 1024); when the counts of all loci\n"
        "do not fit, the loci are written in blocks, reading the run once\n"
        "per block",
        setInteger<std::int64_t>(memoryMiB, 1, std::int64_t{1} << 30)},
       {"block-loci", 0, "N", "loci per block, overriding --memory",
        setInteger<std::int64_t>(options.blockLoci, 1, INT32_MAX)},
       {"region", 0, "R",
        "write only the loci of R: a chromosome as the sites name it (CHR), or\n"
        "a range of its positions, CHR:FROM-TO (1-based, both included)",
        [&options](const std::string& value) {
          options.regionGiven = true;
          // parseRegion returns the problem's text itself, which is passed on as the action's
          // result.
          return parseRegion(value, options.region);
        }}},
      kEpilogue};
  const ParsedCommandLine parsed = parseCommandLine(command, argc, argv);
  // Copied before the test below, so that an early end such as --help has its exit status too.
  status = parsed.exitStatus;
  if (!parsed.proceed) return false;
  // Without an operand the directory stays as it was; an empty one stands for the current
  // directory.
  if (!parsed.operands.empty()) options.directory = parsed.operands.front();
  // The largest --memory, 2^30 MiB, becomes 2^50 bytes, which fits a 64-bit integer.
  options.memoryBytes = memoryMiB << 20;

  // Checks that take several options together.
  const std::string why = crossOptionProblem(options);
  if (!why.empty()) {
    status = usageError(command, why);
    return false;
  }
  // The default output belongs to the run, as the help says: in DIRECTORY, not where the
  // program was started.
  if (options.output.empty()) {
    const std::string name = options.sequenceLayout ? "sequences.seq" : "sequences.vcf.gz";
    const std::string& folder = options.directory;
    // With DIRECTORY runs/a this gives runs/a/sequences.vcf.gz; with runs/a/ no second slash is
    // added, and without a directory the bare name is used. The path is made absolute while the
    // program is still where it was started: after entering runs/a, the same relative path would
    // be looked for inside it.
    options.output = absolutePath(folder.empty()          ? name
                                  : folder.ends_with('/') ? folder + name
                                                          : folder + "/" + name);
  }
  return true;
}

// Starts with the fixed program name instead of argv[0], so the path the program was called by
// does not get into the output.
std::string commandLineText(int argc, char** argv) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "vorlanth-vcf";
  for (int k = 1; k < argc; ++k) {
    // The thread count changes only the speed: left out, so that a file is the same bytes
    // whatever -t it was written with.
    const std::string_view argument(argv[k]);
    // The count is the next argument here, so both are skipped. If -t comes last, k just passes
    // argc and the loop ends.
    if (argument == "-t" || argument == "--threads") {
      ++k;
      continue;
    }
    // The count attached to its option, as in --threads=8 or -t8. The short form must have digits
    // alone after the letter: -t8x is kept in the text.
    if (argument.starts_with("--threads=") ||
        (argument.size() > 2 && argument.starts_with("-t") &&
         argument.find_first_not_of("0123456789", 2) == std::string_view::npos)) {
      continue;
    }
    text += ' ';
    for (const char c : std::string_view(argv[k])) {
      // Plain char may be signed; as unsigned, byte 0xE9 stays 233 instead of turning negative,
      // which the range test and the index into kHex rely on.
      const auto byte = static_cast<unsigned char>(c);
      // Backslashes are doubled so that escapes stay unambiguous: a typed \x0a is written \\x0a,
      // while a real line break is written \x0a.
      if (c == '\\') {
        text += "\\\\";
      } else if (byte >= 32 && byte <= 126) {
        text += c;
      } else {
        text += "\\x";
        // High half first, then low: a line break, byte 10, has halves 0 and 10 and so gives 0a.
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
      }
    }
  }
  return text;
}

}  // namespace vorlanth::vcf
