// The command line and the run directory of vorlanth-population: settings checked before any
// file is touched, the directory locked for the whole write, every file written under a
// temporary name and renamed in only when all of them are whole, then the earlier run's other
// files removed.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "inputs/read_model_input.h"
#include "population/population.h"
#include "run/run.h"
#include "textio/command_line.h"

namespace vorlanth::population {

// A deque keeps references to its existing elements valid across push_back, so a writer returned
// here can still be filled after later files are opened. A vector could move it and leave the
// reference dangling.
RunFileWriter& openOutput(std::deque<RunFileWriter>& files, int unit) {
  files.push_back(beginRunFile(unit));
  return files.back();
}

// The seed written is runSeed, not seed, so checkSettings must have run first: without --run-seed
// it is what copies seed into runSeed. The texts only sit in the writers' buffers here; writeRun
// drains them.
void writeOptionsAndSeed(const Settings& s, std::deque<RunFileWriter>& files) {
  openOutput(files, runfile::kOptions).buffer = optionsText(s.mode);
  openOutput(files, runfile::kSeed).buffer = seedText(s.runSeed);
}

// The reals as printf's %.9g writes them: the recorded runs' inputs are written so.
void writeChipTable(const Settings& s, std::deque<RunFileWriter>& files) {
  // The lines follow the order of the --chip options, which is also the numbering that Group::chip
  // uses from 1, so reordering them would give the groups other chips. The name and EVERY of a
  // chip are not part of its line.
  std::vector<ChipLine> chips;
  for (const Chip& chip : s.chips) chips.push_back(ChipLine{chip.depth, chip.error});
  openOutput(files, runfile::kChips).buffer = chipTableText(chips, RealText::nineDigits);
}

// Works on settings that checkSettings has completed. The text of the read model must already be
// in s.readsModel, where populationMain puts it; an empty one means that no reads.model is
// written.
void writeRun(const Settings& s) {
  std::deque<RunFileWriter> files;
  if (s.model == Model::independent) {
    writeIndependentRun(s, files);
  } else {
    writePedigreeRun(s, files);
  }
  if (!s.readsModel.empty()) openOutput(files, runfile::kReadModel).buffer = s.readsModel;
  std::vector<FileReplacement> whole;
  for (RunFileWriter& file : files) {
    // This loop drains the writers one after another and only collects their files; the renaming
    // waits for replaceRunFiles below. A failure on the last file therefore stops the run before
    // the first one has been renamed in.
    file.drain(true);
    // The file is moved out of its writer, so the writers in `files` must not be written to after
    // this loop.
    whole.push_back(std::move(file.file));
  }
  replaceRunFiles(whole);
}

namespace {

constexpr const char* kDescription =
    "Writes a run directory of generated data into DIR: vorlanth.options, simseed,\n"
    "chromosome.data, chips.txt and genotypes.raw, and for the pedigree model also\n"
    "animals.txt, sites.txt, pedigree.txt and haplotypes.vcf (the true phases).\n"
    "The pedigree model (the default) evolves a Wright-Fisher population of --ne diploids\n"
    "for --history generations with recombination and mutation, then a recent pedigree of\n"
    "--generations generations, and takes --loci chip loci among the sites that segregate\n"
    "in the written animals. The independent model draws each locus on its own\n"
    "(Hardy-Weinberg genotypes, no linkage disequilibrium, no relatives). Both set about\n"
    "1 % of the genotypes missing. The same arguments give the same files.\n";

// "A:B:C" into its three parts.
bool splitTriple(const std::string& text, std::string parts[3]) {
  // Accepts exactly two colons. In "4.0:0.001:1" they stand at 3 and 9, which gives "4.0", "0.001"
  // (9 - 3 - 1 = 5 characters) and "1". Empty parts get through, as in "::", and are left to the
  // number parsers of the callers.
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos || text.find(':', second + 1) != std::string::npos) return false;
  parts[0] = text.substr(0, first);
  parts[1] = text.substr(first + 1, second - first - 1);
  parts[2] = text.substr(second + 1);
  return true;
}

// [NAME=]DEPTH:ERROR[:EVERY]: the form of vorlanth-import's --chip NAME=DEPTH:ERROR, with the
// loci of the chip on top (every one by default).
OptionAction addChip(std::vector<Chip>& chips) {
  // The action keeps a reference to `chips`, so the vector must outlive it. It returns an empty
  // string when the option is accepted and the error's text otherwise, and it appends the chip
  // only after the last check, so a refused option adds nothing.
  return [&chips](const std::string& given) -> std::string {
    const std::string form = "\"" + given + "\" is not [NAME=]DEPTH:ERROR[:EVERY]";
    Chip chip{};
    std::string text = given;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) {
      chip.name = text.substr(0, equals);
      text = text.substr(equals + 1);
      // A colon in a name would break --group, whose CHIP:SHARE:LENGTH is split at colons. The
      // range test also refuses bytes above 127 whether char is signed or not: they are either
      // negative, so not above the blank, or not below 127.
      if (chip.name.empty() || chip.name.find_first_of(":= \t") != std::string::npos ||
          !std::all_of(chip.name.begin(), chip.name.end(),
                       [](char c) { return c > ' ' && c < 127; })) {
        return form + " (a name of printable characters without blanks, = or :)";
      }
      // Unnamed chips hold "" and the name here is not empty, so they never clash. Unique names
      // let checkSettings take the first match as the chip meant.
      for (const Chip& other : chips) {
        if (other.name == chip.name) return "two chips are named \"" + chip.name + "\"";
      }
    }
    std::string parts[3];
    // With the name already cut off, a single colon means that EVERY was left out: "4.0:0.001"
    // becomes "4.0:0.001:1", every locus. Text without a colon stays as it is and fails in
    // splitTriple.
    if (std::count(text.begin(), text.end(), ':') == 1) text += ":1";
    if (!splitTriple(text, parts)) return form;
    std::int64_t every = 0;
    // Each parse runs only while `why` is still empty, so the message is about the first bad part.
    std::string why = parseReal(parts[0], 0.0, 1e9, chip.depth);
    if (why.empty()) why = parseReal(parts[1], 0.0, 1.0, chip.error);
    if (why.empty()) why = parseInteger(parts[2], 1, 1000000, every);
    if (!why.empty()) return "in \"" + given + "\", " + why;
    chip.every = static_cast<long>(every);
    chips.push_back(chip);
    return "";
  };
}

