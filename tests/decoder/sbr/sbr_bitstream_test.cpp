// SBR payload, header and channel data parsing: initial state, header change
// detection, the payload head, the time grid classes, delta decoding across
// resolutions, dequantisation against a double-precision model, extended
// data, channel pairs (table copies, coupling, parse-only) and random damaged
// input. Payloads are built bit by bit with the standard's codewords (from the
// shared table file when present, else recovered from the code trees); band
// tables are set up by hand so that the tests do not depend on the table
// builder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base_layer.h"
#include "sbr_layer.h"
#include "test_support.h"

using namespace kvaac;

namespace {

using kvaac_test::BitWriter;

// ---------------------------------------------------------------------------
// Codebooks.

struct Tree {
  const char* name;
  const int8_t (*nodes)[2];
  int nodeCount;
  int lav;
};

#define KV_TREE(name, array, lav) {name, array, (int)(sizeof(array) / sizeof(array[0])), lav}
const Tree kTrees[10] = {
    KV_TREE("t_huffman_env_1_5dB", SbrHuffmanEnv15T, 60),
    KV_TREE("f_huffman_env_1_5dB", SbrHuffmanEnv15F, 60),
    KV_TREE("t_huffman_env_bal_1_5dB", SbrHuffmanEnvBal15T, 24),
    KV_TREE("f_huffman_env_bal_1_5dB", SbrHuffmanEnvBal15F, 24),
    KV_TREE("t_huffman_env_3_0dB", SbrHuffmanEnv30T, 31),
    KV_TREE("f_huffman_env_3_0dB", SbrHuffmanEnv30F, 31),
    KV_TREE("t_huffman_env_bal_3_0dB", SbrHuffmanEnvBal30T, 12),
    KV_TREE("f_huffman_env_bal_3_0dB", SbrHuffmanEnvBal30F, 12),
    KV_TREE("t_huffman_noise_3_0dB", SbrHuffmanNoise30T, 31),
    KV_TREE("t_huffman_noise_bal_3_0dB", SbrHuffmanNoiseBal30T, 12),
};
#undef KV_TREE

using CodeMap = std::map<std::string, std::map<int, std::string>>;  // table -> value -> codeword

bool LoadTableFile(CodeMap* out) {
  const std::string dir = kvaac_test::TablesDir();
  if (dir.empty()) return false;
  std::ifstream f(dir + "/sbr_huffman.txt");
  if (!f) return false;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::string name, word;
    int value, length;
    is >> name >> value >> length >> word;
    (*out)[name][value] = word;
  }
  return !out->empty();
}

// Every leaf of a tree with its path (fallback when the table file is absent).
void CodewordsFromTree(const Tree& t, std::map<int, std::string>* out) {
  std::vector<std::pair<int, std::string>> todo{{0, ""}};
  while (!todo.empty()) {
    const auto [node, prefix] = todo.back();
    todo.pop_back();
    for (int bit = 0; bit < 2; ++bit) {
      const int e = t.nodes[node][bit];
      const std::string w = prefix + (bit ? '1' : '0');
      if (e < 0) (*out)[e + 64] = w;
      else if (e < t.nodeCount && w.size() < 32) todo.push_back({e, w});
    }
  }
}

const CodeMap& Codes() {
  static const CodeMap codes = [] {
    CodeMap c;
    if (LoadTableFile(&c)) return c;
    c.clear();
    for (const Tree& t : kTrees) CodewordsFromTree(t, &c[t.name]);
    return c;
  }();
  return codes;
}

const std::string& Code(const char* table, int value) { return Codes().at(table).at(value); }

// Walks a tree over a bit string: (value, bits used), or used = -1 when the
// walk leaves the string or the array.
std::pair<int, int> Walk(const Tree& t, const std::string& bits) {
  int node = 0;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (node < 0 || node >= t.nodeCount) return {0, -1};
    const int e = t.nodes[node][bits[i] - '0'];
    if (e < 0) return {e + 64, (int)i + 1};
    node = e;
  }
  return {0, -1};
}

TEST(SbrHuffmanTrees, EveryCodewordOfTheStandardDecodesToItsDelta) {
  CodeMap file;
  if (!LoadTableFile(&file)) GTEST_SKIP() << "shared tables not found";
  const int kLeaves[10] = {121, 121, 49, 49, 63, 63, 25, 25, 63, 25};
  for (int i = 0; i < 10; ++i) {
    const Tree& t = kTrees[i];
    SCOPED_TRACE(t.name);
    ASSERT_EQ(file[t.name].size(), (size_t)kLeaves[i]);
    EXPECT_EQ(t.nodeCount, kLeaves[i] - 1);
    int leaves = 0;
    for (int n = 0; n < t.nodeCount; ++n) {
      for (int bit = 0; bit < 2; ++bit) {
        const int e = t.nodes[n][bit];
        if (e < 0) {
          ++leaves;
          EXPECT_GE(e + 64, -t.lav);
          EXPECT_LE(e + 64, t.lav);
        } else {
          EXPECT_GT(e, n);  // every walk moves forward
          EXPECT_LT(e, t.nodeCount);
        }
      }
    }
    EXPECT_EQ(leaves, kLeaves[i]);
    for (const auto& [value, word] : file[t.name]) {
      ASSERT_LE((int)word.size(), kSbrHuffmanMaxCodeword);
      const auto [got, used] = Walk(t, word + "0000");
      EXPECT_EQ(got, value) << word;
      EXPECT_EQ(used, (int)word.size()) << word;
    }
  }
}

// ---------------------------------------------------------------------------
// Channel states with their buffers.

struct TestChannel {
  SbrChannelState s{};
  uint8_t prevAddHarmonic[48];
  uint8_t prevInvfMode[8];
  int16_t prevBw[8];
  int16_t qmfAnalysis[320];
  uint8_t qmfSynthesis[2560];
  int32_t prevEnvelope[48];
  int32_t prevNoise[8];
  int32_t historyRe[528];
  int32_t historyIm[528];
  uint32_t gainHistory[192];
  uint32_t noiseHistory[192];
  alignas(4) uint8_t psState[13108];

  explicit TestChannel(bool withBuffers = true, bool withPs = false) {
    std::memset(prevAddHarmonic, 0, sizeof(TestChannel) - offsetof(TestChannel, prevAddHarmonic));
    if (!withBuffers) return;
    s.prevAddHarmonicOffset = Off(prevAddHarmonic);
    s.prevInvfModeOffset = Off(prevInvfMode);
    s.prevBwOffset = Off(prevBw);
    s.qmfAnalysisStateOffset = Off(qmfAnalysis);
    s.qmfSynthesisStateOffset = Off(qmfSynthesis);
    s.prevEnvelopeOffset = Off(prevEnvelope);
    s.prevNoiseOffset = Off(prevNoise);
    s.historyReOffset = Off(historyRe);
    s.historyImOffset = Off(historyIm);
    s.gainHistoryOffset = Off(gainHistory);
    s.noiseHistoryOffset = Off(noiseHistory);
    if (withPs) s.psStateOffset = Off(psState);
  }
  TestChannel(const TestChannel&) = delete;
  TestChannel& operator=(const TestChannel&) = delete;
  int32_t Off(const void* p) const {
    return (int32_t)(reinterpret_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(&s));
  }
};

// Band tables set by hand: master edges from xover on give f_TableHigh;
// f_TableLow takes every second high edge as the table builder does.
void SetTables(SbrChannelState* s, const std::vector<int>& master, int xover, int noiseBands) {
  s->N_master = (uint8_t)(master.size() - 1);
  for (size_t i = 0; i < master.size(); ++i) s->f_master[i] = (uint8_t)master[i];
  s->f_TableHighIndex = (uint8_t)xover;
  s->N_high = (uint8_t)(s->N_master - xover);
  s->N_low = (uint8_t)(s->N_high - s->N_high / 2);
  const uint8_t* high = SbrTableHigh(s);
  s->f_TableLow[0] = high[0];
  for (int i = 1; i <= s->N_low; ++i) s->f_TableLow[i] = high[2 * i - (s->N_high % 2)];
  s->N_Q = (uint8_t)noiseBands;
  for (int i = 0; i <= noiseBands; ++i) s->f_TableNoise[i] = (uint8_t)(i * (s->f_TableLow[s->N_low] - high[0]) / noiseBands);
  s->k2 = high[s->N_high];
}

// A state after set-up and a first header, with one band at either
// resolution and one noise band unless set otherwise.
void Ready(TestChannel* c, int ampRes = 1) {
  SbrChannelState* states[2] = {&c->s, nullptr};
  ASSERT_EQ(SbrInit(states), 0);
  c->s.awaitingHeader = 0;
  c->s.resetPending = c->s.masterResetPending = c->s.limiterResetPending = 0;
  c->s.bs_amp_res = (uint8_t)ampRes;
  SetTables(&c->s, {20, 40}, 0, 1);
}

struct Parsed {
  int32_t result;
  int32_t consumed;
};

Parsed ParseSingle(SbrChannelState* s, SbrFrameData* fd, const BitWriter& w) {
  BitReader r;
  InitBitReader(&r, w.Bytes().data(), (int32_t)w.Bytes().size());
  const int32_t result = ParseSbrSingle(s, fd, &r);
  return {result, r.consumed};
}

Parsed ParsePair(SbrChannelState** states, SbrFrameData* fd, const BitWriter& w) {
  BitReader r;
  InitBitReader(&r, w.Bytes().data(), (int32_t)w.Bytes().size());
  const int32_t result = ParseSbrPair(states, fd, &r);
  return {result, r.consumed};
}

