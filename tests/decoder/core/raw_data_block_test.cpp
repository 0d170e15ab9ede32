// The raw data block element loop: element order and channel binding, the
// skipped and dispatched non-audio elements (DSE, PCE, FIL with its extension
// payloads), failures and where the reader stands afterwards, what the
// element sink is handed, and a random-input robustness loop through the
// public decode call.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "instance_layer.h"
#include "syntax_layer.h"
#include "syntax_builder.h"

using namespace kvaac;

namespace {

using namespace syntax;

constexpr int kSf44 = 4;  // sampling index of 44100 Hz

// A channel with one coded band (codebook 1) holding `v` in its first four lines.
Channel Marked(int a, int b, int c, int d) {
  Channel ch;
  ch.maxSfb = 1;
  ch.Uniform(1);
  ch.values[0] = {a, b, c, d};
  return ch;
}

// A block from a list of element tokens: S<tag> an SCE (silent channel), C a
// CPE, c a CCE, L an LFE, D a DSE, P a PCE, F a fill element, E the end.
// *failAt receives the bit position after the first CCE/LFE tag.
void BuildElements(BitWriter* bw, const std::string& tokens, int* failAt) {
  std::istringstream is(tokens);
  std::string t;
  *failAt = -1;
  while (is >> t) {
    switch (t[0]) {
      case 'S': PutSce(bw, std::stoi(t.substr(1)), Channel{}, kSf44); break;
      case 'C': PutCpe(bw, 0, false, Channel{}, Channel{}, kSf44); break;
      case 'c':
      case 'L':
        bw->Put(t[0] == 'c' ? kCce : kLfe, 3);
        bw->Put(2, 4);
        if (*failAt < 0) *failAt = (int)bw->BitCount();
        bw->Put(0xFFFFF, 20);  // whatever follows is never read
        break;
      case 'D': PutDse(bw, 2, false, 0); break;
      case 'P':  // minimal PCE: one front SCE, LC, 44100 Hz, no comment
        bw->Put(kPce, 3);
        bw->Put(0, 4);
        bw->Put(1, 2);
        bw->Put(kSf44, 4);
        bw->Put(1, 4);
        bw->Put(0, 4 + 4 + 2 + 3 + 4 + 3);
        bw->Put(0, 1 + 4);  // front element: SCE, tag 0
        bw->Align();
        bw->Put(0, 8);
        break;
      case 'F':
        PutFilHeader(bw, 2);
        bw->Put(0x1A5, 16);
        break;
      case 'E': PutEnd(bw); break;
    }
  }
}

TEST(RawDataBlock, OnlyEndOrNothingFails) {
  Decoder dec;
  BitWriter end;
  PutEnd(&end);
  EXPECT_EQ(dec.Block(end), -1);
  EXPECT_EQ(dec->frameInfo.channelCount, 0);
  EXPECT_EQ(dec.Block(BitWriter{}), -1);
}

TEST(RawDataBlock, ElementSequences) {
  struct Case {
    const char* tokens;
    int result;
  };
  const Case cases[] = {
      {"S0 E", 1},          {"C E", 2},           {"S0 S1 E", 2},       {"S3 S9 E", 2},
      {"D S0 F P E", 1},    {"S0 D S1 F E", 2},   {"P C D F E", 2},     {"F F S0 F F E", 1},
      {"E", -1},            {"D E", -1},          {"F P D E", -1},      {"S0 C E", -1},
      {"C S0 E", -1},       {"C C E", -1},        {"S0 S1 S2 E", -1},   {"S0 S1 C E", -1},
      {"S0 S0 E", -1},      {"L E", -1},          {"S0 L E", -1},       {"S0 S1 L E", -1},
      {"C L E", -1},        {"D F L S0 E", -1},   {"c E", -1},          {"S0 c E", -1},
      {"C c E", -1},        {"S0 S1 c E", -1},    {"S0", -1},           {"C D", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokens);
    Decoder dec(2);
    BitWriter bw;
    int failAt;
    BuildElements(&bw, c.tokens, &failAt);
    EXPECT_EQ(dec.Block(bw), c.result);
    if (c.result > 0) {
      EXPECT_EQ(dec->frameInfo.channelCount, c.result);
      EXPECT_EQ(dec.Consumed(), (int)bw.BitCount());
    }
    // Coupling and LFE elements: the tag is read, nothing after it.
    if (failAt >= 0) {
      EXPECT_EQ(dec.Consumed(), failAt);
    }
  }
}

TEST(RawDataBlock, DataStreamElementSkipsItsBytes) {
  struct Case {
    int count;
    bool align;
  };
  const Case cases[] = {{0, false}, {1, false}, {254, true}, {255, false}, {255, true},
                        {258, false}, {258, true}, {510, true}, {510, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " align " << c.align);
    Decoder dec;
    BitWriter bw;
    PutSce(&bw, 0, Channel{}, kSf44);  // 29 bits: the DSE starts off a byte boundary
    const int header = (int)bw.BitCount() + 16 + (c.count >= 255 ? 8 : 0);
    const int payload = c.align ? (header + 7) / 8 * 8 : header;
    PutDse(&bw, c.count, c.align, 0);
    ASSERT_EQ((int)bw.BitCount(), payload + 8 * c.count);
    PutEnd(&bw);
    EXPECT_EQ(dec.Block(bw), 1);
    EXPECT_EQ(dec.Consumed(), payload + 8 * c.count + 3);
  }
}

TEST(RawDataBlock, FillElementCarriesItsCount) {
  struct Case {
    int cnt;   // payload bytes (header field 15 + esc_count - 1 from 15 on)
    int type;  // extension type nibble
  };
  const Case cases[] = {{0, 0},  {1, 1},   {1, 0},   {2, 1},   {14, 1},  {14, 2},  {15, 1},
                        {15, 7}, {24, 13}, {24, 14}, {40, 13}, {269, 1}, {269, 14}, {3, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cnt " << c.cnt << " type " << c.type);
    Decoder dec;
    BitWriter bw;
    PutSce(&bw, 0, Channel{}, kSf44);
    PutFilHeader(&bw, c.cnt);
    const int start = (int)bw.BitCount();
    if (c.cnt > 0) {
      bw.Put((uint32_t)c.type, 4);
      // The payload: ones, so that a short skip would meet ID_END early.
      for (int i = 0; i < 8 * c.cnt - 4; ++i) bw.Put(1, 1);
    }
    PutEnd(&bw);
    EXPECT_EQ(dec.Block(bw), 1);
    EXPECT_EQ(dec.Consumed(), start + 8 * c.cnt + 3);
  }
  // The count field: 15 with esc_count 0 announces 14 bytes.
  BitWriter h;
  PutFilHeader(&h, 14);
  BitWriter e;
  PutFilHeader(&e, 15);
  EXPECT_EQ(h.BitCount(), 7u);
  EXPECT_EQ(e.Bytes(), (std::vector<uint8_t>{0xDE, 0x02}));  // 110 1111 00000001 0: cnt 15, esc 1
  Decoder dec;
  BitWriter bw;
  PutSce(&bw, 0, Channel{}, kSf44);
  bw.Put(kFil, 3);
  bw.Put(15, 4);
  bw.Put(0, 8);
  const int start = (int)bw.BitCount();
  bw.Put(1, 4);
  for (int i = 0; i < 14 * 8 - 4; ++i) bw.Put(1, 1);
  PutEnd(&bw);
  EXPECT_EQ(dec.Block(bw), 1);
  EXPECT_EQ(dec.Consumed(), start + 14 * 8 + 3);
}

// SBR payloads while band replication is off: skipped whole, and the block
// goes on (here with a second SCE).
TEST(RawDataBlock, SbrPayloadWithoutBandReplicationIsSkipped) {
  for (int level : {0, 1, 2}) {
    for (int type : {13, 14}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " type " << type);
      Decoder dec(2, 44100, 1, level, 0);
      ASSERT_EQ(dec->sbrEnabled, 0);
      BitWriter bw;
      PutSce(&bw, 1, Marked(1, 0, 0, 0), kSf44);
      PutFilHeader(&bw, 20);
      bw.Put((uint32_t)type, 4);
      for (int i = 0; i < 20 * 8 - 4; ++i) bw.Put(i % 3 != 0, 1);
      PutSce(&bw, 2, Marked(0, -1, 0, 0), kSf44);
      PutEnd(&bw);
      EXPECT_EQ(dec.Block(bw), 2);
      EXPECT_EQ(dec.Consumed(), (int)bw.BitCount());
      EXPECT_EQ(dec.Spectrum(1)[1], -DequantizeValue(1, 100));
    }
  }
}

TEST(RawDataBlock, DynamicRangePayloadThenFillBytes) {
  struct Case {
    int cnt;
    std::string drcBits;  // dynamic_range_info
    int bands, ctl0;
  };
  const Case cases[] = {
      // no tag, no excluded channels, one band, reference level 40, band 0: sign 1, ctl 5
      {6, "0" "0" "0" "1" "01010000" "10000101", 1, 5},
      // without the reference level: 2 bytes of DRC, 3 fill bytes
      {5, "0" "0" "0" "0" "00000111", 1, 7},
      // a tag, two bands with tops 10 and 255
      {12, "1" "00000000" "0" "1" "00010000" "00001010" "11111111" "0" "00000011" "10000001", 2, 3},
      // exactly filling the element
      {2, "0" "0" "0" "0" "00000000", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drcBits);
    Decoder dec;
    BitWriter bw;
    PutSce(&bw, 0, Channel{}, kSf44);
    PutFilHeader(&bw, c.cnt);
    const int start = (int)bw.BitCount();
    bw.Put(11, 4);
    bw.PutBits(c.drcBits);
    while ((int)bw.BitCount() < start + 8 * c.cnt) bw.Put(1, 1);  // fill bits
    ASSERT_EQ((int)bw.BitCount(), start + 8 * c.cnt);
    PutEnd(&bw);
    EXPECT_EQ(dec.Block(bw), 1);
    EXPECT_EQ(dec.Consumed(), start + 8 * c.cnt + 3);
    EXPECT_EQ(dec->frameInfo.drc.numBands, c.bands);
    EXPECT_EQ(dec->frameInfo.drc.dynRngCtl[0], c.ctl0);
    // The next block without a payload carries no dynamic range control.
    BitWriter plain;
    PutSce(&plain, 0, Channel{}, kSf44);
    PutEnd(&plain);
    EXPECT_EQ(dec.Block(plain), 1);
    EXPECT_EQ(dec->frameInfo.drc.numBands, 0);
  }
}

TEST(RawDataBlock, DualMonoTagsBindOutputChannels) {
  Decoder dec(2);
  dec->prevWindowShape[0] = 1;
  dec->prevWindowShape[1] = 0;
  auto frame = [&](int tagA, int tagB) {
    BitWriter bw;
    Channel a = Marked(1, 0, 0, 0), b = Marked(0, 0, -1, 0);
    b.windowShape = 1;
    PutSce(&bw, tagA, a, kSf44);
    if (tagB >= 0) PutSce(&bw, tagB, b, kSf44);
    PutEnd(&bw);
    return dec.Block(bw);
  };
  const int32_t one = DequantizeValue(1, 100);
  EXPECT_EQ(frame(3, 7), 2);
  EXPECT_EQ(dec->learnedSceTag[0], 3);
  EXPECT_EQ(dec->learnedSceTag[1], 7);
  EXPECT_EQ(dec.Spectrum(0)[0], one);
  EXPECT_EQ(dec.Spectrum(1)[2], -one);
  const FrameInfo& fi = dec->frameInfo;
  EXPECT_EQ(fi.channelCount, 2);
  EXPECT_EQ(fi.windowShape[0], 0);
  EXPECT_EQ(fi.windowShape[1], 1);
  EXPECT_EQ(fi.prevWindowShape[0], 1);
  EXPECT_EQ(fi.prevWindowShape[1], 0);
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(dec->sbrFrame[ch].channelIndex, ch);
    EXPECT_EQ(dec->sbrFrame[ch].elementKind, 0);
    EXPECT_EQ(dec->sbrFrame[ch].sbrPresent, 0);
  }

