// The run directory's lock, files that replace their earlier version only when written whole
// (and the stop signals that remove them unfinished).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "textio/textio.h"

namespace vorlanth {

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

DirectoryLock::~DirectoryLock() {
  if (fd >= 0) ::close(fd);
}

DirectoryLock lockRunDirectory(LockKind kind) {
  DirectoryLock lock;
  lock.fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock.fd < 0) return lock;
  const int operation = kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH;
  int status;
  do {
    status = ::flock(lock.fd, operation | LOCK_NB);
  } while (status != 0 && errno == EINTR);
  if (status != 0 && errno == EWOULDBLOCK) {
    const std::string here = absolutePath(".");
    stopRun(diag::kDirectoryBusy, FileName{-1, here.substr(0, here.size() - 2)},
            kind == LockKind::Exclusive
                ? "  one run per directory at a time: wait for the other run to end, or run in a "
                  "directory of its own\n"
                : "  a run is being written in this directory: wait for it to end\n");
  }
  return lock;
}

// ---------------------------------------------------------------------------------------------
// The live temporaries: the names a stop signal must remove. A signal handler may call only
// async-signal-safe functions and touch only lock-free atomics and static storage, so the names
// are kept in a fixed table of static buffers, each with a flag: 0 free, 2 being filled, 1 live.
// A program holds a few replacements at once (vorlanth-vcf: the output and its index), far below
// the table's size; a temporary that finds no free entry is still removed by its owner, only not
// by a signal.

namespace {

constexpr int kLiveEntries = 16;
constexpr std::size_t kLivePathBytes = PATH_MAX;
struct LiveTemporary {
  std::atomic<int> state{0};
  char path[kLivePathBytes]{};
};
LiveTemporary liveTemporaries[kLiveEntries];
static_assert(std::atomic<int>::is_always_lock_free);

int addLiveTemporary(const std::string& path) {
  if (path.size() >= kLivePathBytes) return -1;
  for (int i = 0; i < kLiveEntries; ++i) {
    int expected = 0;
    if (liveTemporaries[i].state.compare_exchange_strong(expected, 2)) {
      std::memcpy(liveTemporaries[i].path, path.c_str(), path.size() + 1);
      liveTemporaries[i].state.store(1, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void dropLiveTemporary(int& entry) {
  if (entry >= 0) liveTemporaries[entry].state.store(0, std::memory_order_release);
  entry = -1;
}

// The program's name for the interrupted message; set once before the handler is installed.
const char* interruptedProgram = "vorlanth";

void writeText(const char* text) { writeAll(STDERR_FILENO, std::string_view(text)); }

// Only async-signal-safe calls: unlink, write, sigaction, raise.
void removeLiveTemporariesAndEnd(int signal) {
  for (LiveTemporary& entry : liveTemporaries) {
    if (entry.state.load(std::memory_order_acquire) == 1) ::unlink(entry.path);
  }
  writeText(interruptedProgram);
  writeText(signal == SIGINT    ? ": interrupted by SIGINT"
            : signal == SIGTERM ? ": interrupted by SIGTERM"
                                : ": interrupted by SIGHUP");
  writeText("; unfinished output files removed\n");
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, nullptr);
  // Held while the handler runs: it ends the process as soon as the handler returns.
  ::raise(signal);
}

// Closes the descriptor and removes the temporary file unless it was renamed into place.
void discard(FileReplacement& file) {
  if (file.fd >= 0) ::close(std::exchange(file.fd, -1));
  if (!file.committed && !file.inPlace && !file.temporaryPath.empty()) {
    ::unlink(file.temporaryPath.c_str());
  }
  dropLiveTemporary(file.liveSlot);
  file.committed = true;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// 16 hex digits from the system's random source (getrandom, which does not block once the
// system has started); the clock and the process id mixed when it fails, which still makes the
// name one that another user cannot prepare in advance without watching this process.
std::string unpredictableSuffix() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bits = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
           static_cast<std::uint64_t>(now.tv_sec) ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^
           reinterpret_cast<std::uintptr_t>(&bits);
  }
  char text[17];
  for (int k = 0; k < 16; ++k) text[k] = "0123456789abcdef"[(bits >> (4 * k)) & 15];
  text[16] = '\0';
  return text;
}

}  // namespace

void handleCompanionStopSignals(const char* program) {
  interruptedProgram = program;
  struct sigaction action {};
  action.sa_handler = removeLiveTemporariesAndEnd;
  sigemptyset(&action.sa_mask);
  // The other stop signals wait while the temporaries are removed.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
      ::sigaction(signal, &action, nullptr);
    }
  }
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept { *this = std::move(other); }

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this == &other) return *this;
  discard(*this);
  name = std::move(other.name);
  targetPath = std::move(other.targetPath);
  temporaryPath = std::move(other.temporaryPath);
  fd = std::exchange(other.fd, -1);
  committed = std::exchange(other.committed, true);
  inPlace = other.inPlace;
  liveSlot = std::exchange(other.liveSlot, -1);
  return *this;
}

