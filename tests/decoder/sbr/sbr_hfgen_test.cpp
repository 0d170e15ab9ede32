// SBR high-frequency generation: chirp factors and aliasing-degree rules from
// tables of cases, the block scale of the covariance on hand-computable
// signals, the covariance-method LPC against a double-precision solution of
// the normal equations on synthetic AR(2) subband signals, the stability
// check, the patch filter against a double model, the filter rows of every
// kernel table against the scalar rows, and the written row and column
// ranges, including damaged tables and borders.
#include "sbr_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_variants.h"


using namespace kvaac;

namespace {

using cd = std::complex<double>;

constexpr int32_t kSentinel = 0x5A5A5A5A;
constexpr double kQ28 = 268435456.0;

// A channel state with its two generator buffers behind it.
struct Channel {
  SbrChannelState s;
  alignas(4) uint8_t prevInvf[8];
  alignas(4) int16_t prevBw[8];
};

struct Patch {
  int start, width;
};

// k0 = f_master[0], kx = f_master[1]; all replicated subbands in noise band 0
// unless set otherwise.
void MakeChannel(Channel* ch, int k0, int kx, int numNoise, std::initializer_list<Patch> patches, bool complexMode) {
  *ch = Channel{};
  ch->s.prevInvfModeOffset = (int32_t)offsetof(Channel, prevInvf);
  ch->s.prevBwOffset = (int32_t)offsetof(Channel, prevBw);
  ch->s.highQuality = complexMode ? 1 : 0;
  ch->s.f_master[0] = (uint8_t)k0;
  ch->s.f_master[1] = (uint8_t)kx;
  ch->s.f_TableHighIndex = 1;
  ch->s.N_Q = (uint8_t)numNoise;
  int i = 0;
  for (const Patch& p : patches) {
    ch->s.patchStartSubband[i] = (uint8_t)p.start;
    ch->s.patchNumSubbands[i] = (uint8_t)p.width;
    ++i;
  }
  ch->s.numPatches = (uint8_t)i;
}

SbrFrameData Frame(int t0, int tEnd, std::initializer_list<int> modes = {3, 3, 3, 3, 3}) {
  SbrFrameData fd{};
  fd.numEnvelopes = 1;
  fd.envelopeBorder[0] = (uint8_t)t0;
  fd.envelopeBorder[1] = (uint8_t)tEnd;
  int i = 0;
  for (int m : modes) fd.invfMode[i++] = (uint8_t)m;
  return fd;
}

struct Matrix {
  std::vector<int32_t> w = std::vector<int32_t>(2 * kQmfImagOffset, 0);
  int32_t* re(int row) { return w.data() + row * kQmfColumns; }
  int32_t* im(int row) { return re(row) + kQmfImagOffset; }
  // Low rows random, rows >= from filled with the sentinel.
  void Fill(std::mt19937& rng, int lowRows, int32_t amplitude, int from) {
    std::uniform_int_distribution<int32_t> d(-amplitude, amplitude);
    for (int r = 0; r < kQmfRows; ++r)
      for (int c = 0; c < kQmfColumns; ++c) {
        re(r)[c] = r < lowRows ? d(rng) : (r >= from ? kSentinel : 0);
        im(r)[c] = r < lowRows ? d(rng) : (r >= from ? kSentinel : 0);
      }
  }
};

void Generate(Channel* ch, const SbrFrameData& fd, Matrix* m, SbrScratch* scratch) {
  SbrHfGenerate(GetSbrKernels(0), &ch->s, &fd, m->w.data(), m->re(SbrKx(&ch->s)), scratch);
}

// ---------------------------------------------------------------------------

TEST(SbrHfGen, SilentLowBandGivesZeroCoefficientsAndCopy) {
  for (bool complexMode : {false, true}) {
    SCOPED_TRACE(complexMode ? "complex" : "real");
    Channel ch;
    MakeChannel(&ch, 16, 20, 1, {{8, 8}}, complexMode);
    Matrix m;
    std::mt19937 rng(1);
    m.Fill(rng, 0, 0, 20);
    SbrScratch scratch;
    std::fill_n(reinterpret_cast<uint8_t*>(&scratch), sizeof(scratch), 0xA5);
    Generate(&ch, Frame(0, 16), &m, &scratch);
    for (int k = 0; k < 32; ++k) {
      EXPECT_EQ(scratch.gen.alpha0Re[k], 0) << k;
      EXPECT_EQ(scratch.gen.alpha0Im[k], 0) << k;
      EXPECT_EQ(scratch.gen.alpha1Re[k], 0) << k;
      EXPECT_EQ(scratch.gen.alpha1Im[k], 0) << k;
      EXPECT_EQ(scratch.gen.reflection[k], 0) << k;
    }
    for (int r = 20; r < 28; ++r)
      for (int c = 2; c < 34; ++c) {
        ASSERT_EQ(m.re(r)[c], 0) << r << "," << c;
        if (complexMode) {
          ASSERT_EQ(m.im(r)[c], 0) << r << "," << c;
        }
      }
  }
}

TEST(SbrHfGen, ZeroChirpCopiesTheSource) {
  // Inverse filtering off after off with no history: bw = 0, so the patch is
  // an exact copy of its source rows, whatever the coefficients.
  for (bool complexMode : {false, true}) {
    SCOPED_TRACE(complexMode ? "complex" : "real");
    Channel ch;
    MakeChannel(&ch, 16, 20, 1, {{5, 10}}, complexMode);
    Matrix m;
    std::mt19937 rng(2);
    m.Fill(rng, 16, 1 << 26, 20);
    SbrScratch scratch{};
    Generate(&ch, Frame(0, 16, {0}), &m, &scratch);
    EXPECT_EQ(scratch.gen.bw[0], 0);
    for (int j = 0; j < 10; ++j)
      for (int c = 2; c < 34; ++c) {
        ASSERT_EQ(m.re(20 + j)[c], m.re(5 + j)[c]) << j << "," << c;
        if (complexMode) {
          ASSERT_EQ(m.im(20 + j)[c], m.im(5 + j)[c]) << j << "," << c;
        }
      }
  }
}

TEST(SbrHfGen, ChirpFactors) {
  struct Case {
    int mode, prevMode, prevBw, bw;
  };
  const Case cases[] = {
      {0, 1, 19660, 19660},  // off right after low: 0.6, not 0
      {0, 0, 0, 0},
      {0, 2, 29491, 7372},   // falling: 0.25 old + 0.75 new
      {0, 0, 2048, 512},     // 512 is kept ...
      {0, 0, 2047, 0},       // ... below it the factor is 0
      {1, 0, 19660, 19660},  // low right after off: 0.6, not 0.75
      {1, 0, 0, 17816},      // rising: 0.90625 new + 0.09375 old
      {1, 1, 24576, 24576},
      {1, 1, 0, 22272},
      {1, 2, 19660, 24115},
      {1, 3, 29491, 25804},  // falling from strong to low
      {2, 0, 0, 26726},
      {2, 3, 32112, 30146},
      {3, 0, 0, 29101},
      {3, 3, 32112, 32112},
      {3, 2, 29491, 31866},
  };
  for (const Case& t : cases) {
    Channel ch;
    MakeChannel(&ch, 16, 20, 5, {}, true);
    SbrFrameData fd = Frame(0, 16, {});
    for (int i = 0; i < 5; ++i) {
      fd.invfMode[i] = (uint8_t)t.mode;
      ch.prevInvf[i] = (uint8_t)t.prevMode;
      ch.prevBw[i] = (int16_t)t.prevBw;
    }
    ch.s.N_Q = 3;
    ch.prevBw[3] = 1234;
    ch.prevInvf[3] = 2;
    SbrScratch scratch{};
    std::fill_n(scratch.gen.bw, 8, -7);
    SbrChirp(&ch.s, &fd, &scratch);
    SCOPED_TRACE(::testing::Message() << "mode " << t.mode << " prev " << t.prevMode << " prevBw " << t.prevBw);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(scratch.gen.bw[i], t.bw);
      EXPECT_EQ(ch.prevBw[i], t.bw);
      EXPECT_EQ(ch.prevInvf[i], t.mode);
    }
    for (int i = 3; i < 8; ++i) EXPECT_EQ(scratch.gen.bw[i], 0) << i;
    EXPECT_EQ(ch.prevBw[3], 1234);  // bands beyond N_Q keep their history
    EXPECT_EQ(ch.prevInvf[3], 2);
  }
}

