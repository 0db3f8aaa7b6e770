// Fuzz target of the fixed-field reader with the genotype record layout: three 10-column
// integers, column 31 skipped, then n one-character fields.
//
// Every record of the input is read as the record loop reads it: the three integers first, then,
// for n from 1 to kMaxCharacters, the n characters. A stop must be the conversion stop (64) of an
// integer field. A record read completely is then written back by the same layout and read again,
// which must give the same integers (when they fit their fields) and the same characters: the
// writer is the second path that checks the reader.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "textio/textio.h"

using namespace vorlanth;

namespace {

constexpr std::int32_t kMaxCharacters = 1 << 16;

bool fitsTenColumns(std::int32_t value) { return value > -1000000000; }

void checkRecord(std::string_view record, const TextStream& stream, std::vector<char>& chars,
                 std::vector<char>& again, std::string& written) {
  std::int32_t animal = 0, chip = 0, n = 0;
  const InItem head[] = {&animal, &chip, &n};
  parseFields(record, stream, layouts::genotypeRecord, head);
  if (n < 1 || n > kMaxCharacters) return;
  const std::span<char> target(chars.data(), static_cast<std::size_t>(n));
  const InItem all[] = {&animal, &chip, &n, CharRunTarget{target}};
  parseFields(record, stream, layouts::genotypeRecord, all);
  // Character i is column 31 + i of the record, a blank beyond its end.
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char expected = 31 + i < record.size() ? record[31 + i] : ' ';
    if (target[i] != expected) std::abort();
  }

  written.clear();
  const OutItem out[] = {animal, chip, n, CharRun{std::string_view(target.data(), target.size())}};
  buildFields(written, stream, layouts::genotypeRecord, out);
  if (written.size() != 31 + target.size() || written[30] != ' ') std::abort();
  std::int32_t animal2 = 0, chip2 = 0, n2 = 0;
  const std::span<char> target2(again.data(), target.size());
  const InItem back[] = {&animal2, &chip2, &n2, CharRunTarget{target2}};
  parseFields(written, stream, layouts::genotypeRecord, back);
  if (fitsTenColumns(animal) && animal2 != animal) std::abort();
  if (fitsTenColumns(chip) && chip2 != chip) std::abort();
  if (n2 != n) std::abort();
  if (std::memcmp(target.data(), target2.data(), target.size()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TextStream stream = fuzzing::memoryStream(data, size, 30);
  // Kept from input to input: allocating them anew would cost more than most inputs.
  static std::vector<char> chars(kMaxCharacters), again(kMaxCharacters);
  static std::string written;
  std::string_view record;
  try {
    while (readRecord(stream, record)) checkRecord(record, stream, chars, again, written);
  } catch (const RunStop& stop) {
    fuzzing::requireStopAmong(stop, {diag::kConversion});
  }
  closeStream(stream);
  return 0;
}
