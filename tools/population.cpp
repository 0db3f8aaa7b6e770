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
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "textio/command_line.h"
#include "textio/textio.h"

namespace {

constexpr const char* kDescription =
    "Writes a run directory of generated data into DIR: vorlanth.options, simseed,\n"
    "chromosome.data, chips.txt and genotypes.raw (per-locus allele frequencies,\n"
    "Hardy-Weinberg genotypes, about 1 % missing). The same arguments give the same files.\n";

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
  long animals = 1000, loci = 50000, chromosomes = 1;
  std::int32_t mode = 2;
  std::int64_t seed = 1;
  std::int32_t runSeed = 0;
  bool runSeedGiven = false;
  bool force = false;
  std::vector<Chip> chips;
  std::vector<Group> groups;
};

// "A:B:C" into its three parts.
bool splitTriple(const std::string& text, std::string parts[3]) {
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos || text.find(':', second + 1) != std::string::npos) return false;
  parts[0] = text.substr(0, first);
  parts[1] = text.substr(first + 1, second - first - 1);
  parts[2] = text.substr(second + 1);
  return true;
}

vorlanth::OptionAction addChip(std::vector<Chip>& chips) {
  return [&chips](const std::string& text) -> std::string {
    std::string parts[3];
    if (!splitTriple(text, parts)) return "\"" + text + "\" is not DEPTH:ERROR:EVERY";
    Chip chip{};
    std::int64_t every = 0;
    std::string why = vorlanth::parseReal(parts[0], 0.0, 1e9, chip.depth);
    if (why.empty()) why = vorlanth::parseReal(parts[1], 0.0, 1.0, chip.error);
    if (why.empty()) why = vorlanth::parseInteger(parts[2], 1, 1000000, every);
    if (!why.empty()) return "in \"" + text + "\", " + why;
    chip.every = static_cast<long>(every);
    chips.push_back(chip);
    return "";
  };
}

vorlanth::OptionAction addGroup(std::vector<Group>& groups) {
  return [&groups](const std::string& text) -> std::string {
    std::string parts[3];
    if (!splitTriple(text, parts)) return "\"" + text + "\" is not CHIP:SHARE:LENGTH";
    Group group{};
    std::int64_t chip = 0;
    std::string why = vorlanth::parseInteger(parts[0], 1, 1000000, chip);
    if (why.empty()) why = vorlanth::parseReal(parts[1], 0.0, 1e9, group.share);
    if (why.empty()) why = vorlanth::parseReal(parts[2], 0.0, 1.0, group.length);
    if (!why.empty()) return "in \"" + text + "\", " + why;
    group.chip = static_cast<long>(chip);
    groups.push_back(group);
    return "";
  };
}

// The settings from the command line; false (with the exit status in `status`) when the program
// is to end at once: --help, --version or a usage error.
bool readSettings(int argc, char** argv, Settings& s, int& status) {
  const vorlanth::CommandLine command{
      "vorlanth-population",
      "",
      0,
      kDescription,
      {{"out", 0, "DIR", "the run directory to write (required); created if missing",
        vorlanth::setText(s.out)},
       {"force", 0, nullptr, "write over a run that DIR holds already", vorlanth::setFlag(s.force)},
       {"animals", 0, "N", "animals (default 1000)",
        vorlanth::setInteger<long>(s.animals, 0, 1000000000)},
       {"loci", 0, "L", "marker loci (default 50000)",
        vorlanth::setInteger<long>(s.loci, 1, 1000000)},
       {"chromosomes", 0, "C", "chromosomes the loci are spread over (default 1)",
        vorlanth::setInteger<long>(s.chromosomes, 1, 1000000)},
       {"mode", 0, "M", "chip-2 mode written to vorlanth.options (default 2)",
        vorlanth::setInteger<std::int32_t>(s.mode, INT32_MIN, INT32_MAX)},
       {"seed", 0, "S", "seed of the generator (default 1)",
        vorlanth::setInteger<std::int64_t>(s.seed, 0, INT64_MAX)},
       {"run-seed", 0, "S", "seed written to simseed (default: the generator seed)",
        [&s](const std::string& text) {
          s.runSeedGiven = true;
          return vorlanth::setInteger<std::int32_t>(s.runSeed, INT32_MIN, INT32_MAX)(text);
        }},
       {"chip", 0, "DEPTH:ERROR:EVERY",
        "a chip: mean read depth, per-read error rate, and every EVERY-th\n"
        "locus on it (from locus 1); repeat for chips 1, 2, ...\n"
        "(default 4.0:0.001:1 12.0:0.005:2 1.0:0.01:10)",
        addChip(s.chips)},
       {"group", 0, "CHIP:SHARE:LENGTH",
        "a group of animals: their chip, their share of the animals,\n"
        "and the fraction of the loci genotyped (1 = every locus);\n"
        "repeat for more groups (default 1:0.6:1 2:0.2:1 3:0.2:0.5)",
        addGroup(s.groups)}}};
  const vorlanth::ParsedCommandLine parsed = vorlanth::parseCommandLine(command, argc, argv);
  status = parsed.exitStatus;
  if (!parsed.proceed) return false;
  if (s.chips.empty()) s.chips = {{4.0, 0.001, 1}, {12.0, 0.005, 2}, {1.0, 0.01, 10}};
  if (s.groups.empty()) s.groups = {{1, 0.6, 1.0}, {2, 0.2, 1.0}, {3, 0.2, 0.5}};
  std::string why;
  if (s.out.empty()) why = "--out DIR is required";
  if (s.chromosomes > s.loci) why = "--chromosomes: more chromosomes than loci";
  for (const Group& g : s.groups) {
    if (g.chip > static_cast<long>(s.chips.size())) {
      why = "--group: chip " + std::to_string(g.chip) + " is not among the " +
            std::to_string(s.chips.size()) + " chips";
    }
  }
  if (!why.empty()) {
    status = vorlanth::usageError(command, why);
    return false;
  }
  if (!s.runSeedGiven) s.runSeed = static_cast<std::int32_t>(s.seed % 2147483647);
  return true;
}

