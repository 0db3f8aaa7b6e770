// The deflate encoder: Huffman code lengths and codes, the two coders that find repeats, and
// the symbols written as deflate blocks.
#include "vcf/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vorlanth::vcf {

namespace {

constexpr std::size_t kWindow = kDeflateWindow;

// Deflate's length and distance codes (RFC 1951, 3.2.5).
constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code-length code's lengths are sent.
constexpr std::array<int, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

struct CodeTables {
  std::array<std::uint8_t, kLongestMatch + 1> lengthCode{};  // by length: index into kLength*
  std::array<std::uint8_t, kWindow + 1> distanceCode{};      // by distance
  CodeTables() {
    for (int code = 0; code < 29; ++code) {
      const int last = code + 1 < 29 ? kLengthBase[code + 1] - 1 : kLongestMatch;
      for (int length = kLengthBase[code]; length <= last && length <= kLongestMatch; ++length) {
        lengthCode[static_cast<std::size_t>(length)] = static_cast<std::uint8_t>(code);
      }
    }
    lengthCode[kLongestMatch] = 28;
    for (int code = 0; code < 30; ++code) {
      const int last = code + 1 < 30 ? kDistanceBase[code + 1] - 1 : static_cast<int>(kWindow);
      for (int distance = kDistanceBase[code]; distance <= last; ++distance) {
        distanceCode[static_cast<std::size_t>(distance)] = static_cast<std::uint8_t>(code);
      }
    }
  }
};
const CodeTables kCodes;

// A symbol of the block: a literal byte, or a match with its codes worked out: the distance's
// extra bits (bits 0-12) and code (13-17), the length's extra bits (18-22) and code (23-27); or
// a run of literals, its length in bits 0-15 and where it starts in the text in the next word.
constexpr std::uint32_t kMatchFlag = 1u << 31;
constexpr std::uint32_t kRunFlag = 1u << 30;

// Bits into bytes, first bit lowest, as deflate packs them. Each put stores 8 bytes and keeps
// fewer than 8 bits back, without a branch (the buffer has 8 bytes to spare).
struct BitWriter {
  unsigned char* out;
  std::size_t at = 0;
  std::uint64_t bits = 0;
  int count = 0;
  void put(std::uint64_t value, int width) {  // width at most 56
    bits |= value << count;
    count += width;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out + at, &bits, 8);
    } else {
      for (int k = 0; k < 8; ++k)
        out[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(bits >> (8 * k));
    }
    at += static_cast<std::size_t>(count >> 3);
    bits >>= count & ~7;
    count &= 7;
  }
  void finish() {
    if (count > 0) out[at++] = static_cast<unsigned char>(bits);
    bits = 0;
    count = 0;
  }
};

// The lowest `width` bits of `value` in reverse order.
std::uint32_t bitReversed(std::uint32_t value, int width) {
  value = (value & 0x5555u) << 1 | (value >> 1 & 0x5555u);
  value = (value & 0x3333u) << 2 | (value >> 2 & 0x3333u);
  value = (value & 0x0F0Fu) << 4 | (value >> 4 & 0x0F0Fu);
  value = (value & 0x00FFu) << 8 | (value >> 8 & 0x00FFu);
  return value >> (16 - width);
}

}  // namespace

