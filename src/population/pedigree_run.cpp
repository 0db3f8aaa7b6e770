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

// What the files of a pedigree run are written from: the genome and the pedigree, the written
// animals [first, last), the chip loci with their alleles, each written animal's group, and the
// written animals' haplotypes at the chip loci only (locus k at bit k of a haplotype of
// chipWords words: reading them is then a walk through consecutive words instead of a jump per
// locus).
struct PedigreeRun {
  Genome genome;
  Pedigree pedigree;
  std::size_t first = 0, last = 0, written = 0;
  std::vector<ChipLocus> loci;
  std::vector<std::size_t> groupOf;
  std::size_t chipWords = 0;
  std::vector<std::uint64_t> chip;

  int chipAllele(std::size_t haplotype, std::size_t k) const {
    return static_cast<int>((chip[haplotype * chipWords + (k >> 6)] >> (k & 63)) & 1u);
  }
};

long countOf(const Settings& s, const PedigreeRun& run, std::size_t a) {
  return static_cast<long>(static_cast<double>(s.loci) * s.groups[run.groupOf[a]].length);
}

// The two phases: the genome, the historical population, the recent pedigree.
void simulatePedigree(const Settings& s, PedigreeRun& run) {
  Bits genomeBits = generatorFor(s.seed, kGenomeBits);
  Bits historyBits = generatorFor(s.seed, kHistoryBits);
  Bits recentBits = generatorFor(s.seed, kRecentBits);
  Bits mutationBits = generatorFor(s.seed, kMutationBits);
  run.genome = makeGenome(s.chromosomeMb, s.cmPerMb, static_cast<std::size_t>(s.sites), genomeBits);
  const Population history = runHistory(run.genome, static_cast<std::size_t>(s.ne), s.history,
                                        s.mutation, historyBits, mutationBits);
  const std::vector<std::size_t> sizes = generationSizes(s.animals, s.generations, s.firstWritten);
  run.pedigree = runPedigree(run.genome, history, sizes, s.sires, s.dams, recentBits);
  run.first = run.pedigree.generationStart[static_cast<std::size_t>(s.firstWritten)];
  run.last = run.pedigree.animals.size();
  run.written = run.last - run.first;
}

// The chip loci among the sites that segregate in the written animals (stop 100 when too few
// do), each with a REF and an ALT base; then each written animal's group by its share. Both
// from chipBits, in this order.
void chooseLociAndGroups(const Settings& s, PedigreeRun& run, Bits& chipBits) {
  const Genome& genome = run.genome;
  std::size_t qualifying = 0;
  const std::vector<std::size_t> chosen =
      chooseChipLoci(genome, altCounts(run.pedigree.population, genome, run.first, run.last),
                     2 * run.written, s.minMaf, static_cast<std::size_t>(s.loci), qualifying);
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
  for (std::size_t site : chosen) {
    ChipLocus locus{site, 0, 1, 'A', 'C'};
    while (site >= genome.chromosomes[locus.chromosome].firstSite +
                       genome.chromosomes[locus.chromosome].siteCount) {
      ++locus.chromosome;
    }
    if (!run.loci.empty() && run.loci.back().chromosome == locus.chromosome) {
      locus.markerInChromosome = run.loci.back().markerInChromosome + 1;
    }
    const std::uint64_t ref = below(chipBits, 4);
    locus.ref = kBases[ref];
    locus.alt = kBases[(ref + 1 + below(chipBits, 3)) % 4];
    run.loci.push_back(locus);
  }

  double totalShare = 0.0;
  for (const Group& g : s.groups) totalShare += g.share;
  run.groupOf.resize(run.written);
  for (std::size_t& g : run.groupOf) {
    const double pick = unitUniform(chipBits) * totalShare;
    g = 0;
    for (double sum = s.groups[0].share; g + 1 < s.groups.size() && pick >= sum;) {
      sum += s.groups[++g].share;
    }
  }
}

// The written animals' haplotypes at the chip loci (PedigreeRun::chip).
void gatherChipHaplotypes(const Settings& s, PedigreeRun& run) {
  std::vector<std::uint32_t> chipBit;
  for (const ChipLocus& locus : run.loci) chipBit.push_back(run.genome.siteBit[locus.site]);
  run.chipWords = (run.loci.size() + 63) / 64;
  run.chip.assign(2 * run.written * run.chipWords, 0);
  splitOver(s.threads, 2 * run.written, [&](std::size_t begin, std::size_t end) {
    for (std::size_t h = begin; h < end; ++h) {
      const std::uint64_t* from =
          haplotypeOf(run.pedigree.population, run.genome, 2 * run.first + h);
      std::uint64_t* to = run.chip.data() + h * run.chipWords;
      for (std::size_t k = 0; k < run.loci.size(); ++k) {
        to[k >> 6] |= static_cast<std::uint64_t>(siteAllele(from, chipBit[k])) << (k & 63);
      }
    }
  });
}

