// Inverse filterbank: exact output rules at the edges (rounding, clamping,
// overlap layout, window selection, interleaving) and a double-precision model
// of the whole windowed overlap-add over random frame sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base_layer.h"
#include "syntax_layer.h"
#include "transform_layer.h"
#include "transform_reference.h"

using namespace kvaac;

namespace {

using transform_ref::kPi;

// The scalar kernels: the reference the vector variants match (kernels_exact_test.cpp).
const TransformKernels* Kernels() { return GetTransformKernels(0); }

const uint16_t* LongTable(int shape) { return shape == 1 ? KbdWindow1024 : SineWindow1024; }
const uint16_t* ShortTable(int shape) { return shape == 1 ? KbdWindow128 : SineWindow128; }

double Clamp(double v) { return v > 32767 ? 32767 : v < -32767 ? -32767 : v; }

// The windowed overlap-add of one channel in double precision, from the
// defining IMDCT sum and the window tables as real factors (entry / 32768).
// The overlap is kept in the decoder's unit of 1/32 output step.
struct FilterbankModel {
  std::vector<double> overlap = std::vector<double>(1024, 0.0);
  int prevShape = 0;

  // Returns the exact (unrounded) output values of one frame, its transform
  // output times 2^shift; Rounded() gives the 16-bit sample the decoder should
  // write for each.
  std::vector<double> Frame(int sequence, int curShape, const std::vector<int32_t>& X, int shift = 0) {
    const double gain = std::ldexp(1.0, shift);
    std::vector<double> z(2048, 0.0);  // this frame's windowed contribution, 1/32 units
    if (sequence == EIGHT_SHORT_SEQUENCE) {
      const uint16_t* WL = ShortTable(prevShape);
      const uint16_t* WR = ShortTable(curShape);
      for (int b = 0; b < 8; ++b) {
        const std::vector<double> y = transform_ref::Imdct(X.data() + 128 * b, 128);
        for (int i = 0; i < 256; ++i) {
          const double w = i < 128 ? (b == 0 ? WL[i] : WR[i]) : WR[255 - i];
          z[448 + 128 * b + i] += y[i] * gain / 32 * w / 32768;
        }
      }
    } else {
      const std::vector<double> y = transform_ref::Imdct(X.data(), 1024);
      const uint16_t* WL = LongTable(prevShape);
      const uint16_t* WR = LongTable(curShape);
      const uint16_t* WLs = ShortTable(prevShape);
      const uint16_t* WRs = ShortTable(curShape);
      for (int n = 0; n < 1024; ++n) {
        double left, right;
        if (sequence == LONG_STOP_SEQUENCE) {
          left = n < 448 ? 0 : n < 576 ? WLs[n - 448] : 32768;
        } else {
          left = WL[n];
        }
        if (sequence == LONG_START_SEQUENCE) {
          right = n < 448 ? 32768 : n < 576 ? WRs[575 - n] : 0;
        } else {
          right = WR[1023 - n];
        }
        z[n] = y[n] * gain / 256 * left / 32768;
        z[1024 + n] = y[1024 + n] * gain / 256 * right / 32768;
      }
    }
    std::vector<double> out(1024);
    for (int n = 0; n < 1024; ++n) {
      out[n] = (overlap[n] + z[n]) / 32;
      overlap[n] = z[1024 + n];
    }
    prevShape = curShape;
    return out;
  }

  static double Rounded(double exact, int sequence) {
    return Clamp(sequence == EIGHT_SHORT_SEQUENCE ? std::floor(exact) : std::floor(exact + 0.5));
  }
};

// One channel of the decoder with its state.
struct Channel {
  std::vector<int32_t> overlap = std::vector<int32_t>(1024, 0);
  std::vector<int32_t> scratch = std::vector<int32_t>(1024, 0);
  int prevShape = 0;

