// Files a user did not mean: output names that are links, devices, pipes or inputs; temporary
// names prepared by someone else; the run directory's lock; records of another run; stop signals
// in the companions. Each table holds the smallest fixture that shows its case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rundir/rundir.h"
#include "test_support.h"
#include "textio/textio.h"

namespace vorlanth {
namespace {

using testing_support::expectStop;
using testing_support::finishProgram;
using testing_support::genotypeLine;
using testing_support::LaunchOptions;
using testing_support::ProgramResult;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::runProgramAt;
using testing_support::startProgram;
using testing_support::TempDir;

// The same names serve under examples/ in the source tree and in a run directory, so a test can
// copy, alter or compare the inputs in one loop. The simulator's output and its stamp are not
// among them.
const char* const kInputs[] = {"vorlanth.options", "simseed", "chromosome.data", "chips.txt",
                               "genotypes.raw"};

// Gives the test its own copies, so it may change or remove inputs without touching the source
// tree. No output is copied: a test that needs sequences.readdepth or a stamp must run the
// simulator in `dir` afterwards.
void copyExamples(const TempDir& dir) {
  for (const char* name : kInputs) {
    dir.write(name, readFile(std::string(VORLANTH_SOURCE_DIR) + "/examples/" + name));
  }
}

// Expected output for a run on the copied examples. The tests compare it byte for byte, so a
// change in the examples or in the format of the output needs new golden files as well.
std::string golden(const char* name) {
  return readFile(std::string(VORLANTH_SOURCE_DIR) + "/tests/golden/" + name);
}

// File names in `args` are meant relative to `dir`, as in {"--svg", "page.svg"}. The checker
// accepts only a directory holding a finished run, so callers that expect status 0 run the
// simulator first.
ProgramResult runQc(const TempDir& dir, const std::vector<std::string>& args = {}) {
  return runProgramAt(VORLANTH_QC_BINARY, dir, args);
}

// The names in `dir` that look like a temporary of FileReplacement.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Only the ending is looked at, so a file a test itself plants under such a name counts too
    // and must be removed before an empty list is expected.
    if (name.ends_with(".part")) found.push_back(name);
  }
  return found;
}

// Runs a shell command; returns its exit status, or 128 + the signal that ended it.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // When a command inside the shell is killed, the shell normally exits by itself with 128 + the
  // signal, which the line above returns; this branch gives the same number when the shell process
  // is the one killed. A failure of std::system to start it (-1) is neither case and comes out as
  // -1.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool isLink(const std::string& path) {
  // lstat looks at the name itself, where stat would follow the link and report its target. A
  // missing name gives false.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// ---------------------------------------------------------------------------------------------
// The digest and the stamp.

// The digest as its comment states it, one byte at a time: the plain second path.
std::uint64_t plainDigest(std::string_view bytes) {
  // The result depends on three things in order: this starting state, each word of eight bytes,
  // and the length at the end. The multiplication wraps modulo 2 to the 64th, which is well
  // defined for unsigned values, and the shift then folds the high half into the low one.
  std::uint64_t state = 0x243F6A8885A308D3u;
  auto mix = [&](std::uint64_t word) {
    state = (state ^ word) * 0x9E3779B97F4A7C15u;
    state ^= state >> 32;
  };
  std::size_t k = 0;
  // Written as k + 8 <= size because size - 8 would wrap round to a huge number for texts shorter
  // than eight bytes. Ten bytes give one full word here and leave two for the tail.
  for (; k + 8 <= bytes.size(); k += 8) {
    std::uint64_t word = 0;
    for (int b = 0; b < 8; ++b) {
      // Byte b goes to bits 8b to 8b + 7, so the word is the same on hosts of either byte order.
      // The cast keeps a byte above 127 from counting as negative where char is signed.
      word |= std::uint64_t{static_cast<unsigned char>(bytes[k + b])} << (8 * b);
    }
    mix(word);
  }
  // One to seven bytes remain: they fill the low end of a last word whose upper bytes stay zero. A
  // length that is a multiple of eight, zero included, adds no such word.
  if (k < bytes.size()) {
    std::uint64_t word = 0;
    for (int b = 0; k + b < bytes.size(); ++b) {
      word |= std::uint64_t{static_cast<unsigned char>(bytes[k + b])} << (8 * b);
    }
    mix(word);
  }
  // Zero padding alone cannot tell a short tail from one ending in NUL. For "seed\n4711\n" the
  // tail is '1' and a line feed, the word 0x0a31; with a NUL appended the word is still 0x0a31,
  // and only the lengths 10 and 11 set the digests apart.
  mix(bytes.size());
  return state;
}