Parsed ParsePayload(SbrChannelState** states, SbrFrameData* fd, const BitWriter& w, int crc) {
  BitReader r;
  InitBitReader(&r, w.Bytes().data(), (int32_t)w.Bytes().size());
  const int32_t result = ParseSbrPayload(states, fd, &r, crc);
  return {result, r.consumed};
}

void PutZeros(BitWriter* w, int n) {
  for (; n > 0; n -= 16) w->Put(0, n < 16 ? n : 16);
}

// The part of a channel element after the grid for a state with one band per
// envelope and one noise band: frequency-direction deltas everywhere, mode 0,
// fixed-length first values, no sinusoids.
void PutOneBandData(BitWriter* w, int numEnv, int numNoise, int firstBits, uint32_t envValue = 10,
                    uint32_t noiseValue = 3) {
  w->Put(0, numEnv + numNoise);  // dtdf
  w->Put(0, 2);                  // invf
  for (int l = 0; l < numEnv; ++l) w->Put(envValue, firstBits);
  for (int q = 0; q < numNoise; ++q) w->Put(noiseValue, 5);
  w->Put(0, 1);  // bs_add_harmonic_flag
}

// ---------------------------------------------------------------------------
// Set-up.

TEST(SbrInit, WritesTheInitialValuesAndClearsTheBuffers) {
  EXPECT_EQ(SbrInit(nullptr), -1);
  auto a = std::make_unique<TestChannel>(true, true);
  auto b = std::make_unique<TestChannel>(true, true);
  for (TestChannel* c : {a.get(), b.get()}) {
    // Everything but the rate settings and buffer offsets starts as garbage.
    SbrChannelState keep = c->s;
    std::memset(&c->s, 0x5A, sizeof(SbrChannelState));
    std::memset(c->prevAddHarmonic, 0xA5, sizeof(TestChannel) - offsetof(TestChannel, prevAddHarmonic));
    c->s.sampleRate = 44100;
    c->s.rateIndex = 4;
    c->s.rateFactor = 2;
    c->s.prevAddHarmonicOffset = keep.prevAddHarmonicOffset;
    c->s.prevInvfModeOffset = keep.prevInvfModeOffset;
    c->s.prevBwOffset = keep.prevBwOffset;
    c->s.qmfAnalysisStateOffset = keep.qmfAnalysisStateOffset;
    c->s.qmfSynthesisStateOffset = keep.qmfSynthesisStateOffset;
    c->s.prevEnvelopeOffset = keep.prevEnvelopeOffset;
    c->s.prevNoiseOffset = keep.prevNoiseOffset;
    c->s.historyReOffset = keep.historyReOffset;
    c->s.historyImOffset = keep.historyImOffset;
    c->s.gainHistoryOffset = keep.gainHistoryOffset;
    c->s.noiseHistoryOffset = keep.noiseHistoryOffset;
    c->s.psStateOffset = keep.psStateOffset;
  }
  SbrChannelState* states[2] = {&a->s, &b->s};
  ASSERT_EQ(SbrInit(states), 0);
  for (TestChannel* c : {a.get(), b.get()}) {
    const SbrChannelState& s = c->s;
    EXPECT_EQ(s.bs_amp_res, 1);
    EXPECT_EQ(s.bs_start_freq, 5);
    EXPECT_EQ(s.bs_stop_freq, 0);
    EXPECT_EQ(s.bs_xover_band, 0);
    EXPECT_EQ(s.bs_freq_scale, 2);
    EXPECT_EQ(s.bs_alter_scale, 2);
    EXPECT_EQ(s.bs_noise_bands, 2);
    EXPECT_EQ(s.bs_limiter_bands, 2);
    EXPECT_EQ(s.bs_limiter_gains, 2);
    EXPECT_EQ(s.bs_interpol_freq, 1);
    EXPECT_EQ(s.bs_smoothing_mode, 1);
    EXPECT_EQ(s.awaitingHeader, 1);
    EXPECT_EQ(s.resetPending, 1);
    EXPECT_EQ(s.masterResetPending, 1);
    EXPECT_EQ(s.limiterResetPending, 1);
    EXPECT_EQ(s.crcPresent, 0);
    EXPECT_EQ(s.parseOnly, 0);
    EXPECT_EQ(s.k2, 0);
    EXPECT_EQ(s.prevFreqRes, 1);
    EXPECT_EQ(SbrTableHigh(&s), s.f_master);
    EXPECT_EQ(s.highQuality, 1);
    EXPECT_EQ(s.smoothingHistoryReset, 1);
    EXPECT_EQ(s.concealmentFrame, 0);
    EXPECT_EQ(s.psPresent, 0);
    EXPECT_EQ(s.noiseIndex, 0);
    EXPECT_EQ(s.sineIndex, 0);
    EXPECT_EQ(s.lpSineSign, 1);
    EXPECT_EQ(s.prevAddHarmonicFlag, 0);
    EXPECT_EQ(s.prevTransientEnvelope, -1);
    EXPECT_EQ(s.kxPrev, 32);
    EXPECT_EQ(s.mPrev, -2);
    EXPECT_EQ(s.qmfAnalysisPos, 0);
    EXPECT_EQ(s.qmfSynthesisPos, 0);
    // Rate settings of the configuration stay.
    EXPECT_EQ(s.sampleRate, 44100);
    EXPECT_EQ(s.rateIndex, 4);
    EXPECT_EQ(s.rateFactor, 2);
    auto zero = [](const void* p, size_t n) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
      return true;
    };
    EXPECT_TRUE(zero(SbrPrevAddHarmonic(&s), 48));
    EXPECT_TRUE(zero(SbrPrevInvfMode(&s), 5));
    EXPECT_TRUE(zero(SbrPrevBw(&s), 10));
    EXPECT_TRUE(zero(SbrQmfAnalysisState(&s), 640));
    EXPECT_TRUE(zero(SbrQmfSynthesisState(&s), 2560));
    EXPECT_TRUE(zero(SbrPrevEnvelope(&s), 192));
    EXPECT_TRUE(zero(SbrPrevNoise(&s), 20));
    EXPECT_TRUE(zero(SbrHistoryRe(&s), 2112));
    EXPECT_TRUE(zero(SbrHistoryIm(&s), 2112));
  }
  // A missing second state is left alone.
  SbrChannelState* one[2] = {&a->s, nullptr};
  EXPECT_EQ(SbrInit(one), 0);
}

// ---------------------------------------------------------------------------
// Header.

struct Header {
  uint32_t ampRes = 1, start = 5, stop = 0, xover = 0;
  bool extra1 = false;
  uint32_t freqScale = 2, alterScale = 1, noiseBands = 2;
  bool extra2 = false;
  uint32_t limiterBands = 2, limiterGains = 2, interpol = 1, smoothing = 1;

  void Put(BitWriter* w) const {
    w->Put(ampRes, 1);
    w->Put(start, 4);
    w->Put(stop, 4);
    w->Put(xover, 3);
    w->Put(0, 2);
    w->Put(extra1, 1);
    w->Put(extra2, 1);
    if (extra1) {
      w->Put(freqScale, 2);
      w->Put(alterScale, 1);
      w->Put(noiseBands, 2);
    }
    if (extra2) {
      w->Put(limiterBands, 2);
      w->Put(limiterGains, 2);
      w->Put(interpol, 1);
      w->Put(smoothing, 1);
    }
  }
  int Bits() const { return 16 + (extra1 ? 5 : 0) + (extra2 ? 6 : 0); }
};

struct Flags {
  int reset, master, limiter;
};

Flags ParseHeader(SbrChannelState* s, const Header& h) {
  BitWriter w;
  h.Put(&w);
  BitReader r;
  InitBitReader(&r, w.Bytes().data(), (int32_t)w.Bytes().size());
  ParseSbrHeader(s, &r);
  EXPECT_EQ(r.consumed, h.Bits());
  return {s->resetPending, s->masterResetPending, s->limiterResetPending};
}

