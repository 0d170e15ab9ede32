// Reference copies of the QMF banks of band replication, kept as the plain
// one-sample-at-a-time code the decoder started from (transform/qmf.cpp before
// its vector paths). The optimised banks must reproduce them bit for bit
// (qmf_exact_test.cpp); keep these untouched when optimising.
#pragma once

#include <cstdint>

#include "sbr_types.h"
#include "qmf.h"  // BandLimitTable
#include "qmf_tables.h"

using namespace kvaac;

namespace qmf_ref {

inline int32_t WrapAdd(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t WrapSub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t WrapMul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t WrapNeg(int32_t a) { return (int32_t)(0u - (uint32_t)a); }
inline int32_t WrapShl(int32_t a, int n) { return (int32_t)((uint32_t)a << n); }

// a*b / 2^31 in sign-magnitude, truncated toward zero, lo*lo partial product dropped.
inline int32_t MulQ31(int32_t a, int32_t b) {
  const bool neg = (a < 0) != (b < 0);
  const uint32_t A = a < 0 ? 0u - (uint32_t)a : (uint32_t)a;
  const uint32_t B = b < 0 ? 0u - (uint32_t)b : (uint32_t)b;
  const int32_t ah = (int32_t)A >> 16, al = (int32_t)(A & 0xFFFF);
  const int32_t bh = (int32_t)B >> 16, bl = (int32_t)(B & 0xFFFF);
  const int32_t r = WrapAdd(WrapAdd(WrapMul(ah, bl) >> 15, WrapMul(2, WrapMul(ah, bh))), WrapMul(al, bh) >> 15);
  return neg ? WrapNeg(r) : r;
}

// a*v / 2^15 with v the signed low 16 bits of b; two's complement, floor on the low partial, bit 0 of a unused.
inline int32_t MulQ15x16(int32_t a, int32_t b) {
  const int32_t v = (int16_t)(uint16_t)((uint32_t)b & 0xFFFF);
  const int32_t lo = WrapMul((a >> 1) & 0x7FFF, v) >> 14;
  return WrapAdd(lo, WrapMul(2, WrapMul(a >> 16, v)));
}

namespace qmf_detail {

using qmf_ref::MulQ15x16;
using qmf_ref::MulQ31;

inline int32_t Add(int32_t a, int32_t b) { return qmf_ref::WrapAdd(a, b); }
inline int32_t Sub(int32_t a, int32_t b) { return qmf_ref::WrapSub(a, b); }
inline int32_t Neg(int32_t a) { return qmf_ref::WrapNeg(a); }

constexpr int32_t kSlots = 10;  // slots of a circular synthesis or analysis state

constexpr int Log2(int n) { return n <= 1 ? 0 : 1 + Log2(n / 2); }

inline int32_t Clamp16(int32_t v) { return v < -32767 ? -32767 : v > 32767 ? 32767 : v; }

// Upper half of w, rounded: (w + 0x8000) >> 16 (wrapping, no saturation).
inline int16_t Round16(int32_t w) { return (int16_t)(Add(w, 0x8000) >> 16); }

// ---------------------------------------------------------------- transforms
//
// Each kernel comes unscaled (the synthesis: wrapping sums, the caller keeps
// the headroom) or halving (the analysis: every butterfly stage halves, so
// that a transform of N points has the gain 1/N and takes any 32-bit input
// without leaving the word; the halvings round half up).

// (a + b + 1) >> 1 and (a - b + 1) >> 1 without a 33-bit intermediate.
inline int32_t HalfSum(int32_t a, int32_t b) { return Add(Add(a >> 1, b >> 1), (a | b) & 1); }
inline int32_t HalfDiff(int32_t a, int32_t b) { return Add(Sub(a >> 1, b >> 1), a & ~b & 1); }

template <bool kHalve>
inline int32_t Sum(int32_t a, int32_t b) { return kHalve ? HalfSum(a, b) : Add(a, b); }
template <bool kHalve>
inline int32_t Diff(int32_t a, int32_t b) { return kHalve ? HalfDiff(a, b) : Sub(a, b); }

// In-place M-point complex FFT (M = 2..32) on split arrays, input in
// bit-reversed order, output natural: X[k] = sum_n x[n] e^(-2 pi i n k / M),
// times 1/M when halving. Radix 2, decimation in time, one stage per Size;
// twiddles 1 and -i are exact.
template <int M, bool kHalve, int Size = 2>
inline void Fft(int32_t* re, int32_t* im) {
  if constexpr (Size <= M) {
    constexpr int kHalf = Size / 2;
    constexpr int kStep = 64 / Size;  // word stride of e^(-2 pi i / Size) in QmfFftTwiddle32
    const int32_t* T = QmfFftTwiddle32;
    for (int b = 0; b < M; b += Size) {
      int32_t* xr = re + b;
      int32_t* xi = im + b;
      auto butterfly = [&](int j, int32_t tr, int32_t ti) {
        const int32_t ar = xr[j], ai = xi[j];
        xr[j] = Sum<kHalve>(ar, tr);
        xi[j] = Sum<kHalve>(ai, ti);
        xr[j + kHalf] = Diff<kHalve>(ar, tr);
        xi[j + kHalf] = Diff<kHalve>(ai, ti);
      };
      auto rotated = [&](int j) {
        const int32_t c = T[j * kStep], s = T[j * kStep + 1];
        const int32_t hr = xr[j + kHalf], hi = xi[j + kHalf];
        butterfly(j, Add(MulQ31(hr, c), MulQ31(hi, s)), Sub(MulQ31(hi, c), MulQ31(hr, s)));
      };
      butterfly(0, xr[kHalf], xi[kHalf]);
      if constexpr (kHalf >= 2) {
        constexpr int q = kHalf / 2;  // twiddle -i
        for (int j = 1; j < q; ++j) rotated(j);
        butterfly(q, xi[q + kHalf], Neg(xr[q + kHalf]));
        for (int j = q + 1; j < kHalf; ++j) rotated(j);
      }
    }
    Fft<M, kHalve, Size * 2>(re, im);
  }
}

template <int N>
inline const int32_t* Dct4Twiddles() {
  if constexpr (N == 64) return QmfDct4Twiddle64;
  else if constexpr (N == 32) return QmfDct4Twiddle32;
  else if constexpr (N == 16) return QmfDct4Twiddle16;
  else if constexpr (N == 8) return QmfDct4Twiddle8;
  else return QmfDct4Twiddle4;
}

// out[t] = sum_k in[k] cos(pi (k + 1/2)(t + 1/2) / N), N = 1..64, times 1/N
// when halving. With a[n] = in[2n] + i in[N-1-2n] turned by e^(-i pi (n + 1/8) / N),
// its FFT Z turned by e^(-i pi (k + 1/8) / N) holds out[2k] (real part) and
// -out[N-1-2k] (imaginary part). The halving kernel halves the pre-twiddle
// and every FFT stage. in and out may be the same array.
template <int N, bool kHalve>
inline void Dct4(const int32_t* in, int32_t* out) {
  if constexpr (N == 1) {
    out[0] = MulQ31(in[0], QmfDct4Small[2]);
  } else if constexpr (N == 2) {
    const int32_t c = QmfDct4Small[0], s = QmfDct4Small[1];
    const int32_t a = in[0], b = in[1];
    out[0] = Sum<kHalve>(MulQ31(a, c), MulQ31(b, s));
    out[1] = Diff<kHalve>(MulQ31(a, s), MulQ31(b, c));
  } else {
    constexpr int M = N / 2;
    const int32_t* T = Dct4Twiddles<N>();
    int32_t re[M], im[M];
    for (int n = 0; n < M; ++n) {
      const int32_t a = in[2 * n], b = in[N - 1 - 2 * n];
      const int32_t c = T[2 * n], s = T[2 * n + 1];
      const int r = QmfBitReverse32[n] >> (5 - Log2(M));
      re[r] = Sum<kHalve>(MulQ31(a, c), MulQ31(b, s));
      im[r] = Diff<kHalve>(MulQ31(b, c), MulQ31(a, s));
    }
    Fft<M, kHalve>(re, im);
    for (int k = 0; k < M; ++k) {
      const int32_t c = T[2 * k], s = T[2 * k + 1];
      out[2 * k] = Add(MulQ31(re[k], c), MulQ31(im[k], s));
      out[N - 1 - 2 * k] = Sub(MulQ31(re[k], s), MulQ31(im[k], c));
    }
  }
}

// out[t] = sum_k v[k] cos(pi (k + 1/2) t / N), unscaled: the even outputs are
// the DCT-II of v[k] + v[N-1-k], the odd ones the DCT-IV of v[k] - v[N-1-k].
// v and out may be the same array.
template <int N>
inline void Dct2(const int32_t* v, int32_t* out) {
  if constexpr (N == 1) {
    out[0] = v[0];
  } else {
    constexpr int H = N / 2;
    int32_t e[H], o[H];
    for (int k = 0; k < H; ++k) {
      e[k] = Add(v[k], v[N - 1 - k]);
      o[k] = Sub(v[k], v[N - 1 - k]);
    }
    Dct2<H>(e, e);
    Dct4<H, false>(o, o);
    for (int s = 0; s < H; ++s) {
      out[2 * s] = e[s];
      out[2 * s + 1] = o[s];
    }
  }
}

// X[k] = sum_q z[q] cos(pi (k + 1/2) q / N) / N (the transpose of Dct2, halving):
// the half sum and difference of the DCT-III of the even inputs and the DCT-IV
// of the odd ones. z and X may be the same array.
template <int N>
inline void Dct3(const int32_t* z, int32_t* X) {
  if constexpr (N == 1) {
    X[0] = z[0];
  } else {
    constexpr int H = N / 2;
    int32_t e[H], o[H];
    for (int r = 0; r < H; ++r) {
      e[r] = z[2 * r];
      o[r] = z[2 * r + 1];
    }
    Dct3<H>(e, e);
    Dct4<H, true>(o, o);
    for (int k = 0; k < H; ++k) {
      X[k] = HalfSum(e[k], o[k]);
      X[N - 1 - k] = HalfDiff(e[k], o[k]);
    }
  }
}

// ---------------------------------------------------------------- analysis

// Copies the slot's 32 new samples into the state at block pos and folds the
// windowed 320 samples into u[0..63] = sum_j c[2(n + 64j)] x[n + 64j], the
// sample scale times 2^16. The sample of age 32b + i sits at index 31 - i of
// block (pos - b) mod 10.
inline void AnalysisFold(int16_t* state, int32_t pos, const int16_t* pcm, int32_t stride, int32_t* u) {
  int16_t* block = state + 32 * pos;
  for (int n = 0; n < 32; ++n) block[n] = pcm[n * stride];
  for (int n = 0; n < 64; ++n) u[n] = 0;
  for (int b = 0; b < kSlots; ++b) {
    const int16_t* x = state + 32 * ((pos + kSlots - b) % kSlots);
    const int32_t* w = QmfAnalysisWindow + 32 * b;
    int32_t* acc = u + 32 * (b & 1);
    for (int i = 0; i < 32; ++i) acc[i] += MulQ15x16(w[i], x[31 - i]);
  }
}

// Folded pairs of u (2^6 output units) at 2^5 output units, where the
// halving 32-point transforms (gain 1/32) take them to the output scale.
inline int32_t Pair(int32_t a, int32_t b) { return (a >> 1) + (b >> 1); }
inline int32_t PairDiff(int32_t a, int32_t b) { return (a >> 1) - (b >> 1); }

}  // namespace qmf_detail

using namespace qmf_detail;

inline void QmfAnalysisReal(SbrChannelState* channel, const int16_t* pcm, int32_t* re, int32_t pcmStride) {
  int16_t* state = SbrQmfAnalysisState(channel);
  if (state == nullptr) return;
  int32_t pos = channel->qmfAnalysisPos % kSlots;
  int32_t u[64], z[32];
  for (int32_t l = 0; l < 32; ++l) {
    AnalysisFold(state, pos, pcm + 32 * l * pcmStride, pcmStride, u);
    // cos(pi (k + 1/2)(n - 48) / 32): even about n = 48, odd about n = 16, zero at n = 16.
    z[0] = u[48] >> 1;
    for (int q = 1; q < 16; ++q) z[q] = Pair(u[48 + q], u[48 - q]);
    for (int q = 16; q < 32; ++q) z[q] = PairDiff(u[48 - q], u[q - 16]);
    Dct3<32>(z, z);
    for (int k = 0; k < 32; ++k) re[k * kQmfColumns + 8 + l] = z[k];
    pos = pos == kSlots - 1 ? 0 : pos + 1;
  }
  channel->qmfAnalysisPos = (uint8_t)pos;
}

inline void QmfAnalysisComplex(SbrChannelState* channel, const int16_t* pcm, int32_t* re, int32_t* im, int32_t pcmStride) {
  int16_t* state = SbrQmfAnalysisState(channel);
  if (state == nullptr) return;
  int32_t pos = channel->qmfAnalysisPos % kSlots;
  int32_t u[64], c[32], s[32];
  for (int32_t l = 0; l < 32; ++l) {
    AnalysisFold(state, pos, pcm + 32 * l * pcmStride, pcmStride, u);
    // In terms of m = n - 1 the kernels are cos and sin of pi (k + 1/2)(m + 1/2) / 32:
    // the cosine even about m = -1/2 and odd about m = 31.5, the sine the other
    // way round. The sine part enters its DCT-IV reversed.
    c[0] = Pair(u[1], u[0]);
    s[31] = PairDiff(u[1], u[0]);
    for (int m = 1; m < 32; ++m) {
      c[m] = PairDiff(u[m + 1], u[64 - m]);
      s[31 - m] = Pair(u[m + 1], u[64 - m]);
    }
    Dct4<32, true>(c, c);
    Dct4<32, true>(s, s);  // the DST-IV of the sine part is (-1)^k s[k]
    for (int k = 0; k < 32; k += 2) {
      // X = e^(i a) (C + i S), cos a and sin a from entries k and 63 - k.
      const int32_t c0 = QmfRotation64[k], s0 = QmfRotation64[63 - k];
      const int32_t c1 = QmfRotation64[k + 1], s1 = QmfRotation64[62 - k];
      re[k * kQmfColumns + 8 + l] = Sub(MulQ15x16(c[k], c0), MulQ15x16(s[k], s0));
      im[k * kQmfColumns + 8 + l] = Add(MulQ15x16(c[k], s0), MulQ15x16(s[k], c0));
      re[(k + 1) * kQmfColumns + 8 + l] = Add(MulQ15x16(c[k + 1], c1), MulQ15x16(s[k + 1], s1));
      im[(k + 1) * kQmfColumns + 8 + l] = Sub(MulQ15x16(c[k + 1], s1), MulQ15x16(s[k + 1], c1));
    }
    pos = pos == kSlots - 1 ? 0 : pos + 1;
  }
  channel->qmfAnalysisPos = (uint8_t)pos;
}

namespace qmf_detail {

// ---------------------------------------------------------------- synthesis

// Complex windowing of one slot: sample j = sum over ages m of the doubled
// 16x16-bit products of the Q15 tap [B m + j] and entry j + B (m & 1) of the
// slot m ago (2B entries a slot), summed in 32 bits (wrapping), rounded by 2^15
// and clamped.
template <int B>
inline void WindowComplex(const int16_t* state, int32_t pos, const int16_t* taps, int16_t* pcm, int32_t stride) {
  uint32_t acc[B] = {};
  for (int m = 0; m < kSlots; ++m) {
    const int16_t* w = state + 2 * B * ((pos + kSlots - m) % kSlots) + B * (m & 1);
    const int16_t* c = taps + B * m;
    for (int j = 0; j < B; ++j) acc[j] += (uint32_t)(2 * (int32_t)w[j] * (int32_t)c[j]);
  }
  for (int j = 0; j < B; ++j) pcm[j * stride] = (int16_t)Clamp16((int32_t)(acc[j] + 0x4000u) >> 15);
}

// Real windowing of one slot from the B-word transforms D of the last ten
// slots: outputs j < B/2 read D[B/2 - j] (even ages) and D[B/2 + j] (odd ages),
// outputs B/2 + i read D[i] and D[(B - i) mod B] (the taps carry the sign of
// that term, zero for i = 0); Q31 products summed, rounded by 2^14 and clamped.
template <int B>
inline void WindowReal(const int32_t* state, int32_t pos, const int32_t* taps, int16_t* pcm, int32_t stride) {
  constexpr int H = B / 2;
  uint32_t acc[B] = {};
  for (int m = 0; m < kSlots; m += 2) {
    const int32_t* d = state + B * ((pos + kSlots - m) % kSlots);
    const int32_t* c = taps + B * m;
    for (int j = 0; j < H; ++j) acc[j] += (uint32_t)MulQ31(d[H - j], c[j]);
    for (int i = 0; i < H; ++i) acc[H + i] += (uint32_t)MulQ31(d[i], c[H + i]);
  }
  for (int m = 1; m < kSlots; m += 2) {
    const int32_t* d = state + B * ((pos + kSlots - m) % kSlots);
    const int32_t* c = taps + B * m;
    for (int j = 0; j < H; ++j) acc[j] += (uint32_t)MulQ31(d[H + j], c[j]);
    for (int i = 0; i < H; ++i) acc[H + i] += (uint32_t)MulQ31(d[(B - i) & (B - 1)], c[H + i]);
  }
  for (int j = 0; j < B; ++j) pcm[j * stride] = (int16_t)Clamp16((int32_t)(acc[j] + 8192u) >> 14);
}

inline int32_t NextPos(int32_t pos) { return pos == kSlots - 1 ? 0 : pos + 1; }

// One slot of the 64-band complex bank from band values at re[k * stride], im[k * stride].
inline void SynthesisSlotComplex64(int16_t* state, int32_t pos, const int32_t* re, const int32_t* im,
                                   int32_t rowStride, int32_t shift, int16_t* pcm, int32_t pcmStride) {
  int32_t c[64], s[64];
  for (int k = 0; k < 64; ++k) {
    c[k] = qmf_ref::WrapShl(re[k * rowStride], shift);
    s[63 - k] = qmf_ref::WrapShl(im[k * rowStride], shift);
  }
  Dct4<64, false>(c, c);  // sum_k Re X[k] cos(pi (k + 1/2)(t + 1/2) / 64)
  Dct4<64, false>(s, s);  // (-1)^t s[t] = sum_k Im X[k] sin(pi (k + 1/2)(t + 1/2) / 64)
  // w[t] = S[t] - C[t], w[64 + t] = C[63 - t] + S[63 - t].
  int16_t* w = state + 128 * pos;
  for (int t = 0; t < 64; t += 2) {
    w[t] = Round16(Sub(s[t], c[t]));
    w[64 + t] = Round16(Sub(c[63 - t], s[63 - t]));
    w[t + 1] = Round16(Neg(Add(s[t + 1], c[t + 1])));
    w[65 + t] = Round16(Add(c[62 - t], s[62 - t]));
  }
  WindowComplex<64>(state, pos, QmfSynthesisWindowComplex64, pcm, pcmStride);
}

// One slot of the 32-band complex bank.
inline void SynthesisSlotComplex32(int16_t* state, int32_t pos, const int32_t* re, const int32_t* im,
                                   int32_t rowStride, int32_t shift, int16_t* pcm, int32_t pcmStride) {
  int32_t a[32], b[32];
  for (int k = 0; k < 32; k += 2) {
    // X e^(i pi (k + 1/2) / 128); the imaginary part enters with sign (-1)^k.
    for (int e = 0; e < 2; ++e) {
      const int32_t xr = qmf_ref::WrapShl(re[(k + e) * rowStride], shift);
      const int32_t xi = qmf_ref::WrapShl(im[(k + e) * rowStride], shift);
      const int32_t cs = QmfRotation64[k + e], sn = QmfRotation64[63 - k - e];
      a[k + e] = Sub(MulQ15x16(xr, cs), MulQ15x16(xi, sn));
      const int32_t y = Add(MulQ15x16(xr, sn), MulQ15x16(xi, cs));
      b[k + e] = e == 0 ? y : Neg(y);
    }
  }
  Dct2<32>(a, a);  // A[t] = sum_k a[k] cos(pi (k + 1/2) t / 32)
  Dct2<32>(b, b);  // sum_k Im[k] sin(pi (k + 1/2) t / 32) = B[32 - t]
  int16_t* w = state + 64 * pos;
  w[0] = Round16(Neg(a[0]));
  for (int t = 1; t < 32; ++t) w[t] = Round16(Sub(b[32 - t], a[t]));
  w[32] = Round16(b[0]);
  for (int t = 33; t < 64; ++t) w[t] = Round16(Add(a[64 - t], b[t - 32]));
  WindowComplex<32>(state, pos, QmfSynthesisWindowComplex32, pcm, pcmStride);
}

}  // namespace qmf_detail

inline void QmfSynthesisComplex(uint8_t* state, int32_t* reIn, int32_t* imIn, int16_t* pcm, int32_t channels, uint8_t* pos,
                         int32_t bands, int32_t slots, int32_t rowStride, int32_t* reBase, int32_t* imBase,
                         const SbrChannelState* channel) {
  const int32_t B = bands == 64 ? 64 : 32;
  const int32_t shift = channel != nullptr && channel->psPresent ? 2 : 0;
  // Band limit: codes outside 1..8 (never set by configuration) mean no limit.
  int32_t limit = B;
  if (channel != nullptr && channel->bandLimitCode >= 1 && channel->bandLimitCode <= 8) {
    limit = BandLimitTable[channel->bandLimitCode];
    if (B == 32) limit >>= 1;
  }
  int32_t* limRe = reBase != nullptr ? reBase : reIn;
  int32_t* limIm = imBase != nullptr ? imBase : imIn;
  int16_t* s16 = reinterpret_cast<int16_t*>(state);
  int32_t p = *pos % kSlots;
  for (int32_t l = 0; l < slots; ++l) {
    const int32_t* re = reIn + l;
    const int32_t* im = imIn + l;
    if (limit < B) {
      // The slot's bands below the limit are copied to the base column (two columns
      // down in the matrix), the others cleared there; the bank reads that column.
      int32_t* dr = limRe + l;
      int32_t* di = limIm + l;
      for (int32_t k = 0; k < limit; ++k) {
        dr[k * rowStride] = re[k * rowStride];
        di[k * rowStride] = im[k * rowStride];
      }
      for (int32_t k = limit; k < B; ++k) {
        dr[k * rowStride] = 0;
        di[k * rowStride] = 0;
      }
      re = dr;
      im = di;
    }
    int16_t* out = pcm + B * l * channels;
    if (B == 64) {
      SynthesisSlotComplex64(s16, p, re, im, rowStride, shift, out, channels);
    } else {
      SynthesisSlotComplex32(s16, p, re, im, rowStride, shift, out, channels);
    }
    p = NextPos(p);
  }
  *pos = (uint8_t)p;
}

inline void QmfSynthesisReal64(uint8_t* state, const int32_t* re, int16_t* pcm, int32_t channels, uint8_t* pos) {
  int32_t* s32 = reinterpret_cast<int32_t*>(state);
  int32_t p = *pos % kSlots;
  for (int32_t l = 0; l < 32; ++l) {
    int32_t* d = s32 + 64 * p;
    for (int k = 0; k < 64; ++k) d[k] = re[k * kQmfColumns + 2 + l];
    Dct2<64>(d, d);
    WindowReal<64>(s32, p, QmfSynthesisWindowReal64, pcm + 64 * l * channels, channels);
    p = NextPos(p);
  }
  *pos = (uint8_t)p;
}

inline void QmfSynthesisReal32(uint8_t* state, const int32_t* re, int16_t* pcm, int32_t channels, uint8_t* pos) {
  int32_t* s32 = reinterpret_cast<int32_t*>(state);
  int32_t p = *pos % kSlots;
  for (int32_t l = 0; l < 32; ++l) {
    int32_t* d = s32 + 32 * p;
    for (int k = 0; k < 32; ++k) d[k] = re[k * kQmfColumns + 2 + l];
    Dct2<32>(d, d);
    WindowReal<32>(s32, p, QmfSynthesisWindowReal32, pcm + 32 * l * channels, channels);
    p = NextPos(p);
  }
  *pos = (uint8_t)p;
}

}  // namespace qmf_ref