  EXPECT_EQ(frame(3, 7), 2);   // the same tags again
  EXPECT_EQ(frame(7, 3), -1);  // swapped
  EXPECT_EQ(frame(3, 5), -1);  // an unknown second tag
  EXPECT_EQ(frame(5, -1), -1);
  EXPECT_EQ(frame(3, 3), -1);  // channel 0's tag in second position
  EXPECT_EQ(dec->learnedSceTag[0], 3);
  EXPECT_EQ(dec->learnedSceTag[1], 7);
  // The tag of channel 1 alone decodes into channel 1.
  EXPECT_EQ(frame(7, -1), 1);
  EXPECT_EQ(dec.Spectrum(1)[0], one);
  EXPECT_EQ(frame(3, 7), 2);
}

TEST(RawDataBlock, LearnedTagsSurviveFailedFrames) {
  Decoder dec;
  BitWriter a;
  int failAt;
  BuildElements(&a, "S6 L E", &failAt);
  EXPECT_EQ(dec.Block(a), -1);
  EXPECT_EQ(dec->learnedSceTag[0], 6);
  BitWriter b;
  BuildElements(&b, "S4 E", &failAt);
  EXPECT_EQ(dec.Block(b), -1);
  BitWriter c;
  BuildElements(&c, "S6 E", &failAt);
  EXPECT_EQ(dec.Block(c), 1);
}

