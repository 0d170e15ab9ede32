// kvaacdec info: usage handling, robustness and the conformance corpus.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "kvaacdec_cli.h"
#include "test_support.h"

namespace {

using kvaac_test::RunCommand;

// Runs the tool's info command and checks its exit status and the key=value lines it prints. Info
// splits stdout into a map, and the tests look up single keys or compare the text as a whole. The
// inputs go from the bundled example through wrong arguments and damaged bytes to the conformance
// corpus, where the expected values are worked out from each manifest row. The corpus test is
// skipped when no corpus directory is found.
struct CliRun {
  int status;
  std::map<std::string, std::string> keys;
  std::string out;
};

// Error messages are discarded here; a test that needs them calls RunCommand itself. The arguments
// go through the shell, so paths must be quoted.
CliRun Info(const std::string& args) {
  CliRun r;
  r.status = RunCommand(std::string(KVAAC_CLI_PATH) + " info " + args + " 2>/dev/null", &r.out);
  std::istringstream is(r.out);
  std::string line;
  while (std::getline(is, line)) {
    const size_t eq = line.find('=');
    // Splits at the first '=', so a value may contain more of them. Lines without one are passed
    // over, and a repeated key keeps its last value.
    if (eq != std::string::npos) r.keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return r;
}

// The shell takes everything between single quotes literally, so s must not contain a single quote
// itself.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

TEST(KvaacdecInfo, BundledExample) {
  const CliRun r = Info(Quote(std::string(KVAAC_SOURCE_DIR) + "/examples/example_lc_44100_s.aac"));
  ASSERT_EQ(r.status, 0) << r.out;
  // The whole text is compared, so a new, missing or reordered key fails here. The duration
  // follows from the units: 131 * 1024 / 44100 = 3.042 seconds.
  EXPECT_EQ(r.out,
            "transport=adts\ncontainer=adts\nprofile=1\nsampleRate=44100\nchannels=2\nsbrMode=0\nsingleRate=1\n"
            "outRate=44100\noutBytes=4096\nframeLength=1024\ninit.outRate=44100\ninit.singleRate=1\ninit.outBytes=4096\n"
            "duration=3.042\naccessUnits=131\nbitrate=97274\n");
}

TEST(KvaacdecInfo, UsageAndStreamErrors) {
  const std::string tmp = kvaacdec_test::TmpDir();
  const std::string example = Quote(std::string(KVAAC_SOURCE_DIR) + "/examples/example_lc_44100_s.aac");
  // A raw access-unit file: one unit, a silent single channel element.
  const std::string raw = tmp + "/kvaac_one.au";
  // The size is given explicitly because the data contains zero bytes. The first four are the
  // little-endian length 4, the other four the unit.
  std::ofstream(raw, std::ios::binary).write("\x04\x00\x00\x00\x01\x00\x00\x07", 8);
  // Status 2 stands for a command line that is wrong in itself, 1 for a stream or file that cannot
  // be used.
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"", 2},
      {example + " --bogus", 2},
      {example + " extra", 2},
      {example + " --asc", 2},
      {example + " --asc-hex 1210", 2},         // ADTS carries its own configuration
      {Quote(raw), 2},                          // raw without a configuration
      {Quote(raw) + " --asc-hex 12 --asc x", 2},
      {Quote(raw) + " --asc-hex 1G10", 2},
      {Quote(raw) + " --asc-hex 1210", 0},
      {Quote(raw) + " --asc-hex 0a10", 1},      // object type 1 (AAC Main)
      {Quote(raw) + " --asc " + Quote(tmp + "/missing.asc"), 1},
      {Quote(tmp + "/missing.aac"), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Info(c.args).status, c.status) << c.args;
  std::string out;
  EXPECT_EQ(RunCommand(std::string(KVAAC_CLI_PATH) + " 2>&1", &out), 2);
  EXPECT_NE(out.find("--help"), std::string::npos) << out;
  EXPECT_EQ(RunCommand(std::string(KVAAC_CLI_PATH) + " frobnicate x 2>/dev/null", &out), 2);
  // The error names the file and the problem on one line.
  EXPECT_EQ(RunCommand(std::string(KVAAC_CLI_PATH) + " info " + Quote(raw) + " --asc-hex 0a10 2>&1 >/dev/null", &out), 1);
  // In that command stderr is sent to the captured output before stdout is discarded, so out holds
  // the error text alone; the reverse order would discard both.
  EXPECT_NE(out.find("kvaac_one.au"), std::string::npos) << out;
}

TEST(KvaacdecInfo, DamagedFilesNeverCrash) {
  const std::string tmp = kvaacdec_test::TmpDir();
  std::vector<uint8_t> example;
  ASSERT_TRUE(kvaac_test::ReadFile(std::string(KVAAC_SOURCE_DIR) + "/examples/example_lc_44100_s.aac", &example));
  std::mt19937 rng(5);
  for (int i = 0; i < 40; ++i) {
    // A prefix of 1 to 600 bytes, never empty, so that the modulo below has a divisor.
    std::vector<uint8_t> bytes(example.begin(), example.begin() + std::min<size_t>(example.size(), 1 + rng() % 600));
    // Odd cases keep the example's start with up to 8 flipped bits; even cases keep only its
    // length and are random throughout.
    if (i % 2) {
      for (int k = 0; k < 8; ++k) bytes[rng() % bytes.size()] ^= (uint8_t)(1u << (rng() % 8));
    } else {
      for (auto& b : bytes) b = (uint8_t)rng();
    }
    const std::string path = tmp + "/kvaac_damaged.bin";
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    const CliRun r = Info(Quote(path) + (i % 3 == 0 ? " --asc-hex 1210" : ""));
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << "status " << r.status << " at case " << i;
  }
}

// Every stream of the corpus: the configuration must match its manifest row.
TEST(KvaacdecInfo, ConformanceManifest) {
  const std::string dir = kvaac_test::ConformanceDir();
  if (dir.empty()) GTEST_SKIP() << "conformance corpus not found (set KVAAC_CONFORMANCE_DIR)";
  const auto rows = kvaac_test::ReadManifest(dir);
  ASSERT_FALSE(rows.empty());
  int checked = 0;
  for (const auto& row : rows) {
    const std::string id = row.at("id"), transport = row.at("transport"), kind = row.at("object_type");
    std::vector<std::string> inputs;  // argument strings for `info`
    const std::string file = Quote(dir + "/" + row.at("file"));
    std::vector<std::string> ascs;
    std::istringstream is(row.at("asc_files"));
    // A comma-separated list in which "-" means that the stream has no configuration file.
    for (std::string a; std::getline(is, a, ',');)
      if (a != "-") ascs.push_back(a);
    if (transport == "raw") {
      // Raw units cannot be read without a configuration, so each listed one makes a run of its
      // own.
      for (const auto& a : ascs) inputs.push_back(file + " --asc " + Quote(dir + "/" + a));
    } else if (transport == "adif") {
      // The ADIF file is checked as it is, then the same stream as raw units with each of its
      // configurations.
      inputs.push_back(file);
      const std::string au = dir + "/streams/" + id + ".au";
      for (const auto& a : ascs) inputs.push_back(Quote(au) + " --asc " + Quote(dir + "/" + a));
    } else {
      inputs.push_back(file);
    }
    for (const auto& args : inputs) {
      SCOPED_TRACE(id + ": " + args);
      const CliRun r = Info(args);
      // Stops here on failure, since the lookups below throw when a key is absent.
      ASSERT_EQ(r.status, 0) << r.out;
      // Band replication and parametric stereo are found by the first-frame
      // probe when the configuration does not announce them. Downsampled SBR
      // with an implicit configuration cannot be told from dual rate; the
      // decoder then runs dual rate on cores up to 24000 Hz only.
      const bool implicit = args.find(".implicit.asc") != std::string::npos;
      const bool sbr = kind == "he" || kind == "hev2";
      const bool downsampled = row.at("output_rate") == row.at("core_rate");
      EXPECT_EQ(r.keys.at("sampleRate"), row.at("core_rate"));
      // The profile is that of the core, so streams with band replication report 1 like plain
      // AAC-LC.
      EXPECT_EQ(r.keys.at("profile"), kind == "ltp" ? "3" : "1");
      EXPECT_EQ(r.keys.at("frameLength"), "1024");
      EXPECT_EQ(r.keys.at("sbrMode"), kind == "hev2" ? "6" : (kind == "he" ? "5" : "0"));
      // Parametric stereo makes two output channels from a mono core, so the core's channel count
      // does not apply.
      const std::string channels = kind == "hev2" ? "2" : row.at("core_channels");
      EXPECT_EQ(r.keys.at("channels"), channels);
      int outRate = std::stoi(row.at("output_rate"));
      int perAu = std::stoi(row.at("samples_per_au"));
      int initRate = outRate;
      if (sbr && downsampled && implicit) {
        // With a 22050 Hz core, probe and decoder both report 44100 and a unit gives twice the
        // samples. With a 44100 Hz core the probe says 88200, but the initialised decoder stays at
        // 44100 with the manifest's sample count.
        outRate *= 2;  // what the probe reports
        if (std::stoi(row.at("core_rate")) <= 24000) {
          initRate *= 2;
          perAu *= 2;
        }
      }
      EXPECT_EQ(r.keys.at("outRate"), std::to_string(outRate));
      EXPECT_EQ(r.keys.at("init.outRate"), std::to_string(initRate));
      // Samples per channel times 2 bytes times channels: 2048 samples in stereo make 8192 bytes.
      EXPECT_EQ(r.keys.at("init.outBytes"), std::to_string(perAu * 2 * std::stoi(channels)));
      ++checked;
    }
  }
  std::printf("configurations checked: %d streams, %d inputs\n", (int)rows.size(), checked);
}

}  // namespace
