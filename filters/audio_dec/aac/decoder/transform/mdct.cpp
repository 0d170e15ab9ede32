// Radix-2 FFT, inverse MDCT and windowed forward MDCT (see mdct.h).
//
// Complex arrays are (re, im) word pairs. Every butterfly and rotation is
// written out with wrapping additions and MulQ31 products (in their
// branch-free form, the same bits), in the operation order that fixes the
// truncations; rotations use three products.
//
// These are the scalar kernels, the reference of the vector variants
// (mdct_avx2.cpp).
#include "mdct.h"

#include "fixed_point.h"
#include "fixed_point_fast.h"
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

// MulQ31 without branches (MulQ31Lane, the same bits), for two words that
// both vary from point to point.
inline int32_t MulBoth(int32_t a, int32_t b) { return MulQ31Lane(a, b); }

// Fold-and-rotate output point of the forward MDCT from its two folded terms.
inline void MdctPreRotate(int32_t A, int32_t minusA, int32_t B, int32_t c, int32_t s, int32_t* dst) {
  dst[0] = Add(MulBoth(A, c), MulBoth(B, s));
  dst[1] = Add(MulBoth(minusA, s), MulBoth(B, c));
}

inline const uint16_t* LongWindow(int32_t shape) { return shape == 1 ? KbdWindow1024 : SineWindow1024; }
inline const uint16_t* ShortWindow(int32_t shape) { return shape == 1 ? KbdWindow128 : SineWindow128; }

// x = MulQ31(x, w << 16): a window entry as a Q31 factor.
inline int32_t Window(int32_t x, uint16_t w) { return MulBoth(x, (int32_t)((uint32_t)w << 16)); }

// x[n] windowed by the falling half w[count - 1 - n], the window reversed
// first (which the compiler vectorises, the mixed reversed loop it does not).
inline void WindowFalling(int32_t* x, const uint16_t* w, int32_t count) {
  uint16_t r[1024];
  for (int32_t n = 0; n < count; ++n) r[n] = w[count - 1 - n];
  for (int32_t n = 0; n < count; ++n) x[n] = Window(x[n], r[n]);
}

// ---------------------------------------------------------------- FFT and inverse MDCT, planar
//
// The FFT runs on split arrays re[], im[] (the inverse MDCT rotates into and
// out of them; FftRadix2 splits and joins its interleaved points). Every
// butterfly and rotation takes its steps in the order that fixes the
// truncations, MulQ31 through its branch-free form (MulQ31Lane, the same
// bits), and the special points (twiddles 1 and -j) are picked out by
// selects: the loops over points have no branches and run on contiguous
// words, so the compiler turns them into vector code where the target has it.

// Mask of all ones when c holds, for selects without branches.
inline int32_t MaskIf(bool c) { return -(int32_t)c; }
inline int32_t Select(int32_t mask, int32_t a, int32_t b) { return (a & mask) | (b & ~mask); }

