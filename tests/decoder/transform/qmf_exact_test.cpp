// The vector variants of the QMF banks of band replication against the scalar
// banks, through the kernel tables, bit for bit (each vector table this CPU
// runs), and the scalar banks against their plain one-transform form
// (qmf_plain.cpp), on copies of the same input: chains of frames from random starting
// states and positions (state continuity), inputs over the full range and at
// the edges of the arithmetic, every calling layout the decoder uses (matrix
// columns from column 2 with the base two columns down, the mixed matrix read
// in place, single-slot calls on a stride-1 column), band limits, the
// parametric-stereo input scaling, odd slot counts and interleaved output.
// Every word of the matrix, the PCM buffer (the other channel's interleaved
// slots included), the state and the position is compared; guard words catch
// writes outside the buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_variants.h"
#include "transform_layer.h"

using namespace kvaac;
using kvaac_test::KernelVariant;
using kvaac_test::VectorVariants;

namespace {

constexpr int kMatrixWords = 2 * kQmfImagOffset;
constexpr int kGuard = 64;

constexpr int32_t kEdges[] = {0,           1,           -1,         2,          -2,         0x7FFF,     0x8000,
                              0xFFFF,      0x10000,     0x10001,    -0x7FFF,    -0x8000,    -0xFFFF,    -0x10000,
                              -0x10001,    0x7FFF8000,  0x7FFF0000, 0x7FFEFFFF, -0x7FFF0000, 0x40000000, -0x40000000,
                              0x3FFFFFFF,  INT32_MAX,   INT32_MAX - 1, INT32_MIN, INT32_MIN + 1, 0x1FFFFFFF, -0x20000000};
constexpr int16_t kPcmEdges[] = {0, 1, -1, 32767, -32768, -32767, 16384, -16384, 255, -256};

enum class Fill { kFullRange, kEdges, kMixed, kSparse, kZeros, kAudio };
constexpr Fill kFills[] = {Fill::kFullRange, Fill::kEdges, Fill::kMixed, Fill::kSparse, Fill::kZeros, Fill::kAudio};

int32_t Word(std::mt19937_64& rng, Fill fill) {
  const int32_t full = (int32_t)(uint32_t)rng();
  const int32_t edge = kEdges[rng() % (sizeof(kEdges) / sizeof(kEdges[0]))];
  switch (fill) {
    case Fill::kFullRange: return full;
    case Fill::kEdges: return edge;
    case Fill::kMixed: return rng() % 2 ? full : edge;
    case Fill::kSparse: return rng() % 16 ? 0 : full;
    case Fill::kZeros: return 0;
    case Fill::kAudio: return full >> 9;  // around the decoder's working range
  }
  return 0;
}

int16_t Sample(std::mt19937_64& rng, Fill fill) {
  const int16_t full = (int16_t)rng();
  const int16_t edge = kPcmEdges[rng() % (sizeof(kPcmEdges) / sizeof(kPcmEdges[0]))];
  switch (fill) {
    case Fill::kFullRange: return full;
    case Fill::kEdges: return edge;
    case Fill::kMixed: return rng() % 2 ? full : edge;
    case Fill::kSparse: return rng() % 16 ? 0 : full;
    case Fill::kZeros: return 0;
    case Fill::kAudio: return (int16_t)(full >> 2);
  }
  return 0;
}

const QmfKernels* Scalar() { return GetQmfKernels(0); }

}  // namespace

namespace kvaac::qmf_plain {
void QmfAnalysisComplex(int16_t* state, uint8_t* pos, const int16_t* pcm, int32_t pcmStride, int32_t* re, int32_t* im);
void QmfAnalysisReal(int16_t* state, uint8_t* pos, const int16_t* pcm, int32_t pcmStride, int32_t* re);
void QmfSynthesisComplex(uint8_t* state, uint8_t* pos, int32_t* re, int32_t* im, int32_t rowStride, int32_t slots,
                         int32_t bands, int32_t inputShift, int32_t bandLimit, int32_t* baseRe, int32_t* baseIm,
                         int16_t* pcm, int32_t pcmStride);
void QmfSynthesisReal64(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride);
void QmfSynthesisReal32(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride);
}  // namespace kvaac::qmf_plain

