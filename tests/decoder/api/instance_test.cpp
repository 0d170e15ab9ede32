/*
 * Checks the AAC decoder's instance layer from outside: how big a block Create allocates, where
 * each region lies in it, what Init derives from a stream config, when decoding is refused, and
 * how the byte copy and clear helpers behave. The expected flow is Create, Init, DecodeFrame,
 * Delete; most tests enter it through the Decoder wrapper, which owns one instance. Init both
 * reads and rewrites its AacStreamConfig, so tests inspect the config again after the call. The
 * allocator hooks are shared by later Create calls, so the test that swaps them puts them back.
 * Layout tests work with byte offsets and are skipped when sanitizer gaps lie between the regions.
 */
#include "instance_layer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base_layer.h"

using namespace kvaac;

namespace {

// Counting and failing allocators.
std::vector<size_t> g_requests;
void* CountingAlloc(size_t n) {
  g_requests.push_back(n);
  return std::malloc(n);
}
void* FailingAlloc(size_t) { return nullptr; }

// Owns one instance for the length of a scope. A copy would delete the same block twice, so keep
// it as a plain local. After a failed Create the pointer is null, and Delete answers that with -1,
// which the destructor ignores.
struct Decoder {
  AacDecInstance* d = nullptr;
  explicit Decoder(int32_t level) { EXPECT_EQ(Kv_AAC_Dec_Create(&d, level), 0); }
  ~Decoder() { Kv_AAC_Dec_Delete(d); }
  ptrdiff_t Offset(const void* p) const { return (const uint8_t*)p - (const uint8_t*)d; }
};

TEST(Instance, BlockSizesAreHeadPlusRegions) {
  if (RedzoneBytes() != 0) GTEST_SKIP() << "sanitizer build: poisoned gaps between the regions";
  const int32_t head = HeadBytes();
  EXPECT_EQ(head % 8, 0);
  // With the 32-bit reference head record (2616 bytes) these are 41722,
  // 60786 and 63122 bytes; the regions behind the head are the same on every
  // word size.
  EXPECT_EQ(Kv_AAC_Dec_GetInstanceSize(0) - head, 41722 - 2616);
  EXPECT_EQ(Kv_AAC_Dec_GetInstanceSize(1) - head, 60786 - 2616);
  EXPECT_EQ(Kv_AAC_Dec_GetInstanceSize(2) - head, 63122 - 2616);
  EXPECT_EQ(Kv_AAC_Dec_GetInstanceSize(3), 0);
  EXPECT_EQ(Kv_AAC_Dec_GetInstanceSize(-1), 0);
}

TEST(Instance, HeadRecordKeepsItsSize) {
  // On 32-bit targets the head is the reference's 2616 bytes and the blocks
  // the reference sizes; a 64-bit head is 2696 bytes. Flags added to the head
  // go into padding (drcOff behind the loss counters).
  if (sizeof(void*) == 4) {
    EXPECT_EQ(sizeof(AacDecInstance), 2616u);
    if (RedzoneBytes() == 0) {
      EXPECT_EQ(Kv_AAC_Dec_GetInstanceSize(0), 41722);
      EXPECT_EQ(Kv_AAC_Dec_GetInstanceSize(1), 60786);
      EXPECT_EQ(Kv_AAC_Dec_GetInstanceSize(2), 63122);
    }
  }
  if (sizeof(void*) == 8) {
    EXPECT_EQ(sizeof(AacDecInstance), 2696u);
  }
  // Both checks pin the padding: the flag takes the byte right after LossHistory, and the
  // storedFrame pointer still starts one pointer width after LossCount. A flag that outgrew the
  // padding would move every later field.
  EXPECT_EQ(offsetof(AacDecInstance, drcOff), offsetof(AacDecInstance, LossHistory) + 1);
  EXPECT_EQ(offsetof(AacDecInstance, storedFrame), offsetof(AacDecInstance, LossCount) + sizeof(void*));
}

TEST(Instance, RegionOrder) {
  if (RedzoneBytes() != 0) GTEST_SKIP() << "sanitizer build: poisoned gaps between the regions";
  const int32_t h = HeadBytes();
  {
    Decoder dec(0);
    EXPECT_EQ(dec.Offset(dec.d->ltpHistory), h);
    EXPECT_EQ(dec.Offset(dec.d->reader), h + 8192);
    EXPECT_EQ(dec.Offset(dec.d->work), h + 8192 + 28);
    EXPECT_EQ(dec.Offset(dec.d->storedFrame), h + 8192 + 28 + 21120);
    // The stored frame takes 1536 bytes: 8192 + 28 + 21120 = 29340, and 29340 + 1536 = 30876.
    EXPECT_EQ(dec.Offset(dec.d->overlap), h + 30876);
    EXPECT_EQ(dec.Offset(dec.d->programConfig), h + 30876 + 8192);
    EXPECT_EQ(dec.d->sbrState[0], nullptr);
    EXPECT_EQ(dec.d->sbrState[1], nullptr);
    EXPECT_EQ(dec.d->psState, nullptr);
  }
  for (int level : {1, 2}) {
    Decoder dec(level);
    // With SBR, the space from 30876 holds two 296-byte channel states (up to 31468), then two
    // 2560-byte synthesis states (up to 36588). The overlap buffer therefore moves back and sits
    // between the two SBR channel blocks.
    EXPECT_EQ(dec.Offset(dec.d->sbrState[0]), h + 30876);
    EXPECT_EQ(dec.Offset(dec.d->sbrState[1]), h + 30876 + 296);
    EXPECT_EQ(dec.Offset(SbrQmfSynthesisState(dec.d->sbrState[0])), h + 31468);
    EXPECT_EQ(dec.Offset(SbrQmfSynthesisState(dec.d->sbrState[1])), h + 31468 + 2560);
    EXPECT_EQ(dec.Offset(dec.d->sbrBlock[0]), h + 36588);
    EXPECT_EQ(dec.Offset(dec.d->overlap), h + 36588 + 6676);
    EXPECT_EQ(dec.Offset(dec.d->sbrBlock[1]), h + 43264 + 8192);
    if (level == 1) {
      EXPECT_EQ(dec.Offset(dec.d->programConfig), h + 51456 + 6676);
      EXPECT_EQ(dec.d->psState, nullptr);
    } else {
      // The PS state starts at channel 1's overlap half and runs 2336 bytes
      // past the end of SBR channel 1's block; the ProgramConfig follows it.
      EXPECT_EQ(dec.d->psState, (uint8_t*)dec.d->overlap + 4096);
      EXPECT_EQ(dec.Offset(dec.d->psState) + kPsStateBytes, dec.Offset(dec.d->sbrBlock[1]) + 6676 + 2336);
      EXPECT_EQ(dec.Offset(dec.d->programConfig), dec.Offset(dec.d->sbrBlock[1]) + 9012);
      EXPECT_EQ(dec.Offset(dec.d->programConfig) + 38, Kv_AAC_Dec_GetInstanceSize(2));
      for (int i = 0; i < kPsStateBytes; ++i) ASSERT_EQ(dec.d->psState[i], 0);
    }
    // The 38 bytes of the ProgramConfig end the block at both levels, with no slack behind them.
    EXPECT_EQ(dec.Offset(dec.d->programConfig) + 38, Kv_AAC_Dec_GetInstanceSize(level));
  }
}

TEST(Instance, SanitizerBuildsPoisonTheGapsBetweenRegions) {
  if (RedzoneBytes() == 0) GTEST_SKIP() << "not an AddressSanitizer build";
  // One byte past the work buffer, and one before the LTP history.
  EXPECT_DEATH(
      {
        Decoder dec(2);
        reinterpret_cast<volatile uint8_t*>(dec.d->work)[kWorkBufferBytes] = 1;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        Decoder dec(0);
        reinterpret_cast<volatile uint8_t*>(dec.d->ltpHistory)[-1] = 1;
      },
      "use-after-poison");
}

TEST(Instance, CreateAsksForExactlyTheBlockAndReportsAllocationFailure) {
  // std::free pairs with the malloc inside CountingAlloc. Keep the two matched if either changes.
  Kv_AAC_Dec_SetAllocator(CountingAlloc, std::free);
  for (int level = 0; level <= 2; ++level) {
    g_requests.clear();
    AacDecInstance* d = nullptr;
    ASSERT_EQ(Kv_AAC_Dec_Create(&d, level), 0);
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(g_requests[0], (size_t)Kv_AAC_Dec_GetInstanceSize(level));
    EXPECT_EQ(d->state, 0);
    EXPECT_EQ(Kv_AAC_Dec_Delete(d), 0);
  }
  Kv_AAC_Dec_SetAllocator(FailingAlloc, std::free);
  // A non-null junk value proves that Create itself writes null on failure, rather than leaving
  // the caller's pointer as it was.
  AacDecInstance* d = reinterpret_cast<AacDecInstance*>(0x1);
  EXPECT_EQ(Kv_AAC_Dec_Create(&d, 2), -2);
  EXPECT_EQ(d, nullptr);
  // Null hooks bring back the default allocator. The Decoder objects in later tests depend on
  // this, and it also means the failures below come from the arguments and not from FailingAlloc.
  Kv_AAC_Dec_SetAllocator(nullptr, nullptr);
  EXPECT_EQ(Kv_AAC_Dec_Create(nullptr, 0), -2);
  EXPECT_EQ(Kv_AAC_Dec_Create(&d, 7), -2);
  EXPECT_EQ(Kv_AAC_Dec_Delete(nullptr), -1);
}

// Builds a config that differs from an accepted one only where a test wants it to. Fields not set
// here are zero.
AacStreamConfig Config(int32_t sampleRate, int32_t channels, int32_t sbrMode, int32_t outRate, int32_t singleRate = 0) {
  AacStreamConfig c{};
  c.frameLength = 1024;
  c.sampleRate = sampleRate;
  c.channels = channels;
  c.profile = 1;
  c.sbrMode = sbrMode;
  c.outRate = outRate;
  c.singleRate = singleRate;
  return c;
}

TEST(Init, RateFactorsAndOutputFormat) {
  struct Case {
    int32_t level, sampleRate, channels, sbrMode, outRate, singleRate;
    // outBytes is 1024 * factor * channels * 2 bytes, taken before any rate conversion. At 11025
    // Hz stereo with factor 2 it is 8192, although the converter then delivers fewer samples at
    // 16000 Hz. The returned singleRate is 1 exactly when the factor is 1.
    int32_t factor, ratioIndex, outRateOut, singleRateOut, outBytes;
  } cases[] = {
      {2, 22050, 2, 5, 44100, 0, 2, 0, 44100, 0, 2 * 4096},  // dual-rate SBR
      {2, 22050, 1, 5, 44100, 0, 2, 0, 44100, 0, 4096},
      {2, 32000, 2, 5, 64000, 0, 1, 0, 32000, 1, 4096},      // no dual rate above a 24000 Hz core
      {2, 22050, 2, 5, 22050, 0, 1, 0, 22050, 1, 4096},      // downsampled SBR (outRate = core)
      {2, 22050, 2, 5, 44100, 1, 1, 0, 22050, 1, 4096},      // caller asks for single rate
      {2, 22050, 2, 5, 16000, 0, 1, 3, 16000, 1, 4096},      // 22050 -> 16000 converter
      {2, 11025, 2, 5, 16000, 0, 2, 3, 16000, 0, 8192},      // 22050 SBR output -> 16000
      {2, 64000, 2, 5, 8000, 0, 1, 0, 8000, 1, 4096},        // no conversion; outRate as requested
      {2, 24000, 2, 6, 48000, 0, 2, 0, 48000, 0, 8192},      // PS
      {1, 24000, 1, 5, 48000, 0, 2, 0, 48000, 0, 4096},
      {0, 22050, 2, 5, 44100, 0, 1, 0, 22050, 1, 4096},      // level 0: plain AAC
      {2, 44100, 2, 0, 48000, 0, 1, 0, 44100, 1, 4096},      // no SBR: output at the core rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " rate " << c.sampleRate << " out " << c.outRate);
    Decoder dec(c.level);
    AacStreamConfig cfg = Config(c.sampleRate, c.channels, c.sbrMode, c.outRate, c.singleRate);
    ASSERT_EQ(Kv_AAC_Dec_Init(dec.d, &cfg), 0);
    EXPECT_EQ(cfg.outRate, c.outRateOut);
    EXPECT_EQ(cfg.singleRate, c.singleRateOut);
    EXPECT_EQ(cfg.outBytes, c.outBytes);
    EXPECT_EQ(dec.d->outSamplesPerChannel, 1024 * c.factor);
    EXPECT_EQ(dec.d->sbrEnabled, c.level > 0 && c.sbrMode != 0);
    EXPECT_EQ(dec.d->resampler[0].ratioIndex, c.ratioIndex);
    EXPECT_EQ(dec.d->resampler[1].ratioIndex, c.ratioIndex);
    // Below level 1 the sbrState pointers are null, so they may be read only when SBR is enabled.
    if (dec.d->sbrEnabled) {
      for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(dec.d->sbrState[ch]->rateFactor, c.factor);
        EXPECT_EQ(dec.d->sbrState[ch]->bandLimitCode, c.ratioIndex);
        // The SBR rate is twice the core rate even when the factor is 1 and the output stays at
        // the core rate.
        EXPECT_EQ(dec.d->sbrState[ch]->sampleRate, 2 * c.sampleRate);
        // Three steps down the sampling table double the rate: 22050 Hz has index 7, and 7 - 3 = 4
        // is 44100 Hz. There is no clamping, so the 64000 Hz case (index 2) expects -1.
        EXPECT_EQ(dec.d->sbrState[ch]->rateIndex, FindRateIndex(c.sampleRate) - 3);
      }
    }
  }
}

