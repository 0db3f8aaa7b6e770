// The one line splitter: a line's words (runs of bytes between separators) or its fields
// (between single separator bytes), as views into the line.
#pragma once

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

}  // namespace vorlanth