TEST(RawDataBlock, ChannelPairFrameInfoAndMsFlags) {
  struct Case {
    bool common;
    int seq0, seq1, maxSfb, grouping, msMask;
  };
  const Case cases[] = {{true, ONLY_LONG_SEQUENCE, ONLY_LONG_SEQUENCE, 7, 0, 1},
                        {true, ONLY_LONG_SEQUENCE, ONLY_LONG_SEQUENCE, 45, 0, 1},  // flags past 32
                        {true, EIGHT_SHORT_SEQUENCE, EIGHT_SHORT_SEQUENCE, 5, 0x33, 1},
                        {true, LONG_START_SEQUENCE, LONG_START_SEQUENCE, 9, 0, 2},
                        {true, EIGHT_SHORT_SEQUENCE, EIGHT_SHORT_SEQUENCE, 3, 0x7F, 3},
                        {true, LONG_STOP_SEQUENCE, LONG_STOP_SEQUENCE, 0, 0, 0},
                        {false, ONLY_LONG_SEQUENCE, EIGHT_SHORT_SEQUENCE, 4, 0x0F, 0},
                        {false, EIGHT_SHORT_SEQUENCE, LONG_STOP_SEQUENCE, 2, 0x00, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "common " << c.common << " seq " << c.seq0 << "/" << c.seq1);
    Decoder dec(2);
    dec->prevWindowShape[0] = 0;
    dec->prevWindowShape[1] = 1;
    Channel l, r;
    l.windowSequence = c.seq0;
    l.windowShape = 1;
    r.windowSequence = c.common ? c.seq0 : c.seq1;
    r.windowShape = c.common ? 1 : 0;
    l.maxSfb = r.maxSfb = c.maxSfb;
    l.grouping = r.grouping = c.grouping;
    l.Uniform(ZERO_HCB);
    r.Uniform(ZERO_HCB);
    std::string ms;
    if (c.msMask == 1)
      for (size_t g = 0; g < l.GroupLengths().size(); ++g)
        for (int b = 0; b < c.maxSfb; ++b) ms += (g + b) % 2 ? '1' : '0';
    BitWriter bw;
    PutCpe(&bw, 9, c.common, l, r, kSf44, c.msMask, ms);
    PutEnd(&bw);
    EXPECT_EQ(dec.Block(bw), 2);
    EXPECT_EQ(dec.Consumed(), (int)bw.BitCount());
    const FrameInfo& fi = dec->frameInfo;
    EXPECT_EQ(fi.channelCount, 2);
    EXPECT_EQ(fi.windowSequence[0], l.windowSequence);
    EXPECT_EQ(fi.windowSequence[1], r.windowSequence);
    EXPECT_EQ(fi.windowShape[0], l.windowShape);
    EXPECT_EQ(fi.windowShape[1], r.windowShape);
    EXPECT_EQ(fi.prevWindowShape[0], 0);
    EXPECT_EQ(fi.prevWindowShape[1], 1);
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(dec->sbrFrame[ch].channelIndex, ch);
      EXPECT_EQ(dec->sbrFrame[ch].elementKind, 1);
      EXPECT_EQ(dec->sbrFrame[ch].sbrPresent, 0);
    }
  }
}

