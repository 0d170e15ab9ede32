// Frame driver: one-frame delay, channel adaptation, loss handling and
// concealment, checked call by call against a reference driver built from the
// parser and the inverse filterbank; the concealment operation and the output
// converter on their own against plain references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "instance_layer.h"
#include "base_layer.h"
#include "syntax_layer.h"
#include "driver_streams.h"
#include "transform_layer.h"

using namespace kvaac;

namespace {

using driver_streams::Bytes;
using driver_streams::Call;
using driver_streams::Decoder;
using driver_streams::LoadExample;

// Fade factors by LossHistory: ~0.24, ~0.015, 1/2, 1/4, 0, 0.
constexpr int32_t kFade[6] = {0x1EB8028F, 0x01EC0666, 0x40000000, 0x20000000, 0, 0};

// Window sequence of a concealed position, by (previous short, next short).
constexpr uint8_t kTransition[2][2] = {{ONLY_LONG_SEQUENCE, LONG_START_SEQUENCE},
                                       {LONG_STOP_SEQUENCE, EIGHT_SHORT_SEQUENCE}};

// A parsed access unit: spectra of both channels and the side information the
// driver uses.
struct Frame {
  std::vector<int32_t> spectra = std::vector<int32_t>(2048, 0);
  uint8_t ws[2] = {0, 0};
  uint8_t shape[2] = {0, 0};
  int channels = 0;
};

// Concealment of one frame (previous spectra p in place) from the next frame's
// spectra and window sequences, channel by channel.
void Conceal(Frame* p, const Frame* next, const uint8_t* nextWs, int lossHistory) {
  for (int ch = 0; ch < p->channels; ++ch) {
    int32_t* P = p->spectra.data() + 1024 * ch;
    const bool pShort = p->ws[ch] == EIGHT_SHORT_SEQUENCE;
    const bool nShort = nextWs ? nextWs[ch] == EIGHT_SHORT_SEQUENCE : pShort;
    if (nextWs) p->ws[ch] = kTransition[pShort][nShort];
    if (!next) {
      for (int k = 0; k < 1024; ++k) P[k] = kvaac::MulQ31(P[k], kFade[lossHistory]);
      continue;
    }
    const int32_t* N = next->spectra.data() + 1024 * ch;
    if (pShort == nShort) {
      for (int k = 0; k < 1024; ++k) P[k] = kvaac::MulQ31(kvaac::AddSat32(P[k], N[k]), 0x2A827999);
      continue;
    }
    const std::vector<int32_t> S(pShort ? P : N, (pShort ? P : N) + 1024), L(pShort ? N : P, (pShort ? N : P) + 1024);
    for (int j = 0; j < 1024; ++j) {
      uint32_t m = 0;
      for (int w = 0; w < 8; ++w) m += (uint32_t)(S[128 * w + j / 8] >> 3);
      P[j] = kvaac::MulQ31(kvaac::AddSat32(L[j], (int32_t)m), 0x5A827999);
    }
  }
}

// Reference driver for plain AAC (no band replication, no DRC, no converter):
// the delay, the loss counters and the concealment decisions, with its own
// parser instance (kept in step with the decoder's parses so that noise
// substitution draws the same values) and its own overlap state.
class ReferenceDriver {
 public:
  explicit ReferenceDriver(int channels) : channels_(channels) {
    EXPECT_EQ(Kv_AAC_Dec_Create(&parser_, 0), 0);
    AacStreamConfig c = driver_streams::Config(channels);
    EXPECT_EQ(Kv_AAC_Dec_Init(parser_, &c), 0);
  }
  ~ReferenceDriver() { Kv_AAC_Dec_Delete(parser_); }

  struct Out {
    int32_t result;
    std::vector<int16_t> pcm;
  };

  Out Step(const Bytes* unit) {
    Out out{0, {}};
    if (!started_) {
      if (!unit) return {-1, {}};
      Frame f;
      if (!Parse(*unit, &f)) return {-1, {}};
      Keep(*unit, f);
      started_ = true;
      return out;
    }
    if (!unit && lossCount_ == 0) {
      Raise();
    } else if (!unit) {
      Frame p = Stored();
      Raise();
      Conceal(&p, nullptr, p.ws, lossHistory_);
      pending_ = p;
    } else if (lossCount_ > 0) {
      Frame n;
      if (!Parse(*unit, &n)) {
        Frame p = Stored();
        Raise();
        Conceal(&p, nullptr, p.ws, lossHistory_);
        pending_ = p;
      } else {
        Frame p = Stored();
        Conceal(&p, lossCount_ <= 2 ? &n : nullptr, n.ws, lossHistory_);
        pending_ = p;
      }
    }
    out.pcm = Synthesise(pending_);
    if (!unit) return out;
    Frame f;
    if (!Parse(*unit, &f)) {
      pending_ = Stored();
      out.result = -1;
      return out;
    }
    Keep(*unit, f);
    return out;
  }

  int lossCount() const { return lossCount_; }
  int lossHistory() const { return lossHistory_; }

