// QMF banks of band replication against double-precision evaluations of their
// defining sums (the prototype read from the shared qmf_window.txt): the
// analysis over several frames of random input (state continuity), impulse
// responses, every synthesis bank over random matrices, and the exact rules
// (zero in/zero out, sample strides, positions, band limits, the parametric-
// stereo gain, rounding and clamping).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "transform_layer.h"

using namespace kvaac;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMatrixWords = 2 * kQmfImagOffset;

// The prototype p[n] of qmf_window.txt, or empty when the shared tables are absent.
const std::vector<double>& Prototype() {
  static std::vector<double> p = [] {
    std::vector<double> v;
    const std::string dir = kvaac_test::TablesDir();
    if (dir.empty()) return v;
    std::ifstream f(dir + "/qmf_window.txt");
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream s(line);
      int n;
      double c, pn;
      s >> n >> c >> pn;
      v.push_back(pn);
    }
    if (v.size() != 640) v.clear();
    return v;
  }();
  return p;
}

#define REQUIRE_PROTOTYPE()                                              \
  if (Prototype().empty()) GTEST_SKIP() << "shared qmf_window.txt not found"

// A channel's analysis and synthesis states, their positions and the
// synthesis flags the band-replication driver passes the banks.
struct QmfChannel {
  struct {
    uint8_t qmfAnalysisPos, qmfSynthesisPos;
    uint8_t psPresent;      // input times 4 (complex banks)
    uint8_t bandLimitCode;  // QmfBandLimit
    bool saturating;        // the saturating banks
  } s;
  alignas(16) int16_t analysis[320];
  alignas(16) uint8_t synthesis[2560];
  QmfChannel() { std::memset(this, 0, sizeof(*this)); }
};

int32_t& At(std::vector<int32_t>& m, int part, int row, int col) {
  return m[part * kQmfImagOffset + row * kQmfColumns + col];
}
int32_t At(const std::vector<int32_t>& m, int part, int row, int col) {
  return m[part * kQmfImagOffset + row * kQmfColumns + col];
}

double Clamp(double v) { return v > 32767 ? 32767 : v < -32767 ? -32767 : v; }

struct Stats {
  double signal = 0, noise = 0, maxErr = 0;
  void Add(double want, double got) {
    signal += want * want;
    noise += (got - want) * (got - want);
    maxErr = std::max(maxErr, std::fabs(got - want));
  }
  double SnrDb() const { return noise == 0 ? 400 : 10 * std::log10(signal / noise); }
};

// ---------------------------------------------------------------- analysis

// The analysis by its definition: X[k] = 1024 sum_d x[d] p[2d] e^(i pi (k + 1/2)(2d - 1/2) / 64)
// (complex) or 1024 sum_d x[d] p[2d] cos(pi (k + 1/2)(2d - 96) / 64) (real), x[d] the
// sample of age d, zero before the first frame.
struct AnalysisModel {
  std::vector<double> history = std::vector<double>(288, 0.0);
  std::vector<double> kr, ki, kc;  // [k][d] kernels times 1024 p[2d]
  AnalysisModel() : kr(32 * 320), ki(32 * 320), kc(32 * 320) {
    const std::vector<double>& p = Prototype();
    for (int k = 0; k < 32; ++k)
      for (int d = 0; d < 320; ++d) {
        const double g = 1024.0 * p[2 * d];
        kr[k * 320 + d] = g * std::cos(kPi * (k + 0.5) * (2 * d - 0.5) / 64);
        ki[k * 320 + d] = g * std::sin(kPi * (k + 0.5) * (2 * d - 0.5) / 64);
        kc[k * 320 + d] = g * std::cos(kPi * (k + 0.5) * (2 * d - 96) / 64);
      }
  }
  // Outputs of one frame: [k][l] real, imaginary and real-bank values.
  void Frame(const std::vector<int16_t>& pcm, std::vector<double>* re, std::vector<double>* im,
             std::vector<double>* real) {
    re->assign(32 * 32, 0);
    im->assign(32 * 32, 0);
    real->assign(32 * 32, 0);
    for (int l = 0; l < 32; ++l) {
      for (int n = 0; n < 32; ++n) history.push_back(pcm[32 * l + n]);
      const size_t newest = history.size() - 1;
      for (int k = 0; k < 32; ++k) {
        double a = 0, b = 0, c = 0;
        for (int d = 0; d < 320; ++d) {
          const double x = history[newest - d];
          a += x * kr[k * 320 + d];
          b += x * ki[k * 320 + d];
          c += x * kc[k * 320 + d];
        }
        (*re)[k * 32 + l] = a;
        (*im)[k * 32 + l] = b;
        (*real)[k * 32 + l] = c;
      }
    }
  }
};

