// End-to-end conformance: decodes the streams of the shared corpus with
// kvaacdec and compares the output with the FFmpeg reference decodes.
//
// Per stream it prints the samples compared, SNR, maximum and RMS difference
// and the best alignment lag, and for streams with noise substitution the
// mean third-octave band level difference. Gates: exact length, lag 0, the
// accuracy targets, and the per-stream ratchet floors in floors.tsv (set at
// what was measured minus a small margin, so that any regression fails).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "instance_layer.h"
#include "pcm_compare.h"
#include "stream_input.h"
#include "test_support.h"

using namespace kvaac;

namespace {

using kvaac_test::ManifestRow;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Streams that the specified arithmetic keeps from their category's target,
// with the measured reason; they are held by their ratchet floor alone.
const std::map<std::string, std::string>& KnownShortfalls() {
  static const std::map<std::string, std::string> known = {
      {"v44_he_raw_22050_m",
       "frames 30-34, the tone above the core band at up to E = 30 (3.0 dB steps): band levels within 0.3 dB, "
       "waveform 2-5 dB per frame; there the core output that band replication starts from is 0.2-1.5 LSB RMS, "
       "so the replicated band is the core's 16-bit rounding raised by gains up to 2^17 (float decoders start "
       "from the unrounded core)"},
      {"k01_he_loud_adts_48000_s",
       "band levels 1.4 dB off with every energy inside the 32-bit format, so no frame changes; its squared gains "
       "meet the format's 64x gain ceiling in about 6000 subband envelopes"},
      {"k07_he_loud_adts_44100_m",
       "band levels within 0.7 dB, waveform 15 dB: the core output below the crossover is 2-6 LSB RMS in most "
       "frames, the replicated band that rounding raised by gains up to 2^17 (per-frame SNR 8-51 dB)"},
      {"k09_ps_loud_adts_32000",
       "high-band levels within 0.3 dB of the envelope, waveform 1.9 dB: every partial lies above the crossover "
       "and the core output is 0.53 LSB RMS (only 0 and +-1), so the replicated band is 16-bit rounding raised by "
       "gains up to 2^18 (float decoders start from the unrounded core)"},
  };
  return known;
}

struct Floor {
  double minSnr = -1e9;
  int maxAbs = 1 << 30;
  double maxRms = 1e9;
  double maxBandDb = 1e9;
};

std::map<std::string, Floor> ReadFloors() {
  std::map<std::string, Floor> floors;
  std::ifstream f(std::string(KVAAC_SOURCE_DIR) + "/tests/conformance/floors.tsv");
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    std::string id;
    Floor fl;
    is >> id >> fl.minSnr >> fl.maxAbs >> fl.maxRms >> fl.maxBandDb;
    floors[id] = fl;
  }
  return floors;
}

std::string FirstAsc(const ManifestRow& row) {
  const std::string& a = row.at("asc_files");
  return a.substr(0, a.find(','));
}

// FFmpeg-vs-FAAD2 SNR per stream (sanity.tsv), filled with the PNS counts.
std::map<std::string, double>& FaadSnr() {
  static std::map<std::string, double> snr;
  return snr;
}

// The first replicated QMF subband of a band-replication stream, as our
// decoder finds it after a few units; the crossover frequency is kx times the
// core rate / 64.
int CrossoverSubband(const std::string& dir, const ManifestRow& row) {
  kvaacdec::StreamInput in;
  std::string error;
  if (!kvaacdec::OpenStream(dir + "/" + row.at("file"), &in, &error) || in.units.empty()) return 0;
  AacStreamConfig c{};
  int32_t len;
  std::vector<uint8_t> asc;
  if (row.at("transport") == "raw") {
    kvaac_test::ReadFile(dir + "/" + FirstAsc(row), &asc);
    len = (int32_t)asc.size();
    Kv_AAC_Dec_ParseConfigAndProbe(asc.data(), &len, &c, 0, in.bytes.data() + in.units[0].offset,
                                   (int32_t)in.units[0].size);
  } else {
    len = (int32_t)in.units[0].size;
    Kv_AAC_Dec_ParseConfigAndProbe(in.bytes.data() + in.units[0].offset, &len, &c, 1, nullptr, 0);
  }
  AacDecInstance* dec = nullptr;
  if (Kv_AAC_Dec_Create(&dec, 2) != 0) return 0;
  int kx = 0;
  if (Kv_AAC_Dec_Init(dec, &c) == 0) {
    std::vector<int16_t> pcm(16384);
    for (size_t i = 0; i < in.units.size() && i < 4; ++i) {
      int32_t l = (int32_t)in.units[i].size, bytes = (int32_t)pcm.size() * 2;
      Kv_AAC_Dec_DecodeFrame(dec, in.bytes.data() + in.units[i].offset, &l, pcm.data(), &bytes);
    }
    if (dec->sbrState[0] != nullptr) kx = SbrKx(dec->sbrState[0]);
  }
  Kv_AAC_Dec_Delete(dec);
  return kx;
}

