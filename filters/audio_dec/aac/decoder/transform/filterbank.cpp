// Inverse filterbank: inverse MDCT, windowing and overlap-add (see filterbank.h).
//
// The 2N time samples y of a block are never built: they are read from the
// folded transform output u through the index and sign rules of Imdct
// (mdct.h), one quarter of the block at a time, even and odd samples in turn.
// A long-block sample enters the window as y >> 8, a short-block one as
// y >> 5, where a negated u word is negated before the shift.
//
// The window functions come in a scalar and an AVX2 variant (eight samples a
// step, the same per-sample arithmetic); the public ones run the variant of
// BestTransformIsa().
#include "filterbank.h"

#include "fixed_point.h"
#include "fixed_point_avx2.h"
#include "ics.h"
#include "mdct.h"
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
// of w << 16 is zero, so two partial products remain, |v|*w / 2^15 truncated
// toward zero. The scaled transform samples are far inside that range.
inline int32_t Windowed(int32_t v, uint16_t w) {
  const uint32_t sign = (uint32_t)(v >> 31);
  const uint32_t a = ((uint32_t)v ^ sign) - sign;
  const uint32_t r = (((a >> 16) * w) << 1) + (((a & 0xFFFFu) * w) >> 15);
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

void WindowOnlyLongScalar(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                          const uint16_t* rightWindow) {
  WindowOnlyLongScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, PlainScale{});
}
void WindowLongStartScalar(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                           const uint16_t* leftWindow, const uint16_t* rightWindow) {
  WindowLongStartScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, PlainScale{});
}
void WindowLongStopScalar(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                          const uint16_t* rightWindow) {
  WindowLongStopScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, PlainScale{});
}
void WindowEightShortScalar(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                            const uint16_t* leftWindow, const uint16_t* rightWindow) {
  WindowEightShortScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, PlainScale{});
}

// A boosted frame's windowing: scalar only (such frames are rare).
void WindowBoosted(int32_t windowSequence, int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                   const uint16_t* leftWindow, const uint16_t* rightWindow, int32_t q) {
  const BoostScale sc{q};
  switch (windowSequence) {
    case ONLY_LONG_SEQUENCE:
      return WindowOnlyLongScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, sc);
    case LONG_START_SEQUENCE:
      return WindowLongStartScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, sc);
    case EIGHT_SHORT_SEQUENCE:
      return WindowEightShortScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, sc);
    default:
      return WindowLongStopScaled(pcmStride, pcm, overlap, u, leftWindow, rightWindow, sc);
  }
}

#if KVAAC_X86_SIMD

// ---------------------------------------------------------------- AVX2
//
// Eight consecutive samples at a time, each lane computing exactly what the
// scalar code computes for its sample.

using namespace kvaac::avx2;

KV_AVX2_INLINE V Permute(V v, int a, int b, int c, int d, int e, int f, int g, int h) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(a, b, c, d, e, f, g, h));
}

// y[Q*M + n] for n = n0 .. n0+7 (n0 a multiple of 8): the even lanes from one
// load, the odd lanes from another, each load inside the block's 2M words.
template <int Q, int M>
KV_AVX2_INLINE V Unfold8(const int32_t* u, int n0) {
  const V oddNeg = _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1);
  const V evenNeg = _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
  if constexpr (Q == 0) {  // u[M + 1 + n], -u[M - 1 - n]
    const V e = _mm256_shuffle_epi32(Load(u + M + n0), _MM_SHUFFLE(2, 3, 0, 1));
    const V o = Permute(Load(u + M - 8 - n0), 7, 6, 5, 4, 3, 2, 1, 0);
    return VNegWhere(_mm256_blend_epi32(e, o, 0xAA), oddNeg);
  } else if constexpr (Q == 1) {  // u[n], -u[2M - n]
    const V e = Load(u + n0);
    const V o = Permute(Load(u + 2 * M - 8 - n0), 0, 7, 6, 5, 4, 3, 2, 1);
    return VNegWhere(_mm256_blend_epi32(e, o, 0xAA), oddNeg);
  } else if constexpr (Q == 2) {  // u[M + n], -u[M - n]
    const V e = Load(u + M + n0);
    const V o = Permute(Load(u + M - 8 - n0), 0, 7, 6, 5, 4, 3, 2, 1);
    return VNegWhere(_mm256_blend_epi32(e, o, 0xAA), oddNeg);
  } else {  // -u[n + 1], u[2M - 1 - n]
    const V e = _mm256_shuffle_epi32(Load(u + n0), _MM_SHUFFLE(2, 3, 0, 1));
    const V o = Permute(Load(u + 2 * M - 8 - n0), 7, 6, 5, 4, 3, 2, 1, 0);
    return VNegWhere(_mm256_blend_epi32(e, o, 0xAA), evenNeg);
  }
}

