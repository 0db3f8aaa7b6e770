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

}  // namespace
}  // namespace vorlanth
