// Whole runs held to bytes recorded from the program: the example run file by file, generated
// populations under every chip-2 mode by SHA-256 digests (recorded with sha256sum), and one run
// large enough to reach the rare steps of the Poisson sampler. The other tests compare one path
// of the program with another; these catch a change that every path makes alike. A digest that
// moves means the output changed: find out why, never re-record it to make the test pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(GoldenTest, ExampleRunByteForByte) {
  TempDir dir;
  for (const char* name : kInputs) {
    dir.write(name, readFile(std::string(VORLANTH_SOURCE_DIR "/examples/") + name));
  }
  for (const char* threads : kThreadCounts) {
    const auto result = runProgram(dir, {"--threads", threads});
    EXPECT_EQ(result.exitStatus, 0) << threads << " threads";
    EXPECT_EQ(result.err, "") << threads << " threads";
    EXPECT_EQ(result.out, readFile(kGolden + "example.console"))
        << "the console report moved, " << threads << " threads";
    EXPECT_EQ(dir.read("sequences.readdepth"), readFile(kGolden + "example.readdepth"))
        << "sequences.readdepth moved, " << threads << " threads";
  }
}

// A population made by vorlanth-population with `arguments`, and the SHA-256 digests of its five
// input files (concatenated in the order of kInputs), of sequences.readdepth and of the console
// report of vorlanth run on it.
struct GoldenCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* inputs;
  const char* readDepth;
  const char* console;
};

void expectGoldenRun(const GoldenCase& c) {
  TempDir dir;
  std::vector<std::string> arguments{"--out", dir.path(), "--model", "independent"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const auto generated = runProgramAt(VORLANTH_POPULATION_BINARY, dir, arguments);
  ASSERT_EQ(generated.exitStatus, 0) << c.name << ": " << generated.err;
  std::string inputs;
  for (const char* name : kInputs) inputs += dir.read(name);
  EXPECT_EQ(sha256Hex(inputs), c.inputs)
      << c.name << ": vorlanth-population wrote other inputs than the recorded ones";
  for (const char* threads : kThreadCounts) {
    const auto result = runProgram(dir, {"--threads", threads});
    EXPECT_EQ(result.exitStatus, 0) << c.name << ", " << threads << " threads: " << result.err;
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
       "db9580612efebcc6e37fd2df38fafeaa460f38b75c4690cced4de8f68001b050"},
      {"mode 0", mixedPopulation("0", "12"),
       "e15cb7bb679860f5c223745b91d9097fc0f6d427017d844b6fcac6c0f47fdd5c",
       "04dad141602828955dda7f9521a73cc3e152f0ee9b26a8d6a25b311a0879468f",
       "2ac35a3575244b7c0d74d6ae4997a6f429a1a52b38f79fd989bf126a2b55f4cb"},
      {"mode 1", mixedPopulation("1", "13"),
       "d1337a0f96f53ae73c04b22fa12cb2ed1c658ab1bcd470063b0181cb5d3b5851",
       "211e677ea161efed737003b3318e8b5788d85ffe9de771f8d127d1045e56e544",
       "677b5b470d0de4669fff73831a5c01d1cb5f73341b0656ce287b64827a4356bb"},
      {"mode 2", mixedPopulation("2", "14"),
       "18076d3d0e6965e9b76a17a13f4c728c9570e95af7a685cdef1b30642b49dfa8",
       "09ac16a0589772fb9ec7250a0d302bcd038d961d657351d02bd63049f1c81fcc",
       "01a706983e064096f7b94cf98582c540b42f2f9d34c4df0597fc7a7df659ac6a"},
      {"mode 3", mixedPopulation("3", "15"),
       "62bd4ea567f2870dda82628181b89fbf0caba574cf675eedeb2b004c991f6b42",
       "bea786e78d190efc1d0bb0c8e802e3274752b2db610af86ae1a4bba8237466a2",
       "f1af63f3ccc792e9c3a6f08f49f8ec2212b64985bd43ce8c413395131e8b709c"},
  };
  for (const GoldenCase& c : cases) expectGoldenRun(c);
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
                   "9409dcc16f13a81d06e109bf837fa64acd6c30c356b8a078dd8c77d45e493576"});
}

}  // namespace
}  // namespace vorlanth