TEST(SbrHfGen, ChirpSmoothsOverFrames) {
  // Strong inverse filtering held: the factor approaches 0.98 from below and
  // then stays; released to off, it falls by three quarters per frame to 0.
  Channel ch;
  MakeChannel(&ch, 16, 20, 1, {}, true);
  SbrScratch scratch{};
  SbrFrameData strong = Frame(0, 16, {3}), off = Frame(0, 16, {0});
  int prev = 0;
  for (int f = 0; f < 12; ++f) {
    SbrChirp(&ch.s, &strong, &scratch);
    EXPECT_GE(scratch.gen.bw[0], prev);
    EXPECT_LE(scratch.gen.bw[0], 32112);
    prev = scratch.gen.bw[0];
  }
  EXPECT_GE(prev, 32100);
  int frames = 0;
  while (scratch.gen.bw[0] != 0 && frames < 10) {
    SbrChirp(&ch.s, &off, &scratch);
    EXPECT_LE(scratch.gen.bw[0], prev / 4 + 1);
    prev = scratch.gen.bw[0];
    ++frames;
  }
  EXPECT_EQ(frames, 3);  // 32k -> 8k -> 2k -> 502 -> 0
}

TEST(SbrHfGen, ZeroWidthPatchProducesNoRows) {
  Channel ch;
  MakeChannel(&ch, 16, 20, 2, {{3, 0}, {6, 4}, {9, 0}, {2, 3}}, true);
  ch.s.noiseBandOfSubband[0] = 0;
  for (int h = 1; h < 48; ++h) ch.s.noiseBandOfSubband[h] = 1;
  Matrix m;
  std::mt19937 rng(3);
  m.Fill(rng, 16, 1 << 24, 20);
  SbrScratch scratch{};
  // Noise band 0 off (plain copy), band 1 strong: only h = 0 is a copy.
  Generate(&ch, Frame(0, 16, {0, 3}), &m, &scratch);
  EXPECT_EQ(scratch.gen.bw[0], 0);
  EXPECT_GT(scratch.gen.bw[1], 0);
  for (int c = 2; c < 34; ++c) EXPECT_EQ(m.re(20)[c], m.re(6)[c]) << c;  // first produced row from source 6
  const int sources[7] = {6, 7, 8, 9, 2, 3, 4};
  for (int h = 1; h < 7; ++h) {
    int diff = 0;
    for (int c = 2; c < 34; ++c) diff += m.re(20 + h)[c] != m.re(sources[h])[c];
    EXPECT_GT(diff, 0) << "row " << 20 + h << " should be filtered";
  }
  for (int r = 27; r < kQmfRows; ++r)
    for (int c = 0; c < kQmfColumns; ++c) ASSERT_EQ(m.re(r)[c], kSentinel) << r << "," << c;
  // The filtered rows agree with a patch list without the empty entries.
  Matrix m2;
  std::mt19937 rng2(3);
  m2.Fill(rng2, 16, 1 << 24, 20);
  Channel ch2;
  MakeChannel(&ch2, 16, 20, 2, {{6, 4}, {2, 3}}, true);
  std::copy_n(ch.s.noiseBandOfSubband, 48, ch2.s.noiseBandOfSubband);
  Generate(&ch2, Frame(0, 16, {0, 3}), &m2, &scratch);
  EXPECT_EQ(m.w, m2.w);
}

TEST(SbrHfGen, WrittenColumnsFollowBorders) {
  struct Case {
    int numEnv;
    int borders[6];
    int first, end;  // expected written columns [first, end)
  };
  const Case cases[] = {
      {1, {0, 16}, 2, 34},
      {3, {2, 6, 10, 18}, 6, 38},       // VARVAR borders: columns 6..37
      {2, {4, 9, 15}, 10, 32},
      {1, {1, 19}, 4, 40},              // the span reaches the last column
      {1, {0, 200}, 2, 40},             // damaged: clamped to the matrix
      {1, {10, 4}, 0, 0},               // out of order: nothing
      {1, {30, 31}, 0, 0},              // beyond the matrix: nothing
      {1, {7, 7}, 0, 0},                // empty span
      {0, {5, 9}, 0, 0},                // no envelopes: t_E[0] is the last border
      {9, {0, 2, 4, 6, 8, 12}, 2, 26},  // damaged count: borders up to t_E[5]
  };
  for (bool complexMode : {false, true}) {
    for (const Case& t : cases) {
      SCOPED_TRACE(::testing::Message() << (complexMode ? "complex " : "real ") << "case " << (&t - cases));
      Channel ch;
      MakeChannel(&ch, 12, 12, 1, {{2, 9}}, complexMode);
      SbrFrameData fd = Frame(0, 0, {2});
      fd.numEnvelopes = (uint8_t)t.numEnv;
      std::copy_n(t.borders, 6, fd.envelopeBorder);
      Matrix m;
      std::mt19937 rng(4);
      m.Fill(rng, 12, 1 << 20, 12);
      SbrScratch scratch{};
      Generate(&ch, fd, &m, &scratch);
      for (int r = 12; r < kQmfRows; ++r)
        for (int c = 0; c < kQmfColumns; ++c) {
          const bool written = r < 21 && c >= t.first && c < t.end;
          ASSERT_EQ(m.re(r)[c] != kSentinel, written) << r << "," << c;
          if (complexMode) {
            ASSERT_EQ(m.im(r)[c] != kSentinel, written) << r << "," << c;
          }
        }
    }
  }
}

