// Transform kernels against their defining sums in double precision: the FFT
// against a DFT, the inverse MDCT (read through its unfolding rules) against
// the IMDCT sum, and the windowed forward MDCT against a windowed MDCT sum.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "syntax_layer.h"
#include "transform_layer.h"
#include "transform_reference.h"

using namespace kvaac;

namespace {

using transform_ref::kPi;

// Both table sets share the FFT cosine and bit-reversal tables; only the rotation tables depend on
// the transform size, so a set must be paired with its own N.
const TransformTables kLong = {FftCosTable, BitReverseTable, MdctRotCos1024, MdctRotSin1024};
const TransformTables kShort = {FftCosTable, BitReverseTable, MdctRotCos128, MdctRotSin128};

// Moves bit b to position bits - 1 - b, so Reverse(6, 3) turns 110 into 011 and gives 3. Applying
// it twice returns k, so the same mapping serves for reading and for writing.
int Reverse(int k, int bits) {
  int r = 0;
  for (int b = 0; b < bits; ++b) r |= ((k >> b) & 1) << (bits - 1 - b);
  return r;
}

// Gives the smallest b with 2^b >= n, which is the exact logarithm for the power-of-two sizes used
// here: 512 gives 9.
int Log2(int n) {
  int b = 0;
  while ((1 << b) < n) ++b;
  return b;
}

// The range is symmetric, so INT32_MIN never appears, even with an amplitude of INT32_MAX. The
// amplitude must not be negative.
std::vector<int32_t> RandomWords(std::mt19937& rng, int count, int32_t amplitude) {
  std::uniform_int_distribution<int32_t> dist(-amplitude, amplitude);
  std::vector<int32_t> v(count);
  for (int32_t& x : v) x = dist(rng);
  return v;
}

// ---------------------------------------------------------------- FFT

TEST(FftRadix2, MatchesDft) {
  std::mt19937 rng(11);
  for (int n : {512, 128, 64}) {
    // The last amplitude scales with n to leave headroom: n points of at most 2^30 / n per
    // component sum to at most sqrt(2) * 2^30 in an output component, which still fits in int32_t.
    for (int32_t amplitude : {1 << 16, 1 << 20, (1 << 30) / n}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " amplitude=" << amplitude);
      const std::vector<int32_t> x = RandomWords(rng, 2 * n, amplitude);  // natural order
      std::vector<int32_t> data(2 * n);
      const int bits = Log2(n);
      // FftRadix2 takes its points in bit-reversed order and returns them in natural order, so the
      // input is permuted here while the DFT below reads x directly.
      for (int i = 0; i < n; ++i) {
        data[2 * i] = x[2 * Reverse(i, bits)];
        data[2 * i + 1] = x[2 * Reverse(i, bits) + 1];
      }
      FftRadix2(data.data(), n, FftCosTable);
      std::vector<double> want(2 * n);
      for (int m = 0; m < n; ++m) {
        std::complex<double> acc = 0;
        // Reducing m * i modulo n keeps the angle within one turn, so the reference loses no
        // precision to large arguments.
        for (int i = 0; i < n; ++i)
          acc += std::complex<double>(x[2 * i], x[2 * i + 1]) * std::polar(1.0, -2 * kPi * ((int64_t)m * i % n) / n);
        want[2 * m] = acc.real();
        want[2 * m + 1] = acc.imag();
      }
      // The truncations leave a noise floor of a few units per point, amplified
      // by the transform's gain of sqrt(n) like the signal itself.
      EXPECT_LT(transform_ref::RmsError(want, data, 2 * n), 3.0 * std::sqrt(n));
      // The error bound is absolute, so small inputs can't promise this ratio. Output RMS is about
      // sqrt(n) * amplitude / sqrt(3); against 3 * sqrt(n) that is some 82 dB at 2^16 but 106 dB
      // at 2^20.
      if (amplitude >= (1 << 20)) {
        EXPECT_GT(transform_ref::SnrDb(want, data, 2 * n), 100.0);
      }
    }
  }
}

// Index 0 is its own bit reversal, so the impulse needs no permutation. The comparison is exact
// because an unscaled transform must pass the value to every output unchanged.
TEST(FftRadix2, ImpulseGivesFlatSpectrumWithoutScaling) {
  for (int n : {512, 128, 64}) {
    std::vector<int32_t> data(2 * n, 0);
    data[0] = 1 << 24;
    FftRadix2(data.data(), n, FftCosTable);
    for (int m = 0; m < n; ++m) {
      EXPECT_EQ(data[2 * m], 1 << 24) << n << " " << m;
      EXPECT_EQ(data[2 * m + 1], 0) << n << " " << m;
    }
  }
}

