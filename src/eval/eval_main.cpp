// vorlanth-eval's run: read the run and the lists, then per block of loci the result and the
// run's record files, tally, and write the report, the tables and the page.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "eval/eval.h"
#include "eval/tallies.h"
#include "finished/finished_run.h"
#include "textio/command_line.h"
#include "textio/textio.h"

namespace vorlanth::eval {

namespace {

// Units of the outputs: the tables and the page.
constexpr int kTableUnit = 73;
constexpr int kPageUnit = 74;

constexpr const char* kDescription =
    "Scores RESULT, an imputation or peeling result, against the truth of the run it came from\n"
    "(in DIR, by default the current directory): the genotypes of genotypes.raw (ALT copies; the\n"
    "loci of missing genotypes, \"5\", and those beyond an animal's record are not scored), the\n"
    "chips, the read depth of every animal-locus in sequences.readdepth, and the animal and\n"
    "site tables when present. RESULT is a VCF/BCF with GT, DS or GP (samples matched by name,\n"
    "sites by ID or by chromosome and position) or a text matrix: per line an animal (name or\n"
    "id) and one ALT dosage or three genotype probabilities per locus, loci in map order.\n"
    "Reports genotype concordance (overall and by true genotype), non-reference discordance,\n"
    "the missing share, dosage r^2 (per locus averaged, and pooled by minor allele frequency\n"
    "bin of the truth, each locus counting its minor allele), IQS, and the figures per animal,\n"
    "chip and read depth; unmatched samples and sites are counted and reported, and a result\n"
    "without DS or GP is named one of hard calls. Refused: a DS outside 0..2, a GP value\n"
    "outside 0..1, GP summing to more than 0.02 from 1, a GT allele the site lacks, a result\n"
    "cut short, and a result that scores nothing.\n";

constexpr const char* kExitStatus =
    "Exit status: 0 when scored, 2 for a usage error (also a VCF result in a build without\n"
    "htslib), the diagnostic number when a file cannot be read or does not fit the run.\n";

struct Options {
  std::string run;
  std::string result;
  std::string samples;
  std::string loci;
  std::string tsv;
  std::string svg;
  std::vector<double> edges = defaultFrequencyEdges();
  std::int64_t memoryMiB = 1024;
  std::int64_t blockLoci = 0;  // 0: from memoryMiB
  int threads = availableProcessors();
  RunView::Match match = RunView::Match::nameOrId;
  bool regionGiven = false;  // --region: score only its loci
  Region region;
  std::string tallies;             // --tallies FILE
  std::vector<std::string> merge;  // --merge FILE, in the order given
};

// "A B C" fields of a genotype record head, columns 1-10, 11-20, 21-30.
std::int32_t headField(std::string_view line, std::size_t column, const TextStream& stream) {
  std::string_view field = line.substr(std::min(column, line.size()), 10);
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  std::int32_t value = 0;
  const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || error != std::errc() || stop != field.data() + field.size()) {
    stopRun(diag::kConversion, stream, lineOf(stream));
  }
  return value;
}

RunView viewOf(const FinishedRun& run) {
  RunView view;
  if (!run.animals.empty()) {
    for (const AnimalEntry& animal : run.animals) {
      view.animalIds.push_back(animal.id);
      view.animalChips.push_back(animal.chip);
      view.animalNames.push_back(animal.name);
    }
  } else {
    TextStream genotypes = openExisting(runfile::kGenotypes, runFileName(runfile::kGenotypes));
    std::string_view line;
    while (readRecord(genotypes, line)) {
      const std::int32_t id = headField(line, 0, genotypes);
      view.animalIds.push_back(id);
      view.animalChips.push_back(headField(line, 10, genotypes));
      view.animalNames.push_back(std::to_string(id));
    }
  }
  for (std::size_t a = 0; a < view.animalNames.size(); ++a) {
    view.animalByName.emplace(view.animalNames[a], static_cast<std::int32_t>(a));
  }
  for (std::size_t a = 0; a < view.animalIds.size(); ++a) {
    view.animalById.emplace(std::to_string(view.animalIds[a]), static_cast<std::int32_t>(a));
  }
  view.realAlleles = !run.sites.empty();
  for (std::size_t l = 0; l < run.loci.size(); ++l) {
    if (view.realAlleles) {
      const SiteEntry& site = run.sites[l];
      view.chrom.push_back(site.chromosome);
      view.pos.push_back(site.position);
      view.id.push_back(site.id);
      view.ref.push_back(site.ref);
      view.alt.push_back(site.alt);
    } else {
      const MarkerLocus& locus = run.loci[l];
      view.chrom.push_back(std::to_string(locus.chromosome));
      view.pos.push_back(locus.fifthValue > 0 ? locus.fifthValue : locus.markerNumber);
      view.id.push_back(locus.label);
      view.ref.emplace_back();
      view.alt.emplace_back();
    }
  }
  // An id or a place that two loci share matches neither.
  std::unordered_map<std::string, std::int32_t> idCount, placeCount;
  for (std::size_t l = 0; l < view.id.size(); ++l) {
    const auto locus = static_cast<std::int32_t>(l);
    const std::string place = view.chrom[l] + "\t" + std::to_string(view.pos[l]);
    if (view.id[l] != "." && !view.id[l].empty() && ++idCount[view.id[l]] == 1) {
      view.locusById.emplace(view.id[l], locus);
    }
    if (++placeCount[place] == 1) view.locusByPlace.emplace(place, locus);
  }
  for (const auto& [id, count] : idCount) {
    if (count > 1) view.locusById.erase(id);
  }
  for (const auto& [place, count] : placeCount) {
    if (count > 1) view.locusByPlace.erase(place);
  }
  return view;
}

// The lines of a list file, blanks around each dropped, empty lines skipped.
std::vector<std::string> listLines(const std::string& path) {
  std::vector<std::string> lines;
  TextStream stream = openExisting(-1, path);
  std::string_view line;
  while (readRecord(stream, line)) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

[[noreturn]] void refuseListLine(const std::string& path, std::size_t index,
                                 const std::string& entry, const char* what) {
  stopRun(diag::kListEntry, FileName{-1, path},
          "  \"" + shownText(entry) + "\" (entry " + std::to_string(index + 1) + ") names no " +
              what + " of the run\n");
}

std::vector<std::int32_t> chooseAnimals(const Options& options, const RunView& view) {
  std::vector<std::int32_t> chosen;
  if (options.samples.empty()) {
    for (std::size_t a = 0; a < view.animalNames.size(); ++a) {
      chosen.push_back(static_cast<std::int32_t>(a));
    }
    return chosen;
  }
  std::vector<char> taken(view.animalNames.size(), 0);
  const std::vector<std::string> lines = listLines(options.samples);
  if (lines.empty()) {
    stopRun(diag::kResultScoresNothing, FileName{-1, options.samples},
            "  --samples lists no animal: nothing would be scored\n");
  }
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::int32_t found = findAnimal(view, lines[k], options.samples);
    if (found < 0) refuseListLine(options.samples, k, lines[k], "animal");
    taken[static_cast<std::size_t>(found)] = 1;
  }
  for (std::size_t a = 0; a < taken.size(); ++a) {
    if (taken[a]) chosen.push_back(static_cast<std::int32_t>(a));
  }
  return chosen;
}

std::vector<char> chooseLoci(const Options& options, const RunView& view) {
  const std::size_t loci = view.id.size();
  if (options.loci.empty()) return std::vector<char>(loci, 1);
  std::vector<char> chosen(loci, 0);
  std::unordered_map<std::string, std::int32_t> byId;
  for (std::size_t l = 0; l < loci; ++l) byId.emplace(view.id[l], static_cast<std::int32_t>(l));
  const std::vector<std::string> lines = listLines(options.loci);
  if (lines.empty()) {
    stopRun(diag::kResultScoresNothing, FileName{-1, options.loci},
            "  --loci lists no locus: nothing would be scored\n");
  }
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto found = byId.find(lines[k]);
    std::int64_t number = 0;
    if (found != byId.end()) {
      chosen[static_cast<std::size_t>(found->second)] = 1;
    } else if (parseInteger(lines[k], 1, static_cast<std::int64_t>(loci), number).empty()) {
      chosen[static_cast<std::size_t>(number - 1)] = 1;
    } else {
      refuseListLine(options.loci, k, lines[k], "locus");
    }
  }
  return chosen;
}

