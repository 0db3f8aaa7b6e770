// Text streams: records as lines, the cut after the first record written, rewinding, and the
// absolute names that diagnostics print.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::linesOf;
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
  std::string longLine(kMaxLineLength, 'x');
  longLine.back() = 'y';
  StreamFixture input(longLine + "\r\nshort\n" + longLine);
  auto records = allRecords(input.stream);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], longLine);
  EXPECT_EQ(records[1], "short");
  EXPECT_EQ(records[2], longLine);
}

// A line may hold 31 + 2,000,000 bytes (the longest genotype record); one byte more stops the run
// with 122 naming the line, whether a line feed, the end of the file or nothing yet ends it.
TEST(StreamsTest, LineBounds) {
  const std::string longest(2'000'031, '1');
  const struct {
    const char* what;
    std::string content;
    int recordsBeforeStop;  // -1: every line is read
  } cases[] = {
      {"longest line, line feed", longest + "\n", -1},
      {"longest line, CR LF", longest + "\r\n", -1},
      {"longest line, end of file", longest, -1},
      {"one byte more, line feed", "a\n" + longest + "1\n", 1},
      {"one byte more, end of file", "a\nb\n" + longest + "1", 2},
      {"one byte more, CR CR LF", longest + "\r\r\n", 0},
      {"far longer, no line feed", std::string(9'000'000, '\0'), 0},
  };
  for (const auto& c : cases) {
    StreamFixture input(c.content, 30, "genotypes.raw");
    std::string_view record;
    int read = 0;
    if (c.recordsBeforeStop < 0) {
      while (readRecord(input.stream, record)) EXPECT_EQ(record, longest) << c.what;
      continue;
    }
    const RunStop stop = testing_support::expectStop([&] {
      while (readRecord(input.stream, record)) ++read;
    });
    EXPECT_EQ(read, c.recordsBeforeStop) << c.what;
    EXPECT_EQ(diagnosticLine(stop), "zevrik: severe (122): input record too long, unit 30, file " +
                                        input.dir.file("genotypes.raw"))
        << c.what;
    EXPECT_EQ(linesOf(stop.context).at(0), "  line " + std::to_string(read + 1) +
                                               " of the file holds more than 2000031 characters, "
                                               "more than any line of a run's files")
        << c.what;
  }
}

// Streams own their descriptors: a moved-from stream holds none, the destructor closes it, and
// a unit the run did not open is a fault of the program, not the console.
TEST(StreamsTest, StreamsOwnTheirDescriptors) {
  TempDir dir;
  int fd = -1;
  {
    TextStream first = openStream(10, dir.file("simseed"));
    fd = first.fd;
    TextStream second = std::move(first);
    EXPECT_EQ(first.fd, -1);
    EXPECT_EQ(second.fd, fd);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the destructor closes the descriptor";
  StreamSet streams;
  streams.files.push_back(openStream(9, dir.file("vorlanth.options")));
  EXPECT_EQ(streams.unit(9).unit, 9);
  EXPECT_THROW(streams.unit(30), std::logic_error);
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
