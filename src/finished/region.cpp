/*
 * Turns the text of a region into its bounds and back again. Parsing splits at the last colon and
 * falls back to a whole chromosome name when the tail is not shaped like a range, so what it
 * refuses is empty text, a bound parseInteger rejects and a range that runs backwards.
 */
#include "finished/region.h"

#include "textio/command_line.h"

namespace vorlanth {

std::string parseRegion(std::string_view text, Region& region) {
  if (text.empty()) return "an empty text names no chromosome";
  // Set first with the default bounds, so that each early return of "" below leaves a complete
  // region.
  region = Region{std::string(text)};
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  const std::string_view range = text.substr(colon + 1);
  const std::size_t dash = range.find('-');
  const auto digits = [](std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  // Only the end may be absent: "7:1000-" runs to the end, while "7:1000" and "7:-5" stay whole
  // names.
  if (dash == std::string_view::npos || !digits(range.substr(0, dash)) ||
      !(dash + 1 == range.size() || digits(range.substr(dash + 1)))) {
    return "";  // a chromosome whose name holds ':'
  }
  std::int64_t from = 0, to = region.to;
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  std::string why = parseInteger(std::string(range.substr(0, dash)), 1, most, from);
  if (why.empty() && dash + 1 < range.size()) {
    why = parseInteger(std::string(range.substr(dash + 1)), 1, most, to);
  }
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  if (!why.empty()) return quoted + ": " + why;
  if (to < from) return quoted + " ends before it starts";
  region.chromosome = std::string(text.substr(0, colon));
  region.from = from;
  region.to = to;
  return "";
}

std::string regionText(const Region& region) {
  std::string text = region.chromosome;
  // Default bounds print as the bare name, so "7:1-" comes back as "7".
  if (region.from == 1 && region.to == std::numeric_limits<std::int64_t>::max()) return text;
  text += ':';
  text += std::to_string(region.from);
  text += '-';
  if (region.to != std::numeric_limits<std::int64_t>::max()) text += std::to_string(region.to);
  return text;
}

}  // namespace vorlanth
