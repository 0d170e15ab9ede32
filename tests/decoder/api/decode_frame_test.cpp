// Decode entry: argument and state checks, output capacity, and ADTS framing
// (headers, several raw data blocks per frame, lost calls, resynchronisation,
// refused headers), compared with decoding the same raw data blocks directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "instance_layer.h"
#include "driver_streams.h"

using namespace kvaac;

namespace {

using driver_streams::AdtsFrame;
using driver_streams::Bytes;
using driver_streams::Call;
using driver_streams::Concat;
using driver_streams::Decoder;
using driver_streams::LoadExample;

// A copy of an ADTS frame with header fields replaced (-1 keeps a field).
Bytes Rewrite(const Bytes& frame, int profile, int sfIndex, int channelConfiguration) {
  Bytes f = frame;
  if (profile >= 0) f[2] = (uint8_t)((f[2] & 0x3F) | (profile << 6));
  if (sfIndex >= 0) f[2] = (uint8_t)((f[2] & 0xC3) | (sfIndex << 2));
  if (channelConfiguration >= 0) {
    f[2] = (uint8_t)((f[2] & 0xFE) | (channelConfiguration >> 2));
    f[3] = (uint8_t)((f[3] & 0x3F) | ((channelConfiguration & 3) << 6));
  }
  return f;
}

void ExpectSameCall(const Call& got, const Call& want, const std::string& where) {
  EXPECT_EQ(got.result, want.result) << where;
  EXPECT_EQ(got.bytes, want.bytes) << where;
  EXPECT_EQ(got.pcm, want.pcm) << where;
}

TEST(DecodeFrame, ArgumentAndStateChecks) {
  const auto& ex = LoadExample();
  const Bytes& u = ex.payloads[0];
  std::vector<int16_t> pcm(4096);
  int32_t len = (int32_t)u.size(), bytes = 8192;
  AacDecInstance* d = nullptr;
  ASSERT_EQ(Kv_AAC_Dec_Create(&d, 0), 0);
  EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(nullptr, u.data(), &len, pcm.data(), &bytes), -1);
  EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(d, u.data(), &len, pcm.data(), &bytes), -1);  // never configured
  AacStreamConfig c = driver_streams::Config(2);
  ASSERT_EQ(Kv_AAC_Dec_Init(d, &c), 0);
  EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(d, u.data(), nullptr, pcm.data(), &bytes), -1);
  EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(d, u.data(), &len, nullptr, &bytes), -1);
  EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(d, u.data(), &len, pcm.data(), nullptr), -1);
  EXPECT_EQ(d->state, 1);
  EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(d, u.data(), &len, pcm.data(), &bytes), 0);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(len, (int32_t)u.size());
  EXPECT_EQ(d->state, 2);
  EXPECT_EQ(d->adtsMode, 0);
  Kv_AAC_Dec_Delete(d);
}

TEST(DecodeFrame, TooSmallOutputLeavesLengthAndPcmBytes) {
  const auto& ex = LoadExample();
  struct Case {
    int level, channels, sampleRate, sbrMode;
    int32_t needed;  // outSamplesPerChannel * 2 * channels
  } cases[] = {
      {0, 1, 44100, 0, 2048},
      {0, 2, 44100, 0, 4096},
      {2, 2, 44100, 0, 4096},
      {1, 2, 22050, 5, 8192},  // dual-rate band replication: 2048 samples per channel
      {2, 1, 22050, 5, 4096},
  };
  for (const Case& c : cases) {
    AacDecInstance* d = nullptr;
    ASSERT_EQ(Kv_AAC_Dec_Create(&d, c.level), 0);
    AacStreamConfig cfg = driver_streams::Config(c.channels, c.sampleRate);
    cfg.sbrMode = c.sbrMode;
    cfg.outRate = c.sbrMode ? 2 * c.sampleRate : c.sampleRate;
    ASSERT_EQ(Kv_AAC_Dec_Init(d, &cfg), 0);
    EXPECT_EQ(d->outSamplesPerChannel * 2 * c.channels, c.needed);
    std::vector<int16_t> pcm((size_t)c.needed);
    for (int32_t capacity : {0, c.needed / 2, c.needed - 1}) {
      int32_t len = (int32_t)ex.frames[0].size(), bytes = capacity;
      EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(d, ex.frames[0].data(), &len, pcm.data(), &bytes), -2002) << capacity;
      EXPECT_EQ(len, (int32_t)ex.frames[0].size());
      EXPECT_EQ(bytes, capacity);
      EXPECT_EQ(d->state, 1);
    }
    Kv_AAC_Dec_Delete(d);
  }
  // In an ADTS stream a refused call leaves the header unread: the retry with
  // a large enough buffer decodes the frame as if nothing had happened.
  Decoder a(0, 2), b(0, 2);
  for (size_t i = 0; i < 6; ++i) {
    if (i == 0 || i == 3) {
      const Call small = a.Decode(ex.frames[i].data(), (int32_t)ex.frames[i].size(), 4095);
      EXPECT_EQ(small.result, -2002);
      EXPECT_EQ(small.bytes, 4095);
      EXPECT_EQ(small.length, (int32_t)ex.frames[i].size());
    }
    const Call got = a.Decode(ex.frames[i]);
    EXPECT_EQ(got.length, (int32_t)ex.frames[i].size());
    ExpectSameCall(got, b.Decode(ex.frames[i]), "frame " + std::to_string(i));
  }
}

