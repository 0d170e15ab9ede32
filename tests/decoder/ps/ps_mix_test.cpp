// Parametric-stereo synthesis: mixing and decorrelator tables against their
// formulas, the reset, coefficient interpolation, the transient detector, the
// decorrelator's delays and all-pass responses against a double model, and
// whole frames through both synthesis banks (identical channels for IID 0 /
// ICC 0, a decorrelated pair that sums back to the mono signal, envelope
// splitting), plus damaged state and frame records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base_layer.h"
#include "ps_layer.h"
#include "ps_test_util.h"
#include "sbr_layer.h"
#include "transform_layer.h"

using namespace kvaac;

namespace {

using cd = std::complex<double>;
using ps_test::State;

const double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Tables.

const double kIidCoarse[15] = {-25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25};
// Both step lists are in decibels and symmetric about 0, so a signed index i is looked up at i +
// 15 here and at i + 7 in the coarse list. Fine index -15 is entry 0 (-50 dB) and index 0 is entry
// 15 (0 dB).
const double kIidFine[31] = {-50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10, -8, -6, -4, -2, 0,
                             2,   4,   6,   8,   10,  13,  16,  19,  22,  25,  30,  35, 40, 45, 50};
// Correlation by ICC index, falling from 1 at index 0 through 0 at index 5 to -1 at index 7.
const double kRho[8] = {1, 0.937, 0.84118, 0.60092, 0.36764, 0, -0.589, -1};

// Fills h with the four mixing gains in table order: h[0] and h[1] weight the mono signal for left
// and right, h[2] and h[3] the decorrelated signal. For 0 dB and rho 1, c1 = c2 = 1 and both
// angles are 0, which gives 1, 1, 0, 0. For rho 0, alpha is pi/4 and the result is 0.7071, 0.7071,
// 0.7071, -0.7071.
void ProcedureA(double iid, double rho, double h[4]) {
  // The dB value becomes an amplitude ratio c, and c1 and c2 split it so that c1 squared plus c2
  // squared is 2. The level difference therefore moves power between the channels without changing
  // the total.
  const double c = std::pow(10.0, iid / 20), c1 = std::sqrt(2.0 / (1 + c * c)), c2 = c * c1;
  // alpha opens the angle between the channels as the correlation falls. beta turns both the same
  // way when the levels differ and is 0 when they are equal.
  const double alpha = 0.5 * std::acos(rho), beta = alpha * (c1 - c2) / std::sqrt(2.0);
  h[0] = c2 * std::cos(beta + alpha);
  h[1] = c1 * std::cos(beta - alpha);
  h[2] = c2 * std::sin(beta + alpha);
  h[3] = c1 * std::sin(beta - alpha);
}

// Same element order as ProcedureA, but built from a rotation alpha and an angle gamma that sets
// the share of the decorrelated signal. At 0 dB and rho 1, alpha is pi/4, mu is 1 and gamma is 0,
// so this too gives 1, 1, 0, 0.
void ProcedureB(double iid, double rho, double h[4]) {
  // The floor of 0.05 makes ICC indices 5, 6 and 7 (0, -0.589 and -1) produce the same matrix. It
  // also keeps the first argument of atan2 positive.
  const double c = std::pow(10.0, iid / 20), r = std::max(rho, 0.05);
  double alpha = 0.5 * std::atan2(2 * c * r, c * c - 1);
  if (alpha < 0) alpha += kPi / 2;
  // c + 1/c is at least 2, so the value under the root is at least r squared and cannot go
  // negative. At 0 dB with r = 0.05 it is 0.0025, giving mu = 0.05.
  const double mu = std::sqrt(1 + (4 * r * r - 4) / ((c + 1 / c) * (c + 1 / c)));
  const double gamma = std::atan(std::sqrt((1 - mu) / (1 + mu)));
  const double s = std::sqrt(2.0);
  h[0] = s * std::cos(alpha) * std::cos(gamma);
  h[1] = s * std::sin(alpha) * std::cos(gamma);
  h[2] = -s * std::cos(alpha) * std::sin(gamma);
  h[3] = s * std::sin(alpha) * std::sin(gamma);
}

// A table element expected to hold this value instead of the rounded formula. iid is the signed
// index, not the table row; icc and k are the row and element below it.
struct Exception {
  int iid, icc, k, value;
};

TEST(PsTables, MixingMatricesFollowTheirFormulas) {
  struct Table {
    const char* name;
    // Indexed by IID row, then ICC index, then matrix element.
    const int16_t (*t)[8][4];
    // The row that holds IID index 0, which is also the largest index magnitude: 7 gives rows 0 to
    // 14, 15 gives rows 0 to 30.
    int offset;
    const double* iid;
    bool procedureA;
    std::vector<Exception> exceptions;
  };
  const Table tables[] = {
      {"coarse A",
       PsMixCoarseA,
       7,
       kIidCoarse,
       true,
       {{-6, 2, 1, 22973}, {-2, 1, 1, 19449}, {-1, 4, 1, 15913}, {1, 4, 0, 15913}, {2, 1, 0, 19449}, {6, 2, 0, 22973}}},
      {"fine A",
       PsMixFineA,
       15,
       kIidFine,
       true,
       {{-11, 7, 1, 23130},
        {-8, 7, 1, 22610},
        {-6, 2, 1, 22556},
        {-6, 3, 2, 3679},
        {-6, 5, 1, 22201},
        {-6, 7, 1, 20988},
        {-3, 3, 2, 6443},
        {-2, 1, 1, 19449},
        {-1, 4, 1, 15913},
        {1, 4, 0, 15913},
        {2, 1, 0, 19449},
        {3, 3, 3, -6443},
        {6, 2, 0, 22556},
        {6, 3, 3, -3679},
        {6, 5, 0, 22201},
        {6, 7, 0, 20988},
        {11, 7, 0, 23130}}},
      {"fine B",
       PsMixFineB,
       15,
       kIidFine,
       false,
       {{-8, 7, 1, 23101}, {0, 7, 0, 11878}, {0, 7, 1, 11878}, {1, 2, 0, 17732}}},
      {"coarse B",
       PsMixCoarseB,
       7,
       kIidCoarse,
       false,
       {{-6, 2, 2, -164},
        {-6, 3, 2, -175},
        {-6, 5, 2, -19},
        {-6, 6, 2, -19},
        {-6, 7, 2, -19},
        {-3, 5, 2, -262},
        {-3, 6, 2, -262},
        {-3, 7, 2, -262},
        {0, 7, 1, 11878},
        {0, 7, 2, -11289},
        {1, 2, 0, 17732}}},
  };
  // Every element of all four tables is compared, so a changed entry fails unless its exception is
  // updated with it.
  for (const Table& tab : tables) {
    SCOPED_TRACE(tab.name);
    // IID 0, ICC 0: left and right both carry the mono signal.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(tab.t[tab.offset][0][k], k < 2 ? 16384 : 0);
    for (int i = -tab.offset; i <= tab.offset; ++i) {
      for (int j = 0; j < 8; ++j) {
        double h[4];
        (tab.procedureA ? ProcedureA : ProcedureB)(tab.iid[i + tab.offset], kRho[j], h);
        for (int k = 0; k < 4; ++k) {
          const int16_t got = tab.t[i + tab.offset][j][k];
          // Table values have 16384 as 1.0. Adding 0.5 before floor rounds to nearest for both
          // signs: 0.70711 scales to 11585.2 and gives 11585, and its negative gives -11585, where
          // a plain cast after the addition would truncate toward zero and give -11584.
          int want = (int)std::floor(16384 * h[k] + 0.5);
          // An exception must match all three indices, so its neighbours in the matrix are still
          // held to the formula.
          for (const Exception& e : tab.exceptions) {
            if (e.iid == i && e.icc == j && e.k == k) want = e.value;
          }
          EXPECT_EQ(got, want) << "IID " << i << " ICC " << j << " element " << k;
        }
      }
    }
  }
}

// Centre frequency of band index k in units of one QMF band. Indices below 10 are the hybrid
// sub-bands, of which the first two lie at negative frequencies. From 10 on, index k stands for
// QMF band k - 7, whose centre is k - 7 + 0.5; index 10 gives 3.5.
double BandCentre(int k) {
  static const double f[10] = {-3.0 / 8, -1.0 / 8, 1.0 / 8,  3.0 / 8,  5.0 / 8,
                               7.0 / 8,  10.0 / 8, 14.0 / 8, 18.0 / 8, 22.0 / 8};
  return k < 10 ? f[k] : k - 6.5;
}

const double kLinkQ[3] = {0.43, 0.75, 0.347};
const double kLinkA[3] = {0.65143905753106, 0.56471812200776, 0.48954165955695};

// Full strength up to index 10, then 0.05 less per index. Index 29, the last one with all-pass
// links, still has 0.05; index 30 would reach 0.
double LinkGain(int k) { return 1 - 0.05 * std::max(0, k - 10); }
// A pure rotation of magnitude 1, so it delays band k by a fraction of a slot through the phase at
// the band's centre and leaves the level alone.
cd LinkQ(int k, int m) { return std::exp(cd(0, -kPi * kLinkQ[m] * BandCentre(k))); }
cd Phase(int k) { return std::exp(cd(0, -kPi * 0.39 * BandCentre(k))); }

TEST(PsTables, DecorrelatorTablesFollowTheirFormulas) {
  for (int k = 0; k < 30; ++k) {
    const cd p = Phase(k);
    // This table is rounded to nearest. The min is there because a component of exactly 1.0 would
    // scale to 32768, one more than a signed 16-bit value can hold.
    EXPECT_EQ(PsPhaseTable[k][0], std::min(32767, (int)std::floor(32768 * p.real() + 0.5))) << k;
    EXPECT_EQ(PsPhaseTable[k][1], std::min(32767, (int)std::floor(32768 * p.imag() + 0.5))) << k;
  }
  for (int k = 0; k < 30; ++k) {
    for (int m = 0; m < 3; ++m) {
      const cd q = LinkQ(k, m);
      const double ag = kLinkA[m] * LinkGain(k);
      // Order of the five words per link: the rotation, the negated feed-forward gain, then the
      // rotation already multiplied by the feedback gain.
      const double v[5] = {q.real(), q.imag(), -ag, (ag * q).real(), (ag * q).imag()};
      // Unlike the phase table these values are rounded down, not to nearest. For k = 0, m = 0 the
      // third word is -0.651439 * 32768 = -21346.36, so -21347 is expected where rounding to
      // nearest would give -21346.
      for (int n = 0; n < 5; ++n)
        EXPECT_EQ(PsAllpassTable[k][m][n], (int)std::floor(32768 * v[n])) << k << " " << m << " " << n;
    }
  }
}

// ---------------------------------------------------------------------------
// Reset and set-up.

TEST(PsMix, ResetSetsTheRateAndTheLinkIndices) {
  // The link start positions of the 3-, 4- and 5-slot links, at every rate.
  const int8_t links[7] = {0, 6, 8, 14, 16, 30, 24};
  for (int32_t rate : {48000, 44100, 32000, 24000, 22050, 16000}) {
    SCOPED_TRACE(rate);
    State s;
    uint8_t* b = s.bytes();
    // A non-uniform pattern over the whole state shows both kinds of mistake: a field the reset
    // forgot to clear and a field it should have left alone.
    for (size_t i = 0; i < sizeof(PsState); ++i) b[i] = (uint8_t)(i * 13 + 5);
    // Taken before the reset so that the fields meant to survive can be compared byte for byte
    // afterwards.
    PsState before = *s.p;
    PsReset(b, rate);
    EXPECT_EQ(s->rate, rate);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(s->linkIndex[i], links[i]);
    EXPECT_EQ(s->longDelayIndex, 0);
    auto zero = [](const void* p, size_t n) {
      const uint8_t* q = static_cast<const uint8_t*>(p);
      return std::all_of(q, q + n, [](uint8_t v) { return v == 0; });
    };
    EXPECT_TRUE(zero(s->iid, sizeof s->iid) && zero(s->icc, sizeof s->icc) && zero(s->ipd, sizeof s->ipd) &&
                zero(s->opd, sizeof s->opd));
    EXPECT_TRUE(zero(s->hybridHistory, sizeof s->hybridHistory) && zero(s->peakPower, sizeof s->peakPower) &&
                zero(s->smoothPeak, sizeof s->smoothPeak) && zero(s->smoothPower, sizeof s->smoothPower));
    EXPECT_TRUE(zero(s->H, sizeof s->H) && zero(s->allpassLine, sizeof s->allpassLine) &&
                zero(s->delayLine, sizeof s->delayLine));
    // Header fields, borders and previous-frame values stay.
    EXPECT_EQ(std::memcmp(&before, s.p.get(), offsetof(PsState, iid)), 0);
    // The previous-frame indices lie outside the cleared range; a reset that wiped the state as
    // one block would fail here.
    EXPECT_EQ(std::memcmp(before.prevIid, s->prevIid, sizeof s->prevIid), 0);
    EXPECT_EQ(std::memcmp(before.prevOpd, s->prevOpd, sizeof s->prevOpd), 0);
  }
  PsReset(nullptr, 48000);  // no state: nothing happens
}

TEST(PsMix, SetupByMode) {
  State s;
  PsMixConfig c;
  // Decorrelator and transient detector: the standard's constants whatever
  // the rate, including 32000 Hz and the rates below it.
  const int8_t regionTop[7] = {4, 6, 12, 14, 22, 24, 32};
  // Values on both sides of 32000, and even 0 and -1, must give the same set-up, so no branch on
  // the rate may creep into PsMixSetup.
  for (int32_t rate : {96000, 48000, 32001, 32000, 31999, 24000, 22050, 16000, 0, -1}) {
    SCOPED_TRACE(rate);
    s->rate = rate;
    PsMixSetup(s.p.get(), &c);
    EXPECT_EQ(c.nrAllpass, 30);
    EXPECT_EQ(c.shortDelayBand, 42);
    EXPECT_EQ(c.peakDecay, 0x6209F096);  // 0.76592833836465
    EXPECT_EQ(c.alpha, 0x20000000);      // 0.25
    EXPECT_EQ(std::memcmp(c.regionTop, regionTop, 7), 0);
  }
  // The two modes choose independently: in these pairs IID modes 0 and 2 take the coarse tables
  // with offset 7, modes 3 and 5 the fine ones with offset 15, while ICC modes 0 and 2 take
  // procedure A and modes 3 and 5 procedure B.
  const struct {
    int iidMode, iccMode, offset;
    const int16_t (*table)[8][4];
  } modes[] = {{0, 0, 7, PsMixCoarseA}, {2, 3, 7, PsMixCoarseB}, {3, 2, 15, PsMixFineA}, {5, 5, 15, PsMixFineB}};
  for (const auto& m : modes) {
    s->iidMode = (uint8_t)m.iidMode;
    s->iccMode = (uint8_t)m.iccMode;
    PsMixSetup(s.p.get(), &c);
    EXPECT_EQ(c.iidOffset, m.offset);
    EXPECT_EQ(c.table, m.table);
  }
}

TEST(PsMix, CoefficientIncrements) {
  // Reciprocals of the envelope length in slots, in the form PsIncrement takes as its third
  // argument. The first argument is the target and the second the current value: from 0 to 16384
  // in 32 slots is 512 a slot.
  const int32_t inv32 = (int32_t)kvaac::DivU16(1, 32), inv1 = (int32_t)kvaac::DivU16(1, 1);
  EXPECT_EQ(PsIncrement(16384, 0, inv32), 512);
  EXPECT_EQ(PsIncrement(-16384, 0, inv32), -512);
  EXPECT_EQ(PsIncrement(16384, 16384, inv32), 0);
  EXPECT_EQ(PsIncrement(16384, 0, inv1), 16384);  // one slot: straight to the target
  // A full swing wraps in 16 bits and still lands on the target.
  const int16_t d = PsIncrement(16384, -16384, inv1);
  // The distance is 32768, which becomes -32768 in 16 bits. -16384 - 32768 = -49152, and adding
  // 65536 brings it back to 16384, so the addition must be cut to 16 bits as it is here.
  EXPECT_EQ((int16_t)(-16384 + d), 16384);
}

// ---------------------------------------------------------------------------
// Transient detector.

TEST(PsMix, StationaryInputKeepsFullGainAndABurstAttenuates) {
  for (int32_t rate : {48000, 16000}) {
    SCOPED_TRACE(rate);
    State s;
    PsReset(s.bytes(), rate);
    PsMixConfig c;
    PsMixSetup(s.p.get(), &c);
    // The test power for band 3. Band 4 gets a third of it throughout, to show that the bands keep
    // separate averages.
    const int32_t p = 1 << 20;
    for (int n = 0; n < 64; ++n) {
      // With steady power the decayed peak stays below the input, so peak and power averages take
      // the same steps from zero. Their difference gives no threshold to fall under, and the gain
      // is full from the first slot on.
      ASSERT_EQ(PsTransientGain(s.p.get(), &c, 3, p), 0x7FFFFFFF) << n;
      ASSERT_EQ(PsTransientGain(s.p.get(), &c, 4, p / 3), 0x7FFFFFFF) << n;
    }
    // A burst in band 3: the slots after it see the decaying peak and lower G.
    EXPECT_EQ(PsTransientGain(s.p.get(), &c, 3, 64 * p), 0x7FFFFFFF);
    EXPECT_EQ(PsTransientGain(s.p.get(), &c, 4, p / 3), 0x7FFFFFFF);
    int lowered = 0;
    for (int n = 0; n < 16; ++n) {
      // Read before the call, because PsTransientGain updates all three values in place.
      const double ps0 = s->smoothPower[3], pd0 = s->smoothPeak[3], pk0 = s->peakPower[3];
      const int32_t g = PsTransientGain(s.p.get(), &c, 3, p);
      // Double model of this slot from the previous state.
      const double a = c.alpha / 2147483648.0, decay = c.peakDecay / 2147483648.0;
      // The peak drops by the decay factor per slot but never below the current power. In the
      // first slot after the burst it is 0.76593 * 64p, about 49.02p.
      const double pk = std::max(decay * pk0, (double)p);
      // Both averages move a quarter of the way to their input. After the burst slot each is near
      // 16.75p, so here ps falls to 12.81p while pd rises to 24.82p.
      const double ps = ps0 + (p - ps0) * a, pd = pd0 + (pk - pd0) * a;
      const double t = 1.5 * (pd - ps);
      // In that first slot t is 1.5 * 12.00p = 18.01p and the gain about 0.71. The comparison also
      // protects the division: with equal averages t is 0, a non-negative ps is not below it, and
      // the gain is 1.
      const double want = ps < t ? ps / t : 1.0;
      EXPECT_NEAR(g / 2147483648.0, want, 1e-4) << n;
      EXPECT_NEAR(s->smoothPower[3], ps, 4) << n;
      EXPECT_NEAR(s->smoothPeak[3], pd, 4) << n;
      if (g < 0x7FFFFFFF) ++lowered;
      EXPECT_EQ(PsTransientGain(s.p.get(), &c, 4, p / 3), 0x7FFFFFFF);  // other bands untouched
    }
    // Guards against a detector stuck at full gain: more than two of the 16 slots must be
    // attenuated.
    EXPECT_GT(lowered, 2);
  }
}

TEST(PsMix, TransientGainOutsideTheDividersDomain) {
  State s;
  PsReset(s.bytes(), 48000);
  PsMixConfig c;
  PsMixSetup(s.p.get(), &c);
  // Wrapped (negative) powers and extreme states must not fault; the value
  // is bounded by construction.
  const int32_t extremes[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
  for (int32_t a : extremes)
    for (int32_t b : extremes)
      for (int32_t p : extremes) {
        // All three values are set again for each combination, since the preceding call has
        // overwritten them.
        s->smoothPower[0] = a;
        s->smoothPeak[0] = b;
        s->peakPower[0] = b;
        (void)PsTransientGain(s.p.get(), &c, 0, p);
      }
}

// ---------------------------------------------------------------------------
// Decorrelator.

// The batch decorrelator of a slot against the per-sample one on identical
// copies of the state: random lines and inputs from silence to full scale,
// every link and delay position the slots step through, and the whole state
// (lines, indices, the bytes around them) compared after each slot.
TEST(PsMix, SlotDecorrelatorMatchesPerSample) {
  std::mt19937 rng(41);
  State a, b;
  PsReset(a.bytes(), 48000);
  PsMixConfig c;
  PsMixSetup(a.p.get(), &c);
  // A signed random number of the given width: the top bits of the draw, shifted down by half the
  // range. Width 1 gives -1 or 0 and width 32 the full range. The width must stay within 1 to 32,
  // as 0 would shift by 32.
  auto word = [&](int bits) { return (int32_t)((rng() >> (32 - bits)) - (1u << (bits - 1))); };
  for (int32_t i = 0; i < kPsAllpassBands; ++i)
    for (int32_t w = 0; w < kPsAllpassLineWords; ++w) a->allpassLine[w][i] = word(1 + rng() % 32);
  for (int32_t i = 0; i < kPsDelayBands; ++i)
    for (int32_t w = 0; w < kPsDelayLineWords; ++w) a->delayLine[i][w] = word(1 + rng() % 32);
  // Copying the whole state, not field by field, also makes any padding equal, which the byte
  // comparison after each slot relies on.
  std::memcpy(b.p.get(), a.p.get(), sizeof(PsState));
  for (int slot = 0; slot < 200; ++slot) {
    int32_t xRe[kPsBandIndices], xIm[kPsBandIndices], dRe[kPsBandIndices + 1], dIm[kPsBandIndices + 1];
    const int bits = 1 + slot % 32;
    for (int32_t K = 0; K < kPsBandIndices; ++K) {
      // Some slots feed the most negative real part or the largest imaginary part to all bands at
      // once, so saturating or wrapping arithmetic has to agree between the two forms.
      xRe[K] = slot % 17 == 5 ? INT32_MIN : word(bits);
      xIm[K] = slot % 19 == 7 ? INT32_MAX : word(bits);
    }
    // A guard word behind each output; a slot kernel that writes in blocks and runs past the last
    // band would change it.
    dRe[kPsBandIndices] = dIm[kPsBandIndices] = 0x5A5A5A5A;
    PsDecorrelateSlot(a.p.get(), &c, xRe, xIm, dRe, dIm);
    ASSERT_EQ(dRe[kPsBandIndices], 0x5A5A5A5A);
    ASSERT_EQ(dIm[kPsBandIndices], 0x5A5A5A5A);
    for (int32_t K = 0; K < kPsBandIndices; ++K) {
      int32_t re, im;
      PsDecorrelate(b.p.get(), &c, K, xRe[K], xIm[K], &re, &im);
      ASSERT_EQ(dRe[K], re) << slot << " " << K;
      ASSERT_EQ(dIm[K], im) << slot << " " << K;
    }
    ASSERT_EQ(std::memcmp(a.p.get(), b.p.get(), sizeof(PsState)), 0) << slot;
    // The delays are stepped after the comparison and once per slot, not per band, because all
    // bands of a slot share the same line positions.
    PsStepDelays(a.p.get(), &c);
    PsStepDelays(b.p.get(), &c);
  }
}

// ---------------------------------------------------------------------------
// The slot kernels' vectorising forms against the per-band formulation.

constexpr int32_t kEdgeWords[] = {0,          1,          -1,         2,         0x7FFF,        0x8000,
                                  -0x8000,    0xFFFF,     0x10000,    -0x10000,  0x7FFF8000,    -0x7FFF8000,
                                  0x40000000, -0x40000000, INT32_MAX, INT32_MIN, INT32_MIN + 1, 0x3FFFFFFF};

// Words from the decoder's working range to full scale and the edges.
int32_t TestWord(std::mt19937& rng, int kind) {
  // Drawn before the switch, so every call uses at least one number. Kind 0 shifts it right by 8
  // to 23 bits, which leaves magnitudes up to 2^23; kind 3 mixes full-range words with edge
  // values.
  const int32_t full = (int32_t)rng();
  switch (kind % 4) {
    case 0:
      return full >> (8 + rng() % 16);
    case 1:
      return full;
    case 2:
      return kEdgeWords[rng() % (sizeof(kEdgeWords) / sizeof(kEdgeWords[0]))];
  }
  return rng() % 2 ? full : kEdgeWords[rng() % (sizeof(kEdgeWords) / sizeof(kEdgeWords[0]))];
}

TEST(PsMix, PieceProductsMatchTheirReferences) {
  std::mt19937 rng(7);
  std::vector<int32_t> words(std::begin(kEdgeWords), std::end(kEdgeWords));
  for (int i = 0; i < 4000; ++i) words.push_back(TestWord(rng, i));
  // Includes both 16-bit extremes, so the product of INT32_MIN and INT16_MIN is among the pairs
  // checked.
  const int16_t factors[] = {0, 1, -1, 2, 0x4000, -0x4000, INT16_MAX, INT16_MIN, INT16_MIN + 1, 12345, -23456};
  for (int32_t a : words) {
    ASSERT_EQ(SquareQ31Pieces(a), FastSquareQ31(a)) << a;
    for (int16_t v : factors) ASSERT_EQ(MulQ15x16Pieces(a, v), MulQ15x16(a, v)) << a << " " << v;
    const int16_t v = (int16_t)rng();
    ASSERT_EQ(MulQ15x16Pieces(a, v), MulQ15x16(a, v)) << a << " " << v;
  }
}

TEST(PsMix, SlotTransientGainsMatchPerBand) {
  std::mt19937 rng(43);
  PsMixConfig c;
  for (int round = 0; round < 400; ++round) {
    State a, b;
    PsReset(a.bytes(), 48000);
    PsMixSetup(a.p.get(), &c);
    int32_t power[kPsStereoBands], gain[kPsStereoBands + 1];
    for (int32_t band = 0; band < kPsStereoBands; ++band) {
      a->peakPower[band] = TestWord(rng, round);
      a->smoothPeak[band] = TestWord(rng, round);
      // Every fifth round the power average starts at a quarter of the peak average. For a
      // positive peak that is a threshold of 1.125 times the peak against 0.25, so these rounds
      // start out well inside the attenuating branch, which unrelated random words need not reach.
      a->smoothPower[band] = round % 5 == 4 ? a->smoothPeak[band] / 4 : TestWord(rng, round);
      // Using round / 4 here while the state uses round pairs each kind of power with each kind of
      // state over 16 rounds.
      power[band] = TestWord(rng, round / 4);
    }
    // Must come before the batch call, which changes the averages; the per-band calls below need
    // the same starting values.
    std::memcpy(b.p.get(), a.p.get(), sizeof(PsState));
    gain[kPsStereoBands] = 0x5A5A5A5A;
    PsTransientGains(a.p.get(), &c, power, gain);
    ASSERT_EQ(gain[kPsStereoBands], 0x5A5A5A5A);
    for (int32_t band = 0; band < kPsStereoBands; ++band)
      ASSERT_EQ(gain[band], PsTransientGain(b.p.get(), &c, band, power[band])) << round << " " << band;
    ASSERT_EQ(std::memcmp(a.p.get(), b.p.get(), sizeof(PsState)), 0) << round;
  }
}

// PsMixSlot in its per-band form: per-sample decorrelation, the detector band
// by band, and each band's samples mixed with its coefficients.
void MixSlotPerBand(PsState* ps, const PsMixConfig* c, int32_t slot, int32_t* matrix, int32_t* right,
                    const int32_t* hybrid, const int16_t* delta) {
  // First band index of stereo bands 8 to 19, with the end in the next entry: band 15 covers 18 to
  // 20 and band 19 covers 42 to 70. The eight leading zeros are placeholders, as lower bands use
  // the next table.
  static const int8_t kBandStart[21] = {0, 0, 0, 0, 0, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 18, 21, 25, 30, 42, 71};
  // Hybrid sub-bands belonging to stereo bands 0 to 7, with -1 for no second one. The first two
  // bands each join a negative-frequency sub-band with its positive mirror, 1 with 2 and 0 with 3.
  static const int8_t kHybridOfBand[8][2] = {{1, 2}, {0, 3}, {4, -1}, {5, -1}, {6, -1}, {7, -1}, {8, -1}, {9, -1}};
  // The QMF row each hybrid sub-band is added back into: six go to row 0, two to row 1 and two to
  // row 2.
  static const int8_t kHybridRow[kPsHybridBands] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2};
  int32_t xRe[kPsBandIndices], xIm[kPsBandIndices], dRe[kPsBandIndices], dIm[kPsBandIndices];
  for (int32_t K = 0; K < kPsBandIndices; ++K) {
    // Hybrid samples are read at the slot itself, QMF samples two columns ahead. As output goes to
    // column slot, the mix can work in place: a column is written two slots after it was read.
    const int32_t* src = K < kPsHybridBands ? hybrid + K * kPsSlots + slot : matrix + (K - 7) * kQmfColumns + slot + 2;
    const int32_t imOffset = K < kPsHybridBands ? kPsHybridBands * kPsSlots : kQmfImagOffset;
    xRe[K] = src[0];
    xIm[K] = src[imOffset];
  }
  // All bands are decorrelated from the untouched input first, before any band is mixed back into
  // the matrix.
  for (int32_t K = 0; K < kPsBandIndices; ++K) PsDecorrelate(ps, c, K, xRe[K], xIm[K], dRe + K, dIm + K);
  for (int32_t band = 0; band < kPsStereoBands; ++band) {
    std::vector<int32_t> ks;
    if (band < 8) {
      for (int8_t K : kHybridOfBand[band])
        if (K >= 0) ks.push_back(K);
    } else {
      for (int32_t K = kBandStart[band]; K < kBandStart[band + 1]; ++K) ks.push_back(K);
    }
    int32_t h[4], power = 0;
    // The increment is added before the coefficients are used, so the first slot of an envelope is
    // already one step along and the last one uses the end value. The sum is kept to 16 bits,
    // which lets a wrapped increment land on its target.
    for (int32_t k = 0; k < 4; ++k) h[k] = ps->H[k][band] = (int16_t)(ps->H[k][band] + delta[4 * band + k]);
    for (int32_t K : ks) power = WrapAdd(power, (int32_t)(FastSquareQ31(xRe[K]) + FastSquareQ31(xIm[K])));
    // The detector sees the power of the mono input summed over the band, and its gain is cut from
    // 31 to 15 fractional bits. Full gain becomes 32767, not 32768.
    const int32_t g = PsTransientGain(ps, c, band, power) >> 16;
    // Only the decorrelated part is attenuated, and only in the local copy; storing it in H would
    // disturb the interpolation. Even full gain takes a coefficient of 16384 to 16383, a rounding
    // the slot kernel has to reproduce.
    for (int32_t k = 2; k < 4; ++k) h[k] = (int16_t)((h[k] * g) >> 15);
    for (int32_t K : ks) {
      const int32_t out[4] = {WrapAdd(FastMulQ15x16(xRe[K], h[0]), FastMulQ15x16(dRe[K], h[2])) >> 1,
                              WrapAdd(FastMulQ15x16(xIm[K], h[0]), FastMulQ15x16(dIm[K], h[2])) >> 1,
                              WrapAdd(FastMulQ15x16(xRe[K], h[1]), FastMulQ15x16(dRe[K], h[3])) >> 1,
                              WrapAdd(FastMulQ15x16(xIm[K], h[1]), FastMulQ15x16(dIm[K], h[3])) >> 1};
      const int32_t row = K < kPsHybridBands ? kHybridRow[K] : K - 7;
      // Left goes back into the matrix, right into a separate single-slot column with the real
      // parts first and the imaginary parts kQmfRows later.
      int32_t* targets[4] = {matrix + row * kQmfColumns + slot, matrix + kQmfImagOffset + row * kQmfColumns + slot,
                             right + row, right + kQmfRows + row};
      // Several hybrid sub-bands share a row, so they add to what the target already holds, and
      // the cell's earlier content is part of the result. Rows from 3 up have one source each and
      // are overwritten.
      for (int32_t i = 0; i < 4; ++i) *targets[i] = K < kPsHybridBands ? WrapAdd(*targets[i], out[i]) : out[i];
    }
  }
}

TEST(PsMix, SlotMixingMatchesPerBand) {
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    std::mt19937 rng(47 + kind);
    State a, b;
    PsReset(a.bytes(), 48000);
    PsMixConfig c;
    PsMixSetup(a.p.get(), &c);
    for (auto& row : a->allpassLine)
      for (int32_t K = 0; K < kPsAllpassBands; ++K) row[K] = TestWord(rng, kind);
    for (auto& line : a->delayLine)
      for (int32_t& w : line) w = TestWord(rng, kind);
    for (int32_t band = 0; band < kPsStereoBands; ++band) {
      a->peakPower[band] = TestWord(rng, kind);
      a->smoothPeak[band] = TestWord(rng, kind);
      a->smoothPower[band] = TestWord(rng, kind);
      for (int32_t k = 0; k < 4; ++k) a->H[k][band] = (int16_t)rng();
    }
    std::memcpy(b.p.get(), a.p.get(), sizeof(PsState));
    std::vector<int32_t> matrixA(2 * kQmfImagOffset + 1, 0x5A5A5A5A), rightA(2 * kQmfRows + 1, 0x5A5A5A5A);
    // The last word of each buffer keeps its guard value; the vector comparisons below cover it
    // too.
    for (size_t i = 0; i + 1 < matrixA.size(); ++i) matrixA[i] = TestWord(rng, kind);
    for (size_t i = 0; i + 1 < rightA.size(); ++i) rightA[i] = TestWord(rng, kind);
    std::vector<int32_t> matrixB = matrixA, rightB = rightA, hybrid(2 * kPsHybridBands * kPsSlots);
    std::vector<int16_t> delta(4 * kPsStereoBands);
    // Three frames' slots: every link and delay position.
    for (int32_t step = 0; step < 3 * kPsSlots; ++step) {
      const int32_t slot = step % kPsSlots;
      if (slot == 0) {
        for (int32_t& w : hybrid) w = TestWord(rng, kind);
        // About one increment in eight is any 16-bit value, to force wrapping coefficients. The
        // rest lie within -512 to 511, about the size of a ramp from 0 to 16384 over 32 slots.
        for (int16_t& d : delta) d = rng() % 8 == 0 ? (int16_t)rng() : (int16_t)((int16_t)rng() >> 6);
      }
      PsMixSlot(a.p.get(), &c, slot, matrixA.data(), rightA.data(), hybrid.data(), delta.data());
      MixSlotPerBand(b.p.get(), &c, slot, matrixB.data(), rightB.data(), hybrid.data(), delta.data());
      // Compared after each slot, so a failure names the first slot that differs instead of the
      // accumulated result.
      ASSERT_EQ(matrixA, matrixB) << step;
      ASSERT_EQ(rightA, rightB) << step;
      ASSERT_EQ(std::memcmp(a.p.get(), b.p.get(), sizeof(PsState)), 0) << step;
      PsStepDelays(a.p.get(), &c);
      PsStepDelays(b.p.get(), &c);
    }
  }
}

