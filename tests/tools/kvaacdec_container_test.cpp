// kvaacdec on containers: gapless length and alignment (the project's M4A
// fixture and the encoder-made M4A files of the shared corpus), the same
// units from MPEG-TS, and damaged, truncated and unsupported containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "kvaacdec_cli.h"
#include "pcm_compare.h"

namespace {

using namespace kvaacdec_test;

constexpr size_t kSourceFrames = 12345;   // gapless_source.wav, per channel
constexpr size_t kDurationTs = 12348;     // ffprobe's duration_ts of gapless_lc_22050_s.m4a
constexpr size_t kFixtureUnits = 14;

std::map<std::string, std::string> InfoKeys(const std::string& args) {
  const CliRun r = Cli("info " + args);
  EXPECT_EQ(r.status, 0) << args << ": " << r.err;
  std::map<std::string, std::string> keys;
  std::istringstream is(r.out);
  for (std::string line; std::getline(is, line);)
    if (line.find('=') != std::string::npos) keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  return keys;
}

#define REQUIRE_CONTAINERS() \
  if (!HaveContainers()) GTEST_SKIP() << "kvaacdec built without libavformat"

TEST(KvaacdecContainer, GaplessM4aHasTheDeclaredLengthAndLinesUp) {
  REQUIRE_CONTAINERS();
  const CliRun r = Cli("decode -y " + Quote(Fixture("gapless_lc_22050_s.m4a")) + " -o " + Quote(Tmp("gapless.wav")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Wav got = ReadWav(Tmp("gapless.wav")), src = ReadWav(Fixture("gapless_source.wav"));
  ASSERT_TRUE(got.ok && src.ok);
  ASSERT_EQ(src.frames(), kSourceFrames);
  EXPECT_EQ(got.channels, 2);
  EXPECT_EQ(got.rate, 22050);
  // The length ffprobe reports (the edit list's length, rounded to the
  // movie's milliseconds), within one sample; it starts with the source.
  EXPECT_LE(std::max(got.frames(), kDurationTs) - std::min(got.frames(), kDurationTs), 1u);
  const kvaac_test::PcmFigures f = kvaac_test::ComparePcm(got.samples, src.samples, 2, kSourceFrames * 2, 1024, 256);
  EXPECT_EQ(f.lag, 0);
  EXPECT_GT(f.snrDb, 10.0);

  // --no-gapless keeps every decoded sample: the gapless output is a window of it.
  const CliRun all = Cli("decode -y --no-gapless " + Quote(Fixture("gapless_lc_22050_s.m4a")) + " -o " + Quote(Tmp("all.wav")));
  ASSERT_EQ(all.status, 0) << all.err;
  const Wav full = ReadWav(Tmp("all.wav"));
  ASSERT_EQ(full.frames(), kFixtureUnits * 1024);
  ASSERT_GE(full.samples.size(), (1024 + got.frames()) * 2);
  EXPECT_TRUE(std::equal(got.samples.begin(), got.samples.end(), full.samples.begin() + 1024 * 2));

  const auto keys = InfoKeys(Quote(Fixture("gapless_lc_22050_s.m4a")));
  EXPECT_EQ(keys.at("container"), "mp4");
  EXPECT_EQ(keys.at("transport"), "raw");
  EXPECT_EQ(keys.at("gapless"), "edit list");
  EXPECT_EQ(keys.at("encoderDelay"), "1024");
  EXPECT_EQ(keys.at("padding"), std::to_string(kFixtureUnits * 1024 - 1024 - kDurationTs));
  EXPECT_EQ(keys.at("accessUnits"), std::to_string(kFixtureUnits));
  EXPECT_EQ(keys.at("duration"), "0.560");
  EXPECT_NEAR(std::stod(keys.at("bitrate")), 66000, 3000);
}

TEST(KvaacdecContainer, TransportStreamGivesTheSameUnits) {
  REQUIRE_CONTAINERS();
  // ADTS frames in MPEG-TS: no gapless information, every sample kept; the
  // same PCM as the M4A's units without trimming and as the ADTS file.
  const CliRun ts = Cli("decode -y " + Quote(Fixture("adts_in_lc_22050_s.ts")) + " -o " + Quote(Tmp("ts.raw")));
  ASSERT_EQ(ts.status, 0) << ts.err;
  ASSERT_EQ(Cli("decode -y --no-gapless " + Quote(Fixture("gapless_lc_22050_s.m4a")) + " -o " + Quote(Tmp("m4a.raw"))).status, 0);
  ASSERT_EQ(Cli("decode -y " + Quote(Fixture("lc_22050_s.aac")) + " -o " + Quote(Tmp("adts.raw"))).status, 0);
  const Bytes t = ReadBytes(Tmp("ts.raw"));
  EXPECT_EQ(t.size(), kFixtureUnits * 4096);
  EXPECT_EQ(t, ReadBytes(Tmp("m4a.raw")));
  EXPECT_EQ(t, ReadBytes(Tmp("adts.raw")));
  const auto keys = InfoKeys(Quote(Fixture("adts_in_lc_22050_s.ts")));
  EXPECT_EQ(keys.at("container"), "mpegts");
  EXPECT_EQ(keys.at("transport"), "adts");
  EXPECT_EQ(keys.at("gapless"), "none");
  EXPECT_EQ(keys.count("encoderDelay"), 0u);
}

// The corpus' encoder-made M4A files: exactly the source's length, lined up.
TEST(KvaacdecContainer, EncoderMadeM4aFilesAreGapless) {
  REQUIRE_CONTAINERS();
  const std::string corpus = kvaac_test::ConformanceDir();
  if (corpus.empty() || !kvaac_test::FileExists(corpus + "/containers/c01.source.wav"))
    GTEST_SKIP() << "conformance containers not found (set KVAAC_CONFORMANCE_DIR)";
  const std::string dir = corpus + "/containers/";
  struct Case {
    std::string file, source;
    size_t length;      // what we output, per channel
    size_t slack;       // more than the source's length that the container cannot tell apart
    std::string gapless;
    int start;          // samples dropped at the start (container delay + band-replication delay)
  } cases[] = {
      {"c01_lc_44100_s.m4a", "c01.source.wav", 137741, 0, "iTunSMPB", 2048},
      {"c02_he_48000_s.m4a", "c02.source.wav", 143380, 0, "iTunSMPB", 2 * 2048 + 961},
      // The edit list counts 67290 core-rate samples: 134580 at the output
      // rate, one more than the odd source length it was made from.
      {"c03_hev2_44100.m4a", "c03.source.wav", 134580, 1, "edit list", 2 * 3072 + 961},
      {"c04_lc_32000_m.m4a", "c04.source.wav", 86985, 0, "edit list", 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const CliRun r = Cli("decode -y " + Quote(dir + c.file) + " -o " + Quote(Tmp("corpus.wav")));
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav got = ReadWav(Tmp("corpus.wav")), src = ReadWav(dir + c.source);
    ASSERT_TRUE(got.ok && src.ok);
    EXPECT_EQ(got.channels, src.channels);
    EXPECT_EQ(got.rate, src.rate);
    EXPECT_EQ(got.frames(), c.length);
    EXPECT_EQ(src.frames() + c.slack, c.length);
    const size_t n = std::min(got.frames(), src.frames()) * (size_t)src.channels;
    EXPECT_EQ(kvaac_test::ComparePcm(got.samples, src.samples, src.channels, n, 1024, 256).lag, 0);
    const auto keys = InfoKeys(Quote(dir + c.file));
    EXPECT_EQ(keys.at("gapless"), c.gapless);
    EXPECT_EQ(keys.at("encoderDelay"), std::to_string(c.start));
  }
}

// Replaces the first occurrence of `from` in b by `to` (same size).
bool Patch(Bytes* b, const Bytes& from, const Bytes& to) {
  auto it = std::search(b->begin(), b->end(), from.begin(), from.end());
  if (it == b->end()) return false;
  std::copy(to.begin(), to.end(), it);
  return true;
}

TEST(KvaacdecContainer, DamagedTruncatedAndUnsupportedContainers) {
  REQUIRE_CONTAINERS();
  const Bytes m4a = ReadBytes(Fixture("gapless_lc_22050_s.m4a"));
  ASSERT_FALSE(m4a.empty());
  // The AudioSpecificConfig in the decoder-specific descriptor: AAC-LC,
  // 22050 Hz, stereo, then the sync extension that says "no band replication".
  const Bytes asc = {0x05, 0x80, 0x80, 0x80, 0x05, 0x13, 0x90};
  auto patched = [&](uint8_t b0, uint8_t b1) {
    Bytes b = m4a;
    EXPECT_TRUE(Patch(&b, asc, {0x05, 0x80, 0x80, 0x80, 0x05, b0, b1}));
    return b;
  };
  // The media data (mdat) starts at 36 in this file and the index (moov) follows it.
  Bytes flipped = m4a;
  for (size_t i = 1500; i < 1800; i += 37) flipped[i] ^= 0x5A;  // inside two or three units
  struct Case {
    std::string name;
    Bytes bytes;
    std::vector<int> statuses;  // accepted exit statuses
    std::string message;        // in the one-line error ("" none)
    bool output;                // the decodable part is written
  } cases[] = {
      {"main.m4a", patched(0x0B, 0x90), {1}, "AAC Main (audio object type 1) is not supported", false},
      {"ssr.m4a", patched(0x1B, 0x90), {1}, "AAC SSR (audio object type 3) is not supported", false},
      {"ld.m4a", patched(0xBB, 0x90), {1}, "AAC-LD (audio object type 23) is not supported", false},
      {"usac.m4a", patched(0xF9, 0x43), {1}, "USAC", false},
      {"surround.m4a", patched(0x13, 0xB0), {1}, "6 channels (only mono and stereo", false},
      {"rate.m4a", patched(0x17, 0x10), {1}, "cannot configure the decoder", false},  // sampling index 14
      {"cut_in_media.m4a", Bytes(m4a.begin(), m4a.begin() + 3000), {1}, "damaged or truncated MP4", false},
      {"cut_in_index.m4a", Bytes(m4a.begin(), m4a.end() - 400), {1, 3}, "", false},
      {"flipped.m4a", flipped, {3}, "failed to decode", true},
      {"tiny.m4a", Bytes(m4a.begin(), m4a.begin() + 40), {1}, "damaged or truncated MP4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Tmp(c.name), c.bytes);
    std::remove(Tmp("bad.wav").c_str());
    const CliRun r = Cli("decode " + Quote(Tmp(c.name)) + " -o " + Quote(Tmp("bad.wav")));
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), r.status), c.statuses.end()) << r.status << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (r.status != 0) {
      EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;  // names the file
    }
    const Wav w = ReadWav(Tmp("bad.wav"));
    if (c.output) {
      EXPECT_GT(w.frames(), kDurationTs / 2);
    }
    if (r.status == 1) {
      EXPECT_FALSE(kvaac_test::FileExists(Tmp("bad.wav")));
    }
    // info reads them as carefully.
    const CliRun i = Cli("info " + Quote(Tmp(c.name)));
    EXPECT_TRUE(i.status == 0 || i.status == 1 || i.status == 3) << i.status;
  }
  // A container without AAC, a track that does not exist or is not AAC, --track on ADTS.
  struct Usage {
    std::string args;
    int status;
    std::string message;
  } usage[] = {
      {Quote(Fixture("not_aac.mka")), 1, "the audio is PCM_S16LE, not AAC (stream 0)"},
      {Quote(Fixture("gapless_lc_22050_s.m4a")) + " --track 3", 1, "no track 3 (the file has 1 stream"},
      {Quote(Fixture("not_aac.mka")) + " --track 0", 1, "track 0 is PCM_S16LE audio, not AAC"},
      {Quote(Example()) + " --track 0", 2, "--track is for containers"},
      {Quote(Fixture("gapless_lc_22050_s.m4a")) + " --asc-hex 1210", 2, "carries its own configuration"},
  };
  for (const Usage& u : usage) {
    const CliRun r = Cli("decode -y " + u.args + " -o " + Quote(Tmp("track.wav")));
    EXPECT_EQ(r.status, u.status) << u.args << ": " << r.err;
    EXPECT_NE(r.err.find(u.message), std::string::npos) << u.args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // A track from standard input is refused with a reason.
  const CliRun piped = Cli("decode - -o " + Quote(Tmp("piped.wav")) + " < " + Quote(Fixture("gapless_lc_22050_s.m4a")));
  EXPECT_EQ(piped.status, 1);
  EXPECT_NE(piped.err.find("cannot be read from standard input"), std::string::npos) << piped.err;
}

TEST(KvaacdecContainer, BuildWithoutLibavformatSaysSo) {
  if (HaveContainers()) GTEST_SKIP() << "kvaacdec reads containers";
  std::string help;
  kvaac_test::RunCommand(std::string(KVAAC_CLI_PATH) + " --help", &help);
  EXPECT_NE(help.find("built without libavformat"), std::string::npos);
  const CliRun r = Cli("decode -y " + Quote(Fixture("gapless_lc_22050_s.m4a")) + " -o " + Quote(Tmp("none.wav")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("MP4 container: this build reads ADTS, ADIF and raw access units only (built without libavformat)"),
            std::string::npos)
      << r.err;
}

}  // namespace