std::vector<int16_t> RandomPcm(std::mt19937& rng, int count, int amplitude) {
  std::uniform_int_distribution<int> dist(-amplitude, amplitude);
  std::vector<int16_t> v(count);
  for (int16_t& x : v) x = (int16_t)dist(rng);
  return v;
}

TEST(QmfAnalysis, RandomFramesMatchDefinition) {
  REQUIRE_PROTOTYPE();
  std::mt19937 rng(7);
  QmfChannel cc, cr;
  AnalysisModel model;
  std::vector<int32_t> mc(kMatrixWords), mr(kMatrixWords);
  Stats real, cplx;
  double worstReal = 0, worstComplex = 0;
  for (int frame = 0; frame < 6; ++frame) {
    // Full-scale noise, quiet noise, then the inputs that drive one output to
    // its largest value (band 3 of the real bank, the real part of band 17 of
    // the complex one) at the last slot.
    std::vector<int16_t> pcm = RandomPcm(rng, 1024, frame < 2 ? 32767 : 300);
    if (frame >= 4) {
      const std::vector<double>& kernel = frame == 4 ? model.kc : model.kr;
      const int k = frame == 4 ? 3 : 17;
      for (int d = 0; d < 320; ++d) pcm[1023 - d] = kernel[k * 320 + d] < 0 ? -32768 : 32767;
    }
    QmfAnalysisComplex(cc.analysis, &cc.s.qmfAnalysisPos, pcm.data(), 1, &mc[0], &mc[kQmfImagOffset]);
    QmfAnalysisReal(cr.analysis, &cr.s.qmfAnalysisPos, pcm.data(), 1, &mr[0]);
    std::vector<double> re, im, rl;
    model.Frame(pcm, &re, &im, &rl);
    for (int k = 0; k < 32; ++k)
      for (int l = 0; l < 32; ++l) {
        const double wr = re[k * 32 + l], wi = im[k * 32 + l], w = rl[k * 32 + l];
        const double gr = At(mc, 0, k, 8 + l), gi = At(mc, 1, k, 8 + l), g = At(mr, 0, k, 8 + l);
        real.Add(w, g);
        cplx.Add(wr, gr);
        cplx.Add(wi, gi);
        worstReal = std::max(worstReal, std::fabs(g - w));
        // Complex: 16-bit rotation factors, about 2^-15 of the value.
        const double mag = std::hypot(wr, wi);
        worstComplex = std::max(worstComplex, (std::hypot(gr - wr, gi - wi) - 8) / mag);
      }
  }
  EXPECT_LE(worstReal, 8.0);
  EXPECT_GT(real.SnrDb(), 120.0);
  EXPECT_LE(worstComplex, std::pow(2.0, -15));
  EXPECT_GT(cplx.SnrDb(), 95.0);
  EXPECT_EQ(cc.s.qmfAnalysisPos, (6 * 2) % 10);
  EXPECT_EQ(cr.s.qmfAnalysisPos, (6 * 2) % 10);
}

TEST(QmfAnalysis, ImpulseAtEndOfFirstSlot) {
  REQUIRE_PROTOTYPE();
  const std::vector<double>& p = Prototype();
  for (int stride : {1, 2}) {
    QmfChannel ch;
    std::vector<int16_t> pcm(1024 * stride, 0);
    pcm[31 * stride] = 16384;
    std::vector<int32_t> m(kMatrixWords, 0);
    QmfAnalysisReal(ch.analysis, &ch.s.qmfAnalysisPos, pcm.data(), stride, &m[0]);
    for (int k = 0; k < 32; ++k) {
      EXPECT_EQ(At(m, 0, k, 8), 0) << k;  // age 0 meets p[0] = 0
      const double want = 1024.0 * 16384 * p[64] * std::cos(kPi * (k + 0.5) * (64 - 96) / 64);
      EXPECT_NEAR(At(m, 0, k, 9), want, 4.0) << k;
    }
  }
}

