// The text-matrix result, as pedigree-based imputation and peeling tools write it: one line per
// animal, fields separated by blanks or tabs, the animal (its name in animals.txt, or its id) and
// then either one ALT dosage per locus or three genotype probabilities (0, 1, 2 ALT copies) per
// locus, loci in map order. "NA", ".", "9" and "-9" are missing values (9 is the missing code of
// the AlphaGenes formats).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "eval/eval.h"
#include "textio/textio.h"

namespace vorlanth::eval {

namespace {

class TextMatrix final : public ResultReader {
 public:
  TextMatrix(std::string path, const RunView& view, const std::vector<std::int32_t>& slotOf)
      : path_(std::move(path)), view_(view), slotOf_(slotOf) {}
  ~TextMatrix() override {
    std::free(line_);
    if (file_ != nullptr) std::fclose(file_);
  }

  // Whole dosages and missing values alone on the first line of an animal (a matrix of called
  // genotypes): a byte a call. A fraction met later sends the block back to a store of Calls.
  bool hardCallsOnly() override {
    open();
    bool hard = false;
    for (ssize_t length; (length = ::getline(&line_, &capacity_, file_)) >= 0;) {
      const std::string_view text = trimmed(length);
      std::size_t at = 0;
      if (nextField(text, at).empty()) continue;  // a blank line
      std::int64_t count = 0;
      hard = true;
      for (std::string_view field = nextField(text, at); !field.empty();
           field = nextField(text, at), ++count) {
        hard = hard && hardCode(field) >= 0;
      }
      hard = hard && count == static_cast<std::int64_t>(view_.chrom.size());
      break;
    }
    if (std::ferror(file_)) stopRun(diag::kReadFailure, FileName{-1, path_});
    std::rewind(file_);
    for (std::size_t d = 0; d < 3; ++d) {
      const Call& call = wholeDosages_[d];
      const Call& same = hardCalls()[d];
      hard = hard && call.dosage == same.dosage && call.p1 == same.p1 && call.p2 == same.p2 &&
             call.genotype == same.genotype;
    }
    return hard;
  }

  // The first read goes through the whole matrix: it counts and checks every line, finds each
  // animal's line and notes where the values of a scored animal's line start. Later reads go
  // only to the lines of scored animals, each from where the block before left it, so that
  // over all blocks every value is read once (a re-read of the same block, for a store of Calls,
  // starts again where the block started).
  BlockRead read(std::int32_t first, std::int32_t last, const BlockStore& block, Scores& scores,
                 std::vector<char>& heldLoci, std::vector<char>& heldAnimals) override {
    open();
    const bool notHard = counted_ ? !readPlaces(first, last, block, scores)
                                  : !readWhole(first, last, block, scores, heldLoci, heldAnimals);
    fillAbsentAnimals(block, static_cast<std::size_t>(last - first));
    return notHard ? BlockRead::kNotHard : BlockRead::kWhole;
  }

 private:
  // The line of a scored animal: its slot, its number, and where its values go on (the file
  // offset of the blank before the next value) at the start and at the end of the block last read.
  struct Line {
    std::int32_t slot = 0;
    std::int64_t number = 0;
    std::int64_t blockStart = 0, blockEnd = 0;
  };

