// Microbenchmarks of the hot fixed-point primitives, over arrays the size of
// one AAC frame so that loads and stores weigh as they do in the decoder.
#include "base_layer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace kvaac;

namespace kvaac {
namespace {

// Times each fixed-point primitive on its own. Every benchmark draws its operands once, before the
// timed loop, from a generator with a fixed seed, and one iteration then applies the primitive to
// 1024 elements. Items are counted as iterations times 1024, so the reported rate is per primitive
// call, not per frame. The benchmarks share only the frame size and the operand generator, so they
// can run in any order.
constexpr int kFrame = 1024;

// Both bounds are inclusive. Each caller passes its own seed, so two operand arrays of one
// benchmark are not copies of each other.
std::vector<int32_t> RandomWords(uint64_t seed, int32_t lowest, int32_t highest) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int32_t> dist(lowest, highest);
  std::vector<int32_t> v(kFrame);
  for (int32_t& x : v) x = dist(rng);
  return v;
}

// Element-wise product of two Q31 arrays (windowing, gains).
void BM_MulQ31Array(benchmark::State& state) {
  // INT32_MIN is left out because in Q31 it is -1.0, and its square, +1.0, lies one step above
  // INT32_MAX.
  const std::vector<int32_t> a = RandomWords(1, INT32_MIN + 1, INT32_MAX);
  const std::vector<int32_t> b = RandomWords(2, INT32_MIN + 1, INT32_MAX);
  std::vector<int32_t> out(kFrame);
  for (auto _ : state) {
    for (int i = 0; i < kFrame; ++i) out[i] = MulQ31(a[i], b[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_MulQ31Array);

// Multiply-accumulate over a frame (filter and transform inner loops).
void BM_MulQ31Accumulate(benchmark::State& state) {
  const std::vector<int32_t> a = RandomWords(3, INT32_MIN + 1, INT32_MAX);
  const std::vector<int32_t> b = RandomWords(4, INT32_MIN + 1, INT32_MAX);
  for (auto _ : state) {
    int32_t acc = 0;
    // After the shift a product is at most 2^27 in size, but 1024 of them can still reach 2^37, so
    // a plain signed sum could overflow, which is undefined.
    for (int i = 0; i < kFrame; ++i) acc = WrapAdd(acc, MulQ31(a[i], b[i]) >> 4);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_MulQ31Accumulate);

void BM_SqrtQ31(benchmark::State& state) {
  const std::vector<int32_t> a = RandomWords(5, 1, INT32_MAX);
  std::vector<int32_t> out(kFrame);
  for (auto _ : state) {
    for (int i = 0; i < kFrame; ++i) out[i] = SqrtQ31(a[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_SqrtQ31);

// Divisors normalised into [0x3FFF0000, 0x7FFFFFFF] as callers do, |a| < b.
void BM_DivQ31(benchmark::State& state) {
  const std::vector<int32_t> b = RandomWords(6, 0x3FFF0000, INT32_MAX);
  // The bound on the numerator is the smallest divisor, so no pairing of a and b gives a quotient
  // above 1 in size.
  const std::vector<int32_t> a = RandomWords(7, -0x3FFF0000, 0x3FFF0000);
  std::vector<int32_t> out(kFrame);
  for (auto _ : state) {
    for (int i = 0; i < kFrame; ++i) out[i] = DivQ31(a[i], b[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_DivQ31);

void BM_DivU32Q32(benchmark::State& state) {
  std::mt19937_64 rng(8);
  std::uniform_int_distribution<uint32_t> dist(0x7FFF0000u, 0xFFFFFFFFu);
  std::vector<uint32_t> a(kFrame), b(kFrame), out(kFrame);
  for (int i = 0; i < kFrame; ++i) {
    b[i] = dist(rng);
    // Deriving a from b keeps the ratio at or just below one third: b = 0xFFFFFFFF gives a =
    // 0x55555555. Independent draws could give a >= b, which a 32-bit fraction cannot hold.
    a[i] = b[i] / 3u;
  }
  for (auto _ : state) {
    for (int i = 0; i < kFrame; ++i) out[i] = DivU32Q32(a[i], b[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_DivU32Q32);

// Block normalisation: leading sign bits then a saturating shift.
void BM_NormalizeShift(benchmark::State& state) {
  // Operands fit in 24 bits plus sign, so each has room to shift: 0x00FFFFFF can move left 7
  // places, to 0x7FFFFF80, before touching the sign bit.
  const std::vector<int32_t> a = RandomWords(9, -0x00FFFFFF, 0x00FFFFFF);
  std::vector<int32_t> out(kFrame);
  for (auto _ : state) {
    for (int i = 0; i < kFrame; ++i) out[i] = ShlSat32(a[i], NormSigned32(a[i]));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_NormalizeShift);

}  // namespace
}  // namespace kvaac
