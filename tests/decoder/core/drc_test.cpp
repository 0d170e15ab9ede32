// Dynamic range control: the payload parser, the band gains, and the effect
// on decoded output through fill elements of real access units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "syntax_layer.h"
#include "base_layer.h"
#include "syntax_builder.h"

using namespace kvaac;

namespace {

using kvaac_test::BitWriter;
using syntax::DrcPayload;
using syntax::DrcUnit;

// The gain a payload asks for, in decibels: 2^((+-ctl + prl - 80)/24).
double PayloadDb(int prl, int sgn, int ctl) { return 20 * std::log10(2.0) * ((sgn ? -ctl : ctl) + prl - 80) / 24.0; }

DrcInfo OneBand(int prl, int sgn, int ctl) {
  DrcInfo drc{};
  drc.numBands = 1;
  drc.bandTop[0] = 255;
  drc.progRefLevel = prl;
  drc.dynRngSgn[0] = sgn;
  drc.dynRngCtl[0] = ctl;
  return drc;
}

std::vector<int32_t> RandomLines(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> d(-(1 << 28), 1 << 28);
  std::vector<int32_t> v(1024);
  for (int32_t& x : v) x = d(rng);
  v[0] = INT32_MAX, v[1] = -INT32_MAX;
  return v;
}

TEST(Drc, BandGainIsThePayloadsToHalfAStep) {
  // The spectrum takes a factor of at most one and the rest is the returned
  // shift of the transform output; together they are 2^(s/6) with s the
  // payload's quarter decibels rounded to whole steps.
  for (int prl = 0; prl < 128; prl += 3) {
    for (int sgn = 0; sgn < 2; ++sgn) {
      for (int ctl = 0; ctl < 128; ctl += 3) {
        const DrcInfo drc = OneBand(prl, sgn, ctl);
        std::vector<int32_t> lines(1024, 1 << 24);
        const int32_t shift = ApplyDrc(&drc, lines.data());
        SCOPED_TRACE(testing::Message() << prl << " " << sgn << " " << ctl);
        ASSERT_GE(shift, 0);
        ASSERT_LE(shift, 8);
        ASSERT_LE(lines[500], 1 << 24);
        ASSERT_EQ(lines[0], lines[1023]);
        const double db = 20 * std::log10(std::ldexp(lines[500], shift - 24));
        EXPECT_NEAR(db, PayloadDb(prl, sgn, ctl), 0.51);
      }
    }
  }
}

TEST(Drc, NeutralGainsAndWholeOctaves) {
  const std::vector<int32_t> x = RandomLines(5);
  struct Case {
    int prl, sgn, ctl;
    int32_t shift, down;  // expected: returned shift, lines >> down
  } cases[] = {
      {80, 0, 0, 0, 0},  {80, 1, 0, 0, 0},   {40, 0, 40, 0, 0},  {81, 0, 0, 0, 0},   {78, 0, 1, 0, 0},
      {80, 1, 24, 0, 1}, {56, 0, 0, 0, 1},   {0, 1, 112, 0, 8},  {80, 0, 24, 1, 0},  {104, 0, 23, 2, 0},
      {127, 0, 119, 7, 0},
  };
  for (const Case& c : cases) {
    const DrcInfo drc = OneBand(c.prl, c.sgn, c.ctl);
    std::vector<int32_t> lines = x;
    EXPECT_EQ(ApplyDrc(&drc, lines.data()), c.shift) << c.prl << " " << c.ctl;
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(lines[k], x[k] >> c.down) << c.prl << " " << c.ctl << " " << k;
  }
  // Lines above the last band keep their level: they take the shift back.
  DrcInfo low = OneBand(80, 0, 24);
  low.bandTop[0] = 9;
  std::vector<int32_t> lines = x;
  EXPECT_EQ(ApplyDrc(&low, lines.data()), 1);
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(lines[k], k < 40 ? x[k] : x[k] >> 1) << k;
}

TEST(Drc, BandTopsOutOfOrderLeaveTheLaterBandEmpty) {
  // Band 0 covers lines 0..39; band 1 (top 4, ending at line 20) is empty and
  // its boost counts for nothing; band 2 runs on from line 40 to the top.
  DrcInfo drc = OneBand(80, 1, 40);
  drc.numBands = 3;
  drc.bandTop[0] = 9, drc.bandTop[1] = 4, drc.bandTop[2] = 255;
  drc.dynRngSgn[1] = 0, drc.dynRngCtl[1] = 127;
  drc.dynRngSgn[2] = 0, drc.dynRngCtl[2] = 0;
  const std::vector<int32_t> x = RandomLines(9);
  std::vector<int32_t> lines = x, cut = x;
  EXPECT_EQ(ApplyDrc(&drc, lines.data()), 0);
  const DrcInfo single = OneBand(80, 1, 40);
  ApplyDrc(&single, cut.data());
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(lines[k], k < 40 ? cut[k] : x[k]) << k;
}

TEST(Drc, PayloadsParseThroughTheFillElement) {
  syntax::Decoder dec;
  const DrcInfo& d = dec->frameInfo.drc;
  EXPECT_EQ(d.progRefLevel, 80);  // until a payload announces the level: the reference
  DrcPayload only;
  only.progRefLevel = 90;
  only.gains = {{1, 17}};
  ASSERT_EQ(dec.Block(DrcUnit({only})), 1);
  EXPECT_EQ(d.numBands, 1);
  EXPECT_EQ(d.bandTop[0], 255);  // one band over lines 0..1023
  EXPECT_EQ(d.progRefLevelPresent, 1);
  EXPECT_EQ(d.progRefLevel, 90);
  EXPECT_EQ(d.dynRngSgn[0], 1);
  EXPECT_EQ(d.dynRngCtl[0], 17);
  // The fill element's padding is skipped: the block ends right after ID_END.
  const int total = (int)DrcUnit({only}).BitCount();
  EXPECT_LE(dec.Consumed(), total);
  EXPECT_GT(dec.Consumed(), total - 8);

  DrcPayload bands;
  bands.pceTag = true;
  bands.excluded = {0x11, 0x22};
  bands.bandTops = {10, 100, 255};
  bands.gains = {{0, 4}, {1, 8}, {0, 127}};
  DrcPayload second;
  second.gains = {{0, 9}};
  ASSERT_EQ(dec.Block(DrcUnit({bands, second})), 1);
  EXPECT_EQ(d.numBands, 1);  // the second payload overwrites the first
  EXPECT_EQ(d.dynRngCtl[0], 9);
  EXPECT_EQ(d.progRefLevel, 90);  // kept from the earlier payload
  ASSERT_EQ(dec.Block(DrcUnit({bands})), 1);
  EXPECT_EQ(d.numBands, 3);
  EXPECT_EQ(d.bandTop[1], 100);
  EXPECT_EQ(d.dynRngCtl[2], 127);
  ASSERT_EQ(dec.Block(DrcUnit({})), 1);
  EXPECT_EQ(d.numBands, 0);  // a frame without a payload is not controlled
}

// PCM of the units through a mono instance, one call per unit and one without
// data for the last (each call outputs the unit before it).
std::vector<int16_t> Decode(const std::vector<BitWriter>& units, bool drc = true) {
  AacDecInstance* d = nullptr;
  EXPECT_EQ(Kv_AAC_Dec_Create(&d, 0), 0);
  if (!drc) {
    EXPECT_EQ(Kv_AAC_Dec_SetDrc(d, 0), 0);  // set before Init: it holds across it
  }
  AacStreamConfig c{};
  c.frameLength = 1024, c.sampleRate = 44100, c.channels = 1, c.profile = 1, c.outRate = 44100;
  EXPECT_EQ(Kv_AAC_Dec_Init(d, &c), 0);
  std::vector<int16_t> out, pcm(2048);
  for (size_t i = 0; i <= units.size(); ++i) {
    std::vector<uint8_t> bytes = i < units.size() ? units[i].Bytes() : std::vector<uint8_t>();
    int32_t len = (int32_t)bytes.size(), cap = 4096;
    EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(d, i < units.size() ? bytes.data() : nullptr, &len, pcm.data(), &cap), 0);
    out.insert(out.end(), pcm.begin(), pcm.begin() + cap / 2);
  }
  Kv_AAC_Dec_Delete(d);
  EXPECT_EQ(out.size(), 1024 * units.size());
  return out;
}

