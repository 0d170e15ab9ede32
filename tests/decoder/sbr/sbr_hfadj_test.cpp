// SBR HF adjustment and assembly: the noise table against the standard's
// values, envelope/noise/sinusoid mapping cases, the energy estimate and the
// gain, limiter and boost maths against a double-precision model of
// G = sqrt(E_orig / ((1 + E_curr)(1 + Q))), Q_M = sqrt(E_orig Q / (1 + Q)),
// S_M = sqrt(E_orig / (1 + Q)) with the limiter and boost, the low-power
// group smoothing against an energy-preserving double model, the assembly
// rules (smoothing histories, noise positions, sinusoid phases and leakage),
// an end-to-end energy check, and a sweep of damaged tables and borders.
#include "sbr_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base_layer.h"
#include "kernel_variants.h"
#include "test_support.h"

using namespace kvaac;

namespace {

constexpr int32_t kSentinel = 0x5A5A5A5A;
constexpr double kBoostCap = 0xA0C2BF4D / 1073741824.0;  // 1.584893^2
constexpr double kLimiterGainSq[3] = {0x4027194E / 2147483648.0, 1.0, 0xFF64FB42 / 2147483648.0};

// A channel state with the buffers HF adjustment uses behind it.
struct Channel {
  SbrChannelState s;
  alignas(4) uint8_t prevAddHarmonic[48];
  alignas(4) uint32_t gainHistory[48 * 4];
  alignas(4) uint32_t noiseHistory[48 * 4];
};

// f_TableHigh = `high` (at master index 1), f_TableLow every other edge, one
// noise band and one limiter band over the whole range.
void MakeChannel(Channel* ch, const std::vector<int>& high, bool complexMode) {
  *ch = Channel{};
  SbrChannelState& s = ch->s;
  s.prevAddHarmonicOffset = (int32_t)offsetof(Channel, prevAddHarmonic);
  s.gainHistoryOffset = (int32_t)offsetof(Channel, gainHistory);
  s.noiseHistoryOffset = (int32_t)offsetof(Channel, noiseHistory);
  s.highQuality = complexMode ? 1 : 0;
  s.f_master[0] = (uint8_t)(high[0] / 2);
  for (size_t i = 0; i < high.size(); ++i) s.f_master[1 + i] = (uint8_t)high[i];
  s.f_TableHighIndex = 1;
  const int nHigh = (int)high.size() - 1;
  s.N_high = (uint8_t)nHigh;
  s.N_master = (uint8_t)(nHigh + 1);
  s.N_low = (uint8_t)(nHigh - nHigh / 2);
  s.f_TableLow[0] = (uint8_t)high[0];
  for (int i = 1; i <= s.N_low; ++i) s.f_TableLow[i] = (uint8_t)high[2 * i - (nHigh % 2)];
  s.k2 = (uint8_t)high.back();
  const int M = high.back() - high[0];
  s.N_Q = 1;
  s.f_TableNoise[0] = 0;
  s.f_TableNoise[1] = (uint8_t)M;
  s.N_L = 1;
  s.f_TableLim[0] = 0;
  s.f_TableLim[1] = (uint8_t)M;
  s.bs_limiter_gains = 3;
  s.bs_interpol_freq = 1;
  s.bs_smoothing_mode = 1;
  s.lpSineSign = 1;
  s.prevTransientEnvelope = -1;
  s.smoothingHistoryReset = 1;
}

std::vector<int> EvenEdges(int kx, int bands, int width) {
  std::vector<int> e;
  for (int i = 0; i <= bands; ++i) e.push_back(kx + i * width);
  return e;
}

// Borders in SBR slots; every envelope at high resolution unless given.
SbrFrameData Frame(const std::vector<int>& borders, int freqRes = 1) {
  SbrFrameData fd{};
  fd.numEnvelopes = (uint8_t)(borders.size() - 1);
  for (size_t i = 0; i < borders.size(); ++i) fd.envelopeBorder[i] = (uint8_t)borders[i];
  for (int l = 0; l < 5; ++l) fd.freqRes[l] = (uint8_t)freqRes;
  fd.transientEnvelope = -1;
  fd.numNoiseFloors = 1;
  fd.noiseBorder[0] = (uint8_t)borders.front();
  fd.noiseBorder[1] = (uint8_t)borders.back();
  return fd;
}

struct Matrix {
  std::vector<int32_t> w = std::vector<int32_t>(2 * kQmfImagOffset, 0);
  int32_t* re(int row) { return w.data() + row * kQmfColumns; }
  int32_t* im(int row) { return re(row) + kQmfImagOffset; }
  const int32_t* re(int row) const { return w.data() + row * kQmfColumns; }
  const int32_t* im(int row) const { return re(row) + kQmfImagOffset; }
  void FillRows(int from, int to, std::mt19937& rng, int32_t amplitude) {
    std::uniform_int_distribution<int32_t> d(-amplitude, amplitude);
    for (int r = from; r < to; ++r)
      for (int c = 0; c < kQmfColumns; ++c) {
        re(r)[c] = d(rng);
        im(r)[c] = d(rng);
      }
  }
  void FillAll(int32_t v) { std::fill(w.begin(), w.end(), v); }
};

double LogUniform(std::mt19937& rng, double lo2, double hi2) {
  return std::exp2(std::uniform_real_distribution<double>(lo2, hi2)(rng));
}

// Noise at level q for table value v, as the assembly adds it (q * v / 2^21).
double NoiseModel(double q, int v) { return q * v / 2097152.0; }

// ---------------------------------------------------------------------------
// Constant tables.

TEST(SbrHfAdjTables, NoiseTableIsTheRoundedStandardTable) {
  const std::string dir = kvaac_test::TablesDir();
  if (dir.empty()) GTEST_SKIP() << "shared tables not available";
  std::ifstream in(dir + "/sbr_noise.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int count = 0, saturated = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    int index;
    double re, im;
    ASSERT_TRUE(static_cast<bool>(ls >> index >> re >> im)) << line;
    ASSERT_EQ(index, count);
    for (auto [v, table] : {std::pair{re, SbrNoiseRe[index]}, std::pair{im, SbrNoiseIm[index]}}) {
      double expect = std::nearbyint(v * 32768.0);
      if (expect > 32767) {
        expect = 32767;
        ++saturated;
      }
      EXPECT_EQ(table, expect) << index;
    }
    ++count;
  }
  EXPECT_EQ(count, 512);
  EXPECT_EQ(saturated, 1);
  EXPECT_EQ(SbrNoiseIm[301], 32767);
}

TEST(SbrHfAdjTables, SmoothingFilterAndFirstNoiseEntries) {
  // The filter passes a constant (weights sum to 1 within one LSB), first tap largest.
  int32_t sum = 0;
  for (int i = 0; i < 5; ++i) sum += SbrSmoothingFilter[i];
  EXPECT_NEAR(sum, 32768, 1);
  EXPECT_TRUE(std::is_sorted(SbrSmoothingFilter, SbrSmoothingFilter + 5, std::greater<int16_t>()));
  // Within one of the Q15 values the table is usually quoted with.
  const int quoted[4][2] = {{-32751, -19491}, {31822, -22127}, {4630, -31158}, {-15403, -12235}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(SbrNoiseRe[i], quoted[i][0], 1) << i;
    EXPECT_NEAR(SbrNoiseIm[i], quoted[i][1], 1) << i;
  }
}

// ---------------------------------------------------------------------------
// Mapping.

TEST(SbrHfAdjMap, EnvelopeAndNoiseFloorsOntoSubbands) {
  Channel ch;
  MakeChannel(&ch, {20, 22, 25, 28, 32, 36}, true);  // 5 high bands; low: 20, 22, 28, 36
  ch.s.N_Q = 2;
  ch.s.f_TableNoise[1] = 5;
  ch.s.f_TableNoise[2] = 16;
  SbrFrameData fd = Frame({0, 4, 10, 16});
  fd.freqRes[1] = 0;
  fd.numNoiseFloors = 2;
  fd.noiseBorder[0] = 0;
  fd.noiseBorder[1] = 10;
  fd.noiseBorder[2] = 16;
  for (int i = 0; i < 5; ++i) {
    fd.envelope[0][i] = 100 + i;
    fd.envelope[1][i] = 200 + i;
    fd.envelope[2][i] = 300 + i;
  }
  fd.noiseFloor[0][0] = 11;
  fd.noiseFloor[0][1] = 12;
  fd.noiseFloor[1][0] = 21;
  fd.noiseFloor[1][1] = 22;
  SbrScratch scratch{};
  auto& a = scratch.adj;

  SbrMapEnvelope(&ch.s, &fd, 0, &scratch);  // high resolution, noise floor 0
  const uint32_t e0[16] = {100, 100, 101, 101, 101, 102, 102, 102, 103, 103, 103, 103, 104, 104, 104, 104};
  for (int m = 0; m < 16; ++m) {
    EXPECT_EQ(a.eOrigMapped[m], e0[m]) << m;
    EXPECT_EQ(a.qOrigMapped[m], m < 5 ? 11u : 12u) << m;
  }
  for (int m = 16; m < 48; ++m) EXPECT_EQ(a.eOrigMapped[m], 0u);

  SbrMapEnvelope(&ch.s, &fd, 1, &scratch);  // low resolution (3 bands), still floor 0
  for (int m = 0; m < 16; ++m) {
    EXPECT_EQ(a.eOrigMapped[m], m < 2 ? 200u : (m < 8 ? 201u : 202u)) << m;
    EXPECT_EQ(a.qOrigMapped[m], m < 5 ? 11u : 12u) << m;
  }
  SbrMapEnvelope(&ch.s, &fd, 2, &scratch);  // floor 1
  for (int m = 0; m < 16; ++m) EXPECT_EQ(a.qOrigMapped[m], m < 5 ? 21u : 22u) << m;

  // An envelope straddling the noise border belongs to neither floor.
  fd.noiseBorder[1] = 6;
  SbrMapEnvelope(&ch.s, &fd, 1, &scratch);
  for (int m = 0; m < 16; ++m) EXPECT_EQ(a.qOrigMapped[m], 0u) << m;

  // One noise floor: the second test reads t_Q[2], whatever it holds, and
  // cannot match an envelope inside the frame.
  fd.numNoiseFloors = 1;
  fd.noiseBorder[1] = 16;
  fd.noiseBorder[2] = 0;
  SbrMapEnvelope(&ch.s, &fd, 2, &scratch);
  for (int m = 0; m < 16; ++m) EXPECT_EQ(a.qOrigMapped[m], m < 5 ? 11u : 12u) << m;
}

TEST(SbrHfAdjMap, SinusoidStartByTransientAndPreviousFrame) {
  Channel ch;
  MakeChannel(&ch, {20, 22, 25, 28, 32, 36}, true);
  SbrFrameData fd = Frame({0, 4, 8, 12, 16});
  fd.addHarmonicFlag = 1;
  fd.addHarmonic[1] = 1;  // band 22..25: middle subband 23 (m = 3)
  fd.addHarmonic[3] = 1;  // band 28..32: middle subband 30 (m = 10)
  fd.freqRes[1] = 0;      // low bands 20..22, 22..28 (holding subband 23), 28..36 (holding 30)
  SbrScratch scratch{};
  auto& a = scratch.adj;
  struct Case {
    int lA;
    int prevFlag;
    int prevBand3;
    int envelope;
    bool sine1, sine3;
  };
  const Case cases[] = {
      {-1, 0, 0, 0, true, true},   // no transient: active from the first envelope
      {2, 0, 0, 0, false, false},  // new sinusoids wait for the transient envelope
      {2, 0, 0, 1, false, false},
      {2, 0, 0, 2, true, true},
      {2, 0, 0, 3, true, true},
      {2, 1, 1, 0, false, true},   // band 3 carried a sinusoid at the end of the last frame
      {2, 0, 1, 0, false, false},  // ... which counts only with the previous flag set
      {0, 0, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lA " << c.lA << " prev " << c.prevFlag << c.prevBand3 << " l "
                                    << c.envelope);
    fd.transientEnvelope = (int8_t)c.lA;
    ch.s.prevAddHarmonicFlag = (uint8_t)c.prevFlag;
    std::fill_n(ch.prevAddHarmonic, 48, 0);
    ch.prevAddHarmonic[3] = (uint8_t)c.prevBand3;
    SbrMapEnvelope(&ch.s, &fd, c.envelope, &scratch);
    for (int m = 0; m < 48; ++m) {
      const bool expectIndex = (m == 3 && c.sine1) || (m == 10 && c.sine3);
      EXPECT_EQ(a.sIndexMapped[m], expectIndex ? 1 : 0) << m;
    }
    // Band of the envelope's resolution containing a sinusoid.
    for (int m = 0; m < 16; ++m) {
      bool expect;
      if (c.envelope == 1) {  // low resolution
        expect = (m >= 2 && m < 8 && c.sine1) || (m >= 8 && c.sine3);
      } else {
        expect = (m >= 2 && m < 5 && c.sine1) || (m >= 8 && m < 12 && c.sine3);
      }
      EXPECT_EQ(a.sMapped[m], expect ? 1 : 0) << m;
    }
  }
  fd.addHarmonicFlag = 0;
  fd.transientEnvelope = -1;
  SbrMapEnvelope(&ch.s, &fd, 0, &scratch);
  for (int m = 0; m < 48; ++m) EXPECT_EQ(a.sIndexMapped[m] + a.sMapped[m], 0) << m;
}

// ---------------------------------------------------------------------------
// Energy estimation.

TEST(SbrHfAdjEnergy, BlockExponentByPeak) {
  struct Case {
    int32_t peak;
    int complexS, realS;
  };
  // NormSigned32 of the OR of the magnitudes: n; complex s = n - 3 (n >= 4) or
  // n - 2; low power s = n - 2 (n >= 3) or 0.
  const Case cases[] = {
      {0x40000000, -2, 0}, {0x20000000, -1, 0}, {0x10000000, 0, 0}, {0x08000000, 1, 1},
      {0x04000000, 1, 2},  {0x00010000, 11, 12}, {1, 27, 28},       {0, 28, 29},
  };
  for (bool complexMode : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (complexMode ? "complex " : "real ") << std::hex << c.peak);
      Channel ch;
      MakeChannel(&ch, EvenEdges(20, 4, 2), complexMode);
      Matrix mx;
      mx.re(23)[10] = -c.peak;                     // real peak inside the region (column 2*4+2 = 10)
      mx.im(22)[11] = complexMode ? 0x7FFFFFFF : 0;  // imaginary parts do not count
      mx.re(30)[10] = 0x7FFFFFFF;                  // outside the band: does not count
      mx.re(21)[9] = 0x7FFFFFFF;                   // outside the envelope: does not count
      const SbrFrameData fd = Frame({4, 6});
      SbrScratch scratch{};
      const int32_t s = SbrEstimateEnergy(GetSbrKernels(0), &ch.s, &fd, 0, mx.re(20), &scratch);
      EXPECT_EQ(s, complexMode ? c.complexS : c.realS);
      EXPECT_EQ(mx.re(21)[9], 0x7FFFFFFF);
      EXPECT_EQ(mx.re(30)[10], 0x7FFFFFFF);
    }
  }
}

