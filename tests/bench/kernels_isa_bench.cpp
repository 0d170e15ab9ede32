// The filterbank kernels of each kernel table this CPU runs (the argument: the
// cpu_features.h bits the table is chosen by, 0 scalar, 1 AVX2): FFT, inverse
// MDCT of a long block and of eight short blocks, and the whole inverse
// filterbank of one channel frame (long and eight-short, stereo-interleaved).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base_layer.h"
#include "syntax_layer.h"
#include "transform_layer.h"

using namespace kvaac;

namespace {

const TransformTables kLongTables = {FftCosTable, BitReverseTable, MdctRotCos1024, MdctRotSin1024};
const TransformTables kShortTables = {FftCosTable, BitReverseTable, MdctRotCos128, MdctRotSin128};

std::vector<int32_t> Words(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dist(-(1 << 20), 1 << 20);
  std::vector<int32_t> v(count);
  for (int32_t& x : v) x = dist(rng);
  return v;
}

const TransformKernels* KernelsOf(const benchmark::State& state) {
  return GetTransformKernels((uint32_t)state.range(0));
}

bool Skip(benchmark::State& state) {
  const uint32_t features = (uint32_t)state.range(0);
  if ((DetectedCpuFeatures() & features) == features) return false;
  state.SkipWithError("instruction set not available");
  return true;
}

// Each iteration restores the input first; the copy weighs in every variant alike.
void BM_IsaFft512(benchmark::State& state) {
  if (Skip(state)) return;
  const std::vector<int32_t> input = Words(1, 1024);
  std::vector<int32_t> data(1024);
  for (auto _ : state) {
    data = input;
    KernelsOf(state)->fft(data.data(), 512, FftCosTable);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
}

void BM_IsaImdctLong(benchmark::State& state) {
  if (Skip(state)) return;
  const std::vector<int32_t> input = Words(2, 1024);
  std::vector<int32_t> coefs(1024), work(1024);
  for (auto _ : state) {
    coefs = input;
    KernelsOf(state)->imdct(coefs.data(), work.data(), 1024, &kLongTables);
    benchmark::DoNotOptimize(coefs.data());
    benchmark::ClobberMemory();
  }
}

void BM_IsaImdctShortX8(benchmark::State& state) {
  if (Skip(state)) return;
  const std::vector<int32_t> input = Words(3, 1024);
  std::vector<int32_t> coefs(1024), work(1024);
  for (auto _ : state) {
    coefs = input;
    for (int w = 0; w < 8; ++w)
      KernelsOf(state)->imdct(coefs.data() + 128 * w, work.data() + 128 * w, 128, &kShortTables);
    benchmark::DoNotOptimize(coefs.data());
    benchmark::ClobberMemory();
  }
}

void FilterbankFrame(benchmark::State& state, int32_t sequence) {
  if (Skip(state)) return;
  const std::vector<int32_t> input = Words(4, 1024);
  std::vector<int32_t> coefs(1024), scratch(1024), overlap(1024, 0);
  std::vector<int16_t> pcm(2048);
  for (auto _ : state) {
    coefs = input;
    InverseFilterbank(KernelsOf(state), 0, sequence, 1, coefs.data(), scratch.data(), overlap.data(), pcm.data(), 2);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
}
void BM_IsaFilterbankLong(benchmark::State& state) { FilterbankFrame(state, ONLY_LONG_SEQUENCE); }
void BM_IsaFilterbankEightShort(benchmark::State& state) { FilterbankFrame(state, EIGHT_SHORT_SEQUENCE); }

// Argument: the feature bits of the table (0 scalar, kCpuAvx2).
BENCHMARK(BM_IsaFft512)->Arg(0)->Arg(kCpuAvx2);
BENCHMARK(BM_IsaImdctLong)->Arg(0)->Arg(kCpuAvx2);
BENCHMARK(BM_IsaImdctShortX8)->Arg(0)->Arg(kCpuAvx2);
BENCHMARK(BM_IsaFilterbankLong)->Arg(0)->Arg(kCpuAvx2);
BENCHMARK(BM_IsaFilterbankEightShort)->Arg(0)->Arg(kCpuAvx2);

}  // namespace
