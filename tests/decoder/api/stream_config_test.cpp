#include "instance_layer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

using namespace kvaac;

namespace {

using kvaac_test::BitWriter;

struct Parsed {
  int32_t result;
  int32_t length;
  AacStreamConfig config;
};

Parsed Parse(const std::vector<uint8_t>& bytes, int32_t headerMode) {
  // Exact-size copy so that the sanitizers see any read outside the input.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes.size() ? bytes.size() : 1]);
  std::copy(bytes.begin(), bytes.end(), buf.get());
  Parsed p{};
  p.length = (int32_t)bytes.size();
  p.result = Kv_AAC_Dec_ParseConfig(buf.get(), &p.length, &p.config, headerMode);
  return p;
}

// GASpecificConfig without extensions.
void PutGa(BitWriter& w) { w.Put(0, 3); }

// A program config element with the given front elements (is_cpe flags).
void PutPce(BitWriter& w, int objectType, int sfIndex, std::vector<int> front, int lfe = 0, int comment = 0) {
  w.Put(0, 4);                  // element_instance_tag
  w.Put(objectType, 2);
  w.Put(sfIndex, 4);
  w.Put((uint32_t)front.size(), 4);
  w.Put(0, 4);                  // side
  w.Put(0, 4);                  // back
  w.Put(lfe, 2);
  w.Put(1, 3);                  // one associated data element
  w.Put(0, 4);                  // cc
  w.Put(0, 1);                  // mono mixdown
  w.Put(1, 1);                  // stereo mixdown present
  w.Put(3, 4);
  w.Put(1, 1);                  // matrix mixdown present
  w.Put(2, 2);
  w.Put(1, 1);
  for (int cpe : front) {
    w.Put(cpe, 1);
    w.Put(5, 4);
  }
  w.Put(7, 4);                  // assoc data tag
  w.Align();
  w.Put(comment, 8);
  for (int i = 0; i < comment; ++i) w.Put('x', 8);
}

std::vector<uint8_t> Asc(int aot, int sfIndex, int channels, int extIndex = -1) {
  BitWriter w;
  w.Put(aot, 5);
  w.Put(sfIndex, 4);
  w.Put(channels, 4);
  if (extIndex >= 0) {
    w.Put(extIndex, 4);
    w.Put(2, 5);
  }
  PutGa(w);
  w.Align();
  return w.Bytes();
}

TEST(AudioSpecificConfig, PlainLc) {
  const Parsed p = Parse({0x12, 0x10}, 0);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.length, 2);
  EXPECT_EQ(p.config.profile, 1);
  EXPECT_EQ(p.config.sampleRate, 44100);
  EXPECT_EQ(p.config.channels, 2);
  EXPECT_EQ(p.config.frameLength, 1024);
  EXPECT_EQ(p.config.sbrMode, 0);
  EXPECT_EQ(p.config.singleRate, 0);
  EXPECT_EQ(p.config.outRate, 44100);
  EXPECT_EQ(p.config.outBytes, 4096);
}

