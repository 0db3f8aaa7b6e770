// Fuzz target of vorlanth-vcf's bgzip writer compressing by columns (BgzfWriter::columns at
// level 1, as the BCF records go): records of columns of any widths, sample counts and values,
// from the input. The file must be well-formed bgzip and give back exactly the text written
// (bgzf_inflate.h).
//
// The input: two bytes of samples (0-4095, the first byte lowest), then records, each a byte of columns (0-7) and a byte of
// width (0-40; 0 and widths past a repeat's reach are text) for each; the values are the input's
// bytes taken in turn from its start again and again, so that they repeat as a record's would.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bgzf_inflate.h"
#include "vcf/bgzf.h"

using namespace vorlanth::vcf;
using vorlanth::fuzzing::inflated;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t samples = data[0] | std::size_t{data[1] & 0x0Fu} << 8;
  std::size_t next = 0;  // the next value byte
  const auto valueByte = [&] { return static_cast<char>(data[next++ % size]); };
  std::string file, plain;
  BgzfWriter writer([&](std::string_view bytes) { file += bytes; }, 1, 1);
  // Records while the text is below 256 kB (blocks are 64 kB), so that each input runs quickly.
  for (std::size_t at = 2; at < size && plain.size() < (std::size_t{1} << 18);) {
    const std::size_t count = data[at++] % 8;
    std::vector<BgzfWriter::Column> columns;
    std::string text = "record";
    for (std::size_t k = 0; k < count && at < size; ++k) {
      const std::size_t width = data[at++] % 41;
      text += "ab";
      columns.push_back({text.size(), width});
      for (std::size_t v = 0; v < samples * width; ++v) text += valueByte();
    }
    writer.columns(text, columns, samples);
    plain += text;
  }
  writer.close();
  if (writer.textOffset() != plain.size() || inflated(file) != plain) std::abort();
  return 0;
}