TEST(SbrHeader, ChangeDetectionByGroup) {
  Header base;
  base.extra1 = base.extra2 = true;
  base.start = 7;
  base.stop = 9;
  base.xover = 1;
  base.freqScale = 1;
  base.alterScale = 0;
  base.noiseBands = 1;
  base.limiterBands = 1;
  base.limiterGains = 1;
  base.interpol = 0;
  base.smoothing = 0;
  struct Case {
    const char* name;
    void (*change)(Header*);
    Flags expect;
  };
  const Case cases[] = {
      {"same header", [](Header*) {}, {0, 0, 0}},
      {"amp_res", [](Header* h) { h->ampRes ^= 1; }, {0, 0, 0}},
      {"limiter_gains", [](Header* h) { h->limiterGains = 3; }, {0, 0, 0}},
      {"interpol_freq", [](Header* h) { h->interpol ^= 1; }, {0, 0, 0}},
      {"smoothing_mode", [](Header* h) { h->smoothing ^= 1; }, {0, 0, 0}},
      {"limiter_bands", [](Header* h) { h->limiterBands = 3; }, {0, 0, 1}},
      {"xover_band", [](Header* h) { h->xover = 2; }, {1, 0, 1}},
      {"noise_bands", [](Header* h) { h->noiseBands = 3; }, {1, 0, 1}},
      {"start_freq", [](Header* h) { h->start = 8; }, {1, 1, 1}},
      {"stop_freq", [](Header* h) { h->stop = 10; }, {1, 1, 1}},
      {"freq_scale", [](Header* h) { h->freqScale = 0; }, {1, 1, 1}},
      {"alter_scale", [](Header* h) { h->alterScale = 1; }, {1, 1, 1}},
      {"no extra blocks: previous values kept", [](Header* h) { h->extra1 = h->extra2 = false; }, {0, 0, 0}},
      {"xover and limiter_bands", [](Header* h) { h->xover = 0, h->limiterBands = 0; }, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestChannel ch;
    Ready(&ch);
    ParseHeader(&ch.s, base);
    Header next = base;
    c.change(&next);
    const Flags f = ParseHeader(&ch.s, next);
    EXPECT_EQ(f.reset, c.expect.reset);
    EXPECT_EQ(f.master, c.expect.master);
    EXPECT_EQ(f.limiter, c.expect.limiter);
    // Every transmitted field is stored; absent blocks keep the earlier ones.
    EXPECT_EQ(ch.s.bs_amp_res, next.ampRes);
    EXPECT_EQ(ch.s.bs_start_freq, next.start);
    EXPECT_EQ(ch.s.bs_stop_freq, next.stop);
    EXPECT_EQ(ch.s.bs_xover_band, next.xover);
    const Header& e1 = next.extra1 ? next : base;
    const Header& e2 = next.extra2 ? next : base;
    EXPECT_EQ(ch.s.bs_freq_scale, e1.freqScale);
    EXPECT_EQ(ch.s.bs_alter_scale, e1.alterScale);
    EXPECT_EQ(ch.s.bs_noise_bands, e1.noiseBands);
    EXPECT_EQ(ch.s.bs_limiter_bands, e2.limiterBands);
    EXPECT_EQ(ch.s.bs_limiter_gains, e2.limiterGains);
    EXPECT_EQ(ch.s.bs_interpol_freq, e2.interpol);
    EXPECT_EQ(ch.s.bs_smoothing_mode, e2.smoothing);
  }
}

TEST(SbrHeader, FirstHeaderAgainstTheInitialValues) {
  {
    // The first block always counts as a master-table change: the initial
    // bs_alter_scale of 2 cannot be sent.
    TestChannel ch;
    SbrChannelState* states[2] = {&ch.s, nullptr};
    SbrInit(states);
    Header h;
    h.extra1 = true;
    h.alterScale = 1;
    const Flags f = ParseHeader(&ch.s, h);
    EXPECT_EQ(f.reset, 1);
    EXPECT_EQ(f.master, 1);
    EXPECT_EQ(f.limiter, 1);
  }
  {
    // Without it, a header equal to the initial values changes nothing.
    TestChannel ch;
    SbrChannelState* states[2] = {&ch.s, nullptr};
    SbrInit(states);
    const Flags f = ParseHeader(&ch.s, Header{});
    EXPECT_EQ(f.reset, 0);
    EXPECT_EQ(f.master, 0);
    EXPECT_EQ(f.limiter, 0);
    EXPECT_EQ(ch.s.bs_alter_scale, 2);
  }
}

TEST(SbrHeader, AbsentFirstBlockKeepsFreqScale) {
  TestChannel ch;
  Ready(&ch);
  Header h;
  h.extra1 = true;
  h.freqScale = 1;
  ParseHeader(&ch.s, h);
  h.extra1 = false;
  const Flags f = ParseHeader(&ch.s, h);
  EXPECT_EQ(ch.s.bs_freq_scale, 1);  // not reset to any default
  EXPECT_EQ(f.master, 0);
}

// ---------------------------------------------------------------------------
// Payload head.

TEST(SbrPayload, IgnoredUntilTheFirstHeader) {
  TestChannel ch;
  SbrChannelState* states[2] = {&ch.s, nullptr};
  ch.s.sampleRate = 44100;
  ch.s.rateIndex = 4;
  SbrInit(states);
  SbrFrameData fd[2] = {};
  fd[0].elementKind = 2;  // no channel data: only the head is looked at here

  for (int crc = 0; crc < 2; ++crc) {
    BitWriter w;
    if (crc) w.Put(0x3FF, 10);
    w.Put(0, 1);  // no header
    w.Put(0xFFFF, 16);
    const Parsed p = ParsePayload(states, fd, w, crc);
    EXPECT_EQ(p.result, 12);
    EXPECT_EQ(p.consumed, crc ? 11 : 1);
    EXPECT_EQ(ch.s.awaitingHeader, 1);
    EXPECT_EQ(ch.s.resetPending, 1);
    EXPECT_EQ(ch.s.crcPresent, crc);
  }

  // A header at 44100 Hz: start 5, stop 9, two-region master table.
  Header h;
  h.stop = 9;
  h.extra1 = true;
  BitWriter w;
  w.Put(1, 1);
  h.Put(&w);
  Parsed p = ParsePayload(states, fd, w, 0);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.consumed, 1 + h.Bits());
  EXPECT_EQ(ch.s.awaitingHeader, 0);
  EXPECT_GT(ch.s.N_high, 0);

  // Later payloads without a header are parsed.
  BitWriter w2;
  w2.Put(0, 1);
  p = ParsePayload(states, fd, w2, 0);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.consumed, 1);
}

// A set-up channel at 44100 Hz and a frame record without channel data (only
// the payload head is looked at).
struct PayloadChannel {
  TestChannel ch;
  SbrChannelState* states[2] = {&ch.s, nullptr};
  SbrFrameData fd[2] = {};
  PayloadChannel() {
    ch.s.sampleRate = 44100;
    ch.s.rateIndex = 4;
    SbrInit(states);
    fd[0].elementKind = 2;
  }
  // A payload carrying header h.
  int32_t SendHeader(const Header& h) {
    BitWriter w;
    w.Put(1, 1);
    h.Put(&w);
    return ParsePayload(states, fd, w, 0).result;
  }
};

TEST(SbrPayload, FirstHeaderMatchingTheInitialValuesStillBuildsTheTables) {
  PayloadChannel p;
  const TestChannel& ch = p.ch;
  EXPECT_EQ(p.SendHeader(Header{}), 0);  // start 5, stop 0, xover 0: k0 14, k2 23
  EXPECT_GT(ch.s.N_master, 0);
  EXPECT_GT(ch.s.N_high, 0);
  EXPECT_EQ(ch.s.masterResetPending, 0);
}

// A unit that fails after its header was parsed must not leave the header
// behind: the fields and tables of the last decoded unit's header come back.
TEST(SbrPayload, HeaderOfAFailedUnitIsUndone) {
  PayloadChannel p;
  TestChannel& ch = p.ch;
  auto send = [&](const Header& h) { return p.SendHeader(h); };

  // The first header arrives in a unit that fails: back to awaiting one.
  Header good;
  good.stop = 9;
  good.extra1 = true;
  ASSERT_EQ(send(good), 0);
  SbrRevertHeader(&ch.s);
  EXPECT_EQ(ch.s.awaitingHeader, 1);
  EXPECT_EQ(ch.s.bs_stop_freq, 0);

  // Decoded: kept.
  ASSERT_EQ(send(good), 0);
  SbrKeepHeader(&ch.s);
  const SbrChannelState kept = ch.s;

  // A damaged header in a unit that fails: fields and tables come back.
  Header damaged = good;
  damaged.start = 11;
  damaged.xover = 1;
  ASSERT_EQ(send(damaged), 0);
  EXPECT_NE(ch.s.N_high, kept.N_high);
  SbrRevertHeader(&ch.s);
  EXPECT_EQ(SbrPackHeader(&ch.s), SbrPackHeader(&kept));
  EXPECT_EQ(ch.s.awaitingHeader, 0);
  EXPECT_EQ(ch.s.N_master, kept.N_master);
  EXPECT_EQ(ch.s.N_high, kept.N_high);
  EXPECT_EQ(ch.s.N_low, kept.N_low);
  EXPECT_EQ(ch.s.N_Q, kept.N_Q);
  EXPECT_EQ(std::memcmp(ch.s.f_master, kept.f_master, sizeof kept.f_master), 0);
  EXPECT_EQ(std::memcmp(ch.s.f_TableLow, kept.f_TableLow, sizeof kept.f_TableLow), 0);
  EXPECT_EQ(std::memcmp(ch.s.f_TableLim, kept.f_TableLim, sizeof kept.f_TableLim), 0);
  EXPECT_EQ(ch.s.resetPending, 1) << "the next frame restarts the histories as after a new header";

  // A failed unit without a header changes nothing.
  const uint32_t before = SbrPackHeader(&ch.s);
  ch.s.resetPending = 0;
  SbrRevertHeader(&ch.s);
  EXPECT_EQ(SbrPackHeader(&ch.s), before);
  EXPECT_EQ(ch.s.resetPending, 0);
}

TEST(SbrPayload, TableFailurePassesUpAndSkipsTheChannelData) {
  TestChannel ch;
  SbrChannelState* states[2] = {&ch.s, nullptr};
  ch.s.sampleRate = 96000;
  ch.s.rateIndex = 0;
  SbrInit(states);
  SbrFrameData fd[2] = {};
  fd[0].elementKind = 0;
  Header h;
  h.start = 15;  // k0 = 7 + 24 = 31 above k2 = 13: no master bands
  BitWriter w;
  w.Put(1, 1);
  h.Put(&w);
  w.Put(0xFFFFFFFF, 32);
  const Parsed p = ParsePayload(states, fd, w, 0);
  EXPECT_EQ(p.result, -3);
  EXPECT_EQ(p.consumed, 1 + h.Bits());
  EXPECT_EQ(fd[0].sbrPresent, 0);
}