void codeLengths(const std::uint32_t* freq, int symbols, int limit, std::uint8_t* lengths) {
  // A block is coded tens of thousands of times a second: nothing here goes to the heap.
  constexpr std::size_t kMost = 286;  // the largest alphabet
  std::fill(lengths, lengths + symbols, 0);
  // (frequency, symbol) as one number, rarest first and ties by symbol.
  std::array<std::uint64_t, kMost> used;
  std::size_t n = 0;
  for (int s = 0; s < symbols && s < static_cast<int>(kMost); ++s) {
    if (freq[s] > 0) used[n++] = std::uint64_t{freq[s]} << 16 | static_cast<std::uint64_t>(s);
  }
  std::sort(used.begin(), used.begin() + static_cast<std::ptrdiff_t>(n));
  auto symbolOf = [&](std::size_t k) { return static_cast<std::size_t>(used[k] & 0xFFFF); };
  if (n == 0) return;
  if (n == 1) {
    lengths[symbolOf(0)] = 1;
    return;
  }
  // The tree by the two-queue method: leaves in order of frequency, inner nodes in the order
  // they are made (their weights never decrease). Node k < n is leaf k; n + j is inner node j.
  std::array<std::uint64_t, 2 * kMost> weight;
  std::array<std::size_t, 2 * kMost> parent{};
  for (std::size_t k = 0; k < n; ++k) weight[k] = used[k] >> 16;
  std::size_t leaf = 0, inner = n, made = n;
  auto takeLightest = [&]() {
    if (leaf < n && (inner == made || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  while (made < 2 * n - 1) {
    const std::size_t a = takeLightest();
    const std::size_t b = takeLightest();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = made;
    ++made;
  }
  // Depths from the root (the last node) down; a parent is always made after its children.
  std::array<int, 2 * kMost> depth{};
  std::array<int, 64> countOf{};
  for (std::size_t k = 2 * n - 1; k-- > 0;) {
    if (k + 1 < 2 * n - 1) depth[k] = depth[parent[k]] + 1;
    if (k < n) ++countOf[static_cast<std::size_t>(std::min(depth[k], 63))];
  }
  // Longer than the limit: fold into the limit, then lengthen shorter codes until the lengths
  // form a complete prefix code again (Kraft sum 1).
  for (int d = limit + 1; d < 64; ++d) {
    countOf[static_cast<std::size_t>(limit)] += countOf[static_cast<std::size_t>(d)];
    countOf[static_cast<std::size_t>(d)] = 0;
  }
  std::uint64_t kraft = 0;
  for (int d = 1; d <= limit; ++d) {
    kraft += static_cast<std::uint64_t>(countOf[static_cast<std::size_t>(d)]) << (limit - d);
  }
  while (kraft > (std::uint64_t{1} << limit)) {
    --countOf[static_cast<std::size_t>(limit)];
    for (int d = limit - 1; d > 0; --d) {
      if (countOf[static_cast<std::size_t>(d)] > 0) {
        --countOf[static_cast<std::size_t>(d)];
        countOf[static_cast<std::size_t>(d + 1)] += 2;
        break;
      }
    }
    --kraft;
  }
  // The rarest symbols get the longest codes.
  std::size_t next = 0;
  for (int d = limit; d >= 1; --d) {
    for (int c = 0; c < countOf[static_cast<std::size_t>(d)]; ++c) {
      lengths[symbolOf(next++)] = static_cast<std::uint8_t>(d);
    }
  }
}

void canonicalCodes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes) {
  std::array<int, 16> countOf{};
  for (int s = 0; s < symbols; ++s) ++countOf[lengths[s]];
  countOf[0] = 0;
  std::array<int, 16> next{};
  int code = 0;
  for (int d = 1; d < 16; ++d) {
    code = (code + countOf[static_cast<std::size_t>(d - 1)]) << 1;
    next[static_cast<std::size_t>(d)] = code;
  }
  for (int s = 0; s < symbols; ++s) {
    const int length = lengths[s];
    if (length == 0) {
      codes[s] = 0;
      continue;
    }
    const auto value = static_cast<std::uint32_t>(next[static_cast<std::size_t>(length)]++);
    codes[s] = static_cast<std::uint16_t>(bitReversed(value, length));
  }
}

struct DeflateEncoder::State {
  // The last token of each key and of each pair of keys, by hash: the block's serial number in
  // the high half and the token's index in the low one, so that nothing needs clearing between
  // blocks (except when the serial number comes round again: the bytes of a block must not depend
  // on which blocks this thread compressed before it).
  static constexpr std::size_t kSlots = 1 << 14;
  std::vector<std::uint32_t> lastOfKey = std::vector<std::uint32_t>(kSlots, 0);
  std::vector<std::uint32_t> lastOfPair = std::vector<std::uint32_t>(kSlots, 0);
  std::uint32_t serial = 0;
  // A symbol a byte at most, or two words for a run of literals.
  std::unique_ptr<std::uint32_t[]> symbols{new std::uint32_t[2 * kDeflateMostText + 2]};
  std::unique_ptr<std::uint64_t[]> valueIds{new std::uint64_t[kDeflateMostText]};  // of a column
  std::size_t symbolCount = 0;
  std::array<std::uint32_t, 286> literalFreq{};  // of the symbols, counted as they are made
  std::array<std::uint32_t, 30> distanceFreq{};
  std::string deflated;
  std::uint32_t* open = nullptr;  // the symbol written next by literals() and match()
  std::uint32_t* run = nullptr;   // the open run of literals' first word
  std::uint32_t runEnd = 0;
};

namespace {

std::size_t slotOf(std::uint64_t key) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 50);
}

// The symbol of a match, counted.
std::uint32_t matchSymbol(DeflateEncoder::State& c, std::uint32_t length, std::uint32_t distance) {
  const std::uint32_t lc = kCodes.lengthCode[length];
  const std::uint32_t dc = kCodes.distanceCode[distance];
  ++c.literalFreq[257 + lc];
  ++c.distanceFreq[dc];
  return kMatchFlag | lc << 23 | (length - static_cast<std::uint32_t>(kLengthBase[lc])) << 18 |
         dc << 13 | (distance - static_cast<std::uint32_t>(kDistanceBase[dc]));
}

// The tag of a new block's entries in the tables; the counts start again.
std::uint32_t nextTag(DeflateEncoder::State& c) {
  c.literalFreq.fill(0);
  c.distanceFreq.fill(0);
  c.serial = (c.serial + 1) & 0xFFFF;
  if (c.serial == 0) {
    std::fill(c.lastOfKey.begin(), c.lastOfKey.end(), 0);
    std::fill(c.lastOfPair.begin(), c.lastOfPair.end(), 0);
    c.serial = 1;
  }
  return c.serial << 16;
}

// The block's symbols. A repeat is a run of tokens whose keys are those of an earlier run: at
// each token the candidates are the last place of its pair of keys, of its key, and the
// continuation of the last repeat, and the one reaching furthest is taken. Where equal keys are
// equal texts (Exact) the keys alone decide; otherwise (a key's text changed within the block,
// as with the locus prior) each pair of tokens is also compared byte for byte. `start` holds
// the tokens' offsets and then the text's size.
template <bool Exact>
void findRepeats(DeflateEncoder::State& c, const char* text, const std::uint32_t* keys,
                 std::size_t tokens, const std::uint32_t* start) {
  const std::uint32_t tag = nextTag(c);
  std::uint32_t* out = c.symbols.get();
  auto literals = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t p = from; p < to; ++p) {
      const auto byte = static_cast<unsigned char>(text[p]);
      ++c.literalFreq[byte];
      *out++ = byte;
    }
  };
  auto remember = [&](std::size_t t) {
    const std::uint32_t key = keys[t];
    c.lastOfKey[slotOf(key)] = tag | static_cast<std::uint32_t>(t);
    if (t > 0 && keys[t - 1] != kNoDeflateKey) {
      c.lastOfPair[slotOf(std::uint64_t{keys[t - 1]} << 32 | key)] =
          tag | static_cast<std::uint32_t>(t - 1);
    }
  };
  auto same = [&](std::size_t earlier, std::size_t later) {
    if (keys[earlier] != keys[later] || keys[later] == kNoDeflateKey) return false;
    if constexpr (Exact) return true;
    const std::uint32_t length = start[later + 1] - start[later];
    return start[earlier + 1] - start[earlier] == length &&
           std::memcmp(text + start[earlier], text + start[later], length) == 0;
  };
  constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t continuation = kNone;  // the token after the source of the last repeat
  std::size_t t = 0;
  while (t < tokens) {
    const std::uint32_t p = start[t];
    if (keys[t] == kNoDeflateKey) {
      literals(p, start[t + 1]);
      continuation = kNone;
      ++t;
      continue;
    }
    std::size_t bestCount = 0, bestFrom = 0;
    std::uint32_t bestBytes = 0;
    auto consider = [&](std::size_t from) {
      if (from >= t || p - start[from] > kWindow) return;
      std::size_t k = 0;
      while (t + k < tokens && start[t + k + 1] - p <= static_cast<std::uint32_t>(kLongestMatch) &&
             same(from + k, t + k)) {
        ++k;
      }
      if (start[t + k] - p > bestBytes) {
        bestBytes = start[t + k] - p;
        bestCount = k;
        bestFrom = from;
      }
    };
    auto fromTable = [&](std::uint32_t entry) {
      if ((entry & 0xFFFF0000u) == tag) consider(entry & 0xFFFF);
    };
    if (t + 1 < tokens) fromTable(c.lastOfPair[slotOf(std::uint64_t{keys[t]} << 32 | keys[t + 1])]);
    if (bestCount < 2) {
      fromTable(c.lastOfKey[slotOf(keys[t])]);
      if (continuation != kNone) consider(continuation);
    }
    if (bestBytes >= static_cast<std::uint32_t>(kShortestMatch)) {
      *out++ = matchSymbol(c, bestBytes, p - start[bestFrom]);
      continuation = bestFrom + bestCount;
      for (const std::size_t end = t + bestCount; t < end; ++t) remember(t);
      continue;
    }
    literals(p, start[t + 1]);
    continuation = kNone;
    remember(t);
    ++t;
  }
  c.symbolCount = static_cast<std::size_t>(out - c.symbols.get());
}