TEST(AudioSpecificConfig, ExplicitBandReplication) {
  struct Case {
    int aot, sfIndex, channels, extIndex;
    int result = 0, sbrMode = 0, singleRate = 0, outRate = 0, outChannels = 0, outBytes = 0;
  } cases[] = {
      {5, 6, 2, 3, 0, 5, 0, 48000, 2, 4 * 1024 * 2},  // dual rate
      {5, 6, 1, 3, 0, 5, 0, 48000, 1, 4 * 1024 * 1},
      {5, 6, 2, 6, 0, 5, 1, 24000, 2, 2 * 1024 * 2},  // extension rate = core rate: single rate
      {5, 6, 2, 5, -1},                               // 32000 is neither 1x nor 2x the core
      {5, 6, 2, 13, -1},                              // invalid extension index
      {29, 6, 1, 3, 0, 6, 0, 48000, 2, 4 * 1024 * 2}, // PS: always two output channels
      {4, 5, 2, -1, 0, 0, 0, 32000, 2, 4096},         // LTP: profile 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "aot " << c.aot << " ext " << c.extIndex);
    const Parsed p = Parse(Asc(c.aot, c.sfIndex, c.channels, c.extIndex), 0);
    ASSERT_EQ(p.result, c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(p.config.sbrMode, c.sbrMode);
    EXPECT_EQ(p.config.singleRate, c.singleRate);
    EXPECT_EQ(p.config.outRate, c.outRate);
    EXPECT_EQ(p.config.channels, c.outChannels);
    EXPECT_EQ(p.config.outBytes, c.outBytes);
    EXPECT_EQ(p.config.profile, c.aot == 4 ? 3 : 1);
  }
}

TEST(AudioSpecificConfig, EscapedRates) {
  for (int rate : {44100, 44000, 0}) {
    BitWriter w;
    w.Put(2, 5);
    w.Put(15, 4);
    w.Put(rate, 24);
    w.Put(1, 4);
    PutGa(w);
    const Parsed p = Parse(w.Bytes(), 0);
    if (rate == 44100) {
      ASSERT_EQ(p.result, 0);
      EXPECT_EQ(p.config.sampleRate, 44100);
    } else {
      EXPECT_EQ(p.result, -1) << rate;
    }
  }
  for (int index = 12; index <= 14; ++index) EXPECT_EQ(Parse(Asc(2, index, 2), 0).result, -1);
}

// The backward-compatible extensions after an AAC-LC core configuration.
std::vector<uint8_t> BackwardCompatible(int coreIndex, int channels, int present, int extIndex, int ps) {
  BitWriter w;
  w.Put(2, 5);
  w.Put(coreIndex, 4);
  w.Put(channels, 4);
  PutGa(w);
  w.Put(0x2B7, 11);
  w.Put(5, 5);
  w.Put(present, 1);
  if (present) {
    w.Put(extIndex, 4);
    if (ps >= 0) {
      w.Put(0x548, 11);
      w.Put(ps, 1);
    }
  }
  w.Align();
  return w.Bytes();
}

TEST(AudioSpecificConfig, SyncExtensions) {
  struct Case {
    int present, extIndex, ps;
    int sbrMode, channels, outRate, outBytes;
  } cases[] = {
      {1, 3, -1, 5, 1, 48000, 4096},  // SBR announced: 24000 Hz core, 48000 Hz output
      {1, 6, -1, 5, 1, 24000, 2048},  // downsampled SBR
      {0, 0, -1, 0, 1, 24000, 2048},  // "SBR absent": plain AAC, no band replication delay
      {1, 3, 1, 6, 2, 48000, 8192},   // parametric stereo announced after the SBR extension
      {1, 3, 0, 5, 1, 48000, 4096},   // psPresentFlag 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "present " << c.present << " ps " << c.ps);
    const Parsed p = Parse(BackwardCompatible(6, 1, c.present, c.extIndex, c.ps), 0);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.config.sbrMode, c.sbrMode);
    EXPECT_EQ(p.config.channels, c.channels);
    EXPECT_EQ(p.config.outRate, c.outRate);
    EXPECT_EQ(p.config.outBytes, c.outBytes);
  }
  // The configuration FFmpeg writes into MP4 files: AAC-LTP, 32000 Hz, stereo, "SBR absent".
  const Parsed ltp = Parse({0x22, 0x90, 0x56, 0xE5, 0x00}, 0);
  ASSERT_EQ(ltp.result, 0);
  EXPECT_EQ(ltp.config.profile, 3);
  EXPECT_EQ(ltp.config.sbrMode, 0);
  EXPECT_EQ(ltp.config.outRate, 32000);
  EXPECT_EQ(ltp.config.outBytes, 4096);
  EXPECT_EQ(ltp.length, 5);

  // A sync extension of the wrong object type, or cut off before its flag, fails.
  BitWriter w;
  w.Put(2, 5), w.Put(6, 4), w.Put(1, 4), PutGa(w), w.Put(0x2B7, 11), w.Put(6, 5), w.Align();
  EXPECT_EQ(Parse(w.Bytes(), 0).result, -1);
  BitWriter cut;
  cut.Put(2, 5), cut.Put(6, 4), cut.Put(1, 4), PutGa(cut), cut.Put(0x2B7, 11), cut.Put(5, 5);
  EXPECT_EQ(Parse(cut.Bytes(), 0).result, -1);
}