 private:
  bool Parse(const Bytes& unit, Frame* f) {
    InitBitReader(parser_->reader, unit.data(), (int32_t)unit.size());
    const int32_t n = DecodeRawDataBlock(parser_, SpectraSlot::kPending);
    consumed_ = BytesConsumed(parser_->reader);
    if (n < 0) return false;
    EXPECT_EQ(parser_->frameInfo.drc.numBands, 0);
    std::copy(parser_->work, parser_->work + 2048, f->spectra.begin());
    for (int ch = 0; ch < 2; ++ch) {
      f->ws[ch] = parser_->frameInfo.windowSequence[ch];
      f->shape[ch] = parser_->frameInfo.windowShape[ch];
    }
    f->channels = n;
    return true;
  }
  void Keep(const Bytes& unit, const Frame& f) {
    pending_ = f;
    stored_.assign(unit.begin(), unit.begin() + consumed_);
    if (stored_.size() > 1536) stored_.clear();
    lossCount_ = 0;
    if (lossHistory_ > 1) --lossHistory_;
  }
  // The stored frame re-parsed, or silence on long windows when it does not parse.
  Frame Stored() {
    Frame f;
    if (Parse(stored_, &f)) return f;
    f = Frame();
    f.channels = channels_;
    f.shape[0] = prevShape_[0];
    f.shape[1] = prevShape_[1];
    return f;
  }
  void Raise() {
    lossCount_ = std::min(lossCount_ + 1, 255);
    lossHistory_ = std::min(lossHistory_ + 1, 5);
  }
  std::vector<int16_t> Synthesise(Frame f) {
    int n = f.channels;
    if (n == 2 && channels_ == 1) {
      for (int k = 0; k < 1024; ++k)
        f.spectra[k] = (int32_t)((uint32_t)f.spectra[k] + (uint32_t)f.spectra[1024 + k]) >> 1;
      n = 1;
    }
    if (lossCount_ == 0 && lossHistory_ > 2) Conceal(&f, nullptr, nullptr, lossHistory_);
    std::vector<int16_t> pcm((size_t)1024 * channels_);
    std::vector<int32_t> scratch(1024);
    for (int ch = 0; ch < n; ++ch) {
      InverseFilterbank(GetTransformKernels(0), prevShape_[ch], f.ws[ch], f.shape[ch], f.spectra.data() + 1024 * ch,
                        scratch.data(), overlap_.data() + 1024 * ch, pcm.data() + ch, channels_);
      prevShape_[ch] = f.shape[ch];
    }
    if (n == 1 && channels_ == 2)
      for (int i = 0; i < 1024; ++i) pcm[2 * i + 1] = pcm[2 * i];
    pcm.resize((size_t)1024 * (n == 1 ? channels_ : 2));
    return pcm;
  }

  AacDecInstance* parser_ = nullptr;
  int channels_;
  bool started_ = false;
  Frame pending_;
  Bytes stored_;
  int32_t consumed_ = 0;
  int lossCount_ = 0, lossHistory_ = 0;
  uint8_t prevShape_[2] = {0, 0};
  std::vector<int32_t> overlap_ = std::vector<int32_t>(2048, 0);
};

// What a call is given: a unit, nothing (lost), or a unit that fails to parse.
enum class Feed { kGood, kLost, kCorrupt };

// A unit that fails at its first element (an LFE element is refused), before
// any state is touched.
Bytes CorruptUnit() { return {0x60, 0x00, 0x00, 0x00}; }

// Runs `plan` over `units` on a decoder and the reference driver, comparing
// every call's result, written samples and loss counters.
void RunAgainstReference(int level, int channels, const std::vector<Bytes>& units, const std::vector<Feed>& plan,
                         const std::string& label) {
  Decoder dec(level, channels);
  ReferenceDriver ref(channels);
  const Bytes corrupt = CorruptUnit();
  for (size_t i = 0; i <= units.size(); ++i) {
    const Feed f = i < units.size() ? plan[i] : Feed::kLost;  // the last call flushes
    const Bytes* unit = f == Feed::kLost ? nullptr : f == Feed::kCorrupt ? &corrupt : &units[i];
    const Call got = unit ? dec.Decode(*unit) : dec.Lost();
    const ReferenceDriver::Out want = ref.Step(unit);
    ASSERT_EQ(got.result, want.result) << label << " call " << i;
    ASSERT_EQ(got.pcm.size(), want.pcm.size()) << label << " call " << i;
    for (size_t k = 0; k < want.pcm.size(); ++k)
      ASSERT_EQ(got.pcm[k], want.pcm[k]) << label << " call " << i << " sample " << k;
    ASSERT_EQ(dec->LossCount, ref.lossCount()) << label << " call " << i;
    ASSERT_EQ(dec->LossHistory, ref.lossHistory()) << label << " call " << i;
  }
}

std::vector<Feed> Plan(size_t n, std::initializer_list<size_t> lost, std::initializer_list<size_t> corrupt = {}) {
  std::vector<Feed> plan(n, Feed::kGood);
  for (size_t i : lost) plan[i] = Feed::kLost;
  for (size_t i : corrupt) plan[i] = Feed::kCorrupt;
  return plan;
}

std::vector<Bytes> MonoStream(size_t n, uint32_t seed) {
  std::vector<Bytes> units;
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) {
    const int ws = rng() % 4 == 0 ? 2 : 0;
    units.push_back(driver_streams::MonoUnit(seed * 1000 + (uint32_t)i, ws, (int)(rng() % 2)));
  }
  return units;
}