TEST(SbrHfGen, DamagedTablesStayInRange) {
  // Sources beyond the matrix, destinations running past row 63, noise band
  // indices beyond the chirp factors: only rows 60..63 may change.
  for (bool complexMode : {false, true}) {
    SCOPED_TRACE(complexMode ? "complex" : "real");
    Channel ch;
    MakeChannel(&ch, 200, 60, 9, {{250, 2}, {30, 40}, {255, 255}, {0, 255}, {62, 200}}, complexMode);
    ch.s.numPatches = 7;
    std::fill_n(ch.s.noiseBandOfSubband, 48, 200);
    Matrix m;
    std::mt19937 rng(5);
    m.Fill(rng, 60, 1 << 28, 60);
    std::vector<int32_t> before = m.w;
    SbrScratch scratch{};
    SbrFrameData fd = Frame(0, 255, {3, 3, 3, 3, 3});
    fd.numEnvelopes = 255;
    std::fill_n(fd.envelopeBorder + 1, 5, 255);
    Generate(&ch, fd, &m, &scratch);
    for (int r = 0; r < kQmfRows; ++r)
      for (int c = 0; c < kQmfColumns; ++c) {
        if (r >= 62 && r < 64 && c >= 2) continue;  // rows 62, 63 from source rows 30, 31
        ASSERT_EQ(m.re(r)[c], before[r * kQmfColumns + c]) << r << "," << c;
        if (complexMode) {
          ASSERT_EQ(m.im(r)[c], before[kQmfImagOffset + r * kQmfColumns + c]) << r << "," << c;
        }
      }
    EXPECT_NE(m.re(62)[20], kSentinel);
  }
}

TEST(SbrHfGen, RandomStatesTouchOnlyTheReplicatedRows) {
  // Arbitrary tables, borders, histories and extreme samples: rows 64, 65
  // and, in real-valued processing, the imaginary array never change; the
  // sanitizer builds check every access and every shift.
  std::mt19937 rng(13);
  const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1, 0, 1, INT32_MIN + 1, 0x40000000, -0x40000000};
  for (int iter = 0; iter < 1000; ++iter) {
    Channel ch{};
    ch.s.prevInvfModeOffset = (int32_t)offsetof(Channel, prevInvf);
    ch.s.prevBwOffset = (int32_t)offsetof(Channel, prevBw);
    ch.s.highQuality = rng() & 1;
    for (auto& v : ch.s.f_master) v = (uint8_t)(iter & 1 ? rng() % 64 : rng());
    ch.s.f_TableHighIndex = (uint8_t)(iter % 7 == 0 ? rng() : rng() % 48);
    ch.s.N_Q = (uint8_t)(rng() % 9);
    ch.s.numPatches = (uint8_t)(rng() % 8);
    for (auto& v : ch.s.patchStartSubband) v = (uint8_t)(iter & 2 ? rng() % 40 : rng());
    for (auto& v : ch.s.patchNumSubbands) v = (uint8_t)(iter & 2 ? rng() % 20 : rng());
    for (auto& v : ch.s.noiseBandOfSubband) v = (uint8_t)(iter & 4 ? rng() % 5 : rng());
    for (auto& v : ch.prevInvf) v = (uint8_t)rng();
    for (auto& v : ch.prevBw) v = (int16_t)rng();
    SbrFrameData fd{};
    fd.numEnvelopes = (uint8_t)(rng() % 8);
    for (auto& v : fd.envelopeBorder) v = (uint8_t)(iter & 8 ? rng() % 20 : rng());
    for (auto& v : fd.invfMode) v = (uint8_t)(rng() % 5);
    Matrix m;
    for (auto& v : m.w) v = (rng() & 3) == 0 ? extremes[rng() % 8] : (int32_t)rng() >> (rng() % 32);
    const std::vector<int32_t> before = m.w;
    SbrScratch scratch;
    std::fill_n(reinterpret_cast<uint8_t*>(&scratch), sizeof(scratch), (uint8_t)rng());
    const int kx = ch.s.f_TableHighIndex < 48 ? SbrKx(&ch.s) : 0;
    SbrHfGenerate(GetSbrKernels(0), &ch.s, &fd, m.w.data(), m.re(kx), &scratch);
    for (int r = 0; r < kQmfRows; ++r)
      for (int c = 0; c < kQmfColumns; ++c) {
        const int i = r * kQmfColumns + c;
        if (r < kx || r >= 64) {
          ASSERT_EQ(m.w[i], before[i]) << iter << ": " << r << "," << c;
        }
        if (r < kx || r >= 64 || !ch.s.highQuality) {
          ASSERT_EQ(m.w[kQmfImagOffset + i], before[kQmfImagOffset + i]) << iter << ": " << r << "," << c;
        }
      }
    for (int i = 0; i < 8; ++i) ASSERT_GE(scratch.gen.bw[i], 0);
  }
}

// ---------------------------------------------------------------------------
// Covariance and block scale.