TEST(Init, ConverterRatioIndexByCoreRate) {
  // {factor, ratio index} for each core sampling index 0..11 (96000 ... 8000 Hz).
  const int expect16k[12][2] = {{1, 8}, {1, 5}, {1, 2}, {1, 7}, {1, 4}, {1, 1},
                                {1, 6}, {1, 3}, {1, 0}, {2, 6}, {2, 3}, {2, 0}};
  // Every core is already at 8000 Hz or more, so the factor stays 1. Equal ratios share an index
  // with the table above: 48000 to 8000 and 96000 to 16000 are both 6:1, index 8. The first three
  // rates exceed 6:1 and get 0, no conversion.
  const int expect8k[12][2] = {{1, 0}, {1, 0}, {1, 0}, {1, 8}, {1, 5}, {1, 2},
                               {1, 7}, {1, 4}, {1, 1}, {1, 6}, {1, 3}, {1, 0}};
  for (int s = 0; s < 12; ++s) {
    for (int which = 0; which < 2; ++which) {
      const int outRate = which == 0 ? 16000 : 8000;
      const int* e = which == 0 ? expect16k[s] : expect8k[s];
      Decoder dec(1);
      AacStreamConfig cfg = Config(SamplingFrequencyTable[s], 2, 5, outRate);
      ASSERT_EQ(Kv_AAC_Dec_Init(dec.d, &cfg), 0);
      EXPECT_EQ(dec.d->outSamplesPerChannel, 1024 * e[0]) << s << " " << outRate;
      EXPECT_EQ(dec.d->resampler[0].ratioIndex, e[1]) << s << " " << outRate;
      EXPECT_EQ(cfg.outRate, outRate);
      EXPECT_EQ(cfg.singleRate, e[0] == 1 ? 1 : 0);
    }
  }
}

