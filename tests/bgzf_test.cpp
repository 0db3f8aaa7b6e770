// The project's own bgzip writer: whatever the keys or columns and however the text falls into
// blocks, htslib's reader (and zlib, where the build found it) gives back exactly the text
// written, the file ends in the end-of-file block, and the bytes are the same on any number of
// threads. The example run's BCF is no larger than bcftools makes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

#ifdef VORLANTH_VCF_BINARY

#include <htslib/bgzf.h>

#ifdef VORLANTH_ZLIB
#include <zlib.h>
#endif

#include <filesystem>

#include "vcf/bgzf.h"

namespace vorlanth::vcf {
namespace {

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::runProgramAt;
using testing_support::TempDir;

// What one writer run is given: literals and lines of keyed entries, in order.
struct Piece {
  std::string literal;              // written first, when not empty
  std::vector<std::uint32_t> keys;  // then these entries
};

// The texts behind the keys; `changing` gives some keys new texts between lines (a key then
// stands for more than one text, as with a prior that changes from locus to locus).
struct Script {
  std::vector<std::string> texts;
  std::vector<Piece> pieces;
  bool changing = false;
};

std::string compressed(const Script& script, int threads, int level, std::string& plain) {
  std::string file;
  BgzfWriter writer([&](std::string_view bytes) { file += bytes; }, threads, level);
  EntryTexts texts;
  for (std::size_t k = 0; k < script.texts.size(); ++k) {
    texts.set(static_cast<std::uint32_t>(k), '\t', script.texts[k]);
  }
  plain.clear();
  std::size_t line = 0;
  for (const Piece& piece : script.pieces) {
    writer.literal(piece.literal);
    plain += piece.literal;
    if (script.changing && ++line % 3 == 0) {
      // Every third line, key 1 takes another text (of another length).
      const std::string text = "changed" + std::to_string(line);
      texts.set(1, '\t', text);
    }
    writer.tokens(texts, piece.keys);
    for (std::uint32_t key : piece.keys) plain += texts[key];
    if (piece.literal == "#header\n") writer.flush();
  }
  writer.close();
  EXPECT_EQ(writer.textOffset(), plain.size());
  return file;
}

// The text htslib reads back from `file`, and whether it ends in the end-of-file block.
std::string readBack(const std::string& file, bool& endsWell) {
  TempDir dir;
  dir.write("x.gz", file);
  BGZF* in = bgzf_open((dir.path() + "/x.gz").c_str(), "r");
  EXPECT_NE(in, nullptr);
  if (!in) return "";
  endsWell = bgzf_check_EOF(in) == 1;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = bgzf_read(in, buffer, sizeof buffer);
    EXPECT_GE(got, 0);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  bgzf_close(in);
  return text;
}

// The text of a bgzip file as zlib reads it, one gzip member after another; `expected` when zlib
// was not found.
std::string gunzippedByZlib(const std::string& file, const std::string& expected) {
#ifdef VORLANTH_ZLIB
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);  // gzip members
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
  z.avail_in = static_cast<uInt>(file.size());
  std::string text;
  text.reserve(expected.size());
  char buffer[65536];
  int result = Z_OK;
  while (z.avail_in > 0) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    text.append(buffer, sizeof buffer - z.avail_out);
    if (result == Z_STREAM_END) {
      inflateReset(&z);  // the next member
    } else if (result != Z_OK) {
      ADD_FAILURE() << "zlib: " << (z.msg ? z.msg : "error " + std::to_string(result));
      break;
    }
  }
  EXPECT_EQ(result, Z_STREAM_END) << "the last member ends";
  inflateEnd(&z);
  return text;
#else
  return expected;
#endif
}

Script vcfLike(std::size_t lines, std::size_t entries, std::uint32_t seed) {
  Script script;
  script.texts = {"./.:.:.:.",
                  "0/0:3,0:3:0,9,90",
                  "0/1:2,1:3:21,0,51",
                  "1/1:0,35:35:255,105,0",
                  "0/0:35,0:35:0,105,255",
                  "0/1:17,18:35:255,0,255",
                  "0/0:1,0:1:0,3,30"};
  std::mt19937 random(seed);
  // Skewed, as read pairs are: a few entries make up most of a line.
  std::discrete_distribution<std::uint32_t> pick({5, 30, 4, 8, 30, 6, 17});
  for (std::size_t line = 0; line < lines; ++line) {
    Piece piece;
    if (line > 0) piece.literal = "\n";
    piece.literal.append("1\t").append(std::to_string(1000 + line)).append("\tM");
    piece.literal.append(std::to_string(line)).append("\tA\tG\t.\t.\t.\tGT:AD:DP:PL");
    for (std::size_t e = 0; e < entries; ++e) piece.keys.push_back(pick(random));
    script.pieces.push_back(piece);
  }
  script.pieces.push_back({"\n", {}});
  return script;
}