TEST(SbrHfGen, CovarianceBlockScaleEdges) {
  struct Case {
    bool complexMode;
    int32_t value;  // every real and imaginary sample
    int32_t phi11;  // expected
  };
  // phi11 = 38 columns x (2 y^2 per part) with y the 16-bit sample.
  const Case cases[] = {
      // Full scale complex: shift 0 saturates the sums, the retry at -5
      // gives y = 1023.
      {true, 0x7FFFFFFF, 38 * 4 * 1023 * 1023},
      // 0x80000000 counts as the largest magnitude; y = -32768 at shift 0
      // saturates, the retry gives -1024.
      {true, INT32_MIN, 38 * 4 * 1024 * 1024},
      // Real-valued: shift n - 3 = -3 from the start, y = -4096, no retry.
      {false, INT32_MIN, 38 * 2 * 4096 * 4096},
      {false, 0x7FFFFFFF, 38 * 2 * 4095 * 4095},
      // Small values: normalised to y in [2^11, 2^12) (real) or [2^10, 2^11).
      {false, 3, 38 * 2 * (3 << 10) * (3 << 10)},
      {true, 3, 38 * 4 * (3 << 9) * (3 << 9)},
      {true, -1, 38 * 4 * 1024 * 1024},  // -1 << 26 >> 16
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(::testing::Message() << (t.complexMode ? "complex " : "real ") << t.value);
    std::vector<int32_t> re(40, t.value), im(40, t.value);
    SbrCovariance cov;
    ComputeSbrCovariance(re.data(), t.complexMode ? im.data() : nullptr, &cov);
    EXPECT_EQ(cov.phi11, t.phi11);
    EXPECT_EQ(cov.phi22, t.phi11);
    EXPECT_EQ(cov.phi01Re, t.phi11);
    EXPECT_EQ(cov.phi12Re, t.phi11);
    EXPECT_EQ(cov.phi01Im, 0);
    EXPECT_EQ(cov.phi12Im, 0);
  }
}

TEST(SbrHfGen, CovarianceMatchesScaledDoubleSums) {
  // phi = 2 * sum(y y*) with y ~ x * 2^(s - 16): the ratio to the double sums
  // of the 32-bit samples is a power of two, equal for all five sums.
  std::mt19937 rng(6);
  for (int iter = 0; iter < 400; ++iter) {
    const bool complexMode = iter & 1;
    const int bits = 8 + iter % 23;
    std::normal_distribution<double> g(0.0, std::ldexp(1.0, bits));
    std::vector<int32_t> re(40), im(40);
    for (int c = 0; c < 40; ++c) {
      re[c] = (int32_t)std::clamp(g(rng), -2.1e9, 2.1e9);
      im[c] = complexMode ? (int32_t)std::clamp(g(rng), -2.1e9, 2.1e9) : 0;
    }
    SbrCovariance cov;
    ComputeSbrCovariance(re.data(), complexMode ? im.data() : nullptr, &cov);
    auto phi = [&](int i, int j) {
      cd s = 0;
      for (int c = 2; c < 40; ++c) s += cd(re[c - i], im[c - i]) * std::conj(cd(re[c - j], im[c - j]));
      return s;
    };
    const double scale = cov.phi11 / phi(1, 1).real();
    const double e = std::log2(scale);
    ASSERT_NEAR(e, std::round(e), 0.01) << iter;
    // Tolerance: the 16-bit samples are floored (under one unit), and stay
    // below 2^12 in magnitude; 38 columns of two products per part.
    const double tol = 38 * 2 * 2 * (2 * 4096.0 + 1);
    auto check = [&](cd expected, int32_t r, int32_t i) {
      EXPECT_NEAR(r, expected.real() * scale, tol) << iter;
      EXPECT_NEAR(i, expected.imag() * scale, tol) << iter;
    };
    check(phi(0, 1), cov.phi01Re, cov.phi01Im);
    check(phi(0, 2), cov.phi02Re, cov.phi02Im);
    check(phi(1, 2), cov.phi12Re, cov.phi12Im);
    check(phi(2, 2), cov.phi22, 0);
  }
}

TEST(SbrHfGen, CovarianceOfEveryTableMatchesPlain) {
  // The exact lag sums (the covariance kernel of the scalar table and of each
  // vector table) against the saturating accumulation on identical copies:
  // noise, tones and AR(2) signals at every block scale, blocks with one
  // outlier, full-scale and extreme words, and inputs placed inside a guard
  // zone that no version may change.
  std::vector<const SbrKernels*> tables = {GetSbrKernels(0)};
  for (const auto& variant : kvaac_test::VectorVariants()) tables.push_back(GetSbrKernels(variant.features));
  std::mt19937 rng(61);
  constexpr int kGuard = 8;
  for (int iter = 0; iter < 6000; ++iter) {
    const bool complexMode = iter & 1;
    const int bits = iter % 33;  // peak magnitude about 2^bits
    const int kind = (iter / 2) % 5;
    std::vector<int32_t> re(40 + 2 * kGuard, kSentinel), im(40 + 2 * kGuard, kSentinel);
    std::normal_distribution<double> g(0.0, std::ldexp(1.0, bits) / 3);
    double p1 = 0, p2 = 0, q1 = 0, q2 = 0;
    const double w = 0.05 + 3.0 * (iter % 97) / 97.0;
    for (int c = 0; c < 40; ++c) {
      double x = g(rng), y = g(rng);
      if (kind == 1) { x = std::ldexp(1.0, bits) * std::cos(w * c); y = std::ldexp(1.0, bits) * std::sin(w * c); }
      if (kind == 2) {  // AR(2) near the unit circle
        x = 1.6 * p1 - 0.81 * p2 + g(rng) / 8; y = 1.6 * q1 - 0.81 * q2 + g(rng) / 8;
        p2 = p1; p1 = x; q2 = q1; q1 = y;
      }
      if (kind == 3 && c != 17) { x /= 4096; y /= 4096; }
      auto word = [](double v) { return (int32_t)std::clamp(v, -2147483648.0, 2147483647.0); };
      re[kGuard + c] = word(x);
      im[kGuard + c] = word(y);
      if (kind == 4) {
        const int32_t edge[] = {INT32_MIN, INT32_MAX, -1, 0, 1, INT32_MIN + 1, -32768 << 16, 0x7FFF << 16};
        re[kGuard + c] = edge[rng() % 8] >> (rng() % 2 ? bits % 32 : 0);
        im[kGuard + c] = edge[rng() % 8] >> (rng() % 2 ? bits % 32 : 0);
      }
    }
    const std::vector<int32_t> re0 = re, im0 = im;
    SbrCovariance plain;
    std::memset(&plain, 0xA5, sizeof plain);
    ComputeSbrCovariancePlain(re0.data() + kGuard, complexMode ? im0.data() + kGuard : nullptr, &plain);
    for (size_t t = 0; t < tables.size(); ++t) {
      SCOPED_TRACE(::testing::Message() << "iter " << iter << " table " << t);
      SbrCovariance fast;
      std::memset(&fast, 0x5A, sizeof fast);
      tables[t]->covariance(re.data() + kGuard, complexMode ? im.data() + kGuard : nullptr, &fast);
      ASSERT_EQ(re, re0);
      ASSERT_EQ(im, im0);
      ASSERT_EQ(fast.phi01Re, plain.phi01Re);
      ASSERT_EQ(fast.phi01Im, plain.phi01Im);
      ASSERT_EQ(fast.phi02Re, plain.phi02Re);
      ASSERT_EQ(fast.phi02Im, plain.phi02Im);
      ASSERT_EQ(fast.phi11, plain.phi11);
      ASSERT_EQ(fast.phi12Re, plain.phi12Re);
      ASSERT_EQ(fast.phi12Im, plain.phi12Im);
      ASSERT_EQ(fast.phi22, plain.phi22);
    }
  }
}