TEST(Init, Refusals) {
  Decoder dec(2);
  struct Case {
    int32_t sampleRate, channels, sbrMode, frameLength, profile;
  } bad[] = {{44000, 2, 0, 1024, 1}, {44100, 0, 0, 1024, 1}, {44100, 3, 0, 1024, 1},
             {44100, 2, 0, 960, 1},  {44100, 2, 0, 1024, 2}, {44100, 2, 4, 1024, 1}};
  for (const Case& c : bad) {
    AacStreamConfig cfg = Config(c.sampleRate, c.channels, c.sbrMode, c.sampleRate);
    cfg.frameLength = c.frameLength;
    cfg.profile = c.profile;
    EXPECT_EQ(Kv_AAC_Dec_Init(dec.d, &cfg), -1);
  }
  AacStreamConfig cfg = Config(44100, 2, 0, 44100);
  EXPECT_EQ(Kv_AAC_Dec_Init(nullptr, &cfg), -1);
  EXPECT_EQ(Kv_AAC_Dec_Init(dec.d, nullptr), -1);
}

TEST(Init, ResetsFilterbankStateAndKeepsStreamState) {
  Decoder dec(2);
  AacStreamConfig cfg = Config(48000, 2, 0, 48000);
  cfg.profile = 3;
  // Dirty the state first; a fresh instance could already hold the values checked below, and a
  // missing reset would go unnoticed.
  std::memset(dec.d->overlap, 0x55, kOverlapBytes);
  std::memset(dec.d->ltpHistory, 0x55, kLtpHistoryBytes);
  dec.d->prevWindowShape[0] = dec.d->prevWindowShape[1] = 1;
  dec.d->adtsMode = 1;
  dec.d->LossCount = 3;
  dec.d->resampler[0].pos = 7;
  ASSERT_EQ(Kv_AAC_Dec_Init(dec.d, &cfg), 0);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(dec.d->overlap[i], 0);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(dec.d->ltpHistory[i], 0);
  EXPECT_EQ(dec.d->prevWindowShape[0], 0);
  EXPECT_EQ(dec.d->state, 1);
  EXPECT_EQ(dec.d->learnedSceTag[0], 255);
  EXPECT_EQ(dec.d->learnedSceTag[1], 255);
  // The config's profile is carried into objectType, and 48000 Hz is entry 3 of the sampling
  // table.
  EXPECT_EQ(dec.d->programConfig->objectType, 3);
  EXPECT_EQ(dec.d->sfIndex, 3);
  EXPECT_EQ(dec.d->adtsBlocksLeft, -1);
  // These three survive a second Init, so a reconfiguration in mid-stream keeps the transport
  // mode, the loss count and the converter position.
  EXPECT_EQ(dec.d->adtsMode, 1);
  EXPECT_EQ(dec.d->LossCount, 3);
  EXPECT_EQ(dec.d->resampler[0].pos, 7);
}