TEST(RawDataBlock, ChannelPairSpectraAndMidSide) {
  // Common window, all bands mid/side: L' = L + R, R' = L - R per line.
  Decoder dec(2);
  Channel l = Marked(1, 0, -1, 1), r = Marked(1, 1, 0, -1);
  BitWriter bw;
  PutCpe(&bw, 0, true, l, r, kSf44, 2);
  PutEnd(&bw);
  ASSERT_EQ(dec.Block(bw), 2);
  const int32_t one = DequantizeValue(1, 100);
  const int lv[4] = {1, 0, -1, 1}, rv[4] = {1, 1, 0, -1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(dec.Spectrum(0)[k], (lv[k] + rv[k]) * one);
    EXPECT_EQ(dec.Spectrum(1)[k], (lv[k] - rv[k]) * one);
  }
  for (int k = 4; k < 1024; ++k) ASSERT_TRUE(dec.Spectrum(0)[k] == 0 && dec.Spectrum(1)[k] == 0) << k;
}

TEST(RawDataBlock, MidSideFlagsOfEveryBand) {
  // 45 bands with ms_mask_present 1 (flags beyond the first 32): each band's
  // first line is 1 in both channels, so a band with its flag set reads 2 and
  // 0, one without it 1 and 1.
  Decoder dec(2);
  Channel l, r;
  l.maxSfb = r.maxSfb = 45;
  l.Uniform(1);
  r.Uniform(1);
  std::string ms;
  for (int b = 0; b < 45; ++b) {
    l.values[b] = {1};
    r.values[b] = {1};
    ms += (b * 7 + b / 5) % 3 == 0 ? '1' : '0';
  }
  BitWriter bw;
  PutCpe(&bw, 0, true, l, r, kSf44, 1, ms);
  PutEnd(&bw);
  ASSERT_EQ(dec.Block(bw), 2);
  const int32_t one = DequantizeValue(1, 100);
  for (int b = 0; b < 45; ++b) {
    const int k = SwbOffsetLong[kSf44][b];
    const bool on = ms[b] == '1';
    EXPECT_EQ(dec.Spectrum(0)[k], on ? 2 * one : one) << b;
    EXPECT_EQ(dec.Spectrum(1)[k], on ? 0 : one) << b;
  }
}

