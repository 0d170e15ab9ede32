// kvaacdec decode --via-filter against kvaacdec decode on raw access units.
//
// The filter path reproduces the library path byte for byte except for what
// the filter does by design: it never makes the final call without data
// that outputs the last pending access unit, so its output is the library
// path's output without the PCM of the last unit. (Its first output sample
// holds nine units' PCM because the fresh decoder's first call writes
// nothing; the library path's first call writes nothing too, so the bytes
// line up from the start.)
#include <fstream>

#include "filter_fixtures.h"

namespace {

using namespace filter_test;
using kvaac_test::RunCommand;

std::string Quote(const std::string& s) { return "'" + s + "'"; }
std::string Tmp(const std::string& name) { return testing::TempDir() + "/kvaac_filter_e2e_" + name; }

struct CliRun {
  int status;
  std::string err;
};
CliRun Cli(const std::string& args) {
  const std::string errPath = Tmp("stderr.txt");
  std::string out;
  CliRun r;
  r.status = RunCommand(std::string(KVAAC_CLI_PATH) + " " + args + " -y 2>" + Quote(errPath), &out);  // -y: outputs are reused
  Bytes e;
  kvaac_test::ReadFile(errPath, &e);
  r.err.assign(e.begin(), e.end());
  return r;
}

struct Wav {
  uint32_t channels = 0, rate = 0;
  Bytes data;
};
Wav ReadWav(const std::string& path) {
  Wav w;
  Bytes b;
  EXPECT_TRUE(kvaac_test::ReadFile(path, &b)) << path;
  if (b.size() < 44) {
    ADD_FAILURE() << path << ": no WAV header";
    return w;
  }
  w.channels = (uint32_t)b[22] | (uint32_t)b[23] << 8;
  w.rate = (uint32_t)b[24] | (uint32_t)b[25] << 8 | (uint32_t)b[26] << 16 | (uint32_t)b[27] << 24;
  w.data.assign(b.begin() + 44, b.end());
  return w;
}

// Decodes `au` with `ascFile` both ways (and with --two-block when asked)
// and compares.
void ExpectFilterPathMatches(const std::string& au, const std::string& ascFile, size_t units, bool twoBlockToo,
                             const std::string& what) {
  const std::string in = Quote(au) + " --asc " + Quote(ascFile);
  const CliRun lib = Cli("decode " + in + " -o " + Quote(Tmp("lib.wav")));
  ASSERT_EQ(lib.status, 0) << what << ": " << lib.err;
  // A unit failing in the library path would be a dropped sample in the
  // filter path; the corpus decodes cleanly.
  ASSERT_EQ(lib.err, "") << what;
  const Wav ref = ReadWav(Tmp("lib.wav"));
  ASSERT_EQ(ref.data.size() % units, 0u) << what;
  const size_t perUnit = ref.data.size() / units;

  std::vector<std::string> variants = {"--via-filter"};
  if (twoBlockToo) variants.push_back("--via-filter --two-block");
  for (const std::string& v : variants) {
    const CliRun flt = Cli("decode " + in + " " + v + " -o " + Quote(Tmp("flt.wav")));
    ASSERT_EQ(flt.status, 0) << what << " " << v << ": " << flt.err;
    EXPECT_EQ(flt.err, "") << what << " " << v;
    const Wav got = ReadWav(Tmp("flt.wav"));
    EXPECT_EQ(got.channels, ref.channels) << what << " " << v;
    EXPECT_EQ(got.rate, ref.rate) << what << " " << v;
    ASSERT_EQ(got.data.size(), ref.data.size() - perUnit) << what << " " << v;
    EXPECT_TRUE(std::equal(got.data.begin(), got.data.end(), ref.data.begin())) << what << " " << v;
  }
}

TEST(ViaFilter, ExampleStreamMatchesTheLibraryPath) {
  // The bundled example as raw access units, each behind its 4-byte size.
  Bytes au;
  for (const Bytes& u : ExampleUnits()) {
    for (int k = 0; k < 4; ++k) au.push_back((uint8_t)(u.size() >> (8 * k)));
    au.insert(au.end(), u.begin(), u.end());
  }
  std::ofstream(Tmp("example.au"), std::ios::binary).write((const char*)au.data(), (std::streamsize)au.size());
  std::ofstream(Tmp("example.asc"), std::ios::binary).write((const char*)kExampleAsc.data(), 2);
  ExpectFilterPathMatches(Tmp("example.au"), Tmp("example.asc"), ExampleUnits().size(), true, "example");

  // Raw output too.
  ASSERT_EQ(Cli("decode " + Quote(Tmp("example.au")) + " --asc-hex 1210 --via-filter -o " + Quote(Tmp("flt.raw")))
                .status,
            0);
  Bytes raw;
  ASSERT_TRUE(kvaac_test::ReadFile(Tmp("flt.raw"), &raw));
  EXPECT_EQ(raw.size(), 130u * 4096);
}

TEST(ViaFilter, ConformanceRawStreamsMatchTheLibraryPath) {
  const std::string dir = kvaac_test::ConformanceDir();
  if (dir.empty()) GTEST_SKIP() << "conformance corpus not found";
  int streams = 0;
  for (const kvaac_test::ManifestRow& row : kvaac_test::ReadManifest(dir)) {
    if (row.at("transport") != "raw") continue;
    const size_t units = (size_t)std::stoul(row.at("access_units"));
    // Every configuration variant: the encoder's, and for band-replication
    // streams the implicit, backward-compatible and hierarchical ones.
    std::string list = row.at("asc_files");
    bool first = true;
    for (size_t start = 0; start < list.size();) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      const std::string asc = list.substr(start, comma - start);
      start = comma + 1;
      ExpectFilterPathMatches(dir + "/" + row.at("file"), dir + "/" + asc, units, first, row.at("id") + " " + asc);
      first = false;
    }
    ++streams;
  }
  EXPECT_GE(streams, 1);
}

TEST(ViaFilter, OptionChecks) {
  const std::string example = Quote(std::string(KVAAC_SOURCE_DIR) + "/examples/example_lc_44100_s.aac");
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"decode " + example + " --two-block -o " + Quote(Tmp("x.wav")), 2},            // needs --via-filter
      {"decode " + example + " --via-filter -o " + Quote(Tmp("x.wav")), 2},           // ADTS: not raw units
      {"decode " + example + " --via-filter --channels 1 -o " + Quote(Tmp("x.wav")), 2},  // no decoder options
      {"decode " + example + " --via-filter --drop 3 -o " + Quote(Tmp("x.wav")), 2},
  };
  for (const Case& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err, "") << c.args;
  }
}

}  // namespace