  // The first read: every line, in order. False at a value that a hard store cannot hold.
  bool readWhole(std::int32_t first, std::int32_t last, const BlockStore& block, Scores& scores,
                 std::vector<char>& heldLoci, std::vector<char>& heldAnimals) {
    bool notHard = false;
    std::int64_t lineNumber = 0;
    std::vector<char> seen(view_.animalNames.size(), 0);
    const auto width = static_cast<std::size_t>(last - first);
    while (true) {
      errno = 0;
      const std::int64_t lineStart = ::ftello(file_);
      const ssize_t length = ::getline(&line_, &capacity_, file_);
      if (length < 0) {
        if (std::ferror(file_)) stopRun(diag::kReadFailure, FileName{-1, path_});
        break;
      }
      ++lineNumber;
      const std::string_view text = trimmed(length);
      std::size_t at = 0;
      const std::string_view animal = nextField(text, at);
      if (animal.empty()) continue;  // a blank line
      const std::int32_t index = findAnimal(view_, animal, path_);
      checkCount(text, at, lineNumber);
      if (index < 0 || seen[static_cast<std::size_t>(index)]) {
        ++scores.unmatchedSamples;
        continue;
      }
      seen[static_cast<std::size_t>(index)] = 1;
      heldAnimals[static_cast<std::size_t>(index)] = 1;
      lineOfAnimal_[static_cast<std::size_t>(index)] = lineNumber;
      const std::int32_t slot = slotOf_[static_cast<std::size_t>(index)];
      if (slot < 0) continue;
      Line& line = lines_.emplace_back(
          Line{slot, lineNumber, lineStart + static_cast<std::int64_t>(at), 0});
      if (notHard) continue;
      if (block.hard != nullptr) {
        notHard = !readHardRow(text, at, 0, first, last,
                               block.hard + static_cast<std::size_t>(slot) * width);
      } else {
        readCallRow(text, at, 0, first, last, block.calls + static_cast<std::size_t>(slot) * width,
                    scores, lineNumber);
      }
      line.blockEnd = lineStart + static_cast<std::int64_t>(at);
    }
    counted_ = true;
    blockStartLocus_ = 0;
    blockEndLocus_ = last;
    // The matrix holds every locus of the map, in map order.
    for (char& held : heldLoci) held = 1;
    return !notHard;
  }

  // A later read: the scored animals' lines, in the file's order, each from its place.
  bool readPlaces(std::int32_t first, std::int32_t last, const BlockStore& block,
                  Scores& scores) {
    if (first >= blockEndLocus_) {  // the next block: it starts where the last one ended
      for (Line& line : lines_) line.blockStart = line.blockEnd;
      blockStartLocus_ = blockEndLocus_;
    }
    // Set before the lines are read: a block cut short by a value that is not hard is read again
    // from its start, not from the places it reached.
    blockEndLocus_ = last;
    const int per = probabilities_ ? 3 : 1;
    const auto width = static_cast<std::size_t>(last - first);
    for (Line& line : lines_) {
      const auto slot = static_cast<std::size_t>(line.slot);
      readValues(line.blockStart, static_cast<std::int64_t>(last - blockStartLocus_) * per);
      std::size_t at = 0;
      if (block.hard != nullptr) {
        if (!readHardRow(values_, at, blockStartLocus_, first, last, block.hard + slot * width)) {
          return false;
        }
      } else {
        readCallRow(values_, at, blockStartLocus_, first, last, block.calls + slot * width, scores,
                    line.number);
      }
      line.blockEnd = line.blockStart + static_cast<std::int64_t>(at);
    }
    return true;
  }

  // From file offset `from` within a line, the bytes that hold its next `count` values (fewer
  // where the line ends first) into values_, without the line's end, as trimmed gives a line.
  void readValues(std::int64_t from, std::int64_t count) {
    if (::fseeko(file_, from, SEEK_SET) != 0) stopRun(diag::kReadFailure, FileName{-1, path_});
    values_.clear();
    std::int64_t done = 0;
    bool inValue = false, lineEnds = true;
    for (int c; (c = getc_unlocked(file_)) != EOF && c != '\n';) {
      const bool blank = c == ' ' || c == '\t';
      if (!blank && !inValue) {
        if (done == count) {
          lineEnds = false;
          break;
        }
        inValue = true;
      }
      if (blank && inValue) {
        inValue = false;
        ++done;
      }
      values_ += static_cast<char>(c);
    }
    if (std::ferror(file_)) stopRun(diag::kReadFailure, FileName{-1, path_});
    while (lineEnds && !values_.empty() && values_.back() == '\r') values_.pop_back();
  }

  // A line's calls of loci [first, last) as bytes into `codes` (the line read from `at`); false
  // at the first value that a byte a call cannot hold.
  // `textLocus` is the locus of the first value from `at`.
  bool readHardRow(std::string_view text, std::size_t& at, std::int32_t textLocus,
                   std::int32_t first, std::int32_t last, std::uint8_t* codes) const {
    // The place and the form in locals: the byte stores below may alias any object, and would
    // have both loaded again for every value.
    std::size_t place = at;
    const bool probabilities = probabilities_;
    bool notHard = false;
    for (std::int32_t locus = textLocus; locus < last && !notHard; ++locus) {
      const std::string_view field = nextField(text, place);
      if (locus < first) continue;
      const int code = probabilities ? -1 : hardCode(field);
      notHard = code < 0;
      codes[static_cast<std::size_t>(locus - first)] = static_cast<std::uint8_t>(code);
    }
    at = place;
    return !notHard;
  }

