// BCF header and records as bytes (see bcf_encoding.h for the layout).
#include "vcf/bcf_encoding.h"

#include <htslib/kstring.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace vorlanth::vcf {

namespace {

// Turns sample values and site fields straight into BCF bytes, in two stages. bcfFormatOf fixes
// where each field lies in an entry, encodeBcfEntry writes an entry's integers at all three
// widths, and appendBcfRecord then picks one type per field for the whole record and copies the
// matching bytes from every entry. Entries and record must therefore use the same BcfFormat. The
// type choice relies on the integer type codes rising with width: 1, 2, 3 stand for 1, 2, 4 bytes.
constexpr std::uint8_t kInt8 = BCF_BT_INT8;
constexpr std::uint8_t kInt16 = BCF_BT_INT16;
constexpr std::uint8_t kInt32 = BCF_BT_INT32;
constexpr std::uint8_t kFloat = BCF_BT_FLOAT;
constexpr std::uint8_t kChar = BCF_BT_CHAR;
// QUAL missing: the float bits htslib writes for ".".
constexpr std::uint32_t kFloatMissing = 0x7F800001u;

void putLittle(char* at, std::uint64_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) at[b] = static_cast<char>(value >> (8 * b) & 0xFF);
}

void appendLittle(std::string& out, std::uint64_t value, int bytes) {
  // Eight bytes of room, so `bytes` may be at most 8.
  char text[8];
  putLittle(text, value, bytes);
  out.append(text, static_cast<std::size_t>(bytes));
}

// The smallest integer type of a value; missing and vector end fit every type.
std::uint8_t typeOf(std::int32_t value) {
  if (value == bcf_int32_missing || value == bcf_int32_vector_end) return kInt8;
  if (value >= BCF_MIN_BT_INT8 && value <= BCF_MAX_BT_INT8) return kInt8;
  if (value >= BCF_MIN_BT_INT16 && value <= BCF_MAX_BT_INT16) return kInt16;
  return kInt32;
}

// A value in an integer type of `bytes` bytes: missing and vector end as that type's own.
std::uint32_t narrowed(std::int32_t value, int bytes) {
  // Each width's lowest value is its missing and the next one its vector end, so both are remapped
  // before the upper bytes are dropped. An ordinary value too large for the width is simply cut by
  // the caller's putLittle; encodeBcfEntry lets that happen for widths below the field's type,
  // which no record reads.
  const std::int64_t lowest = bytes == 1 ? INT8_MIN : bytes == 2 ? INT16_MIN : INT32_MIN;
  std::int64_t v = value;
  if (value == bcf_int32_missing) v = lowest;
  if (value == bcf_int32_vector_end) v = lowest + 1;
  return static_cast<std::uint32_t>(v);
}

// A typed integer of one value (a key, an INFO integer), in its smallest type.
void appendTypedInt(std::string& out, std::int32_t value) {
  const std::uint8_t type = typeOf(value);
  // Type codes 1, 2, 3 give 1, 2, 4 bytes. The value 300 needs int16 and comes out as 0x12, 0x2C,
  // 0x01: one value of type 2, then its low and high byte.
  const int bytes = 1 << (type - 1);
  out += static_cast<char>(1 << 4 | type);
  appendLittle(out, narrowed(value, bytes), bytes);
}

// The type byte of a vector of `size` values per sample; from 15 on the size follows as a typed
// integer.
void appendTypeByte(std::string& out, std::uint32_t size, std::uint8_t type) {
  // The size shares the byte with the type and has four bits, where 15 means that the size
  // follows. The limits below are those of signed integers: 127 still fits int8 and 32767 int16. A
  // string of 20 characters starts 0xF7, 0x11, 0x14.
  if (size < 15) {
    out += static_cast<char>(size << 4 | type);
    return;
  }
  out += static_cast<char>(15 << 4 | type);
  if (size >= 32768) {
    out += static_cast<char>(1 << 4 | kInt32);
    appendLittle(out, size, 4);
  } else if (size >= 128) {
    out += static_cast<char>(1 << 4 | kInt16);
    appendLittle(out, size, 2);
  } else {
    out += static_cast<char>(1 << 4 | kInt8);
    out += static_cast<char>(size);
  }
}

void appendTypedString(std::string& out, std::string_view text) {
  appendTypeByte(out, static_cast<std::uint32_t>(text.size()), kChar);
  out += text;
}

// Each sample's values of one field, `N` bytes each from `at` of its entry's bytes.
template <std::size_t N>
char* copySamples(char* into, std::span<const std::uint8_t* const> samples, std::size_t at) {
  for (const std::uint8_t* entry : samples) {
    std::memcpy(into, entry + at, N);
    into += N;
  }
  return into;
}