OptionAction addGroup(std::vector<Group>& groups) {
  // The chip is only read here, not looked up, because a --chip may follow its --group on the
  // command line. checkSettings resolves names and compares numbers with the count of chips once
  // the whole line has been parsed.
  return [&groups](const std::string& text) -> std::string {
    std::string parts[3];
    if (!splitTriple(text, parts)) return "\"" + text + "\" is not CHIP:SHARE:LENGTH";
    Group group{};
    std::int64_t chip = 0;
    // The chip by its number, or by the name a --chip gave it.
    std::string why;
    // The first character decides: anything but a digit makes the part a name, and `chip` then
    // stays 0 until checkSettings replaces it. An empty part goes to parseInteger rather than
    // becoming an empty name, which would mean that no name was given.
    if (!parts[0].empty() && (parts[0][0] < '0' || parts[0][0] > '9')) {
      group.chipName = parts[0];
    } else {
      why = parseInteger(parts[0], 1, 1000000, chip);
    }
    if (why.empty()) why = parseReal(parts[1], 0.0, 1e9, group.share);
    if (why.empty()) why = parseReal(parts[2], 0.0, 1.0, group.length);
    if (!why.empty()) return "in \"" + text + "\", " + why;
    group.chip = static_cast<long>(chip);
    groups.push_back(group);
    return "";
  };
}

OptionAction setModel(Model& model) {
  return [&model](const std::string& text) -> std::string {
    if (text == "pedigree") {
      model = Model::pedigree;
    } else if (text == "independent") {
      model = Model::independent;
    } else {
      return "\"" + text + "\" is not pedigree or independent";
    }
    return "";
  };
}

// One length for every chromosome, or a comma-separated list of one per chromosome. At most
// 2,000 Mb: positions are the fifth value of chromosome.data, which the simulator reads as a
// 32-bit integer.
OptionAction setLengths(std::vector<double>& lengths) {
  return [&lengths](const std::string& text) -> std::string {
    // A repeated option replaces the earlier list instead of adding to it.
    lengths.clear();
    std::size_t from = 0;
    while (true) {
      const std::size_t comma = text.find(',', from);
      double mb = 0.0;
      // A count of npos takes the rest of the text. "100,80.5" gives "100" (from 0, comma at 3),
      // then "80.5" (from 4, no comma). After a trailing comma `from` equals the text's size,
      // which substr allows: the part is empty and parseReal judges it.
      const std::string part = text.substr(from, comma == std::string::npos ? comma : comma - from);
      const std::string why = parseReal(part, 0.001, 2000.0, mb);
      if (!why.empty()) return why;
      lengths.push_back(mb);
      if (comma == std::string::npos) return "";
      from = comma + 1;
    }
  };
}

}  // namespace

