// Hybrid analysis of parametric stereo: the coefficient tables as quoted,
// steady-state gains of the two-band filters, the impulse response of QMF
// band 2, the zero history after a reset, and a sweep of random frames
// against a double-precision model of the standard's 13-tap filters.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "ps_layer.h"
#include "ps_test_util.h"
#include "sbr_layer.h"

using namespace kvaac;

namespace {

using cd = std::complex<double>;
using ps_test::State;

constexpr int kSlots = 32;

struct Matrix {
  std::vector<int32_t> m = std::vector<int32_t>(2 * kQmfImagOffset, 0);
  int32_t& re(int row, int col) { return m[row * kQmfColumns + col]; }
  int32_t& im(int row, int col) { return m[kQmfImagOffset + row * kQmfColumns + col]; }
};

struct Hybrid {
  std::vector<int32_t> h = std::vector<int32_t>(2 * 10 * kSlots, 0);
  int32_t re(int band, int slot) const { return h[band * kSlots + slot]; }
  int32_t im(int band, int slot) const { return h[10 * kSlots + band * kSlots + slot]; }
};

void Analyse(State* s, Matrix* m, Hybrid* out) {
  std::vector<int32_t> scratch(88, 0x5A5A5A5A);
  HybridAnalysis(GetPsKernels(0), s->p.get(), m->m.data(), out->h.data(), scratch.data());
}

// The standard's prototypes, taps 0..12.
double G8(int t) {
  static const double g[7] = {0.00746082949812,
                              0.02270420949825,
                              0.04546865930473,
                              0.07266113929591,
                              0.09885108575264,
                              0.11793710567217,
                              0.125};
  return g[t <= 6 ? t : 12 - t];
}
double G2(int t) {
  static const double g[7] = {0, 0.01899487526049, 0, -0.07293139167538, 0, 0.30596630545168, 0.5};
  return g[t <= 6 ? t : 12 - t];
}

// Filter of hybrid band j at tap t (output = sum of h(t) s[n + t]).
cd Filter(int j, int t) {
  const double pi = 3.14159265358979323846;
  auto h8 = [&](int q) { return G8(t) * std::exp(cd(0, -pi * (q + 0.5) * (t - 6) / 4)); };
  switch (j) {
    case 0:
      return h8(6);
    case 1:
      return h8(7);
    case 2:
      return h8(0);
    case 3:
      return h8(1);
    case 4:
      return h8(2) + h8(5);
    case 5:
      return h8(3) + h8(4);
    case 7:
    case 8:
      return G2(t);
    default:
      return G2(t) * (t % 2 ? -1.0 : 1.0);  // 6, 9
  }
}

int QmfBandOf(int j) { return j < 6 ? 0 : (j < 8 ? 1 : 2); }

// HybridReal as a per-slot loop of the saturating primitives.
void HybridRealPerSlot(const int32_t* seq, const int16_t* w, int32_t* outRe, int32_t* outIm) {
  for (int32_t part = 0; part < 2; ++part) {
    const int32_t* s = seq + part * 44;
    for (int32_t n = 0; n < kSlots; ++n) {
      int32_t sum = 0;
      for (int32_t t : {1, 3, 5, 6}) sum = AddSat32(sum, FastMulQ15x16(AddSat32(s[n + 12 - t], s[n + t]), w[t]) >> 1);
      (part == 0 ? outRe : outIm)[n] = sum;
    }
  }
}

// The slot-parallel filters against the per-output loops on identical
// sequences: noise and tones from silence to full scale, runs of the
// extreme words that saturate the pair sums and the taps, the real filter
// with both tap sets and random and extreme taps, and guard words after the
// output rows.
TEST(PsHybrid, FiltersMatchPlainLoops) {
  std::mt19937 rng(23);
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<int32_t> seq(88);
    const int bits = 1 + iter % 32;
    for (int32_t& x : seq) {
      x = (int32_t)((rng() >> (32 - bits)) - (1u << (bits - 1)));
      if (iter % 5 == 4 && rng() % 3 == 0) x = rng() % 2 ? INT32_MIN : INT32_MAX;
      if (iter % 7 == 6) x = (int32_t)(std::cos(0.37 * (&x - seq.data()) + iter) * 2147483647.0);
    }
    std::vector<int32_t> re(6 * kSlots + 4, 0x5A5A5A5A), im(6 * kSlots + 4, 0x5A5A5A5A);
    std::vector<int32_t> re2 = re, im2 = im;
    HybridComplex(seq.data(), re.data(), im.data());
    HybridComplexPlain(seq.data(), re2.data(), im2.data());
    ASSERT_EQ(re, re2) << iter;
    ASSERT_EQ(im, im2) << iter;
    int16_t taps[7];
    const int16_t edges[] = {0, 1, -1, INT16_MAX, INT16_MIN};
    for (int16_t& t : taps) t = iter % 3 ? (int16_t)rng() : edges[rng() % 5];
    for (const int16_t* w : {PsHybridRealA, PsHybridRealB, (const int16_t*)taps}) {
      HybridReal(seq.data(), w, re.data(), im.data());
      HybridRealPerSlot(seq.data(), w, re2.data(), im2.data());
      ASSERT_EQ(re, re2) << iter;
      ASSERT_EQ(im, im2) << iter;
    }
  }
}