  std::vector<int16_t> Frame(int sequence, int curShape, std::vector<int32_t> spectrum, int shift = 0) {
    std::vector<int16_t> pcm(1024, 0x7777);
    InverseFilterbank(Kernels(), prevShape, sequence, curShape, spectrum.data(), scratch.data(), overlap.data(),
                      pcm.data(), 1, shift);
    prevShape = curShape;
    return pcm;
  }
};

std::vector<int32_t> RandomSpectrum(std::mt19937& rng, int32_t amplitude) {
  std::uniform_int_distribution<int32_t> dist(-amplitude, amplitude);
  std::vector<int32_t> v(1024);
  for (int32_t& x : v) x = dist(rng);
  return v;
}

// The windowing stage in plain 64-bit integers: unfold u into all 2N samples
// (exact negation), scale by flooring division, window by v*w/32768 truncated
// toward zero, overlap-add and clamp. No sum here comes near 2^31.
struct ExactWindowing {
  static int64_t P(int64_t v, int64_t w) { return v < 0 ? -((-v * w) >> 15) : (v * w) >> 15; }
  static int64_t Clamp(int64_t v) { return v > 32767 ? 32767 : v < -32767 ? -32767 : v; }

  static void Run(int sequence, const int32_t* u, const uint16_t* WL, const uint16_t* WR,
                  std::vector<int64_t>* overlap, std::vector<int64_t>* pcm) {
    std::vector<int64_t> cur(1024), next(1024);
    if (sequence == EIGHT_SHORT_SEQUENCE) {
      std::vector<int64_t> z(2048, 0);
      for (int b = 0; b < 8; ++b) {
        const std::vector<int64_t> y = transform_ref::Unfold(u + 128 * b, 128);
        for (int i = 0; i < 256; ++i) {
          const int64_t w = i < 128 ? (b == 0 ? WL[i] : WR[i]) : WR[255 - i];
          z[448 + 128 * b + i] += P(y[i] >> 5, w);
        }
      }
      for (int n = 0; n < 1024; ++n) {
        (*pcm)[n] = Clamp(((*overlap)[n] + z[n]) >> 5);
        (*overlap)[n] = z[1024 + n];
      }
      return;
    }
    const std::vector<int64_t> y = transform_ref::Unfold(u, 1024);
    for (int n = 0; n < 1024; ++n) {
      const int64_t a = y[n] >> 8, b = y[1024 + n] >> 8;
      if (sequence == LONG_STOP_SEQUENCE) {
        cur[n] = n < 448 ? 0 : n < 576 ? P(a, WL[n - 448]) : a;
      } else {
        cur[n] = P(a, WL[n]);
      }
      if (sequence == LONG_START_SEQUENCE) {
        next[n] = n < 448 ? b : n < 576 ? P(b, WR[575 - n]) : 0;
      } else {
        next[n] = P(b, WR[1023 - n]);
      }
    }
    for (int n = 0; n < 1024; ++n) {
      (*pcm)[n] = Clamp(((*overlap)[n] + cur[n] + 16) >> 5);
      (*overlap)[n] = next[n];
    }
  }
};

// The reference's windowed product is the decoder's: MulQ31 with the entry
// shifted into the upper half of a Q31 factor.
TEST(WindowRoutines, ReferenceProductIsMulQ31) {
  std::mt19937 rng(19);
  std::uniform_int_distribution<int32_t> v(-(1 << 27), 1 << 27);
  for (const uint16_t* table : {SineWindow1024, KbdWindow1024}) {
    for (int n = 0; n < 1024; ++n) {
      for (int k = 0; k < 16; ++k) {
        const int32_t x = k == 0 ? -(1 << 27) : k == 1 ? (1 << 27) - 1 : v(rng);
        ASSERT_EQ(ExactWindowing::P(x, table[n]), kvaac::MulQ31(x, (int32_t)table[n] << 16)) << x << " " << table[n];
      }
    }
  }
}

// The four window routines bit for bit against the integer reference, for
// random folded outputs over the whole 32-bit range and random overlaps.
TEST(WindowRoutines, MatchExactIntegerReference) {
  std::mt19937 rng(20);
  std::uniform_int_distribution<int32_t> wide(-(1 << 30), 1 << 30);
  std::uniform_int_distribution<int32_t> small(-300, 300);
  std::uniform_int_distribution<int32_t> ov(-(1 << 24), 1 << 24);
  using Routine = void (*)(int32_t, int16_t*, int32_t*, const int32_t*, const uint16_t*, const uint16_t*);
  const Routine routines[4] = {WindowOnlyLong, WindowLongStart, WindowEightShort, WindowLongStop};
  for (int sequence = 0; sequence < 4; ++sequence) {
    for (int trial = 0; trial < 8; ++trial) {
      SCOPED_TRACE(testing::Message() << "sequence=" << sequence << " trial=" << trial);
      const int leftShape = trial & 1, rightShape = (trial >> 1) & 1;
      const bool leftLong = sequence == ONLY_LONG_SEQUENCE || sequence == LONG_START_SEQUENCE;
      const bool rightLong = sequence == ONLY_LONG_SEQUENCE || sequence == LONG_STOP_SEQUENCE;
      const uint16_t* WL = leftLong ? LongTable(leftShape) : ShortTable(leftShape);
      const uint16_t* WR = rightLong ? LongTable(rightShape) : ShortTable(rightShape);
      std::vector<int32_t> u(1024), overlap(1024);
      // Small folded values exercise the rounding of the scaling shifts.
      for (int32_t& x : u) x = trial < 4 ? wide(rng) : small(rng);
      for (int32_t& x : overlap) x = ov(rng);
      std::vector<int64_t> wantOverlap(overlap.begin(), overlap.end()), wantPcm(1024);
      ExactWindowing::Run(sequence, u.data(), WL, WR, &wantOverlap, &wantPcm);
      const std::vector<int32_t> u0 = u;
      std::vector<int16_t> pcm(1024);
      routines[sequence](1, pcm.data(), overlap.data(), u.data(), WL, WR);
      EXPECT_EQ(u, u0);
      for (int n = 0; n < 1024; ++n) {
        ASSERT_EQ(pcm[n], wantPcm[n]) << n;
        ASSERT_EQ(overlap[n], wantOverlap[n]) << n;
      }
    }
  }
}

TEST(InverseFilterbank, FirstFrameIsSineWindowedRisingHalf) {
  std::mt19937 rng(21);
  const std::vector<int32_t> X = RandomSpectrum(rng, 1 << 21);
  Channel ch;
  const std::vector<int16_t> pcm = ch.Frame(ONLY_LONG_SEQUENCE, 0, X);
  const std::vector<double> y = transform_ref::Imdct(X.data(), 1024);
  for (int n = 0; n < 1024; ++n) {
    const double want = Clamp(std::floor(y[n] / 256 * std::sin(kPi * (n + 0.5) / 2048) / 32 + 0.5));
    EXPECT_NEAR(pcm[n], want, 1.0) << n;
  }
}

// A zero spectrum outputs the old overlap alone, rounded in long-family frames
// and truncated in eight-short frames, and leaves a zero overlap.
TEST(InverseFilterbank, ZeroSpectrumOutputsOldOverlap) {
  struct Row {
    int32_t overlap;
    int16_t longOut, shortOut;
  };
  const Row rows[] = {
      {0, 0, 0},
      {-1, 0, -1},  // (-1 + 16) >> 5 = 0, but -1 >> 5 = -1
      {15, 0, 0},
      {16, 1, 0},
      {31, 1, 0},
      {32, 1, 1},
      {-16, 0, -1},
      {-17, -1, -1},
      {-48, -1, -2},
      {-49, -2, -2},
      {32767 * 32 + 15, 32767, 32767},
      {32768 * 32, 32767, 32767},  // clamped
      {-32767 * 32, -32767, -32767},
      {-32768 * 32, -32767, -32767},  // -32768 is never written
      {INT32_MIN, -32767, -32767},
      {INT32_MAX, -32767, 32767},  // the +16 wraps: no saturation before the shift
  };
  const int nRows = sizeof(rows) / sizeof(rows[0]);
  for (int sequence = 0; sequence < 4; ++sequence) {
    for (int shapes = 0; shapes < 4; ++shapes) {
      SCOPED_TRACE(testing::Message() << "sequence=" << sequence << " shapes=" << shapes);
      Channel ch;
      ch.prevShape = shapes & 1;
      for (int n = 0; n < 1024; ++n) ch.overlap[n] = rows[(n + shapes) % nRows].overlap;
      const std::vector<int16_t> pcm = ch.Frame(sequence, shapes >> 1, std::vector<int32_t>(1024, 0));
      for (int n = 0; n < 1024; ++n) {
        const Row& r = rows[(n + shapes) % nRows];
        ASSERT_EQ(pcm[n], sequence == EIGHT_SHORT_SEQUENCE ? r.shortOut : r.longOut) << n << " " << r.overlap;
      }
      for (int n = 0; n < 1024; ++n) ASSERT_EQ(ch.overlap[n], 0) << n;
    }
  }
}

TEST(InverseFilterbank, LongStartOverlapLayout) {
  std::mt19937 rng(22);
  for (int curShape : {0, 1}) {
    const std::vector<int32_t> X = RandomSpectrum(rng, 1 << 21);
    Channel ch;
    ch.Frame(LONG_START_SEQUENCE, curShape, X);
    const std::vector<double> y = transform_ref::Imdct(X.data(), 1024);
    const uint16_t* WRs = ShortTable(curShape);
    for (int n = 0; n < 1024; ++n) {
      const double v = y[1024 + n] / 256;
      if (n < 448) {
        EXPECT_NEAR(ch.overlap[n], v, 3.0) << n;  // flat: not windowed
      } else if (n < 576) {
        EXPECT_NEAR(ch.overlap[n], v * WRs[575 - n] / 32768, 3.0) << n;
      } else {
        EXPECT_EQ(ch.overlap[n], 0) << n;
      }
    }
  }
}

// The previous shape shapes the rising half (and only the first short block's
// rising half), the current shape the falling half and the other short blocks.
TEST(InverseFilterbank, WindowShapesSelectTables) {
  std::mt19937 rng(23);
  for (int sequence = 0; sequence < 4; ++sequence) {
    // Warm-up frame so that the old overlap is non-zero; then the frame under test.
    const int warmSequence = (sequence == EIGHT_SHORT_SEQUENCE || sequence == LONG_STOP_SEQUENCE)
                                 ? LONG_START_SEQUENCE
                                 : ONLY_LONG_SEQUENCE;
    const std::vector<int32_t> warm = RandomSpectrum(rng, 1 << 21);
    const std::vector<int32_t> X = RandomSpectrum(rng, sequence == EIGHT_SHORT_SEQUENCE ? 1 << 19 : 1 << 21);
    double maxErr[2][2];
    for (int p = 0; p < 2; ++p) {
      for (int c = 0; c < 2; ++c) {
        FilterbankModel model;
        model.prevShape = 1;
        model.Frame(warmSequence, 0, warm);
        model.prevShape = p;
        const std::vector<double> want = model.Frame(sequence, c, X);
        Channel ch;
        ch.prevShape = 1;
        ch.Frame(warmSequence, 0, warm);
        ch.prevShape = 0;  // the decoder under test: previous shape 0, current shape 1
        const std::vector<int16_t> pcm = ch.Frame(sequence, 1, X);
        // Compare the following frame too, which carries the falling half.
        const std::vector<int32_t> next = RandomSpectrum(rng, 0);
        const int nextSequence = sequence == LONG_START_SEQUENCE || sequence == EIGHT_SHORT_SEQUENCE
                                     ? LONG_STOP_SEQUENCE
                                     : ONLY_LONG_SEQUENCE;
        const std::vector<double> want2 = model.Frame(nextSequence, 0, next);
        const std::vector<int16_t> pcm2 = ch.Frame(nextSequence, 0, next);
        double e = 0;
        for (int n = 0; n < 1024; ++n) {
          e = std::max(e, std::fabs(pcm[n] - FilterbankModel::Rounded(want[n], sequence)));
          e = std::max(e, std::fabs(pcm2[n] - FilterbankModel::Rounded(want2[n], nextSequence)));
        }
        maxErr[p][c] = e;
      }
    }
    SCOPED_TRACE(sequence);
    EXPECT_LE(maxErr[0][1], 1.0);
    EXPECT_GT(maxErr[1][1], 4.0);
    EXPECT_GT(maxErr[0][0], 4.0);
    EXPECT_GT(maxErr[1][0], 4.0);
  }
}

TEST(InverseFilterbank, StrideWritesOnlyItsOwnSlots) {
  std::mt19937 rng(24);
  for (int sequence = 0; sequence < 4; ++sequence) {
    const std::vector<int32_t> X = RandomSpectrum(rng, 1 << 20);
    std::vector<int32_t> overlap1 = RandomSpectrum(rng, 1 << 20), overlap2 = overlap1;
    std::vector<int32_t> spec1 = X, spec2 = X, scratch(1024);
    std::vector<int16_t> mono(1024), stereo(2048, 0x5A5A);
    InverseFilterbank(Kernels(), 0, sequence, 1, spec1.data(), scratch.data(), overlap1.data(), mono.data(), 1);
    InverseFilterbank(Kernels(), 0, sequence, 1, spec2.data(), scratch.data(), overlap2.data(), stereo.data() + 1, 2);
    for (int n = 0; n < 1024; ++n) {
      ASSERT_EQ(stereo[2 * n], 0x5A5A) << sequence << " " << n;
      ASSERT_EQ(stereo[2 * n + 1], mono[n]) << sequence << " " << n;
    }
    EXPECT_EQ(overlap1, overlap2);
  }
}

TEST(InverseFilterbank, UnknownSequenceWritesNothing) {
  std::mt19937 rng(25);
  for (int sequence : {4, 7, 255, -1}) {
    std::vector<int32_t> coefs = RandomSpectrum(rng, 1 << 20), scratch(1024);
    const std::vector<int32_t> overlap0 = RandomSpectrum(rng, 1 << 20);
    std::vector<int32_t> overlap = overlap0;
    std::vector<int16_t> pcm(1024, 0x1234);
    InverseFilterbank(Kernels(), 0, sequence, 0, coefs.data(), scratch.data(), overlap.data(), pcm.data(), 1);
    EXPECT_EQ(overlap, overlap0);
    for (int n = 0; n < 1024; ++n) ASSERT_EQ(pcm[n], 0x1234) << n;
  }
}

// Random frame sequences in legal orders with random shapes and levels,
// against the double model: every sample within one step, the overlap within
// a few units of its 1/32 scale, and -32768 never written.
TEST(InverseFilterbank, MatchesDoubleModelOverRandomSequences) {
  // About every other frame is boosted by an output shift (dynamic range
  // control) as far as its level leaves room below the saturation. A boost
  // scales the transform's own rounding error too, in this frame's output
  // and in the overlap that the next frame adds.
  std::mt19937 rng(26), shifts(27);
  const int32_t levels[] = {0, 1 << 8, 1 << 14, 1 << 18, 1 << 21, 1 << 23};
  int counts[4] = {0, 0, 0, 0};
  int clipped = 0, boosted = 0;
  for (int run = 0; run < 4; ++run) {
    FilterbankModel model;
    Channel ch;
    int sequence = ONLY_LONG_SEQUENCE;
    double maxOverlapErr = 0;
    int differing = 0, prevShift = 0;
    for (int frame = 0; frame < 24; ++frame) {
      // Legal successor of the previous sequence.
      const bool inShort = sequence == LONG_START_SEQUENCE || sequence == EIGHT_SHORT_SEQUENCE;
      if (frame > 0) {
        const int r = rng() % 3;
        sequence = inShort ? (r ? EIGHT_SHORT_SEQUENCE : LONG_STOP_SEQUENCE)
                           : (r ? ONLY_LONG_SEQUENCE : LONG_START_SEQUENCE);
      }
      ++counts[sequence];
      const int shape = rng() % 2;
      int32_t level = levels[rng() % 6];
      if (sequence == EIGHT_SHORT_SEQUENCE) level /= 4;
      const std::vector<int32_t> X = RandomSpectrum(rng, level);
      int shift = shifts() % 2 ? 0 : 1 + (int)(shifts() % 8);
      while (shift > 0 && (int64_t)level << shift > 1 << 23) --shift;
      boosted += shift > 0;
      const std::vector<double> want = model.Frame(sequence, shape, X, shift);
      const std::vector<int16_t> pcm = ch.Frame(sequence, shape, X, shift);
      SCOPED_TRACE(testing::Message() << "run=" << run << " frame=" << frame << " sequence=" << sequence
                                      << " shift=" << shift);
      const int boost = 1 << std::max(shift, prevShift);
      for (int n = 0; n < 1024; ++n) {
        const double expect = FilterbankModel::Rounded(want[n], sequence);
        ASSERT_NEAR(pcm[n], expect, 1.0 + boost / 16) << n;
        ASSERT_NE(pcm[n], -32768) << n;
        if (pcm[n] != expect && boost == 1) ++differing;
        if (std::fabs(pcm[n]) == 32767) ++clipped;
      }
      for (int n = 0; n < 1024; ++n)
        maxOverlapErr = std::max(maxOverlapErr, std::ldexp(std::fabs(ch.overlap[n] - model.overlap[n]), -shift));
      prevShift = shift;
    }
    EXPECT_LE(maxOverlapErr, 8.0);
    EXPECT_LT(differing, 24 * 1024 / 20);
  }
  for (int c : counts) EXPECT_GT(c, 2);  // every sequence took part
  EXPECT_GT(clipped, 50);                // and the clamp was exercised
  EXPECT_GT(boosted, 20);
}

}  // namespace
