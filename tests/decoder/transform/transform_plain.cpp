// The FFT, inverse MDCT, windowed forward MDCT and long-window kernels of the
// filterbank as they were first written: one butterfly or rotation at a time
// on interleaved points, MulQ31 of fixed_point.h, the windows one sample at a
// time through the index rules of the folded output. kernels_exact_test.cpp runs the plain kernels
// of the library (split arrays, branch-free products, vectorised loops)
// against these, bit for bit.
#include "transform_layer.h"

#include "base_layer.h"

namespace kvaac {
namespace transform_plain {

namespace {

inline int32_t Add(int32_t a, int32_t b) { return kvaac::WrapAdd(a, b); }
inline int32_t Sub(int32_t a, int32_t b) { return kvaac::WrapSub(a, b); }
inline int32_t Neg(int32_t a) { return kvaac::WrapNeg(a); }

// Offsets of the two lowest index bits in a 9-bit reversal: k = 4m + t maps to
// BitReverseTable[2m] + kReverse9Low[t].
constexpr int32_t kReverse9Low[4] = {0, 256, 128, 384};

// Stages 1 to 3 (2-, 4- and 8-point butterflies) on one group of eight points.
// Only the constant K = cos(pi/4) is needed.
inline void FftFirstStages(int32_t* z, int32_t K) {
  // Stages 1 and 2 on the two halves of the group.
  int32_t q[16];
  for (int h = 0; h < 2; ++h) {
    const int32_t* p = z + 8 * h;
    int32_t* o = q + 8 * h;
    const int32_t a0r = Add(p[0], p[2]), a0i = Add(p[1], p[3]);
    const int32_t a1r = Sub(p[0], p[2]), a1i = Sub(p[1], p[3]);
    const int32_t a2r = Add(p[4], p[6]), a2i = Add(p[5], p[7]);
    const int32_t a3r = Sub(p[4], p[6]), a3i = Sub(p[5], p[7]);
    o[0] = Add(a0r, a2r);
    o[1] = Add(a0i, a2i);
    o[4] = Sub(a0r, a2r);
    o[5] = Sub(a0i, a2i);
    o[2] = Add(a1r, a3i);
    o[3] = Sub(a1i, a3r);
    o[6] = Sub(a1r, a3i);
    o[7] = Add(a1i, a3r);
  }
  // Stage 3: twiddles 1, e^(-j pi/4), -j, e^(-j 3pi/4).
  z[0] = Add(q[0], q[8]);
  z[1] = Add(q[1], q[9]);
  z[8] = Sub(q[0], q[8]);
  z[9] = Sub(q[1], q[9]);

  const int32_t m = MulQ31(K, q[10]), o = MulQ31(K, q[11]);
  z[2] = Add(Add(q[2], m), o);
  z[3] = Sub(Add(q[3], o), m);
  z[10] = Sub(Sub(q[2], m), o);
  z[11] = Sub(Add(q[3], m), o);

  z[4] = Add(q[4], q[13]);
  z[5] = Sub(q[5], q[12]);
  z[12] = Sub(q[4], q[13]);
  z[13] = Add(q[5], q[12]);

  const int32_t w = MulQ31(K, q[14]), A = MulQ31(K, q[15]);
  z[6] = Sub(Add(q[6], A), w);
  z[7] = Sub(Sub(q[7], A), w);
  z[14] = Sub(Add(q[6], w), A);
  z[15] = Add(Add(q[7], A), w);
}

// Pre-rotation of the inverse MDCT: point k is (b + j a)(cos + j sin) with
// a = coefs[2k], b = coefs[N - 1 - 2k], in three products.
inline void ImdctPreRotate(const int32_t* coefs, int32_t N, int32_t k, int32_t c, int32_t s, int32_t* dst) {
  const int32_t a = coefs[2 * k], b = coefs[N - 1 - 2 * k];
  const int32_t e = MulQ31(b, c);
  const int32_t f = MulQ31(a, s);
  const int32_t g = MulQ31(Sub(a, b), Sub(c, s));
  dst[0] = Sub(e, f);
  dst[1] = Add(Add(e, f), g);
}

// Post-rotation of the inverse MDCT: v (cos + j sin) in three products.
inline void ImdctPostRotate(const int32_t* v, int32_t c, int32_t s, int32_t* dst) {
  const int32_t e = MulQ31(v[0], c);
  const int32_t f = MulQ31(v[1], s);
  const int32_t g = MulQ31(Sub(v[1], v[0]), Sub(c, s));
  dst[0] = Sub(e, f);
  dst[1] = Add(Add(e, f), g);
}

// Fold-and-rotate output point of the forward MDCT from its two folded terms.
inline void MdctPreRotate(int32_t A, int32_t minusA, int32_t B, int32_t c, int32_t s, int32_t* dst) {
  dst[0] = Add(MulQ31(A, c), MulQ31(B, s));
  dst[1] = Add(MulQ31(minusA, s), MulQ31(B, c));
}

inline const uint16_t* LongWindow(int32_t shape) { return shape == 1 ? KbdWindow1024 : SineWindow1024; }
inline const uint16_t* ShortWindow(int32_t shape) { return shape == 1 ? KbdWindow128 : SineWindow128; }

// x = MulQ31(x, w << 16): a window entry as a Q31 factor.
inline int32_t Window(int32_t x, uint16_t w) { return MulQ31(x, (int32_t)((uint32_t)w << 16)); }

}  // namespace

void FftRadix2(int32_t* data, int32_t n, const int32_t* C) {
  const int32_t K = C[64];
  for (int32_t g = 0; g < n; g += 8) FftFirstStages(data + 2 * g, K);

  for (int32_t d = 8; d < n; d *= 2) {
    const int32_t step = 256 / d;
    for (int32_t g = 0; g < n; g += 2 * d) {
      int32_t* z = data + 2 * g;
      // k = 0: twiddle 1.
      {
        int32_t* x = z;
        int32_t* y = z + 2 * d;
        const int32_t xr = x[0], xi = x[1], yr = y[0], yi = y[1];
        x[0] = Add(xr, yr);
        x[1] = Add(xi, yi);
        y[0] = Sub(xr, yr);
        y[1] = Sub(xi, yi);
      }
      // k and d - k share the twiddle's cosine h and sine G. At 45 degrees
      // h - G is 0 and the three-product terms vanish on their own.
      for (int32_t k = 1; k < d / 2; ++k) {
        const int32_t h = C[step * k];
        const int32_t G = C[128 - step * k];
        const int32_t hg = Sub(h, G);
        {
          int32_t* x = z + 2 * k;
          int32_t* y = z + 2 * (k + d);
          const int32_t xr = x[0], xi = x[1], yr = y[0], yi = y[1];
          const int32_t l = MulQ31(h, yr);
          const int32_t m = MulQ31(G, yi);
          const int32_t t = Sub(Add(MulQ31(hg, Add(yi, yr)), m), l);
          const int32_t re = Add(l, m);
          x[0] = Add(xr, re);
          x[1] = Add(xi, t);
          y[0] = Sub(xr, re);
          y[1] = Sub(xi, t);
        }
        {
          int32_t* x = z + 2 * (d - k);
          int32_t* y = z + 2 * (2 * d - k);
          const int32_t xr = x[0], xi = x[1], yr = y[0], yi = y[1];
          const int32_t w = MulQ31(h, yr);
          const int32_t A = MulQ31(G, yi);
          const int32_t o = Sub(MulQ31(hg, Sub(yr, yi)), Add(A, w));
          const int32_t re = Sub(A, w);
          x[0] = Add(xr, re);
          x[1] = Add(xi, o);
          y[0] = Sub(xr, re);
          y[1] = Sub(xi, o);
        }
      }
      // k = d/2: twiddle -j.
      {
        int32_t* x = z + d;
        int32_t* y = z + 3 * d;
        const int32_t xr = x[0], xi = x[1], yr = y[0], yi = y[1];
        x[0] = Add(xr, yi);
        x[1] = Sub(xi, yr);
        y[0] = Sub(xr, yi);
        y[1] = Add(xi, yr);
      }
    }
  }
}

void Imdct(int32_t* coefs, int32_t* work, int32_t N, const TransformTables* tables) {
  const int32_t M = N / 2;
  const int32_t* Cr = tables->rotCos;
  const int32_t* Sr = tables->rotSin;
  const uint8_t* rev = tables->bitReverse;

  // 1. Pre-rotation into bit-reversed order.
  if (M == 512) {
    for (int32_t m = 0; m < 128; ++m) {
      const int32_t base = rev[2 * m];
      for (int32_t t = 0; t < 4; ++t) {
        const int32_t k = 4 * m + t;
        ImdctPreRotate(coefs, N, k, Cr[k], Sr[k], work + 2 * (base + kReverse9Low[t]));
      }
    }
  } else {
    for (int32_t k = 0; k < M; ++k) ImdctPreRotate(coefs, N, k, Cr[k], Sr[k], work + 2 * rev[4 * k]);
  }

  // 2. Forward FFT.
  FftRadix2(work, M, tables->fftCos);

  // 3. Post-rotation, reading the FFT output in reversed order (work[0], then
  //    work[M - 1] down to work[1]) so that it acts as the inverse transform.
  ImdctPostRotate(work, Cr[0], Sr[0], coefs);
  for (int32_t k = 1; k < M; ++k) ImdctPostRotate(work + 2 * (M - k), Cr[k], Sr[k], coefs + 2 * k);
}

void MdctWindowed(const TransformKernels* kernels, int32_t* x, int32_t windowSequence, int32_t* scratch,
                  int32_t leftShape, int32_t rightShape) {
  // 1. Windowing in place.
  switch (windowSequence) {
    case kOnlyLongSequence: {
      const uint16_t* WL = LongWindow(leftShape);
      const uint16_t* WR = LongWindow(rightShape);
      for (int32_t n = 0; n < 1024; ++n) x[n] = Window(x[n], WL[n]);
      for (int32_t n = 0; n < 1024; ++n) x[1024 + n] = Window(x[1024 + n], WR[1023 - n]);
      break;
    }
    case kLongStartSequence: {
      const uint16_t* WL = LongWindow(leftShape);
      const uint16_t* WRs = ShortWindow(rightShape);
      for (int32_t n = 0; n < 1024; ++n) x[n] = Window(x[n], WL[n]);
      for (int32_t m = 0; m < 128; ++m) x[1472 + m] = Window(x[1472 + m], WRs[127 - m]);
      for (int32_t n = 1600; n < 2048; ++n) x[n] = 0;
      break;
    }
    case kLongStopSequence: {
      const uint16_t* WLs = ShortWindow(leftShape);
      const uint16_t* WR = LongWindow(rightShape);
      for (int32_t n = 0; n < 448; ++n) x[n] = 0;
      for (int32_t m = 0; m < 128; ++m) x[448 + m] = Window(x[448 + m], WLs[m]);
      for (int32_t n = 0; n < 1024; ++n) x[1024 + n] = Window(x[1024 + n], WR[1023 - n]);
      break;
    }
    default:  // kEightShortSequence: no long transform.
      return;
  }

  // 2. Fold the 2048 samples to 1024 and pre-rotate them into 512 points T.
  const int32_t* Cr = MdctRotCos1024;
  const int32_t* Sr = MdctRotSin1024;
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t A = Sub(x[512 + 2 * i], x[511 - 2 * i]);
    const int32_t minusA = Sub(x[511 - 2 * i], x[512 + 2 * i]);
    const int32_t B = Sub(Neg(x[1536 + 2 * i]), x[1535 - 2 * i]);
    MdctPreRotate(A, minusA, B, Cr[i], Sr[i], scratch + 2 * i);
  }
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t A = Add(x[1024 + 2 * i], x[2047 - 2 * i]);
    const int32_t B = Sub(x[2 * i], x[1023 - 2 * i]);
    MdctPreRotate(A, Neg(A), B, Cr[256 + i], Sr[256 + i], scratch + 2 * (256 + i));
  }

  // 3.-4. Bit-reversed copy into the upper half of x and FFT there.
  int32_t* F = x + 1024;
  BitReverseCopy(scratch, F, 512);
  kernels->fft(F, 512, FftCosTable);

  // 5. Post-rotation into x[0..1023] (the FFT output lives in x[1024..2047]).
  for (int32_t k = 0; k < 512; ++k) {
    const int32_t re = F[2 * k], im = F[2 * k + 1];
    x[1023 - 2 * k] = Add(MulQ31(re, Cr[k]), MulQ31(im, Sr[k]));
    x[2 * k] = Add(MulQ31(Neg(re), Sr[k]), MulQ31(im, Cr[k]));
  }
}

namespace {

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
constexpr int kM = 512;  // long block: 1024 folded words, 2048 samples

// How a transform sample y enters the window: long blocks as y >> 8, short
// blocks as y >> 5.
struct PlainScale {
  int32_t Long(int32_t y) const { return y >> 8; }
  int32_t Short(int32_t y) const { return y >> 5; }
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

}  // namespace transform_plain
}  // namespace kvaac