TEST(QmfAnalysis, ZeroInZeroOutAndUntouchedCells) {
  std::vector<int16_t> pcm(1024, 0);
  for (bool complexBank : {true, false}) {
    QmfChannel ch;
    std::vector<int32_t> m(kMatrixWords, 12345);
    if (complexBank) {
      QmfAnalysisComplex(ch.analysis, &ch.s.qmfAnalysisPos, pcm.data(), 1, &m[0], &m[kQmfImagOffset]);
    } else {
      QmfAnalysisReal(ch.analysis, &ch.s.qmfAnalysisPos, pcm.data(), 1, &m[0]);
    }
    for (int part = 0; part < 2; ++part)
      for (int k = 0; k < kQmfRows; ++k)
        for (int c = 0; c < kQmfColumns; ++c) {
          const bool written = k < 32 && c >= 8 && (part == 0 || complexBank);
          ASSERT_EQ(At(m, part, k, c), written ? 0 : 12345) << complexBank << " " << part << " " << k << " " << c;
        }
  }
}

TEST(QmfAnalysis, StrideTwoReadsEveryOtherSample) {
  std::mt19937 rng(3);
  const std::vector<int16_t> mono = RandomPcm(rng, 1024, 20000);
  std::vector<int16_t> pair(2048);
  for (int n = 0; n < 1024; ++n) {
    pair[2 * n] = mono[n];
    pair[2 * n + 1] = (int16_t)(n % 2 ? 32767 : -32768);  // the other channel
  }
  for (bool complexBank : {true, false}) {
    QmfChannel a, b;
    std::vector<int32_t> ma(kMatrixWords, 0), mb(kMatrixWords, 0);
    for (int frame = 0; frame < 2; ++frame) {
      if (complexBank) {
        QmfAnalysisComplex(a.analysis, &a.s.qmfAnalysisPos, mono.data(), 1, &ma[0], &ma[kQmfImagOffset]);
        QmfAnalysisComplex(b.analysis, &b.s.qmfAnalysisPos, pair.data(), 2, &mb[0], &mb[kQmfImagOffset]);
      } else {
        QmfAnalysisReal(a.analysis, &a.s.qmfAnalysisPos, mono.data(), 1, &ma[0]);
        QmfAnalysisReal(b.analysis, &b.s.qmfAnalysisPos, pair.data(), 2, &mb[0]);
      }
      EXPECT_EQ(ma, mb);
    }
  }
}

TEST(QmfAnalysis, PositionReturnsAfterFiveFrames) {
  std::vector<int16_t> pcm(1024, 100);
  std::vector<int32_t> m(kMatrixWords, 0);
  for (int start = 0; start < 10; ++start) {
    QmfChannel ch;
    ch.s.qmfAnalysisPos = (uint8_t)start;
    for (int frame = 1; frame <= 5; ++frame) {
      QmfAnalysisReal(ch.analysis, &ch.s.qmfAnalysisPos, pcm.data(), 1, &m[0]);
      EXPECT_EQ(ch.s.qmfAnalysisPos, (start + 2 * frame) % 10);
    }
  }
}

// ---------------------------------------------------------------- synthesis

enum Bank { kComplex64, kComplex32, kReal64, kReal32 };

int BandsOf(Bank b) { return b == kComplex64 || b == kReal64 ? 64 : 32; }
bool IsComplex(Bank b) { return b == kComplex64 || b == kComplex32; }

