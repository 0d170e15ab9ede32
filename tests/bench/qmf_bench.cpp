// Benchmarks of the band-replication QMF banks the decoder runs on this
// processor (the kernel table of CpuFeatures()), one channel frame (32 slots)
// per iteration: complex and real analysis of 1024 samples, and each of the
// four synthesis banks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base_layer.h"
#include "transform_layer.h"

using namespace kvaac;

namespace {

// State one channel carries between calls. Each benchmark builds it outside its timed loop, so the
// history and positions left by one iteration feed the next, as in continuous decoding.
struct QmfChannel {
  alignas(16) int16_t analysis[320];
  alignas(16) uint8_t synthesis[2560];
  uint8_t analysisPos, synthesisPos;
  // Clearing the whole object as raw bytes is valid only while every member is a plain array or
  // integer; a member such as std::vector would be corrupted.
  QmfChannel() { std::memset(this, 0, sizeof(*this)); }
};

// Called inside the timed loops, so the table lookup counts towards each measurement.
const QmfKernels* K() { return GetQmfKernels(CpuFeatures()); }

// The fixed seed repeats the same samples on every run with a given standard library. The range
// fits int16_t, so the cast loses nothing.
std::vector<int16_t> RandomPcm(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(-20000, 20000);
  std::vector<int16_t> v(count);
  for (int16_t& x : v) x = (int16_t)dist(rng);
  return v;
}

std::vector<int32_t> RandomMatrix(uint32_t seed, int32_t amplitude) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dist(-amplitude, amplitude);
  // Real parts fill the first kQmfImagOffset words and imaginary parts the second half.
  std::vector<int32_t> m(2 * kQmfImagOffset);
  for (int32_t& x : m) x = dist(rng);
  return m;
}

void BM_QmfAnalysisComplex(benchmark::State& state) {
  // 1024 samples at a step of 2 span 2048 entries.
  const std::vector<int16_t> pcm = RandomPcm(1, 2048);
  std::vector<int32_t> m(2 * kQmfImagOffset, 0);
  QmfChannel ch;
  for (auto _ : state) {
    K()->analysisComplex(ch.analysis, &ch.analysisPos, pcm.data(), 2, m.data(), m.data() + kQmfImagOffset);
    benchmark::DoNotOptimize(m.data());
    // Makes the compiler treat the buffer writes as observed, so they cannot be dropped as dead
    // stores.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_QmfAnalysisComplex);

void BM_QmfAnalysisReal(benchmark::State& state) {
  const std::vector<int16_t> pcm = RandomPcm(2, 2048);
  std::vector<int32_t> m(2 * kQmfImagOffset, 0);
  QmfChannel ch;
  for (auto _ : state) {
    K()->analysisReal(ch.analysis, &ch.analysisPos, pcm.data(), 2, m.data());
    benchmark::DoNotOptimize(m.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_QmfAnalysisReal);

// bands 64 or 32; the matrix is left as the bank leaves it (no band limit).
void BM_QmfSynthesisComplex(benchmark::State& state) {
  const int32_t bands = (int32_t)state.range(0);
  std::vector<int32_t> m = RandomMatrix(3, 1 << 24);
  // 32 slots of bands samples at a step of 2: 4096 entries for 64 bands, 2048 for 32.
  std::vector<int16_t> pcm(2 * 32 * bands);
  QmfChannel ch;
  int32_t* re = m.data();
  int32_t* im = m.data() + kQmfImagOffset;
  for (auto _ : state) {
    // Input starts two columns into the matrix, and kQmfColumns is the step from one band to the
    // next within a slot.
    K()->synthesisComplex(ch.synthesis, &ch.synthesisPos, re + 2, im + 2, kQmfColumns, 32, bands, 0, bands, re, im,
                          pcm.data(), 2);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_QmfSynthesisComplex)->Arg(64)->Arg(32);

void BM_QmfSynthesisReal64(benchmark::State& state) {
  const std::vector<int32_t> m = RandomMatrix(4, 1 << 24);
  std::vector<int16_t> pcm(2 * 2048);
  QmfChannel ch;
  for (auto _ : state) {
    K()->synthesisReal64(ch.synthesis, &ch.synthesisPos, m.data(), pcm.data(), 2);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_QmfSynthesisReal64);

void BM_QmfSynthesisReal32(benchmark::State& state) {
  const std::vector<int32_t> m = RandomMatrix(5, 1 << 24);
  // 32 slots of 32 samples make 1024, doubled for the output step of 2.
  std::vector<int16_t> pcm(2 * 1024);
  QmfChannel ch;
  for (auto _ : state) {
    K()->synthesisReal32(ch.synthesis, &ch.synthesisPos, m.data(), pcm.data(), 2);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_QmfSynthesisReal32);

}  // namespace
