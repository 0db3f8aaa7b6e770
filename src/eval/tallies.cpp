/*
 * Writes the integer sums behind one score as tab-separated text, and reads several such texts
 * back into one Scores. Reading has two layers: one class splits lines at tabs and checks every
 * number against its range, the other adds what the lines hold and compares the files with each
 * other. The first file sets the bin edges and the scored animals, and later files must repeat
 * them, so files are read one after another and the figures are worked out after the last. A
 * running total of counts is carried through all the files, which bounds every sum built from
 * them.
 */
#include "eval/tallies.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "finished/finished_run.h"
#include "records/records.h"
#include "textio/textio.h"

namespace vorlanth::eval {

namespace {

// readFile compares the whole first line with this text as a single field, so it must hold no tab.
constexpr std::string_view kFirstLine = "vorlanth-eval tallies 1";
// One count of missing, five sums and the 18 cells of the two tables. It must agree with what
// appendTally writes, since tally() checks a line's length by it before reading any cell.
constexpr std::size_t kTallyFields = 24;
// The most animal-loci the tallies of one merge may count, over all their lines: 7 x 10^13,
// far beyond any study (10^5 animals x 10^6 loci is 10^11).
constexpr std::int64_t kMostCounted = std::int64_t{1} << 46;

// Digits come out lowest first and are then copied backwards: 305 fills the buffer with 5, 0, 3
// and appends "305". The loop body runs before its test, so zero gives "0" and not an empty field.
// A 128-bit value has at most 39 digits, so 48 places are enough.
void appendWide(std::string& out, Wide value) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  char digits[48];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

// Every value brings its own leading tab, so the caller writes the start of the line first and no
// tab is left at its end. The fields carry no names: their order here must stay the order in which
// TalliesReader::tally takes them.
void appendTally(std::string& out, const Tally& tally) {
  const auto field = [&out](Wide value) {
    out += '\t';
    appendWide(out, value);
  };
  field(tally.missing);
  for (const auto& row : tally.table) {
    for (const std::int64_t count : row) field(count);
  }
  field(tally.sx);
  field(tally.sxx);
  field(tally.sy);
  field(tally.syy);
  field(tally.sxy);
  for (const auto& row : tally.probability) {
    for (const std::int64_t sum : row) field(sum);
  }
}

// to_chars without a precision gives the shortest text that reads back as the same double. Equal
// edges therefore give equal text, which lets readEdges compare files as strings, and from_chars
// recovers the exact values. No edges give an empty text.
std::string edgesText(const std::vector<double>& edges) {
  std::string text;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    char number[32];
    const auto done = std::to_chars(number, number + sizeof number, edges[k]);
    if (k > 0) text += ',';
    text.append(number, done.ptr);
  }
  return text;
}

// One tallies file as it is read: its lines split at tabs, checked as they are taken.
class TalliesReader {
 public:
  explicit TalliesReader(const std::string& path)
      : path_(path), stream_(openExisting(kTalliesUnit, path)) {}
  ~TalliesReader() { closeStream(stream_); }
  // The reader owns its stream and closes it in the destructor, so it must not be copied.
  TalliesReader(const TalliesReader&) = delete;
  TalliesReader& operator=(const TalliesReader&) = delete;

