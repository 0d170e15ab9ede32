// Damaged streams: a burst of damaged access units in the middle of each
// conformance stream (bit flips at three rates, truncation, random bytes,
// lost, dropped and swapped units, ADTS garbage between frames), decoded
// through the public API. Damaged units may fail or decode to anything, but
// every good unit after the burst must decode, every call must keep putting
// out whole frames, nothing may be allocated, and the output must return to
// the undamaged decode within a bounded number of units.
//
// Recovery is counted from the first intact unit after the burst: 0 means its
// frame is already bit-identical to the undamaged decode. "exact" is the
// number of units until every later frame is bit-identical, "close" until
// every later frame is within 2 LSB or 40 dB of it (band replication and
// parametric stereo carry smoothed and delta-coded state across frames, so
// their bit-exact return waits for that state to be refreshed).
//
// One stream per (object type, transport, core channels) by default; set
// KVAAC_DAMAGE_STREAMS=all for the whole corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "corpus_stream.h"
#include "pcm_compare.h"

namespace {

using corpus_stream::Bytes;
using corpus_stream::Decoded;
using corpus_stream::Stream;
using corpus_stream::Unit;

enum class Damage { kFlip, kTruncate, kRandomSameSize, kRandomAnySize, kLost, kDrop, kSwap, kGarbageBefore, kGarbageInStream };

struct Case {
  const char* name;
  Damage damage;
  double rate;  // bit flip probability
  int seeds;
  bool adtsOnly;
};

const Case kCases[] = {
    {"flip 1e-3", Damage::kFlip, 1e-3, 3, false},
    {"flip 1e-2", Damage::kFlip, 1e-2, 3, false},
    {"flip 1e-1", Damage::kFlip, 1e-1, 2, false},
    {"truncated", Damage::kTruncate, 0, 3, false},
    {"random, same size", Damage::kRandomSameSize, 0, 2, false},
    {"random, any size", Damage::kRandomAnySize, 0, 2, false},
    {"lost", Damage::kLost, 0, 1, false},
    {"dropped", Damage::kDrop, 0, 1, false},
    {"swapped", Damage::kSwap, 0, 1, false},
    {"garbage before frame", Damage::kGarbageBefore, 0, 2, true},
    {"garbage in ADTS stream", Damage::kGarbageInStream, 0, 2, true},
};

constexpr size_t kBurst = 4;  // damaged units per case

// The units the decoder is given for one damage case; the burst covers units
// [start, start + kBurst).
std::vector<Unit> Apply(const Stream& s, const Case& c, uint32_t seed, size_t start) {
  std::mt19937 rng(seed);
  const size_t n = s.units.size(), end = std::min(n, start + kBurst);
  auto randomBytes = [&](size_t size, bool noSync) {
    Bytes b(size);
    for (uint8_t& x : b) {
      x = (uint8_t)rng();
      if (noSync && x == 0xFF) x = 0x5A;
    }
    return b;
  };
  std::vector<Unit> out;
  if (c.damage == Damage::kGarbageInStream) {
    // Random bytes (syncwords included) between the burst's frames, split
    // again as kvaacdec splits an ADTS file.
    Bytes file;
    for (size_t i = 0; i < n; ++i) {
      if (i >= start && i < end) {
        const Bytes g = randomBytes(1 + rng() % 400, false);
        file.insert(file.end(), g.begin(), g.end());
      }
      file.insert(file.end(), s.units[i].begin(), s.units[i].end());
    }
    std::vector<kvaacdec::AccessUnit> split;
    size_t skipped = 0;
    kvaacdec::SplitAdts(file, &split, &skipped);
    for (const kvaacdec::AccessUnit& u : split)
      out.push_back({Bytes(file.begin() + (long)u.offset, file.begin() + (long)(u.offset + u.size)), false});
    return out;
  }
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (size_t i = 0; i < n; ++i) {
    Bytes b = s.units[i];
    if (i < start || i >= end) {
      out.push_back({b, false});
      continue;
    }
    switch (c.damage) {
      case Damage::kFlip:
        for (size_t bit = 0; bit < b.size() * 8; ++bit)
          if (uniform(rng) < c.rate) b[bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
        break;
      case Damage::kTruncate:
        b.resize(rng() % b.size());
        break;
      case Damage::kRandomSameSize:
        b = randomBytes(b.size(), false);
        break;
      case Damage::kRandomAnySize:
        b = randomBytes(rng() % (2 * b.size() + 1), false);
        break;
      case Damage::kLost:
        out.push_back({{}, true});
        continue;
      case Damage::kDrop:
        continue;
      case Damage::kSwap:
        break;  // below
      case Damage::kGarbageBefore: {
        // The decoder's own resynchronisation: bytes without a syncword
        // before the frame, in the same call.
        Bytes g = randomBytes(1 + rng() % 64, true);
        g.insert(g.end(), b.begin(), b.end());
        b = g;
        break;
      }
      case Damage::kGarbageInStream:
        break;
    }
    out.push_back({b, false});
  }
  if (c.damage == Damage::kSwap)
    for (size_t i = start; i + 1 < end; i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

// Units at the end of `units` that are the stream's own last units, intact.
size_t TrailingIntact(const Stream& s, const std::vector<Unit>& units) {
  size_t t = 0;
  while (t < units.size() && t < s.units.size()) {
    const Unit& u = units[units.size() - 1 - t];
    if (u.lost || u.bytes != s.units[s.units.size() - 1 - t]) break;
    ++t;
  }
  return t;
}

// Mean third-octave band level difference of one frame counted as "level"
// recovered.
constexpr double kLevelDb = 3.0;

struct Recovery {
  size_t exact = 0, close = 0, level = 0;
  bool ok = true;  // every later frame matched eventually
};

// Compares the last `trailing` frames of the two decodes, aligned at the end.
Recovery MeasureRecovery(const Decoded& ref, const Decoded& got, size_t trailing, size_t frameSamples) {
  Recovery r;
  auto frame = [&](const Decoded& d, size_t fromEnd) { return d.pcm.data() + d.pcm.size() - (fromEnd + 1) * frameSamples; };
  size_t identical = 0, near = 0, sameLevel = 0;
  bool stillIdentical = true, stillNear = true, stillSameLevel = true;
  for (size_t k = 0; k < trailing; ++k) {
    const int16_t* a = frame(ref, k);
    const int16_t* b = frame(got, k);
    double signal = 0, noise = 0;
    int maxDiff = 0;
    for (size_t i = 0; i < frameSamples; ++i) {
      const int d = (int)a[i] - b[i];
      signal += (double)a[i] * a[i];
      noise += (double)d * d;
      maxDiff = std::max(maxDiff, std::abs(d));
    }
    stillIdentical = stillIdentical && maxDiff == 0;
    stillNear = stillNear && (maxDiff <= 2 || (noise > 0 && 10 * std::log10(signal / noise) >= 40.0));
    if (stillSameLevel && maxDiff > 2) {
      const std::vector<int16_t> fa(a, a + frameSamples), fb(b, b + frameSamples);
      stillSameLevel = kvaac_test::BandLevelDifferenceDb(fb, fa, ref.channels, frameSamples, ref.outRate,
                                                         (int)frameSamples / ref.channels) <= kLevelDb;
    }
    identical += stillIdentical;
    near += stillNear;
    sameLevel += stillSameLevel;
  }
  r.exact = trailing - identical;
  r.close = trailing - near;
  r.level = trailing - sameLevel;
  r.ok = identical > 0;
  return r;
}

std::vector<kvaac_test::ManifestRow> SelectedRows(const std::string& dir) {
  const char* env = std::getenv("KVAAC_DAMAGE_STREAMS");
  const bool all = env != nullptr && std::string(env) == "all";
  std::vector<kvaac_test::ManifestRow> rows;
  std::set<std::string> groups;
  for (const kvaac_test::ManifestRow& row : kvaac_test::ReadManifest(dir)) {
    const std::string group = row.at("object_type") + "/" + row.at("transport") + "/" + row.at("core_channels");
    if (all || groups.insert(group).second) rows.push_back(row);
  }
  return rows;
}

// Streams whose first channel carries noise substitution in some unit
// (sanity.tsv): their noise generator runs on across the burst.
std::set<std::string> PnsStreams(const std::string& dir) {
  std::set<std::string> pns;
  for (kvaac_test::ManifestRow& row : kvaac_test::ReadTsv(dir + "/sanity.tsv"))
    if (row.count("id") && std::atoi(row["pns_aus_first_channel"].c_str()) > 0) pns.insert(row["id"]);
  return pns;
}

// Recovery bounds in units after the burst, per measure; SIZE_MAX where a
// measure is only reported.
struct Bounds {
  size_t exact, close, level;
};
constexpr size_t kAny = SIZE_MAX;
Bounds BoundsFor(const std::string& id, const std::string& kind, bool pns) {
  // v44's frames 30-34 carry a tone louder than the 32-bit energy format over
  // a generated band far below it: gains up to 2^20 make their band levels
  // follow the run-on noise indices too (measured: 17 units after a burst a
  // third into the stream, i.e. up to those frames).
  if (id == "v44_he_raw_22050_m") return {kAny, kAny, 20};
  // Noise substitution: the noise generator runs on across the burst, so
  // noise bands differ from the undamaged decode for the rest of the stream.
  if (pns) return {kAny, kAny, 4};
  if (kind == "lc") return {2, 2, 2};
  if (kind == "ltp") return {4, 4, 4};
  // Band replication: the noise and sinusoid phases run on as well.
  return {kAny, kAny, 8};  // he, hev2
}

// Runs every damage case over the selected streams, with the output
// settings `convert` applies to each stream's configuration, and prints the
// table (also to reports/<reportName>).
void RunDamageCases(const std::string& dir, void (*convert)(AacStreamConfig*), const char* reportName) {
  const std::set<std::string> pnsStreams = PnsStreams(dir);
  std::ostringstream report;
  char line[256];
  std::snprintf(line, sizeof line, "%-24s %-5s %-24s %6s %6s %6s %6s %6s\n", "stream", "kind", "damage", "failed",
                "exact", "close", "level", "allocs");
  report << line;
  std::map<std::string, Recovery> worst;  // per kind
  int streams = 0;
  for (const kvaac_test::ManifestRow& row : SelectedRows(dir)) {
    Stream s;
    ASSERT_TRUE(corpus_stream::Load(dir, row, &s)) << row.at("id");
    if (convert != nullptr) convert(&s.config);
    SCOPED_TRACE(s.id);
    const Decoded ref = corpus_stream::Decode(s.config, corpus_stream::Intact(s));
    const size_t frameSamples = (size_t)ref.frameBytes / 2;
    // A converter ratio that does not divide the frame gives calls of
    // varying length (outBytes is then their maximum): those decodes are
    // checked for everything but the recovery figures.
    const bool fixedFrames = ref.pcm.size() == s.units.size() * frameSamples;
    if (convert == nullptr) {
      ASSERT_TRUE(fixedFrames);
    }
    EXPECT_EQ(ref.allocations, 0);
    const size_t start = std::max<size_t>(2, s.units.size() / 3);
    const bool pns = pnsStreams.count(s.id) > 0;
    const Bounds bounds = BoundsFor(s.id, s.kind, pns);
    for (const Case& c : kCases) {
      if (c.adtsOnly && !s.adts) continue;
      size_t failedMax = 0;
      Recovery caseWorst;
      long allocations = 0;
      for (int seed = 1; seed <= c.seeds; ++seed) {
        SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
        const std::vector<Unit> units = Apply(s, c, (uint32_t)(seed * 1000003u + (uint32_t)(&c - kCases)), start);
        const Decoded got = corpus_stream::Decode(s.config, units);
        allocations += got.allocations;
        const size_t trailing = TrailingIntact(s, units);
        ASSERT_GE(trailing, s.units.size() - start - kBurst) << "the units after the burst are intact";
        if (fixedFrames) {
          ASSERT_GE(got.pcm.size(), trailing * frameSamples);
        }
        // Every intact unit after the burst decodes, and every call from the
        // first of them on puts out exactly one frame.
        const size_t calls = units.size() + 1, firstGood = units.size() - trailing;
        size_t failed = 0;
        for (size_t k = 0; k < units.size(); ++k) failed += got.results[k] != 0;
        for (size_t k = firstGood; k < units.size(); ++k) EXPECT_EQ(got.results[k], 0) << "good unit " << k;
        for (size_t k = firstGood + 1; k < calls; ++k) {
          if (fixedFrames) {
            EXPECT_EQ(got.outBytes[k], ref.frameBytes) << "call " << k;
          } else {
            EXPECT_GT(got.outBytes[k], 0) << "call " << k;
          }
        }
        if (!fixedFrames) {
          failedMax = std::max(failedMax, failed);
          continue;
        }
        const Recovery r = MeasureRecovery(ref, got, trailing, frameSamples);
        if (bounds.exact != kAny) {
          EXPECT_TRUE(r.ok) << c.name << ": the output never returned to the undamaged decode";
        }
        EXPECT_LE(r.exact, bounds.exact) << c.name << ": units until bit-exact";
        EXPECT_LE(r.close, bounds.close) << c.name << ": units until within 2 LSB / 40 dB";
        EXPECT_LE(r.level, bounds.level) << c.name << ": units until within " << kLevelDb << " dB band levels";
        failedMax = std::max(failedMax, failed);
        caseWorst.exact = std::max(caseWorst.exact, r.exact);
        caseWorst.close = std::max(caseWorst.close, r.close);
        caseWorst.level = std::max(caseWorst.level, r.level);
      }
      EXPECT_EQ(allocations, 0) << c.name << ": the decoder allocated while decoding";
      const std::string kind = s.kind + (pns ? "+pns" : "");
      Recovery& w = worst[fixedFrames ? kind : kind + " (varying frames, not measured)"];
      w.exact = std::max(w.exact, caseWorst.exact);
      w.close = std::max(w.close, caseWorst.close);
      w.level = std::max(w.level, caseWorst.level);
      if (fixedFrames) {
        std::snprintf(line, sizeof line, "%-24s %-5s %-24s %6zu %6zu %6zu %6zu %6ld\n", s.id.c_str(), s.kind.c_str(),
                      c.name, failedMax, caseWorst.exact, caseWorst.close, caseWorst.level, allocations);
      } else {
        std::snprintf(line, sizeof line, "%-24s %-5s %-24s %6zu %6s %6s %6s %6ld\n", s.id.c_str(), s.kind.c_str(),
                      c.name, failedMax, "-", "-", "-", allocations);
      }
      report << line;
    }
    ++streams;
  }
  report << "worst recovery (units after a burst of " << kBurst << " damaged units), exact / close / level:\n";
  for (const auto& [kind, w] : worst)
    report << "  " << kind << ": " << w.exact << " / " << w.close << " / " << w.level << "\n";
  std::printf("%s", report.str().c_str());
  kvaac_test::WriteReport(reportName, report.str());
  EXPECT_GT(streams, 0);
}

TEST(DamagedStreams, DecoderRecoversAfterEveryKindOfDamage) {
  const std::string dir = kvaac_test::ConformanceDir();
  if (dir.empty()) GTEST_SKIP() << "conformance corpus not found (set KVAAC_CONFORMANCE_DIR)";
  RunDamageCases(dir, nullptr, "damage.txt");
}

// The same with the output converted: stereo downmixed to mono (parametric
// stereo then off) and resampled to 16000 Hz, so that the downmix and the
// sample-rate converter's histories go through the damage too.
TEST(DamagedStreams, ConvertedOutputRecoversToo) {
  const std::string dir = kvaac_test::ConformanceDir();
  if (dir.empty()) GTEST_SKIP() << "conformance corpus not found (set KVAAC_CONFORMANCE_DIR)";
  RunDamageCases(
      dir,
      [](AacStreamConfig* c) {
        c->channels = 1;
        c->outRate = 16000;
      },
      "damage_mono_16k.txt");
}

}  // namespace
