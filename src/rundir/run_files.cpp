// The run directory's file table, its replacement as a whole, and the run stamp.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string>

#include "rundir/rundir.h"
#include "textio/command_line.h"

namespace vorlanth {

// Tells which files make up a run, puts a new run in place of an old one, and turns the run stamp
// into text and back. A run writer first calls prepareRunDirectory, which enters and locks the
// folder before it looks for an earlier run. It then fills files under temporary names through
// RunFileWriter, and ends with replaceRunFiles. The presence check and the removal of old files
// both walk runFileTable, so a row added there changes both. runStampText and parseRunStamp are
// two halves of one format and must change together.
std::string_view runFileName(int unit) {
  for (const RunFileEntry& entry : runFileTable) {
    // Several rows share unit -1, so a lookup of -1 must fail instead of returning the first of
    // them.
    if (entry.unit >= 0 && entry.unit == unit) return entry.name;
  }
  throw std::logic_error("no run file of unit " + std::to_string(unit));
}

std::span<const std::string_view> runFileNames() {
  // Static storage, because the returned span only points at the array and outlives this call.
  static constexpr auto names = [] {
    std::array<std::string_view, std::size(runFileTable)> all{};
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = runFileTable[k].name;
    return all;
  }();
  return names;
}

std::string firstRunFile(const std::string& folder) {
  for (const std::string_view name : runFileNames()) {
    struct stat status {};
    // stat would follow a link and fail on a dangling one, so the entry would be missed; lstat
    // sees the link itself.
    if (::lstat((folder + "/" + std::string(name)).c_str(), &status) == 0) {
      return std::string(name);
    }
  }
  return "";
}

void refuseRunPresent(const std::string& folder, bool force) {
  if (force) return;
  const std::string present = firstRunFile(folder);
  if (!present.empty()) {
    stopRun(diag::kRunPresent, FileName{-1, folder},
            "  it holds " + present + "; give --force to replace that run as a whole\n");
  }
}

CreatedFolder::~CreatedFolder() {
  if (keep) return;
  // Folders were recorded from the top down, and rmdir removes only an empty one, so a parent can
  // go only after its child.
  for (auto path = paths.rbegin(); path != paths.rend(); ++path) ::rmdir(path->c_str());
}

DirectoryLock prepareRunDirectory(const std::string& out, bool force, CreatedFolder& created) {
  // Absolute, so that the paths kept in `created` don't depend on the working directory. Trailing
  // slashes go because the search below would otherwise take "/a/b" for the parent of "/a/b/"; a
  // lone "/" stays.
  std::string folder = absolutePath(out);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    // The missing folders from the top down: each from the last "/" of the one below it.
    std::vector<std::string> missing{folder};
    // With "/data/runs/new" and only "/data" present, slash 10 adds "/data/runs" and slash 5 finds
    // "/data" and ends the search. The root is never tried, which also keeps `slash - 1` from
    // wrapping.
    for (std::size_t slash = folder.rfind('/'); slash != std::string::npos && slash > 0;
         slash = folder.rfind('/', slash - 1)) {
      const std::string above = folder.substr(0, slash);
      if (::stat(above.c_str(), &status) == 0) break;
      missing.push_back(above);
    }
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
      if (::mkdir(path->c_str(), 0777) != 0) stopRun(diag::kOpenFailure, FileName{-1, *path});
      // Recorded one by one, so that when a later mkdir fails the folders already made are still
      // removed.
      created.paths.push_back(*path);
    }
  } else if (!S_ISDIR(status.st_mode)) {
    stopRun(diag::kOpenFailure, FileName{-1, folder}, "  --out names a file, not a folder\n");
  }
  enterRunDirectory(folder);
  DirectoryLock lock = lockRunDirectory();
  // Checked under the lock, so no other program that takes this lock can add a run between the
  // check and the writing.
  refuseRunPresent(folder, force);
  return lock;
}

namespace {

// Removes every file of runFileNames() whose absolute path is not among `written`.
void removeOtherRunFiles(std::span<const std::string> written) {
  for (const std::string_view name : runFileNames()) {
    // Resolved against the working directory, which must be the run directory by now.
    const std::string path = absolutePath(name);
    if (std::find(written.begin(), written.end(), path) != written.end()) continue;
    // unlink removes a link itself, never what it leads to.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      stopRun(diag::kWriteFailure, FileName{-1, path},
              systemReason(errno) +
                  "  the new run is in place; this file of the old run cannot be removed\n");
    }
  }
}

}  // namespace

