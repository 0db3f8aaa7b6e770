// vorlanth-vcf's BCF bytes against htslib's: the header and each record made by the encoder equal
// what htslib writes to an uncompressed BCF for the same record built field by field
// (bcf_update_* and bcf_write), byte for byte, over a table of records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

#ifdef VORLANTH_VCF_BINARY

#include "vcf/bcf_encoding.h"

namespace vorlanth::vcf {
namespace {

using testing_support::TempDir;

// Builds the same BCF stream twice and compares the two as strings. For each case in the table,
// the test makes a header, copies the case to fill in its INFO keys, and passes both to
// htslibBytes, which goes through a temporary file, and to encoderBytes, which works in memory. A
// sample is one flat vector of 32-bit words, with reals carried as bit patterns, and both paths
// read it in the order of the case's field list. The header has to be complete and synced before
// either path runs, because keys and sample count come from it.
constexpr std::int32_t kMissing = bcf_int32_missing;
constexpr std::int32_t kEnd = bcf_int32_vector_end;

// Copies the bits and does not convert the number: real(2.0f) gives 0x40000000, not 2. This lets
// reals and integers share one vector of words.
std::int32_t real(float value) {
  std::int32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}
// htslib exposes these two as uint32_t variables, not as constants, so they can't be constexpr
// here. They are NaN bit patterns told apart only by their payload, which is why they are handled
// as integer words.
const std::int32_t kRealMissing = static_cast<std::int32_t>(bcf_float_missing);
const std::int32_t kRealEnd = static_cast<std::int32_t>(bcf_float_vector_end);
// The allele is stored as (allele + 1) << 1, so gt(0) is 2 and gt(1) is 4, which leaves 0 for a
// missing allele.
constexpr std::int32_t gt(int allele) { return bcf_gt_unphased(allele); }

struct Record {
  std::string id, ref, alt;
  // An index into the header's contigs in the order makeHeader adds them: 0 is contig 1, 1 is
  // contig X. The position below is 0-based, as it goes into htslib's pos unchanged.
  std::int32_t contig = 0;
  std::int64_t begin = 0;
  std::vector<BcfInfo> info;  // keys filled in from the header by name: "AF" real, "DP" integer
  std::vector<std::vector<std::int32_t>> samples;  // each sample's words, fields in order
};

struct Case {
  const char* what;
  std::vector<Field> fields;
  // Needs at least one record, and the same number of samples in each, because the header's sample
  // list is sized from the first record.
  std::vector<Record> records;
};

bcf_hdr_t* makeHeader(const Case& c, std::size_t samples) {
  bcf_hdr_t* header = bcf_hdr_init("w");
  for (const char* line : {"##contig=<ID=1,length=1000>", "##contig=<ID=X>",
                           "##ALT=<ID=OTHER,Description=\"The other allele\">",
                           "##INFO=<ID=AF,Number=A,Type=Float,Description=\"ALT frequency\">",
                           "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Reads\">"}) {
    EXPECT_EQ(bcf_hdr_append(header, line), 0) << line;
  }
  // Indexed by the numeric value of Field, so the order must follow that enumeration, as must the
  // keys in htslibBytes. DP is both an INFO and a FORMAT name, and BCF gives both uses one
  // dictionary id.
  const char* formats[] = {"##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
                           "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Reads\">",
                           "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">",
                           "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"Likelihoods\">",
                           "##FORMAT=<ID=GL,Number=G,Type=Float,Description=\"Likelihoods\">",
                           "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Quality\">",
                           "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"Posteriors\">",
                           "##FORMAT=<ID=DS,Number=A,Type=Float,Description=\"Dosage\">"};
  for (Field field : c.fields) {
    EXPECT_EQ(bcf_hdr_append(header, formats[static_cast<int>(field)]), 0);
  }
  for (std::size_t s = 0; s < samples; ++s) {
    char name[24];
    std::snprintf(name, sizeof name, "S%zu", s + 1);
    EXPECT_EQ(bcf_hdr_add_sample(header, name), 0);
  }
  // Appending lines and samples leaves htslib's lookup arrays out of date until this sync; the
  // sample count and the ids are read from them.
  EXPECT_EQ(bcf_hdr_sync(header), 0);
  return header;
}

// The file htslib writes: each record built through its per-field calls.
std::string htslibBytes(const TempDir& dir, const Case& c, bcf_hdr_t* header) {
  static const char* const keys[] = {"GT", "AD", "DP", "PL", "GL", "GQ", "GP", "DS"};
  const std::string path = dir.file("htslib.bcf");
  // The "u" asks for BCF without compression, so the comparison is of encoded records and not of a
  // compressor's choices.
  htsFile* file = hts_open(path.c_str(), "wbu");
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(bcf_hdr_write(file, header), 0);
  bcf1_t* record = bcf_init();
  for (const Record& r : c.records) {
    // One bcf1_t serves all records; without the clear, INFO and FORMAT fields of the previous
    // record would carry over.
    bcf_clear(record);
    record->rid = r.contig;
    record->pos = r.begin;
    // bcf_write rejects a record whose sample count differs from the header's.
    record->n_sample = static_cast<std::uint32_t>(r.samples.size());
    bcf_float_set_missing(record->qual);
    const std::string alleles = r.ref + "," + r.alt;
    EXPECT_EQ(bcf_update_id(header, record, r.id.c_str()), 0);
    EXPECT_EQ(bcf_update_alleles_str(header, record, alleles.c_str()), 0);
    for (const BcfInfo& info : r.info) {
      if (info.real) {
        float value;
        std::memcpy(&value, &info.word, sizeof value);
        EXPECT_EQ(bcf_update_info_float(header, record, "AF", &value, 1), 0);
      } else {
        EXPECT_EQ(bcf_update_info_int32(header, record, "DP", &info.word, 1), 0);
      }
    }
    // Turns words grouped by sample into values grouped by field, as htslib takes them. With
    // GT:AD:DP:PL the counts are 2, 2, 1 and 3, so the offsets are 0, 2, 4 and 5, and PL gathers
    // words 5 to 7 of each sample in turn.
    std::size_t offset = 0;
    for (Field field : c.fields) {
      const std::size_t count = bcfValueCount(field);
      std::vector<std::int32_t> values;
      for (const auto& words : r.samples) {
        values.insert(values.end(), words.begin() + static_cast<std::ptrdiff_t>(offset),
                      words.begin() + static_cast<std::ptrdiff_t>(offset + count));
      }
      const bool isReal = field == Field::GL || field == Field::GP || field == Field::DS;
      // GT goes in as integers although its header type is String, which is how BCF stores
      // genotypes. With no samples the count is 0, which htslib takes as removing the field, so
      // the record gets no FORMAT data.
      EXPECT_EQ(
          bcf_update_format(header, record, keys[static_cast<int>(field)], values.data(),
                            static_cast<int>(values.size()), isReal ? BCF_HT_REAL : BCF_HT_INT),
          0);
      offset += count;
    }
    EXPECT_EQ(bcf_write(file, header, record), 0);
  }
  bcf_destroy(record);
  // Closing flushes the buffered output, so it has to come before the file is read back.
  EXPECT_EQ(hts_close(file), 0);
  return dir.read("htslib.bcf");
}

std::string encoderBytes(const Case& c, const bcf_hdr_t* header) {
  std::string out;
  EXPECT_TRUE(bcfHeaderBytes(header, out));
  const BcfFormat format = bcfFormatOf(header, c.fields);
  std::vector<const std::uint8_t*> bases;
  for (const Record& r : c.records) {
    // Sized in full before the loop because the samples vector keeps pointers into it; growing it
    // later would leave them dangling.
    std::vector<BcfEntry> entries(r.samples.size());
    std::vector<const BcfEntry*> samples;
    for (std::size_t s = 0; s < r.samples.size(); ++s) {
      encodeBcfEntry(format, r.samples[s], entries[s]);
      samples.push_back(&entries[s]);
    }
    // Samples are encoded one by one, but a BCF field has a single integer width for the whole
    // record, so the width can only be settled here, with all the entries at hand.
    appendBcfRecord(out, BcfSite{r.contig, r.begin, r.id, r.ref, r.alt}, r.info, format, samples,
                    bases);
  }
  return out;
}

TEST(BcfEncodingTest, RecordsAndHeaderAreTheBytesHtslibWrites) {
  const BcfInfo af{0, true, real(0.3125f)};
  const BcfInfo dp{0, false, 41};
  const std::vector<Field> all = {Field::GT, Field::AD, Field::DP, Field::PL,
                                  Field::GL, Field::GQ, Field::GP, Field::DS};
  // GT:AD:DP:PL:GL:GQ:GP:DS of a called sample and of one without reads.
  const std::vector<std::int32_t> called = {gt(0),
                                            gt(1),
                                            3,
                                            4,
                                            7,
                                            52,
                                            0,
                                            61,
                                            real(-5.2f),
                                            real(0.0f),
                                            real(-6.1f),
                                            48,
                                            real(1e-5f),
                                            real(0.99998f),
                                            real(0.00001f),
                                            real(0.99999f)};
  // A missing field is one missing value followed by end-of-vector words up to the field's width:
  // PL is kMissing, kEnd, kEnd. GT differs, with a missing allele in both places.
  const std::vector<std::int32_t> noReads = {
      bcf_gt_missing, bcf_gt_missing, kMissing,     kEnd,        kMissing, kMissing,
      kEnd,           kEnd,           kRealMissing, kRealEnd,    kRealEnd, kMissing,
      kRealMissing,   kRealEnd,       kRealEnd,     kRealMissing};
  const std::vector<Field> reads = {Field::GT, Field::AD, Field::DP, Field::PL};
  const std::vector<std::int32_t> missingReads = {bcf_gt_missing, bcf_gt_missing, kMissing, kEnd,
                                                  kMissing,       kMissing,       kEnd,     kEnd};
  // At 34 characters this passes the 14 that fit in the length bits of a BCF type byte, so its
  // length has to be written as a separate integer.
  const std::string longId = "a_marker_label_longer_than_fifteen";

  const Case cases[] = {
      {"every field, INFO AF and DP",
       all,
       {{"rs1", "A", "G", 0, 99, {af, dp}, {called, noReads, called}}}},
      {"INFO DP before AF, AF missing, DP beyond int16",
       all,
       {{"rs2", "C", "T", 0, 5, {{0, false, 70000}, {0, true, kRealMissing}}, {called}}}},
      {"missing entries ./.:.:.:. beside called ones",
       reads,
       {{"m", "A", "C", 0, 0, {}, {missingReads, {gt(1), gt(1), 0, 9, 9, 200, 27, 0}}},
        {"m2", "A", "C", 0, 1, {}, {missingReads, missingReads}}}},
      {"PL above 127 makes the field int16, its missing values int16 too",
       reads,
       {{".",
         "G",
         "A",
         1,
         123456,
         {},
         {{gt(0), gt(0), 35, 0, 35, 0, 105, 255},
          missingReads,
          {gt(0), gt(1), 2, 2, 4, 6, 0, 6}}}}},
      {"a value beyond int16 makes the field int32",
       reads,
       {{"big",
         "T",
         "C",
         1,
         7,
         {},
         {{gt(0), gt(1), 20000, 20000, 40000, 30, 0, 30}, missingReads}}}},
      {"counted REF: the same fields with the alleles swapped",
       reads,
       {{"rs3", "G", "A", 0, 41, {}, {{gt(1), gt(1), 0, 5, 5, 150, 15, 0}}}}},
      {"a missing allele: REF N, ALT <OTHER>, a long ID",
       reads,
       {{longId, "N", "<OTHER>", 1, 2147483646, {}, {{gt(0), gt(0), 4, 0, 4, 0, 12, 120}}}}},
      {"truth records: GT only",
       {Field::GT},
       {{"t1",
         "A",
         "G",
         0,
         9,
         {},
         {{gt(0), gt(0)}, {gt(0), gt(1)}, {gt(1), gt(1)}, {bcf_gt_missing, bcf_gt_missing}}},
        {"t2",
         "A",
         "G",
         0,
         10,
         {},
         {{gt(1), gt(1)}, {gt(1), gt(1)}, {gt(0), gt(1)}, {gt(0), gt(0)}}}}},
      {"one sample with one-value fields",
       {Field::DP, Field::GQ, Field::DS},
       {{"one", "A", "T", 0, 3, {}, {{kMissing, 99, real(2.0f)}}}}},
      {"no samples", reads, {{"none", "A", "T", 0, 3, {dp}, {}}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::size_t samples = c.records.front().samples.size();
    bcf_hdr_t* header = makeHeader(c, samples);
    // The table is const and INFO keys are ids of this case's header, so they are filled in on a
    // copy.
    Case keyed = c;
    for (Record& r : keyed.records) {
      for (BcfInfo& info : r.info) {
        info.key = bcf_hdr_id2int(header, BCF_DT_ID, info.real ? "AF" : "DP");
      }
    }
    const std::string expected = htslibBytes(dir, keyed, header);
    const std::string encoded = encoderBytes(keyed, header);
    EXPECT_EQ(encoded.size(), expected.size()) << c.what;
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both binary strings; the size
    // check before it gives a first hint of where they differ.
    EXPECT_TRUE(encoded == expected) << c.what;
    bcf_hdr_destroy(header);
  }
}

}  // namespace
}  // namespace vorlanth::vcf

#endif  // VORLANTH_VCF_BINARY