FileReplacement::~FileReplacement() { discard(*this); }

FileReplacement beginReplacement(int unit, std::string_view fileName, LinkHandling links) {
  FileReplacement file;
  file.name = FileName{unit, absolutePath(fileName)};
  const std::string& path = file.name.path;
  file.targetPath = path;
  struct stat link {};
  const bool isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  struct stat named {};
  const bool exists = ::stat(path.c_str(), &named) == 0;
  if (isLink && links == LinkHandling::ReplaceLink) {
    // The file goes where the link stood; whatever the link led to is left alone.
  } else if (exists && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    // A device or a pipe is the user's way of saying where the bytes go: written in place. A
    // pipe waits here for its reader, as a pipe does; a stop signal ends that wait.
    file.inPlace = true;
    file.temporaryPath = path;
    file.committed = false;
    do {
      file.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) stopRun(diag::kOpenFailure, file.name, systemReason(errno));
    return file;
  }
  if (isLink && links == LinkHandling::ReplaceTarget) {
    // Replace the file the link leads to, in its own folder, and keep the link.
    char* resolved = exists ? ::realpath(path.c_str(), nullptr) : nullptr;
    if (resolved == nullptr) {
      stopRun(diag::kOpenFailure, file.name,
              "  the name is a link that leads nowhere; remove it or let it lead to a file\n");
    }
    file.targetPath = resolved;
    std::free(resolved);
  }
  const std::string& target = file.targetPath;
  // The base name, cut so that the temporary name stays within a file name's 255 bytes.
  const std::string base = target.substr(target.rfind('/') + 1).substr(0, 200);
  for (int attempt = 0; file.fd < 0; ++attempt) {
    file.temporaryPath = folderOf(target) + "/." + base + "." + unpredictableSuffix() + ".part";
    file.fd = ::open(file.temporaryPath.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.fd < 0 && (errno != EEXIST || attempt >= 100)) {
      const int error = errno;
      file.temporaryPath.clear();
      stopRun(diag::kOpenFailure, file.name, systemReason(error));
    }
  }
  file.committed = false;
  file.liveSlot = addLiveTemporary(file.temporaryPath);
  return file;
}

void writeReplacement(FileReplacement& file, std::string_view bytes) {
  if (writeAll(file.fd, bytes) != bytes.size()) {
    stopRun(diag::kWriteFailure, file.name, systemReason(errno));
  }
}

void releaseDescriptor(FileReplacement& file) {
  if (file.fd < 0) return;
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) stopRun(diag::kWriteFailure, file.name, systemReason(errno));
}

void commitReplacement(FileReplacement& file) {
  releaseDescriptor(file);
  if (!file.inPlace && ::rename(file.temporaryPath.c_str(), file.targetPath.c_str()) != 0) {
    stopRun(diag::kWriteFailure, file.name, systemReason(errno));
  }
  file.committed = true;
  dropLiveTemporary(file.liveSlot);
}

bool sameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void refuseOutputOverInput(const FileName& output, std::span<const FileName> inputs) {
  // A device read and written (/dev/null for both) loses nothing.
  struct stat named {};
  if (::stat(output.path.c_str(), &named) == 0 &&
      (S_ISCHR(named.st_mode) || S_ISBLK(named.st_mode))) {
    return;
  }
  for (const FileName& input : inputs) {
    if (!sameFile(output.path, input.path)) continue;
    std::string unit = input.unit >= 0 ? " (unit " + std::to_string(input.unit) + ")" : "";
    stopRun(diag::kOutputIsInput, output,
            "  it is the same file as " + shownText(input.path) + unit +
                ", which is read: writing it would destroy that input (a link, or the same path "
                "spelled twice?)\n");
  }
}

}  // namespace vorlanth