// dd of band K for an input sequence, through the decoder's lines.
std::vector<cd> Decorrelated(int32_t rate, int K, const std::vector<cd>& x) {
  State s;
  // Starts from cleared lines, which is what lets the model treat samples before the first as
  // zero.
  PsReset(s.bytes(), rate);
  PsMixConfig c;
  PsMixSetup(s.p.get(), &c);
  std::vector<cd> out;
  for (const cd& v : x) {
    int32_t re, im;
    PsDecorrelate(s.p.get(), &c, K, (int32_t)v.real(), (int32_t)v.imag(), &re, &im);
    out.push_back(cd(re, im));
    PsStepDelays(s.p.get(), &c);
  }
  return out;
}

// The standard's decorrelator in double precision: 2-slot delay, fractional
// delay and three all-pass links of 3, 4 and 5 slots below K = 30, a 14-slot
// delay up to K = 41 and a 1-slot delay above, whatever the rate.
std::vector<cd> DecorrelatedModel(int K, const std::vector<cd>& x) {
  const int nrAllpass = 30, shortDelayBand = 42;
  const int n = (int)x.size();
  auto at = [](const std::vector<cd>& v, int i) { return i < 0 ? cd(0, 0) : v[i]; };
  std::vector<cd> out(n);
  if (K >= nrAllpass) {
    // Index 41 is the last with 14 slots and index 42 the first with 1, matching the limits that
    // PsMixSetup is tested for.
    const int delay = K < shortDelayBand ? 14 : 1;
    for (int i = 0; i < n; ++i) out[i] = at(x, i - delay);
    return out;
  }
  const int d[3] = {3, 4, 5};
  std::vector<cd> in(n);
  for (int i = 0; i < n; ++i) in[i] = x[i] * Phase(K);
  for (int m = 0; m < 3; ++m) {
    std::vector<cd> o(n);
    const cd q = LinkQ(K, m);
    const double ag = kLinkA[m] * LinkGain(K);
    for (int i = 0; i < n; ++i) {
      // One all-pass link. An impulse gives -ag at once and q * (1 - ag * ag) after d slots, with
      // further echoes every d slots. The feedback reads o at an earlier index, so the loop has to
      // run forward in time.
      o[i] = -ag * in[i] + q * at(in, i - d[m]) + ag * q * at(o, i - d[m]);
    }
    in = o;
  }
  // The two-slot delay is applied last; since the chain is linear and time-invariant, it could
  // equally stand in front.
  for (int i = 0; i < n; ++i) out[i] = at(in, i - 2);
  return out;
}