TEST(Adts, FramesDecodeLikeTheirRawDataBlocks) {
  const auto& ex = LoadExample();
  Decoder adts(0, 2), raw(0, 2);
  for (size_t i = 0; i < ex.frames.size(); ++i) {
    const Call a = adts.Decode(ex.frames[i]);
    EXPECT_EQ(a.length, (int32_t)ex.frames[i].size()) << i;
    ExpectSameCall(a, raw.Decode(ex.payloads[i]), "frame " + std::to_string(i));
    ASSERT_EQ(adts->adtsMode, 1);
    ASSERT_EQ(adts->adtsBlocksLeft, -1);
  }
  ExpectSameCall(adts.Lost(), raw.Lost(), "flush");
}

TEST(Adts, RefusedHeadersLeaveTheStreamAsItWas) {
  // A frame whose header is refused is as if it had not been given: the frames
  // after it decode, and a lost call right after it conceals as usual.
  const auto& ex = LoadExample();
  struct Case {
    const char* name;
    int profile, sfIndex, channelConfiguration;
  } cases[] = {
      {"sampling index 3 (48000 Hz) in a 44100 Hz stream", -1, 3, -1},
      {"sampling index 8", -1, 8, -1},
      {"sampling index 13", -1, 13, -1},
      {"sampling index 15", -1, 15, -1},
      {"channel configuration 3", -1, -1, 3},
      {"channel configuration 7", -1, -1, 7},
      {"profile 0 (Main)", 0, -1, -1},
      {"profile 2 (SSR)", 2, -1, -1},
  };
  for (const Case& c : cases) {
    for (bool lostAfter : {false, true}) {
      Decoder a(0, 2), b(0, 2);
      for (size_t i = 0; i < 12; ++i) {
        const std::string where = std::string(c.name) + " frame " + std::to_string(i);
        if (i == 5) {
          const Bytes bad = Rewrite(ex.frames[i], c.profile, c.sfIndex, c.channelConfiguration);
          const Call r = a.Decode(bad);
          // A valid sampling index of another rate is a configuration
          // change: reported as such, nothing consumed.
          const bool otherRate = c.sfIndex >= 0 && c.sfIndex < 12;
          EXPECT_EQ(r.result, otherRate ? KV_AAC_DEC_CONFIG_CHANGED : -1) << where;
          EXPECT_EQ(r.length, otherRate ? 0 : (int32_t)bad.size()) << where;
          EXPECT_EQ(a->adtsBlocksLeft, -1) << where;
          EXPECT_EQ(a->sfIndex, 4) << where;
          EXPECT_EQ(a->programConfig->objectType, 1) << where;
          continue;
        }
        if (i == 6 && lostAfter) {
          ExpectSameCall(a.Lost(), b.Lost(), where + " (lost)");
          continue;
        }
        const Call got = a.Decode(ex.frames[i]);
        EXPECT_EQ(got.length, (int32_t)ex.frames[i].size()) << where;
        ExpectSameCall(got, b.Decode(ex.frames[i]), where);
      }
    }
  }
  // A 48 kHz first frame on an instance configured for 44.1 kHz sets the
  // stream's rate; the 44.1 kHz frames after it are a configuration change.
  Decoder d(0, 2);
  EXPECT_EQ(d.Decode(Rewrite(ex.frames[0], -1, 3, -1)).result, 0);
  EXPECT_EQ(d->sampleRate, 48000);
  EXPECT_EQ(d.Decode(ex.frames[1]).result, KV_AAC_DEC_CONFIG_CHANGED);
  EXPECT_EQ(d.Decode(Rewrite(ex.frames[1], -1, 3, -1)).result, 0);
}

