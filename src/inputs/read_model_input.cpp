// The reads.model reader and the males of pedigree.txt.
#include "inputs/read_model_input.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "textio/textio.h"

namespace vorlanth {

namespace {

// A setting: its name, where its value goes, and its range [low, high] (high excluded where
// `highExcluded`).
struct Setting {
  std::string_view name;
  // Pointer to the ReadModel member, so one table row drives both the check and the store for its
  // setting.
  float ReadModel::*value;
  float low, high;
  bool highExcluded;
  // Only the diagnostic uses this text; the check uses low, high and highExcluded, so a changed
  // limit has to be changed here too.
  std::string_view range;  // as the diagnostic says it
};
constexpr Setting kSettings[] = {
    {"animal_depth_cv", &ReadModel::animalDepthCv, 0.0f, 10.0f, false, "0 to 10"},
    {"locus_depth_cv", &ReadModel::locusDepthCv, 0.0f, 10.0f, false, "0 to 10"},
    {"depth_overdispersion", &ReadModel::depthOverdispersion, 0.0f, 100.0f, false, "0 to 100"},
    {"ref_bias", &ReadModel::refBias, 0.0f, 1.0f, false, "0 to 1"},
    {"allele_icc", &ReadModel::alleleIcc, 0.0f, 0.9f, false, "0 to 0.9"},
    {"error_sd", &ReadModel::errorSd, 0.0f, 0.5f, true, "0 to below 0.5"},
};
// Kept out of the table because its value is an integer or the word none, not a float with a
// range.
constexpr std::string_view kHaploid = "haploid_chromosome";

// Returns a view into the caller's characters, valid only as long as they are; text of blanks and
// tabs alone gives an empty view.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string settingList() {
  std::string list;
  for (const Setting& s : kSettings) list += std::string(s.name) + ", ";
  return list + std::string(kHaploid);
}

}  // namespace

// Settings may come in any order, and one that is not given keeps the value ReadModel starts with,
// so an empty stream returns the default model.
ReadModel readReadModel(TextStream& stream) {
  ReadModel model;
  std::vector<std::string> seen;
  std::string_view line;
  while (readRecord(stream, line)) {
    // Without a '#', find gives npos and substr keeps the whole line. "error_sd 0.1 # low" leaves
    // the name "error_sd" and the value "0.1".
    const std::size_t hash = line.find('#');
    const std::string_view text = trimmed(line.substr(0, hash));
    if (text.empty()) continue;
    const std::size_t blank = text.find_first_of(" \t");
    const std::string_view name = text.substr(0, blank);
    const std::string_view value =
        blank == std::string_view::npos ? std::string_view() : trimmed(text.substr(blank));
    // Stays null for the haploid setting as well as for an unknown name; the check after the loop
    // lets only the former through.
    const Setting* setting = nullptr;
    for (const Setting& s : kSettings) {
      if (s.name == name) setting = &s;
    }
    if (setting == nullptr && name != kHaploid) {
      stopRun(
          diag::kModelSetting, stream,
          lineOf(stream) + ": " + shownText(line) + "\n  the settings are " + settingList() + "\n");
    }
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      stopRun(diag::kModelSetting, stream,
              lineOf(stream) + ": " + shownText(line) + "\n  " + std::string(name) +
                  " is given twice\n");
    }
    // Stored as an owned string, since the name is only a view into the current record.
    seen.emplace_back(name);
    const char* end = value.data() + value.size();
    if (setting == nullptr) {
      std::int32_t chromosome = 0;
      const auto [at, error] = std::from_chars(value.data(), end, chromosome);
      // Tested before the parse result, because from_chars reports an error for this word.
      if (value == "none") {
        model.haploidChromosome = 0;
      } else if (value.empty() || error != std::errc() || at != end || chromosome < 1) {
        stopRun(diag::kModelValue, stream,
                lineOf(stream) + ": " + shownText(line) + "\n  " + std::string(kHaploid) +
                    " is a chromosome number of chromosome.data (1 or more), or none\n");
      } else {
        model.haploidChromosome = chromosome;
      }
      continue;
    }
    float number = 0.0f;
    const auto [at, error] = std::from_chars(value.data(), end, number);
    // The whole value must be consumed, so "0.5x" fails, and NaN fails the comparison with low.
    // "error_sd 0.5" is refused by its excluded limit, while "allele_icc 0.9" passes.
    const bool inRange = !value.empty() && error == std::errc() && at == end &&
                         number >= setting->low &&
                         (setting->highExcluded ? number < setting->high : number <= setting->high);
    if (!inRange) {
      stopRun(diag::kModelValue, stream,
              lineOf(stream) + ": " + shownText(line) + "\n  " + std::string(setting->name) +
                  " takes a number from " + std::string(setting->range) + "\n");
    }
    model.*(setting->value) = number;
  }
  return model;
}

// Returns the ids in ascending order, whatever the order of the lines; an id on two male lines
// appears twice.
std::vector<std::int32_t> readMaleIds(TextStream& pedigree) {
  std::vector<std::int32_t> males;
  std::string_view line;
  while (readRecord(pedigree, line)) {
    // Parsed as 64 bits so that a number just beyond 32 bits reaches the range check with its
    // value.
    std::int64_t values[4] = {};
    std::string_view rest = line;
    for (std::int64_t& value : values) {
      // On a line that has run out, npos is cut to the size and rest becomes empty; the parse then
      // fails, so a blank or short line stops the run.
      rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(' ')));
      const auto [at, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
      if (error != std::errc() || value < INT32_MIN || value > INT32_MAX) {
        stopRun(diag::kModelValue, pedigree,
                lineOf(pedigree) + ": " + shownText(line) +
                    "\n  a pedigree line is: id, sire, dam, sex (1 male, 2 female), generation\n");
      }
      rest.remove_prefix(static_cast<std::size_t>(at - rest.data()));
    }
    if (values[3] == 1) males.push_back(static_cast<std::int32_t>(values[0]));
  }
  std::sort(males.begin(), males.end());
  return males;
}

// Compares with the neutral values, 0.5 for refBias and 0 for the others; a model file that spells
// out just these counts as not in use.
bool readModelInUse(const ReadModel& model) {
  return model.animalDepthCv != 0.0f || model.locusDepthCv != 0.0f ||
         model.depthOverdispersion != 0.0f || model.refBias != 0.5f || model.alleleIcc != 0.0f ||
         model.errorSd != 0.0f || model.haploidChromosome != 0;
}

// Returns the file's records, comments included, each ended by a newline, once the whole file has
// passed the checks of readReadModel.
std::string checkedReadModelCopy(const std::string& path) {
  // access returns 0 when the file exists, so the negation equals 0 exactly when the call failed.
  if (!::access(path.c_str(), F_OK) == 0) {
    stopRun(diag::kMissingInput, FileName{kReadModelUnit, absolutePath(path)},
            "  --reads-model names a file that does not exist\n");
  }
  TextStream stream = openStream(kReadModelUnit, path, StreamUse::Input);
  (void)readReadModel(stream);
  // The check has read the stream to its end; without the rewind the copy would be empty.
  rewindStream(stream);
  std::string text;
  std::string_view line;
  while (readRecord(stream, line)) {
    text += line;
    text += '\n';
  }
  closeStream(stream);
  return text;
}

}  // namespace vorlanth