char* copySamples(char* into, std::span<const std::uint8_t* const> samples, std::size_t at,
                  std::size_t bytes) {
  // Fields of 1, 2 or 3 values at widths of 1, 2 or 4 bytes give exactly these sizes; a constant
  // size lets the compiler replace the memcpy call with a few moves. Any other size is still
  // copied correctly by the default branch.
  switch (bytes) {
    case 1:
      return copySamples<1>(into, samples, at);
    case 2:
      return copySamples<2>(into, samples, at);
    case 3:
      return copySamples<3>(into, samples, at);
    case 4:
      return copySamples<4>(into, samples, at);
    case 6:
      return copySamples<6>(into, samples, at);
    case 8:
      return copySamples<8>(into, samples, at);
    case 12:
      return copySamples<12>(into, samples, at);
    default:
      for (const std::uint8_t* entry : samples) {
        std::memcpy(into, entry + at, bytes);
        into += bytes;
      }
      return into;
  }
}

}  // namespace

bool bcfHeaderBytes(const bcf_hdr_t* header, std::string& out) {
  kstring_t text{0, 0, nullptr};
  const bool ok = bcf_hdr_format(header, 1, &text) == 0 && text.s;
  if (ok) {
    // Replaces whatever `out` held, while records are appended. When formatting fails, `out` stays
    // as it was.
    out.assign("BCF\2\2", 5);
    // The stated length counts the NUL appended after the text.
    appendLittle(out, text.l + 1, 4);
    out.append(text.s, text.l);
    out += '\0';
  }
  std::free(text.s);
  return ok;
}

std::uint32_t bcfValueCount(Field field) {
  switch (field) {
    case Field::GT:
    case Field::AD:
      return 2;
    case Field::PL:
    case Field::GL:
    case Field::GP:
      return 3;
    case Field::DP:
    case Field::GQ:
    case Field::DS:
      return 1;
  }
  return 1;
}

bool bcfIsReal(Field field) {
  return field == Field::GL || field == Field::GP || field == Field::DS;
}

BcfFormat bcfFormatOf(const bcf_hdr_t* header, const std::vector<Field>& fields) {
  // Indexed by the numeric value of Field, so the order here has to follow the enum's.
  static const char* const keys[] = {"GT", "AD", "DP", "PL", "GL", "GQ", "GP", "DS"};
  BcfFormat format;
  std::size_t at = fields.size();  // the type bytes come first
  for (Field field : fields) {
    BcfFormat::Part part;
    part.key = bcf_hdr_id2int(header, BCF_DT_ID, keys[static_cast<std::size_t>(field)]);
    part.count = bcfValueCount(field);
    part.real = bcfIsReal(field);
    part.at = static_cast<std::uint32_t>(at);
    // An integer value takes 7 bytes, one copy per width, and a float 4. For GT, AD, DP the type
    // bytes are 0 to 2, GT starts at 3, AD at 17, DP at 31, and the entry is 38 bytes long.
    at += (part.real ? 4 : 1 + 2 + 4) * part.count;
    format.parts.push_back(part);
  }
  format.entryBytes = at;
  return format;
}

void encodeBcfEntry(const BcfFormat& format, std::span<const std::int32_t> words, BcfEntry& entry) {
  entry.bytes.assign(format.entryBytes, 0);
  entry.typeBits = 0;
  std::uint8_t* bytes = entry.bytes.data();
  std::size_t word = 0;
  for (std::size_t f = 0; f < format.parts.size(); ++f) {
    const BcfFormat::Part& part = format.parts[f];
    // `words` must hold at least the sum of all parts' counts; fields are taken from it in order,
    // without gaps.
    const std::span<const std::int32_t> values = words.subspan(word, part.count);
    word += part.count;
    char* at = reinterpret_cast<char*>(bytes + part.at);
    if (part.real) {
      bytes[f] = kFloat;
      // Only the first eight fields have a byte in the 64-bit word; appendBcfRecord reads the type
      // bytes instead when there are more.
      if (f < 8) entry.typeBits |= std::uint64_t{1} << kFloat << (8 * f);
      for (std::int32_t value : values) {
        putLittle(at, static_cast<std::uint32_t>(value), 4);
        at += 4;
      }
      continue;
    }
    std::uint8_t type = kInt8;
    for (std::int32_t value : values) type = std::max(type, typeOf(value));
    bytes[f] = type;
    if (f < 8) entry.typeBits |= std::uint64_t{1} << type << (8 * f);
    // All widths are written because another sample in the record may force a wider type than this
    // entry needs. The order 1, 2, 4 is what the offset computed in appendBcfRecord depends on.
    for (int width : {1, 2, 4}) {
      for (std::int32_t value : values) {
        putLittle(at, narrowed(value, width), width);
        at += width;
      }
    }
  }
}