// ---------------------------------------------------------------------------
// Time grid.

struct GridCase {
  const char* name;
  std::vector<std::pair<uint32_t, int>> fields;  // from bs_frame_class on
  std::vector<int> tE;
  int lA;
  std::vector<int> tQ;
  std::vector<int> freqRes;
};

TEST(SbrGrid, FrameClasses) {
  const GridCase cases[] = {
      {"FIXFIX 1", {{0, 2}, {0, 2}, {1, 1}}, {0, 16}, -1, {0, 16}, {1}},
      {"FIXFIX 2", {{0, 2}, {1, 2}, {0, 1}}, {0, 8, 16}, -1, {0, 8, 16}, {0, 0}},
      {"FIXFIX 4", {{0, 2}, {2, 2}, {1, 1}}, {0, 4, 8, 12, 16}, -1, {0, 8, 16}, {1, 1, 1, 1}},
      // var_bord_1 2, rel 4 then 2, pointer 2; resolutions sent last envelope first.
      {"FIXVAR p2", {{1, 2}, {2, 2}, {2, 2}, {1, 2}, {0, 2}, {2, 2}, {1, 1}, {0, 1}, {0, 1}},
       {0, 12, 14, 18}, 2, {0, 14, 18}, {0, 0, 1}},
      {"FIXVAR p0", {{1, 2}, {2, 2}, {2, 2}, {1, 2}, {0, 2}, {0, 2}, {0, 1}, {0, 1}, {1, 1}},
       {0, 12, 14, 18}, -1, {0, 14, 18}, {1, 0, 0}},
      {"FIXVAR p1", {{1, 2}, {2, 2}, {2, 2}, {1, 2}, {0, 2}, {1, 2}, {0, 1}, {0, 1}, {0, 1}},
       {0, 12, 14, 18}, 3, {0, 14, 18}, {0, 0, 0}},
      {"FIXVAR 1 env", {{1, 2}, {3, 2}, {0, 2}, {1, 1}, {1, 1}}, {0, 19}, 1, {0, 19}, {1}},
      // var_bord_0 1, rel 8.
      {"VARFIX p0", {{2, 2}, {1, 2}, {1, 2}, {3, 2}, {0, 2}, {1, 1}, {0, 1}}, {1, 9, 16}, -1, {1, 9, 16}, {1, 0}},
      {"VARFIX p1", {{2, 2}, {1, 2}, {1, 2}, {3, 2}, {1, 2}, {0, 1}, {0, 1}}, {1, 9, 16}, -1, {1, 9, 16}, {0, 0}},
      {"VARFIX p2", {{2, 2}, {1, 2}, {1, 2}, {3, 2}, {2, 2}, {0, 1}, {1, 1}}, {1, 9, 16}, 1, {1, 9, 16}, {0, 1}},
      {"VARFIX p3", {{2, 2}, {1, 2}, {1, 2}, {3, 2}, {3, 2}, {0, 1}, {0, 1}}, {1, 9, 16}, 2, {1, 16, 16}, {0, 0}},
      // var_bord 1 and 2, one forward relative border (2), two backward (4, 6).
      {"VARVAR 4", {{3, 2}, {1, 2}, {2, 2}, {1, 2}, {2, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 3},
                    {1, 1}, {0, 1}, {1, 1}, {0, 1}},
       {1, 3, 8, 14, 18}, 2, {1, 8, 18}, {1, 0, 1, 0}},
      {"VARVAR 5 p6", {{3, 2}, {0, 2}, {0, 2}, {2, 2}, {2, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {6, 3},
                       {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}},
       {0, 2, 4, 12, 14, 16}, 0, {0, 0, 16}, {0, 0, 0, 0, 0}},
      {"VARVAR 1", {{3, 2}, {2, 2}, {1, 2}, {0, 2}, {0, 2}, {1, 1}, {0, 1}}, {2, 17}, 1, {2, 17}, {0}},
      // 3-bit pointers past the first/last envelope are limited to L_E + 1.
      {"FIXVAR 4 p7", {{1, 2}, {0, 2}, {3, 2}, {0, 2}, {0, 2}, {0, 2}, {7, 3}, {0, 4}},
       {0, 10, 12, 14, 16}, 0, {0, 0, 16}, {0, 0, 0, 0}},
      {"VARFIX 4 p7", {{2, 2}, {0, 2}, {3, 2}, {0, 2}, {0, 2}, {0, 2}, {7, 3}, {0, 4}},
       {0, 2, 4, 6, 16}, 4, {0, 16, 16}, {0, 0, 0, 0}},
      {"VARVAR 5 p7", {{3, 2}, {0, 2}, {0, 2}, {2, 2}, {2, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {7, 3}, {0, 5}},
       {0, 2, 4, 12, 14, 16}, 0, {0, 0, 16}, {0, 0, 0, 0, 0}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestChannel ch;
    Ready(&ch);
    SbrFrameData fd{};
    const int numEnv = (int)c.tE.size() - 1, numNoise = (int)c.tQ.size() - 1;
    BitWriter w;
    w.Put(0, 1);  // bs_data_extra
    for (const auto& [v, n] : c.fields) w.Put(v, n);
    const bool fixfix1 = c.fields[0].first == 0 && numEnv == 1;
    PutOneBandData(&w, numEnv, numNoise, fixfix1 ? 7 : 6);
    w.Put(0, 1);  // bs_extended_data
    const Parsed p = ParseSingle(&ch.s, &fd, w);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.consumed, (int)w.BitCount());
    EXPECT_EQ(fd.frameClass, c.fields[0].first);
    ASSERT_EQ(fd.numEnvelopes, numEnv);
    ASSERT_EQ(fd.numNoiseFloors, numNoise);
    for (int i = 0; i <= numEnv; ++i) EXPECT_EQ(fd.envelopeBorder[i], c.tE[i]) << i;
    for (int i = 0; i <= numNoise; ++i) EXPECT_EQ(fd.noiseBorder[i], c.tQ[i]) << i;
    for (int i = 0; i < numEnv; ++i) EXPECT_EQ(fd.freqRes[i], c.freqRes[i]) << i;
    EXPECT_EQ(fd.transientEnvelope, c.lA);
    EXPECT_EQ(fd.frameAmpRes, fixfix1 ? 0 : 1);
    EXPECT_EQ(fd.sbrPresent, 1);
    EXPECT_EQ(fd.coupling, 0);
  }
}

TEST(SbrGrid, MoreThanFiveEnvelopesFail) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> fields;
  };
  const Case cases[] = {
      {"FIXFIX bs_num_env 3", {{0, 2}, {3, 2}}},
      {"VARVAR 3 + 2 relative borders", {{3, 2}, {0, 2}, {0, 2}, {3, 2}, {2, 2}}},
      {"VARVAR 3 + 3 relative borders", {{3, 2}, {0, 2}, {0, 2}, {3, 2}, {3, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestChannel ch;
    Ready(&ch);
    SbrFrameData fd{};
    BitWriter w;
    w.Put(0, 1);
    int bits = 1;
    for (const auto& [v, n] : c.fields) w.Put(v, n), bits += n;
    w.Put(0xFFFFFFFF, 32);
    const Parsed p = ParseSingle(&ch.s, &fd, w);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.consumed, bits);  // nothing after the grid is read
    EXPECT_EQ(fd.sbrPresent, 0);

    // In a pair, the second channel's grid fails the element too.
    TestChannel c1;
    Ready(&c1);
    SbrChannelState* states[2] = {&ch.s, &c1.s};
    SbrFrameData pfd[2] = {};
    BitWriter pw;
    pw.Put(0, 1);  // bs_data_extra
    pw.Put(0, 1);  // bs_coupling
    pw.Put(0, 2), pw.Put(0, 2), pw.Put(0, 1);  // channel 0: FIXFIX, one envelope
    for (const auto& [v, n] : c.fields) pw.Put(v, n);
    pw.Put(0xFFFFFFFF, 32);
    EXPECT_EQ(ParsePair(states, pfd, pw).result, -1);
    EXPECT_EQ(pfd[0].sbrPresent, 0);
    EXPECT_EQ(pfd[1].sbrPresent, 0);
  }
}

// ---------------------------------------------------------------------------
// Envelopes: code selection and delta decoding.

TEST(SbrEnvelope, FixFixSingleEnvelopeUsesTheFinerResolution) {
  // bs_amp_res 1, yet one FIXFIX envelope has a 7-bit first value and 1.5 dB
  // frequency deltas; two envelopes have 6 bits and 3.0 dB deltas.
  for (int numEnvCode = 0; numEnvCode < 2; ++numEnvCode) {
    SCOPED_TRACE(numEnvCode);
    const bool fine = numEnvCode == 0;
    TestChannel ch;
    Ready(&ch, 1);
    SetTables(&ch.s, {10, 12, 14, 16}, 0, 1);  // three bands at high resolution
    SbrFrameData fd{};
    BitWriter w;
    w.Put(0, 1);
    w.Put(0, 2), w.Put(numEnvCode, 2), w.Put(1, 1);  // FIXFIX, high resolution
    const int numEnv = 1 << numEnvCode;
    w.Put(0, numEnv + (numEnv > 1 ? 2 : 1));
    w.Put(0, 2);
    const char* table = fine ? "f_huffman_env_1_5dB" : "f_huffman_env_3_0dB";
    for (int l = 0; l < numEnv; ++l) {
      w.Put(fine ? 101 : 41, fine ? 7 : 6);
      w.PutBits(Code(table, 5));
      w.PutBits(Code(table, -9));
    }
    w.Put(0, 5 * (numEnv > 1 ? 2 : 1));
    w.Put(0, 1), w.Put(0, 1);
    const Parsed p = ParseSingle(&ch.s, &fd, w);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.consumed, (int)w.BitCount());
    EXPECT_EQ(fd.frameAmpRes, fine ? 0 : 1);
    const int first = fine ? 101 : 41;
    EXPECT_EQ(ch.prevEnvelope[0], first);
    EXPECT_EQ(ch.prevEnvelope[1], first + 5);
    EXPECT_EQ(ch.prevEnvelope[2], first - 4);
    EXPECT_EQ(ch.s.prevFreqRes, 1);
  }
}

// prevEnvelope values and resolutions, the frame's resolution, deltas (all time
// direction) and the expected values of the first envelope.
struct MappingCase {
  const char* name;
  int prevRes;
  std::vector<int> prev;
  int res;
  std::vector<int> deltas;
  std::vector<int> expect;
};

TEST(SbrEnvelope, TimeDeltasAcrossResolutionsMapThroughTheTables) {
  // Master 10 12 14 16 18 20 (five high bands, odd count): low edges
  // 10 12 16 20, so low bands [10,12) [12,16) [16,20).
  const MappingCase cases[] = {
      {"high to low", 1, {1, 2, 3, 4, 5}, 0, {0, 0, 0}, {1, 2, 4}},
      {"high to low with deltas", 1, {1, 2, 3, 4, 5}, 0, {1, -2, 3}, {2, 0, 7}},
      {"low to high", 0, {2, 5, 9}, 1, {0, 0, 0, 0, 0}, {2, 5, 5, 9, 9}},
      {"low to high with deltas", 0, {2, 5, 9}, 1, {-1, 0, 2, 0, 5}, {1, 5, 7, 9, 14}},
      {"high to high", 1, {7, 8, 9, 10, 11}, 1, {1, 1, 1, 1, 1}, {8, 9, 10, 11, 12}},
      {"low to low", 0, {7, 8, 9}, 0, {0, 3, 0}, {7, 11, 9}},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestChannel ch;
    Ready(&ch, 1);
    SetTables(&ch.s, {10, 12, 14, 16, 18, 20}, 0, 1);
    ASSERT_EQ(ch.s.N_low, 3);
    ch.s.prevFreqRes = (uint8_t)c.prevRes;
    for (size_t i = 0; i < c.prev.size(); ++i) ch.prevEnvelope[i] = c.prev[i];
    SbrFrameData fd{};
    BitWriter w;
    w.Put(0, 1);
    w.Put(0, 2), w.Put(1, 2), w.Put(c.res, 1);  // FIXFIX, two envelopes: 3.0 dB
    w.Put(1, 1), w.Put(0, 1);                   // env 0 time, env 1 frequency direction
    w.Put(0, 2);                                // dfNoise
    w.Put(0, 2);                                // invf
    for (int d : c.deltas) w.PutBits(Code("t_huffman_env_3_0dB", d));
    w.Put(3, 6);  // envelope 1: first value
    for (size_t k = 1; k < c.deltas.size(); ++k) w.PutBits(Code("f_huffman_env_3_0dB", 1));
    w.Put(0, 10);  // noise first values
    w.Put(0, 1), w.Put(0, 1);
    const Parsed p = ParseSingle(&ch.s, &fd, w);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.consumed, (int)w.BitCount());
    // Envelope 1 is a running sum from 3 in steps of 1, stored as the frame's
    // last envelope.
    for (size_t k = 0; k < c.deltas.size(); ++k) EXPECT_EQ(ch.prevEnvelope[k], 3 + (int)k) << k;
    EXPECT_EQ(ch.s.prevFreqRes, c.res);
    // Envelope 0 as an energy: 2^(value + 4) at 3.0 dB.
    for (size_t k = 0; k < c.expect.size(); ++k) {
      const uint32_t e = (uint32_t)fd.envelope[0][k];
      const int v = c.expect[k];
      EXPECT_EQ(e, 1u << (v + 4)) << k;
    }
  }
}

