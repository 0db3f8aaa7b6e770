// Conventions that every program keeps alike: where an output goes by default, how a failure
// says why, what a size or a seed out of range does, and what the thread option accepts.
#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "import/import.h"
#include "inputs/read_model_input.h"
#include "population/population.h"
#include "test_support.h"
#include "textio/textio.h"
#ifdef VORLANTH_VCF_BINARY
#include "vcf/vcf.h"
#endif

// The random bytes the program asks the system for, planned by a test: while `plannedRandom`
// holds values, each getrandom call of the test program (FileReplacement's temporary names
// among them) takes the next one; otherwise the system answers.
namespace {
std::deque<std::uint64_t> plannedRandom;
}  // namespace

extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags) {
  if (!plannedRandom.empty() && length == sizeof(std::uint64_t)) {
    const std::uint64_t value = plannedRandom.front();
    plannedRandom.pop_front();
    std::memcpy(buffer, &value, sizeof value);
    return static_cast<ssize_t>(sizeof value);
  }
  return ::syscall(SYS_getrandom, buffer, length, flags);
}

namespace vorlanth {
namespace {

using testing_support::linesOf;
using testing_support::ProgramResult;
using testing_support::readFile;
using testing_support::runProgramAt;
using testing_support::TempDir;

const char* const kInputs[] = {"vorlanth.options", "simseed", "chromosome.data", "chips.txt",
                               "genotypes.raw"};

// The names directly in `folder`.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The example run, simulated, in `top`/run.
void makeExampleRun(const TempDir& top) {
  std::filesystem::create_directory(top.file("run"));
  for (const char* name : kInputs) {
    top.write(std::string("run/") + name,
              readFile(std::string(VORLANTH_SOURCE_DIR) + "/examples/" + name));
  }
  const ProgramResult simulated = runProgramAt(VORLANTH_BINARY, top, {"run"});
  ASSERT_EQ(simulated.exitStatus, 0) << simulated.err;
}

// A result for vorlanth-eval that is the truth itself: per animal its id and the ALT dosage of
// every locus of the map (NA where the genotype is missing or beyond the record).
std::string truthMatrix(const TempDir& top, int loci) {
  std::string matrix;
  for (const std::string& line : linesOf(top.read("run/genotypes.raw"))) {
    matrix += std::to_string(std::stoi(line.substr(0, 10)));
    for (int k = 0; k < loci; ++k) {
      const char g = 31 + static_cast<std::size_t>(k) < line.size() ? line[31 + k] : '5';
      matrix += g == '5' ? std::string(" NA") : std::string(" ") + g;
    }
    matrix += '\n';
  }
  return matrix;
}

// Every program started from a folder other than the run's, naming the run by a relative path:
// its default outputs land in the run directory, as its help says, and nothing in the folder it
// was started from.
TEST(ProgramsTest, DefaultOutputsGoWhereTheHelpSays) {
  TempDir top;
  makeExampleRun(top);
  top.write("result.txt", truthMatrix(top, 40));
  const struct {
    const char* what;
    std::string binary;
    std::vector<std::string> args;
    std::vector<std::string> expected;  // under top, written by this command
  } cases[] = {
      {"vorlanth", VORLANTH_BINARY, {"run"}, {"run/sequences.readdepth"}},
      {"vorlanth-qc", VORLANTH_QC_BINARY, {"run"}, {"run/vorlanth-qc.svg"}},
#ifdef VORLANTH_VCF_BINARY
      {"vorlanth-vcf",
       VORLANTH_VCF_BINARY,
       {"run"},
       {"run/sequences.vcf.gz", "run/sequences.vcf.gz.tbi"}},
      {"vorlanth-vcf, a folder with a slash",
       VORLANTH_VCF_BINARY,
       {"run/"},
       {"run/sequences.vcf.gz", "run/sequences.vcf.gz.tbi"}},
      {"vorlanth-vcf --format seq",
       VORLANTH_VCF_BINARY,
       {"--format", "seq", "run"},
       {"run/sequences.seq"}},
#endif
      {"vorlanth-eval",
       VORLANTH_EVAL_BINARY,
       {"--run", "run", "result.txt"},
       {"run/vorlanth-eval.svg"}},
      {"vorlanth-population",
       VORLANTH_POPULATION_BINARY,
       {"--out", "generated", "--model", "independent", "--animals", "10", "--loci", "20"},
       {"generated/genotypes.raw", "generated/chips.txt"}},
  };
  for (const auto& c : cases) {
    for (const std::string& name : c.expected) std::filesystem::remove(top.file(name));
    const ProgramResult result = runProgramAt(c.binary, top, c.args);
    EXPECT_EQ(result.exitStatus, 0) << c.what << ": " << result.err;
    for (const std::string& name : c.expected) {
      EXPECT_TRUE(top.exists(name)) << c.what << " did not write " << name;
    }
    std::set<std::string> allowed = {"run", "result.txt"};
    if (c.binary == VORLANTH_POPULATION_BINARY) allowed.insert("generated");
    EXPECT_EQ(namesIn(top.path()), allowed) << c.what << " wrote into the folder it started in";
  }
}

// A write or an open that the system refuses says why, on the line after the diagnostic; a page
// that cannot be written costs vorlanth-qc neither its report nor the hint where to put it.
TEST(ProgramsTest, FailuresSayWhyTheSystemRefused) {
  TempDir top;
  makeExampleRun(top);
  const std::string run = top.file("run");
  const struct {
    const char* what;
    std::string binary;
    std::vector<std::string> args;
    int status;
    std::string diagnostic;  // the first line of standard error
    std::string reason;      // the line after it
  } cases[] = {
      {"page to a full device",
       VORLANTH_QC_BINARY,
       {"run", "--svg", "/dev/full"},
       38,
       "zevrik: severe (38): error during write, unit 72, file /dev/full",
       "  the system says: No space left on device (ENOSPC)"},
      {"page in a missing folder",
       VORLANTH_QC_BINARY,
       {"run", "--svg", "missing/page.svg"},
       30,
       "zevrik: severe (30): open failure, unit 72, file " + top.file("missing/page.svg"),
       "  the system says: No such file or directory (ENOENT)"},
#ifdef VORLANTH_VCF_BINARY
      {"VCF in a missing folder",
       VORLANTH_VCF_BINARY,
       {"run", "-o", "missing/x.vcf"},
       30,
       "zevrik: severe (30): open failure, unit 70, file " + top.file("missing/x.vcf"),
       "  the system says: No such file or directory (ENOENT)"},
#endif
  };
  for (const auto& c : cases) {
    const ProgramResult result = runProgramAt(c.binary, top, c.args);
    EXPECT_EQ(result.exitStatus, c.status) << c.what << ": " << result.err;
    const std::vector<std::string> lines = linesOf(result.err);
    ASSERT_GE(lines.size(), 2u) << c.what << ": " << result.err;
    EXPECT_EQ(lines[0], c.diagnostic) << c.what;
    EXPECT_EQ(lines[1], c.reason) << c.what;
    if (c.binary == VORLANTH_QC_BINARY) {
      // The report is out before the page's stop, whole, and the stop names the option.
      EXPECT_TRUE(result.out.starts_with("vorlanth-qc: ")) << c.what;
      EXPECT_NE(result.out.find("\nVerdict: PASS."), std::string::npos) << c.what;
      EXPECT_NE(result.err.find("--svg FILE"), std::string::npos) << c.what << ": " << result.err;
    }
  }

  // The simulator's records to a full device.
  std::filesystem::remove(top.file("run/sequences.readdepth"));
  std::filesystem::create_symlink("/dev/full", top.file("run/sequences.readdepth"));
  const ProgramResult full = runProgramAt(VORLANTH_BINARY, top, {"run"});
  EXPECT_EQ(full.exitStatus, 38) << full.err;
  const std::vector<std::string> lines = linesOf(full.err);
  ASSERT_GE(lines.size(), 2u) << full.err;
  EXPECT_EQ(lines[0], "zevrik: severe (38): error during write, unit 60, file " + run +
                          "/sequences.readdepth");
  EXPECT_EQ(lines[1], "  the system says: No space left on device (ENOSPC)");
}

// Every program that uses threads takes -t/--threads N alike: 1 to 1024, by default the
// processors available; 0 and 1025 are usage errors.
TEST(ProgramsTest, ThreadOptionIsOneConvention) {
  TempDir top;
  // vorlanth-qc and vorlanth-import use one thread.
  const std::vector<std::string> programs = {
      VORLANTH_BINARY,
      VORLANTH_POPULATION_BINARY,
#ifdef VORLANTH_VCF_BINARY
      VORLANTH_VCF_BINARY,
#endif
  };
  for (const std::string& program : programs) {
    const ProgramResult help = runProgramAt(program, top, {"--help"});
    EXPECT_EQ(help.exitStatus, 0) << program;
    EXPECT_NE(help.out.find("-t, --threads N"), std::string::npos) << program << "\n" << help.out;
    const std::size_t at = help.out.find("--threads N");
    EXPECT_NE(help.out.find("default: the", at), std::string::npos) << program;
    EXPECT_NE(help.out.find("processors available", at), std::string::npos) << program;
    for (const char* refused : {"0", "1025", "-1", "two"}) {
      for (const char* option : {"-t", "--threads"}) {
        const ProgramResult result = runProgramAt(program, top, {option, refused});
        EXPECT_EQ(result.exitStatus, 2) << program << " " << option << " " << refused;
        EXPECT_NE(result.err.find("threads"), std::string::npos) << result.err;
      }
    }
  }
}

// A two-chip study with vorlanth-population's defaults: each chip is read at its own depth. The
// default chip-2 mode is 0, as vorlanth-import's; mode 2 would read every fully genotyped animal
// at depth 35 at the loci of chip 2, which here are all loci.
TEST(ProgramsTest, TwoChipPopulationReadsEachChipAtItsDepth) {
  TempDir top;
  const ProgramResult generated = runProgramAt(
      VORLANTH_POPULATION_BINARY, top,
      {"--out", "run", "--animals", "200", "--loci", "500", "--chromosome-mb", "10", "--chip",
       "0.5:0.005:1", "--chip", "2.0:0.005:1", "--group", "1:0.5:1", "--group", "2:0.5:1"});
  ASSERT_EQ(generated.exitStatus, 0) << generated.err;
  EXPECT_EQ(top.read("run/vorlanth.options"), "0\n");
  const ProgramResult simulated = runProgramAt(VORLANTH_BINARY, top, {"run"});
  ASSERT_EQ(simulated.exitStatus, 0) << simulated.err;
  EXPECT_EQ(simulated.out.find("depth 35"), std::string::npos) << simulated.out;

  // Per chip: the reads over the genotyped animal-loci (a missing genotype gets none), against
  // the chip's mean depth, within five standard errors of a Poisson mean.
  const std::vector<std::string> genotypes = linesOf(top.read("run/genotypes.raw"));
  const std::vector<std::string> reads = linesOf(top.read("run/sequences.readdepth"));
  ASSERT_EQ(genotypes.size(), reads.size());
  const double depth[3] = {0.0, 0.5, 2.0};
  double sum[3] = {}, count[3] = {};
  auto value = [](char code) { return code <= '9' ? code - '0' : code - 'A' + 10; };
  for (std::size_t a = 0; a < genotypes.size(); ++a) {
    const int chip = std::stoi(genotypes[a].substr(10, 10));
    ASSERT_TRUE(chip == 1 || chip == 2) << genotypes[a].substr(0, 31);
    for (std::size_t k = 31; k < genotypes[a].size(); ++k) {
      if (genotypes[a][k] == '5') continue;
      const std::size_t at = 31 + 2 * (k - 31);
      sum[chip] += value(reads[a][at]) + value(reads[a][at + 1]);
      count[chip] += 1;
    }
  }
  for (int chip : {1, 2}) {
    ASSERT_GT(count[chip], 10000) << chip;
    const double mean = sum[chip] / count[chip];
    EXPECT_NEAR(mean, depth[chip], 5 * std::sqrt(depth[chip] / count[chip]))
        << "chip " << chip << " read at mean depth " << mean;
  }
}

// vorlanth-population weighs what it is asked for before it makes anything: a run too large for
// the folder's file system is a numbered stop naming the option, the estimate and what fits; too
// few animals and a seed that simseed cannot hold are usage errors that say what would do.
TEST(ProgramsTest, PopulationRefusesWhatCannotBeMade) {
  TempDir top;
  // A million loci for a billion animals: a petabyte of genotypes.raw alone.
  const ProgramResult large = runProgramAt(
      VORLANTH_POPULATION_BINARY, top,
      {"--out", "large", "--model", "independent", "--animals", "1000000000", "--loci", "1000000"});
  EXPECT_EQ(large.exitStatus, 101) << large.err;
  const std::vector<std::string> lines = linesOf(large.err);
  ASSERT_EQ(lines.size(), 3u) << large.err;
  EXPECT_EQ(lines[0],
            "zevrik: severe (101): run too large to generate, unit -1, file " + top.file("large"));
  EXPECT_TRUE(lines[1].starts_with(
      "  --animals 1,000,000,000 with --loci 1,000,000 would write about 1.0 PB (genotypes.raw "
      "1.0 PB); the file system of " +
      top.path() + " has "))
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with("  at most --animals ") &&
              lines[2].ends_with("fit; or give fewer --loci"))
      << lines[2];
  EXPECT_EQ(namesIn(top.path()), std::set<std::string>{}) << "nothing is made";