// The codes of one deflate block: lengths and canonical codes of both alphabets, and how many of
// each alphabet's lengths are sent.
struct BlockCodes {
  std::array<std::uint8_t, 286 + 30> lengths{};  // the literal/length code's, then the distances'
  std::array<std::uint16_t, 286> literalCodes{};
  std::array<std::uint16_t, 30> distanceCodes{};
  int literalCount = 286;
  int distanceCount = 30;
  const std::uint8_t* literalLengths() const { return lengths.data(); }
  const std::uint8_t* distanceLengths() const { return lengths.data() + 286; }
};

// The codes for the counts of the block's symbols (with the end of the block).
void buildCodes(DeflateEncoder::State& c, BlockCodes& codes) {
  std::array<std::uint32_t, 286>& literalFreq = c.literalFreq;
  std::array<std::uint32_t, 30>& distanceFreq = c.distanceFreq;
  literalFreq[256] = 1;
  // Two codes at least in each alphabet, as every inflater reads a complete code.
  if (std::count_if(literalFreq.begin(), literalFreq.end(), [](auto f) { return f > 0; }) < 2) {
    literalFreq[0] += 1;
  }
  for (std::size_t d = 0; d < 2; ++d) {
    if (std::count_if(distanceFreq.begin(), distanceFreq.end(), [](auto f) { return f > 0; }) < 2 &&
        distanceFreq[d] == 0) {
      distanceFreq[d] = 1;
    }
  }
  std::uint8_t* literalLengths = codes.lengths.data();
  std::uint8_t* distanceLengths = codes.lengths.data() + 286;
  codeLengths(literalFreq.data(), 286, 15, literalLengths);
  codeLengths(distanceFreq.data(), 30, 15, distanceLengths);
  while (codes.literalCount > 257 && literalLengths[codes.literalCount - 1] == 0) {
    --codes.literalCount;
  }
  while (codes.distanceCount > 1 && distanceLengths[codes.distanceCount - 1] == 0) {
    --codes.distanceCount;
  }
  canonicalCodes(literalLengths, 286, codes.literalCodes.data());
  canonicalCodes(distanceLengths, 30, codes.distanceCodes.data());
}