TEST(SbrEnvelope, TimeDeltasWithinAFrameFollowThePreviousEnvelope) {
  // VARVAR with envelope resolutions high, low, high; every envelope after the
  // first in time direction.
  TestChannel ch;
  Ready(&ch, 1);
  SetTables(&ch.s, {10, 12, 14, 16, 18, 20}, 0, 1);
  SbrFrameData fd{};
  BitWriter w;
  w.Put(0, 1);
  w.Put(3, 2), w.Put(0, 2), w.Put(0, 2), w.Put(1, 2), w.Put(1, 2);  // VARVAR, n0 1, n1 1
  w.Put(0, 2), w.Put(0, 2);                                        // rel borders 2, 2
  w.Put(0, 2);                                                     // pointer
  w.Put(1, 1), w.Put(0, 1), w.Put(1, 1);                           // resolutions
  w.Put(0, 1), w.Put(1, 1), w.Put(1, 1), w.Put(0, 1), w.Put(0, 1);  // dtdf
  w.Put(0, 2);
  w.Put(4, 6);  // envelope 0: 4 6 8 10 12
  for (int k = 1; k < 5; ++k) w.PutBits(Code("f_huffman_env_3_0dB", 2));
  for (int k = 0; k < 3; ++k) w.PutBits(Code("t_huffman_env_3_0dB", 1));   // low from high
  for (int k = 0; k < 5; ++k) w.PutBits(Code("t_huffman_env_3_0dB", -1));  // high from low
  w.Put(0, 10);
  w.Put(0, 1), w.Put(0, 1);
  ASSERT_EQ(ParseSingle(&ch.s, &fd, w).result, 0);
  // Envelope 1 (low): high bands 0, 1, 3 + 1 = 5, 7, 11. Envelope 2 (high):
  // low bands 0, 1, 1, 2, 2 - 1.
  const int expect[5] = {4, 6, 6, 10, 10};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(ch.prevEnvelope[k], expect[k]) << k;
  EXPECT_EQ(fd.envelope[1][0], 1 << (5 + 4));
  EXPECT_EQ(fd.envelope[1][2], 1 << (11 + 4));
}

// ---------------------------------------------------------------------------
// Dequantisation.

// One FIXFIX frame with one band and one noise band: the envelope's first
// value (7 bits for one envelope, 6 for two) and the noise value.
SbrFrameData DequantiseOne(int numEnvCode, uint32_t envValue, uint32_t noiseValue) {
  TestChannel ch;
  Ready(&ch, 1);
  SbrFrameData fd{};
  BitWriter w;
  w.Put(0, 1);
  w.Put(0, 2), w.Put(numEnvCode, 2), w.Put(0, 1);
  const int numEnv = 1 << numEnvCode;
  PutOneBandData(&w, numEnv, numEnv > 1 ? 2 : 1, numEnv == 1 ? 7 : 6, envValue, noiseValue);
  w.Put(0, 1);
  const Parsed p = ParseSingle(&ch.s, &fd, w);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.consumed, (int)w.BitCount());
  return fd;
}

// The frame's energy exponent for a largest true energy of 2^top: 0 while
// it fits 32 bits, else the smallest even exponent that brings it in (at
// most 32; beyond that the stored values saturate).
int ExpectedShift(int top) {
  if (top <= 31) return 0;
  const int x = (top - 30) & ~1;
  return x < 32 ? x : 32;
}

// A stored energy against its true value: within one unit of the stored
// scale (and a relative 2^-20), saturating at the top of the word.
void ExpectStored(uint32_t stored, int shift, double model, const char* what, int a, int b) {
  const double m = std::min(std::ldexp(model, -shift), 4294967295.0);
  EXPECT_LE(std::fabs((double)stored - m), 1.0 + m * std::ldexp(1.0, -20)) << what << " " << a << " " << b;
}

TEST(SbrDequantise, UncoupledEnergiesAndNoiseFloors) {
  // 1.5 dB: 2^(v/2 + 4), sqrt(2) times the power below for odd v; 3.0 dB:
  // 2^(v + 4); both divided by 2^energyShift.
  for (uint32_t v = 0; v < 128; ++v) {
    const SbrFrameData fd = DequantiseOne(0, v, v & 31);
    const int e = (int)v >> 1;
    EXPECT_EQ(fd.energyShift, ExpectedShift(e + 4)) << v;
    ExpectStored((uint32_t)fd.envelope[0][0], fd.energyShift, std::ldexp(v & 1 ? std::sqrt(2.0) : 1.0, e + 4),
                 "1.5 dB", (int)v, 0);
    const uint32_t q = v & 31;
    EXPECT_EQ((uint32_t)fd.noiseFloor[0][0], q <= 30 ? 1u << (31 - q) : 0u) << q;
  }
  for (uint32_t v = 0; v < 64; ++v) {
    const SbrFrameData fd = DequantiseOne(1, v, 0);
    const int shift = ExpectedShift((int)v + 4);
    EXPECT_EQ(fd.energyShift, shift) << v;
    const uint32_t expect = (int)v + 4 - shift <= 31 ? 1u << (v + 4 - shift) : 0xFFFFFFFFu;
    EXPECT_EQ((uint32_t)fd.envelope[0][0], expect) << v;
    EXPECT_EQ((uint32_t)fd.envelope[1][0], expect) << v;
    EXPECT_EQ((uint32_t)fd.noiseFloor[1][0], 1u << 31);
  }
  // Edges: the largest exponent and the odd value at the top keep their
  // exact words; one beyond takes the exponent 2 instead of becoming 0.
  EXPECT_EQ((uint32_t)DequantiseOne(1, 27, 0).envelope[0][0], 0x80000000u);
  EXPECT_EQ(DequantiseOne(1, 27, 0).energyShift, 0);
  EXPECT_EQ((uint32_t)DequantiseOne(1, 28, 0).envelope[0][0], 0x40000000u);
  EXPECT_EQ(DequantiseOne(1, 28, 0).energyShift, 2);
  EXPECT_EQ((uint32_t)DequantiseOne(0, 55, 0).envelope[0][0], 0xB504F333u);
  EXPECT_EQ((uint32_t)DequantiseOne(0, 56, 0).envelope[0][0], 0x40000000u);
}

