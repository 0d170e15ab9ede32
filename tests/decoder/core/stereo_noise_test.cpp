// Noise substitution and the stereo tools: the generator sequence and edge
// cases, unit energy and energy scaling against a double-precision model,
// correlated noise in channel pairs (long and grouped short windows), and
// mid/side and intensity stereo over tables of band layouts.
#include "syntax_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base_layer.h"

using namespace kvaac;

namespace {

constexpr int kSf44 = 4;  // 44100 Hz
// Standard scale-factor band offsets at 44.1 kHz (long and short windows).
constexpr int kOff44Long[50] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                                96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                                480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
constexpr int kOff44Short[15] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};

uint32_t Lcg(uint32_t s) { return s * 1664525u + 1013904223u; }

IcsRecord NewRecord(int kind, uint8_t windowSequence = ONLY_LONG_SEQUENCE) {
  IcsRecord ics{};
  ics.elementKind = kind;
  ics.windowSequence = windowSequence;
  ics.numWindowGroups = 1;
  ics.windowGroupLength[0] = windowSequence == EIGHT_SHORT_SEQUENCE ? 8 : 1;
  ResetPairNoise(&ics);
  return ics;
}

void SetGroups(IcsRecord* ics, std::initializer_list<int> lengths) {
  ics->numWindowGroups = 0;
  for (int n : lengths) ics->windowGroupLength[ics->numWindowGroups++] = (uint8_t)n;
}

// Double model of one noise band: the draws' direction scaled to 8 * 2^(ne/4)
// total root energy; returns the state after the band.
uint32_t ModelBand(uint32_t s, int width, int ne, std::vector<double>* out) {
  out->assign(width, 0.0);
  double e = 0;
  for (int i = 0; i < width; ++i) {
    s = Lcg(s);
    (*out)[i] = (double)(int32_t)s;
    e += (*out)[i] * (*out)[i];
  }
  const double scale = 8.0 * std::pow(2.0, ne / 4.0) / std::sqrt(e);
  for (double& v : *out) v *= scale;
  return s;
}

// Bound on the deviation of one value from the model: the normalisation's
// relative accuracy and the final truncations.
double ValueTolerance(int ne) { return 1.5 + 1.5e-4 * 8.0 * std::pow(2.0, ne / 4.0); }

// Generates the noise bands of one channel in the decoder's order: group by
// group, window by window inside the group, band by band.
void GenerateChannel(IcsRecord* ics, const uint8_t* codebooks, int channel, int32_t* spectrum) {
  const bool isShort = ics->windowSequence == EIGHT_SHORT_SEQUENCE;
  const int B = isShort ? NumSwbShort[kSf44] : NumSwbLong[kSf44];
  const uint16_t* off = isShort ? SwbOffsetShort[kSf44] : SwbOffsetLong[kSf44];
  int first = 0;
  for (int g = 0; g < ics->numWindowGroups; ++g) {
    const int n = isShort ? ics->windowGroupLength[g] : 1;
    for (int w = first; w < first + n; ++w)
      for (int sfb = 0; sfb < B; ++sfb)
        if (codebooks[g * B + sfb] == NOISE_HCB)
          GenerateNoise(ics, spectrum + 128 * w + off[sfb], off[sfb + 1] - off[sfb], channel, sfb, g, B);
    first += n;
  }
}

TEST(NoiseSubstitution, GeneratorSequenceFromZeroState) {
  // A width-4 band from state 0 draws the states below with amplitude
  // 0x36F9B140 and leaves the state at the fourth.
  const uint32_t kStates[4] = {1013904223u, 1196435762u, 3519870697u, 2868466484u};
  EXPECT_EQ(PnsAmpTable[1], 0x36F9B140);
  IcsRecord ics = NewRecord(1);
  ics.noiseState = 0;
  ics.scaleFactors[0] = 60;
  int32_t band[4];
  GenerateNoise(&ics, band, 4, 0, 0, 0, 49);
  EXPECT_EQ(ics.noiseState, kStates[3]);
  double e = 0;
  for (uint32_t s : kStates) e += (double)(int32_t)s * (double)(int32_t)s;
  const double scale = 8.0 * std::pow(2.0, 15.0) / std::sqrt(e);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(band[i], (int32_t)kStates[i] * scale, ValueTolerance(60)) << i;
}

