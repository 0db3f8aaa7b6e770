// vorlanth-population: generated run directories.
//
// Two models. `independent` draws every locus on its own (an allele frequency, Hardy-Weinberg
// genotypes): no linkage disequilibrium, no relatives. `pedigree`, the default, follows the
// two-phase design of livestock simulators: a Wright-Fisher population of Ne diploids evolves for
// many generations with recombination (Haldane's map, crossovers a Poisson process along each
// chromosome) and recurrent two-way mutation at candidate sites until drift, mutation and
// recombination balance and the sites are in linkage disequilibrium; then a recent pedigree of a
// few generations with recorded sires, dams and sexes grows from it; the chip loci are finally
// chosen among the sites that segregate in the written animals above a minor allele frequency.
//
// Sources: Haldane's map function (J. Genet. 8:299, 1919) is what a Poisson process of
// crossovers without interference gives, r = (1 - e^-2d) / 2 for d Morgans; the Wright-Fisher
// model and its balance of drift, mutation and recombination (E r^2 about 1 / (1 + 4 Ne c),
// Sved 1971; Ohta and Kimura 1969) are why the LD decays with distance as it does.
//
// Haplotypes are bit sets, one bit per candidate site (1 = the alt allele, the counted one), each
// chromosome starting at a word boundary, so that a gamete is copied from its parent's two
// haplotypes a 64-bit word at a time with one masked word at each crossover.
//
// Every random choice comes from std::mt19937_64 (whose sequence the C++ standard fixes), seeded
// through std::seed_seq (whose mixing it also fixes), one generator per purpose, and turned into
// numbers by integer arithmetic or by the project's correctly rounded logarithm: the same
// arguments give the same bytes on every machine.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "rundir/rundir.h"
#include "textio/textio.h"