TEST(SbrHfAdjEnergy, RescaledRegionAndMeanEnergyMatchDoubleModel) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    const bool complexMode = trial % 2 == 0;
    Channel ch;
    const int kx = 16 + (int)(rng() % 8);
    MakeChannel(&ch, EvenEdges(kx, 6, 3), complexMode);
    const int M = 18;
    Matrix mx;
    const int32_t amplitude = (int32_t)LogUniform(rng, 8, 27);  // energy sums stay unsaturated
    mx.FillRows(kx, kx + M, rng, amplitude);
    const Matrix before = mx;
    const int t0 = (int)(rng() % 12), t1 = t0 + 1 + (int)(rng() % (19 - t0));
    const SbrFrameData fd = Frame({t0, t1});
    SbrScratch scratch{};
    const int32_t s = SbrEstimateEnergy(GetSbrKernels(0), &ch.s, &fd, 0, mx.re(kx), &scratch);
    const int c0 = 2 * t0 + 2, c1 = 2 * t1 + 2;
    for (int r = 0; r < kQmfRows; ++r) {
      for (int c = 0; c < kQmfColumns; ++c) {
        const bool inside = r >= kx && r < kx + M && c >= c0 && c < c1;
        for (int part = 0; part < 2; ++part) {
          const int32_t x = before.w[part * kQmfImagOffset + r * kQmfColumns + c];
          const int32_t y = mx.w[part * kQmfImagOffset + r * kQmfColumns + c];
          if (inside && (part == 0 || complexMode)) {
            const int32_t expect = s >= 0 ? (int32_t)((uint32_t)x << s) : x >> -s;
            ASSERT_EQ(y, expect) << r << "," << c << " s " << s;
          } else {
            ASSERT_EQ(y, x) << r << "," << c;
          }
        }
      }
    }
    // The scaled region keeps at least two bits of headroom on the real parts.
    for (int m = 0; m < M; ++m) {
      double sum = 0;
      for (int c = c0; c < c1; ++c) {
        const double re = mx.re(kx + m)[c], im = mx.im(kx + m)[c];
        ASSERT_LT(std::fabs(re), 0x40000000);
        sum += re * re + (complexMode ? im * im : 0);
      }
      // Mean energy per QMF slot in the block-scaled Q31 units (low power: per SBR slot).
      const double model = sum / 2147483648.0 / (complexMode ? 2.0 * (t1 - t0) : (double)(t1 - t0));
      // 1 / (t1 - t0) in 16 bits is short by up to 2.5e-4.
      EXPECT_NEAR(scratch.adj.eCurr[m], model, model * 3e-4 + 2 * (c1 - c0)) << m;
    }
  }
}