TEST(NoiseSubstitution, UnitEnergyAndScalingAgainstDoubleModel) {
  std::mt19937 rng(26);
  for (int k = 1; k <= 50; ++k) {
    const int width = 4 * k;
    for (int rep = 0; rep < 20; ++rep) {
      const int ne = (int)(rng() % 84);
      IcsRecord ics = NewRecord(1);
      ics.noiseState = (uint32_t)rng();
      ics.scaleFactors[3 * 15 + 7] = (int16_t)ne;  // group 3, band 7 of 15
      std::vector<double> model;
      const uint32_t next = ModelBand(ics.noiseState, width, ne, &model);
      std::vector<int32_t> band(width + 2, 0x5A5A5A5A);
      GenerateNoise(&ics, band.data() + 1, width, 0, 7, 3, 15);
      SCOPED_TRACE(testing::Message() << "width " << width << " ne " << ne);
      EXPECT_EQ(ics.noiseState, next);
      EXPECT_EQ(band[0], 0x5A5A5A5A);
      EXPECT_EQ(band[width + 1], 0x5A5A5A5A);
      double e = 0, maxErr = 0;
      for (int i = 0; i < width; ++i) {
        e += (double)band[i + 1] * band[i + 1];
        maxErr = std::max(maxErr, std::fabs(band[i + 1] - model[i]));
      }
      EXPECT_LE(maxErr, ValueTolerance(ne));
      // Root energy 8 * 2^(ne/4): energy 64 * 2^(ne/2).
      const double root = 8.0 * std::pow(2.0, ne / 4.0);
      EXPECT_NEAR(std::sqrt(e), root, 2.5e-4 * root + std::sqrt((double)width));
    }
  }
}