// ---------------------------------------------------------------- IMDCT

TEST(Imdct, MatchesImdctSum) {
  std::mt19937 rng(12);
  for (int N : {1024, 128}) {
    const TransformTables* tables = N == 1024 ? &kLong : &kShort;
    for (int32_t amplitude : {1 << 12, 1 << 20, (1 << 30) / N}) {
      for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(testing::Message() << "N=" << N << " amplitude=" << amplitude << " trial=" << trial);
        std::vector<int32_t> X = RandomWords(rng, N, amplitude);
        if (trial == 2) {  // sparse: a few tones
          for (int k = 0; k < N; ++k)
            if (rng() % 16) X[k] = 0;
        }
        const std::vector<double> want = transform_ref::Imdct(X.data(), N);
        // The scratch starts with a nonzero pattern, so a result that depended on its old contents
        // would miss the reference.
        std::vector<int32_t> coefs = X, work(N, 0x55555555);
        Imdct(coefs.data(), work.data(), N, tables);
        // The kernel leaves N words in place; unfolding expands them to the 2N time samples that
        // the reference sum produces.
        const std::vector<int64_t> got = transform_ref::Unfold(coefs.data(), N);
        EXPECT_LT(transform_ref::RmsError(want, got, 2 * N), 4.0 * std::sqrt(N));
        // The sparse trial keeps about one coefficient in 16, which lowers the signal by roughly
        // 12 dB, so only the absolute bound applies to it.
        if (amplitude >= (1 << 20) && trial < 2) {
          EXPECT_GT(transform_ref::SnrDb(want, got, 2 * N), 100.0);
        }
      }
    }
  }
}

TEST(Imdct, ZeroSpectrumGivesZeroOutput) {
  for (int N : {1024, 128}) {
    std::vector<int32_t> coefs(N, 0), work(N, -1);
    Imdct(coefs.data(), work.data(), N, N == 1024 ? &kLong : &kShort);
    for (int i = 0; i < N; ++i) EXPECT_EQ(coefs[i], 0) << N << " " << i;
  }
}

TEST(Imdct, SingleLowestCoefficient) {
  std::vector<int32_t> coefs(1024, 0), work(1024);
  coefs[0] = 1 << 20;
  Imdct(coefs.data(), work.data(), 1024, &kLong);
  const std::vector<int64_t> y = transform_ref::Unfold(coefs.data(), 1024);
  for (int n = 0; n < 2048; ++n) {
    // This is the IMDCT term for k = 0, with phase (n + N/2 + 1/2)(k + 1/2) and no scaling. At n =
    // 0 the angle is close to pi/4, so about 0.707 * 2^20 is expected.
    const double want = (1 << 20) * std::cos(kPi / 1024 * (n + 512.5) * 0.5);
    EXPECT_NEAR((double)y[n], want, 8.0) << n;
  }
}

// ---------------------------------------------------------------- forward MDCT

std::vector<double> WindowedReference(const std::vector<int32_t>& x, int sequence, int leftShape, int rightShape) {
  const uint16_t* WL = leftShape == 1 ? KbdWindow1024 : SineWindow1024;
  const uint16_t* WR = rightShape == 1 ? KbdWindow1024 : SineWindow1024;
  const uint16_t* WLs = leftShape == 1 ? KbdWindow128 : SineWindow128;
  const uint16_t* WRs = rightShape == 1 ? KbdWindow128 : SineWindow128;
  // Entries are in units of 1/32768. A sequence without a case below leaves the window all zero,
  // so callers pass only the three long sequences.
  std::vector<double> w(2048, 0.0);  // the window, as a real factor
  for (int n = 0; n < 1024; ++n) {
    switch (sequence) {
      case ONLY_LONG_SEQUENCE:
        w[n] = WL[n];
        w[1024 + n] = WR[1023 - n];
        break;
      case LONG_START_SEQUENCE:
        w[n] = WL[n];
        // Flat for 448 samples, a 128-sample falling slope, then zero: n = 448 reads WRs[127] and
        // n = 575 reads WRs[0].
        w[1024 + n] = n < 448 ? 32768 : n < 576 ? WRs[575 - n] : 0;
        break;
      case LONG_STOP_SEQUENCE:
        // The mirror image of the start window: n = 448 reads WLs[0] and n = 575 reads WLs[127],
        // rising into the flat part.
        w[n] = n < 448 ? 0 : n < 576 ? WLs[n - 448] : 32768;
        w[1024 + n] = WR[1023 - n];
        break;
    }
  }
  std::vector<double> xw(2048);
  for (int n = 0; n < 2048; ++n) xw[n] = x[n] * w[n] / 32768.0;
  return transform_ref::Mdct(xw, 1024);
}

