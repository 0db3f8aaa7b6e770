// The pedigree model's run: the two phases, the chip loci, and the files that describe them
// (the five inputs, animals.txt, sites.txt, pedigree.txt and the true haplotypes as VCF).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "population/population.h"
#include "textio/textio.h"

namespace vorlanth::population {

namespace {

// The purposes of the run's generators: a change of one option leaves the other streams alone.
enum Purpose : std::uint32_t {
  kGenomeBits = 1,
  kHistoryBits,
  kRecentBits,
  kChipBits,
  kMissingBits,
  kMutationBits
};

constexpr char kBases[] = {'A', 'C', 'G', 'T'};

std::string runDirectoryName() {
  const std::string here = absolutePath(".");
  return here.substr(0, here.size() - 2);
}

// Runs body(begin, end) over [0, count) cut into `threads` consecutive parts (runTasks). The
// parts write disjoint bytes, so the result does not depend on the cut.
template <typename Body>
void splitOver(int threads, std::size_t count, const Body& body) {
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, count));
  runTasks(parts, [&](std::size_t p) { body(count * p / parts, count * (p + 1) / parts); });
}

struct ChipLocus {
  std::size_t site;
  std::size_t chromosome;
  std::size_t markerInChromosome;  // from 1
  char ref, alt;
};

}  // namespace