// chromosome.data: a locus is labelled CHROMOSOME:POSITION.
void writeMap(const Settings& s, const PedigreeRun& run, RunFileWriter& map) {
  map.buffer += mapHeader(s.chips.size(), MapPositions::known);
  std::string label;
  for (std::size_t i = 0; i < run.loci.size(); ++i) {
    const ChipLocus& l = run.loci[i];
    const std::uint32_t position = run.genome.positions[l.site];
    label = std::to_string(l.chromosome + 1) + ":" + std::to_string(position);
    appendMapLocus(map.buffer, label,
                   MapLocus{static_cast<std::int64_t>(l.chromosome + 1),
                            static_cast<std::int64_t>(l.markerInChromosome),
                            static_cast<std::int64_t>(i + 1), position},
                   s.chips.size());
    for (const Chip& c : s.chips) appendChipFlag(map.buffer, static_cast<long>(i) % c.every == 0);
    map.buffer += '\n';
    map.drain();
  }
}

// genotypes.raw: alt copies at each chip locus, the paternal and maternal bits added; missing
// genotypes at Bernoulli(missing) places over all characters written, set after the truth.
void writeGenotypes(const Settings& s, const PedigreeRun& run, RunFileWriter& genotypes) {
  Bits missingBits = generatorFor(s.seed, kMissingBits);
  const GapSampler missing = gapSampler(s.missing);
  constexpr std::uint64_t kNever = kNoMoreTrials;
  std::uint64_t nextMissing = nextGap(missing, missingBits, kNever);
  std::uint64_t charactersBefore = 0;  // genotype characters before this record
  // Records in batches: their heads and places laid out in order, their characters filled by
  // the threads, then the missing places set in order over every character of the file.
  constexpr std::size_t kBatch = 1024;
  std::vector<std::size_t> recordStart(kBatch);
  for (std::size_t batch = 0; batch < run.written; batch += kBatch) {
    const std::size_t end = std::min(run.written, batch + kBatch);
    for (std::size_t a = batch; a < end; ++a) {
      const long n = countOf(s, run, a);
      appendRecordHead(genotypes.buffer, run.pedigree.animals[run.first + a].id,
                       s.groups[run.groupOf[a]].chip, n);
      recordStart[a - batch] = genotypes.buffer.size();
      genotypes.buffer.append(static_cast<std::size_t>(n), ' ');
      genotypes.buffer += '\n';
    }
    char* base = genotypes.buffer.data();
    splitOver(s.threads, end - batch, [&](std::size_t from, std::size_t to) {
      for (std::size_t a = batch + from; a < batch + to; ++a) {
        char* out = base + recordStart[a - batch];
        const std::size_t n = static_cast<std::size_t>(countOf(s, run, a));
        for (std::size_t k = 0; k < n; ++k) {
          out[k] = static_cast<char>('0' + run.chipAllele(2 * a, k) + run.chipAllele(2 * a + 1, k));
        }
      }
    });
    for (std::size_t a = batch; a < end; ++a) {
      const auto n = static_cast<std::uint64_t>(countOf(s, run, a));
      while (nextMissing < charactersBefore + n) {
        base[recordStart[a - batch] + (nextMissing - charactersBefore)] = '5';
        nextMissing += 1 + nextGap(missing, missingBits, kNever);
      }
      charactersBefore += n;
    }
    genotypes.drain();
  }
}

// animals.txt: an animal is named by its id, without a family.
void writeAnimals(const Settings& s, const PedigreeRun& run, RunFileWriter& animals) {
  animals.buffer += kAnimalsHeader;
  animals.buffer += '\n';
  for (std::size_t a = 0; a < run.written; ++a) {
    const std::int64_t id = run.pedigree.animals[run.first + a].id;
    appendAnimalLine(animals.buffer, id, "0", std::to_string(id), s.groups[run.groupOf[a]].chip,
                     countOf(s, run, a));
    animals.drain();
  }
}

