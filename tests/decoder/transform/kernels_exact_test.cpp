// The vector variants of the filterbank kernels against the scalar kernels,
// through the kernel tables, bit for bit (each vector table this CPU runs),
// and the scalar kernels against their first, one-point-at-a-time form
// (transform_plain.cpp):
// large random inputs over the full 32-bit range, extreme values (INT32_MIN,
// INT32_MIN + 1, INT32_MAX, half-word boundaries), zeros, sparse and
// audio-like inputs, for every size, window sequence and shape, on copies of
// the same input. Guard words around every buffer catch writes outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "transform_layer.h"
#include "syntax_layer.h"
#include "kernel_variants.h"

using namespace kvaac;
using kvaac_test::KernelVariant;
using kvaac_test::VectorVariants;

namespace {

const TransformTables kLong = {FftCosTable, BitReverseTable, MdctRotCos1024, MdctRotSin1024};
const TransformTables kShort = {FftCosTable, BitReverseTable, MdctRotCos128, MdctRotSin128};

// Values at the edges of MulQ31's arithmetic: sign boundaries, the magnitude
// INT32_MIN has no positive twin for, and half-word carries.
constexpr int32_t kEdges[] = {0,          1,           -1,          2,           -2,         0x7FFF,
                              0x8000,     0xFFFF,      0x10000,     0x10001,     -0x7FFF,    -0x8000,
                              -0xFFFF,    -0x10000,    -0x10001,    0x7FFF8000,  0x7FFF0000, 0x7FFEFFFF,
                              -0x7FFF0000, 0x40000000, -0x40000000, 0x3FFFFFFF,  INT32_MAX,  INT32_MAX - 1,
                              INT32_MIN,  INT32_MIN + 1, INT32_MIN + 0xFFFF, 0x12345678, -0x12345678, 0x0000FFFF};

enum class Fill { kFullRange, kEdges, kMixed, kSparse, kZeros, kAudio };
constexpr Fill kFills[] = {Fill::kFullRange, Fill::kEdges, Fill::kMixed, Fill::kSparse, Fill::kZeros, Fill::kAudio};

int32_t Edge(std::mt19937_64& rng) { return kEdges[rng() % (sizeof(kEdges) / sizeof(kEdges[0]))]; }

std::vector<int32_t> Words(std::mt19937_64& rng, int count, Fill fill) {
  std::vector<int32_t> v(count);
  for (int32_t& x : v) {
    const int32_t full = (int32_t)(uint32_t)rng();
    switch (fill) {
      case Fill::kFullRange: x = full; break;
      case Fill::kEdges: x = Edge(rng); break;
      case Fill::kMixed: x = rng() % 2 ? full : Edge(rng); break;
      case Fill::kSparse: x = rng() % 16 ? 0 : full; break;
      case Fill::kZeros: x = 0; break;
      case Fill::kAudio: x = full >> 11; break;  // the decoder's working range
    }
  }
  return v;
}

const TransformKernels* Scalar() { return GetTransformKernels(0); }

}  // namespace

namespace kvaac::transform_plain {
void FftRadix2(int32_t* data, int32_t n, const int32_t* cosTable);
void Imdct(int32_t* coefs, int32_t* work, int32_t N, const TransformTables* tables);
void MdctWindowed(const TransformKernels* kernels, int32_t* x, int32_t windowSequence, int32_t* scratch,
                  int32_t leftShape, int32_t rightShape);
void WindowOnlyLong(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                    const uint16_t* rightWindow);
void WindowLongStart(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                     const uint16_t* rightWindow);
void WindowLongStop(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                    const uint16_t* rightWindow);
}  // namespace kvaac::transform_plain

