// The optimised filterbank kernels against the plain reference copies in
// kernels_ref.h, bit for bit, for every instruction-set variant this CPU runs:
// large random inputs over the full 32-bit range, extreme values (INT32_MIN,
// INT32_MIN + 1, INT32_MAX, half-word boundaries), zeros and sparse inputs,
// for every size, window sequence and shape. Guard words around every buffer
// catch writes outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ics.h"
#include "kernels_ref.h"
#include "filterbank.h"
#include "mdct.h"
#include "transform_tables.h"

using namespace kvaac;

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

std::vector<TransformIsa> Isas() {
  std::vector<TransformIsa> isas = {TransformIsa::kScalar};
  if (TransformIsaSupported(TransformIsa::kAvx2)) isas.push_back(TransformIsa::kAvx2);
  return isas;
}

const char* Name(TransformIsa isa) { return isa == TransformIsa::kAvx2 ? "avx2" : "scalar"; }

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

TEST(KernelsExact, BestIsaIsSupported) {
  EXPECT_TRUE(TransformIsaSupported(TransformIsa::kScalar));
  EXPECT_TRUE(TransformIsaSupported(BestTransformIsa()));
}

// ---------------------------------------------------------------- MulQ31

void ExpectProducts(TransformIsa isa, const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  std::vector<int32_t> got(a.size());
  MulQ31ArrayIsa(isa, a.data(), b.data(), got.data(), (int32_t)a.size());
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(got[i], kernels_ref::MulQ31(a[i], b[i])) << Name(isa) << " a=" << a[i] << " b=" << b[i];
}

TEST(KernelsExact, MulQ31EdgePairs) {
  // Every pair of edge values and their neighbours, both orders.
  std::vector<int32_t> values;
  for (int32_t e : kEdges)
    for (int32_t d : {-1, 0, 1}) values.push_back((int32_t)((uint32_t)e + (uint32_t)d));
  std::vector<int32_t> a, b;
  for (int32_t x : values)
    for (int32_t y : values) a.push_back(x), b.push_back(y);
  a.push_back(7), b.push_back(9);  // a tail past the last full vector
  for (TransformIsa isa : Isas()) ExpectProducts(isa, a, b);
}

TEST(KernelsExact, MulQ31RandomAndSweeps) {
  std::mt19937_64 rng(1);
  constexpr int kCount = 1 << 22;
  std::vector<int32_t> a(kCount), b(kCount);
  for (int i = 0; i < kCount; ++i) {
    switch (i % 4) {
      case 0:  // both full range
        a[i] = (int32_t)(uint32_t)rng(), b[i] = (int32_t)(uint32_t)rng();
        break;
      case 1:  // a swept over the whole range against an edge value
        a[i] = (int32_t)((uint32_t)i * 4099u), b[i] = Edge(rng);
        break;
      case 2:  // magnitudes near half-word boundaries: low halves 0x7FFF..0x8001, 0xFFFF, 0
        a[i] = (int32_t)((uint32_t)rng() & 0xFFFF0000u) | (int32_t)(0x7FFF + rng() % 3);
        b[i] = (int32_t)(((uint32_t)rng() & 0xFFFF0000u) | (rng() % 2 ? 0xFFFFu : 0u));
        break;
      default:  // table-like factors: a non-negative word against anything
        a[i] = (int32_t)(uint32_t)rng(), b[i] = (int32_t)((uint32_t)rng() >> 1);
        break;
    }
  }
  for (TransformIsa isa : Isas()) ExpectProducts(isa, a, b);
}

// ---------------------------------------------------------------- FFT

TEST(KernelsExact, FftRadix2) {
  std::mt19937_64 rng(2);
  for (TransformIsa isa : Isas()) {
    for (int n : {512, 128, 64}) {
      for (Fill fill : kFills) {
        for (int trial = 0; trial < 12; ++trial) {
          SCOPED_TRACE(testing::Message() << Name(isa) << " n=" << n << " fill=" << (int)fill << " trial=" << trial);
          const std::vector<int32_t> x = Words(rng, 2 * n, fill);
          std::vector<int32_t> want = x;
          kernels_ref::FftRadix2(want.data(), n, FftCosTable);
          Guarded got(x);
          FftRadix2Isa(isa, got.data(), n, FftCosTable);
          ASSERT_EQ(got.Inside(), want);
          ASSERT_TRUE(got.GuardsIntact());
        }
      }
    }
  }
}

