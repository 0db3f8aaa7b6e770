// The depth draws of a record in pieces drawn at the same time and joined where the true
// sequence of draws meets a guessed one (see DepthPlan in simulate.h).
#include <algorithm>
#include <cmath>

#include "simulate/simulate.h"

namespace vorlanth {

// The plain build draws every record in one sequence and has no use for pieces.
#ifndef VORLANTH_PLAIN_KERNELS

namespace {

// How far before the expected place a piece's guess starts, in uniforms. The number of uniforms
// a draw takes varies (table method: almost always 1; algorithm PD: about 2.7 with a variance
// of the same order), so the spread of the true start grows with the square root of the draws
// before it. Five standard deviations (taking the variance as uniformsPerDraw - 1) leave a
// guess past the true start, which costs extra draws at the join, a rare event.
std::uint64_t guessMargin(double uniformsPerDraw, std::size_t drawsBefore) {
  const double variance = std::max(uniformsPerDraw - 1.0, 0.0) * static_cast<double>(drawsBefore);
  return static_cast<std::uint64_t>(5.0 * std::sqrt(variance)) + 64;
}

}  // namespace

void planDepthPieces(DepthPlan& plan, float mean, std::uint64_t start, std::size_t loci,
                     std::size_t pieces, double uniformsPerDraw) {
  if (uniformsPerDraw < 1.0 || loci == 0) pieces = 1;
  pieces = std::max<std::size_t>(1, std::min(pieces, loci));
  plan.mean = mean;
  plan.start = start;
  plan.pieceCount = pieces;
  if (plan.pieces.size() < pieces) plan.pieces.resize(pieces);
  for (std::size_t c = 0; c < pieces; ++c) {
    DepthPiece& piece = plan.pieces[c];
    piece.begin = loci * c / pieces;
    piece.end = loci * (c + 1) / pieces;
    piece.start = start;
    if (c == 0) continue;
    const double expected = uniformsPerDraw * static_cast<double>(piece.begin);
    const std::uint64_t margin = guessMargin(uniformsPerDraw, piece.begin);
    const auto ahead = static_cast<std::uint64_t>(expected);
    piece.start = start + (ahead > margin ? ahead - margin : 0);
    // Enough draws to pass the true start by the piece's length, whatever the spread.
    const auto extra =
        static_cast<std::size_t>(2.0 * static_cast<double>(margin) / uniformsPerDraw);
    const std::size_t count = piece.end - piece.begin + extra + 16;
    if (count > piece.values.capacity()) {
      // The old draws are of no use: let them go before taking the larger stores (a vector
      // growing in place would hold both for a moment), with room for the margins of later
      // records, which move a little from record to record.
      piece.values = {};
      piece.ends = {};
      piece.values.reserve(count + count / 16);
      piece.ends.reserve(count + count / 16);
    }
    piece.values.resize(count);
    piece.ends.resize(count);
  }
}

void drawDepthPiece(DepthPlan& plan, std::size_t piece, std::span<std::int32_t> depths,
                    PoissonSampler& sampler, UniformStream& stream, const UniformStream& origin) {
  DepthPiece& p = plan.pieces[piece];
  seekUniforms(stream, origin, p.start);
  if (piece == 0) {
    drawSeries(sampler, stream, plan.mean, depths.subspan(p.begin, p.end - p.begin));
    p.finish = uniformsConsumed(stream);
    return;
  }
  drawSeriesNoting(sampler, stream, plan.mean, p.values, p.ends);
}

std::uint64_t joinDepthPieces(DepthPlan& plan, std::span<std::int32_t> depths,
                              PoissonSampler& sampler, UniformStream& stream,
                              const UniformStream& origin) {
  std::uint64_t at = plan.pieces[0].finish;  // where the true sequence stands
  const auto drawAt = [&](std::size_t locus) {
    seekUniforms(stream, origin, at);
    depths[locus] = draw(sampler, stream, plan.mean);
    at = uniformsConsumed(stream);
  };
  for (std::size_t c = 1; c < plan.pieceCount; ++c) {
    const DepthPiece& p = plan.pieces[c];
    const std::size_t guessed = p.values.size();
    // Where guessed draw j starts: the piece's start, then the end of draw j - 1.
    const auto guessStart = [&](std::size_t j) { return j == 0 ? p.start : p.ends[j - 1]; };
    std::size_t locus = p.begin;
    std::size_t j = 0;
    bool met = false;
    for (;;) {
      while (j <= guessed && guessStart(j) < at) ++j;
      if (j <= guessed && guessStart(j) == at) {
        met = true;
        break;
      }
      if (locus == p.end) break;
      drawAt(locus++);
    }
    if (met) {
      const std::size_t take = std::min(p.end - locus, guessed - j);
      std::copy_n(p.values.begin() + static_cast<std::ptrdiff_t>(j), take,
                  depths.begin() + static_cast<std::ptrdiff_t>(locus));
      locus += take;
      at = guessStart(j + take);
    }
    while (locus < p.end) drawAt(locus++);
  }
  return at;
}

#endif

}  // namespace vorlanth
