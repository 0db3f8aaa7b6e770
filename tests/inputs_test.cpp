// The marker map and chip table readers: counts from the last record, the chip flag matrix, the
// per-locus facts, the depth cap and the echo lines. The marker-map section of the report is
// written by the run sequence (run_test.cpp).
#include "inputs/inputs.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::expectStop;
using testing_support::StreamFixture;
using testing_support::TempDir;

// Everything a reader writes to the console goes to a file that the test reads back.
struct Console {
  TempDir dir;
  TextStream stream = openStream(-1, dir.file("console"));
  std::string text() {
    flushStream(stream);
    return dir.read("console");
  }
};

struct MapResult {
  MarkerMapScan scan;
  MarkerMap map;
  std::vector<MarkerLocus> loci;
};

MapResult readMap(const std::string& content) {
  StreamFixture input(content, 20, "chromosome.data");
  MapResult result;
  result.scan = scanMarkerMap(input.stream);
  rewindStream(input.stream);
  result.map = readMarkerMap(input.stream, &result.loci);
  return result;
}

std::string record(const std::string& label, int chromosome, int marker, int locus, int chips,
                   const std::string& flags) {
  return label + " " + std::to_string(chromosome) + " " + std::to_string(marker) + " " +
         std::to_string(locus) + " 0 " + std::to_string(chips) + " " + flags + "\n";
}

TEST(MarkerMapTest, CountsComeFromTheLastRecord) {
  // 120 records; the last says locus 100 on chromosome 3: the fill pass reads 100 records, the
  // last of them on chromosome 2.
  std::string file = "header 1 2 3\n";
  for (int i = 1; i <= 120; ++i) {
    const int chromosome = i <= 50 ? 1 : (i <= 110 ? 2 : 3);
    file += record("snp" + std::to_string(i), chromosome, i, i == 120 ? 100 : i, 2,
                   i % 2 ? "1 0" : "0 1");
  }
  auto r = readMap(file);
  EXPECT_EQ(r.scan.chromosomeCount, 3);
  EXPECT_EQ(r.scan.lociCount, 100);
  EXPECT_EQ(r.scan.chipCount, 2);
  EXPECT_EQ(r.map.chromosomeCount, 3);
  EXPECT_EQ(r.map.lociCount, 100);
  EXPECT_EQ(r.map.chipCount, 2);
  ASSERT_EQ(r.map.chipFlags.size(), 200u);
  EXPECT_TRUE(isOnChip(r.map, 1, 1));
  EXPECT_FALSE(isOnChip(r.map, 1, 2));
  EXPECT_TRUE(isOnChip(r.map, 100, 2));
  // Chip-major: all loci of chip 1, then all loci of chip 2.
  EXPECT_EQ(r.map.chipFlags[0], 1);
  EXPECT_EQ(r.map.chipFlags[100], 0);
  EXPECT_EQ(r.map.chipFlags[199], 1);
  EXPECT_EQ(r.map.markersOnChromosome.size(), 3u);
  EXPECT_EQ(r.map.markersOnChromosome[1], 100);
  ASSERT_EQ(r.loci.size(), 100u);
  EXPECT_EQ(r.loci.back().chromosome, 2);
  EXPECT_EQ(r.loci.back().label, "snp100");
}

TEST(MarkerMapTest, PerLocusFacts) {
  // Labels lose their padding and are cut to 50 characters; a quoted label keeps its blanks; a
  // null value keeps the value of the record before, also from the scan into the fill pass (the
  // first record's null chromosome takes the last record's 2).
  const std::string longLabel(60, 'x');
  auto r = readMap("h\n'a b' ,, 1 1 700 1 1\n" + longLabel + " 1 2 2 0 1 1\nc 2 1 3 ,, 1 1\n");
  ASSERT_EQ(r.loci.size(), 3u);
  const struct {
    std::string label;
    int chromosome, marker, fifth;
  } expected[] = {{"a b", 2, 1, 700}, {longLabel.substr(0, 50), 1, 2, 0}, {"c", 2, 1, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.loci[i].label, expected[i].label) << i;
    EXPECT_EQ(r.loci[i].chromosome, expected[i].chromosome) << i;
    EXPECT_EQ(r.loci[i].markerNumber, expected[i].marker) << i;
    EXPECT_EQ(r.loci[i].fifthValue, expected[i].fifth) << i;
  }
}