TEST(PsMix, PlainDelays) {
  struct Case {
    int qmfBand, delay;
  };
  for (int32_t rate : {48000, 32000, 22050, 16000}) {
    // The bands sit on both sides of each limit: QMF band 23 is index 30, the first without links,
    // and bands 34 and 35 are indices 41 and 42, where the delay changes from 14 to 1.
    for (const Case& c : {Case{40, 1}, Case{30, 14}, Case{34, 14}, Case{35, 1}, Case{63, 1}, Case{23, 14}}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, QMF band " << c.qmfBand);
      std::vector<cd> x(40, cd(0, 0));
      x[3] = cd(1 << 20, -(1 << 19));
      const std::vector<cd> dd = Decorrelated(rate, c.qmfBand + 7, x);
      // Exact equality in every slot: a plain delay must not scale or round the sample, and
      // nothing may follow it.
      for (int n = 0; n < 40; ++n) EXPECT_EQ(dd[n], n == 3 + c.delay ? x[3] : cd(0, 0)) << n;
    }
  }
}

TEST(PsMix, AllpassDecorrelatorAgainstDoubleModel) {
  std::mt19937 rng(9);
  struct Case {
    int32_t rate;
    int K;
  };
  const Case cases[] = {{48000, 0},  {48000, 1},  {48000, 5},  {48000, 9},  {48000, 10}, {48000, 17},
                        {48000, 29}, {44100, 3},  {32000, 0},  {32000, 12}, {32000, 29}, {24000, 7},
                        {22050, 2},  {22050, 29}, {16000, 0},  {16000, 21}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, K " << c.K);
    // An impulse, then noise.
    std::vector<cd> x(96, cd(0, 0));
    // The impulse has 40 slots to ring before the noise starts, so the separate echoes are checked
    // on their own first.
    x[0] = cd(1 << 22, 0);
    for (int n = 40; n < 96; ++n) x[n] = cd((int)(rng() % (1 << 21)) - (1 << 20), (int)(rng() % (1 << 21)) - (1 << 20));
    const std::vector<cd> got = Decorrelated(c.rate, c.K, x);
    const std::vector<cd> want = DecorrelatedModel(c.K, x);
    for (int n = 0; n < 96; ++n) {
      // An absolute limit in sample units, small beside the impulse of 4194304, that leaves room
      // for fixed-point rounding building up through three feedback links.
      ASSERT_LT(std::abs(got[n] - want[n]), 600.0) << "slot " << n << " got " << got[n] << " want " << want[n];
    }
    // The all-pass links answer at once; the output comes two slots later.
    for (int n = 0; n < 2; ++n) EXPECT_EQ(got[n], cd(0, 0)) << n;
    // The immediate response is the product of the three feed-forward gains. It is smallest at
    // index 29, about 0.0000225 of the impulse or 94 units, which is still far enough from zero to
    // show.
    EXPECT_NE(got[2], cd(0, 0));
  }
}