TEST(RawDataBlock, ProgramConfigMustMatchTheStream) {
  Decoder dec;
  for (int sfIndex : {kSf44, 3}) {
    BitWriter bw;
    bw.Put(kPce, 3);
    bw.Put(0, 4);
    bw.Put(1, 2);
    bw.Put((uint32_t)sfIndex, 4);
    bw.Put(1, 4);
    bw.Put(0, 20);
    bw.Put(0, 5);
    bw.Align();
    bw.Put(2, 8);  // two comment bytes
    bw.Put(0xFFFF, 16);
    PutSce(&bw, 0, Channel{}, kSf44);
    PutEnd(&bw);
    EXPECT_EQ(dec.Block(bw), sfIndex == kSf44 ? 1 : -1);
  }
}

// A block that runs past the end of its data fails: every truncation of a
// valid block, and a block without ID_END.
TEST(RawDataBlock, TruncatedBlocksFail) {
  BitWriter bw;
  PutSce(&bw, 0, Marked(1, -1, 0, 1), kSf44);
  PutDse(&bw, 3, true, 0);
  PutFilHeader(&bw, 4);
  bw.Put(0x1FFFFFFF, 32);
  Channel c;
  c.maxSfb = 3;
  c.Uniform(11);
  c.values[1] = {300, -17};
  PutSce(&bw, 1, c, kSf44);
  PutEnd(&bw);
  const std::vector<uint8_t> full = bw.Bytes();
  Decoder dec(2);
  BitWriter w;
  for (uint8_t b : full) w.Put(b, 8);
  ASSERT_EQ(dec.Block(w), 2);
  for (size_t n = 0; n < full.size(); ++n) {
    Decoder fresh(2);
    BitWriter cut;
    for (size_t i = 0; i < n; ++i) cut.Put(full[i], 8);
    EXPECT_EQ(fresh.Block(cut), -1) << n << " of " << full.size() << " bytes";
  }
  // Without ID_END, with the data ending at the element's end or in zeros.
  for (int zeros : {0, 1, 8, 64}) {
    Decoder fresh;
    BitWriter nb;
    PutSce(&nb, 0, Channel{}, kSf44);
    for (int i = 0; i < zeros; ++i) nb.Put(0, 8);
    EXPECT_EQ(fresh.Block(nb), -1) << zeros;
  }
  // A DSE or fill element whose count runs past the data.
  for (int kind = 0; kind < 2; ++kind) {
    Decoder fresh;
    BitWriter nb;
    PutSce(&nb, 0, Channel{}, kSf44);
    if (kind == 0) {
      PutDse(&nb, 40, false, 0);
    } else {
      PutFilHeader(&nb, 40);
      nb.Put(1, 4);
      for (int i = 0; i < 40 * 8 - 4; ++i) nb.Put(0, 1);
    }
    PutEnd(&nb);
    std::vector<uint8_t> bytes = nb.Bytes();
    bytes.resize(bytes.size() - 10);
    BitWriter t;
    for (uint8_t b : bytes) t.Put(b, 8);
    EXPECT_EQ(fresh.Block(t), -1) << kind;
  }
}

// The element loop on its own, with a sink that reconstructs nothing (as the
// first-frame probe uses it): what the sink is handed, in syntax order, and
// the quantised values in the lines it gave (pulses not applied).
struct RecordingSink {
  std::vector<int32_t> lines = std::vector<int32_t>(1024, 0x5A5A5A5A);
  std::vector<std::string> events;
  std::vector<ExtensionPayload> payloads;
  int failPayload = -1;  // the payload whose parse fails the block