  // It does not return, so code after a failed check needs no else branch and may rely on the
  // checked condition.
  [[noreturn]] void refuse(const std::string& why) const {
    stopRun(diag::kTalliesMismatch, FileName{kTalliesUnit, path_}, "  " + why + "\n");
  }
  // The next line's fields; false at the end of the file.
  bool next() {
    std::string_view line;
    // At the end of the file nothing is changed: fields_ and line_ still describe the last line
    // read, and that is the line a message then names.
    if (!readRecord(stream_, line)) return false;
    ++line_;
    fields_.clear();
    std::size_t start = 0;
    // Empty fields are kept: "a", tab, tab, "b" gives three fields, the middle one empty. An empty
    // line gives one empty field, so field(0) exists after every successful call.
    while (true) {
      const std::size_t tab = line.find('\t', start);
      fields_.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    return true;
  }
  const std::vector<std::string_view>& fields() const { return fields_; }
  // All access by position goes through this check, so a short line ends in a message and not in a
  // read past the vector.
  std::string_view field(std::size_t k) const {
    if (k >= fields_.size()) refuse(where() + " has too few fields");
    return fields_[k];
  }
  // Takes an optional minus sign and then digits alone; "+5", "-" and an empty field are refused.
  // For "-12" the sign is taken off, value goes 1, 12, and -12 is returned.
  Wide wide(std::size_t k) const {
    std::string_view text = field(k);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    // Thirty-eight digits reach at most 10^38 - 1, below 2^127, so the multiplication in the loop
    // cannot overflow 128 bits.
    if (text.empty() || text.size() > 38)
      refuse(where() + ": \"" + shownText(field(k)) + "\" is not an integer");
    Wide value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9')
        refuse(where() + ": \"" + shownText(field(k)) + "\" is not an integer");
      value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
  }
  // The range is tested on the wide value before it is narrowed, so a number beyond 64 bits is
  // refused and not wrapped. When `most` is below `least`, as 0 to -1 for a run without loci,
  // every value is refused.
  std::int64_t integer(std::size_t k, std::int64_t least, std::int64_t most) const {
    const Wide value = wide(k);
    if (value < least || value > most) {
      refuse(where() + ": " + std::string(field(k)) + " is out of range");
    }
    return static_cast<std::int64_t>(value);
  }
  // A tally as a score can have made it: counts within kMostCounted over all the files read
  // (`counted` carries the total from file to file), sums no larger than its counts allow. So
  // every sum of merged tallies, and every product the figures form of them (n * syy below
  // 2^46 * 2^46 * 20000^2), stays within 128 bits.
  Tally tally(std::size_t from, std::int64_t& counted) const {
    // An exact match also refuses surplus fields. A depth line, with its tally from field 2, must
    // have 26.
    if (fields_.size() != from + kTallyFields) refuse(where() + " has not 24 sums");
    Tally tally;
    std::size_t k = from;
    // Each call takes the next field. The limit is tested by subtraction before adding; since
    // `counted` never passes kMostCounted, neither step can overflow.
    const auto count = [&] {
      const std::int64_t value = integer(k++, 0, kMostCounted);
      if (value > kMostCounted - counted) refuse(where() + ": more animal-loci than a study has");
      counted += value;
      return value;
    };
    tally.missing = count();
    std::array<Wide, 3> n{};  // compared, by true genotype
    for (std::size_t t = 0; t < 3; ++t) {
      for (std::int64_t& cell : tally.table[t]) {
        cell = count();
        n[t] += cell;
      }
    }
    // Missing loci are left out, as the bounds below rest on compared genotypes alone.
    const Wide all = n[0] + n[1] + n[2];
    const Wide most = 2 * kUnit;  // the largest dosage, in units
    // With 3 compared loci and 10000 units to a dosage of 1, the bounds are 6 for sx, 12 for sxx,
    // 60000 for sy, 1.2 x 10^9 for syy and 120000 for sxy. With none compared, each sum must be 0.
    const auto sum = [&](Wide bound) {
      const Wide value = wide(k++);
      if (value < 0 || value > bound) refuse(where() + ": a sum larger than its counts allow");
      return value;
    };
    tally.sx = sum(2 * all);
    tally.sxx = sum(4 * all);
    tally.sy = sum(most * all);
    tally.syy = sum(most * most * all);
    tally.sxy = sum(2 * most * all);
    for (std::size_t t = 0; t < 3; ++t) {
      // Each row is bounded by the compared loci of its own true genotype. That bound is at most
      // 10^4 x 2^46, about 7 x 10^17, so the cast to 64 bits loses nothing.
      for (std::int64_t& cell : tally.probability[t])
        cell = static_cast<std::int64_t>(sum(kUnit * n[t]));
    }
    return tally;
  }
  std::string where() const { return "line " + std::to_string(line_); }

 private:
  std::string path_;
  TextStream stream_;
  std::int64_t line_ = 0;
  // Views into the line last read, not copies: text needed beyond the next call of next() must be
  // copied out, as readEdges does.
  std::vector<std::string_view> fields_;
};

}  // namespace

// Flags inside the region stay as they were, so a locus already left out is not brought back. The
// stop depends on whether loci lie in the region, not on whether one of them is scored.
void restrictToRegion(const Region& region, const RunView& view, std::vector<char>& scoredLoci,
                      const std::string& mapPath) {
  bool any = false;
  for (std::size_t l = 0; l < scoredLoci.size(); ++l) {
    const bool inside = inRegion(region, view.chrom[l], view.pos[l]);
    any |= inside;
    if (!inside) scoredLoci[l] = 0;
  }
  if (!any) {
    stopRun(diag::kEmptyRegion, FileName{runfile::kMap, mapPath},
            "  --region " + regionText(region) + ": no locus of the run lies there\n");
  }
}

// Trims unscored loci from both ends and leaves gaps inside: flags 0, 1, 0, 1, 0 give from = 1 and
// to = 4, so a caller must still test each flag within the span.
void scoredSpan(const std::vector<char>& scoredLoci, std::int32_t& from, std::int32_t& to) {
  std::size_t first = 0, end = scoredLoci.size();
  while (first < end && !scoredLoci[first]) ++first;
  while (end > first && !scoredLoci[end - 1]) --end;
  if (first == end) return;
  from = static_cast<std::int32_t>(first);
  to = static_cast<std::int32_t>(end);
}

// readFile expects the lines down to "counts" in just this order. The depth, animal and locus
// lines after them name their own kind and index, so readLines takes them in any order.
std::string talliesText(const Scores& scores, const std::vector<LocusTally>& locusTallies,
                        const RunView& view, const ReportContext& context,
                        const std::vector<char>& heldLoci, const std::vector<char>& heldAnimals) {
  std::string out(kFirstLine);
  out += "\nloci\t" + std::to_string(view.id.size());
  out += "\nanimals\t" + std::to_string(view.animalNames.size());
  out += "\nedges\t" + edgesText(context.edges);
  out += "\nscored\t" + std::to_string(context.scoredAnimals.size());
  for (const std::int32_t animal : context.scoredAnimals) out += '\t' + std::to_string(animal);
  out += "\ncounts";
  // The order is the format: readCounts takes these as fields 1 to 5.
  for (const std::int64_t count :
       {scores.truthMissing, scores.unmatchedSamples, scores.unmatchedSites, scores.repeatedSites,
        scores.flippedSites}) {
    out += '\t' + std::to_string(count);
  }
  out += '\n';
  for (std::size_t d = 0; d < scores.byDepth.size(); ++d) {
    out += "depth\t" + std::to_string(d);
    appendTally(out, scores.byDepth[d]);
    out += '\n';
  }
  for (std::size_t s = 0; s < scores.byAnimal.size(); ++s) {
    // `s` is the slot and `animal` the record index behind it. heldAnimals is indexed by record
    // here, but by slot in TalliesMerge.
    const auto animal = static_cast<std::size_t>(context.scoredAnimals[s]);
    out += "animal\t" + std::to_string(s) + (heldAnimals[animal] ? "\t1" : "\t0");
    appendTally(out, scores.byAnimal[s]);
    out += '\n';
  }
  for (const LocusTally& entry : locusTallies) {
    const auto l = static_cast<std::size_t>(entry.locus);
    // The allele counts and the dosages flag are not part of a tally, so they come from the
    // finished row.
    const LocusRow& row = scores.loci[l];
    // Its held field: 1 when the result held the locus, plus 2 when it gave dosages there.
    const int held = (heldLoci[l] ? 1 : 0) + (row.dosages ? 2 : 0);
    out += "locus\t" + std::to_string(l) + '\t' + std::to_string(held) + '\t' +
           std::to_string(row.altAlleles) + '\t' + std::to_string(row.alleles);
    appendTally(out, entry.tally);
    out += '\n';
  }
  // Without this line readLines takes the file as cut short and refuses it.
  out += "end\n";
  return out;
}

namespace {

// The tallies file's next line, refused unless it is the `name` line.
void expectLine(TalliesReader& in, std::string_view name) {
  if (!in.next() || in.field(0) != name) {
    in.refuse(in.where() + " is not the \"" + std::string(name) + "\" line");
  }
}

// The merge across the files: what each adds, and what all of them must agree on.
struct TalliesMerge {
  // References to the caller's objects, so the merge must not outlive them; `context` is written
  // to while the files are read.
  const std::vector<std::string>& paths;
  const RunView& view;
  ReportContext& context;
  std::size_t lociCount;
  std::size_t animalCount;
  Scores scores;
  std::vector<Tally> locusTallies;
  std::vector<char> heldLoci;
  // Indexed by slot, and sized when the first file's scored line is read.
  std::vector<char> heldAnimals;
  // One row for each locus of the run. The `scored` flag also records that some file has already
  // given the locus.
  std::vector<LocusRow> rows;
  std::string edges;
  std::int64_t counted = 0;  // animal-loci in the tallies read so far
  std::int64_t slots = 0;    // scored animals, of every file alike