// Eight window entries w, as the two factors Windowed8 takes: w << 16 and 2w.
struct Win8 {
  V high, twiceLow;
};
KV_AVX2_INLINE Win8 MakeWin(V w) { return {_mm256_slli_epi32(w, 16), _mm256_add_epi32(w, w)}; }
// w[0..7], and w[7], w[6], ... w[0].
KV_AVX2_INLINE Win8 WinForward(const uint16_t* w) {
  return MakeWin(_mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)w)));
}
KV_AVX2_INLINE Win8 WinReverse(const uint16_t* w) {
  return MakeWin(Permute(_mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)w)), 7, 6, 5, 4, 3, 2, 1, 0));
}

// Windowed in each lane for |v| < 2^31 (here |v| <= 2^26): with |v| = 2^16 H + L,
// 2 H w by a signed 16-bit multiply-add of (L, H) with (0, w), and
// (L w) >> 15 as the high half of the 16-bit product of L and 2w.
KV_AVX2_INLINE V Windowed8(V v, const Win8& w) {
  const V sign = _mm256_srai_epi32(v, 31);
  const V a = _mm256_abs_epi32(v);
  const V high = _mm256_madd_epi16(a, w.high);
  const V r = _mm256_add_epi32(_mm256_add_epi32(high, high), _mm256_mulhi_epu16(a, w.twiceLow));
  return VNegWhere(r, sign);
}

KV_AVX2_INLINE V Clamp8(V v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(-32767)), _mm256_set1_epi32(32767));
}
KV_AVX2_INLINE V LongOut8(V overlap, V cur) {
  return Clamp8(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(overlap, cur), _mm256_set1_epi32(16)), 5));
}
KV_AVX2_INLINE V ShortOut8(V overlap, V cur) { return Clamp8(_mm256_srai_epi32(_mm256_add_epi32(overlap, cur), 5)); }

// pcm[n * s] for n = n0 .. n0+7 from eight clamped samples.
KV_AVX2_INLINE void StorePcm8(int16_t* pcm, int32_t s, int n0, V v) {
  const __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  if (s == 1) {
    _mm_storeu_si128((__m128i*)(pcm + n0), p);
  } else {
    // Only the channel's own words are written: the others may belong to
    // another channel or lie outside the buffer.
    int16_t* o = pcm + n0 * s;
    o[0] = (int16_t)_mm_extract_epi16(p, 0);
    o[s] = (int16_t)_mm_extract_epi16(p, 1);
    o[2 * s] = (int16_t)_mm_extract_epi16(p, 2);
    o[3 * s] = (int16_t)_mm_extract_epi16(p, 3);
    o[4 * s] = (int16_t)_mm_extract_epi16(p, 4);
    o[5 * s] = (int16_t)_mm_extract_epi16(p, 5);
    o[6 * s] = (int16_t)_mm_extract_epi16(p, 6);
    o[7 * s] = (int16_t)_mm_extract_epi16(p, 7);
  }
}

KV_AVX2_INLINE V Shr(V v, int n) { return _mm256_srai_epi32(v, n); }