// The truth of a block of loci as the tally reads it, from the run's record files.
struct TruthBlock {
  // [slot * width + column]: the true genotype (0-2) in the low two bits and the read depth bin
  // above them, kSkip where nothing is scored (a missing truth, a locus beyond the record or
  // outside --loci).
  std::vector<std::uint8_t> codes;
  std::vector<std::int64_t> altAlleles, alleles;  // per column, over every animal of the run
  std::int64_t truthMissing = 0;                  // scored animal-loci
};
constexpr std::uint8_t kSkip = 3;

void readTruth(const FinishedRun& run, const std::vector<std::int32_t>& slotOf,
               const std::vector<char>& scoredLoci, std::int32_t first, std::int32_t last,
               std::size_t slots, TruthBlock& truth) {
  const auto width = static_cast<std::size_t>(last - first);
  truth.codes.assign(slots * width, kSkip);
  truth.altAlleles.assign(width, 0);
  truth.alleles.assign(width, 0);
  truth.truthMissing = 0;
  std::int64_t* const altAlleles = truth.altAlleles.data() - first;
  std::int64_t* const alleles = truth.alleles.data() - first;
  RunRecords records = openRunRecords(run);
  while (nextRecordPair(run, records)) {
    const auto animal = static_cast<std::size_t>(records.recordsRead - 1);
    const std::int32_t n = std::min(records.codes.head.genotypeCount, last);
    const char* genotypes = records.genotypeBuffer.data();
    const char* codes = records.codes.codes.data();
    const std::int32_t slot = animal < slotOf.size() ? slotOf[animal] : -1;
    if (slot < 0) {
      for (std::int32_t locus = first; locus < n; ++locus) {
        const char g = genotypes[locus];
        if (g < '0' || g > '2') continue;
        altAlleles[locus] += g - '0';
        alleles[locus] += 2;
      }
      continue;
    }
    std::uint8_t* const out = truth.codes.data() + static_cast<std::size_t>(slot) * width;
    for (std::int32_t locus = first; locus < n; ++locus) {
      const char g = genotypes[locus];
      const bool scored = scoredLoci[static_cast<std::size_t>(locus)] != 0;
      if (g < '0' || g > '2') {
        if (scored) ++truth.truthMissing;
        continue;
      }
      altAlleles[locus] += g - '0';
      alleles[locus] += 2;
      if (!scored) continue;
      const int depth = countOf(codes[2 * locus]) + countOf(codes[2 * locus + 1]);
      out[locus - first] = static_cast<std::uint8_t>((g - '0') | depthBin(depth) << 2);
    }
  }
  finishRunRecords(run, records);
}