// sites.txt: chromosomes by their numbers, no site ids.
void writeSites(const PedigreeRun& run, RunFileWriter& sites) {
  sites.buffer += kSitesHeader;
  sites.buffer += '\n';
  for (std::size_t i = 0; i < run.loci.size(); ++i) {
    const ChipLocus& l = run.loci[i];
    appendSiteLine(sites.buffer, static_cast<std::int64_t>(i + 1), std::to_string(l.chromosome + 1),
                   run.genome.positions[l.site], ".", std::string_view(&l.ref, 1),
                   std::string_view(&l.alt, 1));
    sites.drain();
  }
}

// pedigree.txt: parents outside the written generations are unknown to the file: 0, as for the
// first one.
void writePedigree(const Settings& s, const PedigreeRun& run, RunFileWriter& pedigree) {
  for (std::size_t a = run.first; a < run.last; ++a) {
    const Animal& animal = run.pedigree.animals[a];
    const bool parentsWritten = animal.generation > s.firstWritten;
    appendPedigreeLine(pedigree.buffer, animal.id, parentsWritten ? animal.sire : 0,
                       parentsWritten ? animal.dam : 0, animal.sex, animal.generation);
    pedigree.drain();
  }
}

// haplotypes.vcf, the true phases: paternal | maternal, samples by their names in animals.txt.
void writeHaplotypes(const Settings& s, const PedigreeRun& run, RunFileWriter& vcf) {
  vcf.buffer +=
      "##fileformat=VCFv4.2\n##source=vorlanth-population (the true haplotypes: paternal|maternal)"
      "\n";
  for (std::size_t c = 0; c < run.genome.chromosomes.size(); ++c) {
    vcf.buffer += "##contig=<ID=" + std::to_string(c + 1) +
                  ",length=" + std::to_string(run.genome.chromosomes[c].lengthBp) + ">\n";
  }
  vcf.buffer += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
  vcf.buffer += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (std::size_t a = run.first; a < run.last; ++a) {
    vcf.buffer += '\t';
    vcf.buffer += std::to_string(run.pedigree.animals[a].id);
  }
  vcf.buffer += '\n';
  // 64 loci to a block, each line's place in the buffer known beforehand: every animal's two
  // words are read once per block and its four bytes go into each of the 64 lines; a few blocks
  // at a time, the animals shared among the threads.
  static constexpr char kPhased[4][4] = {
      {'\t', '0', '|', '0'}, {'\t', '1', '|', '0'}, {'\t', '0', '|', '1'}, {'\t', '1', '|', '1'}};
  constexpr std::size_t kBlocksAtOnce = 4;
  const std::size_t written = run.written, chipWords = run.chipWords;
  std::vector<std::size_t> genotypeStart(64 * kBlocksAtOnce);
  char text[160];
  for (std::size_t batch = 0; batch < chipWords; batch += kBlocksAtOnce) {
    const std::size_t blocks = std::min(kBlocksAtOnce, chipWords - batch);
    const std::size_t firstLocus = batch * 64;
    const std::size_t count = std::min(64 * blocks, run.loci.size() - firstLocus);
    for (std::size_t j = 0; j < count; ++j) {
      const ChipLocus& l = run.loci[firstLocus + j];
      std::snprintf(text, sizeof text, "%zu\t%u\t.\t%c\t%c\t.\t.\t.\tGT", l.chromosome + 1,
                    run.genome.positions[l.site], l.ref, l.alt);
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
          const std::uint64_t paternal = run.chip[2 * a * chipWords + batch + b];
          const std::uint64_t maternal = run.chip[(2 * a + 1) * chipWords + batch + b];
          for (std::size_t j = 0; j < inBlock; ++j) {
            const std::size_t code = ((paternal >> j) & 1u) | (((maternal >> j) & 1u) << 1);
            std::memcpy(base + genotypeStart[64 * b + j] + 4 * a, kPhased[code], 4);
          }
        }
      }
    });
    vcf.drain();
  }
}

}  // namespace

void writePedigreeRun(const Settings& s, std::deque<RunFileWriter>& files) {
  PedigreeRun run;
  simulatePedigree(s, run);
  Bits chipBits = generatorFor(s.seed, kChipBits);
  chooseLociAndGroups(s, run, chipBits);
  writeOptionsAndSeed(s, files);
  writeMap(s, run, openOutput(files, runfile::kMap));
  writeChipTable(s, files);
  gatherChipHaplotypes(s, run);
  writeGenotypes(s, run, openOutput(files, runfile::kGenotypes));
  writeAnimals(s, run, openOutput(files, runfile::kAnimals));
  writeSites(run, openOutput(files, runfile::kSites));
  writePedigree(s, run, openOutput(files, runfile::kPedigree));
  writeHaplotypes(s, run, openOutput(files, runfile::kHaplotypes));
}

}  // namespace vorlanth::population