// A dynamic block's header: both length lists, one after the other, run-length coded (16 repeats
// the last length 3-6 times, 17 and 18 give 3-10 and 11-138 zeros) in a code of their own.
void putBlockHeader(BitWriter& bits, const BlockCodes& codes, bool final) {
  std::array<std::uint8_t, 286 + 30> sequence{};
  std::copy(codes.literalLengths(), codes.literalLengths() + codes.literalCount, sequence.begin());
  std::copy(codes.distanceLengths(), codes.distanceLengths() + codes.distanceCount,
            sequence.begin() + codes.literalCount);
  const int total = codes.literalCount + codes.distanceCount;
  std::array<std::pair<int, int>, 286 + 30> runs;  // (symbol, extra value)
  std::size_t runCount = 0;
  for (int i = 0; i < total;) {
    const int value = sequence[static_cast<std::size_t>(i)];
    int run = 1;
    while (i + run < total && sequence[static_cast<std::size_t>(i + run)] == value) ++run;
    i += run;
    if (value == 0) {
      while (run >= 11) {
        const int r = std::min(run, 138);
        runs[runCount++] = {18, r - 11};
        run -= r;
      }
      if (run >= 3) {
        runs[runCount++] = {17, run - 3};
        run = 0;
      }
      for (; run > 0; --run) runs[runCount++] = {0, 0};
      continue;
    }
    runs[runCount++] = {value, 0};
    --run;
    while (run >= 3) {
      const int r = std::min(run, 6);
      runs[runCount++] = {16, r - 3};
      run -= r;
    }
    for (; run > 0; --run) runs[runCount++] = {value, 0};
  }
  std::array<std::uint32_t, 19> runFreq{};
  const std::span<const std::pair<int, int>> sent(runs.data(), runCount);
  for (const auto& [symbol, extra] : sent) ++runFreq[static_cast<std::size_t>(symbol)];
  if (std::count_if(runFreq.begin(), runFreq.end(), [](auto f) { return f > 0; }) < 2) {
    ++runFreq[runFreq[0] == 0 ? 0 : 1];
  }
  std::array<std::uint8_t, 19> runLengths{};
  std::array<std::uint16_t, 19> runCodes{};
  codeLengths(runFreq.data(), 19, 7, runLengths.data());
  canonicalCodes(runLengths.data(), 19, runCodes.data());
  int runCodeCount = 19;
  while (runCodeCount > 4 &&
         runLengths[static_cast<std::size_t>(
             kCodeLengthOrder[static_cast<std::size_t>(runCodeCount - 1)])] == 0) {
    --runCodeCount;
  }

  bits.put(final ? 1 : 0, 1);
  bits.put(2, 2);  // dynamic Huffman codes
  bits.put(static_cast<std::uint32_t>(codes.literalCount - 257), 5);
  bits.put(static_cast<std::uint32_t>(codes.distanceCount - 1), 5);
  bits.put(static_cast<std::uint32_t>(runCodeCount - 4), 4);
  for (int k = 0; k < runCodeCount; ++k) {
    bits.put(runLengths[static_cast<std::size_t>(kCodeLengthOrder[static_cast<std::size_t>(k)])],
             3);
  }
  for (const auto& [symbol, extra] : sent) {
    const auto s = static_cast<std::size_t>(symbol);
    bits.put(runCodes[s], runLengths[s]);
    if (symbol == 16) bits.put(static_cast<std::uint32_t>(extra), 2);
    if (symbol == 17) bits.put(static_cast<std::uint32_t>(extra), 3);
    if (symbol == 18) bits.put(static_cast<std::uint32_t>(extra), 7);
  }
}