TEST(KernelsExact, FftRadix2DefaultAndCopiedTable) {
  // The dispatching entry point, and a cosine table at another address (which
  // the table-bound fast stages must not assume is FftCosTable).
  std::mt19937_64 rng(3);
  std::vector<int32_t> table(FftCosTable, FftCosTable + 129);
  for (int n : {512, 128, 64}) {
    const std::vector<int32_t> x = Words(rng, 2 * n, Fill::kMixed);
    std::vector<int32_t> want = x;
    kernels_ref::FftRadix2(want.data(), n, FftCosTable);
    std::vector<int32_t> got = x;
    FftRadix2(got.data(), n, FftCosTable);
    EXPECT_EQ(got, want) << n;
    for (TransformIsa isa : Isas()) {
      got = x;
      FftRadix2Isa(isa, got.data(), n, table.data());
      EXPECT_EQ(got, want) << n << " " << Name(isa);
    }
  }
}

// ---------------------------------------------------------------- IMDCT

TEST(KernelsExact, Imdct) {
  std::mt19937_64 rng(4);
  for (TransformIsa isa : Isas()) {
    for (int N : {1024, 128}) {
      const TransformTables* tables = N == 1024 ? &kLong : &kShort;
      for (Fill fill : kFills) {
        for (int trial = 0; trial < 12; ++trial) {
          SCOPED_TRACE(testing::Message() << Name(isa) << " N=" << N << " fill=" << (int)fill << " trial=" << trial);
          const std::vector<int32_t> X = Words(rng, N, fill);
          std::vector<int32_t> want = X, refWork(N);
          kernels_ref::Imdct(want.data(), refWork.data(), N, tables);
          Guarded coefs(X), work(Words(rng, N, Fill::kFullRange));
          ImdctIsa(isa, coefs.data(), work.data(), N, tables);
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
  for (TransformIsa isa : Isas()) {
    const std::vector<int32_t> X = Words(rng, 1024, Fill::kMixed);
    std::vector<int32_t> want = X, refWork(1024);
    for (int w = 0; w < 8; ++w) kernels_ref::Imdct(want.data() + 128 * w, refWork.data() + 128 * w, 128, &kShort);
    std::vector<int32_t> got = X, work(1024, -1);
    for (int w = 0; w < 8; ++w) ImdctIsa(isa, got.data() + 128 * w, work.data() + 128 * w, 128, &kShort);
    EXPECT_EQ(got, want) << Name(isa);
  }
}

// ---------------------------------------------------------------- forward MDCT

TEST(KernelsExact, MdctWindowed) {
  std::mt19937_64 rng(6);
  const int sequences[] = {ONLY_LONG_SEQUENCE, LONG_START_SEQUENCE, EIGHT_SHORT_SEQUENCE, LONG_STOP_SEQUENCE, 4, -1};
  for (int sequence : sequences) {
    for (int left : {0, 1, 2}) {
      for (int right : {0, 1, 2}) {
        for (Fill fill : {Fill::kFullRange, Fill::kMixed, Fill::kAudio}) {
          SCOPED_TRACE(testing::Message() << "sequence=" << sequence << " left=" << left << " right=" << right
                                          << " fill=" << (int)fill);
          const std::vector<int32_t> x = Words(rng, 2048, fill);
          std::vector<int32_t> want = x, refScratch(1024);
          kernels_ref::MdctWindowed(want.data(), sequence, refScratch.data(), left, right);
          Guarded got(x), scratch(std::vector<int32_t>(1024, 3));
          MdctWindowed(got.data(), sequence, scratch.data(), left, right);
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

// Runs a chain of frames through the reference and through the variant, from
// the same overlap, and compares every PCM word (including the other
// channel's interleaved slots, which must stay untouched) and the overlap.
void RunFilterbankChain(TransformIsa isa, int32_t stride, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<int32_t> refOverlap = Words(rng, 1024, Fill::kFullRange);
  Guarded overlap(refOverlap);
  int32_t prevShape = 0;
  for (int frame = 0; frame < 48; ++frame) {
    // Mostly valid sequences, now and then an invalid one; shape 2 acts as sine.
    const int32_t sequence = rng() % 12 == 0 ? (int32_t)(rng() % 2 ? 4 : -1) : (int32_t)(rng() % 4);
    const int32_t shape = (int32_t)(rng() % 5 == 0 ? 2 : rng() % 2);
    const Fill fill = kFills[rng() % 6];
    SCOPED_TRACE(testing::Message() << Name(isa) << " stride=" << stride << " frame=" << frame
                                    << " sequence=" << sequence << " shape=" << prevShape << "/" << shape
                                    << " fill=" << (int)fill);
    const std::vector<int32_t> X = Words(rng, 1024, fill);
    std::vector<int16_t> pcmInit(1024 * stride);
    for (int16_t& p : pcmInit) p = (int16_t)rng();

    std::vector<int32_t> refSpec = X, refScratch(1024);
    std::vector<int16_t> refPcm = pcmInit;
    kernels_ref::InverseFilterbank(prevShape, sequence, shape, refSpec.data(), refScratch.data(), refOverlap.data(),
                                   refPcm.data(), stride);

    Guarded coefs(X), scratch(Words(rng, 1024, Fill::kFullRange));
    std::vector<int16_t> pcm(pcmInit.size() + 64, 0x3C3C);
    std::copy(pcmInit.begin(), pcmInit.end(), pcm.begin() + 32);
    InverseFilterbankIsa(isa, prevShape, sequence, shape, coefs.data(), scratch.data(), overlap.data(),
                         pcm.data() + 32, stride);

    ASSERT_TRUE(std::equal(refPcm.begin(), refPcm.end(), pcm.begin() + 32));
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(pcm[i] == 0x3C3C && pcm[pcm.size() - 1 - i] == 0x3C3C);
    ASSERT_EQ(overlap.Inside(), refOverlap);
    ASSERT_TRUE(overlap.GuardsIntact() && coefs.GuardsIntact() && scratch.GuardsIntact());
    if (sequence >= 0 && sequence <= 3) prevShape = shape;
  }
}

TEST(KernelsExact, InverseFilterbankChains) {
  for (TransformIsa isa : Isas())
    for (int32_t stride : {1, 2, 3})
      for (uint64_t seed = 0; seed < 6; ++seed) RunFilterbankChain(isa, stride, 100 + seed);
}

TEST(KernelsExact, InverseFilterbankDefaultEntryPoint) {
  std::mt19937_64 rng(7);
  for (int32_t sequence = 0; sequence < 4; ++sequence) {
    const std::vector<int32_t> X = Words(rng, 1024, Fill::kMixed), O = Words(rng, 1024, Fill::kFullRange);
    std::vector<int32_t> refSpec = X, refOverlap = O, scratch(1024), coefs = X, overlap = O;
    std::vector<int16_t> refPcm(2048, 1), pcm(2048, 1);
    kernels_ref::InverseFilterbank(1, sequence, 0, refSpec.data(), scratch.data(), refOverlap.data(), refPcm.data(), 2);
    InverseFilterbank(1, sequence, 0, coefs.data(), scratch.data(), overlap.data(), pcm.data(), 2);
    EXPECT_EQ(pcm, refPcm) << sequence;
    EXPECT_EQ(overlap, refOverlap) << sequence;
  }
}

// The window functions take any window tables with entries below 32768.
TEST(KernelsExact, WindowFunctionsWithArbitraryTables) {
  using WindowFn = void (*)(int32_t, int16_t*, int32_t*, const int32_t*, const uint16_t*, const uint16_t*, int32_t);
  struct Variant {
    WindowFn ref, got;
    int leftLength, rightLength;
  };
  const Variant variants[] = {
      {kernels_ref::WindowOnlyLong, WindowOnlyLong, 1024, 1024},
      {kernels_ref::WindowLongStart, WindowLongStart, 1024, 128},
      {kernels_ref::WindowEightShort, WindowEightShort, 128, 128},
      {kernels_ref::WindowLongStop, WindowLongStop, 128, 1024},
  };
  std::mt19937_64 rng(8);
  for (const Variant& v : variants) {
    for (int trial = 0; trial < 8; ++trial) {
      std::vector<uint16_t> left(v.leftLength), right(v.rightLength);
      for (uint16_t& w : left) w = (uint16_t)(trial == 0 ? 32767 : rng() % 32768);
      for (uint16_t& w : right) w = (uint16_t)(trial == 0 ? 32767 : rng() % 32768);
      const std::vector<int32_t> u = Words(rng, 1024, trial % 2 ? Fill::kFullRange : Fill::kMixed);
      const std::vector<int32_t> O = Words(rng, 1024, Fill::kFullRange);
      std::vector<int32_t> refOverlap = O, overlap = O;
      std::vector<int16_t> refPcm(2048, 5), pcm(2048, 5);
      v.ref(2, refPcm.data(), refOverlap.data(), u.data(), left.data(), right.data(), 1024);
      v.got(2, pcm.data(), overlap.data(), u.data(), left.data(), right.data(), 1024);
      ASSERT_EQ(pcm, refPcm) << trial;
      ASSERT_EQ(overlap, refOverlap) << trial;
    }
  }
}

}  // namespace
