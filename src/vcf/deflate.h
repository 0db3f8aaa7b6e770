// The project's own deflate encoder (RFC 1951) for the bgzip blocks of vorlanth-vcf: Huffman
// codes built for each deflate block from its symbols' counts, repeats found where the caller's
// structure says they are likely, and the symbols written as dynamic-Huffman blocks.
//
// Two coders find the repeats. Keyed text (a VCF line's sample entries, each one of a few
// thousand texts, told by its key): at each token the candidates are the last place of the same
// two keys in a row, of the same key, and the continuation of the last repeat, the one reaching
// furthest taken; a key only guides where equal keys may stand for different texts, which are
// then compared byte for byte. Columns (a BCF record's FORMAT fields, one value of a fixed width
// per sample): each column gets a deflate block of its own; values of three bytes or more are
// compared whole (the value before, the last place of the same two values in a row, of the same
// value), values of one or two bytes are literal but for runs.
//
// The bytes depend on nothing but the text and its keys or columns: every table is keyed by the
// block, so nothing carries from one block to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vorlanth::vcf {

// The most text one call encodes (a bgzip block's).
constexpr std::size_t kDeflateMostText = 0xff00;
// The farthest a deflate match reaches back, and a match's shortest and longest length.
constexpr std::size_t kDeflateWindow = 32768;
constexpr int kShortestMatch = 3;
constexpr int kLongestMatch = 258;

// Huffman code lengths for the `symbols` counts `freq`, none longer than `limit` bits (15 for
// the literal and distance codes, 7 for the code-length code); a symbol of count 0 gets 0, a
// single used symbol 1. Ties are broken by symbol, so the lengths depend on nothing but the
// counts. Codes the tree makes longer than the limit are cut to it and shorter ones lengthened
// until the code is complete again.
void codeLengths(const std::uint32_t* freq, int symbols, int limit, std::uint8_t* lengths);
// The canonical code of each length (at most 15), bit-reversed as deflate sends it.
void canonicalCodes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes);

// A column of text: `count` values of `width` bytes each, from `start` on.
struct DeflateColumn {
  std::uint32_t start;
  std::uint32_t width;
  std::uint32_t count;
};

// One encoder for each thread: its tables and buffers are reused from block to block. Each call
// appends a whole deflate stream (final block included) to `out` and returns true, or appends
// nothing and returns false when the stream would take more than `room` bytes.
class DeflateEncoder {
 public:
  DeflateEncoder();
  ~DeflateEncoder();
  DeflateEncoder(const DeflateEncoder&) = delete;
  DeflateEncoder& operator=(const DeflateEncoder&) = delete;

  // Keyed text of at most kDeflateMostText bytes: token k starts at start[k], the text ends at
  // start[keys.size()]; a key of kNoDeflateKey is a token no repeat is looked for at. With
  // `exactKeys` equal keys are equal texts and the keys alone decide a repeat.
  bool keyed(const char* text, std::span<const std::uint32_t> start,
             std::span<const std::uint32_t> keys, bool exactKeys, std::string& out,
             std::size_t room);
  // Text of at most kDeflateMostText bytes holding `columns` (in order, not overlapping, each
  // value at most kLongestMatch bytes), as one deflate block for each column (the text before
  // the first goes with the first, the text after each column with it). The 8 bytes past the
  // text's end are read (and their value ignored), as values are read a word at a time.
  bool columns(const char* text, std::size_t size, std::span<const DeflateColumn> columns,
               std::string& out, std::size_t room);

  // A stream written symbol by symbol, as one final dynamic-Huffman block of at most
  // kDeflateMostText bytes of text: `literals` gives text[from, to), `match` a repeat (length
  // kShortestMatch to kLongestMatch, distance 1 to kDeflateWindow, within the text before it).
  void beginSymbols();
  void literals(const char* text, std::uint32_t from, std::uint32_t to);
  void match(std::uint32_t length, std::uint32_t distance);
  bool endSymbols(const char* text, std::string& out, std::size_t room);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

constexpr std::uint32_t kNoDeflateKey = 0xFFFFFFFFu;

// The text (at most 65,535 bytes) as one stored, uncompressed final block.
void storeDeflate(std::string& out, std::string_view text);

}  // namespace vorlanth::vcf
