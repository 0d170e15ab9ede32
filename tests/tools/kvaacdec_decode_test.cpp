// kvaacdec decode: WAV and raw output, channel options, lost units, damaged
// and random input, compared with decoding through the library directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../decoder/core/syntax_builder.h"
#include "kvaacdec/kv_aac_dec.h"
#include "kvaacdec_cli.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvaac_test::RunCommand;

using kvaacdec_test::Quote;
// Runs the command line decoder on files written by the tests and compares its PCM with what the
// library produces for the same units in this process. The bundled ADTS example is cut into frames
// once; each test joins, repacks or damages copies of those frames, writes the result and passes
// its path to the tool. The reference takes a list of unit pointers in which nullptr stands for a
// lost unit, so drop options and damaged framing are expressed as plain lists. The runs share
// fixed output names and one stderr file, so they must follow one another, and results are read
// back before the next run.
std::string Tmp(const std::string& name) { return kvaacdec_test::Tmp("decode_" + name); }

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
}

Bytes ReadBytes(const std::string& path) {
  Bytes b;
  EXPECT_TRUE(kvaac_test::ReadFile(path, &b)) << path;
  return b;
}

// The example split into ADTS frames.
struct Example {
  Bytes file;
  // Whole frames with their 7-byte headers, so the raw data block of a frame starts at offset 7.
  std::vector<Bytes> frames;
};
// Loaded on first use and shared by the tests through a const reference; a test that alters a
// frame has to copy it first.
const Example& LoadExample() {
  static const Example e = [] {
    Example x;
    x.file = ReadBytes(std::string(KVAAC_SOURCE_DIR) + "/examples/example_lc_44100_s.aac");
    // Seven bytes must remain to read a header. The walk does not search for sync words, so it
    // needs a file that starts on a frame and has intact length fields.
    for (size_t pos = 0; pos + 7 <= x.file.size();) {
      // The 13-bit frame length is spread over three bytes: the low 2 bits of byte 3, all of byte
      // 4 and the top 3 bits of byte 5. With 0, 0x2E and 0x40 in these places it is 46 * 8 + 2 =
      // 370. It counts the header too, so adding it to pos lands on the next frame.
      const size_t len = ((size_t)(x.file[pos + 3] & 3) << 11) | ((size_t)x.file[pos + 4] << 3) | (x.file[pos + 5] >> 5);
      x.frames.emplace_back(x.file.begin() + (long)pos, x.file.begin() + (long)(pos + len));
      pos += len;
    }
    return x;
  }();
  return e;
}

// PCM bytes (s16le) from decoding raw data blocks or ADTS frames with the
// library: a call per unit (nullptr = lost), then one call without data. A
// lost call before anything was decoded gives a silent frame, as the tool does.
Bytes DecodeWithLibrary(const std::vector<const Bytes*>& units, int channels) {
  // Set for the 44100 Hz example; callers vary the channel count only, so units of another rate
  // need a different configuration.
  AacStreamConfig c{};
  c.frameLength = 1024;
  c.sampleRate = 44100;
  c.channels = channels;
  c.profile = 1;
  c.outRate = 44100;
  AacDecInstance* d = nullptr;
  EXPECT_EQ(Kv_AAC_Dec_Create(&d, 2), 0);
  EXPECT_EQ(Kv_AAC_Dec_Init(d, &c), 0);
  Bytes out;
  std::vector<int16_t> pcm(8192);
  bool decoded = false;
  std::vector<const Bytes*> calls = units;
  // The closing call without data belongs to the expected output. The 131 units of the example
  // make 132 calls, and the tests expect 131 frames of PCM from them.
  calls.push_back(nullptr);
  for (size_t i = 0; i < calls.size(); ++i) {
    const Bytes* u = calls[i];
    // Both values are passed by pointer and set anew for each call. The size goes in as the
    // capacity of pcm, 8192 samples or 16384 bytes, and is read afterwards as the number of bytes
    // produced.
    int32_t len = u ? (int32_t)u->size() : 0, bytes = 16384;
    const int32_t r = Kv_AAC_Dec_DecodeFrame(d, u ? u->data() : nullptr, &len, pcm.data(), &bytes);
    if (r == 0) decoded = true;
    // Only a lost call that fails before the first success becomes silence: 1024 samples of 2
    // bytes per channel, 4096 bytes in stereo. The closing call is left out, otherwise a stream
    // with all units lost would come out one frame too long.
    if (r != 0 && !u && !decoded && i + 1 < calls.size()) {
      out.insert(out.end(), (size_t)2048 * channels, 0);
      continue;
    }
    // PCM is also taken when the call returns -1; after other failures the call adds nothing.
    if (r == 0 || r == -1)
      for (int k = 0; k < bytes / 2; ++k) {
        // Low byte first, whatever the byte order of the host. Going through uint16_t keeps the
        // bit pattern of negative samples: -2 is 0xFFFE and is stored as FE FF.
        out.push_back((uint8_t)((uint16_t)pcm[k] & 0xFF));
        out.push_back((uint8_t)((uint16_t)pcm[k] >> 8));
      }
  }
  Kv_AAC_Dec_Delete(d);
  return out;
}

