// The band-replication QMF banks in each instruction-set variant this CPU
// runs, one channel frame (32 slots) per iteration: complex and real analysis
// of 1024 stereo-interleaved samples, the four synthesis banks from the
// matrix, and the 64-band complex bank called slot by slot from a single
// column (the layout of parametric stereo's right channel).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "sbr_types.h"
#include "mdct.h"  // TransformIsa
#include "qmf.h"

using namespace kvaac;

namespace {

struct QmfChannel {
  SbrChannelState s;
  alignas(32) int16_t analysis[320];
  alignas(32) uint8_t synthesis[2560];
  QmfChannel() {
    std::memset(this, 0, sizeof(*this));
    s.qmfAnalysisStateOffset = (int32_t)(reinterpret_cast<uint8_t*>(analysis) - reinterpret_cast<uint8_t*>(&s));
    s.qmfSynthesisStateOffset = (int32_t)(synthesis - reinterpret_cast<uint8_t*>(&s));
  }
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
  std::uniform_int_distribution<int32_t> dist(-(1 << 24), 1 << 24);
  std::vector<int32_t> m(2 * kQmfImagOffset);
  for (int32_t& x : m) x = dist(rng);
  return m;
}

TransformIsa IsaOf(const benchmark::State& state) { return (TransformIsa)state.range(0); }

bool Skip(benchmark::State& state) {
  if (TransformIsaSupported(IsaOf(state))) return false;
  state.SkipWithError("instruction set not available");
  return true;
}

void BM_IsaQmfAnalysisComplex(benchmark::State& state) {
  if (Skip(state)) return;
  const std::vector<int16_t> pcm = Pcm(1, 2048);
  std::vector<int32_t> m(2 * kQmfImagOffset, 0);
  QmfChannel ch;
  for (auto _ : state) {
    QmfAnalysisComplexIsa(IsaOf(state), &ch.s, pcm.data(), m.data(), m.data() + kQmfImagOffset, 2);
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
    QmfAnalysisRealIsa(IsaOf(state), &ch.s, pcm.data(), m.data(), 2);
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
    QmfSynthesisComplexIsa(IsaOf(state), ch.synthesis, re + 2, im + 2, pcm.data(), 2, &ch.s.qmfSynthesisPos, bands,
                           32, kQmfColumns, re, im, &ch.s);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
}

void BM_IsaQmfSynthesisComplexSingleSlots(benchmark::State& state) {
  if (Skip(state)) return;
  std::vector<int32_t> column(2 * kQmfRows);
  std::mt19937 rng(6);
  for (int32_t& x : column) x = (int32_t)(rng() >> 8) - (1 << 23);
  std::vector<int16_t> pcm(2 * 32 * 64);
  QmfChannel ch;
  ch.s.psPresent = 1;
  for (auto _ : state) {
    for (int32_t l = 0; l < 32; ++l)
      QmfSynthesisComplexIsa(IsaOf(state), ch.synthesis, column.data(), column.data() + kQmfRows,
                             pcm.data() + 1 + l * 128, 2, &ch.s.qmfSynthesisPos, 64, 1, 1, column.data(),
                             column.data() + kQmfRows, &ch.s);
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
    if (bands == 64) QmfSynthesisReal64Isa(IsaOf(state), ch.synthesis, m.data(), pcm.data(), 2, &ch.s.qmfSynthesisPos);
    else QmfSynthesisReal32Isa(IsaOf(state), ch.synthesis, m.data(), pcm.data(), 2, &ch.s.qmfSynthesisPos);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
}

constexpr int kScalar = (int)TransformIsa::kScalar;
constexpr int kAvx2 = (int)TransformIsa::kAvx2;

BENCHMARK(BM_IsaQmfAnalysisComplex)->Arg(kScalar)->Arg(kAvx2);
BENCHMARK(BM_IsaQmfAnalysisReal)->Arg(kScalar)->Arg(kAvx2);
BENCHMARK(BM_IsaQmfSynthesisComplex)->Args({kScalar, 64})->Args({kAvx2, 64})->Args({kScalar, 32})->Args({kAvx2, 32});
BENCHMARK(BM_IsaQmfSynthesisComplexSingleSlots)->Arg(kScalar)->Arg(kAvx2);
BENCHMARK(BM_IsaQmfSynthesisReal)->Args({kScalar, 64})->Args({kAvx2, 64})->Args({kScalar, 32})->Args({kAvx2, 32});

}  // namespace