// Stages 1 to 3 (2-, 4- and 8-point butterflies) on one group of eight points
// zr, zi, in place. Only the constant K = cos(pi/4) is needed.
inline void FftFirstStagesGroup(int32_t* zr, int32_t* zi, const Q31LaneFactor& K) {
  // Stages 1 and 2 on the two halves of the group.
  int32_t qr[8], qi[8];
  for (int h = 0; h < 8; h += 4) {
    const int32_t a0r = Add(zr[h], zr[h + 1]), a0i = Add(zi[h], zi[h + 1]);
    const int32_t a1r = Sub(zr[h], zr[h + 1]), a1i = Sub(zi[h], zi[h + 1]);
    const int32_t a2r = Add(zr[h + 2], zr[h + 3]), a2i = Add(zi[h + 2], zi[h + 3]);
    const int32_t a3r = Sub(zr[h + 2], zr[h + 3]), a3i = Sub(zi[h + 2], zi[h + 3]);
    qr[h] = Add(a0r, a2r);
    qi[h] = Add(a0i, a2i);
    qr[h + 2] = Sub(a0r, a2r);
    qi[h + 2] = Sub(a0i, a2i);
    qr[h + 1] = Add(a1r, a3i);
    qi[h + 1] = Sub(a1i, a3r);
    qr[h + 3] = Sub(a1r, a3i);
    qi[h + 3] = Add(a1i, a3r);
  }
  // Stage 3: twiddles 1, e^(-j pi/4), -j, e^(-j 3pi/4).
  zr[0] = Add(qr[0], qr[4]);
  zi[0] = Add(qi[0], qi[4]);
  zr[4] = Sub(qr[0], qr[4]);
  zi[4] = Sub(qi[0], qi[4]);

  const int32_t m = MulQ31Lane(qr[5], K), o = MulQ31Lane(qi[5], K);
  zr[1] = Add(Add(qr[1], m), o);
  zi[1] = Sub(Add(qi[1], o), m);
  zr[5] = Sub(Sub(qr[1], m), o);
  zi[5] = Sub(Add(qi[1], m), o);

  zr[2] = Add(qr[2], qi[6]);
  zi[2] = Sub(qi[2], qr[6]);
  zr[6] = Sub(qr[2], qi[6]);
  zi[6] = Add(qi[2], qr[6]);

  const int32_t w = MulQ31Lane(qr[7], K), A = MulQ31Lane(qi[7], K);
  zr[3] = Sub(Add(qr[3], A), w);
  zi[3] = Sub(Sub(qi[3], A), w);
  zr[7] = Sub(Add(qr[3], w), A);
  zi[7] = Add(Add(qi[3], A), w);
}

// Stages 1 to 3 on the groups of eight points of re, im (input in bit-reversed order).
void FftFirstStages(int32_t* __restrict re, int32_t* __restrict im, int32_t n, const Q31LaneFactor K) {
  for (int32_t g = 0; g < n; g += 8) FftFirstStagesGroup(re + g, im + g, K);
}

constexpr int32_t kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Stages 1 to 3 of an M-point FFT whose input point p is source point k,
// p = pos(k) the bit reversal: from the natural-order source tr, ti into re,
// im. Taking the G = M/8 groups in the order of their reversed numbers r
// (group pos(r) / 8), point i of all of them is the contiguous run
// tr[G rev3(i) + r], r = 0..G-1: the loop over r reads and writes contiguous
// words, and only its results are scattered to their groups.
template <int M, class Position>
void FftFirstStagesFromNatural(const int32_t* __restrict tr, const int32_t* __restrict ti, int32_t* __restrict re,
                               int32_t* __restrict im, const Q31LaneFactor K, Position pos) {
  constexpr int G = M / 8;
  alignas(16) int32_t outR[8][G], outI[8][G];
  for (int r = 0; r < G; ++r) {
    int32_t zr[8], zi[8];
    for (int i = 0; i < 8; ++i) {
      zr[i] = tr[G * kReverse3[i] + r];
      zi[i] = ti[G * kReverse3[i] + r];
    }
    FftFirstStagesGroup(zr, zi, K);
    for (int i = 0; i < 8; ++i) {
      outR[i][r] = zr[i];
      outI[i][r] = zi[i];
    }
  }
  for (int r = 0; r < G; ++r) {
    const int32_t p = pos(r);  // 8 times the group of r
    for (int i = 0; i < 8; ++i) {
      re[p + i] = outR[i][r];
      im[p + i] = outI[i][r];
    }
  }
}

// Twiddles of a stage that joins halves of d = 8 .. 256 points, by
// butterfly index j = 0 .. d-1: the cosine h and sine G of the twiddle j
// (j < d/2) or d - j (j >= d/2), and h - G. The entries j = 0 and j = d/2 are
// never used (those butterflies have twiddles 1 and -j). For FftCosTable they
// are the literal FftStageMagnitude/FftStageSign.
void GatherStageTwiddles(const int32_t* C, int32_t d, int32_t* h, int32_t* G, int32_t* hg) {
  const int32_t step = 256 / d;
  for (int32_t j = 0; j < d; ++j) {
    const int32_t a = j < d / 2 ? step * j : 256 - step * j;
    h[j] = C[a];
    G[j] = C[128 - a];
    hg[j] = Sub(h[j], G[j]);
  }
}

