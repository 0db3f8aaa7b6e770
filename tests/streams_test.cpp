// Text streams: records as lines, the cut after the first record written, rewinding, and the
// absolute names that diagnostics print.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::StreamFixture;
using testing_support::TempDir;

std::vector<std::string> allRecords(TextStream& stream) {
  std::vector<std::string> records;
  std::string_view record;
  while (readRecord(stream, record)) records.emplace_back(record);
  return records;
}

TEST(StreamsTest, RecordsAreLines) {
  const struct {
    const char* content;
    std::vector<std::string> records;
  } cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},        // CR LF reads as LF
      {"a\nlast", {"a", "last"}},        // a last line without a line feed is a record
      {"a\n\n\nb", {"a", "", "", "b"}},  // empty lines are records of length 0
      {"a\r\rb\n", {"a\r\rb"}},          // a CR elsewhere is an ordinary byte
      {"a\nb\r", {"a", "b\r"}},          // ... also at the end of a file without a line feed
      {"", {}},
  };
  for (const auto& c : cases) {
    StreamFixture input(c.content);
    EXPECT_EQ(allRecords(input.stream), c.records) << c.content;
  }
}

TEST(StreamsTest, LongLinesAreReadWhole) {
  std::string longLine(3'000'000, 'x');
  longLine[2'999'999] = 'y';
  StreamFixture input(longLine + "\nshort\n" + longLine);
  auto records = allRecords(input.stream);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], longLine);
  EXPECT_EQ(records[1], "short");
  EXPECT_EQ(records[2], longLine);
}

TEST(StreamsTest, RewindStartsAgainAtTheFirstRecord) {
  StreamFixture input("one\ntwo\n");
  std::string_view record;
  ASSERT_TRUE(readRecord(input.stream, record));
  rewindStream(input.stream);
  EXPECT_EQ(allRecords(input.stream), (std::vector<std::string>{"one", "two"}));
}

TEST(StreamsTest, FirstRecordWrittenCutsTheFile) {
  TempDir dir;
  std::string old;
  for (int i = 0; i < 100; ++i) old += "old line " + std::to_string(i) + "\n";
  dir.write("out", old);
  {
    TextStream out = openStream(60, dir.file("out"));
    EXPECT_EQ(dir.read("out"), old);  // opening never empties
    closeStream(out);
  }
  EXPECT_EQ(dir.read("out"), old);  // nor does closing without a write
  TextStream out = openStream(60, dir.file("out"));
  for (const char* r : {"r1", "r2", "r3"}) writeRecord(out, r);
  closeStream(out);
  EXPECT_EQ(dir.read("out"), "r1\nr2\nr3\n");
}

TEST(StreamsTest, MissingFileIsCreatedEmpty) {
  TempDir dir;
  TextStream s = openStream(10, dir.file("simseed"));
  std::string_view record;
  EXPECT_FALSE(readRecord(s, record));
  closeStream(s);
  EXPECT_TRUE(dir.exists("simseed"));
  EXPECT_EQ(dir.read("simseed"), "");
}

TEST(StreamsTest, AbsolutePaths) {
  const char* home = std::getenv("HOME");
  EXPECT_EQ(absolutePath("~/run/simseed"), std::string(home ? home : "") + "/run/simseed");
  EXPECT_EQ(absolutePath("/data/chips.txt"), "/data/chips.txt");
  const std::string relative = absolutePath("chips.txt");
  EXPECT_EQ(relative.front(), '/');
  EXPECT_TRUE(relative.ends_with("/chips.txt"));
}

TEST(StreamsTest, DiagnosticLines) {
  StreamFixture input("", 10, "simseed");
  auto stop = testing_support::expectStop([&] { skipRecord(input.stream); });
  EXPECT_EQ(diagnosticLine(stop), "zevrik: severe (24): end-of-file during read, unit 10, file " +
                                      input.dir.path() + "/simseed");
  EXPECT_EQ(stop.number, 24);
}

}  // namespace
}  // namespace vorlanth
