// The individual channel stream: ics_info (band limits, prediction data,
// window grouping), section data, scale factors, pulse/TNS/gain-control data,
// inverse quantisation against a double model, short-window extents and
// regrouping, and noise band wiring.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "syntax_layer.h"
#include "syntax_builder.h"

using namespace kvaac;

namespace {

using namespace syntax;

// Sampling index 4 is 44100 Hz, the default rate of Direct. Expectations that look up band tables
// with this constant hold only for decoders built at that rate; a test using another rate has to
// ask the decoder for its index.
constexpr int kSf44 = 4;

// One channel decoded the way an SCE decodes it (global_gain, ics_info, the
// channel stream) into a spectrum of our own, prefilled with a pattern.
struct Direct {
  // The decoder outlives a single Run, so a test can set state in it beforehand, as the noise test
  // does with channelState, or run several channels through it. The record and the spectrum, by
  // contrast, are reset by RunBytes on each call.
  Decoder dec;
  IcsRecord ics{};
  SectionCodebooks cbs{};
  std::vector<int32_t> spectrum;
  // Number of bits written by the latest Run, taken before the data is turned into bytes.
  // Comparing it with Consumed() shows that the parser stopped exactly at the end of the channel.
  // RunBytes does not update it, so tests that supply their own bytes cannot use it.
  int bits = 0;

  explicit Direct(int sampleRate = 44100, int profile = 1) : dec(1, sampleRate, profile) {}
  int32_t Run(const Channel& c, bool attachOnlyHead = false) {
    BitWriter bw;
    bw.Put((uint32_t)c.globalGain, 8);
    PutIcsInfo(&bw, c);
    if (!attachOnlyHead) PutChannelStream(&bw, c, dec.sfIndex());
    bits = (int)bw.BitCount();
    return RunBytes(bw.Bytes());
  }
  int32_t RunBytes(const std::vector<uint8_t>& bytes) {
    // The pattern is nonzero on purpose: a line that decoding fails to write keeps 0x5A5A5A5A and
    // breaks the checks for zero, which a buffer cleared beforehand would hide.
    spectrum.assign(1024, 0x5A5A5A5A);
    dec.Attach(bytes);
    ics = IcsRecord{};
    ics.elementKind = 1;
    // The reads follow the order of the bitstream, global_gain first, since each step continues
    // where the reader stopped. A failure in either parsing step returns -1 before reconstruction,
    // so ReconstructChannel runs only on a record and codebooks that were read completely.
    ics.globalGain = (uint8_t)GetBits(dec->reader, 8);
    const ElementContext context = InstanceElementContext(dec.get());
    if (ParseIcsInfo(dec->reader, context, &ics, 0, 0) < 0) return -1;
    if (ParseChannelStream(dec->reader, context, &ics, &cbs, spectrum.data(), 0) < 0) return -1;
    return ReconstructChannel(context, WorkToolBuffers(dec.get(), SpectraSlot::kPending), &ics, &cbs,
                              spectrum.data(), 0);
  }
  int Consumed() const { return dec.Consumed(); }
};

// |x|^(4/3) * 2^((sf - 100) / 4) in the spectral format (8 = one unit).
double Model(int x, int sf) {
  // The power is taken of the magnitude and the sign is put back afterwards, because pow of a
  // negative base with a fractional exponent is not a number. With x = 1 and sf = 100 the result
  // is 8, and raising sf by 4 doubles it.
  const double v = std::pow(std::fabs((double)x), 4.0 / 3.0) * std::pow(2.0, (sf - 100) / 4.0) * 8.0;
  return x < 0 ? -v : v;
}

// ---------------------------------------------------------------- ics_info

TEST(IcsInfo, MaxSfbAtMostTheBandCount) {
  for (int rate : {96000, 64000, 48000, 44100, 32000, 24000, 16000, 8000}) {
    Direct d(rate);
    const int s = d.dec.sfIndex();
    for (bool shortWin : {false, true}) {
      const int n = shortWin ? NumSwbShort[s] : NumSwbLong[s];
      // Tests both sides of the limit: at 44100 Hz a long window has 49 bands, so a max_sfb of 49
      // must parse and 50 must fail. The limit depends on the sampling rate and window type, which
      // is why the expected count is looked up for each pair.
      for (int maxSfb : {n, n + 1}) {
        if (shortWin && maxSfb > 15) continue;  // a 4-bit field
        SCOPED_TRACE(testing::Message() << rate << " Hz short " << shortWin << " max_sfb " << maxSfb);
        Channel c;
        c.windowSequence = shortWin ? EIGHT_SHORT_SEQUENCE : ONLY_LONG_SEQUENCE;
        c.maxSfb = maxSfb;
        c.Uniform(ZERO_HCB);
        EXPECT_EQ(d.Run(c), maxSfb == n ? 0 : -1);
        if (maxSfb == n) {
          EXPECT_EQ(d.Consumed(), d.bits);
          for (int k = 0; k < 1024; ++k) ASSERT_EQ(d.spectrum[k], 0) << k;
        }
      }
    }
  }
}

// max_sfb 0: every band ZERO_HCB, no scale factors, an all-zero spectrum.
TEST(IcsInfo, NoBandsGiveASilentSpectrum) {
  Direct d;
  Channel c;
  EXPECT_EQ(d.Run(c), 0);
  // Eight bits of global_gain, then 11 of ics_info (1 reserved, 2 window sequence, 1 window shape,
  // 6 max_sfb, 1 predictor flag), then the three flags for pulse, TNS and gain control. With no
  // bands, neither section data nor scale factors take up a bit.
  EXPECT_EQ(d.Consumed(), 8 + 11 + 3);
  for (int b = 0; b < NumSwbLong[kSf44]; ++b) EXPECT_EQ(d.cbs.cb[b], ZERO_HCB);
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(d.spectrum[k], 0);
}

TEST(IcsInfo, PredictionDataOnlyInLtpStreams) {
  struct Case {
    int profile, maxSfb;
    bool common, present0, present1;
    int result;
  };
  // Each row sets the predictor flag. Profile 1 has to refuse it even with max_sfb 0, while
  // profile 3 reads prediction data: one slot without a common window, two with it. The rows with
  // max_sfb 45 and 49 go beyond the 40 bands that can carry a flag.
  const Case cases[] = {
      {1, 10, false, false, false, -1}, {1, 0, true, true, true, -1},  {3, 10, false, false, false, 0},
      {3, 10, false, true, false, 0},   {3, 45, false, true, false, 0}, {3, 40, false, true, false, 0},
      {3, 12, true, true, true, 0},     {3, 49, true, false, true, 0},  {3, 0, false, true, false, 0},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "profile " << c.profile << " max_sfb " << c.maxSfb << " common " << c.common);
    Decoder dec(1, 44100, c.profile);
    BitWriter bw;
    bw.Put(0, 1);
    bw.Put(ONLY_LONG_SEQUENCE, 2);
    bw.Put(1, 1);
    bw.Put((uint32_t)c.maxSfb, 6);
    bw.Put(1, 1);  // predictor_data_present
    uint32_t lag[2] = {0, 0}, coef[2] = {0, 0};
    std::vector<int> used[2];
    for (int slot = 0; slot < (c.common ? 2 : 1); ++slot) {
      const bool present = slot == 0 ? c.present0 : c.present1;
      bw.Put(present, 1);
      if (!present) continue;
      lag[slot] = rng() & 0x7FF;
      coef[slot] = rng() & 7;
      bw.Put(lag[slot], 11);
      bw.Put(coef[slot], 3);
      // At most 40 bands have a flag in the stream. With max_sfb 45 the writer emits 40 flags, and
      // the check below expects bands 40 to 48 to read as unused.
      for (int b = 0; b < std::min(c.maxSfb, 40); ++b) {
        used[slot].push_back((int)(rng() & 1));
        bw.Put((uint32_t)used[slot].back(), 1);
      }
    }
    dec.Attach(bw.Bytes());
    IcsRecord ics{};
    // The record starts with every flag and both presence marks set, so the test can tell a parser
    // that clears what the stream leaves out from one that simply does not touch it. Starting from
    // zeros would make the two look alike.
    std::memset(ics.ltpLongUsed, 1, sizeof(ics.ltpLongUsed));
    ics.ltpDataPresent[0] = ics.ltpDataPresent[1] = 1;
    EXPECT_EQ(ParseIcsInfo(dec->reader, InstanceElementContext(dec.get()), &ics, c.common, 0), c.result);
    if (c.result < 0) continue;
    EXPECT_EQ(dec.Consumed(), (int)bw.BitCount());
    EXPECT_EQ(ics.maxSfb, c.maxSfb);
    EXPECT_EQ(ics.windowShape, 1);
    EXPECT_EQ(ics.numWindowGroups, 1);
    for (int slot = 0; slot < (c.common ? 2 : 1); ++slot) {
      const bool present = slot == 0 ? c.present0 : c.present1;
      EXPECT_EQ(ics.ltpDataPresent[slot], present ? 1 : 0);
      if (!present) continue;
      EXPECT_EQ(ics.ltpLag[slot], lag[slot]);
      EXPECT_EQ(ics.ltpCoef[slot], coef[slot]);
      for (int b = 0; b < NumSwbLong[kSf44]; ++b)
        EXPECT_EQ(ics.ltpLongUsed[slot][b], b < (int)used[slot].size() ? used[slot][b] : 0) << b;
    }
    if (!c.common) {
      EXPECT_EQ(ics.ltpDataPresent[1], 1);  // the other slot is not touched
    }
  }
}

