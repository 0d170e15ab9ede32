// Filterbank constant tables: known entries, structure (monotonicity,
// symmetry, power complementarity) and a long-double evaluation of each
// defining formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "transform_layer.h"

using namespace kvaac;

namespace {

constexpr long double kPiL = 3.141592653589793238462643383279502884L;
// The scale is 2^31 - 1 rather than 2^31, so a cosine of exactly 1 becomes 2147483647 and still
// fits a 32-bit table entry.
constexpr long double kQ31 = 2147483647.0L;

// value * (2^31 - 1) truncated toward zero, or -1 when too close to an integer to decide.
int64_t TruncQ31(long double v, bool* ambiguous) {
  const long double s = v * kQ31;
  *ambiguous = std::fabs(s - std::nearbyint(s)) < 1e-6L && s != std::nearbyint(s);
  // The truncated value is returned whether or not the flag is set, so callers must test the flag
  // first. An exact integer, such as 1.0 scaled to 2147483647, counts as decided.
  return (int64_t)std::trunc(s);
}

// floor(w * 32768 + 1/4) capped at 32767.
int64_t QuantWindow(long double w, bool* ambiguous) {
  const long double s = w * 32768.0L + 0.25L;
  *ambiguous = std::fabs(s - std::nearbyint(s)) < 1e-6L;
  // The quarter shifts the rounding point: the fourth long sine entry is 175.93 before it and
  // 176.18 after, so it becomes 176 where plain truncation would give 175.
  const int64_t f = (int64_t)std::floor(s);
  return f > 32767 ? 32767 : f;
}

// Power series of I0, each term made from the last by the factor (x^2/4)/k^2. All terms are
// positive, so nothing cancels, and x = 0 gives 1.
long double BesselI0(long double x) {
  long double term = 1, sum = 1;
  const long double q = x * x / 4;
  for (int k = 1; k < 200 && term > sum * 1e-22L; ++k) {
    term *= q / ((long double)k * k);
    sum += term;
  }
  return sum;
}

// Rising half of the KBD window of the given total length.
std::vector<long double> Kbd(int length, double alpha) {
  const int half = length / 2;
  const long double quarter = length / 4.0L;
  std::vector<long double> kernel(half + 1);
  long double total = 0;
  for (int n = 0; n <= half; ++n) {
    // r runs from -1 at n = 0 to 1 at n = half, so the square root's argument stays non-negative
    // and both end points get I0(0) = 1.
    const long double r = (n - quarter) / quarter;
    kernel[n] = BesselI0(kPiL * alpha * std::sqrt(1 - r * r));
    total += kernel[n];
  }
  std::vector<long double> w(half);
  long double acc = 0;
  for (int n = 0; n < half; ++n) {
    acc += kernel[n];
    // The total includes kernel[half] but the running sum stops one short of it, so w stays below
    // 1. With the symmetric kernel this makes w[n]^2 + w[half - 1 - n]^2 equal 1.
    w[n] = std::sqrt(acc / total);
  }
  return w;
}

std::vector<long double> Sine(int length) {
  std::vector<long double> w(length / 2);
  // The half-sample offset makes entries n and length/2 - 1 - n the sine and cosine of one angle.
  for (int n = 0; n < length / 2; ++n) w[n] = std::sin(kPiL * (n + 0.5L) / length);
  return w;
}

// Literal values pin the tables independently of the formula helpers above.
TEST(TransformTables, QuotedEntries) {
  EXPECT_EQ(FftCosTable[0], 2147483647);
  EXPECT_EQ(FftCosTable[64], 1518500249);
  EXPECT_EQ(FftCosTable[128], 0);
  const uint8_t rev[5] = {0, 128, 64, 192, 32};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(BitReverseTable[i], rev[i]);

  EXPECT_EQ(MdctRotCos1024[0], 2147483489);
  EXPECT_EQ(MdctRotCos1024[1], 2147470856);
  EXPECT_EQ(MdctRotSin1024[0], 823549);
  EXPECT_EQ(MdctRotSin1024[1], 7411932);
  EXPECT_EQ(MdctRotCos128[0], 2147473540);
  EXPECT_EQ(MdctRotCos128[1], 2146665074);
  EXPECT_EQ(MdctRotSin128[0], 6588386);
  EXPECT_EQ(MdctRotSin128[1], 59288041);

  struct Quoted {
    const uint16_t* table;
    int size;
    uint16_t first[4];
  };
  const Quoted quoted[] = {
      {SineWindow1024, 1024, {25, 75, 125, 176}},
      {KbdWindow1024, 1024, {9, 14, 18, 21}},
      {SineWindow128, 128, {201, 603, 1005, 1407}},
      {KbdWindow128, 128, {1, 4, 7, 13}},
  };
  for (const Quoted& q : quoted) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(q.table[i], q.first[i]) << i;
    EXPECT_EQ(q.table[q.size - 1], 32767);
  }
  // These are the two entries for which WindowFormulas lowers its expected value by one.
  EXPECT_EQ(SineWindow1024[654], 27643);
  EXPECT_EQ(SineWindow1024[766], 30244);
}