// The synthesis by its definition: slot l adds g p[t] sum_k Re(X[k] e^(i phi(k, t)))
// to output B l + t over ten slots, with g, p[t] and phi per bank.
struct SynthesisModel {
  Bank bank;
  int B;
  std::vector<double> kc, ks;  // [t][k]: g p cos phi, g p sin phi
  std::vector<std::vector<std::complex<double>>> slots;  // newest last, ten kept
  explicit SynthesisModel(Bank b) : bank(b), B(BandsOf(b)), kc(10 * B * B), ks(10 * B * B) {
    const std::vector<double>& p = Prototype();
    for (int t = 0; t < 10 * B; ++t)
      for (int k = 0; k < B; ++k) {
        double g, phi;
        switch (bank) {
          case kComplex64: g = std::ldexp(p[t], -15), phi = kPi * (k + 0.5) * (2 * t - 255) / 128; break;
          case kComplex32: g = std::ldexp(p[2 * t], -15), phi = kPi * (k + 0.5) * (2 * t - 127.5) / 64; break;
          case kReal64: g = std::ldexp(p[t], -14), phi = kPi * (k + 0.5) * (2 * t - 64) / 128; break;
          default: g = std::ldexp(p[2 * t], -14), phi = kPi * (k + 0.5) * (2 * t - 32) / 64; break;
        }
        kc[t * B + k] = g * std::cos(phi);
        ks[t * B + k] = g * std::sin(phi);
      }
    slots.assign(10, std::vector<std::complex<double>>(B, 0.0));
  }
  // Exact output values of one slot given its band values.
  std::vector<double> Slot(const std::vector<std::complex<double>>& x) {
    slots.erase(slots.begin());
    slots.push_back(x);
    std::vector<double> y(B, 0.0);
    for (int m = 0; m < 10; ++m) {
      const std::vector<std::complex<double>>& X = slots[9 - m];
      for (int j = 0; j < B; ++j) {
        const int t = B * m + j;
        double acc = 0;
        for (int k = 0; k < B; ++k) acc += X[k].real() * kc[t * B + k] - X[k].imag() * ks[t * B + k];
        y[j] += acc;
      }
    }
    return y;
  }
};

// Runs one frame of a bank on the matrix m (columns 2..33); pcm stride `channels`.
void RunBank(Bank bank, QmfChannel* ch, std::vector<int32_t>* m, int16_t* pcm, int channels) {
  uint8_t* pos = &ch->s.qmfSynthesisPos;
  const bool loud = ch->s.saturating;
  int32_t* re = m->data();
  int32_t* im = m->data() + kQmfImagOffset;
  const int32_t B = BandsOf(bank);
  switch (bank) {
    case kComplex64:
    case kComplex32:
      (loud ? QmfSynthesisComplexSaturating : QmfSynthesisComplex)(
          ch->synthesis, pos, re + 2, im + 2, kQmfColumns, 32, B, ch->s.psPresent ? 2 : 0,
          QmfBandLimit(ch->s.bandLimitCode, B), re, im, pcm, channels);
      break;
    case kReal64:
      (loud ? QmfSynthesisReal64Saturating : QmfSynthesisReal64)(ch->synthesis, pos, re, pcm, channels);
      break;
    case kReal32:
      (loud ? QmfSynthesisReal32Saturating : QmfSynthesisReal32)(ch->synthesis, pos, re, pcm, channels);
      break;
  }
}

// A random matrix for a bank: band values of a random size per band (some
// bands quiet, some loud), scaled so that the output stays mostly in range.
std::vector<int32_t> RandomMatrix(std::mt19937& rng, Bank bank, double amplitude) {
  std::vector<int32_t> m(kMatrixWords, 0);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int B = BandsOf(bank);
  for (int k = 0; k < B; ++k) {
    const double a = amplitude * std::pow(2.0, -6.0 * std::fabs(u(rng)));
    for (int c = 0; c < kQmfColumns; ++c) {
      At(m, 0, k, c) = (int32_t)std::lround(a * u(rng));
      if (IsComplex(bank)) At(m, 1, k, c) = (int32_t)std::lround(a * u(rng));
    }
  }
  return m;
}

std::vector<std::complex<double>> Column(const std::vector<int32_t>& m, int B, int col, bool complexBank, double gain) {
  std::vector<std::complex<double>> x(B);
  for (int k = 0; k < B; ++k)
    x[k] = gain * std::complex<double>(m[k * kQmfColumns + col], complexBank ? m[kQmfImagOffset + k * kQmfColumns + col] : 0);
  return x;
}

struct BankCase {
  Bank bank;
  double amplitude;  // matrix values for outputs near full scale
  double maxErr;     // largest |output - exact value| in range
  double snr;        // dB over the unclipped outputs
};

class SynthesisBank : public testing::TestWithParam<BankCase> {};