// ---------------------------------------------------------------------------
// Delay and plain decoding

TEST(FrameDriver, FirstCallOnlyParsesAndSecondOutputsTheFirstUnit) {
  const auto& ex = LoadExample();
  ASSERT_EQ(ex.payloads.size(), 131u);
  // Whatever the second call is given, it outputs unit 0.
  std::vector<std::vector<int16_t>> second;
  for (int variant = 0; variant < 3; ++variant) {
    Decoder dec(0, 2);
    const Call first = dec.Decode(ex.payloads[0]);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.bytes, 0);
    EXPECT_EQ(first.length, (int32_t)ex.payloads[0].size());
    const Call c = variant == 0 ? dec.Decode(ex.payloads[1]) : variant == 1 ? dec.Decode(ex.payloads[7]) : dec.Lost();
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.bytes, 4096);
    second.push_back(c.pcm);
  }
  EXPECT_EQ(second[0], second[1]);
  EXPECT_EQ(second[0], second[2]);
  EXPECT_TRUE(std::any_of(second[0].begin(), second[0].end(), [](int16_t s) { return s != 0; }));
  // A call without data right after Init has nothing to output.
  Decoder dec(0, 2);
  EXPECT_EQ(dec.Lost().result, -1);
  EXPECT_EQ(dec->state, 1);
  EXPECT_EQ(dec.Decode(ex.payloads[0]).bytes, 0);
}

TEST(FrameDriver, UnitsPlusOneCallWithoutDataGiveOneFrameEach) {
  const auto& ex = LoadExample();
  for (int channels : {1, 2}) {
    Decoder dec(2, channels);
    int64_t bytes = 0;
    for (const Bytes& u : ex.payloads) {
      const Call c = dec.Decode(u);
      ASSERT_EQ(c.result, 0);
      bytes += c.bytes;
    }
    const Call flush = dec.Lost();
    EXPECT_EQ(flush.result, 0);
    EXPECT_EQ(dec->LossCount, 1);
    EXPECT_EQ(bytes + flush.bytes, (int64_t)ex.payloads.size() * 2048 * channels);
  }
}

// The whole example, stereo and downmixed, call by call against the reference.
TEST(FrameDriver, ExampleMatchesTheReferenceDriver) {
  const auto& ex = LoadExample();
  for (int level : {0, 2})
    for (int channels : {1, 2})
      RunAgainstReference(level, channels, ex.payloads, Plan(ex.payloads.size(), {}),
                          "level " + std::to_string(level) + " channels " + std::to_string(channels));
}

TEST(FrameDriver, MonoStreamOnTwoChannelsIsDuplicated) {
  const std::vector<Bytes> units = MonoStream(24, 3);
  for (int level : {0, 2}) {
    Decoder stereo(level, 2), mono(level, 1);
    for (const Bytes& u : units) {
      const Call s = stereo.Decode(u), m = mono.Decode(u);
      ASSERT_EQ(s.result, 0);
      ASSERT_EQ(m.result, 0);
      ASSERT_EQ(s.bytes, 2 * m.bytes);
      for (size_t i = 0; i < m.pcm.size(); ++i) {
        ASSERT_EQ(s.pcm[2 * i], m.pcm[i]);
        ASSERT_EQ(s.pcm[2 * i + 1], m.pcm[i]);
      }
      if (m.bytes) {
        ASSERT_TRUE(std::any_of(m.pcm.begin(), m.pcm.end(), [](int16_t v) { return v != 0; }));
      }
    }
    RunAgainstReference(level, 2, units, Plan(units.size(), {5, 9, 10, 16, 17, 18}), "mono on stereo");
  }
}

TEST(FrameDriver, StereoOnOneChannelIsDownmixedBeforeTheFilterbank) {
  // Averaging the spectra and averaging the two decoded channels agree to the
  // rounding of the filterbank output wherever both channels of a frame and
  // of the frame before it use the same window sequence and shape (otherwise
  // the mix is synthesised with channel 0's windows).
  const auto& ex = LoadExample();
  Decoder stereo(2, 2), mono(2, 1);
  std::vector<bool> sameWindows;  // per parsed unit
  int maxDiff = 0, compared = 0;
  for (size_t i = 0; i <= ex.payloads.size(); ++i) {
    const Call s = i < ex.payloads.size() ? stereo.Decode(ex.payloads[i]) : stereo.Lost();
    const Call m = i < ex.payloads.size() ? mono.Decode(ex.payloads[i]) : mono.Lost();
    ASSERT_EQ(s.result, 0);
    ASSERT_EQ(m.result, 0);
    ASSERT_EQ(s.bytes, 2 * m.bytes);
    // Call i outputs unit i - 1.
    if (i >= 1 && sameWindows[i - 1] && (i < 2 || sameWindows[i - 2])) {
      ++compared;
      for (size_t k = 0; k < m.pcm.size(); ++k) {
        const int avg = (s.pcm[2 * k] + s.pcm[2 * k + 1]) / 2;
        maxDiff = std::max(maxDiff, std::abs(avg - m.pcm[k]));
      }
    }
    const FrameInfo& fi = stereo->frameInfo;
    sameWindows.push_back(fi.windowSequence[0] == fi.windowSequence[1] && fi.windowShape[0] == fi.windowShape[1]);
  }
  EXPECT_GT(compared, 100);
  EXPECT_LE(maxDiff, 2);
}

