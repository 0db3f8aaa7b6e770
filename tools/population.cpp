// vorlanth-population: a deterministic generator of complete run directories.
//
// Every locus gets an allele frequency q, drawn uniformly in [0.05, 0.95]; every animal's
// genotype at a locus is the number of counted alleles in two independent draws with
// probability q (Hardy-Weinberg proportions), and about 1 % of genotypes are missing ("5").
// Animals fall into groups, each with a chip and a share of the loci genotyped (n = L or a
// fraction of it). The same arguments give the same files on every machine: the only source of
// randomness is std::mt19937_64, whose sequence the C++ standard fixes, turned into uniforms by
// plain integer arithmetic.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "textio/textio.h"

namespace {

constexpr const char* kUsage =
    "usage: vorlanth-population --out DIR [options]\n"
    "Writes vorlanth.options, simseed, chromosome.data, chips.txt and genotypes.raw into DIR.\n"
    "  --animals N            animals (default 1000)\n"
    "  --loci L               marker loci (default 50000)\n"
    "  --chromosomes C        chromosomes the loci are spread over (default 1)\n"
    "  --mode M               chip-2 mode written to vorlanth.options (default 2)\n"
    "  --seed S               seed of the generator (default 1)\n"
    "  --run-seed S           seed written to simseed (default: the generator seed)\n"
    "  --chip DEPTH:ERROR:EVERY\n"
    "                         a chip: mean read depth, per-read error rate, and every\n"
    "                         EVERY-th locus on it (from locus 1); repeat for chips 1, 2, ...\n"
    "                         (default 4.0:0.001:1 12.0:0.005:2 1.0:0.01:10)\n"
    "  --group CHIP:SHARE:LENGTH\n"
    "                         a group of animals: their chip, their share of the animals,\n"
    "                         and the fraction of the loci genotyped (1 = every locus);\n"
    "                         repeat for more groups\n"
    "                         (default 1:0.6:1 2:0.2:1 3:0.2:0.5)\n";

struct Chip {
  double depth, error;
  long every;
};

struct Group {
  long chip;
  double share, length;
};

struct Settings {
  std::string out;
  long animals = 1000, loci = 50000, chromosomes = 1, mode = 2;
  std::uint64_t seed = 1;
  long long runSeed = 0;
  bool runSeedGiven = false;
  std::vector<Chip> chips;
  std::vector<Group> groups;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "vorlanth-population: %s\n", message.c_str());
  std::exit(2);
}

long parseLong(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') fail(std::string("bad ") + what + ": " + text);
  return v;
}

// "a:b:c" into three numbers.
std::vector<double> parseTriple(const char* text, const char* what) {
  std::vector<double> values;
  const char* p = text;
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    values.push_back(std::strtod(p, &end));
    if (end == p || (i < 2 && *end != ':') || (i == 2 && *end != '\0')) {
      fail(std::string("bad ") + what + ": " + text);
    }
    p = end + 1;
  }
  return values;
}

Settings parseArguments(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) fail("missing value after " + arg + "\n" + kUsage);
    const char* value = argv[++i];
    if (arg == "--out") {
      s.out = value;
    } else if (arg == "--animals") {
      s.animals = parseLong(value, "animal count");
    } else if (arg == "--loci") {
      s.loci = parseLong(value, "locus count");
    } else if (arg == "--chromosomes") {
      s.chromosomes = parseLong(value, "chromosome count");
    } else if (arg == "--mode") {
      s.mode = parseLong(value, "mode");
    } else if (arg == "--seed") {
      s.seed = static_cast<std::uint64_t>(parseLong(value, "seed"));
    } else if (arg == "--run-seed") {
      s.runSeed = parseLong(value, "run seed");
      s.runSeedGiven = true;
    } else if (arg == "--chip") {
      const auto v = parseTriple(value, "chip");
      s.chips.push_back({v[0], v[1], static_cast<long>(v[2])});
    } else if (arg == "--group") {
      const auto v = parseTriple(value, "group");
      s.groups.push_back({static_cast<long>(v[0]), v[1], v[2]});
    } else {
      fail("unknown option " + arg + "\n" + kUsage);
    }
  }
  if (s.out.empty()) fail(std::string("--out is required\n") + kUsage);
  if (s.chips.empty()) s.chips = {{4.0, 0.001, 1}, {12.0, 0.005, 2}, {1.0, 0.01, 10}};
  if (s.groups.empty()) s.groups = {{1, 0.6, 1.0}, {2, 0.2, 1.0}, {3, 0.2, 0.5}};
  if (s.animals < 0 || s.loci < 1 || s.loci > 1000000)
    fail("need 0 or more animals, 1 to 1000000 loci");
  if (s.chromosomes < 1 || s.chromosomes > s.loci) fail("need 1 to L chromosomes");
  for (const Chip& c : s.chips) {
    if (c.every < 1) fail("a chip's EVERY must be 1 or more");
  }
  for (const Group& g : s.groups) {
    if (g.chip < 1 || g.chip > static_cast<long>(s.chips.size()))
      fail("a group names an unknown chip");
    if (g.share < 0.0 || g.length < 0.0 || g.length > 1.0) fail("bad group share or length");
  }
  if (!s.runSeedGiven) s.runSeed = static_cast<long long>(s.seed % 2147483647u);
  return s;
}