TEST(AudioSpecificConfig, UnsupportedObjectTypeIsReportedToTheLogFunction) {
  // The report goes to the caller's log function as one line; nothing is
  // written to standard output (where a caller may be writing PCM).
  std::vector<std::string> lines;
  Kv_AAC_Dec_SetLogFunction(
      [](void* context, const char* line) { static_cast<std::vector<std::string>*>(context)->push_back(line); },
      &lines);
  testing::internal::CaptureStdout();
  const Parsed p = Parse(Asc(1, 4, 2), 0);
  EXPECT_EQ(Parse({0x12, 0x10}, 0).result, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(lines, std::vector<std::string>{"lObjectType = 1 = Failed at Kv_AAC_Dec_sParseRawConfigData"});
  // The default writes the line to standard error.
  Kv_AAC_Dec_SetLogFunction(nullptr, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Parse(Asc(1, 4, 2), 0).result, -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lObjectType = 1 = Failed at Kv_AAC_Dec_sParseRawConfigData\n");
  EXPECT_EQ(lines.size(), 1u);
}

TEST(AudioSpecificConfig, GaSpecificConfigChecks) {
  auto ga = [](int aot, int flags, bool coreDelay) {
    BitWriter w;
    w.Put(aot, 5), w.Put(4, 4), w.Put(2, 4);
    if (aot == 5) w.Put(4, 4), w.Put(2, 5);
    w.Put(flags >> 2, 1);
    w.Put((flags >> 1) & 1, 1);
    if (coreDelay) w.Put(0x3FFF, 14);
    w.Put(flags & 1, 1);
    if (aot == 5 && (flags & 1)) w.Put(1, 1);
    w.Align();
    return w.Bytes();
  };
  EXPECT_EQ(Parse(ga(2, 0b100, false), 0).result, -1);  // 960-sample frames
  EXPECT_EQ(Parse(ga(2, 0b010, true), 0).result, 0);    // core coder delay skipped
  EXPECT_EQ(Parse(ga(2, 0b001, false), 0).result, -1);  // extensionFlag in AAC-LC
  EXPECT_EQ(Parse(ga(5, 0b001, false), 0).result, 0);   // ...accepted with SBR
}

TEST(ProgramConfigElement, ChannelCounts) {
  struct Case {
    std::vector<int> front;
    int lfe, expected;
  } cases[] = {
      {{1}, 0, 2},     // one channel pair
      {{0}, 0, 1},     // one single channel
      {{0, 0}, 0, 2},  // dual mono
      {{1, 0}, 0, -1}, // three channels
      {{1}, 1, -1},    // an LFE element
      {{}, 0, -1},     // no channels
  };
  for (const Case& c : cases) {
    BitWriter w;
    PutPce(w, 1, 4, c.front, c.lfe, 3);
    const std::vector<uint8_t> bytes = w.Bytes();
    BitReader r;
    InitBitReader(&r, bytes.data(), (int32_t)bytes.size());
    ProgramConfig pce{};
    EXPECT_EQ(ParseProgramConfig(&r, 127, &pce), c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(r.consumed, (int32_t)bytes.size() * 8);  // comment skipped
      EXPECT_EQ(pce.objectType, 1);
      EXPECT_EQ(pce.stereoMixdownElementNumber, 3);
      EXPECT_EQ(pce.matrixMixdownIdx, 2);
      EXPECT_EQ(pce.assocDataElementTagSelect[0], 7);
    }
  }
}

TEST(ProgramConfigElement, IndexChecksAndBounds) {
  BitWriter w;
  PutPce(w, 1, 4, {1});
  const std::vector<uint8_t> bytes = w.Bytes();
  for (int expected : {4, 127, 3, 12}) {
    BitReader r;
    InitBitReader(&r, bytes.data(), (int32_t)bytes.size());
    ProgramConfig pce{};
    EXPECT_EQ(ParseProgramConfig(&r, expected, &pce), (expected == 4 || expected == 127) ? 2 : -1);
  }
  BitWriter main;
  PutPce(main, 0, 4, {1});
  BitReader r;
  InitBitReader(&r, main.Bytes().data(), (int32_t)main.Bytes().size());
  ProgramConfig pce{};
  EXPECT_EQ(ParseProgramConfig(&r, 127, &pce), -1);

  // A comment that claims more bytes than the input holds is refused.
  BitWriter longComment;
  PutPce(longComment, 1, 4, {1}, 0, 0);
  std::vector<uint8_t> truncated = longComment.Bytes();
  ASSERT_GE(truncated.size(), 2u);
  truncated[truncated.size() - 1] = 200;
  InitBitReader(&r, truncated.data(), (int32_t)truncated.size());
  EXPECT_EQ(ParseProgramConfig(&r, 127, &pce), -1);
}

TEST(AudioSpecificConfig, ProgramConfigForChannelConfigurationZero) {
  BitWriter w;
  w.Put(2, 5), w.Put(3, 4), w.Put(0, 4);
  PutGa(w);
  PutPce(w, 1, 3, {0});
  const Parsed p = Parse(w.Bytes(), 0);
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.config.channels, 1);
  EXPECT_EQ(p.config.sampleRate, 48000);
  EXPECT_EQ(p.config.outBytes, 2048);
  EXPECT_EQ(p.length, (int32_t)w.Bytes().size());
}

std::vector<uint8_t> Adts(int layer, int profile, int sfIndex, int channels, bool crc, int blocks, int payload) {
  BitWriter w;
  w.Put(0xFFF, 12);
  w.Put(0, 1);            // ID
  w.Put(layer, 2);
  w.Put(crc ? 0 : 1, 1);  // protection_absent
  w.Put(profile, 2);
  w.Put(sfIndex, 4);
  w.Put(0, 1);
  w.Put(channels, 3);
  w.Put(0, 4);
  w.Put((crc ? 9 : 7) + payload, 13);
  w.Put(0x7FF, 11);
  w.Put(blocks, 2);
  if (crc) w.Put(0xBEEF, 16);
  for (int i = 0; i < payload; ++i) w.Put(0xA5, 8);
  return w.Bytes();
}

TEST(HeaderMode, Adts) {
  struct Case {
    int layer, profile, sfIndex, channels;
    bool crc;
    int payload, result, length, outBytes;
  } cases[] = {
      {0, 1, 4, 2, false, 4, 0, 7, 4096},
      {0, 1, 11, 1, true, 4, 0, 9, 2048},
      {0, 3, 3, 2, false, 4, 0, 7, 4096},   // LTP
      {0, 0, 4, 2, false, 4, -1, 7, 2048},  // Main profile
      {1, 1, 4, 2, false, 4, -1, 7, 2048},  // layer 1
      {0, 1, 12, 2, false, 4, -1, 7, 0},    // invalid sampling index
      {0, 1, 4, 0, false, 1, 0, 7, 2048},   // channel configuration 0 without payload: header length... see below
      {0, 1, 4, 2, false, 0, 0, 7, 4096},   // a 7-byte header alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "profile " << c.profile << " layer " << c.layer << " sf " << c.sfIndex
                                    << " ch " << c.channels);
    std::vector<uint8_t> bytes = Adts(c.layer, c.profile, c.sfIndex, c.channels, c.crc, 0, c.payload);
    if (c.channels == 0) bytes.resize(8);  // header plus one byte
    Parsed p = Parse(bytes, 1);
    if (c.channels == 0) {
      // With bytes after the header the first-frame probe decides (and fails
      // on a byte that is no raw data block).
      EXPECT_EQ(p.result, -1);
      continue;
    }
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.length, c.length);
    if (c.outBytes) {
      EXPECT_EQ(p.config.outBytes, c.outBytes);
    }
    if (c.result == 0) {
      EXPECT_EQ(p.config.channels, c.channels);
      EXPECT_EQ(p.config.sampleRate, SamplingFrequencyTable[c.sfIndex]);
      EXPECT_EQ(p.config.outRate, p.config.sampleRate);
      EXPECT_EQ(p.config.profile, c.profile);
      EXPECT_EQ(p.config.sbrMode, 0);
    }
  }
  // Channel configuration 0 and no unit behind the header: the channel count
  // stays unknown (0), the result is 0 and *length the header's bytes; a
  // header cut short is no configuration, and *length never exceeds what was
  // given.
  struct Short {
    bool crc;
    size_t size;
    int result, length;
  } shorts[] = {{false, 7, 0, 7}, {true, 9, 0, 9}, {true, 8, -1, 8}, {true, 7, -1, 7}, {false, 6, -1, 0}};
  for (const Short& c : shorts) {
    SCOPED_TRACE(testing::Message() << "crc " << c.crc << " size " << c.size);
    std::vector<uint8_t> bytes = Adts(0, 1, 4, 0, c.crc, 0, 0);
    bytes.resize(c.size);
    const Parsed p = Parse(bytes, 1);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.length, c.length);
    if (c.result == 0) {
      EXPECT_EQ(p.config.channels, 0);
      EXPECT_EQ(p.config.sampleRate, 44100);
    }
  }
}