// Bit-exact reference of one uncorrelated band in 64-bit arithmetic: draws,
// energy, square root, the normalising reciprocal (seed by a 15-step
// restoring division, one refinement step) and the energy gain.
uint32_t ReferenceBand(uint32_t s, int width, int ne, int32_t* out) {
  using namespace kvaac;
  const int32_t amp = PnsAmpTable[width / 4];
  uint32_t energy = 0;
  for (int i = 0; i < width; ++i) {
    s = Lcg(s);
    out[i] = MulQ31((int32_t)s, amp);
    energy += (uint32_t)MulQ31(out[i], out[i]);
  }
  const auto sat = [](int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
  int32_t r = SqrtQ31((int32_t)energy);
  const int n = NormSigned32(r);
  r = (int32_t)((uint32_t)r << n);
  int32_t g = 0x7FFFFFFF;
  if (r > 0x3FFFFFFF) {
    const int64_t h = r >> 16;
    int64_t t = 0, rem = 0x3FFF;
    for (int i = 0; i < 15; ++i) {
      t *= 2;
      rem *= 2;
      if (rem >= h) {
        rem -= h;
        t += 1;
      }
    }
    const int64_t u = sat(2 * h * t + (((int64_t)r & 0xFFFF) * t >> 15));
    const int64_t f = (int32_t)(uint32_t)(0x7FFFFFFFll - u);
    const int64_t gh = sat(2 * (f >> 16) * t + ((f & 0xFFFF) * t >> 15));
    g = gh >= 0x40000000 ? 0x7FFFFFFF : (int32_t)(2 * gh);
  }
  const int32_t m = MulQ31((int32_t)((int64_t)1 << ((ne >> 2) + 10)), PnsGainFracTable[ne & 3]);
  for (int i = 0; i < width; ++i) out[i] = MulQ31((int32_t)((uint32_t)MulQ31(out[i], g) << n), m) >> 5;
  return s;
}

TEST(NoiseSubstitution, BitExactAgainstReference) {
  std::mt19937 rng(2626);
  for (int rep = 0; rep < 20000; ++rep) {
    const int width = 4 * (1 + (int)(rng() % 50));
    const int ne = (int)(rng() % 84);
    IcsRecord ics = NewRecord(1);
    ics.noiseState = rep < 50 ? (uint32_t)rep : (uint32_t)rng();
    ics.scaleFactors[0] = (int16_t)ne;
    int32_t expected[200], band[200];
    const uint32_t next = ReferenceBand(ics.noiseState, width, ne, expected);
    GenerateNoise(&ics, band, width, 0, 0, 0, 49);
    ASSERT_EQ(ics.noiseState, next);
    for (int i = 0; i < width; ++i) ASSERT_EQ(band[i], expected[i]) << "width " << width << " ne " << ne << " " << i;
  }
}

TEST(NoiseSubstitution, StateRunsOnAcrossBands) {
  IcsRecord ics = NewRecord(1);
  ics.noiseState = 12345;
  ics.scaleFactors[0] = ics.scaleFactors[1] = 40;
  int32_t band[200];
  GenerateNoise(&ics, band, 16, 0, 0, 0, 49);
  GenerateNoise(&ics, band, 200, 0, 1, 0, 49);
  uint32_t s = 12345;
  for (int i = 0; i < 216; ++i) s = Lcg(s);
  EXPECT_EQ(ics.noiseState, s);
}

TEST(NoiseSubstitution, EnergiesOutsideTheGainRange) {
  // Above 83 the gain no longer fits one Q31 factor; the band still carries
  // 64 * 2^(ne/2) (saturating at the word's range), and energies below 0 (as
  // signed 16-bit) give quieter noise, not wrapped-around loud noise.
  double previous = 0;
  for (int ne = -60; ne <= 160; ++ne) {
    IcsRecord ics = NewRecord(1);
    ics.noiseState = 777;
    ics.scaleFactors[0] = (int16_t)ne;
    int32_t band[32];
    GenerateNoise(&ics, band, 32, 0, 0, 0, 49);
    double e = 0;
    for (int32_t v : band) e += (double)v * v;
    EXPECT_GE(e, previous) << ne;  // never quieter for a larger energy
    previous = e;
    const double expected = 64.0 * std::pow(2.0, ne / 2.0);
    if (ne >= 20 && ne <= 180 && expected < 1e17) {
      EXPECT_NEAR(10 * std::log10(e / expected), 0.0, 0.1) << ne;
    }
  }
  IcsRecord ics = NewRecord(1);
  ics.scaleFactors[0] = (int16_t)30000;  // far beyond any stream: saturated, not wrapped
  int32_t band[32];
  GenerateNoise(&ics, band, 32, 0, 0, 0, 49);
  for (int32_t v : band) EXPECT_TRUE(v == INT32_MAX || v == INT32_MIN || v == 0);
}

// ---------------------------------------------------------------------------
// Correlated noise of a channel pair.

TEST(NoiseSubstitution, CorrelatedNoiseLongWindows) {
  // Bands 2..7 of the left channel are noise; the right channel has noise in
  // 1..6. ms_mask_present 1 with ms_used in 3, 5, 6 and 1.
  IcsRecord ics = NewRecord(2);
  const int B = NumSwbLong[kSf44];
  uint8_t cbL[120] = {}, cbR[120] = {};
  for (int b = 2; b <= 7; ++b) cbL[b] = NOISE_HCB;
  for (int b = 1; b <= 6; ++b) cbR[b] = NOISE_HCB;
  ics.msMaskPresent = 1;
  ics.msUsed[1] = ics.msUsed[3] = ics.msUsed[5] = ics.msUsed[6] = 1;
  std::vector<int32_t> left(1024, 0), right(1024, 0);
  const int neL[8] = {0, 0, 50, 50, 50, 50, 50, 50};
  const int neR[8] = {0, 50, 50, 50, 50, 54, 46, 0};
  for (int b = 0; b < 8; ++b) ics.scaleFactors[b] = (int16_t)neL[b];
  ics.noiseState = 1000;
  GenerateChannel(&ics, cbL, 0, left.data());
  const uint32_t leftEnd = ics.noiseState;
  for (int b = 0; b < 8; ++b) ics.scaleFactors[b] = (int16_t)neR[b];
  ics.noiseState = 2000;
  GenerateChannel(&ics, cbR, 1, right.data());
  (void)B;

  // Left channel: its own sequence over bands 2..7.
  uint32_t s = 1000;
  for (int i = kOff44Long[2]; i < kOff44Long[8]; ++i) s = Lcg(s);
  EXPECT_EQ(leftEnd, s);
  // Right channel: correlated in 3 (equal energy: identical), 5 (4 more:
  // doubled) and 6 (4 less: halved); its own draws in 1 (left not noise), 2
  // and 4 (ms_used clear), so its state advanced over those bands only.
  for (int i = kOff44Long[3]; i < kOff44Long[4]; ++i) EXPECT_EQ(right[i], left[i]) << i;
  for (int i = kOff44Long[5]; i < kOff44Long[6]; ++i) EXPECT_NEAR(right[i], 2.0 * left[i], 2.0) << i;
  for (int i = kOff44Long[6]; i < kOff44Long[7]; ++i) EXPECT_NEAR(right[i], 0.5 * left[i], 1.0) << i;
  uint32_t r = 2000;
  std::vector<double> model;
  for (int b : {1, 2, 4}) {
    r = ModelBand(r, kOff44Long[b + 1] - kOff44Long[b], 50, &model);
    for (int i = 0; i < (int)model.size(); ++i)
      EXPECT_NEAR(right[kOff44Long[b] + i], model[i], ValueTolerance(50)) << b << " " << i;
  }
  EXPECT_EQ(ics.noiseState, r);
  for (int i = kOff44Long[2]; i < kOff44Long[3]; ++i) EXPECT_NE(right[i], left[i]);
}

TEST(NoiseSubstitution, CorrelatedNoiseFollowsMsMaskPresent) {
  // ms_mask_present 2 correlates every common noise band, 1 those with
  // ms_used set; 0 and 3 none, whatever the flags; a single channel element
  // never correlates, whatever its channel index.
  struct Case { int kind, msMask, msUsed, channel; bool correlated; };
  const Case kCases[] = {{2, 2, 0, 1, true},  {2, 1, 1, 1, true},  {2, 1, 0, 1, false}, {2, 0, 1, 1, false},
                         {2, 3, 1, 1, false}, {1, 2, 1, 1, false}, {1, 1, 1, 1, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " ms " << c.msMask);
    IcsRecord ics = NewRecord(c.kind);
    ics.msMaskPresent = (uint8_t)c.msMask;
    ics.msUsed[10] = (uint8_t)c.msUsed;
    ics.scaleFactors[10] = 30;
    int32_t l[8], r[8];
    ics.noiseState = 5;
    GenerateNoise(&ics, l, 8, 0, 10, 0, 49);
    ics.noiseState = 99;
    GenerateNoise(&ics, r, 8, c.channel, 10, 0, 49);
    EXPECT_EQ(std::memcmp(l, r, sizeof l) == 0, c.correlated);
    uint32_t s = 99;
    if (!c.correlated)
      for (int i = 0; i < 8; ++i) s = Lcg(s);
    EXPECT_EQ(ics.noiseState, s);
  }
}

TEST(NoiseSubstitution, CorrelatedNoiseGroupedShortWindows) {
  // Groups of 3, 1 and 4 windows. Left channel noise: bands 2 and 9 in group
  // 0, band 4 in group 1, band 5 alone in group 2; the right channel has the
  // same plus band 11 of group 0 and band 6 of group 2 (left: not noise),
  // with ms_mask_present 2. Each window's correlated band must match the left
  // channel's band of the same window, and the windows must differ.
  IcsRecord ics = NewRecord(2, EIGHT_SHORT_SEQUENCE);
  SetGroups(&ics, {3, 1, 4});
  const int B = NumSwbShort[kSf44];
  uint8_t cbL[120] = {}, cbR[120] = {};
  cbL[0 * B + 2] = cbL[0 * B + 9] = cbL[1 * B + 4] = cbL[2 * B + 5] = NOISE_HCB;
  std::memcpy(cbR, cbL, sizeof cbR);
  cbR[0 * B + 11] = cbR[2 * B + 6] = NOISE_HCB;
  for (int g = 0; g < 3; ++g)
    for (int b = 0; b < B; ++b) ics.scaleFactors[g * B + b] = (int16_t)(40 + g);
  ics.msMaskPresent = 2;
  std::vector<int32_t> left(1024, 0), right(1024, 0);
  ics.noiseState = 31;
  GenerateChannel(&ics, cbL, 0, left.data());
  ics.noiseState = 32;
  GenerateChannel(&ics, cbR, 1, right.data());
  const int kGroupOf[8] = {0, 0, 0, 1, 2, 2, 2, 2};
  int correlatedBands = 0;
  for (int w = 0; w < 8; ++w) {
    for (int b = 0; b < B; ++b) {
      if (cbL[kGroupOf[w] * B + b] != NOISE_HCB) continue;
      const int lo = 128 * w + kOff44Short[b], hi = 128 * w + kOff44Short[b + 1];
      for (int i = lo; i < hi; ++i) ASSERT_EQ(right[i], left[i]) << "window " << w << " band " << b;
      if (w > 0 && kGroupOf[w - 1] == kGroupOf[w]) {
        EXPECT_NE(left[lo], left[lo - 128]) << w;
      }
      ++correlatedBands;
    }
  }
  EXPECT_EQ(correlatedBands, 3 * 2 + 1 + 4);
  // The right channel's own state ran over band 11 of windows 0..2 and band
  // 6 of windows 4..7 only.
  uint32_t s = 32;
  const int own = 3 * (kOff44Short[12] - kOff44Short[11]) + 4 * (kOff44Short[7] - kOff44Short[6]);
  for (int i = 0; i < own; ++i) s = Lcg(s);
  EXPECT_EQ(ics.noiseState, s);
}

TEST(NoiseSubstitution, PairResetForgetsTheLeftChannel) {
  IcsRecord ics = NewRecord(2);
  ics.msMaskPresent = 2;
  ics.scaleFactors[4] = 40;
  int32_t l[16], r[16];
  ics.noiseState = 1;
  GenerateNoise(&ics, l, 16, 0, 4, 0, 49);
  // Next pair: the left channel has no noise in band 4; the right one has.
  ResetPairNoise(&ics);
  ics.noiseState = 1;
  GenerateNoise(&ics, r, 16, 1, 4, 0, 49);
  uint32_t s = 1;
  for (int i = 0; i < 16; ++i) s = Lcg(s);
  EXPECT_EQ(ics.noiseState, s);  // drew from its own state
}

// ---------------------------------------------------------------------------
// Mid/side and intensity stereo.

struct Pair {
  std::vector<int32_t> spectra = std::vector<int32_t>(2048);
  int32_t* L() { return spectra.data(); }
  int32_t* R() { return spectra.data() + 1024; }
};

Pair RandomPair(std::mt19937* rng, int range) {
  Pair p;
  std::uniform_int_distribution<int32_t> d(-range, range);
  for (int32_t& v : p.spectra) v = d(*rng);
  return p;
}

TEST(StereoProcess, MidSideLongWindowBands) {
  // Band kinds of the right channel and whether mid/side applies, for
  // ms_mask_present 1 (with the ms_used flag given) and 2.
  struct Band { uint8_t cb; uint8_t msUsed; bool ms1, ms2; };
  const Band kBands[] = {
      {1, 1, true, true},          {1, 0, false, true},          {ZERO_HCB, 1, true, true},
      {ZERO_HCB, 0, false, true},  {NOISE_HCB, 1, false, false}, {NOISE_HCB, 0, false, false},
      {ESC_HCB, 1, true, true},    {11, 0, false, true},         {5, 1, true, true},
  };
  constexpr int kN = sizeof(kBands) / sizeof(kBands[0]);
  std::mt19937 rng(1);
  for (int msMask : {0, 1, 2}) {
    SCOPED_TRACE(msMask);
    IcsRecord ics = NewRecord(2);
    ics.msMaskPresent = (uint8_t)msMask;
    uint8_t cb[120] = {};
    for (int b = 0; b < kN; ++b) {
      cb[b] = kBands[b].cb;
      ics.msUsed[b] = kBands[b].msUsed;
    }
    cb[kN] = 1;  // beyond the band count: untouched
    ics.msUsed[kN] = 1;
    Pair p = RandomPair(&rng, 1 << 20);
    const Pair in = p;
    StereoProcess(kN, &ics, kSf44, cb, p.spectra.data());
    for (int b = 0; b <= kN; ++b) {
      const bool ms = b < kN && (msMask == 1 ? kBands[b].ms1 : msMask == 2 ? kBands[b].ms2 : false);
      for (int k = kOff44Long[b]; k < kOff44Long[b + 1]; ++k) {
        const int32_t l = in.spectra[k], r = in.spectra[1024 + k];
        ASSERT_EQ(p.spectra[k], ms ? l + r : l) << b;
        ASSERT_EQ(p.spectra[1024 + k], ms ? l - r : r) << b;
      }
    }
    for (int k = kOff44Long[kN + 1]; k < 1024; ++k) {
      ASSERT_EQ(p.spectra[k], in.spectra[k]);
      ASSERT_EQ(p.spectra[1024 + k], in.spectra[1024 + k]);
    }
  }
}

TEST(StereoProcess, MidSideWrapsWithoutSaturation) {
  IcsRecord ics = NewRecord(2);
  ics.msMaskPresent = 2;
  uint8_t cb[120] = {1};
  Pair p;
  const int32_t kL[4] = {INT32_MAX, INT32_MIN, -5, 0};
  const int32_t kR[4] = {1, 1, INT32_MAX, INT32_MIN + 1};
  for (int k = 0; k < 4; ++k) {
    p.L()[k] = kL[k];
    p.R()[k] = kR[k];
  }
  StereoProcess(1, &ics, kSf44, cb, p.spectra.data());
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(p.L()[k], (int32_t)((uint32_t)kL[k] + (uint32_t)kR[k]));
    EXPECT_EQ(p.R()[k], (int32_t)((uint32_t)kL[k] - (uint32_t)kR[k]));
  }
}