// ---------------------------------------------------------------------------
// Whole frames.

struct Rig {
  State s;
  std::vector<int32_t> matrix = std::vector<int32_t>(2 * kQmfImagOffset, 0);
  std::vector<int32_t> work = std::vector<int32_t>(2 * 528, 0);
  std::vector<uint8_t> leftState = std::vector<uint8_t>(2560, 0), rightState = std::vector<uint8_t>(2560, 0);
  std::vector<int16_t> pcm = std::vector<int16_t>(2 * 32 * 64, 0);
  uint8_t leftPos = 0, rightPos = 0;
  int32_t rate = 0;           // the band-replication channel's rate
  uint8_t bandLimitCode = 0;  // its output converter's band limit (0: none)
  PsFrame frame{};
  int bands = 64;

  explicit Rig(int32_t r, int b = 64) : rate(r), bands(b) { PsReset(s.bytes(), rate); }
  // One envelope set per frame: every envelope, every band the same indices.
  void Parameters(int iidMode, int iccMode, int iid, int icc, std::vector<int> borders) {
    s->iidMode = (uint8_t)iidMode;
    s->iccMode = (uint8_t)iccMode;
    frame.numEnv = (uint8_t)(borders.size() - 1);
    for (size_t e = 0; e < borders.size(); ++e) s->border[e] = (uint8_t)borders[e];
    for (int e = 0; e < 5; ++e)
      for (int b = 0; b < 34; ++b) s->iid[e][b] = (int8_t)iid, s->icc[e][b] = (int8_t)icc;
  }
  void Run() {
    // A parametric-stereo channel's input is scaled by 4 (shift 2).
    const PsSynthesis synthesis{rate, 2, QmfBandLimit(bandLimitCode, bands), false};
    // Runs one frame and changes the state, both filter positions and the matrix, so a test
    // refills the matrix before each run. The output interleaves the two channels sample by
    // sample.
    PsProcess(GetQmfKernels(0), GetPsKernels(0), s.bytes(), &frame, matrix.data(), work.data(), leftState.data(),
              rightState.data(), pcm.data(), &leftPos, &rightPos, bands, &synthesis, work.data());
  }
};

