// Whole runs held to bytes recorded from the program: the example run file by file, generated
// populations under every chip-2 mode by SHA-256 digests (recorded with sha256sum), and one run
// large enough to reach the rare steps of the Poisson sampler. The other tests compare one path
// of the program with another; these catch a change that every path makes alike. A digest that
// moves means the output changed: find out why, never re-record it to make the test pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "random/random.h"
#include "sha256.h"
#include "test_support.h"

namespace vorlanth {
namespace {

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::runProgramAt;
using testing_support::sha256Hex;
using testing_support::TempDir;

const std::string kGolden = VORLANTH_SOURCE_DIR "/tests/golden/";
constexpr const char* kInputs[] = {"vorlanth.options", "simseed", "chromosome.data", "chips.txt",
                                   "genotypes.raw"};

TEST(Sha256Test, PublishedDigests) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // FIPS 180-4 examples, and lengths on both sides of the one-block padding limit (55, 56 bytes).
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sha256Hex(c.message), c.digest) << c.message.size() << " bytes";
  }
}

// Every output is the same on any number of threads: each run is made on one, two and four.
const char* const kThreadCounts[] = {"1", "2", "4"};

// The rare branches of the Poisson sampler (random.h, SamplerBranch) each golden run is recorded
// to reach. A counting build (cmake -DVORLANTH_COUNT_SAMPLER_BRANCHES=ON) reports on standard
// error how often a run took each branch; there every run is held to its record, both ways: the
// branches listed are taken, the others are not. Other builds report and check nothing.
using Branches = std::vector<std::string>;
// The mixed populations reach every branch but g from 2^30 (no mean above 35 reaches there)
// and the table method's overflow (about one uniform in 10^7 at the means that have it).
const Branches kMixedReach = {"leva-logarithm",    "g-negative",     "step-f-exact",
                              "step-f-logarithm",  "step-f-series",  "step-e",
                              "step-e-t-rejected", "step-e-rejected"};

// `err` of a run with its branch report checked against `reaches` and taken out.
std::string checkedReach(const std::string& err, const std::string& name, const Branches& reaches) {
#ifdef VORLANTH_COUNT_SAMPLER_BRANCHES
  const std::string head = "sampler branches: ";
  const std::size_t at = err.rfind(head);
  if (at == std::string::npos) {
    ADD_FAILURE() << name << ": no branch report in " << err;
    return err;
  }
  const std::size_t end = err.find('\n', at);
  const std::string report = err.substr(at + head.size(), end - at - head.size());
  for (const char* branch : samplerBranchNames) {
    const std::size_t named = report.find(std::string(branch) + " ");
    if (named == std::string::npos) {
      ADD_FAILURE() << name << ": no count for " << branch << " in " << report;
      continue;
    }
    const long long count = std::stoll(report.substr(named + std::string(branch).size() + 1));
    const bool listed = std::find(reaches.begin(), reaches.end(), branch) != reaches.end();
    EXPECT_EQ(count > 0, listed) << name << ": " << branch << " taken " << count
                                 << " times; recorded as " << (listed ? "" : "not ") << "reached";
  }
  return err.substr(0, at) + (end == std::string::npos ? "" : err.substr(end + 1));
#else
  (void)name;
  (void)reaches;
  return err;
#endif
}

// The example run reaches the double-exponential hat once, through step F's exact arm and its
// series.
const Branches kExampleReach = {"step-f-exact", "step-f-series", "step-e"};

TEST(GoldenTest, ExampleRunByteForByte) {
  TempDir dir;
  for (const char* name : kInputs) {
    dir.write(name, readFile(std::string(VORLANTH_SOURCE_DIR "/examples/") + name));
  }
  for (const char* threads : kThreadCounts) {
    const auto result = runProgram(dir, {"--threads", threads});
    EXPECT_EQ(result.exitStatus, 0) << threads << " threads";
    EXPECT_EQ(checkedReach(result.err, "example", kExampleReach), "") << threads << " threads";
    EXPECT_EQ(result.out, readFile(kGolden + "example.console"))
        << "the console report moved, " << threads << " threads";
    EXPECT_EQ(dir.read("sequences.readdepth"), readFile(kGolden + "example.readdepth"))
        << "sequences.readdepth moved, " << threads << " threads";
  }
}

// A population made by vorlanth-population with `arguments` (or, with no arguments, the example
// run with `replaced` files in place of its own), and the SHA-256 digests of its five input files
// (concatenated in the order of kInputs), of sequences.readdepth and of the console report of
// vorlanth run on it; the sampler branches the run reaches.
struct GoldenCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* inputs;
  const char* readDepth;
  const char* console;
  Branches reaches;
  std::vector<std::pair<const char*, const char*>> replaced = {};  // file name, content
};