  // An event: its letter and numbers ("c0", "p2/12").
  void Note(char what, int a, int b = -1, int c = -1) {
    char text[32];
    if (b < 0) std::snprintf(text, sizeof text, "%c%d", what, a);
    else std::snprintf(text, sizeof text, "%c%d/%d%d", what, a, b, c);
    events.push_back(text);
  }

  ElementSink Sink() {
    return ElementSink{this,
                       {lines.data(), lines.data()},
                       [](void* self, IcsRecord*, const SectionCodebooks*, int32_t ch) {
                         static_cast<RecordingSink*>(self)->Note('c', ch);
                         return 0;
                       },
                       [](void* self, IcsRecord*, int32_t ch) {
                         static_cast<RecordingSink*>(self)->Note('s', ch);
                       },
                       [](void* self, IcsRecord*, const PairWindows& w, int32_t bands, const SectionCodebooks*) {
                         static_cast<RecordingSink*>(self)->Note('p', bands, w.maxSfb[0], w.maxSfb[1]);
                       },
                       [](void* self, const ExtensionPayload& payload) {
                         RecordingSink* r = static_cast<RecordingSink*>(self);
                         r->Note('x', payload.element);
                         r->payloads.push_back(payload);
                         return (int)r->payloads.size() - 1 == r->failPayload ? 1 : 0;
                       }};
  }
};

int32_t ParseWith(RecordingSink* rec, const BitWriter& bw, BitReader* r, int32_t* learned) {
  static std::vector<uint8_t> bytes;
  bytes = bw.Bytes();
  InitBitReader(r, bytes.data(), (int32_t)bytes.size());
  int32_t noise[2] = {0, 0};
  const uint8_t shapes[2] = {0, 0};
  const ElementContext context{kSf44, 1, learned, noise, shapes};
  FrameInfo frame{};
  return ParseRawDataBlock(r, context, rec->Sink(), &frame);
}

TEST(RawDataBlock, SinkSeesEveryChannelAndElementInSyntaxOrder) {
  {
    RecordingSink rec;
    int32_t learned[2] = {255, 255};
    Channel l = Marked(1, 0, -1, 1), r = Marked(0, 1, 1, -1);
    r.pulse = true;
    r.pulses = {{0, 3}};
    r.maxSfb = 2;
    r.Uniform(1);
    r.values[0] = {0, 1, 1, -1};
    BitWriter bw;
    PutCpe(&bw, 0, false, l, r, kSf44);
    PutEnd(&bw);
    BitReader reader;
    EXPECT_EQ(ParseWith(&rec, bw, &reader, learned), 2);
    EXPECT_EQ(reader.consumed, (int)bw.BitCount());
    EXPECT_EQ(rec.events, (std::vector<std::string>{"c0", "c1", "p2/12"}));
    const int expect[4] = {0, 1, 1, -1};  // channel 1's values, pulses not applied
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rec.lines[k], expect[k]);
  }
  RecordingSink rec;
  int32_t learned[2] = {255, 255};
  BitWriter two;
  PutSce(&two, 4, Marked(1, 1, 1, 1), kSf44);
  PutSce(&two, 5, Marked(0, 0, 0, -1), kSf44);
  PutEnd(&two);
  BitReader reader;
  EXPECT_EQ(ParseWith(&rec, two, &reader, learned), 2);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"c0", "s0", "c1", "s1"}));
  EXPECT_EQ(rec.lines[3], -1);
  EXPECT_EQ(learned[1], 5);
}

