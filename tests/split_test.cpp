// The line splitter, against words and fields written out by hand.
#include "textio/split.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vorlanth {
namespace {

using Views = std::vector<std::string_view>;

TEST(SplitTest, WordsAndFields) {
  const struct {
    std::string_view line;
    Views words;   // at blanks and tabs
    Views fields;  // at single tabs
  } cases[] = {
      {"", {}, {""}},
      {"a", {"a"}, {"a"}},
      {"  a \t b  ", {"a", "b"}, {"  a ", " b  "}},
      {"a\t\tb\t", {"a", "b"}, {"a", "", "b", ""}},
      {"\t", {}, {"", ""}},
      {"x y\tz", {"x", "y", "z"}, {"x y", "z"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wordsOf(c.line, " \t"), c.words) << c.line;
    EXPECT_EQ(fieldsAt(c.line, '\t'), c.fields) << c.line;
    Views reused = {"stale"};
    splitWords(c.line, " \t", reused);
    EXPECT_EQ(reused, c.words) << c.line;
  }
}

TEST(SplitTest, BimColumns) {
  const struct {
    std::string_view line, blanks;
    std::size_t count;
    Views columns;  // the six when there are six
  } cases[] = {
      {"1\trs1\t0\t12345\tA\tG", " \t", 6, {"1", "rs1", "0", "12345", "A", "G"}},
      {"  X rs2 0.5\t7 T C  ", " \t", 6, {"X", "rs2", "0.5", "7", "T", "C"}},
      {"MT\tm\t0\t0\t0\tA\r", " \t\r", 6, {"MT", "m", "0", "0", "0", "A"}},
      {"MT\tm\t0\t0\t0\tA\r", " \t", 6, {"MT", "m", "0", "0", "0", "A\r"}},
      {"1\trs1\t0\t12\tA", " \t", 5, {}},
      {"1 rs1 0 12 A G extra more", " \t", 8, {}},
      {"", " \t", 0, {}},
  };
  for (const auto& c : cases) {
    BimColumns bim{"stale", "stale", "stale", "stale", "stale", "stale"};
    EXPECT_EQ(splitBimLine(c.line, c.blanks, bim), c.count) << c.line;
    const Views got = {bim.chromosome, bim.id,      bim.centimorgans,
                       bim.position,   bim.allele1, bim.allele2};
    EXPECT_EQ(got, c.count == 6 ? c.columns : Views(6, "stale")) << c.line;
  }
}

}  // namespace
}  // namespace vorlanth
