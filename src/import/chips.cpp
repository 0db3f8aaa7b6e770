// The chips of an import: their depths and error rates (chips.txt), which animal is on which
// (genotypes.raw columns 11-20), and which loci a lower-density chip holds (the flag columns of
// chromosome.data).
#include <algorithm>
#include <string>
#include <unordered_map>

#include "import/import.h"
#include "textio/command_line.h"
#include "textio/textio.h"

namespace vorlanth::import {

// Cuts the text at the first '=' and at the first ':' after it: "calf=2.5:0.01" has them at 4 and
// 8, which gives the name "calf", the depth "2.5" and the error rate "0.01". The fields of `chip`
// are filled as the parts are read, so after a refusal it may be half set and must not be used.
std::string parseChipOption(const std::string& text, ChipSpec& chip) {
  const std::size_t equals = text.find('=');
  // The search starts at the '=', so a colon before it stays in the name, where the check below
  // refuses it.
  const std::size_t colon = text.find(':', equals == std::string::npos ? 0 : equals);
  if (equals == std::string::npos || colon == std::string::npos) {
    return "expected NAME=DEPTH:ERROR";
  }
  chip.name = text.substr(0, equals);
  if (!isTableName(chip.name) || chip.name.find_first_of("=:") != std::string::npos) {
    return "the chip name must be printable ASCII without blanks, = or :";
  }
  std::string why = parseReal(text.substr(equals + 1, colon - equals - 1), 0.0, 35.0, chip.depth);
  if (!why.empty()) return "depth: " + why;
  why = parseReal(text.substr(colon + 1), 0.0, 1.0, chip.error);
  if (!why.empty()) return "error rate: " + why;
  return "";
}

namespace {

// The lines of a chip file that carry data: not empty, not starting with '#'. `take` gets the
// fields and returns "" or why the line is refused (stop 138 naming it).
template <typename Take>
void forEachEntry(const std::string& path, Take&& take) {
  // The fields given to `take` are views into this string, which lives until the loop ends; a
  // callback that keeps a field must copy it.
  const std::string text = readInputFile(kChipFileUnit, path);
  std::size_t p = 0;
  std::int64_t number = 0;
  while (p < text.size()) {
    std::size_t end = text.find('\n', p);
    if (end == std::string::npos) end = text.size();
    // Counted before blank and '#' lines are passed over, so the number in a message is the line's
    // place in the file.
    ++number;
    const std::vector<std::string_view> fields =
        splitFields(std::string_view(text).substr(p, end - p));
    // When the last line has no newline this goes one past the size, which ends the loop as well.
    p = end + 1;
    if (fields.empty() || fields[0].starts_with('#')) continue;
    const std::string why = take(fields);
    if (!why.empty()) {
      stopRun(diag::kUnknownName, FileName{kChipFileUnit, absolutePath(path)},
              "  line " + std::to_string(number) + ": " + why + "\n");
    }
  }
}

std::string quoted(std::string_view text) {
  std::string out(1, '"');
  out += shownText(text);
  out += '"';
  return out;
}

}  // namespace

// Chips are only appended, so an index stored in chipOfAnimal stays right while `depthOf` adds
// more. Both lists are read before the panels, because onChip needs an entry for the added chips
// too.
ChipPlan planChips(std::vector<ChipSpec> chips, const std::string& chipOf,
                   const std::string& depthOf, const ImportedData& data) {
  ChipPlan plan;
  if (chips.empty()) chips.push_back(ChipSpec{"default", 4.0, 0.001, ""});
  plan.chips = std::move(chips);
  plan.chipOfAnimal.assign(data.animals.size(), 0);

  // The keys are views of the names in `data`, which outlives the map.
  std::unordered_map<std::string_view, std::size_t> animalOf;
  for (std::size_t i = 0; i < data.animals.size(); ++i) animalOf.emplace(data.animals[i].name, i);
  // Shared by both files: an animal named in `chipOf` and again in `depthOf` is refused as listed
  // twice, so no file silently overrides the other.
  std::vector<char> listed(data.animals.size(), 0);
  auto listAnimal = [&](std::string_view name, std::size_t& animal) -> std::string {
    const auto found = animalOf.find(name);
    if (found == animalOf.end()) return "no animal of the data is named " + quoted(name);
    animal = found->second;
    if (listed[animal] != 0) return "animal " + quoted(name) + " is listed twice";
    listed[animal] = 1;
    return "";
  };

  if (!chipOf.empty()) {
    forEachEntry(chipOf, [&](const std::vector<std::string_view>& fields) -> std::string {
      if (fields.size() != 2) return "two fields expected: animal name, chip name";
      std::size_t animal = 0;
      std::string why = listAnimal(fields[0], animal);
      if (!why.empty()) return why;
      for (std::size_t c = 0; c < plan.chips.size(); ++c) {
        if (plan.chips[c].name == fields[1]) {
          plan.chipOfAnimal[animal] = static_cast<std::int32_t>(c);
          return "";
        }
      }
      return "no --chip is named " + quoted(fields[1]);
    });
  }

  if (!depthOf.empty()) {
    forEachEntry(depthOf, [&](const std::vector<std::string_view>& fields) -> std::string {
      if (fields.size() != 2) return "two fields expected: animal name, mean depth";
      std::size_t animal = 0;
      std::string why = listAnimal(fields[0], animal);
      if (!why.empty()) return why;
      double depth = 0;
      why = parseReal(std::string(fields[1]), 0.0, 35.0, depth);
      if (!why.empty()) return "depth " + quoted(fields[1]) + ": " + why;
      // A depth that a chip has already (with the first chip's error rate) is that chip.
      const double error = plan.chips[0].error;
      // Compares parsed numbers, not text. With the one chip 4:0.001, a depth of 4 takes chip 0, a
      // depth of 2 adds chip 1 named "depth=2", and a later "2.0" finds chip 1 again. A chip with
      // a panel is passed over, since it would restrict the animal's loci.
      for (std::size_t c = 0; c < plan.chips.size(); ++c) {
        if (plan.chips[c].depth == depth && plan.chips[c].error == error &&
            plan.chips[c].panelPath.empty()) {
          plan.chipOfAnimal[animal] = static_cast<std::int32_t>(c);
          return "";
        }
      }
      if (plan.chips.size() >= kMaxChips) return "more than 100 chips";
      // The size before the append is the index of the chip added on the next line.
      plan.chipOfAnimal[animal] = static_cast<std::int32_t>(plan.chips.size());
      plan.chips.push_back(ChipSpec{"depth=" + std::string(fields[1]), depth, error, ""});
      return "";
    });
  }

  plan.onChip.resize(plan.chips.size());
  const std::vector<Site>& sites = data.sites.sites;
  std::vector<std::int32_t> byId;  // locus indices sorted by id, made for the first panel
  for (std::size_t c = 0; c < plan.chips.size(); ++c) {
    if (plan.chips[c].panelPath.empty()) continue;
    if (byId.empty()) {
      byId.resize(sites.size());
      for (std::size_t i = 0; i < sites.size(); ++i) byId[i] = static_cast<std::int32_t>(i);
      // Sorts indices instead of sites, because the sites must stay in input order: the flags in
      // onChip are by locus.
      std::stable_sort(byId.begin(), byId.end(), [&](std::int32_t a, std::int32_t b) {
        return sites[static_cast<std::size_t>(a)].id < sites[static_cast<std::size_t>(b)].id;
      });
    }
    std::vector<std::uint8_t>& on = plan.onChip[c];
    on.assign(sites.size(), 0);
    forEachEntry(plan.chips[c].panelPath,
                 [&](const std::vector<std::string_view>& fields) -> std::string {
                   // equal_range calls the comparison with the locus index on either side, so idOf
                   // has to turn both an index and a plain id into text.
                   const auto [first, last] = std::equal_range(
                       byId.begin(), byId.end(), fields[0], [&](const auto& a, const auto& b) {
                         auto idOf = [&](const auto& x) -> std::string_view {
                           if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::int32_t>) {
                             return sites[static_cast<std::size_t>(x)].id;
                           } else {
                             return x;
                           }
                         };
                         return idOf(a) < idOf(b);
                       });
                   if (first == last) return "no locus of the data has the id " + quoted(fields[0]);
                   // Loci may share an id, and the whole group is flagged. Fields after the first
                   // are not looked at, and an id listed twice just sets the same flags again.
                   for (auto i = first; i != last; ++i) on[static_cast<std::size_t>(*i)] = 1;
                   return "";
                 });
  }
  return plan;
}

}  // namespace vorlanth::import