// ---------------------------------------------------------------------------
// Normalised quotient and LPC.

TEST(SbrHfGen, QuotientIsDivisionInQ28) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> any(INT32_MIN + 1, INT32_MAX);
  std::uniform_int_distribution<int> sh(0, 30);
  int tested = 0;
  for (int iter = 0; iter < 200000; ++iter) {
    const int32_t a = any(rng) >> sh(rng);
    const int32_t b = any(rng) >> sh(rng);
    if (b == 0) continue;
    const double q = (double)a / b;
    if (std::fabs(q) >= 7.9) continue;
    const int negate = iter & 1;
    const int32_t r = SbrQuotientQ28(a, b, negate);
    const double want = (negate ? -q : q) * kQ28;
    // DivQ31's Newton step leaves about 2^-28 relative error; the shifts
    // truncate by at most a few units.
    ASSERT_NEAR(r, want, std::fabs(want) * 1e-7 + 8) << a << " / " << b;
    ++tested;
  }
  EXPECT_GT(tested, 100000);
  EXPECT_EQ(SbrQuotientQ28(12345, 0, 0), 0);
  EXPECT_EQ(SbrQuotientQ28(0, 12345, 1), 0);
  EXPECT_EQ(SbrQuotientQ28(1 << 20, 1 << 10, 0), INT32_MAX);  // saturates
  EXPECT_EQ(SbrQuotientQ28(-(1 << 20), 1 << 10, 0), INT32_MIN);
}

struct DoubleLpc {
  cd alpha0, alpha1;
  double reflection;
  bool ok;
};

// Covariance-method solution of the two normal equations in double precision.
DoubleLpc SolveDouble(const std::vector<cd>& x) {
  auto phi = [&](int i, int j) {
    cd s = 0;
    for (int c = 2; c < 40; ++c) s += x[c - i] * std::conj(x[c - j]);
    return s;
  };
  const cd p01 = phi(0, 1), p02 = phi(0, 2), p12 = phi(1, 2);
  const double p11 = phi(1, 1).real(), p22 = phi(2, 2).real();
  const double d = p22 * p11 - std::norm(p12);
  DoubleLpc r{};
  r.ok = d > 1e-3 * p11 * p22 && p11 > 0;
  if (!r.ok) return r;
  r.alpha1 = (p01 * p12 - p02 * p11) / d;
  r.alpha0 = -(p01 + r.alpha1 * std::conj(p12)) / p11;
  r.reflection = std::clamp(-p01.real() / p11, -1.0, 1.0);
  return r;
}

void Ar2Sweep(bool complexMode) {
  std::mt19937 rng(complexMode ? 8 : 9);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  double worstModel = 0, worstTruth = 0;
  int tested = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    // Poles of z^2 + alpha0 z + alpha1: a conjugate pair for real signals,
    // two separate complex poles for complex ones.
    const double rho1 = 0.9 + 0.09 * u(rng), th1 = 0.4 + 2.3 * u(rng);
    cd z1 = std::polar(rho1, th1), z2 = std::conj(z1);
    if (complexMode) z2 = std::polar(0.9 + 0.09 * u(rng), th1 - 0.8 - 2.0 * u(rng));
    const cd alpha0 = -(z1 + z2), alpha1 = z1 * z2;
    const double amp = std::ldexp(1.0, 12 + (int)(15 * u(rng)));
    std::vector<cd> x(40);
    x[0] = amp * cd(g(rng), complexMode ? g(rng) : 0);
    x[1] = amp * cd(g(rng), complexMode ? g(rng) : 0);
    for (int c = 2; c < 40; ++c) {
      const cd e = 0.003 * amp * cd(g(rng), complexMode ? g(rng) : 0);
      x[c] = -alpha0 * x[c - 1] - alpha1 * x[c - 2] + e;
    }
    std::vector<int32_t> re(40), im(40);
    std::vector<cd> xi(40);
    for (int c = 0; c < 40; ++c) {
      re[c] = (int32_t)std::lround(x[c].real());
      im[c] = (int32_t)std::lround(x[c].imag());
      xi[c] = cd(re[c], complexMode ? im[c] : 0);
    }
    const DoubleLpc model = SolveDouble(xi);
    if (!model.ok || std::fabs(model.alpha0.real()) > 3.9 || std::fabs(model.alpha1.real()) > 3.9) continue;
    SbrCovariance cov;
    ComputeSbrCovariance(re.data(), complexMode ? im.data() : nullptr, &cov);
    SbrLpcCoefficients lpc;
    SbrLpcSubband(&cov, complexMode, &lpc);
    const cd a0(lpc.alpha0Re / kQ28, lpc.alpha0Im / kQ28), a1(lpc.alpha1Re / kQ28, lpc.alpha1Im / kQ28);
    const double errModel = std::max(std::abs(a0 - model.alpha0), std::abs(a1 - model.alpha1));
    const double errTruth = std::max(std::abs(a0 - alpha0), std::abs(a1 - alpha1));
    worstModel = std::max(worstModel, errModel);
    worstTruth = std::max(worstTruth, errTruth);
    // The complex samples keep 11 bits after the block scale, the real ones 12.
    ASSERT_LT(errModel, complexMode ? 0.03 : 0.002) << iter;
    ASSERT_LT(errTruth, 0.15) << iter;  // the 0.3% excitation noise over 38 columns
    if (!complexMode) {
      EXPECT_EQ(lpc.alpha0Im, 0);
      EXPECT_EQ(lpc.alpha1Im, 0);
      EXPECT_NEAR(lpc.reflection / 1073741824.0, model.reflection, 0.002) << iter;
    } else {
      EXPECT_EQ(lpc.reflection, 0);
    }
    ++tested;
  }
  EXPECT_GT(tested, 2500);
  ::testing::Test::RecordProperty("worst_vs_model", std::to_string(worstModel));
  ::testing::Test::RecordProperty("worst_vs_truth", std::to_string(worstTruth));
}

TEST(SbrHfGen, LpcRecoversAr2Complex) { Ar2Sweep(true); }
TEST(SbrHfGen, LpcRecoversAr2Real) { Ar2Sweep(false); }