TEST_P(SynthesisBank, RandomFramesMatchDefinition) {
  REQUIRE_PROTOTYPE();
  const BankCase bc = GetParam();
  const int B = BandsOf(bc.bank);
  std::mt19937 rng(100 + bc.bank);
  QmfChannel ch;
  SynthesisModel model(bc.bank);
  Stats st;
  int clipped = 0;
  for (int frame = 0; frame < 4; ++frame) {
    // Loud frames, then a frame 2^-10 as loud (small state values).
    std::vector<int32_t> m = RandomMatrix(rng, bc.bank, frame == 2 ? bc.amplitude / 1024 : bc.amplitude);
    std::vector<int16_t> pcm(32 * B);
    RunBank(bc.bank, &ch, &m, pcm.data(), 1);
    for (int l = 0; l < 32; ++l) {
      const std::vector<double> y = model.Slot(Column(m, B, 2 + l, IsComplex(bc.bank), 1.0));
      for (int j = 0; j < B; ++j) {
        const double got = pcm[B * l + j];
        if (std::fabs(y[j]) < 32766) {
          st.Add(y[j], got);
        } else {
          ++clipped;
          EXPECT_EQ(got, y[j] > 0 ? 32767 : -32767);
        }
      }
    }
    EXPECT_EQ(ch.s.qmfSynthesisPos, (2 * (frame + 1)) % 10);
  }
  EXPECT_LT(clipped, 4 * 32 * B / 50);
  EXPECT_LE(st.maxErr, bc.maxErr);
  EXPECT_GT(st.SnrDb(), bc.snr);
}

INSTANTIATE_TEST_SUITE_P(Banks, SynthesisBank,
                         testing::Values(BankCase{kComplex64, 1 << 28, 4.0, 81.0},
                                         BankCase{kComplex32, 1.4 * (1 << 28), 4.0, 81.0},
                                         BankCase{kReal64, 1.4 * (1 << 27), 0.51, 90.0},
                                         BankCase{kReal32, 1 << 28, 0.51, 90.0}));


// A single value in band 0 of column 2, zero state: the bank's impulse response.
struct ImpulseCase {
  Bank bank;
  int32_t value;
  bool psPresent;
  double gain;   // output t = gain p[2t] cos(phase(t)), t < 320
  double phase;  // the phase offset: cos(pi (2t - phase) / 128)
  double tolerance;
};

class SynthesisImpulse : public testing::TestWithParam<ImpulseCase> {};

TEST_P(SynthesisImpulse, MatchesResponse) {
  REQUIRE_PROTOTYPE();
  const ImpulseCase ic = GetParam();
  const std::vector<double>& p = Prototype();
  QmfChannel ch;
  ch.s.psPresent = ic.psPresent;
  std::vector<int32_t> m(kMatrixWords, 0);
  At(m, 0, 0, 2) = ic.value;
  std::vector<int16_t> pcm(1024, 1);
  RunBank(ic.bank, &ch, &m, pcm.data(), 1);
  EXPECT_EQ(pcm[0], 0);  // p[0] = 0
  double worst = 0;
  for (int t = 0; t < 1024; ++t) {
    const double want = t < 320 ? Clamp(ic.gain * p[2 * t] * std::cos(kPi * (2 * t - ic.phase) / 128)) : 0.0;
    if (t >= 320) {
      ASSERT_EQ(pcm[t], 0) << t;
    }
    worst = std::max(worst, std::fabs(pcm[t] - want));
    ASSERT_GE(pcm[t], -32767);
  }
  EXPECT_LE(worst, ic.tolerance);
}

// The real banks keep 32-bit state: within the output rounding. The complex
// banks round their state to 16 bits (up to p[2t] on the output), so they come
// within one unit of the rounded response.
INSTANTIATE_TEST_SUITE_P(
    Banks, SynthesisImpulse,
    testing::Values(ImpulseCase{kReal32, 1 << 26, false, 4096, 32, 0.51},
                    ImpulseCase{kReal32, 1 << 26, true, 4096, 32, 0.51},       // psPresent: no effect on real banks
                    ImpulseCase{kReal32, -(1 << 30), false, -65536, 32, 0.51},  // clamps at -32767
                    ImpulseCase{kReal32, 1 << 30, false, 65536, 32, 0.51},      // clamps at +32767
                    ImpulseCase{kComplex32, 1 << 26, false, 2048, 127.5, 1.49},
                    ImpulseCase{kComplex32, 1 << 26, true, 8192, 127.5, 1.49},
                    ImpulseCase{kComplex32, -(1 << 28), true, -32768, 127.5, 1.49}));