  // Members are initialised in the order they are declared, so lociCount has to stay declared
  // before the vectors that are sized by it.
  TalliesMerge(const std::vector<std::string>& paths, const RunView& view, ReportContext& context)
      : paths(paths),
        view(view),
        context(context),
        lociCount(view.id.size()),
        animalCount(view.animalNames.size()),
        locusTallies(lociCount),
        heldLoci(lociCount, 0),
        rows(lociCount) {}

  // The head of file `f` (its loci, animals, edges, scored animals and counts), then its lines.
  void readFile(std::size_t f) {
    TalliesReader in(paths[f]);
    if (!in.next() || in.fields().size() != 1 || in.field(0) != kFirstLine) {
      in.refuse("line 1 is not \"" + std::string(kFirstLine) + "\"");
    }
    expectLine(in, "loci");
    if (in.integer(1, 0, INT32_MAX) != static_cast<std::int64_t>(lociCount)) {
      in.refuse("the tallies are of " + std::string(in.field(1)) + " loci, the run has " +
                std::to_string(lociCount));
    }
    expectLine(in, "animals");
    if (in.integer(1, 0, INT32_MAX) != static_cast<std::int64_t>(animalCount)) {
      in.refuse("the tallies are of " + std::string(in.field(1)) + " animals, the run has " +
                std::to_string(animalCount));
    }
    expectLine(in, "edges");
    readEdges(in, f);
    expectLine(in, "scored");
    // This must come before readLines, which checks slots against `slots` and adds to the byAnimal
    // entries sized here.
    readScored(in, f);
    expectLine(in, "counts");
    readCounts(in);
    readLines(in);
  }