// The sums of one tally as the tally's inner loop gathers them: the rest of `Counts` follows
// from these (the true dosage sums from the table's rows, sxy from the dosage sums by truth, the
// probabilities of 0 copies from those of 1 and 2), so that each animal-locus adds five numbers
// where `addCall` adds eleven.
struct Gathered {
  std::int64_t missing = 0;
  std::array<std::int64_t, 9> table{};  // [true * 3 + called]
  struct ByTruth {
    std::int64_t sy = 0, p1 = 0, p2 = 0;
  };
  std::array<ByTruth, 3> byTruth{};
  std::int64_t syy = 0;
};

inline void gather(Gathered& into, int truth, const Call& call) {
  if (call.dosage == kNoCall) {
    ++into.missing;
    return;
  }
  const auto t = static_cast<std::size_t>(truth);
  ++into.table[t * 3 + call.genotype];
  const std::int64_t y = call.dosage;
  Gathered::ByTruth& sums = into.byTruth[t];
  sums.sy += y;
  sums.p1 += call.p1;
  sums.p2 += call.p2;
  into.syy += y * y;
}

template <typename Sum>
void addGathered(TallyOf<Sum>& into, const Gathered& from) {
  into.missing += from.missing;
  for (std::size_t t = 0; t < 3; ++t) {
    std::int64_t n = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      into.table[t][c] += from.table[t * 3 + c];
      n += from.table[t * 3 + c];
    }
    const auto x = static_cast<std::int64_t>(t);
    const Gathered::ByTruth& sums = from.byTruth[t];
    into.sx += x * n;
    into.sxx += x * x * n;
    into.sy += sums.sy;
    into.sxy += x * sums.sy;
    into.probability[t][0] += kUnit * n - sums.p1 - sums.p2;
    into.probability[t][1] += sums.p1;
    into.probability[t][2] += sums.p2;
  }
  into.syy += from.syy;
}

// Counts of hard calls by [true genotype * 4 + called code] (code kHardMissing: no call). A
// tally of hard calls adds one count a cell, and its sums follow from the counts as `gather`
// would have added them call by call. (Row 3, kSkip, counts the cells that are not scored and
// is never read: counting them costs less than a branch.)
using HardCounts = std::array<std::int64_t, 16>;

void addHardCounts(Gathered& into, const HardCounts& counts) {
  const std::array<Call, 4>& hard = hardCalls();
  for (std::size_t t = 0; t < 3; ++t) {
    into.missing += counts[t * 4 + kHardMissing];
    Gathered::ByTruth& sums = into.byTruth[t];
    for (std::size_t c = 0; c < 3; ++c) {
      const std::int64_t n = counts[t * 4 + c];
      const Call& call = hard[c];
      const std::int64_t y = call.dosage;
      into.table[t * 3 + call.genotype] += n;
      sums.sy += n * y;
      sums.p1 += n * call.p1;
      sums.p2 += n * call.p2;
      into.syy += n * y * y;
    }
  }
}

// What one tally thread gathers beside the animals of its range.
struct TallyPart {
  std::vector<Gathered> loci;  // per column of the block
  std::array<Tally, kDepthBinNames.size()> depths{};
  std::vector<HardCounts> hardLoci;  // per column, for a result of hard calls
};

// Loci a tile: the tile's locus sums stay in the cache while the animals pass over it.
constexpr std::size_t kTileLoci = 128;

// Tallies the scored animals from..to-1 of a block into their own sums and into `part`;
// callAt(cell) is the call of a cell of the block's store.
template <typename CallAt>
void tallySlots(std::size_t from, std::size_t to, std::size_t width, CallAt callAt,
                const std::vector<std::uint8_t>& truth, std::vector<Gathered>& animals,
                TallyPart& part) {
  part.loci.assign(width, Gathered{});
  part.depths = {};
  for (std::size_t tile = 0; tile < width; tile += kTileLoci) {
    const std::size_t end = std::min(tile + kTileLoci, width);
    // 64-bit sums over one tile of the range's animals, widened at its end: a squared dosage is
    // at most 4 x 10^8, so 128 loci of up to 10^8 animals stay below 2^63.
    std::array<Gathered, kDepthBinNames.size()> depths{};
    for (std::size_t slot = from; slot < to; ++slot) {
      const std::size_t row = slot * width;
      const std::uint8_t* codes = truth.data() + row;
      Gathered& animal = animals[slot];
      for (std::size_t column = tile; column < end; ++column) {
        const std::uint8_t code = codes[column];
        if ((code & 3) == kSkip) continue;
        const int genotype = code & 3;
        const Call& call = callAt(row + column);
        gather(part.loci[column], genotype, call);
        gather(animal, genotype, call);
        gather(depths[code >> 2], genotype, call);
      }
    }
    for (std::size_t d = 0; d < depths.size(); ++d) addGathered(part.depths[d], depths[d]);
  }
}