// The result points into frames, which must outlive it and must not be resized meanwhile. Indices
// in lost that lie past the end match nothing.
std::vector<const Bytes*> Units(const std::vector<Bytes>& frames, const std::set<size_t>& lost = {}) {
  std::vector<const Bytes*> u;
  for (size_t i = 0; i < frames.size(); ++i) u.push_back(lost.count(i) ? nullptr : &frames[i]);
  return u;
}

struct CliRun {
  // The tests expect 0 for success, 1 for an input file that does not exist, 2 for wrong usage and
  // 3 when output was written although units failed.
  int status;
  std::string out, err;
};
// The arguments become part of a shell command line, so callers have to quote paths. Messages go
// through a file of their own because stdout may carry binary PCM, with which they must not mix.
CliRun Decode(const std::string& args) {
  CliRun r;
  const std::string errPath = Tmp("stderr.txt");
  // -y: the tests reuse their output names.
  r.status = RunCommand(std::string(KVAAC_CLI_PATH) + " decode -y " + args + " 2>" + Quote(errPath), &r.out);
  const Bytes e = ReadBytes(errPath);
  r.err.assign(e.begin(), e.end());
  return r;
}

// Little-endian, as WAV stores its fields. The casts come before the shifts because a byte of 0x80
// or more shifted by 24 does not fit a signed int. There is no bounds check: at + 3 must lie
// inside b.
uint32_t U32(const Bytes& b, size_t at) {
  return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}
uint32_t U16(const Bytes& b, size_t at) { return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8); }

// Checks the 44-byte header and that nothing follows the PCM. A failed ASSERT leaves only this
// function, and the calling test goes on.
void ExpectWavHeader(const Bytes& wav, int channels, int rate, size_t dataBytes) {
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data. For the
  // stereo example that is 36 + 536576 = 536612.
  EXPECT_EQ(U32(wav, 4), 36 + dataBytes);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(U32(wav, 16), 16u);
  EXPECT_EQ(U16(wav, 20), 1u);  // PCM
  EXPECT_EQ(U16(wav, 22), (uint32_t)channels);
  EXPECT_EQ(U32(wav, 24), (uint32_t)rate);
  // Bytes per second, 176400 for 44100 Hz stereo; the next field is the size of one sample across
  // all channels, 4 bytes in stereo.
  EXPECT_EQ(U32(wav, 28), (uint32_t)(rate * channels * 2));
  EXPECT_EQ(U16(wav, 32), (uint32_t)(channels * 2));
  EXPECT_EQ(U16(wav, 34), 16u);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(U32(wav, 40), dataBytes);
  EXPECT_EQ(wav.size(), 44 + dataBytes);
}

// Already quoted for the shell, so it fits into command lines but not into a file open call.
const std::string& ExamplePath() {
  static const std::string p = Quote(std::string(KVAAC_SOURCE_DIR) + "/examples/example_lc_44100_s.aac");
  return p;
}

