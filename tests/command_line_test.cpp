// The command line of the four programs: numbers validated, unknown options, missing values and
// extra operands refused alike (one line naming the option, exit status 2, no file touched),
// --help and --version everywhere, the run directory as operand, and the population tool's
// output folder.
#include "textio/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::runProgramAt;
using testing_support::TempDir;

// Checks the number parsers by direct calls, then runs the built programs as separate processes
// and compares exit status, both output streams and the files left behind. A parser returns an
// empty string when it accepts the text and otherwise the message that a usage error prints after
// the option's name. The table from usageCases drives one test that rebuilds the full error line
// from each row. Child programs start in temporary directories, so a relative path such as "run"
// would show up there if a program created it. The last two tests use real run folders, where the
// order of runs matters because later checks compare with what earlier ones wrote.
TEST(CommandLineTest, NumbersWrittenInFullAndInRange) {
  struct Case {
    const char* text;
    bool accepted;
    std::int64_t value;
  };
  const Case integers[] = {{"0", true, 0},
                           {"-10", true, -10},
                           {"10", true, 10},
                           {"11", false, 0},
                           {"-11", false, 0},
                           {"", false, 0},
                           {" 1", false, 0},
                           {"1 ", false, 0},
                           {"+1", false, 0},
                           {"1.0", false, 0},
                           {"0x1", false, 0},
                           {"lots", false, 0},
                           {"99999999999999999999", false, 0}};
  for (const Case& c : integers) {
    std::int64_t value = 0;
    const std::string why = parseInteger(c.text, -10, 10, value);
    if (c.accepted) {
      EXPECT_EQ(why, "") << c.text;
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(why, std::string("\"") + c.text + "\" is not an integer from -10 to 10");
    }
  }
  // The range is 0 to 1 with both ends included. "nan" needs its own row because every comparison
  // with NaN is false, so a test for below 0 or above 1 alone would let it pass; "0.5x" shows that
  // the whole text must be consumed, not just a valid start.
  const std::pair<const char*, bool> reals[] = {
      {"0.5", true},   {"1e-3", true}, {"0", true},    {"1", true},     {"1.5", false},
      {"-0.1", false}, {"nan", false}, {"inf", false}, {"0.5x", false}, {"", false}};
  for (const auto& [text, accepted] : reals) {
    double value = -1.0;
    EXPECT_EQ(parseReal(text, 0.0, 1.0, value).empty(), accepted) << text;
  }
}

// One refused command line. The error text must start with the program's name and a colon, because
// the test cuts the name out of it to build the hint at the end of the line.
struct UsageCase {
  std::string program;
  std::vector<std::string> arguments;
  std::string error;  // the one line on standard error, without "(see ... --help)"
};

