// Whole runs of the built program in temporary directories: console report, diagnostics, exit
// status and output file, compared exactly.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::genotypeLine;
using testing_support::linesOf;
using testing_support::runProgram;
using testing_support::TempDir;

// The six files a run works with, the five inputs and the output sequences.readdepth. An ordinary
// run in an empty directory is expected to create all six, while --help and --version must create
// none, so a file added to the program belongs here too.
const char* const kRunFiles[] = {"vorlanth.options", "simseed",       "chromosome.data",
                                 "chips.txt",        "genotypes.raw", "sequences.readdepth"};

// A marker map of `loci` loci on one chromosome, every locus on chip 1, odd loci on chip 2.
std::string markerMap(int loci, int chipCount) {
  // The header line comes first, followed by one row per locus.
  std::string text = "label chromosome marker locus unused nchips flags\n";
  for (int i = 1; i <= loci; ++i) {
    char fixedValues[64];
    // For i = 3 and chipCount = 3 the row is "m3 1 3 3 0 3" followed by the flags " 1 1 1". The
    // buffer is large enough for any 32-bit values: four numbers of at most 11 characters plus the
    // fixed text and the terminator come to 53 bytes.
    std::snprintf(fixedValues, sizeof fixedValues, "m%d 1 %d %d 0 %d", i, i, i, chipCount);
    text += fixedValues;
    // One flag per chip, so their number has to match the chip count just written in the row. Only
    // chip 2 varies: with four loci its flags are 1, 0, 1, 0, and a chip 3 has 1 at every locus.
    for (int chip = 1; chip <= chipCount; ++chip) text += chip == 2 ? (i % 2 ? " 1" : " 0") : " 1";
    text += "\n";
  }
  return text;
}

// Writes the five input files with the seed fixed at 123, the number that expected reports must
// then show. It leaves sequences.readdepth alone, so a test can put old content there before the
// run.
void writeInputs(const TempDir& dir, const std::string& mode, const std::string& map,
                 const std::string& chips, const std::string& genotypes) {
  dir.write("vorlanth.options", mode);
  dir.write("simseed", "seed\n123\n");
  dir.write("chromosome.data", map);
  dir.write("chips.txt", chips);
  dir.write("genotypes.raw", genotypes);
}

// The stop comes at the first file read, before anything reaches the console, yet even the files
// that would be used later must exist afterwards. The exit status repeats the number in the
// diagnostic.
TEST(RunTest, EmptyDirectoryCreatesAllFilesAndStopsOnOptions) {
  TempDir dir;
  auto result = runProgram(dir);
  EXPECT_EQ(result.exitStatus, 24);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "zevrik: severe (24): end-of-file during read, unit 9, file " + dir.path() +
                            "/vorlanth.options\n");
  for (const char* name : kRunFiles) {
    EXPECT_TRUE(dir.exists(name)) << name;
    EXPECT_EQ(dir.read(name), "") << name;
  }
}

// The first line of simseed is taken as a header whatever it holds, so "123" is skipped and the
// read of the seed meets the end of the file. The mode lines and the blank line are already out by
// then, which pins the order of printing and reading.
TEST(RunTest, SeedFileWithoutHeaderStopsAfterTheModeLines) {
  TempDir dir;
  dir.write("vorlanth.options", "2");
  dir.write("simseed", "123\n");
  auto result = runProgram(dir);
  EXPECT_EQ(result.exitStatus, 24);
  EXPECT_EQ(result.out,
            " Chip2 animals assumed to have read depth 35\n"
            " Sequenced animals also have chip2 with read depth 35\n"
            " \n");
  EXPECT_EQ(result.err, "zevrik: severe (24): end-of-file during read, unit 10, file " +
                            dir.path() + "/simseed\n");
}