TEST(DownmixSpectra, HalvesTheWrappedSum) {
  std::mt19937 rng(11);
  std::vector<int32_t> s(2048);
  for (int32_t& v : s) v = (int32_t)rng();
  const int32_t edges[][2] = {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {INT32_MAX, 1}, {-1, 0},
                              {-3, 0},                {3, 0},                 {INT32_MIN, -1}, {1, 1}};
  for (int i = 0; i < 8; ++i) {
    s[i] = edges[i][0];
    s[1024 + i] = edges[i][1];
  }
  std::vector<int32_t> want(1024);
  for (int k = 0; k < 1024; ++k) {
    int64_t sum = (int64_t)s[k] + s[1024 + k];
    sum = (int64_t)(int32_t)(uint32_t)(uint64_t)sum;  // 32-bit wrap
    want[k] = (int32_t)(sum >= 0 ? sum / 2 : -((-sum + 1) / 2));  // floor
  }
  const std::vector<int32_t> right(s.begin() + 1024, s.end());
  DownmixSpectra(s.data());
  EXPECT_EQ(std::vector<int32_t>(s.begin(), s.begin() + 1024), want);
  EXPECT_EQ(std::vector<int32_t>(s.begin() + 1024, s.end()), right);
  EXPECT_EQ(want[0], -1);
  EXPECT_EQ(want[4], -2);
}

// ---------------------------------------------------------------------------
// Losses and damaged units

TEST(FrameDriver, FirstLostCallOutputsThePendingUnitUnchanged) {
  const auto& ex = LoadExample();
  Decoder a(0, 2), b(0, 2);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(a.Decode(ex.payloads[i]).result, 0);
    ASSERT_EQ(b.Decode(ex.payloads[i]).result, 0);
  }
  const Call lost = a.Lost(), good = b.Decode(ex.payloads[30]);
  EXPECT_EQ(lost.result, 0);
  EXPECT_EQ(lost.bytes, 4096);
  EXPECT_EQ(lost.pcm, good.pcm);
  EXPECT_EQ(a->LossCount, 1);
  EXPECT_EQ(a->LossHistory, 1);
  EXPECT_EQ(b->LossCount, 0);
}

TEST(FrameDriver, CorruptUnitFailsButTheStreamGoesOn) {
  const auto& ex = LoadExample();
  const Bytes corrupt = CorruptUnit();
  // The corrupt call still outputs the pending unit and reports it; the next
  // call outputs the last good unit again: the same as if that unit had come
  // twice.
  Decoder a(0, 2), b(0, 2);
  std::vector<Call> ca, cb;
  for (int i = 0; i < 40; ++i) {
    ca.push_back(i == 20 ? a.Decode(corrupt) : a.Decode(ex.payloads[i]));
    cb.push_back(b.Decode(ex.payloads[i == 20 ? 19 : i]));
    if (i == 20) {
      EXPECT_EQ(ca.back().result, -1);
      EXPECT_EQ(ca.back().bytes, 4096);
      EXPECT_EQ(ca.back().length, (int32_t)corrupt.size());  // left as given
      EXPECT_EQ(a->LossCount, 0);
      EXPECT_EQ(a->LossHistory, 0);
    } else {
      ASSERT_EQ(ca.back().result, 0) << i;
    }
    ASSERT_EQ(ca.back().pcm, cb.back().pcm) << i;
  }
  // Within a gap a unit that fails counts as one more loss.
  EXPECT_EQ(a.Lost().result, 0);
  EXPECT_EQ(a->LossCount, 1);
  EXPECT_EQ(a.Decode(corrupt).result, -1);
  EXPECT_EQ(a->LossCount, 2);
  EXPECT_EQ(a->LossHistory, 2);
  EXPECT_EQ(a.Decode(ex.payloads[45]).result, 0);
  EXPECT_EQ(a->LossCount, 0);
  // A first unit that fails leaves the decoder waiting for a first unit.
  Decoder c(0, 2);
  const Call f = c.Decode(corrupt);
  EXPECT_EQ(f.result, -1);
  EXPECT_EQ(f.bytes, 0);
  EXPECT_EQ(c->state, 1);
  EXPECT_EQ(c.Decode(ex.payloads[0]).bytes, 0);
  EXPECT_EQ(c.Decode(ex.payloads[1]).bytes, 4096);
}