// Built at run time, since the rows for the VCF program exist only when that program was built.
// The population rows pass --out run, apart from the one that expects --out to be missing; without
// it they would get that error instead of their own.
std::vector<UsageCase> usageCases() {
  const std::string population = VORLANTH_POPULATION_BINARY;
  // The generation sizes quoted in the pedigree rows fit shares of 1 to 5 fifteenths, rounded
  // down, with the remainder in the last generation: 1000 / 15 gives 66, then 133, 200 and 266,
  // and 335 are left. Half of 66 is 33 of each sex, so 34 sires or dams is the first count
  // refused. With 3 animals generation 0 gets 3 / 15, which is 0, and 30 is the smallest total
  // that gives it the 2 parents it needs.
  std::vector<UsageCase> cases = {
      {VORLANTH_BINARY, {"--bogus"}, "vorlanth: unknown option --bogus"},
      {VORLANTH_BINARY, {"-x"}, "vorlanth: unknown option -x"},
      {VORLANTH_BINARY, {"--version=2"}, "vorlanth: --version takes no value"},
      {VORLANTH_BINARY,
       {"a", "b"},
       "vorlanth: takes 1 operand at most ([DIRECTORY]); \"b\" is one too many"},
      // The thread count: 1 to 1024, by either name, and never 0.
      {VORLANTH_BINARY,
       {"--threads", "0"},
       "vorlanth: --threads: \"0\" is not an integer from 1 to 1024"},
      {VORLANTH_BINARY,
       {"-t", "1025"},
       "vorlanth: --threads: \"1025\" is not an integer from 1 to 1024"},
      {VORLANTH_BINARY,
       {"--threads=-1"},
       "vorlanth: --threads: \"-1\" is not an integer from 1 to 1024"},
      {VORLANTH_BINARY, {"--threads"}, "vorlanth: --threads needs a value"},
      {VORLANTH_QC_BINARY, {"--svg"}, "vorlanth-qc: --svg needs a value"},
      {VORLANTH_QC_BINARY, {"--bogus", "x"}, "vorlanth-qc: unknown option --bogus"},
      {population,
       {"--out", "run", "--animals", "1e3"},
       "vorlanth-population: --animals: \"1e3\" is not an integer from 0 to 1000000000"},
      {population,
       {"--out", "run", "--mode", "2147483648"},
       "vorlanth-population: --mode: \"2147483648\" is not an integer from -2147483648 to "
       "2147483647"},
      {population,
       {"--out", "run", "--chip", "4:2:1"},
       "vorlanth-population: --chip: in \"4:2:1\", \"2\" is not a number from 0 to 1"},
      {population,
       {"--out", "run", "--c", "2"},
       "vorlanth-population: ambiguous option --c (--chromosomes, --chip, --chromosome-mb, "
       "--cm-per-mb)"},
      {population,
       {"--out", "run", "--group", "4:1:1"},
       "vorlanth-population: --group: chip 4 is not among the 3 chips"},
      {population, {"--animals", "3"}, "vorlanth-population: --out DIR is required"},
      // The pedigree model: 1,000 animals in 5 generations of 66, 133, 200, 266 and 335.
      {population,
       {"--out", "run", "--sires", "34"},
       "vorlanth-population: --sires: 34 sires, but generation 0 has 66 animals, 33 of them male"},
      {population,
       {"--out", "run", "--dams", "34"},
       "vorlanth-population: --dams: 34 dams, but generation 0 has 66 animals, 33 of them female"},
      {population,
       {"--out", "run", "--generations", "0"},
       "vorlanth-population: --generations: \"0\" is not an integer from 1 to 60"},
      {population,
       {"--out", "run", "--min-maf", "0.51"},
       "vorlanth-population: --min-maf: \"0.51\" is not a number from 0 to 0.5"},
      {population,
       {"--out", "run", "--loci", "1000", "--sites", "999"},
       "vorlanth-population: --loci: 1000 loci, but only 999 candidate sites (--sites)"},
      {population,
       {"--out", "run", "--model", "coalescent"},
       "vorlanth-population: --model: \"coalescent\" is not pedigree or independent"},
      {population,
       {"--out", "run", "--generations", "3", "--first-written", "3"},
       "vorlanth-population: --first-written: generation 3 of 3 recent generations (0 to 2)"},
      {population,
       {"--out", "run", "--animals", "3"},
       "vorlanth-population: --animals: generation 0 has 0 animals, too few to be parents (a "
       "male and a female); 5 recent generations need at least --animals 30"},
      {population,
       {"--out", "run", "--chromosomes", "3", "--chromosome-mb", "50,60"},
       "vorlanth-population: --chromosome-mb: 2 lengths for --chromosomes 3"},
  };
  const std::string import = VORLANTH_IMPORT_BINARY;
  // These rows also fix which complaint comes first: --bfile without --out reports the missing
  // --out, and a --panel is matched by name against the --chip options given.
  for (const UsageCase& c : std::vector<UsageCase>{
           {import, {"--out", "run"}, "vorlanth-import: give one of --bfile and --vcf"},
           {import, {"--bfile", "in"}, "vorlanth-import: --out is required"},
           {import,
            {"--bfile", "in", "--out", "run", "--seed", "1.5"},
            "vorlanth-import: --seed: \"1.5\" is not an integer from -2147483648 to 2147483647"},
           {import,
            {"--bfile", "in", "--out", "run", "--mode", "3"},
            "vorlanth-import: --mode: \"3\" is not an integer from 0 to 2"},
           {import,
            {"--bfile", "in", "--out", "run", "--chip", "hd=4"},
            "vorlanth-import: --chip: expected NAME=DEPTH:ERROR"},
           {import,
            {"--bfile", "in", "--out", "run", "--panel", "ld=p.txt"},
            "vorlanth-import: --panel ld: no --chip of that name"}}) {
    cases.push_back(c);
  }
#ifdef VORLANTH_VCF_BINARY
  const std::string vcf = VORLANTH_VCF_BINARY;
  cases.push_back({vcf,
                   {"--memory", "lots"},
                   "vorlanth-vcf: --memory: \"lots\" is not an integer from 1 to 1073741824"});
  // The "-5" must be taken as the value of --block-loci and refused for its range, not read as an
  // unknown option of its own.
  cases.push_back({vcf,
                   {"--block-loci", "-5"},
                   "vorlanth-vcf: --block-loci: \"-5\" is not an integer from 1 to 2147483647"});
  // The operand x names a directory that doesn't exist, yet the expected complaint is about -o:
  // the command line is checked as a whole before the run directory is entered.
  cases.push_back({vcf, {"x", "-o"}, "vorlanth-vcf: -o needs a value"});
  cases.push_back({vcf, {"--format", "bed"}, "vorlanth-vcf: --format: \"bed\" is not vcf or seq"});
#endif
  return cases;
}