TEST(QmfSynthesis, ZeroInZeroOut) {
  for (Bank bank : {kComplex64, kComplex32, kReal64, kReal32}) {
    QmfChannel ch;
    std::vector<int32_t> m(kMatrixWords, 0);
    const int B = BandsOf(bank);
    std::vector<int16_t> pcm(32 * B, 99);
    for (int frame = 0; frame < 2; ++frame) {
      RunBank(bank, &ch, &m, pcm.data(), 1);
      for (int n = 0; n < 32 * B; ++n) ASSERT_EQ(pcm[n], 0) << bank << " " << n;
    }
  }
}

// psPresent multiplies the complex banks' input by 4 before any rounding:
// bit-exactly the output of the four-fold matrix.
TEST(QmfSynthesis, ParametricStereoGainIsExactlyFour) {
  std::mt19937 rng(5);
  for (Bank bank : {kComplex64, kComplex32}) {
    QmfChannel a, b;
    a.s.psPresent = 1;
    const int B = BandsOf(bank);
    for (int frame = 0; frame < 3; ++frame) {
      std::vector<int32_t> m = RandomMatrix(rng, bank, 1 << 25), m4 = m;
      for (int32_t& v : m4) v *= 4;
      std::vector<int16_t> pa(32 * B), pb(32 * B);
      RunBank(bank, &a, &m, pa.data(), 1);
      RunBank(bank, &b, &m4, pb.data(), 1);
      ASSERT_EQ(pa, pb) << bank << " " << frame;
    }
  }
}

// Frames of band-replication levels beyond the energy format take the
// saturating sums with the state held down: at ordinary levels they give the
// ordinary output (the headroom costs up to 16 LSB), and 16 times louder they
// clip where the output lies far beyond full scale (at or near full scale, with the sign of
// the signal), where wrapping sums would flip it.
TEST(QmfSynthesis, SaturatingSumsClipLoudFramesWithoutFlippingSign) {
  std::mt19937 rng(41);
  for (Bank bank : {kComplex64, kComplex32, kReal64, kReal32}) {
    QmfChannel plain, loud, louder;
    loud.s.saturating = true;
    louder.s.saturating = true;
    const int B = BandsOf(bank);
    int clipped = 0;
    for (int frame = 0; frame < 8; ++frame) {
      std::vector<int32_t> m = RandomMatrix(rng, bank, 1 << 25), m16 = m;
      for (int32_t& v : m16) v *= 16;
      std::vector<int16_t> p(32 * B), l(32 * B), l16(32 * B);
      RunBank(bank, &plain, &m, p.data(), 1);
      RunBank(bank, &loud, &m, l.data(), 1);
      RunBank(bank, &louder, &m16, l16.data(), 1);
      for (int i = 0; i < 32 * B; ++i) {
        ASSERT_LE(std::abs(p[i] - l[i]), 16) << bank << " frame " << frame << " sample " << i;
        if (std::abs(16 * l[i]) >= 2 * 32767) {
          // Saturated transform words can take a clipped sample below full
          // scale, never to the other sign.
          ASSERT_GT(l[i] > 0 ? l16[i] : -l16[i], 0) << bank << " frame " << frame << " sample " << i;
          clipped += std::abs(l16[i]) == 32767;
        }
      }
    }
    EXPECT_GT(clipped, 0) << bank;
  }
}

// Two interleaved channels: the bank writes every other sample only, the same
// values as into a mono buffer.
TEST(QmfSynthesis, ChannelStrideWritesEveryOtherSample) {
  std::mt19937 rng(9);
  for (Bank bank : {kComplex64, kComplex32, kReal64, kReal32}) {
    QmfChannel a, b;
    const int B = BandsOf(bank);
    for (int frame = 0; frame < 2; ++frame) {
      std::vector<int32_t> m = RandomMatrix(rng, bank, 1 << 26), m2 = m;
      std::vector<int16_t> mono(32 * B), pair(64 * B, -12345);
      RunBank(bank, &a, &m, mono.data(), 1);
      RunBank(bank, &b, &m2, pair.data(), 2);
      for (int n = 0; n < 32 * B; ++n) {
        ASSERT_EQ(pair[2 * n], mono[n]) << bank << " " << n;
        ASSERT_EQ(pair[2 * n + 1], -12345) << bank << " " << n;
      }
    }
  }
}

