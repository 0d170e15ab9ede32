// The public calls as a caller meets them: a table of bad arguments and calls
// out of order (each gives its documented result and leaves the instance
// usable), a refused Init that changes nothing, a configuration change in an
// ADTS stream, ADTS input whose first header was skipped, and the probe's
// allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver_streams.h"
#include "kvaacdec/kv_aac_dec.h"
#include "test_support.h"

namespace {

using driver_streams::Bytes;
using driver_streams::Call;
using driver_streams::LoadExample;

// The rows share one instance and run from top to bottom, so their order matters. "decode before
// Init" has to come before the row named "Init" that succeeds, and the decode rows after that one
// need the instance it configured, or they would fail for the wrong reason. A new row belongs on
// the side of "Init" that matches the state it expects.
TEST(PublicCalls, BadArgumentsGiveTheirResultsAndLeaveTheInstanceUsable) {
  const auto& ex = LoadExample();
  AacDecInstance* dec = nullptr;
  ASSERT_EQ(Kv_AAC_Dec_Create(&dec, KV_AAC_DEC_LEVEL_SBR_PS), 0);
  AacStreamConfig good = driver_streams::Config(2);
  // 4096 samples of two bytes are the 8192 bytes that the rows state as capacity. Raising one
  // without the other would let a decode be told of more room than the buffer has.
  std::vector<int16_t> pcm(4096);
  const uint8_t* u = ex.frames[0].data();
  const int32_t n = (int32_t)ex.frames[0].size();
  struct Case {
    const char* what;
    // A plain function pointer accepts only lambdas without captures, so the instance, the input
    // and the buffer all arrive as parameters. The configuration comes by value: a row that sets
    // channels to 3 or sampleRate to 12345 edits its own copy, and the next row starts again from
    // the good one.
    int32_t (*call)(AacDecInstance*, const uint8_t*, int32_t, int16_t*, AacStreamConfig);
    int32_t want;
  } cases[] = {
      {"decode before Init", [](AacDecInstance* d, const uint8_t* u, int32_t n, int16_t* p, AacStreamConfig) {
         int32_t len = n, bytes = 8192;
         return Kv_AAC_Dec_DecodeFrame(d, u, &len, p, &bytes);
       }, -1},
      {"Init without config", [](AacDecInstance* d, const uint8_t*, int32_t, int16_t*, AacStreamConfig) {
         return Kv_AAC_Dec_Init(d, nullptr);
       }, -1},
      {"Init without instance", [](AacDecInstance*, const uint8_t*, int32_t, int16_t*, AacStreamConfig c) {
         return Kv_AAC_Dec_Init(nullptr, &c);
       }, -1},
      {"Init with frameLength -1024", [](AacDecInstance* d, const uint8_t*, int32_t, int16_t*, AacStreamConfig c) {
         c.frameLength = -1024;
         return Kv_AAC_Dec_Init(d, &c);
       }, -1},
      {"Init with 3 channels", [](AacDecInstance* d, const uint8_t*, int32_t, int16_t*, AacStreamConfig c) {
         c.channels = 3;
         return Kv_AAC_Dec_Init(d, &c);
       }, -1},
      {"Init with sbrMode 7", [](AacDecInstance* d, const uint8_t*, int32_t, int16_t*, AacStreamConfig c) {
         c.sbrMode = 7;
         return Kv_AAC_Dec_Init(d, &c);
       }, -1},
      {"Init with 22050 Hz mono and sbrMode 7", [](AacDecInstance* d, const uint8_t*, int32_t, int16_t*, AacStreamConfig c) {
         c.channels = 1, c.sampleRate = 22050, c.sbrMode = 7;
         return Kv_AAC_Dec_Init(d, &c);
       }, -1},
      {"Init with 12345 Hz", [](AacDecInstance* d, const uint8_t*, int32_t, int16_t*, AacStreamConfig c) {
         c.sampleRate = 12345;
         return Kv_AAC_Dec_Init(d, &c);
       }, -1},
      {"Init", [](AacDecInstance* d, const uint8_t*, int32_t, int16_t*, AacStreamConfig c) {
         return Kv_AAC_Dec_Init(d, &c);
       }, 0},
      {"decode without length", [](AacDecInstance* d, const uint8_t* u, int32_t, int16_t* p, AacStreamConfig) {
         int32_t bytes = 8192;
         return Kv_AAC_Dec_DecodeFrame(d, u, nullptr, p, &bytes);
       }, -1},
      {"decode without pcm", [](AacDecInstance* d, const uint8_t* u, int32_t n, int16_t*, AacStreamConfig) {
         int32_t len = n, bytes = 8192;
         return Kv_AAC_Dec_DecodeFrame(d, u, &len, nullptr, &bytes);
       }, -1},
      {"decode with zero capacity", [](AacDecInstance* d, const uint8_t* u, int32_t n, int16_t* p, AacStreamConfig) {
         int32_t len = n, bytes = 0;
         return Kv_AAC_Dec_DecodeFrame(d, u, &len, p, &bytes);
       }, -2002},
      {"decode with negative capacity", [](AacDecInstance* d, const uint8_t* u, int32_t n, int16_t* p, AacStreamConfig) {
         int32_t len = n, bytes = -5;
         return Kv_AAC_Dec_DecodeFrame(d, u, &len, p, &bytes);
       }, -2002},
      {"decode with a negative length", [](AacDecInstance* d, const uint8_t* u, int32_t, int16_t* p, AacStreamConfig) {
         int32_t len = -7, bytes = 8192;
         return Kv_AAC_Dec_DecodeFrame(d, u, &len, p, &bytes);
       }, -1},
      {"decode eight bytes that are no unit", [](AacDecInstance* d, const uint8_t*, int32_t, int16_t* p, AacStreamConfig) {
         static const uint8_t junk[8] = {0xE1, 0x1b, 0x94, 0x0e, 0x11, 0x8c, 0x80, 0x30};
         int32_t len = 8, bytes = 8192;
         return Kv_AAC_Dec_DecodeFrame(d, junk, &len, p, &bytes);
       }, -1},
      {"SetDrc without instance", [](AacDecInstance*, const uint8_t*, int32_t, int16_t*, AacStreamConfig) {
         return Kv_AAC_Dec_SetDrc(nullptr, 0);
       }, -1},
      {"Delete without instance", [](AacDecInstance*, const uint8_t*, int32_t, int16_t*, AacStreamConfig) {
         return Kv_AAC_Dec_Delete(nullptr);
       }, -1},
      {"ParseConfig without data", [](AacDecInstance*, const uint8_t*, int32_t, int16_t*, AacStreamConfig c) {
         int32_t len = 2;
         return Kv_AAC_Dec_ParseConfig(nullptr, &len, &c, 0);
       }, -1},
      {"ParseConfig with a negative length", [](AacDecInstance*, const uint8_t* u, int32_t, int16_t*, AacStreamConfig c) {
         int32_t len = -1;
         return Kv_AAC_Dec_ParseConfig(u, &len, &c, 1);
       }, -1},
      {"Create without out", [](AacDecInstance*, const uint8_t*, int32_t, int16_t*, AacStreamConfig) {
         return Kv_AAC_Dec_Create(nullptr, 0);
       }, -2},
      {"Create at level 3", [](AacDecInstance*, const uint8_t*, int32_t, int16_t*, AacStreamConfig) {
         AacDecInstance* d = nullptr;
         // Two conditions are folded into one number: the result must be -2 and the out pointer
         // must still be null. If either fails the row returns 0, which differs from the wanted -2
         // and is reported.
         return Kv_AAC_Dec_Create(&d, 3) == -2 && d == nullptr ? -2 : 0;
       }, -2},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's text
  // names the one that failed.
  for (const Case& c : cases) EXPECT_EQ(c.call(dec, u, n, pcm.data(), good), c.want) << c.what;
  // After all of them the instance configures and decodes the example as a
  // fresh one does.
  AacStreamConfig cfg = good;
  ASSERT_EQ(Kv_AAC_Dec_Init(dec, &cfg), 0);
  driver_streams::Decoder fresh(KV_AAC_DEC_LEVEL_SBR_PS, 2);
  for (size_t i = 0; i < 8; ++i) {
    // Both values are reset for each frame because the call uses them in both directions. bytes
    // goes in as the capacity of 8192 and is read afterwards as the size of the output, so bytes /
    // 2 below is the number of samples to compare.
    int32_t len = (int32_t)ex.frames[i].size(), bytes = 8192;
    const int32_t r = Kv_AAC_Dec_DecodeFrame(dec, ex.frames[i].data(), &len, pcm.data(), &bytes);
    const Call want = fresh.Decode(ex.frames[i]);
    EXPECT_EQ(r, want.result) << i;
    EXPECT_EQ(std::vector<int16_t>(pcm.begin(), pcm.begin() + bytes / 2), want.pcm) << i;
  }
  EXPECT_EQ(Kv_AAC_Dec_Delete(dec), 0);
}

// Decoder a receives the refused calls and b is the control that never sees them. Both have
// decoded the same 60 frames by then. AAC overlaps each frame with the one before it, so a reset
// or altered state in a would show in the PCM from frame 60 on.
TEST(PublicCalls, ARefusedInitChangesNeitherTheStreamNorTheRecord) {
  const auto& ex = LoadExample();
  driver_streams::Decoder a(KV_AAC_DEC_LEVEL_SBR_PS, 2), b(KV_AAC_DEC_LEVEL_SBR_PS, 2);
  for (size_t i = 0; i < 60; ++i) {
    a.Decode(ex.frames[i]);
    b.Decode(ex.frames[i]);
  }
  AacStreamConfig bad = driver_streams::Config(1, 22050);
  bad.sbrMode = 7;
  // The snapshot is taken after the bad value is set, so the comparison shows whether Init itself
  // wrote to the caller's record. The variable is filled again for the second refused
  // configuration.
  AacStreamConfig before = bad;
  EXPECT_EQ(Kv_AAC_Dec_Init(a.get(), &bad), -1);
  EXPECT_EQ(std::memcmp(&bad, &before, sizeof bad), 0);
  AacStreamConfig negative = driver_streams::Config(2);
  negative.frameLength = -1024;
  before = negative;
  EXPECT_EQ(Kv_AAC_Dec_Init(a.get(), &negative), -1);
  EXPECT_EQ(std::memcmp(&negative, &before, sizeof negative), 0);
  for (size_t i = 60; i < ex.frames.size(); ++i) {
    const Call got = a.Decode(ex.frames[i]), want = b.Decode(ex.frames[i]);
    ASSERT_EQ(got.result, 0) << i;
    EXPECT_EQ(got.pcm, want.pcm) << i;
  }
}

TEST(PublicCalls, AnAdtsRateChangeIsReportedAndTheStreamGoesOnAfterInit) {
  // The example at 44.1 kHz, then the same frames relabelled 48 kHz: the
  // first 48 kHz frame is a configuration change that consumes nothing; after
  // its header is parsed and Init is called again, the frames decode.
  const auto& ex = LoadExample();
  std::vector<Bytes> frames(ex.frames.begin(), ex.frames.begin() + 10);
  for (size_t i = 0; i < 10; ++i) {
    Bytes f = ex.frames[i];
    // In an ADTS header the third byte holds two profile bits, four bits of sampling index and two
    // further bits. The mask 0xC3 keeps the outer bits and index 3, meaning 48000 Hz, goes into
    // the middle. A byte of 0x50 (index 4, 44100 Hz) becomes 0x4C. The payload is untouched, so
    // the frame remains decodable.
    f[2] = (uint8_t)((f[2] & 0xC3) | (3 << 2));
    frames.push_back(f);
  }
  driver_streams::Decoder d(KV_AAC_DEC_LEVEL_SBR_PS, 2);
  for (size_t i = 0; i < 10; ++i) ASSERT_EQ(d.Decode(frames[i]).result, 0) << i;
  // Frame 10 is the first relabelled one. A length of 0 says that none of it was consumed, and
  // bytes still holds the capacity that was passed in. The loop at the end therefore starts at 10
  // again: the caller must hand over the same frame once more after Init.
  const Call change = d.Decode(frames[10]);
  EXPECT_EQ(change.result, KV_AAC_DEC_CONFIG_CHANGED);
  EXPECT_EQ(change.length, 0);
  EXPECT_EQ(change.bytes, driver_streams::kCapacity);
  AacStreamConfig c{};
  int32_t len = (int32_t)frames[10].size();
  ASSERT_EQ(Kv_AAC_Dec_ParseConfigAndProbe(frames[10].data(), &len, &c, 1, nullptr, 0), 0);
  EXPECT_EQ(c.sampleRate, 48000);
  ASSERT_EQ(Kv_AAC_Dec_Init(d.get(), &c), 0);
  for (size_t i = 10; i < frames.size(); ++i) {
    const Call r = d.Decode(frames[i]);
    EXPECT_EQ(r.result, 0) << i;
    EXPECT_EQ(r.length, (int32_t)frames[i].size()) << i;
  }
}

TEST(PublicCalls, AdtsWithTheFirstHeaderSkippedStillDecodes) {
  // A caller that passes the first unit after the header ParseConfig
  // reported, and the later frames whole, gets every frame decoded.
  const auto& ex = LoadExample();
  driver_streams::Decoder skipped(KV_AAC_DEC_LEVEL_SBR_PS, 2), whole(KV_AAC_DEC_LEVEL_SBR_PS, 2);
  for (size_t i = 0; i < 20; ++i) {
    // Only the first call differs between the two decoders: one gets the bare payload, the other
    // the frame with its header. From the second frame on the inputs are identical, so a
    // difference in PCM there would come from state left by the first call.
    const Call got = skipped.Decode(i == 0 ? ex.payloads[0] : ex.frames[i]);
    const Call want = whole.Decode(ex.frames[i]);
    EXPECT_EQ(got.result, 0) << i;
    EXPECT_EQ(got.pcm, want.pcm) << i;
  }
}

// Stands in for an allocator that has run out of memory: it ignores the size and returns null.
// Pairing it with std::free is harmless because freeing a null pointer does nothing.
void* NoMemory(size_t) { return nullptr; }

TEST(PublicCalls, AFailedProbeAllocationIsReportedAsCreateReportsIt) {
  const auto& ex = LoadExample();
  // The allocator is set without naming an instance, so it would affect later calls in the same
  // process too. The example is loaded before the switch, and the defaults are restored right
  // after the single call under test, before its result is checked.
  Kv_AAC_Dec_SetAllocator(NoMemory, std::free);
  AacStreamConfig c{};
  int32_t len = (int32_t)ex.frames[0].size();
  const int32_t r = Kv_AAC_Dec_ParseConfigAndProbe(ex.frames[0].data(), &len, &c, 1, nullptr, 0);
  Kv_AAC_Dec_SetAllocator(nullptr, nullptr);
  EXPECT_EQ(r, KV_AAC_DEC_NOMEM);
}

}  // namespace
