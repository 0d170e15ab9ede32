// The QMF banks as they were first written: one transform at a time, MulQ31
// and MulQ15x16 of fixed_point.h. qmf_exact_test.cpp runs the scalar banks of
// the library (transforms side by side, fast primitive forms) against these,
// bit for bit; the saturating banks are the library's in both.
#include "transform_layer.h"

#include "base_layer.h"

namespace kvaac {
namespace qmf_plain {


namespace {


inline int32_t Add(int32_t a, int32_t b) { return kvaac::WrapAdd(a, b); }
inline int32_t Sub(int32_t a, int32_t b) { return kvaac::WrapSub(a, b); }
inline int32_t Neg(int32_t a) { return kvaac::WrapNeg(a); }

constexpr int32_t kSlots = 10;  // slots of a circular synthesis or analysis state

constexpr int Log2(int n) { return n <= 1 ? 0 : 1 + Log2(n / 2); }

inline int32_t NextPosition(int32_t pos) { return pos == kSlots - 1 ? 0 : pos + 1; }

inline int32_t Clamp16(int32_t v) { return v < -32767 ? -32767 : v > 32767 ? 32767 : v; }

// Upper half of w, rounded: (w + 0x8000) >> 16 (wrapping, no saturation).
inline int16_t Round16(int32_t w) { return (int16_t)(Add(w, 0x8000) >> 16); }

// The synthesis sums in two flavours: wrapping (kSat false, the exact sums
// of every frame within range) and saturating (kSat true, for frames whose
// band-replication levels exceed the 32-bit energy format: there the sums
// can leave 32 bits, and a saturated sum clips where a wrapped one would flip
// sign). The saturating transform runs four bits down (kHeadroom) and its
// state three (kQmfSaturatingStateShift, so that the state holds 8x full scale):
// its output differs from the wrapping one by a few LSB.
template <bool kSat>
inline int32_t AddT(int32_t a, int32_t b) { return kSat ? kvaac::AddSat32(a, b) : Add(a, b); }
template <bool kSat>
inline int32_t SubT(int32_t a, int32_t b) { return kSat ? kvaac::SubSat32(a, b) : Sub(a, b); }
template <bool kSat>
inline int32_t NegT(int32_t a) { return kSat ? kvaac::SubSat32(0, a) : Neg(a); }
// Saturating: the state word stays above -32768, so that no product with a
// window tap reaches 2^31.
template <bool kSat>
inline int16_t Round16T(int32_t w) {
  const int32_t r = AddT<kSat>(w, 0x8000) >> 16;
  return (int16_t)(kSat && r < -32767 ? -32767 : r);
}
template <bool kSat>
inline int32_t ShlT(int32_t a, int32_t n) { return kSat ? kvaac::ShlSat32(a, n) : kvaac::WrapShl(a, n); }
template <bool kSat>
constexpr int32_t kHeadroom = kSat ? 4 : 0;
// The state word of a transform output. Saturating: the transform ran
// kHeadroom bits down, the state is held kQmfSaturatingStateShift bits down.
template <bool kSat>
inline int16_t Lift(int32_t w) {
  return Round16T<kSat>(kSat ? kvaac::ShlSat32(w, kHeadroom<kSat> - kQmfSaturatingStateShift) : w);
}

// ---------------------------------------------------------------- transforms
//
// Each kernel comes unscaled (the synthesis: wrapping sums, the caller keeps
// the headroom) or halving (the analysis: every butterfly stage halves, so
// that a transform of N points has the gain 1/N and takes any 32-bit input
// without leaving the word; the halvings round half up).

// (a + b + 1) >> 1 and (a - b + 1) >> 1 without a 33-bit intermediate.
inline int32_t HalfSum(int32_t a, int32_t b) { return Add(Add(a >> 1, b >> 1), (a | b) & 1); }
inline int32_t HalfDiff(int32_t a, int32_t b) { return Add(Sub(a >> 1, b >> 1), a & ~b & 1); }

template <bool kHalve, bool kSat = false>
inline int32_t Sum(int32_t a, int32_t b) { return kHalve ? HalfSum(a, b) : AddT<kSat>(a, b); }
template <bool kHalve, bool kSat = false>
inline int32_t Diff(int32_t a, int32_t b) { return kHalve ? HalfDiff(a, b) : SubT<kSat>(a, b); }

// In-place M-point complex FFT (M = 2..32) on split arrays, input in
// bit-reversed order, output natural: X[k] = sum_n x[n] e^(-2 pi i n k / M),
// times 1/M when halving. Radix 2, decimation in time, one stage per Size;
// twiddles 1 and -i are exact.
template <int M, bool kHalve, bool kSat = false, int Size = 2>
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
        xr[j] = Sum<kHalve, kSat>(ar, tr);
        xi[j] = Sum<kHalve, kSat>(ai, ti);
        xr[j + kHalf] = Diff<kHalve, kSat>(ar, tr);
        xi[j + kHalf] = Diff<kHalve, kSat>(ai, ti);
      };
      auto rotated = [&](int j) {
        const int32_t c = T[j * kStep], s = T[j * kStep + 1];
        const int32_t hr = xr[j + kHalf], hi = xi[j + kHalf];
        butterfly(j, AddT<kSat>(MulQ31(hr, c), MulQ31(hi, s)), SubT<kSat>(MulQ31(hi, c), MulQ31(hr, s)));
      };
      butterfly(0, xr[kHalf], xi[kHalf]);
      if constexpr (kHalf >= 2) {
        constexpr int q = kHalf / 2;  // twiddle -i
        for (int j = 1; j < q; ++j) rotated(j);
        butterfly(q, xi[q + kHalf], NegT<kSat>(xr[q + kHalf]));
        for (int j = q + 1; j < kHalf; ++j) rotated(j);
      }
    }
    Fft<M, kHalve, kSat, Size * 2>(re, im);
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
template <int N, bool kHalve, bool kSat = false>
inline void Dct4(const int32_t* in, int32_t* out) {
  if constexpr (N == 1) {
    out[0] = MulQ31(in[0], QmfDct4Small[2]);
  } else if constexpr (N == 2) {
    const int32_t c = QmfDct4Small[0], s = QmfDct4Small[1];
    const int32_t a = in[0], b = in[1];
    out[0] = Sum<kHalve, kSat>(MulQ31(a, c), MulQ31(b, s));
    out[1] = Diff<kHalve, kSat>(MulQ31(a, s), MulQ31(b, c));
  } else {
    constexpr int M = N / 2;
    const int32_t* T = Dct4Twiddles<N>();
    int32_t re[M], im[M];
    for (int n = 0; n < M; ++n) {
      const int32_t a = in[2 * n], b = in[N - 1 - 2 * n];
      const int32_t c = T[2 * n], s = T[2 * n + 1];
      const int r = QmfBitReverse32[n] >> (5 - Log2(M));
      re[r] = Sum<kHalve, kSat>(MulQ31(a, c), MulQ31(b, s));
      im[r] = Diff<kHalve, kSat>(MulQ31(b, c), MulQ31(a, s));
    }
    Fft<M, kHalve, kSat>(re, im);
    for (int k = 0; k < M; ++k) {
      const int32_t c = T[2 * k], s = T[2 * k + 1];
      out[2 * k] = AddT<kSat>(MulQ31(re[k], c), MulQ31(im[k], s));
      out[N - 1 - 2 * k] = SubT<kSat>(MulQ31(re[k], s), MulQ31(im[k], c));
    }
  }
}

// out[t] = sum_k v[k] cos(pi (k + 1/2) t / N), unscaled: the even outputs are
// the DCT-II of v[k] + v[N-1-k], the odd ones the DCT-IV of v[k] - v[N-1-k].
// v and out may be the same array.
template <int N, bool kSat = false>
inline void Dct2(const int32_t* v, int32_t* out) {
  if constexpr (N == 1) {
    out[0] = v[0];
  } else {
    constexpr int H = N / 2;
    int32_t e[H], o[H];
    for (int k = 0; k < H; ++k) {
      e[k] = AddT<kSat>(v[k], v[N - 1 - k]);
      o[k] = SubT<kSat>(v[k], v[N - 1 - k]);
    }
    Dct2<H, kSat>(e, e);
    Dct4<H, false, kSat>(o, o);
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

}  // namespace

void QmfAnalysisReal(int16_t* state, uint8_t* position, const int16_t* pcm, int32_t pcmStride, int32_t* re) {
  int32_t pos = *position % kSlots;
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
  *position = (uint8_t)pos;
}

void QmfAnalysisComplex(int16_t* state, uint8_t* position, const int16_t* pcm, int32_t pcmStride, int32_t* re,
                        int32_t* im) {
  int32_t pos = *position % kSlots;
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
  *position = (uint8_t)pos;
}

// ---------------------------------------------------------------- synthesis

namespace {

// acc += p modulo 2^32; saturating, high also sums p's upper half (which
// cannot overflow over ten slots).
template <bool kSat>
inline void Accumulate(uint32_t* acc, int32_t* high, int32_t p) {
  *acc += (uint32_t)p;
  if constexpr (kSat) *high += p >> 16;
}

// The windowed sums of one slot rounded by 2^kRound and clamped. Saturating,
// the state is held kQmfSaturatingStateShift bits down, so the sums are rounded by
// r = kRound - kQmfSaturatingStateShift bits; a sum clamps from 32767 * 2^r on, and
// the upper halves are within 10 of acc / 2^16: above 2^(r-1) + 10 the sample
// is full scale, below it the wrapping sum is exact.
template <int B, bool kSat, int kRound>
inline void StoreWindowed(const uint32_t* acc, const int32_t* high, int16_t* pcm, int32_t stride) {
  constexpr int32_t r = kSat ? kRound - kQmfSaturatingStateShift : kRound;
  constexpr int32_t limit = (1 << (r - 1)) + 10;
  for (int j = 0; j < B; ++j) {
    if (kSat && (high[j] > limit || high[j] < -limit)) {
      pcm[j * stride] = high[j] > 0 ? 32767 : -32767;
      continue;
    }
    pcm[j * stride] = (int16_t)Clamp16((int32_t)(acc[j] + (1u << (r - 1))) >> r);
  }
}

// Complex windowing of one slot: sample j = sum over ages m of the doubled
// 16x16-bit products of the Q15 tap [B m + j] and entry j + B (m & 1) of the
// slot m ago (2B entries a slot), summed in 32 bits (wrapping), rounded by 2^15
// and clamped.
template <int B, bool kSat = false>
inline void WindowComplex(const int16_t* state, int32_t pos, const int16_t* taps, int16_t* pcm, int32_t stride) {
  uint32_t acc[B] = {};
  int32_t high[B] = {};  // saturating: where the true sum left 32 bits (StoreWindowed)
  for (int m = 0; m < kSlots; ++m) {
    const int16_t* w = state + 2 * B * ((pos + kSlots - m) % kSlots) + B * (m & 1);
    const int16_t* c = taps + B * m;
    for (int j = 0; j < B; ++j) Accumulate<kSat>(&acc[j], &high[j], kvaac::WrapMul(2, (int32_t)w[j] * (int32_t)c[j]));
  }
  StoreWindowed<B, kSat, 15>(acc, high, pcm, stride);
}

// Real windowing of one slot from the B-word transforms D of the last ten
// slots: outputs j < B/2 read D[B/2 - j] (even ages) and D[B/2 + j] (odd ages),
// outputs B/2 + i read D[i] and D[(B - i) mod B] (the taps carry the sign of
// that term, zero for i = 0); Q31 products summed, rounded by 2^14 and clamped.
template <int B, bool kSat = false>
inline void WindowReal(const int32_t* state, int32_t pos, const int32_t* taps, int16_t* pcm, int32_t stride) {
  constexpr int H = B / 2;
  uint32_t acc[B] = {};
  int32_t high[B] = {};  // saturating: where the true sum left 32 bits (StoreWindowed)
  for (int m = 0; m < kSlots; m += 2) {
    const int32_t* d = state + B * ((pos + kSlots - m) % kSlots);
    const int32_t* c = taps + B * m;
    for (int j = 0; j < H; ++j) Accumulate<kSat>(&acc[j], &high[j], MulQ31(d[H - j], c[j]));
    for (int i = 0; i < H; ++i) Accumulate<kSat>(&acc[H + i], &high[H + i], MulQ31(d[i], c[H + i]));
  }
  for (int m = 1; m < kSlots; m += 2) {
    const int32_t* d = state + B * ((pos + kSlots - m) % kSlots);
    const int32_t* c = taps + B * m;
    for (int j = 0; j < H; ++j) Accumulate<kSat>(&acc[j], &high[j], MulQ31(d[H + j], c[j]));
    for (int i = 0; i < H; ++i) Accumulate<kSat>(&acc[H + i], &high[H + i], MulQ31(d[(B - i) & (B - 1)], c[H + i]));
  }
  StoreWindowed<B, kSat, 14>(acc, high, pcm, stride);
}


// One slot of the 64-band complex bank from band values at re[k * stride], im[k * stride].
template <bool kSat>
inline void SynthesisSlotComplex64(int16_t* state, int32_t pos, const int32_t* re, const int32_t* im,
                                   int32_t rowStride, int32_t shift, int16_t* pcm, int32_t pcmStride) {
  int32_t c[64], s[64];
  for (int k = 0; k < 64; ++k) {
    c[k] = ShlT<kSat>(re[k * rowStride], shift - kHeadroom<kSat>);
    s[63 - k] = ShlT<kSat>(im[k * rowStride], shift - kHeadroom<kSat>);
  }
  Dct4<64, false, kSat>(c, c);  // sum_k Re X[k] cos(pi (k + 1/2)(t + 1/2) / 64)
  Dct4<64, false, kSat>(s, s);  // (-1)^t s[t] = sum_k Im X[k] sin(pi (k + 1/2)(t + 1/2) / 64)
  // w[t] = S[t] - C[t], w[64 + t] = C[63 - t] + S[63 - t].
  int16_t* w = state + 128 * pos;
  for (int t = 0; t < 64; t += 2) {
    w[t] = Lift<kSat>(SubT<kSat>(s[t], c[t]));
    w[64 + t] = Lift<kSat>(SubT<kSat>(c[63 - t], s[63 - t]));
    w[t + 1] = Lift<kSat>(NegT<kSat>(AddT<kSat>(s[t + 1], c[t + 1])));
    w[65 + t] = Lift<kSat>(AddT<kSat>(c[62 - t], s[62 - t]));
  }
  WindowComplex<64, kSat>(state, pos, QmfSynthesisWindowComplex64, pcm, pcmStride);
}

// One slot of the 32-band complex bank.
template <bool kSat>
inline void SynthesisSlotComplex32(int16_t* state, int32_t pos, const int32_t* re, const int32_t* im,
                                   int32_t rowStride, int32_t shift, int16_t* pcm, int32_t pcmStride) {
  int32_t a[32], b[32];
  for (int k = 0; k < 32; k += 2) {
    // X e^(i pi (k + 1/2) / 128); the imaginary part enters with sign (-1)^k.
    for (int e = 0; e < 2; ++e) {
      const int32_t xr = ShlT<kSat>(re[(k + e) * rowStride], shift - kHeadroom<kSat>);
      const int32_t xi = ShlT<kSat>(im[(k + e) * rowStride], shift - kHeadroom<kSat>);
      const int32_t cs = QmfRotation64[k + e], sn = QmfRotation64[63 - k - e];
      a[k + e] = SubT<kSat>(MulQ15x16(xr, cs), MulQ15x16(xi, sn));
      const int32_t y = AddT<kSat>(MulQ15x16(xr, sn), MulQ15x16(xi, cs));
      b[k + e] = e == 0 ? y : NegT<kSat>(y);
    }
  }
  Dct2<32, kSat>(a, a);  // A[t] = sum_k a[k] cos(pi (k + 1/2) t / 32)
  Dct2<32, kSat>(b, b);  // sum_k Im[k] sin(pi (k + 1/2) t / 32) = B[32 - t]
  int16_t* w = state + 64 * pos;
  w[0] = Lift<kSat>(NegT<kSat>(a[0]));
  for (int t = 1; t < 32; ++t) w[t] = Lift<kSat>(SubT<kSat>(b[32 - t], a[t]));
  w[32] = Lift<kSat>(b[0]);
  for (int t = 33; t < 64; ++t) w[t] = Lift<kSat>(AddT<kSat>(a[64 - t], b[t - 32]));
  WindowComplex<32, kSat>(state, pos, QmfSynthesisWindowComplex32, pcm, pcmStride);
}

template <bool kSat>
void SynthesisComplex(uint8_t* state, uint8_t* pos, int32_t* reIn, int32_t* imIn, int32_t rowStride, int32_t slots,
                      int32_t bands, int32_t shift, int32_t limit, int32_t* reBase, int32_t* imBase, int16_t* pcm,
                      int32_t channels) {
  const int32_t B = bands == 64 ? 64 : 32;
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
      for (int32_t k = limit < 0 ? 0 : limit; k < B; ++k) {
        dr[k * rowStride] = 0;
        di[k * rowStride] = 0;
      }
      re = dr;
      im = di;
    }
    int16_t* out = pcm + B * l * channels;
    if (B == 64) {
      SynthesisSlotComplex64<kSat>(s16, p, re, im, rowStride, shift, out, channels);
    } else {
      SynthesisSlotComplex32<kSat>(s16, p, re, im, rowStride, shift, out, channels);
    }
    p = NextPosition(p);
  }
  *pos = (uint8_t)p;
}

// Real synthesis of B bands. Saturating (loud frames): the transform runs
// kHeadroom bits down and the state is held kQmfSaturatingStateShift bits down.
template <int B, bool kSat>
void SynthesisReal(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t channels) {
  int32_t* s32 = reinterpret_cast<int32_t*>(state);
  int32_t p = *pos % kSlots;
  for (int32_t l = 0; l < 32; ++l) {
    int32_t* d = s32 + B * p;
    for (int k = 0; k < B; ++k) d[k] = ShlT<kSat>(re[k * kQmfColumns + 2 + l], -kHeadroom<kSat>);
    Dct2<B, kSat>(d, d);
    if constexpr (kSat) {
      for (int k = 0; k < B; ++k) d[k] = kvaac::ShlSat32(d[k], kHeadroom<kSat> - kQmfSaturatingStateShift);
    }
    WindowReal<B, kSat>(s32, p, B == 64 ? QmfSynthesisWindowReal64 : QmfSynthesisWindowReal32, pcm + B * l * channels,
                        channels);
    p = NextPosition(p);
  }
  *pos = (uint8_t)p;
}

}  // namespace

void QmfSynthesisComplex(uint8_t* state, uint8_t* pos, int32_t* re, int32_t* im, int32_t rowStride, int32_t slots,
                         int32_t bands, int32_t inputShift, int32_t bandLimit, int32_t* baseRe, int32_t* baseIm,
                         int16_t* pcm, int32_t pcmStride) {
  SynthesisComplex<false>(state, pos, re, im, rowStride, slots, bands, inputShift, bandLimit, baseRe, baseIm, pcm,
                          pcmStride);
}

void QmfSynthesisReal64(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride) {
  SynthesisReal<64, false>(state, pos, re, pcm, pcmStride);
}
void QmfSynthesisReal32(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride) {
  SynthesisReal<32, false>(state, pos, re, pcm, pcmStride);
}
}  // namespace qmf_plain
}  // namespace kvaac