TEST(BgzfTest, TextComesBackWholeWhateverTheKeysAndBlocks) {
  struct Case {
    const char* what;
    Script script;
  };
  std::vector<Case> cases;
  cases.push_back({"lines of many entries, over many blocks", vcfLike(40, 3000, 1)});
  cases.push_back({"short lines", vcfLike(2000, 3, 2)});
  Script changing = vcfLike(60, 500, 3);
  changing.changing = true;
  cases.push_back({"a key whose text changes between lines", changing});
  Script header = vcfLike(5, 100, 4);
  header.pieces.insert(header.pieces.begin(), Piece{"#header\n", {}});
  cases.push_back({"a header in blocks of its own", header});
  // Text that does not compress: random bytes, stored as they are.
  Script noise;
  std::mt19937 random(5);
  std::string bytes(200000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  noise.pieces.push_back({bytes, {}});
  cases.push_back({"random bytes", noise});
  // One entry repeated: repeats of the longest length, and a distance code alone.
  Script same;
  same.texts = {"0/0:35,0:35:0,105,255"};
  same.pieces.push_back({"x", std::vector<std::uint32_t>(50000, 0)});
  cases.push_back({"one entry only", same});
  cases.push_back({"nothing at all", Script{}});

  for (const Case& c : cases) {
    for (const int level : {1, 6, 0}) {
      std::string plain;
      const std::string file = compressed(c.script, 1, level, plain);
      bool endsWell = false;
      EXPECT_EQ(readBack(file, endsWell), plain) << c.what << ", level " << level;
      EXPECT_EQ(gunzippedByZlib(file, plain), plain) << c.what << ", level " << level;
      EXPECT_TRUE(endsWell) << c.what;
      std::string again;
      EXPECT_EQ(compressed(c.script, 3, level, again), file) << c.what << ": threads changed bytes";
      if (level == 1 && plain.size() > 100000 && c.script.texts.size() > 0) {
        EXPECT_LT(file.size(), plain.size() / 4) << c.what;  // it does compress
      }
    }
  }
}

// Records of columns (as BCF records' FORMAT fields): text, then each column's values, one of a
// fixed width per sample, then more text.
struct ColumnRecord {
  std::string head;
  std::vector<std::pair<std::size_t, std::string>> columns;  // width, the samples' values
  std::size_t samples = 0;
};

std::string compressedColumns(const std::vector<ColumnRecord>& records, int threads, int level,
                              std::string& plain) {
  std::string file;
  BgzfWriter writer([&](std::string_view bytes) { file += bytes; }, threads, level);
  plain.clear();
  for (const ColumnRecord& record : records) {
    std::string text = record.head;
    std::vector<BgzfWriter::Column> columns;
    for (const auto& [width, values] : record.columns) {
      text += "\x01\x11";  // a field's key and type, as BCF puts them before its values
      columns.push_back({text.size(), width});
      text += values;
    }
    text += "tail";
    writer.columns(text, columns, record.samples);
    plain += text;
  }
  writer.close();
  EXPECT_EQ(writer.textOffset(), plain.size());
  return file;
}

// `samples` values of `width` bytes, each drawn from `distinct` values by a skewed choice (the
// first most often), the values themselves random bytes but for `shared` leading bytes.
std::string columnValues(std::size_t samples, std::size_t width, std::size_t distinct,
                         std::mt19937& random, std::size_t shared = 0) {
  std::vector<std::string> pool(distinct, std::string(width, '\0'));
  for (std::string& value : pool) {
    for (std::size_t k = shared; k < width; ++k) value[k] = static_cast<char>(random());
  }
  std::geometric_distribution<std::size_t> pick(0.3);
  std::string values;
  for (std::size_t s = 0; s < samples; ++s) values += pool[std::min(pick(random), distinct - 1)];
  return values;
}

TEST(BgzfTest, ColumnsComeBackWholeWhateverTheirWidthsAndBlocks) {
  struct Case {
    const char* what;
    std::vector<ColumnRecord> records;
    bool compresses;
  };
  std::mt19937 random(11);
  std::vector<Case> cases;
  {
    // GT, AD, DP and PL of 1,940 samples, some 22 kB a record, three to a block.
    Case c{"records of BCF's shape, over many blocks", {}, true};
    for (int r = 0; r < 20; ++r) {
      c.records.push_back({"record" + std::to_string(r),
                           {{2, columnValues(1940, 2, 3, random)},
                            {2, columnValues(1940, 2, 40, random)},
                            {1, columnValues(1940, 1, 12, random)},
                            {6, columnValues(1940, 6, 60, random)}},
                           1940});
    }
    cases.push_back(c);
  }
  {
    // Runs of every length from 1 to 300 values, the longest beyond one repeat, in columns of
    // one and two bytes, ending at the column's end.
    std::string one, two;
    for (std::size_t run = 1; run <= 300; ++run) {
      one += std::string(run, static_cast<char>(run % 7));
      for (std::size_t k = 0; k < run; ++k) two += std::string{static_cast<char>(run % 5), 'x'};
    }
    const std::size_t samples = one.size();  // 45,150: each column spans blocks
    cases.push_back({"runs of every length", {{"", {{1, one}, {2, two}}, samples}}, true});
  }
  cases.push_back({"repeats within and beyond deflate's window",
                   {{"h", {{6, columnValues(30000, 6, 16, random)}}, 30000}},
                   true});
  // Values of 12 bytes alike in their first 8: only their last bytes tell them apart.
  cases.push_back({"wide values alike but for their last bytes",
                   {{"h", {{12, columnValues(8000, 12, 5, random, 8)}}, 8000}},
                   true});
  cases.push_back({"a field of two values",
                   {{"h", {{3, columnValues(5000, 3, 2, random)}}, 5000}},
                   true});
  {
    std::string noise(4 * 20000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    cases.push_back({"random values", {{"h", {{4, noise}}, 20000}}, false});
  }
  cases.push_back({"columns too wide to repeat, and of no samples",
                   {{"h", {{300, columnValues(40, 300, 2, random)}}, 40},
                    {"empty", {{2, ""}, {6, ""}}, 0}},
                   false});

  for (const Case& c : cases) {
    for (const int level : {1, 6, 0}) {
      std::string plain;
      const std::string file = compressedColumns(c.records, 1, level, plain);
      bool endsWell = false;
      EXPECT_EQ(readBack(file, endsWell), plain) << c.what << ", level " << level;
      EXPECT_EQ(gunzippedByZlib(file, plain), plain) << c.what << ", level " << level;
      EXPECT_TRUE(endsWell) << c.what;
      std::string again;
      EXPECT_EQ(compressedColumns(c.records, 3, level, again), file)
          << c.what << ": threads changed bytes";
      if (level == 1 && c.compresses) {
        EXPECT_LT(file.size(), plain.size() / 2) << c.what;
      }
    }
  }
}

// The example run of 8 animals as BCF: the same records as bcftools writes from it, in no more
// bytes than bcftools takes (at its default level; the columns of 8 samples are the short
// columns that libdeflate compresses better than the column coder).
TEST(BgzfTest, TheExamplesBcfIsNoLargerThanBcftoolsMakesIt) {
  VORLANTH_PROGRAM_OR_SKIP(VORLANTH_BCFTOOLS_PROGRAM, "bcftools");
  TempDir dir;
  for (const char* name :
       {"chips.txt", "chromosome.data", "genotypes.raw", "simseed", "vorlanth.options"}) {
    dir.write(name, readFile(std::string(VORLANTH_SOURCE_DIR "/examples/") + name));
  }
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const auto exported = runProgramAt(VORLANTH_VCF_BINARY, dir, {".", "-o", "example.bcf"});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  const auto viewed = runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, dir,
                                   {"view", "-Ob", "-o", "bcftools.bcf", "example.bcf"});
  ASSERT_EQ(viewed.exitStatus, 0) << viewed.err;
  const auto ours = runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, dir, {"view", "-H", "example.bcf"});
  const auto theirs = runProgramAt(VORLANTH_BCFTOOLS_PROGRAM, dir, {"view", "-H", "bcftools.bcf"});
  ASSERT_EQ(ours.exitStatus, 0) << ours.err;
  EXPECT_EQ(testing_support::linesOf(ours.out).size(), 40u);
  EXPECT_EQ(ours.out, theirs.out);
  EXPECT_LE(std::filesystem::file_size(dir.file("example.bcf")),
            std::filesystem::file_size(dir.file("bcftools.bcf")));
}