TEST(SbrHfAdjEnergy, NoFrequencyInterpolationGivesEqualEnergiesPerBand) {
  std::mt19937 rng(3);
  for (int freqRes : {0, 1}) {
    Channel ch;
    MakeChannel(&ch, {20, 21, 24, 28, 29, 35, 40}, true);
    ch.s.bs_interpol_freq = 0;
    Matrix mx;
    mx.FillRows(20, 40, rng, 1 << 20);
    Matrix copy = mx;
    const SbrFrameData fd = Frame({0, 16}, freqRes);
    SbrScratch scratch, perSubband;
    SbrEstimateEnergy(GetSbrKernels(0), &ch.s, &fd, 0, mx.re(20), &scratch);
    ch.s.bs_interpol_freq = 1;
    SbrEstimateEnergy(GetSbrKernels(0), &ch.s, &fd, 0, copy.re(20), &perSubband);
    const std::vector<int> edges = freqRes ? std::vector<int>{20, 21, 24, 28, 29, 35, 40}
                                           : std::vector<int>{20, 24, 29, 40};
    for (size_t b = 0; b + 1 < edges.size(); ++b) {
      double mean = 0;
      for (int k = edges[b]; k < edges[b + 1]; ++k) mean += perSubband.adj.eCurr[k - 20];
      mean /= edges[b + 1] - edges[b];
      for (int k = edges[b]; k < edges[b + 1]; ++k) {
        EXPECT_EQ(scratch.adj.eCurr[k - 20], scratch.adj.eCurr[edges[b] - 20]) << k;
        EXPECT_NEAR(scratch.adj.eCurr[k - 20], mean, mean * 3e-4 + 2) << k;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Gains, limiter and boost against the standard's formulas in doubles.

// The model in the decoder's units: E = E_orig / 4, Q in Q25, C = E_Curr in
// the block-scaled units, where 1 + E_curr is 2^(2s - 11) + C (the one
// vanishes below s = 6 unless C is 0). Squared levels: G^2 * 2^(2s + 9) /
// ..., Q_M^2 = 4 E Q / (1 + Q), S_M^2 = 8 E / (1 + Q); the final levels are
// 2^16 sqrt(G^2 B), 2^15 sqrt(Q_M^2 B), 2^14.5 sqrt(S_M^2 B) with the boost B.
struct GainModel {
  std::vector<double> g, q, s, boostOf;
  int limited = 0, capped = 0;  // subbands lowered by the limiter, bands at the boost cap
};

GainModel ModelGains(const SbrScratch& in, int M, int s, bool noNoise, int gains, const std::vector<int>& lim) {
  GainModel out;
  out.g.assign(M, 0);
  out.q.assign(M, 0);
  out.s.assign(M, 0);
  out.boostOf.assign(M, 1);
  std::vector<double> g2(M), q2(M), s2(M);
  const double scale = std::ldexp(1.0, 2 * s + 9);
  for (int m = 0; m < M; ++m) {
    const double E = in.adj.eOrigMapped[m], Q = in.adj.qOrigMapped[m] / 33554432.0, C = in.adj.eCurr[m];
    const double one = (C == 0 || 2 * s - 11 >= 0) ? std::ldexp(1.0, 2 * s - 11) : 0.0;
    const double denom = C + one;
    if (in.adj.sMapped[m] == 0) {
      g2[m] = E / denom / (noNoise ? 1.0 : 1.0 + Q) * scale;
    } else {
      g2[m] = E / denom * Q / (1.0 + Q) * scale;
    }
    q2[m] = 4 * E * Q / (1 + Q);
    s2[m] = in.adj.sIndexMapped[m] ? 8 * E / (1 + Q) : 0;
  }
  for (size_t b = 0; b + 1 < lim.size(); ++b) {
    double sumE = 0, sumC = 0;
    for (int m = lim[b]; m < lim[b + 1]; ++m) {
      sumE += in.adj.eOrigMapped[m];
      sumC += in.adj.eCurr[m];
    }
    if (gains < 3 && sumC > 0) {
      const double g2max = kLimiterGainSq[gains] * sumE / sumC * scale;
      for (int m = lim[b]; m < lim[b + 1]; ++m) {
        if (g2[m] > g2max) {
          q2[m] *= g2max / g2[m];
          g2[m] = g2max;
          ++out.limited;
        }
      }
    }
    double A = 0;
    for (int m = lim[b]; m < lim[b + 1]; ++m) {
      A += in.adj.eCurr[m] * g2[m] / scale / 4;
      if (s2[m] != 0) {
        A += s2[m] / 32;
      } else if (!noNoise) {
        A += q2[m] / 16;
      }
    }
    const double boost = A > 0 ? std::min(sumE / A / 4, kBoostCap) : kBoostCap;
    if (boost == kBoostCap) ++out.capped;
    for (int m = lim[b]; m < lim[b + 1]; ++m) {
      out.boostOf[m] = boost;
      out.g[m] = 65536.0 * std::sqrt(g2[m] * boost);
      out.q[m] = 32768.0 * std::sqrt(q2[m] * boost);
      out.s[m] = 23170.475 * std::sqrt(s2[m] * boost);
    }
  }
  return out;
}

// Tolerance of a level whose square is quantised to an integer before the
// root (twice where the limiter rescales it); squares below 1 may come out as
// 0 (their rounding shift exceeds 31).
double LevelTolerance(double level, double unit, double rel) {
  const double sq = (level / unit) * (level / unit);
  const double quantum = sq < 4 ? 1.0 : std::sqrt(sq + 1) - std::sqrt(sq);
  return rel * level + unit * quantum + 2;
}

struct RandomGains {
  Channel ch;
  SbrScratch scratch{};
  int M, s, gains;
  bool noNoise;
  std::vector<int> lim;
};

void MakeRandomGains(std::mt19937& rng, RandomGains* r) {
  MakeChannel(&r->ch, EvenEdges(20, 12, 2), true);
  r->M = 24;
  r->s = -2 + (int)(rng() % 18);  // -2..15: every s leaves room for E and C below
  r->noNoise = rng() % 4 == 0;
  r->gains = (int)(rng() % 4);
  r->ch.s.bs_limiter_gains = (uint8_t)r->gains;
  // Random limiter bands over the range.
  r->lim = {0};
  while (r->lim.back() < r->M) r->lim.push_back(std::min(r->M, r->lim.back() + 1 + (int)(rng() % 8)));
  r->ch.s.N_L = (uint8_t)(r->lim.size() - 1);
  for (size_t i = 0; i < r->lim.size(); ++i) r->ch.s.f_TableLim[i] = (uint8_t)r->lim[i];
  auto& a = r->scratch.adj;
  for (int m = 0; m < 48; ++m) {
    a.eOrigMapped[m] = a.qOrigMapped[m] = a.eCurr[m] = 0;
    a.sIndexMapped[m] = a.sMapped[m] = 0;
  }
  for (int m = 0; m < r->M; ++m) {
    // E in [2^16, 2^28], squared gain G^2 2^(2s+9) in [2^12, 2^28]: C follows,
    // small enough for the band sums not to saturate.
    double E, C;
    do {
      E = LogUniform(rng, 16, 28);
      const double g2 = LogUniform(rng, 12, 28);
      C = E * std::ldexp(1.0, 2 * r->s + 9) / g2;
    } while (C < 64 || C > 2.5e8);
    a.eOrigMapped[m] = (uint32_t)E;
    a.eCurr[m] = (uint32_t)C;
    const int kind = (int)(rng() % 8);
    a.qOrigMapped[m] = kind == 0 ? 0u : (kind == 1 ? (uint32_t)LogUniform(rng, 0, 31) : 1u << (31 - rng() % 31));
  }
  for (int m = 0; m + 1 < r->M; m += 2) {
    if (rng() % 6 == 0) {
      a.sIndexMapped[m + (rng() % 2)] = 1;
      a.sMapped[m] = a.sMapped[m + 1] = 1;
    }
  }
}

void ExpectGainsMatchModel(const RandomGains& r, const SbrScratch& out, const GainModel& model,
                           double rel = 2e-3) {
  for (int m = 0; m < r.M; ++m) {
    const double b = std::sqrt(model.boostOf[m]);
    EXPECT_NEAR(out.adj.g[m], model.g[m], LevelTolerance(model.g[m], 65536.0 * b, rel)) << "m " << m;
    EXPECT_NEAR(out.adj.qM[m], model.q[m], LevelTolerance(model.q[m], 32768.0 * b, rel)) << "m " << m;
    EXPECT_NEAR(out.adj.sM[m], model.s[m], LevelTolerance(model.s[m], 23170.475 * b, rel)) << "m " << m;
  }
  for (int m = r.M; m < 48; ++m) EXPECT_EQ(out.adj.g[m] | out.adj.qM[m] | out.adj.sM[m], 0u);
}

TEST(SbrHfAdjGains, RandomEnvelopesMatchDoubleModel) {
  std::mt19937 rng(11);
  int limited = 0, capped = 0;
  for (int trial = 0; trial < 400; ++trial) {
    RandomGains r;
    MakeRandomGains(rng, &r);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " s " << r.s << " noNoise " << r.noNoise << " gains "
                                    << r.gains);
    const GainModel model = ModelGains(r.scratch, r.M, r.s, r.noNoise, r.gains, r.lim);
    limited += model.limited;
    capped += model.capped;
    SbrScratch out = r.scratch;
    SbrCalcGains(&r.ch.s, r.noNoise, r.s, &out);
    ExpectGainsMatchModel(r, out, model);
    if (HasFailure()) break;
  }
  // The sweep reaches the limiter and the boost cap.
  EXPECT_GT(limited, 1000);
  EXPECT_GT(capped, 100);
}

TEST(SbrHfAdjGains, SilentGeneratedBandTakesTheEmptySumBranches) {
  // E_Curr = 0 everywhere: G^2 = E_orig / (1 + Q) (1 + E_curr = 1), the limiter
  // maximum comes from the substitute denominator and does not bite, and the
  // boost is capped.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 60; ++trial) {
    RandomGains r;
    MakeRandomGains(rng, &r);
    r.ch.s.bs_limiter_gains = (uint8_t)(trial % 3);
    r.gains = trial % 3;
    r.s = trial % 10;  // the silent band's block exponent is larger still; any s must do
    for (int m = 0; m < 48; ++m) {
      r.scratch.adj.eCurr[m] = 0;
      // G^2 = E 2^20 / (1 + Q) whatever s is: small E keeps it unsaturated.
      r.scratch.adj.eOrigMapped[m] = m < r.M ? (uint32_t)LogUniform(rng, 6, 8.5) : 0;
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    GainModel model = ModelGains(r.scratch, r.M, r.s, r.noNoise, 3, r.lim);  // no limiting expected
    SbrScratch out = r.scratch;
    SbrCalcGains(&r.ch.s, r.noNoise, r.s, &out);
    // The boost sums of such small energies are coarse integers.
    ExpectGainsMatchModel(r, out, model, 3e-2);
    for (int m = 0; m < r.M; ++m) {
      EXPECT_LT(out.adj.g[m], 0xFFFFFFFFu);
      if (out.adj.sMapped[m] == 0) {
        EXPECT_GT(out.adj.g[m], 0u);
      }
    }
    if (HasFailure()) break;
  }
}

TEST(SbrHfAdjGains, LimiterSetting3NeverLowersGainsButBoostRuns) {
  std::mt19937 rng(9);
  int boosted = 0, lowered = 0;
  for (int trial = 0; trial < 100; ++trial) {
    RandomGains r;
    MakeRandomGains(rng, &r);
    // Large spread of gains within each limiter band, short of saturation.
    for (int m = 0; m < r.M; m += 3) {
      const uint32_t C = std::max(64u, r.scratch.adj.eCurr[m] >> 6);
      if ((double)r.scratch.adj.eOrigMapped[m] / C * std::ldexp(1.0, 2 * r.s + 9) < std::ldexp(1.0, 26))
        r.scratch.adj.eCurr[m] = C;
    }
    r.ch.s.bs_limiter_gains = 3;
    SbrScratch unlimited = r.scratch;
    SbrCalcGains(&r.ch.s, r.noNoise, r.s, &unlimited);
    const GainModel model = ModelGains(r.scratch, r.M, r.s, r.noNoise, 3, r.lim);
    r.gains = 3;
    ExpectGainsMatchModel(r, unlimited, model);
    r.ch.s.bs_limiter_gains = 0;
    SbrScratch limited = r.scratch;
    SbrCalcGains(&r.ch.s, r.noNoise, r.s, &limited);
    bool anyLowered = false;
    for (int m = 0; m < r.M; ++m) {
      if (std::fabs(model.boostOf[m] - 1) > 0.01) ++boosted;
      if (limited.adj.g[m] < unlimited.adj.g[m] * 0.9) anyLowered = true;
    }
    lowered += anyLowered;
    if (HasFailure()) break;
  }
  EXPECT_GT(lowered, 50);  // where the -3 dB limiter does lower gains
  EXPECT_GT(boosted, 100);
}

TEST(SbrHfAdjGains, ConcealedFrameHasNoNoiseOrSinusoidsAndAttenuatedGains) {
  std::mt19937 rng(13);
  RandomGains r;
  MakeRandomGains(rng, &r);
  SbrScratch plain = r.scratch;
  SbrCalcGains(&r.ch.s, 0, r.s, &plain);
  const double attenuation[] = {0.24, 0.015015, 0.5, 0.25, 0, 0, 0};
  for (int count = 0; count < 7; ++count) {
    SCOPED_TRACE(count);
    r.ch.s.lostFrameCount = count == 6 ? 1000 : count;
    SbrScratch out = plain;
    SbrConcealGains(&r.ch.s, &out);
    for (int m = 0; m < 48; ++m) {
      EXPECT_EQ(out.adj.qM[m], 0u);
      EXPECT_EQ(out.adj.sM[m], 0u);
      const double expect = plain.adj.g[m] * attenuation[count];
      EXPECT_NEAR(out.adj.g[m], expect, expect * 1e-4 + 2) << m;
    }
  }
}

// ---------------------------------------------------------------------------
// Low-power group smoothing.

// Groups of subbands [start, end) by the aliasing and sinusoid rules.
std::vector<std::pair<int, int>> ModelGroups(const uint32_t* deg, const uint8_t* sMapped, int kx, int k2) {
  std::vector<std::pair<int, int>> groups;
  int k = kx;
  while (k < k2 - 1) {
    if (!(deg[k + 1] != 0 && sMapped[k - kx] == 0)) {
      ++k;
      continue;
    }
    const int start = k;
    while (k < k2 - 1 && deg[k + 1] != 0 && sMapped[k - kx] == 0) ++k;
    if (k == k2 - 1) {
      groups.push_back({start, k2});
    } else {
      groups.push_back({start, sMapped[k - kx] == 0 ? k + 1 : k});
      ++k;
    }
  }
  return groups;
}

// Each group's squared gains move toward the energy-weighted mean by the
// aliasing degree, then are scaled so that sum G^2 E_curr is unchanged.
std::vector<double> ModelLpSmooth(const SbrScratch& in, int kx, int M) {
  const int k2 = kx + M;
  std::vector<double> g(M);
  for (int m = 0; m < M; ++m) g[m] = in.adj.g[m];
  for (auto [a, b] : ModelGroups(in.patchedDeg, in.adj.sMapped, kx, k2)) {
    double num = 0, den = 0;
    for (int k = a; k < b; ++k) {
      num += g[k - kx] * g[k - kx] * in.adj.eCurr[k - kx];
      den += in.adj.eCurr[k - kx];
    }
    const double mean = num / den;
    std::vector<double> x(b - a);
    double xe = 0;
    for (int k = a; k < b; ++k) {
      double t = in.patchedDeg[k] / 2147483648.0;
      if (k < k2 - 1) t = std::max(t, in.patchedDeg[k + 1] / 2147483648.0);
      x[k - a] = g[k - kx] * g[k - kx] * (1 - t) + t * mean;
      xe += x[k - a] * in.adj.eCurr[k - kx];
    }
    for (int k = a; k < b; ++k) g[k - kx] = std::sqrt(x[k - a] * num / xe);
  }
  return g;
}

TEST(SbrHfAdjLowPower, GroupSmoothingMatchesDoubleModel) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 300; ++trial) {
    Channel ch;
    const int kx = 10 + (int)(rng() % 20);
    const int M = 4 + (int)(rng() % 30);
    MakeChannel(&ch, {kx, kx + M}, false);
    SbrScratch scratch{};
    std::fill_n(scratch.patchedDeg, 64, 0u);
    for (int m = 0; m < 48; ++m) scratch.adj.g[m] = scratch.adj.eCurr[m] = scratch.adj.sMapped[m] = 0;
    for (int m = 0; m < M; ++m) {
      scratch.adj.g[m] = (uint32_t)LogUniform(rng, 24, 28);
      scratch.adj.eCurr[m] = (uint32_t)LogUniform(rng, 18, 24);
      scratch.adj.sMapped[m] = rng() % 7 == 0 ? 1 : 0;
      const int kind = (int)(rng() % 4);
      scratch.patchedDeg[kx + m] = kind == 0 ? 0u : (kind == 1 ? 0x80000000u : (uint32_t)(rng() & 0x7FFFFFFF));
    }
    const std::vector<double> model = ModelLpSmooth(scratch, kx, M);
    const int s = (int)(rng() % 12);
    SbrScratch out = scratch;
    SbrLpGainSmooth(&ch.s, s, &out);
    for (int m = 0; m < M; ++m) {
      EXPECT_NEAR(out.adj.g[m], model[m], model[m] * 3e-3 + 4) << "trial " << trial << " m " << m;
    }
    if (HasFailure()) break;
  }
}

TEST(SbrHfAdjLowPower, SinusoidBandEndsASmoothingGroup) {
  Channel ch;
  MakeChannel(&ch, {20, 32}, false);
  SbrScratch scratch{};
  std::fill_n(scratch.patchedDeg, 64, 0x80000000u);  // fully aliased everywhere
  for (int m = 0; m < 48; ++m) {
    scratch.adj.g[m] = m < 12 ? (uint32_t)((1 + m) << 22) : 0;
    scratch.adj.eCurr[m] = m < 12 ? 1u << 20 : 0;
    scratch.adj.sMapped[m] = 0;
  }
  scratch.adj.sMapped[5] = 1;  // sinusoid band on subband 25
  SbrScratch out = scratch;
  SbrLpGainSmooth(&ch.s, 4, &out);
  // Groups 20..24 and 26..31: within each, full aliasing makes every gain the
  // group's root-mean-square gain; the sinusoid subband keeps its own.
  auto rms = [&](int a, int b) {
    double sum = 0;
    for (int m = a; m < b; ++m) sum += (double)scratch.adj.g[m] * scratch.adj.g[m];
    return std::sqrt(sum / (b - a));
  };
  const double low = rms(0, 5), high = rms(6, 12);
  for (int m = 0; m < 5; ++m) EXPECT_NEAR(out.adj.g[m], low, low * 3e-3) << m;
  EXPECT_EQ(out.adj.g[5], scratch.adj.g[5]);
  for (int m = 6; m < 12; ++m) EXPECT_NEAR(out.adj.g[m], high, high * 3e-3) << m;
  // Without the sinusoid band one group spans the range (the last subband
  // included, as the group is open at the top).
  scratch.adj.sMapped[5] = 0;
  out = scratch;
  SbrLpGainSmooth(&ch.s, 4, &out);
  const double all = rms(0, 12);
  for (int m = 0; m < 12; ++m) EXPECT_NEAR(out.adj.g[m], all, all * 3e-3) << m;
  // An unaliased neighbour ends a run and joins it as its last member.
  scratch.patchedDeg[20 + 4] = 0;  // subband 23 does not qualify, but is included
  out = scratch;
  SbrLpGainSmooth(&ch.s, 4, &out);
  const double first = rms(0, 4), second = rms(4, 12);
  for (int m = 0; m < 4; ++m) EXPECT_NEAR(out.adj.g[m], first, first * 3e-3) << m;
  for (int m = 4; m < 12; ++m) EXPECT_NEAR(out.adj.g[m], second, second * 3e-3) << m;
}

// ---------------------------------------------------------------------------
// Assembly.

struct Levels {
  uint32_t g[48] = {}, q[48] = {}, s[48] = {};
};

void Assemble(Channel* ch, const Levels& lv, Matrix* mx, int t0, int t1, int lA, int l, int s) {
  SbrAssemble(GetSbrKernels(0), &ch->s, lv.g, lv.q, lv.s, mx->re(SbrKx(&ch->s)), t0, t1, lA, l, s, 0);
}

TEST(SbrHfAssemble, FirstEnvelopeAfterResetSmoothsToTheGain) {
  std::mt19937 rng(19);
  for (bool smoothed : {false, true}) {
    Channel ch;
    MakeChannel(&ch, EvenEdges(20, 5, 2), true);
    ch.s.bs_smoothing_mode = smoothed ? 0 : 1;
    ch.s.smoothingHistoryReset = 1;
    Levels lv;
    for (int m = 0; m < 10; ++m) {
      lv.g[m] = (uint32_t)LogUniform(rng, 20, 28);
      lv.q[m] = (uint32_t)LogUniform(rng, 10, 20);
    }
    Matrix mx;
    mx.FillRows(20, 30, rng, 1 << 24);
    const Matrix before = mx;
    Assemble(&ch, lv, &mx, 0, 8, -1, 0, 6);
    for (int m = 0; m < 10; ++m) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ch.gainHistory[4 * m + i], lv.g[m]);
        EXPECT_EQ(ch.noiseHistory[4 * m + i], lv.q[m]);
      }
      for (int j = 0; j < 16; ++j) {
        const int c = 2 + j;
        const int v = (1 + m + j * 10) & 511;
        // x * G / 2^26, less the block scale s = 6 the samples are taken to carry.
        const double re = before.re(20 + m)[c] * (lv.g[m] / 4294967296.0) + NoiseModel(lv.q[m], SbrNoiseRe[v]);
        const double im = before.im(20 + m)[c] * (lv.g[m] / 4294967296.0) + NoiseModel(lv.q[m], SbrNoiseIm[v]);
        EXPECT_NEAR(mx.re(20 + m)[c], re, std::fabs(re) * 2e-4 + 5) << m << "," << j;
        EXPECT_NEAR(mx.im(20 + m)[c], im, std::fabs(im) * 2e-4 + 5) << m << "," << j;
      }
    }
  }
}

