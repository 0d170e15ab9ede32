// Frame-loss concealment on a music stream of the corpus: units dropped at
// random are concealed, and the result is compared with the undamaged decode
// and with simply muting the lost units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "corpus_stream.h"
#include "pcm_compare.h"

namespace {

// Decodes the stream with the units flagged in `lost` fed as lost units (the
// final call without data included: N units give N frames).
std::vector<int16_t> Decode(const corpus_stream::Stream& s, const std::vector<bool>& lost) {
  std::vector<corpus_stream::Unit> units = corpus_stream::Intact(s);
  for (size_t i = 0; i < units.size(); ++i) units[i].lost = lost[i];
  return corpus_stream::Decode(s.config, units).pcm;
}

double Snr(const std::vector<int16_t>& x, const std::vector<int16_t>& ref) {
  double s = 0, n = 0;
  for (size_t i = 0; i < ref.size() && i < x.size(); ++i) {
    s += (double)ref[i] * ref[i];
    n += ((double)x[i] - ref[i]) * ((double)x[i] - ref[i]);
  }
  return n == 0 ? INFINITY : 10 * std::log10(s / n);
}

// Waveform SNR cannot credit concealment (an interpolated spectrum does not
// restore the waveform, and muting errs by exactly the signal), so the test
// judges the spectral envelope: the mean third-octave band level difference
// over the 1024-sample output frames, against the undamaged decode.
TEST(Concealment, RandomLossesOnMusicKeepTheSpectralEnvelope) {
  const std::string dir = kvaac_test::ConformanceDir();
  if (dir.empty()) GTEST_SKIP() << "conformance corpus not found";
  const std::string id = "v27_lc2_adts_44100_s";  // orchestral music, stereo
  corpus_stream::Stream stream;
  for (const kvaac_test::ManifestRow& row : kvaac_test::ReadManifest(dir))
    if (row.at("id") == id) {
      ASSERT_TRUE(corpus_stream::Load(dir, row, &stream));
    }
  ASSERT_EQ(stream.id, id);
  const size_t n = stream.units.size();
  const int channels = stream.config.channels;
  const std::vector<int16_t> full = Decode(stream, std::vector<bool>(n, false));
  ASSERT_EQ(full.size(), n * 1024 * channels);
  std::printf("%s, %zu units: SNR against the undamaged decode\n", id.c_str(), n);
  std::printf("  loss   lost  SNR concealed  SNR muted  band dB concealed  band dB muted\n");
  for (int percent : {1, 5, 10}) {
    double concealedSum = 0, mutedSum = 0, concealedBand = 0, mutedBand = 0;
    int lostTotal = 0;
    const int seeds = 4;
    for (int seed = 1; seed <= seeds; ++seed) {
      std::mt19937 rng((uint32_t)(seed * 7919 + percent));
      std::vector<bool> lost(n, false);
      // Unit 0 is kept: before the first good unit nothing can be concealed.
      for (size_t i = 1; i < n; ++i) lost[i] = (int)(rng() % 100) < percent;
      const std::vector<int16_t> concealed = Decode(stream, lost);
      ASSERT_EQ(concealed.size(), full.size());
      std::vector<int16_t> muted = full;
      for (size_t i = 0; i < n; ++i)
        if (lost[i])
          for (size_t k = 0; k < 1024u * channels; ++k) muted[i * 1024 * channels + k] = 0;
      for (bool l : lost) lostTotal += l;
      concealedSum += Snr(concealed, full);
      mutedSum += Snr(muted, full);
      concealedBand += kvaac_test::BandLevelDifferenceDb(concealed, full, channels, full.size(), 44100, 1024);
      mutedBand += kvaac_test::BandLevelDifferenceDb(muted, full, channels, full.size(), 44100, 1024);
    }
    const double c = concealedSum / seeds, m = mutedSum / seeds;
    const double cb = concealedBand / seeds, mb = mutedBand / seeds;
    std::printf("  %3d%%  %5d  %13.2f  %9.2f  %17.2f  %13.2f\n", percent, lostTotal, c, m, cb, mb);
    EXPECT_LT(cb, mb / 2) << "concealment should keep the spectral envelope at " << percent << "%";
    EXPECT_GT(c, m - 2.0) << "concealment should not add much error beyond muting at " << percent << "%";
  }
}

}  // namespace