TEST(StereoProcess, ShortWindowGeometry) {
  // Groups of 2, 1 and 5 windows; per group one ms_used pattern; band b of
  // absolute window W at 128 W + offset, flags at g * 14 + b.
  IcsRecord ics = NewRecord(2, EIGHT_SHORT_SEQUENCE);
  SetGroups(&ics, {2, 1, 5});
  const int B = NumSwbShort[kSf44];
  ASSERT_EQ(B, 14);
  ics.msMaskPresent = 1;
  uint8_t cb[120];
  std::memset(cb, 1, sizeof cb);
  std::mt19937 rng(7);
  for (int i = 0; i < 3 * B; ++i) ics.msUsed[i] = (uint8_t)(rng() & 1);
  cb[1 * B + 3] = NOISE_HCB;
  ics.msUsed[1 * B + 3] = 1;
  Pair p = RandomPair(&rng, 1 << 20);
  const Pair in = p;
  StereoProcess(B, &ics, kSf44, cb, p.spectra.data());
  const int kGroupOf[8] = {0, 0, 1, 2, 2, 2, 2, 2};
  for (int w = 0; w < 8; ++w) {
    for (int b = 0; b < B; ++b) {
      const int g = kGroupOf[w];
      const bool ms = ics.msUsed[g * B + b] && cb[g * B + b] != NOISE_HCB;
      for (int k = 128 * w + kOff44Short[b]; k < 128 * w + kOff44Short[b + 1]; ++k) {
        ASSERT_EQ(p.spectra[k], ms ? in.spectra[k] + in.spectra[1024 + k] : in.spectra[k]) << w << " " << b;
        ASSERT_EQ(p.spectra[1024 + k], ms ? in.spectra[k] - in.spectra[1024 + k] : in.spectra[1024 + k]);
      }
    }
  }
}

