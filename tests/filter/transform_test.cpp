// The sample transform: ten access units and their size trailer into one
// output sample, time stamps, dropped samples and malformed samples.
#include <random>

#include "filter_fixtures.h"

namespace {

using namespace filter_test;

const Bytes kLc44100Mono = Asc(2, 4, 1);  // 12 08

std::vector<Bytes> Silent(size_t n, size_t bytes = 200) { return std::vector<Bytes>(n, SilentUnit(bytes)); }

// A running graph around a filter set up for `asc`.
struct Running {
  explicit Running(const CMediaType& mt) {
    EXPECT_EQ(rig.Connect(mt), S_OK);
    EXPECT_EQ(rig.Run(), S_OK);
  }
  const std::vector<standin::ReceivedSample>& Out() { return rig.sink()->Samples(); }
  int QualityEvents() { return rig.graph()->CountEvents(EC_QUALITY_CHANGE); }
  Rig rig;
};

TEST(Transform, TenUnitsOnAFreshDecoderGiveNineUnitsOfPcm) {
  Running r(WaveTagType(kLc44100Mono, 1, 44100));
  const Bytes sample = PackSample(Silent(10));
  ASSERT_EQ(sample.size(), 2020u);
  const REFERENCE_TIME start = 4000000, stop = 6321995;
  ASSERT_EQ(r.rig.Push(sample, &start, &stop), S_OK);
  ASSERT_EQ(r.Out().size(), 1u);
  const standin::ReceivedSample& first = r.Out()[0];
  EXPECT_EQ(first.data.size(), 9u * 2048);
  EXPECT_EQ(first.timeResult, S_OK);
  EXPECT_EQ(first.start, start);  // no correction for the decoder's delay
  EXPECT_EQ(first.stop - first.start, 2089795);  // 18432 / 88200 s, truncated

  // Every later sample yields ten units.
  const REFERENCE_TIME start2 = stop;
  ASSERT_EQ(r.rig.Push(sample, &start2, nullptr), S_OK);
  ASSERT_EQ(r.Out().size(), 2u);
  EXPECT_EQ(r.Out()[1].data.size(), 10u * 2048);
  EXPECT_EQ(r.Out()[1].start, start2);
  EXPECT_EQ(r.Out()[1].stop - r.Out()[1].start, 2321995);  // 20480 / 88200 s
  EXPECT_EQ(r.QualityEvents(), 0);
}

TEST(Transform, SampleWithoutTimesIsStampedFromZero) {
  Running r(WaveTagType(kLc44100Mono, 1, 44100));
  ASSERT_EQ(r.rig.Push(PackSample(Silent(10))), S_OK);
  ASSERT_EQ(r.Out().size(), 1u);
  EXPECT_EQ(r.Out()[0].timeResult, S_OK);
  EXPECT_EQ(r.Out()[0].start, 0);
  EXPECT_EQ(r.Out()[0].stop, 2089795);

  // Also when the sample's GetTime leaves garbage behind.
  FakeSample in(PackSample(Silent(10)), 4096), out(20480);
  EXPECT_EQ(r.rig.filter()->Transform(&in, &out), S_OK);
  EXPECT_EQ(out.start, 0);
  EXPECT_EQ(out.stop, 2321995);
}

// Durations for other formats: bytes / (channels x rate x 2) s.
TEST(Transform, DurationFollowsTheOutputFormat) {
  struct Case {
    Bytes asc;
    uint32_t channels, rate;
    size_t bytesPerUnit;
    REFERENCE_TIME duration;  // of a second (ten-unit) sample
  } cases[] = {
      {Asc(2, 4, 2), 2, 44100, 4096, 2321995},    // 40960 / 176400
      {Asc(2, 3, 1), 1, 48000, 2048, 2133333},    // 20480 / 96000
      {Asc(2, 11, 1), 1, 8000, 2048, 12800000},   // exact
      {Asc(4, 10, 2), 2, 11025, 4096, 9287981},   // 40960 / 44100
  };
  for (const Case& c : cases) {
    Running r(WaveTagType(c.asc, c.channels, c.rate));
    // The silent single-channel units come out duplicated on stereo outputs.
    const std::vector<Bytes> units = Silent(10);
    ASSERT_EQ(r.rig.Push(PackSample(units)), S_OK);
    ASSERT_EQ(r.rig.Push(PackSample(units)), S_OK);
    ASSERT_EQ(r.Out().size(), 2u);
    EXPECT_EQ(r.Out()[1].data.size(), 10 * c.bytesPerUnit);
    EXPECT_EQ(r.Out()[1].stop - r.Out()[1].start, c.duration);
  }
}

// The example stream through the filter equals the library's calls: the
// first sample holds calls 0..9 (call 0 writes nothing), and so on.
TEST(Transform, OutputIsTheLibraryOutput) {
  const std::vector<Bytes>& units = ExampleUnits();
  ASSERT_EQ(units.size(), 131u);
  const std::vector<Bytes> calls = LibraryCalls(kExampleAsc, units, false);
  Running r(WaveTagType(kExampleAsc, 2, 44100));
  for (size_t i = 0; i < units.size(); i += 10) {
    std::vector<Bytes> group(units.begin() + (long)i, units.begin() + (long)std::min(i + 10, units.size()));
    ASSERT_EQ(r.rig.Push(PackSample(group)), S_OK);
  }
  ASSERT_EQ(r.Out().size(), 14u);
  EXPECT_TRUE(calls[0].empty());
  for (size_t k = 0; k < r.Out().size(); ++k)
    EXPECT_EQ(r.Out()[k].data, Concat(calls, 10 * k, 10 * k + 10)) << "sample " << k;
  // The last sample is short: one unit and nine empty trailer entries.
  EXPECT_EQ(r.Out()[13].data.size(), 4096u);
}

TEST(Transform, DroppedSampleThenAGoodOne) {
  const std::vector<Bytes>& units = ExampleUnits();
  std::vector<Bytes> first(units.begin(), units.begin() + 10);
  first[3] = BrokenUnit();
  const std::vector<Bytes> second(units.begin() + 10, units.begin() + 20);
  const std::vector<Bytes> third(units.begin() + 20, units.begin() + 30);

  Running r(WaveTagType(kExampleAsc, 2, 44100));
  const REFERENCE_TIME t0 = 0, t1 = 2321995, t2 = 4643990;
  ASSERT_EQ(r.rig.Push(PackSample(first), &t0), S_OK);  // dropped: success upstream
  EXPECT_TRUE(r.Out().empty());
  EXPECT_EQ(r.QualityEvents(), 1);
  ASSERT_EQ(r.rig.Push(PackSample(second), &t1), S_OK);
  ASSERT_EQ(r.rig.Push(PackSample(first), &t2), S_OK);  // dropped again: no second event this run
  EXPECT_EQ(r.QualityEvents(), 1);
  ASSERT_EQ(r.Out().size(), 1u);

  // The decoder saw units 0, 1, 2, the broken one, then units 10..19: the
  // filter stops at the failing unit and keeps the decoder as it is.
  std::vector<Bytes> fed(first.begin(), first.begin() + 4);
  fed.insert(fed.end(), second.begin(), second.end());
  const std::vector<Bytes> calls = LibraryCalls(kExampleAsc, fed, false);
  EXPECT_EQ(r.Out()[0].data, Concat(calls, 4, 14));
  EXPECT_EQ(r.Out()[0].data.size(), 10u * 4096);
  EXPECT_EQ(r.Out()[0].start, t1);
  EXPECT_TRUE(r.Out()[0].discontinuity);  // the sample after a skipped one

  // A new run raises the event again.
  ASSERT_EQ(r.rig.Stop(), S_OK);
  ASSERT_EQ(r.rig.Run(), S_OK);
  ASSERT_EQ(r.rig.Push(PackSample(first)), S_OK);
  EXPECT_EQ(r.QualityEvents(), 2);
  ASSERT_EQ(r.rig.Push(PackSample(third)), S_OK);
  EXPECT_EQ(r.Out().size(), 2u);
}

// Samples whose layout does not hold together are dropped before the
// decoder sees them: the next good sample is still the fresh decoder's first.
TEST(Transform, MalformedSamplesAreDroppedWithoutTouchingTheDecoder) {
  const Bytes good = PackSample(Silent(10));
  auto trailerSum = [&](uint32_t extra) {
    Bytes s = good;
    const uint32_t last = (uint32_t)s[s.size() - 2] | (uint32_t)s[s.size() - 1] << 8;
    PutLe16(&s, s.size() - 2, last + extra);
    return s;
  };
  auto cut = [&](size_t n) { return Bytes(good.end() - (long)n, good.end()); };
  struct Case {
    const char* what;
    Bytes sample;
  } cases[] = {
      {"empty", {}},
      {"one byte", Bytes(1, 0)},
      {"19 bytes", Bytes(19, 0)},
      {"sizes one byte past the data", trailerSum(1)},
      {"sizes far past the data", trailerSum(60000)},
      {"trailer only, with sizes", cut(20)},
  };
  for (const Case& c : cases) {
    Running r(WaveTagType(kLc44100Mono, 1, 44100));
    ASSERT_EQ(r.rig.Push(c.sample), S_OK) << c.what;
    EXPECT_TRUE(r.Out().empty()) << c.what;
    EXPECT_EQ(r.QualityEvents(), 1) << c.what;
    ASSERT_EQ(r.rig.Push(good), S_OK) << c.what;
    ASSERT_EQ(r.Out().size(), 1u) << c.what;
    EXPECT_EQ(r.Out()[0].data.size(), 9u * 2048) << c.what;
  }
}

TEST(Transform, TrailerLayouts) {
  const Bytes unit = SilentUnit(200);
  struct Case {
    const char* what;
    Bytes sample;
    size_t units;  // decode calls made
  } cases[] = {
      {"trailer only, all sizes 0", Bytes(20, 0), 0},
      {"three units, seven empty entries", PackSample(Silent(3)), 3},
      {"units of different sizes", PackSample({SilentUnit(7), SilentUnit(275), SilentUnit(21), SilentUnit(19)}), 4},
      {"gap between the units and the trailer", [&] {
         Bytes s = PackSample(Silent(2));
         s.insert(s.end() - 20, 33, 0xEE);
         return s;
       }(), 2},
  };
  for (const Case& c : cases) {
    Running r(WaveTagType(kLc44100Mono, 1, 44100));
    ASSERT_EQ(r.rig.Push(c.sample), S_OK) << c.what;
    ASSERT_EQ(r.Out().size(), 1u) << c.what;
    const size_t pcmUnits = c.units > 0 ? c.units - 1 : 0;  // the first call writes nothing
    EXPECT_EQ(r.Out()[0].data.size(), pcmUnits * 2048) << c.what;
    ASSERT_EQ(r.rig.Push(PackSample(Silent(10))), S_OK) << c.what;
    EXPECT_EQ(r.Out()[1].data.size(), (c.units > 0 ? 10u : 9u) * 2048) << c.what;
  }
}

TEST(Transform, DirectCalls) {
  Rig rig;
  ASSERT_EQ(rig.Connect(WaveTagType(kLc44100Mono, 1, 44100)), S_OK);
  CAACDecTFilter* f = rig.filter();
  FakeSample in(PackSample(Silent(10)), 2020), out(20480);
  EXPECT_EQ(f->Transform(nullptr, &out), E_POINTER);
  EXPECT_EQ(f->Transform(&in, nullptr), E_POINTER);

  // A failure to get the output buffer is passed on as it is.
  out.pointerResult = VFW_E_BUFFER_NOTSET;
  EXPECT_EQ(f->Transform(&in, &out), VFW_E_BUFFER_NOTSET);
  out.pointerResult = S_OK;

  // An output buffer too small for ten units: the decoder is never offered
  // more than is left, and the sample is dropped once it runs out.
  FakeSample small(3 * 2048 + 100);
  EXPECT_EQ(f->Transform(&in, &small), S_FALSE);
  EXPECT_EQ(f->Transform(&in, &out), S_OK);
  EXPECT_EQ(out.Data().size(), 10u * 2048);

  // The actual length bounds the data, not the buffer size.
  Bytes padded = PackSample(Silent(10));
  padded.insert(padded.end(), 100, 0xFF);  // a bogus trailer at the buffer's end
  FakeSample longer(PackSample(Silent(10)), padded.size());
  EXPECT_EQ(f->Transform(&longer, &out), S_OK);
  EXPECT_EQ(out.Data().size(), 10u * 2048);
}

TEST(Transform, WithoutAConfiguredDecoderNothingIsDecoded) {
  ComPtr<CAACDecTFilter> f = NewFilter();
  FakeSample in(PackSample(Silent(10)), 2020), out(20480);
  EXPECT_EQ(f->Transform(&in, &out), S_FALSE);
  // A refused configuration leaves a decoder that decodes nothing.
  const CMediaType refused = WaveTagType(Asc(2, 13, 1), 1, 44100);
  EXPECT_EQ(f->CheckInputType(&refused), (HRESULT)-1);
  EXPECT_EQ(f->Transform(&in, &out), S_FALSE);
  FakeSample empty(Bytes(20, 0), 20);
  EXPECT_EQ(f->Transform(&empty, &out), S_OK);  // nothing to decode, an empty sample
  EXPECT_EQ(out.Data().size(), 0u);
  EXPECT_EQ(out.stop - out.start, 0);
}

// Random samples: sizes, trailers and contents never make the filter read
// or write outside the samples (checked under the sanitizers).
TEST(Transform, RandomSamplesStayInBounds) {
  std::mt19937 rng(20240611);
  Running r(WaveTagType(kExampleAsc, 2, 44100));
  const std::vector<Bytes>& units = ExampleUnits();
  for (int iter = 0; iter < 300; ++iter) {
    Bytes s;
    const int kind = (int)(rng() % 3);
    if (kind == 0) {
      s.resize(rng() % 64);
      for (uint8_t& b : s) b = (uint8_t)rng();
    } else {
      std::vector<Bytes> group;
      for (int k = 0; k < 10; ++k) group.push_back(units[rng() % units.size()]);
      s = PackSample(group);
      const size_t flips = rng() % 8;
      for (size_t k = 0; k < flips; ++k) s[rng() % s.size()] ^= (uint8_t)(1u << (rng() % 8));
      if (kind == 2) s.resize(rng() % (s.size() + 1));
    }
    ASSERT_EQ(r.rig.Push(s), S_OK);
  }
  for (const standin::ReceivedSample& o : r.Out()) {
    EXPECT_LE(o.data.size(), 10u * 4096);
    EXPECT_EQ(o.data.size() % 4096, 0u);
  }
}

}  // namespace
