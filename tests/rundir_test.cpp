// The run directory's writers, each against lines written out by hand, and the two programs that
// write runs preparing their folder alike.
#include "rundir/rundir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::runProgramAt;
using testing_support::TempDir;

TEST(RunDirectoryTest, EachFileHasOneUnitAndName) {
  for (const RunFileEntry& entry : runFileTable) {
    if (entry.unit < 0) continue;
    EXPECT_EQ(runFileName(entry.unit), entry.name);
    for (const RunFileEntry& other : runFileTable) {
      if (&other != &entry) {
        EXPECT_NE(other.unit, entry.unit) << entry.name;
      }
    }
  }
  EXPECT_EQ(runFileNames().size(), std::size(runFileTable));
  EXPECT_EQ(runFileNames().front(), "vorlanth.options");
  EXPECT_EQ(runFileNames().back(), kRunStampName);
}

TEST(RunDirectoryTest, WritersWriteTheFormsOfTheFiles) {
  EXPECT_EQ(optionsText(2), "2\n");
  EXPECT_EQ(seedText(-17), "seed\n-17\n");

  const std::vector<ChipLine> chips = {{4.0, 0.001}, {0.1, 1e-9}, {12.5, 0.0}};
  EXPECT_EQ(chipTableText(chips, RealText::shortest),
            "chip unused1 unused2 unused3 unused4 read_depth error_rate\n"
            "1 0 0 0 0 4.0 0.001\n2 0 0 0 0 0.1 1e-09\n3 0 0 0 0 12.5 0.0\n");
  EXPECT_EQ(chipTableText(chips, RealText::nineDigits),
            "chip unused1 unused2 unused3 unused4 read_depth error_rate\n"
            "1 0 0 0 0 4 0.001\n2 0 0 0 0 0.1 1e-09\n3 0 0 0 0 12.5 0\n");

  EXPECT_EQ(mapHeader(2, MapPositions::known),
            "label chromosome marker_in_chromosome locus position nchips chip1 chip2\n");
  EXPECT_EQ(mapHeader(0, MapPositions::unused),
            "label chromosome marker_in_chromosome locus unused nchips\n");
  std::string line;
  appendMapLocus(line, "rs7", MapLocus{3, 12, 1040, 2147483647}, 2);
  appendChipFlag(line, true);
  appendChipFlag(line, false);
  EXPECT_EQ(line, "rs7 3 12 1040 2147483647 2 1 0");

  line.clear();
  appendRecordHead(line, 100001, 2, 50000);
  EXPECT_EQ(line, "    100001         2     50000 ");
  line.clear();
  appendRecordHead(line, 12345678901, 1, 0);  // wider than its field: written whole, as %10d
  EXPECT_EQ(line, "12345678901         1         0 ");
  char head[31];
  EXPECT_EQ(putRecordHead(head, 1, 1, 1) - head, 31);
  EXPECT_EQ(std::string(head, 31), "         1         1         1 ");

  line.clear();
  appendAnimalLine(line, 7, "0", "cow-7", 3, 120);
  appendSiteLine(line, 2, "X", 0, ".", "A", "T");
  appendPedigreeLine(line, 11, 0, 4, 2, 1);
  EXPECT_EQ(line, "7\t0\tcow-7\t3\t120\n2\tX\t0\t.\tA\tT\n11 0 4 2 1\n");
}

// vorlanth-import and vorlanth-population refuse the same folders with the same stop and words.
TEST(RunDirectoryTest, BothRunWritersRefuseAFileAndARunAlike) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("taken"));
  dir.write("taken/vorlanth.options", "1\n");
  // One locus of two animals: the .bed's magic bytes, then one byte of 2-bit codes.
  dir.write("in.fam", "F1 a 0 0 0 -9\nF1 b 0 0 0 -9\n");
  dir.write("in.bim", "1\trs1\t0\t100\tA\tC\n");
  dir.write("in.bed", std::string("\x6c\x1b\x01\x08", 4));
  dir.write("plain", "a file\n");
  struct Program {
    const char* binary;
    std::vector<std::string> arguments;
  };
  const Program programs[] = {
      {VORLANTH_IMPORT_BINARY, {"--bfile", "in"}},
      {VORLANTH_POPULATION_BINARY, {"--model", "independent", "--animals", "2", "--loci", "5"}}};
  struct Case {
    const char* out;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"plain", 30,
       "zevrik: severe (30): open failure, unit -1, file " + dir.file("plain") +
           "\n  --out names a file, not a folder\n"},
      {"taken", 77,
       "zevrik: severe (77): output folder holds a run, unit -1, file " + dir.file("taken") +
           "\n  it holds vorlanth.options; give --force to replace that run as a whole\n"},
  };
  for (const Program& program : programs) {
    for (const Case& c : cases) {
      std::vector<std::string> arguments = program.arguments;
      arguments.insert(arguments.end(), {"--out", c.out});
      const auto result = runProgramAt(program.binary, dir, arguments);
      EXPECT_EQ(result.exitStatus, c.status) << program.binary << " --out " << c.out;
      EXPECT_EQ(result.err, c.says) << program.binary << " --out " << c.out;
    }
  }
  EXPECT_EQ(dir.read("taken/vorlanth.options"), "1\n");
  EXPECT_EQ(dir.read("plain"), "a file\n");
}

}  // namespace
}  // namespace vorlanth