  // A line's calls of loci [first, last) into `row` (the line read from `at`), each locus that
  // gets a call that is not hard marked as given dosages.
  void readCallRow(std::string_view text, std::size_t& at, std::int32_t textLocus,
                   std::int32_t first, std::int32_t last, Call* row, Scores& scores,
                   std::int64_t lineNumber) {
    const int per = probabilities_ ? 3 : 1;
    for (std::int32_t locus = textLocus; locus < last; ++locus) {
      ResultValues values;
      bool present = true;
      if (locus < first) {
        for (int k = 0; k < per; ++k) nextField(text, at);
        continue;
      }
      LocusRow& locusRow = scores.loci[static_cast<std::size_t>(locus)];
      if (probabilities_) {
        values.hasGp = true;
        for (std::size_t k = 0; k < 3; ++k) {
          present = value(nextField(text, at), 1.0, values.gp[k], lineNumber) && present;
        }
      } else {
        const std::string_view field = nextField(text, at);
        // A whole dosage, as a matrix of called genotypes holds throughout: its call made once.
        if (field.size() == 1 && field[0] >= '0' && field[0] <= '2') {
          row[static_cast<std::size_t>(locus - first)] =
              wholeDosages_[static_cast<std::size_t>(field[0] - '0')];
          continue;
        }
        values.hasDs = true;
        present = value(field, 2.0, values.ds, lineNumber);
      }
      const Call call = present ? makeCall(values) : Call{};
      if (!isHardCall(call)) locusRow.dosages = true;
      row[static_cast<std::size_t>(locus - first)] = call;
    }
  }

  // No call for the scored animals without a line.
  void fillAbsentAnimals(const BlockStore& block, std::size_t width) const {
    for (std::size_t animal = 0; animal < slotOf_.size(); ++animal) {
      const std::int32_t slot = slotOf_[animal];
      if (slot < 0 || lineOfAnimal_[animal] >= 0) continue;
      const auto at = static_cast<std::size_t>(slot) * width;
      if (block.hard != nullptr) {
        std::fill_n(block.hard + at, width, kHardMissing);
      } else {
        std::fill_n(block.calls + at, width, Call{});
      }
    }
  }

  void open() {
    if (file_ != nullptr) return;
    file_ = std::fopen(path_.c_str(), "r");
    if (file_ == nullptr) {
      stopRun(errno == ENOENT ? diag::kMissingInput : diag::kOpenFailure, FileName{-1, path_});
    }
    lineOfAnimal_.assign(view_.animalNames.size(), -1);
    // A matrix cut within its last line could still hold its count of values (a value cut to
    // fewer digits); every writer ends the line. A pipe, which cannot be looked at from its end,
    // is read as it comes.
    if (std::fseek(file_, -1, SEEK_END) == 0) {
      const int last = std::fgetc(file_);
      if (last != '\n' && last != EOF) {
        stopRun(diag::kResultCutShort, FileName{-1, path_},
                "  its last line has no line end: the file was cut short\n");
      }
    }
    std::rewind(file_);
  }