namespace {

// The plain banks as a table (the saturating ones are the library's).
const QmfKernels* Plain() {
  static const QmfKernels k = {qmf_plain::QmfAnalysisComplex,  qmf_plain::QmfAnalysisReal,
                               qmf_plain::QmfSynthesisComplex, QmfSynthesisComplexSaturating,
                               qmf_plain::QmfSynthesisReal64,  QmfSynthesisReal64Saturating,
                               qmf_plain::QmfSynthesisReal32,  QmfSynthesisReal32Saturating};
  return &k;
}

// A table under test and its reference: the scalar table against the plain
// banks, and every vector table this CPU runs against the scalar one.
struct Pair {
  const char* name;
  const QmfKernels* ref;
  const QmfKernels* got;
};

std::vector<Pair> Pairs() {
  std::vector<Pair> pairs = {{"scalar", Plain(), Scalar()}};
  for (const KernelVariant& v : VectorVariants()) pairs.push_back({v.name, Scalar(), GetQmfKernels(v.features)});
  return pairs;
}

// A channel's analysis and synthesis states with their positions, and guard
// bytes around both buffers.
struct Channel {
  uint8_t guard0[kGuard];
  alignas(32) int16_t analysis[320];
  uint8_t guard1[kGuard];
  alignas(32) uint8_t synthesis[2560];
  uint8_t guard2[kGuard];
  uint8_t analysisPos = 0, synthesisPos = 0;
  Channel() {
    std::memset(analysis, 0, sizeof(analysis));
    std::memset(synthesis, 0, sizeof(synthesis));
    std::memset(guard0, 0xA5, kGuard);
    std::memset(guard1, 0xA5, kGuard);
    std::memset(guard2, 0xA5, kGuard);
  }
  void CopyFrom(const Channel& o) {
    std::memcpy(analysis, o.analysis, sizeof(analysis));
    std::memcpy(synthesis, o.synthesis, sizeof(synthesis));
    analysisPos = o.analysisPos;
    synthesisPos = o.synthesisPos;
  }
  void Randomise(std::mt19937_64& rng, Fill fill) {
    for (int16_t& x : analysis) x = Sample(rng, fill);
    for (int i = 0; i < 2560; i += 4) {
      const int32_t w = Word(rng, fill);
      std::memcpy(synthesis + i, &w, 4);
    }
    // Positions beyond the ring (taken modulo 10) now and then.
    analysisPos = (uint8_t)(rng() % 8 == 0 ? rng() % 256 : rng() % 10);
    synthesisPos = (uint8_t)(rng() % 8 == 0 ? rng() % 256 : rng() % 10);
  }
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (guard0[i] != 0xA5 || guard1[i] != 0xA5 || guard2[i] != 0xA5) return false;
    return true;
  }
};

void ExpectSameState(const Channel& want, const Channel& got) {
  ASSERT_EQ(0, std::memcmp(want.analysis, got.analysis, sizeof(want.analysis))) << "analysis state";
  ASSERT_EQ(0, std::memcmp(want.synthesis, got.synthesis, sizeof(want.synthesis))) << "synthesis state";
  ASSERT_EQ(want.analysisPos, got.analysisPos);
  ASSERT_EQ(want.synthesisPos, got.synthesisPos);
  ASSERT_TRUE(got.GuardsIntact());
}

// A buffer of T with guard elements on both sides.
template <typename T>
struct Guarded {
  static constexpr T kPattern = (T)0x5A5A5A5A;
  std::vector<T> v;
  explicit Guarded(size_t n) : v(n + 2 * kGuard, kPattern) {}
  T* data() { return v.data() + kGuard; }
  const T* data() const { return v.data() + kGuard; }
  size_t size() const { return v.size() - 2 * kGuard; }
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (v[i] != kPattern || v[v.size() - 1 - i] != kPattern) return false;
    return true;
  }
  bool operator==(const Guarded& o) const { return v == o.v; }
};

void FillMatrix(std::mt19937_64& rng, Fill fill, Guarded<int32_t>* m) {
  for (size_t i = 0; i < m->size(); ++i) m->data()[i] = Word(rng, fill);
}