TEST(FrameDriver, GapsAndDamageMatchTheReferenceDriver) {
  const auto& ex = LoadExample();
  const size_t n = ex.payloads.size();
  struct Case {
    const char* name;
    std::vector<Feed> plan;
  } cases[] = {
      {"single loss, long/long", Plan(n, {20})},
      {"single loss after short (LONG_STOP, mixed ch0)", Plan(n, {12})},
      {"single loss before short (LONG_START, mixed ch0)", Plan(n, {10})},
      {"single loss short/short ch0, long/long ch1", Plan(n, {64})},
      {"isolated losses", Plan(n, {30, 32, 34, 36, 38})},
      {"two losses", Plan(n, {40, 41})},
      {"three losses", Plan(n, {40, 41, 42})},
      {"five losses", Plan(n, {20, 21, 22, 23, 24})},
      {"long gap over short windows", Plan(n, {60, 61, 62, 63, 64, 65, 66, 67})},
      {"corrupt units", Plan(n, {}, {5, 50, 51})},
      {"corrupt in a gap", Plan(n, {70, 72}, {71, 73})},
      {"loss then corrupt then loss", Plan(n, {80, 82}, {81})},
  };
  for (const Case& c : cases)
    for (int channels : {2, 1}) RunAgainstReference(channels == 2 ? 0 : 2, channels, ex.payloads, c.plan, c.name);
}

TEST(FrameDriver, RandomLossPatternsMatchTheReferenceDriver) {
  const auto& ex = LoadExample();
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::vector<Feed> plan(ex.payloads.size());
    const unsigned lossPercent = 5 + 10 * (seed % 4);
    for (Feed& f : plan) {
      const unsigned r = rng() % 100;
      f = r < lossPercent ? Feed::kLost : r < lossPercent + 4 ? Feed::kCorrupt : Feed::kGood;
    }
    RunAgainstReference(seed % 2 ? 0 : 2, seed % 3 ? 2 : 1, ex.payloads, plan, "seed " + std::to_string(seed));
  }
}

TEST(FrameDriver, FiveLossesFadeToSilenceAndRecoverSlowly) {
  const auto& ex = LoadExample();
  Decoder dec(0, 2);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(dec.Decode(ex.payloads[i]).result, 0);
  ASSERT_EQ(dec->LossHistory, 0);
  const int wantHistory[] = {1, 2, 3, 4, 5};
  std::vector<Call> lost;
  for (int k = 0; k < 5; ++k) {
    lost.push_back(dec.Lost());
    EXPECT_EQ(lost.back().result, 0);
    EXPECT_EQ(dec->LossCount, k + 1);
    EXPECT_EQ(dec->LossHistory, wantHistory[k]);
  }
  // The first good unit ends the gap; LossHistory then falls by one per unit.
  const int wantAfter[] = {4, 3, 2, 1, 1};
  std::vector<Call> after;
  for (int k = 0; k < 5; ++k) {
    after.push_back(dec.Decode(ex.payloads[25 + k]));
    EXPECT_EQ(after.back().result, 0);
    EXPECT_EQ(dec->LossCount, 0);
    EXPECT_EQ(dec->LossHistory, wantAfter[k]);
  }
  // The third call of the gap is at a quarter; calls 4 and 5 fade to 0, so the
  // fourth still carries the overlap tail of the third and the fifth is
  // silent. The call that ends the gap (LossHistory 5) and the next (4) are
  // silent, the one after (3) is at a quarter again.
  auto silent = [](const Call& c) { return std::all_of(c.pcm.begin(), c.pcm.end(), [](int16_t s) { return s == 0; }); };
  EXPECT_FALSE(silent(lost[2]));
  EXPECT_FALSE(silent(lost[3]));
  EXPECT_TRUE(silent(lost[4]));
  EXPECT_TRUE(silent(after[0]));
  EXPECT_TRUE(silent(after[1]));
  EXPECT_FALSE(silent(after[2]));
}

TEST(FrameDriver, UnitTooLongToKeepDecodesAndLossesConcealFromSilence) {
  const Bytes big = driver_streams::PaddedMonoUnit(9, 1600);
  ASSERT_GT(big.size(), 1536u);
  std::vector<Bytes> units = MonoStream(16, 5);
  units[6] = big;
  Decoder dec(0, 1);
  for (int i = 0; i <= 6; ++i) ASSERT_EQ(dec.Decode(units[i]).result, 0);
  EXPECT_EQ(dec->storedLength, 0);
  // Two lost calls and the stream resumes (the stored frame is missing, so the
  // positions are concealed from a silent frame).
  EXPECT_EQ(dec.Lost().result, 0);
  EXPECT_EQ(dec.Lost().result, 0);
  for (int i = 9; i < 16; ++i) EXPECT_EQ(dec.Decode(units[i]).result, 0) << i;
  EXPECT_EQ(dec->LossCount, 0);
  for (int channels : {1, 2}) {
    RunAgainstReference(0, channels, units, Plan(units.size(), {7, 8}), "big unit then losses");
    RunAgainstReference(0, channels, units, Plan(units.size(), {}, {7}), "big unit then corrupt");
    RunAgainstReference(0, channels, units, Plan(units.size(), {7}, {8}), "big unit, loss, corrupt");
  }
}