TEST(SbrHfAssemble, TransientEnvelopeIsUnsmoothedAndNoiseless) {
  std::mt19937 rng(23);
  struct Case {
    int envelope, prevTransient;
    bool transient;
  };
  // l_A = 2 marks envelope 2; prevTransientEnvelope 0 marks envelope 0.
  const Case cases[] = {{0, 0, true}, {0, -1, false}, {1, 0, false}, {2, -1, true}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << "envelope " << cs.envelope << " prev " << cs.prevTransient);
    Channel ch;
    MakeChannel(&ch, EvenEdges(20, 4, 2), true);
    ch.s.bs_smoothing_mode = 0;
    ch.s.smoothingHistoryReset = 0;
    ch.s.prevTransientEnvelope = (int8_t)cs.prevTransient;
    ch.s.noiseIndex = 77;
    Levels lv;
    for (int m = 0; m < 8; ++m) {
      lv.g[m] = 1u << 26;  // unity at block exponent 0
      lv.q[m] = 1u << 24;
    }
    for (int i = 0; i < 8 * 4; ++i) {
      ch.gainHistory[i] = 1u << 27;  // twice the current values
      ch.noiseHistory[i] = 1u << 25;
    }
    Matrix mx;
    std::uniform_int_distribution<int32_t> d(-(1 << 24), 1 << 24);
    for (int r = 20; r < 28; ++r)
      for (int c = 0; c < kQmfColumns; ++c) {
        mx.re(r)[c] = d(rng) & ~63;  // multiples of 64 pass the unity gain exactly
        mx.im(r)[c] = d(rng) & ~63;
      }
    const Matrix before = mx;
    Assemble(&ch, lv, &mx, 4, 8, 2, cs.envelope, 0);
    for (int m = 0; m < 8; ++m) {
      for (int j = 0; j < 8; ++j) {
        const int c = 10 + j;
        const double x = before.re(20 + m)[c];
        if (cs.transient) {
          ASSERT_EQ(mx.re(20 + m)[c], before.re(20 + m)[c]) << m << "," << j;
          ASSERT_EQ(mx.im(20 + m)[c], before.im(20 + m)[c]) << m << "," << j;
        } else if (j == 0) {
          // First column: the histories still hold twice the values, so the
          // filter gives (1/3 + 2 * 2/3) of them; noise at the smoothed level.
          const int v = (77 + 1 + m) & 511;
          const double expect = x * 5.0 / 3.0 + NoiseModel((1 << 24) * 5.0 / 3.0, SbrNoiseRe[v]);
          // At s = 0 the gain product's truncation is scaled up by 2^6.
          EXPECT_NEAR(mx.re(20 + m)[c], expect, std::fabs(expect) * 1e-3 + 256) << m;
        }
      }
    }
  }
}

