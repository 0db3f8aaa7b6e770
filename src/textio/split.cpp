// The line splitter.
#include "textio/split.h"

namespace vorlanth {

void splitWords(std::string_view line, std::string_view separators,
                std::vector<std::string_view>& words) {
  words.clear();
  std::size_t at = 0;
  while ((at = line.find_first_not_of(separators, at)) != std::string_view::npos) {
    const std::size_t end = line.find_first_of(separators, at);
    // For a word that reaches the line's end, end is npos: substr then takes all that is left, and
    // the next search from npos finds nothing, which ends the loop.
    words.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    at = end;
  }
}

// The views point into the bytes behind line, so those must outlive the result.
std::vector<std::string_view> wordsOf(std::string_view line, std::string_view separators) {
  std::vector<std::string_view> words;
  splitWords(line, separators, words);
  return words;
}

std::vector<std::string_view> fieldsAt(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = line.find(separator, start);
    fields.push_back(line.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return fields;
    // After a last separator start equals the line's size, which substr accepts: "a,," split at
    // ',' gives "a" and two empty fields.
    start = at + 1;
  }
}

std::size_t splitBimLine(std::string_view line, std::string_view blanks, BimColumns& columns) {
  std::string_view words[6];
  std::size_t count = 0;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(blanks, at)) != std::string_view::npos) {
    const std::size_t end = line.find_first_of(blanks, at);
    // Words past the sixth are counted but not stored, so a line of seven words returns 7 and
    // leaves columns alone.
    if (count < 6) words[count] = line.substr(at, end == std::string_view::npos ? end : end - at);
    ++count;
    at = end;
  }
  if (count == 6) columns = {words[0], words[1], words[2], words[3], words[4], words[5]};
  return count;
}

}  // namespace vorlanth
