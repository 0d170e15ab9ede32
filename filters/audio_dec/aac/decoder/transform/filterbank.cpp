// Inverse filterbank: inverse MDCT, windowing and overlap-add (see filterbank.h).
//
// The 2N time samples y of a block are never built: they are read from the
// folded transform output u through the index and sign rules of Imdct
// (mdct.h), one quarter of the block at a time, even and odd samples in turn.
// A long-block sample enters the window as y >> 8, a short-block one as
// y >> 5, where a negated u word is negated before the shift.
//
// The window functions here are the scalar kernels; filterbank_avx2.cpp holds
// their AVX2 variants (eight samples a step, the same per-sample arithmetic).
#include "filterbank.h"

#include "fixed_point.h"
#include "mdct.h"
#include "transform_kernels.h"
#include "transform_tables.h"

namespace kvaac {


namespace {

inline int32_t Add(int32_t a, int32_t b) { return kvaac::WrapAdd(a, b); }
inline int32_t Neg(int32_t a) { return kvaac::WrapNeg(a); }

// y[Q*M + n] of a block of 2M folded words u, for even and for odd n.
template <int Q, int M>
struct Unfold;
template <int M>
struct Unfold<0, M> {
  static int32_t Even(const int32_t* u, int n) { return u[M + 1 + n]; }
  static int32_t Odd(const int32_t* u, int n) { return Neg(u[M - 1 - n]); }
};
template <int M>
struct Unfold<1, M> {
  static int32_t Even(const int32_t* u, int n) { return u[n]; }
  static int32_t Odd(const int32_t* u, int n) { return Neg(u[2 * M - n]); }
};
template <int M>
struct Unfold<2, M> {
  static int32_t Even(const int32_t* u, int n) { return u[M + n]; }
  static int32_t Odd(const int32_t* u, int n) { return Neg(u[M - n]); }
};
template <int M>
struct Unfold<3, M> {
  static int32_t Even(const int32_t* u, int n) { return Neg(u[n + 1]); }
  static int32_t Odd(const int32_t* u, int n) { return u[2 * M - 1 - n]; }
};

// f(n, y[Q*M + n]) for n = begin..end-1 (begin and end even).
template <int Q, int M, class F>
inline void ForQuarter(const int32_t* u, int begin, int end, F f) {
  for (int n = begin; n < end; n += 2) {
    f(n, Unfold<Q, M>::Even(u, n));
    f(n + 1, Unfold<Q, M>::Odd(u, n + 1));
  }
}

// f(n, ya[Qa*M + n], yb[Qb*M + n]) for n = 0..M-1, over two blocks at once.
template <int Qa, int Qb, int M, class F>
inline void ForQuarterPair(const int32_t* ua, const int32_t* ub, F f) {
  for (int n = 0; n < M; n += 2) {
    f(n, Unfold<Qa, M>::Even(ua, n), Unfold<Qb, M>::Even(ub, n));
    f(n + 1, Unfold<Qa, M>::Odd(ua, n + 1), Unfold<Qb, M>::Odd(ub, n + 1));
  }
}

// MulQ31(v, w << 16) for a window entry w < 32768 and |v| < 2^31: the low half
// of w << 16 is zero, so two partial products remain, 2 hi(|v|) w plus
// lo(|v|) w / 2^15 truncated: floor(|v| w / 2^15), as one 32 x 32 -> 64-bit
// product (2 hi(|v|) w 2^15 is a multiple of 2^15, so the truncation is the
// same). The scaled transform samples are far inside that range.
inline int32_t Windowed(int32_t v, uint16_t w) {
  const uint32_t sign = (uint32_t)(v >> 31);
  const uint32_t a = ((uint32_t)v ^ sign) - sign;
  const uint32_t r = (uint32_t)(((uint64_t)a * w) >> 15);
  return (int32_t)((r ^ sign) - sign);
}

inline int16_t Clamp16(int32_t v) {
  return (int16_t)(v > 32767 ? 32767 : (v < -32767 ? -32767 : v));
}

// Output of a long, start or stop frame: rounded.
inline int16_t LongOut(int32_t overlap, int32_t cur) { return Clamp16(Add(Add(overlap, cur), 16) >> 5); }
// Output of an eight-short frame: truncated.
inline int16_t ShortOut(int32_t overlap, int32_t cur) { return Clamp16(Add(overlap, cur) >> 5); }

constexpr int kM = 512;  // long block: 1024 folded words, 2048 samples
constexpr int kMs = 64;  // short block: 128 folded words, 256 samples

// How a transform sample y enters the window: long blocks as y >> 8, short
// blocks as y >> 5.
struct PlainScale {
  int32_t Long(int32_t y) const { return y >> 8; }
  int32_t Short(int32_t y) const { return y >> 5; }
};

// The same times 2^q (a boost of dynamic range control, q up to 8), bounded to
// [-2^28, 2^28): 256 times the level that clips the output, so that a frame's
// two windowed terms and the overlap add up without wrapping. q = 0 gives
// PlainScale's words.
struct BoostScale {
  int32_t q;
  int32_t Long(int32_t y) const { return kvaac::Shr32(kvaac::ShlSat32(y, q - 5), 3); }
  int32_t Short(int32_t y) const { return kvaac::Shr32(kvaac::ShlSat32(y, q - 2), 3); }
};

// pcm for n = 0..1023 with the long rising half, y[n] scaled and windowed by WL[n].
template <class S>
inline void LongRisingOutput(int32_t s, int16_t* pcm, const int32_t* overlap, const int32_t* u, const uint16_t* WL,
                             const S& sc) {
  ForQuarter<0, kM>(u, 0, kM, [&](int n, int32_t y) {
    pcm[n * s] = LongOut(overlap[n], Windowed(sc.Long(y), WL[n]));
  });
  ForQuarter<1, kM>(u, 0, kM, [&](int n, int32_t y) {
    const int i = kM + n;
    pcm[i * s] = LongOut(overlap[i], Windowed(sc.Long(y), WL[i]));
  });
}

// New overlap with the long falling half, y[1024 + n] scaled and windowed by WR[1023 - n].
template <class S>
inline void LongFallingOverlap(int32_t* overlap, const int32_t* u, const uint16_t* WR, const S& sc) {
  ForQuarter<2, kM>(u, 0, kM, [&](int n, int32_t y) { overlap[n] = Windowed(sc.Long(y), WR[1023 - n]); });
  ForQuarter<3, kM>(u, 0, kM, [&](int n, int32_t y) { overlap[kM + n] = Windowed(sc.Long(y), WR[kM - 1 - n]); });
}

// The plain scale's long halves on split words: ue[i] = u[2i], uo[i] = u[2i + 1]
// turn the index and sign rules of Unfold into forward and reversed runs, so
// that the loops over samples have no branches and vectorise. Each sample
// takes the steps of the forms above.
constexpr int kH = kM / 2;

inline void SplitFolded(const int32_t* __restrict u, int32_t* __restrict ue, int32_t* __restrict uo) {
  for (int i = 0; i < kM; ++i) {
    ue[i] = u[2 * i];
    uo[i] = u[2 * i + 1];
  }
}

// The scaled samples y[Q*M + n] >> 8 of quarters Q and Q + 1 into y[0..2M-1].
// The rules of Unfold on the split words: y[n] = uo[H + p] | -ue[H - 1 - p],
// y[M + n] = ue[p] | -uo[M - 1 - p], y[N + n] = ue[H + p] | -uo[H - 1 - p],
// y[N + M + n] = -uo[p] | ue[M - 1 - p], for n = 2p | 2p + 1.
inline void UnfoldRising(const int32_t* __restrict ue, const int32_t* __restrict uo, int32_t* __restrict y) {
  for (int p = 0; p < kH; ++p) {
    y[2 * p] = uo[kH + p] >> 8;
    y[2 * p + 1] = Neg(ue[kH - 1 - p]) >> 8;
  }
  for (int p = 0; p < kH; ++p) {
    y[kM + 2 * p] = ue[p] >> 8;
    y[kM + 2 * p + 1] = Neg(uo[kM - 1 - p]) >> 8;
  }
}

inline void UnfoldFalling(const int32_t* __restrict ue, const int32_t* __restrict uo, int32_t* __restrict y) {
  for (int p = 0; p < kH; ++p) {
    y[2 * p] = ue[kH + p] >> 8;
    y[2 * p + 1] = Neg(uo[kH - 1 - p]) >> 8;
  }
  for (int p = 0; p < kH; ++p) {
    y[kM + 2 * p] = Neg(uo[p]) >> 8;
    y[kM + 2 * p + 1] = ue[kM - 1 - p] >> 8;
  }
}

inline void LongRisingOutput(int32_t s, int16_t* pcm, const int32_t* __restrict overlap, const int32_t* u,
                             const uint16_t* __restrict WL, const PlainScale&) {
  alignas(16) int32_t ue[kM], uo[kM], y[2 * kM];
  SplitFolded(u, ue, uo);
  UnfoldRising(ue, uo, y);
  alignas(16) int16_t out[2 * kM];
  for (int n = 0; n < 2 * kM; ++n) out[n] = LongOut(overlap[n], Windowed(y[n], WL[n]));
  for (int n = 0; n < 2 * kM; ++n) pcm[n * s] = out[n];
}

inline void LongFallingOverlap(int32_t* __restrict overlap, const int32_t* u, const uint16_t* __restrict WR,
                               const PlainScale&) {
  alignas(16) int32_t ue[kM], uo[kM], y[2 * kM];
  SplitFolded(u, ue, uo);
  UnfoldFalling(ue, uo, y);
  // The falling half is even-symmetric, y[N + n] = y[2N - 1 - n] (the rules
  // name the same word with the same sign): overlap[n] is t[N - 1 - n] with
  // t[m] = y[N + m] windowed by WR[m], all read forward.
  alignas(16) int32_t t[2 * kM];
  for (int m = 0; m < 2 * kM; ++m) t[m] = Windowed(y[m], WR[m]);
  for (int n = 0; n < 2 * kM; ++n) overlap[n] = t[2 * kM - 1 - n];
}

template <class S>
void WindowOnlyLongScaled(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                          const uint16_t* leftWindow, const uint16_t* rightWindow, const S& sc) {
  LongRisingOutput(pcmStride, pcm, overlap, u, leftWindow, sc);
  LongFallingOverlap(overlap, u, rightWindow, sc);
}

template <class S>
void WindowLongStartScaled(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                           const uint16_t* leftWindow, const uint16_t* rightWindow, const S& sc) {
  LongRisingOutput(pcmStride, pcm, overlap, u, leftWindow, sc);
  const uint16_t* WRs = rightWindow;
  // Flat part (window 1) for n < 448, falling short half for 448 <= n < 576,
  // zero after: samples y[1024 + n].
  ForQuarter<2, kM>(u, 0, 448, [&](int n, int32_t y) { overlap[n] = sc.Long(y); });
  ForQuarter<2, kM>(u, 448, kM, [&](int n, int32_t y) { overlap[n] = Windowed(sc.Long(y), WRs[575 - n]); });
  ForQuarter<3, kM>(u, 0, 64, [&](int n, int32_t y) { overlap[kM + n] = Windowed(sc.Long(y), WRs[63 - n]); });
  for (int n = 576; n < 1024; ++n) overlap[n] = 0;
}

template <class S>
void WindowLongStopScaled(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                          const uint16_t* leftWindow, const uint16_t* rightWindow, const S& sc) {
  const int32_t s = pcmStride;
  const uint16_t* WLs = leftWindow;
  // Zero window for n < 448, rising short half for 448 <= n < 576, window 1 after.
  for (int n = 0; n < 448; ++n) pcm[n * s] = LongOut(overlap[n], 0);
  ForQuarter<0, kM>(u, 448, kM, [&](int n, int32_t y) {
    pcm[n * s] = LongOut(overlap[n], Windowed(sc.Long(y), WLs[n - 448]));
  });
  ForQuarter<1, kM>(u, 0, 64, [&](int n, int32_t y) {
    const int i = kM + n;
    pcm[i * s] = LongOut(overlap[i], Windowed(sc.Long(y), WLs[64 + n]));
  });
  ForQuarter<1, kM>(u, 64, kM, [&](int n, int32_t y) {
    const int i = kM + n;
    pcm[i * s] = LongOut(overlap[i], sc.Long(y));
  });
  LongFallingOverlap(overlap, u, rightWindow, sc);
}

template <class S>
void WindowEightShortScaled(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                            const uint16_t* leftWindow, const uint16_t* rightWindow, const S& sc) {
  // The frame's contribution z covers [448, 1600): block b adds its 256
  // windowed samples at z[448 + 128b + i]. Segment j = 448 + 128j .. + 127
  // joins block j - 1's falling half with block j's rising half; segments
  // 0..3 and the first half of 4 go to the output, the rest to the overlap.
  const int32_t s = pcmStride;
  const uint16_t* WL = leftWindow;
  const uint16_t* WR = rightWindow;
  auto P = [&sc](int32_t y, uint16_t w) { return Windowed(sc.Short(y), w); };

  for (int n = 0; n < 448; ++n) pcm[n * s] = ShortOut(overlap[n], 0);

  // Segment 0: block 0's rising half alone, shaped by the previous shape.
  ForQuarter<0, kMs>(u, 0, kMs, [&](int i, int32_t y) {
    const int n = 448 + i;
    pcm[n * s] = ShortOut(overlap[n], P(y, WL[i]));
  });
  ForQuarter<1, kMs>(u, 0, kMs, [&](int i, int32_t y) {
    const int n = 512 + i;
    pcm[n * s] = ShortOut(overlap[n], P(y, WL[kMs + i]));
  });

  // Segments 1..3 and the first half of segment 4: output.
  for (int j = 1; j <= 4; ++j) {
    const int32_t* rise = u + 128 * j;
    const int32_t* fall = u + 128 * (j - 1);
    const int base = 448 + 128 * j;
    ForQuarterPair<0, 2, kMs>(rise, fall, [&](int i, int32_t yr, int32_t yf) {
      const int n = base + i;
      pcm[n * s] = ShortOut(overlap[n], Add(P(yr, WR[i]), P(yf, WR[127 - i])));
    });
    if (j == 4) break;
    ForQuarterPair<1, 3, kMs>(rise, fall, [&](int i, int32_t yr, int32_t yf) {
      const int n = base + kMs + i;
      pcm[n * s] = ShortOut(overlap[n], Add(P(yr, WR[kMs + i]), P(yf, WR[kMs - 1 - i])));
    });
  }

  // The old overlap is consumed; the second half of segment 4 and segments
  // 5..7 are the new overlap[0..447].
  for (int j = 4; j <= 7; ++j) {
    const int32_t* rise = u + 128 * j;
    const int32_t* fall = u + 128 * (j - 1);
    const int base = 128 * j - 576;  // 448 + 128j - 1024
    if (j > 4) {
      ForQuarterPair<0, 2, kMs>(rise, fall, [&](int i, int32_t yr, int32_t yf) {
        overlap[base + i] = Add(P(yr, WR[i]), P(yf, WR[127 - i]));
      });
    }
    ForQuarterPair<1, 3, kMs>(rise, fall, [&](int i, int32_t yr, int32_t yf) {
      overlap[base + kMs + i] = Add(P(yr, WR[kMs + i]), P(yf, WR[kMs - 1 - i]));
    });
  }

  // Segment 8: block 7's falling half alone, then nothing.
  const int32_t* last = u + 128 * 7;
  ForQuarter<2, kMs>(last, 0, kMs, [&](int i, int32_t y) { overlap[448 + i] = P(y, WR[127 - i]); });
  ForQuarter<3, kMs>(last, 0, kMs, [&](int i, int32_t y) { overlap[512 + i] = P(y, WR[kMs - 1 - i]); });
  for (int n = 576; n < 1024; ++n) overlap[n] = 0;
}

// A boosted frame's windowing: scalar only (such frames are rare).
void WindowBoosted(int32_t windowSequence, int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                   const uint16_t* leftWindow, const uint16_t* rightWindow, int32_t q) {
  const BoostScale sc{q};
  switch (windowSequence) {
    case kOnlyLongSequence:
      return WindowOnlyLongScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, sc);
    case kLongStartSequence:
      return WindowLongStartScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, sc);
    case kEightShortSequence:
      return WindowEightShortScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, sc);
    default:
      return WindowLongStopScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, sc);
  }
}


}  // namespace