KV_AVX2_INLINE void LongRisingOutput8(int32_t s, int16_t* pcm, const int32_t* overlap, const int32_t* u,
                                      const uint16_t* WL) {
  for (int n0 = 0; n0 < kM; n0 += 8)
    StorePcm8(pcm, s, n0, LongOut8(Load(overlap + n0), Windowed8(Shr(Unfold8<0, kM>(u, n0), 8), WinForward(WL + n0))));
  for (int n0 = 0; n0 < kM; n0 += 8) {
    const int i = kM + n0;
    StorePcm8(pcm, s, i, LongOut8(Load(overlap + i), Windowed8(Shr(Unfold8<1, kM>(u, n0), 8), WinForward(WL + i))));
  }
}

KV_AVX2_INLINE void LongFallingOverlap8(int32_t* overlap, const int32_t* u, const uint16_t* WR) {
  for (int n0 = 0; n0 < kM; n0 += 8)
    Store(overlap + n0, Windowed8(Shr(Unfold8<2, kM>(u, n0), 8), WinReverse(WR + 1016 - n0)));
  for (int n0 = 0; n0 < kM; n0 += 8)
    Store(overlap + kM + n0, Windowed8(Shr(Unfold8<3, kM>(u, n0), 8), WinReverse(WR + kM - 8 - n0)));
}

KV_AVX2_INLINE void ZeroOverlapTail8(int32_t* overlap) {
  for (int n = 576; n < 1024; n += 8) Store(overlap + n, _mm256_setzero_si256());
}

KV_AVX2 void WindowOnlyLongAvx2(int32_t s, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* WL,
                                const uint16_t* WR) {
  LongRisingOutput8(s, pcm, overlap, u, WL);
  LongFallingOverlap8(overlap, u, WR);
}

KV_AVX2 void WindowLongStartAvx2(int32_t s, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* WL,
                                 const uint16_t* WRs) {
  LongRisingOutput8(s, pcm, overlap, u, WL);
  for (int n0 = 0; n0 < 448; n0 += 8) Store(overlap + n0, Shr(Unfold8<2, kM>(u, n0), 8));
  for (int n0 = 448; n0 < kM; n0 += 8)
    Store(overlap + n0, Windowed8(Shr(Unfold8<2, kM>(u, n0), 8), WinReverse(WRs + 568 - n0)));
  for (int n0 = 0; n0 < 64; n0 += 8)
    Store(overlap + kM + n0, Windowed8(Shr(Unfold8<3, kM>(u, n0), 8), WinReverse(WRs + 56 - n0)));
  ZeroOverlapTail8(overlap);
}

KV_AVX2 void WindowLongStopAvx2(int32_t s, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* WLs,
                                const uint16_t* WR) {
  const V zero = _mm256_setzero_si256();
  for (int n0 = 0; n0 < 448; n0 += 8) StorePcm8(pcm, s, n0, LongOut8(Load(overlap + n0), zero));
  for (int n0 = 448; n0 < kM; n0 += 8)
    StorePcm8(pcm, s, n0,
              LongOut8(Load(overlap + n0), Windowed8(Shr(Unfold8<0, kM>(u, n0), 8), WinForward(WLs + n0 - 448))));
  for (int n0 = 0; n0 < 64; n0 += 8) {
    const int i = kM + n0;
    StorePcm8(pcm, s, i,
              LongOut8(Load(overlap + i), Windowed8(Shr(Unfold8<1, kM>(u, n0), 8), WinForward(WLs + 64 + n0))));
  }
  for (int n0 = 64; n0 < kM; n0 += 8) {
    const int i = kM + n0;
    StorePcm8(pcm, s, i, LongOut8(Load(overlap + i), Shr(Unfold8<1, kM>(u, n0), 8)));
  }
  LongFallingOverlap8(overlap, u, WR);
}

