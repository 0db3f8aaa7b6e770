// The pedigree model: random numbers, the genome, recombination, the historical and the recent
// phase, and the choice of the chip loci. Nothing here opens a file.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "population/population.h"
#include "random/random.h"

namespace vorlanth::population {

// The seed is cut into its low and high 32-bit words because std::seed_seq keeps only 32 bits of
// each element; passed whole, the high half would be lost. Seed 1 with purpose 2 gives {1, 0, 2}.
// The same seed with another purpose gives another stream, so the parts of a run draw without
// disturbing each other.
Bits generatorFor(std::int64_t seed, std::uint32_t purpose) {
  const auto raw = static_cast<std::uint64_t>(seed);
  std::seed_seq sequence{static_cast<std::uint32_t>(raw), static_cast<std::uint32_t>(raw >> 32),
                         purpose};
  return Bits(sequence);
}

// An unbiased integer in [0, n) by rejection; n must not be 0. For n = 10, UINT64_MAX % 10 is 5,
// so the six topmost values are drawn again and each residue keeps equally many sources. The
// number of draws taken from the generator can therefore vary.
std::uint64_t below(Bits& bits, std::uint64_t n) {
  // The largest multiple of n that fits: values at or above it would favour the low residues.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  std::uint64_t x = bits();
  while (x >= limit) x = bits();
  return x % n;
}

double poissonFloor(double mean) {
  return static_cast<double>(correctlyRoundedExp(static_cast<float>(-mean)));
}

// Computes the floor anew on every call; a loop with a fixed mean keeps poissonFloor's result and
// calls poissonCountAbove, as makeGamete does.
std::uint32_t poissonCount(Bits& bits, double mean) {
  return poissonCountAbove(bits, poissonFloor(mean));
}

// Multiplies uniforms until the product falls below e^-mean; the count is the number of factors
// after the first. With floor 0.368 (mean 1) and draws 0.9, 0.6, 0.5 the products are 0.9, 0.54,
// 0.27, so the result is 2. The limit of 1000 bounds the loop when the floor is tiny.
std::uint32_t poissonCountAbove(Bits& bits, double floor) {
  std::uint32_t count = 0;
  for (double product = unitUniform(bits); product >= floor && count < 1000; ++count) {
    product *= unitUniform(bits);
  }
  return count;
}

// Stores log(1 - p) once for the many nextGap calls. For p = 0 the logarithm is not taken and
// logFailure keeps its default; nextGap reads a value of 0 as "no event ever comes".
GapSampler gapSampler(double p) {
  GapSampler sampler;
  if (p > 0.0) sampler.logFailure = correctlyRoundedLog(static_cast<float>(1.0 - p));
  return sampler;
}

// The number of failures before the next success in trials of probability p, by inverting the
// geometric distribution: floor(log(U) / log(1 - p)). With p = 0.5 and U = 0.2 this is floor(2.32)
// = 2. One draw per gap replaces one draw per trial; when logFailure is 0 nothing is drawn.
std::uint64_t nextGap(const GapSampler& sampler, Bits& bits, std::uint64_t cap) {
  if (sampler.logFailure == 0.0f) return cap;
  // U = (k + 1) 2^-24 with k of 24 bits: exact in float, in (0, 1].
  const float u = static_cast<float>((bits() >> 40) + 1) * 0x1p-24f;
  const float gap = correctlyRoundedLog(u) / sampler.logFailure;
  // Written as a negated "less than" so that a NaN also ends at the cap, and so that the cast
  // below only sees values that fit.
  if (!(gap < static_cast<float>(cap))) return cap;
  return static_cast<std::uint64_t>(gap);
}

// Splits total by the largest remainder method, so the shares add up to exactly total. Weights 3,
// 2, 2 and total 10 give 4.29, 2.86, 2.86: the whole parts 4, 2, 2 leave two units, which go to
// the largest fractions, making 4, 3, 3. The weights must have a positive sum.
std::vector<std::size_t> proportionalShares(const std::vector<double>& weights, std::size_t total) {
  double sum = 0.0;
  for (double w : weights) sum += w;
  std::vector<std::size_t> shares(weights.size(), 0);
  std::vector<std::pair<double, std::size_t>> remainders;
  std::size_t given = 0;
  for (std::size_t c = 0; c < weights.size(); ++c) {
    const double exact = static_cast<double>(total) * weights[c] / sum;
    shares[c] = std::min(total, static_cast<std::size_t>(exact));
    given += shares[c];
    remainders.emplace_back(exact - static_cast<double>(shares[c]), c);
  }
  // Stable, so that equal remainders are served in index order and the result does not depend on
  // the library's sort.
  std::stable_sort(remainders.begin(), remainders.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t k = 0; given < total; k = (k + 1) % remainders.size(), ++given) {
    ++shares[remainders[k].second];
  }
  return shares;
}

Genome makeGenome(const std::vector<double>& chromosomeMb, double cmPerMb, std::size_t sites,
                  Bits& bits) {
  Genome genome;
  const std::vector<std::size_t> counts = proportionalShares(chromosomeMb, sites);
  for (std::size_t c = 0; c < chromosomeMb.size(); ++c) {
    Chromosome chromosome;
    chromosome.lengthBp = static_cast<std::uint64_t>(std::llround(chromosomeMb[c] * 1e6));
    // 100 cM make a morgan, and the length in morgans is the mean number of crossovers in a
    // gamete: 100 Mb at 1 cM per Mb gives 1.
    chromosome.morgans = chromosomeMb[c] * cmPerMb / 100.0;
    chromosome.noCrossover = poissonFloor(chromosome.morgans);
    chromosome.firstSite = genome.positions.size();
    chromosome.siteCount = counts[c];
    // Every chromosome begins on a fresh word, so makeGamete can handle each one by itself with
    // word-aligned pointers.
    chromosome.firstWord = genome.words;
    chromosome.firstBucket = genome.buckets.size();
    genome.words += (counts[c] + 63) / 64;
    // Uniform positions, sorted; a tie moves up by one base so that positions are distinct
    // (checkSettings makes sure a chromosome has at least as many bases as sites).
    std::vector<std::uint32_t> positions(counts[c]);
    for (std::uint32_t& p : positions) {
      p = static_cast<std::uint32_t>(1 + below(bits, chromosome.lengthBp));
    }
    std::sort(positions.begin(), positions.end());
    // Each position is compared with its already moved neighbour, so a run of ties spreads out: 5,
    // 5, 5, 6 becomes 5, 6, 7, 8.
    for (std::size_t i = 1; i < positions.size(); ++i) {
      positions[i] = std::max(positions[i], positions[i - 1] + 1);
    }
    // Moving up may have pushed the last ones past the end: pull them back from the top.
    std::uint32_t top = static_cast<std::uint32_t>(chromosome.lengthBp);
    // With length 10, the positions 9, 10, 11 become 8, 9, 10. The loop can stop at the first
    // position that fits, since those below it are already distinct and smaller.
    for (std::size_t i = positions.size(); i-- > 0 && positions[i] > top; --top) {
      positions[i] = top;
    }
    std::size_t rank = 0;
    // Bucket k holds the rank of the first site at or after base k << kBucketShift. The bound is
    // inclusive because makeGamete may look up the last base itself. Ranks count within the
    // chromosome, not the genome.
    for (std::uint64_t k = 0; k <= (chromosome.lengthBp >> kBucketShift); ++k) {
      while (rank < positions.size() && positions[rank] < (k << kBucketShift)) ++rank;
      genome.buckets.push_back(static_cast<std::uint32_t>(rank));
    }
    for (std::size_t i = 0; i < counts[c]; ++i) {
      genome.positions.push_back(positions[i]);
      // Site index and bit number differ once a chromosome leaves padding: if the first has 100
      // sites it takes two words, so site 100, the first of the second chromosome, is bit 128.
      // Code that goes from a site to its allele has to pass through siteBit.
      genome.siteBit.push_back(static_cast<std::uint32_t>(chromosome.firstWord * 64 + i));
    }
    genome.chromosomes.push_back(chromosome);
  }
  return genome;
}

// Copies bits [begin, end) and leaves all other bits of the destination as they were. For begin 3
// and end 70, the first mask spares bits 0 to 2 of word 0 and the last mask takes the low six bits
// of word 1.
void copyBits(std::uint64_t* to, const std::uint64_t* from, std::size_t begin, std::size_t end) {
  if (begin >= end) return;
  const std::size_t firstWord = begin >> 6, lastWord = (end - 1) >> 6;
  const std::uint64_t firstMask = ~0ull << (begin & 63);
  const std::uint64_t lastMask = ~0ull >> (63 - ((end - 1) & 63));
  // Within a single word both masks must apply together; handled as two ends, each write would
  // bring in bits outside the range.
  if (firstWord == lastWord) {
    const std::uint64_t mask = firstMask & lastMask;
    to[firstWord] = (to[firstWord] & ~mask) | (from[firstWord] & mask);
    return;
  }
  to[firstWord] = (to[firstWord] & ~firstMask) | (from[firstWord] & firstMask);
  std::memcpy(to + firstWord + 1, from + firstWord + 1,
              (lastWord - firstWord - 1) * sizeof(std::uint64_t));
  to[lastWord] = (to[lastWord] & ~lastMask) | (from[lastWord] & lastMask);
}

// Builds one gamete from a parent's two haplotypes, chromosome by chromosome: a random starting
// haplotype, then a switch at each crossover. The copied stretches cover every site, so a reused
// buffer needs no clearing; padding bits are not touched. scratch only saves allocations between
// calls.
void makeGamete(const Genome& genome, const std::uint64_t* first, const std::uint64_t* second,
                std::uint64_t* gamete, Bits& bits, std::vector<std::size_t>& scratch) {
  for (const Chromosome& chromosome : genome.chromosomes) {
    const std::uint64_t* source[2] = {first + chromosome.firstWord, second + chromosome.firstWord};
    std::uint64_t* to = gamete + chromosome.firstWord;
    int current = static_cast<int>(bits() >> 63);
    const std::uint32_t crossovers = poissonCountAbove(bits, chromosome.noCrossover);
    // A crossover at base b puts the sites at b and beyond on the other haplotype.
    scratch.clear();
    const std::uint32_t* positions = genome.positions.data() + chromosome.firstSite;
    for (std::uint32_t k = 0; k < crossovers; ++k) {
      const auto base = static_cast<std::uint32_t>(1 + below(bits, chromosome.lengthBp));
      // The bucket gives a start at or before the wanted site, so only the sites between the
      // bucket's first base and the crossover are stepped over.
      std::size_t site = genome.buckets[chromosome.firstBucket + (base >> kBucketShift)];
      while (site < chromosome.siteCount && positions[site] < base) ++site;
      scratch.push_back(site);
    }
    std::sort(scratch.begin(), scratch.end());
    std::size_t from = 0;
    // Two crossovers between the same neighbouring sites give equal breakpoints: the second copy
    // is empty and the two switches cancel. A crossover beyond the last site gives siteCount,
    // which leaves nothing for the final copy.
    for (std::size_t breakpoint : scratch) {
      copyBits(to, source[current], from, breakpoint);
      from = std::max(from, breakpoint);
      current ^= 1;
    }
    copyBits(to, source[current], from, chromosome.siteCount);
  }
}

// Treats successive haplotypes as one long row of trials, with untilNext carrying the remaining
// distance from call to call. With 1000 sites and untilNext 2500, two haplotypes pass unchanged
// (1500, then 500 left) and the third is flipped at site 500. The caller must keep the same
// untilNext and pass each haplotype once.
void mutateHaplotype(std::uint64_t* haplotype, const Genome& genome, const GapSampler& sampler,
                     Bits& bits, std::uint64_t& untilNext) {
  const std::uint64_t sites = genome.positions.size();
  std::uint64_t site = untilNext;
  for (; site < sites; site += 1 + nextGap(sampler, bits, kNoMoreTrials)) {
    const std::uint32_t bit = genome.siteBit[site];
    haplotype[bit >> 6] ^= 1ull << (bit & 63);
  }
  untilNext = site - sites;
}

namespace {

// Random alleles with probability 1/2 at every site of every haplotype, padding bits left 0.
Population randomPopulation(const Genome& genome, std::size_t size, Bits& bits) {
  Population population{size, std::vector<std::uint64_t>(2 * size * genome.words, 0)};
  for (std::size_t h = 0; h < 2 * size; ++h) {
    std::uint64_t* haplotype = haplotypeOf(population, genome, h);
    for (const Chromosome& chromosome : genome.chromosomes) {
      for (std::size_t w = 0; w * 64 < chromosome.siteCount; ++w) {
        const std::size_t left = chromosome.siteCount - w * 64;
        // The last word takes only the sites that are left: of 70 sites, the second word keeps six
        // bits. The full-word case is separate because shifting a 64-bit value by 64 is undefined.
        const std::uint64_t mask = left >= 64 ? ~0ull : (1ull << left) - 1;
        haplotype[chromosome.firstWord + w] = bits() & mask;
      }
    }
  }
  return population;
}

}  // namespace

// Random mating at constant size: each haplotype of a child draws its own parent, so both may come
// from the same one. Mutations use their own generator, so another mutation rate leaves the
// parents and crossovers drawn here unchanged.
Population runHistory(const Genome& genome, std::size_t ne, long generations, double mutation,
                      Bits& bits, Bits& mutationBits) {
  Population parents = randomPopulation(genome, ne, bits);
  Population offspring{ne, std::vector<std::uint64_t>(parents.haplotypes.size(), 0)};
  std::vector<std::size_t> scratch;
  const GapSampler sampler = gapSampler(mutation);
  std::uint64_t untilMutation = nextGap(sampler, mutationBits, kNoMoreTrials);
  for (long g = 0; g < generations; ++g) {
    for (std::size_t h = 0; h < 2 * ne; ++h) {
      const std::size_t parent = below(bits, ne);
      std::uint64_t* gamete = haplotypeOf(offspring, genome, h);
      makeGamete(genome, haplotypeOf(parents, genome, 2 * parent),
                 haplotypeOf(parents, genome, 2 * parent + 1), gamete, bits, scratch);
      // While the gamete is in the cache.
      mutateHaplotype(gamete, genome, sampler, mutationBits, untilMutation);
    }
    // Exchanges the buffers without copying; the old parents are overwritten in the next round.
    // The newest generation is thus in parents at the end, and with zero generations the random
    // starting population is returned.
    std::swap(parents, offspring);
  }
  return parents;
}

// Sizes grow as 1, 2, 3 and so on, scaled so that the written generations together hold exactly
// `animals`; earlier ones come on top. For 1000 animals, 4 generations and firstWritten 2, the
// sizes are 142, 285, 428 and 572. firstWritten must be below generations, or the divisor is 0.
std::vector<std::size_t> generationSizes(long animals, long generations, long firstWritten) {
  std::vector<double> weights;
  for (long g = 0; g < generations; ++g) weights.push_back(static_cast<double>(g + 1));
  double written = 0.0;
  for (long g = firstWritten; g < generations; ++g) written += weights[static_cast<std::size_t>(g)];
  std::vector<std::size_t> sizes;
  std::size_t writtenSoFar = 0;
  for (long g = 0; g < generations; ++g) {
    const double exact =
        static_cast<double>(animals) * weights[static_cast<std::size_t>(g)] / written;
    std::size_t size = static_cast<std::size_t>(exact);
    // The last generation takes what rounding down left over: 1000 - 428 = 572 rather than 571.
    if (g == generations - 1) size = static_cast<std::size_t>(animals) - writtenSoFar;
    if (g >= firstWritten) writtenSoFar += size;
    sizes.push_back(size);
  }
  return sizes;
}

// One in five males, but at least one, so that runPedigree has a sire to draw even from a very
// small generation.
std::size_t defaultSires(std::size_t size) { return std::max<std::size_t>(1, malesOf(size) / 5); }
std::size_t defaultDams(std::size_t size) { return femalesOf(size); }

namespace {

// `count` distinct values of `pool`, in random order (a partial Fisher-Yates shuffle).
std::vector<std::size_t> chooseAmong(std::vector<std::size_t> pool, std::size_t count, Bits& bits) {
  // Only the first count places are settled. count must not exceed the pool's size, or below would
  // be asked for a number under 0 candidates. The pool is a copy, so the caller's list keeps its
  // order.
  for (std::size_t k = 0; k < count; ++k) {
    std::swap(pool[k], pool[k + below(bits, pool.size() - k)]);
  }
  pool.resize(count);
  return pool;
}

}  // namespace

// Lays all generations out in one array: animal i has id i + 1, its paternal haplotype at 2i and
// its maternal one at 2i + 1. Generation 0 descends from the historical population, each later one
// from chosen parents of the generation just before.
Pedigree runPedigree(const Genome& genome, const Population& history,
                     const std::vector<std::size_t>& sizes, long sires, long dams, Bits& bits) {
  Pedigree pedigree;
  std::size_t total = 0;
  for (std::size_t size : sizes) total += size;
  pedigree.population.size = total;
  // Allocated in full beforehand, because later gametes read parents from the same vector they are
  // written into; growing it would move the data under those pointers. The zeros also keep the
  // padding bits 0.
  pedigree.population.haplotypes.assign(2 * total * genome.words, 0);
  pedigree.animals.reserve(total);
  std::vector<std::size_t> scratch;
  auto gamete = [&](const Population& from, std::size_t parent, std::size_t to) {
    makeGamete(genome, haplotypeOf(from, genome, 2 * parent),
               haplotypeOf(from, genome, 2 * parent + 1),
               haplotypeOf(pedigree.population, genome, to), bits, scratch);
  };
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    const std::size_t start = pedigree.animals.size();
    pedigree.generationStart.push_back(start);
    std::vector<std::size_t> chosenSires, chosenDams;
    if (g > 0) {
      const std::size_t parentStart = pedigree.generationStart[g - 1];
      const std::size_t parentSize = sizes[g - 1];
      std::vector<std::size_t> males, females;
      for (std::size_t i = 0; i < parentSize; ++i) {
        (i % 2 == 0 ? males : females).push_back(parentStart + i);
      }
      // A setting of 0 or less selects the default number. The parents are chosen once per
      // generation, before its animals are made.
      chosenSires = chooseAmong(
          males, sires > 0 ? static_cast<std::size_t>(sires) : defaultSires(parentSize), bits);
      chosenDams = chooseAmong(
          females, dams > 0 ? static_cast<std::size_t>(dams) : defaultDams(parentSize), bits);
    }
    for (std::size_t i = 0; i < sizes[g]; ++i) {
      Animal animal;
      animal.id = static_cast<std::int64_t>(start + i + 1);
      animal.sex = i % 2 == 0 ? 1 : 2;
      animal.generation = static_cast<int>(g);
      const std::size_t self = start + i;
      if (g == 0) {
        // A founder's two gametes come from separately drawn historical individuals, and its sire
        // and dam fields are left at their defaults.
        gamete(history, below(bits, history.size), 2 * self);
        gamete(history, below(bits, history.size), 2 * self + 1);
      } else {
        const std::size_t sire = chosenSires[below(bits, chosenSires.size())];
        // Sires are drawn at random, but dams take turns, so their offspring numbers differ by at
        // most one: 7 offspring of 3 dams fall 3, 2, 2.
        const std::size_t dam = chosenDams[i % chosenDams.size()];
        animal.sire = pedigree.animals[sire].id;
        animal.dam = pedigree.animals[dam].id;
        gamete(pedigree.population, sire, 2 * self);
        gamete(pedigree.population, dam, 2 * self + 1);
      }
      pedigree.animals.push_back(animal);
    }
  }
  // A closing entry, so that generation g always spans generationStart[g] up to generationStart[g
  // + 1].
  pedigree.generationStart.push_back(pedigree.animals.size());
  return pedigree;
}

