// Frame-loss concealment on a music stream of the corpus: units dropped at
// random are concealed, and the result is compared with the undamaged decode
// and with simply muting the lost units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "api/kv_aac_dec.h"
#include "pcm_compare.h"
#include "stream_input.h"
#include "test_support.h"

namespace {

struct Decoded {
  std::vector<int16_t> pcm;
  int channels = 0;
};

// Decodes an ADTS stream, feeding the units flagged in `lost` as lost, with
// the final call without data; N units give N frames.
Decoded Decode(const kvaacdec::StreamInput& in, const std::vector<bool>& lost) {
  Decoded d;
  AacStreamConfig c{};
  int32_t len = (int32_t)in.units[0].size;
  EXPECT_EQ(Kv_AAC_Dec_ParseConfig(in.bytes.data() + in.units[0].offset, &len, &c, 1), 0);
  AacDecInstance* dec = nullptr;
  EXPECT_EQ(Kv_AAC_Dec_Create(&dec, 2), 0);
  EXPECT_EQ(Kv_AAC_Dec_Init(dec, &c), 0);
  d.channels = c.channels;
  std::vector<int16_t> buf(8192);
  for (size_t i = 0; i <= in.units.size(); ++i) {
    const bool data = i < in.units.size() && !lost[i];
    int32_t l = data ? (int32_t)in.units[i].size : 0, bytes = (int32_t)buf.size() * 2;
    const int32_t r = Kv_AAC_Dec_DecodeFrame(dec, data ? in.bytes.data() + in.units[i].offset : nullptr, &l,
                                             buf.data(), &bytes);
    if (r == 0) d.pcm.insert(d.pcm.end(), buf.begin(), buf.begin() + bytes / 2);
  }
  Kv_AAC_Dec_Delete(dec);
  return d;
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
  kvaacdec::StreamInput in;
  std::string error;
  ASSERT_TRUE(kvaacdec::OpenStream(dir + "/streams/" + id + ".aac", &in, &error)) << error;
  const size_t n = in.units.size();
  const Decoded full = Decode(in, std::vector<bool>(n, false));
  ASSERT_EQ(full.pcm.size(), n * 1024 * full.channels);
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
      const Decoded concealed = Decode(in, lost);
      ASSERT_EQ(concealed.pcm.size(), full.pcm.size());
      std::vector<int16_t> muted = full.pcm;
      for (size_t i = 0; i < n; ++i)
        if (lost[i])
          for (size_t k = 0; k < 1024u * full.channels; ++k) muted[i * 1024 * full.channels + k] = 0;
      for (bool l : lost) lostTotal += l;
      concealedSum += Snr(concealed.pcm, full.pcm);
      mutedSum += Snr(muted, full.pcm);
      concealedBand += kvaac_test::BandLevelDifferenceDb(concealed.pcm, full.pcm, full.channels, full.pcm.size(), 44100, 1024);
      mutedBand += kvaac_test::BandLevelDifferenceDb(muted, full.pcm, full.channels, full.pcm.size(), 44100, 1024);
    }
    const double c = concealedSum / seeds, m = mutedSum / seeds;
    const double cb = concealedBand / seeds, mb = mutedBand / seeds;
    std::printf("  %3d%%  %5d  %13.2f  %9.2f  %17.2f  %13.2f\n", percent, lostTotal, c, m, cb, mb);
    EXPECT_LT(cb, mb / 2) << "concealment should keep the spectral envelope at " << percent << "%";
    EXPECT_GT(c, m - 2.0) << "concealment should not add much error beyond muting at " << percent << "%";
  }
}

}  // namespace
