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
#include "rundir/rundir.h"
#include "textio/command_line.h"
#include "textio/textio.h"

namespace vorlanth::import {

namespace {

// Bytes the free-format reader would not take as part of one text value.
bool isPlainLabel(std::string_view text) {
  if (text.empty() || text.size() > 50) return false;
  return text.find_first_of(",/*'\"") == std::string_view::npos && isTableName(text);
}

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
    // Ids, chips and n of up to 10 digits (at most kMaxLoci loci): the head is 31 bytes.
    putRecordHead(line, animal + 1, chip, genotypes.loci);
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

namespace {

// chromosome.data and sites.txt, a line of each per locus.
void writeMapAndSites(const ImportedData& data, const ChipPlan& plan,
                      std::vector<FileReplacement>& files) {
  const std::vector<Site>& sites = data.sites.sites;
  const std::size_t chipCount = plan.chips.size();
  RunFileWriter map = beginRunFile(runfile::kMap);
  RunFileWriter table = beginRunFile(runfile::kSites);
  map.buffer += mapHeader(chipCount, MapPositions::known);
  table.buffer += kSitesHeader;
  table.buffer += '\n';
  std::int64_t marker = 0;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const Site& site = sites[i];
    const auto locus = static_cast<std::int64_t>(i + 1);
    marker = i > 0 && sites[i - 1].chromosome == site.chromosome ? marker + 1 : 1;
    appendMapLocus(map.buffer, mapLabel(data.sites, site, i + 1),
                   MapLocus{std::int64_t{site.chromosome} + 1, marker, locus, site.position},
                   chipCount);
    for (std::size_t c = 0; c < chipCount; ++c) {
      appendChipFlag(map.buffer, plan.onChip[c].empty() || plan.onChip[c][i] != 0);
    }
    map.buffer += '\n';
    map.drain();
    appendSiteLine(table.buffer, locus,
                   data.sites.chromosomes[static_cast<std::size_t>(site.chromosome)], site.position,
                   site.id, site.ref, site.alt);
    table.drain();
  }
  map.drain(true);
  table.drain(true);
  files.push_back(std::move(map.file));
  files.push_back(std::move(table.file));
}

void writeAnimals(const ImportedData& data, const ChipPlan& plan,
                  std::vector<FileReplacement>& files) {
  RunFileWriter animals = beginRunFile(runfile::kAnimals);
  animals.buffer += kAnimalsHeader;
  animals.buffer += '\n';
  const auto n = static_cast<std::int64_t>(data.sites.sites.size());
  for (std::size_t a = 0; a < data.animals.size(); ++a) {
    appendAnimalLine(animals.buffer, static_cast<std::int64_t>(a + 1), data.animals[a].family,
                     data.animals[a].name, plan.chipOfAnimal[a] + 1, n);
    animals.drain();
  }
  animals.drain(true);
  files.push_back(std::move(animals.file));
}

// genotypes.raw: about 64 MiB of records at a time, in blocks of whole .bed bytes (4 animals).
void writeGenotypes(const ImportedData& data, const ChipPlan& plan,
                    std::vector<FileReplacement>& files) {
  FileReplacement genotypes = beginReplacement(
      runfile::kGenotypes, runFileName(runfile::kGenotypes), LinkHandling::ReplaceLink);
  const std::size_t lineLength = 32 + data.sites.sites.size();
  const std::int64_t animals = data.genotypes.animals;
  const auto fit = static_cast<std::int64_t>((std::size_t{64} << 20) / lineLength);
  const std::int64_t block = std::clamp<std::int64_t>(fit / 4 * 4, 4, 4096);
  std::vector<char> buffer(static_cast<std::size_t>(std::min(block, animals)) * lineLength);
  for (std::int64_t first = 0; first < animals; first += block) {
    const std::int64_t count = std::min(block, animals - first);
    buildGenotypeLines(data.genotypes, plan, first, count, buffer.data());
    writeReplacement(genotypes,
                     std::string_view(buffer.data(), static_cast<std::size_t>(count) * lineLength));
  }
  files.push_back(std::move(genotypes));
}

}  // namespace

void writeRunDirectory(const RunSettings& settings, const ImportedData& data,
                       const ChipPlan& plan) {
  CreatedFolder created;
  const DirectoryLock lock = prepareRunDirectory(settings.out, settings.force, created);
  std::vector<FileReplacement> files;
  auto text = [&](int unit, std::string_view content) {
    files.push_back(beginReplacement(unit, runFileName(unit), LinkHandling::ReplaceLink));
    writeReplacement(files.back(), content);
  };
  text(runfile::kOptions, optionsText(settings.mode));
  text(runfile::kSeed, seedText(settings.seed));
  if (!settings.readsModel.empty()) text(runfile::kReadModel, settings.readsModel);
  // The reals as the shortest text that reads back as the same double.
  std::vector<ChipLine> chips;
  for (const auto& chip : plan.chips) chips.push_back(ChipLine{chip.depth, chip.error});
  text(runfile::kChips, chipTableText(chips, RealText::shortest));
  writeMapAndSites(data, plan, files);
  writeAnimals(data, plan, files);
  writeGenotypes(data, plan, files);
  replaceRunFiles(files);
  created.keep = true;
}

}  // namespace vorlanth::import