// Besides checking, this fills in what the later steps read: default chips and groups, chip
// numbers for names, runSeed and, for the pedigree model, the chromosome lengths and site count.
// It must therefore run after parsing and before requireRoomFor and writeRun. The first error
// found is returned.
std::string checkSettings(Settings& s) {
  if (s.chips.empty()) s.chips = {{4.0, 0.001, 1, ""}, {12.0, 0.005, 2, ""}, {1.0, 0.01, 10, ""}};
  // The defaults replace a whole empty list and are not merged with given entries. These groups
  // refer to chips 1 to 3, so a command line with fewer than three --chip options has to give
  // --group as well.
  if (s.groups.empty()) s.groups = {{1, 0.6, 1.0, ""}, {2, 0.2, 1.0, ""}, {3, 0.2, 0.5, ""}};
  if (s.out.empty()) return "--out DIR is required";
  for (Group& g : s.groups) {
    if (!g.chipName.empty()) {
      const auto named = std::find_if(s.chips.begin(), s.chips.end(),
                                      [&](const Chip& c) { return c.name == g.chipName; });
      if (named == s.chips.end()) return "--group: no --chip is named \"" + g.chipName + "\"";
      // Chips count from 1: a match at index 1 is chip 2.
      g.chip = static_cast<long>(named - s.chips.begin()) + 1;
    }
    // Only the upper end needs a test, since numbers are parsed from 1 up and a resolved name is
    // at least 1.
    if (g.chip > static_cast<long>(s.chips.size())) {
      return "--group: chip " + std::to_string(g.chip) + " is not among the " +
             std::to_string(s.chips.size()) + " chips";
    }
  }
  if (!s.runSeedGiven) {
    // simseed holds a 32-bit seed: a larger one is not cut down to another seed behind the
    // user's back.
    if (s.seed > INT32_MAX) {
      return "--seed: " + std::to_string(s.seed) +
             " is above 2147483647, the largest seed of simseed; give the simulator's seed with "
             "--run-seed";
    }
    // Nothing is lost in the cast: --seed starts at 0 and larger values were refused just above.
    // With --run-seed this block is skipped, and seed may use its full 64-bit range.
    s.runSeed = static_cast<std::int32_t>(s.seed);
  }
  // The independent model ends its checks here, so pedigree options such as --first-written are
  // not compared with one another for it.
  if (s.model == Model::independent) {
    if (s.chromosomes > s.loci) return "--chromosomes: more chromosomes than loci";
    return "";
  }
  // Afterwards chromosomeMb holds one length per chromosome, as proportionalShares and the loop
  // below need. "80,60" alone makes two chromosomes; 80 with --chromosomes 3 becomes 80, 80, 80. A
  // single length never conflicts with --chromosomes, whereas a longer list must match it when it
  // was given.
  if (s.chromosomeMb.size() > 1) {
    if (s.chromosomesGiven && static_cast<std::size_t>(s.chromosomes) != s.chromosomeMb.size()) {
      return "--chromosome-mb: " + std::to_string(s.chromosomeMb.size()) +
             " lengths for --chromosomes " + std::to_string(s.chromosomes);
    }
    s.chromosomes = static_cast<long>(s.chromosomeMb.size());
  } else {
    const double mb = s.chromosomeMb.empty() ? kDefaultChromosomeMb : s.chromosomeMb[0];
    s.chromosomeMb.assign(static_cast<std::size_t>(s.chromosomes), mb);
  }
  // Zero can only mean that --sites was not given, as the option starts at 1. The maximum matters
  // with few loci: 10 loci on 40 chromosomes take 40 sites instead of 30, enough for the check on
  // chromosomes below.
  if (s.sites == 0) s.sites = std::max(kSitesPerLocus * s.loci, s.chromosomes);
  if (s.loci > s.sites) {
    return "--loci: " + std::to_string(s.loci) + " loci, but only " + std::to_string(s.sites) +
           " candidate sites (--sites)";
  }
  if (s.chromosomes > s.sites) return "--sites: fewer candidate sites than chromosomes";
  // Sites have distinct base positions within a chromosome, so its share cannot exceed its bases.
  // With two chromosomes of 0.001 Mb (1,000 bases each) and 3,000 sites, each share is 1,500 and
  // chromosome 1 is refused.
  const std::vector<std::size_t> perChromosome =
      proportionalShares(s.chromosomeMb, static_cast<std::size_t>(s.sites));
  for (std::size_t c = 0; c < perChromosome.size(); ++c) {
    if (static_cast<double>(perChromosome[c]) > s.chromosomeMb[c] * 1e6) {
      return "--sites: chromosome " + std::to_string(c + 1) + " has fewer bases than its " +
             std::to_string(perChromosome[c]) + " candidate sites";
    }
  }
  // Each option has a fixed range of its own, so only here are the two compared. It has to precede
  // generationSizes, which scales by the written generations and needs at least one.
  if (s.firstWritten >= s.generations) {
    return "--first-written: generation " + std::to_string(s.firstWritten) + " of " +
           std::to_string(s.generations) + " recent generations (0 to " +
           std::to_string(s.generations - 1) + ")";
  }
  // With 1000 animals, 5 generations and all of them written, the weights 1 to 5 sum to 15: about
  // 67 animals in generation 0 and 333 in the last.
  const std::vector<std::size_t> sizes = generationSizes(s.animals, s.generations, s.firstWritten);
  // The last generation is left out because it has no offspring and so needs no parents; it is
  // only required not to be empty, below. Sires or dams left at 0, the default rule, pass their
  // comparisons.
  for (std::size_t g = 0; g + 1 < sizes.size(); ++g) {
    const std::string generation =
        "generation " + std::to_string(g) + " has " + std::to_string(sizes[g]) + " animals";
    // Sexes alternate from a male, so a generation of one has a male and no female and is refused;
    // two are enough.
    if (malesOf(sizes[g]) == 0 || femalesOf(sizes[g]) == 0) {
      return "--animals: " + generation + ", too few to be parents (a male and a female); " +
             std::to_string(s.generations) + " recent generations need at least --animals " +
             std::to_string(leastAnimals(s.generations, s.firstWritten));
    }
    if (static_cast<std::size_t>(s.sires) > malesOf(sizes[g])) {
      return "--sires: " + std::to_string(s.sires) + " sires, but " + generation + ", " +
             std::to_string(malesOf(sizes[g])) + " of them male";
    }
    if (static_cast<std::size_t>(s.dams) > femalesOf(sizes[g])) {
      return "--dams: " + std::to_string(s.dams) + " dams, but " + generation + ", " +
             std::to_string(femalesOf(sizes[g])) + " of them female";
    }
  }
  // Reached with --animals 0 and --generations 1, where the loop above has no parent generation to
  // look at.
  if (sizes.back() == 0) {
    return "--animals: the last generation would be empty; at least --animals " +
           std::to_string(leastAnimals(s.generations, s.firstWritten));
  }
  return "";
}