  const struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"--animals", "29"},
       "vorlanth-population: --animals: generation 0 has 1 animals, too few to be parents (a male "
       "and a female); 5 recent generations need at least --animals 30 (see vorlanth-population "
       "--help)"},
      {{"--animals", "3", "--generations", "2", "--first-written", "1"},
       "vorlanth-population: --animals: generation 0 has 1 animals, too few to be parents (a male "
       "and a female); 2 recent generations need at least --animals 4 (see vorlanth-population "
       "--help)"},
      {{"--seed", "2147483648"},
       "vorlanth-population: --seed: 2147483648 is above 2147483647, the largest seed of simseed; "
       "give the simulator's seed with --run-seed (see vorlanth-population --help)"},
      {{"--seed", "9223372036854775807"},
       "vorlanth-population: --seed: 9223372036854775807 is above 2147483647, the largest seed of "
       "simseed; give the simulator's seed with --run-seed (see vorlanth-population --help)"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"--out", "small"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult result = runProgramAt(VORLANTH_POPULATION_BINARY, top, args);
    EXPECT_EQ(result.exitStatus, 2) << c.args[1];
    EXPECT_EQ(result.err, c.message + "\n");
    EXPECT_EQ(namesIn(top.path()), std::set<std::string>{}) << c.args[1];
  }

  // The least --animals is enough; seeds up to 2147483647 go to simseed as they are, and a larger
  // generator seed with its own --run-seed.
  const struct {
    std::vector<std::string> args;
    std::string simseed;
  } accepted[] = {
      {{"--animals", "30", "--seed", "2147483647"}, "seed\n2147483647\n"},
      {{"--animals", "4", "--generations", "2", "--first-written", "1"}, "seed\n1\n"},
      {{"--animals", "30", "--seed", "9223372036854775807", "--run-seed", "-5"}, "seed\n-5\n"},
  };
  for (const auto& c : accepted) {
    std::vector<std::string> args = {"--out", "small",     "--force", "--loci",
                                     "20",    "--sites",   "200",     "--chromosome-mb",
                                     "1",     "--history", "20"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult result = runProgramAt(VORLANTH_POPULATION_BINARY, top, args);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(top.read("small/simseed"), c.simseed);
  }
}