// Split factors (as MakeQ31LaneFactor gives them) of a stage's twiddles h,
// G, h - G, point by point.
struct StageFactors {
  const uint32_t* magnitude[3];
  const int32_t* sign[3];
  Q31LaneFactor Get(int f, int j) const {
    const uint32_t m = magnitude[f][j];
    return {m, m >> 16, sign[f][j]};
  }
};

// A stage of half size D >= 8 (butterflies of points j and j + D in every
// group of 2D), the twiddles those of FftStageMagnitude/FftStageSign (other
// cosine tables than FftCosTable: gathered and split here).
template <int D>
void FftStage(int32_t* __restrict re, int32_t* __restrict im, int32_t n, const int32_t* C) {
  StageFactors f;
  alignas(16) uint32_t magnitude[3][D];
  alignas(16) int32_t sign[3][D];
  if (C == FftCosTable) {
    for (int i = 0; i < 3; ++i) {
      f.magnitude[i] = FftStageMagnitude + 512 * i + D;
      f.sign[i] = FftStageSign + 512 * i + D;
    }
  } else {
    alignas(16) int32_t t[3][D];
    GatherStageTwiddles(C, D, t[0], t[1], t[2]);
    for (int i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < D; ++j) {
        const Q31LaneFactor q = MakeQ31LaneFactor(t[i][j]);
        magnitude[i][j] = q.magnitude;
        sign[i][j] = q.sign;
      }
      f.magnitude[i] = magnitude[i];
      f.sign[i] = sign[i];
    }
  }
  for (int32_t g = 0; g < n; g += 2 * D) {
    int32_t* xr = re + g;
    int32_t* xi = im + g;
    int32_t* yr = re + g + D;
    int32_t* yi = im + g + D;
    for (int32_t j = 0; j < D / 2; ++j) {
      const int32_t r = yr[j], i = yi[j];
      const int32_t l = MulQ31Lane(r, f.Get(0, j));
      const int32_t m = MulQ31Lane(i, f.Get(1, j));
      const int32_t one = MaskIf(j == 0);
      const int32_t tr = Select(one, r, Add(l, m));
      const int32_t ti = Select(one, i, Sub(Add(MulQ31Lane(Add(i, r), f.Get(2, j)), m), l));
      const int32_t ar = xr[j], ai = xi[j];
      xr[j] = Add(ar, tr);
      xi[j] = Add(ai, ti);
      yr[j] = Sub(ar, tr);
      yi[j] = Sub(ai, ti);
    }
    for (int32_t j = D / 2; j < D; ++j) {
      const int32_t r = yr[j], i = yi[j];
      const int32_t w = MulQ31Lane(r, f.Get(0, j));
      const int32_t A = MulQ31Lane(i, f.Get(1, j));
      const int32_t minusJ = MaskIf(j == D / 2);
      const int32_t tr = Select(minusJ, i, Sub(A, w));
      const int32_t ti = Select(minusJ, Neg(r), Sub(MulQ31Lane(Sub(r, i), f.Get(2, j)), Add(A, w)));
      const int32_t ar = xr[j], ai = xi[j];
      xr[j] = Add(ar, tr);
      xi[j] = Add(ai, ti);
      yr[j] = Sub(ar, tr);
      yi[j] = Sub(ai, ti);
    }
  }
}

// Stages 4 on (half sizes 8 .. n/2) of an n-point FFT on split arrays.
void FftLaterStages(int32_t* re, int32_t* im, int32_t n, const int32_t* C) {
  if (n > 8) FftStage<8>(re, im, n, C);
  if (n > 16) FftStage<16>(re, im, n, C);
  if (n > 32) FftStage<32>(re, im, n, C);
  if (n > 64) FftStage<64>(re, im, n, C);
  if (n > 128) FftStage<128>(re, im, n, C);
  if (n > 256) FftStage<256>(re, im, n, C);
}

