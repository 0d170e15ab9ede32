/*
 * Measures how close decoded 16-bit PCM comes to a reference, by sample differences and by
 * windowed spectra. Signals are interleaved, and the comparing functions first cut count to the
 * shorter of the two. The SNR figures divide the reference's energy by that of the difference in
 * Snr, whose infinities mark a perfect match or a silent reference. The spectral measures window
 * one channel frame by frame and hand it to Fft, which limits their frameSize to powers of two.
 * Nothing is kept between calls.
 */
#include "pcm_compare.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <limits>

namespace kvaac_test {

// A file that cannot be opened gives an empty vector, and an odd last byte is dropped: 5 bytes
// make 2 samples.
std::vector<int16_t> ReadPcm16(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out(bytes.size() / 2);
  // Low byte first. The casts to uint8_t stop a negative char from sign-extending: 0xFF as the low
  // byte would otherwise set the high byte's bits too.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = (int16_t)((uint8_t)bytes[2 * i] | ((uint16_t)(uint8_t)bytes[2 * i + 1] << 8));
  return out;
}

std::vector<int16_t> TakeChannel(const std::vector<int16_t>& pcm, int channels, int channel) {
  std::vector<int16_t> out(pcm.size() / channels);
  for (size_t i = 0; i < out.size(); ++i) out[i] = pcm[i * channels + channel];
  return out;
}

namespace {
double Snr(double signal, double noise) {
  if (noise == 0) return std::numeric_limits<double>::infinity();
  if (signal == 0) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(signal / noise);
}
}  // namespace

PcmFigures ComparePcm(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels, size_t count,
                      int frameSamples, int maxLag) {
  PcmFigures f;
  count = std::min({count, ours.size(), ref.size()});
  f.samples = count;
  double sig = 0, noise = 0;
  const size_t frameWords = (size_t)frameSamples * channels;
  for (size_t i = 0; i < count; ++i) {
    const double d = (double)ours[i] - ref[i];
    sig += (double)ref[i] * ref[i];
    noise += d * d;
    const int a = (int)std::abs(d);
    if (a > f.maxAbsDiff) {
      f.maxAbsDiff = a;
      // A frameSamples of 0 turns frame numbers off and avoids a division by zero. With 1024
      // stereo samples frameWords is 2048, so word 5000 lies in frame 2.
      if (frameSamples > 0) f.worstFrame = (int)(i / frameWords);
    }
    if (a > 1 && f.firstFrameOver1 < 0 && frameSamples > 0) f.firstFrameOver1 = (int)(i / frameWords);
  }
  f.snrDb = Snr(sig, noise);
  f.rmsDiff = count ? std::sqrt(noise / count) : 0;

  // Lag: cross-correlation over an excerpt around the loudest part of channel 0.
  const size_t perChannel = count / channels;
  const size_t excerpt = std::min<size_t>(4096, perChannel);
  if (excerpt < 64) return f;
  size_t bestStart = 0;
  double bestEnergy = -1;
  for (size_t s = 0; s + excerpt <= perChannel; s += excerpt / 2) {
    double e = 0;
    for (size_t i = 0; i < excerpt; ++i) e += (double)ref[(s + i) * channels] * ref[(s + i) * channels];
    if (e > bestEnergy) bestEnergy = e, bestStart = s;
  }
  double bestCorr = -std::numeric_limits<double>::infinity();
  // A positive d pairs ours[i] with ref[i + d]: if ours lacks the first 3 samples of the
  // reference, the peak is at d = 3. Partners outside the signal add nothing to the sum.
  for (int d = -maxLag; d <= maxLag; ++d) {
    double c = 0;
    for (size_t i = 0; i < excerpt; ++i) {
      const long j = (long)(bestStart + i) + d;
      if (j < 0 || (size_t)j >= perChannel) continue;
      c += (double)ours[(bestStart + i) * channels] * ref[(size_t)j * channels];
    }
    // Ties go to the lag nearest zero, so silence, where every sum is 0, ends at lag 0.
    if (c > bestCorr || (c == bestCorr && std::abs(d) < std::abs(f.lag))) bestCorr = c, f.lag = d;
  }
  if (f.lag == 0) {
    f.lagSnrDb = f.snrDb;
  } else {
    double s2 = 0, n2 = 0;
    for (size_t i = 0; i < perChannel; ++i) {
      const long j = (long)i + f.lag;
      if (j < 0 || (size_t)j >= perChannel) continue;
      for (int ch = 0; ch < channels; ++ch) {
        const double r = ref[(size_t)j * channels + ch], d = (double)ours[i * channels + ch] - r;
        s2 += r * r;
        n2 += d * d;
      }
    }
    f.lagSnrDb = Snr(s2, n2);
    // A correlation peak off zero that does not match better than lag 0 is
    // an artefact of smooth (oversampled) material, not a shift.
    if (!(f.lagSnrDb > f.snrDb)) {
      f.lag = 0;
      f.lagSnrDb = f.snrDb;
    }
  }
  return f;
}

namespace {

// In-place radix-2 forward transform without scaling; the length must be a power of two.
void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Bit-reversal order: j counts with the carry running down from the top bit, for n = 8 as 4, 2,
  // 6, 1, 5, 3, 7. Swapping only when i < j keeps a pair from being swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2 * M_PI / (double)len;
    const std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Third-octave band energies of one frame (Hann window).
std::vector<double> BandEnergies(const int16_t* x, int stride, int n, int rate, const std::vector<double>& edges,
                                 std::vector<int>* bins = nullptr) {
  std::vector<std::complex<double>> a(n);
  for (int i = 0; i < n; ++i) a[i] = x[(size_t)i * stride] * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n));
  Fft(a);
  std::vector<double> e(edges.size() - 1, 0.0);
  if (bins) bins->assign(edges.size() - 1, 0);
  // Bin 0 holds the mean, and bins above n / 2 mirror the lower ones for real input, so neither is
  // counted.
  for (int k = 1; k < n / 2; ++k) {
    const double hz = (double)k * rate / n;
    for (size_t b = 0; b + 1 < edges.size(); ++b)
      if (hz >= edges[b] && hz < edges[b + 1]) {
        e[b] += std::norm(a[k]);
        if (bins) (*bins)[b] += 1;
        break;
      }
  }
  return e;
}

}  // namespace

double BandLevelDifferenceDb(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels,
                             size_t count, int rate, int frameSize, double rangeDb) {
  std::vector<double> edges;
  // Centres rise by a third of an octave from 25 Hz, and a band's upper edge is the next one's
  // lower edge, so N bands take N + 1 edges. Only bands wholly below half the sample rate are
  // kept.
  for (double c = 25.0; c * std::pow(2.0, 1.0 / 6) < rate / 2.0; c *= std::pow(2.0, 1.0 / 3)) {
    if (edges.empty()) edges.push_back(c / std::pow(2.0, 1.0 / 6));
    edges.push_back(c * std::pow(2.0, 1.0 / 6));
  }
  count = std::min({count, ours.size(), ref.size()});
  const size_t perChannel = count / channels;
  double sum = 0;
  size_t n = 0;
  for (int ch = 0; ch < channels; ++ch) {
    for (size_t start = 0; start + frameSize <= perChannel; start += frameSize) {
      std::vector<int> bins;
      const auto er = BandEnergies(&ref[start * channels + ch], channels, frameSize, rate, edges, &bins);
      const auto eo = BandEnergies(&ours[start * channels + ch], channels, frameSize, rate, edges);
      const double loudest = *std::max_element(er.begin(), er.end());
      if (loudest <= 0) continue;
      for (size_t b = 0; b < er.size(); ++b) {
        // Bands near the 16-bit quantisation floor (within 10 dB of 1-LSB
        // white noise through the Hann window) carry no level to compare.
        const double floorEnergy = 10.0 * 0.375 * frameSize * bins[b];
        // A band without bins has energy and floor both 0 and is skipped here, before the
        // division. At 44100 Hz and 2048 samples bins lie 21.5 Hz apart, and none falls in the
        // first band, 22.3 to 28.1 Hz.
        if (er[b] <= floorEnergy || 10 * std::log10(loudest / er[b]) > rangeDb) continue;
        // The 1e-12 keeps the logarithm finite when ours is silent in a band, which then counts as
        // -120 dB.
        const double lo = 10 * std::log10(std::max(eo[b], 1e-12)), lr = 10 * std::log10(er[b]);
        sum += std::abs(lo - lr);
        ++n;
      }
    }
  }
  return n ? sum / n : 0.0;
}

double LowBandSnrDb(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels, size_t count,
                    int rate, double cutoffHz, int frameSize) {
  count = std::min({count, ours.size(), ref.size()});
  const size_t perChannel = count / channels;
  // The first bin left out: a cutoff of 8000 Hz at 44100 Hz and 2048 samples gives 371, so bins 1
  // to 370 are summed.
  const int top = std::min(frameSize / 2, (int)(cutoffHz * frameSize / rate));
  double sig = 0, noise = 0;
  std::vector<std::complex<double>> a(frameSize), b(frameSize);
  for (int ch = 0; ch < channels; ++ch) {
    for (size_t start = 0; start + frameSize <= perChannel; start += frameSize / 2) {
      for (int i = 0; i < frameSize; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / frameSize);
        const size_t k = (start + i) * channels + ch;
        a[i] = w * ((double)ours[k] - ref[k]);
        b[i] = w * (double)ref[k];
      }
      Fft(a);
      Fft(b);
      for (int k = 1; k < top; ++k) {
        noise += std::norm(a[k]);
        sig += std::norm(b[k]);
      }
    }
  }
  return Snr(sig, noise);
}

void FrameSnrStats(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels, size_t count,
                   int frameSamples, double* median, double* minimum) {
  count = std::min({count, ours.size(), ref.size()});
  const size_t frameWords = (size_t)frameSamples * channels;
  std::vector<double> snrs;
  for (size_t f = 0; (f + 1) * frameWords <= count; ++f) {
    double s = 0, n = 0;
    for (size_t i = f * frameWords; i < (f + 1) * frameWords; ++i) {
      const double d = (double)ours[i] - ref[i];
      s += (double)ref[i] * ref[i];
      n += d * d;
    }
    if (s == 0) continue;
    snrs.push_back(Snr(s, n));
  }
  if (snrs.empty()) {
    *median = *minimum = std::numeric_limits<double>::infinity();
    return;
  }
  // After sorting, an even count yields the upper middle value: of 4 frames the third smallest.
  // Frames that match exactly are +inf and sort last.
  std::sort(snrs.begin(), snrs.end());
  *median = snrs[snrs.size() / 2];
  *minimum = snrs.front();
}

std::string FormatSnr(double snrDb) {
  if (std::isinf(snrDb)) return snrDb > 0 ? "inf" : "-inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", snrDb);
  return buf;
}

}  // namespace kvaac_test