// Band limit codes: the complex banks synthesise bands below BandLimitTable[code]
// (half of it with 32 bands) only, moving them to columns 0..31 first.
TEST(QmfSynthesis, BandLimitEqualsSilencedBands) {
  const int kLimit64[9] = {64, 32, 16, 46, 23, 11, 42, 21, 10};
  for (int code = 0; code <= 8; ++code) EXPECT_EQ(code == 0 ? 0 : kLimit64[code], BandLimitTable[code]);
  for (int code : {0, 9, 255, -1}) EXPECT_EQ(QmfBandLimit(code, 64), 64) << code;  // no limit
  for (int code = 1; code <= 8; ++code) {
    EXPECT_EQ(QmfBandLimit(code, 64), kLimit64[code]);
    EXPECT_EQ(QmfBandLimit(code, 32), kLimit64[code] / 2);
  }
  std::mt19937 rng(21);
  for (Bank bank : {kComplex64, kComplex32}) {
    const int B = BandsOf(bank);
    for (int code = 1; code <= 8; ++code) {
      const int limit = bank == kComplex64 ? kLimit64[code] : kLimit64[code] / 2;
      QmfChannel limited, plain;
      limited.s.bandLimitCode = (uint8_t)code;
      for (int frame = 0; frame < 2; ++frame) {
        const std::vector<int32_t> original = RandomMatrix(rng, bank, 1 << 26);
        std::vector<int32_t> m = original, silenced = original;
        for (int part = 0; part < 2; ++part)
          for (int k = limit; k < B; ++k)
            for (int c = 2; c < 34; ++c) At(silenced, part, k, c) = 0;
        std::vector<int16_t> a(32 * B), b(32 * B);
        RunBank(bank, &limited, &m, a.data(), 1);
        RunBank(bank, &plain, &silenced, b.data(), 1);
        ASSERT_EQ(a, b) << bank << " code " << code;
        // Columns 0..31 now hold the synthesised columns 2..33 (zero from the limit on).
        for (int part = 0; part < 2; ++part)
          for (int k = 0; k < kQmfRows; ++k)
            for (int c = 0; c < kQmfColumns; ++c) {
              int32_t want = At(original, part, k, c);
              if (k < B && c < 32) want = k < limit ? At(original, part, k, c + 2) : 0;
              ASSERT_EQ(At(m, part, k, c), want) << bank << " code " << code << " " << k << " " << c;
            }
      }
    }
  }
}

// The parametric-stereo driver runs the right channel one slot at a time from a
// 66-word column (row stride 1): the same output as 32 slots at once.
TEST(QmfSynthesis, SingleSlotCallsContinueTheState) {
  std::mt19937 rng(33);
  for (Bank bank : {kComplex64, kComplex32}) {
    const int B = BandsOf(bank);
    QmfChannel whole, sliced;
    for (int frame = 0; frame < 2; ++frame) {
      std::vector<int32_t> m = RandomMatrix(rng, bank, 1 << 26);
      std::vector<int16_t> a(64 * B, 0), b(64 * B, 0);
      int32_t* re = m.data();
      int32_t* im = m.data() + kQmfImagOffset;
      QmfSynthesisComplex(whole.synthesis, &whole.s.qmfSynthesisPos, re + 2, im + 2, kQmfColumns, 32, B, 0, B, re, im,
                          a.data(), 2);
      for (int l = 0; l < 32; ++l) {
        std::vector<int32_t> column(2 * kQmfRows);
        for (int k = 0; k < kQmfRows; ++k) {
          column[k] = At(m, 0, k, 2 + l);
          column[kQmfRows + k] = At(m, 1, k, 2 + l);
        }
        QmfSynthesisComplex(sliced.synthesis, &sliced.s.qmfSynthesisPos, column.data(), column.data() + kQmfRows, 1, 1,
                            B, 0, B, column.data(), column.data() + kQmfRows, b.data() + l * B * 2, 2);
      }
      ASSERT_EQ(a, b) << bank;
      EXPECT_EQ(sliced.s.qmfSynthesisPos, whole.s.qmfSynthesisPos);
    }
  }
}

}  // namespace
