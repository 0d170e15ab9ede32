// Radix-2 FFT, inverse MDCT and windowed forward MDCT (see mdct.h).
//
// Complex arrays are (re, im) word pairs. Every butterfly and rotation is
// written out with wrapping additions and MulQ31 products, in the operation
// order that fixes the truncations; rotations use three products.
//
// These are the scalar kernels, the reference of the vector variants
// (mdct_avx2.cpp).
#include "mdct.h"

#include "fixed_point.h"
#include "transform_kernels.h"
#include "transform_tables.h"

namespace kvaac {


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

void BitReverseCopy(const int32_t* src, int32_t* dst, int32_t n) {
  if (n != 512) return;
  for (int32_t m = 0; m < 128; ++m) {
    const int32_t base = BitReverseTable[2 * m];
    for (int32_t t = 0; t < 4; ++t) {
      const int32_t k = 4 * m + t;
      int32_t* d = dst + 2 * (base + kReverse9Low[t]);
      d[0] = src[2 * k];
      d[1] = src[2 * k + 1];
    }
  }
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

}  // namespace kvaac
