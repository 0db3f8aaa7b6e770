// vorlanth-import's command line and sequence: read the whole input and the chip files (every
// refusal before the output folder is touched), then write the run directory.
#include <string>
#include <utility>
#include <vector>

#include "import/import.h"
#include "run/run.h"
#include "rundir/rundir.h"
#include "textio/command_line.h"
#include "textio/textio.h"

namespace vorlanth::import {

namespace {

constexpr const char* kDescription =
    "Writes a complete vorlanth run directory (genotypes.raw, chromosome.data, chips.txt,\n"
    "simseed, vorlanth.options) from PLINK 1 binary files or a VCF, with two tables that give\n"
    "every later output the original names back: animals.txt (id written, FID, name, chip, n)\n"
    "and sites.txt (locus, chromosome, position, id, REF, ALT).\n"
    "\n"
    "The genotype code counts copies of the .bim's A1 allele (column 5) or of the VCF's ALT,\n"
    "so vorlanth-vcf --truth gives the original genotypes back. Animals are numbered 1, 2, ...\n"
    "in input order; chromosomes keep their names in sites.txt and are numbered 1 .. C in\n"
    "order of first appearance in chromosome.data. Loci stay in input order, which must have\n"
    "each chromosome in one block, positions not decreasing within it.\n";

constexpr const char* kEpilogue =
    "Files of --chip-of, --depth-of and --panel: one entry per line, fields separated by\n"
    "blanks or tabs, empty lines and lines starting with # passed over. Animals not listed\n"
    "take the first chip. --depth-of makes one chip per distinct depth (with the first chip's\n"
    "error rate), unless a chip of that depth and error rate without a --panel exists\n"
    "already. An animal on a chip with a --panel keeps a record of every locus, its genotypes\n"
    "off the panel missing (5), and the chip's flag column in chromosome.data marks the\n"
    "panel.\n"
    "\n"
    "Exit status: 0 when the run directory is written; 2 for a usage error; otherwise the\n"
    "diagnostic's number (70-81 for what the input or the chip files hold, 123 when another\n"
    "program holds the folder; README.md lists them all). --out may not hold as a file of\n"
    "a run any file the import reads. A refused import leaves --out and every input as\n"
    "they were.\n";

// The option handlers write into this object through references, so it must outlive the parsing.
// Panels are kept as pairs of names and files because a --panel may come before the --chip it
// names.
struct Options {
  std::string bfile;
  std::string vcf;
  RunSettings run;
  std::vector<ChipSpec> chips;
  std::vector<std::pair<std::string, std::string>> panels;  // chip name, file
  std::string chipOf;
  std::string depthOf;
};

// An empty value is refused because an empty string here means that the option was not given. The
// path is made absolute at once, and the handler holds a reference to `into`, not a copy.
OptionAction setPath(std::string& into) {
  return [&into](const std::string& value) {
    if (value.empty()) return std::string("an empty name");
    into = absolutePath(value);
    return std::string();
  };
}

}  // namespace

void checkRunSites(const SiteTable& table, const FileName& source, std::string_view entry) {
  for (std::size_t i = 0; i < table.sites.size(); ++i) {
    const Site& site = table.sites[i];
    const std::string& chromosome = table.chromosomes[static_cast<std::size_t>(site.chromosome)];
    const std::string why = runSiteProblem(chromosome, site);
    if (!why.empty()) {
      stopRun(diag::kRunSite, source,
              "  " + std::string(entry) + " " + std::to_string(i + 1) + " (" +
                  shownText(chromosome) + ":" + std::to_string(site.position) + "): " + why + "\n");
    }
  }
}

namespace {

// Each --panel's file given to its chip; the usage error where no --chip has its name.
std::string attachPanels(const Options& o, std::vector<ChipSpec>& chips) {
  // Runs once the whole command line is parsed and the default chip is in place, so the order of
  // --chip and --panel does not matter and "--panel default=FILE" works without a --chip.
  for (const auto& [name, file] : o.panels) {
    bool found = false;
    for (ChipSpec& chip : chips) {
      if (chip.name == name) {
        chip.panelPath = file;
        found = true;
      }
    }
    if (!found) return "--panel " + name + ": no --chip of that name";
  }
  return std::string();
}

// Every file the import reads, none of which may be a file of the run it replaces.
std::vector<FileName> importInputs(const Options& o) {
  // Relies on the command line having let through exactly one of the two sources: an empty bfile
  // means that vcf is set.
  std::vector<FileName> inputs;
  if (!o.bfile.empty()) {
    inputs.push_back(FileName{kBedUnit, o.bfile + ".bed"});
    inputs.push_back(FileName{kBimUnit, o.bfile + ".bim"});
    inputs.push_back(FileName{kFamUnit, o.bfile + ".fam"});
  } else {
    inputs.push_back(FileName{kVcfUnit, o.vcf});
  }
  for (const std::string* file : {&o.chipOf, &o.depthOf}) {
    if (!file->empty()) inputs.push_back(FileName{kChipFileUnit, *file});
  }
  for (const auto& [chip, file] : o.panels) inputs.push_back(FileName{kChipFileUnit, file});
  return inputs;
}

// The checks of the folder and the read model, the input read, the chips planned and the run
// written.
void importRun(Options& o, const std::string& modelPath, const std::vector<ChipSpec>& chips) {
  // The cheap refusals come first, then the input, then the chip files, and the writing last.
  // Moving writeRunDirectory ahead of any of these would break the promise that a refused import
  // leaves the folder as it was.
  const std::string folder = absolutePath(o.run.out);
  refuseInputsInRunFolder(folder, importInputs(o));
  // From here on the run settings carry the model's text instead of its path, and
  // writeRunDirectory takes it from there.
  if (!modelPath.empty()) o.run.readsModel = checkedReadModelCopy(modelPath);
  // A folder that holds a run is refused before the input is read (and again under the
  // folder's lock, when the files are written).
  refuseRunPresent(folder, o.run.force);
  // Holds the mapping or the packed bytes that its `genotypes` member points to without owning
  // them, so it must live until writeRunDirectory has returned.
  ImportedData data;
  if (!o.bfile.empty()) {
    readPlink(o.bfile, data);
    checkRunSites(data.sites, FileName{kBimUnit, o.bfile + ".bim"}, "line");
  } else {
    readVcf(o.vcf, data);
    checkRunSites(data.sites, FileName{kVcfUnit, o.vcf}, "record");
  }
  // Needs the animals and sites just read, since the names and ids in the chip files are looked up
  // among them. A name that is not found stops here, before the folder is written.
  const ChipPlan plan = planChips(chips, o.chipOf, o.depthOf, data);
  writeRunDirectory(o.run, data, plan);
}

}  // namespace

// Mistakes on the command line are answered here through usageError, before any input file is
// opened. What the files themselves hold is judged in importRun, whose stops are turned into the
// exit status by exitStatusOf.
int runImportMain(int argc, char** argv) {
  if (!guardStandardDescriptors()) return diag::kWriteFailure;
  handleCompanionStopSignals("vorlanth-import");
  Options o;
  // The path of --reads-model, kept apart from o.run.readsModel, which receives the file's text in
  // importRun.
  std::string modelPath;
  const CommandLine command{
      "vorlanth-import",
      "",
      0,
      kDescription,
      {{"bfile", 0, "PREFIX",
        "read PREFIX.bed, PREFIX.bim, PREFIX.fam (PLINK 1, SNP-major);\nno default",
        setPath(o.bfile)},
       {"vcf", 0, "FILE",
        vcfSupported() ? "read a VCF, .vcf.gz or BCF with GT; no default"
                       : "read a VCF (not in this build: it was built without htslib)",
        [&](const std::string& value) -> std::string {
          // The option stays in the help of a build without htslib but is refused on use, because
          // readVcf treats being called there as a fault of the program.
          if (!vcfSupported()) return "this build has no VCF reader (built without htslib)";
          return setPath(o.vcf)(value);
        }},
       {"out", 'o', "DIR", "the run directory to write (created when missing); required",
        setText(o.run.out)},
       {"seed", 0, "S", "the seed written to simseed (default 1)",
        setInteger<std::int32_t>(o.run.seed, -2147483647 - 1, 2147483647)},
       {"mode", 0, "M", "the chip-2 mode written to vorlanth.options, 0 to 2 (default 0)",
        setInteger<std::int32_t>(o.run.mode, 0, 2)},
       {"chip", 0, "NAME=DEPTH:ERROR",
        "add a chip: mean read depth 0 to 35, per-read error rate\n"
        "0 to 1; repeatable, chips numbered in the order given\n"
        "(default: one chip, default=4:0.001)",
        [&](const std::string& value) {
          // Parsed into a local chip, so a refused one never reaches o.chips. Names must be unique
          // because --chip-of and --panel find a chip by its name.
          ChipSpec chip;
          std::string why = parseChipOption(value, chip);
          for (const ChipSpec& other : o.chips) {
            if (why.empty() && other.name == chip.name) why = "chip " + chip.name + " given twice";
          }
          if (why.empty()) o.chips.push_back(chip);
          return why;
        }},
       {"chip-of", 0, "FILE", "animal name, chip name per line (default: all on the first chip)",
        setPath(o.chipOf)},
       {"depth-of", 0, "FILE", "animal name, mean depth per line (default: none)",
        setPath(o.depthOf)},
       {"panel", 0, "CHIP=FILE",
        "the loci chip CHIP holds, one id per line; repeatable\n(default: every locus)",
        [&](const std::string& value) -> std::string {
          // Splits at the first '=', so the file name may hold more of them: "calf=a=b.txt" gives
          // the chip "calf" and the file "a=b.txt". Both parts must be non-empty.
          const std::size_t equals = value.find('=');
          if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
            return "expected CHIP=FILE";
          }
          for (const auto& [chip, file] : o.panels) {
            // Only a second panel for the same chip is refused here. Whether the chip exists
            // cannot be known yet, as its --chip may still follow; attachPanels checks that.
            if (chip == value.substr(0, equals)) return "chip " + chip + " has a panel already";
          }
          o.panels.emplace_back(value.substr(0, equals), absolutePath(value.substr(equals + 1)));
          return std::string();
        }},
       {"reads-model", 0, "FILE",
        "a read model (see README), checked and copied into DIR as\n"
        "reads.model (default: none)",
        setText(modelPath)},
       {"force", 0, nullptr,
        "replace a run that DIR holds, as a whole: every file of\n"
        "the old run goes (default: refuse)",
        setFlag(o.run.force)}},
      kEpilogue};
  const ParsedCommandLine parsed = parseCommandLine(command, argc, argv);
  if (!parsed.proceed) return parsed.exitStatus;
  // The two tests are equal when neither option is given and also when both are, so this one
  // comparison refuses both cases.
  if (o.bfile.empty() == o.vcf.empty()) return usageError(command, "give one of --bfile and --vcf");
  if (o.run.out.empty()) return usageError(command, "--out is required");
  // The default chip is added here although planChips would supply the same one, because
  // attachPanels needs a chip to give the panel to before planChips runs.
  std::vector<ChipSpec> chips = o.chips;
  if (chips.empty()) chips.push_back(ChipSpec{"default", 4.0, 0.001, ""});
  const std::string why = attachPanels(o, chips);
  if (!why.empty()) return usageError(command, why);

  return exitStatusOf([&] {
    importRun(o, modelPath, chips);
    return 0;
  });
}

}  // namespace vorlanth::import