TEST(IcsInfo, WindowGroupingOfEveryScaleFactorGrouping) {
  Decoder dec;
  for (int grouping = 0; grouping < 128; ++grouping) {
    BitWriter bw;
    bw.Put(0, 1);
    bw.Put(EIGHT_SHORT_SEQUENCE, 2);
    bw.Put(0, 1);
    bw.Put(3, 4);
    bw.Put((uint32_t)grouping, 7);
    dec.Attach(bw.Bytes());
    IcsRecord ics{};
    ASSERT_EQ(ParseIcsInfo(dec->reader, InstanceElementContext(dec.get()), &ics, 0, 0), 0);
    EXPECT_EQ(dec.Consumed(), 15);
    // Window w (1..7) starts a new group when bit 7 - w is 0.
    std::vector<int> expect{1};
    // Taking 0x6F as an example, its bits from the top are 1101111. Windows 1 and 2 join window 0,
    // window 3 meets the 0 and opens a group, and windows 4 to 7 join that one, which gives the
    // lengths 3 and 5.
    for (int w = 1; w < 8; ++w) {
      if ((grouping >> (7 - w)) & 1) expect.back() += 1;
      else expect.push_back(1);
    }
    ASSERT_EQ(ics.numWindowGroups, expect.size()) << grouping;
    for (size_t g = 0; g < expect.size(); ++g) EXPECT_EQ(ics.windowGroupLength[g], expect[g]) << grouping;
    if (grouping == 0x7F) {
      EXPECT_EQ(ics.windowGroupLength[0], 8);
    }
    if (grouping == 0) {
      EXPECT_EQ(ics.numWindowGroups, 8);
    }
  }
}

// ---------------------------------------------------------------- sections