TEST(TransformTables, FftCosineFormulaAndSymmetry) {
  for (int m = 0; m <= 128; ++m) {
    bool amb;
    // At m = 128 the rounded pi leaves a tiny non-zero cosine, which sets the flag and skips the
    // comparison; QuotedEntries checks that this entry is 0.
    const int64_t want = TruncQ31(std::cos(kPiL * m / 256), &amb);
    if (!amb) {
      EXPECT_EQ(FftCosTable[m], want) << m;
    }
    if (m > 0) {
      EXPECT_LT(FftCosTable[m], FftCosTable[m - 1]) << m;
    }
    // cos^2 + sin^2 = 1 with the sine read as C[128 - m].
    const double c = FftCosTable[m] / 2147483647.0, s = FftCosTable[128 - m] / 2147483647.0;
    // Truncation loses under 4.7e-10 per factor, about 1.3e-9 in the sum, well inside the
    // tolerance.
    EXPECT_NEAR(c * c + s * s, 1.0, 1e-8) << m;
  }
}

TEST(TransformTables, BitReverseIsAnInvolution) {
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    EXPECT_EQ(BitReverseTable[i], r) << i;
    EXPECT_EQ(BitReverseTable[BitReverseTable[i]], i) << i;
  }
}

TEST(TransformTables, RotationFormula) {
  struct Rot {
    const int32_t* cos;
    const int32_t* sin;
    int N;
  };
  for (const Rot& r : {Rot{MdctRotCos1024, MdctRotSin1024, 1024}, Rot{MdctRotCos128, MdctRotSin128, 128}}) {
    SCOPED_TRACE(r.N);
    // Indices below N/2 keep theta under pi/2, which is why both factors must be positive, the
    // cosine falling and the sine rising.
    for (int k = 0; k < r.N / 2; ++k) {
      const long double theta = kPiL * (k + 0.125L) / r.N;
      bool ambC, ambS;
      const int64_t c = TruncQ31(std::cos(theta), &ambC), s = TruncQ31(std::sin(theta), &ambS);
      if (!ambC) {
        EXPECT_EQ(r.cos[k], c) << k;
      }
      if (!ambS) {
        EXPECT_EQ(r.sin[k], s) << k;
      }
      if (k > 0) {
        EXPECT_LT(r.cos[k], r.cos[k - 1]) << k;
        EXPECT_GT(r.sin[k], r.sin[k - 1]) << k;
      }
      EXPECT_GT(r.cos[k], 0);
      EXPECT_GT(r.sin[k], 0);
    }
  }
}

TEST(TransformTables, WindowFormulas) {
  struct Win {
    const char* name;
    const uint16_t* table;
    std::vector<long double> exact;
  };
  const Win windows[] = {
      {"SineWindow1024", SineWindow1024, Sine(2048)},
      {"KbdWindow1024", KbdWindow1024, Kbd(2048, 4)},
      {"SineWindow128", SineWindow128, Sine(256)},
      {"KbdWindow128", KbdWindow128, Kbd(256, 6)},
  };
  for (const Win& w : windows) {
    SCOPED_TRACE(w.name);
    const int L = (int)w.exact.size();
    int ambiguous = 0;
    for (int n = 0; n < L; ++n) {
      bool amb;
      int64_t want = QuantWindow(w.exact[n], &amb);
      // The two listed entries of the long sine window sit one below the formula.
      if (w.table == SineWindow1024 && (n == 654 || n == 766)) want -= 1;
      if (amb) {
        ++ambiguous;
        EXPECT_NEAR(w.table[n], want, 1) << n;
      } else {
        EXPECT_EQ(w.table[n], want) << n;
      }
      if (n > 0) {
        // Equality is allowed because neighbours can quantise alike: the last two long sine
        // entries are both 32767.
        EXPECT_GE(w.table[n], w.table[n - 1]) << n;
      }
      // Princen-Bradley: w[n]^2 + w[n + L]^2 = 1, the falling half read backwards.
      const int64_t a = w.table[n], b = w.table[L - 1 - n];
      // Lowering an entry a by one unit changes the sum by about 2a, up to 65536 near full scale,
      // so the bound allows about one and a half such units.
      EXPECT_LE(std::llabs(a * a + b * b - (int64_t)32768 * 32768), 3 * 32768) << n;
    }
    // A single undecidable entry fails the test here, even if it passed the looser comparison.
    EXPECT_EQ(ambiguous, 0);
  }
}

}  // namespace
