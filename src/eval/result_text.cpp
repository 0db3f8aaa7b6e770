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

  BlockRead read(std::int32_t first, std::int32_t last, const BlockStore& block, Scores& scores,
                 std::vector<char>& heldLoci, std::vector<char>& heldAnimals) override {
    Call* const store = block.calls;
    std::uint8_t* const hardStore = block.hard;
    bool notHard = false;  // a value that a byte a call cannot hold, with a hard store
    open();
    const bool counting = !counted_;
    std::int64_t lineNumber = 0;
    std::vector<char> seen(counting ? view_.animalNames.size() : 0, 0);
    const auto width = static_cast<std::size_t>(last - first);
    while (true) {
      errno = 0;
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
      if (counting) {
        checkCount(text, at, lineNumber);
        if (index < 0 || seen[static_cast<std::size_t>(index)]) {
          ++scores.unmatchedSamples;
          continue;
        }
        seen[static_cast<std::size_t>(index)] = 1;
        heldAnimals[static_cast<std::size_t>(index)] = 1;
      } else if (index < 0 || lineOfAnimal_[static_cast<std::size_t>(index)] != lineNumber) {
        continue;
      }
      if (counting) lineOfAnimal_[static_cast<std::size_t>(index)] = lineNumber;
      const std::int32_t slot = slotOf_[static_cast<std::size_t>(index)];
      if (slot < 0 || notHard) continue;
      if (hardStore != nullptr) {
        notHard =
            !readHardRow(text, at, first, last, hardStore + static_cast<std::size_t>(slot) * width);
        continue;
      }
      readCallRow(text, at, first, last, store + static_cast<std::size_t>(slot) * width, scores,
                  lineNumber);
    }
    fillAbsentAnimals(block, width);
    if (counting) {
      counted_ = true;
      // The matrix holds every locus of the map, in map order.
      for (char& held : heldLoci) held = 1;
    }
    std::rewind(file_);
    return notHard ? BlockRead::kNotHard : BlockRead::kWhole;
  }

 private:
  // A line's calls of loci [first, last) as bytes into `codes` (the line read from `at`); false
  // at the first value that a byte a call cannot hold.
  bool readHardRow(std::string_view text, std::size_t& at, std::int32_t first, std::int32_t last,
                   std::uint8_t* codes) const {
    bool notHard = false;
    for (std::int32_t locus = 0; locus < last && !notHard; ++locus) {
      const std::string_view field = nextField(text, at);
      if (locus < first) continue;
      const int code = probabilities_ ? -1 : hardCode(field);
      notHard = code < 0;
      codes[static_cast<std::size_t>(locus - first)] = static_cast<std::uint8_t>(code);
    }
    return !notHard;
  }

  // A line's calls of loci [first, last) into `row` (the line read from `at`), each locus that
  // gets a call that is not hard marked as given dosages.
  void readCallRow(std::string_view text, std::size_t& at, std::int32_t first, std::int32_t last,
                   Call* row, Scores& scores, std::int64_t lineNumber) {
    const int per = probabilities_ ? 3 : 1;
    for (std::int32_t locus = 0; locus < last; ++locus) {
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

  static std::string_view nextField(std::string_view text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    return text.substr(start, at - start);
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

bool looksLikeVcf(const std::string& path) {
  // A pipe is not looked into: opening one waits for its writer, and its head, once read, is
  // gone for the reader (the run refuses a pipe as its result).
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 &&
      (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
    return false;
  }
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