// A continuous random subband signal: frame f's matrix.
struct Signal {
  std::mt19937 rng{21};
  std::vector<int32_t> last = std::vector<int32_t>(2 * kQmfImagOffset, 0);
  std::vector<int32_t> Next(int amplitude) {
    std::vector<int32_t> m(2 * kQmfImagOffset, 0);
    for (int part = 0; part < 2; ++part) {
      for (int r = 0; r < 64; ++r) {
        int32_t* row = m.data() + part * kQmfImagOffset + r * kQmfColumns;
        const int32_t* prev = last.data() + part * kQmfImagOffset + r * kQmfColumns;
        // The first eight columns repeat columns 32 to 39 of the preceding frame, as consecutive
        // frames overlap by eight slots. Without this the filters would see a break at each frame
        // border.
        for (int c = 0; c < 8; ++c) row[c] = prev[32 + c];
        // Values run from -amplitude to amplitude - 1.
        for (int c = 8; c < kQmfColumns; ++c) row[c] = (int32_t)(rng() % (2u * amplitude)) - amplitude;
      }
    }
    std::memcpy(last.data(), m.data(), m.size() * sizeof(int32_t));
    return m;
  }
};

// The mono channel through the plain complex synthesis.
struct MonoReference {
  std::vector<uint8_t> state = std::vector<uint8_t>(2560, 0);
  uint8_t pos = 0;
  std::vector<int16_t> pcm = std::vector<int16_t>(32 * 64, 0);
  // Taken by value because the synthesis is also handed non-const pointers to the start of the
  // matrix. Reading from column 2 matches the two-column lead of the stereo mix, so both outputs
  // line up in time.
  void Run(std::vector<int32_t> m, int bands) {
    QmfSynthesisComplex(state.data(), &pos, m.data() + 2, m.data() + kQmfImagOffset + 2, kQmfColumns, 32, bands, 0,
                        QmfBandLimit(0, bands), m.data(), m.data() + kQmfImagOffset, pcm.data(), 1);
  }
};