  // The line last read (`length` bytes), without its line end.
  std::string_view trimmed(ssize_t length) const {
    std::string_view text(line_, static_cast<std::size_t>(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
  }

  // A value's hard code: 0-2 for a whole dosage, kHardMissing for a missing value, -1 for any
  // other (read as a number then, into a Call).
  static int hardCode(std::string_view field) {
    if (field.size() == 1 && field[0] >= '0' && field[0] <= '2') return field[0] - '0';
    if (field == "NA" || field == "." || field == "9" || field == "-9") return kHardMissing;
    return -1;
  }

  // The next value from text[at], `at` then just after it. On pointers, so that the two scans
  // stay tight loops wherever they are inlined (a matrix has millions of values).
  static std::string_view nextField(std::string_view text, std::size_t& at) {
    const char* p = text.data() + std::min(at, text.size());
    const char* const end = text.data() + text.size();
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const char* const start = p;
    while (p < end && *p != ' ' && *p != '\t') ++p;
    at = static_cast<std::size_t>(p - text.data());
    return {start, static_cast<std::size_t>(p - start)};
  }

  [[noreturn]] void refuse(int number, std::int64_t lineNumber, const std::string& why) const {
    stopRun(number, FileName{-1, path_},
            "  line " + std::to_string(lineNumber) + " of " + path_ + ": " + why + "\n");
  }

  // The values after the animal: L or 3L, the same form on every line.
  void checkCount(std::string_view text, std::size_t at, std::int64_t lineNumber) {
    std::int64_t count = 0;
    while (!nextField(text, at).empty()) ++count;
    const std::int64_t loci = static_cast<std::int64_t>(view_.chrom.size());
    int form = 0;
    if (count == loci) form = 1;
    if (count == 3 * loci) form = 3;
    if (form == 0) {
      refuse(diag::kResultValueCount, lineNumber,
             std::to_string(count) + " values; the run has " + std::to_string(loci) +
                 " loci, so a line holds " + std::to_string(loci) + " dosages or " +
                 std::to_string(3 * loci) + " probabilities");
    }
    if (form_ != 0 && form != form_) {
      refuse(diag::kResultForm, lineNumber,
             std::string(form == 3 ? "probabilities" : "dosages") + " after lines of " +
                 (form_ == 3 ? "probabilities" : "dosages"));
    }
    form_ = form;
    probabilities_ = form == 3;
  }

  // False for a missing value; stop 147 for one that is not a number from 0 to `most`.
  bool value(std::string_view field, double most, double& into, std::int64_t lineNumber) const {
    if (field == "NA" || field == "." || field == "9" || field == "-9") return false;
    double parsed = 0.0;
    const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), parsed);
    if (error != std::errc() || stop != field.data() + field.size() || !(parsed >= 0.0) ||
        !(parsed <= most)) {
      std::string why = "\"";
      why += shownText(field);
      why += most == 1.0 ? "\" is not a probability (0 to 1)" : "\" is not a dosage (0 to 2)";
      refuse(diag::kResultValue, lineNumber, why);
    }
    into = parsed;
    return true;
  }

  std::string path_;
  const RunView& view_;
  const std::vector<std::int32_t>& slotOf_;
  std::FILE* file_ = nullptr;
  char* line_ = nullptr;
  std::size_t capacity_ = 0;
  bool counted_ = false;
  int form_ = 0;
  bool probabilities_ = false;
  std::vector<std::int64_t> lineOfAnimal_;  // the line that holds each animal, -1 for none
  std::vector<Line> lines_;                 // of the scored animals, in the file's order
  std::int32_t blockStartLocus_ = 0, blockEndLocus_ = 0;  // the loci at the lines' places
  std::string values_;                                     // a line's values of a block
  // The calls of the dosages 0, 1 and 2.
  const std::array<Call, 3> wholeDosages_ = [] {
    std::array<Call, 3> calls;
    for (int d = 0; d < 3; ++d) {
      ResultValues values;
      values.hasDs = true;
      values.ds = d;
      calls[static_cast<std::size_t>(d)] = makeCall(values);
    }
    return calls;
  }();
};

}  // namespace

std::unique_ptr<ResultReader> openTextMatrix(const std::string& path, const RunView& view,
                                             const std::vector<std::int32_t>& slotOf) {
  return std::make_unique<TextMatrix>(path, view, slotOf);
}

bool isPipe(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 &&
         (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

bool looksLikeVcf(const std::string& path) {
  // A pipe is not looked into: opening one waits for its writer, and its head, once read, is
  // gone for the reader (the run refuses a pipe as its result).
  if (isPipe(path)) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char head[16] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  const std::string_view bytes(head, got);
  return bytes.starts_with("\x1f\x8b") || bytes.starts_with("BCF") ||
         bytes.starts_with("##fileformat=VCF");
}

}  // namespace vorlanth::eval