// Every unit a diagnostic can name is in the README's table of units, and the table lists no
// other.
TEST(ProgramsTest, ReadmeListsEveryUnit) {
  std::set<int> units = {-1,
                         9,
                         10,
                         kReadModelUnit,
                         20,
                         21,
                         30,
                         60,
                         kRunStampUnit,
                         runfile::kAnimals,
                         runfile::kSites,
                         runfile::kPedigree,
                         runfile::kHaplotypes,
                         72,  // the page of vorlanth-qc
                         73,  // the tables of vorlanth-eval
                         74,  // the page of vorlanth-eval
                         75,  // the tallies of vorlanth-eval
                         import::kBedUnit,
                         import::kBimUnit,
                         import::kFamUnit,
                         import::kVcfUnit,
                         import::kChipFileUnit};
#ifdef VORLANTH_VCF_BINARY
  units.insert({vcf::kOutputUnit, vcf::kTruthUnit, vcf::kBimUnit, vcf::kFaiUnit});
#else
  units.insert({23, 70, 71});  // vorlanth-vcf's, which this build leaves out
#endif
  const std::string readme = readFile(std::string(VORLANTH_SOURCE_DIR) + "/README.md");
  const std::size_t start = readme.find("\n| unit | file |\n");
  ASSERT_NE(start, std::string::npos) << "README.md has no table of units";
  std::set<int> listed;
  for (const std::string& line : linesOf(readme.substr(start + 1))) {
    if (!line.starts_with("|")) break;
    if (line.starts_with("| unit") || line.starts_with("|---")) continue;
    listed.insert(std::stoi(line.substr(2)));
  }
  EXPECT_EQ(listed, units);
}