TEST(MdctWindowed, MatchesWindowedMdctSum) {
  std::mt19937 rng(13);
  const int sequences[] = {ONLY_LONG_SEQUENCE, LONG_START_SEQUENCE, LONG_STOP_SEQUENCE};
  for (int sequence : sequences) {
    for (int shapes = 0; shapes < 4; ++shapes) {
      // Bit 0 picks the left shape and bit 1 the right, so the four values cover every pairing of
      // the two shapes.
      const int left = shapes & 1, right = shapes >> 1;
      SCOPED_TRACE(testing::Message() << "sequence=" << sequence << " left=" << left << " right=" << right);
      const std::vector<int32_t> x = RandomWords(rng, 2048, 1 << 20);
      const std::vector<double> want = WindowedReference(x, sequence, left, right);
      std::vector<int32_t> got = x, scratch(1024, 0x12345678);
      MdctWindowed(GetTransformKernels(0), got.data(), sequence, scratch.data(), left, right);
      EXPECT_LT(transform_ref::RmsError(want, got, 1024), 4.0 * std::sqrt(1024));
      EXPECT_GT(transform_ref::SnrDb(want, got, 1024), 100.0);
    }
  }
}

TEST(MdctWindowed, ZeroedRegionsAreIgnored) {
  // LONG_START ignores x[1600..2047], LONG_STOP ignores x[0..447]: garbage
  // there must not change a single output bit.
  std::mt19937 rng(14);
  struct Case {
    int sequence, begin, end;
  };
  // The slope of a start window ends at 1024 + 576 = 1600, and that of a stop window begins at
  // 448.
  for (const Case& c : {Case{LONG_START_SEQUENCE, 1600, 2048}, Case{LONG_STOP_SEQUENCE, 0, 448}}) {
    std::vector<int32_t> clean = RandomWords(rng, 2048, 1 << 18);
    for (int n = c.begin; n < c.end; ++n) clean[n] = 0;
    std::vector<int32_t> dirty = clean;
    const std::vector<int32_t> garbage = RandomWords(rng, 2048, INT32_MAX);
    for (int n = c.begin; n < c.end; ++n) dirty[n] = garbage[n];
    std::vector<int32_t> scratch(1024);
    // Both runs share one scratch buffer, which the second finds as the first left it, so leftover
    // scratch contents must not affect the output either.
    MdctWindowed(GetTransformKernels(0), clean.data(), c.sequence, scratch.data(), 0, 1);
    MdctWindowed(GetTransformKernels(0), dirty.data(), c.sequence, scratch.data(), 0, 1);
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(clean[k], dirty[k]) << c.sequence << " " << k;
  }
}

TEST(MdctWindowed, EightShortLeavesBufferUnchanged) {
  std::mt19937 rng(15);
  const std::vector<int32_t> x = RandomWords(rng, 2048, INT32_MAX);
  std::vector<int32_t> got = x, scratch(1024, 7);
  MdctWindowed(GetTransformKernels(0), got.data(), EIGHT_SHORT_SEQUENCE, scratch.data(), 1, 0);
  EXPECT_EQ(got, x);
}

TEST(MdctWindowed, ZeroInputGivesZeroCoefficients) {
  for (int sequence : {ONLY_LONG_SEQUENCE, LONG_START_SEQUENCE, LONG_STOP_SEQUENCE}) {
    std::vector<int32_t> x(2048, 0), scratch(1024, -1);
    MdctWindowed(GetTransformKernels(0), x.data(), sequence, scratch.data(), 1, 1);
    for (int k = 0; k < 1024; ++k) EXPECT_EQ(x[k], 0) << sequence << " " << k;
  }
}

TEST(BitReverseCopy, Reverses512PointsAndIgnoresOtherSizes) {
  std::vector<int32_t> src(1024), dst(1024, -7);
  for (int i = 0; i < 1024; ++i) src[i] = i * 3 + 1;
  // The unsupported size has to run first, while dst still holds -7 throughout; the source values
  // are all positive, so any copied word would show.
  BitReverseCopy(src.data(), dst.data(), 64);
  for (int i = 0; i < 1024; ++i) EXPECT_EQ(dst[i], -7);
  BitReverseCopy(src.data(), dst.data(), 512);
  // Points move as pairs of words: k = 1 reverses to 256 in 9 bits, so dst[512] must hold src[2],
  // which is 7.
  for (int k = 0; k < 512; ++k) {
    EXPECT_EQ(dst[2 * Reverse(k, 9)], src[2 * k]) << k;
    EXPECT_EQ(dst[2 * Reverse(k, 9) + 1], src[2 * k + 1]) << k;
  }
}

}  // namespace
