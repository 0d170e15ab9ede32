// The vector variants of the parametric-stereo slot kernels against the
// scalar kernels, through the tables, bit for bit (each vector table this CPU
// runs), on copies of the same state and input: random decorrelator lines,
// detector states and mixing coefficients (extremes included), inputs from
// the decoder's working range to full scale and the edges of the arithmetic,
// chains of slots that step the link and delay positions through all their
// values, and changed delay-band splits; the hybrid analysis filters on
// random sequences. The whole PS state, every word of the matrix and the
// right column, and guard words around the outputs are compared after each
// slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_variants.h"
#include "ps_test_util.h"
#include "transform_layer.h"

using namespace kvaac;
using kvaac_test::KernelVariant;
using kvaac_test::VectorVariants;

namespace {

constexpr int32_t kGuard = 16;
constexpr int32_t kSentinel = 0x5A5A5A5A;
constexpr int32_t kEdges[] = {
    0,          1,          -1,          0x7FFF,    0x8000,    -0x8000,       0xFFFF,     0x10000,    -0x10000,
    0x7FFF8000, 0x40000000, -0x40000000, INT32_MAX, INT32_MIN, INT32_MIN + 1, 0x3FFFFFFF, -0x7FFF0000};

enum class Fill { kAudio, kFull, kEdges, kMixed };
enum class Kernel { kDecorrelate, kMix, kHybrid };
struct Case {
  const char* name;
  Fill fill;
  Kernel kernel;
  int32_t shortDelayBand;  // 0: the set-up's
};
constexpr Case kCases[] = {
    {"decorrelate audio", Fill::kAudio, Kernel::kDecorrelate, 0},
    {"decorrelate full", Fill::kFull, Kernel::kDecorrelate, 0},
    {"decorrelate edges", Fill::kEdges, Kernel::kDecorrelate, 0},
    {"decorrelate split 35", Fill::kMixed, Kernel::kDecorrelate, 35},
    {"mix audio", Fill::kAudio, Kernel::kMix, 0},
    {"mix full", Fill::kFull, Kernel::kMix, 0},
    {"mix edges", Fill::kEdges, Kernel::kMix, 0},
    {"mix mixed split 60", Fill::kMixed, Kernel::kMix, 60},
    {"hybrid audio", Fill::kAudio, Kernel::kHybrid, 0},
    {"hybrid full", Fill::kFull, Kernel::kHybrid, 0},
    {"hybrid edges", Fill::kEdges, Kernel::kHybrid, 0},
    {"hybrid mixed", Fill::kMixed, Kernel::kHybrid, 0},
};

int32_t Word(std::mt19937_64& rng, Fill fill) {
  const int32_t full = (int32_t)(uint32_t)rng();
  const int32_t edge = kEdges[rng() % (sizeof(kEdges) / sizeof(kEdges[0]))];
  switch (fill) {
    case Fill::kAudio:
      return full >> (8 + rng() % 16);  // QMF samples of the decoder's range and quieter
    case Fill::kFull:
      return full;
    case Fill::kEdges:
      return edge;
    case Fill::kMixed:
      return rng() % 2 ? full : edge;
  }
  return 0;
}

int16_t Half(std::mt19937_64& rng, Fill fill) {
  constexpr int16_t kHalfEdges[] = {0, 1, -1, 16384, -16384, 32767, -32768};
  if (fill == Fill::kEdges || (fill == Fill::kMixed && rng() % 2)) return kHalfEdges[rng() % 7];
  return (int16_t)rng();
}

void RandomiseState(PsState* s, std::mt19937_64& rng, Fill fill) {
  for (auto& line : s->allpassLine)
    for (int32_t& w : line) w = Word(rng, fill);
  for (auto& line : s->delayLine)
    for (int32_t& w : line) w = Word(rng, fill);
  for (int32_t b = 0; b < kPsStereoBands; ++b) {
    s->peakPower[b] = Word(rng, fill);
    s->smoothPeak[b] = Word(rng, fill);
    s->smoothPower[b] = Word(rng, fill);
    for (int k = 0; k < 4; ++k) s->H[k][b] = Half(rng, fill);
  }
}

// A buffer of words with guard words on both sides.
struct Guarded {
  std::vector<int32_t> w;
  explicit Guarded(size_t n) : w(n + 2 * kGuard, kSentinel) {}
  int32_t* data() { return w.data() + kGuard; }
  bool Intact() const {
    for (int32_t i = 0; i < kGuard; ++i)
      if (w[i] != kSentinel || w[w.size() - 1 - i] != kSentinel) return false;
    return true;
  }
};

TEST(PsKernelsExact, VectorVariantsMatchScalar) {
  const std::vector<KernelVariant> variants = VectorVariants();
  if (variants.empty()) GTEST_SKIP() << "no vector variant on this processor";
  const PsKernels* scalar = GetPsKernels(0);
  for (const KernelVariant& variant : variants) {
    const PsKernels* vector = GetPsKernels(variant.features);
    for (const Case& tc : kCases) {
      SCOPED_TRACE(::testing::Message() << variant.name << ": " << tc.name);
      std::mt19937_64 rng(1234);
      ps_test::State want, got;
      PsReset(want.bytes(), 48000);
      PsMixConfig c;
      PsMixSetup(want.p.get(), &c);
      if (tc.shortDelayBand != 0) c.shortDelayBand = tc.shortDelayBand;
      RandomiseState(want.p.get(), rng, tc.fill);
      want->longDelayIndex = (int8_t)(2 * (rng() % 14));
      std::memcpy(got.p.get(), want.p.get(), sizeof(PsState));

      constexpr int32_t kMatrixWords = 2 * kQmfImagOffset, kHybridWords = 2 * kPsHybridBands * kPsSlots;
      Guarded wantMatrix(kMatrixWords), gotMatrix(kMatrixWords), wantRight(2 * kQmfRows), gotRight(2 * kQmfRows);
      std::vector<int32_t> hybrid(kHybridWords);
      std::vector<int16_t> delta(kPsStereoBands * 4);
      for (int32_t i = 0; i < kMatrixWords; ++i) wantMatrix.data()[i] = Word(rng, tc.fill);
      for (int32_t i = 0; i < 2 * kQmfRows; ++i) wantRight.data()[i] = Word(rng, tc.fill);
      gotMatrix.w = wantMatrix.w;
      gotRight.w = wantRight.w;

      // Three frames' slots: the link and delay positions go through every value.
      for (int32_t step = 0; step < 3 * kPsSlots; ++step) {
        const int32_t slot = step % kPsSlots;
        SCOPED_TRACE(::testing::Message() << "slot " << step);
        if (tc.kernel == Kernel::kHybrid) {
          // A frame's 44-sample sequence; the real filters with the standard's
          // tap sets and with random ones.
          std::vector<int32_t> seq(2 * 44);
          for (int32_t& w : seq) w = Word(rng, tc.fill);
          int16_t taps[7];
          for (int16_t& t : taps) t = Half(rng, tc.fill);
          constexpr int32_t kOut = 6 * kPsSlots;
          Guarded wantRe(kOut), wantIm(kOut), gotRe(kOut), gotIm(kOut);
          scalar->hybridComplex(seq.data(), wantRe.data(), wantIm.data());
          vector->hybridComplex(seq.data(), gotRe.data(), gotIm.data());
          ASSERT_EQ(wantRe.w, gotRe.w);
          ASSERT_EQ(wantIm.w, gotIm.w);
          for (const int16_t* w : {PsHybridRealA, PsHybridRealB, (const int16_t*)taps}) {
            scalar->hybridReal(seq.data(), w, wantRe.data(), wantIm.data());
            vector->hybridReal(seq.data(), w, gotRe.data(), gotIm.data());
            ASSERT_EQ(wantRe.w, gotRe.w);
            ASSERT_EQ(wantIm.w, gotIm.w);
          }
          ASSERT_TRUE(gotRe.Intact() && gotIm.Intact());
        } else if (tc.kernel == Kernel::kMix) {
          if (slot == 0) {
            for (int32_t& w : hybrid) w = Word(rng, tc.fill);
            for (int16_t& d : delta) d = (int16_t)(rng() % 8 == 0 ? Half(rng, tc.fill) : (int16_t)rng() >> 6);
          }
          scalar->mixSlot(want.p.get(), &c, slot, wantMatrix.data(), wantRight.data(), hybrid.data(), delta.data());
          vector->mixSlot(got.p.get(), &c, slot, gotMatrix.data(), gotRight.data(), hybrid.data(), delta.data());
          ASSERT_EQ(wantMatrix.w, gotMatrix.w);
          ASSERT_EQ(wantRight.w, gotRight.w);
          ASSERT_TRUE(gotMatrix.Intact() && gotRight.Intact());
        } else {
          Guarded xRe(kPsBandIndices), xIm(kPsBandIndices);
          for (int32_t K = 0; K < kPsBandIndices; ++K)
            xRe.data()[K] = Word(rng, tc.fill), xIm.data()[K] = Word(rng, tc.fill);
          Guarded wantRe(kPsBandIndices), wantIm(kPsBandIndices), gotRe(kPsBandIndices), gotIm(kPsBandIndices);
          scalar->decorrelateSlot(want.p.get(), &c, xRe.data(), xIm.data(), wantRe.data(), wantIm.data());
          vector->decorrelateSlot(got.p.get(), &c, xRe.data(), xIm.data(), gotRe.data(), gotIm.data());
          ASSERT_EQ(wantRe.w, gotRe.w);
          ASSERT_EQ(wantIm.w, gotIm.w);
          ASSERT_TRUE(gotRe.Intact() && gotIm.Intact());
        }
        ASSERT_EQ(0, std::memcmp(want.p.get(), got.p.get(), sizeof(PsState)));
        PsStepDelays(want.p.get(), &c);
        PsStepDelays(got.p.get(), &c);
      }
    }
  }
}

}  // namespace