double Rms(const std::vector<int16_t>& v) {
  double e = 0;
  for (int16_t x : v) e += (double)x * x;
  return std::sqrt(e / (double)v.size());
}

int Peak(const std::vector<int16_t>& v) {
  int p = 0;
  for (int16_t x : v) p = std::max(p, std::abs((int)x));
  return p;
}

DrcPayload Payload(int prl, int sgn, int ctl) {
  DrcPayload p;
  p.progRefLevel = prl;
  p.gains = {{sgn, ctl}};
  return p;
}

TEST(Drc, DecodedLevelFollowsThePayload) {
  // Level of a unit with the payload against the same unit without it, the
  // unit's own level chosen so that neither output clips nor drowns in the
  // 16-bit rounding. The neutral settings leave every sample as it was.
  const int peak130 = Peak(Decode({DrcUnit({})}));
  ASSERT_GT(peak130, 100);
  for (int prl : {0, 40, 80, 100, 127}) {
    for (int sgn : {0, 1}) {
      for (int ctl : {0, 24, 40, 60, 127}) {
        SCOPED_TRACE(testing::Message() << "prl " << prl << " sgn " << sgn << " ctl " << ctl);
        const double db = PayloadDb(prl, sgn, ctl);
        const double plainPeak = 20000 / std::max(1.0, std::pow(10.0, db / 20));
        const int gain = 130 + (int)std::lround(4 * std::log2(plainPeak / peak130));
        ASSERT_GE(gain, 0);
        ASSERT_LE(gain, 255);
        const std::vector<int16_t> plain = Decode({DrcUnit({}, gain), DrcUnit({}, gain)});
        const std::vector<int16_t> drc =
            Decode({DrcUnit({Payload(prl, sgn, ctl)}, gain), DrcUnit({Payload(prl, sgn, ctl)}, gain)});
        ASSERT_LT(Peak(drc), 32767);
        ASSERT_LT(Peak(plain), 32767);
        EXPECT_NEAR(20 * std::log10(Rms(drc) / Rms(plain)), db, 1.0);
        const int quarterDb = (sgn ? -ctl : ctl) + prl - 80;
        if (quarterDb >= -2 && quarterDb <= 1) {
          EXPECT_EQ(drc, plain);
        }
      }
    }
  }
}

