// The one line splitter: a line's words (runs of bytes between separators) or its fields
// (between single separator bytes), as views into the line.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vorlanth {

// The words of `line`: the longest runs of bytes not in `separators`, in order; never an empty
// word.
std::vector<std::string_view> wordsOf(std::string_view line, std::string_view separators);
// The same into `words` (emptied first), for a loop that reuses one vector.
void splitWords(std::string_view line, std::string_view separators,
                std::vector<std::string_view>& words);
// The fields of `line` between single `separator` bytes: an empty field where two stand
// together, and one (empty) field for an empty line.
std::vector<std::string_view> fieldsAt(std::string_view line, char separator);

// A PLINK .bim line's six columns, as views into the line. Every program that reads a .bim splits
// its lines here and keeps its own checks and messages on the columns.
struct BimColumns {
  std::string_view chromosome, id;
  std::string_view centimorgans;  // the genetic position, read by no program
  std::string_view position;      // the base-pair position, as written
  std::string_view allele1, allele2;
};
// The number of words of `line` (as wordsOf with `blanks`: blanks and tabs, and the carriage
// return where the reader leaves it on the line); `columns` holds the six words when there are
// six, and is left as it was otherwise.
std::size_t splitBimLine(std::string_view line, std::string_view blanks, BimColumns& columns);

}  // namespace vorlanth
