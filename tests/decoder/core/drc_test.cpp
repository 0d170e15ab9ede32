// Dynamic range control: the payload parser, the band gains, and the effect
// on decoded output through fill elements of real access units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/drc.h"
#include "core/fixed_point.h"
#include "syntax_builder.h"

namespace {

using kvaac_test::BitWriter;

struct DrcPayload {
  bool pceTag = false;
  std::vector<int> excluded;  // 7-bit groups of excluded-channel flags
  std::vector<int> bandTops;  // empty: one band over the frame
  int progRefLevel = -1;      // -1: not present
  std::vector<std::pair<int, int>> gains;  // (sgn, ctl) per band
};

// A fill element carrying one dynamic_range_info, padded with `extraBytes`.
void PutDrcFill(BitWriter* bw, const DrcPayload& p, int extraBytes = 0) {
  BitWriter body;
  body.Put(11, 4);  // EXT_DYNAMIC_RANGE
  body.Put(p.pceTag, 1);
  if (p.pceTag) body.Put(0x5A, 8);
  body.Put(!p.excluded.empty(), 1);
  for (size_t i = 0; i < p.excluded.size(); ++i) {
    body.Put((uint32_t)p.excluded[i], 7);
    body.Put(i + 1 < p.excluded.size(), 1);
  }
  body.Put(!p.bandTops.empty(), 1);
  if (!p.bandTops.empty()) {
    body.Put((uint32_t)(p.bandTops.size() - 1) << 4 | 0x3, 8);  // drc_band_incr, interpolation scheme
    for (int t : p.bandTops) body.Put((uint32_t)t, 8);
  }
  body.Put(p.progRefLevel >= 0, 1);
  if (p.progRefLevel >= 0) body.Put((uint32_t)p.progRefLevel << 1, 8);
  for (auto [sgn, ctl] : p.gains) body.Put((uint32_t)(sgn << 7 | ctl), 8);
  body.Align();
  const int bytes = (int)body.Bytes().size() + extraBytes;
  syntax::PutFilHeader(bw, bytes);
  for (uint8_t b : body.Bytes()) bw->Put(b, 8);
  for (int i = 0; i < extraBytes; ++i) bw->Put(0xA5, 8);
}

// A mono unit with a loud band at lines 0..3, optionally with DRC payloads.
BitWriter LoudUnit(const std::vector<DrcPayload>& payloads) {
  syntax::Channel c;
  c.globalGain = 130;
  c.maxSfb = 1;
  c.Uniform(ESC_HCB);
  c.values[0] = {600, -400, 300, 200};
  BitWriter bw;
  syntax::PutSce(&bw, 0, c, 4);
  for (const auto& p : payloads) PutDrcFill(&bw, p, 3);
  syntax::PutEnd(&bw);
  bw.Align();
  return bw;
}

TEST(Drc, GainOfTheNeutralSettingsIsJustBelowOneOver128) {
  DrcInfo drc{};
  drc.numBands = 1;
  drc.bandTop[0] = 255;
  std::vector<int32_t> lines(1024, 0);
  lines[0] = 1000, lines[1] = -1000, lines[1023] = 1 << 20;
  Kv_AAC_Dec_sApplyDrc(nullptr, &drc, lines.data());
  EXPECT_EQ(lines[0], 7);
  EXPECT_EQ(lines[1], -7);
  EXPECT_EQ(lines[1023], kvaac::MulQ31(1 << 20, 0x00FFFF00));
}

TEST(Drc, BandGainsFollowTheQuarterDecibelSteps) {
  // A line is scaled by about 2^((floor(ctl/4) + floor(prl/4) - 42)/6) for a
  // boost and 2^((-ceil(ctl/4) + floor(prl/4) - 42)/6) for an attenuation.
  for (int prl = 0; prl < 128; prl += 5) {
    for (int sgn = 0; sgn < 2; ++sgn) {
      for (int ctl = 0; ctl < 128; ctl += 3) {
        DrcInfo drc{};
        drc.numBands = 1;
        drc.bandTop[0] = 255;
        drc.progRefLevel = prl;
        drc.dynRngSgn[0] = sgn;
        drc.dynRngCtl[0] = ctl;
        std::vector<int32_t> lines(1024, 1 << 24);
        Kv_AAC_Dec_sApplyDrc(nullptr, &drc, lines.data());
        const int steps = (sgn ? -((ctl + 3) / 4) : ctl / 4) + prl / 4 - 42;
        // Gains above unity cannot be a Q31 factor: they stop just below 1.
        const double expected = std::ldexp(1.0, 24) * std::pow(2.0, std::min(steps, 0) / 6.0);
        EXPECT_NEAR(lines[500] / expected, 1.0, 1e-3) << prl << " " << sgn << " " << ctl;
      }
    }
  }
}

TEST(Drc, BandTopsOutOfOrderLeaveTheLaterBandEmpty) {
  // Band 0 covers lines 0..39; band 1 (top 4, ending at line 20) is empty;
  // band 2 runs on from band 1's end, line 20, to the top.
  DrcInfo drc{};
  drc.numBands = 3;
  drc.bandTop[0] = 9, drc.bandTop[1] = 4, drc.bandTop[2] = 255;
  drc.dynRngCtl[0] = 40, drc.dynRngCtl[1] = 127, drc.dynRngCtl[2] = 0;
  std::vector<int32_t> lines(1024, 1 << 20);
  Kv_AAC_Dec_sApplyDrc(nullptr, &drc, lines.data());
  auto single = [](int ctl, int32_t x) {
    DrcInfo one{};
    one.numBands = 1;
    one.bandTop[0] = 255;
    one.dynRngCtl[0] = ctl;
    std::vector<int32_t> v(1024, x);
    Kv_AAC_Dec_sApplyDrc(nullptr, &one, v.data());
    return v[0];
  };
  EXPECT_EQ(lines[0], single(40, 1 << 20));
  EXPECT_EQ(lines[19], single(40, 1 << 20));
  EXPECT_EQ(lines[20], single(0, single(40, 1 << 20)));  // band 0, then band 2
  EXPECT_EQ(lines[39], single(0, single(40, 1 << 20)));
  EXPECT_EQ(lines[40], single(0, 1 << 20));               // band 2 only; band 1's ctl 127 never applies
  EXPECT_EQ(lines[1023], single(0, 1 << 20));
}

TEST(Drc, PayloadsParseThroughTheFillElement) {
  syntax::Decoder dec;
  DrcPayload only;
  only.progRefLevel = 80;
  only.gains = {{1, 17}};
  ASSERT_EQ(dec.Block(LoudUnit({only})), 1);
  const DrcInfo& d = dec->frameInfo.drc;
  EXPECT_EQ(d.numBands, 1);
  EXPECT_EQ(d.bandTop[0], 255);  // one band over lines 0..1023
  EXPECT_EQ(d.progRefLevelPresent, 1);
  EXPECT_EQ(d.progRefLevel, 80);
  EXPECT_EQ(d.dynRngSgn[0], 1);
  EXPECT_EQ(d.dynRngCtl[0], 17);
  // The fill element's padding is skipped: the block ends right after ID_END.
  const int total = (int)LoudUnit({only}).BitCount();
  EXPECT_LE(dec.Consumed(), total);
  EXPECT_GT(dec.Consumed(), total - 8);

  DrcPayload bands;
  bands.pceTag = true;
  bands.excluded = {0x11, 0x22};
  bands.bandTops = {10, 100, 255};
  bands.gains = {{0, 4}, {1, 8}, {0, 127}};
  DrcPayload second;
  second.gains = {{0, 9}};
  ASSERT_EQ(dec.Block(LoudUnit({bands, second})), 1);
  EXPECT_EQ(d.numBands, 1);  // the second payload overwrites the first
  EXPECT_EQ(d.dynRngCtl[0], 9);
  EXPECT_EQ(d.progRefLevel, 80);  // kept from the earlier payload
  ASSERT_EQ(dec.Block(LoudUnit({bands})), 1);
  EXPECT_EQ(d.numBands, 3);
  EXPECT_EQ(d.bandTop[1], 100);
  EXPECT_EQ(d.dynRngCtl[2], 127);
  ASSERT_EQ(dec.Block(LoudUnit({})), 1);
  EXPECT_EQ(d.numBands, 0);  // a frame without a payload is not controlled
}

// Decodes unit `u` after a silent unit and returns the pending frame's PCM.
std::vector<int16_t> DecodeSecond(const BitWriter& u) {
  AacDecInstance* d = nullptr;
  EXPECT_EQ(Kv_AAC_Dec_Create(&d, 0), 0);
  AacStreamConfig c{};
  c.frameLength = 1024, c.sampleRate = 44100, c.channels = 1, c.profile = 1, c.outRate = 44100;
  EXPECT_EQ(Kv_AAC_Dec_Init(d, &c), 0);
  std::vector<int16_t> pcm(2048);
  for (int call = 0; call < 2; ++call) {
    std::vector<uint8_t> bytes = u.Bytes();
    int32_t len = (int32_t)bytes.size(), cap = 4096;
    EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(d, bytes.data(), &len, pcm.data(), &cap), 0);
  }
  Kv_AAC_Dec_Delete(d);
  return pcm;
}

TEST(Drc, ControlledFramesAreScaledInTheOutput) {
  const std::vector<int16_t> plain = DecodeSecond(LoudUnit({}));
  DrcPayload cut;
  cut.progRefLevel = 127;
  cut.gains = {{0, 0}};
  const std::vector<int16_t> drc = DecodeSecond(LoudUnit({cut}));
  // prog_ref_level 127 and ctl 0: 2^((0 + 31 - 42)/6), about 0.28.
  const double g = std::pow(2.0, (31 - 42) / 6.0);
  double e0 = 0, e1 = 0;
  for (int i = 0; i < 1024; ++i) e0 += (double)plain[i] * plain[i], e1 += (double)drc[i] * drc[i];
  ASSERT_GT(e0, 1e6);
  EXPECT_NEAR(std::sqrt(e1 / e0), g, 0.01);
}

}  // namespace