// Zero and negative modes print neither line, 2 prints both, and other positive values print the
// first alone. Only the first number counts: leading empty lines are passed over, and a blank or a
// comma ends the value, so "2 1" and "2,1" both mean 2.
TEST(RunTest, ModeDecidesTheOpeningLines) {
  const std::string line1 = " Chip2 animals assumed to have read depth 35\n";
  const std::string line2 = " Sequenced animals also have chip2 with read depth 35\n";
  const struct {
    const char* options;
    std::string expected;
  } cases[] = {
      {"0", ""},
      {"-1", ""},
      {"1", line1},
      {"2", line1 + line2},
      {"3", line1},
      {"7", line1},
      {"2 1", line1 + line2},
      {"\n1\n", line1},
      {"2,1", line1 + line2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("vorlanth.options", c.options);
    auto result = runProgram(dir);  // stops at the empty simseed
    EXPECT_EQ(result.exitStatus, 24) << c.options;
    EXPECT_EQ(result.out, c.expected + " \n") << c.options;
  }
}

// The seed is right-aligned in the 13 columns after the equals sign: 123 follows ten blanks, and
// the smallest 32-bit integer, with its 11 characters, still follows two.
TEST(RunTest, SeedLineAndAlphabetLine) {
  const struct {
    const char* seed;
    const char* line;
  } cases[] = {
      {"123", " Simulation seed =          123"},
      {"-1", " Simulation seed =           -1"},
      {"-2147483648", " Simulation seed =  -2147483648"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("vorlanth.options", "0\n");
    dir.write("simseed", std::string("any header\n") + c.seed + "\n");
    auto result = runProgram(dir);  // stops at the empty marker map
    EXPECT_EQ(result.exitStatus, 24);
    // The alphabet gives one character per depth from 0 to 35, so Z stands for 35. The blank line
    // after it is printed before the marker map is read, and so it appears even though that file
    // is empty.
    EXPECT_EQ(result.out, std::string(" \n") + c.line +
                              "\nRead depth codes = 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\n \n");
    EXPECT_EQ(result.err, "zevrik: severe (24): end-of-file during read, unit 20, file " +
                              dir.path() + "/chromosome.data\n");
  }
}

// The marker-map section as far as the run gets: the lines written before a stop of the map's
// reader, and the closing line's chromosome (that of the last record read, or the count when no
// record is read a second time).
TEST(RunTest, MarkerMapSectionUpToAStop) {
  // Mode 0 contributes no lines of its own, so the report starts with the blank line and the seed
  // that writeInputs stores.
  const std::string opening =
      " \n Simulation seed =          123\nRead depth codes = "
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
  // The totals after a complete counting pass over three records. The case with a bad flag expects
  // exactly these and then status 64, which shows that flags are converted only in the second
  // pass.
  const std::string counts =
      " \n           3  chromosomes read from chromosome.data\n"
      "           3  total loci read from chromosome.data\n"
      "           1  chips defined from chromosome.data\n";
  // What follows a map that was read to its end. The table row comes from the single chips.txt
  // record written in the loop below, with depth 4.0 and error 0.001.
  const std::string chipSection =
      " \n \n    Chip  Read_Depth  Error_Rate\n      1      4.00  0.001000\n"
      "           1  chip depth and error rates read from chips.txt\n"
      " begin to read genotypes.raw\n";
  // Totals come from the values in the chromosome and locus columns, not from the number of
  // records. Loci 1, 2 and 4 give a total of 4, so the second pass wants a fourth record and hits
  // the end of the file. With loci 1, 2, 3, 3 it stops after three records, and the closing line
  // names chromosome 3 although 4 were counted.
  const struct {
    const char* name;
    std::string map;
    // Zero marks a map that lets the run finish; the loop then expects the closing lines as well.
    int status;
    std::string section;
  } cases[] = {
      {"header only", "h\n", 110, " \n"},
      {"more loci than records", "h\na 1 1 1 0 1 1\nb 2 1 2 0 1 1\nc 3 1 4 0 1 1\n", 24,
       " \n           3  chromosomes read from chromosome.data\n"
       "           4  total loci read from chromosome.data\n"
       "           1  chips defined from chromosome.data\n"},
      {"bad flag in the fill pass", "h\na 1 1 1 0 1 1\nb 2 1 2 0 1 x\nc 3 1 3 0 1 1\n", 64, counts},
      {"records beyond the count",
       "h\na 1 1 1 0 1 1\nb 2 1 2 0 1 1\nc 3 1 3 0 1 1\nd 4 1 3 0 1 1\n", 0,
       " \n           4  chromosomes read from chromosome.data\n"
       "           3  total loci read from chromosome.data\n"
       "           1  chips defined from chromosome.data\n"
       "    chromosome numbers and total markers           3           3\n" +
           chipSection},
      {"no locus", "h\na 4 1 0 0 1 1\n", 0,
       " \n           4  chromosomes read from chromosome.data\n"
       "           0  total loci read from chromosome.data\n"
       "           1  chips defined from chromosome.data\n"
       "    chromosome numbers and total markers           4           0\n" +
           chipSection},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeInputs(dir, "0", c.map, "h\n1 0 0 0 0 4.0 0.001\n", "");
    auto result = runProgram(dir);
    EXPECT_EQ(result.exitStatus, c.status) << c.name << "\n" << result.err;
    // The genotype file is empty, so a run that gets past the map reports 0 records and still ends
    // normally.
    const std::string closing = c.status == 0 ? "           0  records read from genotypes.raw\n \n"
                                                " Program vorlanth finished normally\n"
                                              : "";
    EXPECT_EQ(result.out, opening + c.section + closing) << c.name;
  }
}

// Each bad value is something other than a 32-bit integer: 1.0 and 12.5 have a decimal point, and
// 2147483648 is one above the largest. The seed is valid in the first two cases, so the diagnostic
// must name the options file.
TEST(RunTest, BadOptionOrSeedIsAConversionError) {
  const struct {
    const char* options;
    const char* seed;
    int unit;
    const char* file;
  } cases[] = {
      {"1.0", "s\n1\n", 9, "vorlanth.options"},
      {"2147483648", "s\n1\n", 9, "vorlanth.options"},
      {"1", "s\n12.5\n", 10, "simseed"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("vorlanth.options", c.options);
    dir.write("simseed", c.seed);
    auto result = runProgram(dir);
    EXPECT_EQ(result.exitStatus, 64) << c.options;
    // Only the first line of the diagnostics is compared. at(0) throws when stderr is empty, so a
    // missing message fails the test instead of reading past the end of the vector.
    EXPECT_EQ(linesOf(result.err).at(0), "zevrik: severe (64): input conversion error, unit " +
                                             std::to_string(c.unit) + ", file " + dir.path() + "/" +
                                             c.file);
  }
}

TEST(RunTest, ExampleRunReport) {
  TempDir dir;
  // The inputs are copied from the examples directory of the source tree, so changing an example
  // file means updating the report expected below.
  for (const char* name :
       {"vorlanth.options", "simseed", "chromosome.data", "chips.txt", "genotypes.raw"}) {
    dir.write(name,
              testing_support::readFile(std::string(VORLANTH_SOURCE_DIR) + "/examples/" + name));
  }
  auto result = runProgram(dir);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out,
            " Chip2 animals assumed to have read depth 35\n"
            " Sequenced animals also have chip2 with read depth 35\n"
            " \n"
            " Simulation seed =     20261215\n"
            "Read depth codes = 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"
            " \n"
            "           2  chromosomes read from chromosome.data\n"
            "          40  total loci read from chromosome.data\n"
            "           3  chips defined from chromosome.data\n"
            "    chromosome numbers and total markers           2          40\n"
            " \n"
            " \n"
            "    Chip  Read_Depth  Error_Rate\n"
            "      1      4.00  0.001000\n"
            "      2     12.00  0.005000\n"
            "      3      1.00  0.010000\n"
            "           3  chip depth and error rates read from chips.txt\n"
            " begin to read genotypes.raw\n"
            "           8  records read from genotypes.raw\n"
            " \n"
            " Program vorlanth finished normally\n");
  auto input = linesOf(dir.read("genotypes.raw"));
  auto output = linesOf(dir.read("sequences.readdepth"));
  // Must stop the test on a mismatch, because the loop indexes output with positions taken from
  // input.
  ASSERT_EQ(output.size(), input.size());
  for (std::size_t r = 0; r < input.size(); ++r) {
    // Three fields of ten columns and column 31 precede the genotypes, so the rest of the line
    // gives their number. Each genotype becomes two code characters: 40 genotypes make a line of
    // 31 + 80 = 111. The codes themselves depend on random draws, so only the layout is checked.
    const std::size_t n = input[r].size() - 31;
    EXPECT_EQ(output[r].substr(0, 31), input[r].substr(0, 30) + " ");
    EXPECT_EQ(output[r].size(), 31 + 2 * n);
  }
  // The same inputs give the same bytes; another seed gives others.
  const std::string first = dir.read("sequences.readdepth");
  // Runs in the same directory, over the output of the first run; that output had to be saved
  // beforehand to be compared.
  auto again = runProgram(dir);
  EXPECT_EQ(again.out, result.out);
  EXPECT_EQ(dir.read("sequences.readdepth"), first);
  dir.write("simseed", "seed\n20261216\n");
  EXPECT_EQ(runProgram(dir).exitStatus, 0);
  EXPECT_NE(dir.read("sequences.readdepth"), first);
}

// Cases whose codes follow by hand: depth 35 everywhere (chip animals under mode 1 or 2) with
// error rate 0 reads "0" as 0 counted / 35 other and "2" as 35 / 0; a chip of depth 0 gives no
// reads; missing genotypes never have reads.
TEST(RunTest, HandDerivableCodes) {
  // Depths 10 and 20 for chips 2 and 3 differ from 35, so a Z in the output shows that the mode
  // replaced the depth from chips.txt.
  const std::string chips =
      "chip a b c d depth error\n1 0 0 0 0 0.0 0.0\n2 0 0 0 0 10.0 0.0\n3 0 0 0 0 20.0 0.0\n";
  const struct {
    const char* mode;
    // In the first case "025" becomes 0Z, Z0 and 00. Locus 2 gets its 35 reads although markerMap
    // leaves it off chip 2, so the mode's depth does not depend on the map's flag. With a count of
    // 0 or below, the output line ends after column 30, without the blank of column 31, and any
    // genotype characters are ignored.
    std::string genotypes;
    std::string expected;
  } cases[] = {
      // Chip 2 animal covering 3 of 4 loci under mode 1: every depth 35, error-free.
      {"1", genotypeLine(7, 2, 3, "025"), genotypeLine(7, 2, 3, "0ZZ000")},
      {"2", genotypeLine(7, 3, 3, "205"), genotypeLine(7, 3, 3, "Z00Z00")},
      // Chip of depth 0.0 under mode 0: all "00".
      {"0", genotypeLine(8, 1, 4, "0125"), genotypeLine(8, 1, 4, "00000000")},
      // n = 0 and negative n: the three fields only, also under modes that set depths to 35.
      {"1", genotypeLine(9, 2, 0, ""), "         9         2         0\n"},
      {"2", genotypeLine(9, 2, -3, "012"), "         9         2        -3\n"},
      // Leading zeros and blanks in the id field; a non-blank column 31 is not examined.
      {"1", "0000000042         2         2x02\n", genotypeLine(42, 2, 2, "0ZZ0")},
      {"1", "  4 2              2         2 02\n", genotypeLine(42, 2, 2, "0ZZ0")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Four loci and three chips: records may hold fewer genotypes than the map has loci, and
    // several here do.
    writeInputs(dir, c.mode, markerMap(4, 3), chips, c.genotypes);
    auto result = runProgram(dir);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(dir.read("sequences.readdepth"), c.expected) << c.genotypes;
  }
}

// Chip 1 has depth 0, so each genotype must give 00 and the expected file does not depend on the
// draws.
TEST(RunTest, OutputHoldsExactlyThisRunsRecords) {
  const std::string chips = "chip a b c d depth error\n1 0 0 0 0 0.0 0.0\n";
  std::string stale;
  // The old content is far longer than the three new records, about 1,600 bytes against 106, so
  // overwriting without truncation would leave a visible tail.
  for (int i = 0; i < 100; ++i) stale += "stale record " + std::to_string(i) + "\n";
  {
    TempDir dir;
    writeInputs(
        dir, "0", markerMap(2, 1), chips,
        genotypeLine(1, 1, 2, "01") + genotypeLine(2, 1, 2, "12") + genotypeLine(3, 1, 1, "2"));
    dir.write("sequences.readdepth", stale);
    EXPECT_EQ(runProgram(dir).exitStatus, 0);
    EXPECT_EQ(dir.read("sequences.readdepth"), genotypeLine(1, 1, 2, "0000") +
                                                   genotypeLine(2, 1, 2, "0000") +
                                                   genotypeLine(3, 1, 1, "00"));
  }
  {
    // No genotype record at all: a successful run leaves no earlier run's records behind.
    TempDir dir;
    writeInputs(dir, "0", markerMap(2, 1), chips, "");
    dir.write("sequences.readdepth", stale);
    auto result = runProgram(dir);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find("           0  records read from genotypes.raw\n"),
              std::string::npos);
    EXPECT_EQ(dir.read("sequences.readdepth"), "");
  }
}

// The directory has no options file, which would stop an ordinary run with status 24. Status 0 and
// the absence of all six files show that these arguments are handled before any file is opened.
TEST(RunTest, HelpAndVersionTouchNoFile) {
  for (const char* arg : {"--help", "--version"}) {
    TempDir dir;
    auto result = runProgram(dir, {arg});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_FALSE(result.out.empty());
    EXPECT_EQ(result.err, "");
    for (const char* name : kRunFiles) EXPECT_FALSE(dir.exists(name)) << name;
  }
}

// Records the run cannot simulate are refused when they are read, before any draw; the records
// before them stay written.
TEST(RunTest, RefusedGenotypeRecords) {
  // A valid record placed before and after each bad one. The first shows that earlier output
  // survives, the second that nothing is processed after the stop.
  const std::string good = genotypeLine(1, 1, 4, "0120");
  const struct {
    // Rows added to a table that lists chips 1 and 2. Chip 3 may be unlisted, or have a depth of
    // 1e39, without stopping the run at chips.txt; it is refused only once an animal names it.
    std::string chips;
    // The second record of the file. Genotypes start at column 32, so locus 3 is column 34, and a
    // line that ends after "01" while declaring 4 genotypes counts as holding a blank there. An
    // empty line reads as chip 0.
    std::string bad;
    // Serves both as the exit status and as the number in the first diagnostic line.
    int number;
    const char* message;
    const char* context;
  } cases[] = {
      {"", genotypeLine(2, 1, 5, "01201"), 111, "genotype count out of range",
       "animal 2: 5 genotypes (columns 21-30); a record holds at most 4"},
      // The map declares 3 chips; chips.txt lists 1 and 2.
      {"", "\n", 112, "chip not in the chip table",
       "the line is empty, so it names chip 0; the chip count of chromosome.data allows chips 1 "
       "to 3, each listed in chips.txt"},
      {"", genotypeLine(2, 4, 4, "0120"), 112, "chip not in the chip table",
       "animal 2: chip 4 (columns 11-20); the chip count of chromosome.data allows chips 1 to 3, "
       "each listed in chips.txt"},
      {"", genotypeLine(2, 3, 4, "0120"), 112, "chip not in the chip table",
       "animal 2: chip 3 (columns 11-20); chips.txt does not list chip 3, and every chip an "
       "animal names must be listed there"},
      {"", genotypeLine(2, 1, 4, "01x0"), 113, "genotype character outside 0, 1, 2, 5",
       "animal 2: locus 3 (column 34) holds \"x\""},
      {"", genotypeLine(2, 1, 4, "01"), 113, "genotype character outside 0, 1, 2, 5",
       "animal 2: locus 3 (column 34) holds a blank"},
      {"3 0 0 0 0 1e39", genotypeLine(2, 3, 4, "0120"), 114, "chip read depth cannot be sampled",
       "animal 2: chip 3 has no usable read depth"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    writeInputs(dir, "0", markerMap(4, 3),
                "chip a b c d depth error\n1 0 0 0 0 2.0 0.01\n2 0 0 0 0 2.0 0.01\n" + c.chips,
                good + c.bad + good);
    auto result = runProgram(dir);
    EXPECT_EQ(result.exitStatus, c.number) << c.bad;
    auto err = linesOf(result.err);
    // Exactly two lines are expected: the first names the error, unit and file, the second the
    // line number and the offending value. The assertion protects the indexing below.
    ASSERT_EQ(err.size(), 2u) << result.err;
    EXPECT_EQ(err[0], "zevrik: severe (" + std::to_string(c.number) + "): " + c.message +
                          ", unit 30, file " + dir.path() + "/genotypes.raw");
    EXPECT_NE(err[1].find("line 2 of " + dir.path() + "/genotypes.raw"), std::string::npos)
        << err[1];
    EXPECT_NE(err[1].find(c.context), std::string::npos) << err[1];
    auto written = linesOf(dir.read("sequences.readdepth"));
    // A count of one proves that neither the refused record nor the good one after it was written.
    ASSERT_EQ(written.size(), 1u);
    // Chip 1 has depth 2.0 and a nonzero error rate, so the codes are drawn at random; only the
    // animal, chip and count fields can be compared.
    EXPECT_EQ(written[0].substr(0, 30), good.substr(0, 30));
  }
}

}  // namespace
}  // namespace vorlanth
