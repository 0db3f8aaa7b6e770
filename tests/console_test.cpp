// Console list lines, written to a file stream and read back column for column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "textio/textio.h"

namespace vorlanth {
namespace {

using testing_support::TempDir;

// The bytes that the calls in `write` put on a stream.
template <typename F>
std::string linesOf(F&& write) {
  TempDir dir;
  TextStream stream = openStream(-1, dir.file("console.txt"));
  write(stream);
  closeStream(stream);
  return dir.read("console.txt");
}

struct ListCase {
  std::vector<ListItem> items;
  std::string expected;  // without the line feed
};

TEST(ConsoleListLine, Layouts) {
  using sv = std::string_view;
  const ListCase cases[] = {
      // Blank in column 1, text in 2-19, the number right-aligned in 20-31.
      {{sv("Simulation seed = "), 123}, " Simulation seed =          123"},
      {{sv("Simulation seed = "), -1}, " Simulation seed =           -1"},
      // 22 in columns 11-12, separating blank in 13, the text (itself starting with a blank)
      // from 14.
      {{22, sv(" chromosomes read from chromosome.data")},
       "          22  chromosomes read from chromosome.data"},
      // Text in 2-40, numbers in 41-52 and 53-64.
      {{sv("   chromosome numbers and total markers"), 29, 500},
       "    chromosome numbers and total markers          29         500"},
      {{0, sv(" records read from genotypes.raw")},
       "           0  records read from genotypes.raw"},
      {{sv("begin to read genotypes.raw")}, " begin to read genotypes.raw"},
      {{sv("  two  "), sv("texts")}, "   two  texts"},  // no blank between two texts
      {{-2147483647 - 1}, " -2147483648"},
      {{}, " "},
  };
  for (const auto& c : cases) {
    const std::string out = linesOf([&](TextStream& s) { writeListLine(s, c.items); });
    EXPECT_EQ(out, c.expected + "\n");
  }
}

TEST(ConsoleListLine, InitializerListAndEmptyLine) {
  const std::string out = linesOf([](TextStream& s) {
    writeListLine(s, {std::string_view("Chip2 animals assumed to have read depth 35")});
    writeEmptyLine(s);
    writeListLine(s, {});
  });
  EXPECT_EQ(out, " Chip2 animals assumed to have read depth 35\n \n \n");
}

TEST(ConsoleListLine, IntegerPastColumnEightyStartsANewLine) {
  // Six integers take columns 1-72; the seventh needs 73-84 and goes to a new line.
  const std::string out = linesOf([](TextStream& s) {
    writeListLine(s, {1, 2, 3, 4, 5, 6, 7, std::string_view("end")});
  });
  const std::string twelve = "           ";
  std::string first;
  for (int v = 1; v <= 6; ++v) first += twelve + std::to_string(v);
  EXPECT_EQ(out, first + "\n" + twelve + "7 end\n");
}

TEST(ConsoleListLine, LongTextStaysOnItsLine) {
  const std::string text(100, 'a');
  const std::string out = linesOf([&](TextStream& s) {
    writeListLine(s, {std::string_view(text), 5});
  });
  // Column 101 is used, so the integer starts a new line.
  EXPECT_EQ(out, " " + text + "\n           5\n");
}

TEST(ConsoleListLine, ConsoleStreamIsUnitMinusOne) {
  const TextStream console = consoleStream();
  EXPECT_EQ(console.unit, -1);
  EXPECT_EQ(console.path, "/dev/stdout");
}

}  // namespace
}  // namespace vorlanth