// Forward FFT of n = 512, 128 or 64 points on split arrays (FftRadix2).
void FftPlanar(int32_t* re, int32_t* im, int32_t n, const int32_t* C) {
  FftFirstStages(re, im, n, MakeQ31LaneFactor(C[64]));
  FftLaterStages(re, im, n, C);
}

// Pre-rotation of the inverse MDCT: point k is (b + j a)(cos + j sin) with
// a = coefs[2k], b = coefs[N - 1 - 2k], in three products; points in natural
// order into re, im.
template <int M>
void ImdctPreRotate(const int32_t* __restrict coefs, const int32_t* __restrict Cr, const int32_t* __restrict Sr,
                    int32_t* __restrict re, int32_t* __restrict im) {
  // The odd words are gathered first (b = odd[M - 1 - k]): the loops
  // vectorise where a reversed read of every other word would not.
  alignas(16) int32_t odd[M];
  for (int32_t j = 0; j < M; ++j) odd[j] = coefs[2 * j + 1];
  for (int32_t k = 0; k < M; ++k) {
    const int32_t a = coefs[2 * k], b = odd[M - 1 - k], c = Cr[k], s = Sr[k];
    const int32_t e = MulBoth(b, c);
    const int32_t f = MulBoth(a, s);
    const int32_t g = MulBoth(Sub(a, b), Sub(c, s));
    re[k] = Sub(e, f);
    im[k] = Add(Add(e, f), g);
  }
}

// Post-rotation of the inverse MDCT: point k is v (cos + j sin) in three
// products, v the FFT output in reversed order (point 0, then M - 1 down to
// 1) so that the forward FFT acts as the inverse transform; into dst
// interleaved.
template <int M>
void ImdctPostRotate(const int32_t* __restrict re, const int32_t* __restrict im, const int32_t* __restrict Cr,
                     const int32_t* __restrict Sr, int32_t* __restrict dst) {
  auto rotate = [&](int32_t k, int32_t vr, int32_t vi) {
    const int32_t c = Cr[k], s = Sr[k];
    const int32_t e = MulBoth(vr, c);
    const int32_t f = MulBoth(vi, s);
    const int32_t g = MulBoth(Sub(vi, vr), Sub(c, s));
    dst[2 * k] = Sub(e, f);
    dst[2 * k + 1] = Add(Add(e, f), g);
  };
  rotate(0, re[0], im[0]);
  for (int32_t k = 1; k < M; ++k) rotate(k, re[M - k], im[M - k]);
}

template <int M>
void ImdctPlanar(int32_t* coefs, int32_t* work, const TransformTables* tables) {
  const int32_t* Cr = tables->rotCos;
  const int32_t* Sr = tables->rotSin;
  const uint8_t* rev = tables->bitReverse;
  // 1. Pre-rotation in natural order.
  alignas(16) int32_t tr[M], ti[M];
  ImdctPreRotate<M>(coefs, Cr, Sr, tr, ti);
  int32_t* re = work;
  int32_t* im = work + M;
  // 2. Forward FFT, its first stages reading the rotated points in natural
  //    order.
  const Q31LaneFactor K = MakeQ31LaneFactor(tables->fftCos[64]);
  if constexpr (M == 512) {
    FftFirstStagesFromNatural<M>(tr, ti, re, im, K, [rev](int32_t r) { return rev[2 * (r >> 2)] + kReverse9Low[r & 3]; });
  } else {
    FftFirstStagesFromNatural<M>(tr, ti, re, im, K, [rev](int32_t r) { return (int32_t)rev[4 * r]; });
  }
  FftLaterStages(re, im, M, tables->fftCos);
  // 3. Post-rotation.
  ImdctPostRotate<M>(re, im, Cr, Sr, coefs);
}

}  // namespace