// A write the system refuses stops the writer where it stands: the failure reaches the caller
// and the compressing threads are stopped and joined, with blocks still queued.
TEST(BgzfTest, AFailedWriteStopsTheThreads) {
  const Script script = vcfLike(200, 3000, 6);
  EntryTexts texts;
  for (std::size_t k = 0; k < script.texts.size(); ++k) {
    texts.set(static_cast<std::uint32_t>(k), '\t', script.texts[k]);
  }
  int writes = 0;
  EXPECT_THROW(
      {
        BgzfWriter writer(
            [&](std::string_view) {
              if (++writes == 1) throw std::runtime_error("no space left");
            },
            3, 1);
        for (const Piece& piece : script.pieces) {
          writer.literal(piece.literal);
          writer.tokens(texts, piece.keys);
        }
        writer.close();
      },
      std::runtime_error);
  EXPECT_EQ(writes, 1);
}

// The same text and keys give the same bytes whether its entries are set once or again with the
// same text (which keeps the keys exact).
TEST(BgzfTest, SettingAKeyToItsOwnTextKeepsItExact) {
  EntryTexts texts;
  texts.set(0, '\t', "0/0");
  texts.set(0, '\t', "0/0");
  EXPECT_TRUE(texts.exact());
  texts.set(0, '\t', "0/1");
  EXPECT_FALSE(texts.exact());
  EXPECT_EQ(texts[0], "\t0/1");
  // A longer text widens every slot and keeps the others.
  texts.set(1, '\t', std::string(100, 'x'));
  EXPECT_EQ(texts[0], "\t0/1");
  EXPECT_EQ(texts[1], "\t" + std::string(100, 'x'));
  EXPECT_EQ(texts.length(7), 0u);
}

}  // namespace
}  // namespace vorlanth::vcf

#endif  // VORLANTH_VCF_BINARY