TEST(SectionData, LengthsEscapesAndLimits) {
  using Sections = std::vector<std::vector<std::pair<int, int>>>;
  struct Case {
    const char* name;
    int seq, grouping, maxSfb;
    Sections sections;
    bool ok;
  };
  const int S = EIGHT_SHORT_SEQUENCE, L = ONLY_LONG_SEQUENCE;
  // A section length is sent in pieces, of 5 bits in long windows and 3 bits in short ones, and a
  // piece with all bits set means that another follows. Hence 40 goes out as 31 + 9, and exactly
  // 31 needs a closing 0. The sum is checked against max_sfb in each group separately, as the row
  // with a faulty second group shows.
  const Case cases[] = {
      {"31 + 9", L, 0, 40, {{{1, 40}}}, true},
      {"31 + 0", L, 0, 31, {{{2, 31}}}, true},
      {"31 + 18 in two books", L, 0, 49, {{{3, 31}, {4, 18}}}, true},
      {"31 + 31 + 3 = 65 > 49", L, 0, 49, {{{1, 65}}}, false},
      {"one past max_sfb", L, 0, 10, {{{1, 11}}}, false},
      {"second section past max_sfb", L, 0, 10, {{{1, 6}, {2, 5}}}, false},
      {"exactly max_sfb", L, 0, 10, {{{5, 6}, {11, 4}}}, true},
      {"zero-length sections", L, 0, 10, {{{5, 0}, {7, 0}, {2, 10}}}, true},
      {"zero, noise, intensity", L, 0, 10, {{{13, 3}, {0, 2}, {15, 3}, {14, 2}}}, true},
      {"short 7 + 0", S, 0x7F, 14, {{{1, 7}, {9, 7}}}, true},
      {"short 7 + 7 + 0", S, 0x7F, 14, {{{6, 14}}}, true},
      {"short past max_sfb", S, 0x7F, 14, {{{1, 15}}}, false},
      {"short, second group past", S, 0x3F, 5, {{{1, 5}}, {{1, 6}}}, false},
      {"short, eight groups",
       S,
       0,
       9,
       {{{1, 9}}, {{2, 9}}, {{3, 4}, {4, 5}}, {{5, 9}}, {{6, 9}}, {{7, 9}}, {{8, 2}, {0, 7}}, {{10, 9}}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Direct d;
    Channel ch;
    ch.windowSequence = c.seq;
    ch.grouping = c.grouping;
    ch.maxSfb = c.maxSfb;
    ch.sections = c.sections;
    EXPECT_EQ(d.Run(ch), c.ok ? 0 : -1);
    if (!c.ok) continue;
    EXPECT_EQ(d.Consumed(), d.bits);
    const Bands b = BandsFor(kSf44, ch.Short());
    const std::vector<int> cbs = BandCodebooks(ch, b);
    for (size_t i = 0; i < cbs.size(); ++i) EXPECT_EQ(d.cbs.cb[i], cbs[i]) << i;
  }
}

// A section length of 0 does not advance; with the data exhausted the loop
// must end (with a failure) rather than spin.
TEST(SectionData, ZeroLengthAtTheEndOfTheDataFails) {
  for (int zeroBytes : {0, 1, 100}) {
    for (bool shortWin : {false, true}) {
      Direct d;
      Channel c;
      c.windowSequence = shortWin ? EIGHT_SHORT_SEQUENCE : ONLY_LONG_SEQUENCE;
      c.maxSfb = 5;
      BitWriter bw;
      bw.Put(100, 8);
      PutIcsInfo(&bw, c);
      // Zero bits read as codebook 0 with length 0. Each such section uses up 9 bits in a long
      // window, or 7 in a short one, without moving on to the next band. Even 100 zero bytes
      // therefore never complete the five bands, and running out of data has to end the loop.
      for (int i = 0; i < zeroBytes; ++i) bw.Put(0, 8);
      EXPECT_EQ(d.RunBytes(bw.Bytes()), -1) << zeroBytes << " " << shortWin;
    }
  }
}

// ---------------------------------------------------------------- scale factors

// The three accumulators by codebook, as a plain model.
struct SfModel {
  std::vector<int16_t> values;
  std::string bits;
  SfModel(int globalGain, const std::vector<int>& cbs, const std::vector<int>& diffs) {
    // Three running sums start from different points: scale factors from the global gain,
    // intensity positions from 0 and noise energies from the gain minus 346. That constant joins
    // the offset of 90 with the 256 subtracted from the first 9-bit value: gain 100 and value 256
    // give 100 - 346 + 256 = 10.
    int16_t sf = (int16_t)globalGain, ne = (int16_t)(globalGain - 346), is = 0;
    bool first = true;
    for (size_t i = 0; i < cbs.size(); ++i) {
      const int cb = cbs[i], d = diffs[i];
      if (cb == ZERO_HCB) {
        values.push_back(0);
      } else if (cb == NOISE_HCB && first) {
        first = false;
        // The first noise band is sent as nine plain bits, highest first, and not as a Huffman
        // codeword. Noise bands after it use codewords like the other bands.
        for (int b = 8; b >= 0; --b) bits += (d >> b) & 1 ? '1' : '0';
        ne = (int16_t)(ne + d);
        values.push_back(ne);
      } else {
        bits += SfWord(d);
        // The reference picks the sum that this band's codebook advances, leaving the other two as
        // they were. Interleaved bands thus do not disturb each other: with codebooks 1, 15, 1 and
        // differences 0, 4, -2 at gain 100, the values are 100, 4 and 98.
        int16_t& acc = cb == NOISE_HCB ? ne : (cb == INTENSITY_HCB || cb == INTENSITY_HCB2) ? is : sf;
        acc = (int16_t)(acc + d);
        values.push_back(acc);
      }
    }
  }
};

int32_t ParseSf(Decoder& dec, IcsRecord* ics, int globalGain, const std::vector<int>& cbs, int groups,
                const std::string& bits) {
  BitWriter bw;
  bw.PutBits(bits);
  dec.Attach(bw.Bytes());
  *ics = IcsRecord{};
  // The bits begin with the first codeword, so the gain and the group count, which would normally
  // have been parsed earlier, are set by hand. The band count handed over is the codebook count
  // divided by the groups, so the list has to be a whole multiple of them, ordered group by group.
  ics->globalGain = (uint8_t)globalGain;
  ics->numWindowGroups = (uint8_t)groups;
  SectionCodebooks sc{};
  for (size_t i = 0; i < cbs.size(); ++i) sc.cb[i] = (uint8_t)cbs[i];
  return ParseScaleFactors(dec->reader, ics, &sc, (int32_t)cbs.size() / groups);
}

TEST(ScaleFactors, AccumulatorsByCodebook) {
  struct Case {
    const char* name;
    int globalGain;
    std::vector<int> cbs, diffs;  // first noise band: its 9-bit value
    std::vector<int> expect;
  };
  const Case cases[] = {
      {"first noise band: 100 - 90 + (256 - 256)", 100, {13}, {256}, {10}},
      {"later noise bands add codeword - 60", 100, {13, 13, 13}, {256, 5, -3}, {10, 15, 12}},
      {"noise energy from 0", 0, {13}, {0}, {-346}},
      {"noise energy, largest 9-bit value", 255, {13}, {511}, {420}},
      {"intensity from 0, apart from the scale factors", 120, {15, 1, 14, 1, 15}, {10, 10, -3, 0, -20},
       {10, 130, 7, 130, -13}},
      {"zero bands store 0 and read nothing", 100, {0, 1, 0, 0, 1}, {0, -7, 0, 0, 60}, {0, 93, 0, 0, 153}},
      {"reserved codebook 12 counts as a spectral one", 90, {12, 11, 12}, {1, 2, -60}, {91, 93, 33}},
      {"mixed", 100, {1, 15, 1, 14, 13, 15, 13, 0}, {0, 4, -2, -7, 300, 1, -60, 0}, {100, 4, 98, -3, 54, -2, -6, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SfModel m(c.globalGain, c.cbs, c.diffs);
    ASSERT_EQ(m.values, std::vector<int16_t>(c.expect.begin(), c.expect.end()));  // the table itself
    Decoder dec;
    IcsRecord ics;
    ASSERT_EQ(ParseSf(dec, &ics, c.globalGain, c.cbs, 1, m.bits), 0);
    EXPECT_EQ(dec.Consumed(), (int)m.bits.size());
    for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(ics.scaleFactors[i], c.expect[i]) << i;
  }
}

TEST(ScaleFactors, RandomSweepAgainstModel) {
  std::mt19937 rng(1234);
  Decoder dec;
  for (int iter = 0; iter < 2000; ++iter) {
    const bool shortWin = rng() & 1;
    const int groups = shortWin ? 1 + (int)(rng() % 8) : 1;
    const int bands = shortWin ? NumSwbShort[kSf44] : NumSwbLong[kSf44];
    std::vector<int> cbs(groups * bands), diffs(cbs.size());
    bool first = true;
    for (size_t i = 0; i < cbs.size(); ++i) {
      cbs[i] = (int)(rng() % 16);
      // This must follow the same rule as SfModel for what counts as the first noise band. That
      // band takes a 9-bit value from 0 to 511, while the others are limited to differences from
      // -60 to 60, the range the codewords can express.
      if (cbs[i] == NOISE_HCB && first) {
        diffs[i] = (int)(rng() % 512);
        first = false;
      } else {
        diffs[i] = (int)(rng() % 121) - 60;
      }
    }
    const int gg = (int)(rng() % 256);
    const SfModel m(gg, cbs, diffs);
    IcsRecord ics;
    ASSERT_EQ(ParseSf(dec, &ics, gg, cbs, groups, m.bits), 0);
    ASSERT_EQ(dec.Consumed(), (int)m.bits.size());
    for (size_t i = 0; i < cbs.size(); ++i) ASSERT_EQ(ics.scaleFactors[i], m.values[i]) << iter << " " << i;
  }
}

TEST(ScaleFactors, CodewordPastTheDataFails) {
  // Forty one-bit codewords in a one-byte buffer: the reader passes the end.
  Decoder dec;
  IcsRecord ics;
  EXPECT_EQ(ParseSf(dec, &ics, 100, std::vector<int>(40, 1), 1, "00000000"), -1);
  EXPECT_EQ(ParseSf(dec, &ics, 100, std::vector<int>(40, 15), 1, "00000000"), -1);
  std::vector<int> noise(40, 13);
  // The ten bits hold the 9-bit start value 256 and a single one-bit codeword. The failure
  // therefore comes from the noise bands that follow the first, not from reading the start value.
  EXPECT_EQ(ParseSf(dec, &ics, 100, noise, 1, "1000000000"), -1);
  // The same codewords with the data present parse.
  EXPECT_EQ(ParseSf(dec, &ics, 100, std::vector<int>(40, 1), 1, std::string(40, '0')), 0);
}

// ---------------------------------------------------------------- pulse, TNS, gain control

// Quantised values of two coded bands (codebook 5, lines 0..7) plus pulses.
TEST(PulseData, RestoresQuantisedValues) {
  struct Case {
    const char* name;
    int start;
    std::vector<std::pair<int, int>> pulses;
  };
  const Case cases[] = {
      {"zero value gives -amp", 0, {{0, 5}}},
      {"positive value grows", 0, {{1, 2}}},
      {"negative value grows in magnitude", 0, {{2, 4}}},
      {"four pulses, offsets accumulate", 0, {{0, 1}, {1, 1}, {1, 1}, {1, 15}}},
      {"start band 1", 1, {{1, 3}}},
      {"twice at one line", 1, {{3, 2}, {0, 2}}},
      {"into a zero band: stays a quantised integer", 20, {{3, 9}}},
      {"start band 10", 10, {{5, 3}, {31, 1}}},
  };
  // The eight lines form two bands of four. Their scale factors are 100 and 103, because the
  // second band adds its difference of 3, so a pulse applied to the wrong band would give a
  // different dequantised value.
  const int values[8] = {0, 3, -3, 2, 1, -4, 0, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Direct d;
    Channel ch;
    ch.maxSfb = 2;
    ch.Uniform(5);
    ch.sf[1] = 3;
    ch.values[0] = {values, values + 4};
    ch.values[1] = {values + 4, values + 8};
    ch.pulse = true;
    ch.pulseStart = c.start;
    ch.pulses = c.pulses;
    ASSERT_EQ(d.Run(ch), 0);
    EXPECT_EQ(d.Consumed(), d.bits);
    std::vector<int> q(1024, 0);
    for (int k = 0; k < 8; ++k) q[k] = values[k];
    int k = SwbOffsetLong[kSf44][c.start];
    for (auto [offset, amp] : c.pulses) {
      k += offset;
      // A value of zero takes the subtracting branch, so an amplitude of 5 on an empty line yields
      // -5. The test uses the same test for greater than zero, not for zero or greater, since the
      // sign on empty lines depends on it.
      q[k] = q[k] > 0 ? q[k] + amp : q[k] - amp;
    }
    for (int i = 0; i < 1024; ++i) {
      const int32_t expect = i < 4 ? DequantizeValue(q[i], 100)
                             : i < 8 ? DequantizeValue(q[i], 103)
                                     : q[i];  // ZERO_HCB bands are not dequantised
      ASSERT_EQ(d.spectrum[i], expect) << i;
    }
  }
  EXPECT_EQ(DequantizeValue(-5, 100), -DequantizeValue(5, 100));
}

TEST(PulseData, PositionsOutsideTheWindowAndShortWindowsAreRejected) {
  const int B = NumSwbLong[kSf44];
  const int last = SwbOffsetLong[kSf44][B - 1];  // first line of the last band
  // Offsets from the last band's start reaching line `line`.
  auto reach = [&](int line) {
    std::vector<std::pair<int, int>> p;
    for (int left = line - last; left > 0 || p.empty(); left -= 31) p.push_back({std::min(left, 31), 1});
    return p;
  };
  ASSERT_LE(reach(1024).size(), 4u);
  struct Case {
    const char* name;
    int seq, start;
    std::vector<std::pair<int, int>> pulses;
    int result, line;
  };
  const Case cases[] = {
      {"line 1023", ONLY_LONG_SEQUENCE, B - 1, reach(1023), 0, 1023},
      {"line 1024", ONLY_LONG_SEQUENCE, B - 1, reach(1024), -1, 0},
      {"start band = band count", ONLY_LONG_SEQUENCE, B, {{0, 1}}, -1, 0},
      {"start band 63", ONLY_LONG_SEQUENCE, 63, {{0, 1}}, -1, 0},
      {"short windows", EIGHT_SHORT_SEQUENCE, 0, {{0, 1}}, -1, 0},
      {"long start window", LONG_START_SEQUENCE, 2, {{0, 1}}, 0, SwbOffsetLong[kSf44][2]},
      {"long stop window", LONG_STOP_SEQUENCE, 0, {{0, 1}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Direct d;
    Channel ch;
    ch.windowSequence = c.seq;
    ch.pulse = true;
    ch.pulseStart = c.start;
    ch.pulses = c.pulses;
    EXPECT_EQ(d.Run(ch), c.result);
    if (c.result == 0) {
      EXPECT_EQ(d.spectrum[c.line], -1);  // a ZERO_HCB line: -amp, not dequantised
    }
  }
}

TEST(PulseData, MagnitudeAbove8191FailsUnlessTheBandIsZeroed) {
  for (int gg : {100, 17, 16, 0}) {
    for (int amp : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "global gain " << gg << " amp " << amp);
      Direct d;
      Channel ch;
      ch.globalGain = gg;
      ch.maxSfb = 1;
      ch.Uniform(ESC_HCB);
      // 8191 is the largest magnitude the escape codebook can express, so a pulse of amplitude 1
      // takes it to 8192, one past the limit. With amplitude 0 the same pulse leaves the value
      // legal, which shows that the size and not the presence of a pulse decides.
      ch.values[0] = {8191, -1, 0, 0};
      ch.pulse = true;
      ch.pulses = {{0, amp}};
      const int32_t r = d.Run(ch);
      // sf 16 and below: shift 32 or more, the band becomes zero.
      EXPECT_EQ(r, amp == 1 && gg > 16 ? -1 : 0);
      if (r == 0) {
        EXPECT_EQ(d.spectrum[0], gg > 16 ? DequantizeValue(8191, gg) : 0);
        EXPECT_EQ(d.spectrum[1], gg > 16 ? DequantizeValue(-1, gg) : 0);
      }
    }
  }
}

// TNS fields as a writer lays them out, parsed back.
TEST(TnsData, RandomFieldsRoundTrip) {
  std::mt19937 rng(99);
  Decoder dec;
  for (int iter = 0; iter < 600; ++iter) {
    const bool shortWin = iter % 2;
    const int windows = shortWin ? 8 : 1;
    BitWriter bw;
    IcsRecord expect{};
    for (int w = 0; w < windows; ++w) {
      const int nFilt = (int)(rng() % (shortWin ? 2 : 4));
      bw.Put((uint32_t)nFilt, shortWin ? 1 : 2);
      expect.nFilt[1][w] = (uint8_t)nFilt;
      if (!nFilt) continue;
      const int coefRes = (int)(rng() & 1);
      bw.Put((uint32_t)coefRes, 1);
      expect.coefRes[1][w] = (uint8_t)coefRes;
      for (int f = 0; f < nFilt; ++f) {
        // One array serves both window types. A long window stores its up to three filters by
        // filter number, while short windows have at most one filter each and store it by window
        // number. The comparison further down has to use the same index.
        TnsFilterData& t = expect.tnsFilter[1][shortWin ? w : f];
        t.length = (uint8_t)(rng() % (shortWin ? 16 : 64));
        t.order = (uint8_t)(rng() % (shortWin ? 8 : 32));
        bw.Put(t.length, shortWin ? 4 : 6);
        bw.Put(t.order, shortWin ? 3 : 5);
        if (!t.order) continue;
        t.direction = (uint8_t)(rng() & 1);
        t.coefCompress = (uint8_t)(rng() & 1);
        bw.Put(t.direction, 1);
        bw.Put(t.coefCompress, 1);
        // Coefficients take between 2 and 4 bits: resolution 1 without compression gives 3 + 1 - 0
        // = 4, resolution 0 with compression gives 3 + 0 - 1 = 2. A wrong width would shift all
        // later fields and also show up in the count of consumed bits.
        const int bits = 3 + coefRes - t.coefCompress;
        for (int i = 0; i < t.order; ++i) {
          t.coef[i] = (uint8_t)(rng() & ((1u << bits) - 1));
          bw.Put(t.coef[i], bits);
        }
      }
    }
    bw.Put(0x5, 3);  // what follows stays unread
    dec.Attach(bw.Bytes());
    IcsRecord ics{};
    ics.windowSequence = shortWin ? EIGHT_SHORT_SEQUENCE : LONG_STOP_SEQUENCE;
    ParseTnsData(dec->reader, &ics, 1);
    ASSERT_EQ(dec.Consumed(), (int)bw.BitCount() - 3) << iter;
    for (int w = 0; w < windows; ++w) {
      ASSERT_EQ(ics.nFilt[1][w], expect.nFilt[1][w]);
      // Fields that the stream did not carry are left out of the comparison. A window without
      // filters sends no resolution bit, and a filter of order 0 sends no direction, compression
      // or coefficients.
      if (!expect.nFilt[1][w]) continue;
      ASSERT_EQ(ics.coefRes[1][w], expect.coefRes[1][w]);
      for (int f = 0; f < expect.nFilt[1][w]; ++f) {
        const TnsFilterData& a = ics.tnsFilter[1][shortWin ? w : f];
        const TnsFilterData& e = expect.tnsFilter[1][shortWin ? w : f];
        ASSERT_EQ(a.length, e.length);
        ASSERT_EQ(a.order, e.order);
        if (!e.order) continue;
        ASSERT_EQ(a.direction, e.direction);
        ASSERT_EQ(a.coefCompress, e.coefCompress);
        for (int i = 0; i < e.order; ++i) ASSERT_EQ(a.coef[i], e.coef[i]) << iter << " " << i;
      }
    }
  }
}

TEST(ChannelStream, GainControlFails) {
  for (bool tns : {false, true}) {
    Direct d;
    Channel c;
    c.gainControl = true;
    // One filter, resolution 0, length 4, order 2, direction 0, no compression, then two
    // coefficients of three bits each. Having TNS data in front checks that the gain control flag
    // is still found when the fields before it are not empty.
    if (tns) c.tnsBits = "01" "0" "000100" "00010" "0" "0" "101" "011";
    EXPECT_EQ(d.Run(c), -1);
    // The same channel runs again with just this flag changed. Its success shows that the failure
    // above came from gain control and not from the rest of the data.
    c.gainControl = false;
    EXPECT_EQ(d.Run(c), 0);
    EXPECT_EQ(d.ics.tnsDataPresent[0], tns ? 1 : 0);
    EXPECT_EQ(d.Consumed(), d.bits);
  }
}

// ---------------------------------------------------------------- inverse quantisation

TEST(Dequantize, EdgeValues) {
  struct Case {
    int x, sf, expect;
  };
  // Results fall slightly below the exact value because bits are cut off and not rounded: 1 at
  // scale factor 144 is 2048 * 8 = 16384 in theory and 16383 here, and 1 at 100 gives 7 instead of
  // 8. These are exact expectations, so a change in rounding breaks them even if it is more
  // accurate.
  const Case cases[] = {
      {1, 144, 16383},   {-1, 144, -16383},       {1, 100, 7},         {2, 100, 19},
      {1, 101, 9},       {256, 100, 13002},       {8191, 100, 1320905}, {300, 120, 514109},
      {100, 145, 9043657}, {1, 16, 0},            {8191, 16, 0},       {1, 17, 0},
      {0, 144, 0},       {0, 200, 0},             {-8191, 100, -1320905},
  };
  for (const Case& c : cases) EXPECT_EQ(DequantizeValue(c.x, c.sf), c.expect) << c.x << " " << c.sf;
}

// Every magnitude 0..8191 at every scale factor whose result fits 31 bits
// with room for the intermediate shift, against the double model: truncation
// costs at most a few units, the table and interpolation a tiny fraction.
TEST(Dequantize, SweepAgainstDoubleModel) {
  int checked = 0;
  double worstRel = 0;
  for (int sf = 0; sf <= 255; ++sf) {
    for (int x = 0; x <= 8191; ++x) {
      const double m = Model(x, sf);
      // The model grows with x, so once one magnitude goes beyond the range all larger ones do
      // too, and the rest of the row can be skipped.
      if (m >= 1073741824.0) break;  // 2^30: beyond the format's range
      const int32_t v = DequantizeValue(x, sf);
      ASSERT_EQ(DequantizeValue(-x, sf), -v) << x << " " << sf;
      // At scale factor 16 even the magnitude 8191 is worth only about 0.63 of a unit, so a result
      // of zero costs less than one unit. These rows are checked for an exact zero and stay out of
      // the count and the error statistics.
      if (sf <= 16) {
        ASSERT_EQ(v, 0) << x << " " << sf;
        continue;
      }
      const double err = std::fabs(v - m);
      ASSERT_LE(err, 2.0 + 1e-4 * m) << x << " " << sf << " got " << v << " model " << m;
      // Relative error is tracked only for large results. Near zero, a loss of one or two units
      // would dominate the ratio and say nothing about the table's precision.
      if (m > 1e5) worstRel = std::max(worstRel, err / m);
      ++checked;
    }
  }
  // Guards against a sweep that passes because the early exits skipped nearly everything.
  EXPECT_GT(checked, 1000000);
  EXPECT_LT(worstRel, 1e-4);
}

TEST(Dequantize, BandsByCodebookAndFailure) {
  // Long window, bands 0..7 at 44100 Hz: codebooks and scale factors.
  const int cbs[8] = {ZERO_HCB, 1, NOISE_HCB, INTENSITY_HCB2, INTENSITY_HCB, ESC_HCB, 7, 12};
  const int sfs[8] = {100, 120, 100, 100, 100, 16, 269, 130};
  IcsRecord ics{};
  ics.windowSequence = ONLY_LONG_SEQUENCE;
  ics.numWindowGroups = 1;
  ics.windowGroupLength[0] = 1;
  SectionCodebooks sc{};
  const int B = NumSwbLong[kSf44];
  for (int b = 0; b < 8; ++b) {
    sc.cb[b] = (uint8_t)cbs[b];
    ics.scaleFactors[b] = (int16_t)sfs[b];
  }
  const uint16_t* off = SwbOffsetLong[kSf44];
  std::vector<int32_t> x(1024), in(1024);
  std::mt19937 rng(5);
  // The random values span -8191 to 8191, the whole legal range, so any failure or zeroed band
  // comes from the lines overwritten below.
  for (int k = 0; k < 1024; ++k) in[k] = (int32_t)(rng() % 16383) - 8191;
  in[off[5]] = 9000;  // sf 16 zeroes the band, whatever its values
  in[off[6]] = -9000; // and so does sf 269 (shift 32)
  in[off[0]] = 12345; // bands left alone are not checked
  x = in;
  ASSERT_EQ(Dequantize(GetDequantKernels(0), &ics, B, off, &sc, x.data()), 0);
  for (int b = 0; b < B; ++b)
    for (int k = off[b]; k < off[b + 1]; ++k) {
      const int cb = b < 8 ? cbs[b] : ZERO_HCB;
      // Zero, noise and intensity bands hold no quantised values at this point and must come out
      // exactly as they went in. The reserved codebook 12 lies below NOISE_HCB, so its band is
      // dequantised like a spectral one.
      const bool untouched = cb == ZERO_HCB || cb >= NOISE_HCB;
      const int32_t expect = untouched ? in[k] : (b == 5 || b == 6) ? 0 : DequantizeValue(in[k], sfs[b]);
      ASSERT_EQ(x[k], expect) << b << " " << k;
    }
  // A magnitude of 8192 in a coded band fails.
  for (int32_t bad : {8192, -8192, 100000}) {
    // Dequantize works in place, so the input has to be restored before each bad value. Otherwise
    // the results of the previous call, and not the planted magnitude, could cause the failure.
    x = in;
    x[off[7] + 1] = bad;
    EXPECT_EQ(Dequantize(GetDequantKernels(0), &ics, B, off, &sc, x.data()), -1) << bad;
  }
}

// Short windows in transmission order: group g starts at 128 * (windows
// before it), band sfb at start + swbOffset[sfb] * groupLength.
TEST(Dequantize, ShortWindowBandExtents) {
  for (int grouping : {0x00, 0x7F, 0x6F, 0x15, 0x40}) {
    Decoder dec;
    Channel ch;
    ch.windowSequence = EIGHT_SHORT_SEQUENCE;
    ch.grouping = grouping;
    const std::vector<int> len = ch.GroupLengths();
    const int B = NumSwbShort[kSf44];
    const uint16_t* off = SwbOffsetShort[kSf44];
    IcsRecord ics{};
    ics.windowSequence = EIGHT_SHORT_SEQUENCE;
    ics.numWindowGroups = (uint8_t)len.size();
    for (size_t g = 0; g < len.size() && g < 8; ++g) ics.windowGroupLength[g] = (uint8_t)len[g];
    SectionCodebooks sc{};
    std::vector<int> bandOf(1024, -1);  // g * B + sfb of each transmitted line
    int pos = 0;
    for (size_t g = 0; g < len.size(); ++g)
      for (int b = 0; b < B; ++b) {
        sc.cb[g * B + b] = (uint8_t)((g + b) % 3 == 0 ? (int)ZERO_HCB : 1 + (int)((g + b) % 11));
        // Neighbouring bands and groups get different scale factors, and every third band is left
        // unscaled. An extent that is off by a few lines then uses the wrong factor and changes
        // the result.
        ics.scaleFactors[g * B + b] = (int16_t)(90 + 3 * g + b);
        // In a group, the lines of one band from all its windows are sent next to each other, so
        // the band takes its width times the group length. The assertion after the loops confirms
        // that these extents fill the 1024 lines exactly.
        for (int i = 0; i < (off[b + 1] - off[b]) * len[g]; ++i) bandOf[pos++] = (int)(g * B + b);
      }
    ASSERT_EQ(pos, 1024);
    std::vector<int32_t> x(1024);
    for (int k = 0; k < 1024; ++k) x[k] = (k * 37) % 601 - 300;
    const std::vector<int32_t> in = x;
    ASSERT_EQ(Dequantize(GetDequantKernels(0), &ics, B, off, &sc, x.data()), 0);
    for (int k = 0; k < 1024; ++k) {
      const int i = bandOf[k];
      const int32_t expect = sc.cb[i] == ZERO_HCB ? in[k] : DequantizeValue(in[k], ics.scaleFactors[i]);
      ASSERT_EQ(x[k], expect) << grouping << " " << k;
    }
  }
}

// Regrouping of every grouping: transmission order (group, band, window)
// into window order, window w at 128 * w.
TEST(Regroup, EveryGroupingIntoWindowOrder) {
  for (int sfIndex : {0, 4, 11}) {
    const int B = NumSwbShort[sfIndex];
    const uint16_t* off = SwbOffsetShort[sfIndex];
    for (int grouping = 0; grouping < 128; ++grouping) {
      Channel ch;
      ch.windowSequence = EIGHT_SHORT_SEQUENCE;
      ch.grouping = grouping;
      const std::vector<int> len = ch.GroupLengths();
      IcsRecord ics{};
      ics.numWindowGroups = (uint8_t)len.size();
      for (size_t g = 0; g < len.size() && g < 8; ++g) ics.windowGroupLength[g] = (uint8_t)len[g];
      // Where window w's line k was transmitted.
      std::vector<int> source(1024);
      int first = 0;
      for (size_t g = 0; g < len.size(); ++g) {
        for (int w = first; w < first + len[g]; ++w)
          for (int b = 0; b < B; ++b)
            for (int k = off[b]; k < off[b + 1]; ++k)
              source[128 * w + k] = 128 * first + off[b] * len[g] + (w - first) * (off[b + 1] - off[b]) + (k - off[b]);
        first += len[g];
      }
      std::vector<int32_t> x(1024), work(1024, -7);
      // Each line carries its own index as its value, so after regrouping the content of a
      // position tells directly where it came from.
      for (int k = 0; k < 1024; ++k) x[k] = k;
      RegroupShortWindows(&ics, off, B, x.data(), work.data());
      for (int k = 0; k < 1024; ++k) ASSERT_EQ(x[k], source[k]) << sfIndex << " " << grouping << " " << k;
    }
  }
}

// Short windows end to end: one group of eight windows, band sfb of window w
// ends up at 128 * w + swbOffset[sfb] although the windows were sent together.
TEST(ChannelStream, ShortWindowsLandInWindowOrder) {
  for (int grouping : {0x7F, 0x00, 0x5A}) {
    SCOPED_TRACE(grouping);
    Direct d;
    Channel ch;
    ch.windowSequence = EIGHT_SHORT_SEQUENCE;
    ch.grouping = grouping;
    ch.maxSfb = 3;
    ch.Uniform(6);
    const std::vector<int> len = ch.GroupLengths();
    const int B = NumSwbShort[kSf44];
    const uint16_t* off = SwbOffsetShort[kSf44];
    std::mt19937 rng(grouping);
    std::vector<int> q(1024, 0);  // window order
    std::vector<int> sf(1024, 0);
    int first = 0, gain = 100;
    for (size_t g = 0; g < len.size(); ++g) {
      for (int b = 0; b < 3; ++b) {
        const int diff = (int)(rng() % 5) - 2;
        ch.sf[(int)g * B + b] = diff;
        // The gain keeps running from one group into the next, as scale factors are coded as
        // differences across the whole channel. Resetting it for each group would make the
        // expected values wrong from the second group on.
        gain += diff;
        // The values are collected window by window within a band, which is the order of
        // transmission, while q and sf record the same values at their final place in window
        // order.
        std::vector<int> v;
        for (int w = first; w < first + len[g]; ++w)
          for (int k = off[b]; k < off[b + 1]; ++k) {
            q[128 * w + k] = (int)(rng() % 9) - 4;
            sf[128 * w + k] = gain;
            v.push_back(q[128 * w + k]);
          }
        ch.values[(int)g * B + b] = v;
      }
      first += len[g];
    }
    ASSERT_EQ(d.Run(ch), 0);
    EXPECT_EQ(d.Consumed(), d.bits);
    for (int w = 0; w < 8; ++w)
      for (int k = 0; k < 128; ++k) {
        const int i = 128 * w + k;
        ASSERT_EQ(d.spectrum[i], k < off[3] ? DequantizeValue(q[i], sf[i]) : 0) << w << " " << k;
      }
  }
}

// Noise bands: filled, the other bands untouched, the channel's generator
// state run on by one draw per noise line (an SCE's noise is uncorrelated),
// and the band's long-term-prediction flag cleared.
TEST(ChannelStream, NoiseBandsDrawFromTheChannelState) {
  // Repeats the generator step n times, wrapping modulo 2^32. The final state thus reveals how
  // many numbers were drawn: one too many or too few gives a different value.
  auto lcg = [](uint32_t s, int n) {
    for (int i = 0; i < n; ++i) s = s * 1664525u + 1013904223u;
    return s;
  };
  for (bool shortWin : {false, true}) {
    SCOPED_TRACE(shortWin);
    Direct d(44100, 3);
    Channel ch;
    ch.windowSequence = shortWin ? EIGHT_SHORT_SEQUENCE : ONLY_LONG_SEQUENCE;
    ch.grouping = 0x3B;
    ch.maxSfb = 6;
    // Each group gets the same layout: bands 0 and 1 coded but given no values, 2 and 3 noise, 4
    // zero, 5 noise. Only the noise bands can therefore hold nonzero lines. In the long window
    // they cover 12 lines, so 12 draws are expected.
    ch.sections.assign(ch.GroupLengths().size(), {{1, 2}, {NOISE_HCB, 2}, {0, 1}, {NOISE_HCB, 1}});
    // A presence flag, a lag of 7 in eleven bits, a coefficient index of 2 in three bits, and a
    // flag set for each of the six bands. Since all six start out set, the zeros expected later at
    // bands 2, 3 and 5 must have been cleared because of the noise. Prediction data is also why
    // this decoder is built with profile 3.
    if (!shortWin) ch.predictorBits = "1" "00000000111" "010" "111111";
    const Bands b = BandsFor(kSf44, shortWin);
    const std::vector<int> len = ch.GroupLengths();
    int noiseLines = 0;
    for (int g = 0; g < (int)len.size(); ++g)
      for (int sfb : {2, 3, 5}) noiseLines += (b.offsets[sfb + 1] - b.offsets[sfb]) * len[g];
    d.dec->channelState[0] = 12345;
    ASSERT_EQ(d.Run(ch), 0);
    EXPECT_EQ(d.Consumed(), d.bits);
    EXPECT_EQ((uint32_t)d.dec->channelState[0], lcg(12345, noiseLines));
    for (int w = 0; w < (shortWin ? 8 : 1); ++w)
      for (int sfb = 0; sfb < b.count; ++sfb) {
        bool any = false;
        for (int k = b.offsets[sfb]; k < b.offsets[sfb + 1]; ++k) any |= d.spectrum[128 * w + k] != 0;
        EXPECT_EQ(any, sfb == 2 || sfb == 3 || sfb == 5) << w << " " << sfb;
      }
    if (!shortWin) {
      ASSERT_EQ(d.ics.ltpDataPresent[0], 1);
      const int expect[6] = {1, 1, 0, 0, 1, 0};
      for (int sfb = 0; sfb < 6; ++sfb) EXPECT_EQ(d.ics.ltpLongUsed[0][sfb], expect[sfb]) << sfb;
    }
  }
}

TEST(ChannelStream, IntensityBandsAreSilentInTheChannel) {
  Direct d;
  Channel ch;
  ch.maxSfb = 4;
  ch.sections = {{{INTENSITY_HCB, 2}, {INTENSITY_HCB2, 2}}};
  ch.sf = {{0, 5}, {1, -9}, {2, 3}, {3, 60}};
  ASSERT_EQ(d.Run(ch), 0);
  EXPECT_EQ(d.Consumed(), d.bits);
  // Intensity positions add up from 0 and ignore the global gain: 5, then 5 - 9 = -4, then -1,
  // then 59. Both intensity codebooks share one sum, so the change of codebook at band 2 does not
  // restart it.
  const int16_t expect[4] = {5, -4, -1, 59};
  for (int b = 0; b < 4; ++b) EXPECT_EQ(d.ics.scaleFactors[b], expect[b]);
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(d.spectrum[k], 0);
}

TEST(ChannelStream, ReservedCodebookSpectraAreRejected) {
  Direct d;
  Channel ch;
  ch.maxSfb = 1;
  ch.Uniform(12);
  // The stream is assembled by hand: one section of codebook 12 covering one band, a scale factor
  // difference of 0 and three cleared flags. The 32 zero bits at the end give the spectral reader
  // enough data, so that the rejection is due to the codebook and not to the input running out.
  BitWriter bw;
  bw.Put(100, 8);
  PutIcsInfo(&bw, ch);
  bw.Put(12, 4);
  bw.Put(1, 5);
  bw.PutBits(SfWord(0));
  bw.Put(0, 3);
  bw.Put(0, 32);
  EXPECT_EQ(d.RunBytes(bw.Bytes()), -1);
}

}  // namespace