TEST(MarkerMapTest, RecordShapes) {
  const struct {
    const char* name;
    std::string file;
    std::vector<int> chip1, chip2;  // expected flags per locus
  } cases[] = {
      {"surplus values ignored", "h\na 1 1 1 0 2 1 1 9 9\nb 1 2 2 0 2 0 1 9\n", {1, 0}, {1, 1}},
      {"record over several lines", "h\na 1 1 1\n 0 2 1 1\nb 1 2 2 0 2 0 1\n", {1, 0}, {1, 1}},
      {"no flags for chipCount 0 or below",
       "h\na 1 1 1 0 0 5 5\nb 1 2 2 0 -1 5 5\nc 1 3 3 0 2 1 1\n",
       {0, 0, 1},
       {0, 0, 1}},
      {"more flags than the map's chips: all read, first kept",
       "h\na 1 1 1 0 3 1 1 1\nb 1 2 2 0 2 1 0\n",
       {1, 1},
       {1, 0}},
      {"negative flags are not on the chip",
       "h\na 1 1 1 0 2 -1 1\nb 1 2 2 0 2 1 -7\n",
       {0, 1},
       {1, 0}},
      {"chromosome outside the count is harmless",
       "h\na 9 1 1 0 2 1 1\nb 1 2 2 0 2 1 1\n",
       {1, 1},
       {1, 1}},
  };
  for (const auto& c : cases) {
    MapResult r;
    try {
      r = readMap(c.file);
    } catch (const RunStop& stop) {
      ADD_FAILURE() << c.name << ": " << diagnosticLine(stop) << "\n" << stop.context;
      continue;
    }
    for (std::size_t i = 0; i < c.chip1.size(); ++i) {
      const auto locus = static_cast<std::int32_t>(i + 1);
      EXPECT_EQ(isOnChip(r.map, locus, 1), c.chip1[i] > 0) << c.name << " locus " << locus;
      EXPECT_EQ(isOnChip(r.map, locus, 2), c.chip2[i] > 0) << c.name << " locus " << locus;
    }
  }
}

TEST(MarkerMapTest, EmptyCountsAndSingleChipMaps) {
  auto none = readMap("h\na 4 1 0 0 2 1 1\n");
  EXPECT_EQ(none.map.lociCount, 0);
  EXPECT_TRUE(none.map.chipFlags.empty());
  EXPECT_TRUE(none.loci.empty());

  // Loci but no chip column: the flags of the records go nowhere (found by fuzzing: the row was
  // once a pointer into the empty store).
  auto noChips = readMap("h\na 1 1 1 0 2 1 1\nb 1 2 2 0 0\n");
  EXPECT_EQ(noChips.map.lociCount, 2);
  EXPECT_TRUE(noChips.map.chipFlags.empty());

  auto single = readMap("h\na 1 1 1 0 1 1\nb 1 2 2 0 1 1\n");
  EXPECT_EQ(single.map.chipCount, 1);
  EXPECT_FALSE(isOnChip(single.map, 1, 2));  // no chip-2 column: never on chip 2
}

TEST(MarkerMapTest, Failures) {
  const struct {
    const char* name;
    const char* file;
    int number;
  } cases[] = {
      {"empty file", "", 24},
      {"header only", "label chromosome\n", 110},
      {"more loci than records", "h\na 1 1 1 0 1 1\nb 1 2 3 0 1 1\n", 24},
      {"not an integer", "h\na 1 1.5 1 0 1 1\n", 64},
      {"not an integer in a flag", "h\na 1 1 1 0 1 x\n", 64},
  };
  for (const auto& c : cases) {
    StreamFixture input(c.file, 20, "chromosome.data");
    auto stop = expectStop([&] { readMarkerMap(input.stream); });
    EXPECT_EQ(stop.number, c.number) << c.name;
    EXPECT_NE(stop.message.find("unit 20, file " + input.dir.path() + "/chromosome.data"),
              std::string::npos)
        << stop.message;
  }
}

struct ChipResult {
  ChipTable chips;
  std::string report;
};

ChipResult readChips(const std::string& content, int capacity = 3) {
  StreamFixture input(content, 21, "chips.txt");
  Console console;
  ChipResult result;
  result.chips = createChipTable(capacity);
  readChipTable(input.stream, console.stream, result.chips);
  result.report = console.text();
  return result;
}

const std::string kChipTitle = "    Chip  Read_Depth  Error_Rate\n";