TEST(HeaderMode, AdtsHeaderFields) {
  const std::vector<uint8_t> bytes = Adts(0, 1, 7, 2, true, 1, 3);
  BitReader r;
  InitBitReader(&r, bytes.data(), (int32_t)bytes.size());
  EXPECT_EQ(GetBits(&r, 12), 0xFFFu);
  AdtsHeader h;
  ParseAdtsHeader(&r, &h);
  EXPECT_EQ(h.protectionAbsent, 0);
  EXPECT_EQ(h.profile, 1);
  EXPECT_EQ(h.samplingFrequencyIndex, 7);
  EXPECT_EQ(h.channelConfiguration, 2);
  EXPECT_EQ(h.aacFrameLength, 12);
  EXPECT_EQ(h.adtsBufferFullness, 0x7FF);
  EXPECT_EQ(h.numberOfRawDataBlocksInFrame, 1);
  EXPECT_EQ(r.consumed, 72);  // CRC word skipped
}

// The frame-header step of the decode call: the program configuration a
// header implies, alignment, and the refusal of configurations above 2.
TEST(HeaderMode, AdtsFrameHeaderSetsTheElementLayout) {
  struct Case {
    int channels;
    bool crc;
    int result, frontElements, frontIsCpe;
  };
  const Case cases[] = {{0, false, 0, 9, 9}, {1, true, 0, 1, 0}, {2, false, 0, 1, 1}, {3, false, -1, 9, 9},
                        {7, true, -1, 9, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    const std::vector<uint8_t> bytes = Adts(0, 3, 4, c.channels, c.crc, 2, 1);
    BitReader r;
    InitBitReader(&r, bytes.data(), (int32_t)bytes.size());
    ProgramConfig pce{};
    pce.numFrontChannelElements = pce.frontElementIsCpe[0] = 9;  // kept for configuration 0
    AdtsHeader h;
    EXPECT_EQ(ReadAdtsFrameHeader(&r, &h, &pce), c.result);
    EXPECT_EQ(pce.objectType, 3);
    EXPECT_EQ(h.samplingFrequencyIndex, 4);
    EXPECT_EQ(h.numberOfRawDataBlocksInFrame, 2);
    EXPECT_EQ(pce.numFrontChannelElements, c.frontElements);
    EXPECT_EQ(pce.frontElementIsCpe[0], c.frontIsCpe);
    if (c.result == 0) {
      EXPECT_EQ(r.consumed, c.crc ? 72 : 56);
    }
  }
}

TEST(HeaderMode, SyncwordSearchStopsAtTheFirstSyncwordOrTheEnd) {
  const std::vector<uint8_t> bytes = {0x12, 0xFF, 0xEF, 0xFF, 0xF1, 0x00};
  BitReader r;
  InitBitReader(&r, bytes.data(), (int32_t)bytes.size());
  ASSERT_TRUE(SeekAdtsSyncword(&r));
  EXPECT_EQ(r.bytePos, 3);
  SkipBits(&r, 8);
  EXPECT_FALSE(SeekAdtsSyncword(&r));
  EXPECT_EQ(r.bytePos, (int32_t)bytes.size());
}

std::vector<uint8_t> Adif(bool copyright, int bitstreamType, int numPce, std::vector<int> front, int sfIndex) {
  BitWriter w;
  w.Put(0x41444946, 32);
  w.Put(copyright, 1);
  if (copyright) w.Put(0x11111111, 32), w.Put(0x22222222, 32), w.Put(0x33, 8);
  w.Put(0, 1), w.Put(0, 1);
  w.Put(bitstreamType, 1);
  w.Put(128000, 23);
  w.Put(numPce, 4);
  if (bitstreamType == 0) w.Put(0xABCDE, 20);
  PutPce(w, 1, sfIndex, front, 0, 2);
  return w.Bytes();
}

TEST(HeaderMode, Adif) {
  struct Case {
    bool copyright;
    int bitstreamType, numPce;
    std::vector<int> front;
    int result, channels;
  } cases[] = {
      {false, 0, 0, {1}, 0, 2},
      {true, 1, 0, {0}, 0, 1},
      {true, 0, 1, {1}, -1, 0},   // two program config elements
      {false, 0, 0, {1, 1}, -1, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Adif(c.copyright, c.bitstreamType, c.numPce, c.front, 3);
    Parsed p = Parse(bytes, 1);
    EXPECT_EQ(p.result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(p.config.channels, c.channels);
      EXPECT_EQ(p.config.sampleRate, 48000);
      EXPECT_EQ(p.config.outRate, 48000);
      EXPECT_EQ(p.config.profile, 1);
      EXPECT_EQ(p.config.outBytes, c.channels * 2048);
      EXPECT_EQ(p.length, (int32_t)bytes.size());
    }
  }
}

TEST(HeaderMode, RejectsOtherHeadersAndMissingArguments) {
  EXPECT_EQ(Parse({0x12, 0x10, 0, 0, 0, 0, 0, 0}, 1).result, -1);
  AacStreamConfig c{};
  int32_t len = 2;
  const uint8_t asc[] = {0x12, 0x10};
  EXPECT_EQ(Kv_AAC_Dec_ParseConfig(nullptr, &len, &c, 0), -1);
  EXPECT_EQ(Kv_AAC_Dec_ParseConfig(asc, nullptr, &c, 0), -1);
  EXPECT_EQ(Kv_AAC_Dec_ParseConfig(asc, &len, nullptr, 0), -1);
}

TEST(ConfigParsers, RandomInputNeverReadsOutside) {
  std::mt19937 rng(99);
  testing::internal::CaptureStdout();  // unsupported object types print
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> bytes(1 + rng() % 24);
    for (auto& b : bytes) b = (uint8_t)rng();
    // Bias toward the interesting prefixes.
    if (i % 4 == 1) bytes[0] = (uint8_t)((bytes[0] & 0x07) | (2 << 3));
    if (i % 4 == 2 && bytes.size() >= 2) bytes[0] = 0xFF, bytes[1] |= 0xF0;
    Parse(bytes, i & 1);
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