TEST(SbrHfGen, StabilityCheck) {
  // phi12 = 0 decouples the equations: alpha1 = -phi02 / phi22 and
  // alpha0 = -phi01 / phi11 (phi11 = phi22 = X).
  constexpr int32_t X = 1 << 26;
  struct Case {
    double a0Re, a0Im, a1Re, a1Im;
    bool zeroed;
  };
  const Case cases[] = {
      {3.9, 0, 0.5, 0, false},   {4.1, 0, 0.5, 0, true},    {-4.1, 0, 0.5, 0, true},
      {0.5, 0, 4.1, 0, true},    {0.5, 0, -4.1, 0, true},   {-3.9, 0, -3.9, 0, false},
      {0.5, 5.0, 0.5, -5.0, false},  // only the real parts are checked
      {4.5, 1.0, 0.5, 1.0, true},
  };
  for (bool complexMode : {false, true}) {
    for (const Case& t : cases) {
      SCOPED_TRACE(::testing::Message() << (complexMode ? "complex " : "real ") << t.a0Re << " " << t.a1Re);
      SbrCovariance cov{};
      cov.phi11 = cov.phi22 = X;
      cov.phi01Re = (int32_t)std::lround(-t.a0Re * X);
      cov.phi02Re = (int32_t)std::lround(-t.a1Re * X);
      if (complexMode) {
        cov.phi01Im = (int32_t)std::lround(-t.a0Im * X);
        cov.phi02Im = (int32_t)std::lround(-t.a1Im * X);
      }
      SbrLpcCoefficients lpc;
      SbrLpcSubband(&cov, complexMode, &lpc);
      const double im0 = complexMode ? t.a0Im : 0, im1 = complexMode ? t.a1Im : 0;
      if (t.zeroed) {
        EXPECT_EQ(lpc.alpha0Re, 0);
        EXPECT_EQ(lpc.alpha1Re, 0);
        EXPECT_EQ(lpc.alpha0Im, 0);
        EXPECT_EQ(lpc.alpha1Im, 0);
      } else {
        EXPECT_NEAR(lpc.alpha0Re / kQ28, t.a0Re, 1e-6);
        EXPECT_NEAR(lpc.alpha1Re / kQ28, t.a1Re, 1e-6);
        EXPECT_NEAR(lpc.alpha0Im / kQ28, im0, 1e-6);
        EXPECT_NEAR(lpc.alpha1Im / kQ28, im1, 1e-6);
      }
      if (!complexMode) {
        // The reflection coefficient survives the check, limited to +-1.
        EXPECT_NEAR(lpc.reflection / 1073741824.0, std::clamp(t.a0Re, -1.0, 1.0), 1e-6);
      }
    }
  }
}

TEST(SbrHfGen, NegativeDeterminantDividesBySignedValue) {
  // Saturated sums can break Cauchy-Schwarz: d < 0 still yields n / d.
  SbrCovariance cov{};
  cov.phi11 = 1 << 20;
  cov.phi22 = 1 << 20;
  cov.phi12Re = 1 << 21;  // d = 2^9 - 2^11 < 0 in Q31 products
  cov.phi02Re = 1 << 19;
  SbrLpcCoefficients lpc;
  SbrLpcSubband(&cov, 0, &lpc);
  const double p11 = cov.phi11 / 2147483648.0, p22 = p11, p12 = cov.phi12Re / 2147483648.0,
               p02 = cov.phi02Re / 2147483648.0;
  const double d = p22 * p11 - p12 * p12;
  EXPECT_NEAR(lpc.alpha1Re / kQ28, (-p02 * p11) / d, 1e-3);
}

// ---------------------------------------------------------------------------
// Aliasing degree.

TEST(SbrHfGen, AliasDegreeRules) {
  constexpr int32_t P = 1 << 29, N = -(1 << 29);  // +-0.5 in Q30
  constexpr uint32_t kOne = 0x80000000u;
  constexpr uint32_t kHalfSq = 0x80000000u - 0x20000000u;  // 1 - 0.25 = 0.75
  struct Case {
    std::vector<int32_t> r;  // r[0..k0-1]
    std::vector<uint32_t> deg;  // expected deg[1..k0-1]
  };
  const Case cases[] = {
      // even k = 4, r[4] < 0 and r[3] < 0: 1.0; r[2] > 0 also sets deg[3]
      {{0, 0, P, N, N}, {0, 0, kHalfSq, kOne}},
      {{0, 0, N, N, N}, {0, 0, 0, kOne}},
      // even k = 4, r[3] >= 0 and r[2] > 0: deg[4] = 1 - r[3]^2 (k = 3 odd: both positive)
      {{0, 0, P, P, N}, {0, 0, kOne, kHalfSq}},
      // odd k = 3, r[3] > 0 and r[2] > 0: 1.0; r[1] < 0 also sets deg[2]
      {{0, N, P, P}, {0, kHalfSq, kOne}},
      // odd k = 3, r[2] <= 0 and r[1] < 0: deg[3] = 1 - r[2]^2
      {{0, N, 0, P}, {0, 0, kOne}},
      {{0, N, N, P}, {0, kOne, kHalfSq}},
      // the sign pattern does not match the parity: nothing
      {{0, 0, N, P, P}, {0, 0, 0, 0}},
      {{0, N, P, N, P, N}, {0, 0, 0, 0, 0}},
      // r[0] is forced to 0, so k = 2 never sees r[k-2] > 0
      {{P, 0, N}, {0, 0}},
      // a full-scale reflection coefficient gives degree 0
      {{0, 0, 1 << 30, 1 << 30, -(1 << 30), -(1 << 30)}, {0, 0, kOne, 0, 0}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&t - cases));
    SbrScratch scratch{};
    std::fill_n(scratch.gen.deg, 32, 0xDEADBEEFu);
    for (size_t k = 0; k < t.r.size(); ++k) scratch.gen.reflection[k] = t.r[k];
    SbrAliasDegree(&scratch, (int32_t)t.r.size());
    EXPECT_EQ(scratch.gen.reflection[0], 0);
    for (size_t k = 1; k < t.r.size(); ++k) EXPECT_EQ(scratch.gen.deg[k], t.deg[k - 1]) << "k " << k;
  }
}

// ---------------------------------------------------------------------------
// Patch filter against a double model, and the patched aliasing degree.