TEST(ChipTableTest, EchoLinesAndCap) {
  auto r = readChips(
      "chip a b c d depth error\n1 0 0 0 0 10.0 0.001\n3 0 0 0 0 40.5 0.01\n"
      "2 0 0 0 0 12.25 0.005\n");
  EXPECT_EQ(r.report, kChipTitle +
                          "      1     10.00  0.001000\n"
                          "      3     35.00  0.010000\n"
                          "      2     12.25  0.005000\n"
                          "           2  chip depth and error rates read from chips.txt\n");
  EXPECT_EQ(r.chips.readDepth[0], 10.0f);
  EXPECT_EQ(r.chips.readDepth[1], 12.25f);
  EXPECT_EQ(r.chips.readDepth[2], 35.0f);
  EXPECT_EQ(r.chips.errorRate[2], 0.01f);
}

TEST(ChipTableTest, RecordVariants) {
  // Listed twice: both echoed, the second kept. Outside the table: echoed, stored nowhere.
  // Spread over lines and with surplus values. 35.0 stays.
  auto r = readChips(
      "h\n1 0 0 0 0 5 0.5\n1 0 0 0 0 35.0 0.25 99 99\n7 0 0 0 0 2 0.1\n2 0 0\n 0 0 "
      "3.5\n 0.125\n");
  EXPECT_EQ(r.report, kChipTitle +
                          "      1      5.00  0.500000\n"
                          "      1     35.00  0.250000\n"
                          "      7      2.00  0.100000\n"
                          "      2      3.50  0.125000\n"
                          "           2  chip depth and error rates read from chips.txt\n");
  EXPECT_EQ(r.chips.readDepth[0], 35.0f);
  EXPECT_EQ(r.chips.errorRate[0], 0.25f);
  EXPECT_EQ(r.chips.readDepth[1], 3.5f);
  EXPECT_FALSE(r.chips.listed[2]);
  EXPECT_TRUE(r.chips.listed[0]);
}

// A complete record lists its chip whatever values it gives; null values leave the entry as it
// was (0 before any record). A record cut short by the end of the file lists its chip only when
// it gave a read depth.
TEST(ChipTableTest, WhichRecordsListTheirChip) {
  const struct {
    const char* records;
    bool listed;
    float depth, error;
  } cases[] = {
      {"3,0,0,0,0,,,\n", true, 0.0f, 0.0f},
      {"3,0,0,0,0,,0.5\n", true, 0.0f, 0.5f},
      {"3 /\n", true, 0.0f, 0.0f},
      {"3 0 0 0 0 4.5 0.25\n", true, 4.5f, 0.25f},
      {"3 0 0 0\n", false, 0.0f, 0.0f},
      {"3 0 0 0 0 4.5\n", true, 4.5f, 0.0f},
  };
  for (const auto& c : cases) {
    auto r = readChips(std::string("h\n") + c.records);
    EXPECT_EQ(r.chips.listed[2] != 0, c.listed) << c.records;
    EXPECT_EQ(r.chips.readDepth[2], c.depth) << c.records;
    EXPECT_EQ(r.chips.errorRate[2], c.error) << c.records;
  }
}

TEST(ChipTableTest, EmptyTableAndPartialRecord) {
  auto empty = readChips("header only\n");
  EXPECT_EQ(empty.report,
            kChipTitle + "           0  chip depth and error rates read from chips.txt\n");
  // A record cut short after its depth: the depth is kept uncapped and nothing is echoed.
  auto partial = readChips("h\n1 0 0 0 0 2 0.5\n2 0 0 0 0 50\n");
  EXPECT_EQ(partial.report, kChipTitle +
                                "      1      2.00  0.500000\n"
                                "           2  chip depth and error rates read from chips.txt\n");
  EXPECT_EQ(partial.chips.readDepth[1], 50.0f);
}

TEST(ChipTableTest, FieldThatDoesNotFitWarnsAndContinues) {
  testing::internal::CaptureStderr();
  auto r = readChips("h\n1 0 0 0 0 2 1000\n2 0 0 0 0 -1000000 0\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.report, kChipTitle +
                          "      1      2.00**********\n"
                          "      2**********  0.000000\n"
                          "           2  chip depth and error rates read from chips.txt\n");
  EXPECT_EQ(r.chips.errorRate[0], 1000.0f);
  EXPECT_NE(err.find("zevrik: error (63): output conversion error, unit -1"), std::string::npos);
}

TEST(ChipTableTest, BadUnusedFieldIsAConversionError) {
  StreamFixture input("h\n1 0 x 0 0 2 0.5\n", 21, "chips.txt");
  Console console;
  ChipTable chips = createChipTable(1);
  auto stop = expectStop([&] { readChipTable(input.stream, console.stream, chips); });
  EXPECT_EQ(stop.number, 64);
}

}  // namespace
}  // namespace vorlanth