// Counts the set alleles per site over both haplotypes of animals [first, last). Adding one to a
// count of 3 clears planes 0 and 1 and sets plane 2, which reads as 4; 64 sites are handled at
// once.
std::vector<std::uint32_t> altCounts(const Population& population, const Genome& genome,
                                     std::size_t first, std::size_t last) {
  // Bit-sliced counters: plane k holds bit k of every site's count, so that adding a haplotype
  // is a ripple of word-wide half adders that stops as soon as no carry is left.
  constexpr int kPlanes = 40;
  std::vector<std::uint64_t> planes(kPlanes * genome.words, 0);
  for (std::size_t h = 2 * first; h < 2 * last; ++h) {
    const std::uint64_t* haplotype = haplotypeOf(population, genome, h);
    for (std::size_t w = 0; w < genome.words; ++w) {
      std::uint64_t carry = haplotype[w];
      for (int k = 0; carry != 0 && k < kPlanes; ++k) {
        std::uint64_t& plane = planes[static_cast<std::size_t>(k) * genome.words + w];
        const std::uint64_t next = plane & carry;
        plane ^= carry;
        carry = next;
      }
    }
  }
  std::vector<std::uint32_t> counts(genome.positions.size(), 0);
  for (std::size_t s = 0; s < counts.size(); ++s) {
    const std::uint32_t bit = genome.siteBit[s];
    std::uint64_t count = 0;
    for (int k = 0; k < kPlanes; ++k) {
      count |=
          ((planes[static_cast<std::size_t>(k) * genome.words + (bit >> 6)] >> (bit & 63)) & 1u)
          << k;
    }
    counts[s] = static_cast<std::uint32_t>(count);
  }
  return counts;
}