TEST(PsHybrid, CoefficientTablesAsQuoted) {
  const int16_t cx[6][7][2] = {
      {{346, 346}, {1375, -569}, {0, -2980}, {-4399, -1822}, {-4581, 4581}, {2958, 7141}, {4096, 0}},
      {{-346, 346}, {-569, 1375}, {0, 2980}, {1822, 4399}, {4581, 4581}, {7141, 2958}, {4096, 0}},
      {{-346, -346}, {-569, -1375}, {0, -2980}, {1822, -4399}, {4581, -4581}, {7141, -2958}, {4096, 0}},
      {{346, -346}, {1375, 569}, {0, 2980}, {-4399, 1822}, {-4581, -4581}, {2958, -7141}, {4096, 0}},
      {{691, 0}, {-2749, 0}, {0, 0}, {8799, 0}, {-9162, 0}, {-5916, 0}, {8192, 0}},
      {{-691, 0}, {1139, 0}, {0, 0}, {-3645, 0}, {9162, 0}, {-14282, 0}, {8192, 0}},
  };
  const int16_t a[7] = {0, 1245, 0, -4780, 0, 20052, 16384};
  const int16_t b[7] = {0, -1245, 0, 4780, 0, -20052, 16384};
  for (int j = 0; j < 6; ++j) {
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(PsHybridComplex[j][i][0], cx[j][i][0]) << j << " " << i;
      EXPECT_EQ(PsHybridComplex[j][i][1], cx[j][i][1]) << j << " " << i;
      // The prototype filter at t = 12 - i, 65536 (centre 32768) per unit.
      const cd h = Filter(j, 12 - i) * (i == 6 ? 32768.0 : 65536.0);
      EXPECT_NEAR(cx[j][i][0], h.real(), 0.5) << j << " " << i;
      EXPECT_NEAR(cx[j][i][1], h.imag(), 0.5) << j << " " << i;
    }
  }
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(PsHybridRealA[i], a[i]);
    EXPECT_EQ(PsHybridRealB[i], b[i]);
    EXPECT_NEAR(a[i], Filter(7, 12 - i).real() * (i == 6 ? 32768.0 : 65536.0), 0.5);
  }
}

TEST(PsHybrid, ConstantBandOneInSteadyState) {
  State s;
  PsReset(s.bytes(), 44100);
  const int32_t x = 1 << 24, y = -(3 << 22);
  Matrix m;
  for (int c = 0; c < kQmfColumns; ++c) m.re(1, c) = x, m.im(1, c) = y;
  Hybrid h;
  Analyse(&s, &m, &h);  // settles the history
  Analyse(&s, &m, &h);
  const double gainA = (2 * 1245 - 2 * 4780 + 2 * 20052 + 2 * 16384) / 65536.0;   // 1.004
  const double gainB = (-2 * 1245 + 2 * 4780 - 2 * 20052 + 2 * 16384) / 65536.0;  // -0.004
  for (int n = 0; n < kSlots; ++n) {
    EXPECT_NEAR(h.re(7, n), x * gainA, 4) << n;
    EXPECT_NEAR(h.im(7, n), y * gainA, 4) << n;
    EXPECT_NEAR(h.re(6, n), x * gainB, 4) << n;
    EXPECT_NEAR(h.im(6, n), y * gainB, 4) << n;
    for (int j : {0, 1, 2, 3, 4, 5, 8, 9}) {
      EXPECT_EQ(h.re(j, n), 0);
      EXPECT_EQ(h.im(j, n), 0);
    }
  }
  EXPECT_NEAR(gainA, 1.004, 0.0005);
  EXPECT_NEAR(gainB, -0.004, 0.0005);
}

TEST(PsHybrid, ImpulseInBandTwo) {
  for (int col : {8, 20, 33}) {
    SCOPED_TRACE(col);
    State s;
    PsReset(s.bytes(), 48000);
    const int32_t x = 1 << 22;
    Matrix m;
    m.re(2, col) = x;
    Hybrid h;
    Analyse(&s, &m, &h);
    const int centre = col - 2;
    for (int n = 0; n < kSlots; ++n) {
      const int d = n - centre;
      const int32_t a = h.re(8, n), b = h.re(9, n);
      EXPECT_EQ(h.im(8, n), 0);
      EXPECT_EQ(h.im(9, n), 0);
      if (d == 0) {
        EXPECT_EQ(a, x / 2);  // centre tap: half the impulse in both bands
        EXPECT_EQ(b, x / 2);
      } else if (std::abs(d) == 1 || std::abs(d) == 3 || std::abs(d) == 5) {
        EXPECT_NE(a, 0) << n;
        EXPECT_EQ(a, -b) << n;
        EXPECT_EQ(a, x / 65536 * PsHybridRealA[6 - std::abs(d)]) << n;  // the 16-bit tap, exactly
        EXPECT_NEAR(a, x * G2(6 + d), x / 65536.0) << n;
      } else {
        EXPECT_EQ(a, 0) << n;
        EXPECT_EQ(b, 0) << n;
      }
    }
  }
}