void WindowOnlyLong(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                    const uint16_t* rightWindow) {
  WindowOnlyLongScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, PlainScale{});
}
void WindowLongStart(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                     const uint16_t* rightWindow) {
  WindowLongStartScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, PlainScale{});
}
void WindowLongStop(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                    const uint16_t* rightWindow) {
  WindowLongStopScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, PlainScale{});
}
void WindowEightShort(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                      const uint16_t* rightWindow) {
  WindowEightShortScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, PlainScale{});
}

void InverseFilterbank(const TransformKernels* kernels, int32_t prevShape, int32_t windowSequence, int32_t curShape,
                       int32_t* spectrum, int32_t* scratch, int32_t* overlap, int16_t* pcm, int32_t pcmStride,
                       int32_t outputShift) {
  static constexpr TransformTables kLongTables = {FftCosTable, BitReverseTable, MdctRotCos1024, MdctRotSin1024};
  static constexpr TransformTables kShortTables = {FftCosTable, BitReverseTable, MdctRotCos128, MdctRotSin128};

  if (windowSequence == kEightShortSequence) {
    for (int w = 0; w < 8; ++w) kernels->imdct(spectrum + 128 * w, scratch + 128 * w, 128, &kShortTables);
  } else {
    kernels->imdct(spectrum, scratch, 1024, &kLongTables);
  }

  const bool prevKbd = prevShape == 1, curKbd = curShape == 1;
  const uint16_t* longLeft = prevKbd ? KbdWindow1024 : SineWindow1024;
  const uint16_t* shortLeft = prevKbd ? KbdWindow128 : SineWindow128;
  const uint16_t* longRight = curKbd ? KbdWindow1024 : SineWindow1024;
  const uint16_t* shortRight = curKbd ? KbdWindow128 : SineWindow128;

  const uint16_t* left;
  const uint16_t* right;
  switch (windowSequence) {
    case kOnlyLongSequence:
      left = longLeft, right = longRight;
      break;
    case kLongStartSequence:
      left = longLeft, right = shortRight;
      break;
    case kEightShortSequence:
      left = shortLeft, right = shortRight;
      break;
    case kLongStopSequence:
      left = shortLeft, right = longRight;
      break;
    default:
      return;
  }
  if (outputShift > 0)
    WindowBoosted(windowSequence, pcmStride, pcm, overlap, spectrum, left, right, outputShift);
  else
    kernels->window[windowSequence](pcmStride, pcm, overlap, spectrum, left, right);
}

}  // namespace kvaac