TEST(SbrHfAssemble, SinusoidSubbandGetsNoNoiseAndOddSubbandsSubtractTheImaginaryPart) {
  for (int sineIndex = 0; sineIndex < 4; ++sineIndex) {
    Channel ch;
    MakeChannel(&ch, EvenEdges(20, 4, 2), true);  // kx even: m = 3 is subband 23 (odd)
    ch.s.sineIndex = (uint8_t)sineIndex;
    Levels lv;
    for (int m = 0; m < 8; ++m) lv.q[m] = 1u << 24;  // G = 0: only noise and sinusoids remain
    lv.s[3] = 1000u << 6;
    lv.s[4] = 777u << 6;
    Matrix mx;
    mx.FillAll(kSentinel);
    Assemble(&ch, lv, &mx, 0, 5, -1, 0, 0);
    const int phRe[4] = {1, 0, -1, 0}, phIm[4] = {0, 1, 0, -1};
    for (int m : {3, 4}) {
      const int a = m == 3 ? 1000 : 777;
      const int sign = ((20 + m) & 1) ? -1 : 1;
      for (int j = 0; j < 10; ++j) {
        const int p = (sineIndex + j) & 3;
        EXPECT_EQ(mx.re(20 + m)[2 + j], phRe[p] * a) << m << "," << j;
        EXPECT_EQ(mx.im(20 + m)[2 + j], sign * phIm[p] * a) << m << "," << j;
      }
    }
    int noisy = 0;
    for (int j = 0; j < 10; ++j) noisy += mx.re(22)[2 + j] != 0;
    EXPECT_GT(noisy, 5);
    EXPECT_EQ(ch.s.sineIndex, (sineIndex + 10) & 3);
    EXPECT_EQ(mx.re(28)[2], kSentinel);
    EXPECT_EQ(mx.re(20)[12], kSentinel);  // columns after the envelope untouched
  }
}

TEST(SbrHfAssemble, NoiseTablePositionsAndIndexAdvance) {
  for (bool complexMode : {true, false}) {
    for (int M : {0, 1, 2, 3, 7, 13}) {
      for (int slots : {1, 2, 5}) {
        for (int start : {0, 100, 511}) {
          SCOPED_TRACE(testing::Message() << (complexMode ? "complex" : "real") << " M " << M << " slots " << slots
                                          << " start " << start);
          Channel ch;
          MakeChannel(&ch, {21, 21 + M}, complexMode);
          ch.s.noiseIndex = (uint16_t)start;
          Levels lv;
          for (int m = 0; m < 48; ++m) lv.q[m] = 1u << 21;  // unit level: the table value itself
          Matrix mx;
          mx.FillAll(kSentinel);
          Assemble(&ch, lv, &mx, 3, 3 + slots, -1, 0, 0);
          const int n = 2 * slots;
          for (int m = 0; m < M; ++m) {
            for (int j = 0; j < n; ++j) {
              const int v = (start + 1 + m + j * M) & 511;
              ASSERT_NEAR(mx.re(21 + m)[8 + j], SbrNoiseRe[v], 1) << m << "," << j;
              if (complexMode) {
                ASSERT_NEAR(mx.im(21 + m)[8 + j], SbrNoiseIm[v], 1) << m << "," << j;
              } else {
                ASSERT_EQ(mx.im(21 + m)[8 + j], kSentinel);
              }
            }
          }
          EXPECT_EQ(ch.s.noiseIndex, M == 0 ? 0 : (start + n * M) & 511);
        }
      }
    }
  }
}