void writePedigreeRun(const Settings& s, std::deque<OutputFile>& files) {
  Bits genomeBits = generatorFor(s.seed, kGenomeBits);
  Bits historyBits = generatorFor(s.seed, kHistoryBits);
  Bits recentBits = generatorFor(s.seed, kRecentBits);
  Bits chipBits = generatorFor(s.seed, kChipBits);
  Bits missingBits = generatorFor(s.seed, kMissingBits);
  Bits mutationBits = generatorFor(s.seed, kMutationBits);

  const Genome genome =
      makeGenome(s.chromosomeMb, s.cmPerMb, static_cast<std::size_t>(s.sites), genomeBits);
  const Population history = runHistory(genome, static_cast<std::size_t>(s.ne), s.history,
                                        s.mutation, historyBits, mutationBits);
  const std::vector<std::size_t> sizes = generationSizes(s.animals, s.generations, s.firstWritten);
  const Pedigree pedigree = runPedigree(genome, history, sizes, s.sires, s.dams, recentBits);
  const std::size_t first = pedigree.generationStart[static_cast<std::size_t>(s.firstWritten)];
  const std::size_t last = pedigree.animals.size();
  const std::size_t written = last - first;

  std::size_t qualifying = 0;
  const std::vector<std::size_t> chosen =
      chooseChipLoci(genome, altCounts(pedigree.population, genome, first, last), 2 * written,
                     s.minMaf, static_cast<std::size_t>(s.loci), qualifying);
  if (chosen.empty()) {
    stopRun(diag::kTooFewSegregatingSites, FileName{-1, runDirectoryName()},
            "  " + thousands(static_cast<std::int64_t>(qualifying)) + " of the " +
                thousands(s.sites) +
                " candidate sites segregate in the written animals with a minor allele "
                "frequency of at least " +
                std::to_string(s.minMaf).substr(0, 6) + "; --loci asks for " + thousands(s.loci) +
                "\n  more candidate sites (--sites), a higher --mutation or a lower --min-maf "
                "give more\n");
  }

  std::vector<ChipLocus> loci;
  std::vector<std::uint32_t> chipBit;
  for (std::size_t site : chosen) {
    ChipLocus locus{site, 0, 1, 'A', 'C'};
    while (site >= genome.chromosomes[locus.chromosome].firstSite +
                       genome.chromosomes[locus.chromosome].siteCount) {
      ++locus.chromosome;
    }
    if (!loci.empty() && loci.back().chromosome == locus.chromosome) {
      locus.markerInChromosome = loci.back().markerInChromosome + 1;
    }
    const std::uint64_t ref = below(chipBits, 4);
    locus.ref = kBases[ref];
    locus.alt = kBases[(ref + 1 + below(chipBits, 3)) % 4];
    loci.push_back(locus);
    chipBit.push_back(genome.siteBit[site]);
  }

  // The group (chip and genotyped share) of each written animal, by its share.
  double totalShare = 0.0;
  for (const Group& g : s.groups) totalShare += g.share;
  std::vector<std::size_t> groupOf(written);
  for (std::size_t& g : groupOf) {
    const double pick = unitUniform(chipBits) * totalShare;
    g = 0;
    for (double sum = s.groups[0].share; g + 1 < s.groups.size() && pick >= sum;) {
      sum += s.groups[++g].share;
    }
  }
  auto countOf = [&](std::size_t a) {
    return static_cast<long>(static_cast<double>(s.loci) * s.groups[groupOf[a]].length);
  };

  writeOptionsAndSeed(s, files);

  OutputFile& map = openOutput(files, kChromosomeUnit, "chromosome.data");
  map.buffer += "label chromosome marker_in_chromosome locus position nchips";
  for (std::size_t c = 1; c <= s.chips.size(); ++c) map.buffer += " chip" + std::to_string(c);
  map.buffer += '\n';
  char text[160];
  for (std::size_t i = 0; i < loci.size(); ++i) {
    const ChipLocus& l = loci[i];
    const std::uint32_t position = genome.positions[l.site];
    std::snprintf(text, sizeof text, "%zu:%u %zu %zu %zu %u %zu", l.chromosome + 1, position,
                  l.chromosome + 1, l.markerInChromosome, i + 1, position, s.chips.size());
    map.buffer += text;
    for (const Chip& c : s.chips) map.buffer += static_cast<long>(i) % c.every == 0 ? " 1" : " 0";
    map.buffer += '\n';
    drain(map);
  }

  writeChipTable(s, files);

  // The written animals' haplotypes at the chip loci only, locus k at bit k: reading them is
  // then a walk through consecutive words instead of a jump per locus.
  const std::size_t chipWords = (loci.size() + 63) / 64;
  std::vector<std::uint64_t> chip(2 * written * chipWords, 0);
  splitOver(s.threads, 2 * written, [&](std::size_t begin, std::size_t end) {
    for (std::size_t h = begin; h < end; ++h) {
      const std::uint64_t* from = haplotypeOf(pedigree.population, genome, 2 * first + h);
      std::uint64_t* to = chip.data() + h * chipWords;
      for (std::size_t k = 0; k < loci.size(); ++k) {
        to[k >> 6] |= static_cast<std::uint64_t>(siteAllele(from, chipBit[k])) << (k & 63);
      }
    }
  });
  auto chipAllele = [&](std::size_t haplotype, std::size_t k) -> int {
    return static_cast<int>((chip[haplotype * chipWords + (k >> 6)] >> (k & 63)) & 1u);
  };

  // Genotypes: alt copies at each chip locus, the paternal and maternal bits added; missing
  // genotypes at Bernoulli(missing) places over all characters written, set after the truth.
  OutputFile& genotypes = openOutput(files, kGenotypeUnit, "genotypes.raw");
  const GapSampler missing = gapSampler(s.missing);
  constexpr std::uint64_t kNever = kNoMoreTrials;
  std::uint64_t nextMissing = nextGap(missing, missingBits, kNever);
  std::uint64_t charactersBefore = 0;  // genotype characters before this record
  // Records in batches: their heads and places laid out in order, their characters filled by
  // the threads, then the missing places set in order over every character of the file.
  constexpr std::size_t kBatch = 1024;
  std::vector<std::size_t> recordStart(kBatch);
  for (std::size_t batch = 0; batch < written; batch += kBatch) {
    const std::size_t end = std::min(written, batch + kBatch);
    for (std::size_t a = batch; a < end; ++a) {
      const long n = countOf(a);
      std::snprintf(text, sizeof text, "%10lld%10ld%10ld ",
                    static_cast<long long>(pedigree.animals[first + a].id),
                    s.groups[groupOf[a]].chip, n);
      genotypes.buffer += text;
      recordStart[a - batch] = genotypes.buffer.size();
      genotypes.buffer.append(static_cast<std::size_t>(n), ' ');
      genotypes.buffer += '\n';
    }
    char* base = genotypes.buffer.data();
    splitOver(s.threads, end - batch, [&](std::size_t from, std::size_t to) {
      for (std::size_t a = batch + from; a < batch + to; ++a) {
        char* out = base + recordStart[a - batch];
        const std::size_t n = static_cast<std::size_t>(countOf(a));
        for (std::size_t k = 0; k < n; ++k) {
          out[k] = static_cast<char>('0' + chipAllele(2 * a, k) + chipAllele(2 * a + 1, k));
        }
      }
    });
    for (std::size_t a = batch; a < end; ++a) {
      const auto n = static_cast<std::uint64_t>(countOf(a));
      while (nextMissing < charactersBefore + n) {
        base[recordStart[a - batch] + (nextMissing - charactersBefore)] = '5';
        nextMissing += 1 + nextGap(missing, missingBits, kNever);
      }
      charactersBefore += n;
    }
    drain(genotypes);
  }

  OutputFile& animals = openOutput(files, kAnimalsUnit, "animals.txt");
  animals.buffer += "id\tfamily\tname\tchip\tn\n";
  for (std::size_t a = 0; a < written; ++a) {
    const std::string id = std::to_string(pedigree.animals[first + a].id);
    animals.buffer += id + "\t0\t" + id + "\t" + std::to_string(s.groups[groupOf[a]].chip) + "\t" +
                      std::to_string(countOf(a)) + "\n";
    drain(animals);
  }

  OutputFile& siteTable = openOutput(files, kSitesUnit, "sites.txt");
  siteTable.buffer += "locus\tchrom\tpos\tid\tref\talt\n";
  for (std::size_t i = 0; i < loci.size(); ++i) {
    std::snprintf(text, sizeof text, "%zu\t%zu\t%u\t.\t%c\t%c\n", i + 1, loci[i].chromosome + 1,
                  genome.positions[loci[i].site], loci[i].ref, loci[i].alt);
    siteTable.buffer += text;
    drain(siteTable);
  }

  // Parents outside the written generations are unknown to the file: 0, as for the first one.
  OutputFile& pedigreeFile = openOutput(files, kPedigreeUnit, "pedigree.txt");
  for (std::size_t a = first; a < last; ++a) {
    const Animal& animal = pedigree.animals[a];
    const bool parentsWritten = animal.generation > s.firstWritten;
    std::snprintf(text, sizeof text, "%lld %lld %lld %d %d\n", static_cast<long long>(animal.id),
                  static_cast<long long>(parentsWritten ? animal.sire : 0),
                  static_cast<long long>(parentsWritten ? animal.dam : 0), animal.sex,
                  animal.generation);
    pedigreeFile.buffer += text;
    drain(pedigreeFile);
  }

  // The true phases: paternal | maternal, samples by their names in animals.txt.
  OutputFile& vcf = openOutput(files, kHaplotypeUnit, "haplotypes.vcf");
  vcf.buffer +=
      "##fileformat=VCFv4.2\n##source=vorlanth-population (the true haplotypes: paternal|maternal)"
      "\n";
  for (std::size_t c = 0; c < genome.chromosomes.size(); ++c) {
    vcf.buffer += "##contig=<ID=" + std::to_string(c + 1) +
                  ",length=" + std::to_string(genome.chromosomes[c].lengthBp) + ">\n";
  }
  vcf.buffer += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
  vcf.buffer += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (std::size_t a = first; a < last; ++a) {
    vcf.buffer += '\t';
    vcf.buffer += std::to_string(pedigree.animals[a].id);
  }
  vcf.buffer += '\n';
  // 64 loci to a block, each line's place in the buffer known beforehand: every animal's two
  // words are read once per block and its four bytes go into each of the 64 lines; a few blocks
  // at a time, the animals shared among the threads.
  static constexpr char kPhased[4][4] = {
      {'\t', '0', '|', '0'}, {'\t', '1', '|', '0'}, {'\t', '0', '|', '1'}, {'\t', '1', '|', '1'}};
  constexpr std::size_t kBlocksAtOnce = 4;
  std::vector<std::size_t> genotypeStart(64 * kBlocksAtOnce);
  for (std::size_t batch = 0; batch < chipWords; batch += kBlocksAtOnce) {
    const std::size_t blocks = std::min(kBlocksAtOnce, chipWords - batch);
    const std::size_t firstLocus = batch * 64;
    const std::size_t count = std::min(64 * blocks, loci.size() - firstLocus);
    for (std::size_t j = 0; j < count; ++j) {
      const ChipLocus& l = loci[firstLocus + j];
      std::snprintf(text, sizeof text, "%zu\t%u\t.\t%c\t%c\t.\t.\t.\tGT", l.chromosome + 1,
                    genome.positions[l.site], l.ref, l.alt);
      vcf.buffer += text;
      genotypeStart[j] = vcf.buffer.size();
      vcf.buffer.append(4 * written, ' ');
      vcf.buffer += '\n';
    }
    char* base = vcf.buffer.data();
    splitOver(s.threads, written, [&](std::size_t from, std::size_t to) {
      for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t inBlock = std::min<std::size_t>(64, count - 64 * b);
        for (std::size_t a = from; a < to; ++a) {
          const std::uint64_t paternal = chip[2 * a * chipWords + batch + b];
          const std::uint64_t maternal = chip[(2 * a + 1) * chipWords + batch + b];
          for (std::size_t j = 0; j < inBlock; ++j) {
            const std::size_t code = ((paternal >> j) & 1u) | (((maternal >> j) & 1u) << 1);
            std::memcpy(base + genotypeStart[64 * b + j] + 4 * a, kPhased[code], 4);
          }
        }
      }
    });
    drain(vcf);
  }
}

}  // namespace vorlanth::population
