// The band-replication QMF banks of each kernel table this CPU runs (the
// argument: the cpu_features.h bits the table is chosen by), one channel frame
// (32 slots) per iteration: complex and real analysis
// of 1024 stereo-interleaved samples, the four synthesis banks from the
// matrix, and the 64-band complex bank called slot by slot from a single
// column (the layout of parametric stereo's right channel).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base_layer.h"
#include "transform_layer.h"

using namespace kvaac;

namespace {

// One channel's filter state, kept across iterations. The alignment matches the 32-byte vectors of
// AVX2, since the same state is handed to either kernel table.
struct QmfChannel {
  alignas(32) int16_t analysis[320];
  alignas(32) uint8_t synthesis[2560];
  uint8_t analysisPos, synthesisPos;
  // A byte-wise clear, so members must stay trivially copyable.
  QmfChannel() { std::memset(this, 0, sizeof(*this)); }
};

std::vector<int16_t> Pcm(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(-20000, 20000);
  std::vector<int16_t> v(count);
  for (int16_t& x : v) x = (int16_t)dist(rng);
  return v;
}

std::vector<int32_t> Matrix(uint32_t seed) {
  std::mt19937 rng(seed);
  // Amplitude up to 2^24 in both directions, drawn for the real and imaginary halves alike.
  std::uniform_int_distribution<int32_t> dist(-(1 << 24), 1 << 24);
  std::vector<int32_t> m(2 * kQmfImagOffset);
  for (int32_t& x : m) x = dist(rng);
  return m;
}

// Picks the table from the benchmark's argument, not from what the CPU reports, so Skip must have
// accepted that argument first; otherwise unsupported instructions could run.
const QmfKernels* KernelsOf(const benchmark::State& state) { return GetQmfKernels((uint32_t)state.range(0)); }

bool Skip(benchmark::State& state) {
  const uint32_t features = (uint32_t)state.range(0);
  // Every requested bit must be detected. With an argument of 0 the test is 0 == 0, so the scalar
  // run is never skipped.
  if ((DetectedCpuFeatures() & features) == features) return false;
  // SkipWithError only marks the run and does not leave the benchmark, hence the result that
  // callers test in order to return.
  state.SkipWithError("instruction set not available");
  return true;
}

void BM_IsaQmfAnalysisComplex(benchmark::State& state) {
  if (Skip(state)) return;
  const std::vector<int16_t> pcm = Pcm(1, 2048);
  std::vector<int32_t> m(2 * kQmfImagOffset, 0);
  QmfChannel ch;
  for (auto _ : state) {
    KernelsOf(state)->analysisComplex(ch.analysis, &ch.analysisPos, pcm.data(), 2, m.data(), m.data() + kQmfImagOffset);
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
}

void BM_IsaQmfAnalysisReal(benchmark::State& state) {
  if (Skip(state)) return;
  const std::vector<int16_t> pcm = Pcm(2, 2048);
  std::vector<int32_t> m(2 * kQmfImagOffset, 0);
  QmfChannel ch;
  for (auto _ : state) {
    KernelsOf(state)->analysisReal(ch.analysis, &ch.analysisPos, pcm.data(), 2, m.data());
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
}

// range(1): bands (64 or 32); no band limit, so the matrix stays as it is.
void BM_IsaQmfSynthesisComplex(benchmark::State& state) {
  if (Skip(state)) return;
  const int32_t bands = (int32_t)state.range(1);
  std::vector<int32_t> m = Matrix(3);
  std::vector<int16_t> pcm(2 * 32 * bands);
  QmfChannel ch;
  int32_t* re = m.data();
  int32_t* im = m.data() + kQmfImagOffset;
  for (auto _ : state) {
    KernelsOf(state)->synthesisComplex(ch.synthesis, &ch.synthesisPos, re + 2, im + 2, kQmfColumns, 32, bands, 0,
                                       bands, re, im, pcm.data(), 2);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
}

void BM_IsaQmfSynthesisComplexSingleSlots(benchmark::State& state) {
  if (Skip(state)) return;
  // One slot only: kQmfRows real values followed by kQmfRows imaginary ones, so neighbouring bands
  // are 1 apart instead of kQmfColumns.
  std::vector<int32_t> column(2 * kQmfRows);
  std::mt19937 rng(6);
  // The shift leaves 24 bits, 0 to 16777215; subtracting 2^23 centres them on -8388608 to 8388607.
  for (int32_t& x : column) x = (int32_t)(rng() >> 8) - (1 << 23);
  std::vector<int16_t> pcm(2 * 32 * 64);
  QmfChannel ch;
  for (auto _ : state) {
    // Each call makes 64 samples at a step of 2, so slots start 128 entries apart, and the offset
    // of 1 selects the right channel. The last slot starts at 1 + 31 * 128 = 3969 and ends at 3969
    // + 126 = 4095, the final entry of pcm. The same column feeds all 32 slots.
    for (int32_t l = 0; l < 32; ++l)
      KernelsOf(state)->synthesisComplex(ch.synthesis, &ch.synthesisPos, column.data(), column.data() + kQmfRows, 1, 1,
                                         64, 2, 64, column.data(), column.data() + kQmfRows, pcm.data() + 1 + l * 128,
                                         2);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
}

// range(1): bands (64 or 32).
void BM_IsaQmfSynthesisReal(benchmark::State& state) {
  if (Skip(state)) return;
  const int32_t bands = (int32_t)state.range(1);
  const std::vector<int32_t> m = Matrix(4);
  std::vector<int16_t> pcm(2 * 32 * bands);
  QmfChannel ch;
  for (auto _ : state) {
    const QmfKernels* k = KernelsOf(state);
    // Any count other than 64 selects the 32-band bank, so the registrations below must pass only
    // 64 or 32 to keep the pcm size matched.
    const QmfSynthesisRealFunction bank = bands == 64 ? k->synthesisReal64 : k->synthesisReal32;
    bank(ch.synthesis, &ch.synthesisPos, m.data(), pcm.data(), 2);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
}

// No feature bits, which asks for the table that needs no instruction set extension.
constexpr int kScalar = 0;
constexpr int kAvx2 = (int)kCpuAvx2;

BENCHMARK(BM_IsaQmfAnalysisComplex)->Arg(kScalar)->Arg(kAvx2);
BENCHMARK(BM_IsaQmfAnalysisReal)->Arg(kScalar)->Arg(kAvx2);
// Each pair is the feature bits, read as range(0), then the band count, read as range(1).
BENCHMARK(BM_IsaQmfSynthesisComplex)->Args({kScalar, 64})->Args({kAvx2, 64})->Args({kScalar, 32})->Args({kAvx2, 32});
BENCHMARK(BM_IsaQmfSynthesisComplexSingleSlots)->Arg(kScalar)->Arg(kAvx2);
BENCHMARK(BM_IsaQmfSynthesisReal)->Args({kScalar, 64})->Args({kAvx2, 64})->Args({kScalar, 32})->Args({kAvx2, 32});

}  // namespace
