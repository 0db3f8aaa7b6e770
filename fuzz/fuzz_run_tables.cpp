// Fuzz target of the optional tables of a run directory, animals.txt and sites.txt (the first
// byte of the input chooses which), read by readAnimalTable and readSiteTable.
//
// A stop must be 121 (a line not of the table's form). A table read must hold only what the
// readers promise (fields of printable ASCII without blanks, sites numbered 1, 2, ...); written
// back by appendAnimalLine and appendSiteLine (the writers vorlanth-import and
// vorlanth-population write the tables with) and read again it must give the same entries.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "finished/finished_run.h"
#include "fuzz_support.h"

using namespace vorlanth;

namespace {

bool plain(const std::string& field) {
  if (field.empty()) return false;
  for (char c : field) {
    if (c <= ' ' || c >= 127) return false;
  }
  return true;
}

TextStream streamOf(const std::string& text, int unit) {
  return fuzzing::memoryStream(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                               unit);
}

void checkAnimals(const std::vector<AnimalEntry>& animals) {
  std::string text = std::string(kAnimalsHeader) + "\n";
  for (const AnimalEntry& a : animals) {
    if (!plain(a.family) || !plain(a.name)) std::abort();
    appendAnimalLine(text, a.id, a.family, a.name, a.chip, a.genotypeCount);
  }
  TextStream again = streamOf(text, runfile::kAnimals);
  const std::vector<AnimalEntry> back = readAnimalTable(again);
  closeStream(again);
  if (back.size() != animals.size()) std::abort();
  for (std::size_t i = 0; i < back.size(); ++i) {
    const AnimalEntry& a = animals[i];
    const AnimalEntry& b = back[i];
    if (a.id != b.id || a.family != b.family || a.name != b.name || a.chip != b.chip ||
        a.genotypeCount != b.genotypeCount) {
      std::abort();
    }
  }
}

void checkSites(const std::vector<SiteEntry>& sites) {
  std::string text = std::string(kSitesHeader) + "\n";
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const SiteEntry& s = sites[i];
    if (!plain(s.chromosome) || !plain(s.id) || !plain(s.ref) || !plain(s.alt)) std::abort();
    appendSiteLine(text, static_cast<std::int64_t>(i) + 1, s.chromosome, s.position, s.id, s.ref,
                   s.alt);
  }
  TextStream again = streamOf(text, runfile::kSites);
  const std::vector<SiteEntry> back = readSiteTable(again);
  closeStream(again);
  if (back.size() != sites.size()) std::abort();
  for (std::size_t i = 0; i < back.size(); ++i) {
    const SiteEntry& a = sites[i];
    const SiteEntry& b = back[i];
    if (a.chromosome != b.chromosome || a.position != b.position || a.id != b.id ||
        a.ref != b.ref || a.alt != b.alt) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool animals = (data[0] & 1) == 0;
  TextStream stream =
      fuzzing::memoryStream(data + 1, size - 1, animals ? runfile::kAnimals : runfile::kSites);
  try {
    if (animals) {
      checkAnimals(readAnimalTable(stream));
    } else {
      checkSites(readSiteTable(stream));
    }
  } catch (const RunStop& stop) {
    fuzzing::requireStopAmong(stop, {diag::kReadCodeRecord});
  }
  closeStream(stream);
  return 0;
}
