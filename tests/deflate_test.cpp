// The project's deflate encoder on its own: Huffman code lengths against the optimum of a plain
// second path (package-merge), limited to 15 and 7 bits; streams of matches at every distance
// and length deflate allows; the stored block; and blocks of columns of few and of many samples.
// Every stream is inflated by libdeflate and, where the build found it, by zlib as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#ifdef VORLANTH_VCF_BINARY

#include <libdeflate.h>

#ifdef VORLANTH_ZLIB
#include <zlib.h>
#endif

#include "vcf/bgzf.h"
#include "vcf/deflate.h"

namespace vorlanth::vcf {
namespace {

// The text of the raw deflate stream `stream` of a text of `size` bytes, by libdeflate; "!" and
// a failed expectation when it is not a well-formed stream of that size.
std::string inflatedByLibdeflate(const std::string& stream, std::size_t size) {
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::string text(size, '\0');
  std::size_t got = 0;
  const auto result = libdeflate_deflate_decompress(inflater, stream.data(), stream.size(),
                                                    text.data(), size, &got);
  libdeflate_free_decompressor(inflater);
  EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
  if (result != LIBDEFLATE_SUCCESS || got != size) return "!";
  return text;
}

// The same by zlib, which reads the stream on its own, with no size given; the text as read
// when zlib was not found.
std::string inflatedByZlib(const std::string& stream, const std::string& expected) {
#ifdef VORLANTH_ZLIB
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);  // raw deflate
  std::string text(expected.size() + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(text.data());
  z.avail_out = static_cast<uInt>(text.size());
  const int result = inflate(&z, Z_FINISH);
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
  text.resize(z.total_out);
  inflateEnd(&z);
  return result == Z_STREAM_END ? text : "!";
#else
  return expected;
#endif
}

void expectInflatesTo(const std::string& stream, const std::string& text, const std::string& what) {
  EXPECT_EQ(inflatedByLibdeflate(stream, text.size()), text) << what << " (libdeflate)";
  EXPECT_EQ(inflatedByZlib(stream, text), text) << what << " (zlib)";
}

// The least total cost (sum of count times length) of a prefix code for `freq` with no code
// longer than `limit`: package-merge (Larmore and Hirschberg), written plainly.
std::uint64_t optimalLimitedCost(const std::vector<std::uint32_t>& freq, int limit) {
  std::vector<std::uint64_t> leaves;
  for (std::uint32_t f : freq) {
    if (f > 0) leaves.push_back(f);
  }
  std::sort(leaves.begin(), leaves.end());
  if (leaves.size() <= 1) return leaves.empty() ? 0 : leaves[0];
  // Each item: its weight and how many times each leaf is in it.
  struct Item {
    std::uint64_t weight;
    std::vector<int> uses;
  };
  std::vector<Item> row;
  for (int level = 0; level < limit; ++level) {
    std::vector<Item> merged;
    for (std::size_t k = 0; k < leaves.size(); ++k) {
      Item leaf{leaves[k], std::vector<int>(leaves.size(), 0)};
      leaf.uses[k] = 1;
      merged.push_back(leaf);
    }
    for (std::size_t k = 0; k + 1 < row.size(); k += 2) {
      Item package{row[k].weight + row[k + 1].weight, row[k].uses};
      for (std::size_t j = 0; j < leaves.size(); ++j) package.uses[j] += row[k + 1].uses[j];
      merged.push_back(package);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Item& a, const Item& b) { return a.weight < b.weight; });
    row = merged;
  }
  std::uint64_t cost = 0;
  for (std::size_t k = 0; k < 2 * leaves.size() - 2; ++k) cost += row[k].weight;
  return cost;
}

std::vector<std::uint32_t> fibonacci(std::size_t count) {
  std::vector<std::uint32_t> freq{1, 1};
  while (freq.size() < count) freq.push_back(freq[freq.size() - 1] + freq[freq.size() - 2]);
  freq.resize(count);
  return freq;
}

TEST(DeflateTest, CodeLengthsAreCompleteWithinTheLimitAndNearTheOptimum) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> freq;
    int limit;
    std::vector<int> expected;  // hand-derived; empty: checked by the properties alone
    // How far above the optimum the cost may be. A code within the limit is Huffman's, the
    // optimum itself; the repair lengthens the shortest codes it can instead of solving again,
    // which on Fibonacci counts at 7 bits (a skew no code-length code has) costs 11 % more.
    double slack = 1.0;
  };
  std::vector<std::uint32_t> gaps(30, 0);
  gaps[4] = 7;
  gaps[29] = 2;
  std::vector<Case> cases = {
      {"a Huffman code within the limit", {1, 1, 2, 4}, 15, {3, 3, 2, 1}},
      {"one symbol used", {0, 0, 9, 0}, 15, {0, 0, 1, 0}},
      {"none used", {0, 0, 0}, 7, {0, 0, 0}},
      {"two symbols among unused ones", gaps, 15, {}},
      // 286 equal counts: 226 codes of 8 bits and 60 of 9 fill the 512 of 9 bits.
      {"the literal alphabet, all alike", std::vector<std::uint32_t>(286, 5), 15, {}},
      // Counts of the Fibonacci numbers make a tree as deep as there are symbols: codes of up to
      // 29 and 18 bits that the repair has to bring within 15 and 7.
      {"Fibonacci counts over 30 symbols, at 15 bits", fibonacci(30), 15, {}, 1.002},
      {"Fibonacci counts over 19 symbols, at 7 bits", fibonacci(19), 7, {}, 1.12},
      {"Fibonacci counts with a flat tail, at 7 bits", {}, 7, {}},
  };
  cases.back().freq = fibonacci(12);
  cases.back().freq.insert(cases.back().freq.end(), 7, 1);
  for (const Case& c : cases) {
    const int symbols = static_cast<int>(c.freq.size());
    std::vector<std::uint8_t> lengths(c.freq.size(), 99);
    codeLengths(c.freq.data(), symbols, c.limit, lengths.data());
    if (!c.expected.empty()) {
      EXPECT_EQ(std::vector<int>(lengths.begin(), lengths.end()), c.expected) << c.what;
    }
    std::uint64_t kraft = 0, cost = 0;  // in units of 2^-limit
    std::size_t used = 0;
    for (std::size_t s = 0; s < c.freq.size(); ++s) {
      EXPECT_EQ(lengths[s] == 0, c.freq[s] == 0) << c.what << ", symbol " << s;
      EXPECT_LE(lengths[s], c.limit) << c.what << ", symbol " << s;
      if (lengths[s] == 0) continue;
      ++used;
      kraft += std::uint64_t{1} << (c.limit - lengths[s]);
      cost += std::uint64_t{c.freq[s]} * lengths[s];
      for (std::size_t t = 0; t < c.freq.size(); ++t) {
        // A rarer symbol never has the shorter code.
        if (c.freq[t] > 0 && c.freq[t] < c.freq[s]) {
          EXPECT_GE(lengths[t], lengths[s]) << c.what;
        }
      }
    }
    // Complete: every inflater takes the code (a single code of one bit is the one exception).
    if (used >= 2) {
      EXPECT_EQ(kraft, std::uint64_t{1} << c.limit) << c.what;
    }
    const std::uint64_t optimum = optimalLimitedCost(c.freq, c.limit);
    EXPECT_GE(cost, optimum) << c.what;
    EXPECT_LE(static_cast<double>(cost), c.slack * static_cast<double>(optimum)) << c.what;
  }
  std::vector<std::uint8_t> lengths(286);
  codeLengths(std::vector<std::uint32_t>(286, 5).data(), 286, 15, lengths.data());
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 8), 226);
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 9), 60);
}

