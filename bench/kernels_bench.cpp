// The bulk uniform stream per kernel against the plain Schrage step, and the two ways of
// counting a locus's reads, in values per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "random/random.h"

namespace vorlanth {
namespace {

constexpr std::int64_t valuesPerIteration = 1 << 16;

void plainStep(benchmark::State& state) {
  PlainUniformStream stream;
  setSeed(stream, 123);
  for (auto _ : state) {
    std::int32_t sum = 0;
    for (std::int64_t i = 0; i < valuesPerIteration; ++i) sum ^= nextZ(stream);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * valuesPerIteration);
}
BENCHMARK(plainStep);

void bulkStream(benchmark::State& state) {
  const auto kernel = static_cast<UniformKernel>(state.range(0));
  if (!uniformKernelSupported(kernel)) {
    state.SkipWithError("kernel not supported on this processor");
    return;
  }
  UniformStream stream;
  setUniformKernel(stream, kernel);
  setSeed(stream, 123);
  for (auto _ : state) {
    std::int32_t sum = 0;
    for (std::int64_t i = 0; i < valuesPerIteration; ++i) sum ^= nextZ(stream);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * valuesPerIteration);
}
// 0 scalar, 1 AVX2, 2 AVX-512.
BENCHMARK(bulkStream)->ArgName("kernel")->Arg(0)->Arg(1)->Arg(2);

// The kernels alone: whole blocks made and not read.
void bulkBlocks(benchmark::State& state) {
  const auto kernel = static_cast<UniformKernel>(state.range(0));
  if (!uniformKernelSupported(kernel)) {
    state.SkipWithError("kernel not supported on this processor");
    return;
  }
  UniformStream stream;
  setUniformKernel(stream, kernel);
  setSeed(stream, 123);
  for (auto _ : state) {
    refillUniforms(stream);
    benchmark::DoNotOptimize(stream.block[uniformBlockSize - 1]);
  }
  state.SetItemsProcessed(state.iterations() * uniformBlockSize);
}
BENCHMARK(bulkBlocks)->ArgName("kernel")->Arg(0)->Arg(1)->Arg(2);

// One locus of depth d at p = 1 - 0.001: d double comparisons, or one count against T(p).
void readsByDoubleComparison(benchmark::State& state) {
  const auto depth = static_cast<std::int32_t>(state.range(0));
  PlainUniformStream stream;
  setSeed(stream, 123);
  const double p = static_cast<double>(1.0f - 0.001f);
  for (auto _ : state) {
    std::int32_t counted = 0;
    for (std::int64_t locus = 0; locus < valuesPerIteration / depth; ++locus) {
      for (std::int32_t r = 0; r < depth; ++r) counted += nextDouble(stream) < p ? 1 : 0;
    }
    benchmark::DoNotOptimize(counted);
  }
  state.SetItemsProcessed(state.iterations() * (valuesPerIteration / depth) * depth);
}
BENCHMARK(readsByDoubleComparison)->ArgName("depth")->Arg(4)->Arg(35);

void readsByThreshold(benchmark::State& state) {
  const auto depth = static_cast<std::int32_t>(state.range(0));
  UniformStream stream;
  setSeed(stream, 123);
  const std::int32_t threshold = doubleThreshold(static_cast<double>(1.0f - 0.001f));
  for (auto _ : state) {
    std::int32_t counted = 0;
    for (std::int64_t locus = 0; locus < valuesPerIteration / depth; ++locus) {
      counted += countBelow(stream, depth, threshold);
    }
    benchmark::DoNotOptimize(counted);
  }
  state.SetItemsProcessed(state.iterations() * (valuesPerIteration / depth) * depth);
}
BENCHMARK(readsByThreshold)->ArgName("depth")->Arg(4)->Arg(35);

// Locus depths: the from-scratch sampler on the plain stream against the cached sampler on the
// bulk stream (a series per record, as the program draws), for a table-method mean and an
// algorithm-PD mean.
void depthsFromScratch(benchmark::State& state) {
  const float mean = static_cast<float>(state.range(0));
  PlainUniformStream stream;
  setSeed(stream, 123);
  for (auto _ : state) {
    std::int32_t sum = 0;
    for (int i = 0; i < 4096; ++i) sum += drawPoissonFromScratch(stream, mean);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(depthsFromScratch)->ArgName("mean")->Arg(4)->Arg(20);

void depthsCached(benchmark::State& state) {
  const float mean = static_cast<float>(state.range(0));
  UniformStream stream;
  setSeed(stream, 123);
  PoissonSampler sampler;
  std::vector<std::int32_t> depths(4096);
  for (auto _ : state) {
    drawSeries(sampler, stream, mean, std::span<std::int32_t>(depths));
    benchmark::DoNotOptimize(depths[4095]);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(depthsCached)->ArgName("mean")->Arg(4)->Arg(20);

}  // namespace
}  // namespace vorlanth

BENCHMARK_MAIN();