TEST(FileDigestTest, SameDigestForAnyPiecesAndTheWrittenRule) {
  const std::string text = "seed\n4711\nthe quick brown fox jumps over 13 lazy dogs\n";
  // The cuts fall before, on and after the eight-byte boundaries, and zero gives empty pieces.
  // With 7 and 3, the first word is completed by one byte of the second piece, whose other two
  // bytes begin a word that the third piece must fill. The digest therefore has to carry partial
  // words from call to call.
  for (std::size_t first : {0, 1, 7, 8, 9, 23}) {
    for (std::size_t second : {0, 3, 8, 16}) {
      FileDigest digest;
      // The text has 54 bytes and the largest cut is 23 + 16 = 39, so the clamps do nothing now.
      // They keep substr from throwing if the text is ever shortened.
      const std::size_t a = std::min(first, text.size());
      const std::size_t b = std::min(a + second, text.size());
      addToDigest(digest, std::string_view(text).substr(0, a));
      addToDigest(digest, std::string_view(text).substr(a, b - a));
      addToDigest(digest, std::string_view(text).substr(b));
      EXPECT_EQ(digestValue(digest), plainDigest(text)) << first << " " << second;
    }
  }
  FileDigest one;
  addToDigest(one, "seed\n4711\n");
  FileDigest other;
  addToDigest(other, "seed\n99\n");
  EXPECT_NE(digestValue(one), digestValue(other));
  FileDigest padded;
  addToDigest(padded, std::string("seed\n4711\n") + '\0');
  EXPECT_NE(digestValue(one), digestValue(padded));  // the length counts
}

TEST(RunStampTest, TextRoundTripsAndMalformedStampsAreRefused) {
  RunStamp stamp;
  stamp.seed = -17;
  stamp.chipTwoMode = 2;
  stamp.records = 8;
  // The second input has size and digest zero, which pins the fixed width: a digest is written
  // with all 16 hexadecimal digits, leading zeros included.
  stamp.inputs = {{"simseed", 14, 0x7eaab99e4c42a51bu}, {"genotypes.raw", 0, 0}};
  const std::string text = runStampText(stamp);
  EXPECT_EQ(text,
            "vorlanth run stamp 1\nseed -17\nchip-2 mode 2\nrecords 8\n"
            "input simseed 14 7eaab99e4c42a51b\ninput genotypes.raw 0 0000000000000000\n");
  RunStamp read;
  ASSERT_TRUE(parseRunStamp(text, read));
  // Writing the parsed stamp out again compares every field that appears in the text at once,
  // without a comparison for each.
  EXPECT_EQ(runStampText(read), text);
  // Each text breaks one rule: empty, another number in the heading, a seed that is not a number,
  // no records line, a digest shorter than 16 digits, an input without a digest, and a last line
  // without its line feed. The final one matters for a stamp cut short in writing, which would
  // otherwise still look complete.
  for (const char* bad : {"", "vorlanth run stamp 2\nseed 1\nchip-2 mode 0\nrecords 0\n",
                          "vorlanth run stamp 1\nseed x\nchip-2 mode 0\nrecords 0\n",
                          "vorlanth run stamp 1\nseed 1\nchip-2 mode 0\n",
                          "vorlanth run stamp 1\nseed 1\nchip-2 mode 0\nrecords 0\ninput a 1 ff\n",
                          "vorlanth run stamp 1\nseed 1\nchip-2 mode 0\nrecords 0\ninput a 1\n",
                          "vorlanth run stamp 1\nseed 1\nchip-2 mode 0\nrecords 0"}) {
    EXPECT_FALSE(parseRunStamp(bad, read)) << bad;
  }
}

// ---------------------------------------------------------------------------------------------
// FileReplacement: the table of output names.