// tallySlots for a result of hard calls, `calls` the block's codes (indices into hardCalls()).
void tallyHardSlots(std::size_t from, std::size_t to, std::size_t width,
                    const std::uint8_t* calls, const std::vector<std::uint8_t>& truth,
                    std::vector<Gathered>& animals, TallyPart& part) {
  part.loci.assign(width, Gathered{});
  part.depths = {};
  part.hardLoci.assign(width, HardCounts{});
  for (std::size_t tile = 0; tile < width; tile += kTileLoci) {
    const std::size_t end = std::min(tile + kTileLoci, width);
    // Two sets of the animal's and the depths' counts, for even and odd columns: most cells
    // add to the same count as the cell before, and one set would wait on its own last add.
    std::array<std::array<HardCounts, kDepthBinNames.size()>, 2> depths{};
    for (std::size_t slot = from; slot < to; ++slot) {
      const std::size_t row = slot * width;
      const std::uint8_t* codes = truth.data() + row;
      const std::uint8_t* called = calls + row;
      std::array<HardCounts, 2> animal{};
      const auto count = [&](std::size_t column, std::size_t set) {
        const unsigned code = codes[column];
        const std::size_t at = (code & 3u) * 4 + (called[column] & 3u);
        ++part.hardLoci[column][at];
        ++animal[set][at];
        ++depths[set][code >> 2][at];
      };
      std::size_t column = tile;
      for (; column + 2 <= end; column += 2) {
        count(column, 0);
        count(column + 1, 1);
      }
      if (column < end) count(column, 0);
      addHardCounts(animals[slot], animal[0]);
      addHardCounts(animals[slot], animal[1]);
    }
    for (std::size_t d = 0; d < kDepthBinNames.size(); ++d) {
      Gathered sums;
      addHardCounts(sums, depths[0][d]);
      addHardCounts(sums, depths[1][d]);
      addGathered(part.depths[d], sums);
    }
  }
  for (std::size_t column = 0; column < width; ++column) {
    addHardCounts(part.loci[column], part.hardLoci[column]);
  }
}

void writeWhole(int unit, const std::string& path, std::string_view bytes) {
  FileReplacement file = beginReplacement(unit, path);
  writeReplacement(file, bytes);
  commitReplacement(file);
}

constexpr std::array<const char*, 6> kTableNames = {"summary.tsv",  "by_bin.tsv",   "by_animal.tsv",
                                                    "by_locus.tsv", "by_depth.tsv", "by_chip.tsv"};

// The page: --svg, else vorlanth-eval.svg in the run directory.
std::string pagePath(const Options& options, const FinishedRun& run) {
  return options.svg.empty() ? run.directory + "/vorlanth-eval.svg" : options.svg;
}

// No output may be a file the program reads: a run file, the result or a list (through a link
// or another spelling of the name as well). Checked before anything is read or written.
void refuseOutputsOverInputs(const Options& options, const FinishedRun& run,
                             const std::string& page) {
  std::vector<FileName> outputs = {FileName{kPageUnit, page}};
  if (!options.tsv.empty()) {
    for (const char* name : kTableNames) outputs.push_back({kTableUnit, options.tsv + "/" + name});
  }
  if (!options.tallies.empty()) outputs.push_back({kTalliesUnit, options.tallies});
  std::vector<FileName> inputs = {FileName{-1, options.result}};
  for (const std::string& tallies : options.merge) inputs.push_back({-1, tallies});
  if (!options.samples.empty()) inputs.push_back({-1, options.samples});
  if (!options.loci.empty()) inputs.push_back({-1, options.loci});
  for (const FileName& output : outputs) {
    refuseOutputOverRun(run, output);
    refuseOutputOverInput(output, inputs);
  }
}

// The folder of --tsv, made when it does not exist (its parent must).
void makeTableFolder(const std::string& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) return;
  if (::mkdir(folder.c_str(), 0777) != 0) stopRun(diag::kOpenFailure, FileName{kTableUnit, folder});
}

// Stop 94 once the first pass has matched the result: a result that holds no scored animal or no
// scored locus would report figures of nothing.
void requireSomeAnimal(const Options& options, const Scores& scores,
                       const std::vector<std::int32_t>& scoredAnimals,
                       const std::vector<char>& heldAnimals) {
  const bool anyAnimal = std::any_of(scoredAnimals.begin(), scoredAnimals.end(), [&](auto a) {
    return heldAnimals[static_cast<std::size_t>(a)] != 0;
  });
  if (!anyAnimal) {
    stopRun(diag::kResultScoresNothing, FileName{-1, options.result},
            "  no sample of the result is a scored animal of the run (" +
                std::to_string(scores.unmatchedSamples) + " samples unmatched" +
                (options.samples.empty() ? std::string() : ", against --samples") + ")\n");
  }
}