void FftRadix2(int32_t* data, int32_t n, const int32_t* C) {
  alignas(16) int32_t re[512], im[512];
  for (int32_t k = 0; k < n; ++k) {
    re[k] = data[2 * k];
    im[k] = data[2 * k + 1];
  }
  FftPlanar(re, im, n, C);
  for (int32_t k = 0; k < n; ++k) {
    data[2 * k] = re[k];
    data[2 * k + 1] = im[k];
  }
}

void Imdct(int32_t* coefs, int32_t* work, int32_t N, const TransformTables* tables) {
  if (N == 1024)
    ImdctPlanar<512>(coefs, work, tables);
  else
    ImdctPlanar<64>(coefs, work, tables);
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
      WindowFalling(x + 1024, WR, 1024);
      break;
    }
    case kLongStartSequence: {
      const uint16_t* WL = LongWindow(leftShape);
      const uint16_t* WRs = ShortWindow(rightShape);
      for (int32_t n = 0; n < 1024; ++n) x[n] = Window(x[n], WL[n]);
      WindowFalling(x + 1472, WRs, 128);
      for (int32_t n = 1600; n < 2048; ++n) x[n] = 0;
      break;
    }
    case kLongStopSequence: {
      const uint16_t* WLs = ShortWindow(leftShape);
      const uint16_t* WR = LongWindow(rightShape);
      for (int32_t n = 0; n < 448; ++n) x[n] = 0;
      for (int32_t m = 0; m < 128; ++m) x[448 + m] = Window(x[448 + m], WLs[m]);
      WindowFalling(x + 1024, WR, 1024);
      break;
    }
    default:  // kEightShortSequence: no long transform.
      return;
  }

  // 2. Fold the 2048 samples to 1024 and pre-rotate them into 512 points T.
  const int32_t* Cr = MdctRotCos1024;
  const int32_t* Sr = MdctRotSin1024;
  //    On split words xe[i] = x[2i], xo[i] = x[2i + 1], so that the loops
  //    read forward and reversed runs and vectorise.
  alignas(16) int32_t xe[1024], xo[1024];
  for (int32_t i = 0; i < 1024; ++i) {
    xe[i] = x[2 * i];
    xo[i] = x[2 * i + 1];
  }
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t A = Sub(xe[256 + i], xo[255 - i]);  // x[512 + 2i] - x[511 - 2i]
    const int32_t minusA = Sub(xo[255 - i], xe[256 + i]);
    const int32_t B = Sub(Neg(xe[768 + i]), xo[767 - i]);  // -x[1536 + 2i] - x[1535 - 2i]
    MdctPreRotate(A, minusA, B, Cr[i], Sr[i], scratch + 2 * i);
  }
  for (int32_t i = 0; i < 256; ++i) {
    const int32_t A = Add(xe[512 + i], xo[1023 - i]);  // x[1024 + 2i] + x[2047 - 2i]
    const int32_t B = Sub(xe[i], xo[511 - i]);         // x[2i] - x[1023 - 2i]
    MdctPreRotate(A, Neg(A), B, Cr[256 + i], Sr[256 + i], scratch + 2 * (256 + i));
  }

  // 3.-4. Bit-reversed copy into the upper half of x and FFT there.
  int32_t* F = x + 1024;
  BitReverseCopy(scratch, F, 512);
  kernels->fft(F, 512, FftCosTable);

  // 5. Post-rotation into x[0..1023] (the FFT output lives in x[1024..2047]).
  for (int32_t k = 0; k < 512; ++k) {
    const int32_t re = F[2 * k], im = F[2 * k + 1];
    x[1023 - 2 * k] = Add(MulBoth(re, Cr[k]), MulBoth(im, Sr[k]));
    x[2 * k] = Add(MulBoth(Neg(re), Sr[k]), MulBoth(im, Cr[k]));
  }
}

}  // namespace kvaac
