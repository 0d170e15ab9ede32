// The QMF banks of band replication against the plain reference copies in
// qmf_ref.h, bit for bit, for every instruction-set variant this CPU runs:
// chains of frames from random starting states and positions (state
// continuity), inputs over the full range and at the edges of the arithmetic,
// every calling layout the decoder uses (matrix columns from column 2 with the
// base two columns down, the mixed matrix read in place, single-slot calls on
// a stride-1 column), band limits, the parametric-stereo input scaling, odd
// slot counts and interleaved output. Every word of the matrix, the PCM buffer
// (the other channel's interleaved slots included), the state and the
// position is compared; guard words catch writes outside the buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qmf_ref.h"
#include "sbr_types.h"
#include "mdct.h"  // TransformIsa
#include "qmf.h"
#include "qmf_tables.h"

using namespace kvaac;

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

std::vector<TransformIsa> Isas() {
  std::vector<TransformIsa> isas = {TransformIsa::kScalar};
  if (TransformIsaSupported(TransformIsa::kAvx2)) isas.push_back(TransformIsa::kAvx2);
  return isas;
}

const char* Name(TransformIsa isa) { return isa == TransformIsa::kAvx2 ? "avx2" : "scalar"; }

// A channel state with its analysis and synthesis buffers behind it, and
// guard bytes around both buffers.
struct Channel {
  SbrChannelState s;
  uint8_t guard0[kGuard];
  alignas(32) int16_t analysis[320];
  uint8_t guard1[kGuard];
  alignas(32) uint8_t synthesis[2560];
  uint8_t guard2[kGuard];
  Channel() {
    std::memset(this, 0, sizeof(*this));
    std::memset(guard0, 0xA5, kGuard);
    std::memset(guard1, 0xA5, kGuard);
    std::memset(guard2, 0xA5, kGuard);
    s.qmfAnalysisStateOffset = (int32_t)(reinterpret_cast<uint8_t*>(analysis) - reinterpret_cast<uint8_t*>(&s));
    s.qmfSynthesisStateOffset = (int32_t)(synthesis - reinterpret_cast<uint8_t*>(&s));
  }
  Channel(const Channel& o) : Channel() { CopyFrom(o); }
  Channel& operator=(const Channel&) = delete;
  void CopyFrom(const Channel& o) {
    std::memcpy(analysis, o.analysis, sizeof(analysis));
    std::memcpy(synthesis, o.synthesis, sizeof(synthesis));
    s.qmfAnalysisPos = o.s.qmfAnalysisPos;
    s.qmfSynthesisPos = o.s.qmfSynthesisPos;
    s.psPresent = o.s.psPresent;
    s.bandLimitCode = o.s.bandLimitCode;
  }
  void Randomise(std::mt19937_64& rng, Fill fill) {
    for (int16_t& x : analysis) x = Sample(rng, fill);
    for (int i = 0; i < 2560; i += 4) {
      const int32_t w = Word(rng, fill);
      std::memcpy(synthesis + i, &w, 4);
    }
    // Positions beyond the ring (taken modulo 10) now and then.
    s.qmfAnalysisPos = (uint8_t)(rng() % 8 == 0 ? rng() % 256 : rng() % 10);
    s.qmfSynthesisPos = (uint8_t)(rng() % 8 == 0 ? rng() % 256 : rng() % 10);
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
  ASSERT_EQ(want.s.qmfAnalysisPos, got.s.qmfAnalysisPos);
  ASSERT_EQ(want.s.qmfSynthesisPos, got.s.qmfSynthesisPos);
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
void RunAnalysisChain(TransformIsa isa, bool complex, int32_t stride, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Channel want, got;
  want.Randomise(rng, kFills[rng() % 6]);
  got.CopyFrom(want);
  for (int frame = 0; frame < 12; ++frame) {
    const Fill fill = kFills[rng() % 6];
    SCOPED_TRACE(testing::Message() << Name(isa) << (complex ? " complex" : " real") << " stride=" << stride
                                    << " seed=" << seed << " frame=" << frame << " fill=" << (int)fill);
    // Exactly the samples the bank reads (the last at 1023 stride), so that
    // a sanitizer sees any read past them.
    std::vector<int16_t> pcm(1023 * stride + 1);
    for (int16_t& x : pcm) x = Sample(rng, fill);
    Guarded<int32_t> mw(kMatrixWords);
    FillMatrix(rng, Fill::kFullRange, &mw);
    Guarded<int32_t> mg = mw;
    if (complex) {
      qmf_ref::QmfAnalysisComplex(&want.s, pcm.data(), mw.data(), mw.data() + kQmfImagOffset, stride);
      QmfAnalysisComplexIsa(isa, &got.s, pcm.data(), mg.data(), mg.data() + kQmfImagOffset, stride);
    } else {
      qmf_ref::QmfAnalysisReal(&want.s, pcm.data(), mw.data(), stride);
      QmfAnalysisRealIsa(isa, &got.s, pcm.data(), mg.data(), stride);
    }
    ASSERT_TRUE(mg == mw);
    ASSERT_TRUE(mg.GuardsIntact());
    ExpectSameState(want, got);
  }
}

TEST(QmfExact, AnalysisComplexChains) {
  for (TransformIsa isa : Isas())
    for (int32_t stride : {1, 2, 3})
      for (uint64_t seed = 0; seed < 8; ++seed) RunAnalysisChain(isa, true, stride, 10 + seed);
}

TEST(QmfExact, AnalysisRealChains) {
  for (TransformIsa isa : Isas())
    for (int32_t stride : {1, 2, 3})
      for (uint64_t seed = 0; seed < 8; ++seed) RunAnalysisChain(isa, false, stride, 20 + seed);
}

// A missing state buffer leaves everything as it was.
TEST(QmfExact, AnalysisWithoutState) {
  for (TransformIsa isa : Isas()) {
    Channel ch;
    ch.s.qmfAnalysisStateOffset = 0;
    std::vector<int16_t> pcm(1024, 77);
    Guarded<int32_t> m(kMatrixWords), before(kMatrixWords);
    QmfAnalysisComplexIsa(isa, &ch.s, pcm.data(), m.data(), m.data() + kQmfImagOffset, 1);
    QmfAnalysisRealIsa(isa, &ch.s, pcm.data(), m.data(), 1);
    EXPECT_TRUE(m == before) << Name(isa);
  }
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
  bool withChannel;  // a channel state (psPresent, band limit) or null
};

void RunComplexSynthesisChain(TransformIsa isa, const SynthesisCase& c, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Channel want, got;
  want.Randomise(rng, kFills[rng() % 6]);
  got.CopyFrom(want);
  for (int frame = 0; frame < 8; ++frame) {
    const Fill fill = kFills[rng() % 6];
    // Every band limit code, invalid ones (taken as no limit) now and then.
    const uint8_t limitCode = (uint8_t)(rng() % 3 == 0 ? 0 : rng() % 12 == 0 ? 9 + rng() % 247 : rng() % 9);
    const uint8_t ps = (uint8_t)(rng() % 2);
    want.s.bandLimitCode = got.s.bandLimitCode = limitCode;
    want.s.psPresent = got.s.psPresent = ps;
    SCOPED_TRACE(testing::Message() << Name(isa) << " bands=" << c.bands << " layout=" << (int)c.layout
                                    << " slots=" << c.slots << " channels=" << c.channels
                                    << " withChannel=" << c.withChannel << " seed=" << seed << " frame=" << frame
                                    << " fill=" << (int)fill << " limitCode=" << (int)limitCode << " ps=" << (int)ps);
    const SbrChannelState* chWant = c.withChannel ? &want.s : nullptr;
    const SbrChannelState* chGot = c.withChannel ? &got.s : nullptr;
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
        qmf_ref::QmfSynthesisComplex(want.synthesis, cw.data(), cw.data() + kQmfRows, outW, c.channels,
                                     &want.s.qmfSynthesisPos, c.bands, 1, 1, cw.data(), cw.data() + kQmfRows, chWant);
        QmfSynthesisComplexIsa(isa, got.synthesis, cg.data(), cg.data() + kQmfRows, outG, c.channels,
                               &got.s.qmfSynthesisPos, c.bands, 1, 1, cg.data(), cg.data() + kQmfRows, chGot);
        ASSERT_TRUE(cg == cw) << "slot " << l;
        ASSERT_TRUE(cg.GuardsIntact());
      }
    } else {
      Guarded<int32_t> mw(kMatrixWords);
      FillMatrix(rng, fill, &mw);
      Guarded<int32_t> mg = mw;
      auto run = [&](bool ref, Guarded<int32_t>& m, Channel& ch, int16_t* pcm, const SbrChannelState* channel) {
        int32_t* re = m.data();
        int32_t* im = m.data() + kQmfImagOffset;
        int32_t* in = c.layout == Layout::kInPlace ? re : re + 2;
        int32_t* inIm = c.layout == Layout::kInPlace ? im : im + 2;
        int32_t* base = c.layout == Layout::kNoBase ? nullptr : re;
        int32_t* baseIm = c.layout == Layout::kNoBase ? nullptr : im;
        if (ref)
          qmf_ref::QmfSynthesisComplex(ch.synthesis, in, inIm, pcm, c.channels, &ch.s.qmfSynthesisPos, c.bands,
                                       c.slots, kQmfColumns, base, baseIm, channel);
        else
          QmfSynthesisComplexIsa(isa, ch.synthesis, in, inIm, pcm, c.channels, &ch.s.qmfSynthesisPos, c.bands,
                                 c.slots, kQmfColumns, base, baseIm, channel);
      };
      run(true, mw, want, pw.data(), chWant);
      run(false, mg, got, pg.data(), chGot);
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
  for (TransformIsa isa : Isas())
    for (int32_t bands : {64, 32})
      for (Layout layout : kLayouts)
        for (int32_t channels : {1, 2})
          for (bool withChannel : {true, false})
            for (int rep = 0; rep < 3; ++rep) {
              const int32_t slots = layout == Layout::kInPlace && rep == 2 ? 30 : 32;
              RunComplexSynthesisChain(isa, {bands, layout, slots, channels, withChannel}, ++seed);
            }
}

// Slot counts that are not a multiple of the vector paths' batch, and three
// interleaved channels.
TEST(QmfExact, SynthesisComplexOddSlotCounts) {
  uint64_t seed = 2000;
  for (TransformIsa isa : Isas())
    for (int32_t bands : {64, 32})
      for (int32_t slots : {1, 2, 3, 5, 7, 8, 9, 13, 17, 31})
        for (int32_t channels : {1, 3})
          RunComplexSynthesisChain(isa, {bands, slots % 2 ? Layout::kDriver : Layout::kInPlace, slots, channels, true},
                                   ++seed);
}

// ---------------------------------------------------------------- real synthesis

void RunRealSynthesisChain(TransformIsa isa, int32_t bands, int32_t channels, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Channel want, got;
  want.Randomise(rng, kFills[rng() % 6]);
  got.CopyFrom(want);
  for (int frame = 0; frame < 10; ++frame) {
    const Fill fill = kFills[rng() % 6];
    SCOPED_TRACE(testing::Message() << Name(isa) << " bands=" << bands << " channels=" << channels << " seed=" << seed
                                    << " frame=" << frame << " fill=" << (int)fill);
    Guarded<int32_t> m(kMatrixWords);
    FillMatrix(rng, fill, &m);
    const size_t pcmWords = (size_t)bands * 32 * channels;
    Guarded<int16_t> pw(pcmWords);
    for (size_t i = 0; i < pcmWords; ++i) pw.data()[i] = (int16_t)rng();
    Guarded<int16_t> pg = pw;
    const Guarded<int32_t> before = m;
    if (bands == 64) {
      qmf_ref::QmfSynthesisReal64(want.synthesis, m.data(), pw.data(), channels, &want.s.qmfSynthesisPos);
      QmfSynthesisReal64Isa(isa, got.synthesis, m.data(), pg.data(), channels, &got.s.qmfSynthesisPos);
    } else {
      qmf_ref::QmfSynthesisReal32(want.synthesis, m.data(), pw.data(), channels, &want.s.qmfSynthesisPos);
      QmfSynthesisReal32Isa(isa, got.synthesis, m.data(), pg.data(), channels, &got.s.qmfSynthesisPos);
    }
    ASSERT_TRUE(m == before) << "the real banks only read the matrix";
    ASSERT_TRUE(pg == pw) << "pcm";
    ASSERT_TRUE(pg.GuardsIntact());
    ExpectSameState(want, got);
  }
}

TEST(QmfExact, SynthesisRealChains) {
  for (TransformIsa isa : Isas())
    for (int32_t bands : {64, 32})
      for (int32_t channels : {1, 2, 3})
        for (uint64_t seed = 0; seed < 6; ++seed) RunRealSynthesisChain(isa, bands, channels, 3000 + 10 * bands + seed);
}

// ---------------------------------------------------------------- entry points

// The dispatching entry points give the same bits as the reference.
TEST(QmfExact, DefaultEntryPoints) {
  std::mt19937_64 rng(9);
  Channel want, got;
  want.Randomise(rng, Fill::kMixed);
  got.CopyFrom(want);
  want.s.psPresent = got.s.psPresent = 1;
  want.s.bandLimitCode = got.s.bandLimitCode = 3;
  std::vector<int16_t> pcm(2048);
  for (int16_t& x : pcm) x = Sample(rng, Fill::kFullRange);
  Guarded<int32_t> mw(kMatrixWords);
  FillMatrix(rng, Fill::kAudio, &mw);
  Guarded<int32_t> mg = mw;
  std::vector<int16_t> ow(4096, 1), og(4096, 1);

  qmf_ref::QmfAnalysisComplex(&want.s, pcm.data(), mw.data(), mw.data() + kQmfImagOffset, 2);
  QmfAnalysisComplex(&got.s, pcm.data(), mg.data(), mg.data() + kQmfImagOffset, 2);
  qmf_ref::QmfSynthesisComplex(want.synthesis, mw.data() + 2, mw.data() + kQmfImagOffset + 2, ow.data(), 2,
                               &want.s.qmfSynthesisPos, 64, 32, kQmfColumns, mw.data(), mw.data() + kQmfImagOffset,
                               &want.s);
  QmfSynthesisComplex(got.synthesis, mg.data() + 2, mg.data() + kQmfImagOffset + 2, og.data(), 2,
                      &got.s.qmfSynthesisPos, 64, 32, kQmfColumns, mg.data(), mg.data() + kQmfImagOffset, &got.s);
  EXPECT_TRUE(mg == mw);
  EXPECT_EQ(og, ow);
  ExpectSameState(want, got);

  qmf_ref::QmfAnalysisReal(&want.s, pcm.data() + 1, mw.data(), 2);
  QmfAnalysisReal(&got.s, pcm.data() + 1, mg.data(), 2);
  qmf_ref::QmfSynthesisReal64(want.synthesis, mw.data(), ow.data(), 2, &want.s.qmfSynthesisPos);
  QmfSynthesisReal64(got.synthesis, mg.data(), og.data(), 2, &got.s.qmfSynthesisPos);
  qmf_ref::QmfSynthesisReal32(want.synthesis, mw.data(), ow.data() + 1, 2, &want.s.qmfSynthesisPos);
  QmfSynthesisReal32(got.synthesis, mg.data(), og.data() + 1, 2, &got.s.qmfSynthesisPos);
  EXPECT_TRUE(mg == mw);
  EXPECT_EQ(og, ow);
  ExpectSameState(want, got);
}

}  // namespace
