// Streams: the files of a run and the console as records (lines), identified by unit numbers;
// the digest of a file's bytes; the streams of a run as a set.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "textio/replacement.h"
#include "textio/run_stop.h"

namespace vorlanth {

// A 64-bit digest of a file's bytes, the same however the bytes arrive in pieces: every 8-byte
// word of the file (read little-endian; the last 0-7 bytes padded with zero bytes) is mixed in as
// state = (state ^ word) * 0x9E3779B97F4A7C15, then state ^= state >> 32 (both steps are
// one-to-one, so a file that differs from another in one word always digests differently), and
// the byte count last. Not a cryptographic hash: it tells a run's files from changed ones, not
// from forged ones.
struct FileDigest {
  std::uint64_t state = 0x243F6A8885A308D3u;
  std::uint64_t pending = 0;  // the bytes of a word not yet complete, low byte first
  int pendingBytes = 0;
  std::uint64_t length = 0;  // bytes so far
};
void addToDigest(FileDigest& digest, std::string_view bytes);
std::uint64_t digestValue(const FileDigest& digest);

// ---------------------------------------------------------------------------------------------
// Streams.

// A line of an input file may hold at most this many bytes (carriage return included, line feed
// not): every file of a run is read line by line into one buffer, and a line beyond this is no
// line the file can hold (a link to /dev/zero, a binary file), which stops the run with 122
// instead of taking all memory. The genotype file's record holds 31 + 2,000,000 characters;
// the free-format files get the same bound, far above any label and flag list of a real map
// (50 characters and one flag per chip).
inline constexpr std::size_t kMaxLineLength = 31 + 2000000;

// A file of the run or the console. Owns its descriptor (except the console's): move-only, and
// the destructor closes it, so that a stop never leaks one. Pending output is written only by
// flushStream and closeStream, which report a failure; the destructor drops it.
struct TextStream {
  int unit = -1;
  std::string path;  // absolute; used only in diagnostics
  int fd = -1;
  bool regular = false;         // a regular, seekable file
  bool cutAtNextWrite = false;  // truncate the file after the next record written
  bool ownsFd = true;           // false for the console

  // Input side: bytes [inStart, inEnd) of inBuffer are read but not yet consumed.
  std::vector<char> inBuffer;
  std::size_t inStart = 0;
  std::size_t inEnd = 0;
  bool inEof = false;
  std::int64_t recordNumber = 0;  // records handed out so far, for diagnostics context
  // A stop signal's flag, or null. A read that a signal interrupts (a pipe that has nothing to
  // give) hands out no record once the flag is set, so that a stalled input cannot hold a run
  // that was asked to stop; the caller tells this from the end of the file by the flag.
  const volatile std::sig_atomic_t* interrupt = nullptr;

  // Output side: bytes waiting to be written at the file position.
  std::string outBuffer;
  std::int64_t recordsWritten = 0;

  // Scratch space for building one output record; reused from record to record.
  std::string recordBuilder;

  // The digest of every byte read from the file so far, while `digesting` (see finishDigest).
  bool digesting = false;
  FileDigest digest;

  TextStream() = default;
  TextStream(TextStream&& other) noexcept;
  TextStream& operator=(TextStream&& other) noexcept;
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  ~TextStream();
};

// Opens `fileName` (relative to the working directory, "~/" meaning the home directory) by the
// open-or-create rule: read-write, created 0666 under the umask if missing, never emptied; if
// read-write fails, read-only, then write-only; failing all three, stop 30. A named pipe that is
// to be read is opened for reading only (waiting for a writer, as pipes do): a stream holding its
// write end as well would never see the end of the input. A named pipe that is written is opened
// for writing only (waiting for its reader), so that the stream is never its own reader. A link
// that leads nowhere is stop 30: it is not followed to create a file elsewhere.
enum class StreamUse { Input, Output };
TextStream openStream(int unit, std::string_view fileName, StreamUse use = StreamUse::Input);
// The console (standard output) as unit -1.
TextStream consoleStream();
std::string absolutePath(std::string_view fileName);
// An integer with commas between groups of three digits: "12,345", "-1,000".
std::string thousands(std::int64_t value);

// Hands out the next record, without its line feed (and without one carriage return directly
// before it). The view stays valid until the next call on this stream. False at end of file.
bool readRecord(TextStream& stream, std::string_view& record);
// Writes one record followed by a line feed. The first record written after opening or
// rewinding truncates the file after itself. Records are written out in batches, the first one
// at once; when the system refuses a write, a regular file is cut back to its last whole record.
void writeRecord(TextStream& stream, std::string_view record);
void flushStream(TextStream& stream);
// The next read starts at the first record again; stop 105 if the file cannot be positioned. A
// digest being taken is finished first: it stays the digest of the whole file.
void rewindStream(TextStream& stream);
// Starts the digest of the file's bytes; call before the first read.
void startDigest(TextStream& stream);
// Reads the rest of the file (without handing out records) into the digest, ends it and returns
// it; stop 39 when the rest cannot be read. Later calls return the same digest.
FileDigest finishDigest(TextStream& stream);
// Stop 105 before the first read of a file that will have to be rewound but cannot be (a pipe:
// reading it first would wait for input that never comes, since the stream holds its write end).
void requireRewindable(const TextStream& stream);
// Truncates a regular output file to nothing (the normal end of a run that wrote no record).
void emptyStream(TextStream& stream);
void closeStream(TextStream& stream);
// Writes all of `bytes` to the descriptor, going on after partial and interrupted writes; returns
// how many went out: all of them unless the system refused one (a full device, the file size
// limit, a closed pipe). Every write of the programs to a bare descriptor goes through here.
std::size_t writeAll(int fd, std::string_view bytes);

// All streams of a run. closeAllStreams writes out everything pending and closes every file, the
// console last (a console that cannot be written never costs a record); it stops with 38 at the
// first file that cannot be written or closed, after still closing the others.
struct StreamSet {
  DirectoryLock lock;
  TextStream console = consoleStream();
  std::vector<TextStream> files;
  // The stream of a run file by its unit; a unit the run did not open is a fault of the program
  // (std::logic_error), never the console in its place.
  TextStream& unit(int number);
};
void closeAllStreams(StreamSet& streams);

}  // namespace vorlanth