// Known once the whole result has been read: read in order, after the last block.
void requireSomeLocus(const Options& options, const Scores& scores,
                      const std::vector<char>& scoredLoci, const std::vector<char>& heldLoci) {
  bool anyLocus = false;
  for (std::size_t l = 0; l < heldLoci.size() && !anyLocus; ++l) {
    anyLocus = heldLoci[l] != 0 && scoredLoci[l] != 0;
  }
  if (!anyLocus) {
    stopRun(diag::kResultScoresNothing, FileName{-1, options.result},
            "  no site of the result is a scored locus of the run (" +
                std::to_string(scores.unmatchedSites) + " sites unmatched" +
                (options.loci.empty() ? std::string() : ", against --loci") + ")\n");
  }
}

// The result is read from its start more than once (its kind, then its records; a pass per
// block unless it is read in order), which a pipe cannot give: the second read would see what
// the first left, and the score would be of part of the result.
void refusePipeResult(const std::string& path) {
  if (isPipe(path)) {
    stopRun(diag::kRewindFailure, FileName{-1, path},
            "  the result is read from its start more than once and must be a regular file: a "
            "pipe or socket cannot be read again\n");
  }
}

void writeOutputs(const Options& options, const FinishedRun& run, const RunView& view,
                  const Scores& scores, const ReportContext& context);

// The figures' tables, sized for the frequency bins, the chips, the scored animals and the loci.
Scores emptyScores(const Options& options, const FinishedRun& run, std::size_t scoredAnimals,
                   std::size_t lociCount, const std::vector<char>& scoredLoci) {
  Scores scores;
  sizeBins(scores, options.edges.size());
  scores.byChip.resize(static_cast<std::size_t>(std::max(run.map.chipCount, 0)));
  scores.byAnimal.resize(scoredAnimals);
  scores.loci.resize(lociCount);
  for (std::size_t l = 0; l < scores.loci.size(); ++l) scores.loci[l].scored = scoredLoci[l] != 0;
  return scores;
}

// The slot of each animal of the run among the scored animals, or -1.
std::vector<std::int32_t> slotsOf(const RunView& view,
                                  const std::vector<std::int32_t>& scoredAnimals) {
  std::vector<std::int32_t> slotOf(view.animalNames.size(), -1);
  for (std::size_t s = 0; s < scoredAnimals.size(); ++s) {
    slotOf[static_cast<std::size_t>(scoredAnimals[s])] = static_cast<std::int32_t>(s);
  }
  return slotOf;
}

// Loci per block: a Call and a truth code per scored animal, a Tally per locus and the locus
// counts of each tally thread, as many as --memory holds (or --block-loci), within the span.
std::int32_t lociPerBlock(const Options& options, std::size_t scoredAnimals, int threads,
                          std::int32_t spanFrom, std::int32_t spanTo) {
  const std::int64_t perLocus =
      static_cast<std::int64_t>(scoredAnimals * (sizeof(Call) + 1) + sizeof(Tally) +
                                static_cast<std::size_t>(threads) * sizeof(Gathered));
  const std::int64_t budget = options.memoryMiB << 20;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(options.blockLoci > 0 ? options.blockLoci : budget / perLocus, 1,
                               std::max<std::int32_t>(spanTo - spanFrom, 1)));
}

// The result of a block, left uninitialised: the reader fills every cell, and a whole pass to
// set them first took a fifth of the time on large runs. Call is an implicit-lifetime type, so
// the memory holds Calls once written. A result of hard calls alone takes a byte a cell instead.
struct ResultStore {
  std::unique_ptr<void, void (*)(void*)> memory{nullptr, std::free};
  BlockStore store;

  void allocate(std::size_t cells, bool hard) {
    memory.reset();
    memory.reset(std::malloc(std::max<std::size_t>(cells * (hard ? 1 : sizeof(Call)), 1)));
    if (memory == nullptr) throw std::bad_alloc();
    store = hard ? BlockStore{nullptr, static_cast<std::uint8_t*>(memory.get())}
                 : BlockStore{static_cast<Call*>(memory.get()), nullptr};
  }
};

// Loci [first, last) of the result on this thread, the run's record files beside it on
// another: neither needs the other until the tally. In a pass per block, a result that turns
// out not to hold hard calls alone is read again into Calls, this block and the rest; read in
// order, the block cannot be read again, and the answer goes to the caller.
BlockRead readBlock(ResultReader& result, const FinishedRun& run,
                    const std::vector<std::int32_t>& slotOf, const std::vector<char>& scoredLoci,
                    std::size_t scoredAnimals, int threads, bool inOrder, std::int32_t first,
                    std::int32_t last, std::size_t cells, ResultStore& store, Scores& scores,
                    std::vector<char>& heldLoci, std::vector<char>& heldAnimals,
                    TruthBlock& truth) {
  BlockRead outcome = BlockRead::kWhole;
  const auto readResult = [&] {
    outcome = result.read(first, last, store.store, scores, heldLoci, heldAnimals);
  };
  const auto readRun = [&] {
    readTruth(run, slotOf, scoredLoci, first, last, scoredAnimals, truth);
  };
  runTasks(threads > 1 ? 2 : 1, [&](std::size_t task) {
    if (task == 0) readResult();
    if (task == 1 || threads == 1) readRun();
  });
  if (outcome == BlockRead::kNotHard && !inOrder) {
    store.allocate(cells, false);
    outcome = result.read(first, last, store.store, scores, heldLoci, heldAnimals);
  }
  return outcome;
}