TEST(PsFrameSynthesis, IidZeroIccZeroGivesTheMonoSignalInBothChannels) {
  for (int bands : {64, 32}) {
    SCOPED_TRACE(bands);
    Rig rig(bands == 64 ? 44100 : 48000, bands);
    // A single envelope over all 32 slots, so each frame makes one ramp to the target.
    rig.Parameters(1, 1, 0, 0, {0, 32});
    Signal sig;
    MonoReference mono;
    for (int f = 0; f < 3; ++f) {
      rig.matrix = sig.Next(1 << 21);
      const std::vector<int32_t> input = rig.matrix;
      rig.Run();
      mono.Run(input, bands);
      // The first envelope after the reset ramps the coefficients from 0 by 512 a slot.
      for (int b = 0; b < 20; ++b) {
        EXPECT_EQ(rig.s->H[0][b], 16384);
        EXPECT_EQ(rig.s->H[1][b], 16384);
        EXPECT_EQ(rig.s->H[2][b], 0);
        EXPECT_EQ(rig.s->H[3][b], 0);
      }
      // The position moves on by one per slot in a ring of ten: 2, 4 and 6 after the three frames.
      EXPECT_EQ(rig.leftPos, (f + 1) * 32 % 10);
      EXPECT_EQ(rig.rightPos, (f + 1) * 32 % 10);
      int maxDiff = 0, maxAbs = 0;
      for (int n = 0; n < 32 * bands; ++n) {
        ASSERT_EQ(rig.pcm[2 * n], rig.pcm[2 * n + 1]) << "frame " << f << " sample " << n;
        // Frame 0 still contains the ramp up from zero, and its samples linger in the synthesis
        // filter's memory, so the comparison with the mono signal waits for the third frame.
        if (f == 2) {
          maxDiff = std::max(maxDiff, std::abs(rig.pcm[2 * n] - mono.pcm[n]));
          maxAbs = std::max(maxAbs, (int)std::abs(mono.pcm[n]));
        }
      }
      if (f == 2) {
        EXPECT_LE(maxDiff, 2);
        // Makes sure the small difference was not measured on near silence.
        EXPECT_GT(maxAbs, 500);
      }
      // Columns 32..39 (the next frame's history) are left alone.
      for (int r = 0; r < 66; ++r)
        for (int c = 32; c < 40; ++c) ASSERT_EQ(rig.matrix[r * 40 + c], input[r * 40 + c]);
    }
  }
}