// A coupled pair with one band and one noise band: channel 0's level x and
// noise q0, channel 1's coded balance yc and noise balance qc.
void CoupledPair(bool fine, uint32_t x, uint32_t yc, uint32_t q0, uint32_t qc, SbrFrameData* fd) {
  TestChannel c0, c1;
  Ready(&c0, fine ? 0 : 1);
  Ready(&c1, 1);
  SbrChannelState* states[2] = {&c0.s, &c1.s};
  BitWriter w;
  w.Put(0, 1);
  w.Put(1, 1);                                 // coupled
  w.Put(0, 2), w.Put(1, 2), w.Put(0, 1);       // FIXFIX, two envelopes (bs_amp_res applies)
  w.Put(0, 4), w.Put(0, 4);                    // dtdf of both channels
  w.Put(0, 2);                                 // invf, once
  w.Put(x, fine ? 7 : 6), w.Put(x, fine ? 7 : 6);
  w.Put(q0, 5), w.Put(q0, 5);
  w.Put(yc, fine ? 6 : 5), w.Put(yc, fine ? 6 : 5);
  w.Put(qc, 5), w.Put(qc, 5);
  w.Put(0, 2);  // no sinusoids
  w.Put(0, 1);  // no extended data
  const Parsed p = ParsePair(states, fd, w);
  ASSERT_EQ(p.result, 0);
  ASSERT_EQ(p.consumed, (int)w.BitCount());
  // The balance channel's values are doubled.
  EXPECT_EQ(c1.prevEnvelope[0], (int32_t)(2 * yc));
  EXPECT_EQ(c1.prevNoise[0], (int32_t)(2 * qc));
}

// |got - model| within one unit plus a relative 2^-20; the model saturates.
void ExpectNear(uint32_t got, double model, const char* what, int a, int b) {
  const double m = std::min(model, 4294967295.0);
  EXPECT_LE(std::fabs((double)got - m), 1.0 + m * std::ldexp(1.0, -20)) << what << " " << a << " " << b;
}

TEST(SbrDequantise, CoupledAgainstADoubleModel) {
  for (int fine = 0; fine < 2; ++fine) {
    const int s = fine;
    for (uint32_t x = 0; x < (fine ? 128u : 64u); ++x) {
      for (uint32_t yc = 0; yc < (fine ? 64u : 32u); ++yc) {
        SbrFrameData fd[2] = {};
        const uint32_t q0 = (x * 7) & 31, qc = yc & 31;
        CoupledPair(fine, x, yc, q0, qc, fd);
        if (HasFatalFailure()) return;
        const int e = (int)x >> s;
        const double c = (double)((2 * yc) >> s);
        const double odd = (s == 1 && (x & 1)) ? std::sqrt(2.0) : 1.0;
        const double l = std::ldexp(odd, e + 5) / (1 + std::pow(2.0, 12 - c));
        const double r = std::ldexp(odd, e + 5) / (1 + std::pow(2.0, c - 12));
        // Each channel takes the even exponent its own energy needs, no larger
        // (a shifted energy fills the top two bits of its word, or the
        // exponent is at its limit).
        for (int ch = 0; ch < 2; ++ch) {
          const int shift = fd[ch].energyShift;
          EXPECT_EQ(shift & 1, 0);
          if (shift > 0 && shift < 32) {
            EXPECT_GE((uint32_t)fd[ch].envelope[0][0], 1u << 30) << x << " " << yc;
          }
        }
        for (int env = 0; env < 2; ++env) {
          ExpectStored((uint32_t)fd[0].envelope[env][0], fd[0].energyShift, l, "left", (int)x, (int)yc);
          ExpectStored((uint32_t)fd[1].envelope[env][0], fd[1].energyShift, r, "right", (int)x, (int)yc);
        }
        const uint32_t q1 = 2 * qc;
        double nl = 0, nr = 0;
        if (q0 <= 30 && q1 <= 24) {
          nl = std::ldexp(1.0, 32 - (int)q0) / (1 + std::pow(2.0, 12.0 - q1));
          nr = std::ldexp(1.0, 32 - (int)q0) / (1 + std::pow(2.0, q1 - 12.0));
        }
        for (int q = 0; q < 2; ++q) {
          ExpectNear((uint32_t)fd[0].noiseFloor[q][0], nl, "noise left", (int)q0, (int)q1);
          ExpectNear((uint32_t)fd[1].noiseFloor[q][0], nr, "noise right", (int)q0, (int)q1);
        }
      }
    }
  }
}

TEST(SbrDequantise, CoupledBalanceDeltasAreDoubled) {
  // Balance frequency and time deltas come from the balance codebooks and are
  // doubled like the first value, so the balance channel holds even values.
  TestChannel c0, c1;
  Ready(&c0, 1);
  Ready(&c1, 1);
  SetTables(&c0.s, {10, 12, 14, 16}, 0, 2);
  c0.s.resetPending = 1;  // the pair copies the tables into channel 1
  c1.prevEnvelope[0] = 6, c1.prevEnvelope[1] = 8, c1.prevEnvelope[2] = 10;
  c1.s.prevFreqRes = 1;
  SbrChannelState* states[2] = {&c0.s, &c1.s};
  SbrFrameData fd[2] = {};
  BitWriter w;
  w.Put(0, 1), w.Put(1, 1);
  w.Put(0, 2), w.Put(1, 2), w.Put(1, 1);  // FIXFIX, two high-resolution envelopes
  w.Put(0, 2), w.Put(0, 2);               // channel 0: frequency directions
  w.Put(0b01, 2), w.Put(0b10, 2);         // channel 1: env 1 time / env 0 time, noise 0 time
  w.Put(0, 4);                            // invf: two noise bands
  for (int l = 0; l < 2; ++l) {
    w.Put(20, 6);
    w.PutBits(Code("f_huffman_env_3_0dB", 0));
    w.PutBits(Code("f_huffman_env_3_0dB", 0));
  }
  for (int q = 0; q < 2; ++q) w.Put(4, 5), w.PutBits(Code("f_huffman_env_3_0dB", 0));
  // Channel 1, envelope 0 in frequency direction, envelope 1 in time direction.
  w.Put(5, 5);
  w.PutBits(Code("f_huffman_env_bal_3_0dB", 1));
  w.PutBits(Code("f_huffman_env_bal_3_0dB", -3));
  for (int d : {2, -1, 0}) w.PutBits(Code("t_huffman_env_bal_3_0dB", d));
  // Noise 0 in time direction, noise 1 in frequency direction.
  w.PutBits(Code("t_huffman_noise_bal_3_0dB", 3));
  w.PutBits(Code("t_huffman_noise_bal_3_0dB", -1));
  w.Put(6, 5);
  w.PutBits(Code("f_huffman_env_bal_3_0dB", -2));
  w.Put(0, 2), w.Put(0, 1);
  const Parsed p = ParsePair(states, fd, w);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.consumed, (int)w.BitCount());
  // Envelope 0: 10, 12, 6; envelope 1: 14, 10, 6.
  EXPECT_EQ(c1.prevEnvelope[0], 14);
  EXPECT_EQ(c1.prevEnvelope[1], 10);
  EXPECT_EQ(c1.prevEnvelope[2], 6);
  // Noise 0: prevNoise (0) + 6, -2; noise 1: 12, 8.
  EXPECT_EQ(c1.prevNoise[0], 12);
  EXPECT_EQ(c1.prevNoise[1], 8);
}

// ---------------------------------------------------------------------------
// Extended data.

struct ExtensionCase {
  const char* name;
  bool withPs;
  bool parseOnly;
  uint32_t size, escape, id;
  int psBefore, psAfter;
};