namespace {

// A kernel table and the table it must reproduce: each vector table against
// the scalar one, and the scalar table against the first forms (whose
// eight-short window is the library's), with the forward MDCT to run on the
// reference table.
using MdctFunction = void (*)(const TransformKernels*, int32_t*, int32_t, int32_t*, int32_t, int32_t);
struct Comparison {
  std::string name;
  const TransformKernels* reference;
  const TransformKernels* kernels;
  MdctFunction referenceMdct = MdctWindowed;
};

std::vector<Comparison> Comparisons() {
  static const TransformKernels kFirstForms = {
      transform_plain::FftRadix2,
      transform_plain::Imdct,
      {transform_plain::WindowOnlyLong, transform_plain::WindowLongStart, WindowEightShort,
       transform_plain::WindowLongStop}};
  std::vector<Comparison> c = {{"scalar", &kFirstForms, Scalar(), transform_plain::MdctWindowed}};
  for (const KernelVariant& v : VectorVariants()) c.push_back({v.name, Scalar(), GetTransformKernels(v.features)});
  return c;
}

// A buffer of `size` words with guard words on both sides.
struct Guarded {
  static constexpr int kGuard = 64;
  static constexpr int32_t kPattern = 0x5A5A5A5A;
  std::vector<int32_t> words;
  explicit Guarded(const std::vector<int32_t>& init) : words(init.size() + 2 * kGuard, kPattern) {
    std::copy(init.begin(), init.end(), words.begin() + kGuard);
  }
  int32_t* data() { return words.data() + kGuard; }
  std::vector<int32_t> Inside() const { return {words.begin() + kGuard, words.end() - kGuard}; }
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (words[i] != kPattern || words[words.size() - 1 - i] != kPattern) return false;
    return true;
  }
};

// Each vector table differs from the scalar one in the entries it has
// variants of, and holds the scalar kernels in the others.
TEST(KernelsExact, VectorTablesHoldTheirVariants) {
  const TransformKernels* scalar = Scalar();
  EXPECT_EQ(scalar->fft, &FftRadix2);
  EXPECT_EQ(scalar->imdct, &Imdct);
  for (const KernelVariant& v : VectorVariants()) {
    const TransformKernels* k = GetTransformKernels(v.features);
    EXPECT_NE(k->fft, scalar->fft) << v.name;
    EXPECT_NE(k->imdct, scalar->imdct) << v.name;
    for (int s = 0; s < 4; ++s) EXPECT_NE(k->window[s], scalar->window[s]) << v.name << " " << s;
  }
  if (VectorVariants().empty()) GTEST_SKIP() << "no vector variants on this processor";
}

// ---------------------------------------------------------------- products

// The lane form of MulQ31 the plain kernels use, for every pair of edge
// values and a large random set, factor split once or per product.
TEST(KernelsExact, MulQ31Lane) {
  std::mt19937_64 rng(1);
  auto check = [](int32_t a, int32_t b) {
    ASSERT_EQ(MulQ31Lane(a, MakeQ31LaneFactor(b)), MulQ31(a, b)) << a << " " << b;
    ASSERT_EQ(MulQ31Lane(a, b), MulQ31(a, b)) << a << " " << b;
  };
  for (int32_t a : kEdges)
    for (int32_t b : kEdges) check(a, b);
  for (int i = 0; i < 4000000; ++i) {
    const int32_t a = i % 3 == 0 ? Edge(rng) : (int32_t)(uint32_t)rng();
    const int32_t b = i % 5 == 0 ? Edge(rng) : (int32_t)(uint32_t)rng();
    check(a, b);
  }
}

// ---------------------------------------------------------------- FFT

TEST(KernelsExact, FftRadix2) {
  std::mt19937_64 rng(2);
  for (const Comparison& v : Comparisons()) {
    for (int n : {512, 128, 64}) {
      for (Fill fill : kFills) {
        for (int trial = 0; trial < 12; ++trial) {
          SCOPED_TRACE(testing::Message() << v.name << " n=" << n << " fill=" << (int)fill << " trial=" << trial);
          const std::vector<int32_t> x = Words(rng, 2 * n, fill);
          std::vector<int32_t> want = x;
          v.reference->fft(want.data(), n, FftCosTable);
          Guarded got(x);
          v.kernels->fft(got.data(), n, FftCosTable);
          ASSERT_EQ(got.Inside(), want);
          ASSERT_TRUE(got.GuardsIntact());
        }
      }
    }
  }
}

TEST(KernelsExact, FftRadix2CopiedTable) {
  // A cosine table at another address, which the table-bound fast stages must
  // not assume is FftCosTable.
  std::mt19937_64 rng(3);
  std::vector<int32_t> table(FftCosTable, FftCosTable + 129);
  for (const Comparison& v : Comparisons()) {
    for (int n : {512, 128, 64}) {
      const std::vector<int32_t> x = Words(rng, 2 * n, Fill::kMixed);
      std::vector<int32_t> want = x, got = x;
      v.reference->fft(want.data(), n, FftCosTable);
      v.kernels->fft(got.data(), n, table.data());
      EXPECT_EQ(got, want) << n << " " << v.name;
    }
  }
}