// The row kernels of every table (the scalar rows and each vector variant
// this processor runs) against the plain loops on identical copies of one row
// with guard zones: signals from silence to full scale, gains, noise and
// sinusoid levels from zero to their extremes (head columns with levels of
// their own included), every gain and level shift in and beyond a word, odd
// column counts and every table step.
TEST(SbrHfAssemble, RowKernelsOfEveryTableMatchPlainLoops) {
  std::vector<std::pair<const char*, const SbrKernels*>> tables = {{"scalar", GetSbrKernels(0)}};
  for (const kvaac_test::KernelVariant& variant : kvaac_test::VectorVariants())
    tables.push_back({variant.name, GetSbrKernels(variant.features)});
  std::mt19937 rng(77);
  constexpr int kGuard = 8;
  auto pick = [&](std::initializer_list<uint32_t> edges) {
    const uint32_t r = rng();
    if (r % 4 == 0) return *(edges.begin() + rng() % edges.size());
    return (uint32_t)rng() >> (rng() % 32);
  };
  for (int iter = 0; iter < 40000; ++iter) {
    const int32_t count = iter % 41;
    const int bits = rng() % 32;
    std::normal_distribution<double> g(0.0, std::ldexp(1.0, bits));
    std::vector<int32_t> re(kQmfColumns + 2 * kGuard, kSentinel), im(kQmfColumns + 2 * kGuard, kSentinel);
    for (int32_t j = 0; j < count; ++j) {
      auto word = [&] {
        if (rng() % 16 == 0) return (int32_t)pick({0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 1u, 0u});
        return (int32_t)std::clamp(g(rng), -2147483648.0, 2147483647.0);
      };
      re[kGuard + j] = word();
      im[kGuard + j] = word();
    }
    const uint32_t gain = pick({0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu});
    const int32_t noise = rng() % 3 == 0 ? 0 : (int32_t)pick({0x7FFFFFFFu, 0x80000000u, 1u, 0xFFFFFFFFu});
    const int32_t sine = rng() % 3 == 0 ? 0 : (int32_t)(pick({0x7FFFFFFFu, 1u}) & 0x7FFFFFFFu);
    const int32_t sh = (int32_t)(rng() % 81) - 40;
    const int32_t ls = rng() % 2 ? 6 : (int32_t)(rng() % 40) - 4;
    const int32_t step = 1 + rng() % 48;
    const bool odd = rng() & 1;
    const int32_t v0 = rng() % 512, ph0 = rng() % 4;
    SCOPED_TRACE(::testing::Message() << "iter " << iter << " count " << count << " sh " << sh << " ls " << ls);

    // A head of columns with levels of their own (the smoothing's first
    // columns), each column alone through the plain loop.
    const int32_t head = (int32_t)(rng() % 6);
    uint32_t headGain[5];
    int32_t headNoise[5];
    for (int32_t j = 0; j < head; ++j) {
      headGain[j] = pick({0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu});
      headNoise[j] = rng() % 3 == 0 ? 0 : (int32_t)pick({0x7FFFFFFFu, 0x80000000u, 1u, 0xFFFFFFFFu});
    }
    std::vector<int32_t> want = re, wantIm = im;
    int32_t v2 = v0, ph2 = ph0;
    int32_t j0 = 0;
    for (; j0 < head && j0 < count; ++j0)
      SbrApplyComplexPlain(want.data() + kGuard + j0, wantIm.data() + kGuard + j0, 1, headGain[j0], headNoise[j0], sine,
                           odd, sh, ls, step, &v2, &ph2);
    SbrApplyComplexPlain(want.data() + kGuard + j0, wantIm.data() + kGuard + j0, count - j0, gain, noise, sine, odd, sh,
                         ls, step, &v2, &ph2);
    // Real-valued: the pair levels take any word.
    const int32_t even = WrapMul((int32_t)pick({0x80000000u, 0x7FFFFFFFu, 0u}), rng() % 2 ? -1 : 1);
    const int32_t oddLevel = (int32_t)pick({0x80000000u, 0x7FFFFFFFu, 0u});
    std::vector<int32_t> wantReal = re;
    SbrApplyRealPlain(wantReal.data() + kGuard, count, gain, noise, even, oddLevel, sh, ls, step, v0);

    for (const auto& [name, kernels] : tables) {
      SCOPED_TRACE(name);
      std::vector<int32_t> gotRe = re, gotIm = im;
      int32_t v = v0, ph = ph0;
      kernels->applyComplexRow(gotRe.data() + kGuard, gotIm.data() + kGuard, count, headGain, headNoise, head, gain,
                               noise, sine, odd, sh, ls, step, &v, &ph);
      ASSERT_EQ(gotRe, want);
      ASSERT_EQ(gotIm, wantIm);
      ASSERT_EQ(v, v2);
      ASSERT_EQ(ph, ph2);
      std::vector<int32_t> gotReal = re;
      kernels->applyReal(gotReal.data() + kGuard, count, gain, noise, even, oddLevel, sh, ls, step, v0);
      ASSERT_EQ(gotReal, wantReal);
    }
  }
}

// The energy block kernel of each vector table against the scalar one on
// copies of a matrix with guard words: up to 48 rows of every column span,
// both modes, blocks from silence through the decoder's range to full scale
// and the edges (every block exponent, left and right rescaling).
TEST(SbrHfAdjust, EnergyBlockOfEveryTableMatchesScalar) {
  const std::vector<kvaac_test::KernelVariant> variants = kvaac_test::VectorVariants();
  if (variants.empty()) GTEST_SKIP() << "no vector variant on this processor";
  constexpr int32_t kGuard = 16, kWords = 2 * kQmfImagOffset;
  constexpr int32_t kEdges[] = {0, 1, -1, INT32_MIN, INT32_MAX, 0x40000000, -0x40000000, 0x1FFFFFFF, -0x20000000};
  std::mt19937_64 rng(33);
  for (const auto& variant : variants) {
    const SbrKernels* vector = GetSbrKernels(variant.features);
    for (int iter = 0; iter < 3000; ++iter) {
      const int32_t rows = (int32_t)(rng() % 49), c0 = (int32_t)(rng() % (kQmfColumns + 1));
      const int32_t n = (int32_t)(rng() % (kQmfColumns + 1 - c0)), row0 = (int32_t)(rng() % (kQmfRows - rows + 1));
      const int32_t complexMode = (int32_t)(rng() % 2);
      const int shift = (int)(rng() % 33);  // the block's magnitude: full >> shift
      std::vector<int32_t> want(kWords + 2 * kGuard);
      for (int32_t& w : want) {
        const int32_t full = (int32_t)(uint32_t)rng();
        w = rng() % 16 == 0 ? kEdges[rng() % 9] : (shift == 32 ? 0 : full >> shift);
      }
      std::vector<int32_t> got = want;
      uint32_t wantSums[48], gotSums[48];
      SCOPED_TRACE(::testing::Message() << variant.name << " iter " << iter << " rows " << rows << " c0 " << c0
                                        << " n " << n);
      const int32_t offset = kGuard + row0 * kQmfColumns + c0;
      const int32_t ws = GetSbrKernels(0)->energyBlock(want.data() + offset, rows, n, complexMode, wantSums);
      const int32_t gs = vector->energyBlock(got.data() + offset, rows, n, complexMode, gotSums);
      ASSERT_EQ(ws, gs);
      ASSERT_EQ(0, std::memcmp(wantSums, gotSums, rows * sizeof(uint32_t)));
      ASSERT_EQ(want, got);
    }
  }
}

TEST(SbrHfAssemble, LowPowerSineSignFlipsOnOddSlotCounts) {
  for (bool complexMode : {true, false}) {
    for (int slots = 1; slots <= 8; ++slots) {
      Channel ch;
      MakeChannel(&ch, EvenEdges(20, 3, 2), complexMode);
      ch.s.lpSineSign = 1;
      const uint8_t sine = ch.s.sineIndex;
      Levels lv;
      Matrix mx;
      Assemble(&ch, lv, &mx, 0, slots, -1, 0, 0);
      EXPECT_EQ(ch.s.lpSineSign, slots % 2 ? -1 : 1) << slots;
      EXPECT_EQ(ch.s.sineIndex, complexMode ? (sine + 2 * slots) & 3 : sine);
    }
  }
}

TEST(SbrHfAssemble, LowPowerSinusoidsAndTheirLeakage) {
  for (int sigma : {1, -1}) {
    for (int numSines : {3, 24}) {
      SCOPED_TRACE(testing::Message() << "sigma " << sigma << " sinusoids " << numSines);
      Channel ch;
      MakeChannel(&ch, EvenEdges(20, 12, 2), false);  // kx = 20, M = 24
      ch.s.lpSineSign = (int8_t)sigma;
      Levels lv;
      std::vector<double> S(24, 0);
      for (int m = 0; m < 24; ++m) {
        if (numSines == 24 || m >= 21) S[m] = std::ldexp(1.0, 24) * (1 + m % 3);
        lv.s[m] = (uint32_t)S[m];
      }
      Matrix mx;
      mx.FillAll(kSentinel);
      Assemble(&ch, lv, &mx, 0, 4, -1, 0, 0);
      auto leak = [&](double level, int k) { return level * sigma * ((k & 1) ? -267.0 : 267.0) / 2097152.0; };
      int count = S[0] != 0;  // sinusoid subbands so far
      for (int m = 1; m < 23; ++m) {
        const double D = count < 16 ? leak(S[m - 1] - S[m + 1], 20 + m) : 0;
        const double F = S[m] * sigma / 64;
        for (int p = 0; p < 4; ++p) {
          const double sign = p % 2 ? -1 : 1;
          EXPECT_NEAR(mx.re(20 + m)[2 + 2 * p], sign * F, 1) << m << "," << p;
          EXPECT_NEAR(mx.re(20 + m)[3 + 2 * p], -sign * D, 1) << m << "," << p;
        }
        if (S[m] != 0) ++count;
      }
      // Lowest subband: its own sinusoid, leakage of subband 21, and the
      // leakage row (subband 19) with the opposite sign pattern.
      for (int p = 0; p < 4; ++p) {
        const double sign = p % 2 ? -1 : 1;
        EXPECT_NEAR(mx.re(20)[2 + 2 * p], sign * S[0] * sigma / 64, 1);
        EXPECT_NEAR(mx.re(20)[3 + 2 * p], sign * leak(S[1], 20), 1);
        EXPECT_EQ(mx.re(65)[2 + 2 * p], 0);
        EXPECT_NEAR(mx.re(65)[3 + 2 * p], -sign * leak(S[0], 20), 1);
      }
      // Highest subband and row kx + M: leakage only while fewer than 16
      // sinusoid subbands came before.
      const bool leaking = count < 16;
      for (int p = 0; p < 4; ++p) {
        const double sign = p % 2 ? -1 : 1;
        EXPECT_NEAR(mx.re(43)[2 + 2 * p], sign * S[23] * sigma / 64, 1);
        EXPECT_NEAR(mx.re(43)[3 + 2 * p], leaking ? -sign * leak(S[22], 43) : 0, 1);
        if (leaking) {
          EXPECT_EQ(mx.re(44)[2 + 2 * p], 0);
          EXPECT_NEAR(mx.re(44)[3 + 2 * p], sign * leak(S[23], 43), 1);
        } else {
          EXPECT_EQ(mx.re(44)[2 + 2 * p], kSentinel);
          EXPECT_EQ(mx.re(44)[3 + 2 * p], kSentinel);
        }
      }
      EXPECT_EQ(leaking, numSines == 3);
      EXPECT_EQ(mx.re(65)[10], kSentinel);
      EXPECT_EQ(mx.re(44)[10], kSentinel);
    }
  }
}

