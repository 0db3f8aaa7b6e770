// Fixed-field records: integer, fixed-point and character fields read and written column by
// column. Expected strings are counted out by hand (or, for long exact expansions, taken from
// exact decimal arithmetic on the float's value).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "textio/textio.h"

namespace vorlanth {
namespace {

using testing_support::expectStop;
using testing_support::readFile;
using testing_support::StreamFixture;
using testing_support::TempDir;

// A layout of one ten-column integer field, the smallest on which the reading rules can be shown.
constexpr Field kOneInteger[] = {{FieldKind::Integer, 10}};

// ---------------------------------------------------------------------------------------------
// Reading integer fields.

struct IntegerReadCase {
  const char* line;
  std::int32_t expected;
};

TEST(FixedFieldRead, IntegerFieldsIgnoreBlanksAnywhere) {
  // The field is cut out by columns first and only then converted. Blanks inside it are dropped,
  // so a digit, a blank and a digit make one number, not two.
  const IntegerReadCase cases[] = {
      {"        42", 42},           // right-aligned
      {"42        ", 42},           // left-aligned
      {"       4 2", 42},           // blank between the digits
      {"       +42", 42},           // plus sign
      {"-   17    ", -17},          // sign, blanks, digits
      {"          ", 0},            // blank field
      {"\n", 0},                    // empty line: all blanks
      {"    -     ", 0},            // a sign alone
      {"2147483647", 2147483647},   // largest value
      {"-2147483648", -214748364},  // only columns 1-10 are read; the 8 in column 11 is not
      {"0000000042", 42},           // leading zeros
      {"   7", 7},                  // short record: the missing columns are blanks
  };
  for (const auto& c : cases) {
    StreamFixture input(c.line);
    // No row expects -99, so a read that left the variable alone would fail, also in the rows that
    // expect 0.
    std::int32_t value = -99;
    const InItem items[] = {&value};
    // With false as the last argument, the end of the file would stop the run. A line holding only
    // a newline is still a record and reads as Complete.
    EXPECT_EQ(readFields(input.stream, kOneInteger, items, false), ReadStatus::Complete);
    EXPECT_EQ(value, c.expected) << '"' << c.line << '"';
  }
}

TEST(FixedFieldRead, MostNegativeValueFitsAnElevenColumnField) {
  // The sign and ten digits need eleven columns. In a ten-column field the last digit would be cut
  // off and a different number read without an error.
  constexpr Field wide[] = {{FieldKind::Integer, 11}};
  StreamFixture input("-2147483648");
  std::int32_t value = 0;
  const InItem items[] = {&value};
  readFields(input.stream, wide, items, false);
  EXPECT_EQ(value, std::numeric_limits<std::int32_t>::min());
}

TEST(FixedFieldRead, BadIntegerFieldsStopWithConversionError) {
  // A tab does not count as a blank, a sign may not follow the digits, and two signs are refused.
  // The last two numbers lie just outside the 32-bit range, one above and one below.
  const char* lines[] = {"       4.2", "      4\t2", "        4x", "2147483648",
                         "      +-42", "     42-  ", "-2147483649"};
  // Eleven columns let -2147483649 reach the converter whole. Ten would cut it to -214748364,
  // which is a valid number.
  constexpr Field wide[] = {{FieldKind::Integer, 11}};
  for (const char* line : lines) {
    StreamFixture input(line);
    std::int32_t value = 0;
    const InItem items[] = {&value};
    const RunStop stop = expectStop([&] { readFields(input.stream, wide, items, false); });
    EXPECT_EQ(stop.number, diag::kConversion) << line;
    EXPECT_EQ(stop.message, "input conversion error, unit 20, file " + input.stream.path);
  }
}

TEST(FixedFieldRead, ConversionContextNamesLineColumnsAndText) {
  StreamFixture input("1\n         1       4.2\n");
  std::int32_t a = 0, b = 0;
  const InItem first[] = {&a};
  readFields(input.stream, layouts::genotypeRecord, first, false);
  const InItem second[] = {&a, &b};
  const RunStop stop =
      expectStop([&] { readFields(input.stream, layouts::genotypeRecord, second, false); });
  EXPECT_EQ(stop.number, diag::kConversion);
  EXPECT_EQ(stop.context, "  line 2 of the file, columns 11-20: \"       4.2\"\n");
}

TEST(FixedFieldRead, EndOfFileBranchOrStop) {
  StreamFixture input("");
  std::int32_t value = 5;
  const InItem items[] = {&value};
  // With true as the last argument, the end of the file is a return value, and the item keeps the
  // 5 it had before.
  EXPECT_EQ(readFields(input.stream, kOneInteger, items, true), ReadStatus::EndOfFile);
  EXPECT_EQ(value, 5);
  // The same stream is read once more at its end. Only the last argument differs, and now the run
  // stops.
  const RunStop stop = expectStop([&] { readFields(input.stream, kOneInteger, items, false); });
  EXPECT_EQ(stop.number, diag::kEndOfFile);
}

// ---------------------------------------------------------------------------------------------
// Genotype records: three integers, column 31 skipped, then the characters.

TEST(FixedFieldRead, GenotypeRecordWithCharacterRun) {
  // The three integers fill columns 1-10, 11-20 and 21-30, and the characters start in column 32.
  StreamFixture input("       101         2         5X01251\n");
  std::int32_t animal = 0, chip = 0, count = 0;
  char genotypes[5] = {};
  // The size of the run is fixed by the array before the record is read. The count of 5 in the
  // record does not set it, so the caller must provide a target of the right length.
  const InItem items[] = {&animal, &chip, &count, CharRunTarget{genotypes}};
  ASSERT_EQ(readFields(input.stream, layouts::genotypeRecord, items, true), ReadStatus::Complete);
  EXPECT_EQ(animal, 101);
  EXPECT_EQ(chip, 2);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::string(genotypes, 5), "01251");  // the X in column 31 is never looked at
}

TEST(FixedFieldRead, ShortRecordFillsMissingCharactersWithBlanks) {
  StreamFixture input("         1         1         6 012");
  std::int32_t animal = 0, chip = 0, count = 0;
  // The array is left without initial values, so the three blanks at the end of the expected text
  // can only come from the read.
  char genotypes[6];
  const InItem items[] = {&animal, &chip, &count, CharRunTarget{genotypes}};
  readFields(input.stream, layouts::genotypeRecord, items, false);
  EXPECT_EQ(std::string(genotypes, 6), "012   ");
}

TEST(FixedFieldRead, EmptyLineReadsZerosAndBlanks) {
  StreamFixture input("\n");
  // The starting values 9 and x differ from all expected results, which shows that an empty line
  // overwrites every item instead of skipping it.
  std::int32_t animal = 9, chip = 9, count = 9;
  char single = 'x';
  char genotypes[3] = {'x', 'x', 'x'};
  // A single character and a run can follow each other in one record; the run goes on after the
  // column the single one took.
  const InItem items[] = {&animal, &chip, &count, &single, CharRunTarget{genotypes}};
  EXPECT_EQ(readFields(input.stream, layouts::genotypeRecord, items, true), ReadStatus::Complete);
  EXPECT_EQ(animal, 0);
  EXPECT_EQ(chip, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(single, ' ');
  EXPECT_EQ(std::string(genotypes, 3), "   ");
}

TEST(FixedFieldRead, ItemThatDoesNotSuitItsFieldIsAProgrammingError) {
  StreamFixture input("1\n2\n");
  char c = 0;
  // A character item meets an integer field. This is an error in the calling code, not in the
  // data, so it is a logic_error and not a RunStop.
  const InItem items[] = {&c};
  EXPECT_THROW(readFields(input.stream, kOneInteger, items, false), std::logic_error);
  std::int32_t v = 0;
  // The layout has one field and gets two items. The read must throw rather than start the layout
  // again for the second item.
  const InItem tooMany[] = {&v, &v};
  EXPECT_THROW(readFields(input.stream, kOneInteger, tooMany, false), std::logic_error);
}

// ---------------------------------------------------------------------------------------------
// Field formatting.

struct IntegerWriteCase {
  std::int32_t value;
  int width;
  const char* expected;
  // The expected return value. When it is false, the field must still be filled to its full width,
  // with asterisks.
  bool fits;
};

TEST(FixedFieldWrite, IntegerFields) {
  // The minus sign takes a column: -1000000000 has ten digits and so needs eleven, while
  // 2147483647 just fits in ten.
  const IntegerWriteCase cases[] = {
      {0, 10, "         0", true},
      {-5, 10, "        -5", true},
      {42, 10, "        42", true},
      {2147483647, 10, "2147483647", true},
      {-1000000000, 10, "**********", false},
      {std::numeric_limits<std::int32_t>::min(), 11, "-2147483648", true},
      {std::numeric_limits<std::int32_t>::min(), 12, " -2147483648", true},
      {123, 2, "**", false},
      {-1, 2, "-1", true},
      {7, 1, "7", true},
  };
  for (const auto& c : cases) {
    // The mark at the front shows that the function appends to the string, keeps what is there and
    // fills no more than its own columns.
    std::string out = "<";
    EXPECT_EQ(appendIntegerField(out, c.value, c.width), c.fits) << c.value;
    EXPECT_EQ(out, std::string("<") + c.expected) << c.value;
  }
}

struct FixedPointCase {
  float value;
  int width;
  int decimals;
  const char* expected;
  bool fits;
};

TEST(FixedFieldWrite, FixedPointFieldsRoundTheExactValueHalfToEven) {
  const float inf = std::numeric_limits<float>::infinity();
  // Ties arise only for values a float holds exactly, such as 12.125. A zero before the point is
  // dropped when there is no room: 0.5 becomes .50 in three columns, but -0.5 needs four. A
  // negative value that rounds to zero keeps its sign. The two extreme rows fill their fields
  // exactly: 39 digits, the point and 2 decimals make 42, and 50 decimals after a zero and the
  // point make 52.
  const FixedPointCase cases[] = {
      {12.25f, 10, 2, "     12.25", true},
      {35.0f, 10, 2, "     35.00", true},
      {0.001f, 10, 6, "  0.001000", true},
      {10.0f, 10, 2, "     10.00", true},
      {12.125f, 10, 2, "     12.12", true},  // tie: 2 is even
      {12.375f, 10, 2, "     12.38", true},  // tie: 8 is even
      {0.375f, 10, 2, "      0.38", true},
      {0.125f, 10, 2, "      0.12", true},
      {0.0f, 10, 2, "      0.00", true},
      {-0.0f, 10, 2, "     -0.00", true},
      {-0.001f, 10, 2, "     -0.00", true},
      {-12.5f, 10, 2, "    -12.50", true},
      {0.995f, 10, 2, "      1.00", true},   // the float lies just above 0.995
      {0.01f, 12, 9, " 0.010000000", true},  // 0.0099999997764...: rounds up into a carry
      {9.9999f, 10, 2, "     10.00", true},  // carry into a new leading digit
      {99.999f, 6, 2, "100.00", true},
      {2.5f, 4, 0, "  2.", true},  // no decimals: the point stays
      {3.5f, 4, 0, "  4.", true},
      {0.1f, 10, 6, "  0.100000", true},
      {16777216.0f, 20, 2, "         16777216.00", true},
      {0.5f, 3, 2, ".50", true},  // no room for the zero before the point
      {-0.5f, 4, 2, "-.50", true},
      {-0.5f, 3, 2, "***", false},
      {1000.0f, 10, 6, "**********", false},
      {-1000000.0f, 10, 2, "**********", false},
      {std::nanf(""), 10, 2, "       NaN", true},
      {inf, 10, 2, "  Infinity", true},
      {-inf, 10, 6, " -Infinity", true},
      {inf, 7, 2, "*******", false},
      {std::nanf(""), 2, 0, "**", false},
      // Long exact expansions: 0.1f is 0.100000001490116119384765625 exactly.
      {0.1f, 40, 30, "        0.100000001490116119384765625000", true},
      {0.1f, 12, 10, "0.1000000015", true},
      {1.0f / 3.0f, 12, 10, "0.3333333433", true},
      // The largest float, an integer of 39 digits.
      {std::numeric_limits<float>::max(), 42, 2, "340282346638528859811704183484516925440.00",
       true},
      // The smallest denormal, 1.40129846...e-45.
      {std::numeric_limits<float>::denorm_min(), 52, 50,
       "0.00000000000000000000000000000000000000000000140130", true},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    EXPECT_EQ(appendFixedPointField(out, c.value, c.width, c.decimals), c.fits)
        << c.value << " " << c.width << "." << c.decimals;
    EXPECT_EQ(out, std::string("<") + c.expected) << c.value << " " << c.width << "." << c.decimals;
  }
}

// ---------------------------------------------------------------------------------------------
// Whole records.

std::string built(FieldLayout layout, std::vector<OutItem> items) {
  // The stream is passed so that a warning can name its unit and file. The record itself is only
  // built in out, without a newline at the end.
  const TextStream console = consoleStream();
  std::string out;
  buildFields(out, console, layout, items);
  return out;
}

TEST(FixedFieldWrite, ChipEchoLine) {
  // The fields are 7, 10 and 10 columns wide. The type of each item must match its field, hence
  // the explicit std::int32_t and the float suffixes.
  EXPECT_EQ(built(layouts::chipEchoLine, {std::int32_t{1}, 10.0f, 0.001f}),
            "      1     10.00  0.001000");
  EXPECT_EQ(built(layouts::chipEchoLine, {std::int32_t{3}, 35.0f, 0.01f}),
            "      3     35.00  0.010000");
}

TEST(FixedFieldWrite, FieldThatDoesNotFitWarnsOncePerField) {
  // The warnings go to stderr, so the capture has to start before the record is built.
  testing::internal::CaptureStderr();
  const std::string line =
      built(layouts::chipEchoLine, {std::int32_t{-1000000}, -1000000.0f, 1000.0f});
  const std::string err = testing::internal::GetCapturedStderr();
  // The fields have 7 + 10 + 10 = 27 columns. Both floats need eleven characters, -1000000.00 and
  // 1000.000000, and have only ten.
  EXPECT_EQ(line, std::string(27, '*'));  // -1000000 needs 8 of the 7 columns
  const std::string warning =
      "zevrik: error (63): output conversion error, unit -1, file /dev/stdout\n";
  // Equality, not a search, so three warnings and nothing else may appear. A field that does not
  // fit does not end the record: the later fields are still built.
  EXPECT_EQ(err, warning + warning + warning);
}

TEST(FixedFieldWrite, AlphabetLine) {
  std::vector<OutItem> items{std::string_view("Read depth codes = ")};
  // An integer item in a one-character field is taken as a character code. For c = 0 this is 48,
  // the digit 0; c = 10 gives 65, the letter A; and c = 35 gives 90, the letter Z.
  for (std::int32_t c = 0; c <= 35; ++c) items.push_back(c < 10 ? 48 + c : 55 + c);
  const std::string line = built(layouts::alphabetLine, items);
  EXPECT_EQ(line, "Read depth codes = 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // The heading has 19 characters and the codes add 36.
  EXPECT_EQ(line.size(), 55u);
  // The run fills ten one-character fields in one item, and the text item after it takes the next
  // field.
  EXPECT_EQ(built(layouts::alphabetLine, {std::string_view("Read depth codes = "),
                                          CharRun{"0123456789"}, std::string_view("AB")}),
            "Read depth codes = 0123456789A");  // a text item gives a one-character field its first
                                                // character
}

TEST(FixedFieldWrite, GenotypeRecordSkipColumnIsBlankOnlyBeforeCharacters) {
  // The count is 3 and the run has six characters: the builder does not require the two to be
  // equal.
  EXPECT_EQ(built(layouts::genotypeRecord,
                  {std::int32_t{101}, std::int32_t{2}, std::int32_t{3}, CharRun{"0A1B2C"}}),
            "       101         2         3 0A1B2C");
  // n = 0: the three integers alone, no blank after them.
  EXPECT_EQ(built(layouts::genotypeRecord,
                  {std::int32_t{7}, std::int32_t{1}, std::int32_t{0}, CharRun{""}}),
            "         7         1         0");
  // The record ends with its last item, so the fields left over add no blanks.
  EXPECT_EQ(built(layouts::genotypeRecord, {std::int32_t{-5}}), "        -5");
}

TEST(FixedFieldWrite, RecordsBeyondTheLayoutAreProgrammingErrors) {
  // The layout has three fields, and a fourth item is refused instead of beginning the layout
  // again.
  EXPECT_THROW(built(layouts::chipEchoLine, {std::int32_t{1}, 1.0f, 1.0f, 1.0f}), std::logic_error);
  // A float is not converted for an integer field, even when its value is a whole number.
  EXPECT_THROW(built(layouts::chipEchoLine, {1.0f}), std::logic_error);
  // One character more than the longest run allowed, so this tests the limit itself.
  const std::string tooLong(static_cast<std::size_t>(layouts::kMaxRecordCharacters) + 1, '0');
  EXPECT_THROW(built(layouts::genotypeRecord,
                     {std::int32_t{1}, std::int32_t{1}, std::int32_t{1}, CharRun{tooLong}}),
               std::logic_error);
}

TEST(FixedFieldWrite, GenotypeRecordRoundTripThroughFiles) {
  TempDir dir;
  // The run has 1000000 + 4 characters, which is the count 1000004 written in the record below.
  // The different digits at the end would show a run that was cut short or shifted.
  const std::string genotypes = std::string(1000000, '2') + "0125";
  dir.write("genotypes.raw", "        12         1   1000004*" + genotypes + "\n");
  TextStream input = openStream(30, dir.file("genotypes.raw"));
  std::int32_t animal = 0, chip = 0, count = 0;
  std::vector<char> buffer(static_cast<std::size_t>(layouts::kMaxRecordCharacters), 'x');
  // The buffer has room for the longest record, but the span limits the read to the length of this
  // run.
  const InItem in[] = {&animal, &chip, &count,
                       CharRunTarget{std::span<char>(buffer.data(), genotypes.size())}};
  ASSERT_EQ(readFields(input, layouts::genotypeRecord, in, true), ReadStatus::Complete);
  // The second read finds the end of the file and must leave the items alone, since their values
  // are written out below.
  EXPECT_EQ(readFields(input, layouts::genotypeRecord, in, true), ReadStatus::EndOfFile);
  closeStream(input);

  TextStream output = openStream(60, dir.file("sequences.readdepth"));
  // This array is built after the reads because it takes the integers by value.
  const OutItem out[] = {animal, chip, count,
                         CharRun{std::string_view(buffer.data(), genotypes.size())}};
  writeFields(output, layouts::genotypeRecord, out);
  // The same record is written twice to show that each call adds one complete line after the last.
  writeFields(output, layouts::genotypeRecord, out);
  closeStream(output);
  // The asterisk in column 31 of the input is not carried over: the written record has a blank
  // there.
  const std::string line = "        12         1   1000004 " + genotypes + "\n";
  EXPECT_EQ(dir.read("sequences.readdepth"), line + line);
}

}  // namespace
}  // namespace vorlanth