TEST(PsFrameSynthesis, DecorrelatedPairSumsToTheMonoSignal) {
  // IID 0, ICC index 5 (rho 0), procedure A: L = (x + d) / sqrt 2, R = (x - d) / sqrt 2.
  Rig rig(48000);
  rig.Parameters(1, 1, 0, 5, {0, 32});
  Signal sig;
  MonoReference mono;
  for (int f = 0; f < 4; ++f) {
    rig.matrix = sig.Next(1 << 21);
    const std::vector<int32_t> input = rig.matrix;
    rig.Run();
    mono.Run(input, 64);
    // The first two frames let the coefficient ramp and the filter memory settle; they must still
    // run through both paths to keep them in step.
    if (f < 2) continue;
    ASSERT_EQ(rig.s->H[0][7], rig.s->H[1][7]);
    ASSERT_EQ(rig.s->H[2][7], -rig.s->H[3][7]);
    // In the sum the decorrelated parts cancel because H[2] = -H[3], leaving twice the mono part.
    // With H[0] = 11585 this is 8 * 11585 / 65536 = 1.4142.
    const double gain = 8.0 * rig.s->H[0][7] / 65536.0;  // x h11 / 2^16 per channel, times 4 in the synthesis
    EXPECT_NEAR(gain, std::sqrt(2.0), 0.001);
    int maxDiff = 0;
    double side = 0;
    for (int n = 0; n < 32 * 64; ++n) {
      const int sum = rig.pcm[2 * n] + rig.pcm[2 * n + 1];
      maxDiff = std::max(maxDiff, (int)std::lround(std::abs(sum - gain * mono.pcm[n])));
      side += std::abs(rig.pcm[2 * n] - rig.pcm[2 * n + 1]);
    }
    EXPECT_LE(maxDiff, 4) << "frame " << f;
    EXPECT_GT(side / (32 * 64), 100.0) << "frame " << f;  // the decorrelated part is there
  }
}