// ---------------------------------------------------------------- IMDCT

TEST(KernelsExact, Imdct) {
  std::mt19937_64 rng(4);
  for (const Comparison& v : Comparisons()) {
    for (int N : {1024, 128}) {
      const TransformTables* tables = N == 1024 ? &kLong : &kShort;
      for (Fill fill : kFills) {
        for (int trial = 0; trial < 12; ++trial) {
          SCOPED_TRACE(testing::Message() << v.name << " N=" << N << " fill=" << (int)fill << " trial=" << trial);
          const std::vector<int32_t> X = Words(rng, N, fill);
          std::vector<int32_t> want = X, refWork(N);
          v.reference->imdct(want.data(), refWork.data(), N, tables);
          Guarded coefs(X), work(Words(rng, N, Fill::kFullRange));
          v.kernels->imdct(coefs.data(), work.data(), N, tables);
          ASSERT_EQ(coefs.Inside(), want);
          ASSERT_TRUE(coefs.GuardsIntact());
          ASSERT_TRUE(work.GuardsIntact());
        }
      }
    }
  }
}

TEST(KernelsExact, ImdctEightShortBlocksInPlace) {
  // The filterbank's layout: eight short transforms over consecutive 128-word
  // blocks of one spectrum and one scratch buffer.
  std::mt19937_64 rng(5);
  for (const Comparison& v : Comparisons()) {
    const TransformKernels* k = v.kernels;
    const std::vector<int32_t> X = Words(rng, 1024, Fill::kMixed);
    std::vector<int32_t> want = X, refWork(1024);
    for (int w = 0; w < 8; ++w) v.reference->imdct(want.data() + 128 * w, refWork.data() + 128 * w, 128, &kShort);
    std::vector<int32_t> got = X, work(1024, -1);
    for (int w = 0; w < 8; ++w) k->imdct(got.data() + 128 * w, work.data() + 128 * w, 128, &kShort);
    EXPECT_EQ(got, want) << v.name;
  }
}

// ---------------------------------------------------------------- forward MDCT

TEST(KernelsExact, MdctWindowed) {
  // The forward transform of long-term prediction runs the table's FFT.
  std::mt19937_64 rng(6);
  const int sequences[] = {ONLY_LONG_SEQUENCE, LONG_START_SEQUENCE, EIGHT_SHORT_SEQUENCE, LONG_STOP_SEQUENCE, 4, -1};
  for (const Comparison& v : Comparisons())
    for (int sequence : sequences) {
      for (int left : {0, 1, 2}) {
        for (int right : {0, 1, 2}) {
          for (Fill fill : {Fill::kFullRange, Fill::kMixed, Fill::kAudio}) {
            SCOPED_TRACE(testing::Message() << v.name << " sequence=" << sequence << " left=" << left
                                            << " right=" << right << " fill=" << (int)fill);
            const std::vector<int32_t> x = Words(rng, 2048, fill);
            std::vector<int32_t> want = x, refScratch(1024);
            v.referenceMdct(v.reference, want.data(), sequence, refScratch.data(), left, right);
            Guarded got(x), scratch(std::vector<int32_t>(1024, 3));
            MdctWindowed(v.kernels, got.data(), sequence, scratch.data(), left, right);
            const std::vector<int32_t> inside = got.Inside();
            const bool transformed = sequence >= 0 && sequence <= 3 && sequence != EIGHT_SHORT_SEQUENCE;
            const size_t compared = transformed ? 1024 : 2048;  // x[1024..2047] is scratch after a transform
            ASSERT_TRUE(std::equal(want.begin(), want.begin() + compared, inside.begin()));
            ASSERT_TRUE(got.GuardsIntact());
            ASSERT_TRUE(scratch.GuardsIntact());
          }
        }
      }
    }
}

// ---------------------------------------------------------------- filterbank

