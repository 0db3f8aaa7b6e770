// The process: its standard descriptors at start-up, the processors it may use and tasks run on
// threads (the stop signals live with the file replacements they clean up).
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "textio/process.h"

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

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void runTasks(std::size_t count, const std::function<void(std::size_t)>& task) {
  std::vector<std::exception_ptr> failures(count);
  const auto guarded = [&](std::size_t k) {
    try {
      task(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  std::size_t k = 1;
  try {
    for (; k < count; ++k) started.emplace_back(guarded, k);
  } catch (const std::system_error&) {
  }
  guarded(0);
  for (; k < count; ++k) guarded(k);
  for (std::thread& thread : started) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace vorlanth