// Each vector table differs from the scalar one in the banks it has variants
// of; the saturating banks are scalar in every table.
TEST(QmfExact, VectorTablesHoldTheirVariants) {
  const QmfKernels* scalar = Scalar();
  EXPECT_EQ(scalar->synthesisComplex, &QmfSynthesisComplex);
  for (const KernelVariant& v : VectorVariants()) {
    const QmfKernels* k = GetQmfKernels(v.features);
    EXPECT_NE(k->analysisComplex, scalar->analysisComplex) << v.name;
    EXPECT_NE(k->analysisReal, scalar->analysisReal) << v.name;
    EXPECT_NE(k->synthesisComplex, scalar->synthesisComplex) << v.name;
    EXPECT_NE(k->synthesisReal64, scalar->synthesisReal64) << v.name;
    EXPECT_NE(k->synthesisReal32, scalar->synthesisReal32) << v.name;
    EXPECT_EQ(k->synthesisComplexSaturating, &QmfSynthesisComplexSaturating) << v.name;
    EXPECT_EQ(k->synthesisReal64Saturating, &QmfSynthesisReal64Saturating) << v.name;
    EXPECT_EQ(k->synthesisReal32Saturating, &QmfSynthesisReal32Saturating) << v.name;
  }
  if (VectorVariants().empty()) GTEST_SKIP() << "no vector variants on this processor";
}

// The vector paths' table layouts hold the very factors of the pair tables.
TEST(QmfExact, SplitTablesMatchPairTables) {
  for (int n = 0; n < 32; ++n) {
    EXPECT_EQ(QmfDct4Cos64[n], QmfDct4Twiddle64[2 * n]) << n;
    EXPECT_EQ(QmfDct4Sin64[n], QmfDct4Twiddle64[2 * n + 1]) << n;
  }
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(QmfFftCos32[k], QmfFftTwiddle32[2 * k]) << k;
    EXPECT_EQ(QmfFftSin32[k], QmfFftTwiddle32[2 * k + 1]) << k;
  }
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(QmfFftCos16[k], QmfFftTwiddle32[4 * k]) << k;
    EXPECT_EQ(QmfFftSin16[k], QmfFftTwiddle32[4 * k + 1]) << k;
  }
}

// ---------------------------------------------------------------- analysis

// Chains of frames through both analysis banks from a random state; input
// samples interleaved with `stride` - 1 other channels' samples.
void RunAnalysisChain(const Pair& v, bool complex, int32_t stride, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Channel want, got;
  want.Randomise(rng, kFills[rng() % 6]);
  got.CopyFrom(want);
  for (int frame = 0; frame < 12; ++frame) {
    const Fill fill = kFills[rng() % 6];
    SCOPED_TRACE(testing::Message() << v.name << (complex ? " complex" : " real") << " stride=" << stride
                                    << " seed=" << seed << " frame=" << frame << " fill=" << (int)fill);
    // Exactly the samples the bank reads (the last at 1023 stride), so that
    // a sanitizer sees any read past them.
    std::vector<int16_t> pcm(1023 * stride + 1);
    for (int16_t& x : pcm) x = Sample(rng, fill);
    Guarded<int32_t> mw(kMatrixWords);
    FillMatrix(rng, Fill::kFullRange, &mw);
    Guarded<int32_t> mg = mw;
    const QmfKernels* k = v.got;
    if (complex) {
      v.ref->analysisComplex(want.analysis, &want.analysisPos, pcm.data(), stride, mw.data(),
                                mw.data() + kQmfImagOffset);
      k->analysisComplex(got.analysis, &got.analysisPos, pcm.data(), stride, mg.data(), mg.data() + kQmfImagOffset);
    } else {
      v.ref->analysisReal(want.analysis, &want.analysisPos, pcm.data(), stride, mw.data());
      k->analysisReal(got.analysis, &got.analysisPos, pcm.data(), stride, mg.data());
    }
    ASSERT_TRUE(mg == mw);
    ASSERT_TRUE(mg.GuardsIntact());
    ExpectSameState(want, got);
  }
}

TEST(QmfExact, AnalysisComplexChains) {
  for (const Pair& v : Pairs())
    for (int32_t stride : {1, 2, 3})
      for (uint64_t seed = 0; seed < 8; ++seed) RunAnalysisChain(v, true, stride, 10 + seed);
}

