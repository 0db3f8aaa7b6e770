// Text streams over POSIX file descriptors: open-or-create, whole-record reads into one reused
// buffer, buffered record writes with the cut-after-first-record rule.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "textio/textio.h"

namespace vorlanth {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;   // bytes asked of read() at a time
constexpr std::size_t kWriteChunk = 1 << 20;  // pending output written out beyond this

std::string currentDirectory() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// Writes out the pending records; false when the system refused some of them. The pending bytes
// are whole records, but a refusal can come in the middle of one: a regular file is then cut back
// to the end of the last record that went out whole, so that it never ends in a partial line.
bool writePending(TextStream& stream) {
  if (stream.outBuffer.empty()) return true;
  const off_t start = stream.regular ? ::lseek(stream.fd, 0, SEEK_CUR) : -1;
  const std::size_t written = writeAll(stream.fd, stream.outBuffer);
  const bool ok = written == stream.outBuffer.size();
  const int error = errno;  // the write's reason, for the caller's diagnostic
  if (!ok && start >= 0) {
    const std::string_view sent(stream.outBuffer.data(), written);
    const std::size_t lastFeed = sent.rfind('\n');
    const off_t whole = start + static_cast<off_t>(lastFeed == sent.npos ? 0 : lastFeed + 1);
    if (::ftruncate(stream.fd, whole) == 0) ::lseek(stream.fd, whole, SEEK_SET);
  }
  stream.outBuffer.clear();
  errno = error;
  return ok;
}

// The record buffer starts as large as a small file (plus one byte, so that its end is seen in
// the first read) and at most kReadChunk; it doubles whenever a line does not fit.
std::size_t firstBufferSize(const TextStream& stream) {
  constexpr std::size_t kSmallest = 4096;
  struct stat info {};
  if (!stream.regular || ::fstat(stream.fd, &info) != 0 || info.st_size < 0) return kReadChunk;
  return std::clamp(static_cast<std::size_t>(info.st_size) + 1, kSmallest, kReadChunk);
}

[[noreturn]] void stopLineTooLong(const TextStream& stream) {
  stopRun(diag::kLineTooLong, stream,
          "  line " + std::to_string(stream.recordNumber + 1) + " of the file holds more than " +
              std::to_string(kMaxLineLength) +
              " characters, more than any line of a run's files\n  (is it the file it should be? a "
              "link to a device or a binary file?)\n");
}

}  // namespace

namespace {

void mixWord(FileDigest& digest, std::uint64_t word) {
  digest.state = (digest.state ^ word) * 0x9E3779B97F4A7C15u;
  digest.state ^= digest.state >> 32;
}

}  // namespace

void addToDigest(FileDigest& digest, std::string_view bytes) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = at + bytes.size();
  digest.length += bytes.size();
  while (at != end && digest.pendingBytes != 0) {
    digest.pending |= std::uint64_t{*at++} << (8 * digest.pendingBytes);
    if (++digest.pendingBytes == 8) {
      mixWord(digest, digest.pending);
      digest.pending = 0;
      digest.pendingBytes = 0;
    }
  }
  for (; end - at >= 8; at += 8) {
    std::uint64_t word = 0;
    for (int k = 7; k >= 0; --k) word = (word << 8) | at[k];
    mixWord(digest, word);
  }
  for (; at != end; ++at) {
    digest.pending |= std::uint64_t{*at} << (8 * digest.pendingBytes++);
  }
}

std::uint64_t digestValue(const FileDigest& digest) {
  FileDigest last = digest;
  if (last.pendingBytes != 0) mixWord(last, last.pending);
  mixWord(last, last.length);
  return last.state;
}

void startDigest(TextStream& stream) {
  stream.digest = FileDigest{};
  stream.digesting = true;
}

FileDigest finishDigest(TextStream& stream) {
  if (!stream.digesting) return stream.digest;
  std::string scratch(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(stream.fd, scratch.data(), scratch.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) stopRun(diag::kReadFailure, stream, systemReason(errno));
    if (n == 0) break;
    addToDigest(stream.digest, std::string_view(scratch.data(), static_cast<std::size_t>(n)));
  }
  stream.digesting = false;
  return stream.digest;
}

std::size_t writeAll(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return written;
}

std::string absolutePath(std::string_view fileName) {
  if (fileName.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + std::string(fileName.substr(1));
  }
  if (fileName.starts_with("/")) return std::string(fileName);
  return currentDirectory() + "/" + std::string(fileName);
}

TextStream::TextStream(TextStream&& other) noexcept { *this = std::move(other); }

