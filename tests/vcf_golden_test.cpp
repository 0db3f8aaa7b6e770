// vorlanth-vcf's outputs of the example run, held to bytes recorded from the program: the VCF
// with the default fields, the truth VCF and the sequence read-count file. The other vcf tests
// compare the program with a second path or an outside tool; these catch a change that every
// path makes alike. A file that moves means the output changed: find out why before recording
// it again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

#ifdef VORLANTH_VCF_BINARY

namespace vorlanth {
namespace {

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::runProgramAt;
using testing_support::TempDir;

const std::string kGolden = VORLANTH_SOURCE_DIR "/tests/golden/";

// The header line naming the program's version is the one line that moves from release to
// release without the output changing: compared as "##source=vorlanth-vcf". The command line
// header is stable because the test's invocation is fixed (relative names, fixed order).
std::string withoutVersion(std::string text) {
  const std::string tag = "\n##source=vorlanth-vcf ";
  const std::size_t at = text.find(tag);
  if (at != std::string::npos) {
    const std::size_t end = text.find('\n', at + 1);
    text.erase(at + tag.size() - 1, end - (at + tag.size() - 1));
  }
  return text;
}

TEST(VcfGoldenTest, ExampleRunByteForByte) {
  TempDir dir;
  for (const char* name :
       {"vorlanth.options", "simseed", "chromosome.data", "chips.txt", "genotypes.raw"}) {
    dir.write(name, readFile(std::string(VORLANTH_SOURCE_DIR "/examples/") + name));
  }
  ASSERT_EQ(runProgram(dir).exitStatus, 0);
  const auto vcf =
      runProgramAt(VORLANTH_VCF_BINARY, dir, {"-o", "example.vcf", "--truth", "example.truth.vcf"});
  ASSERT_EQ(vcf.exitStatus, 0) << vcf.err;
  EXPECT_EQ(vcf.err, "");
  const auto seq = runProgramAt(VORLANTH_VCF_BINARY, dir, {"--format", "seq", "-o", "example.seq"});
  ASSERT_EQ(seq.exitStatus, 0) << seq.err;
  for (const char* name : {"example.vcf", "example.truth.vcf", "example.seq"}) {
    EXPECT_EQ(withoutVersion(dir.read(name)), withoutVersion(readFile(kGolden + name)))
        << name << " moved";
  }
}

}  // namespace
}  // namespace vorlanth

#endif  // VORLANTH_VCF_BINARY