// Frames of a continuous random signal in QMF bands 0..2 through the bank
// and through a double model; the first frame sees the zero history.
TEST(PsHybrid, RandomFramesAgainstDoubleModel) {
  std::mt19937 rng(17);
  State s;
  PsReset(s.bytes(), 44100);
  const int frames = 6;
  // Samples t = -8 .. 32 * frames - 1 of each band; the first eight are the
  // zero history of columns 0..7 after a reset.
  std::vector<cd> x[3];
  for (int k = 0; k < 3; ++k) {
    x[k].assign(8 + 32 * frames, cd(0, 0));
    for (int t = 8; t < (int)x[k].size(); ++t) {
      const int amp = (t / 40) % 3 == 0 ? 1 << 24 : 1 << 18;
      x[k][t] = cd((int32_t)(rng() % (2 * amp)) - amp, (int32_t)(rng() % (2 * amp)) - amp);
    }
  }
  auto sample = [&](int k, int t) { return t + 8 < 0 ? cd(0, 0) : x[k][t + 8]; };
  double worst = 0;
  for (int f = 0; f < frames; ++f) {
    Matrix m;
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < kQmfColumns; ++c) {
        const cd v = sample(k, 32 * f + c - 8);
        m.re(k, c) = (int32_t)v.real();
        m.im(k, c) = (int32_t)v.imag();
      }
    }
    Hybrid h;
    Analyse(&s, &m, &h);
    for (int j = 0; j < 10; ++j) {
      const int k = QmfBandOf(j);
      for (int n = 0; n < kSlots; ++n) {
        cd want(0, 0);
        for (int t = 0; t <= 12; ++t) {
          const cd v = sample(k, 32 * f + n + t - 12);  // s[n + t]
          const cd c = Filter(j, t);
          want += j < 6 ? c * v : cd(c.real() * v.real(), c.real() * v.imag());
        }
        const double e = std::max(std::abs(h.re(j, n) - want.real()), std::abs(h.im(j, n) - want.imag()));
        worst = std::max(worst, e);
        ASSERT_LT(e, 3000.0) << "frame " << f << " band " << j << " slot " << n;
      }
    }
    // The history keeps columns 28..31.
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s->hybridHistory[k][i][0], m.re(k, 28 + i));
        EXPECT_EQ(s->hybridHistory[k][i][1], m.im(k, 28 + i));
      }
    }
  }
  RecordProperty("worst_error", std::to_string(worst));
}

TEST(PsHybrid, FirstFrameAfterResetUsesZeroHistory) {
  State s;
  PsReset(s.bytes(), 44100);
  // A previous frame leaves history; the reset clears it again.
  Matrix m;
  for (int c = 0; c < kQmfColumns; ++c) m.re(0, c) = m.im(0, c) = 1 << 23;
  Hybrid h;
  Analyse(&s, &m, &h);
  PsReset(s.bytes(), 44100);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s->hybridHistory[k][i][0] | s->hybridHistory[k][i][1], 0);
  // An input only in column 0 (s[4]) reaches slots 0..4 of band 0 (taps 4..0);
  // with zero history nothing else contributes.
  Matrix one;
  one.re(0, 0) = 1 << 22;
  Analyse(&s, &one, &h);
  for (int j = 0; j < 6; ++j) {
    for (int n = 0; n < kSlots; ++n) {
      // Tap t = 4 - n is the conjugate of the stored pair i = t; 2^22 / 65536 = 64.
      const int32_t wantRe = n <= 4 ? 64 * PsHybridComplex[j][4 - n][0] : 0;
      const int32_t wantIm = n <= 4 ? -64 * PsHybridComplex[j][4 - n][1] : 0;
      EXPECT_EQ(h.re(j, n), wantRe) << j << " " << n;
      EXPECT_EQ(h.im(j, n), wantIm) << j << " " << n;
      const cd model = n <= 4 ? Filter(j, 4 - n) * double(1 << 22) : cd(0, 0);
      EXPECT_NEAR(h.re(j, n), model.real(), 64) << j << " " << n;
      EXPECT_NEAR(h.im(j, n), model.imag(), 64) << j << " " << n;
    }
  }
}

TEST(PsHybrid, FullScaleInputSaturates) {
  State s;
  PsReset(s.bytes(), 44100);
  Matrix m;
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < kQmfColumns; ++c) m.re(k, c) = INT32_MAX, m.im(k, c) = INT32_MIN;
  Hybrid h;
  Analyse(&s, &m, &h);
  Analyse(&s, &m, &h);
  // Each symmetric pair sum saturates before its product: full scale leaves
  // about half of it in hybrid 7.
  const double pairGain = (1245 - 4780 + 20052 + 16384) / 65536.0;
  EXPECT_NEAR(h.re(7, 16), INT32_MAX * pairGain, 8);
  EXPECT_NEAR(h.im(7, 16), INT32_MIN * pairGain, 8);
}

}  // namespace