TEST(Drc, DisabledInstanceDecodesAsWithoutPayloads) {
  EXPECT_EQ(Kv_AAC_Dec_SetDrc(nullptr, 0), -1);
  EXPECT_EQ(Kv_AAC_Dec_SetDrc(nullptr, 1), -1);
  const std::vector<BitWriter> plainUnits = {DrcUnit({}), DrcUnit({}, 130, true), DrcUnit({})};
  const std::vector<int16_t> plain = Decode(plainUnits);
  for (const DrcPayload& p : {Payload(80, 1, 40), Payload(127, 0, 127), Payload(0, 0, 0)}) {
    const std::vector<BitWriter> units = {DrcUnit({p}), DrcUnit({p}, 130, true), DrcUnit({p})};
    EXPECT_EQ(Decode(units, false), plain);
    EXPECT_NE(Decode(units), plain);
  }
  // Switched off and on again on a running instance.
  AacDecInstance* d = nullptr;
  ASSERT_EQ(Kv_AAC_Dec_Create(&d, 0), 0);
  EXPECT_EQ(Kv_AAC_Dec_SetDrc(d, 0), 0);
  EXPECT_EQ(d->drcOff, 1);
  EXPECT_EQ(Kv_AAC_Dec_SetDrc(d, 7), 0);
  EXPECT_EQ(d->drcOff, 0);
  Kv_AAC_Dec_Delete(d);
}

TEST(Drc, ExtremeBoostClipsWithoutFlippingSign) {
  // +44 dB on units up to about -4 dB below full scale, long and short
  // windows: the output clips where the boosted level passes full scale and
  // keeps the sign everywhere.
  const DrcPayload boost = Payload(127, 0, 127);
  for (bool shortWindows : {false, true}) {
    for (int gain : {130, shortWindows ? 118 : 146}) {
      SCOPED_TRACE(testing::Message() << "short " << shortWindows << " gain " << gain);
      std::vector<BitWriter> plainUnits, units;
      for (int i = 0; i < 3; ++i) {
        plainUnits.push_back(DrcUnit({}, gain, shortWindows));
        units.push_back(DrcUnit({boost}, gain, shortWindows));
      }
      const std::vector<int16_t> plain = Decode(plainUnits), drc = Decode(units);
      int clipped = 0;
      for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_GE(plain[i] * drc[i], 0) << i;
        if (std::abs(plain[i]) >= 256) {
          ASSERT_EQ(drc[i], plain[i] > 0 ? 32767 : -32767) << i;
        }
        clipped += std::abs(drc[i]) == 32767;
      }
      EXPECT_GT(clipped, 500);
    }
    // Far beyond any sensible level (the dequantised words themselves wrap):
    // nothing undefined, and the output stays within [-32767, 32767].
    for (int16_t x : Decode({DrcUnit({boost}, 255, shortWindows), DrcUnit({boost}, 200, shortWindows)}))
      ASSERT_NE(x, -32768);
  }
}

}  // namespace