// The block's allele counts of the truth, over every animal of the run, into its loci's rows.
void addTruthAlleles(Scores& scores, const TruthBlock& truth, std::int32_t first,
                     std::int32_t last) {
  scores.truthMissing += truth.truthMissing;
  for (std::int32_t locus = first; locus < last; ++locus) {
    LocusRow& row = scores.loci[static_cast<std::size_t>(locus)];
    row.altAlleles += truth.altAlleles[static_cast<std::size_t>(locus - first)];
    row.alleles += truth.alleles[static_cast<std::size_t>(locus - first)];
  }
}

// The block's tally on the parts' threads, each an equal range of scored animals.
void tallyBlock(const BlockStore& store, const TruthBlock& truth, std::size_t width,
                std::vector<Gathered>& animalSums, std::vector<TallyPart>& tallies) {
  const std::size_t animals = animalSums.size();
  const std::size_t parts = tallies.size();
  runTasks(parts, [&](std::size_t part) {
    const std::size_t from = animals * part / parts;
    const std::size_t to = animals * (part + 1) / parts;
    if (store.calls != nullptr) {
      const Call* const calls = store.calls;
      tallySlots(
          from, to, width, [calls](std::size_t cell) -> const Call& { return calls[cell]; },
          truth.codes, animalSums, tallies[part]);
    } else {
      tallyHardSlots(from, to, width, store.hard, truth.codes, animalSums, tallies[part]);
    }
  });
}

// The parts' tallies of loci [first, last) added together (integer sums: the same in any
// order, and added in the order of the parts), and each scored locus's figures finished.
void finishBlock(const Options& options, const std::vector<TallyPart>& tallies, std::int32_t first,
                 std::int32_t last, Scores& scores, std::vector<LocusTally>& locusTallies) {
  for (const TallyPart& part : tallies) {
    for (std::size_t d = 0; d < kDepthBinNames.size(); ++d) {
      addTally(scores.byDepth[d], part.depths[d]);
    }
  }
  for (std::int32_t locus = first; locus < last; ++locus) {
    LocusRow& row = scores.loci[static_cast<std::size_t>(locus)];
    if (!row.scored) continue;
    Tally tally;
    for (const TallyPart& part : tallies) {
      addGathered(tally, part.loci[static_cast<std::size_t>(locus - first)]);
    }
    finishLocus(scores, options.edges, row, tally);
    if (!options.tallies.empty()) locusTallies.push_back({locus, tally});
  }
}

// The animals' sums into their tallies and their chips', and the scored animals and loci that
// the result does not hold.
void finishAnimalsAndAbsences(const RunView& view, const std::vector<std::int32_t>& scoredAnimals,
                              const std::vector<char>& scoredLoci,
                              const std::vector<Gathered>& animalSums,
                              const std::vector<char>& heldAnimals,
                              const std::vector<char>& heldLoci, Scores& scores) {
  for (std::size_t s = 0; s < scoredAnimals.size(); ++s) {
    addGathered(scores.byAnimal[s], animalSums[s]);
    const auto animal = static_cast<std::size_t>(scoredAnimals[s]);
    const std::int32_t chip = view.animalChips[animal];
    if (chip >= 1 && static_cast<std::size_t>(chip) <= scores.byChip.size()) {
      addTally(scores.byChip[static_cast<std::size_t>(chip - 1)], scores.byAnimal[s]);
    }
    if (!heldAnimals[animal]) ++scores.absentAnimals;
  }
  for (std::size_t l = 0; l < heldLoci.size(); ++l) {
    if (scoredLoci[l] && !heldLoci[l]) ++scores.absentLoci;
  }
}

// What a score of the result gathers before its outputs.
struct Scored {
  Scores scores;
  std::vector<char> heldLoci, heldAnimals;
  std::vector<LocusTally> locusTallies;  // for --tallies, the scored loci in map order
};

// How the result is read: once over the blocks where the reader can (a VCF/BCF), unless it
// proved not to be in locus order; into a store of Calls from the start once a result read in
// order proved not to hold the hard calls its header promised.
struct ReadPlan {
  bool inOrder = true;
  bool callsStore = false;
};

