// The check both bgzip-writer targets make of what the writer wrote: inflated member by member
// with libdeflate, the file must be well-formed bgzip (each member's size field, CRC and length
// right, the empty member at the end); its text is returned. A member that is not well-formed
// aborts.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace vorlanth::fuzzing {

inline std::uint32_t little(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int k = count; k-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
  }
  return value;
}

// The text of the bgzip file `file`.
inline std::string inflated(const std::string& file) {
  static libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::string text, member;
  std::size_t at = 0;
  bool endSeen = false;
  while (at < file.size()) {
    if (file.size() - at < 28 || file.compare(at, 4, "\x1f\x8b\x08\x04") != 0) std::abort();
    const std::size_t size = little(file, at + 16, 2) + std::size_t{1};
    if (size < 26 || file.size() - at < size) std::abort();
    const std::uint32_t length = little(file, at + size - 4, 4);
    const std::uint32_t crc = little(file, at + size - 8, 4);
    member.assign(length, '\0');
    std::size_t got = 0;
    if (libdeflate_deflate_decompress(inflater, file.data() + at + 18, size - 26, member.data(),
                                      length, &got) != LIBDEFLATE_SUCCESS ||
        got != length || libdeflate_crc32(0, member.data(), length) != crc) {
      std::abort();
    }
    endSeen = length == 0;
    text += member;
    at += size;
  }
  if (!endSeen) std::abort();
  return text;
}

}  // namespace vorlanth::fuzzing