// Picks loci spread over the chromosomes by length and evenly by rank within each. The result
// ascends by site, and chooseLociAndGroups relies on this when it numbers markers by looking at
// the previous locus. It is empty when too few sites qualify; qualifying is set either way, for
// the message.
std::vector<std::size_t> chooseChipLoci(const Genome& genome,
                                        const std::vector<std::uint32_t>& counts,
                                        std::uint64_t haplotypes, double minMaf, std::size_t loci,
                                        std::size_t& qualifying) {
  // A site qualifies when its rarer allele's count is at least minMaf of the haplotypes.
  const double floor = minMaf * static_cast<double>(haplotypes);
  std::vector<std::vector<std::size_t>> eligible(genome.chromosomes.size());
  std::vector<double> lengths;
  qualifying = 0;
  for (std::size_t c = 0; c < genome.chromosomes.size(); ++c) {
    const Chromosome& chromosome = genome.chromosomes[c];
    lengths.push_back(static_cast<double>(chromosome.lengthBp));
    for (std::size_t s = chromosome.firstSite; s < chromosome.firstSite + chromosome.siteCount;
         ++s) {
      const std::uint64_t alt = counts[s];
      const std::uint64_t minor = std::min(alt, haplotypes - alt);
      // The test for minor > 0 drops sites with a single allele even when minMaf is 0. With 200
      // haplotypes and minMaf 0.05 the floor is 10: an alt count of 180 passes with 20, one of 195
      // fails with 5.
      if (minor > 0 && static_cast<double>(minor) >= floor) eligible[c].push_back(s);
    }
    qualifying += eligible[c].size();
  }
  // This return also guarantees that the hand-on loop below ends, since enough qualifying sites
  // remain to take up every locus left.
  if (qualifying < loci) return {};
  std::vector<std::size_t> quota = proportionalShares(lengths, loci);
  // Chromosomes short of qualifying sites hand the rest on, one locus at a time in turn.
  std::size_t left = 0;
  for (std::size_t c = 0; c < quota.size(); ++c) {
    if (quota[c] > eligible[c].size()) {
      left += quota[c] - eligible[c].size();
      quota[c] = eligible[c].size();
    }
  }
  for (std::size_t c = 0; left > 0; c = (c + 1) % quota.size()) {
    if (quota[c] < eligible[c].size()) {
      ++quota[c];
      --left;
    }
  }
  std::vector<std::size_t> chosen;
  chosen.reserve(loci);
  for (std::size_t c = 0; c < quota.size(); ++c) {
    // With e = 10 and q = 3 the ranks are 1, 5 and 8. They are distinct because q never exceeds e
    // after the adjustment above; with q = 0 the loop does not run, so nothing is divided by 0.
    const std::size_t e = eligible[c].size(), q = quota[c];
    // The k-th of q taken evenly among e ranks: the middle of the k-th of q equal parts.
    for (std::size_t k = 0; k < q; ++k) chosen.push_back(eligible[c][(2 * k + 1) * e / (2 * q)]);
  }
  return chosen;
}

}  // namespace vorlanth::population