// The block's symbols in its codes (runs of literals taken from `text`), and its end.
void putBlockSymbols(BitWriter& bits, const BlockCodes& codes,
                     std::span<const std::uint32_t> symbols, const char* text) {
  const std::uint8_t* literalLengths = codes.literalLengths();
  const std::uint8_t* distanceLengths = codes.distanceLengths();
  const std::uint16_t* literalCodes = codes.literalCodes.data();
  const std::uint16_t* distanceCodes = codes.distanceCodes.data();
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const std::uint32_t s = symbols[i];
    if (!(s & (kMatchFlag | kRunFlag))) {
      bits.put(literalCodes[s], literalLengths[s]);
      continue;
    }
    if (s & kRunFlag) {
      // Three literals to a put (at most 45 bits).
      const auto* p = reinterpret_cast<const unsigned char*>(text) + symbols[++i];
      const auto* end = p + (s & 0xFFFF);
      for (; end - p >= 3; p += 3) {
        const int first = literalLengths[p[0]];
        const int second = literalLengths[p[1]];
        bits.put(literalCodes[p[0]] | std::uint64_t{literalCodes[p[1]]} << first |
                     std::uint64_t{literalCodes[p[2]]} << (first + second),
                 first + second + literalLengths[p[2]]);
      }
      for (; p < end; ++p) bits.put(literalCodes[*p], literalLengths[*p]);
      continue;
    }
    // Each code with its extra bits in one put (at most 15 + 5 and 15 + 13 bits).
    const std::uint32_t lc = 257 + (s >> 23 & 0x1F);
    const std::uint32_t dc = s >> 13 & 0x1F;
    const int lengthBits = literalLengths[lc];
    const int distanceBits = distanceLengths[dc];
    bits.put(literalCodes[lc] | (s >> 18 & 0x1F) << lengthBits,
             lengthBits + kLengthExtra[lc - 257]);
    bits.put(distanceCodes[dc] | (s & 0x1FFF) << distanceBits, distanceBits + kDistanceExtra[dc]);
  }
  bits.put(literalCodes[256], literalLengths[256]);
}

