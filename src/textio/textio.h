// The text-record layer: every byte the program reads or writes passes through here.
//
// Files are streams identified by unit numbers (9, 10, 20, 21, 30, 60; the console is -1).
// A record is one line: a line feed ends it, one carriage return directly before the line feed
// is dropped on input, the last line of a file is a record even without a line feed, and an
// input line may hold up to kMaxLineLength bytes (output records have no limit). Readers validate
// nothing beyond the syntax of their items; every failure throws a RunStop that travels to the
// entry point (see Diagnostics below).
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "textio/diagnostics.h"

namespace vorlanth {

// ---------------------------------------------------------------------------------------------
// Diagnostics: the numbers, messages and meanings are in diagnostics.h.

// A stop of the run. Thrown where the failure happens, caught only by the entry point, which
// prints diagnosticLine(), then context (if any), closes every stream and exits with `number`.
struct RunStop {
  int number = 0;
  std::string message;  // the text after the "zevrik: severe (N): " tag
  std::string context;  // optional further lines for the user, each ended by a line feed
};

struct TextStream;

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

// Names a file in a diagnostic: its unit (-1 for the console and for files outside the run's
// units) and its absolute path. Enough for a stop, without a stream.
struct FileName {
  int unit = -1;
  std::string path;
};
FileName nameOf(const TextStream& stream);

// "zevrik: severe (N): <message>" without the line feed.
std::string diagnosticLine(const RunStop& stop);
// The standard message of `number` with the file's unit and path filled in.
std::string diagnosticMessage(int number, const FileName& file);
std::string diagnosticMessage(int number, const TextStream& stream);
[[noreturn]] void stopRun(int number, const FileName& file, std::string context = {});
[[noreturn]] void stopRun(int number, const TextStream& stream, std::string context = {});
[[noreturn]] void stopRunWithMessage(int number, std::string message, std::string context = {});
// The stop of memory that cannot be had (41), which names no file.
RunStop outOfMemoryStop();
// Writes the diagnostic line of `stop` and its context lines to standard error.
void reportStop(const RunStop& stop);
// Runs `body`, which returns the exit status. A stop, or memory running out, is reported on
// standard error and its number becomes the status. For the companion programs, which hold no
// output that a stop would have to close.
template <typename Body>
int exitStatusOf(Body&& body) {
  try {
    return body();
  } catch (const RunStop& stop) {
    reportStop(stop);
    return stop.number;
  } catch (const std::bad_alloc&) {
    reportStop(outOfMemoryStop());
    return diag::kOutOfMemory;
  }
}
// The warning form: "zevrik: error (N): ..." on standard error, and the run goes on.
void warnRun(int number, const TextStream& stream);
// For the context lines of a stop: "  line N of <path>", N the record last handed out, and a
// byte as the user should read it ("a blank", "the byte 9", or the character in quotes).
std::string lineOf(const TextStream& stream);
std::string describeByte(char c);
// Input text as a context line shows it: printable ASCII as it is, every other byte as \xNN, so
// that an input cannot drive the user's terminal (escape sequences, bells, carriage returns).
std::string shownText(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Process start-up.

// Makes sure descriptors 0, 1 and 2 are open before any file is: a program started with one of
// them closed would otherwise be handed it for its first file, and then write its report or its
// diagnostics into that file. A closed one is filled with /dev/null opened for reading only, so
// that a write to a closed standard output or error fails (standard output then stops the run
// with 38 on the console) instead of landing anywhere. Also ignores SIGPIPE: a console whose
// reader went away is a failed write like any other, reported after the records are safe.
// False when the descriptors cannot be filled (no /dev/null); the program then exits with 38.
bool guardStandardDescriptors();

// The processors this process may run on (its affinity mask), at least 1: the default number of
// threads of every program that has them.
int availableProcessors();

// Runs task(0) .. task(count - 1), the first on this thread and each other on a thread of its
// own; a thread the system will not start leaves its task to this thread. A task's failure is
// carried here once all have ended, the first task's before the second's.
void runTasks(std::size_t count, const std::function<void(std::size_t)>& task);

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

// One writer or any number of readers per run directory at a time: a lock (flock) on the run
// directory itself, which the system drops when the holder ends however it ends, so that no stale
// lock file outlives a killed run. The programs that write a run's files (vorlanth,
// vorlanth-population and vorlanth-import with --force) take it exclusive, those that read a
// finished run (vorlanth-qc, vorlanth-vcf, vorlanth-eval, through readFinishedRun) shared: a run
// is never read while it is written. Move-only; the destructor lets the directory go.
struct DirectoryLock {
  int fd = -1;
  DirectoryLock() = default;
  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();
};
// Takes the current directory, before any file of the run is opened; stop 123 at once when
// another process holds it in a way that excludes this one. A directory that cannot be locked at
// all (no rights to read it, a file system without locks) is run in unlocked, as before.
enum class LockKind { Exclusive, Shared };
DirectoryLock lockRunDirectory(LockKind kind = LockKind::Exclusive);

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

// ---------------------------------------------------------------------------------------------
// Files written whole or not at all: the one way every program writes an output file.
//
// A regular file (or a name that does not exist yet) is written to a temporary name in the same
// folder and renamed into place only when commitReplacement has written and closed it: a reader
// never sees a partial file, and a failed run leaves the earlier file as it was. The temporary
// name is hidden and unpredictable (".NAME.<16 random hex digits>.part") and created exclusively
// (O_EXCL, which also refuses a link planted under that name), so that nobody can make the
// program write elsewhere by preparing the name. A replacement never committed is removed by its
// destructor, and by the stop-signal handler of handleCompanionStopSignals.
//
// A name that is not a regular file is never replaced: a device (/dev/null, /dev/full, a tape)
// or a named pipe is opened and written in place, and commitReplacement only closes it (a write
// that fails there, /dev/full, is stop 38 as for any file). A symbolic link is followed: the file
// it leads to is replaced (the temporary lives in that file's folder) and the link stays as it
// is; a link that leads nowhere is stop 30. A directory of that name fails at the rename (38).
//
// For a library that opens files by name (htslib), write to `temporaryPath` after closing `fd`
// with releaseDescriptor, then commit; for a target written in place `temporaryPath` is the
// target itself.
struct FileReplacement {
  FileName name;              // as the user named it, for diagnostics
  std::string targetPath;     // what the rename replaces: the name, or the file its link leads to
  std::string temporaryPath;  // where it is written until then
  int fd = -1;
  bool committed = false;
  bool inPlace = false;  // a device or a pipe, written directly
  int liveSlot = -1;     // its entry among the live temporaries a stop signal removes

  FileReplacement() = default;
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&& other) noexcept;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();
};
// What a name that is a symbolic link gets: an output the user named (a page, a VCF) replaces the
// file the link leads to and keeps the link; a file of a run directory that a program writes as a
// whole (vorlanth-import, vorlanth-population) replaces the link itself, so that a run whose
// files are links to another run's never rewrites that run.
enum class LinkHandling { ReplaceTarget, ReplaceLink };
// Creates the temporary file for `fileName` (0666 under the umask, like any output), or opens a
// device or pipe of that name for writing; stop 30 when that cannot be done.
FileReplacement beginReplacement(int unit, std::string_view fileName,
                                 LinkHandling links = LinkHandling::ReplaceTarget);
// Appends bytes; stop 38 when the system refuses them.
void writeReplacement(FileReplacement& file, std::string_view bytes);
// Closes the descriptor (for writing through the temporary name); stop 38 when the close fails.
void releaseDescriptor(FileReplacement& file);
// Closes (if still open) and renames into place; stop 38 when either fails, leaving the file
// at its old state.
void commitReplacement(FileReplacement& file);

// For the companion programs (vorlanth-qc, vorlanth-vcf, vorlanth-population, vorlanth-import,
// vorlanth-eval), called first thing in main: SIGINT, SIGTERM and SIGHUP then remove every
// temporary file of a replacement not yet committed, write "PROGRAM: interrupted by SIGINT;
// unfinished output files removed" on standard error, and end the process by that signal, as the
// simulator ends (status 130, 143, 129 in a shell). A signal the program was started with
// ignored (nohup) stays ignored. The companions write nothing in place but through
// FileReplacement, so nothing else is left half-written.
void handleCompanionStopSignals(const char* program);

// True when the two names lead to one file (the same device and inode, links followed); false
// when either cannot be looked at (does not exist).
bool sameFile(const std::string& first, const std::string& second);
// Stop 126 naming `output` when it is the same file as one of `inputs` (compared by device and
// inode, so that a link, a second hard link or another spelling of the path is seen), before
// anything is written: writing the output would destroy that input. A device is never refused.
// Call it after the inputs are known to exist and before beginReplacement.
void refuseOutputOverInput(const FileName& output, std::span<const FileName> inputs);

// ---------------------------------------------------------------------------------------------
// Free-format reading. Each read starts at the beginning of the next record and reads one value
// per item, across as many records as it needs; the rest of its last record is ignored.
// Separators: blanks, tabs, carriage returns, record ends, and one comma with blanks around it.
// ",," is a null value (item unchanged), "/" ends the read, "r*c" repeats c r times and "r*" is r
// null values. Integers are 32-bit; reals are converted directly to the nearest float; text of
// length n is blank-padded or cut to n characters and may be quoted with ' or ".
struct FreeItem {
  enum class Kind { Integer, Real, Text };
  Kind kind;
  void* target;        // std::int32_t*, float* or std::string*
  int textLength = 0;  // n, for Text
  // Places of the read this item stands for, all storing into one target: values a record reads
  // only to drop them, which then cost one step per repeat group (r*c, r*) instead of one per
  // value. 1 for an ordinary item.
  std::int64_t span = 1;