TEST(SbrHfAssemble, LowPowerNoiseSkipsSinusoidSubbandsAndTransients) {
  Channel ch;
  MakeChannel(&ch, EvenEdges(20, 4, 2), false);
  Levels lv;
  for (int m = 0; m < 8; ++m) lv.q[m] = 1u << 24;
  lv.s[4] = 64;  // F = +-1
  Matrix mx;
  mx.FillAll(kSentinel);
  Assemble(&ch, lv, &mx, 0, 8, -1, 0, 0);
  for (int j = 0; j < 16; j += 2) EXPECT_EQ(mx.re(24)[2 + j], (j / 2) % 2 ? -1 : 1) << j;
  int noisy = 0;
  for (int j = 0; j < 16; ++j) noisy += mx.re(23)[2 + j] != 0;
  EXPECT_GT(noisy, 8);
  mx.FillAll(kSentinel);
  Assemble(&ch, lv, &mx, 0, 8, 0, 0, 0);  // transient envelope
  for (int m = 0; m < 8; ++m) {
    if (m == 4) continue;
    for (int j = 0; j < 16; ++j) EXPECT_EQ(mx.re(20 + m)[2 + j], 0) << m << "," << j;
  }
}

// ---------------------------------------------------------------------------
// Whole frames.

TEST(SbrHfAdjust, AdjustedHighBandCarriesTheTransmittedEnergy) {
  // Without noise, sinusoids or limiting, every subband's mean energy per QMF
  // slot becomes E * 2^20 in the matrix units (E = E_orig / 4); without
  // frequency interpolation the same holds per band.
  std::mt19937 rng(29);
  for (int trial = 0; trial < 40; ++trial) {
    const bool complexMode = trial % 2 == 0;
    const bool interpolate = trial % 4 < 2;
    Channel ch;
    MakeChannel(&ch, EvenEdges(24, 8, 3), complexMode);
    ch.s.bs_interpol_freq = interpolate ? 1 : 0;
    ch.s.bs_limiter_gains = 3;
    SbrFrameData fd = Frame({0, 5, 16});
    // Amplitude 2^a; target energies within 12 dB of the generated band's.
    const int a = 17 + (int)(rng() % 7);
    for (int l = 0; l < 2; ++l)
      for (int i = 0; i < 8; ++i) fd.envelope[l][i] = 1 << (2 * a - 20 + (int)(rng() % 9) - 4);
    Matrix mx;
    mx.FillRows(24, 48, rng, 1 << a);
    SbrScratch scratch{};  // no aliasing: no low-power group smoothing
    SbrHfAdjust(GetSbrKernels(0), &ch.s, &fd, mx.re(24), &scratch);
    for (int l = 0; l < 2; ++l) {
      const int c0 = 2 * fd.envelopeBorder[l] + 2, c1 = 2 * fd.envelopeBorder[l + 1] + 2;
      for (int i = 0; i < 8; ++i) {
        double band = 0;
        for (int k = 24 + 3 * i; k < 27 + 3 * i; ++k) {
          double sum = 0;
          for (int c = c0; c < c1; ++c) {
            sum += (double)mx.re(k)[c] * mx.re(k)[c];
            if (complexMode) sum += (double)mx.im(k)[c] * mx.im(k)[c];
          }
          const double mean = sum / (c1 - c0) / (complexMode ? 1.0 : 0.5);
          band += mean;
          if (interpolate) {
            EXPECT_NEAR(mean / std::ldexp(fd.envelope[l][i], 20), 1.0, 0.01) << trial << " l " << l << " k " << k;
          }
        }
        EXPECT_NEAR(band / 3 / std::ldexp(fd.envelope[l][i], 20), 1.0, 0.01) << trial << " l " << l << " i " << i;
      }
    }
  }
}

TEST(SbrHfAdjust, EnergiesBeyondTheFormatComeOutAtTheirLevel) {
  // Energies stored divided by 2^energyShift (louder than the 32-bit format)
  // still give E * 2^20 per slot, also where the generated band is so weak
  // that the gains exceed the format's 64x: up to about 2^14 here.
  std::mt19937 rng(37);
  for (int trial = 0; trial < 24; ++trial) {
    const bool complexMode = trial % 2 == 0;
    const int shift = 2 * (1 + trial % 3);
    // Subband amplitude 2^target, with stored energies up to 2^31.
    const int target = (49 + shift) / 2 - (int)(rng() % 2);
    const int a = 12 + (int)(rng() % 6);       // generated amplitude 2^a
    SCOPED_TRACE(testing::Message() << "trial " << trial << " shift " << shift << " target " << target << " a " << a);
    Channel ch;
    MakeChannel(&ch, EvenEdges(24, 8, 3), complexMode);
    ch.s.bs_limiter_gains = 3;
    SbrFrameData fd = Frame({0, 16});
    fd.energyShift = (uint8_t)shift;
    for (int i = 0; i < 8; ++i) fd.envelope[0][i] = 1 << (2 * target - 20 - shift + (int)(rng() % 3) - 1);
    Matrix mx;
    mx.FillRows(24, 48, rng, 1 << a);
    SbrScratch scratch{};
    SbrHfAdjust(GetSbrKernels(0), &ch.s, &fd, mx.re(24), &scratch);
    for (int i = 0; i < 8; ++i) {
      double band = 0;
      for (int k = 24 + 3 * i; k < 27 + 3 * i; ++k) {
        for (int c = 2; c < 34; ++c) {
          band += (double)mx.re(k)[c] * mx.re(k)[c];
          if (complexMode) band += (double)mx.im(k)[c] * mx.im(k)[c];
        }
      }
      const double mean = band / 3 / 32 / (complexMode ? 1.0 : 0.5);
      // Each doubling of the gain range takes two bits off the energies, so
      // the weakest generated bands (gains near 2^14) come out within 0.3 dB.
      EXPECT_NEAR(10 * std::log10(mean / std::ldexp(fd.envelope[0][i], 20 + shift)), 0.0, 0.3) << "band " << i;
    }
  }
}

TEST(SbrHfAdjust, EnvelopesAtTheTopOfTheRangeSaturateWithoutWrapping) {
  // Every energy at the largest stored value under the largest exponent, with
  // noise floors and sinusoids on every band, over a weak and a loud
  // generated band, five envelopes: the levels saturate, and a louder
  // envelope never gives a quieter band (a wrapped level would).
  for (bool complexMode : {true, false}) {
    for (int amplitude : {1 << 4, 1 << 26}) {
      SCOPED_TRACE(testing::Message() << (complexMode ? "complex" : "real") << " amplitude " << amplitude);
      double level[2] = {0, 0};
      for (int top = 0; top < 2; ++top) {
        Channel ch;
        MakeChannel(&ch, EvenEdges(24, 8, 3), complexMode);
        SbrFrameData fd = Frame({0, 3, 6, 9, 12, 16});
        fd.energyShift = (uint8_t)(top ? 32 : 30);
        for (int l = 0; l < 5; ++l)
          for (int i = 0; i < 8; ++i) fd.envelope[l][i] = (int32_t)0xFFFFFFFFu;
        for (int q = 0; q < 2; ++q) fd.noiseFloor[q][0] = 1 << 30;
        fd.addHarmonicFlag = 1;
        for (int i = 0; i < 8; ++i) fd.addHarmonic[i] = 1;
        Matrix mx;
        std::mt19937 fill(7);
        mx.FillRows(24, 48, fill, amplitude);
        SbrScratch scratch{};
        SbrHfAdjust(GetSbrKernels(0), &ch.s, &fd, mx.re(24), &scratch);
        for (int k = 24; k < 48; ++k)
          for (int c = 2; c < 34; ++c) level[top] += std::fabs((double)mx.re(k)[c]);
      }
      EXPECT_GT(level[0], 0.0);
      EXPECT_GE(level[1], level[0] * 0.999);
    }
  }
}