// A uniform in [0, 1) from the top 53 bits.
double uniform(std::mt19937_64& bits) { return static_cast<double>(bits() >> 11) * 0x1p-53; }

FILE* create(const Settings& s, const char* name) {
  const std::string path = s.out + "/" + name;
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail("cannot write " + path + ": " + std::strerror(errno));
  return f;
}

void finish(FILE* f) {
  if (std::fclose(f) != 0) fail(std::string("write failed: ") + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard descriptor would otherwise become one of the files written below.
  if (!vorlanth::guardStandardDescriptors()) return vorlanth::diag::kWriteFailure;
  const Settings s = parseArguments(argc, argv);
  std::mt19937_64 bits(s.seed);

  FILE* f = create(s, "vorlanth.options");
  std::fprintf(f, "%ld\n", s.mode);
  finish(f);
  f = create(s, "simseed");
  std::fprintf(f, "seed\n%lld\n", s.runSeed);
  finish(f);

  // Loci spread evenly over the chromosomes, numbered within each.
  f = create(s, "chromosome.data");
  std::fprintf(f, "label chromosome marker_in_chromosome locus unused nchips");
  for (std::size_t c = 1; c <= s.chips.size(); ++c) std::fprintf(f, " chip%zu", c);
  std::fputc('\n', f);
  const long perChromosome = (s.loci + s.chromosomes - 1) / s.chromosomes;
  for (long i = 1; i <= s.loci; ++i) {
    const long chromosome = 1 + (i - 1) / perChromosome;
    const long marker = 1 + (i - 1) % perChromosome;
    std::fprintf(f, "SNP_%ld %ld %ld %ld 0 %zu", i, chromosome, marker, i, s.chips.size());
    for (const Chip& c : s.chips) std::fprintf(f, " %d", (i - 1) % c.every == 0 ? 1 : 0);
    std::fputc('\n', f);
  }
  finish(f);

  f = create(s, "chips.txt");
  std::fprintf(f, "chip unused1 unused2 unused3 unused4 read_depth error_rate\n");
  for (std::size_t c = 0; c < s.chips.size(); ++c) {
    std::fprintf(f, "%zu 0 0 0 0 %.9g %.9g\n", c + 1, s.chips[c].depth, s.chips[c].error);
  }
  finish(f);

  std::vector<double> frequency(static_cast<std::size_t>(s.loci));
  for (double& q : frequency) q = 0.05 + 0.9 * uniform(bits);
  double totalShare = 0.0;
  for (const Group& g : s.groups) totalShare += g.share;

  f = create(s, "genotypes.raw");
  std::string line;
  for (long a = 0; a < s.animals; ++a) {
    // The group by its share; the last group takes what rounding leaves.
    const double pick = uniform(bits) * totalShare;
    std::size_t g = 0;
    for (double sum = s.groups[0].share; g + 1 < s.groups.size() && pick >= sum;) {
      sum += s.groups[++g].share;
    }
    const Group& group = s.groups[g];
    const long n = static_cast<long>(static_cast<double>(s.loci) * group.length);
    char head[64];
    std::snprintf(head, sizeof head, "%10ld%10ld%10ld ", 100001 + a, group.chip, n);
    line.assign(head);
    for (long i = 0; i < n; ++i) {
      const double q = frequency[static_cast<std::size_t>(i)];
      const double u1 = uniform(bits), u2 = uniform(bits), missing = uniform(bits);
      line.push_back(missing < 0.01 ? '5' : static_cast<char>('0' + (u1 < q) + (u2 < q)));
    }
    line.push_back('\n');
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) fail("write failed");
  }
  finish(f);
  return 0;
}