// A dynamic-Huffman deflate block of the symbols (as counted), into `bits`.
void putSymbols(DeflateEncoder::State& c, BitWriter& bits, bool final, const char* text) {
  BlockCodes codes;
  buildCodes(c, codes);
  putBlockHeader(bits, codes, final);
  putBlockSymbols(bits, codes, std::span<const std::uint32_t>(c.symbols.get(), c.symbolCount),
                  text);
}

// The most bytes `blocks` deflate blocks of `symbols` symbols in all take: each header at most
// about 4,600 bits, and every symbol at its longest (a match 48 bits, a literal 15).
constexpr std::size_t deflateBound(std::size_t blocks, std::size_t symbols) {
  return blocks * 1024 + 6 * symbols + 16;
}

// The symbols as one final deflate block, of at most `bytes` bytes of text (runs of literals
// taken from `text`); false when it would take more than `room` bytes.
bool encodeSymbols(DeflateEncoder::State& c, std::size_t bytes, const char* text, std::string& out,
                   std::size_t room) {
  const std::size_t bound = deflateBound(1, bytes);
  if (c.deflated.size() < bound) c.deflated.resize(bound);
  BitWriter bits{reinterpret_cast<unsigned char*>(c.deflated.data())};
  putSymbols(c, bits, true, text);
  bits.finish();
  if (bits.at > room) return false;
  out.append(c.deflated.data(), bits.at);
  return true;
}

// The first 8 bytes at `at` as a number, the first byte lowest, on any machine.
std::uint64_t littleWord(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Counts `n` bytes into `freq`; a long stretch in four tables, as a run of one byte value
// would make each count wait for the one before.
void countBytes(const char* bytes, std::size_t n, std::array<std::uint32_t, 286>& freq) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  if (n < 256) {
    for (std::size_t k = 0; k < n; ++k) ++freq[p[k]];
    return;
  }
  std::array<std::array<std::uint32_t, 256>, 4> counts{};
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    ++counts[0][p[k]];
    ++counts[1][p[k + 1]];
    ++counts[2][p[k + 2]];
    ++counts[3][p[k + 3]];
  }
  for (; k < n; ++k) ++counts[0][p[k]];
  for (std::size_t b = 0; b < 256; ++b) {
    freq[b] += counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
  }
}

// The symbols of one deflate block of text, as they are found: matches, and literals gathered
// into runs.
struct SymbolWriter {
  DeflateEncoder::State& c;
  std::uint32_t* at;
  std::uint32_t* run = nullptr;  // the open run's first word
  std::uint32_t runEnd = 0;
  void literals(const char* text, std::uint32_t from, std::uint32_t to) {
    if (from == to) return;
    countBytes(text + from, to - from, c.literalFreq);
    if (run && runEnd == from && (*run & 0xFFFF) + (to - from) <= 0xFFFF) {
      *run += to - from;
    } else {
      run = at;
      *at++ = kRunFlag | (to - from);
      *at++ = from;
    }
    runEnd = to;
  }
  void match(std::uint32_t length, std::uint32_t distance) {
    *at++ = matchSymbol(c, length, distance);
    run = nullptr;
  }
};

// A column of values of one or two bytes (Width), as literals and runs: a run of the value
// before it is a repeat at the distance of one value. Runs are looked for a word (8 bytes) at a
// time, at every eighth byte, so that the look costs little where there are none; a run shorter
// than two words may take up none of them whole and stay literal.
template <std::size_t Width>
void columnRuns(const char* text, const DeflateColumn& column, SymbolWriter& out) {
  constexpr std::size_t width = Width;
  constexpr std::size_t step = 8 / width;                                     // values a word
  constexpr std::size_t most = static_cast<std::size_t>(kLongestMatch) / width;  // a repeat
  const std::size_t count = column.count;
  const char* values = text + column.start;
  const auto offsetOf = [&](std::size_t s) {
    return column.start + static_cast<std::uint32_t>(s * width);
  };
  const auto sameAsBefore = [&](std::size_t s) {
    return std::memcmp(values + s * width, values + (s - 1) * width, width) == 0;
  };
  std::size_t literalFrom = 0;
  for (std::size_t s = 1; s + step <= count;) {
    const char* at = values + s * width;
    if (littleWord(at) != littleWord(at - width)) {
      s += step;
      continue;
    }
    // Values s to s + step all equal the one before: the whole run.
    std::size_t begin = s, end = s + step;
    while (begin > literalFrom + 1 && sameAsBefore(begin - 1)) --begin;
    while (end < count && sameAsBefore(end)) ++end;
    out.literals(text, offsetOf(literalFrom), offsetOf(begin));
    for (std::size_t n; end - begin >= step; begin += n) {
      n = std::min(most, end - begin);
      out.match(static_cast<std::uint32_t>(n * width), static_cast<std::uint32_t>(width));
    }
    literalFrom = begin;  // what is left of the run, too short for a repeat, is literal
    s = end + 1;
  }
  out.literals(text, offsetOf(literalFrom), offsetOf(count));
}