TEST(Adts, SeveralRawDataBlocksPerFrameTakeOneCallEach) {
  const auto& ex = LoadExample();
  for (size_t blocks : {2u, 4u}) {
    Decoder adts(0, 2), raw(0, 2);
    size_t unit = 0;
    for (size_t f = 0; f < 8; ++f) {
      std::vector<Bytes> payloads(ex.payloads.begin() + (long)unit, ex.payloads.begin() + (long)(unit + blocks));
      const Bytes frame = AdtsFrame(payloads, 4, 2);
      size_t offset = 0;
      for (size_t k = 0; k < blocks; ++k, ++unit) {
        const std::string where = "frame " + std::to_string(f) + " block " + std::to_string(k);
        const Call a = adts.Decode(frame.data() + offset, (int32_t)(frame.size() - offset));
        EXPECT_EQ(a.length, (int32_t)(payloads[k].size() + (k == 0 ? 7 : 0))) << where;
        EXPECT_EQ(adts->adtsBlocksLeft, k + 1 < blocks ? (int32_t)(blocks - 2 - k) : -1) << where;
        ExpectSameCall(a, raw.Decode(ex.payloads[unit]), where);
        offset += (size_t)a.length;
      }
      EXPECT_EQ(offset, frame.size());
    }
  }
}

TEST(Adts, LostCallsKeepTheDecoderExpectingAHeader) {
  const auto& ex = LoadExample();
  // Between single-block frames.
  {
    Decoder adts(0, 2), raw(0, 2);
    for (size_t i = 0; i < 10; ++i) {
      const std::string where = "frame " + std::to_string(i);
      if (i == 3 || i == 6 || i == 7) {
        ExpectSameCall(adts.Lost(), raw.Lost(), where);
        EXPECT_EQ(adts->adtsBlocksLeft, -1);
        continue;
      }
      const Call a = adts.Decode(ex.frames[i]);
      EXPECT_EQ(a.length, (int32_t)ex.frames[i].size()) << where;
      ExpectSameCall(a, raw.Decode(ex.payloads[i]), where);
    }
  }
  // Inside a two-block frame: the lost second block ends the frame.
  {
    Decoder adts(0, 2), raw(0, 2);
    const Bytes f0 = AdtsFrame({ex.payloads[0], ex.payloads[1]}, 4, 2);
    const Bytes f1 = AdtsFrame({ex.payloads[2], ex.payloads[3]}, 4, 2);
    ExpectSameCall(adts.Decode(f0), raw.Decode(ex.payloads[0]), "block 0");
    EXPECT_EQ(adts->adtsBlocksLeft, 0);
    ExpectSameCall(adts.Lost(), raw.Lost(), "lost block 1");
    EXPECT_EQ(adts->adtsBlocksLeft, -1);
    const Call a = adts.Decode(f1);
    EXPECT_EQ(a.length, (int32_t)(7 + ex.payloads[2].size()));
    ExpectSameCall(a, raw.Decode(ex.payloads[2]), "next frame");
  }
}