// The result scored block by block, or, read in order, the answer that changes the plan (the
// blocks scored so far then count for nothing).
BlockRead scoreBlocks(const Options& options, const FinishedRun& run, const RunView& view,
                      const std::vector<std::int32_t>& scoredAnimals,
                      const std::vector<char>& scoredLoci,
                      const std::vector<std::int32_t>& slotOf, ReadPlan plan, Scored& scored) {
  const std::unique_ptr<ResultReader> result =
      looksLikeVcf(options.result) ? openVcfResult(options.result, view, slotOf, options.threads)
                                   : openTextMatrix(options.result, view, slotOf);
  const auto lociCount = static_cast<std::int32_t>(view.id.size());
  scored.scores = emptyScores(options, run, scoredAnimals.size(),
                              static_cast<std::size_t>(lociCount), scoredLoci);
  Scores& scores = scored.scores;
  scored.locusTallies.clear();
  const int threads = std::max(options.threads, 1);
  // The blocks span the loci from the first scored to the last: with --region a chromosome's
  // own, in one pass where its loci fit, instead of the whole map's.
  std::int32_t spanFrom = 0, spanTo = lociCount;
  if (options.regionGiven) scoredSpan(scoredLoci, spanFrom, spanTo);
  const std::int32_t blockLoci =
      lociPerBlock(options, scoredAnimals.size(), threads, spanFrom, spanTo);
  const bool inOrder = plan.inOrder && result->readInOrder(spanFrom, spanTo);
  scored.heldLoci.assign(static_cast<std::size_t>(lociCount), 0);
  scored.heldAnimals.assign(view.animalNames.size(), 0);
  const std::size_t cells = scoredAnimals.size() * static_cast<std::size_t>(blockLoci);
  ResultStore store;
  store.allocate(cells, !plan.callsStore && result->hardCallsOnly());
  TruthBlock truth;
  std::vector<Gathered> animalSums(scoredAnimals.size());
  // The tally's threads take equal ranges of scored animals.
  const std::size_t parts =
      std::clamp<std::size_t>(scoredAnimals.size(), 1, static_cast<std::size_t>(threads));
  std::vector<TallyPart> tallies(parts);
  for (std::int32_t first = spanFrom; first < spanTo; first += blockLoci) {
    const std::int32_t last = std::min(first + blockLoci, spanTo);
    const BlockRead outcome =
        readBlock(*result, run, slotOf, scoredLoci, scoredAnimals.size(), threads, inOrder, first,
                  last, cells, store, scores, scored.heldLoci, scored.heldAnimals, truth);
    if (outcome != BlockRead::kWhole) return outcome;
    if (first == spanFrom) requireSomeAnimal(options, scores, scoredAnimals, scored.heldAnimals);
    addTruthAlleles(scores, truth, first, last);
    tallyBlock(store.store, truth, static_cast<std::size_t>(last - first), animalSums, tallies);
    finishBlock(options, tallies, first, last, scores, scored.locusTallies);
  }
  requireSomeLocus(options, scores, scoredLoci, scored.heldLoci);
  finishAnimalsAndAbsences(view, scoredAnimals, scoredLoci, animalSums, scored.heldAnimals,
                           scored.heldLoci, scores);
  return BlockRead::kWhole;
}

int evaluate(const Options& options) {
  const FinishedRun run = readFinishedRun(options.run);
  refuseOutputsOverInputs(options, run, pagePath(options, run));
  refusePipeResult(options.result);
  RunView view = viewOf(run);
  view.match = options.match;
  const std::vector<std::int32_t> scoredAnimals = chooseAnimals(options, view);
  std::vector<char> scoredLoci = chooseLoci(options, view);
  if (options.regionGiven) {
    restrictToRegion(options.region, view, scoredLoci,
                     run.directory + "/" + std::string(runFileName(runfile::kMap)));
  }
  const std::vector<std::int32_t> slotOf = slotsOf(view, scoredAnimals);
  Scored scored;
  ReadPlan plan;
  for (BlockRead outcome = BlockRead::kNotHard; outcome != BlockRead::kWhole;) {
    outcome = scoreBlocks(options, run, view, scoredAnimals, scoredLoci, slotOf, plan, scored);
    if (outcome == BlockRead::kOutOfOrder) plan.inOrder = false;
    if (outcome == BlockRead::kNotHard) plan.callsStore = true;
  }
  const Scores& scores = scored.scores;

  ReportContext context;
  context.resultPath = options.result;
  context.runDirectory = run.directory;
  context.edges = options.edges;
  context.scoredAnimals = scoredAnimals;
  context.scoredLoci = std::count(scoredLoci.begin(), scoredLoci.end(), 1);
  if (!options.tallies.empty()) {
    writeWhole(kTalliesUnit, options.tallies,
               talliesText(scores, scored.locusTallies, view, context, scored.heldLoci,
                           scored.heldAnimals));
  }
  writeOutputs(options, run, view, scores, context);
  return 0;
}

// The merge of tallies files: the outputs of one score of all the loci they hold.
int mergeScores(Options options) {
  const FinishedRun run = readFinishedRun(options.run);
  refuseOutputsOverInputs(options, run, pagePath(options, run));
  const RunView view = viewOf(run);
  ReportContext context;
  const Scores scores = mergeTallies(options.merge, view, run.map.chipCount, context);
  for (std::size_t k = 0; k < options.merge.size(); ++k) {
    context.resultPath += (k == 0 ? "merged tallies " : " ") + options.merge[k];
  }
  context.runDirectory = run.directory;
  options.edges = context.edges;
  writeOutputs(options, run, view, scores, context);
  return 0;
}

