// BCF written as bytes made here: the header and each record in the uncompressed layout that
// htslib's bcf_hdr_write and bcf_write give, byte for byte, without building an htslib record
// field by field. A record's sample part is copied from entries encoded once each (one per chip
// and read pair, a few truth genotypes), so the work per sample is a few bytes copied.
//
// A BCF record: l_shared and l_indiv (32-bit, little-endian, l_shared counting the 24 bytes of
// the fixed fields after it), then CHROM (the contig's index in the header), POS (0-based),
// rlen (the length of REF), QUAL (missing), n_info and n_allele (16 bits each), n_fmt << 24 |
// n_sample; the shared part: ID, REF and ALT as typed strings, FILTER as an empty typed vector
// (none), each INFO field as its key (a typed integer) and a typed vector; the sample part: each
// FORMAT field as its key, one type byte (values per sample << 4 | type) and every sample's
// values in that type. An integer vector takes the smallest type that holds all its values
// (int8 from -120 to 127, int16 from -32760 to 32767, else int32); the types' lowest values
// mean missing and vector end.
#pragma once

#include <htslib/vcf.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vcf/bgzf.h"
#include "vcf/vcf.h"

namespace vorlanth::vcf {

// "BCF\2\2", the length of the header text with its NUL (32-bit, little-endian), the text as
// bcf_hdr_format gives it for BCF, and the NUL; false when htslib cannot format the text.
bool bcfHeaderBytes(const bcf_hdr_t* header, std::string& out);

// Where each FORMAT field lies in an encoded entry, with its header key.
struct BcfFormat {
  struct Part {
    std::int32_t key = 0;     // the field's id in the header's dictionary
    std::uint32_t count = 0;  // values per sample
    bool real = false;        // 32-bit floats; otherwise integers
    std::uint32_t at = 0;     // where its values start in BcfEntry::bytes
  };
  std::vector<Part> parts;  // in the order of the fields
  std::size_t entryBytes = 0;
};
// The parts of `fields` (GT, AD, DP, GQ, PL integers; GL, GP, DS floats) with the header's keys.
BcfFormat bcfFormatOf(const bcf_hdr_t* header, const std::vector<Field>& fields);
// Values per sample of a field as written (GT 2 alleles, AD 2, PL/GL/GP 3 genotypes, else 1).
std::uint32_t bcfValueCount(Field field);
// Whether a field's values are floats (GL, GP, DS); the others are integers.
bool bcfIsReal(Field field);

// One sample entry ready for copying: bytes[f] is the smallest type of field f's values (1 int8,
// 2 int16, 3 int32, 5 float), and from parts[f].at on lie the field's values as int8, then as
// int16, then as int32 (a real field: its floats once), little-endian.
struct BcfEntry {
  std::vector<std::uint8_t> bytes;
  // The types again, one bit each (1 << type) in byte f for field f < 8: a record's types are
  // the highest bits of all its entries' words or-ed together.
  std::uint64_t typeBits = 0;
};
// Encodes the 32-bit values of an entry (`words`, every field's values in the order of the
// fields, as htslib takes them: GT as bcf_gt_unphased/bcf_gt_missing, missing and vector-end
// integers as bcf_int32_missing/bcf_int32_vector_end, floats by their bits).
void encodeBcfEntry(const BcfFormat& format, std::span<const std::int32_t> words, BcfEntry& entry);

// An INFO field of one value: an integer, or a float given by its bits.
struct BcfInfo {
  std::int32_t key = 0;
  bool real = false;
  std::int32_t word = 0;
};

// What a record holds besides INFO and its samples.
struct BcfSite {
  std::int32_t contig = 0;  // index in the header's contigs
  std::int64_t begin = 0;   // 0-based; at most INT32_MAX - 1
  std::string_view id;      // "." for none
  std::string_view ref;
  std::string_view alt;
};

// Appends one record, its sample part from `samples` (one entry each, in sample order);
// `bases` is room for a pointer per sample, kept from record to record. When `columns` is
// given, it receives where each FORMAT field's values begin (from the record's start) and their
// width per sample.
void appendBcfRecord(std::string& out, const BcfSite& site, std::span<const BcfInfo> info,
                     const BcfFormat& format, std::span<const BcfEntry* const> samples,
                     std::vector<const std::uint8_t*>& bases,
                     std::vector<BgzfWriter::Column>* columns = nullptr);

}  // namespace vorlanth::vcf