// Band-replication payloads are recorded with their type, element, length
// and a reader at their first bit after the type, handed over as the loop
// reaches them (before the elements after them), and a sink failure ends
// the block there.
TEST(RawDataBlock, SbrPayloadsAreRecordedAndHandedOverInPlace) {
  BitWriter bw;
  std::vector<int> starts;
  auto payload = [&](int type, int bytes) {
    PutFilHeader(&bw, bytes);
    bw.Put((uint32_t)type, 4);
    starts.push_back((int)bw.BitCount());
    for (int i = 0; i < 8 * bytes - 4; ++i) bw.Put(i % 3 == 0, 1);
  };
  payload(13, 5);  // before any element: element 0
  PutSce(&bw, 1, Channel{}, kSf44);
  payload(14, 9);
  PutSce(&bw, 2, Channel{}, kSf44);
  payload(13, 3);
  PutEnd(&bw);
  for (int fail : {-1, 0, 1, 2}) {
    SCOPED_TRACE(fail);
    RecordingSink rec;
    rec.failPayload = fail;
    int32_t learned[2] = {255, 255};
    BitReader reader;
    const int32_t result = ParseWith(&rec, bw, &reader, learned);
    const std::vector<std::string> all = {"x0", "c0", "s0", "x0", "c1", "s1", "x1"};
    const size_t seen = fail < 0 ? all.size() : (size_t)(fail == 0 ? 1 : fail == 1 ? 4 : 7);
    EXPECT_EQ(result, fail < 0 ? 2 : -1);
    EXPECT_EQ(rec.events, std::vector<std::string>(all.begin(), all.begin() + (long)seen));
    EXPECT_EQ(learned[1], fail == 0 || fail == 1 ? 255 : 2);  // nothing after a failed payload is parsed
    ASSERT_EQ(rec.payloads.size(), (size_t)(fail < 0 ? 3 : fail + 1));
    const int types[3] = {13, 14, 13}, bytes[3] = {5, 9, 3};
    for (size_t i = 0; i < rec.payloads.size(); ++i) {
      EXPECT_EQ(rec.payloads[i].type, (uint32_t)types[i]);
      EXPECT_EQ(rec.payloads[i].bits, 8 * bytes[i] - 4);
      EXPECT_EQ(rec.payloads[i].reader.consumed, starts[i]);
      EXPECT_EQ(ShowBits(&rec.payloads[i].reader, 1), 1u);
    }
  }
}

// A valid block of random content: one or two SCEs or a CPE with random
// sections, values, pulses and non-audio elements in between.
std::vector<uint8_t> RandomValidBlock(std::mt19937& rng, int channels) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto channel = [&](bool shortWin) {
    Channel c;
    c.windowSequence = shortWin ? EIGHT_SHORT_SEQUENCE : pick(0, 1) * 3;
    c.grouping = pick(0, 127);
    c.globalGain = pick(90, 150);
    const Bands b = BandsFor(kSf44, c.Short());
    c.maxSfb = pick(0, b.count);
    for (size_t g = 0; g < c.GroupLengths().size(); ++g) {
      std::vector<std::pair<int, int>> s;
      for (int k = 0; k < c.maxSfb;) {
        const int len = std::min(pick(1, 12), c.maxSfb - k);
        int cb = pick(0, 15);
        if (cb == 12) cb = 1;
        s.push_back({cb, len});
        k += len;
      }
      c.sections.push_back(s);
    }
    const std::vector<int> cbs = BandCodebooks(c, b);
    bool firstNoise = true;
    for (size_t i = 0; i < cbs.size(); ++i) {
      if (cbs[i] == NOISE_HCB && firstNoise) {
        c.sf[(int)i] = 256 + pick(-20, 20);  // 9-bit value
        firstNoise = false;
      } else if (cbs[i] != 0) {
        c.sf[(int)i] = pick(-4, 4);
      }
      if (cbs[i] >= 1 && cbs[i] <= 11) {
        const int g = (int)i / b.count, sfb = (int)i % b.count;
        const int width = (b.offsets[sfb + 1] - b.offsets[sfb]) * c.GroupLengths()[g];
        std::vector<int> v(width);
        const int lav = kBooks[cbs[i]].lav;
        for (int& x : v) x = pick(0, 3) ? 0 : pick(-lav, lav);
        c.values[(int)i] = v;
      }
    }
    if (!c.Short() && pick(0, 3) == 0) {
      c.pulse = true;
      c.pulseStart = pick(0, 20);
      for (int i = pick(1, 4); i > 0; --i) c.pulses.push_back({pick(0, 31), pick(0, 15)});
    }
    return c;
  };
  BitWriter bw;
  if (pick(0, 2)) {
    PutDse(&bw, pick(0, 4), pick(0, 1), 0x55);
  }
  if (channels == 2 && pick(0, 1)) {
    const bool common = pick(0, 1);
    const bool shortWin = pick(0, 2) == 0;
    Channel l = channel(shortWin), r = channel(shortWin);
    if (common) {
      // One ics_info for both: the right channel takes the left one's
      // window, bands and sections (and so its scale-factor layout).
      r = l;
      r.globalGain = pick(90, 150);
      r.pulse = false;
    }
    std::string ms;
    const int msMask = common ? pick(0, 2) : 0;
    if (msMask == 1)
      for (size_t g = 0; g < l.GroupLengths().size(); ++g)
        for (int b = 0; b < l.maxSfb; ++b) ms += pick(0, 1) ? '1' : '0';
    PutCpe(&bw, pick(0, 15), common, l, r, kSf44, msMask, ms);
  } else {
    PutSce(&bw, 1, channel(pick(0, 2) == 0), kSf44);
    if (channels == 2) PutSce(&bw, 2, channel(false), kSf44);
  }
  if (pick(0, 1)) {
    PutFilHeader(&bw, 3);
    bw.Put(pick(0, 1) ? 1 : 11, 4);
    bw.Put(0, 20);
  }
  PutEnd(&bw);
  return bw.Bytes();
}

