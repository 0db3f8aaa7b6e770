// readMarkerMap reads a map of plain records in one pass and anything else in the two passes
// that define the map: either way the map, the loci and every stop are those of the two passes
// (scanMarkerMap, then fillMarkerMap), which this test runs on the same file as the plain second
// path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "inputs/inputs.h"
#include "test_support.h"
#include "textio/textio.h"

namespace vorlanth {
namespace {

using testing_support::StreamFixture;

// What one way of reading left behind. The map and loci count only while stop is 0; after a stop
// they hold whatever had been stored before the throw.
struct Outcome {
  int stop = 0;         // 0 when the map was read
  std::string context;  // the stop's context lines
  MarkerMap map;
  std::vector<MarkerLocus> loci;
};

// The outcome of `read` on a map file of `content`.
template <typename Read>
Outcome outcomeOf(const std::string& content, Read&& read) {
  // Each call opens its own stream on the content, so neither way of reading starts where the
  // other left off.
  StreamFixture input(content, 20, "chromosome.data");
  Outcome outcome;
  // Only a RunStop becomes part of the outcome; an exception of another type leaves this function
  // and fails the test.
  try {
    read(input.stream, outcome);
  } catch (const RunStop& stop) {
    outcome.stop = stop.number;
    outcome.context = stop.context;  // the message names the fixture's own folder
  }
  return outcome;
}

// The reference path: the scan yields the counts, the stores are sized from them, and the fill
// writes into those stores. The sizing must come before the fill, which gets the stream as the
// scan left it.
Outcome twoPasses(const std::string& content) {
  return outcomeOf(content, [](TextStream& stream, Outcome& outcome) {
    const MarkerMapScan scan = scanMarkerMap(stream);
    outcome.map = markerMapOf(scan);
    createStore(outcome.map.markersOnChromosome,
                std::max<std::int64_t>(outcome.map.chromosomeCount, 0));
    // Each count is raised to 0 before the multiplication. For the record "a -1 0 -2 0 -1" the
    // loci count is -2 and the chip count -1; multiplied as they stand they would give a store of
    // 2 flags for a map that has none.
    createStore(outcome.map.chipFlags, std::max<std::int64_t>(outcome.map.lociCount, 0) *
                                           std::max<std::int64_t>(outcome.map.chipCount, 0));
    fillMarkerMap(stream, scan, outcome.map, &outcome.loci);
  });
}

Outcome oneCall(const std::string& content) {
  return outcomeOf(content, [](TextStream& stream, Outcome& outcome) {
    outcome.map = readMarkerMap(stream, &outcome.loci);
  });
}

TEST(MarkerMapOnceTest, OnePassGivesTheMapOfTheTwoPasses) {
  // The fifth column, here called position, is the one that arrives in fifthValue.
  const std::string header = "label chromosome marker locus position nchips c1 c2\n";
  // No expected results are listed: twoPasses supplies them, so a new case needs only a name and
  // its records.
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"plain records", "a 1 1 1 100 2 1 0\nb 1 2 2 200 2 0 1\nc 2 1 3 50 2 1 1\n"},
      {"tabs, a carriage return, no last line feed", "a\t1 1 1 100\t2 1 0\r\nb 2 1 2 7 2 1 1"},
      {"the last record says fewer loci", "a 1 1 1 0 2 1 0\nb 1 2 2 0 2 0 1\nc 1 3 1 0 3 1 1 1\n"},
      {"the last record says more loci than there are", "a 1 1 1 0 2 1 0\nb 1 2 5 0 2 0 1\n"},
      {"a record with fewer flags than the map", "a 1 1 1 0 1 1\nb 1 2 2 0 2 1 1\n"},
      {"a record with no chip count", "a 1 1 1 0 0\nb 1 2 2 0 2 5 -3\n"},
      {"negative and zero counts", "a -1 0 -2 0 -1\n"},
      {"a chromosome outside the count", "a 4 9 1 0 1 1\nb 1 2 2 0 1 1\n"},
      {"a null value", "a 1 1 1 0 2 1 0\nb 1 ,, 2 0 2 0 1\n"},
      {"a repeat", "a 1 1 1 0 2 2*1\nb 1 2 2 0 2 0 1\n"},
      {"a quoted label", "'a b' 1 1 1 0 2 1 0\nb 1 2 2 0 2 0 1\n"},
      {"a slash", "a 1 1 1 0 2 1 /\nb 1 2 2 0 2 0 1\n"},
      {"a record over two lines", "a 1 1 1 0 2\n1 0\nb 1 2 2 0 2 0 1\n"},
      {"a blank line", "a 1 1 1 0 2 1 0\n\nb 1 2 2 0 2 0 1\n"},
      {"extra values after the flags", "a 1 1 1 0 2 1 0 9 9\nb 1 2 2 0 2 0 1\n"},
      {"a plus sign and ten digits", "a +1 1 1 1234567890 2 1 0\nb 1 2 2 0 2 0 1\n"},
      {"a label of 51 bytes", std::string(51, 'x') + " 1 1 1 0 2 1 0\n"},
      {"a bad integer", "a 1 1 1 0 2 1 x\nb 1 2 2 0 2 0 1\n"},
      {"a bad integer after the loci read", "a 1 1 1 0 2 1 0\nb 1 2 1 0 2 0 q\n"},
      {"the file ends inside the fill", "a 1 1 1 0 3 1 0\n"},
      {"no record", ""},
  };
  for (const auto& c : cases) {
    const std::string file = header + c.body;
    const Outcome expected = twoPasses(file);
    const Outcome got = oneCall(file);
    // Stops are compared before the skip below, so a file that one way accepts and the other
    // rejects fails here, as does a stop with another number or context.
    EXPECT_EQ(got.stop, expected.stop) << c.what;
    EXPECT_EQ(got.context, expected.context) << c.what;
    // After a stop the maps can differ rightly: twoPasses sizes and fills outcome.map in place,
    // while oneCall assigns it only when readMarkerMap returns.
    if (expected.stop != 0) continue;
    EXPECT_EQ(got.map.chromosomeCount, expected.map.chromosomeCount) << c.what;
    EXPECT_EQ(got.map.lociCount, expected.map.lociCount) << c.what;
    EXPECT_EQ(got.map.chipCount, expected.map.chipCount) << c.what;
    // Copied into vectors so that one comparison covers the store's size as well as its elements.
    EXPECT_EQ(
        std::vector<std::int32_t>(got.map.chipFlags.begin(), got.map.chipFlags.end()),
        std::vector<std::int32_t>(expected.map.chipFlags.begin(), expected.map.chipFlags.end()))
        << c.what;
    EXPECT_EQ(std::vector<std::int32_t>(got.map.markersOnChromosome.begin(),
                                        got.map.markersOnChromosome.end()),
              std::vector<std::int32_t>(expected.map.markersOnChromosome.begin(),
                                        expected.map.markersOnChromosome.end()))
        << c.what;
    // An assertion, since the loop indexes both vectors by the size of the first.
    ASSERT_EQ(got.loci.size(), expected.loci.size()) << c.what;
    for (std::size_t i = 0; i < got.loci.size(); ++i) {
      EXPECT_EQ(got.loci[i].label, expected.loci[i].label) << c.what;
      EXPECT_EQ(got.loci[i].chromosome, expected.loci[i].chromosome) << c.what;
      EXPECT_EQ(got.loci[i].markerNumber, expected.loci[i].markerNumber) << c.what;
      EXPECT_EQ(got.loci[i].fifthValue, expected.loci[i].fifthValue) << c.what;
    }
  }
}

