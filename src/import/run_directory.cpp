// The run directory of an import: the simulator's five inputs and the two tables, each written
// under a temporary name and all renamed into place together at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>

#include "import/import.h"
#include "inputs/read_model_input.h"
#include "textio/command_line.h"
#include "textio/textio.h"

namespace vorlanth::import {

namespace {

// Units of the files written (those of the run's inputs, and 62, 63 for the tables).
constexpr int kOptionsUnit = 9;
constexpr int kSeedUnit = 10;
constexpr int kMapUnit = 20;
constexpr int kChipsUnit = 21;
constexpr int kGenotypesUnit = 30;
constexpr int kAnimalsUnit = 62;
constexpr int kSitesUnit = 63;

// Records of a growing file gather here and go out about a mebibyte at a time.
struct BufferedFile {
  FileReplacement file;
  std::string pending;
  void add(std::string_view text) {
    pending += text;
    if (pending.size() >= (1u << 20)) flush();
  }
  void flush() {
    writeReplacement(file, pending);
    pending.clear();
  }
};

void appendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// A real as the free-format reader takes it back: the shortest text that reads as the same
// double, with a decimal point.
std::string realText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  std::string out(text, result.ptr);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

// Bytes the free-format reader would not take as part of one text value.
bool isPlainLabel(std::string_view text) {
  if (text.empty() || text.size() > 50) return false;
  return text.find_first_of(",/*'\"") == std::string_view::npos && isTableName(text);
}

// A folder created by this import, removed again (when still empty) unless the import
// succeeded, so that a refused import leaves nothing behind.
struct CreatedFolder {
  std::string path;
  bool keep = false;
  ~CreatedFolder() {
    if (!path.empty() && !keep) ::rmdir(path.c_str());
  }
};

// PLINK 2-bit code to genotype character: 00 two copies of A1 (the counted allele), 01
// missing, 10 one copy, 11 none.
constexpr std::array<char, 4> kGenotypeOfCode = {'2', '5', '1', '0'};

}  // namespace

std::string mapLabel(const SiteTable& table, const Site& site, std::size_t locus) {
  if (site.id != "." && isPlainLabel(site.id)) return site.id;
  std::string place = table.chromosomes[static_cast<std::size_t>(site.chromosome)] + ":" +
                      std::to_string(site.position);
  if (isPlainLabel(place)) return place;
  std::string label(1, 'L');
  label += std::to_string(locus);
  return label;
}

void buildGenotypeLines(const PackedGenotypes& genotypes, const ChipPlan& plan, std::int64_t first,
                        std::int64_t count, char* out) {
  const auto loci = static_cast<std::size_t>(genotypes.loci);
  const std::size_t lineLength = 32 + loci;
  for (std::int64_t k = 0; k < count; ++k) {
    char* line = out + static_cast<std::size_t>(k) * lineLength;
    const std::int64_t animal = first + k;
    const int chip = plan.chipOfAnimal[static_cast<std::size_t>(animal)] + 1;
    // Columns 1-10 id, 11-20 chip, 21-30 n (each right-aligned), 31 blank.
    std::fill(line, line + 31, ' ');
    const std::int64_t head[3] = {animal + 1, chip, genotypes.loci};
    for (int f = 0; f < 3; ++f) {
      char digits[24];
      const auto result = std::to_chars(digits, digits + sizeof digits, head[f]);
      const auto width = static_cast<std::size_t>(result.ptr - digits);
      std::copy(digits, result.ptr, line + 10 * (f + 1) - width);
    }
    line[lineLength - 1] = '\n';
  }
  // Tiles of loci: the tile's rows of this block's bytes (256 rows of at most 1 KiB) stay in
  // the cache while each animal's stretch of its line is written front to back.
  constexpr std::size_t kTile = 256;
  for (std::size_t tile = 0; tile < loci; tile += kTile) {
    const std::size_t end = std::min(loci, tile + kTile);
    const std::uint8_t* tileRows = genotypes.data + tile * genotypes.bytesPerLocus;
    for (std::int64_t k = 0; k < count; ++k) {
      const std::int64_t animal = first + k;
      const std::uint8_t* byte = tileRows + (animal >> 2);
      const unsigned shift = static_cast<unsigned>(animal & 3) * 2;
      char* genotype = out + static_cast<std::size_t>(k) * lineLength + 31;
      for (std::size_t locus = tile; locus < end; ++locus) {
        genotype[locus] = kGenotypeOfCode[(*byte >> shift) & 3u];
        byte += genotypes.bytesPerLocus;
      }
    }
  }
  // Animals of a lower-density chip: the loci off their chip are missing (n stays the map's
  // count, so that the chip-2 rules of vorlanth.options, which look at n, leave them alone).
  for (std::int64_t k = 0; k < count; ++k) {
    const auto chip =
        static_cast<std::size_t>(plan.chipOfAnimal[static_cast<std::size_t>(first + k)]);
    const std::vector<std::uint8_t>& on = plan.onChip[chip];
    if (on.empty()) continue;
    char* genotype = out + static_cast<std::size_t>(k) * lineLength + 31;
    for (std::size_t locus = 0; locus < loci; ++locus) {
      if (on[locus] == 0) genotype[locus] = '5';
    }
  }
}

void writeRunDirectory(const RunSettings& settings, const ImportedData& data,
                       const ChipPlan& plan) {
  CreatedFolder created;
  const std::string folder = absolutePath(settings.out);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    if (::mkdir(folder.c_str(), 0777) != 0) stopRun(diag::kOpenFailure, FileName{-1, folder});
    created.path = folder;
  } else if (!S_ISDIR(status.st_mode)) {
    stopRun(diag::kOpenFailure, FileName{-1, folder}, "  --out names a file, not a folder\n");
  }
  enterRunDirectory(folder);
  const DirectoryLock lock = lockRunDirectory();
  if (!settings.force) {
    const std::string present = firstRunFile();
    if (!present.empty()) {
      stopRun(diag::kRunPresent, FileName{-1, folder},
              "  it holds " + present + "; give --force to replace that run as a whole\n");
    }
  }