// A temporary name is created, never opened: a file that someone already has at the name the
// program picks (a file of its own, a link to someone else's) is neither written, nor replaced,
// nor removed; the program takes another name.
TEST(ProgramsTest, TemporaryFileIsCreatedExclusively) {
  const std::uint64_t taken = 0, free = 0x1111111111111111u;
  const std::string takenName = ".out.txt.0000000000000000.part";
  const std::string freeName = ".out.txt.1111111111111111.part";
  for (const bool link : {false, true}) {
    TempDir dir;
    dir.write("victim", "someone else's\n");
    if (link) {
      std::filesystem::create_symlink(dir.file("victim"), dir.file(takenName));
    } else {
      dir.write(takenName, "someone's\n");
    }
    plannedRandom = {taken, free};
    FileReplacement file = beginReplacement(70, dir.file("out.txt"));
    plannedRandom.clear();
    EXPECT_EQ(file.temporaryPath, dir.file(freeName)) << link;
    writeReplacement(file, "new\n");
    commitReplacement(file);
    EXPECT_EQ(dir.read("out.txt"), "new\n");
    EXPECT_EQ(dir.read("victim"), "someone else's\n") << link;
    if (link) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir.file(takenName)));
    } else {
      EXPECT_EQ(dir.read(takenName), "someone's\n");
    }
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"out.txt", "victim", takenName}));
  }
}