namespace vorlanth::population {

// ---------------------------------------------------------------------------------------------
// Settings, as the command line gives them.

struct Chip {
  double depth, error;
  long every;        // every EVERY-th locus, from locus 1
  std::string name;  // as --group may name it; "" when the chip has none
};

struct Group {
  long chip;
  double share, length;  // share of the animals; fraction of the loci genotyped
  std::string chipName;  // the chip by its name, turned into `chip` once every chip is known
};

enum class Model { pedigree, independent };

struct Settings {
  std::string out;
  std::string readsModelPath;  // --reads-model FILE
  std::string readsModel;      // its checked text, copied in as reads.model
  Model model = Model::pedigree;
  long animals = 1000, loci = 50000, chromosomes = 1;
  bool chromosomesGiven = false;
  std::int32_t mode = 0;
  std::int64_t seed = 1;
  std::int32_t runSeed = 0;
  bool runSeedGiven = false;
  bool force = false;
  std::vector<Chip> chips;
  std::vector<Group> groups;
  // The pedigree model.
  long ne = 200;             // diploids of the historical population
  long history = 1500;       // its generations
  long generations = 5;      // recent generations
  long sires = 0, dams = 0;  // per recent generation; 0: the default rule
  long firstWritten = 0;     // the first recent generation written
  long sites = 0;            // candidate sites; 0: kSitesPerLocus per locus
  double cmPerMb = 1.0;      // the genetic map's density
  double mutation = 0.0007;  // per candidate site and generation
  double minMaf = 0.05;      // the chip loci's minor allele frequency floor
  double missing = 0.01;     // share of the written genotypes set missing
  int threads = 1;           // threads that format the files; the bytes are the same for any number
  std::vector<double> chromosomeMb;  // one length per chromosome (Mb)
};

inline constexpr long kSitesPerLocus = 3;
inline constexpr double kDefaultChromosomeMb = 100.0;

// ---------------------------------------------------------------------------------------------
// Random numbers.

using Bits = std::mt19937_64;

// A generator for one purpose of a run: seed_seq over the seed's two halves and the purpose.
Bits generatorFor(std::int64_t seed, std::uint32_t purpose);
// Uniform integer in [0, n), n > 0, by rejection: no modulo bias.
std::uint64_t below(Bits& bits, std::uint64_t n);
// Uniform in [0, 1) from the top 53 bits.
inline double unitUniform(Bits& bits) { return static_cast<double>(bits() >> 11) * 0x1p-53; }
// A Poisson count of mean `mean` (0 <= mean <= 50) by multiplying uniforms until their product
// falls below e^-mean (Knuth); e^-mean from the project's correctly rounded exponential.
std::uint32_t poissonCount(Bits& bits, double mean);
// The same with e^-mean given: `floor`, as poissonFloor(mean) computes it.
double poissonFloor(double mean);
std::uint32_t poissonCountAbove(Bits& bits, double floor);

// Gaps between successes of Bernoulli trials of probability p: a geometric variate
// floor(ln U / ln(1 - p)), U in (0, 1] on a 2^-24 grid, from the correctly rounded logarithm.
struct GapSampler {
  float logFailure = 0.0f;  // ln(1 - p); 0 when p = 0 (no successes)
};
GapSampler gapSampler(double p);
// Trials before the next success, capped at `cap` (cap: no success before the end).
std::uint64_t nextGap(const GapSampler& sampler, Bits& bits, std::uint64_t cap);

// ---------------------------------------------------------------------------------------------
// The genome: chromosomes of candidate sites at base-pair positions.

struct Chromosome {
  std::uint64_t lengthBp = 0;
  double morgans = 0.0;       // the map length: lengthBp * cM/Mb / 10^8
  double noCrossover = 1.0;   // e^-morgans, the Poisson count's floor (see poissonCount)
  std::size_t firstSite = 0;  // index of its first site in Genome::positions
  std::size_t siteCount = 0;
  std::size_t firstWord = 0;    // where its bits start in a haplotype
  std::size_t firstBucket = 0;  // where its entries start in Genome::buckets
};

// A crossover's base is turned into a site by a table: for every 2^16 bases (bucket k: bases
// from k 2^16), the rank within its chromosome of the first site at or beyond the bucket's
// start; a few steps forward from there find the site, instead of a binary search.
inline constexpr int kBucketShift = 16;

struct Genome {
  std::vector<Chromosome> chromosomes;
  std::vector<std::uint32_t> positions;  // per site, ascending within a chromosome, from 1
  std::vector<std::uint32_t> siteBit;    // per site, its bit in a haplotype
  std::vector<std::uint32_t> buckets;    // see kBucketShift
  std::size_t words = 0;                 // 64-bit words of one haplotype
};

// `sites` candidate sites spread over the chromosomes in proportion to their length (largest
// remainder), each at a uniform position, distinct within its chromosome.
Genome makeGenome(const std::vector<double>& chromosomeMb, double cmPerMb, std::size_t sites,
                  Bits& bits);
// Shares of `total` in proportion to `weights`, by largest remainder (ties to the lower index).
std::vector<std::size_t> proportionalShares(const std::vector<double>& weights, std::size_t total);

inline bool siteAllele(const std::uint64_t* haplotype, std::uint32_t bit) {
  return (haplotype[bit >> 6] >> (bit & 63)) & 1u;
}

// Copies bits [begin, end) of `from` into `to`, whole words between the masked ends.
void copyBits(std::uint64_t* to, const std::uint64_t* from, std::size_t begin, std::size_t end);

// A gamete of a parent with haplotypes `first` and `second`: for each chromosome, a Poisson
// number of crossovers (mean: its length in Morgans, which is Haldane's map: no interference) at
// uniform base-pair positions, starting from a haplotype chosen by a fair coin.
void makeGamete(const Genome& genome, const std::uint64_t* first, const std::uint64_t* second,
                std::uint64_t* gamete, Bits& bits, std::vector<std::size_t>& scratch);

// ---------------------------------------------------------------------------------------------
// Populations: `size` diploids, animal i's haplotypes at 2 i and 2 i + 1 (the paternal first),
// each genome.words long.

struct Population {
  std::size_t size = 0;
  std::vector<std::uint64_t> haplotypes;
};
inline const std::uint64_t* haplotypeOf(const Population& p, const Genome& g, std::size_t h) {
  return p.haplotypes.data() + h * g.words;
}
inline std::uint64_t* haplotypeOf(Population& p, const Genome& g, std::size_t h) {
  return p.haplotypes.data() + h * g.words;
}

// Flips each candidate site of a haplotype with probability p (two alleles, so a flip is a
// mutation either way: recurrent, symmetric). The sites of successive haplotypes are one series
// of trials: `untilNext` carries the trials left before the next mutation from one haplotype to
// the next (start it with nextGap).
void mutateHaplotype(std::uint64_t* haplotype, const Genome& genome, const GapSampler& sampler,
                     Bits& bits, std::uint64_t& untilNext);
inline constexpr std::uint64_t kNoMoreTrials = UINT64_MAX / 2;

// The historical phase: random haplotypes (each allele with probability 1/2), then `generations`
// of Wright-Fisher reproduction (each offspring's two parents drawn uniformly with replacement)
// with recombination, and mutation of each new haplotype (drawn from `mutationBits`).
Population runHistory(const Genome& genome, std::size_t ne, long generations, double mutation,
                      Bits& bits, Bits& mutationBits);

// One animal of the recent pedigree. Ids count from 1 over all recent generations.
struct Animal {
  std::int64_t id = 0;
  std::int64_t sire = 0, dam = 0;  // 0: a parent of the historical population
  int sex = 1;                     // 1 male, 2 female
  int generation = 0;
};

struct Pedigree {
  std::vector<Animal> animals;               // generation by generation
  std::vector<std::size_t> generationStart;  // index of each generation's first animal, and the end
  Population population;                     // haplotypes of every animal, in the same order
};

// Sizes of the recent generations: growing linearly (generation g in proportion to g + 1),
// scaled so that the written ones (from `firstWritten`) hold `animals` in all; the last takes what
// rounding leaves.
std::vector<std::size_t> generationSizes(long animals, long generations, long firstWritten);
// Males (even places of a generation) and females (odd places) of a generation of `size`.
inline std::size_t malesOf(std::size_t size) { return (size + 1) / 2; }
inline std::size_t femalesOf(std::size_t size) { return size / 2; }
// The default sires (one male in five of the parent generation, at least one) and dams (every
// female of it) for a parent generation of `size`.
std::size_t defaultSires(std::size_t size);
std::size_t defaultDams(std::size_t size);

// The recent phase. Generation 0 descends from random parents of the historical population;
// each later generation from `sires` males and `dams` females of the one before, chosen at
// random, the dams in turn (so each has about size / dams offspring) and each offspring's sire
// drawn among the sires. No mutation: every offspring is a Mendelian child of its parents.
Pedigree runPedigree(const Genome& genome, const Population& history,
                     const std::vector<std::size_t>& sizes, long sires, long dams, Bits& bits);

// Alt-allele counts per candidate site over the haplotypes of animals [first, last).
std::vector<std::uint32_t> altCounts(const Population& population, const Genome& genome,
                                     std::size_t first, std::size_t last);

// The chip loci: per chromosome a share of `loci` in proportion to its length, taken evenly
// (by rank) among its sites whose minor allele frequency over `haplotypes` haplotypes is at least
// `minMaf`; a chromosome with too few such sites leaves the rest to the others in turn. Empty
// when fewer sites qualify than `loci` asks for; `qualifying` then tells how many did.
std::vector<std::size_t> chooseChipLoci(const Genome& genome,
                                        const std::vector<std::uint32_t>& counts,
                                        std::uint64_t haplotypes, double minMaf, std::size_t loci,
                                        std::size_t& qualifying);

// ---------------------------------------------------------------------------------------------
// The run directory.

// Starts the next file of the run: run file `unit` under a temporary name.
RunFileWriter& openOutput(std::deque<RunFileWriter>& files, int unit);

// vorlanth.options and simseed; chips.txt.
void writeOptionsAndSeed(const Settings& s, std::deque<RunFileWriter>& files);
void writeChipTable(const Settings& s, std::deque<RunFileWriter>& files);
// The files of each model, left uncommitted in `files`.
void writeIndependentRun(const Settings& s, std::deque<RunFileWriter>& files);
void writePedigreeRun(const Settings& s, std::deque<RunFileWriter>& files);

// Checks the settings that span options; "" or the usage error's text.
std::string checkSettings(Settings& s);

// The bytes a run of `animals` animals would write and, for the pedigree model, hold in memory
// (estimates a little above the real sizes).
struct RunSize {
  double fileBytes = 0.0, genotypeBytes = 0.0, memoryBytes = 0.0;
};
RunSize estimateRunSize(const Settings& s, long animals);
// The fewest animals whose recent generations each have a male and a female to be parents.
long leastAnimals(long generations, long firstWritten);
// Stop 101 before anything is made when the run would not fit the free space of the folder's
// file system or the memory the program may have; the context names the estimate and the most
// --animals that fit.
void requireRoomFor(const Settings& s);
// Writes the run (after taking the directory's lock): every file under a temporary name, then
// all renamed in, then the earlier run's other files removed. Stops (RunStop) on failure.
void writeRun(const Settings& s);
// The entry point of vorlanth-population.
int populationMain(int argc, char** argv);

}  // namespace vorlanth::population