TEST(KvaacdecDecode, ExampleToWavRawAndStdout) {
  const auto& ex = LoadExample();
  ASSERT_EQ(ex.frames.size(), 131u);
  const Bytes want = DecodeWithLibrary(Units(ex.frames), 2);
  ASSERT_EQ(want.size(), 131u * 4096);

  const CliRun wav = Decode(ExamplePath() + " -o " + Quote(Tmp("out.wav")));
  ASSERT_EQ(wav.status, 0) << wav.err;
  EXPECT_EQ(wav.err, "");
  const Bytes w = ReadBytes(Tmp("out.wav"));
  ExpectWavHeader(w, 2, 44100, want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), w.begin() + 44));

  ASSERT_EQ(Decode(ExamplePath() + " -o " + Quote(Tmp("out.raw"))).status, 0);
  EXPECT_EQ(ReadBytes(Tmp("out.raw")), want);

  // Output to stdout has no WAV header, so it must equal the bare PCM.
  const CliRun stdoutRun = Decode(ExamplePath() + " -o -");
  ASSERT_EQ(stdoutRun.status, 0);
  EXPECT_EQ(Bytes(stdoutRun.out.begin(), stdoutRun.out.end()), want);

  // Raw access units with their configuration give the same PCM.
  Bytes au;
  for (const Bytes& f : ex.frames) {
    // The 7 header bytes are dropped and a 4-byte little-endian length takes their place. A frame
    // of 370 bytes gives 363, written as 6B 01 00 00.
    const uint32_t n = (uint32_t)f.size() - 7;
    for (int k = 0; k < 4; ++k) au.push_back((uint8_t)(n >> (8 * k)));
    au.insert(au.end(), f.begin() + 7, f.end());
  }
  WriteFile(Tmp("example.au"), au);
  // Bare units carry no stream parameters. The bits of 1210 are object type 2 (AAC-LC), rate index
  // 4 (44100 Hz) and 2 channels, the same as in the ADTS headers.
  ASSERT_EQ(Decode(Quote(Tmp("example.au")) + " --asc-hex 1210 -o " + Quote(Tmp("au.raw"))).status, 0);
  EXPECT_EQ(ReadBytes(Tmp("au.raw")), want);
}

TEST(KvaacdecDecode, ChannelOptions) {
  const auto& ex = LoadExample();
  for (int channels : {1, 2}) {
    const std::string out = Tmp("ch" + std::to_string(channels) + ".wav");
    const CliRun r = Decode(ExamplePath() + " --channels " + std::to_string(channels) + " -o " + Quote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes want = DecodeWithLibrary(Units(ex.frames), channels);
    // 2048 bytes per channel and frame: 268288 bytes for mono, 536576 for stereo.
    ASSERT_EQ(want.size(), 131u * 2048 * channels);
    const Bytes w = ReadBytes(out);
    ExpectWavHeader(w, channels, 44100, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), w.begin() + 44)) << channels;
  }
}

TEST(KvaacdecDecode, DroppedUnitsAreConcealedAndKeepTheLength) {
  const auto& ex = LoadExample();
  const size_t n = ex.frames.size();
  std::set<size_t> every3, random30;
  // The count starts at the first unit, so every:3 loses the third, sixth and so on, which are the
  // indices 2, 5, 8.
  for (size_t i = 2; i < n; i += 3) every3.insert(i);
  {
    // The tool's random choice: each unit with probability P % (mt19937, SEED).
    std::mt19937 rng(7);
    // The draws must match the tool's exactly: same seed, one draw per unit in stream order, kept
    // units included. The standard does not fix the algorithm of this distribution, so test and
    // tool have to be built with the same standard library.
    std::uniform_real_distribution<double> u(0.0, 100.0);
    for (size_t i = 0; i < n; ++i)
      if (u(rng) < 30) random30.insert(i);
  }
  // The --drop argument and the unit indices it must lose; the indices drive the reference decode.
  struct Case {
    std::string drop;
    std::set<size_t> lost;
  } cases[] = {
      {"5,6,7", {5, 6, 7}},
      {"0,1,130", {0, 1, 130}},  // lost first units give silent frames
      {"every:3", every3},
      {"random:30:7", random30},
      {"random:0:1", {}},
      {"5,6,7,500", {5, 6, 7}},  // indices past the end are ignored
  };
  for (const Case& c : cases) {
    const std::string out = Tmp("drop.raw");
    const CliRun r = Decode(ExamplePath() + " --drop " + c.drop + " -o " + Quote(out));
    ASSERT_EQ(r.status, 0) << c.drop << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.drop;
    const Bytes got = ReadBytes(out);
    EXPECT_EQ(got.size(), n * 4096) << c.drop;
    EXPECT_EQ(got, DecodeWithLibrary(Units(ex.frames, c.lost), 2)) << c.drop;
  }
  // Everything lost: silence of the full length.
  const CliRun all = Decode(ExamplePath() + " --drop every:1 -o " + Quote(Tmp("all.raw")));
  ASSERT_EQ(all.status, 0);
  const Bytes silent = ReadBytes(Tmp("all.raw"));
  EXPECT_EQ(silent.size(), n * 4096);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](uint8_t b) { return b == 0; }));
}