TextStream& TextStream::operator=(TextStream&& other) noexcept {
  if (this == &other) return *this;
  if (fd >= 0 && ownsFd) ::close(fd);
  unit = other.unit;
  path = std::move(other.path);
  fd = std::exchange(other.fd, -1);
  regular = other.regular;
  cutAtNextWrite = other.cutAtNextWrite;
  ownsFd = other.ownsFd;
  inBuffer = std::move(other.inBuffer);
  inStart = std::exchange(other.inStart, 0);
  inEnd = std::exchange(other.inEnd, 0);
  inEof = other.inEof;
  recordNumber = other.recordNumber;
  interrupt = other.interrupt;
  outBuffer = std::move(other.outBuffer);
  recordsWritten = other.recordsWritten;
  recordBuilder = std::move(other.recordBuilder);
  digesting = other.digesting;
  digest = other.digest;
  return *this;
}

TextStream::~TextStream() {
  if (fd >= 0 && ownsFd) ::close(fd);
}

TextStream openStream(int unit, std::string_view fileName, StreamUse use) {
  TextStream stream;
  stream.unit = unit;
  stream.path = absolutePath(fileName);
  const char* path = stream.path.c_str();
  struct stat named {};
  const bool inputPipe =
      use == StreamUse::Input && ::stat(path, &named) == 0 && S_ISFIFO(named.st_mode);
  // A link that leads nowhere is not followed to create the file it names somewhere else: it is
  // stop 30, as for a link in a circle.
  struct stat link {};
  const bool danglingLink = ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode) &&
                            ::stat(path, &named) != 0 && errno == ENOENT;
  // A named pipe that is written is opened for writing only, waiting for its reader as a pipe
  // does (a stop signal still has its usual effect then): a stream holding its read end as well
  // would be its own reader, and either wait forever on a full pipe or lose what it wrote.
  const bool outputPipe =
      use == StreamUse::Output && ::stat(path, &named) == 0 && S_ISFIFO(named.st_mode);
  int fd = -1;
  if (outputPipe) {
    do {
      fd = ::open(path, O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) stopRun(diag::kOpenFailure, stream, systemReason(errno));
  }
  // Read-write and created if missing; never emptied. Then read-only, then write-only, for
  // files whose rights allow only one direction.
  if (fd < 0 && !inputPipe) {
    fd = ::open(path, O_RDWR | (danglingLink ? 0 : O_CREAT) | O_CLOEXEC, 0666);
  }
  if (fd < 0) fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 && !inputPipe) fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) stopRun(diag::kOpenFailure, stream, systemReason(errno));
  stream.fd = fd;
  struct stat info {};
  stream.regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  stream.cutAtNextWrite = stream.regular;
  return stream;
}

TextStream consoleStream() {
  TextStream stream;
  stream.unit = -1;
  stream.path = "/dev/stdout";
  stream.fd = STDOUT_FILENO;
  stream.ownsFd = false;
  struct stat info {};
  stream.regular = ::fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode);
  return stream;
}

bool readRecord(TextStream& stream, std::string_view& record) {
  std::size_t scanFrom = stream.inStart;
  for (;;) {
    char* begin = stream.inBuffer.data();
    const void* lf = scanFrom < stream.inEnd
                         ? std::memchr(begin + scanFrom, '\n', stream.inEnd - scanFrom)
                         : nullptr;
    if (lf != nullptr) {
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
      std::size_t length = end - stream.inStart;
      if (length > 0 && begin[end - 1] == '\r') --length;
      if (length > kMaxLineLength) stopLineTooLong(stream);
      record = std::string_view(begin + stream.inStart, length);
      stream.inStart = end + 1;
      ++stream.recordNumber;
      return true;
    }
    // No line feed yet: a line already longer than any allowed (a carriage return may still
    // come off its end) stops here, before the buffer grows further.
    if (stream.inEnd - stream.inStart > kMaxLineLength + (stream.inEof ? 0 : 1)) {
      stopLineTooLong(stream);
    }
    if (stream.inEof) {
      if (stream.inStart == stream.inEnd) return false;
      // The last line of the file, without a line feed; a carriage return there stays.
      record = std::string_view(begin + stream.inStart, stream.inEnd - stream.inStart);
      stream.inStart = stream.inEnd;
      ++stream.recordNumber;
      return true;
    }
    // Make room: move the unread part to the front, and grow when the line fills the buffer.
    scanFrom = stream.inEnd - stream.inStart;
    if (stream.inStart > 0) {
      std::memmove(begin, begin + stream.inStart, stream.inEnd - stream.inStart);
      stream.inEnd -= stream.inStart;
      stream.inStart = 0;
    }
    const std::size_t size = stream.inBuffer.size();
    if (size - stream.inEnd < std::min(kReadChunk, size) / 2 || size == 0) {
      try {
        stream.inBuffer.resize(std::max(firstBufferSize(stream), size * 2));
      } catch (const std::bad_alloc&) {
        stopRun(diag::kReadBufferMemory, stream);
      }
    }
    ssize_t n;
    do {
      n = ::read(stream.fd, stream.inBuffer.data() + stream.inEnd,
                 stream.inBuffer.size() - stream.inEnd);
      if (n < 0 && errno == EINTR && stream.interrupt != nullptr && *stream.interrupt != 0) {
        return false;
      }
    } while (n < 0 && errno == EINTR);
    if (n < 0) stopRun(diag::kReadFailure, stream, systemReason(errno));
    if (n == 0) stream.inEof = true;
    if (stream.digesting) {
      addToDigest(stream.digest, std::string_view(stream.inBuffer.data() + stream.inEnd,
                                                  static_cast<std::size_t>(n)));
    }
    stream.inEnd += static_cast<std::size_t>(n);
  }
}