TEST(SbrExtendedData, SingleChannelElement) {
  const ExtensionCase cases[] = {
      {"PS, size 15 + escape 0 = 120 bits", true, false, 15, 0, 2, 0, 1},
      {"PS, escape 10 = 200 bits", true, false, 15, 10, 2, 0, 1},
      {"PS, 2 bytes", true, false, 2, 0, 2, 0, 1},
      {"PS without a PS state", false, false, 15, 0, 2, 1, 0},
      {"PS in a parse-only state", false, true, 3, 0, 2, 0, 1},
      {"PS in a parse-only state with a PS state", true, true, 3, 0, 2, 0, 1},
      {"other extension", true, false, 4, 0, 1, 1, 0},
      {"empty block", true, false, 0, 0, 0, 1, 1},
  };
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestChannel ch(true, c.withPs);
    Ready(&ch);
    ch.s.parseOnly = c.parseOnly;
    ch.s.psPresent = (uint8_t)c.psBefore;
    std::memset(ch.psState, 0, sizeof ch.psState);
    SbrFrameData fd{};
    BitWriter w;
    w.Put(0, 1);
    w.Put(0, 2), w.Put(0, 2), w.Put(0, 1);
    PutOneBandData(&w, 1, 1, 7);
    w.Put(1, 1);
    w.Put(c.size, 4);
    int bits = 8 * (int)c.size;
    if (c.size == 15) w.Put(c.escape, 8), bits += 8 * (int)c.escape;
    if (bits > 0) {
      w.Put(c.id, 2);
      PutZeros(&w, bits - 2);  // an empty parametric-stereo element
    }
    const int end = (int)w.BitCount();
    w.Put(0xFFFFFFFF, 32);
    const Parsed p = ParseSingle(&ch.s, &fd, w);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.consumed, end);
    EXPECT_EQ(ch.s.psPresent, c.psAfter);
    if (c.size == 15 && c.escape == 0) {
      EXPECT_EQ(bits, 120);
    }
  }
}

TEST(SbrExtendedData, ChannelPairSkipsEveryExtension) {
  for (uint32_t id = 0; id < 4; ++id) {
    SCOPED_TRACE(id);
    TestChannel c0(true, true), c1(true, true);
    Ready(&c0);
    Ready(&c1);
    for (size_t i = 0; i < sizeof c0.psState; ++i) c0.psState[i] = c1.psState[i] = (uint8_t)(i * 7 + 1);
    SbrChannelState* states[2] = {&c0.s, &c1.s};
    SbrFrameData fd[2] = {};
    BitWriter w;
    w.Put(0, 1), w.Put(0, 1);
    for (int ch = 0; ch < 2; ++ch) w.Put(0, 2), w.Put(0, 2), w.Put(0, 1);
    w.Put(0, 4);               // dtdf
    w.Put(0, 4);               // invf
    w.Put(9, 7), w.Put(9, 7);  // envelopes
    w.Put(1, 5), w.Put(1, 5);  // noise
    w.Put(0, 2);
    w.Put(1, 1), w.Put(15, 4), w.Put(1, 8);  // 16 bytes
    w.Put(id, 2), PutZeros(&w, 126);
    const int end = (int)w.BitCount();
    w.Put(0xFFFFFFFF, 32);
    const Parsed p = ParsePair(states, fd, w);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.consumed, end);
    EXPECT_EQ(c0.s.psPresent, 0);
    EXPECT_EQ(c1.s.psPresent, 0);
    for (size_t i = 0; i < sizeof c0.psState; ++i) ASSERT_EQ(c0.psState[i], (uint8_t)(i * 7 + 1));
    EXPECT_EQ(fd[0].sbrPresent, 1);
    EXPECT_EQ(fd[1].sbrPresent, 1);
  }
}

// ---------------------------------------------------------------------------
// Channel pairs.

TEST(SbrPair, ResetCopiesChannelZerosTablesIntoChannelOne) {
  TestChannel c0, c1;
  Ready(&c0);
  Ready(&c1);
  SetTables(&c0.s, {8, 10, 13, 16, 20, 24, 29, 34}, 2, 3);
  c0.s.numPatches = 2;
  c0.s.patchStartSubband[0] = 4, c0.s.patchNumSubbands[0] = 6;
  c0.s.patchStartSubband[1] = 2, c0.s.patchNumSubbands[1] = 7;
  for (int i = 0; i < 48; ++i) c0.s.noiseBandOfSubband[i] = (uint8_t)(i / 7);
  c0.s.N_L = 3;
  for (int i = 0; i <= 3; ++i) c0.s.f_TableLim[i] = (uint8_t)(5 * i);
  c0.s.bs_amp_res = 0, c0.s.bs_limiter_gains = 3, c0.s.bs_interpol_freq = 0, c0.s.bs_smoothing_mode = 0;
  c0.s.resetPending = 1;
  c0.s.limiterResetPending = 1;
  c0.s.noiseIndex = 77, c1.s.noiseIndex = 99;
  c0.s.lpSineSign = c1.s.lpSineSign = -1;
  c0.s.smoothingHistoryReset = c1.s.smoothingHistoryReset = 0;
  c1.s.resetPending = 1;
  SbrChannelState* states[2] = {&c0.s, &c1.s};
  SbrFrameData fd[2] = {};
  BitWriter w;
  w.Put(0, 1), w.Put(1, 1);
  w.Put(0, 2), w.Put(0, 2), w.Put(0, 1);  // FIXFIX, one low-resolution envelope
  w.Put(0, 4);                            // dtdf of both channels
  w.Put(0, 6);                            // invf: three noise bands
  w.Put(30, 7);
  w.PutBits(Code("f_huffman_env_1_5dB", 0)), w.PutBits(Code("f_huffman_env_1_5dB", 0));
  w.Put(3, 5), w.PutBits(Code("f_huffman_env_3_0dB", 0)), w.PutBits(Code("f_huffman_env_3_0dB", 0));
  w.Put(12, 6);
  w.PutBits(Code("f_huffman_env_bal_1_5dB", 0)), w.PutBits(Code("f_huffman_env_bal_1_5dB", 0));
  w.Put(6, 5), w.PutBits(Code("f_huffman_env_bal_3_0dB", 0)), w.PutBits(Code("f_huffman_env_bal_3_0dB", 0));
  w.Put(0, 2), w.Put(0, 1);
  const Parsed p = ParsePair(states, fd, w);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.consumed, (int)w.BitCount());

  const SbrChannelState &s0 = c0.s, &s1 = c1.s;
  EXPECT_EQ(s0.resetPending, 0);
  EXPECT_EQ(s1.resetPending, 0);
  EXPECT_EQ(s0.limiterResetPending, 0);
  for (const SbrChannelState* s : {&s0, &s1}) {
    EXPECT_EQ(s->noiseIndex, 0);
    EXPECT_EQ(s->lpSineSign, 1);
    EXPECT_EQ(s->smoothingHistoryReset, 1);
  }
  EXPECT_EQ(s1.f_master[0], s0.f_master[0]);
  EXPECT_EQ(s1.N_low, s0.N_low);
  EXPECT_EQ(s1.N_high, s0.N_high);
  EXPECT_EQ(s1.N_Q, s0.N_Q);
  EXPECT_EQ(s1.numPatches, s0.numPatches);
  for (int i = 0; i <= s0.N_high; ++i) EXPECT_EQ(SbrTableHigh(&s1)[i], SbrTableHigh(&s0)[i]) << i;
  EXPECT_EQ(SbrKx(&s1), SbrKx(&s0));
  EXPECT_EQ(SbrM(&s1), SbrM(&s0));
  for (int i = 0; i <= s0.N_low; ++i) EXPECT_EQ(s1.f_TableLow[i], s0.f_TableLow[i]) << i;
  for (int i = 0; i <= s0.N_Q; ++i) EXPECT_EQ(s1.f_TableNoise[i], s0.f_TableNoise[i]) << i;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(s1.patchStartSubband[i], s0.patchStartSubband[i]);
    EXPECT_EQ(s1.patchNumSubbands[i], s0.patchNumSubbands[i]);
  }
  const int covered = s0.f_TableLow[s0.N_low] - s0.f_TableLow[0];
  for (int i = 0; i < covered; ++i) EXPECT_EQ(s1.noiseBandOfSubband[i], s0.noiseBandOfSubband[i]) << i;
  EXPECT_EQ(s1.noiseBandOfSubband[covered], 0);  // beyond the covered subbands: untouched
  EXPECT_EQ(s1.N_L, 3);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(s1.f_TableLim[i], s0.f_TableLim[i]);
  EXPECT_EQ(s1.bs_amp_res, 0);
  EXPECT_EQ(s1.bs_limiter_gains, 3);
  EXPECT_EQ(s1.bs_interpol_freq, 0);
  EXPECT_EQ(s1.bs_smoothing_mode, 0);

  // Coupled: channel 1 shares channel 0's grid and inverse-filtering modes.
  EXPECT_EQ(fd[0].coupling, 1);
  EXPECT_EQ(fd[1].coupling, 1);
  EXPECT_EQ(fd[1].numEnvelopes, 1);
  EXPECT_EQ(fd[1].envelopeBorder[1], 16);
  EXPECT_EQ(fd[1].frameAmpRes, 0);
  // Balance 12 doubled: 24 >> 1 = 12 is the centre, equal halves.
  EXPECT_EQ(fd[0].envelope[0][0], fd[1].envelope[0][0]);
}

TEST(SbrPair, WithoutResetChannelOneKeepsItsTables) {
  TestChannel c0, c1;
  Ready(&c0);
  Ready(&c1);
  SetTables(&c0.s, {10, 12, 14}, 0, 1);
  SetTables(&c1.s, {20, 40}, 0, 1);
  SbrChannelState* states[2] = {&c0.s, &c1.s};
  SbrFrameData fd[2] = {};
  BitWriter w;
  w.Put(0, 1), w.Put(0, 1);
  w.Put(0, 2), w.Put(0, 2), w.Put(0, 1);
  w.Put(0, 2), w.Put(0, 2), w.Put(0, 1);
  w.Put(0, 4), w.Put(0, 4);
  w.Put(9, 7);  // channel 0: one low band (N_high 2 -> N_low 1)
  w.Put(9, 7);  // channel 1: one band
  w.Put(1, 5), w.Put(1, 5);
  w.Put(0, 2), w.Put(0, 1);
  const Parsed p = ParsePair(states, fd, w);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.consumed, (int)w.BitCount());
  EXPECT_EQ(c1.s.N_high, 1);
  EXPECT_EQ(c1.s.f_master[1], 40);
}

