// Jumps in the uniform stream and the depth draws of a record split into pieces: both must give
// exactly what drawing the whole sequence in one go gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "random/random.h"
#include "simulate/simulate.h"

namespace vorlanth {
namespace {

TEST(SkipUniforms, LandsWhereStepping) {
  // From positions inside a block, at its end and across many blocks.
  const std::uint64_t firsts[] = {0, 1, 2047, 2048, 3000};
  const std::uint64_t skips[] = {0, 1, 47, 2047, 2048, 2049, 4096, 100000, 1234567};
  for (std::uint64_t first : firsts) {
    for (std::uint64_t skip : skips) {
      UniformStream jumped;
      setSeed(jumped, 987654);
      PlainUniformStream stepped;
      setSeed(stepped, 987654);
      for (std::uint64_t i = 0; i < first; ++i) {
        nextZ(jumped);
        nextZ(stepped);
      }
      skipUniforms(jumped, skip);
      for (std::uint64_t i = 0; i < skip; ++i) nextZ(stepped);
      EXPECT_EQ(uniformsConsumed(jumped), first + skip) << first << " + " << skip;
      for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(nextZ(jumped), nextZ(stepped)) << first << " + " << skip << ", value " << i;
      }
    }
  }
}

TEST(SkipUniforms, SeekGoesBackThroughTheOrigin) {
  UniformStream origin;
  setSeed(origin, 5);
  skipUniforms(origin, 777);
  UniformStream stream = origin;
  seekUniforms(stream, origin, 10000);
  const std::int32_t later = nextZ(stream);
  seekUniforms(stream, origin, 800);
  UniformStream fresh = origin;
  skipUniforms(fresh, 800 - 777);
  EXPECT_EQ(nextZ(stream), nextZ(fresh));
  seekUniforms(stream, origin, 10000);
  EXPECT_EQ(nextZ(stream), later);
}

// Pieces drawn in any order and joined give the draws and the end position of one series.
// The cost given to the plan moves the guessed starts: the measured cost puts them just before
// the true starts, a higher one past them (the join then draws more itself), a lower one far
// before them (the guessed draws may run out before the piece ends).
TEST(DepthPieces, JoinedPiecesAreTheSeries) {
  const float means[] = {-1.0f,      0.0f,  0.5f,  1.0f,  4.0f,    10.0f,
                         10.000001f, 12.0f, 20.0f, 35.0f, 1000.0f, 0x1p30f};
  const std::size_t lociCounts[] = {1, 7, 3000};
  const std::size_t pieceCounts[] = {1, 2, 3, 7};
  const double costFactors[] = {1.0, 1.5, 0.5, 0.0};
  constexpr std::uint64_t start = 12345;
  UniformStream origin;
  setSeed(origin, 2024);
  for (float mean : means) {
    for (std::size_t loci : lociCounts) {
      std::vector<std::int32_t> series(loci);
      UniformStream whole = origin;
      skipUniforms(whole, start);
      PoissonSampler sampler;
      drawSeries(sampler, whole, mean, std::span<std::int32_t>(series));
      const std::uint64_t end = uniformsConsumed(whole);
      const double cost = static_cast<double>(end - start) / static_cast<double>(loci);
      for (std::size_t pieces : pieceCounts) {
        for (double factor : costFactors) {
          DepthPlan plan;
          planDepthPieces(plan, mean, start, loci, pieces, std::max(cost * factor, factor));
          std::vector<std::int32_t> depths(loci, -1);
          UniformStream stream = origin;
          PoissonSampler pieceSampler;
          for (std::size_t c = plan.pieceCount; c-- > 0;) {
            drawDepthPiece(plan, c, depths, pieceSampler, stream, origin);
          }
          EXPECT_EQ(joinDepthPieces(plan, depths, pieceSampler, stream, origin), end)
              << mean << " " << loci << " " << pieces << " " << factor;
          EXPECT_TRUE(depths == series) << mean << " " << loci << " " << pieces << " " << factor;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorlanth
