// Comparison of decoded PCM with a reference: sample figures, alignment lag
// and third-octave band levels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvaac_test {

std::vector<int16_t> ReadPcm16(const std::string& path);

// Keeps channel `channel` of an interleaved signal with `channels` channels.
std::vector<int16_t> TakeChannel(const std::vector<int16_t>& pcm, int channels, int channel);

struct PcmFigures {
  size_t samples = 0;       // compared, all channels together
  double snrDb = 0;         // 10 log10(sum ref^2 / sum diff^2); +inf when identical
  int maxAbsDiff = 0;       // LSB
  double rmsDiff = 0;       // LSB
  int lag = 0;              // per-channel lag maximising the cross-correlation (|lag| <= maxLag)
  double lagSnrDb = 0;      // SNR at that lag
  int worstFrame = -1;      // frame of the largest difference (with frameSamples)
  int firstFrameOver1 = -1; // first frame differing by more than 1 LSB
};

// Compares the first `count` interleaved samples (both must hold them).
PcmFigures ComparePcm(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels, size_t count,
                      int frameSamples, int maxLag = 2048);

// Mean absolute level difference in dB over third-octave bands of
// `frameSize`-sample frames per channel, counting bands within `rangeDb` of
// the loudest band of the frame (frames silent in the reference are skipped).
double BandLevelDifferenceDb(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels,
                             size_t count, int sampleRate, int frameSize = 2048, double rangeDb = 60.0);

// SNR (dB) of `ours` against `ref` counting only frequencies below cutoffHz:
// Hann-windowed frames of frameSize samples per channel, energies summed in
// the frequency domain.
double LowBandSnrDb(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels, size_t count,
                    int sampleRate, double cutoffHz, int frameSize = 2048);

// Median and minimum of the per-frame SNR (frames of frameSamples per channel;
// frames silent in the reference skipped).
void FrameSnrStats(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels, size_t count,
                   int frameSamples, double* median, double* minimum);

std::string FormatSnr(double snrDb);

}  // namespace kvaac_test
