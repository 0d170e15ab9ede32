// Per-frame benchmarks of the AAC core's hot kernels, each beside its plain
// reference where one is kept: spectral Huffman decoding by codebook, the TNS
// all-pole filter by order, and the stereo tools of a channel pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base_layer.h"
#include "syntax_layer.h"

using namespace kvaac;

namespace kvaac {
namespace {

constexpr int kFrame = 1024;

// Bands of one frame's worth of values of a codebook, decoded from random
// bits (every codeword the bits select, escapes included for codebook 11).
void BM_DecodeSpectralBand(benchmark::State& state) {
  const int32_t codebook = (int32_t)state.range(0);
  std::mt19937 rng(1);
  std::vector<uint8_t> bytes(16 * kFrame);
  for (uint8_t& b : bytes) b = (uint8_t)rng();
  std::vector<int32_t> out(kFrame);
  for (auto _ : state) {
    BitReader r;
    InitBitReader(&r, bytes.data(), (int32_t)bytes.size());
    for (int band = 0; band < kFrame / 32; ++band) benchmark::DoNotOptimize(DecodeSpectralBand(&r, codebook, 32, out.data() + 32 * band));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_DecodeSpectralBand)->Arg(1)->Arg(4)->Arg(7)->Arg(11);

// The all-pole filter over a window of 1024 lines, by order.
template <bool kPlain>
void BM_TnsAllPole(benchmark::State& state) {
  const int32_t order = (int32_t)state.range(0);
  std::mt19937 rng(2);
  int32_t a[13] = {0xFFFFFF};
  for (int j = 1; j <= order; ++j) a[j] = (int32_t)(rng() % (1 << 23)) - (1 << 22);
  std::vector<int32_t> x(kFrame), y(kFrame);
  for (int32_t& v : x) v = (int32_t)(rng() % (1 << 21)) - (1 << 20);
  for (auto _ : state) {
    y = x;
    if (kPlain) {
      TnsAllPolePlain(y.data(), kFrame, 1, a, order);
    } else {
      TnsAllPole(y.data(), kFrame, 1, a, order);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK_TEMPLATE(BM_TnsAllPole, true)->Arg(4)->Arg(8)->Arg(12);
BENCHMARK_TEMPLATE(BM_TnsAllPole, false)->Arg(4)->Arg(8)->Arg(12);

// Mid/side and intensity stereo of a long-window pair at 44.1 kHz: bands in
// runs of mid/side, the upper quarter intensity coded.
template <bool kPlain>
void BM_StereoProcess(benchmark::State& state) {
  IcsRecord ics{};
  ics.windowSequence = ONLY_LONG_SEQUENCE;
  ics.numWindowGroups = 1;
  ics.windowGroupLength[0] = 1;
  ics.msMaskPresent = 1;
  uint8_t cb[120] = {};
  std::mt19937 rng(3);
  for (int b = 0; b < 49; ++b) {
    cb[b] = b < 37 ? (uint8_t)(1 + rng() % 11) : (uint8_t)INTENSITY_HCB;
    ics.msUsed[b] = (uint8_t)(rng() % 4 != 0);
    ics.scaleFactors[b] = (int16_t)(rng() % 12);
  }
  std::vector<int32_t> x(2 * kFrame), y(2 * kFrame);
  for (int32_t& v : x) v = (int32_t)(rng() % (1 << 24)) - (1 << 23);
  for (auto _ : state) {
    y = x;
    if (kPlain) {
      StereoProcessPlain(49, &ics, 4, cb, y.data());
    } else {
      StereoProcess(49, &ics, 4, cb, y.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK_TEMPLATE(BM_StereoProcess, true);
BENCHMARK_TEMPLATE(BM_StereoProcess, false);

}  // namespace
}  // namespace kvaac