TEST(DecodeFrame, ArgumentAndCapacityChecks) {
  Decoder dec(1);
  std::vector<int16_t> pcm(8192);
  const uint8_t au[4] = {0};
  int32_t len = 4, bytes = 16384;
  EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(dec.d, au, &len, pcm.data(), &bytes), -1);  // not configured
  AacStreamConfig cfg = Config(22050, 2, 5, 44100);
  ASSERT_EQ(Kv_AAC_Dec_Init(dec.d, &cfg), 0);
  EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(nullptr, au, &len, pcm.data(), &bytes), -1);
  EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(dec.d, au, nullptr, pcm.data(), &bytes), -1);
  EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(dec.d, au, &len, nullptr, &bytes), -1);
  // 2048 samples per channel x 2 channels x 2 bytes, one byte short.
  bytes = 2048 * 2 * 2 - 1;
  // A full frame needs 8192 bytes. The refusal leaves both the capacity and the input length as
  // the caller set them, so no input counts as consumed.
  EXPECT_EQ(Kv_AAC_Dec_DecodeFrame(dec.d, au, &len, pcm.data(), &bytes), -2002);
  EXPECT_EQ(bytes, 2048 * 2 * 2 - 1);
  EXPECT_EQ(len, 4);
}

TEST(CopyAndClear, SmallLargeAndOverlapping) {
  // Zero and negative lengths must touch nothing: with n = -5 no index satisfies i < n, so every
  // byte keeps its old value.
  for (int n : {0, -5, 1, 100, 3200, 3201, 5000}) {
    std::vector<uint8_t> src(6000), dst(6000, 0xEE);
    // Neighbouring bytes differ by 7 modulo 256, so data copied from a shifted position would not
    // match.
    for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 7 + 1);
    CopyBytes(src.data(), dst.data(), n);
    for (int i = 0; i < 6000; ++i) ASSERT_EQ(dst[i], i < n ? src[i] : 0xEE) << n << " " << i;
    ClearBytes(src.data(), n);
    for (int i = 0; i < 6000; ++i) ASSERT_EQ(src[i], i < n ? 0 : (uint8_t)(i * 7 + 1)) << n << " " << i;
  }
  // An overlapping copy is a forward byte loop, large or small: copying a
  // buffer onto itself one byte further on repeats its first byte.
  for (int n : {100, 4000}) {
    std::vector<uint8_t> b(n + 1);
    for (int i = 0; i <= n; ++i) b[i] = (uint8_t)(i + 1);
    // From 1, 2, 3, 4 the loop writes b[1] = 1, then reads that 1 back for b[2], and so on. A
    // memmove would give 1, 1, 2, 3 instead, so it cannot replace the loop.
    CopyBytes(b.data(), b.data() + 1, n);
    for (int i = 0; i <= n; ++i) ASSERT_EQ(b[i], 1);
  }
}

}  // namespace