// A uniform in [0, 1) from the top 53 bits.
double uniform(std::mt19937_64& bits) { return static_cast<double>(bits() >> 11) * 0x1p-53; }

void writeGenotypes(FILE* f, const Settings& s, std::mt19937_64& bits) {
  std::vector<double> frequency(static_cast<std::size_t>(s.loci));
  for (double& q : frequency) q = 0.05 + 0.9 * uniform(bits);
  double totalShare = 0.0;
  for (const Group& g : s.groups) totalShare += g.share;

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
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) return;
  }
}

// Writes the file at `path` with `write`; returns "" or what failed.
std::string writeFileWith(const std::string& path, const std::function<void(FILE*)>& write) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return "cannot create " + path + ": " + std::strerror(errno);
  write(f);
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) return "cannot write " + path + ": " + std::strerror(errno);
  return "";
}

// The files a run directory holds: the five inputs and the simulator's output.
constexpr const char* kRunFiles[] = {"vorlanth.options", "simseed",       "chromosome.data",
                                     "chips.txt",        "genotypes.raw", "sequences.readdepth"};

// Creates the folder (and its parents) unless it exists. A folder that holds a run already is
// refused unless `force`; then its sequences.readdepth, which belongs to the inputs about to be
// replaced, is removed. Returns "" or why the folder cannot be used.
std::string prepareFolder(const std::string& folder, bool force) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return "cannot create the folder " + folder + ": " + error.message();
  for (const char* name : kRunFiles) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path))) continue;
    if (!force) {
      return folder + " holds a run already (" + name + "); --force writes over it";
    }
    if (std::string_view(name) == "sequences.readdepth" && !std::filesystem::remove(path, error)) {
      return "cannot remove " + path.string() + ": " + error.message();
    }
  }
  return "";
}

std::string writeRun(const Settings& s) {
  std::mt19937_64 bits(s.seed);
  const std::pair<const char*, std::function<void(FILE*)>> files[] = {
      {"vorlanth.options", [&](FILE* f) { std::fprintf(f, "%d\n", s.mode); }},
      {"simseed", [&](FILE* f) { std::fprintf(f, "seed\n%d\n", s.runSeed); }},
      // Loci spread evenly over the chromosomes, numbered within each.
      {"chromosome.data",
       [&](FILE* f) {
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
       }},
      {"chips.txt",
       [&](FILE* f) {
         std::fprintf(f, "chip unused1 unused2 unused3 unused4 read_depth error_rate\n");
         for (std::size_t c = 0; c < s.chips.size(); ++c) {
           std::fprintf(f, "%zu 0 0 0 0 %.9g %.9g\n", c + 1, s.chips[c].depth, s.chips[c].error);
         }
       }},
      {"genotypes.raw", [&](FILE* f) { writeGenotypes(f, s, bits); }},
  };
  for (const auto& [name, write] : files) {
    const std::string why = writeFileWith(s.out + "/" + name, write);
    if (!why.empty()) return why;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard descriptor would otherwise become one of the files written below.
  if (!vorlanth::guardStandardDescriptors()) return vorlanth::diag::kWriteFailure;
  Settings s;
  int status = 0;
  if (!readSettings(argc, argv, s, status)) return status;
  std::string why = prepareFolder(s.out, s.force);
  if (why.empty()) why = writeRun(s);
  if (!why.empty()) {
    std::fprintf(stderr, "vorlanth-population: %s\n", why.c_str());
    return 1;
  }
  return 0;
}
