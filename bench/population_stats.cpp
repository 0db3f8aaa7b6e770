// vorlanth_population_stats RUN [SITES] [MAX-ANIMALS]: linkage disequilibrium decay and the minor
// allele frequency spectrum of a run directory's genotypes, for comparing generated populations
// with real data (bench/population-realism).
//
// r^2 is the squared Pearson correlation of the genotype codes (0, 1, 2) of two loci over the
// animals genotyped at both (Hill and Robertson's r^2 estimated from unphased genotypes, the
// usual figure of livestock LD studies), averaged over every pair of loci on one chromosome
// within each distance bin. Loci monomorphic among those animals are left out of a pair. The
// MAF of a locus is over its non-missing genotypes. SITES is a table with the columns locus,
// chrom, pos (the sites.txt of the run unless named); only the first MAX-ANIMALS records are
// used (default 1000), which bounds the time on large populations.
//
// Output, one line each: "adjacent MEAN PAIRS", "bin FROM-TO MEAN PAIRS" (kb), and
// "maf FROM-TO SHARE".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Site {
  std::string chrom;
  std::int64_t pos;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: vorlanth_population_stats RUN [SITES] [MAX-ANIMALS]\n";
    return 2;
  }
  const std::string run = argv[1];
  const std::string sitesPath = argc > 2 ? argv[2] : run + "/sites.txt";
  const std::size_t maxAnimals = argc > 3 ? std::stoul(argv[3]) : 1000;

  std::vector<Site> sites;
  {
    std::ifstream in(sitesPath);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string locus;
      Site site;
      fields >> locus >> site.chrom >> site.pos;
      sites.push_back(site);
    }
  }
  const std::size_t loci = sites.size();
  if (loci == 0) {
    std::cerr << "no sites in " << sitesPath << "\n";
    return 1;
  }

  // Codes per animal: 0, 1, 2, or 3 for missing (and for loci beyond the record's n).
  std::vector<std::vector<std::uint8_t>> codes;
  {
    std::ifstream in(run + "/genotypes.raw");
    std::string line;
    while (codes.size() < maxAnimals && std::getline(in, line)) {
      std::vector<std::uint8_t> animal(loci, 3);
      for (std::size_t i = 0; i < loci && 31 + i < line.size(); ++i) {
        const char c = line[31 + i];
        if (c >= '0' && c <= '2') animal[i] = static_cast<std::uint8_t>(c - '0');
      }
      codes.push_back(std::move(animal));
    }
  }
  const std::size_t animals = codes.size();
  // Locus-major copy for the pair loop.
  std::vector<std::uint8_t> byLocus(loci * animals);
  for (std::size_t a = 0; a < animals; ++a) {
    for (std::size_t i = 0; i < loci; ++i) byLocus[i * animals + a] = codes[a][i];
  }

  auto r2 = [&](std::size_t i, std::size_t j, bool& defined) {
    const std::uint8_t* x = &byLocus[i * animals];
    const std::uint8_t* y = &byLocus[j * animals];
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::size_t a = 0; a < animals; ++a) {
      if (x[a] == 3 || y[a] == 3) continue;
      n += 1;
      sx += x[a];
      sy += y[a];
      sxx += x[a] * x[a];
      syy += y[a] * y[a];
      sxy += x[a] * y[a];
    }
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n, cxy = sxy - sx * sy / n;
    defined = n > 1 && vx > 0 && vy > 0;
    return defined ? cxy * cxy / (vx * vy) : 0.0;
  };

  const double edges[] = {0, 10e3, 50e3, 100e3, 500e3, 1000e3};
  constexpr int kBins = 5;
  double sum[kBins] = {}, adjacentSum = 0;
  long pairs[kBins] = {}, adjacentPairs = 0;
  for (std::size_t i = 0; i < loci; ++i) {
    for (std::size_t j = i + 1; j < loci && sites[j].chrom == sites[i].chrom; ++j) {
      const double distance = static_cast<double>(sites[j].pos - sites[i].pos);
      if (distance >= edges[kBins]) break;
      bool defined = false;
      const double value = r2(i, j, defined);
      if (!defined) continue;
      if (j == i + 1) {
        adjacentSum += value;
        ++adjacentPairs;
      }
      for (int b = 0; b < kBins; ++b) {
        if (distance >= edges[b] && distance < edges[b + 1]) {
          sum[b] += value;
          ++pairs[b];
        }
      }
    }
  }
  // Adjacent pairs further apart than the last bin count too.
  for (std::size_t i = 0; i + 1 < loci; ++i) {
    if (sites[i + 1].chrom != sites[i].chrom) continue;
    if (static_cast<double>(sites[i + 1].pos - sites[i].pos) < edges[kBins]) continue;
    bool defined = false;
    const double value = r2(i, i + 1, defined);
    if (!defined) continue;
    adjacentSum += value;
    ++adjacentPairs;
  }
  std::printf("animals %zu loci %zu\n", animals, loci);
  std::printf("adjacent %.4f %ld\n", adjacentPairs ? adjacentSum / adjacentPairs : 0.0,
              adjacentPairs);
  for (int b = 0; b < kBins; ++b) {
    std::printf("bin %.0f-%.0f %.4f %ld\n", edges[b] / 1e3, edges[b + 1] / 1e3,
                pairs[b] ? sum[b] / pairs[b] : 0.0, pairs[b]);
  }
  long mafCount[10] = {};
  long counted = 0;
  for (std::size_t i = 0; i < loci; ++i) {
    double n = 0, alt = 0;
    for (std::size_t a = 0; a < animals; ++a) {
      const std::uint8_t c = byLocus[i * animals + a];
      if (c == 3) continue;
      n += 2;
      alt += c;
    }
    if (n == 0) continue;
    const double maf = std::min(alt, n - alt) / n;
    ++mafCount[std::min(9, static_cast<int>(maf / 0.05))];
    ++counted;
  }
  for (int b = 0; b < 10; ++b) {
    std::printf("maf %.2f-%.2f %.4f\n", b * 0.05, (b + 1) * 0.05,
                counted ? static_cast<double>(mafCount[b]) / counted : 0.0);
  }
  return 0;
}