// The canonical codes of RFC 1951's own example (3.2.2): lengths (3, 3, 3, 3, 3, 2, 4, 4) give
// 010, 011, 100, 101, 110, 00, 1110, 1111, sent bit-reversed.
TEST(DeflateTest, CanonicalCodesAreTheStandardsExample) {
  const std::uint8_t lengths[8] = {3, 3, 3, 3, 3, 2, 4, 4};
  std::uint16_t codes[8];
  canonicalCodes(lengths, 8, codes);
  const std::uint16_t expected[8] = {0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111};
  for (int s = 0; s < 8; ++s) EXPECT_EQ(codes[s], expected[s]) << "symbol " << s;
}

// Random bytes, then copies from `distance` back, as `match` writes them.
struct SymbolScript {
  std::string text;
  DeflateEncoder encoder;
  std::string stream;
  explicit SymbolScript(std::size_t randomBytes, std::uint32_t seed) {
    std::mt19937 random(seed);
    text.resize(randomBytes);
    for (char& c : text) c = static_cast<char>(random());
    encoder.beginSymbols();
    encoder.literals(text.data(), 0, static_cast<std::uint32_t>(text.size()));
  }
  void match(std::uint32_t length, std::uint32_t distance) {
    for (std::uint32_t k = 0; k < length; ++k) text.push_back(text[text.size() - distance]);
    encoder.match(length, distance);
  }
  void literal(char c) {
    text.push_back(c);
    encoder.literals(text.data(), static_cast<std::uint32_t>(text.size() - 1),
                     static_cast<std::uint32_t>(text.size()));
  }
  bool end() { return encoder.endSymbols(text.data(), stream, 1 << 20); }
};