// A column's symbols, values of three bytes or more compared whole: `Width` bytes each (0: the
// column's width). At each value the candidates for a repeat are the value before (a run of
// equal values), the last place of the same two values in a row and, where those give less than
// two values, the last place of the same value (one value is long enough for a match); the one
// reaching furthest is taken, the nearest of equals. A value of up to 8 bytes is compared as one
// number; a wider one by a hash of its bytes and then byte for byte, so that the hash only
// guides.
template <std::size_t Width>
void columnSymbols(DeflateEncoder::State& c, std::uint32_t tag, const char* text,
                   const DeflateColumn& column, SymbolWriter& out) {
  const std::size_t width = Width != 0 ? Width : column.width;
  const bool wide = width > 8;
  const std::size_t count = column.count;
  const char* values = text + column.start;
  const auto offsetOf = [&](std::size_t s) {
    return column.start + static_cast<std::uint32_t>(s * width);
  };
  std::uint64_t* id = c.valueIds.get();
  const std::uint64_t mask = width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << 8 * width) - 1;
  for (std::size_t s = 0; s < count; ++s) {
    const char* value = values + s * width;
    if (!wide) {
      // The bytes past the value (the block's buffer has room for them) are masked off.
      id[s] = littleWord(value) & mask;
      continue;
    }
    std::uint64_t hash = width;
    std::size_t k = 0;
    for (; k + 8 <= width; k += 8) hash = (hash ^ littleWord(value + k)) * 0x9E3779B97F4A7C15ull;
    if (k < width) {
      const std::uint64_t rest =
          littleWord(value + k) & ((std::uint64_t{1} << 8 * (width - k)) - 1);
      hash = (hash ^ rest) * 0x9E3779B97F4A7C15ull;
    }
    id[s] = hash;
  }
  auto same = [&](std::size_t a, std::size_t b) {
    return id[a] == id[b] &&
           (!wide || std::memcmp(values + a * width, values + b * width, width) == 0);
  };
  auto pairSlot = [&](std::size_t q) { return slotOf(id[q] ^ std::rotl(id[q + 1], 29) * 3); };
  auto remember = [&](std::size_t q) {
    c.lastOfKey[slotOf(id[q])] = tag | static_cast<std::uint32_t>(q);
    if (q + 1 < count) c.lastOfPair[pairSlot(q)] = tag | static_cast<std::uint32_t>(q);
  };
  const std::size_t most = static_cast<std::size_t>(kLongestMatch) / width;  // values a repeat
  const std::size_t reach = kWindow / width;                                 // values back
  std::size_t s = 0;
  while (s < count) {
    const std::size_t limit = std::min(most, count - s);
    std::size_t best = 0, from = 0;
    auto consider = [&](std::size_t earlier) {
      std::size_t n = 0;
      while (n < limit && same(earlier + n, s + n)) ++n;
      if (n > best) {
        best = n;
        from = earlier;
      }
    };
    auto fromTable = [&](std::uint32_t entry) {
      if ((entry & 0xFFFF0000u) == tag && s - (entry & 0xFFFF) <= reach) consider(entry & 0xFFFF);
    };
    if (s > 0 && id[s - 1] == id[s]) consider(s - 1);
    if (best < limit && s + 1 < count) fromTable(c.lastOfPair[pairSlot(s)]);
    if (best < 2) fromTable(c.lastOfKey[slotOf(id[s])]);
    if (best > 0) {
      out.match(static_cast<std::uint32_t>(best * width),
                static_cast<std::uint32_t>((s - from) * width));
      for (const std::size_t end = s + best; s < end; ++s) remember(s);
      continue;
    }
    out.literals(text, offsetOf(s), offsetOf(s + 1));
    remember(s);
    ++s;
  }
}

