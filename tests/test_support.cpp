#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace vorlanth::testing_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorlanth-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical, so that paths printed by the program compare equal to ours.
  path_ = std::filesystem::canonical(buffer.data()).string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make everything removable again (tests may have taken write or read rights away).
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(std::string_view name, std::string_view content) const {
  writeFile(file(name), content);
}
std::string TempDir::read(std::string_view name) const { return readFile(file(name)); }
bool TempDir::exists(std::string_view name) const { return std::filesystem::exists(file(name)); }

std::string realDataFolder(std::string_view dataset) {
  const char* base = std::getenv("VORLANTH_REALDATA");
  if (base == nullptr || *base == '\0') return "";
  const std::string folder = std::string(base) + "/" + std::string(dataset);
  if (!std::filesystem::is_regular_file(folder + "/genotypes.raw")) {
    ADD_FAILURE() << "VORLANTH_REALDATA is " << base << ", but " << folder
                  << "/genotypes.raw does not exist";
    return "";
  }
  return folder;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

StreamFixture::StreamFixture(std::string_view content, int unit, std::string_view name) {
  dir.write(name, content);
  stream = openStream(unit, dir.file(name));
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string genotypeLine(int id, int chip, int n, const std::string& genotypes) {
  char head[48];
  std::snprintf(head, sizeof head, "%10d%10d%10d ", id, chip, n);
  return head + genotypes + "\n";
}

// The first s2 is 2147483399 - 40692 for every seed, so the s1 that gives z is known, and the
// seed is that s1 times the inverse of 40014 modulo 2147483563.
std::int32_t seedForFirstZ(std::int32_t z) {
  const std::int64_t m1 = 2147483563, s2 = 2147483399 - 40692;
  std::int64_t s1 = z + s2;
  if (s1 > 2147483562) s1 -= 2147483562;
  std::int64_t inverse = 1, base = 40014;  // 40014^(m1 - 2) mod m1, m1 being prime
  for (std::int64_t e = m1 - 2; e > 0; e >>= 1) {
    if (e & 1) inverse = inverse * base % m1;
    base = base * base % m1;
  }
  return static_cast<std::int32_t>(s1 * inverse % m1);
}

ProgramResult runProgramAt(const std::string& binary, const TempDir& dir,
                           const std::vector<std::string>& args) {
  const std::string outPath =
      dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string() + ".stdout";
  const std::string errPath = outPath.substr(0, outPath.size() - 7) + ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  std::vector<std::string> argStrings{binary};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ProgramResult result;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    ADD_FAILURE() << "cannot start " << binary;
    return result;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

RunningProgram startProgram(const TempDir& dir, const LaunchOptions& options) {
  RunningProgram program;
  program.outPath = dir.path() + ".stdout";
  program.errPath = dir.path() + ".stderr";
  const std::string& binary = options.binary;
  // Everything the child needs is prepared before fork: after it, only system calls.
  const std::string directory = dir.path();
  std::vector<std::string> argStrings{binary};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's peak resident size starts at what it was forked with: memory this process freed
  // but kept would count as the program's in the tests that bound it.
  malloc_trim(0);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork";
    return program;
  }
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = options.outFd >= 0
                        ? options.outFd
                        : ::open(program.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(program.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    if (options.closeIn) ::close(0);
    if (options.closeOut) ::close(1);
    if (options.closeErr) ::close(2);
    if (options.fileSizeLimit != RLIM_INFINITY) {
      const struct rlimit limit { options.fileSizeLimit, options.fileSizeLimit };
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.asUser && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(options.group) != 0 || setuid(options.user) != 0)
        _exit(126);
    }
    if (chdir(directory.c_str()) != 0) _exit(126);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  program.pid = pid;
  program.binary = binary;
  return program;
}

ProgramResult finishProgram(RunningProgram& program, double timeoutSeconds, struct rusage* usage) {
  ProgramResult result;
  if (program.pid <= 0) return result;
  struct rusage ignored {};
  if (usage == nullptr) usage = &ignored;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  int status = 0;
  for (;;) {
    const pid_t done = wait4(program.pid, &status, WNOHANG, usage);
    if (done == program.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << program.binary << " still running after " << timeoutSeconds << " s; killed";
      kill(program.pid, SIGKILL);
      wait4(program.pid, &status, 0, usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  program.pid = -1;
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(program.outPath);
  result.err = readFile(program.errPath);
  std::remove(program.outPath.c_str());
  std::remove(program.errPath.c_str());
  return result;
}

ProgramResult runProgram(const TempDir& dir, const std::vector<std::string>& args) {
  return runProgramAt(VORLANTH_BINARY, dir, args);
}

}  // namespace vorlanth::testing_support