  // The frequency bins' edges: the first file's, which every other file must repeat.
  void readEdges(TalliesReader& in, std::size_t f) {
    if (f > 0) {
      if (in.field(1) != edges) {
        in.refuse("its frequency bins " + shownText(in.field(1)) + " are not those of " + paths[0] +
                  ", " + edges);
      }
      return;
    }
    // A copy, because the field is a view that the next line replaces and later files are compared
    // with this text.
    edges = std::string(in.field(1));
    context.edges.clear();
    std::string_view rest = edges;
    // For "0.01,0.05" the first pass takes "0.01" and leaves "0.05"; the second finds no comma and
    // leaves nothing, which ends the loop.
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string_view number = rest.substr(0, comma);
      double edge = 0.0;
      const auto done = std::from_chars(number.data(), number.data() + number.size(), edge);
      // from_chars stops at the first character it cannot use, so the end pointer is checked too:
      // "0.1x" is refused.
      if (done.ec != std::errc() || done.ptr != number.data() + number.size()) {
        in.refuse(in.where() + ": \"" + shownText(edges) + "\" is not a list of bin edges");
      }
      context.edges.push_back(edge);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    sizeBins(scores, context.edges.size());
  }

  // The scored animals: the first file's, which every other file must repeat.
  void readScored(TalliesReader& in, std::size_t f) {
    slots = in.integer(1, 0, static_cast<std::int64_t>(animalCount));
    // The line's name and the number itself take two fields, so 3 scored animals make 5.
    if (in.fields().size() != static_cast<std::size_t>(slots) + 2) {
      in.refuse(in.where() + " does not list " + std::to_string(slots) + " animals");
    }
    std::vector<std::int32_t> scored;
    for (std::int64_t s = 0; s < slots; ++s) {
      scored.push_back(static_cast<std::int32_t>(in.integer(
          static_cast<std::size_t>(s) + 2, 0, static_cast<std::int64_t>(animalCount) - 1)));
    }
    // Later files are compared in order as well as in content, because animal lines give a slot
    // and slot 2 must mean the same animal in every file.
    if (f == 0) {
      context.scoredAnimals = scored;
      scores.byAnimal.resize(scored.size());
      heldAnimals.assign(scored.size(), 0);
    } else if (scored != context.scoredAnimals) {
      in.refuse("it scores other animals than " + paths[0]);
    }
  }

  // Counts of animal-loci and of sites, within kMostCounted over all files, so that no sum of
  // them overflows.
  std::int64_t count(TalliesReader& in, std::size_t k) {
    // Draws on the same running total as the tallies, so these counts and the tally counts share
    // one limit.
    const std::int64_t value = in.integer(k, 0, kMostCounted);
    if (value > kMostCounted - counted) in.refuse(in.where() + ": more than a study counts");
    counted += value;
    return value;
  }