TEST(QmfExact, AnalysisRealChains) {
  for (const Pair& v : Pairs())
    for (int32_t stride : {1, 2, 3})
      for (uint64_t seed = 0; seed < 8; ++seed) RunAnalysisChain(v, false, stride, 20 + seed);
}

// ---------------------------------------------------------------- complex synthesis

// How the caller lays out the bank's input.
enum class Layout {
  kDriver,     // columns 2..33 of the matrix, base column 0 (the band-replication driver)
  kNoBase,     // the same without a base (null base pointers: the input columns are the base)
  kInPlace,    // the base is the input (the mixed matrix of parametric stereo)
  kSingleSlot  // one slot per call from a stride-1 column, base = input (parametric stereo's right channel)
};
constexpr Layout kLayouts[] = {Layout::kDriver, Layout::kNoBase, Layout::kInPlace, Layout::kSingleSlot};

struct SynthesisCase {
  int32_t bands;
  Layout layout;
  int32_t slots;  // per frame
  int32_t channels;
  bool withFlags;  // random input scaling and band limits per frame, else neither
};

void RunComplexSynthesisChain(const Pair& v, const SynthesisCase& c, uint64_t seed) {
  const QmfKernels* k = v.got;
  std::mt19937_64 rng(seed);
  Channel want, got;
  want.Randomise(rng, kFills[rng() % 6]);
  got.CopyFrom(want);
  for (int frame = 0; frame < 8; ++frame) {
    const Fill fill = kFills[rng() % 6];
    // Every band limit code, invalid ones (taken as no limit) now and then.
    const uint8_t limitCode = (uint8_t)(rng() % 3 == 0 ? 0 : rng() % 12 == 0 ? 9 + rng() % 247 : rng() % 9);
    const uint8_t ps = (uint8_t)(rng() % 2);
    const int32_t shift = c.withFlags && ps ? 2 : 0;
    const int32_t limit = QmfBandLimit(c.withFlags ? limitCode : 0, c.bands);
    SCOPED_TRACE(testing::Message() << v.name << " bands=" << c.bands << " layout=" << (int)c.layout
                                    << " slots=" << c.slots << " channels=" << c.channels
                                    << " withFlags=" << c.withFlags << " seed=" << seed << " frame=" << frame
                                    << " fill=" << (int)fill << " limitCode=" << (int)limitCode << " ps=" << (int)ps);
    const size_t pcmWords = (size_t)c.bands * c.slots * c.channels;
    Guarded<int16_t> pw(pcmWords);
    for (size_t i = 0; i < pcmWords; ++i) pw.data()[i] = (int16_t)rng();
    Guarded<int16_t> pg = pw;

    if (c.layout == Layout::kSingleSlot) {
      for (int32_t l = 0; l < c.slots; ++l) {
        Guarded<int32_t> cw(2 * kQmfRows);
        for (size_t i = 0; i < cw.size(); ++i) cw.data()[i] = Word(rng, fill);
        Guarded<int32_t> cg = cw;
        int16_t* outW = pw.data() + (size_t)l * c.bands * c.channels;
        int16_t* outG = pg.data() + (size_t)l * c.bands * c.channels;
        v.ref->synthesisComplex(want.synthesis, &want.synthesisPos, cw.data(), cw.data() + kQmfRows, 1, 1, c.bands,
                                   shift, limit, cw.data(), cw.data() + kQmfRows, outW, c.channels);
        k->synthesisComplex(got.synthesis, &got.synthesisPos, cg.data(), cg.data() + kQmfRows, 1, 1, c.bands, shift,
                            limit, cg.data(), cg.data() + kQmfRows, outG, c.channels);
        ASSERT_TRUE(cg == cw) << "slot " << l;
        ASSERT_TRUE(cg.GuardsIntact());
      }
    } else {
      Guarded<int32_t> mw(kMatrixWords);
      FillMatrix(rng, fill, &mw);
      Guarded<int32_t> mg = mw;
      auto run = [&](const QmfKernels* kernels, Guarded<int32_t>& m, Channel& ch, int16_t* pcm) {
        int32_t* re = m.data();
        int32_t* im = m.data() + kQmfImagOffset;
        int32_t* in = c.layout == Layout::kInPlace ? re : re + 2;
        int32_t* inIm = c.layout == Layout::kInPlace ? im : im + 2;
        int32_t* base = c.layout == Layout::kNoBase ? nullptr : re;
        int32_t* baseIm = c.layout == Layout::kNoBase ? nullptr : im;
        kernels->synthesisComplex(ch.synthesis, &ch.synthesisPos, in, inIm, kQmfColumns, c.slots, c.bands, shift,
                                  limit, base, baseIm, pcm, c.channels);
      };
      run(v.ref, mw, want, pw.data());
      run(k, mg, got, pg.data());
      ASSERT_TRUE(mg == mw) << "matrix";
      ASSERT_TRUE(mg.GuardsIntact());
    }
    ASSERT_TRUE(pg == pw) << "pcm";
    ASSERT_TRUE(pg.GuardsIntact());
    ExpectSameState(want, got);
  }
}