// ---------------------------------------------------------------------------
// The concealment operation on its own

struct ConcealFixture {
  Decoder dec{2, 2};
  std::vector<int32_t> prev = std::vector<int32_t>(2048), next = std::vector<int32_t>(2048);
  explicit ConcealFixture(uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < 2048; ++i) {
      // Mostly moderate values, some near the limits to exercise saturation.
      const uint32_t r = rng();
      prev[i] = (r & 15) == 0 ? (int32_t)rng() : (int32_t)(rng() % 2000001) - 1000000;
      next[i] = (r & 31) == 1 ? (prev[i] < 0 ? INT32_MIN + 5 : INT32_MAX - 5) : (int32_t)(rng() % 2000001) - 1000000;
    }
  }
};

TEST(ConcealFrame, TransitionWindowsAndSpectraForEveryPairOfSequences) {
  const uint8_t sequences[] = {ONLY_LONG_SEQUENCE, LONG_START_SEQUENCE, EIGHT_SHORT_SEQUENCE, LONG_STOP_SEQUENCE};
  uint32_t seed = 1;
  for (uint8_t p0 : sequences)
    for (uint8_t n0 : sequences)
      for (uint8_t p1 : {ONLY_LONG_SEQUENCE, EIGHT_SHORT_SEQUENCE})
        for (uint8_t n1 : {ONLY_LONG_SEQUENCE, EIGHT_SHORT_SEQUENCE}) {
          ConcealFixture fx(seed++);
          FrameInfo& fi = fx.dec->frameInfo;
          fi.channelCount = 2;
          fi.windowSequence[0] = p0;
          fi.windowSequence[1] = p1;
          fx.dec->LossHistory = 1;
          const uint8_t nextWs[2] = {n0, n1};
          Frame want;
          want.spectra = fx.prev;
          want.ws[0] = p0;
          want.ws[1] = p1;
          want.channels = 2;
          Frame next;
          next.spectra = fx.next;
          Conceal(&want, &next, nextWs, 1);
          ConcealFrame(fx.dec.get(), fx.prev.data(), fx.next.data(), nextWs);
          const bool ps = p0 == EIGHT_SHORT_SEQUENCE, ns = n0 == EIGHT_SHORT_SEQUENCE;
          EXPECT_EQ(fi.windowSequence[0], ps ? (ns ? 2 : 3) : (ns ? 1 : 0)) << int(p0) << "->" << int(n0);
          EXPECT_EQ(fi.windowSequence[1], want.ws[1]);
          ASSERT_EQ(fx.prev, want.spectra) << int(p0) << "," << int(p1) << " -> " << int(n0) << "," << int(n1);
          EXPECT_EQ(fx.dec->sbrState[0]->concealmentFrame, 0);
        }
}

TEST(ConcealFrame, AverageAndMixedValues) {
  ConcealFixture fx(77);
  FrameInfo& fi = fx.dec->frameInfo;
  fi.channelCount = 2;
  // Channel 0 averaged (long, long); channel 1 mixed (short before long).
  fi.windowSequence[0] = ONLY_LONG_SEQUENCE;
  fi.windowSequence[1] = EIGHT_SHORT_SEQUENCE;
  const uint8_t nextWs[2] = {LONG_STOP_SEQUENCE, ONLY_LONG_SEQUENCE};
  fx.prev[0] = 1000, fx.next[0] = 3000;  // (P + N) * 0.3321
  fx.prev[1] = INT32_MAX, fx.next[1] = 1;  // the sum saturates
  for (int w = 0; w < 8; ++w) fx.prev[1024 + 128 * w + 3] = 8 * (w + 1);  // short bin 3: sum of x/8 = 36
  const int32_t longBin = fx.next[1024 + 8 * 3 + 5];
  ConcealFrame(fx.dec.get(), fx.prev.data(), fx.next.data(), nextWs);
  EXPECT_EQ(fx.prev[0], kvaac::MulQ31(4000, 0x2A827999));
  EXPECT_NEAR(fx.prev[0], 1328, 1);
  EXPECT_EQ(fx.prev[1], kvaac::MulQ31(INT32_MAX, 0x2A827999));
  EXPECT_EQ(fx.prev[1024 + 8 * 3 + 5], kvaac::MulQ31(longBin + 36, 0x5A827999));
  EXPECT_EQ(fi.windowSequence[0], ONLY_LONG_SEQUENCE);
  EXPECT_EQ(fi.windowSequence[1], LONG_STOP_SEQUENCE);
}