TEST(SbrHfAdjust, ConcealedFrameHasNoNoiseNorSinusoidsAndAttenuatedGains) {
  std::mt19937 rng(31);
  const double attenuation[] = {0.24, 0.015015, 0.5, 0.25, 0, 0};
  for (bool complexMode : {true, false}) {
    for (int count = 0; count < 6; ++count) {
      SCOPED_TRACE(testing::Message() << (complexMode ? "complex" : "real") << " count " << count);
      auto setUp = [&](Channel* ch, SbrFrameData* fd, int32_t noise, int harmonics) {
        MakeChannel(ch, EvenEdges(20, 6, 2), complexMode);
        *fd = Frame({0, 8, 16});
        for (int l = 0; l < 2; ++l)
          for (int i = 0; i < 6; ++i) fd->envelope[l][i] = 1 << 16;
        fd->noiseFloor[0][0] = noise;
        fd->addHarmonicFlag = (uint8_t)harmonics;
        fd->addHarmonic[2] = 1;
      };
      // A silent generated band with noise floors and sinusoids: nothing appears.
      Channel ch;
      SbrFrameData fd;
      setUp(&ch, &fd, 1 << 26, 1);
      ch.s.concealmentFrame = 1;
      ch.s.lostFrameCount = count == 5 ? 100 : count;
      Matrix silent;
      SbrScratch scratch{};
      SbrHfAdjust(GetSbrKernels(0), &ch.s, &fd, silent.re(20), &scratch);
      for (int r = 0; r < kQmfRows; ++r)
        for (int c = 0; c < kQmfColumns; ++c) {
          ASSERT_EQ(silent.re(r)[c], 0) << r << "," << c;
          ASSERT_EQ(silent.im(r)[c], 0) << r << "," << c;
        }
      // A generated band without noise floors or sinusoids: the same frame
      // not concealed, scaled by the attenuation.
      Matrix mx;
      mx.FillRows(20, 32, rng, 1 << 22);
      Matrix reference = mx;
      setUp(&ch, &fd, 0, 0);
      ch.s.concealmentFrame = 1;
      ch.s.lostFrameCount = count == 5 ? 100 : count;
      SbrHfAdjust(GetSbrKernels(0), &ch.s, &fd, mx.re(20), &scratch);
      Channel plain;
      setUp(&plain, &fd, 0, 0);
      SbrHfAdjust(GetSbrKernels(0), &plain.s, &fd, reference.re(20), &scratch);
      for (int r = 20; r < 32; ++r)
        for (int c = 2; c < 34; ++c) {
          const double expect = reference.re(r)[c] * attenuation[count];
          ASSERT_NEAR(mx.re(r)[c], expect, std::fabs(expect) * 2e-3 + 4) << r << "," << c;
        }
    }
  }
}

TEST(SbrHfAdjust, FrameHistoryUpdates) {
  Channel ch;
  MakeChannel(&ch, EvenEdges(20, 6, 2), true);
  ch.s.smoothingHistoryReset = 1;
  SbrFrameData fd = Frame({0, 4, 10, 16});
  fd.addHarmonicFlag = 1;
  fd.addHarmonic[1] = 1;
  fd.addHarmonic[5] = 1;
  fd.addHarmonic[7] = 1;  // beyond N_high = 6: not kept
  int noiseIndex = 0;
  for (int lA : {3, 1, -1}) {
    fd.transientEnvelope = (int8_t)lA;
    Matrix mx;
    SbrScratch scratch{};
    std::fill_n(ch.prevAddHarmonic, 48, 0);
    SbrHfAdjust(GetSbrKernels(0), &ch.s, &fd, mx.re(20), &scratch);
    EXPECT_EQ(ch.s.prevTransientEnvelope, lA == 3 ? 0 : -1);
    EXPECT_EQ(ch.s.prevAddHarmonicFlag, 1);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(ch.prevAddHarmonic[i], (i == 1 || i == 5) ? 1 : 0) << i;
    EXPECT_EQ(ch.s.smoothingHistoryReset, 0);
    noiseIndex = (noiseIndex + 32 * 12) & 511;  // a frame of 32 columns uses 32 M positions
    EXPECT_EQ(ch.s.noiseIndex, noiseIndex);
  }
  fd.addHarmonicFlag = 0;
  Matrix mx;
  SbrScratch scratch{};
  SbrHfAdjust(GetSbrKernels(0), &ch.s, &fd, mx.re(20), &scratch);
  EXPECT_EQ(ch.s.prevAddHarmonicFlag, 0);
  EXPECT_EQ(ch.prevAddHarmonic[1], 1);  // left as it was
}

TEST(SbrHfAdjust, TransientAtTheFrameEndSilencesNoiseOfTheNextFirstEnvelope) {
  Channel ch;
  MakeChannel(&ch, EvenEdges(20, 4, 2), true);
  SbrFrameData fd = Frame({0, 8, 16});
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < 4; ++i) fd.envelope[l][i] = 1 << 16;
  fd.noiseFloor[0][0] = 1 << 28;  // Q = 8: mostly noise
  fd.transientEnvelope = 2;       // = L_E
  Matrix mx;
  SbrScratch scratch{};
  SbrHfAdjust(GetSbrKernels(0), &ch.s, &fd, mx.re(20), &scratch);
  ASSERT_EQ(ch.s.prevTransientEnvelope, 0);
  fd.transientEnvelope = -1;
  Matrix next;  // silent generated band: only noise could appear
  SbrHfAdjust(GetSbrKernels(0), &ch.s, &fd, next.re(20), &scratch);
  for (int r = 20; r < 28; ++r) {
    int first = 0, second = 0;
    for (int c = 2; c < 18; ++c) first += next.re(r)[c] != 0;
    for (int c = 18; c < 34; ++c) second += next.re(r)[c] != 0;
    EXPECT_EQ(first, 0) << r;
    EXPECT_GT(second, 8) << r;
  }
  EXPECT_EQ(ch.s.prevTransientEnvelope, -1);
}

// ---------------------------------------------------------------------------
// Damaged tables and borders: nothing outside the replicated rows (and, in
// low-power mode, the rows kx + M and 65) changes, nothing crashes.

TEST(SbrHfAdjust, DamagedTablesAndBordersStayInBounds) {
  std::mt19937 rng(37);
  for (int trial = 0; trial < 3000; ++trial) {
    const bool complexMode = trial % 2 == 0;
    auto storage = std::make_unique<Channel>();
    Channel& ch = *storage;
    ch = Channel{};
    SbrChannelState& s = ch.s;
    s.prevAddHarmonicOffset = (int32_t)offsetof(Channel, prevAddHarmonic);
    s.gainHistoryOffset = (int32_t)offsetof(Channel, gainHistory);
    s.noiseHistoryOffset = (int32_t)offsetof(Channel, noiseHistory);
    s.highQuality = complexMode;
    auto byte = [&](int hi) { return (uint8_t)(rng() % (hi + 1)); };
    for (auto& v : s.f_master) v = trial % 3 ? (uint8_t)(8 + rng() % 60) : byte(255);
    if (trial % 3) std::sort(std::begin(s.f_master), std::end(s.f_master));
    for (auto& v : s.f_TableLow) v = byte(80);
    for (auto& v : s.f_TableNoise) v = byte(60);
    for (auto& v : s.f_TableLim) v = byte(60);
    s.f_TableHighIndex = byte(50);
    s.N_high = byte(60);
    s.N_low = byte(30);
    s.N_Q = byte(7);
    s.N_L = byte(60);
    s.bs_limiter_gains = byte(3);
    s.bs_interpol_freq = byte(1);
    s.bs_smoothing_mode = byte(1);
    s.smoothingHistoryReset = byte(1);
    s.concealmentFrame = rng() % 5 == 0;
    s.lostFrameCount = (int32_t)(rng() % 12) - 2;
    s.noiseIndex = (uint16_t)(rng() % 512);
    s.sineIndex = byte(3);
    s.lpSineSign = rng() % 2 ? 1 : -1;
    s.prevTransientEnvelope = rng() % 2 ? 0 : -1;
    s.prevAddHarmonicFlag = byte(1);
    for (auto& v : ch.prevAddHarmonic) v = byte(1);
    SbrFrameData fd{};
    fd.numEnvelopes = byte(7);
    for (auto& v : fd.envelopeBorder) v = trial % 4 ? byte(22) : byte(255);
    if (trial % 4 == 1) std::sort(std::begin(fd.envelopeBorder), std::end(fd.envelopeBorder));
    for (auto& v : fd.noiseBorder) v = byte(20);
    for (auto& v : fd.freqRes) v = byte(1);
    for (auto& row : fd.envelope)
      for (auto& v : row) v = (int32_t)rng();
    for (auto& row : fd.noiseFloor)
      for (auto& v : row) v = (int32_t)rng();
    fd.transientEnvelope = (int8_t)((int)(rng() % 8) - 1);
    fd.addHarmonicFlag = byte(1);
    for (auto& v : fd.addHarmonic) v = byte(1);

    SbrAdjRange range;
    ComputeSbrAdjRange(&s, &range);
    ASSERT_GE(range.M, 0);
    ASSERT_LE(range.M, 48);
    ASSERT_TRUE(range.M == 0 || range.kx + range.M <= 64);
    Matrix mx;
    mx.FillRows(0, kQmfRows, rng, (int32_t)LogUniform(rng, 0, 31));
    const Matrix before = mx;
    std::vector<int32_t> history(528);
    SbrScratch* scratch = complexMode ? reinterpret_cast<SbrScratch*>(history.data())
                                      : reinterpret_cast<SbrScratch*>(mx.w.data() + kQmfImagOffset);
    for (auto& v : scratch->patchedDeg) v = rng() % 2 ? rng() & 0xFFFFFFFFu : 0;
    const int kx = std::min(range.kx, 65);  // with kx above 63 nothing is replicated
    SbrHfAdjust(GetSbrKernels(0), &s, &fd, mx.re(kx), scratch);
    ASSERT_LT(s.noiseIndex, 512);
    ASSERT_LT(s.sineIndex, 4);
    ASSERT_TRUE(s.lpSineSign == 1 || s.lpSineSign == -1);
    for (int r = 0; r < kQmfRows; ++r) {
      const bool replicated = r >= kx && r < kx + range.M;
      const bool leakage = !complexMode && range.M > 0 && (r == 65 || r == kx + range.M);
      if (replicated || leakage) continue;
      for (int c = 0; c < kQmfColumns; ++c) {
        ASSERT_EQ(mx.re(r)[c], before.re(r)[c]) << trial << " row " << r << " col " << c;
        if (complexMode) {
          ASSERT_EQ(mx.im(r)[c], before.im(r)[c]) << trial << " row " << r << " col " << c;
        }
      }
    }
  }
}

}  // namespace