TEST(KvaacdecDecode, SeveralRawDataBlocksPerAdtsFrame) {
  // Frames of two raw data blocks decode like the blocks on their own, also
  // with a lost frame (two lost calls).
  const auto& ex = LoadExample();
  std::vector<Bytes> payloads;
  for (const Bytes& f : ex.frames) payloads.emplace_back(f.begin() + 7, f.end());
  Bytes file;
  // Takes the frames in pairs. Their number, 131, is odd, so the last one has no partner and stays
  // out of the file.
  for (size_t i = 0; i + 1 < payloads.size(); i += 2) {
    Bytes h(ex.frames[i].begin(), ex.frames[i].begin() + 7);
    const size_t len = 7 + payloads[i].size() + payloads[i + 1].size();
    // The first frame's header is reused with a new length, spread over bytes 3 to 5 while their
    // other bits are kept. A length of 740 puts 0 in byte 3, 92 in byte 4 and 4 in the top three
    // bits of byte 5.
    h[3] = (uint8_t)((h[3] & 0xFC) | (len >> 11));
    h[4] = (uint8_t)(len >> 3);
    h[5] = (uint8_t)((h[5] & 0x1F) | ((len & 7) << 5));
    // The low two bits of byte 6 hold the number of raw data blocks minus one, so 1 announces two.
    h[6] = (uint8_t)((h[6] & 0xFC) | 1);
    file.insert(file.end(), h.begin(), h.end());
    file.insert(file.end(), payloads[i].begin(), payloads[i].end());
    file.insert(file.end(), payloads[i + 1].begin(), payloads[i + 1].end());
  }
  payloads.pop_back();  // 130 blocks in 65 frames
  WriteFile(Tmp("two_blocks.aac"), file);
  const CliRun r = Decode(Quote(Tmp("two_blocks.aac")) + " -o " + Quote(Tmp("two_blocks.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(Tmp("two_blocks.raw")), DecodeWithLibrary(Units(payloads), 2));
  const CliRun d = Decode(Quote(Tmp("two_blocks.aac")) + " --drop 10 -o " + Quote(Tmp("two_blocks_drop.raw")));
  ASSERT_EQ(d.status, 0) << d.err;
  // --drop counts ADTS frames, not blocks: losing frame 10 loses blocks 20 and 21.
  EXPECT_EQ(ReadBytes(Tmp("two_blocks_drop.raw")), DecodeWithLibrary(Units(payloads, {20, 21}), 2));
}

TEST(KvaacdecDecode, AFrameAnnouncingMissingBlocksKeepsTheTiming) {
  // A damaged header that announces four raw data blocks in a one-block
  // frame: the block decodes and nothing is concealed in the others' place.
  const auto& ex = LoadExample();
  Bytes file;
  for (size_t i = 0; i < ex.frames.size(); ++i) {
    Bytes f = ex.frames[i];
    // Only the block count changes. The length field stays right, so the next frame is still found
    // where it begins.
    if (i == 20) f[6] = (uint8_t)(f[6] | 3);
    file.insert(file.end(), f.begin(), f.end());
  }
  WriteFile(Tmp("announced.aac"), file);
  const CliRun r = Decode(Quote(Tmp("announced.aac")) + " -o " + Quote(Tmp("announced.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(Tmp("announced.raw")), DecodeWithLibrary(Units(ex.frames), 2));
}

TEST(KvaacdecDecode, GarbageBetweenFramesIsSkipped) {
  const auto& ex = LoadExample();
  Bytes file;
  std::mt19937 rng(3);
  for (size_t i = 0; i < ex.frames.size(); ++i) {
    // Garbage goes in front of frames 5, 15, 25 and so on. Its bytes stay below 0xF0, so none is
    // the 0xFF that starts a sync word and no false header can arise. The loop draws its limit
    // anew on each pass and adds at most 40 bytes.
    if (i % 10 == 5)
      for (int k = 0; k < 1 + (int)(rng() % 40); ++k) file.push_back((uint8_t)(rng() % 0xF0));
    file.insert(file.end(), ex.frames[i].begin(), ex.frames[i].end());
  }
  WriteFile(Tmp("garbage.aac"), file);
  const CliRun r = Decode(Quote(Tmp("garbage.aac")) + " -o " + Quote(Tmp("garbage.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(Tmp("garbage.raw")), DecodeWithLibrary(Units(ex.frames), 2));
}

TEST(KvaacdecDecode, NoDrcIgnoresTheDynamicRangePayloads) {
  // Mono raw units carrying a 10 dB cut: --no-drc decodes them as the same
  // units without payloads.
  syntax::DrcPayload cut;
  cut.progRefLevel = 80;
  cut.gains = {{1, 40}};
  // Writes four equal units, each behind its 4-byte length, and returns the quoted path together
  // with the mono configuration, ready to use as arguments.
  auto write = [](const std::string& name, const std::vector<syntax::DrcPayload>& payloads) {
    Bytes au;
    for (int i = 0; i < 4; ++i) {
      const Bytes unit = syntax::DrcUnit(payloads).Bytes();
      for (int k = 0; k < 4; ++k) au.push_back((uint8_t)(unit.size() >> (8 * k)));
      au.insert(au.end(), unit.begin(), unit.end());
    }
    WriteFile(Tmp(name), au);
    return Quote(Tmp(name)) + " --asc-hex 1208";
  };
  const std::string plainIn = write("plain.au", {}), drcIn = write("drc.au", {cut});
  ASSERT_EQ(Decode(plainIn + " -o " + Quote(Tmp("plain.raw"))).status, 0);
  ASSERT_EQ(Decode(drcIn + " -o " + Quote(Tmp("drc.raw"))).status, 0);
  const CliRun off = Decode(drcIn + " --no-drc -o " + Quote(Tmp("nodrc.raw")));
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.err, "");
  const Bytes plain = ReadBytes(Tmp("plain.raw")), drc = ReadBytes(Tmp("drc.raw"));
  ASSERT_EQ(plain.size(), 4u * 2048);
  EXPECT_EQ(ReadBytes(Tmp("nodrc.raw")), plain);
  // Sum of the squared samples. The cast to int16_t restores the sign: the bytes FE FF count as
  // -2, not 65534.
  auto energy = [](const Bytes& b) {
    double e = 0;
    for (size_t i = 0; i + 1 < b.size(); i += 2) e += std::pow((double)(int16_t)U16(b, i), 2);
    return e;
  };
  // Silence would make the ratio below meaningless.
  ASSERT_GT(energy(plain), 0);
  // A 10 dB cut leaves a tenth of the energy, and 10 * log10(0.1) is -10. This also shows that the
  // payloads take effect without --no-drc, so the equality above is not trivial.
  EXPECT_NEAR(10 * std::log10(energy(drc) / energy(plain)), -10.0, 1.0);
  // The media filter has no settings.
  const CliRun filter = Decode(drcIn + " --via-filter --no-drc -o " + Quote(Tmp("nodrc_filter.raw")));
  EXPECT_EQ(filter.status, 2);
  EXPECT_NE(filter.err.find("no decoder options"), std::string::npos) << filter.err;
}

TEST(KvaacdecDecode, BadUsage) {
  const std::string out = " -o " + Quote(Tmp("usage.raw"));
  const std::string cases[] = {
      ExamplePath() + " -o",                          // -o without a value
      ExamplePath() + out + " --channels 3",
      ExamplePath() + out + " --channels x",
      ExamplePath() + out + " --rate 44100",
      ExamplePath() + out + " --drop",
      ExamplePath() + out + " --drop 1,x",
      ExamplePath() + out + " --drop -1",
      ExamplePath() + out + " --drop every:0",
      ExamplePath() + out + " --drop random:150:1",
      ExamplePath() + out + " --drop random:5",
      ExamplePath() + out + " --drop random:5:x",
      ExamplePath() + out + " --drop random::1",
      ExamplePath() + out + " --drop random:5x:1",
      ExamplePath() + out + " --asc-hex 1210",        // ADTS carries its own configuration
      ExamplePath() + out + " --bogus",
      ExamplePath() + out + " extra",
      Quote(Tmp("example_missing_asc.au")) + out,     // raw units without a configuration
  };
  // The file has to exist and hold one well-formed unit, a length of 3 and three bytes, so that
  // the missing configuration is what gets rejected.
  WriteFile(Tmp("example_missing_asc.au"), {3, 0, 0, 0, 0x21, 0x10, 0x05});
  for (const std::string& args : cases) {
    const CliRun r = Decode(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err, "") << args;
  }
  EXPECT_EQ(Decode(Quote(Tmp("no_such_file.aac")) + out).status, 1);
}

TEST(KvaacdecDecode, DamagedStreamReportsFailuresAndKeepsDecoding) {
  const auto& ex = LoadExample();
  std::mt19937 rng(17);
  Bytes file;
  for (size_t i = 0; i < ex.frames.size(); ++i) {
    Bytes f = ex.frames[i];
    // Hits frames 4, 13, 22 up to 130. Offsets start at 7, so the length fields survive and the
    // tool still finds each frame.
    if (i % 9 == 4)  // flip bits in the raw data block, not in the header
      for (int k = 0; k < 6; ++k) f[7 + rng() % (f.size() - 7)] ^= (uint8_t)(1u << (rng() % 8));
    file.insert(file.end(), f.begin(), f.end());
  }
  WriteFile(Tmp("damaged.aac"), file);
  const CliRun r = Decode(Quote(Tmp("damaged.aac")) + " -o " + Quote(Tmp("damaged.wav")));
  EXPECT_EQ(r.status, 3) << r.err;  // output written, but units failed
  EXPECT_NE(r.err.find("failed to decode"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("damaged.aac"), std::string::npos) << r.err;
  const Bytes w = ReadBytes(Tmp("damaged.wav"));
  // Failed units still take up their time: the output has 4096 bytes for each frame, damaged or
  // not.
  ExpectWavHeader(w, 2, 44100, ex.frames.size() * 4096);
  // With --conceal the damaged units that do not parse are fed as lost.
  const CliRun c = Decode(Quote(Tmp("damaged.aac")) + " --conceal -o " + Quote(Tmp("concealed.raw")));
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.err.find("concealed"), std::string::npos) << c.err;
  EXPECT_EQ(ReadBytes(Tmp("concealed.raw")).size(), ex.frames.size() * 4096);
}

TEST(KvaacdecDecode, RandomInputNeverCrashes) {
  const auto& ex = LoadExample();
  std::mt19937 rng(23);
  const std::string options[] = {"", " --channels 1", " --drop random:20:3", " --conceal", " --channels 2 --drop every:2"};
  // Four kinds of input and five option strings repeat together only after 20 cases, so 36 cases
  // try each pairing at least once.
  for (int i = 0; i < 36; ++i) {
    Bytes b;
    switch (i % 4) {
      case 0:  // random bytes
        b.resize(1 + rng() % 3000);
        for (uint8_t& x : b) x = (uint8_t)rng();
        break;
      case 1:  // a valid first frame, then random bytes
        b = ex.frames[0];
        for (int k = 0; k < 2000; ++k) b.push_back((uint8_t)rng());
        break;
      case 2:  // valid headers around random payloads of the example's sizes
        // Intact headers let the input pass the framing, so the random bytes reach the decoding of
        // the blocks.
        for (size_t f = 0; f < 20; ++f) {
          Bytes fr = ex.frames[f];
          for (size_t k = 7; k < fr.size(); ++k) fr[k] = (uint8_t)rng();
          b.insert(b.end(), fr.begin(), fr.end());
        }
        break;
      default:  // the example with many bit flips anywhere
        b = ex.file;
        for (int k = 0; k < 200; ++k) b[rng() % b.size()] ^= (uint8_t)(1u << (rng() % 8));
        break;
    }
    WriteFile(Tmp("random.bin"), b);
    // Multiples of 8 fall on the purely random inputs, which are then read with a configuration
    // for raw units.
    const std::string asc = i % 8 == 0 ? " --asc-hex 1210" : "";
    const CliRun r = Decode(Quote(Tmp("random.bin")) + asc + options[i % 5] + " -o " + Quote(Tmp("random.raw")));
    // The PCM is not looked at; the run only has to end with one of the tool's own exit codes.
    EXPECT_TRUE(r.status >= 0 && r.status <= 3) << "case " << i << " status " << r.status << "\n"
                                                                  << r.err;
  }
}

}  // namespace