namespace {

// The command line, each option setting its part of `s`.
CommandLine commandLineOf(Settings& s) {
  // The actions hold references into `s`, so `s` must stay in place and outlive the returned
  // CommandLine. The defaults quoted in the help are plain text: a change to an initialiser in
  // Settings or to the default chips and groups in checkSettings has to be repeated here.
  return CommandLine{
      "vorlanth-population",
      "",
      0,
      kDescription,
      {{"out", 0, "DIR", "the run directory to write (required); created if missing",
        setText(s.out)},
       {"force", 0, nullptr,
        "replace the run that DIR holds: every file of it not written\nagain is removed",
        setFlag(s.force)},
       {"reads-model", 0, "FILE",
        "a read model (see README), checked and copied into DIR as\nreads.model (default: none)",
        setText(s.readsModelPath)},
       {"model", 0, "M", "pedigree or independent (default pedigree)", setModel(s.model)},
       {"animals", 0, "N", "animals written (default 1000)",
        setInteger<long>(s.animals, 0, 1000000000)},
       {"loci", 0, "L", "marker loci (default 50000)", setInteger<long>(s.loci, 1, 1000000)},
       {"chromosomes", 0, "C", "chromosomes the loci are spread over (default 1)",
        [&s](const std::string& text) {
          // The flag is needed because a given 1 looks the same as the default 1, and
          // checkSettings compares the count with a list of lengths only when the user gave it.
          s.chromosomesGiven = true;
          return setInteger<long>(s.chromosomes, 1, 1000000)(text);
        }},
       {"mode", 0, "M", "chip-2 mode written to vorlanth.options (default 0, as\nvorlanth-import)",
        setInteger<std::int32_t>(s.mode, INT32_MIN, INT32_MAX)},
       {"seed", 0, "S",
        "seed of the generator, 0 to 2^63 - 1 (default 1); also the seed\n"
        "written to simseed, then at most 2147483647, unless --run-seed",
        setInteger<std::int64_t>(s.seed, 0, INT64_MAX)},
       {"run-seed", 0, "S", "seed written to simseed (default: the generator seed)",
        [&s](const std::string& text) {
          // A flag rather than a special value, since the whole 32-bit range, 0 included, is a
          // valid run seed.
          s.runSeedGiven = true;
          return setInteger<std::int32_t>(s.runSeed, INT32_MIN, INT32_MAX)(text);
        }},
       {"chip", 0, "[NAME=]DEPTH:ERROR[:EVERY]",
        "a chip: mean read depth, per-read error rate, and every EVERY-th\n"
        "locus on it (from locus 1; default every locus), written as\n"
        "vorlanth-import's --chip NAME=DEPTH:ERROR; --group may name it;\n"
        "repeat for chips 1, 2, ... (default 4.0:0.001:1 12.0:0.005:2\n"
        "1.0:0.01:10)",
        addChip(s.chips)},
       {"group", 0, "CHIP:SHARE:LENGTH",
        "a group of animals: their chip (number or name), their share of\n"
        "the animals, and the fraction of the loci genotyped (1 = every\n"
        "locus); repeat for more groups (default 1:0.6:1 2:0.2:1 3:0.2:0.5)",
        addGroup(s.groups)},
       {"ne", 0, "N", "pedigree model: diploids of the historical population (default 200)",
        setInteger<long>(s.ne, 2, 100000)},
       {"history", 0, "G", "pedigree model: historical generations (default 1500)",
        setInteger<long>(s.history, 0, 1000000)},
       {"mutation", 0, "U",
        "pedigree model: mutation rate per candidate site and generation\n(default 0.0007)",
        setReal(s.mutation, 0.0, 0.5)},
       {"sites", 0, "N", "pedigree model: candidate sites of the genome (default 3 x --loci)",
        setInteger<long>(s.sites, 1, 100000000)},
       {"chromosome-mb", 0, "MB[,MB...]",
        "pedigree model: chromosome length in Mb, one for all or one per\nchromosome (default "
        "100)",
        setLengths(s.chromosomeMb)},
       {"cm-per-mb", 0, "X", "pedigree model: genetic map density, cM per Mb (default 1)",
        setReal(s.cmPerMb, 0.0, 50.0)},
       {"generations", 0, "G", "pedigree model: recent generations (default 5)",
        setInteger<long>(s.generations, 1, 60)},
       {"sires", 0, "S",
        "pedigree model: sires per recent generation (default: a fifth of\nthe males of the "
        "generation before, at least 1)",
        setInteger<long>(s.sires, 1, 1000000000)},
       {"dams", 0, "D",
        "pedigree model: dams per recent generation (default: every female\nof the generation "
        "before)",
        setInteger<long>(s.dams, 1, 1000000000)},
       {"first-written", 0, "G",
        "pedigree model: the first recent generation written (default 0:\nall of them)",
        setInteger<long>(s.firstWritten, 0, 59)},
       {"threads", 't', "N",
        "pedigree model: threads that format the files (default: the\nprocessors available); "
        "the output is the same for any N",
        setThreads(s.threads)},
       {"min-maf", 0, "F",
        "pedigree model: least minor allele frequency of a chip locus in\nthe written animals "
        "(default 0.05)",
        setReal(s.minMaf, 0.0, 0.5)}}};
}

}  // namespace