TEST(QmfExact, SynthesisComplexChains) {
  uint64_t seed = 1000;
  for (const Pair& v : Pairs())
    for (int32_t bands : {64, 32})
      for (Layout layout : kLayouts)
        for (int32_t channels : {1, 2})
          for (bool withFlags : {true, false})
            for (int rep = 0; rep < 3; ++rep) {
              const int32_t slots = layout == Layout::kInPlace && rep == 2 ? 30 : 32;
              RunComplexSynthesisChain(v, {bands, layout, slots, channels, withFlags}, ++seed);
            }
}

// Slot counts that are not a multiple of the vector paths' batch, and three
// interleaved channels.
TEST(QmfExact, SynthesisComplexOddSlotCounts) {
  uint64_t seed = 2000;
  for (const Pair& v : Pairs())
    for (int32_t bands : {64, 32})
      for (int32_t slots : {1, 2, 3, 5, 7, 8, 9, 13, 17, 31})
        for (int32_t channels : {1, 3})
          RunComplexSynthesisChain(v, {bands, slots % 2 ? Layout::kDriver : Layout::kInPlace, slots, channels, true},
                                   ++seed);
}

// ---------------------------------------------------------------- real synthesis

void RunRealSynthesisChain(const Pair& v, int32_t bands, int32_t channels, uint64_t seed) {
  const QmfKernels* k = v.got;
  std::mt19937_64 rng(seed);
  Channel want, got;
  want.Randomise(rng, kFills[rng() % 6]);
  got.CopyFrom(want);
  for (int frame = 0; frame < 10; ++frame) {
    const Fill fill = kFills[rng() % 6];
    SCOPED_TRACE(testing::Message() << v.name << " bands=" << bands << " channels=" << channels << " seed=" << seed
                                    << " frame=" << frame << " fill=" << (int)fill);
    Guarded<int32_t> m(kMatrixWords);
    FillMatrix(rng, fill, &m);
    const size_t pcmWords = (size_t)bands * 32 * channels;
    Guarded<int16_t> pw(pcmWords);
    for (size_t i = 0; i < pcmWords; ++i) pw.data()[i] = (int16_t)rng();
    Guarded<int16_t> pg = pw;
    const Guarded<int32_t> before = m;
    const QmfSynthesisRealFunction ref = bands == 64 ? v.ref->synthesisReal64 : v.ref->synthesisReal32;
    const QmfSynthesisRealFunction vec = bands == 64 ? k->synthesisReal64 : k->synthesisReal32;
    ref(want.synthesis, &want.synthesisPos, m.data(), pw.data(), channels);
    vec(got.synthesis, &got.synthesisPos, m.data(), pg.data(), channels);
    ASSERT_TRUE(m == before) << "the real banks only read the matrix";
    ASSERT_TRUE(pg == pw) << "pcm";
    ASSERT_TRUE(pg.GuardsIntact());
    ExpectSameState(want, got);
  }
}

TEST(QmfExact, SynthesisRealChains) {
  for (const Pair& v : Pairs())
    for (int32_t bands : {64, 32})
      for (int32_t channels : {1, 2, 3})
        for (uint64_t seed = 0; seed < 6; ++seed) RunRealSynthesisChain(v, bands, channels, 3000 + 10 * bands + seed);
}

}  // namespace