TEST(DeflateTest, MatchesAtEveryDistanceAndLength) {
  // Every distance from 1 to the window's 32,768, three bytes each, after a window of random
  // bytes; a literal between matches, so that each match is its own symbol.
  for (std::uint32_t first = 1; first <= kDeflateWindow; first += 8000) {
    SymbolScript script(kDeflateWindow, first);
    const std::uint32_t last = std::min<std::uint32_t>(first + 7999, kDeflateWindow);
    for (std::uint32_t distance = first; distance <= last; ++distance) {
      script.match(3, distance);
      script.literal('x');
    }
    ASSERT_LE(script.text.size(), kDeflateMostText);
    ASSERT_TRUE(script.end());
    expectInflatesTo(script.stream, script.text,
                     "distances " + std::to_string(first) + "-" + std::to_string(last));
  }
  // Every length from 3 to 258, at the nearest and the farthest distance and one between, in
  // as many streams as the lengths take.
  for (const std::uint32_t distance : {1u, 300u, static_cast<std::uint32_t>(kDeflateWindow)}) {
    for (std::uint32_t length = kShortestMatch; length <= kLongestMatch;) {
      SymbolScript script(distance, length);
      const std::uint32_t first = length;
      for (; length <= kLongestMatch && script.text.size() + length <= kDeflateMostText; ++length) {
        script.match(length, distance);
      }
      ASSERT_TRUE(script.end());
      expectInflatesTo(script.stream, script.text,
                       "lengths " + std::to_string(first) + "-" + std::to_string(length - 1) +
                           " at distance " + std::to_string(distance));
    }
  }
}

// Literal counts of the Fibonacci numbers make Huffman codes of up to 21 bits; cut to 15 they
// must still form a code that inflaters take.
TEST(DeflateTest, AStreamWhoseCodesTheLimitCuts) {
  SymbolScript script(0, 1);
  const std::vector<std::uint32_t> counts = fibonacci(22);  // 46,367 bytes
  for (std::size_t s = 0; s < counts.size(); ++s) {
    for (std::uint32_t k = 0; k < counts[s]; ++k) script.literal(static_cast<char>('A' + s));
  }
  ASSERT_TRUE(script.end());
  expectInflatesTo(script.stream, script.text, "Fibonacci literals");
  // Too little room: nothing is written and the caller stores the text.
  std::string out = "kept";
  SymbolScript again(0, 1);
  for (char c : script.text) again.literal(c);
  EXPECT_FALSE(again.encoder.endSymbols(again.text.data(), out, 100));
  EXPECT_EQ(out, "kept");
}

// The gzip member of one block, taken apart: its deflate stream and its text.
struct Member {
  std::string stream;
  std::uint32_t textSize;
};
Member memberOf(const std::string& compressed) {
  EXPECT_GE(compressed.size(), 26u);
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(compressed[k]));
  };
  const std::size_t n = compressed.size();
  EXPECT_EQ((byte(16) | byte(17) << 8) + 1, n) << "the size field";
  return {compressed.substr(18, n - 26),
          byte(n - 4) | byte(n - 3) << 8 | byte(n - 2) << 16 | byte(n - 1) << 24};
}

// A block of `text`, with keys or columns as given.
std::string compressedBlock(int level, const std::string& text,
                            const std::vector<BgzfColumn>& columns = {},
                            const std::vector<std::uint32_t>& tokenStart = {},
                            const std::vector<std::uint32_t>& tokenKey = {},
                            bool exactKeys = true) {
  BgzfBlock block;
  std::copy(text.begin(), text.end(), block.bytes.get());
  block.size = text.size();
  block.columns = columns;
  block.tokenStart = tokenStart;
  block.tokenKey = tokenKey;
  block.exactKeys = exactKeys;
  BlockCompressorPtr compressor = makeBlockCompressor(level);
  compressBlock(*compressor, block);
  return block.compressed;
}