  static FreeItem integer(std::int32_t& value) { return {Kind::Integer, &value, 0}; }
  // `count` integer values read into `scratch` and dropped.
  static FreeItem droppedIntegers(std::int32_t& scratch, std::int64_t count) {
    return {Kind::Integer, &scratch, 0, count};
  }
  static FreeItem real(float& value) { return {Kind::Real, &value, 0}; }
  static FreeItem text(std::string& value, int n) { return {Kind::Text, &value, n}; }
};

enum class ReadStatus { Complete, EndOfFile };

// Returns EndOfFile only when withEndBranch is set and the file ends before every item has a
// value (items already read keep their new values); without it, that is stop 24.
ReadStatus readValues(TextStream& stream, std::span<const FreeItem> items, bool withEndBranch);
// The same with an item list that unfolds as the read goes: itemAt(k, item) sets the item whose
// first place is k and returns true, or returns false after the last item (an item of span s at
// place k is followed by the item at place k + s). It may look at values that earlier items
// of the same read have stored (a count that says how many values follow it on the record).
using FreeItemSource = std::function<bool(std::size_t index, FreeItem& item)>;
ReadStatus readValuesFrom(TextStream& stream, const FreeItemSource& itemAt, bool withEndBranch);
// Passes over exactly one record; stop 24 at end of file.
void skipRecord(TextStream& stream);

// ---------------------------------------------------------------------------------------------
// Fixed-field records.
enum class FieldKind { Integer, FixedPoint, Text, Character, Skip };

struct Field {
  FieldKind kind;
  int width = 0;     // columns (Integer, FixedPoint, Skip); Text is as wide as its item
  int decimals = 0;  // FixedPoint
  std::int32_t repeat = 1;
};
using FieldLayout = std::span<const Field>;

namespace layouts {
// "Read depth codes = " and the 36 code characters of the console report.
extern const FieldLayout alphabetLine;
// Chip echo: I7, F10.2 read depth, F10.6 error rate.
extern const FieldLayout chipEchoLine;
// Genotype and read-code records: three 10-column integers, column 31 skipped (written blank),
// then up to 2,000,000 one-character fields.
extern const FieldLayout genotypeRecord;
inline constexpr std::int32_t kMaxRecordCharacters = 2000000;
}  // namespace layouts

// A run of one-character fields given as one item: each character fills one field.
struct CharRun {
  std::string_view chars;
};
struct CharRunTarget {
  std::span<char> chars;
};

// Output items: integers (Integer fields; a one-character field takes the value's low byte),
// floats (FixedPoint fields), text (a Text field takes it whole, a one-character field its first
// character) and character runs.
using OutItem = std::variant<std::int32_t, float, std::string_view, CharRun>;
// Input items: integers, single characters and character runs.
using InItem = std::variant<std::int32_t*, char*, CharRunTarget>;

// Reads one record by the layout. An empty or short record reads as blanks: a blank integer
// field is 0, a missing character is a blank. Integer fields ignore blanks anywhere; anything but
// a sign and digits, or a value outside 32 bits, is stop 64.
ReadStatus readFields(TextStream& stream, FieldLayout layout, std::span<const InItem> items,
                      bool withEndBranch);
// The same on a record already in hand; diagnostics name `stream` and its current record.
void parseFields(std::string_view record, const TextStream& stream, FieldLayout layout,
                 std::span<const InItem> items);
// Builds one record by the layout and writes it. A number too wide for its field is written as
// asterisks with warning 63.
void writeFields(TextStream& stream, FieldLayout layout, std::span<const OutItem> items);
// Appends the record to `out` instead of writing it; warnings name `stream`.
void buildFields(std::string& out, const TextStream& stream, FieldLayout layout,
                 std::span<const OutItem> items);

// Field formatting, shared by the codec and the console. Each returns false when the value does
// not fit (the field then holds asterisks).
bool appendIntegerField(std::string& out, std::int32_t value, int width);
bool appendFixedPointField(std::string& out, float value, int width, int decimals);

// ---------------------------------------------------------------------------------------------
// Console list lines: an integer is right-aligned in 12 columns; a text is written as it is,
// after one leading blank (pending at the start of a line) or after one separating blank when
// an integer precedes it.
using ListItem = std::variant<std::int32_t, std::string_view>;
void writeListLine(TextStream& console, std::initializer_list<ListItem> items);
void writeListLine(TextStream& console, std::span<const ListItem> items);
void writeEmptyLine(TextStream& console);

}  // namespace vorlanth