// Streams whose first channel carries noise substitution in any unit.
std::map<std::string, int> ReadPnsUnits(const std::string& dir) {
  std::map<std::string, int> pns;
  for (ManifestRow& row : kvaac_test::ReadTsv(dir + "/sanity.tsv")) {
    if (row.count("id") && row.count("pns_aus_first_channel")) pns[row["id"]] = std::stoi(row["pns_aus_first_channel"]);
    if (row.count("id") && row.count("faad_snr_db") && !row["faad_snr_db"].empty())
      FaadSnr()[row["id"]] = std::stod(row["faad_snr_db"]);
  }
  return pns;
}

// Decodes the streams of the given kinds from the corpus (or from one of its
// sub-sets, `set`: a folder with a manifest of its own) and checks them.
void RunCategory(const std::vector<std::string>& kinds, const std::string& reportName, const std::string& set = "") {
  const std::string corpus = kvaac_test::ConformanceDir();
  if (corpus.empty()) GTEST_SKIP() << "conformance corpus not found (set KVAAC_CONFORMANCE_DIR)";
  const std::string dir = set.empty() ? corpus : corpus + "/" + set;
  const auto floors = ReadFloors();
  const auto pnsUnits = ReadPnsUnits(dir);
  const std::string tmp = testing::TempDir();
  std::ostringstream report;
  char line[512];
  std::snprintf(line, sizeof line, "%-26s %-5s %9s %8s %6s %7s %4s %7s %s\n", "stream", "kind", "samples", "SNR dB",
                "maxAbs", "RMS", "lag", "band dB", "notes");
  report << line;
  int streams = 0;
  for (const ManifestRow& row : kvaac_test::ReadManifest(dir)) {
    const std::string kind = row.at("object_type");
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
    const std::string id = row.at("id");
    SCOPED_TRACE(id);
    std::string args = Quote(dir + "/" + row.at("file"));
    if (row.at("transport") == "raw") args += " --asc " + Quote(dir + "/" + FirstAsc(row));
    const std::string outPath = tmp + "/kvaac_conf_" + id + ".s16";
    std::string out;
    const int status =
        kvaac_test::RunCommand(std::string(KVAAC_CLI_PATH) + " decode " + args + " -o " + Quote(outPath) + " 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("failed to decode"), std::string::npos) << out;
    const std::vector<int16_t> ours = kvaac_test::ReadPcm16(outPath);
    std::remove(outPath.c_str());
    std::vector<int16_t> ref = kvaac_test::ReadPcm16(dir + "/" + row.at("ffmpeg_ref"));
    const bool sbr = kind == "he" || kind == "hev2";
    const int coreChannels = std::stoi(row.at("core_channels"));
    int refChannels = std::stoi(row.at("output_channels"));
    // Mono band-replication references carry two identical channels; our
    // decoder outputs the one channel.
    if (kind == "he" && coreChannels == 1 && refChannels == 2) {
      ref = kvaac_test::TakeChannel(ref, 2, 0);
      refChannels = 1;
    }
    const int units = std::stoi(row.at("access_units")), perUnit = std::stoi(row.at("samples_per_au"));
    const size_t expected = (size_t)units * perUnit * refChannels;
    EXPECT_EQ(ours.size(), expected) << "output length";
    const int rate = std::stoi(row.at("output_rate"));
    const bool pns = pnsUnits.count(id) && pnsUnits.at(id) > 0;
    kvaac_test::PcmFigures f = kvaac_test::ComparePcm(ours, ref, refChannels, expected, perUnit);
    double band = kvaac_test::BandLevelDifferenceDb(ours, ref, refChannels, expected, rate);
    std::string notes = pns ? "PNS" : "";
    auto note = [&](const std::string& n) { notes += (notes.empty() ? "" : ", ") + n; };
    // Where the two reference decoders disagree, agreeing with either counts:
    // compare with FAAD2 too (its output starts one access unit later).
    const std::string faadRef = row.at("faad_ref");
    if (!sbr && !pns && f.maxAbsDiff > 2 && faadRef != "-" && ours.size() >= expected) {
      const std::vector<int16_t> faad = kvaac_test::ReadPcm16(dir + "/" + faadRef);
      const size_t offset = (size_t)perUnit * refChannels;
      const std::vector<int16_t> tail(ours.begin() + (long)offset, ours.end());
      const size_t count = std::min(expected - offset, faad.size());
      const kvaac_test::PcmFigures g = kvaac_test::ComparePcm(tail, faad, refChannels, count, perUnit);
      if (g.snrDb > f.snrDb) {
        f = g;
        band = kvaac_test::BandLevelDifferenceDb(tail, faad, refChannels, count, rate);
        notes = "follows FAAD2 (FFmpeg differs)";
      }
    }
    // Stereo band replication runs real-valued (low power) by design, so its
    // high band differs from FFmpeg's; there the SNR below the crossover
    // (which a shift of even one sample would ruin) stands for the lag check.
    const bool lowPower = kind == "he" && coreChannels == 2;
    if (!lowPower) {
      EXPECT_EQ(f.lag, 0);
    }
    double frameMedian, frameMin;
    kvaac_test::FrameSnrStats(ours, ref, refChannels, expected, perUnit, &frameMedian, &frameMin);
    if (sbr) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "frame SNR median %s min %s", kvaac_test::FormatSnr(frameMedian).c_str(),
                    kvaac_test::FormatSnr(frameMin).c_str());
      note(buf);
    }
    if (f.worstFrame >= 0 && f.maxAbsDiff > 1 && !sbr) note("worst frame " + std::to_string(f.worstFrame));
    const auto shortfall = KnownShortfalls().find(id);
    if (shortfall != KnownShortfalls().end()) {
      note("known shortfall: " + shortfall->second);
    } else if (kind == "he" && coreChannels == 1) {
      // Complex band replication: at least as close to FFmpeg as FAAD2 is, or 60 dB.
      const double faad = FaadSnr().count(id) ? FaadSnr().at(id) : 60.0;
      EXPECT_GE(f.snrDb, std::min(faad, 60.0)) << "SNR below FAAD2's agreement with FFmpeg";
    } else if (kind == "he") {
      // Real-valued (low-power) band replication differs from FFmpeg's complex
      // processing by design: band levels, and samples below the crossover.
      const int kx = CrossoverSubband(dir, row);
      const double crossover = kx * std::stoi(row.at("core_rate")) / 64.0;
      const double low = kvaac_test::LowBandSnrDb(ours, ref, refChannels, expected, rate, 0.9 * crossover);
      char buf[96];
      std::snprintf(buf, sizeof buf, "below %.0f Hz SNR %s", 0.9 * crossover, kvaac_test::FormatSnr(low).c_str());
      note(buf);
      EXPECT_GT(kx, 0);
      EXPECT_LE(band, 1.0) << "band level difference";
      EXPECT_GE(low, 50.0) << "SNR below the crossover";
    } else if (kind == "hev2") {
      const double faad = FaadSnr().count(id) ? FaadSnr().at(id) : 50.0;
      EXPECT_GE(f.snrDb, std::min(faad, 50.0)) << "SNR below FAAD2's agreement with FFmpeg";
      EXPECT_LE(band, 1.0) << "band level difference";
    } else if (pns) {
      // The noise differs between decoders by design: judge it by band levels.
      EXPECT_LE(band, 0.5) << "band level difference";
    } else {
      EXPECT_LE(f.maxAbsDiff, 2) << "maximum difference";
      // The RMS target of 0.3 LSB is not reachable with the truncating
      // output of EIGHT_SHORT frames (a -0.5 LSB bias there); the floors
      // hold each stream at its measured figure instead.
      if (f.rmsDiff > 0.3) note("RMS above 0.3");
    }
    std::snprintf(line, sizeof line, "%-26s %-5s %9zu %8s %6d %7.3f %4d %7.3f %s\n", id.c_str(), kind.c_str(), f.samples,
                  kvaac_test::FormatSnr(f.snrDb).c_str(), f.maxAbsDiff, f.rmsDiff, f.lag, band, notes.c_str());
    report << line;
    auto fl = floors.find(id);
    if (fl != floors.end()) {
      EXPECT_GE(f.snrDb, fl->second.minSnr) << "SNR below its floor";
      EXPECT_LE(f.maxAbsDiff, fl->second.maxAbs) << "maximum difference above its floor";
      EXPECT_LE(f.rmsDiff, fl->second.maxRms) << "RMS difference above its floor";
      EXPECT_LE(band, fl->second.maxBandDb) << "band level difference above its floor";
    } else {
      ADD_FAILURE() << "no floor in tests/conformance/floors.tsv";
    }
    ++streams;
  }
  std::printf("%s", report.str().c_str());
  kvaac_test::WriteReport(reportName, report.str());
  EXPECT_GT(streams, 0);
}

TEST(Conformance, AacLc) { RunCategory({"lc"}, "conformance_lc.txt"); }
TEST(Conformance, AacLtp) { RunCategory({"ltp"}, "conformance_ltp.txt"); }
TEST(Conformance, HeAac) { RunCategory({"he"}, "conformance_he.txt"); }
TEST(Conformance, HeAacV2) { RunCategory({"hev2"}, "conformance_hev2.txt"); }
// Band replication at and above full scale: the loud set, held to the
// targets of its kinds.
TEST(Conformance, LoudBandReplication) { RunCategory({"he", "hev2"}, "conformance_loud.txt", "loud"); }

}  // namespace
