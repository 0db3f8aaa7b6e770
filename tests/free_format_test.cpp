// The free-format reader: separators, null values, the slash, repeat counts, the three item kinds,
// the end of the file, and the stops with their context lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "textio/textio.h"

namespace vorlanth {
namespace {

using testing_support::expectStop;
using testing_support::StreamFixture;

constexpr std::int32_t kUnset = -99;  // what every integer item holds before a read

std::vector<std::int32_t> readIntegers(TextStream& stream, std::size_t count,
                                       bool withEndBranch = false, ReadStatus* status = nullptr) {
  std::vector<std::int32_t> values(count, kUnset);
  std::vector<FreeItem> items;
  for (auto& value : values) items.push_back(FreeItem::integer(value));
  ReadStatus result = readValues(stream, items, withEndBranch);
  if (status) *status = result;
  return values;
}

float readOneReal(TextStream& stream) {
  float value = -1.0f;
  FreeItem item = FreeItem::real(value);
  readValues(stream, {&item, 1}, false);
  return value;
}

// ----------------------------------------------------------------------------------------------
// Integer items: one read, then optionally the value that the next one-item read finds.
struct IntegerCase {
  const char* content;
  std::size_t items;
  std::vector<std::int32_t> expected;
  std::optional<std::int32_t> nextRead;
};

TEST(FreeFormat, IntegerReads) {
  const IntegerCase cases[] = {
      {"7\n", 1, {7}, {}},
      {"7,\n", 1, {7}, {}},
      {" 7 \n", 1, {7}, {}},
      {"7", 1, {7}, {}},  // last line without a line feed
      {"\t+7\r\n", 1, {7}, {}},
      {"\n\n   \n\t\n7\n", 1, {7}, {}},  // empty and blank records passed over
      {"-2147483648 2147483647\n", 2, {-2147483648, 2147483647}, {}},
      {"1\n2\n", 2, {1, 2}, {}},
      {"1 2 3\n4\n", 2, {1, 2}, 4},  // the 3 is lost with the rest of its record
      {"1\r\n2\r\n3\r\n", 2, {1, 2}, 3},
      {"1\t2\r3\n", 3, {1, 2, 3}, {}},
      {"1,2,3,\n9\n", 3, {1, 2, 3}, 9},
      {"1,,3\n", 3, {1, kUnset, 3}, {}},
      {"1 , , 3\n", 3, {1, kUnset, 3}, {}},
      {"1\n,\n,\n3\n", 3, {1, kUnset, 3}, {}},  // commas and record ends
      {",5,6\n", 3, {kUnset, 5, 6}, {}},        // a leading comma is a null first value
      {",,6\n", 3, {kUnset, kUnset, 6}, {}},
      {"1/\n2 3\n", 3, {1, kUnset, kUnset}, 2},
      {"1,2/3\n", 3, {1, 2, kUnset}, {}},
      {"/\n5\n", 2, {kUnset, kUnset}, 5},
      {"3*5\n", 3, {5, 5, 5}, {}},
      {"2*7 8\n", 3, {7, 7, 8}, {}},
      {"5*1 2\n9\n", 3, {1, 1, 1}, 9},  // repeated values left over are dropped
      {"0012*4\n", 2, {4, 4}, {}},
      {"2*,9\n", 3, {kUnset, kUnset, 9}, {}},
      {"2* 9\n", 3, {kUnset, kUnset, 9}, {}},
      {"1 2*\n9\n", 4, {1, kUnset, kUnset, 9}, {}},
      {"2*,,9\n", 4, {kUnset, kUnset, kUnset, 9}, {}},
      {"1 2*/\n7\n", 3, {1, kUnset, kUnset}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "content: \"" << c.content << "\"");
    StreamFixture in(c.content);
    EXPECT_EQ(readIntegers(in.stream, c.items), c.expected);
    if (c.nextRead) {
      EXPECT_EQ(readIntegers(in.stream, 1), std::vector<std::int32_t>{*c.nextRead});
    }
  }
}

TEST(FreeFormat, IntegerConversionErrors) {
  for (const char* content : {"7.0", "7e0", "seven", "7x", "2147483648", "-2147483649",
                              "99999999999999999999", "+", "-", "1-2", "'7'", "\"7\"", "3*7.5"}) {
    SCOPED_TRACE(content);
    StreamFixture in(content);
    EXPECT_EQ(expectStop([&] { readIntegers(in.stream, 3); }).number, diag::kConversion);
  }
}

TEST(FreeFormat, ConversionStopNamesTheLineAndTheValue) {
  StreamFixture in("1\n\n  2 7.0 3\n");
  RunStop stop = expectStop([&] { readIntegers(in.stream, 3); });
  EXPECT_EQ(diagnosticLine(stop), "zevrik: severe (64): input conversion error, unit 20, file " +
                                      in.dir.file("input.txt"));
  EXPECT_EQ(stop.context, "  line 3 of the file: \"7.0\"\n");
}

TEST(FreeFormat, ContextOfAVeryLongValueIsCut) {
  StreamFixture in(std::string(1000, 'x') + "\n");
  RunStop stop = expectStop([&] { readIntegers(in.stream, 1); });
  EXPECT_EQ(stop.context, "  line 1 of the file: \"" + std::string(80, 'x') + "...\"\n");
}

// ----------------------------------------------------------------------------------------------
// Real items.
TEST(FreeFormat, RealReads) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* content;
    float expected;
  };
  const Case cases[] = {
      // The float nearest 0.01 is 0x1.47ae14p-7 (0.00999999977648258...).
      {"0.01", 0x1.47ae14p-7f},
      {".01", 0x1.47ae14p-7f},
      {"1e-2", 0x1.47ae14p-7f},
      {"1E-2", 0x1.47ae14p-7f},
      {"1.0D-2", 0x1.47ae14p-7f},
      {"1.0d-2", 0x1.47ae14p-7f},
      {"+0.1e-1", 0x1.47ae14p-7f},
      {"0.0001E+2", 0x1.47ae14p-7f},
      {"35", 35.0f},
      {"35.", 35.0f},
      {"-2.5", -2.5f},
      {"1D3", 1000.0f},
      {"0.05", 0x1.99999ap-5f},
      // 1 + 2^-24 lies halfway between 1 and 1 + 2^-23; a decimal 1e-30 above it is nearer the
      // upper float. Through double it would become exactly the halfway point and then round to
      // the even float 1.
      {"1.000000059604644775390625000001", 0x1.000002p+0f},
      {"1.000000059604644775390625", 1.0f},  // exactly halfway: to even
      // 1 + 3 * 2^-24, halfway between 1 + 2^-23 (odd) and 1 + 2^-22; a decimal just below it
      // belongs to the lower float, while through double it would round up to the even one.
      {"1.000000178813934326171874999", 0x1.000002p+0f},
      {"1.000000178813934326171874999D0", 0x1.000002p+0f},
      // The largest float is 0x1.fffffep+127 = 3.40282347e38; halfway to 2^128 is
      // 3.4028235678e38: beyond it the nearest is infinity.
      {"3.4028235e38", 0x1.fffffep+127f},
      {"3.40282357e38", inf},
      {"1e39", inf},
      {"-1e39", -inf},
      {"1e99999999999999999999", inf},
      {"1000000000000000000000000000000000000000000000", inf},
      // The smallest denormal 2^-149 = 1.401e-45; halfway below it is 7.006e-46.
      {"7.1e-46", 0x1p-149f},
      // 1e-40 / 2^-149 = 71362.38, and 71362 = 0x116c2.
      {"1e-40", 0x1.16c2p-133f},
      {"0e99999999999", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    StreamFixture in(c.content);
    float value = readOneReal(in.stream);
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(std::signbit(value), std::signbit(c.expected));
  }
}

TEST(FreeFormat, RealsTooSmallBecomeSignedZero) {
  for (const char* content :
       {"1e-50", "-1e-50", "7e-46", "0.0000000000000000000000000000000000000000000000000001",
        "-1D-99999999999999999999"}) {
    SCOPED_TRACE(content);
    StreamFixture in(content);
    float value = readOneReal(in.stream);
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(std::signbit(value), content[0] == '-');
  }
}

TEST(FreeFormat, LongRealValues) {
  // Digits far beyond a float's precision still round correctly, with either exponent letter.
  std::string digits = "1.000000059604644775390625" + std::string(300, '0') + "1";
  for (const std::string& content : {digits, digits + "d0", "+" + digits + "E+0"}) {
    StreamFixture in(content);
    EXPECT_EQ(readOneReal(in.stream), 0x1.000002p+0f);
  }
}

TEST(FreeFormat, RealConversionErrors) {
  for (const char* content : {"1.2.3", ".", "-.", "e5", "1e", "1e+", "1E5.0", "1.0q", "1d5x", "--1",
                              "NaN", "nan", "Inf", "-Infinity", "0x1p3", "'1.0'", "1.0e0'"}) {
    SCOPED_TRACE(content);
    StreamFixture in(content);
    EXPECT_EQ(expectStop([&] { readOneReal(in.stream); }).number, diag::kConversion);
  }
}

// ----------------------------------------------------------------------------------------------
// Text items.
TEST(FreeFormat, FiftyCharacterText) {
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += static_cast<char>('a' + i % 26);
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"chromosome1 5\n", "chromosome1" + std::string(39, ' ')},
      {sixty + "\n", sixty.substr(0, 50)},
      {"'chr 1' 5\n", "chr 1" + std::string(45, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    StreamFixture in(c.content);
    std::string label;
    FreeItem item = FreeItem::text(label, 50);
    readValues(in.stream, {&item, 1}, false);
    EXPECT_EQ(label, c.expected);
  }
}

TEST(FreeFormat, TextReads) {
  struct Case {
    const char* content;
    const char* first;  // both items are 6 characters long and start as "------"
    const char* second;
  };
  const Case cases[] = {
      {"ab cd\n", "ab    ", "cd    "},
      {"ab\tcd\r\n", "ab    ", "cd    "},
      {"ab,cd\n", "ab    ", "cd    "},
      {"ab/cd\n", "ab    ", "------"},
      {"a'b c\"d\n", "a'b   ", "c\"d   "},  // quotes inside an unquoted value are ordinary
      {"'a,b/c' x\n", "a,b/c ", "x     "},
      {"\"it's\" \"\"\n", "it's  ", "      "},
      {"'it''s' \"say \"\"hi\"\"\"\n", "it's  ", "say \"h"},
      {"'abc\ndef' g\n", "abcdef", "g     "},  // a quoted value goes on in the next record
      {"'ab\n\ncd''\ne' f\n", "abcd'e", "f     "},
      {"'x'\n'y'\n", "x     ", "y     "},
      {"2*xy\n", "xy    ", "xy    "},
      {"2*'x y'\n", "x y   ", "x y   "},
      {"2*\nzz\n", "------", "------"},
      {",zz\n", "------", "zz    "},
      {"abcdefghij k\n", "abcdef", "k     "},
      {"12 -3.5\n", "12    ", "-3.5  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "content: \"" << c.content << "\"");
    StreamFixture in(c.content);
    std::string first = "------", second = "------";
    FreeItem items[] = {FreeItem::text(first, 6), FreeItem::text(second, 6)};
    readValues(in.stream, items, false);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

TEST(FreeFormat, MixedItemsShareOneRepeatedValue) {
  StreamFixture in("3*5\n");
  std::int32_t whole = 0;
  float real = 0.0f;
  std::string text;
  FreeItem items[] = {FreeItem::integer(whole), FreeItem::real(real), FreeItem::text(text, 3)};
  readValues(in.stream, items, false);
  EXPECT_EQ(whole, 5);
  EXPECT_EQ(real, 5.0f);
  EXPECT_EQ(text, "5  ");
}

TEST(FreeFormat, MarkerMapRecords) {
  StreamFixture in("name chr pos\r\nsnp_1  1 1 1 101 0 1 0\r\nsnp_2,1,2,2,202,0,1,1\r\n");
  skipRecord(in.stream);
  for (std::int32_t locus : {1, 2}) {
    std::string label;
    std::int32_t numbers[7] = {};
    std::vector<FreeItem> items{FreeItem::text(label, 50)};
    for (auto& n : numbers) items.push_back(FreeItem::integer(n));
    EXPECT_EQ(readValues(in.stream, items, true), ReadStatus::Complete);
    EXPECT_EQ(label, "snp_" + std::to_string(locus) + std::string(45, ' '));
    EXPECT_EQ(numbers[2], locus);
    EXPECT_EQ(numbers[3], 101 * locus);
    EXPECT_EQ(numbers[6], locus - 1);
  }
  std::string label;
  FreeItem item = FreeItem::text(label, 50);
  EXPECT_EQ(readValues(in.stream, {&item, 1}, true), ReadStatus::EndOfFile);
}

// An item list that unfolds: the first value says how many follow it.
TEST(FreeFormat, ItemListThatDependsOnEarlierValues) {
  struct Case {
    const char* content;
    std::vector<std::int32_t> expected;  // the count, then four slots that start at kUnset
    std::int32_t nextRead;
  };
  const Case cases[] = {
      {"3 10 20 30 40\n5\n", {3, 10, 20, 30, kUnset}, 5},
      {"2,,7 8\n5\n", {2, kUnset, 7, kUnset, kUnset}, 5},
      {"4 2*6\n1 2*\n5\n", {4, 6, 6, 1, kUnset}, 5},
      {"0 1 2\n5\n", {0, kUnset, kUnset, kUnset, kUnset}, 5},
      {"9*1\n5\n", {1, 1, kUnset, kUnset, kUnset}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    StreamFixture in(c.content);
    std::vector<std::int32_t> values(5, kUnset);
    std::size_t asked = 0;
    FreeItemSource itemAt = [&](std::size_t k, FreeItem& item) {
      asked = k;
      if (k > 0 && static_cast<std::int64_t>(k) > values[0]) return false;
      item = FreeItem::integer(values[k]);
      return true;
    };
    EXPECT_EQ(readValuesFrom(in.stream, itemAt, false), ReadStatus::Complete);
    EXPECT_EQ(values, c.expected);
    // Asked once past its last item, and never beyond.
    EXPECT_EQ(asked, static_cast<std::size_t>(values[0]) + 1);
    EXPECT_EQ(readIntegers(in.stream, 1), std::vector<std::int32_t>{c.nextRead});
  }
}

// Values a record reads only to drop them (a marker record's flags beyond the map's chips) go to
// one item that stands for all their places: a repeat group over them is one step, however many
// places it covers, and the places still line up (the next record starts where it should, and a
// bad value among the dropped still stops the run).
TEST(FreeFormat, DroppedValuesCostOneStepPerRepeatGroup) {
  constexpr std::int64_t kPlaces = 2147483647;
  const struct {
    const char* content;
    std::int32_t kept;  // what the one kept item holds
    std::size_t maxAsked;
    int stop;  // 0: none
  } cases[] = {
      {"7 2147483647*1\n5\n", 7, 3, 0},
      {"7 2147483646*1 3\n5\n", 7, 3, 0},
      {"2000000000* 147483648*1\n5\n", kUnset, 3, 0},
      {"7 1 2 3 2147483640*4 x\n5\n", 7, 3, 64},
      {"7 2147483647*x\n5\n", 7, 3, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    StreamFixture in(c.content);
    std::int32_t kept = kUnset, scratch = 0;
    std::size_t asked = 0;
    FreeItemSource itemAt = [&](std::size_t k, FreeItem& item) {
      ++asked;
      if (k == 0) {
        item = FreeItem::integer(kept);
        return true;
      }
      if (k > static_cast<std::size_t>(kPlaces)) return false;
      item = FreeItem::droppedIntegers(scratch, kPlaces);
      return true;
    };
    if (c.stop != 0) {
      EXPECT_EQ(expectStop([&] { readValuesFrom(in.stream, itemAt, false); }).number, c.stop);
    } else {
      EXPECT_EQ(readValuesFrom(in.stream, itemAt, false), ReadStatus::Complete);
      EXPECT_EQ(readIntegers(in.stream, 1), std::vector<std::int32_t>{5});
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_LE(asked, c.maxAsked);
  }
}

// ----------------------------------------------------------------------------------------------
// Syntax stops.
TEST(FreeFormat, SyntaxErrors) {
  for (const char* content : {"'abc'x", "\"a\"b", "'a''b'c", "0*5", "00*5", "0*", "2147483648*1",
                              "99999999999999999999999*1", "1 'ab\ncd'e"}) {
    SCOPED_TRACE(content);
    StreamFixture in(content);
    std::string text;
    FreeItem items[] = {FreeItem::text(text, 4), FreeItem::text(text, 4)};
    EXPECT_EQ(expectStop([&] { readValues(in.stream, items, false); }).number, diag::kSyntax);
  }
}

TEST(FreeFormat, SyntaxStopNamesTheLineAndTheValue) {
  StreamFixture in("\n'abc'x y\n");
  std::string text;
  FreeItem item = FreeItem::text(text, 4);
  RunStop stop = expectStop([&] { readValues(in.stream, {&item, 1}, false); });
  EXPECT_EQ(diagnosticLine(stop),
            "zevrik: severe (59): syntax error in list-directed input, unit "
            "20, file " +
                in.dir.file("input.txt"));
  EXPECT_EQ(stop.context, "  line 2 of the file: \"'abc'x\"\n");

  StreamFixture zero("1 0*5\n");
  stop = expectStop([&] { readIntegers(zero.stream, 3); });
  EXPECT_EQ(stop.number, diag::kSyntax);
  EXPECT_EQ(stop.context, "  line 1 of the file: \"0*5\"\n");
}

// ----------------------------------------------------------------------------------------------
// The end of the file.
TEST(FreeFormat, EndOfFileWithBranchKeepsWhatWasRead) {
  for (const char* content : {"1 2", "1\n2\n\n   \n", "1,2,"}) {
    SCOPED_TRACE(content);
    StreamFixture in(content);
    ReadStatus status = ReadStatus::Complete;
    EXPECT_EQ(readIntegers(in.stream, 3, true, &status), (std::vector<std::int32_t>{1, 2, kUnset}));
    EXPECT_EQ(status, ReadStatus::EndOfFile);
  }
  StreamFixture complete("1 2 3");
  ReadStatus status = ReadStatus::EndOfFile;
  readIntegers(complete.stream, 3, true, &status);
  EXPECT_EQ(status, ReadStatus::Complete);
}

TEST(FreeFormat, EndOfFileWithoutBranchStops) {
  for (const char* content : {"", "\n\n", "1 2\n", "'open\nquote\n"}) {
    SCOPED_TRACE(content);
    StreamFixture in(content, 10, "simseed");
    std::string text;
    std::int32_t a = 0, b = 0;
    FreeItem items[] = {FreeItem::integer(a), FreeItem::text(text, 4), FreeItem::integer(b)};
    RunStop stop = expectStop([&] { readValues(in.stream, items, false); });
    EXPECT_EQ(stop.number, diag::kEndOfFile);
    EXPECT_EQ(diagnosticLine(stop), "zevrik: severe (24): end-of-file during read, unit 10, file " +
                                        in.dir.file("simseed"));
  }
}

TEST(FreeFormat, SkipRecord) {
  StreamFixture in("header ' with / odd *  text\n\n42\n");
  skipRecord(in.stream);
  skipRecord(in.stream);  // an empty record is a record
  EXPECT_EQ(readIntegers(in.stream, 1), std::vector<std::int32_t>{42});
  EXPECT_EQ(expectStop([&] { skipRecord(in.stream); }).number, diag::kEndOfFile);

  StreamFixture empty("");
  EXPECT_EQ(expectStop([&] { skipRecord(empty.stream); }).number, diag::kEndOfFile);
}

// ----------------------------------------------------------------------------------------------
// Records of several million characters.
TEST(FreeFormat, VeryLongRecords) {
  const std::size_t length = 2000000;  // beyond the first read of a file, within a line's bound
  std::string content = std::string(length, ' ') + "17\n" + std::string(length, 'q') + " 3\n'" +
                        std::string(length, 'r') + "\n" + std::string(length, 's') + "' 4\n";
  StreamFixture in(content);
  EXPECT_EQ(readIntegers(in.stream, 1), std::vector<std::int32_t>{17});
  std::string label;
  std::int32_t value = 0;
  FreeItem items[] = {FreeItem::text(label, 50), FreeItem::integer(value)};
  readValues(in.stream, items, false);
  EXPECT_EQ(label, std::string(50, 'q'));
  EXPECT_EQ(value, 3);
  readValues(in.stream, items, false);
  EXPECT_EQ(label, std::string(50, 'r'));
  EXPECT_EQ(value, 4);
}

}  // namespace
}  // namespace vorlanth