void writeOutputs(const Options& options, const FinishedRun& run, const RunView& view,
                  const Scores& scores, const ReportContext& context) {
  const std::string page = pagePath(options, run);
  if (!options.tsv.empty()) {
    makeTableFolder(options.tsv);
    const std::string folder = options.tsv + "/";
    const std::array<std::string, kTableNames.size()> tables = {
        summaryTable(scores),
        binTable(scores, options.edges),
        animalTable(scores, view, context),
        locusTable(scores, view, options.edges),
        depthTable(scores),
        chipTable(scores)};
    for (std::size_t t = 0; t < tables.size(); ++t) {
      writeWhole(kTableUnit, folder + kTableNames[t], tables[t]);
    }
  }
  // The report before the page: a page that cannot be written costs nothing else.
  const std::string text = textReport(scores, view, context);
  if (writeAll(STDOUT_FILENO, text) != text.size()) stopRun(diag::kWriteFailure, consoleStream());
  try {
    writeWhole(kPageUnit, page, svgPage(scores, context));
  } catch (RunStop& stop) {
    stop.context += "  the report above is whole; --svg FILE writes the page elsewhere\n";
    throw;
  }
}

// A path named on the command line, from where the program was started (before it enters the
// run directory).
OptionAction setPath(std::string& into) {
  return [&into](const std::string& value) {
    if (value.empty()) return std::string("an empty name is no file");
    into = absolutePath(value);
    return std::string();
  };
}

}  // namespace

int runEvalMain(int argc, char** argv) {
  if (!guardStandardDescriptors()) return diag::kWriteFailure;
  handleCompanionStopSignals("vorlanth-eval");
  Options options;
  const CommandLine command{
      "vorlanth-eval",
      "RESULT",
      1,
      kDescription,
      {{"run", 0, "DIR", "the run directory (default: the current directory)",
        setText(options.run)},
       {"samples", 0, "FILE",
        "score only the animals listed in FILE, one name or id a line (default: all)",
        setPath(options.samples)},
       {"loci", 0, "FILE",
        "score only the loci listed in FILE, one site id, map label or locus number a line\n"
        "(default: all)",
        setPath(options.loci)},
       {"af-bins", 0, "LIST",
        "upper edges of the minor allele frequency bins, increasing, the last 0.5\n"
        "(default 0.01,0.05,0.1,0.2,0.5)",
        [&](const std::string& value) { return parseFrequencyEdges(value, options.edges); }},
       {"tsv", 0, "DIR",
        "also write the tables summary.tsv, by_bin.tsv, by_animal.tsv, by_locus.tsv,\n"
        "by_depth.tsv and by_chip.tsv into DIR (made when missing; default: none)",
        setPath(options.tsv)},
       {"svg", 0, "FILE", "write the SVG page to FILE (default: vorlanth-eval.svg in the run)",
        setPath(options.svg)},
       {"memory", 0, "MIB",
        "hold the result for as many loci at a time as fit in MIB mebibytes; more loci take\n"
        "more passes over the run (and over a result not in locus order) (default 1024)",
        setInteger<std::int64_t>(options.memoryMiB, 1, std::int64_t{1} << 30)},
       {"block-loci", 0, "N", "loci per block, overriding --memory",
        setInteger<std::int64_t>(options.blockLoci, 1, INT32_MAX)},
       {"match", 0, "HOW",
        "match result samples and --samples lines to animals by \"name\" or by \"id\"\n"
        "alone (default: either, refusing a key that is one animal's name and\n"
        "another's id)",
        [&](const std::string& value) {
          if (value == "name") {
            options.match = RunView::Match::name;
          } else if (value == "id") {
            options.match = RunView::Match::id;
          } else {
            return std::string("--match takes name or id");
          }
          return std::string();
        }},
       {"threads", 't', "N",
        "threads to use (default: the processors available); the output is the same\nfor any N",
        setInteger(options.threads, 1, 1024)},
       {"region", 0, "R",
        "score only the loci of R: a chromosome as the sites name it (CHR), or a range\n"
        "of its positions, CHR:FROM-TO (1-based, both included)",
        [&options](const std::string& value) {
          options.regionGiven = true;
          return parseRegion(value, options.region);
        }},
       {"tallies", 0, "FILE",
        "also write the integer sums behind every figure to FILE, for --merge",
        setPath(options.tallies)},
       {"merge", 0, "FILE",
        "instead of scoring a RESULT, merge tallies files (--merge A --merge B ...; each\n"
        "locus in one of them, such as one file per chromosome): the outputs are those\n"
        "of one score of all their loci",
        [&options](const std::string& value) {
          if (value.empty()) return std::string("an empty name is no file");
          options.merge.push_back(absolutePath(value));
          return std::string();
        }}},
      kExitStatus};
  const ParsedCommandLine parsed = parseCommandLine(command, argc, argv);
  if (!parsed.proceed) return parsed.exitStatus;
  if (!options.merge.empty()) {
    if (!parsed.operands.empty()) return usageError(command, "--merge takes no RESULT");
    if (options.regionGiven || !options.tallies.empty() || !options.samples.empty() ||
        !options.loci.empty()) {
      return usageError(command,
                        "--merge merges finished tallies: no --region, --tallies, "
                        "--samples or --loci");
    }
    return exitStatusOf([&] { return mergeScores(options); });
  }
  if (parsed.operands.empty()) return usageError(command, "RESULT is missing");
  options.result = absolutePath(parsed.operands.front());
  if (!vcfReaderBuilt() && looksLikeVcf(options.result)) {
    return usageError(command,
                      "RESULT is a VCF or BCF, and this build reads only text matrices "
                      "(built without htslib)");
  }
  return exitStatusOf([&] { return evaluate(options); });
}

}  // namespace vorlanth::eval