// A block of columns as deflate blocks, one for each column: from its start to the next
// column's (the text before the first column goes with the first), each with a code of its own.
// False when it would take more than `room` bytes.
bool compressColumns(DeflateEncoder::State& c, const char* text, std::size_t size,
                     std::span<const DeflateColumn> columns, std::string& out, std::size_t room) {
  const std::size_t bound = deflateBound(columns.size(), size);
  if (c.deflated.size() < bound) c.deflated.resize(bound);
  BitWriter bits{reinterpret_cast<unsigned char*>(c.deflated.data())};
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const DeflateColumn& column = columns[k];
    const std::uint32_t tag = nextTag(c);
    SymbolWriter symbols{c, c.symbols.get()};
    symbols.literals(text, k == 0 ? 0 : column.start, column.start);
    // Values of one or two bytes are left literal but for runs: a repeat of them has to span
    // several samples to pay, and the other repeats cost far more time than they save bytes
    // (bench/README.md).
    switch (column.width) {
      case 1: columnRuns<1>(text, column, symbols); break;
      case 2: columnRuns<2>(text, column, symbols); break;
      case 3: columnSymbols<3>(c, tag, text, column, symbols); break;
      case 4: columnSymbols<4>(c, tag, text, column, symbols); break;
      case 6: columnSymbols<6>(c, tag, text, column, symbols); break;
      default: columnSymbols<0>(c, tag, text, column, symbols); break;
    }
    const std::uint32_t end = column.start + column.width * column.count;
    symbols.literals(
        text, end,
        k + 1 < columns.size() ? columns[k + 1].start : static_cast<std::uint32_t>(size));
    c.symbolCount = static_cast<std::size_t>(symbols.at - c.symbols.get());
    putSymbols(c, bits, k + 1 == columns.size(), text);
  }
  bits.finish();
  if (bits.at > room) return false;
  out.append(c.deflated.data(), bits.at);
  return true;
}

}  // namespace

DeflateEncoder::DeflateEncoder() : state_(std::make_unique<State>()) {}
DeflateEncoder::~DeflateEncoder() = default;

bool DeflateEncoder::keyed(const char* text, std::span<const std::uint32_t> start,
                           std::span<const std::uint32_t> keys, bool exactKeys, std::string& out,
                           std::size_t room) {
  if (exactKeys) {
    findRepeats<true>(*state_, text, keys.data(), keys.size(), start.data());
  } else {
    findRepeats<false>(*state_, text, keys.data(), keys.size(), start.data());
  }
  return encodeSymbols(*state_, start[keys.size()], nullptr, out, room);
}

bool DeflateEncoder::columns(const char* text, std::size_t size,
                             std::span<const DeflateColumn> columns, std::string& out,
                             std::size_t room) {
  return compressColumns(*state_, text, size, columns, out, room);
}

void DeflateEncoder::beginSymbols() {
  nextTag(*state_);
  state_->open = state_->symbols.get();
  state_->run = nullptr;
}

void DeflateEncoder::literals(const char* text, std::uint32_t from, std::uint32_t to) {
  SymbolWriter symbols{*state_, state_->open, state_->run, state_->runEnd};
  symbols.literals(text, from, to);
  state_->open = symbols.at;
  state_->run = symbols.run;
  state_->runEnd = symbols.runEnd;
}

void DeflateEncoder::match(std::uint32_t length, std::uint32_t distance) {
  *state_->open++ = matchSymbol(*state_, length, distance);
  state_->run = nullptr;
}

bool DeflateEncoder::endSymbols(const char* text, std::string& out, std::size_t room) {
  state_->symbolCount = static_cast<std::size_t>(state_->open - state_->symbols.get());
  return encodeSymbols(*state_, kDeflateMostText, text, out, room);
}

void storeDeflate(std::string& out, std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  const unsigned char head[5] = {
      1,  // final, stored
      static_cast<unsigned char>(size & 0xFF), static_cast<unsigned char>(size >> 8 & 0xFF),
      static_cast<unsigned char>(~size & 0xFF), static_cast<unsigned char>(~size >> 8 & 0xFF)};
  out.append(reinterpret_cast<const char*>(head), sizeof head);
  out.append(text);
}

}  // namespace vorlanth::vcf