// Text that nothing compresses is stored: one final block of type 0 with its length and its
// complement, whichever coder the block was given to.
TEST(DeflateTest, TextThatDoesNotCompressIsStored) {
  std::mt19937 random(3);
  std::string text(kBgzfBlockText, '\0');
  for (char& c : text) c = static_cast<char>(random());
  std::vector<std::uint32_t> starts, keys;
  for (std::uint32_t at = 0; at < text.size(); at += 20) {
    starts.push_back(at);
    keys.push_back(at / 20 % 50);  // keys of texts that change, checked byte for byte
  }
  struct Case {
    const char* what;
    std::string compressed;
  };
  const Case cases[] = {
      {"libdeflate", compressedBlock(6, text)},
      {"keys", compressedBlock(1, text, {}, starts, keys, false)},
      {"columns", compressedBlock(1, text, {{0, 6, static_cast<std::uint32_t>(text.size() / 6)}})},
      {"level 0", compressedBlock(0, text)},
  };
  for (const Case& c : cases) {
    const Member member = memberOf(c.compressed);
    ASSERT_EQ(member.stream.size(), text.size() + 5) << c.what;
    EXPECT_EQ(member.stream[0], '\x01') << c.what << ": final and stored";
    EXPECT_EQ(member.stream.substr(1, 4), std::string("\x00\xff\xff\x00", 4)) << c.what;
    EXPECT_EQ(member.textSize, text.size());
    expectInflatesTo(member.stream, text, c.what);
  }
}

// BCF-like records of `samples` samples: a record head and GT, AD, DP and PL columns of values
// drawn as read counts fall, with the columns of each record where the writer puts them.
std::string bcfLikeText(std::size_t samples, std::size_t records,
                        std::vector<BgzfColumn>& columns) {
  std::mt19937 random(static_cast<std::uint32_t>(samples));
  std::string text;
  columns.clear();
  for (std::size_t r = 0; r < records; ++r) {
    text.append("\x2a\0\0\0head", 8).append(std::to_string(r)).append("\x01\x11");
    for (const std::uint32_t width : {2u, 2u, 1u, 6u}) {
      columns.push_back(
          {static_cast<std::uint32_t>(text.size()), width, static_cast<std::uint32_t>(samples)});
      for (std::size_t s = 0; s < samples; ++s) {
        const std::uint32_t depth = random() % 4 == 0 ? 35 : random() % 12;
        for (std::uint32_t k = 0; k < width; ++k) {
          text += static_cast<char>(k == 0 ? depth : (depth * k + random() % 3) % 256);
        }
      }
      text += "\x02\x12";
    }
  }
  return text;
}

// A block of few samples (as the 8-animal example's) is within 2 % of what zlib makes of it at
// its default level (as bgzip and bcftools built with zlib write), and smaller than the column
// coder's stream; a block of many samples keeps the column coder's stream.
TEST(DeflateTest, ABlockOfFewSamplesIsAsSmallAsAGeneralCompressorMakesIt) {
  for (const std::size_t samples :
       {std::size_t{1}, std::size_t{8}, std::size_t{40}, std::size_t{2000}}) {
    std::vector<BgzfColumn> columns;
    const std::string text = bcfLikeText(samples, samples > 100 ? 2 : 40, columns);
    ASSERT_LE(text.size(), kBgzfBlockText);
    const Member member = memberOf(compressedBlock(1, text, columns));
    const std::string what = std::to_string(samples) + " samples";
    expectInflatesTo(member.stream, text, what);
#ifdef VORLANTH_ZLIB
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    std::string other(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(other.data());
    z.avail_out = static_cast<uInt>(other.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    const std::size_t otherSize = z.total_out;
    deflateEnd(&z);
#else
    const std::size_t otherSize = text.size() + 5;  // stored
#endif
    std::string byColumns;
    std::vector<char> padded(text.begin(), text.end());
    padded.resize(text.size() + 8);  // the encoder reads a word past the text's end
    DeflateEncoder encoder;
    ASSERT_TRUE(encoder.columns(padded.data(), text.size(), columns, byColumns, 1 << 20));
    if (samples <= 40) {
      EXPECT_LE(static_cast<double>(member.stream.size()), 1.02 * static_cast<double>(otherSize))
          << what;
      EXPECT_LT(member.stream.size(), byColumns.size()) << what << ": the column coder lost";
    } else {
      EXPECT_EQ(member.stream, byColumns) << what;
    }
  }
}

}  // namespace
}  // namespace vorlanth::vcf

#endif  // VORLANTH_VCF_BINARY