// Runs a chain of frames through the scalar kernels and through the variant,
// from the same overlap, and compares every PCM word (including the other
// channel's interleaved slots, which must stay untouched) and the overlap.
void RunFilterbankChain(const Comparison& v, int32_t stride, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<int32_t> refOverlap = Words(rng, 1024, Fill::kFullRange);
  Guarded overlap(refOverlap);
  int32_t prevShape = 0;
  for (int frame = 0; frame < 48; ++frame) {
    // Mostly valid sequences, now and then an invalid one; shape 2 acts as sine.
    const int32_t sequence = rng() % 12 == 0 ? (int32_t)(rng() % 2 ? 4 : -1) : (int32_t)(rng() % 4);
    const int32_t shape = (int32_t)(rng() % 5 == 0 ? 2 : rng() % 2);
    const Fill fill = kFills[rng() % 6];
    SCOPED_TRACE(testing::Message() << v.name << " stride=" << stride << " frame=" << frame
                                    << " sequence=" << sequence << " shape=" << prevShape << "/" << shape
                                    << " fill=" << (int)fill);
    const std::vector<int32_t> X = Words(rng, 1024, fill);
    std::vector<int16_t> pcmInit(1024 * stride);
    for (int16_t& p : pcmInit) p = (int16_t)rng();

    std::vector<int32_t> refSpec = X, refScratch(1024);
    std::vector<int16_t> refPcm = pcmInit;
    InverseFilterbank(v.reference, prevShape, sequence, shape, refSpec.data(), refScratch.data(), refOverlap.data(),
                      refPcm.data(), stride);

    Guarded coefs(X), scratch(Words(rng, 1024, Fill::kFullRange));
    std::vector<int16_t> pcm(pcmInit.size() + 64, 0x3C3C);
    std::copy(pcmInit.begin(), pcmInit.end(), pcm.begin() + 32);
    InverseFilterbank(v.kernels, prevShape, sequence, shape, coefs.data(), scratch.data(),
                      overlap.data(), pcm.data() + 32, stride);

    ASSERT_TRUE(std::equal(refPcm.begin(), refPcm.end(), pcm.begin() + 32));
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(pcm[i] == 0x3C3C && pcm[pcm.size() - 1 - i] == 0x3C3C);
    ASSERT_EQ(overlap.Inside(), refOverlap);
    ASSERT_TRUE(overlap.GuardsIntact() && coefs.GuardsIntact() && scratch.GuardsIntact());
    if (sequence >= 0 && sequence <= 3) prevShape = shape;
  }
}

TEST(KernelsExact, InverseFilterbankChains) {
  for (const Comparison& v : Comparisons())
    for (int32_t stride : {1, 2, 3})
      for (uint64_t seed = 0; seed < 6; ++seed) RunFilterbankChain(v, stride, 100 + seed);
}

// The window functions take any window tables with entries below 32768.
TEST(KernelsExact, WindowFunctionsWithArbitraryTables) {
  struct Sequence {
    int32_t windowSequence;
    int leftLength, rightLength;
  };
  const Sequence sequences[] = {
      {ONLY_LONG_SEQUENCE, 1024, 1024},
      {LONG_START_SEQUENCE, 1024, 128},
      {EIGHT_SHORT_SEQUENCE, 128, 128},
      {LONG_STOP_SEQUENCE, 128, 1024},
  };
  std::mt19937_64 rng(8);
  for (const Comparison& v : Comparisons()) {
    for (const Sequence& q : sequences) {
      for (int trial = 0; trial < 8; ++trial) {
        std::vector<uint16_t> left(q.leftLength), right(q.rightLength);
        for (uint16_t& w : left) w = (uint16_t)(trial == 0 ? 32767 : rng() % 32768);
        for (uint16_t& w : right) w = (uint16_t)(trial == 0 ? 32767 : rng() % 32768);
        const std::vector<int32_t> u = Words(rng, 1024, trial % 2 ? Fill::kFullRange : Fill::kMixed);
        const std::vector<int32_t> O = Words(rng, 1024, Fill::kFullRange);
        std::vector<int32_t> refOverlap = O, overlap = O;
        std::vector<int16_t> refPcm(2048, 5), pcm(2048, 5);
        v.reference->window[q.windowSequence](2, refPcm.data(), refOverlap.data(), u.data(), left.data(), right.data());
        v.kernels->window[q.windowSequence](2, pcm.data(), overlap.data(), u.data(), left.data(),
                                                                  right.data());
        ASSERT_EQ(pcm, refPcm) << v.name << " sequence " << q.windowSequence << " trial " << trial;
        ASSERT_EQ(overlap, refOverlap) << v.name << " sequence " << q.windowSequence << " trial " << trial;
      }
    }
  }
}

}  // namespace