void replaceRunFiles(std::span<FileReplacement> files) {
  // Every file closed before any is renamed in: a close that fails (a full disk found late)
  // leaves the earlier run whole.
  for (FileReplacement& file : files) releaseDescriptor(file);
  std::vector<std::string> written;
  for (FileReplacement& file : files) {
    commitReplacement(file);
    written.push_back(file.name.path);
  }
  // Last, so that a failed removal leaves the new run complete with only old files beside it.
  removeOtherRunFiles(written);
}

void RunFileWriter::drain(bool all) {
  // With `all` the threshold is one byte, so an empty buffer causes no write. replaceRunFiles sees
  // only the FileReplacement, so call drain(true) before it or the buffered tail is lost.
  if (buffer.size() < (all ? 1u : 1u << 20)) return;
  writeReplacement(file, buffer);
  buffer.clear();
}

RunFileWriter beginRunFile(int unit) {
  return RunFileWriter{beginReplacement(unit, runFileName(unit), LinkHandling::ReplaceLink), {}};
}

// ---------------------------------------------------------------------------------------------
// The run stamp.

namespace {

std::string hex16(std::uint64_t value) {
  char text[17];
  // Filled from the last digit back, keeping leading zeros: 255 gives "00000000000000ff".
  // parseRunStamp insists on 16 digits.
  for (int k = 15; k >= 0; --k, value >>= 4) text[k] = "0123456789abcdef"[value & 15];
  text[16] = '\0';
  return text;
}

template <typename Integer>
bool parseNumber(std::string_view text, Integer& value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value, base);
  // The number must take up the whole text: "12x" is refused although from_chars reads 12 from it,
  // and so is a value too large for the type.
  return !text.empty() && error == std::errc() && at == end;
}

}  // namespace

RunStampInput stampInputOf(std::string_view name, const FileDigest& digest) {
  return RunStampInput{std::string(name), digest.length, digestValue(digest)};
}

std::string runStampText(const RunStamp& stamp) {
  std::string text = "vorlanth run stamp 1\n";
  text += "seed " + std::to_string(stamp.seed) + "\n";
  text += "chip-2 mode " + std::to_string(stamp.chipTwoMode) + "\n";
  text += "records " + std::to_string(stamp.records) + "\n";
  for (const RunStampInput& input : stamp.inputs) {
    // The name must hold no blank, since the parser splits this line into exactly four words.
    text += "input " + input.name + " " + std::to_string(input.bytes) + " " + hex16(input.digest) +
            "\n";
  }
  return text;
}

bool parseRunStamp(std::string_view text, RunStamp& stamp) {
  // A refused text can leave some fields already filled, so use `stamp` only after true.
  stamp = RunStamp{};
  int line = 0;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    // A last line without its line feed is refused, which catches a stamp cut off in mid-line.
    if (feed == std::string_view::npos) return false;
    const std::string_view record = text.substr(0, feed);
    text.remove_prefix(feed + 1);
    // The first four lines have fixed places; each line after them must be an input line, so an
    // empty one is refused.
    switch (line++) {
      case 0:
        if (record != "vorlanth run stamp 1") return false;
        break;
      case 1:
        if (!record.starts_with("seed ") || !parseNumber(record.substr(5), stamp.seed))
          return false;
        break;
      case 2:
        if (!record.starts_with("chip-2 mode ") ||
            !parseNumber(record.substr(12), stamp.chipTwoMode)) {
          return false;
        }
        break;
      case 3:
        if (!record.starts_with("records ") || !parseNumber(record.substr(8), stamp.records)) {
          return false;
        }
        break;
      default: {
        RunStampInput input;
        // Words between single blanks; a blank at the end of the line adds none.
        std::vector<std::string_view> words = fieldsAt(record, ' ');
        if (!record.empty() && record.back() == ' ') words.pop_back();
        if (words.size() != 4 || words[0] != "input" || !parseNumber(words[2], input.bytes) ||
            words[3].size() != 16 || !parseNumber(words[3], input.digest, 16)) {
          return false;
        }
        input.name = words[1];
        stamp.inputs.push_back(std::move(input));
      }
    }
  }
  // A text that ends before its "records" line is refused; the number of input lines is left to
  // the caller.
  return line >= 4;
}

}  // namespace vorlanth