// Falling half of block `fall` (quarter Qf) plus rising half of block `rise`
// (quarter Qr), samples i0 .. i0+7 of a segment half.
template <int Qr, int Qf>
KV_AVX2_INLINE V ShortPair8(const int32_t* rise, const int32_t* fall, int i0, const Win8& wr, const Win8& wf) {
  return _mm256_add_epi32(Windowed8(Shr(Unfold8<Qr, kMs>(rise, i0), 5), wr),
                          Windowed8(Shr(Unfold8<Qf, kMs>(fall, i0), 5), wf));
}

KV_AVX2 void WindowEightShortAvx2(int32_t s, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* WL,
                                  const uint16_t* WR) {
  const V zero = _mm256_setzero_si256();
  for (int n0 = 0; n0 < 448; n0 += 8) StorePcm8(pcm, s, n0, ShortOut8(Load(overlap + n0), zero));

  for (int i0 = 0; i0 < kMs; i0 += 8) {
    const int n = 448 + i0;
    StorePcm8(pcm, s, n, ShortOut8(Load(overlap + n), Windowed8(Shr(Unfold8<0, kMs>(u, i0), 5), WinForward(WL + i0))));
  }
  for (int i0 = 0; i0 < kMs; i0 += 8) {
    const int n = 512 + i0;
    StorePcm8(pcm, s, n,
              ShortOut8(Load(overlap + n), Windowed8(Shr(Unfold8<1, kMs>(u, i0), 5), WinForward(WL + kMs + i0))));
  }

  for (int j = 1; j <= 4; ++j) {
    const int32_t* rise = u + 128 * j;
    const int32_t* fall = u + 128 * (j - 1);
    const int base = 448 + 128 * j;
    for (int i0 = 0; i0 < kMs; i0 += 8) {
      const int n = base + i0;
      const V c = ShortPair8<0, 2>(rise, fall, i0, WinForward(WR + i0), WinReverse(WR + 120 - i0));
      StorePcm8(pcm, s, n, ShortOut8(Load(overlap + n), c));
    }
    if (j == 4) break;
    for (int i0 = 0; i0 < kMs; i0 += 8) {
      const int n = base + kMs + i0;
      const V c = ShortPair8<1, 3>(rise, fall, i0, WinForward(WR + kMs + i0), WinReverse(WR + 56 - i0));
      StorePcm8(pcm, s, n, ShortOut8(Load(overlap + n), c));
    }
  }

  for (int j = 4; j <= 7; ++j) {
    const int32_t* rise = u + 128 * j;
    const int32_t* fall = u + 128 * (j - 1);
    const int base = 128 * j - 576;
    if (j > 4) {
      for (int i0 = 0; i0 < kMs; i0 += 8)
        Store(overlap + base + i0, ShortPair8<0, 2>(rise, fall, i0, WinForward(WR + i0), WinReverse(WR + 120 - i0)));
    }
    for (int i0 = 0; i0 < kMs; i0 += 8)
      Store(overlap + base + kMs + i0,
            ShortPair8<1, 3>(rise, fall, i0, WinForward(WR + kMs + i0), WinReverse(WR + 56 - i0)));
  }

  const int32_t* last = u + 128 * 7;
  for (int i0 = 0; i0 < kMs; i0 += 8)
    Store(overlap + 448 + i0, Windowed8(Shr(Unfold8<2, kMs>(last, i0), 5), WinReverse(WR + 120 - i0)));
  for (int i0 = 0; i0 < kMs; i0 += 8)
    Store(overlap + 512 + i0, Windowed8(Shr(Unfold8<3, kMs>(last, i0), 5), WinReverse(WR + 56 - i0)));
  ZeroOverlapTail8(overlap);
}

#endif  // KVAAC_X86_SIMD

using WindowFunction = void (*)(int32_t, int16_t*, int32_t*, const int32_t*, const uint16_t*, const uint16_t*);

// The window function of a sequence (0..3) in the variant of isa.