TEST(StereoProcess, IntensityPositions) {
  // R = sign * L * 2^(-p/4); a shift of 32 or more (p >= 128, p <= -125)
  // zeroes the band. Codebook 14 negates, and so does ms_used with
  // ms_mask_present 1; ms_mask_present 2 does not.
  struct Case { int position; uint8_t cb; int msMask; uint8_t msUsed; int sign; };
  const Case kCases[] = {
      {0, INTENSITY_HCB, 0, 0, 1},    {4, INTENSITY_HCB, 0, 0, 1},     {-4, INTENSITY_HCB, 0, 0, 1},
      {0, INTENSITY_HCB2, 0, 0, -1},  {1, INTENSITY_HCB, 0, 0, 1},     {-1, INTENSITY_HCB, 0, 0, 1},
      {2, INTENSITY_HCB, 0, 0, 1},    {-3, INTENSITY_HCB, 0, 0, 1},    {37, INTENSITY_HCB, 0, 0, 1},
      {-41, INTENSITY_HCB2, 0, 0, -1}, {127, INTENSITY_HCB, 0, 0, 1},  {128, INTENSITY_HCB, 0, 0, 0},
      {-120, INTENSITY_HCB, 0, 0, 1}, {-125, INTENSITY_HCB, 0, 0, 0},  {1000, INTENSITY_HCB, 0, 0, 0},
      {-1000, INTENSITY_HCB2, 0, 0, 0}, {4, INTENSITY_HCB, 1, 1, -1},  {4, INTENSITY_HCB2, 1, 1, 1},
      {4, INTENSITY_HCB, 1, 0, 1},    {4, INTENSITY_HCB, 2, 1, 1},     {4, INTENSITY_HCB2, 2, 0, -1},
  };
  std::mt19937 rng(3);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " cb " << (int)c.cb << " ms " << c.msMask);
    IcsRecord ics = NewRecord(2);
    ics.msMaskPresent = (uint8_t)c.msMask;
    ics.msUsed[5] = c.msUsed;
    ics.scaleFactors[5] = (int16_t)c.position;
    uint8_t cb[120] = {};
    cb[5] = c.cb;
    // Left values small enough for the largest left shift (31) to stay in range.
    const int leftShift = c.position < 0 ? (-c.position + 3) / 4 : 0;
    const int range = leftShift >= 30 ? 1 : (1 << 30) >> leftShift;
    Pair p = RandomPair(&rng, range);
    const Pair in = p;
    StereoProcess(6, &ics, kSf44, cb, p.spectra.data());
    for (int k = kOff44Long[5]; k < kOff44Long[6]; ++k) {
      const int32_t l = in.spectra[k];
      ASSERT_EQ(p.spectra[k], l);
      const double expected = c.sign * (double)l * std::pow(2.0, -c.position / 4.0);
      ASSERT_NEAR(p.spectra[1024 + k], expected, 2.0 + 1e-6 * std::fabs(expected)) << l;
      // Positions 0, 4 and -4: the left value (halved, doubled) times just below 1.
      const int32_t exact = c.position == 4 ? l >> 1 : c.position == -4 ? l * 2 : l;
      if (c.position == 0 || c.position == 4 || c.position == -4) {
        ASSERT_EQ(p.spectra[1024 + k], kvaac::MulQ31(exact, c.sign * 0x7FFFFFFF));
      }
    }
    // Without mid/side the other bands of the right channel are left alone.
    if (c.msMask == 0) {
      for (int k = 0; k < 1024; ++k) {
        if (k >= kOff44Long[5] && k < kOff44Long[6]) continue;
        ASSERT_EQ(p.spectra[1024 + k], in.spectra[1024 + k]);
      }
    }
  }
}