TEST(ConcealFrame, FadesByLossHistory) {
  for (int history = 0; history <= 5; ++history)
    for (uint8_t ws : {ONLY_LONG_SEQUENCE, LONG_START_SEQUENCE, EIGHT_SHORT_SEQUENCE, LONG_STOP_SEQUENCE})
      for (bool ownSequences : {true, false}) {
        ConcealFixture fx(100 + history);
        FrameInfo& fi = fx.dec->frameInfo;
        fi.channelCount = 1;  // channel 1 is left alone
        fi.windowSequence[0] = ws;
        fi.windowSequence[1] = ws;
        fx.dec->LossHistory = (uint8_t)history;
        fx.dec->sbrState[0]->concealmentFrame = 0;
        fx.dec->sbrState[1]->concealmentFrame = 0;
        const std::vector<int32_t> before = fx.prev;
        const uint8_t own[2] = {ws, ws};
        ConcealFrame(fx.dec.get(), fx.prev.data(), nullptr, ownSequences ? own : nullptr);
        for (int k = 0; k < 1024; ++k) ASSERT_EQ(fx.prev[k], kvaac::MulQ31(before[k], kFade[history]));
        EXPECT_TRUE(std::equal(fx.prev.begin() + 1024, fx.prev.end(), before.begin() + 1024));
        // With the frame's own sequences a long frame becomes ONLY_LONG and a
        // short one stays short; without sequences nothing changes.
        const uint8_t want = ownSequences ? (ws == EIGHT_SHORT_SEQUENCE ? ws : (uint8_t)ONLY_LONG_SEQUENCE) : ws;
        EXPECT_EQ(fi.windowSequence[0], want);
        EXPECT_EQ(fi.windowSequence[1], ws);
        EXPECT_EQ(fx.dec->sbrState[0]->concealmentFrame, 1);
        EXPECT_EQ(fx.dec->sbrState[1]->concealmentFrame, 1);
      }
  // Half and quarter are exact halvings and quarterings (toward zero).
  EXPECT_EQ(kvaac::MulQ31(-1001, kFade[2]), -500);
  EXPECT_EQ(kvaac::MulQ31(1003, kFade[3]), 250);
}

// ---------------------------------------------------------------------------
// Output converter

struct Ratio {
  int integer;
  uint32_t fraction;
  int g;
};
constexpr Ratio kRatios[9] = {{0, 0, 0},          {2, 0, 3277},          {4, 0, 983},
                              {1, 0x60CCCCCC, 9830}, {2, 0xC1999999, 1966}, {5, 0x83333333, 655},
                              {1, 0x80000000, 7864}, {3, 0, 1638},          {6, 0, 492}};

// Plain reference: converts frames of `count` samples one after another over
// the concatenated input x (absolute positions), from a zero state.
std::vector<int16_t> ReferenceConvert(const std::vector<int16_t>& x, int count, int ratioIndex,
                                      std::vector<int>* perFrame) {
  const Ratio& r = kRatios[ratioIndex];
  auto at = [&](int64_t j) -> int64_t { return j < 0 ? 0 : x[(size_t)j]; };
  std::vector<int16_t> out;
  int64_t h = 0;
  uint64_t ph = 0;
  int64_t v = 0;
  for (size_t start = 0; start < x.size(); start += (size_t)count) {
    const int64_t end = (int64_t)start + count;
    std::vector<int64_t> frame;
    for (;;) {
      const int64_t w = (int64_t)(ph >> 17);
      const int64_t A = (w * w) >> 15, B = (w * A) >> 15;
      const int64_t b0 = ((3 * A - 3 * w - B) * 10922 + 0x1554D556) >> 16;
      const int64_t b1 = ((B << 15) - (A << 16) + 0x55550000) >> 16;
      const int64_t b2 = (((w + A - B) << 15) + 0x15550000) >> 16;
      const int64_t b3 = (B * 10922) >> 16;
      int64_t y = (b0 * at(h - 3) + b1 * at(h - 2) + b2 * at(h - 1) + b3 * at(h)) >> 15;
      y += ((y - v) * r.g) >> 15;
      y = std::clamp<int64_t>(y, -32768, 32767);
      frame.push_back(y);
      const uint64_t s = (ph + r.fraction) & 0xFFFFFFFFu;
      if (s < ph) {
        h += r.integer + 1;
        ph = s + 1;
      } else {
        h += r.integer;
        ph = s;
      }
      if (h >= end) break;
      v = y;
    }
    // The next frame's emphasis starts from the next-to-last output.
    v = frame.size() >= 2 ? frame[frame.size() - 2] : v;
    for (int64_t y : frame) out.push_back((int16_t)y);
    perFrame->push_back((int)frame.size());
  }
  return out;
}

std::vector<int16_t> ConvertFrames(const std::vector<int16_t>& x, int count, int ratioIndex, int stride,
                                   std::vector<int>* perFrame, ResamplerState* st) {
  std::vector<int16_t> out;
  for (size_t start = 0; start < x.size(); start += (size_t)count) {
    // The channel sits in slot 1 of an interleaved buffer; slot 0 must stay untouched.
    std::vector<int16_t> buf((size_t)count * stride, 0x1234);
    for (int j = 0; j < count; ++j) buf[(size_t)j * stride + stride - 1] = x[start + j];
    const int n = ResampleChannel(buf.data() + stride - 1, st, stride, count);
    perFrame->push_back(n);
    for (int i = 0; i < n; ++i) out.push_back(buf[(size_t)i * stride + stride - 1]);
    for (int j = 0; j < count && stride > 1; ++j) EXPECT_EQ(buf[(size_t)j * stride], 0x1234);
  }
  return out;
}

