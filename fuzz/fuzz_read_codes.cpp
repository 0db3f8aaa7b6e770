// Fuzz target of the read-code line reader of the companions (parseReadCodeLine), on lines of
// sequences.readdepth against a marker map of 0 to 255 loci (the input's first byte).
//
// A stop must be 121 (the line is not one the simulator writes) or 64 (a head field that is not
// an integer). A line taken must be what the simulator writes: 31 + 2n columns, every code one
// of the 36; written back from its head and codes it must be the same line (the writer, the
// fixed-field layout, is the second path that checks the reader).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "records/records.h"
#include "textio/textio.h"

using namespace vorlanth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::int32_t lociCount = data[0];
  TextStream stream = fuzzing::memoryStream(data + 1, size - 1, 60);
  static std::string written;
  std::string_view line;
  try {
    while (readRecord(stream, line)) {
      ReadCodeLine parsed;
      parseReadCodeLine(line, stream, lociCount, parsed);
      const std::int32_t n = parsed.head.genotypeCount;
      if (n > lociCount) std::abort();
      if (n <= 0) {
        if (!parsed.codes.empty() || line.size() != 30) std::abort();
        continue;
      }
      if (parsed.codes.size() != 2 * static_cast<std::size_t>(n)) std::abort();
      for (char code : parsed.codes) {
        if (countOf(code) < 0 || countOf(code) > 35) std::abort();
      }
      // Heads of 10 columns that read back as the same integers are written the same way only
      // when they were written without extra blanks or signs; compare the values instead.
      written.clear();
      const OutItem out[] = {parsed.head.animalId, parsed.head.chip, n, CharRun{parsed.codes}};
      buildFields(written, stream, layouts::genotypeRecord, out);
      ReadCodeLine again;
      parseReadCodeLine(written, stream, lociCount, again);
      if (again.head.chip != parsed.head.chip || again.head.genotypeCount != n ||
          again.codes != parsed.codes) {
        std::abort();
      }
      if (parsed.head.animalId > -1000000000 && again.head.animalId != parsed.head.animalId) {
        std::abort();
      }
    }
  } catch (const RunStop& stop) {
    fuzzing::requireStopAmong(stop, {diag::kReadCodeRecord, diag::kConversion});
  }
  closeStream(stream);
  return 0;
}