// Random access units through Kv_AAC_Dec_DecodeFrame: random bytes of random
// length, valid blocks (which must decode), valid blocks with flipped bits,
// and valid prefixes with random tails, each in an exactly-sized heap buffer. Nothing may crash, hang or
// touch memory outside the buffers (run under the sanitizers).
TEST(RawDataBlock, RandomAccessUnitsNeverCrash) {
  std::mt19937 rng(20261222);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<int16_t> pcm(2 * 2048);
  for (int channels : {1, 2}) {
    for (int level : {0, 1}) {
      Decoder dec(channels, 44100, level == 0 ? 1 : 3, level, level == 0 ? 0 : 5);
      // A first good unit binds the SCE tags of the valid blocks (1, and 2
      // for the second channel) and leaves the ADTS detection off.
      {
        BitWriter first;
        PutSce(&first, 1, Channel{}, kSf44);
        if (channels == 2) PutSce(&first, 2, Channel{}, kSf44);
        PutEnd(&first);
        std::vector<uint8_t> bytes = first.Bytes();
        int32_t length = (int32_t)bytes.size();
        int32_t pcmBytes = (int32_t)(pcm.size() * sizeof(int16_t));
        ASSERT_EQ(Kv_AAC_Dec_DecodeFrame(dec.get(), bytes.data(), &length, pcm.data(), &pcmBytes), 0);
      }
      int decoded = 0;
      for (int iter = 0; iter < 2400; ++iter) {
        std::vector<uint8_t> au;
        const int mode = iter % 4;
        if (mode == 0) {
          au.resize(pick(0, pick(0, 1) ? 16 : 800));
          for (uint8_t& b : au) b = (uint8_t)pick(0, 255);
          if (pick(0, 15) == 0 && au.size() >= 2) au[0] = 0xFF, au[1] |= 0xF0;  // ADTS-like start
        } else {
          au = RandomValidBlock(rng, channels);
          if (mode == 2) {
            for (int flips = pick(1, 4); flips > 0; --flips) au[pick(0, (int)au.size() - 1)] ^= (uint8_t)(1u << pick(0, 7));
          } else if (mode == 3) {
            const size_t keep = (size_t)pick(0, (int)au.size());
            au.resize(keep + pick(0, 40));
            for (size_t i = keep; i < au.size(); ++i) au[i] = (uint8_t)pick(0, 255);
          }
        }
        std::unique_ptr<uint8_t[]> buf(au.empty() ? nullptr : new uint8_t[au.size()]);
        if (!au.empty()) std::memcpy(buf.get(), au.data(), au.size());
        int32_t length = (int32_t)au.size();
        int32_t pcmBytes = (int32_t)(pcm.size() * sizeof(int16_t));
        const int32_t result = Kv_AAC_Dec_DecodeFrame(dec.get(), buf.get(), &length, pcm.data(), &pcmBytes);
        ASSERT_TRUE(result == 0 || result == -1) << result;
        ASSERT_LE(pcmBytes, (int32_t)(pcm.size() * sizeof(int16_t)));
        if (result == 0) {
          ASSERT_LE(length, (int32_t)au.size());
        }
        // An intact block decodes whatever came before it.
        if (mode == 1) {
          ASSERT_EQ(result, 0) << "iteration " << iter;
          ++decoded;
        }
      }
      EXPECT_EQ(decoded, 600);
    }
    // Fresh instances whose first units look like ADTS frames: header fields
    // of every kind, then random content.
    for (int iter = 0; iter < 300; ++iter) {
      Decoder dec(channels);
      for (int unit = 0; unit < 3; ++unit) {
        const size_t n = (size_t)pick(2, 300);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
        for (size_t i = 0; i < n; ++i) buf[i] = (uint8_t)pick(0, 255);
        if (unit == 0 || pick(0, 1)) buf[0] = 0xFF, buf[1] |= 0xF0;
        int32_t length = (int32_t)n;
        int32_t pcmBytes = (int32_t)(pcm.size() * sizeof(int16_t));
        const int32_t result = Kv_AAC_Dec_DecodeFrame(dec.get(), buf.get(), &length, pcm.data(), &pcmBytes);
        ASSERT_TRUE(result == 0 || result == -1) << result;
        ASSERT_LT(dec->sfIndex, 12);
      }
    }
  }
}

}  // namespace