int populationMain(int argc, char** argv) {
  // A closed standard descriptor would otherwise become one of the files written below.
  if (!guardStandardDescriptors()) return diag::kWriteFailure;
  handleCompanionStopSignals("vorlanth-population");
  // Past the file size limit a write fails (EFBIG, stop 38) instead of killing the program with
  // half a line under a temporary name nobody removes.
  std::signal(SIGXFSZ, SIG_IGN);
  Settings s;
  // Set before parsing, so that --threads overrides it.
  s.threads = availableProcessors();
  const CommandLine command = commandLineOf(s);
  const ParsedCommandLine parsed = parseCommandLine(command, argc, argv);
  if (!parsed.proceed) return parsed.exitStatus;
  const std::string why = checkSettings(s);
  if (!why.empty()) return usageError(command, why);

  // Usage errors have returned by now; the steps that can stop with RunStop are run inside
  // exitStatusOf. Their order matters: the room needed and the read model are checked before the
  // run directory is prepared, so a stop in either leaves DIR as it was.
  return exitStatusOf([&]() -> int {
    requireRoomFor(s);
    if (!s.readsModelPath.empty()) s.readsModel = checkedReadModelCopy(s.readsModelPath);
    // The folder stays even when the run stops: a stop for too few segregating sites names it.
    CreatedFolder created;
    created.keep = true;
    // The lock must be a named object: it lives until the lambda is left, by return or by
    // exception, and so covers all of writeRun. An unnamed temporary would be destroyed at the end
    // of this statement.
    const DirectoryLock lock = prepareRunDirectory(s.out, s.force, created);
    writeRun(s);
    return 0;
  });
}

}  // namespace vorlanth::population