TEST(PsFrameSynthesis, FourEnvelopesMatchOneWhenTheCoefficientsHaveArrived) {
  Rig a(48000), b(48000);
  a.Parameters(4, 4, 3, 2, {0, 32});
  Signal sig;
  a.matrix = sig.Next(1 << 20);
  a.Run();
  // Coefficients exactly at the targets of fine-resolution table B.
  for (int band = 0; band < 20; ++band)
    for (int k = 0; k < 4; ++k) a.s->H[k][band] = PsMixFineB[3 + 15][2][k];
  // b takes over everything a has built up, lines and averages included. Its own parameters have
  // to be set after this copy, since the borders are part of the state.
  std::memcpy(b.s.p.get(), a.s.p.get(), sizeof(PsState));
  b.leftState = a.leftState, b.rightState = a.rightState;
  b.leftPos = a.leftPos, b.rightPos = a.rightPos;
  // With the coefficients already on target all increments are zero, so cutting the frame into
  // four envelopes must not change a single bit.
  b.Parameters(4, 4, 3, 2, {0, 8, 16, 24, 32});
  for (int f = 0; f < 2; ++f) {
    a.matrix = b.matrix = sig.Next(1 << 20);
    a.Run();
    b.Run();
    EXPECT_EQ(a.pcm, b.pcm) << "frame " << f;
    EXPECT_EQ(a.matrix, b.matrix);
    EXPECT_EQ(std::memcmp(a.s->H, b.s->H, sizeof a.s->H), 0);
    EXPECT_EQ(std::memcmp(a.s->allpassLine, b.s->allpassLine, sizeof a.s->allpassLine), 0);
    EXPECT_EQ(a.rightPos, b.rightPos);
  }
}

TEST(PsFrameSynthesis, EnvelopesInterpolateFromWhereThePreviousEnded) {
  Rig rig(44100);
  rig.Parameters(1, 1, 0, 0, {0, 10, 32});
  for (int e = 0; e < 2; ++e)
    for (int b = 0; b < 20; ++b) rig.s->iid[e][b] = (int8_t)(e == 0 ? 7 : -7);
  rig.Run();
  // Envelope 1 ends on its target (within the rounding of 22 increments).
  for (int b = 0; b < 20; ++b)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(rig.s->H[k][b], PsMixCoarseA[0][0][k], 32) << b << " " << k;
}

TEST(PsFrameSynthesis, EveryRateSynthesisesAsAt48kHz) {
  // Low-correlation mixing, so that the decorrelated signal dominates the
  // difference of the channels, two envelopes per frame and a burst in the
  // third frame for the transient detector: the stereo output, the
  // coefficients and the decorrelator lines must not depend on the rate.
  const int32_t rates[] = {48000, 32000, 24000, 22050, 16000};
  std::vector<Rig> rigs;
  // Room for all rigs up front, so adding one does not move those already built.
  rigs.reserve(std::size(rates));
  for (int32_t rate : rates) {
    rigs.emplace_back(rate);
    rigs.back().Parameters(1, 1, 3, 5, {0, 12, 32});
  }
  Signal sig;
  for (int f = 0; f < 4; ++f) {
    // The third frame is 16 times larger in amplitude and so 256 times larger in power, which
    // gives the detector a clear attack.
    std::vector<int32_t> m = sig.Next(f == 2 ? 1 << 23 : 1 << 19);
    for (Rig& r : rigs) {
      r.matrix = m;
      r.Run();
    }
    double side = 0;
    for (size_t n = 0; n < rigs[0].pcm.size(); n += 2) side += std::abs(rigs[0].pcm[n] - rigs[0].pcm[n + 1]);
    // Shows that a decorrelated part is present; two equal channels would make the comparisons
    // between rates mean little.
    EXPECT_GT(side / (32 * 64), 25.0) << "frame " << f;
    for (size_t i = 1; i < rigs.size(); ++i) {
      SCOPED_TRACE(testing::Message() << rates[i] << " Hz, frame " << f);
      EXPECT_EQ(rigs[i].pcm, rigs[0].pcm);
      EXPECT_EQ(std::memcmp(rigs[i].s->H, rigs[0].s->H, sizeof rigs[0].s->H), 0);
      EXPECT_EQ(std::memcmp(rigs[i].s->linkIndex, rigs[0].s->linkIndex, sizeof rigs[0].s->linkIndex), 0);
      EXPECT_EQ(std::memcmp(rigs[i].s->allpassLine, rigs[0].s->allpassLine, sizeof rigs[0].s->allpassLine), 0);
      EXPECT_EQ(std::memcmp(rigs[i].s->delayLine, rigs[0].s->delayLine, sizeof rigs[0].s->delayLine), 0);
      EXPECT_EQ(std::memcmp(rigs[i].s->smoothPeak, rigs[0].s->smoothPeak, sizeof rigs[0].s->smoothPeak), 0);
    }
  }
}

TEST(PsFrameSynthesis, DamagedStateAndFramesStayInBounds) {
  std::mt19937 rng(99);
  Rig rig(48000);
  for (int it = 0; it < 300; ++it) {
    uint8_t* s = rig.s.bytes();
    // The other two iterations out of three go on from the state the last run left, so damage is
    // also followed over several frames.
    if (it % 3 == 0) {
      for (size_t i = 0; i < sizeof(PsState); ++i) s[i] = (uint8_t)rng();
    }
    // Set after the random fill, so the rate is one of three regular values while the rest of the
    // state stays arbitrary.
    rig.s->rate = (it % 4 == 0) ? 22050 : (it % 4 == 1 ? 32000 : 48000);
    uint8_t* fb = reinterpret_cast<uint8_t*>(&rig.frame);
    for (size_t i = 0; i < sizeof(PsFrame); ++i) fb[i] = (uint8_t)rng();
    // Even iterations keep an arbitrary envelope count; odd ones use 0 to 6, so counts near the
    // usual range come up often as well.
    if (it % 2) rig.frame.numEnv = (uint8_t)(rng() % 7);
    for (int32_t& v : rig.matrix) v = it % 5 == 0 ? (int32_t)rng() : (int32_t)(rng() % (1 << 24)) - (1 << 23);
    rig.rate = rig.s->rate;
    rig.bandLimitCode = (uint8_t)(rng() % 9);
    rig.bands = it % 2 ? 32 : 64;
    // The left position is always given in range, while the right one carries over from the run
    // before. Both must come out below 10.
    rig.leftPos = (uint8_t)(rng() % 10);
    rig.Run();
    ASSERT_LT(rig.leftPos, 10);
    ASSERT_LT(rig.rightPos, 10);
    PsMixConfig c;
    PsMixSetup(rig.s.p.get(), &c);
    // Whatever the state held before, the link indices must come back even and no higher than the
    // last region limit, 32, so the next frame starts from usable positions.
    for (int i = 0; i < 7; ++i) {
      ASSERT_GE(rig.s->linkIndex[i], 0);
      ASSERT_LE(rig.s->linkIndex[i], c.regionTop[6]);
      ASSERT_EQ(rig.s->linkIndex[i] & 1, 0);
    }
    ASSERT_GE(rig.s->longDelayIndex, 0);
    ASSERT_LE(rig.s->longDelayIndex, 26);
  }
}

}  // namespace