void flushStream(TextStream& stream) {
  if (!writePending(stream)) stopRun(diag::kWriteFailure, stream, systemReason(errno));
}

void writeRecord(TextStream& stream, std::string_view record) {
  try {
    stream.outBuffer.append(record);
    stream.outBuffer.push_back('\n');
  } catch (const std::bad_alloc&) {
    stopRun(diag::kRecordOverflow, stream);
  }
  ++stream.recordsWritten;
  if (stream.cutAtNextWrite) {
    // The file keeps exactly what this run writes from here on: cut it after this record.
    stream.cutAtNextWrite = false;
    flushStream(stream);
    off_t end = ::lseek(stream.fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(stream.fd, end) != 0) {
      stopRun(diag::kWriteFailure, stream, systemReason(errno));
    }
  } else if (stream.recordsWritten == 1 || stream.outBuffer.size() >= kWriteChunk) {
    // The first record goes out at once also to a file that is not cut (a device, a pipe), so
    // that one which cannot be written (/dev/full, a directory) stops the run at its first
    // record instead of after the whole simulation.
    flushStream(stream);
  }
}

void requireRewindable(const TextStream& stream) {
  if (::lseek(stream.fd, 0, SEEK_CUR) < 0) {
    stopRun(diag::kRewindFailure, stream,
            "  the file is read twice and must be one that can be read again from its start;\n"
            "  a pipe or a socket cannot (copy it to a regular file first)\n");
  }
}

void rewindStream(TextStream& stream) {
  finishDigest(stream);
  if (::lseek(stream.fd, 0, SEEK_SET) != 0) stopRun(diag::kRewindFailure, stream);
  stream.inStart = stream.inEnd = 0;
  stream.inEof = false;
  stream.recordNumber = 0;
  stream.cutAtNextWrite = stream.regular;
}

void emptyStream(TextStream& stream) {
  flushStream(stream);
  if (!stream.regular) return;
  if (::ftruncate(stream.fd, 0) != 0 || ::lseek(stream.fd, 0, SEEK_SET) != 0) {
    stopRun(diag::kWriteFailure, stream, systemReason(errno));
  }
}

void closeStream(TextStream& stream) {
  if (stream.fd < 0) return;
  bool ok = writePending(stream);
  int error = ok ? 0 : errno;
  if (stream.ownsFd && ::close(stream.fd) != 0) {
    if (ok) error = errno;
    ok = false;
  }
  stream.fd = -1;
  if (!ok) stopRun(diag::kWriteFailure, stream, systemReason(error));
}

TextStream& StreamSet::unit(int number) {
  for (auto& file : files) {
    if (file.unit == number) return file;
  }
  throw std::logic_error("no stream of unit " + std::to_string(number) + " is open");
}

void closeAllStreams(StreamSet& streams) {
  // Close everything even when one close fails; report the first failure afterwards.
  RunStop first;
  bool failed = false;
  auto closeOne = [&](TextStream& stream) {
    try {
      closeStream(stream);
    } catch (const RunStop& stop) {
      if (!failed) first = stop;
      failed = true;
    }
  };
  for (auto& file : streams.files) closeOne(file);
  closeOne(streams.console);
  if (failed) throw first;
}

}  // namespace vorlanth
