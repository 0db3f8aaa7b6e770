// Read simulation of one genotype record: the locus depths of the animal and its allele read
// counts as code characters. No file, no stream, no formatting: the record loop (src/run) reads
// and writes the records.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "inputs/inputs.h"
#include "random/random.h"

namespace vorlanth {

// The run's uniform stream: the bulk stream, or in a build with VORLANTH_PLAIN_KERNELS the plain
// Schrage step (with the from-scratch Poisson sampler and a double comparison per read), which
// gives the same bytes more slowly.
#ifdef VORLANTH_PLAIN_KERNELS
using SimulationStream = PlainUniformStream;
#else
using SimulationStream = UniformStream;
#endif

// One Poisson draw per locus of the map, loci 1 .. lociCount in order, whatever n, the mode and
// the genotypes are; then the chip-2 overrides and the cut at 35.
void sampleLocusDepths(float mean, std::int32_t genotypeCount, const MarkerMap& map,
                       std::int32_t chipTwoMode, std::span<std::int32_t> locusDepth,
                       PoissonSampler& sampler, SimulationStream& uniforms);
// n < L under mode >= 1: every locus 35. n = L under mode 2: chip-2 loci 35. Else min(d, 35).
void applyDepthOverrides(std::int32_t genotypeCount, const MarkerMap& map, std::int32_t chipTwoMode,
                         std::span<std::int32_t> locusDepth);

// What carries over from record to record: the read thresholds (see doubleThreshold) of the five
// values the read probability p takes, those of e and 1 - e for the last error rate seen. p itself
// is set afresh at every locus with reads, so nothing of it carries over.
struct AlleleReadState {
  bool thresholdsSet = false;
  std::uint32_t errorRateBits = 0;
  std::int32_t belowError = 0;          // T(e)
  std::int32_t belowOneMinusError = 0;  // T(1 - e), 1 - e formed in single precision
  std::int32_t belowHalf = 0, belowZero = 0, belowOne = 0;
};

// Splits each depth of loci 1 .. n into counted-allele and other-allele reads, one double
// uniform per read (a read shows the counted allele when its uniform is below p), and stores the
// two code characters per locus.
void encodeAlleleReads(std::int32_t chip, std::int32_t genotypeCount, float errorRate,
                       const MarkerMap& map, std::int32_t chipTwoMode,
                       std::span<const char> genotypes, std::span<const std::int32_t> locusDepth,
                       std::span<char> codes, AlleleReadState& state, SimulationStream& uniforms);

#ifndef VORLANTH_PLAIN_KERNELS
// encodeAlleleReads for loci begin + 1 .. end only, `uniforms` standing at the first read of
// locus begin + 1; the spans are the whole record's. Parts of a record taken from their own
// places in the stream give the codes of the whole.
void encodeAlleleReadRange(std::int32_t chip, std::int32_t genotypeCount, float errorRate,
                           const MarkerMap& map, std::int32_t chipTwoMode,
                           std::span<const char> genotypes,
                           std::span<const std::int32_t> locusDepth, std::span<char> codes,
                           std::size_t begin, std::size_t end, AlleleReadState& state,
                           UniformStream& uniforms);
#endif

#ifndef VORLANTH_PLAIN_KERNELS
// The depth draws of one record in pieces that threads draw at the same time. Piece 0 starts
// where the record's draws start. A later piece cannot know where its first draw starts until
// the pieces before it are drawn, so it starts from a guess a little before the expected place
// and notes where each of its draws ends. A draw is decided by the uniforms from its start on:
// two sequences of draws that ever end a draw at the same place go on identically from there.
// joinDepthPieces continues the true sequence from the end of the piece before, a few draws at
// most, until one of its draws ends where a guessed draw ended, and takes the guessed draws from
// there on; a guess that never meets the true sequence only costs the draws done again.
struct DepthPiece {
  std::size_t begin = 0, end = 0;    // loci begin + 1 .. end
  std::uint64_t start = 0;           // where its draws start (uniformsConsumed)
  std::uint64_t finish = 0;          // piece 0: where its last draw ended
  std::vector<std::int32_t> values;  // later pieces: the draws from `start` on,
  std::vector<std::uint64_t> ends;   // and where each of them ended
};
struct DepthPlan {
  float mean = 0.0f;
  std::uint64_t start = 0;
  std::size_t pieceCount = 0;
  std::vector<DepthPiece> pieces;  // reused from record to record; the first pieceCount in use
};

// Plans `pieces` pieces of about equal length over `loci` draws starting at `start`.
// `uniformsPerDraw` is what draws with this mean took before; 0 (not known yet) gives one piece.
void planDepthPieces(DepthPlan& plan, float mean, std::uint64_t start, std::size_t loci,
                     std::size_t pieces, double uniformsPerDraw);
// Draws piece `piece` (piece 0 into `depths`, a later one into its own store). `origin` is the
// stream at the start of the run; `stream` is moved from wherever it stands.
void drawDepthPiece(DepthPlan& plan, std::size_t piece, std::span<std::int32_t> depths,
                    PoissonSampler& sampler, UniformStream& stream, const UniformStream& origin);
// Once every piece is drawn: puts the later pieces' draws into `depths` and returns where the
// record's depth draws end.
std::uint64_t joinDepthPieces(DepthPlan& plan, std::span<std::int32_t> depths,
                              PoissonSampler& sampler, UniformStream& stream,
                              const UniformStream& origin);
#endif

}  // namespace vorlanth
