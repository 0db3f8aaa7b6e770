// Fuzz target of a whole run: the five input files are cut from one input at the separator line
// "%%" (options, seed, marker map, chip table, genotypes; a file whose part is missing does not
// exist, and the run creates it empty). The run goes in-process, in a temporary directory, with
// its console on /dev/null. It must end normally or with one of the diagnostics of the program.
//
// Marker maps whose counts ask for large stores are left out: the run would spend memory and time
// in proportion to the counts, which is what it is meant to do and no finding (a store that cannot
// be made is diagnostic 41).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "run/run.h"
#include "textio/textio.h"

using namespace vorlanth;

namespace {

constexpr std::string_view kSeparator = "\n%%\n";
const char* const kInputs[] = {"vorlanth.options", "simseed", "chromosome.data", "chips.txt",
                               "genotypes.raw"};

constexpr std::int64_t kMaxCount = 100000;   // chromosomes, loci or chips
constexpr std::int64_t kMaxFlags = 1000000;  // loci x chips
constexpr std::size_t kMaxDigits = 5;        // any number in the map, repeat counts included

// A directory of our own for the whole fuzzing session; every input starts from no files.
void enterWorkDirectory() {
  static bool entered = false;
  if (entered) return;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorlanth-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
  entered = true;
}

void writeFile(const char* name, std::string_view content) {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (!content.empty() &&
      ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    std::abort();
  }
  ::close(fd);
}

// Whether the map's numbers stay small: no digit run of more than kMaxDigits digits after its
// leading zeros (so every count, flag count and repeat count is below 10^kMaxDigits), and the
// counts of the last record, read as the first pass reads them, within the limits above.
bool smallMap(std::string_view map) {
  std::size_t run = 0;
  bool leading = true;
  for (char c : map) {
    if (c >= '0' && c <= '9') {
      if (leading && c == '0') continue;
      leading = false;
      if (++run > kMaxDigits) return false;
    } else {
      run = 0;
      leading = true;
    }
  }
  TextStream stream =
      fuzzing::memoryStream(reinterpret_cast<const std::uint8_t*>(map.data()), map.size(), 20);
  std::string label;
  std::int32_t chromosome = 0, marker = 0, locus = 0, unused = 0, chips = 0;
  const FreeItem items[] = {FreeItem::text(label, 50), FreeItem::integer(chromosome),
                            FreeItem::integer(marker), FreeItem::integer(locus),
                            FreeItem::integer(unused), FreeItem::integer(chips)};
  try {
    skipRecord(stream);
    while (readValues(stream, items, true) == ReadStatus::Complete) {
    }
  } catch (const RunStop&) {
  }
  closeStream(stream);
  return chromosome <= kMaxCount && locus <= kMaxCount && chips <= kMaxCount &&
         std::int64_t{locus} * chips <= kMaxFlags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enterWorkDirectory();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view parts[5];
  bool present[5] = {};
  for (int i = 0; i < 5; ++i) {
    const std::size_t cut = rest.find(kSeparator);
    parts[i] = rest.substr(0, cut);
    present[i] = true;
    if (cut == rest.npos) break;
    rest.remove_prefix(cut + kSeparator.size());
  }
  if (!smallMap(parts[2])) return 0;
  for (int i = 0; i < 5; ++i) {
    ::unlink(kInputs[i]);
    if (present[i]) writeFile(kInputs[i], parts[i]);
  }
  ::unlink("sequences.readdepth");

  StreamSet streams;
  streams.console.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  streams.console.ownsFd = true;
  try {
    runSimulation(streams);
  } catch (const RunStop& stop) {
    fuzzing::requireStopAmong(
        stop, {diag::kEndOfFile, diag::kConversion, diag::kSyntax, diag::kOutOfMemory,
               diag::kNoMarkerRecord, diag::kGenotypeCount, diag::kUnknownChip, diag::kGenotypeCode,
               diag::kChipMean});
    try {
      closeAllStreams(streams);
    } catch (const RunStop& late) {
      fuzzing::requireStopAmong(late, {});
    }
  }
  return 0;
}