// vorlanth-population's pedigree.txt gives parents only where they are written: the first written
// generation's parents are 0, as generation 0's are; every later animal's sire and dam are
// written animals of the generation before, a male and a female.
TEST(ProgramsTest, PedigreeNamesOnlyWrittenParents) {
  for (const char* first : {"0", "2"}) {
    TempDir top;
    const ProgramResult result =
        runProgramAt(VORLANTH_POPULATION_BINARY, top,
                     {"--out", "run", "--animals", "200", "--loci", "100", "--chromosome-mb", "2",
                      "--generations", "4", "--first-written", first, "--history", "50"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    struct Member {
      long sire, dam;
      int sex, generation;
    };
    std::map<long, Member> written;
    for (const std::string& line : linesOf(top.read("run/pedigree.txt"))) {
      long id = 0;
      Member m{};
      ASSERT_EQ(std::sscanf(line.c_str(), "%ld %ld %ld %d %d", &id, &m.sire, &m.dam, &m.sex,
                            &m.generation),
                5)
          << line;
      written[id] = m;
    }
    ASSERT_EQ(written.size(), 200u);
    const int firstWritten = std::stoi(first);
    std::set<int> generations;
    for (const auto& [id, m] : written) {
      generations.insert(m.generation);
      if (m.generation == firstWritten) {
        EXPECT_EQ(m.sire, 0) << "animal " << id << " of the first written generation";
        EXPECT_EQ(m.dam, 0) << "animal " << id << " of the first written generation";
        continue;
      }
      ASSERT_TRUE(written.contains(m.sire) && written.contains(m.dam)) << "animal " << id;
      EXPECT_EQ(written[m.sire].generation, m.generation - 1) << id;
      EXPECT_EQ(written[m.dam].generation, m.generation - 1) << id;
      EXPECT_EQ(written[m.sire].sex, 1) << id;
      EXPECT_EQ(written[m.dam].sex, 2) << id;
    }
    EXPECT_EQ(*generations.begin(), firstWritten);
    EXPECT_EQ(*generations.rbegin(), 3);
  }
}

// --chip is written alike in vorlanth-population and vorlanth-import (NAME=DEPTH:ERROR), and a
// population's --group may name its chip: the same run as with numbers.
TEST(ProgramsTest, ChipsAreWrittenAlikeInBothRunWriters) {
  TempDir top;
  const std::vector<std::string> common = {"--model", "independent", "--animals",
                                           "30",      "--loci",      "40"};
  const std::vector<std::vector<std::string>> forms = {
      {"--chip", "hd=4:0.001", "--chip", "ld=1:0.005:2", "--group", "ld:0.5:1", "--group",
       "hd:0.5:1"},
      {"--chip", "4:0.001:1", "--chip", "1:0.005:2", "--group", "2:0.5:1", "--group", "1:0.5:1"},
  };
  std::vector<std::string> files;
  for (std::size_t k = 0; k < forms.size(); ++k) {
    std::vector<std::string> args = {"--out", "run" + std::to_string(k)};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), forms[k].begin(), forms[k].end());
    const ProgramResult result = runProgramAt(VORLANTH_POPULATION_BINARY, top, args);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    std::string all;
    for (const char* name : kInputs) all += top.read("run" + std::to_string(k) + "/" + name);
    files.push_back(all);
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(top.read("run0/chips.txt"),
            "chip unused1 unused2 unused3 unused4 read_depth error_rate\n"
            "1 0 0 0 0 4 0.001\n"
            "2 0 0 0 0 1 0.005\n");
#ifdef VORLANTH_VCF_BINARY
  // The same texts in vorlanth-import give the same chips.
  const ProgramResult generated = runProgramAt(
      VORLANTH_POPULATION_BINARY, top,
      {"--out", "pedigree", "--animals", "40", "--loci", "50", "--chromosome-mb", "2"});
  ASSERT_EQ(generated.exitStatus, 0) << generated.err;
  const ProgramResult imported =
      runProgramAt(VORLANTH_IMPORT_BINARY, top,
                   {"--vcf", "pedigree/haplotypes.vcf", "--out", "imported", "--chip", "hd=4:0.001",
                    "--chip", "ld=1:0.005"});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  const std::vector<std::string> table = linesOf(top.read("imported/chips.txt"));
  ASSERT_EQ(table.size(), 3u);
  for (std::size_t c = 1; c <= 2; ++c) {
    double depth = 0, error = 0;
    int number = 0;
    ASSERT_EQ(std::sscanf(table[c].c_str(), "%d %*d %*d %*d %*d %lf %lf", &number, &depth, &error),
              3)
        << table[c];
    EXPECT_EQ(number, static_cast<int>(c));
    EXPECT_EQ(depth, c == 1 ? 4.0 : 1.0);
    EXPECT_EQ(error, c == 1 ? 0.001 : 0.005);
  }
#endif
}

}  // namespace
}  // namespace vorlanth