void FilterSweep(bool complexMode) {
  std::mt19937 rng(complexMode ? 10 : 11);
  double worst = 0;
  for (int iter = 0; iter < 60; ++iter) {
    Channel ch;
    // k0 = 20, kx = 24, three patches of the low band.
    MakeChannel(&ch, 20, 24, 3, {{4, 12}, {8, 11}, {13, 6}}, complexMode);
    for (int h = 0; h < 48; ++h) ch.s.noiseBandOfSubband[h] = (uint8_t)(h < 10 ? 0 : h < 20 ? 1 : 2);
    const int amplitudeBits = 8 + iter % 17;
    Matrix m;
    // Low band: AR-ish rows so that the coefficients are non-trivial.
    std::normal_distribution<double> g(0.0, std::ldexp(1.0, amplitudeBits));
    std::uniform_real_distribution<double> u(-0.9, 0.9);
    for (int r = 0; r < kQmfRows; ++r)
      for (int c = 0; c < kQmfColumns; ++c) m.re(r)[c] = m.im(r)[c] = r < 20 ? 0 : kSentinel;
    for (int r = 0; r < 20; ++r) {
      const cd a = cd(u(rng), complexMode ? u(rng) : 0);
      cd prev = 0;
      for (int c = 0; c < kQmfColumns; ++c) {
        prev = a * prev + cd(g(rng), complexMode ? g(rng) : 0);
        m.re(r)[c] = (int32_t)std::clamp(prev.real(), -2e9, 2e9);
        if (complexMode) m.im(r)[c] = (int32_t)std::clamp(prev.imag(), -2e9, 2e9);
      }
    }
    for (int i = 0; i < 5; ++i) {
      ch.prevInvf[i] = (uint8_t)(rng() & 3);
      ch.prevBw[i] = (int16_t)(rng() % 32113);
    }
    const std::vector<int32_t> low = m.w;
    SbrFrameData fd = Frame(1, 15, {(int)(rng() & 3), (int)(rng() & 3), (int)(rng() & 3)});
    SbrScratch scratch{};
    Generate(&ch, fd, &m, &scratch);
    const auto& gen = scratch.gen;
    const int src[29] = {4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 8,  9, 10,
                         11, 12, 13, 14, 15, 16, 17, 18, 13, 14, 15, 16, 17, 18};
    for (int h = 0; h < 29; ++h) {
      const int p = src[h];
      const double b = gen.bw[ch.s.noiseBandOfSubband[h]] / 32768.0;
      const cd a0 = cd(gen.alpha0Re[p], gen.alpha0Im[p]) / kQ28 * b;
      const cd a1 = cd(gen.alpha1Re[p], gen.alpha1Im[p]) / kQ28 * b * b;
      auto x = [&](int c) {
        return cd(low[p * kQmfColumns + c], complexMode ? low[kQmfImagOffset + p * kQmfColumns + c] : 0);
      };
      for (int c = 0; c < kQmfColumns; ++c) {
        const int32_t outRe = m.re(24 + h)[c], outIm = m.im(24 + h)[c];
        if (c < 4 || c >= 32) {
          ASSERT_EQ(outRe, kSentinel);
          ASSERT_EQ(outIm, kSentinel);
          continue;
        }
        const cd want = x(c) + a0 * x(c - 1) + a1 * x(c - 2);
        // The 16-bit factors hold each coefficient to one unit of Q12
        // (2^-12 of the sample); each product by a factor truncates by less
        // than 1.5 units before the sum is scaled by 8.
        const double tol = std::ldexp(1.0, -12) * 1.001 *
                               (std::abs(x(c - 1).real()) + std::abs(x(c - 1).imag()) + std::abs(x(c - 2).real()) +
                                std::abs(x(c - 2).imag())) +
                           8 * 1.5 * (complexMode ? 4 : 2) + 1;
        worst = std::max(worst, std::abs(outRe - want.real()) / tol);
        ASSERT_NEAR(outRe, want.real(), tol) << h << "," << c;
        if (complexMode) {
          ASSERT_NEAR(outIm, want.imag(), tol) << h << "," << c;
        } else {
          ASSERT_EQ(outIm, kSentinel);  // real-valued processing leaves the imaginary array alone
        }
      }
      if (!complexMode) {
        const bool first = h == 0 || h == 12 || h == 23;
        EXPECT_EQ(scratch.patchedDeg[24 + h], first ? 0u : gen.deg[p]) << h;
      }
    }
    for (int r = 24 + 29; r < kQmfRows; ++r)
      for (int c = 0; c < kQmfColumns; ++c) ASSERT_EQ(m.re(r)[c], kSentinel);
    if (!complexMode) {
      for (int k = 0; k < 24; ++k) EXPECT_EQ(scratch.patchedDeg[k], 0u) << k;
      for (int k = 24 + 29; k < 64; ++k) EXPECT_EQ(scratch.patchedDeg[k], 0u) << k;
    }
  }
  ::testing::Test::RecordProperty("worst_error_over_bound", std::to_string(worst));
}

TEST(SbrHfGen, FilterMatchesModelComplex) { FilterSweep(true); }
TEST(SbrHfGen, FilterMatchesModelReal) { FilterSweep(false); }

