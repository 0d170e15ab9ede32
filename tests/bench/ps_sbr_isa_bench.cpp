// The parametric-stereo and band-replication kernels of each kernel table
// this CPU runs (the argument: the cpu_features.h bits the table is chosen
// by), one channel frame per iteration: 32 slots of decorrelation and of
// mixing, the hybrid analysis filters, and the generation filter, covariance,
// energy and assembly rows of 32 replicated subbands over 32 columns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base_layer.h"
#include "ps_layer.h"
#include "sbr_layer.h"

using namespace kvaac;

namespace {

// Times the stereo and band-replication kernels through the function tables picked by the first
// benchmark argument. Each benchmark first leaves if the CPU lacks the requested features, then
// builds seeded inputs, and only then enters the timed loop, so the scalar and AVX2 runs start
// from the same data. Where there is a second argument, it switches between complex and
// real-valued processing. No item count is set, so the times are per iteration, not per row or
// slot.
constexpr int32_t kRows = 32, kFirst = 8, kEnd = 40;

// Values stay within 2^24 in size, which leaves six doublings before a sum comes near the int32_t
// limit.
std::vector<int32_t> Words(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dist(-(1 << 24), 1 << 24);
  std::vector<int32_t> v(count);
  for (int32_t& x : v) x = dist(rng);
  return v;
}

bool Skip(benchmark::State& state) {
  const uint32_t features = (uint32_t)state.range(0);
  // Every requested bit must be present, not just one of them. A request of 0 passes on any CPU,
  // so the scalar runs are never skipped.
  if ((DetectedCpuFeatures() & features) == features) return false;
  // This marks the run as failed but does not leave the benchmark function, so the caller has to
  // return when it gets true.
  state.SkipWithError("instruction set not available");
  return true;
}
// The benchmarks call this inside the timed loop, so the table lookup is part of the measured time
// for both variants.
const PsKernels* Ps(const benchmark::State& state) { return GetPsKernels((uint32_t)state.range(0)); }
const SbrKernels* Sbr(const benchmark::State& state) { return GetSbrKernels((uint32_t)state.range(0)); }

struct PsSetup {
  std::unique_ptr<PsState> ps{new PsState};
  PsMixConfig config;
  PsSetup() {
    // Plain new leaves simple members without a value, so the state is cleared before the reset.
    // The mix configuration is filled last, from a state that has already been reset.
    std::memset(ps.get(), 0, sizeof(PsState));
    PsReset(reinterpret_cast<uint8_t*>(ps.get()), 48000);
    PsMixSetup(ps.get(), &config);
  }
};

void BM_IsaPsDecorrelate(benchmark::State& state) {
  if (Skip(state)) return;
  PsSetup s;
  const std::vector<int32_t> x = Words(1, 2 * kPsBandIndices);
  std::vector<int32_t> d(2 * kPsBandIndices);
  for (auto _ : state) {
    for (int32_t slot = 0; slot < kPsSlots; ++slot) {
      Ps(state)->decorrelateSlot(s.ps.get(), &s.config, x.data(), x.data() + kPsBandIndices, d.data(),
                                 d.data() + kPsBandIndices);
      // The delays step once per slot, after the kernel has used the current positions. The state
      // is not reset between iterations, so later ones continue from the delay positions and
      // contents left by earlier ones.
      PsStepDelays(s.ps.get(), &s.config);
    }
    benchmark::DoNotOptimize(d.data());
  }
}

void BM_IsaPsMix(benchmark::State& state) {
  if (Skip(state)) return;
  PsSetup s;
  // The matrix is filled once and not restored in the loop, so whatever the mixing kernel writes
  // there becomes input to the next iteration.
  std::vector<int32_t> matrix = Words(2, 2 * kQmfImagOffset), right(2 * kQmfRows);
  const std::vector<int32_t> hybrid = Words(3, 2 * kPsHybridBands * kPsSlots);
  std::vector<int16_t> delta(kPsStereoBands * 4, 3);
  for (auto _ : state) {
    for (int32_t slot = 0; slot < kPsSlots; ++slot) {
      Ps(state)->mixSlot(s.ps.get(), &s.config, slot, matrix.data(), right.data(), hybrid.data(), delta.data());
      PsStepDelays(s.ps.get(), &s.config);
    }
    benchmark::DoNotOptimize(matrix.data());
  }
}

void BM_IsaPsHybrid(benchmark::State& state) {
  if (Skip(state)) return;
  const std::vector<int32_t> seq = Words(4, 2 * 44);
  std::vector<int32_t> out(2 * kPsHybridBands * kPsSlots);
  int32_t* re = out.data();
  // The imaginary half starts after all the real rows, so row j of either half lies j * kPsSlots
  // past its base.
  int32_t* im = re + kPsHybridBands * kPsSlots;
  for (auto _ : state) {
    Ps(state)->hybridComplex(seq.data(), re, im);
    // Rows 6 to 9 alternate between the two real filters: 6 and 8 take PsHybridRealB, 7 and 9 take
    // PsHybridRealA.
    for (int32_t j = 6; j < 10; ++j)
      Ps(state)->hybridReal(seq.data(), j % 2 ? PsHybridRealA : PsHybridRealB, re + j * kPsSlots, im + j * kPsSlots);
    benchmark::DoNotOptimize(out.data());
  }
}

// range(1): 1 complex, 0 real-valued.
void BM_IsaSbrHfFilter(benchmark::State& state) {
  if (Skip(state)) return;
  const std::vector<int32_t> src = Words(5, 2 * kQmfImagOffset);
  std::vector<int32_t> dst(2 * kQmfImagOffset);
  for (auto _ : state) {
    for (int32_t r = 0; r < kRows; ++r) {
      // Rows are kQmfColumns apart and the imaginary part sits kQmfImagOffset after the real one.
      // The pointers stay at column 0 because the kernel is given the column range, 8 to 40,
      // itself.
      const int32_t* s = src.data() + r * kQmfColumns;
      int32_t* d = dst.data() + r * kQmfColumns;
      if (state.range(1)) {
        Sbr(state)->hfFilterComplex(s, s + kQmfImagOffset, d, d + kQmfImagOffset, kFirst, kEnd, 9000, -4000, -3000,
                                    2000);
      } else {
        // The real-valued filter gets the first and third of the four complex coefficients, 9000
        // and -3000, and only the real half of the buffers.
        Sbr(state)->hfFilterReal(s, d, kFirst, kEnd, 9000, -3000);
      }
    }
    benchmark::DoNotOptimize(dst.data());
  }
}

void BM_IsaSbrCovariance(benchmark::State& state) {
  if (Skip(state)) return;
  const std::vector<int32_t> m = Words(6, 2 * kQmfImagOffset);
  SbrCovariance cov;
  for (auto _ : state) {
    // Row 0 is left out, so an iteration covers 31 rows, unlike the 32 of the other
    // band-replication benchmarks.
    for (int32_t r = 1; r < kRows; ++r) {
      const int32_t* re = m.data() + r * kQmfColumns;
      // A null imaginary pointer is how the real-valued case is requested; there is no separate
      // kernel for it.
      Sbr(state)->covariance(re, state.range(1) ? re + kQmfImagOffset : nullptr, &cov);
      benchmark::DoNotOptimize(&cov);
    }
  }
}

void BM_IsaSbrEnergy(benchmark::State& state) {
  if (Skip(state)) return;
  std::vector<int32_t> m = Words(7, 2 * kQmfImagOffset);
  uint32_t sums[48];
  for (auto _ : state) {
    // The pointer is already moved to column 8, so the kernel takes a width, 40 - 8 = 32, instead
    // of a first and end column. The 48 sums leave space beyond that width.
    benchmark::DoNotOptimize(
        Sbr(state)->energyBlock(m.data() + kFirst, kRows, kEnd - kFirst, (int32_t)state.range(1), sums));
    benchmark::DoNotOptimize(sums);
  }
}

void BM_IsaSbrAssembly(benchmark::State& state) {
  if (Skip(state)) return;
  std::vector<int32_t> m = Words(8, 2 * kQmfImagOffset);
  // The four head values climb in equal steps towards the constants passed after them: 0x30000000
  // to 0x33000000, then 0x34000000. The count 4 in the call must match the length of both arrays.
  const uint32_t headGain[4] = {0x30000000u, 0x31000000u, 0x32000000u, 0x33000000u};
  const int32_t headNoise[4] = {0x100000, 0x110000, 0x120000, 0x130000};
  for (auto _ : state) {
    // Both are passed by address to every complex row, so a row sees what the previous one left in
    // them. They restart at 0 in each iteration, while the matrix is not refilled.
    int32_t v = 0, phase = 0;
    for (int32_t r = 0; r < kRows; ++r) {
      int32_t* re = m.data() + r * kQmfColumns + kFirst;
      if (state.range(1)) {
        Sbr(state)->applyComplexRow(re, re + kQmfImagOffset, kEnd - kFirst, headGain, headNoise, 4, 0x34000000u,
                                    0x140000, 0, (r & 1) != 0, 4, 6, kRows, &v, &phase);
      } else {
        Sbr(state)->applyReal(re, kEnd - kFirst, 0x34000000u, 0x140000, 0, 0, 4, 6, kRows, r);
      }
    }
    benchmark::DoNotOptimize(m.data());
  }
}

constexpr int kScalar = 0;
constexpr int kAvx2 = (int)kCpuAvx2;

BENCHMARK(BM_IsaPsDecorrelate)->Arg(kScalar)->Arg(kAvx2);
BENCHMARK(BM_IsaPsMix)->Arg(kScalar)->Arg(kAvx2);
BENCHMARK(BM_IsaPsHybrid)->Arg(kScalar)->Arg(kAvx2);
// From here on the benchmarks read range(1) as well, so each registration needs two values: the
// feature bits, then 1 for complex or 0 for real-valued.
BENCHMARK(BM_IsaSbrHfFilter)->Args({kScalar, 1})->Args({kAvx2, 1})->Args({kScalar, 0})->Args({kAvx2, 0});
BENCHMARK(BM_IsaSbrCovariance)->Args({kScalar, 1})->Args({kAvx2, 1})->Args({kScalar, 0})->Args({kAvx2, 0});
BENCHMARK(BM_IsaSbrEnergy)->Args({kScalar, 1})->Args({kAvx2, 1})->Args({kScalar, 0})->Args({kAvx2, 0});
BENCHMARK(BM_IsaSbrAssembly)->Args({kScalar, 1})->Args({kAvx2, 1})->Args({kScalar, 0})->Args({kAvx2, 0});

}  // namespace