// Standard error is compared in full, so a second line or a missing newline fails as surely as a
// wrong message.
TEST(CommandLineTest, UsageErrorsAreOneLineAndTouchNothing) {
  for (const UsageCase& c : usageCases()) {
    // A new directory for each row, so a file left by one command line can't be blamed on the
    // next.
    TempDir dir;
    const auto result = runProgramAt(c.program, dir, c.arguments);
    // Taken from the message and not from c.program, which may be a full path: "vorlanth-qc: --svg
    // needs a value" gives "vorlanth-qc".
    const std::string program = c.error.substr(0, c.error.find(':'));
    EXPECT_EQ(result.exitStatus, 2) << c.error;
    EXPECT_EQ(result.err, c.error + " (see " + program + " --help)\n");
    EXPECT_EQ(result.out, "") << c.error;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.error << ": a file was touched";
  }
}

TEST(CommandLineTest, HelpAndVersionOnEveryProgram) {
  // The binaries by path (a cross build starts them through a script) and by name.
  std::vector<std::pair<std::string, std::string>> programs = {
      {VORLANTH_BINARY, "vorlanth"},
      {VORLANTH_QC_BINARY, "vorlanth-qc"},
      {VORLANTH_POPULATION_BINARY, "vorlanth-population"},
      {VORLANTH_IMPORT_BINARY, "vorlanth-import"},
      {VORLANTH_EVAL_BINARY, "vorlanth-eval"}};
#ifdef VORLANTH_VCF_BINARY
  programs.emplace_back(VORLANTH_VCF_BINARY, "vorlanth-vcf");
#endif
  // The version line is compared whole, while the help text is only checked for its first words
  // and one option, so descriptions can be reworded without touching this test.
  for (const auto& [program, name] : programs) {
    TempDir dir;
    const auto version = runProgramAt(program, dir, {"--version"});
    EXPECT_EQ(version.exitStatus, 0) << name;
    EXPECT_EQ(version.out, name + " " + VORLANTH_VERSION + "\n");
    for (const char* help : {"--help", "-h"}) {
      const auto shown = runProgramAt(program, dir, {help});
      EXPECT_EQ(shown.exitStatus, 0) << name;
      EXPECT_TRUE(shown.out.starts_with("Usage: " + name + " [OPTION]...")) << shown.out;
      // Starting at the newline, the pattern requires --version to open a line of the option list,
      // indented by six spaces, and not merely to be mentioned in running text.
      EXPECT_NE(shown.out.find("\n      --version  "), std::string::npos) << shown.out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << name;
  }
}

// Inputs are copied to a temporary run directory because the program writes its results beside
// them, and the examples in the source tree must stay as they are.
TEST(CommandLineTest, RunDirectoryAsOperand) {
  TempDir run;
  for (const char* name :
       {"vorlanth.options", "simseed", "chromosome.data", "chips.txt", "genotypes.raw"}) {
    run.write(name, readFile(std::string(VORLANTH_SOURCE_DIR "/examples/") + name));
  }
  // The program's working directory, separate from the run directory. It has to stay empty, which
  // shows that outputs follow the operand and not the place the program was started from.
  TempDir elsewhere;
  const auto result = runProgram(elsewhere, {run.path()});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, readFile(VORLANTH_SOURCE_DIR "/tests/golden/example.console"));
  EXPECT_EQ(run.read("sequences.readdepth"),
            readFile(VORLANTH_SOURCE_DIR "/tests/golden/example.readdepth"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

  const auto missing = runProgram(elsewhere, {"no-such-run"});
  EXPECT_EQ(missing.exitStatus, diag::kMissingInput);
  // The operand was relative, but the message is expected to give the path under the working
  // directory, so the user can see where the program looked.
  EXPECT_EQ(missing.err, "zevrik: severe (120): no such file, unit -1, file " +
                             elsewhere.file("no-such-run") +
                             "\n  the run directory cannot be entered\n");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST(PopulationToolTest, CreatesItsFolderAndKeepsAnEarlierRun) {
  TempDir dir;
  // The parent folder runs doesn't exist yet, so the tool has to create both levels. The
  // independent model allows as few as 4 animals, where the pedigree model with its default
  // generations needs 30; each animal is one line of genotypes.raw.
  const std::vector<std::string> small = {"--out",  "runs/first", "--model", "independent",
                                          "--animals", "4",   "--loci",  "30"};
  const auto created = runProgramAt(VORLANTH_POPULATION_BINARY, dir, small);
  ASSERT_EQ(created.exitStatus, 0) << created.err;
  const std::string genotypes = dir.read("runs/first/genotypes.raw");
  EXPECT_EQ(testing_support::linesOf(genotypes).size(), 4u);

  // Stands in for a result computed from the first run's inputs; its text is known, so the test
  // can tell whether it was kept or removed.
  dir.write("runs/first/sequences.readdepth", "earlier\n");
  std::vector<std::string> other = small;
  // The new seed makes the second run's genotypes differ from the first's. With the same seed, an
  // unchanged file couldn't show whether the refusal or the replacement had worked.
  other.insert(other.end(), {"--seed", "2"});
  const auto refused = runProgramAt(VORLANTH_POPULATION_BINARY, dir, other);
  EXPECT_EQ(refused.exitStatus, 77);
  EXPECT_EQ(refused.err, "zevrik: severe (77): output folder holds a run, unit -1, file " +
                             dir.file("runs/first") +
                             "\n  it holds vorlanth.options; give --force to replace that run as "
                             "a whole\n");
  // A refusal must come before anything is written: both the genotypes and the earlier result are
  // still as they were.
  EXPECT_EQ(dir.read("runs/first/genotypes.raw"), genotypes);
  EXPECT_EQ(dir.read("runs/first/sequences.readdepth"), "earlier\n");

  // Repeats the refused command with only --force added, so the different outcome is due to that
  // option alone.
  other.push_back("--force");
  const auto forced = runProgramAt(VORLANTH_POPULATION_BINARY, dir, other);
  EXPECT_EQ(forced.exitStatus, 0) << forced.err;
  EXPECT_NE(dir.read("runs/first/genotypes.raw"), genotypes);
  // The earlier output belonged to the inputs just replaced.
  EXPECT_FALSE(dir.exists("runs/first/sequences.readdepth"));
}

}  // namespace
}  // namespace vorlanth
