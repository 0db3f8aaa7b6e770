// What a run asks for before any of it is made: the bytes of its files and of the haplotypes the
// pedigree model holds, against the room of the folder's file system and of the machine, and the
// fewest animals a pedigree of the asked generations can have.
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>

#include "population/population.h"

namespace vorlanth::population {

namespace {

// Bytes as a reader takes them in: "512 bytes", "3.2 MB", "50.0 TB" (powers of 1000).
std::string shownBytes(double bytes) {
  static const char* const kUnits[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  int unit = 0;
  while (bytes >= 1000.0 && unit < 6) {
    bytes /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// The nearest folder of `path` that exists: the one whose file system will hold the run.
std::string existingFolderOf(const std::string& path) {
  std::filesystem::path folder = std::filesystem::absolute(path);
  std::error_code error;
  while (!std::filesystem::is_directory(folder, error) && folder.has_parent_path() &&
         folder != folder.parent_path()) {
    folder = folder.parent_path();
  }
  return folder.string();
}

// The memory a process may have: the machine's, or less under an address-space or data limit.
double usableMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  double bytes = pages > 0 && pageSize > 0 ? static_cast<double>(pages) * pageSize : 1e300;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      bytes = std::min(bytes, static_cast<double>(limit.rlim_cur));
    }
  }
  return bytes;
}

}  // namespace

RunSize estimateRunSize(const Settings& s, long animals) {
  const double a = static_cast<double>(animals);
  const double loci = static_cast<double>(s.loci);
  RunSize size;
  // genotypes.raw: 31 columns, a blank, a genotype per locus and the line feed per animal.
  size.genotypeBytes = a * (33.0 + loci);
  // chromosome.data: a label, five integers and a flag per chip per locus, at most.
  size.fileBytes = size.genotypeBytes + loci * (48.0 + 2.0 * static_cast<double>(s.chips.size()));
  if (s.model == Model::independent) return size;
  // haplotypes.vcf: "0|1" and a tab per animal and locus; animals.txt, pedigree.txt and
  // sites.txt: a short line each.
  size.fileBytes += loci * (48.0 + 4.0 * a) + a * 96.0 + loci * 48.0;
  // The haplotypes of every recent animal (the generations not written too) and of two
  // historical generations, a bit per candidate site.
  const std::vector<std::size_t> sizes = generationSizes(animals, s.generations, s.firstWritten);
  const double recent = static_cast<double>(std::accumulate(sizes.begin(), sizes.end(), 0.0));
  const double words =
      static_cast<double>(s.sites) / 64.0 + static_cast<double>(s.chromosomes) + 1.0;
  size.memoryBytes = (2.0 * recent + 4.0 * static_cast<double>(s.ne)) * words * 8.0 +
                     recent * 64.0 + static_cast<double>(s.sites) * 16.0;
  return size;
}

long leastAnimals(long generations, long firstWritten) {
  for (long animals = 1;; ++animals) {
    const std::vector<std::size_t> sizes = generationSizes(animals, generations, firstWritten);
    bool parents = sizes.back() > 0;
    for (std::size_t g = 0; parents && g + 1 < sizes.size(); ++g) {
      parents = malesOf(sizes[g]) > 0 && femalesOf(sizes[g]) > 0;
    }
    if (parents) return animals;
  }
}

void requireRoomFor(const Settings& s) {
  const std::string folder = existingFolderOf(s.out);
  struct statvfs disk {};
  const double freeBytes = ::statvfs(folder.c_str(), &disk) == 0
                               ? static_cast<double>(disk.f_bavail) * disk.f_frsize
                               : 1e300;
  const double memory = usableMemory();
  const auto fits = [&](long animals) {
    const RunSize size = estimateRunSize(s, animals);
    return size.fileBytes <= freeBytes && size.memoryBytes <= memory;
  };
  if (fits(s.animals)) return;
  // The most animals that fit, by bisection: the sizes grow with the animals.
  long low = 0, high = s.animals;
  while (low + 1 < high) {
    const long middle = low + (high - low) / 2;
    (fits(middle) ? low : high) = middle;
  }
  const RunSize size = estimateRunSize(s, s.animals);
  const std::string asked =
      "--animals " + thousands(s.animals) + " with --loci " + thousands(s.loci) +
      (s.model == Model::pedigree ? " and --sites " + thousands(s.sites) : std::string());
  std::string why;
  if (size.fileBytes > freeBytes) {
    why = "  " + asked + " would write about " + shownBytes(size.fileBytes) + " (genotypes.raw " +
          shownBytes(size.genotypeBytes) + "); the file system of " + folder + " has " +
          shownBytes(freeBytes) + " free\n";
  } else {
    why = "  " + asked + " would hold about " + shownBytes(size.memoryBytes) +
          " of haplotypes in memory; the program may have " + shownBytes(memory) + "\n";
  }
  const bool pedigree = s.model == Model::pedigree;
  const long least = pedigree ? leastAnimals(s.generations, s.firstWritten) : 1;
  if (low < least) {
    why += "  not even the least --animals, " + thousands(least) +
           ", fits: give fewer --loci or --sites, or a folder with more room\n";
  } else {
    why += "  at most --animals " + thousands(low) + " fit" +
           (pedigree ? " (and at least " + thousands(least) + " make the pedigree)" : "") +
           "; or give fewer --loci\n";
  }
  stopRun(diag::kRunTooLarge, FileName{-1, std::filesystem::absolute(s.out).string()}, why);
}

}  // namespace vorlanth::population