void appendBcfRecord(std::string& out, const BcfSite& site, std::span<const BcfInfo> info,
                     const BcfFormat& format, std::span<const BcfEntry* const> samples,
                     std::vector<const std::uint8_t*>& bases,
                     std::vector<BgzfWriter::Column>* columns) {
  if (columns) columns->clear();
  // Kept as an offset, since appending may move the string's buffer; the pointer for the fixed
  // fields is taken only after the last append.
  const std::size_t start = out.size();
  out.append(32, '\0');  // the lengths and fixed fields, filled in below
  appendTypedString(out, site.id == "." ? std::string_view() : site.id);
  appendTypedString(out, site.ref);
  appendTypedString(out, site.alt);
  out += static_cast<char>(0);  // FILTER: none
  for (const BcfInfo& field : info) {
    appendTypedInt(out, field.key);
    if (field.real) {
      out += static_cast<char>(1 << 4 | kFloat);
      appendLittle(out, static_cast<std::uint32_t>(field.word), 4);
    } else {
      appendTypedInt(out, field.word);
    }
  }
  // The 32 bytes left out are the two length words and the 24 bytes of fixed fields; those 24 are
  // added back when l_shared is written.
  const std::size_t shared = out.size() - start - 32;

  // A record of no samples has no FORMAT fields (htslib drops a field of no values).
  const std::size_t fields = samples.empty() ? 0 : format.parts.size();
  std::uint8_t types[16];
  std::vector<std::uint8_t> manyTypes;
  std::uint8_t* type = types;
  if (fields > sizeof types) {
    manyTypes.resize(fields);
    type = manyTypes.data();
  }
  std::fill(type, type + fields, kInt8);
  // Each sample's bytes, looked up once for all fields.
  bases.resize(samples.size());
  if (fields <= 8) {
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < samples.size(); ++s) {
      bits |= samples[s]->typeBits;
      bases[s] = samples[s]->bytes.data();
    }
    for (std::size_t f = 0; f < fields; ++f) {
      // The highest set bit is the widest type among the samples. One int8 and one int16 entry
      // give 2 | 4 = 6, whose bit width 3 less 1 is type 2, int16.
      const auto lane = static_cast<unsigned>(bits >> (8 * f) & 0xFF);
      if (lane != 0) type[f] = static_cast<std::uint8_t>(std::bit_width(lane) - 1);
    }
  } else {
    for (std::size_t s = 0; s < samples.size(); ++s) {
      const std::uint8_t* own = samples[s]->bytes.data();
      bases[s] = own;
      // Taking the maximum works for a real field too, as every entry has the float code there.
      for (std::size_t f = 0; f < fields; ++f) type[f] = std::max(type[f], own[f]);
    }
  }
  for (std::size_t f = 0; f < fields; ++f) {
    const BcfFormat::Part& part = format.parts[f];
    appendTypedInt(out, part.key);
    appendTypeByte(out, part.count, type[f]);
    const std::size_t width = type[f] == kFloat ? 4 : std::size_t{1} << (type[f] - 1);
    // Skips the narrower copies: `count` bytes of int8 before the int16 values, and 3 * `count`
    // before the int32 ones. For PL with its 3 values, int16 starts 3 bytes into the part and
    // int32 9 bytes.
    const std::size_t offset = part.at + (type[f] == kFloat ? 0 : part.count * (width - 1));
    const std::size_t bytes = part.count * width;
    const std::size_t before = out.size();
    // Noted after the key and type byte are out, so the column starts at the first sample's value.
    if (columns) columns->push_back({before - start, bytes});
    out.resize(before + bytes * samples.size());
    copySamples(out.data() + before, bases, offset, bytes);
  }
  const std::size_t indiv = out.size() - start - 32 - shared;

  char* fixed = out.data() + start;
  putLittle(fixed, shared + 24, 4);
  putLittle(fixed + 4, indiv, 4);
  putLittle(fixed + 8, static_cast<std::uint32_t>(site.contig), 4);
  putLittle(fixed + 12, static_cast<std::uint32_t>(site.begin), 4);
  putLittle(fixed + 16, static_cast<std::uint32_t>(site.ref.size()), 4);
  putLittle(fixed + 20, kFloatMissing, 4);
  putLittle(fixed + 24, info.size(), 2);
  // Two alleles, REF and ALT, matching the two strings appended above; a different number of
  // allele strings would need a different count here.
  putLittle(fixed + 26, 2, 2);
  // The field count takes the top 8 bits and the sample count the lower 24: 4 fields and 1000
  // samples give 0x040003E8.
  putLittle(fixed + 28,
            std::uint32_t{static_cast<std::uint8_t>(fields)} << 24 | (samples.size() & 0xFFFFFF),
            4);
}

}  // namespace vorlanth::vcf