TEST(SbrPair, ParseOnlyReadsBothChannelsWithChannelZerosState) {
  TestChannel c0(false);  // a parse-only state has no buffers
  Ready(&c0);
  SetTables(&c0.s, {10, 12, 14, 16}, 0, 1);
  c0.s.parseOnly = 1;
  c0.s.resetPending = 1;
  SbrChannelState* states[2] = {&c0.s, nullptr};
  for (int coupling = 0; coupling < 2; ++coupling) {
    SCOPED_TRACE(coupling);
    SbrFrameData fd[2] = {};
    BitWriter w;
    w.Put(0, 1), w.Put(coupling, 1);
    for (int ch = 0; ch < 2 - coupling; ++ch) w.Put(0, 2), w.Put(0, 2), w.Put(1, 1);
    w.Put(0, 2), w.Put(0, 2);  // dtdf
    for (int ch = 0; ch < 2 - coupling; ++ch) w.Put(0, 2);
    auto env = [&](bool balance) {
      w.Put(balance ? 7 : 50, balance ? 6 : 7);
      const char* f = balance ? "f_huffman_env_bal_1_5dB" : "f_huffman_env_1_5dB";
      w.PutBits(Code(f, 2)), w.PutBits(Code(f, 2));
    };
    if (coupling) {
      env(false), w.Put(4, 5), env(true), w.Put(4, 5);
    } else {
      env(false), env(false), w.Put(4, 5), w.Put(4, 5);
    }
    w.Put(0, 2), w.Put(0, 1);
    const Parsed p = ParsePair(states, fd, w);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.consumed, (int)w.BitCount());
    EXPECT_EQ(fd[0].sbrPresent, 1);
    EXPECT_EQ(fd[1].sbrPresent, 1);
    // Values as sent: neither delta decoding nor dequantisation.
    EXPECT_EQ(fd[0].envelope[0][0], 50);
    EXPECT_EQ(fd[0].envelope[0][1], 2);
    EXPECT_EQ(fd[1].envelope[0][0], coupling ? 14 : 50);
    EXPECT_EQ(fd[1].envelope[0][2], coupling ? 4 : 2);
    EXPECT_EQ(fd[0].noiseFloor[0][0], 4);
    EXPECT_EQ(c0.s.resetPending, 0);
  }
}

TEST(SbrSingle, ParseOnlyKeepsValuesAsSentAndMarksPs) {
  TestChannel ch;
  Ready(&ch);
  SetTables(&ch.s, {10, 12, 14, 16}, 0, 1);
  ch.s.parseOnly = 1;
  ch.prevEnvelope[0] = 1000;
  SbrFrameData fd{};
  BitWriter w;
  w.Put(0, 1);
  w.Put(0, 2), w.Put(0, 2), w.Put(1, 1);
  w.Put(1, 1), w.Put(0, 1);  // time direction envelope
  w.Put(0, 2);
  for (int k = 0; k < 3; ++k) w.PutBits(Code("t_huffman_env_1_5dB", k - 1));
  w.Put(7, 5);
  w.Put(0, 1);
  w.Put(1, 1), w.Put(1, 4), w.Put(2, 2), w.Put(0, 6);
  const Parsed p = ParseSingle(&ch.s, &fd, w);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.consumed, (int)w.BitCount());
  EXPECT_EQ(fd.envelope[0][0], -1);
  EXPECT_EQ(fd.envelope[0][2], 1);
  EXPECT_EQ(fd.noiseFloor[0][0], 7);
  EXPECT_EQ(ch.prevEnvelope[0], 1000);
  EXPECT_EQ(ch.s.psPresent, 1);
}

TEST(SbrSingle, ResetAndSinusoids) {
  TestChannel ch;
  Ready(&ch);
  SetTables(&ch.s, {10, 12, 14, 16}, 0, 1);
  ch.s.resetPending = 1;
  ch.s.noiseIndex = 300, ch.s.lpSineSign = -1, ch.s.smoothingHistoryReset = 0;
  SbrFrameData fd{};
  for (int k = 0; k < 48; ++k) fd.addHarmonic[k] = 1;
  BitWriter w;
  w.Put(1, 1), w.Put(0xF, 4);  // bs_data_extra with its reserved bits
  w.Put(0, 2), w.Put(0, 2), w.Put(1, 1);
  w.Put(0, 2), w.Put(0, 2);
  w.Put(40, 7);
  for (int k = 0; k < 2; ++k) w.PutBits(Code("f_huffman_env_1_5dB", 0));
  w.Put(2, 5);
  w.Put(1, 1), w.Put(0b101, 3);
  w.Put(0, 1);
  const Parsed p = ParseSingle(&ch.s, &fd, w);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.consumed, (int)w.BitCount());
  EXPECT_EQ(ch.s.resetPending, 0);
  EXPECT_EQ(ch.s.noiseIndex, 0);
  EXPECT_EQ(ch.s.lpSineSign, 1);
  EXPECT_EQ(ch.s.smoothingHistoryReset, 1);
  EXPECT_EQ(fd.addHarmonicFlag, 1);
  EXPECT_EQ(fd.addHarmonic[0], 1);
  EXPECT_EQ(fd.addHarmonic[1], 0);
  EXPECT_EQ(fd.addHarmonic[2], 1);
  for (int k = 3; k < 48; ++k) EXPECT_EQ(fd.addHarmonic[k], 0) << k;
}

// ---------------------------------------------------------------------------
// Damaged input.

TEST(SbrRobustness, RandomPayloadsOnDamagedStates) {
  std::mt19937 rng(1234);
  std::vector<uint8_t> data(96);
  for (int iter = 0; iter < 20000; ++iter) {
    auto c0 = std::make_unique<TestChannel>(iter % 3 != 0, iter % 2 == 0);
    auto c1 = std::make_unique<TestChannel>(true, iter % 2 == 0);
    for (TestChannel* c : {c0.get(), c1.get()}) {
      SbrChannelState& s = c->s;
      // Random table bytes, counts and indices, some far out of range.
      uint8_t* raw = reinterpret_cast<uint8_t*>(&s.N_master);
      const size_t n = offsetof(SbrChannelState, noiseIndex) - offsetof(SbrChannelState, N_master);
      for (size_t i = 0; i < n; ++i) raw[i] = (uint8_t)rng();
      if (iter % 4 != 0) {
        s.N_high = (uint8_t)(rng() % 50), s.N_low = (uint8_t)(rng() % 26), s.N_Q = (uint8_t)(rng() % 7);
        s.f_TableHighIndex = (uint8_t)(rng() % 8);
      }
      s.parseOnly = iter % 5 == 0;
      s.awaitingHeader = 0;
      s.resetPending = (uint8_t)(rng() & 1);
      s.limiterResetPending = (uint8_t)(rng() & 1);
      for (int i = 0; i < 48; ++i) c->prevEnvelope[i] = (int32_t)rng();
      for (int i = 0; i < 5; ++i) c->prevNoise[i] = (int32_t)rng();
    }
    SbrChannelState* states[2] = {&c0->s, &c1->s};
    SbrFrameData fd[2] = {};
    fd[0].elementKind = (uint8_t)(rng() % 3);
    for (auto& b : data) b = (uint8_t)rng();
    data[0] &= 0x7F;  // no header: the channel data parsers on these states
    BitReader r;
    InitBitReader(&r, data.data(), (int32_t)(rng() % data.size()));
    const int32_t result = ParseSbrPayload(states, fd, &r, 0);
    ASSERT_TRUE(result == 0 || result == -1) << result;
    for (int ch = 0; ch < 2; ++ch) {
      ASSERT_LE(fd[ch].numEnvelopes, 5);
      ASSERT_LE(fd[ch].numNoiseFloors, 2);
      ASSERT_GE(fd[ch].transientEnvelope, -1);
      ASSERT_LE(fd[ch].transientEnvelope, fd[ch].numEnvelopes);
    }
  }
}

TEST(SbrRobustness, RandomPayloadsWithHeaders) {
  std::mt19937 rng(99);
  std::vector<uint8_t> data(128);
  for (int iter = 0; iter < 5000; ++iter) {
    auto c0 = std::make_unique<TestChannel>();
    auto c1 = std::make_unique<TestChannel>();
    const int rateIndex = (int)(rng() % 9);
    const int32_t rates[9] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000};
    for (TestChannel* c : {c0.get(), c1.get()}) {
      c->s.sampleRate = rates[rateIndex];
      c->s.rateIndex = (int8_t)rateIndex;
      c->s.rateFactor = 2;
    }
    SbrChannelState* states[2] = {&c0->s, &c1->s};
    SbrInit(states);
    SbrFrameData fd[2] = {};
    fd[0].elementKind = (uint8_t)(rng() % 2);
    for (int frame = 0; frame < 4; ++frame) {
      for (auto& b : data) b = (uint8_t)rng();
      const int32_t crc = (int32_t)(rng() & 1);
      if (frame == 0) data[crc] |= crc ? 0x20 : 0x80;  // the header flag after the CRC bits
      BitReader r;
      InitBitReader(&r, data.data(), (int32_t)data.size());
      const int32_t result = ParseSbrPayload(states, fd, &r, crc);
      ASSERT_TRUE(result == 0 || result == -1 || result == -3) << result;
    }
  }
}

}  // namespace