  std::vector<FileReplacement> files;
  auto text = [&](int unit, std::string_view name, std::string_view content) {
    files.push_back(beginReplacement(unit, name, LinkHandling::ReplaceLink));
    writeReplacement(files.back(), content);
  };
  text(kOptionsUnit, "vorlanth.options", std::to_string(settings.mode) + "\n");
  text(kSeedUnit, "simseed", "seed\n" + std::to_string(settings.seed) + "\n");
  if (!settings.readsModel.empty()) text(kReadModelUnit, kReadModelName, settings.readsModel);

  std::string chips = "chip unused1 unused2 unused3 unused4 read_depth error_rate\n";
  for (std::size_t c = 0; c < plan.chips.size(); ++c) {
    chips += std::to_string(c + 1) + " 0 0 0 0 " + realText(plan.chips[c].depth) + " " +
             realText(plan.chips[c].error) + "\n";
  }
  text(kChipsUnit, "chips.txt", chips);

  const std::vector<Site>& sites = data.sites.sites;
  const std::size_t chipCount = plan.chips.size();
  {
    BufferedFile map{beginReplacement(kMapUnit, "chromosome.data", LinkHandling::ReplaceLink), {}};
    BufferedFile table{beginReplacement(kSitesUnit, "sites.txt", LinkHandling::ReplaceLink), {}};
    std::string header = "label chromosome marker_in_chromosome locus position nchips";
    for (std::size_t c = 1; c <= chipCount; ++c) header += " chip" + std::to_string(c);
    map.add(header + "\n");
    table.add("locus\tchrom\tpos\tid\tref\talt\n");
    std::string line;
    std::int64_t marker = 0;
    for (std::size_t i = 0; i < sites.size(); ++i) {
      const Site& site = sites[i];
      marker = i > 0 && sites[i - 1].chromosome == site.chromosome ? marker + 1 : 1;
      line = mapLabel(data.sites, site, i + 1);
      for (const std::int64_t value :
           {std::int64_t{site.chromosome} + 1, marker, static_cast<std::int64_t>(i + 1),
            site.position, static_cast<std::int64_t>(chipCount)}) {
        line += ' ';
        appendInteger(line, value);
      }
      for (std::size_t c = 0; c < chipCount; ++c) {
        line += plan.onChip[c].empty() || plan.onChip[c][i] != 0 ? " 1" : " 0";
      }
      line += '\n';
      map.add(line);
      line.clear();
      appendInteger(line, static_cast<std::int64_t>(i + 1));
      line += '\t';
      line += data.sites.chromosomes[static_cast<std::size_t>(site.chromosome)];
      line += '\t';
      appendInteger(line, site.position);
      for (const std::string* field : {&site.id, &site.ref, &site.alt}) {
        line += '\t';
        line += *field;
      }
      line += '\n';
      table.add(line);
    }
    map.flush();
    table.flush();
    files.push_back(std::move(map.file));
    files.push_back(std::move(table.file));
  }

  {
    BufferedFile animals{beginReplacement(kAnimalsUnit, "animals.txt", LinkHandling::ReplaceLink),
                         {}};
    animals.add("id\tfamily\tname\tchip\tn\n");
    const std::string n = std::to_string(sites.size());
    for (std::size_t a = 0; a < data.animals.size(); ++a) {
      animals.add(std::to_string(a + 1) + "\t" + data.animals[a].family + "\t" +
                  data.animals[a].name + "\t" + std::to_string(plan.chipOfAnimal[a] + 1) + "\t" +
                  n + "\n");
    }
    animals.flush();
    files.push_back(std::move(animals.file));
  }

  {
    // About 64 MiB of records at a time, in blocks of whole .bed bytes (4 animals).
    FileReplacement genotypes =
        beginReplacement(kGenotypesUnit, "genotypes.raw", LinkHandling::ReplaceLink);
    const std::size_t lineLength = 32 + sites.size();
    const std::int64_t animals = data.genotypes.animals;
    const auto fit = static_cast<std::int64_t>((std::size_t{64} << 20) / lineLength);
    const std::int64_t block = std::clamp<std::int64_t>(fit / 4 * 4, 4, 4096);
    std::vector<char> buffer(static_cast<std::size_t>(std::min(block, animals)) * lineLength);
    for (std::int64_t first = 0; first < animals; first += block) {
      const std::int64_t count = std::min(block, animals - first);
      buildGenotypeLines(data.genotypes, plan, first, count, buffer.data());
      writeReplacement(
          genotypes, std::string_view(buffer.data(), static_cast<std::size_t>(count) * lineLength));
    }
    files.push_back(std::move(genotypes));
  }

  replaceRunFiles(files);
  created.keep = true;
}

}  // namespace vorlanth::import
