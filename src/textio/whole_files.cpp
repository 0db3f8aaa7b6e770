// The process's standard descriptors, and files that replace their earlier version only when
// written whole.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <utility>

#include "textio/textio.h"

namespace vorlanth {

bool guardStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Read-only: a write through it fails (EBADF), a read sees an empty file.
    const int filler = ::open("/dev/null", O_RDONLY);
    if (filler < 0) return false;
    // The lowest free descriptor is fd, as the ones below it are open; dup2 in case it is not.
    if (filler != fd) {
      const bool moved = ::dup2(filler, fd) == fd;
      ::close(filler);
      if (!moved) return false;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : fd(std::exchange(other.fd, -1)) {}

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

DirectoryLock lockRunDirectory() {
  DirectoryLock lock;
  lock.fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock.fd < 0) return lock;
  int status;
  do {
    status = ::flock(lock.fd, LOCK_EX | LOCK_NB);
  } while (status != 0 && errno == EINTR);
  if (status != 0 && errno == EWOULDBLOCK) {
    const std::string here = absolutePath(".");
    stopRun(diag::kDirectoryBusy, FileName{-1, here.substr(0, here.size() - 2)},
            "  one run per directory at a time: wait for the other run to end, or run in a "
            "directory of its own\n");
  }
  return lock;
}

namespace {

// Closes the descriptor and removes the temporary file unless it was renamed into place.
void discard(FileReplacement& file) {
  if (file.fd >= 0) ::close(std::exchange(file.fd, -1));
  if (!file.committed && !file.temporaryPath.empty()) ::unlink(file.temporaryPath.c_str());
  file.committed = true;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

FileReplacement::FileReplacement(FileReplacement&& other) noexcept {
  *this = std::move(other);
}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this == &other) return *this;
  discard(*this);
  name = std::move(other.name);
  temporaryPath = std::move(other.temporaryPath);
  fd = std::exchange(other.fd, -1);
  committed = std::exchange(other.committed, true);
  return *this;
}

FileReplacement::~FileReplacement() { discard(*this); }

FileReplacement beginReplacement(int unit, std::string_view fileName) {
  FileReplacement file;
  file.name = FileName{unit, absolutePath(fileName)};
  const std::string& path = file.name.path;
  const std::string base = path.substr(path.rfind('/') + 1);
  // A hidden name of this process in the same folder; created exclusively, so that two writers
  // never share one. 0666 under the umask, as the file itself would be created.
  for (int attempt = 0; file.fd < 0; ++attempt) {
    file.temporaryPath = folderOf(path) + "/." + base + ".part-" + std::to_string(::getpid()) +
                         "-" + std::to_string(attempt);
    file.fd = ::open(file.temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd < 0 && (errno != EEXIST || attempt >= 100)) {
      file.temporaryPath.clear();
      stopRun(diag::kOpenFailure, file.name);
    }
  }
  return file;
}

void writeReplacement(FileReplacement& file, std::string_view bytes) {
  if (writeAll(file.fd, bytes) != bytes.size()) stopRun(diag::kWriteFailure, file.name);
}

void releaseDescriptor(FileReplacement& file) {
  if (file.fd < 0) return;
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) stopRun(diag::kWriteFailure, file.name);
}

void commitReplacement(FileReplacement& file) {
  releaseDescriptor(file);
  if (::rename(file.temporaryPath.c_str(), file.name.path.c_str()) != 0) {
    stopRun(diag::kWriteFailure, file.name);
  }
  file.committed = true;
}

std::span<const std::string_view> runFileNames() {
  static constexpr std::string_view names[] = {"vorlanth.options",     "simseed",
                                               "chromosome.data",      "chips.txt",
                                               "genotypes.raw",        "sequences.readdepth",
                                               "sequences.vcf.gz",     "sequences.vcf.gz.tbi",
                                               "sequences.vcf.gz.csi", "vorlanth-qc.svg",
                                               "animals.txt",          "sites.txt",
                                               "pedigree.txt",         ".vorlanth-run"};
  return names;
}

std::string firstRunFile(const std::string& folder) {
  for (const std::string_view name : runFileNames()) {
    struct stat status {};
    if (::lstat((folder + "/" + std::string(name)).c_str(), &status) == 0) {
      return std::string(name);
    }
  }
  return "";
}

void replaceRunFiles(std::span<FileReplacement> files) {
  for (FileReplacement& file : files) commitReplacement(file);
  for (const std::string_view name : runFileNames()) {
    const std::string path = absolutePath(name);
    const bool written = std::any_of(files.begin(), files.end(),
                                     [&](const FileReplacement& f) { return f.name.path == path; });
    if (written) continue;
    // unlink removes a link itself, never what it leads to.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      stopRun(diag::kWriteFailure, FileName{-1, path},
              "  the file of the old run cannot be removed\n");
    }
  }
}

}  // namespace vorlanth
