// Helpers shared by the fuzz targets: input files in memory and the check that a stop of the run
// is one of the diagnostics a reader may give.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "textio/textio.h"

namespace vorlanth::fuzzing {

// A stream on a file in memory (memfd) holding data[0, size), positioned at its start. The
// stream owns the descriptor; closeStream releases it.
inline TextStream memoryStream(const std::uint8_t* data, std::size_t size, int unit) {
  TextStream stream;
  stream.unit = unit;
  stream.path = "/fuzz/input";
  stream.fd = memfd_create("fuzz-input", MFD_CLOEXEC);
  if (stream.fd < 0) std::abort();
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(stream.fd, data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  if (::lseek(stream.fd, 0, SEEK_SET) != 0) std::abort();
  stream.regular = true;
  return stream;
}

// A stop whose number is not among `allowed` is a finding: the reader failed in a way that it
// has no business failing in.
inline void requireStopAmong(const RunStop& stop, std::initializer_list<int> allowed) {
  for (int number : allowed) {
    if (stop.number == number) return;
  }
  std::fprintf(stderr, "unexpected stop: %s\n", diagnosticLine(stop).c_str());
  std::abort();
}

}  // namespace vorlanth::fuzzing