// The filter rows of each vector table against the scalar rows, on copies of
// a matrix-like block with guard words: every span [first, end) of a row,
// the source a different row or the destination itself, samples from the
// decoder's range to full scale and the edges, coefficients over the whole
// 16-bit range and beyond it (only their low 16 bits count).
TEST(SbrHfGen, FilterRowsOfEveryTableMatchScalar) {
  const std::vector<kvaac_test::KernelVariant> variants = kvaac_test::VectorVariants();
  if (variants.empty()) GTEST_SKIP() << "no vector variant on this processor";
  constexpr int32_t kGuard = 16, kRows = 3, kWords = kRows * kQmfColumns;
  constexpr int32_t kEdges[] = {0, 1, -1, 0x7FFF, -0x8000, 0x10000, INT32_MAX, INT32_MIN, 0x40000000, -0x3FFFFFFF};
  std::mt19937_64 rng(15);
  for (const auto& variant : variants) {
    const SbrKernels* vector = GetSbrKernels(variant.features);
    for (int iter = 0; iter < 6000; ++iter) {
      const int fill = iter % 3;
      auto word = [&]() -> int32_t {
        const int32_t full = (int32_t)(uint32_t)rng();
        if (fill == 0) return full >> (6 + rng() % 20);
        if (fill == 1) return full;
        return rng() % 2 ? full : kEdges[rng() % 10];
      };
      auto factor = [&]() -> int32_t {
        if (rng() % 8 == 0) return (int32_t)(uint32_t)rng();  // beyond 16 bits
        constexpr int32_t kFactorEdges[] = {0, 1, -1, 32767, -32768, 16384, -16384};
        return rng() % 4 == 0 ? kFactorEdges[rng() % 7] : (int32_t)(int16_t)rng();
      };
      std::vector<int32_t> block(2 * kWords + 2 * kGuard);  // real rows, imaginary rows, guards around both
      for (int32_t& w : block) w = word();
      const int32_t first = 2 + (int32_t)(rng() % (kQmfColumns - 1));
      const int32_t end = first + (int32_t)(rng() % (kQmfColumns + 1 - first));
      const int32_t srcRow = (int32_t)(rng() % kRows), dstRow = rng() % 3 == 0 ? srcRow : (int32_t)(rng() % kRows);
      const int32_t eR = factor(), eI = factor(), gR = factor(), gI = factor();
      SCOPED_TRACE(::testing::Message() << variant.name << " iter " << iter << " [" << first << ", " << end << ") rows "
                                        << srcRow << " -> " << dstRow);
      std::vector<int32_t> want = block, got = block;
      auto run = [&](const SbrKernels* k, std::vector<int32_t>& b, bool complex) {
        int32_t* re = b.data() + kGuard;
        int32_t* im = re + kWords;
        if (complex) {
          k->hfFilterComplex(re + srcRow * kQmfColumns, im + srcRow * kQmfColumns, re + dstRow * kQmfColumns,
                             im + dstRow * kQmfColumns, first, end, eR, eI, gR, gI);
        } else {
          k->hfFilterReal(re + srcRow * kQmfColumns, re + dstRow * kQmfColumns, first, end, eR, gR);
        }
      };
      for (bool complex : {true, false}) {
        run(GetSbrKernels(0), want, complex);
        run(vector, got, complex);
        ASSERT_EQ(want, got) << (complex ? "complex" : "real");
      }
    }
  }
}

// The scalar filter rows against their running-tap form (each column's two
// previous source samples carried along, so a row filters in place): spans
// of every length up to beyond a matrix row, in place or into another row,
// samples and factors from the decoder's range to the edges.
void FilterComplexRunning(const int32_t* srcRe, const int32_t* srcIm, int32_t* dstRe, int32_t* dstIm, int32_t first,
                          int32_t end, int32_t eR, int32_t eI, int32_t gR, int32_t gI) {
  int32_t r2 = srcRe[first - 2], r1 = srcRe[first - 1], i2 = srcIm[first - 2], i1 = srcIm[first - 1];
  for (int32_t c = first; c < end; ++c) {
    const int32_t r0 = srcRe[c], i0 = srcIm[c];
    const int32_t sr = WrapSub(WrapAdd(WrapSub(MulQ15x16(r1, eR), MulQ15x16(i1, eI)), MulQ15x16(r2, gR)), MulQ15x16(i2, gI));
    const int32_t si = WrapAdd(WrapAdd(WrapAdd(MulQ15x16(i1, eR), MulQ15x16(r1, eI)), MulQ15x16(i2, gR)), MulQ15x16(r2, gI));
    dstRe[c] = WrapAdd(r0, WrapShl(sr, 3));
    dstIm[c] = WrapAdd(i0, WrapShl(si, 3));
    r2 = r1, r1 = r0, i2 = i1, i1 = i0;
  }
}

void FilterRealRunning(const int32_t* src, int32_t* dst, int32_t first, int32_t end, int32_t e, int32_t g) {
  int32_t x2 = src[first - 2], x1 = src[first - 1];
  for (int32_t c = first; c < end; ++c) {
    const int32_t x0 = src[c];
    dst[c] = WrapAdd(WrapAdd(x0, WrapShl(MulQ15x16(x2, g), 3)), WrapShl(MulQ15x16(x1, e), 3));
    x2 = x1, x1 = x0;
  }
}

TEST(SbrHfGen, FilterRowsMatchRunningTaps) {
  constexpr int32_t kCols = 100, kWords = 2 * kCols;  // two rows: longer spans than a matrix row
  constexpr int32_t kEdges[] = {0, 1, -1, 0x7FFF, -0x8000, 0x10000, INT32_MAX, INT32_MIN, 0x40000000, -0x3FFFFFFF};
  const SbrKernels* plain = GetSbrKernels(0);
  std::mt19937_64 rng(16);
  for (int iter = 0; iter < 6000; ++iter) {
    const int fill = iter % 3;
    auto word = [&]() -> int32_t {
      const int32_t full = (int32_t)(uint32_t)rng();
      if (fill == 0) return full >> (6 + rng() % 20);
      return fill == 1 || rng() % 2 ? full : kEdges[rng() % 10];
    };
    auto factor = [&]() -> int32_t {
      constexpr int32_t kFactorEdges[] = {0, 1, -1, 32767, -32768, 16384, -16384};
      if (rng() % 8 == 0) return (int32_t)(uint32_t)rng();
      return rng() % 4 == 0 ? kFactorEdges[rng() % 7] : (int32_t)(int16_t)rng();
    };
    std::vector<int32_t> block(2 * kWords);  // real rows, then imaginary rows
    for (int32_t& w : block) w = word();
    const int32_t maxSpan = iter % 10 == 0 ? kCols - 2 : kQmfColumns - 2;
    const int32_t first = 2 + (int32_t)(rng() % maxSpan);
    const int32_t end = first + (int32_t)(rng() % (maxSpan + 3 - first));
    const int32_t srcRow = (int32_t)(rng() % 2), dstRow = rng() % 2 ? srcRow : 1 - srcRow;
    const int32_t eR = factor(), eI = factor(), gR = factor(), gI = factor();
    SCOPED_TRACE(::testing::Message() << "iter " << iter << " [" << first << ", " << end << ") " << srcRow << " -> "
                                      << dstRow);
    for (bool complex : {true, false}) {
      std::vector<int32_t> want = block, got = block;
      int32_t* w = want.data();
      int32_t* g = got.data();
      const int32_t s = srcRow * kCols, d = dstRow * kCols;
      if (complex) {
        FilterComplexRunning(w + s, w + kWords + s, w + d, w + kWords + d, first, end, eR, eI, gR, gI);
        plain->hfFilterComplex(g + s, g + kWords + s, g + d, g + kWords + d, first, end, eR, eI, gR, gI);
      } else {
        FilterRealRunning(w + s, w + d, first, end, eR, gR);
        plain->hfFilterReal(g + s, g + d, first, end, eR, gR);
      }
      ASSERT_EQ(want, got) << (complex ? "complex" : "real");
    }
  }
}

}  // namespace