WindowFunction SelectWindow(TransformIsa isa, int32_t windowSequence) {
  static constexpr WindowFunction kScalar[4] = {WindowOnlyLongScalar, WindowLongStartScalar, WindowEightShortScalar,
                                                WindowLongStopScalar};
#if KVAAC_X86_SIMD
  static constexpr WindowFunction kAvx2[4] = {WindowOnlyLongAvx2, WindowLongStartAvx2, WindowEightShortAvx2,
                                              WindowLongStopAvx2};
  if (isa == TransformIsa::kAvx2 && TransformIsaSupported(isa)) return kAvx2[windowSequence];
#endif
  return kScalar[windowSequence];
}

}  // namespace

void WindowOnlyLong(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                    const uint16_t* rightWindow, int32_t length) {
  SelectWindow(BestTransformIsa(), ONLY_LONG_SEQUENCE)(pcmStride, pcm, overlap, u, leftWindow, rightWindow);
}

void WindowLongStart(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                     const uint16_t* rightWindow, int32_t length) {
  SelectWindow(BestTransformIsa(), LONG_START_SEQUENCE)(pcmStride, pcm, overlap, u, leftWindow, rightWindow);
}

void WindowLongStop(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                    const uint16_t* rightWindow, int32_t length) {
  SelectWindow(BestTransformIsa(), LONG_STOP_SEQUENCE)(pcmStride, pcm, overlap, u, leftWindow, rightWindow);
}

void WindowEightShort(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* leftWindow,
                      const uint16_t* rightWindow, int32_t length) {
  SelectWindow(BestTransformIsa(), EIGHT_SHORT_SEQUENCE)(pcmStride, pcm, overlap, u, leftWindow, rightWindow);
}

void InverseFilterbank(int32_t prevShape, int32_t windowSequence, int32_t curShape, int32_t* spectrum,
                       int32_t* scratch, int32_t* overlap, int16_t* pcm, int32_t pcmStride, int32_t outputShift) {
  InverseFilterbankIsa(BestTransformIsa(), prevShape, windowSequence, curShape, spectrum, scratch, overlap, pcm,
                       pcmStride, outputShift);
}

void InverseFilterbankIsa(TransformIsa isa, int32_t prevShape, int32_t windowSequence, int32_t curShape,
                          int32_t* spectrum, int32_t* scratch, int32_t* overlap, int16_t* pcm, int32_t pcmStride,
                          int32_t outputShift) {
  static constexpr TransformTables kLongTables = {FftCosTable, BitReverseTable, MdctRotCos1024, MdctRotSin1024};
  static constexpr TransformTables kShortTables = {FftCosTable, BitReverseTable, MdctRotCos128, MdctRotSin128};

  if (windowSequence == EIGHT_SHORT_SEQUENCE) {
    for (int w = 0; w < 8; ++w) ImdctIsa(isa, spectrum + 128 * w, scratch + 128 * w, 128, &kShortTables);
  } else {
    ImdctIsa(isa, spectrum, scratch, 1024, &kLongTables);
  }

  const bool prevKbd = prevShape == 1, curKbd = curShape == 1;
  const uint16_t* longLeft = prevKbd ? KbdWindow1024 : SineWindow1024;
  const uint16_t* shortLeft = prevKbd ? KbdWindow128 : SineWindow128;
  const uint16_t* longRight = curKbd ? KbdWindow1024 : SineWindow1024;
  const uint16_t* shortRight = curKbd ? KbdWindow128 : SineWindow128;

  const uint16_t* left;
  const uint16_t* right;
  switch (windowSequence) {
    case ONLY_LONG_SEQUENCE:
      left = longLeft, right = longRight;
      break;
    case LONG_START_SEQUENCE:
      left = longLeft, right = shortRight;
      break;
    case EIGHT_SHORT_SEQUENCE:
      left = shortLeft, right = shortRight;
      break;
    case LONG_STOP_SEQUENCE:
      left = shortLeft, right = longRight;
      break;
    default:
      return;
  }
  if (outputShift > 0)
    WindowBoosted(windowSequence, pcmStride, pcm, overlap, spectrum, left, right, outputShift);
  else
    SelectWindow(isa, windowSequence)(pcmStride, pcm, overlap, spectrum, left, right);
}

}  // namespace kvaac