TEST(ResampleChannel, EdgeCases) {
  // 2:1 over 2048 samples from a fresh state: 1024 outputs, position 0.
  {
    ResamplerState st{};
    st.ratioIndex = 1;
    std::vector<int16_t> x(2048, 100);
    EXPECT_EQ(ResampleChannel(x.data(), &st, 1, 2048), 1024);
    EXPECT_EQ(st.pos, 0);
    EXPECT_EQ(st.phase, 0u);
  }
  // 3:2: 1366 outputs over 2048 samples.
  {
    ResamplerState st{};
    st.ratioIndex = 6;
    std::vector<int16_t> x(2048, 0);
    EXPECT_EQ(ResampleChannel(x.data(), &st, 1, 2048), 1366);
  }
  // Constant 1000 at 3:2 from a zero history, then steady at 999.
  {
    ResamplerState st{};
    st.ratioIndex = 6;
    std::vector<int16_t> x(2048, 1000);
    const int n = ResampleChannel(x.data(), &st, 1, 2048);
    const int16_t start[] = {0, 618, 1090, 977, 1004, 997};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(x[i], start[i]) << i;
    for (int i = 40; i < n; ++i) ASSERT_EQ(x[i], 999) << i;
    EXPECT_EQ(st.x1, 1000);
    EXPECT_EQ(st.y1, 999);
  }
  // Ratio index 0 is off: nothing converted, nothing counted.
  {
    ResamplerState st{};
    std::vector<int16_t> x(1024, 7);
    EXPECT_EQ(ResampleChannel(x.data(), &st, 1, 1024), 0);
    EXPECT_EQ(x[0], 7);
  }
}

TEST(ResampleChannel, EveryRatioMatchesThePlainReferenceAcrossFrames) {
  std::mt19937 rng(21);
  for (int ratio = 1; ratio <= 8; ++ratio)
    for (int count : {1024, 2048})
      for (int signal = 0; signal < 3; ++signal) {
        std::vector<int16_t> x((size_t)count * 6);
        for (size_t j = 0; j < x.size(); ++j) {
          if (signal == 0) x[j] = (int16_t)(rng() & 0xFFFF);  // full-scale noise: clamping
          else if (signal == 1) x[j] = (int16_t)(12000 * std::sin(0.01 * (double)j * (ratio + 1)));
          else x[j] = (j / 300) % 2 ? 32767 : -32768;  // square wave: overshoot
        }
        std::vector<int> wantCounts, gotCounts;
        const std::vector<int16_t> want = ReferenceConvert(x, count, ratio, &wantCounts);
        ResamplerState st{};
        st.ratioIndex = (uint8_t)ratio;
        const std::vector<int16_t> got = ConvertFrames(x, count, ratio, 2, &gotCounts, &st);
        ASSERT_EQ(gotCounts, wantCounts) << "ratio " << ratio << " count " << count;
        ASSERT_EQ(got, want) << "ratio " << ratio << " count " << count << " signal " << signal;
        // Integer ratios without a fraction land on whole positions.
        if (kRatios[ratio].fraction == 0) {
          EXPECT_EQ(st.phase, 0u);
          EXPECT_EQ(gotCounts[0], (count + kRatios[ratio].integer - 1) / kRatios[ratio].integer);
        }
      }
}

TEST(ResampleChannel, StateCarriesAcrossFrames) {
  // Frame by frame or in one long conversion, the positions and the input
  // history carry over exactly; only the emphasis memory differs at a frame
  // boundary (it restarts from the frame's next-to-last output), and that
  // difference dies out within a few outputs.
  for (int ratio = 1; ratio <= 8; ++ratio) {
    std::vector<int16_t> x(1024 * 4);
    for (size_t j = 0; j < x.size(); ++j) x[j] = (int16_t)(9000 * std::sin(0.003 * (double)j));
    std::vector<int> counts;
    ResamplerState a{};
    a.ratioIndex = (uint8_t)ratio;
    const std::vector<int16_t> framed = ConvertFrames(x, 1024, ratio, 1, &counts, &a);
    ResamplerState b{};
    b.ratioIndex = (uint8_t)ratio;
    std::vector<int16_t> whole = x;
    const int n = ResampleChannel(whole.data(), &b, 1, (int)whole.size());
    ASSERT_EQ((int)framed.size(), n) << ratio;
    EXPECT_EQ(a.pos, b.pos);
    EXPECT_EQ(a.phase, b.phase);
    EXPECT_EQ(a.x1, b.x1);
    std::vector<bool> nearBoundary((size_t)n, false);
    int at = 0;
    for (size_t f = 0; f + 1 < counts.size(); ++f) {
      at += counts[f];
      for (int k = at; k < std::min(n, at + 8); ++k) nearBoundary[(size_t)k] = true;
    }
    for (int i = 0; i < n; ++i) {
      if (nearBoundary[(size_t)i])
        ASSERT_LE(std::abs(framed[i] - whole[i]), 40) << "ratio " << ratio << " output " << i;
      else
        ASSERT_EQ(framed[i], whole[i]) << "ratio " << ratio << " output " << i;
    }
  }
}

}  // namespace