TEST(FileReplacementTest, TemporaryNamesAreHiddenUnpredictableAndExclusive) {
  TempDir dir;
  // Links planted under the names an earlier version used (process id and a counter) lead
  // nowhere near the output.
  dir.write("victim", "keep\n");
  // The links point at "victim" beside them, so a write that followed either one would show up as
  // changed content there.
  for (const std::string& planted : {".out.txt.part-" + std::to_string(::getpid()) + "-0",
                                     ".out.txt." + std::to_string(::getpid()) + ".part"}) {
    ASSERT_EQ(::symlink("victim", dir.file(planted).c_str()), 0);
  }
  // Both replacements are live at once for the same output, so the second must find a name of its
  // own while the first one's temporary still exists.
  FileReplacement first = beginReplacement(70, dir.file("out.txt"));
  FileReplacement second = beginReplacement(70, dir.file("out.txt"));
  EXPECT_NE(first.temporaryPath, second.temporaryPath);
  for (const FileReplacement* file : {&first, &second}) {
    // Drops the directory and the slash after it, leaving the bare file name.
    const std::string name = file->temporaryPath.substr(dir.path().size() + 1);
    // ".out.txt." has 9 characters, then come 16 hexadecimal digits and the 5 of ".part", 30 in
    // all. The substr(9, 16) below relies on this length having been asserted first.
    ASSERT_EQ(name.size(), std::string(".out.txt.").size() + 16 + 5) << name;
    EXPECT_TRUE(name.starts_with(".out.txt.") && name.ends_with(".part")) << name;
    EXPECT_EQ(name.substr(9, 16).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(isLink(file->temporaryPath));
  }
  writeReplacement(first, "new\n");
  commitReplacement(first);
  EXPECT_EQ(dir.read("out.txt"), "new\n");
  EXPECT_EQ(dir.read("victim"), "keep\n");
  EXPECT_FALSE(isLink(dir.file("out.txt")));
  second = FileReplacement{};  // discarded: its temporary goes
  // The planted links must have survived both the commit and the discard. They are removed before
  // the leftovers are counted, since the second one ends in ".part" as well.
  for (const std::string& planted : {".out.txt.part-" + std::to_string(::getpid()) + "-0",
                                     ".out.txt." + std::to_string(::getpid()) + ".part"}) {
    ASSERT_TRUE(isLink(dir.file(planted)));
    std::remove(dir.file(planted).c_str());
  }
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

TEST(FileReplacementTest, LinksAreFollowedAndPipesWrittenInPlace) {
  TempDir dir;
  TempDir elsewhere;
  // A link to a file: the file is replaced, the link stays a link.
  elsewhere.write("target.svg", "old\n");
  ASSERT_EQ(::symlink(elsewhere.file("target.svg").c_str(), dir.file("page.svg").c_str()), 0);
  FileReplacement linked = beginReplacement(72, dir.file("page.svg"));
  writeReplacement(linked, "new\n");
  commitReplacement(linked);
  EXPECT_TRUE(isLink(dir.file("page.svg")));
  EXPECT_EQ(elsewhere.read("target.svg"), "new\n");
  // Looks in the target's directory, not the link's; the check at the end of the test covers the
  // link's own directory.
  EXPECT_EQ(leftovers(elsewhere.path()), std::vector<std::string>{});

  // A link that leads nowhere: stop 30, and nothing is created where it points.
  ASSERT_EQ(::symlink(elsewhere.file("missing").c_str(), dir.file("dangling").c_str()), 0);
  const RunStop dangling = expectStop([&] { beginReplacement(72, dir.file("dangling")); });
  EXPECT_EQ(dangling.number, diag::kOpenFailure);
  EXPECT_FALSE(elsewhere.exists("missing"));

  // A named pipe: written in place, still a pipe afterwards.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0666), 0);
  // Opening with O_NONBLOCK returns at once although nobody writes yet. With this read end open,
  // the writer's open need not wait either; otherwise the single thread of this test would hang in
  // one of the two.
  const int reader = ::open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  FileReplacement piped = beginReplacement(72, dir.file("pipe"));
  EXPECT_TRUE(piped.inPlace);
  writeReplacement(piped, "through\n");
  commitReplacement(piped);
  char got[16] = {};
  // The bytes have waited in the pipe's buffer since the write: "through" and its line feed make
  // 8. The array is zeroed and larger than that, so it still ends in a NUL when read as a string
  // below.
  EXPECT_EQ(::read(reader, got, sizeof got), 8);
  EXPECT_EQ(std::string(got), "through\n");
  ::close(reader);
  struct stat info {};
  ASSERT_EQ(::lstat(dir.file("pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

TEST(FileReplacementTest, SameFileByDeviceAndInode) {
  TempDir dir;
  dir.write("genotypes.raw", "x\n");
  ASSERT_EQ(::symlink("genotypes.raw", dir.file("soft").c_str()), 0);
  ASSERT_EQ(::link(dir.file("genotypes.raw").c_str(), dir.file("hard").c_str()), 0);
  // The input is listed once under its plain name, while the loop reaches it through a symbolic
  // link, a hard link and two other spellings of the path. Comparing path strings would miss all
  // four; the stop must still name the input's unit.
  const FileName inputs[] = {{30, dir.file("genotypes.raw")}};
  for (const std::string& name :
       {std::string("soft"), std::string("hard"), std::string("./genotypes.raw"),
        std::string("../") + std::filesystem::path(dir.path()).filename().string() +
            "/genotypes.raw"}) {
    const RunStop stop = expectStop([&] {
      refuseOutputOverInput(FileName{72, dir.file(name)}, inputs);
    });
    EXPECT_EQ(stop.number, diag::kOutputIsInput) << name;
    EXPECT_NE(stop.context.find("(unit 30)"), std::string::npos) << stop.context;
  }
  refuseOutputOverInput(FileName{72, dir.file("new.svg")}, inputs);  // missing: no stop
  EXPECT_FALSE(sameFile(dir.file("new.svg"), dir.file("genotypes.raw")));
}

// A companion's stop signals: every live temporary removed, the message, the end by the signal.
TEST(FileReplacementTest, StopSignalsRemoveLiveTemporaries) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    dir.write("out.txt", "earlier\n");
    const std::string errPath = dir.file("err.txt");
    // The signal has to end a whole process, so each pass uses a child and the parent reads the
    // result from its wait status and the files left behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::dup2(err, STDERR_FILENO);
      // A child inherits ignored signals, for instance SIGHUP when the tests run under nohup. The
      // reset gives each pass the same starting point before the handlers are set.
      std::signal(signal, SIG_DFL);
      handleCompanionStopSignals("vorlanth-test");
      // One temporary gets content and the other stays empty, so the clean-up is seen to cover
      // both. Death by signal runs no destructors: the removal has to come from the signal
      // handling itself.
      FileReplacement one = beginReplacement(70, dir.file("out.txt"));
      FileReplacement two = beginReplacement(71, dir.file("index.txt"));
      writeReplacement(one, "half");
      ::raise(signal);
      // Without this, a child that survived the signal would go on into the rest of the test
      // program as a second copy of it. Status 0 also fails the WIFSIGNALED check in the parent.
      std::_Exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An ordinary exit with 128 + the signal would not pass here: the process must really have
    // died by the signal, which is what a calling shell relies on.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(dir.read("out.txt"), "earlier\n");
    EXPECT_FALSE(dir.exists("index.txt"));
    const std::string name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_EQ(dir.read("err.txt"),
              "vorlanth-test: interrupted by " + name + "; unfinished output files removed\n");
  }
}

// vorlanth-qc stopped where it waits: each stop signal ends it by that signal, with the message,
// leaving no temporary and the earlier page as it was.
TEST(FileReplacementTest, QcStopPoints) {
  // One place where the checker blocks, and the signal sent to it there. `name` is the signal's
  // spelling in the message; `args` is empty where the default page name is used.
  struct Case {
    const char* what;
    const char* pipe;  // the file made a named pipe
    bool hold;         // the test holds its other end (else nobody reads it)
    std::vector<std::string> args;
    int signal;
    const char* name;
  } cases[] = {
      {"waiting for the page's reader",
       "page.svg",
       false,
       {"--svg", "page.svg"},
       SIGTERM,
       "SIGTERM"},
      {"waiting on genotypes.raw", "genotypes.raw", true, {}, SIGINT, "SIGINT"},
      {"waiting on genotypes.raw", "genotypes.raw", true, {}, SIGHUP, "SIGHUP"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    copyExamples(dir);
    // The run must finish while genotypes.raw is still a regular file; the pipe takes its place
    // only afterwards.
    ASSERT_EQ(runProgram(dir).exitStatus, 0);
    dir.write("vorlanth-qc.svg", "earlier\n");
    // mkfifo fails on a name that exists, so genotypes.raw has to go first. For page.svg there is
    // nothing to remove, and the failure of std::remove is of no interest.
    std::remove(dir.file(c.pipe).c_str());
    ASSERT_EQ(::mkfifo(dir.file(c.pipe).c_str(), 0666), 0);
    // On Linux a read-write open of a pipe does not wait. It also holds a write end, so the
    // checker can open the pipe, finds no data and blocks in its read instead of seeing the end of
    // the file.
    const int held = c.hold ? ::open(dir.file(c.pipe).c_str(), O_RDWR) : -1;
    ASSERT_TRUE(held >= 0 || !c.hold);
    LaunchOptions launch;
    launch.binary = VORLANTH_QC_BINARY;
    launch.args = c.args;
    auto started = startProgram(dir, launch);
    // Time for the program to set its handlers and reach the wait. A signal that came before the
    // handlers were set would end it without the message expected below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(started.pid, c.signal);
    const ProgramResult ended = finishProgram(started, 60);
    // Closed only after the program has ended: an earlier close would take away the last write
    // end, and the checker would read an end of file instead of waiting.
    if (held >= 0) ::close(held);
    // A death by signal is reported the way a shell does it: 130 for SIGINT (2), 143 for SIGTERM
    // (15), 129 for SIGHUP (1).
    EXPECT_EQ(ended.exitStatus, 128 + c.signal) << c.what << "\n" << ended.err;
    EXPECT_EQ(ended.err, std::string("vorlanth-qc: interrupted by ") + c.name +
                             "; unfinished output files removed\n")
        << c.what;
    EXPECT_EQ(dir.read("vorlanth-qc.svg"), "earlier\n") << c.what;
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{}) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// The simulator's output, and vorlanth-qc's page: the table of names.

TEST(OutputNameTest, SimulatorRefusesInputsBeforeWriting) {
  // `prepare` sets up the output name before the first run in the directory, so no earlier output
  // or stamp can account for what is found afterwards.
  struct Case {
    const char* what;
    void (*prepare)(const TempDir& dir);
    int status;
  } cases[] = {
      {"a link to genotypes.raw",
       [](const TempDir& dir) {
         ::symlink("genotypes.raw", dir.file("sequences.readdepth").c_str());
       },
       diag::kOutputIsInput},
      {"a hard link to chips.txt",
       [](const TempDir& dir) {
         ::link(dir.file("chips.txt").c_str(), dir.file("sequences.readdepth").c_str());
       },
       diag::kOutputIsInput},
      {"a link that leads nowhere",
       [](const TempDir& dir) {
         ::symlink("made-by-the-run", dir.file("sequences.readdepth").c_str());
       },
       diag::kOpenFailure},
  };
  for (const Case& c : cases) {
    TempDir dir;
    copyExamples(dir);
    c.prepare(dir);
    LaunchOptions launch;
    auto started = startProgram(dir, launch);
    const ProgramResult result = finishProgram(started, 60);
    EXPECT_EQ(result.exitStatus, c.status) << c.what << "\n" << result.err;
    // Opening the output through such a link and truncating it would destroy the input it leads
    // to, so the status alone is not enough: every input is compared with its source.
    for (const char* input : kInputs) {
      EXPECT_EQ(dir.read(input), readFile(std::string(VORLANTH_SOURCE_DIR) + "/examples/" + input))
          << c.what << ": " << input;
    }
    EXPECT_FALSE(dir.exists("made-by-the-run")) << c.what;
    EXPECT_FALSE(dir.exists(".vorlanth-run")) << c.what;
  }
}

// A named pipe as sequences.readdepth: its reader gets every record; with no reader the run
// waits for one, and a stop signal ends that wait (the stream never reads its own output).
TEST(OutputNameTest, SimulatorWritesANamedPipe) {
  TempDir dir;
  copyExamples(dir);
  ASSERT_EQ(::mkfifo(dir.file("sequences.readdepth").c_str(), 0666), 0);
  // The read end must be open before the run starts, since runProgram returns only when the run is
  // over and the simulator's open for writing waits for a reader.
  const int reader = ::open(dir.file("sequences.readdepth").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const ProgramResult result = runProgram(dir);  // the example's records fit in the pipe
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::string received;
  char buffer[4096];
  // The run has ended and closed its write end, so read returns 0 once the buffer is empty and the
  // loop stops.
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reader);
  EXPECT_EQ(received, golden("example.readdepth"));

  // The reader above is closed by now, so this second run finds the pipe without one and has to
  // wait.
  LaunchOptions launch;
  auto started = startProgram(dir, launch);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(started.pid, SIGINT);
  const ProgramResult waited = finishProgram(started, 60);
  EXPECT_EQ(waited.exitStatus, 128 + SIGINT) << waited.err;
}

TEST(OutputNameTest, QcPageNames) {
  TempDir dir;
  copyExamples(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  TempDir elsewhere;
  elsewhere.write("page.svg", "old\n");
  ASSERT_EQ(::symlink(elsewhere.file("page.svg").c_str(), dir.file("linked.svg").c_str()), 0);
  ASSERT_EQ(::symlink("chromosome.data", dir.file("map-link.svg").c_str()), 0);
  // sequences.readdepth is the simulator's output but an input to the checker, so it is refused
  // like the others. linked.svg leads to a file that is no input, and there the page must be
  // written through the link.
  struct Case {
    const char* svg;
    int status;
  } cases[] = {
      {"genotypes.raw", diag::kOutputIsInput},
      {"map-link.svg", diag::kOutputIsInput},
      {"sequences.readdepth", diag::kOutputIsInput},
      {"linked.svg", 0},
  };
  const std::string readCodes = dir.read("sequences.readdepth");
  for (const Case& c : cases) {
    const ProgramResult result = runQc(dir, {"--svg", c.svg});
    EXPECT_EQ(result.exitStatus, c.status) << c.svg << "\n" << result.err;
    EXPECT_EQ(dir.read("sequences.readdepth"), readCodes);
    EXPECT_EQ(dir.read("chromosome.data"),
              readFile(std::string(VORLANTH_SOURCE_DIR) + "/examples/chromosome.data"));
  }
  EXPECT_TRUE(isLink(dir.file("linked.svg")));
  EXPECT_TRUE(elsewhere.read("page.svg").starts_with("<svg"));
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

// A run directory whose name holds control bytes: the page stays well-formed (no byte below 32
// but line feeds), the report shows them escaped.
TEST(OutputNameTest, ControlBytesInTheRunDirectoryName) {
  TempDir outer;
  // Eight bytes: "run", an escape, "[2J" and a byte of value 1. Printed raw, the middle part would
  // clear many a terminal, which is why the report has to show the escape as the four characters
  // \x1b.
  const std::string name = "run\x1b[2J\x01";
  ASSERT_EQ(::mkdir(outer.file(name).c_str(), 0755), 0);
  for (const char* input : kInputs) {
    testing_support::writeFile(outer.file(name) + "/" + input,
                               readFile(std::string(VORLANTH_SOURCE_DIR) + "/examples/" + input));
  }
  ASSERT_EQ(runProgramAt(VORLANTH_BINARY, outer, {name}).exitStatus, 0);
  const ProgramResult result = runQc(outer, {name});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("run\\x1b[2J\\x01"), std::string::npos) << result.out;
  const std::string svg = readFile(outer.file(name) + "/vorlanth-qc.svg");
  // Where char is signed, a byte of UTF-8 text would be negative and fail the comparison without
  // the cast. The failure message prints the number, not the control byte itself.
  for (char c : svg) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << int(c);
}

// Devices: in a private mount namespace (so that nothing the test does can reach the system's
// own /dev), a tmpfs holds a null and a full device made with mknod.
TEST(OutputNameTest, DevicesAreWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for mknod and a private mount namespace";
  // Being root is not sufficient: containers often forbid new mount namespaces, so a harmless
  // command tries it first.
  if (shell("unshare -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "unshare -m (a private mount namespace) is not available here";
  }
  TempDir dir;
  copyExamples(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  // Only the mount point is made here. Each case mounts a fresh tmpfs on it inside its own
  // namespace, which vanishes with the shell, so outside the directory stays empty.
  ASSERT_EQ(::mkdir(dir.file("dev").c_str(), 0755), 0);
  const std::string devices = dir.file("dev");
  // The order of the cases matters: the two checker cases need the regular sequences.readdepth of
  // the run above, and the later ones remove it and put a link in its place.
  struct Case {
    const char* what;
    std::string command;  // run inside the namespace, in the run directory
    int status;
  } cases[] = {
      {"vorlanth-qc --svg null", "'" VORLANTH_QC_BINARY "' --svg dev/null > /dev/null", 0},
      {"vorlanth-qc --svg full", "'" VORLANTH_QC_BINARY "' --svg dev/full > /dev/null",
       diag::kWriteFailure},
      {"sequences.readdepth a link to null",
       "rm sequences.readdepth && ln -s dev/null sequences.readdepth && '" VORLANTH_BINARY
       "' > /dev/null",
       0},
      {"sequences.readdepth a link to full",
       "rm sequences.readdepth && ln -s dev/full sequences.readdepth && '" VORLANTH_BINARY
       "' > /dev/null",
       diag::kWriteFailure},
  };
  for (const Case& c : cases) {
    // This text passes through two shells. The backslash before each dollar sign keeps the outer
    // one from expanding $? and $status, leaving them to the shell inside the namespace. Status 99
    // tells that a device node is no longer a character device, as when a program renamed a
    // regular file over it.
    const std::string inside = "mount -t tmpfs scratch '" + devices + "' && mknod '" + devices +
                               "/null' c 1 3 && mknod '" + devices + "/full' c 1 7 && cd '" +
                               dir.path() + "' && " + c.command +
                               " 2> err.txt; status=\\$?; [ -c dev/null ] && [ -c dev/full ] || "
                               "status=99; exit \\$status";
    const int status = shell("unshare -m sh -c \"" + inside + "\"");
    EXPECT_EQ(status, c.status) << c.what << "\n" << dir.read("err.txt");
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{}) << c.what;
  }
}

// A page beyond the file size limit: no cut-short page stands, the report still goes out, and
// the status is not 0.
TEST(OutputNameTest, QcPageBeyondTheFileSizeLimit) {
  TempDir dir;
  copyExamples(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  // Bash counts the limit in units of 1024 bytes, so files stop at 8 KiB. The ignored SIGXFSZ
  // carries over exec, so a write past the limit fails with an error instead of killing the
  // program. The report goes through a pipe to cat, which runs without the limit, and so cannot be
  // cut short itself.
  const int status =
      shell("cd '" + dir.path() + "' && bash -c \"trap '' XFSZ; ulimit -f 8; exec '" +
            VORLANTH_QC_BINARY "'\" 2> err.txt | cat > out.txt");
  (void)status;  // the pipeline's status is cat's; the diagnostic tells
  EXPECT_TRUE(dir.read("err.txt").starts_with("zevrik: severe (38): error during write, unit 72"))
      << dir.read("err.txt");
  EXPECT_NE(dir.read("out.txt").find("\nVerdict: PASS."), std::string::npos);
  EXPECT_FALSE(dir.exists("vorlanth-qc.svg"));
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  // Run again without the pipeline, so that the status returned is the checker's own.
  const int direct =
      shell("cd '" + dir.path() + "' && bash -c \"trap '' XFSZ; ulimit -f 8; exec '" +
            VORLANTH_QC_BINARY "' > /dev/null 2>&1\"");
  EXPECT_EQ(direct, diag::kWriteFailure);
}

// ---------------------------------------------------------------------------------------------
// The run directory's lock: who may run beside whom.

TEST(DirectoryLockTest, ReadersShareWritersExclude) {
  TempDir dir;
  copyExamples(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  // A lock the test holds, which program runs beside it, and the status that program must end
  // with. Together the rows say that the checker takes a shared lock and the simulator an
  // exclusive one.
  struct Case {
    int held;  // LOCK_EX (a run is being written) or LOCK_SH (a run is being read)
    bool simulator;
    int status;
  } cases[] = {
      {LOCK_EX, false, diag::kDirectoryBusy},
      {LOCK_SH, false, 0},
      {LOCK_SH, true, diag::kDirectoryBusy},
      {LOCK_EX, true, diag::kDirectoryBusy},
  };
  const std::string readCodes = dir.read("sequences.readdepth");
  for (const Case& c : cases) {
    // flock belongs to the open file description, so the lock held here conflicts with the one the
    // program takes through its own open of the directory. Closing the descriptor after the run
    // releases it before the next pass.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(fd, c.held), 0);
    const ProgramResult result = c.simulator ? runProgram(dir) : runQc(dir);
    ::close(fd);
    EXPECT_EQ(result.exitStatus, c.status)
        << (c.simulator ? "vorlanth" : "vorlanth-qc") << " beside " << c.held << "\n"
        << result.err;
    EXPECT_EQ(dir.read("sequences.readdepth"), readCodes);
  }
}

// ---------------------------------------------------------------------------------------------
// Records of another run, and runs that hold nothing to check.

TEST(RunStampTest, CompanionsRefuseRecordsOfOtherInputs) {
  // `change` acts on a directory whose run has just finished, so each refusal comes from that
  // change alone; the intact case shows that the same directory is accepted without one.
  struct Case {
    const char* what;
    void (*change)(const TempDir& dir);
    int status;
  } cases[] = {
      {"intact", [](const TempDir&) {}, 0},
      {"simseed changed after the run", [](const TempDir& dir) { dir.write("simseed", "s\n99\n"); },
       diag::kNotThisRun},
      {"a genotype changed after the run",
       [](const TempDir& dir) {
         std::string genotypes = dir.read("genotypes.raw");
         // The last character of the first line. It becomes '2' if it was '1' and '1' otherwise,
         // so it always differs, while the file keeps its size: the stamp's size field cannot
         // notice this change, only the digest can.
         const std::size_t at = genotypes.find('\n') - 1;
         genotypes[at] = genotypes[at] == '1' ? '2' : '1';
         dir.write("genotypes.raw", genotypes);
       },
       diag::kNotThisRun},
      {"a later run stopped before its first record",
       [](const TempDir& dir) {
         const std::string chips = dir.read("chips.txt");
         // An empty chips.txt stops the run at its end of file. The old content is put back
         // afterwards, so the inputs again match the first run byte for byte, and the refusal must
         // come from what the stopped run did to the stamp.
         dir.write("chips.txt", "");
         EXPECT_EQ(runProgram(dir).exitStatus, diag::kEndOfFile);
         dir.write("chips.txt", chips);
       },
       diag::kNotThisRun},
      {"no stamp", [](const TempDir& dir) { std::remove(dir.file(".vorlanth-run").c_str()); },
       diag::kNotThisRun},
      {"a stamp of another form", [](const TempDir& dir) { dir.write(".vorlanth-run", "x\n"); },
       diag::kNotThisRun},
  };
  for (const Case& c : cases) {
    TempDir dir;
    copyExamples(dir);
    ASSERT_EQ(runProgram(dir).exitStatus, 0);
    c.change(dir);
    const ProgramResult result = runQc(dir);
    EXPECT_EQ(result.exitStatus, c.status) << c.what << "\n" << result.err;
    if (c.status != 0) {
      EXPECT_TRUE(result.err.starts_with(
          "zevrik: severe (116): no finished run of these inputs, unit 61, file " +
          dir.file(".vorlanth-run") + "\n"))
          << c.what << "\n"
          << result.err;
      // The refusal comes before any of the report is printed and before a page is made.
      EXPECT_EQ(result.out, "") << c.what;
      EXPECT_FALSE(dir.exists("vorlanth-qc.svg")) << c.what;
    }
  }
}

TEST(RunStampTest, MeaninglessRunsAreNoPass) {
  // `prepare` works before the simulator runs, so the stamp fits the altered inputs and the
  // checker cannot refuse on its account. `says` is the part of the diagnostic that names the real
  // reason.
  struct Case {
    const char* what;
    void (*prepare)(const TempDir& dir);
    int status;
    const char* says;
  } cases[] = {
      {"genotypes.raw missing (created empty, a run of no animal)",
       [](const TempDir& dir) { std::remove(dir.file("genotypes.raw").c_str()); }, diag::kNoRecords,
       "holds no animal"},
      {"an error rate above 1",
       [](const TempDir& dir) {
         dir.write("chips.txt",
                   "chip a b c d depth error\n1 0 0 0 0 4.0 1.5\n2 0 0 0 0 4.0 0.01\n"
                   "3 0 0 0 0 1.0 0.01\n");
       },
       diag::kConversion, "chip 1 has the error rate 1.500000, outside 0 to 1"},
      {"an error rate below 0",
       [](const TempDir& dir) {
         dir.write("chips.txt",
                   "chip a b c d depth error\n1 0 0 0 0 4.0 0.01\n2 0 0 0 0 4.0 -0.5\n"
                   "3 0 0 0 0 1.0 0.01\n");
       },
       diag::kConversion, "chip 2 has the error rate -0.500000"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    copyExamples(dir);
    c.prepare(dir);
    // The simulator itself accepts these inputs and ends with 0; it is the checker that must not
    // turn such a run into a verdict of PASS.
    ASSERT_EQ(runProgram(dir).exitStatus, 0) << c.what;
    const ProgramResult result = runQc(dir);
    EXPECT_EQ(result.exitStatus, c.status) << c.what << "\n" << result.out << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << c.what << "\n" << result.err;
    EXPECT_EQ(result.out.find("PASS"), std::string::npos) << c.what;
  }
}

// An interrupted wait for the first genotype record: the message tells that the file holds the
// earlier run's records, and no stamp vouches for them.
TEST(RunStampTest, InterruptedBeforeTheFirstRecord) {
  TempDir dir;
  copyExamples(dir);
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const std::string earlier = dir.read("sequences.readdepth");
  std::remove(dir.file("genotypes.raw").c_str());
  ASSERT_EQ(::mkfifo(dir.file("genotypes.raw").c_str(), 0666), 0);
  // The test holds the pipe's write end (read-write, so that the open does not wait).
  const int writer = ::open(dir.file("genotypes.raw").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  LaunchOptions launch;
  auto started = startProgram(dir, launch);
  // Until the run has removed the stamp and waits on the pipe.
  for (int k = 0; k < 600 && dir.exists(".vorlanth-run"); ++k) {
    // At most 600 waits of 50 ms, about 30 seconds, for a slow machine. If the stamp is still
    // there after that, the test goes on and its last check fails instead of hanging.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The stamp's removal comes before the wait on the pipe, so the run gets a little longer to
  // reach its read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(started.pid, SIGINT);
  // The test's write end stays open until the run is over. Closing it sooner would end the
  // genotype file, and the run could finish as one of no animals.
  const ProgramResult ended = finishProgram(started, 60);
  ::close(writer);
  EXPECT_EQ(ended.exitStatus, 128 + SIGINT) << ended.err;
  EXPECT_EQ(ended.err,
            "vorlanth: interrupted by SIGINT before the first record; sequences.readdepth is left "
            "as it was, holding no record of this run\n");
  EXPECT_EQ(dir.read("sequences.readdepth"), earlier);
  EXPECT_FALSE(dir.exists(".vorlanth-run"));
}

// ---------------------------------------------------------------------------------------------
// Threads the system will not start: the run goes on with fewer, the same bytes.

TEST(ThreadLimitTest, RunGoesOnWithTheThreadsItCanHave) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
#ifdef VORLANTH_EMULATED
  GTEST_SKIP() << "under the emulator the address-space limit binds the emulator, not the run";
#endif
  TempDir dir;
  copyExamples(dir);
  // The limit is in KiB, about 390 MiB of address space. With the usual 8 MiB of stack each, 64
  // threads would reserve 512 MiB, so some of them cannot be started.
  const int status = shell("cd '" + dir.path() + "' && bash -c \"ulimit -v 400000; exec '" +
                           VORLANTH_BINARY "' --threads 64\" > console.txt 2> err.txt");
  EXPECT_EQ(status, 0) << dir.read("err.txt");
  // Running with fewer threads is not reported: the error output stays empty and the console text
  // is the one expected of any run on the examples.
  EXPECT_EQ(dir.read("err.txt"), "");
  EXPECT_EQ(dir.read("console.txt"), golden("example.console"));
  EXPECT_EQ(dir.read("sequences.readdepth"), golden("example.readdepth"));
}

}  // namespace
}  // namespace vorlanth