TEST(StereoProcess, BandCountsBeyondTheWindowAreLimited) {
  // A band count above the window's number of bands processes the whole
  // window and nothing else.
  for (int sf = 0; sf < 12; ++sf) {
    for (uint8_t seq : {ONLY_LONG_SEQUENCE, EIGHT_SHORT_SEQUENCE}) {
      IcsRecord ics = NewRecord(2, seq);
      ics.msMaskPresent = 2;
      uint8_t cb[120];
      std::memset(cb, 1, sizeof cb);
      Pair p;
      for (int k = 0; k < 1024; ++k) {
        p.L()[k] = 3;
        p.R()[k] = 1;
      }
      StereoProcess(64, &ics, sf, cb, p.spectra.data());
      for (int k = 0; k < 1024; ++k) {
        ASSERT_EQ(p.L()[k], 4) << sf << " " << k;
        ASSERT_EQ(p.R()[k], 2) << sf << " " << k;
      }
    }
  }
}

TEST(StereoProcess, RunsMatchTheBandByBandForm) {
  // StereoProcess joins adjacent mid/side bands to runs; StereoProcessPlain
  // takes every band on its own. Same copies in, same bits out, over random
  // window groupings, masks, codebooks (intensity and noise among them),
  // flags, intensity positions and band counts, on full-range lines with the
  // edge words among them.
  std::mt19937 rng(7);
  const uint8_t kCodebooks[] = {ZERO_HCB, 1, 5, 11, NOISE_HCB, INTENSITY_HCB, INTENSITY_HCB2, 12};
  for (int rep = 0; rep < 4000; ++rep) {
    const bool shortWindows = rep % 3 == 0;
    IcsRecord ics = NewRecord(2, shortWindows ? EIGHT_SHORT_SEQUENCE : ONLY_LONG_SEQUENCE);
    if (shortWindows) {
      ics.numWindowGroups = 0;
      for (int left = 8; left > 0;) {
        const int n = 1 + (int)(rng() % left);
        ics.windowGroupLength[ics.numWindowGroups++] = (uint8_t)n;
        left -= n;
      }
    }
    const int sf = (int)(rng() % 12);
    ics.msMaskPresent = (uint8_t)(rng() % 4);
    uint8_t cb[120];
    const int runLength = 1 + (int)(rng() % 8);  // codebooks come in runs, as sections do
    uint8_t current = 1;
    for (int i = 0; i < 120; ++i) {
      if (i % runLength == 0) current = kCodebooks[rng() % 8];
      cb[i] = current;
      ics.msUsed[i] = (uint8_t)(rng() % 4 != 0);
      ics.scaleFactors[i] = (int16_t)(rng() % 8 == 0 ? (int)(rng() % 400) - 200 : (int)(rng() % 40) - 20);
    }
    const int bands = (int)(rng() % 60) - 2;
    Pair want = RandomPair(&rng, rep % 2 ? 1 << 20 : 0x7FFFFFFF);
    const int32_t kEdges[] = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MIN + 1, 0x10000, -0x10000};
    for (int i = 0; i < 64; ++i) want.spectra[rng() % 2048] = kEdges[rng() % 8];
    Pair got = want;
    StereoProcessPlain(bands, &ics, sf, cb, want.spectra.data());
    StereoProcess(bands, &ics, sf, cb, got.spectra.data());
    ASSERT_EQ(got.spectra, want.spectra) << "rep " << rep;
  }
}

