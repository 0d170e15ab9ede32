// Benchmarks of the filterbank kernels the decoder runs on this processor (the
// kernel table of CpuFeatures()): inverse MDCT of one long and of eight
// short blocks, the whole inverse filterbank of one channel frame (long and
// short), and the windowed forward MDCT of long-term prediction.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base_layer.h"
#include "syntax_layer.h"
#include "transform_layer.h"

using namespace kvaac;

namespace {

const TransformTables kLong = {FftCosTable, BitReverseTable, MdctRotCos1024, MdctRotSin1024};
const TransformTables kShort = {FftCosTable, BitReverseTable, MdctRotCos128, MdctRotSin128};

const TransformKernels* K() { return GetTransformKernels(CpuFeatures()); }

std::vector<int32_t> RandomWords(uint32_t seed, int count, int32_t amplitude) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dist(-amplitude, amplitude);
  std::vector<int32_t> v(count);
  for (int32_t& x : v) x = dist(rng);
  return v;
}

// The kernels overwrite their input; each iteration restores it first, and the
// copy is part of every measurement alike.
void BM_ImdctLong(benchmark::State& state) {
  const std::vector<int32_t> input = RandomWords(1, 1024, 1 << 20);
  std::vector<int32_t> coefs(1024), work(1024);
  for (auto _ : state) {
    coefs = input;
    K()->imdct(coefs.data(), work.data(), 1024, &kLong);
    benchmark::DoNotOptimize(coefs.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ImdctLong);

void BM_ImdctShortX8(benchmark::State& state) {
  const std::vector<int32_t> input = RandomWords(2, 1024, 1 << 20);
  std::vector<int32_t> coefs(1024), work(1024);
  for (auto _ : state) {
    coefs = input;
    for (int w = 0; w < 8; ++w) K()->imdct(coefs.data() + 128 * w, work.data() + 128 * w, 128, &kShort);
    benchmark::DoNotOptimize(coefs.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ImdctShortX8);

void FilterbankFrame(benchmark::State& state, int sequence) {
  const std::vector<int32_t> input = RandomWords(3, 1024, 1 << 20);
  std::vector<int32_t> coefs(1024), scratch(1024), overlap(1024, 0);
  std::vector<int16_t> pcm(2048);
  for (auto _ : state) {
    coefs = input;
    InverseFilterbank(K(), 0, sequence, 1, coefs.data(), scratch.data(), overlap.data(), pcm.data(), 2);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
}
void BM_InverseFilterbankLong(benchmark::State& state) { FilterbankFrame(state, ONLY_LONG_SEQUENCE); }
void BM_InverseFilterbankShort(benchmark::State& state) { FilterbankFrame(state, EIGHT_SHORT_SEQUENCE); }
BENCHMARK(BM_InverseFilterbankLong);
BENCHMARK(BM_InverseFilterbankShort);

void BM_MdctWindowed(benchmark::State& state) {
  const std::vector<int32_t> input = RandomWords(4, 2048, 1 << 19);
  std::vector<int32_t> x(2048), scratch(1024);
  for (auto _ : state) {
    x = input;
    MdctWindowed(K(), x.data(), ONLY_LONG_SEQUENCE, scratch.data(), 0, 1);
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MdctWindowed);

}  // namespace