void expectGoldenRun(const GoldenCase& c) {
  TempDir dir;
  if (c.arguments.empty()) {
    for (const char* name : kInputs) {
      dir.write(name, readFile(std::string(VORLANTH_SOURCE_DIR "/examples/") + name));
    }
    for (const auto& [name, content] : c.replaced) dir.write(name, content);
  } else {
    std::vector<std::string> arguments{"--out", dir.path(), "--model", "independent"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto generated = runProgramAt(VORLANTH_POPULATION_BINARY, dir, arguments);
    ASSERT_EQ(generated.exitStatus, 0) << c.name << ": " << generated.err;
  }
  std::string inputs;
  for (const char* name : kInputs) inputs += dir.read(name);
  EXPECT_EQ(sha256Hex(inputs), c.inputs)
      << c.name << ": vorlanth-population wrote other inputs than the recorded ones";
  for (const char* threads : kThreadCounts) {
    const auto result = runProgram(dir, {"--threads", threads});
    EXPECT_EQ(result.exitStatus, 0) << c.name << ", " << threads << " threads: " << result.err;
    EXPECT_EQ(checkedReach(result.err, c.name, c.reaches), "") << c.name;
    EXPECT_EQ(sha256Hex(dir.read("sequences.readdepth")), c.readDepth)
        << c.name << ": sequences.readdepth moved, " << threads << " threads";
    EXPECT_EQ(sha256Hex(result.out), c.console)
        << c.name << ": the console report moved, " << threads << " threads";
  }
}

// 240 animals x 3,000 loci on 2 chromosomes; chips at mean depth 4, 12, 40 (cut to 35), exactly
// 10 and 0.5, on every, every 2nd, 3rd or 5th locus; animals with every locus, with 60 % or 30 %
// of them, and with none; about 1 % missing genotypes.
std::vector<std::string> mixedPopulation(const char* mode, const char* seed) {
  std::vector<std::string> arguments = {"--animals", "240",    "--loci", "3000",   "--chromosomes",
                                        "2",         "--mode", mode,     "--seed", seed};
  for (const char* chip :
       {"4.0:0.001:1", "12.0:0.005:2", "40.0:0.02:3", "10.0:0.01:1", "0.5:0.1:5"}) {
    arguments.insert(arguments.end(), {"--chip", chip});
  }
  for (const char* group :
       {"1:0.3:1", "2:0.2:1", "3:0.2:0.6", "4:0.2:1", "5:0.05:0.3", "2:0.05:0"}) {
    arguments.insert(arguments.end(), {"--group", group});
  }
  return arguments;
}

TEST(GoldenTest, GeneratedPopulationsOfEveryMode) {
  const GoldenCase cases[] = {
      {"mode -1", mixedPopulation("-1", "11"),
       "a85025faf8d39b3cba1f5fb2580c190e5df3a61e834a6166bb89ef331486501b",
       "3eb7df4d02a09dfb6c584267366ba93746e3a38ff87a835e2b1dbbcb46c3a973",
       "db9580612efebcc6e37fd2df38fafeaa460f38b75c4690cced4de8f68001b050", kMixedReach},
      {"mode 0", mixedPopulation("0", "12"),
       "e15cb7bb679860f5c223745b91d9097fc0f6d427017d844b6fcac6c0f47fdd5c",
       "04dad141602828955dda7f9521a73cc3e152f0ee9b26a8d6a25b311a0879468f",
       "2ac35a3575244b7c0d74d6ae4997a6f429a1a52b38f79fd989bf126a2b55f4cb", kMixedReach},
      {"mode 1", mixedPopulation("1", "13"),
       "d1337a0f96f53ae73c04b22fa12cb2ed1c658ab1bcd470063b0181cb5d3b5851",
       "211e677ea161efed737003b3318e8b5788d85ffe9de771f8d127d1045e56e544",
       "677b5b470d0de4669fff73831a5c01d1cb5f73341b0656ce287b64827a4356bb", kMixedReach},
      {"mode 2", mixedPopulation("2", "14"),
       "18076d3d0e6965e9b76a17a13f4c728c9570e95af7a685cdef1b30642b49dfa8",
       "09ac16a0589772fb9ec7250a0d302bcd038d961d657351d02bd63049f1c81fcc",
       "01a706983e064096f7b94cf98582c540b42f2f9d34c4df0597fc7a7df659ac6a", kMixedReach},
      {"mode 3", mixedPopulation("3", "15"),
       "62bd4ea567f2870dda82628181b89fbf0caba574cf675eedeb2b004c991f6b42",
       "bea786e78d190efc1d0bb0c8e802e3274752b2db610af86ae1a4bba8237466a2",
       "f1af63f3ccc792e9c3a6f08f49f8ec2212b64985bd43ce8c413395131e8b709c", kMixedReach},
  };
  for (const GoldenCase& c : cases) expectGoldenRun(c);
}

// The example run with chip 3's record cut short by the end of chips.txt: such a record is not
// capped at 35 (it is never echoed either), so its animals draw at the largest mean the sampler
// takes, 2^30, where half the normal deviates put G at or above 2^30 (past the fast path's
// integers) and step F's logarithm decides others. Every depth is then cut to 35. With seed
// 35528417 and chip 1 at mean 10, the run's first uniform lies above the whole table of mean 10
// (see PoissonDraw.UniformAboveTheWholeTable).
std::vector<GoldenCase> edgeCases() {
  return {
      {"mean 2^30",
       {},
       "0c97faaec1c7d965cae50838251a47d5677f2c3686099368d5b09dd91cb76528",
       "893842eacae32d8131a8528dffcbee09240976ca97069a7a82d732a390cfccd5",
       "5d081526896fbe91bbd68ba5d9b628bfb982dde578f77f49f0f30521723d57ba",
       {"leva-logarithm", "g-from-2^30", "step-f-exact", "step-f-logarithm", "step-f-series",
        "step-e", "step-e-rejected"},
       {{"chips.txt",
         "chip unused1 unused2 unused3 unused4 read_depth error_rate\n"
         "1 0 0 0 0 4.0 0.001\n2 0 0 0 0 12.0 0.005\n3 0 0 0 0 1073741824\n"}}},
      {"mean 2^30 and the table's overflow",
       {},
       "cd9c976b12bae81bbcd8addfd3ca9c1190249a04dbd2d680971959110d0b77d6",
       "da00c5e2a0a51c0915d488eed239dbb2dc9589830b03e39f45fdb7466ff8704e",
       "a7137c1ae4ed3cda2c69f27840cb7f312061102313dd799b960934247c02850a",
       {"g-from-2^30", "table-overflow"},
       {{"chips.txt",
         "chip unused1 unused2 unused3 unused4 read_depth error_rate\n"
         "1 0 0 0 0 10.0 0.001\n2 0 0 0 0 12.0 0.005\n3 0 0 0 0 1073741824\n"},
        {"simseed", "seed\n35528417\n"}}},
  };
}

TEST(GoldenTest, SmallRunsToTheSamplersEdges) {
  for (const GoldenCase& c : edgeCases()) expectGoldenRun(c);
}

// Between them the golden runs are recorded to reach every rare branch of the sampler.
TEST(GoldenTest, EveryRareBranchIsReached) {
  std::vector<Branches> records = {kExampleReach, kMixedReach};
  for (const GoldenCase& c : edgeCases()) records.push_back(c.reaches);
  for (const char* branch :
       {"leva-logarithm", "g-negative", "g-from-2^30", "step-f-exact", "step-f-logarithm",
        "step-f-series", "step-e", "step-e-t-rejected", "step-e-rejected", "table-overflow"}) {
    bool reached = false;
    for (const Branches& record : records) {
      reached |= std::find(record.begin(), record.end(), branch) != record.end();
    }
    EXPECT_TRUE(reached) << branch;
  }
}

// 1,000 animals x 50,000 loci at mean depth 20: 5 x 10^7 draws of algorithm PD, enough to reach
// its rare steps (the exponential-sample branch, the hat function's rejections) many times over.
// A few seconds in Release; labelled "large" so that slow builds (sanitizers) may leave it out.
TEST(GoldenLargeTest, DepthTwentyRun) {
  expectGoldenRun({"depth 20",
                   {"--animals", "1000", "--loci", "50000", "--mode", "0", "--seed", "3", "--chip",
                    "20.0:0.001:1", "--group", "1:1:1"},
                   "b75cbd6fa4e091b357a0333172ff0e31e9a2d5cd99f519ea7a72f75cf09452d8",
                   "67868d825558d197f2947b76b70522478202ccbbd64daac0c25824b2270ac28f",
                   "9409dcc16f13a81d06e109bf837fa64acd6c30c356b8a078dd8c77d45e493576",
                   kMixedReach});
}

}  // namespace
}  // namespace vorlanth