// The hand-derived map of a plain file, read in the one pass.
TEST(MarkerMapOnceTest, PlainFileByHand) {
  // The last record, rs3, sets the counts: chromosome 2, locus 3, one chip. The first two records
  // carry two flags each, and the second of these has no column to go to.
  StreamFixture input("h\nrs1 1 1 1 10 2 1 0\nrs2 1 2 2 20 2 0 1\nrs3 2 1 3 5 1 1\n", 20,
                      "chromosome.data");
  std::vector<MarkerLocus> loci;
  const MarkerMap map = readMarkerMap(input.stream, &loci);
  EXPECT_EQ(map.chromosomeCount, 2);
  EXPECT_EQ(map.lociCount, 3);
  EXPECT_EQ(map.chipCount, 1);
  // One chip column, from each record's first flag.
  EXPECT_EQ(std::vector<std::int32_t>(map.chipFlags.begin(), map.chipFlags.end()),
            (std::vector<std::int32_t>{1, 0, 1}));
  // Index 0 is chromosome 1. The entries come from the marker column: rs1 and rs2 have markers 1
  // and 2 on chromosome 1, rs3 has marker 1 on chromosome 2. They are no tally of records, as
  // CountsComeFromTheLastRecord shows with 100 for a chromosome of 50 loci.
  EXPECT_EQ(
      std::vector<std::int32_t>(map.markersOnChromosome.begin(), map.markersOnChromosome.end()),
      (std::vector<std::int32_t>{2, 1}));
  ASSERT_EQ(loci.size(), 3u);
  EXPECT_EQ(loci[2].label, "rs3");
  EXPECT_EQ(loci[2].chromosome, 2);
  EXPECT_EQ(loci[1].fifthValue, 20);
}

}  // namespace
}  // namespace vorlanth
