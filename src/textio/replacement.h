// Files written whole or not at all, and the run directory's lock.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "textio/run_stop.h"

namespace vorlanth {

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

// True when the two names lead to one file (the same device and inode, links followed); false
// when either cannot be looked at (does not exist).
bool sameFile(const std::string& first, const std::string& second);
// Stop 115 naming `output` when it is the same file as one of `inputs` (compared by device and
// inode, so that a link, a second hard link or another spelling of the path is seen), before
// anything is written: writing the output would destroy that input. A device is never refused.
// Call it after the inputs are known to exist and before beginReplacement.
void refuseOutputOverInput(const FileName& output, std::span<const FileName> inputs);

}  // namespace vorlanth
