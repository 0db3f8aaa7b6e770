// Fuzz target of vorlanth-vcf's bgzip writer compressing by keys (BgzfWriter::tokens at level
// 1, as the .vcf.gz lines go): entry texts of any bytes and lengths, lines of literal text and
// keyed entries, keys given new texts between lines (so that equal keys stand for different
// texts in a block) or a text longer than a block, and flushes. The file must be well-formed
// bgzip and give back exactly the text written (bgzf_inflate.h).
//
// The input: a byte of texts (1-16), each a byte of length (0-23) and its bytes; then commands,
// each a byte: 0 literal text (a byte of length, 0-63), 1 entries (a byte of count, 0-1020 in
// steps of 4; each entry a key, a byte modulo the texts + 1, so that one key is never set),
// 2 a key's new text (a byte of key, a byte of length: 255 gives 70,000 bytes, longer than a
// block), 3 a flush. Bytes of text and keys are the input's taken in turn from its start again
// and again, so that they repeat as a line's entries would.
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
  if (size < 2) return 0;
  std::size_t at = 0;
  const auto take = [&] { return at < size ? data[at++] : std::uint8_t{0}; };
  std::size_t cycle = 0;  // the next byte of text or key
  const auto cyclic = [&] { return data[cycle++ % size]; };
  const std::uint32_t count = 1 + take() % 16;
  EntryTexts texts;
  for (std::uint32_t key = 0; key < count; ++key) {
    const std::size_t length = take() % 24;
    std::string text;
    for (std::size_t k = 0; k < length; ++k) text += static_cast<char>(take());
    texts.set(key, '\t', text);
  }
  std::string file, plain;
  BgzfWriter writer([&](std::string_view bytes) { file += bytes; }, 1, 1);
  // Commands while the text is below 256 kB (blocks are 64 kB), so that each input runs quickly.
  std::vector<std::uint32_t> keys;
  while (at < size && plain.size() < (std::size_t{1} << 18)) {
    switch (take() % 4) {
      case 0: {
        std::string text;
        for (std::size_t n = take() % 64; n > 0; --n) text += static_cast<char>(cyclic());
        writer.literal(text);
        plain += text;
        break;
      }
      case 1: {
        keys.clear();
        for (std::size_t n = std::size_t{take()} * 4; n > 0; --n)
          keys.push_back(cyclic() % (count + 1));
        writer.tokens(texts, keys);
        for (const std::uint32_t key : keys) plain += texts[key];
        break;
      }
      case 2: {
        const std::uint32_t key = take() % count;
        const std::size_t length = take();
        std::string text;
        if (length == 255) {
          text.assign(70000, static_cast<char>(cyclic()));
        } else {
          for (std::size_t k = 0; k < length % 24; ++k) text += static_cast<char>(cyclic());
        }
        texts.set(key, '\t', text);
        break;
      }
      default:
        writer.flush();
        break;
    }
  }
  writer.close();
  if (writer.textOffset() != plain.size() || inflated(file) != plain) std::abort();
  return 0;
}