  void readCounts(TalliesReader& in) {
    if (in.fields().size() != 6) in.refuse(in.where() + " has not 5 counts");
    scores.truthMissing += count(in, 1);
    // Files with 3, 3 and 5 unmatched samples give 5, not 11.
    scores.unmatchedSamples = std::max(scores.unmatchedSamples, count(in, 2));
    scores.unmatchedSites += count(in, 3);
    scores.repeatedSites += count(in, 4);
    scores.flippedSites += count(in, 5);
  }

  // The depth, animal and locus lines up to the "end" line.
  void readLines(TalliesReader& in) {
    bool whole = false;
    while (in.next()) {
      const std::string_view kind = in.field(0);
      if (kind == "end" && in.fields().size() == 1) {
        whole = true;
        break;
      }
      if (kind == "depth") {
        const auto d = static_cast<std::size_t>(
            in.integer(1, 0, static_cast<std::int64_t>(scores.byDepth.size()) - 1));
        addTally(scores.byDepth[d], in.tally(2, counted));
      } else if (kind == "animal") {
        // With no scored animals the range is 0 to -1, so any animal line is refused.
        const auto s = static_cast<std::size_t>(in.integer(1, 0, slots - 1));
        // An animal counts as held once one file says so; finish() calls it absent when no file
        // did.
        heldAnimals[s] |= static_cast<char>(in.integer(2, 0, 1));
        addTally(scores.byAnimal[s], in.tally(3, counted));
      } else if (kind == "locus") {
        readLocus(in);
      } else {
        in.refuse(in.where() + " is no line of tallies");
      }
    }
    if (!whole) in.refuse("the file ends before its \"end\" line");
  }

  void readLocus(TalliesReader& in) {
    const auto l =
        static_cast<std::size_t>(in.integer(1, 0, static_cast<std::int64_t>(lociCount) - 1));
    // A locus takes one line over all the files, since its tally is stored and not added to. The
    // message counts loci from 1, the file from 0.
    if (rows[l].scored) {
      in.refuse(in.where() + ": locus " + std::to_string(l + 1) +
                " is scored in another tallies file too");
    }
    rows[l].scored = true;
    const std::int64_t held = in.integer(2, 0, 3);
    // The field is two bits: 3 sets both flags, 2 means dosages without the locus being held, 1
    // the reverse.
    heldLoci[l] = static_cast<char>(held & 1);
    rows[l].dosages = (held & 2) != 0;
    // Field 4 is read before field 3 because the allele count, at most two an animal, is the upper
    // limit of the ALT count.
    rows[l].alleles = in.integer(4, 0, 2 * static_cast<std::int64_t>(animalCount));
    rows[l].altAlleles = in.integer(3, 0, rows[l].alleles);
    locusTallies[l] = in.tally(5, counted);
  }

  // The loci in map order, as a whole score finishes them, then the animals and their chips.
  void finish(std::int32_t chipCount) {
    scores.loci = rows;
    // Going by index gives map order whatever order the files came in, which the means taken in
    // floating point depend on.
    for (std::size_t l = 0; l < lociCount; ++l) {
      if (!scores.loci[l].scored) continue;
      finishLocus(scores, context.edges, scores.loci[l], locusTallies[l]);
      if (!heldLoci[l]) ++scores.absentLoci;
      // Adds to the value the caller passed in, so that should start at zero.
      ++context.scoredLoci;
    }
    scores.byChip.resize(static_cast<std::size_t>(std::max(chipCount, 0)));
    // The files hold no chip tallies. They are summed here from the animals' tallies, which are
    // complete once every file has been read.
    for (std::size_t s = 0; s < scores.byAnimal.size(); ++s) {
      const auto animal = static_cast<std::size_t>(context.scoredAnimals[s]);
      const std::int32_t chip = view.animalChips[animal];
      // Chips are numbered from 1. An animal whose chip is outside 1 to chipCount joins no chip
      // tally but is still checked for absence below.
      if (chip >= 1 && static_cast<std::size_t>(chip) <= scores.byChip.size()) {
        addTally(scores.byChip[static_cast<std::size_t>(chip - 1)], scores.byAnimal[s]);
      }
      if (!heldAnimals[s]) ++scores.absentAnimals;
    }
  }
};

}  // namespace

Scores mergeTallies(const std::vector<std::string>& paths, const RunView& view,
                    std::int32_t chipCount, ReportContext& context) {
  TalliesMerge merge(paths, view, context);
  // paths[0] has to be read first, as the others are compared with it. With no paths, `context`
  // keeps its edges and animals.
  for (std::size_t f = 0; f < paths.size(); ++f) merge.readFile(f);
  merge.finish(chipCount);
  return merge.scores;
}

}  // namespace vorlanth::eval