// ---------------------------------------------------------------------------
// Tables.

TEST(StereoNoiseTables, NoiseAmplitudesAndGains) {
  EXPECT_EQ(PnsAmpTable[0], 0);
  EXPECT_EQ(PnsAmpTable[2], 0x26DF9A80);
  EXPECT_EQ(PnsAmpTable[16], 0x0DBE6C50);
  EXPECT_EQ(PnsAmpTable[49], 0x07DA8708);
  EXPECT_EQ(PnsAmpTable[50], 0x07C65218);
  for (int k = 1; k <= 50; ++k) {
    EXPECT_NEAR(PnsAmpTable[k], 0x36F9B140 / std::sqrt((double)k), 32) << k;
    // The energy sum of 4k full-scale draws cannot wrap.
    EXPECT_LT(4.0 * k * kvaac::MulQ31(PnsAmpTable[k], PnsAmpTable[k]), 0.74 * 2147483648.0) << k;
  }
  const int32_t kGain[4] = {0x40000000, 0x4C1BF829, 0x5A82799A, 0x6BA27E65};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(PnsGainFracTable[k], kGain[k]);
    EXPECT_NEAR(PnsGainFracTable[k], std::ldexp(std::pow(2.0, k / 4.0), 30), 1.0);
  }
}

}  // namespace