TEST(Adts, ASyncwordStartsAFrameWhereMoreBlocksWereAnnounced) {
  // A damaged header announcing blocks its frame does not hold: the next
  // frame's header is read as a header, so no good frame is lost.
  const auto& ex = LoadExample();
  for (uint8_t announced : {1, 3}) {
    Decoder adts(0, 2), raw(0, 2);
    for (size_t i = 0; i < 8; ++i) {
      const std::string where = std::to_string(announced + 1) + " blocks announced, frame " + std::to_string(i);
      Bytes frame = ex.frames[i];
      if (i == 3) frame[6] = (uint8_t)((frame[6] & 0xFC) | announced);
      const Call a = adts.Decode(frame);
      EXPECT_EQ(a.length, (int32_t)frame.size()) << where;
      if (i == 3) {
        EXPECT_EQ(adts->adtsBlocksLeft, announced - 1) << where;
      }
      ExpectSameCall(a, raw.Decode(ex.payloads[i]), where);
    }
  }
}

TEST(Adts, BytesBeforeAFrameAreSkipped) {
  const auto& ex = LoadExample();
  const Bytes garbage[] = {{0x00}, {0x12, 0x34, 0x56}, {0xFF, 0x00, 0xFF, 0x0E, 0xF0}, Bytes(700, 0x5A)};
  for (const Bytes& g : garbage) {
    Decoder adts(0, 2), raw(0, 2);
    for (size_t i = 0; i < 8; ++i) {
      const std::string where = "garbage of " + std::to_string(g.size()) + " bytes, frame " + std::to_string(i);
      const Bytes input = i == 3 || i == 4 ? Concat({g, ex.frames[i]}) : ex.frames[i];
      const Call a = adts.Decode(input);
      EXPECT_EQ(a.length, (int32_t)input.size()) << where;
      ExpectSameCall(a, raw.Decode(ex.payloads[i]), where);
    }
    // Without any syncword the call fails and changes nothing.
    const Call none = adts.Decode(g);
    EXPECT_EQ(none.result, -1);
    EXPECT_EQ(adts->LossCount, 0);
    ExpectSameCall(adts.Decode(ex.frames[8]), raw.Decode(ex.payloads[8]), "after garbage only");
  }
}


TEST(DecodeFrame, DamagedAndRandomInputStaysWithinBounds) {
  // Bit-flipped and truncated units, random bytes, random ADTS headers and
  // lost calls in any order: every call ends with a known result, writes no
  // more than it reports and consumes no more than it was given.
  const auto& ex = LoadExample();
  std::mt19937 rng(31);
  for (int run = 0; run < 24; ++run) {
    Decoder dec(run % 3, 1 + run % 2);
    for (int call = 0; call < 120; ++call) {
      Bytes u;
      const Bytes& src = run % 4 == 0 ? ex.frames[rng() % ex.frames.size()] : ex.payloads[rng() % ex.payloads.size()];
      switch (rng() % 6) {
        case 0: break;  // intact
        case 1:
          u = src;
          for (int k = 0; k < 1 + (int)(rng() % 8); ++k) u[rng() % u.size()] ^= (uint8_t)(1u << (rng() % 8));
          break;
        case 2: u.assign(src.begin(), src.begin() + (long)(rng() % src.size())); break;
        case 3:
          u.resize(rng() % 400);
          for (uint8_t& b : u) b = (uint8_t)rng();
          break;
        case 4:
          u = src;
          if (u.size() >= 7)
            for (int k = 0; k < 7; ++k) u[k] = (uint8_t)rng();
          u[0] = 0xFF;
          if (u.size() > 1) u[1] |= 0xF0;
          break;
        default: break;
      }
      const bool lost = rng() % 7 == 0;
      if (u.empty() && !lost) u = src;
      const int32_t given = (int32_t)u.size();
      const Call c = lost ? dec.Lost() : dec.Decode(u);
      ASSERT_TRUE(c.result == 0 || c.result == -1 || c.result == KV_AAC_DEC_CONFIG_CHANGED)
          << run << "/" << call << ": " << c.result;
      // A call refused before the driver runs leaves *pcmBytes as given.
      if (c.result == 0 || c.bytes != driver_streams::kCapacity) {
        ASSERT_GE(c.bytes, 0);
        ASSERT_LE(c.bytes, dec->outSamplesPerChannel * 2 * dec->channels);
      }
      if (c.result == 0 && !lost) {
        ASSERT_LE(c.length, given);
      }
      ASSERT_LE(dec->LossHistory, 5);
      ASSERT_LE(dec->storedLength, 1536);
    }
  }
}

}  // namespace
