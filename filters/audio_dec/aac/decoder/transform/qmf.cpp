// QMF analysis and synthesis banks of band replication (see qmf.h).
//
// Every bank folds its 640-tap modulation into one or two transforms of 32 or
// 64 points, all built from one DCT-IV kernel (an N/2-point complex FFT between
// a pre- and a post-twiddle, Q31 factors through MulQ31):
//
// Analysis. The taps of the five samples n + 64j (sign (-1)^j, folded into the
// window table) sum into u[n], n = 0..63, because the modulation changes sign
// every 64 ages.
//  - real:    X[k] = sum_n u[n] cos(pi (k + 1/2)(n - 48) / 32). Folding n about 48
//             and 64 - 48 leaves the DCT-III of 32 points, sum_q z[q] cos(pi (k + 1/2) q / 32).
//  - complex: X[k] = e^(i pi (k + 1/2) / 128) sum_n u[n] e^(i pi (k + 1/2)(n - 1/2) / 32):
//             a DCT-IV (real part) and a DST-IV (imaginary part) of 32 folded
//             values, then a rotation by 16-bit factors of QmfRotation64.
// The folded values enter at 32 times the output scale (the bank's gain is
// 1024), and the 32-point transforms halve at every butterfly stage (gain
// 1/32): no value leaves the word for any 16-bit input, and the early stages
// keep the bits that the late ones round away.
//
// Synthesis. Slot l adds p[t] w_l[t] to output sample B l + t, t = 0..10B - 1,
// where w_l changes sign every 2B samples; the slot's transform stores one such
// period (complex) or the half-length transform it is read from (real) in the
// circular state, and each output sample sums the taps of the last ten slots.
//  - complex, 64 bands: w[t] = -Re sum_k X[k] e^(i pi (k + 1/2)(t + 1/2) / 64):
//             a DCT-IV of the real parts and a DST-IV of the imaginary parts,
//             128 values per slot rounded to their upper 16 bits.
//  - complex, 32 bands: w[t] = -Re sum_k X[k] e^(i pi (k + 1/2) / 128) e^(i pi (k + 1/2) t / 32):
//             a pre-rotation by QmfRotation64, then two DCT-II of 32 points, 64
//             values per slot rounded to 16 bits.
//  - real, B bands: w[t] = D[|t - B/2|] (t <= 3B/2), -D[5B/2 - t] (t > 3B/2), with
//             D the DCT-II of the column, kept as 32-bit words (B per slot).
// State values of the complex banks are in units of 2^16 matrix units and meet
// Q15 taps; those of the real banks are matrix units and meet Q31 taps.
//
// The banks here are the scalar kernels; qmf_avx2.cpp holds their AVX2
// variants, which give the same bits. Where SSE2 is there (every x86-64), the
// wrapping banks' transforms on four lanes, their windows and the analysis
// fold are explicit SSE2 code (x4 below, fixed_point_sse2.h), with the same bits.
#include "qmf.h"

#include "fixed_point.h"
#include "fixed_point_fast.h"
#include "fixed_point_sse2.h"
#include "qmf_tables.h"

namespace kvaac {


namespace {


// The products in their fast forms (fixed_point_fast.h, the same bits).
inline int32_t Mul31(int32_t a, int32_t b) { return kvaac::MulQ31(a, b); }
inline int32_t Mul15(int32_t a, int32_t b) { return kvaac::FastMulQ15x16(a, b); }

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
        butterfly(j, AddT<kSat>(Mul31(hr, c), Mul31(hi, s)), SubT<kSat>(Mul31(hi, c), Mul31(hr, s)));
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
    out[0] = Mul31(in[0], QmfDct4Small[2]);
  } else if constexpr (N == 2) {
    const int32_t c = QmfDct4Small[0], s = QmfDct4Small[1];
    const int32_t a = in[0], b = in[1];
    out[0] = Sum<kHalve, kSat>(Mul31(a, c), Mul31(b, s));
    out[1] = Diff<kHalve, kSat>(Mul31(a, s), Mul31(b, c));
  } else {
    constexpr int M = N / 2;
    const int32_t* T = Dct4Twiddles<N>();
    int32_t re[M], im[M];
    for (int n = 0; n < M; ++n) {
      const int32_t a = in[2 * n], b = in[N - 1 - 2 * n];
      const int32_t c = T[2 * n], s = T[2 * n + 1];
      const int r = QmfBitReverse32[n] >> (5 - Log2(M));
      re[r] = Sum<kHalve, kSat>(Mul31(a, c), Mul31(b, s));
      im[r] = Diff<kHalve, kSat>(Mul31(b, c), Mul31(a, s));
    }
    Fft<M, kHalve, kSat>(re, im);
    for (int k = 0; k < M; ++k) {
      const int32_t c = T[2 * k], s = T[2 * k + 1];
      out[2 * k] = AddT<kSat>(Mul31(re[k], c), Mul31(im[k], s));
      out[N - 1 - 2 * k] = SubT<kSat>(Mul31(re[k], s), Mul31(im[k], c));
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

// ---------------------------------------------------------------- transforms on lanes
//
// Fft, Dct4, Dct2 and Dct3 (wrapping or halving) on L independent transforms
// at once: point n of transform l at x[n][l]. Every lane runs the steps of the
// one-transform kernels above one for one (MulQ31 through its branch-free
// form for a fixed factor, FastMulQ31By), so each lane gives their bits; the
// loops over the lanes have no branches, and the compiler turns them into
// vector code where the target has it. With SSE2 the four-lane DCT-IV is the
// explicit vector code of x4 instead.

template <int L>
using Lanes = int32_t[L];

inline int32_t MulBy(int32_t a, const kvaac::Q31Factor& b) { return kvaac::FastMulQ31By(a, b); }

#if defined(__SSE2__)
// Dct4L on four lanes with SSE2 (every x86-64), which Dct4L below hands its
// four-lane instances to: the lanes of a point are one vector, MulQ31 is
// fixed_point_sse2.h's pmaddwd form (SSE2 has no 32-bit multiply, and the
// compiler's form of FastMulQ31By takes twice the instructions), with the
// twiddle tables split into its factors once. The steps are those of FftL
// and Dct4L (the FFT runs the blocks of a stage twiddle by twiddle: they are
// independent), so each lane gives their bits.
namespace x4 {

using V = __m128i;

inline V Load(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const V*>(p)); }
inline V LoadU(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline V Reverse(V v) { return _mm_shuffle_epi32(v, 0x1B); }  // the lanes in reverse order
inline void Store(int32_t* p, V v) { _mm_store_si128(reinterpret_cast<V*>(p), v); }
inline V VAdd(V a, V b) { return _mm_add_epi32(a, b); }
inline V VSub(V a, V b) { return _mm_sub_epi32(a, b); }
inline V VNeg(V a) { return _mm_sub_epi32(_mm_setzero_si128(), a); }
inline V Mul(V a, const kvaac::sse2::Q31FactorX4& f) { return kvaac::sse2::MulQ31ByX4(a, f); }
// HalfSum and HalfDiff.
inline V VHalfSum(V a, V b) {
  const V low = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi32(1));
  return VAdd(VAdd(_mm_srai_epi32(a, 1), _mm_srai_epi32(b, 1)), low);
}
inline V VHalfDiff(V a, V b) {
  const V low = _mm_and_si128(_mm_andnot_si128(b, a), _mm_set1_epi32(1));
  return VAdd(VSub(_mm_srai_epi32(a, 1), _mm_srai_epi32(b, 1)), low);
}
template <bool kHalve>
inline V VSum(V a, V b) { return kHalve ? VHalfSum(a, b) : VAdd(a, b); }
template <bool kHalve>
inline V VDiff(V a, V b) { return kHalve ? VHalfDiff(a, b) : VSub(a, b); }

// Samples j..j + 7 of a window's output, Clamp16 of (2^kDouble acc + 2^(kShift - 1)) >> kShift
// (wrapping), to pcm[l stride].
template <int kDouble, int kShift>
inline void StoreClamped8(const uint32_t* acc, int16_t* pcm, int32_t stride) {
  const V round = _mm_set1_epi32(1 << (kShift - 1));
  const V a = Load(reinterpret_cast<const int32_t*>(acc)), b = Load(reinterpret_cast<const int32_t*>(acc + 4));
  const V lo = _mm_srai_epi32(VAdd(_mm_slli_epi32(a, kDouble), round), kShift);
  const V hi = _mm_srai_epi32(VAdd(_mm_slli_epi32(b, kDouble), round), kShift);
  const V v = _mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(-32767));  // saturated to -32768..32767, then -32767
  if (stride == 1) {
    _mm_storeu_si128(reinterpret_cast<V*>(pcm), v);
  } else {
    alignas(16) int16_t t[8];
    _mm_store_si128(reinterpret_cast<V*>(t), v);
    for (int l = 0; l < 8; ++l) pcm[l * stride] = t[l];
  }
}

using kvaac::sse2::Q31FactorX4;

// The entries of a twiddle table split once (MakeQ31FactorX4), on first use.
template <int N>
struct SplitTable {
  Q31FactorX4 f[N];
};
template <int N>
SplitTable<N> Split(const int32_t* t) {
  SplitTable<N> s;
  for (int i = 0; i < N; ++i) s.f[i] = kvaac::sse2::MakeQ31FactorX4(t[i]);
  return s;
}
inline const Q31FactorX4* FftTwiddles() {
  static const SplitTable<32> kSplit = Split<32>(QmfFftTwiddle32);
  return kSplit.f;
}
template <int N>
inline const Q31FactorX4* Dct4Factors() {
  static const SplitTable<N> kSplit = Split<N>(Dct4Twiddles<N>());
  return kSplit.f;
}
inline const Q31FactorX4* Dct4SmallFactors() {
  static const SplitTable<3> kSplit = Split<3>(QmfDct4Small);
  return kSplit.f;
}

// The rotation of the complex analysis as MulQ15x16 factors, both halves of
// each lane: entries 2k and 2k + 1 hold (c, s, c, s) and (s, c, s, c) with
// c = QmfRotation64[k], s = QmfRotation64[63 - k].
inline const V* RotationFactors() {
  struct Table {
    V f[64];
  };
  static const Table kSplit = [] {
    Table t;
    for (int k = 0; k < 32; ++k) {
      const int32_t c = (uint16_t)QmfRotation64[k] * 0x10001, s = (uint16_t)QmfRotation64[63 - k] * 0x10001;
      t.f[2 * k] = _mm_setr_epi32(c, s, c, s);
      t.f[2 * k + 1] = _mm_setr_epi32(s, c, s, c);
    }
    return t;
  }();
  return kSplit.f;
}

template <int M, bool kHalve, int Size = 2>
inline void Fft(Lanes<4>* re, Lanes<4>* im) {
  if constexpr (Size <= M) {
    constexpr int kHalf = Size / 2;
    constexpr int kStep = 64 / Size;
    auto butterfly = [&](int i, V tr, V ti) {
      const V ar = Load(re[i]), ai = Load(im[i]);
      Store(re[i], VSum<kHalve>(ar, tr));
      Store(im[i], VSum<kHalve>(ai, ti));
      Store(re[i + kHalf], VDiff<kHalve>(ar, tr));
      Store(im[i + kHalf], VDiff<kHalve>(ai, ti));
    };
    for (int b = 0; b < M; b += Size) butterfly(b, Load(re[b + kHalf]), Load(im[b + kHalf]));
    if constexpr (kHalf >= 2) {
      constexpr int q = kHalf / 2;  // twiddle -i
      for (int b = 0; b < M; b += Size) butterfly(b + q, Load(im[b + q + kHalf]), VNeg(Load(re[b + q + kHalf])));
      const Q31FactorX4* t = FftTwiddles();
      for (int j = 1; j < kHalf; ++j) {
        if (j == q) continue;
        const Q31FactorX4& c = t[j * kStep];
        const Q31FactorX4& s = t[j * kStep + 1];
        if (q >= 2 && (j == q / 2 || j == 3 * q / 2)) {
          // Twiddles at pi/4 and 3 pi/4: cos = sin and cos = -sin in the table, so
          // that the products by cos are those by sin or their negations (MulQ31
          // by sign and magnitude), two products instead of four.
          const bool first = j == q / 2;
          for (int b = 0; b < M; b += Size) {
            const V hr = Load(re[b + j + kHalf]), hi = Load(im[b + j + kHalf]);
            const V rs = Mul(hr, s), is = Mul(hi, s);
            if (first) {
              butterfly(b + j, VAdd(rs, is), VSub(is, rs));
            } else {
              butterfly(b + j, VSub(is, rs), VNeg(VAdd(is, rs)));
            }
          }
          continue;
        }
        for (int b = 0; b < M; b += Size) {
          const V hr = Load(re[b + j + kHalf]), hi = Load(im[b + j + kHalf]);
          butterfly(b + j, VAdd(Mul(hr, c), Mul(hi, s)), VSub(Mul(hi, c), Mul(hr, s)));
        }
      }
    }
    Fft<M, kHalve, Size * 2>(re, im);
  }
}

template <int N, bool kHalve>
inline void Dct4(const Lanes<4>* in, Lanes<4>* out) {
  if constexpr (N == 1) {
    Store(out[0], Mul(Load(in[0]), Dct4SmallFactors()[2]));
  } else if constexpr (N == 2) {
    const Q31FactorX4& c = Dct4SmallFactors()[0];
    const Q31FactorX4& s = Dct4SmallFactors()[1];
    const V a = Load(in[0]), b = Load(in[1]);
    Store(out[0], VSum<kHalve>(Mul(a, c), Mul(b, s)));
    Store(out[1], VDiff<kHalve>(Mul(a, s), Mul(b, c)));
  } else {
    constexpr int M = N / 2;
    const Q31FactorX4* T = Dct4Factors<N>();
    alignas(16) int32_t re[M][4], im[M][4];
    for (int n = 0; n < M; ++n) {
      const Q31FactorX4 &c = T[2 * n], &s = T[2 * n + 1];
      const int r = QmfBitReverse32[n] >> (5 - Log2(M));
      const V a = Load(in[2 * n]), b = Load(in[N - 1 - 2 * n]);
      Store(re[r], VSum<kHalve>(Mul(a, c), Mul(b, s)));
      Store(im[r], VDiff<kHalve>(Mul(b, c), Mul(a, s)));
    }
    Fft<M, kHalve>(re, im);
    for (int k = 0; k < M; ++k) {
      const Q31FactorX4 &c = T[2 * k], &s = T[2 * k + 1];
      const V x = Load(re[k]), y = Load(im[k]);
      Store(out[2 * k], VAdd(Mul(x, c), Mul(y, s)));
      Store(out[N - 1 - 2 * k], VSub(Mul(x, s), Mul(y, c)));
    }
  }
}

}  // namespace x4
#endif

template <int M, bool kHalve, int L, int Size = 2>
inline void FftL(Lanes<L>* re, Lanes<L>* im) {
  if constexpr (Size <= M) {
    constexpr int kHalf = Size / 2;
    constexpr int kStep = 64 / Size;
    for (int b = 0; b < M; b += Size) {
      Lanes<L>* xr = re + b;
      Lanes<L>* xi = im + b;
      auto butterfly = [&](int j, const int32_t* tr, const int32_t* ti) {
        for (int l = 0; l < L; ++l) {
          const int32_t ar = xr[j][l], ai = xi[j][l];
          xr[j][l] = Sum<kHalve>(ar, tr[l]);
          xi[j][l] = Sum<kHalve>(ai, ti[l]);
          xr[j + kHalf][l] = Diff<kHalve>(ar, tr[l]);
          xi[j + kHalf][l] = Diff<kHalve>(ai, ti[l]);
        }
      };
      auto rotated = [&](int j) {
        const kvaac::Q31Factor c = kvaac::MakeQ31Factor(QmfFftTwiddle32[j * kStep]);
        const kvaac::Q31Factor s = kvaac::MakeQ31Factor(QmfFftTwiddle32[j * kStep + 1]);
        int32_t tr[L], ti[L];
        for (int l = 0; l < L; ++l) {
          const int32_t hr = xr[j + kHalf][l], hi = xi[j + kHalf][l];
          tr[l] = Add(MulBy(hr, c), MulBy(hi, s));
          ti[l] = Sub(MulBy(hi, c), MulBy(hr, s));
        }
        butterfly(j, tr, ti);
      };
      {
        int32_t tr[L], ti[L];
        for (int l = 0; l < L; ++l) {
          tr[l] = xr[kHalf][l];
          ti[l] = xi[kHalf][l];
        }
        butterfly(0, tr, ti);
      }
      if constexpr (kHalf >= 2) {
        constexpr int q = kHalf / 2;  // twiddle -i
        for (int j = 1; j < q; ++j) rotated(j);
        int32_t tr[L], ti[L];
        for (int l = 0; l < L; ++l) {
          tr[l] = xi[q + kHalf][l];
          ti[l] = Neg(xr[q + kHalf][l]);
        }
        butterfly(q, tr, ti);
        for (int j = q + 1; j < kHalf; ++j) rotated(j);
      }
    }
    FftL<M, kHalve, L, Size * 2>(re, im);
  }
}

template <int N, bool kHalve, int L>
inline void Dct4L(const Lanes<L>* in, Lanes<L>* out) {
#if defined(__SSE2__)
  if constexpr (L == 4) {
    x4::Dct4<N, kHalve>(in, out);
  } else
#endif
  if constexpr (N == 1) {
    const kvaac::Q31Factor c = kvaac::MakeQ31Factor(QmfDct4Small[2]);
    for (int l = 0; l < L; ++l) out[0][l] = MulBy(in[0][l], c);
  } else if constexpr (N == 2) {
    const kvaac::Q31Factor c = kvaac::MakeQ31Factor(QmfDct4Small[0]), s = kvaac::MakeQ31Factor(QmfDct4Small[1]);
    for (int l = 0; l < L; ++l) {
      const int32_t a = in[0][l], b = in[1][l];
      out[0][l] = Sum<kHalve>(MulBy(a, c), MulBy(b, s));
      out[1][l] = Diff<kHalve>(MulBy(a, s), MulBy(b, c));
    }
  } else {
    constexpr int M = N / 2;
    const int32_t* T = Dct4Twiddles<N>();
    alignas(16) int32_t re[M][L], im[M][L];
    for (int n = 0; n < M; ++n) {
      const kvaac::Q31Factor c = kvaac::MakeQ31Factor(T[2 * n]), s = kvaac::MakeQ31Factor(T[2 * n + 1]);
      const int r = QmfBitReverse32[n] >> (5 - Log2(M));
      for (int l = 0; l < L; ++l) {
        const int32_t a = in[2 * n][l], b = in[N - 1 - 2 * n][l];
        re[r][l] = Sum<kHalve>(MulBy(a, c), MulBy(b, s));
        im[r][l] = Diff<kHalve>(MulBy(b, c), MulBy(a, s));
      }
    }
    FftL<M, kHalve, L>(re, im);
    for (int k = 0; k < M; ++k) {
      const kvaac::Q31Factor c = kvaac::MakeQ31Factor(T[2 * k]), s = kvaac::MakeQ31Factor(T[2 * k + 1]);
      for (int l = 0; l < L; ++l) {
        const int32_t x = re[k][l], y = im[k][l];
        out[2 * k][l] = Add(MulBy(x, c), MulBy(y, s));
        out[N - 1 - 2 * k][l] = Sub(MulBy(x, s), MulBy(y, c));
      }
    }
  }
}

template <int N, int L>
inline void Dct2L(const Lanes<L>* v, Lanes<L>* out) {
  if constexpr (N == 1) {
    for (int l = 0; l < L; ++l) out[0][l] = v[0][l];
  } else {
    constexpr int H = N / 2;
    alignas(16) int32_t e[H][L], o[H][L];
    for (int k = 0; k < H; ++k) {
      for (int l = 0; l < L; ++l) {
        e[k][l] = Add(v[k][l], v[N - 1 - k][l]);
        o[k][l] = Sub(v[k][l], v[N - 1 - k][l]);
      }
    }
    Dct2L<H, L>(e, e);
    Dct4L<H, false, L>(o, o);
    for (int k = 0; k < H; ++k) {
      for (int l = 0; l < L; ++l) {
        out[2 * k][l] = e[k][l];
        out[2 * k + 1][l] = o[k][l];
      }
    }
  }
}

template <int N, int L>
inline void Dct3L(const Lanes<L>* z, Lanes<L>* X) {
  if constexpr (N == 1) {
    for (int l = 0; l < L; ++l) X[0][l] = z[0][l];
  } else {
    constexpr int H = N / 2;
    alignas(16) int32_t e[H][L], o[H][L];
    for (int r = 0; r < H; ++r) {
      for (int l = 0; l < L; ++l) {
        e[r][l] = z[2 * r][l];
        o[r][l] = z[2 * r + 1][l];
      }
    }
    Dct3L<H, L>(e, e);
    Dct4L<H, true, L>(o, o);
    for (int k = 0; k < H; ++k) {
      for (int l = 0; l < L; ++l) {
        X[k][l] = HalfSum(e[k][l], o[k][l]);
        X[N - 1 - k][l] = HalfDiff(e[k][l], o[k][l]);
      }
    }
  }
}

// Out-of-line instances (the recursion stays inline within each).
constexpr int kLanes = 4;
__attribute__((noinline)) void Dct4x64Lanes(Lanes<kLanes>* x) { Dct4L<64, false, kLanes>(x, x); }
__attribute__((noinline)) void Dct4x32HalvingLanes(Lanes<kLanes>* x) { Dct4L<32, true, kLanes>(x, x); }
__attribute__((noinline)) void Dct2x64Lanes(Lanes<kLanes>* x) { Dct2L<64, kLanes>(x, x); }
__attribute__((noinline)) void Dct2x32Lanes(Lanes<kLanes>* x) { Dct2L<32, kLanes>(x, x); }
__attribute__((noinline)) void Dct3x32Lanes(Lanes<kLanes>* x) { Dct3L<32, kLanes>(x, x); }

// ---------------------------------------------------------------- analysis

// Copies the slot's 32 new samples into the state at block pos and folds the
// windowed 320 samples into u[0..63] = sum_j c[2(n + 64j)] x[n + 64j], the
// sample scale times 2^16. The sample of age 32b + i sits at index 31 - i of
// block (pos - b) mod 10.
inline void AnalysisFold(int16_t* state, int32_t pos, const int16_t* pcm, int32_t stride, int32_t* u) {
  int16_t* block = state + 32 * pos;
  for (int n = 0; n < 32; ++n) block[n] = pcm[n * stride];
#if defined(__SSE2__)
  // Four sums at a time, MulQ15x16 in SSE2 lanes: the samples x[31 - i] of
  // eight sums from one load, each doubled into both halves of its lane.
  for (int h = 0; h < 2; ++h) {
    x4::V sum[8];
    for (int j = 0; j < 8; ++j) sum[j] = _mm_setzero_si128();
    for (int b = h; b < kSlots; b += 2) {
      const int16_t* x = state + 32 * ((pos + kSlots - b) % kSlots);
      const int32_t* w = QmfAnalysisWindow + 32 * b;
      for (int i = 0; i < 32; i += 8) {
        const x4::V v = _mm_loadu_si128(reinterpret_cast<const x4::V*>(x + 24 - i));  // x[24 - i .. 31 - i]
        const x4::V first = x4::Reverse(_mm_unpackhi_epi16(v, v)), second = x4::Reverse(_mm_unpacklo_epi16(v, v));
        sum[i / 4] = x4::VAdd(sum[i / 4], kvaac::sse2::MulQ15x16X4(x4::LoadU(w + i), first));
        sum[i / 4 + 1] = x4::VAdd(sum[i / 4 + 1], kvaac::sse2::MulQ15x16X4(x4::LoadU(w + i + 4), second));
      }
    }
    for (int j = 0; j < 8; ++j) _mm_storeu_si128(reinterpret_cast<x4::V*>(u + 32 * h + 4 * j), sum[j]);
  }
#else
  for (int n = 0; n < 64; ++n) u[n] = 0;
  for (int b = 0; b < kSlots; ++b) {
    const int16_t* x = state + 32 * ((pos + kSlots - b) % kSlots);
    const int32_t* w = QmfAnalysisWindow + 32 * b;
    int32_t* acc = u + 32 * (b & 1);
    for (int i = 0; i < 32; ++i) acc[i] += Mul15(w[i], x[31 - i]);
  }
#endif
}

// Folded pairs of u (2^6 output units) at 2^5 output units, where the
// halving 32-point transforms (gain 1/32) take them to the output scale.
inline int32_t Pair(int32_t a, int32_t b) { return (a >> 1) + (b >> 1); }
inline int32_t PairDiff(int32_t a, int32_t b) { return (a >> 1) - (b >> 1); }

}  // namespace

// The analysis banks fold kLanes slots in turn (each fold moves the state on)
// and run their transforms side by side, one lane a transform.
void QmfAnalysisReal(int16_t* state, uint8_t* position, const int16_t* pcm, int32_t pcmStride, int32_t* re) {
  int32_t pos = *position % kSlots;
  int32_t u[64];
  alignas(16) int32_t z[32][kLanes];
  for (int32_t l0 = 0; l0 < 32; l0 += kLanes) {
    for (int g = 0; g < kLanes; ++g) {
      AnalysisFold(state, pos, pcm + 32 * (l0 + g) * pcmStride, pcmStride, u);
      // cos(pi (k + 1/2)(n - 48) / 32): even about n = 48, odd about n = 16, zero at n = 16.
      z[0][g] = u[48] >> 1;
      for (int q = 1; q < 16; ++q) z[q][g] = Pair(u[48 + q], u[48 - q]);
      for (int q = 16; q < 32; ++q) z[q][g] = PairDiff(u[48 - q], u[q - 16]);
      pos = NextPosition(pos);
    }
    Dct3x32Lanes(z);
    for (int k = 0; k < 32; ++k) {
      for (int g = 0; g < kLanes; ++g) re[k * kQmfColumns + 8 + l0 + g] = z[k][g];
    }
  }
  *position = (uint8_t)pos;
}

// Lanes 2g and 2g + 1: the cosine and sine parts of slot l0 + g.
void QmfAnalysisComplex(int16_t* state, uint8_t* position, const int16_t* pcm, int32_t pcmStride, int32_t* re,
                        int32_t* im) {
  constexpr int G = kLanes / 2;
  int32_t pos = *position % kSlots;
  int32_t u[64];
  alignas(16) int32_t x[32][kLanes];
  for (int32_t l0 = 0; l0 < 32; l0 += G) {
    for (int g = 0; g < G; ++g) {
      AnalysisFold(state, pos, pcm + 32 * (l0 + g) * pcmStride, pcmStride, u);
      // In terms of m = n - 1 the kernels are cos and sin of pi (k + 1/2)(m + 1/2) / 32:
      // the cosine even about m = -1/2 and odd about m = 31.5, the sine the other
      // way round. The sine part enters its DCT-IV reversed.
      x[0][2 * g] = Pair(u[1], u[0]);
      x[31][2 * g + 1] = PairDiff(u[1], u[0]);
      for (int m = 1; m < 32; ++m) {
        x[m][2 * g] = PairDiff(u[m + 1], u[64 - m]);
        x[31 - m][2 * g + 1] = Pair(u[m + 1], u[64 - m]);
      }
      pos = NextPosition(pos);
    }
    Dct4x32HalvingLanes(x);  // the DST-IV of the sine part is (-1)^k s[k]
#if defined(__SSE2__)
    // Both slots at once: MulQ15x16 of (C, S, C', S') by (c, s, c, s) and (s, c, s, c),
    // the pairs of each product summed with the pair swapped.
    const x4::V* rot = x4::RotationFactors();
    for (int k = 0; k < 32; ++k) {
      const x4::V v = x4::Load(x[k]);
      const x4::V p = kvaac::sse2::MulQ15x16X4(v, rot[2 * k]), q = kvaac::sse2::MulQ15x16X4(v, rot[2 * k + 1]);
      const x4::V ps = _mm_shuffle_epi32(p, 0xB1), qs = _mm_shuffle_epi32(q, 0xB1);
      // k even: C c - S s, C s + S c; k odd: C c + S s, C s - S c (lanes 0 and 2).
      const x4::V r = (k & 1) == 0 ? x4::VSub(p, ps) : x4::VAdd(p, ps);
      const x4::V i = (k & 1) == 0 ? x4::VAdd(q, qs) : x4::VSub(q, qs);
      _mm_storel_epi64(reinterpret_cast<x4::V*>(re + k * kQmfColumns + 8 + l0), _mm_shuffle_epi32(r, 0x08));
      _mm_storel_epi64(reinterpret_cast<x4::V*>(im + k * kQmfColumns + 8 + l0), _mm_shuffle_epi32(i, 0x08));
    }
    static_assert(G == 2, "two slots a vector");
#else
    for (int g = 0; g < G; ++g) {
      const int32_t l = l0 + g;
      for (int k = 0; k < 32; k += 2) {
        // X = e^(i a) (C + i S), cos a and sin a from entries k and 63 - k.
        const int32_t c0 = QmfRotation64[k], s0 = QmfRotation64[63 - k];
        const int32_t c1 = QmfRotation64[k + 1], s1 = QmfRotation64[62 - k];
        const int32_t ck = x[k][2 * g], sk = x[k][2 * g + 1], ck1 = x[k + 1][2 * g], sk1 = x[k + 1][2 * g + 1];
        re[k * kQmfColumns + 8 + l] = Sub(Mul15(ck, c0), Mul15(sk, s0));
        im[k * kQmfColumns + 8 + l] = Add(Mul15(ck, s0), Mul15(sk, c0));
        re[(k + 1) * kQmfColumns + 8 + l] = Add(Mul15(ck1, c1), Mul15(sk1, s1));
        im[(k + 1) * kQmfColumns + 8 + l] = Sub(Mul15(ck1, s1), Mul15(sk1, c1));
      }
    }
#endif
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
    for (int j = 0; j < H; ++j) Accumulate<kSat>(&acc[j], &high[j], Mul31(d[H - j], c[j]));
    for (int i = 0; i < H; ++i) Accumulate<kSat>(&acc[H + i], &high[H + i], Mul31(d[i], c[H + i]));
  }
  for (int m = 1; m < kSlots; m += 2) {
    const int32_t* d = state + B * ((pos + kSlots - m) % kSlots);
    const int32_t* c = taps + B * m;
    for (int j = 0; j < H; ++j) Accumulate<kSat>(&acc[j], &high[j], Mul31(d[H + j], c[j]));
    for (int i = 0; i < H; ++i) Accumulate<kSat>(&acc[H + i], &high[H + i], Mul31(d[(B - i) & (B - 1)], c[H + i]));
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
      a[k + e] = SubT<kSat>(Mul15(xr, cs), Mul15(xi, sn));
      const int32_t y = AddT<kSat>(Mul15(xr, sn), Mul15(xi, cs));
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

// The wrapping banks with their transforms side by side: the complex banks
// run two slots at a time (lanes 2g and 2g + 1: the two transforms of slot
// l0 + g), the real ones four (a lane a slot). The transforms take their
// slots' columns, in the order of the slots (the band-limit copy of a slot
// comes before its transform reads it); their state words wait in w until
// the windowing of their slot, which runs in turn (it reads the state words of
// the nine slots before).

// WindowComplex and WindowReal of the wrapping banks in loops without
// branches: the products summed modulo 2^32 in any grouping (the complex
// bank's doubling after the sum), MulQ31 through its branch-free form.
template <int B>
__attribute__((noinline)) void MacComplex(uint32_t* __restrict acc, const int16_t* __restrict w,
                                          const int16_t* __restrict c) {
  for (int j = 0; j < B; ++j) acc[j] += (uint32_t)((int32_t)w[j] * (int32_t)c[j]);
}

#if defined(__SSE2__)
// WindowComplexWrap's sums with SSE2: pmaddwd of the words of ages m and m + 1
// interleaved against their taps interleaved gives both products of an output
// summed (only four words of -32768 would leave 32 bits, and then the sum
// wraps as the sums here do).
namespace x4 {

// Lanes j..j + 3 of entry (m / 2) B / 4 + j / 4: the taps (c[B m + j], c[B (m + 1) + j]), on first use.
template <int B>
inline const V* WindowComplexPairs() {
  struct Table {
    V f[kSlots / 2 * B / 4];
  };
  static const Table kPairs = [] {
    const int16_t* taps = B == 64 ? QmfSynthesisWindowComplex64 : QmfSynthesisWindowComplex32;
    Table t;
    for (int p = 0; p < kSlots / 2; ++p) {
      for (int j = 0; j < B; j += 4) {
        int32_t w[4];
        for (int l = 0; l < 4; ++l) {
          w[l] = (int32_t)((uint32_t)(uint16_t)taps[B * 2 * p + j + l] |
                           ((uint32_t)(uint16_t)taps[B * (2 * p + 1) + j + l] << 16));
        }
        t.f[p * B / 4 + j / 4] = _mm_setr_epi32(w[0], w[1], w[2], w[3]);
      }
    }
    return t;
  }();
  return kPairs.f;
}

template <int B>
inline void WindowComplexSums(const int16_t* state, int32_t pos, uint32_t* acc) {
  const V* taps = WindowComplexPairs<B>();
  const int16_t* w[kSlots];  // the state words of age m
  for (int m = 0; m < kSlots; ++m) w[m] = state + 2 * B * ((pos + kSlots - m) % kSlots) + B * (m & 1);
  for (int j = 0; j < B; j += 8) {
    V low = _mm_setzero_si128(), high = _mm_setzero_si128();
    for (int p = 0; p < kSlots / 2; ++p) {
      const V a = _mm_loadu_si128(reinterpret_cast<const V*>(w[2 * p] + j));
      const V b = _mm_loadu_si128(reinterpret_cast<const V*>(w[2 * p + 1] + j));
      low = VAdd(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps[p * B / 4 + j / 4]));
      high = VAdd(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), taps[p * B / 4 + j / 4 + 1]));
    }
    Store(reinterpret_cast<int32_t*>(acc + j), low);
    Store(reinterpret_cast<int32_t*>(acc + j + 4), high);
  }
}

}  // namespace x4
#endif

template <int B>
__attribute__((noinline)) void WindowComplexWrap(const int16_t* state, int32_t pos, const int16_t* taps, int16_t* pcm,
                                                 int32_t stride) {
#if defined(__SSE2__)
  (void)taps;  // interleaved once (x4::WindowComplexPairs)
  alignas(16) uint32_t acc[B];
  x4::WindowComplexSums<B>(state, pos, acc);
  for (int j = 0; j < B; j += 8) x4::StoreClamped8<1, 15>(acc + j, pcm + j * stride, stride);
#else
  alignas(16) uint32_t acc[B] = {};
  for (int m = 0; m < kSlots; ++m) {
    MacComplex<B>(acc, state + 2 * B * ((pos + kSlots - m) % kSlots) + B * (m & 1), taps + B * m);
  }
  for (int j = 0; j < B; ++j) pcm[j * stride] = (int16_t)Clamp16((int32_t)(2u * acc[j] + (1u << 14)) >> 15);
#endif
}

inline int32_t MulQ31Lane(int32_t a, int32_t b) { return kvaac::FastMulQ31By(a, kvaac::MakeQ31Factor(b)); }

#if defined(__SSE2__)
// WindowRealWrap's sums four outputs at a time, the products MulQ31 in SSE2
// lanes (fixed_point_sse2.h), each lane with its own tap as the factor.
namespace x4 {

// The taps of the real windows split four to a factor (lane l: tap 4i + l), on first use.
template <int N>
struct SplitLanesTable {
  Q31FactorX4 f[N / 4];
};
template <int B>
inline const Q31FactorX4* WindowFactors() {
  static const SplitLanesTable<10 * B> kSplit = [] {
    const int32_t* taps = B == 64 ? QmfSynthesisWindowReal64 : QmfSynthesisWindowReal32;
    SplitLanesTable<10 * B> s;
    for (int i = 0; i < 10 * B / 4; ++i) s.f[i] = kvaac::sse2::MakeQ31FactorX4(LoadU(taps + 4 * i));
    return s;
  }();
  return kSplit.f;
}

template <int B>
inline void WindowRealSums(const int32_t* state, int32_t pos, int32_t* acc) {
  constexpr int H = B / 2;
  const Q31FactorX4* taps = WindowFactors<B>();
  const int32_t* d[kSlots];  // the transforms of the slots m ago
  for (int m = 0; m < kSlots; ++m) d[m] = state + B * ((pos + kSlots - m) % kSlots);
  // Outputs j..j + 3 < H: d[H - j] (even ages), d[H + j] (odd ages).
  for (int j = 0; j < H; j += 4) {
    V sum = _mm_setzero_si128();
    for (int m = 0; m < kSlots; m += 2) {
      sum = VAdd(sum, Mul(Reverse(LoadU(d[m] + H - j - 3)), taps[B / 4 * m + j / 4]));
      sum = VAdd(sum, Mul(LoadU(d[m + 1] + H + j), taps[B / 4 * (m + 1) + j / 4]));
    }
    Store(acc + j, sum);
  }
  // Outputs H + i: d[i] (even ages), d[(B - i) mod B] (odd ages; d[0], d[B - 1],
  // d[B - 2], d[B - 3] for the first four).
  for (int i = 0; i < H; i += 4) {
    V sum = _mm_setzero_si128();
    for (int m = 0; m < kSlots; m += 2) {
      const int32_t* odd = d[m + 1];
      const V back = i == 0 ? _mm_or_si128(_mm_slli_si128(Reverse(LoadU(odd + B - 4)), 4), _mm_cvtsi32_si128(odd[0]))
                            : Reverse(LoadU(odd + B - i - 3));
      sum = VAdd(sum, Mul(LoadU(d[m] + i), taps[B / 4 * m + (H + i) / 4]));
      sum = VAdd(sum, Mul(back, taps[B / 4 * (m + 1) + (H + i) / 4]));
    }
    Store(acc + H + i, sum);
  }
}

}  // namespace x4
#endif

template <int B>
__attribute__((noinline)) void WindowRealWrap(const int32_t* state, int32_t pos, const int32_t* taps, int16_t* pcm,
                                              int32_t stride) {
#if defined(__SSE2__)
  (void)taps;  // split once (x4::WindowFactors)
  alignas(16) uint32_t acc[B];
  x4::WindowRealSums<B>(state, pos, reinterpret_cast<int32_t*>(acc));
  for (int j = 0; j < B; j += 8) x4::StoreClamped8<0, 14>(acc + j, pcm + j * stride, stride);
#else
  alignas(16) uint32_t acc[B] = {};
  constexpr int H = B / 2;
  for (int m = 0; m < kSlots; m += 2) {
    const int32_t* d = state + B * ((pos + kSlots - m) % kSlots);
    const int32_t* c = taps + B * m;
    for (int j = 0; j < H; ++j) acc[j] += (uint32_t)MulQ31Lane(d[H - j], c[j]);
    for (int i = 0; i < H; ++i) acc[H + i] += (uint32_t)MulQ31Lane(d[i], c[H + i]);
  }
  for (int m = 1; m < kSlots; m += 2) {
    const int32_t* d = state + B * ((pos + kSlots - m) % kSlots);
    const int32_t* c = taps + B * m;
    for (int j = 0; j < H; ++j) acc[j] += (uint32_t)MulQ31Lane(d[H + j], c[j]);
    acc[H] += (uint32_t)MulQ31Lane(d[0], c[H]);
    for (int i = 1; i < H; ++i) acc[H + i] += (uint32_t)MulQ31Lane(d[B - i], c[H + i]);
  }
  for (int j = 0; j < B; ++j) pcm[j * stride] = (int16_t)Clamp16((int32_t)(acc[j] + (1u << 13)) >> 14);
#endif
}

#if defined(__SSE2__)
namespace x4 {

// The state words of the 64-band complex bank (SynthesisComplexLanes) for the
// n slots of x (lanes 2g, 2g + 1: C and S of slot g), eight rows at a time:
// with T = S for even rows t and -S for odd ones, w[t] = Round16(T - C) and
// w[127 - t] = Round16(C + T).
inline void ComplexStateWords64(const Lanes<4>* x, int32_t n, int16_t (*w)[128]) {
  const V odd = _mm_setr_epi32(0, -1, 0, -1);
  const V half = _mm_set1_epi32(0x8000);
  auto round = [&](V v) { return _mm_srai_epi32(VAdd(v, half), 16); };
  for (int t = 0; t < 64; t += 8) {
    V c[2][2], sn[2][2];  // [slot][rows t..t + 3, t + 4..t + 7]
    for (int h = 0; h < 2; ++h) {
      // Transpose rows t + 4h..t + 4h + 3 into C0, S0, C1, S1 across the rows.
      const V r0 = Load(x[t + 4 * h]), r1 = Load(x[t + 4 * h + 1]);
      const V r2 = Load(x[t + 4 * h + 2]), r3 = Load(x[t + 4 * h + 3]);
      const V a = _mm_unpacklo_epi32(r0, r1), b = _mm_unpacklo_epi32(r2, r3);
      const V e = _mm_unpackhi_epi32(r0, r1), f = _mm_unpackhi_epi32(r2, r3);
      c[0][h] = _mm_unpacklo_epi64(a, b);
      sn[0][h] = _mm_unpackhi_epi64(a, b);
      c[1][h] = _mm_unpacklo_epi64(e, f);
      sn[1][h] = _mm_unpackhi_epi64(e, f);
    }
    for (int g = 0; g < n; ++g) {
      V lo[2], hi[2];
      for (int h = 0; h < 2; ++h) {
        const V tv = VSub(_mm_xor_si128(sn[g][h], odd), odd);
        lo[h] = round(VSub(tv, c[g][h]));
        hi[h] = round(VAdd(c[g][h], tv));
      }
      _mm_storeu_si128(reinterpret_cast<V*>(w[g] + t), _mm_packs_epi32(lo[0], lo[1]));
      _mm_storeu_si128(reinterpret_cast<V*>(w[g] + 120 - t), _mm_packs_epi32(Reverse(hi[1]), Reverse(hi[0])));
    }
  }
}

}  // namespace x4
#endif

// The columns of slot l after the band-limit copy (SynthesisComplex).
inline void LimitedColumns(int32_t* reIn, int32_t* imIn, int32_t rowStride, int32_t l, int32_t B, int32_t limit,
                           int32_t* limRe, int32_t* limIm, const int32_t** re, const int32_t** im) {
  *re = reIn + l;
  *im = imIn + l;
  if (limit < B) {
    int32_t* dr = limRe + l;
    int32_t* di = limIm + l;
    for (int32_t k = 0; k < limit; ++k) {
      dr[k * rowStride] = reIn[l + k * rowStride];
      di[k * rowStride] = imIn[l + k * rowStride];
    }
    for (int32_t k = limit < 0 ? 0 : limit; k < B; ++k) {
      dr[k * rowStride] = 0;
      di[k * rowStride] = 0;
    }
    *re = dr;
    *im = di;
  }
}

void SynthesisComplexLanes(uint8_t* state, uint8_t* pos, int32_t* reIn, int32_t* imIn, int32_t rowStride,
                           int32_t slots, int32_t bands, int32_t shift, int32_t limit, int32_t* reBase,
                           int32_t* imBase, int16_t* pcm, int32_t channels) {
  constexpr int G = kLanes / 2;
  const int32_t B = bands == 64 ? 64 : 32;
  int32_t* limRe = reBase != nullptr ? reBase : reIn;
  int32_t* limIm = imBase != nullptr ? imBase : imIn;
  int16_t* s16 = reinterpret_cast<int16_t*>(state);
  int32_t p = *pos % kSlots;
  alignas(16) int32_t x[64][kLanes];
  alignas(16) int16_t w[G][128];
  for (int32_t l0 = 0; l0 < slots; l0 += G) {
    const int32_t n = slots - l0 < G ? slots - l0 : G;
    if (n < G) {
      for (int k = 0; k < 64; ++k) {
        for (int l = 2 * n; l < kLanes; ++l) x[k][l] = 0;
      }
    }
    for (int32_t g = 0; g < n; ++g) {
      const int32_t *re, *im;
      LimitedColumns(reIn, imIn, rowStride, l0 + g, B, limit, limRe, limIm, &re, &im);
      if (B == 64) {
        for (int k = 0; k < 64; ++k) {
          x[k][2 * g] = kvaac::WrapShl(re[k * rowStride], shift);
          x[63 - k][2 * g + 1] = kvaac::WrapShl(im[k * rowStride], shift);
        }
      } else {
        for (int k = 0; k < 32; ++k) {
          // X e^(i pi (k + 1/2) / 128); the imaginary part enters with sign (-1)^k.
          const int32_t xr = kvaac::WrapShl(re[k * rowStride], shift);
          const int32_t xi = kvaac::WrapShl(im[k * rowStride], shift);
          const int32_t cs = QmfRotation64[k], sn = QmfRotation64[63 - k];
          x[k][2 * g] = Sub(Mul15(xr, cs), Mul15(xi, sn));
          const int32_t y = Add(Mul15(xr, sn), Mul15(xi, cs));
          x[k][2 * g + 1] = (k & 1) == 0 ? y : Neg(y);
        }
      }
    }
    if (B == 64) {
      Dct4x64Lanes(x);
#if defined(__SSE2__)
      x4::ComplexStateWords64(x, n, w);
#else
      for (int32_t g = 0; g < n; ++g) {
        // w[t] = S[t] - C[t], w[64 + t] = C[63 - t] + S[63 - t] (SynthesisSlotComplex64).
        for (int t = 0; t < 64; t += 2) {
          w[g][t] = Round16(Sub(x[t][2 * g + 1], x[t][2 * g]));
          w[g][64 + t] = Round16(Sub(x[63 - t][2 * g], x[63 - t][2 * g + 1]));
          w[g][t + 1] = Round16(Neg(Add(x[t + 1][2 * g + 1], x[t + 1][2 * g])));
          w[g][65 + t] = Round16(Add(x[62 - t][2 * g], x[62 - t][2 * g + 1]));
        }
      }
#endif
    } else {
      Dct2x32Lanes(x);
      for (int32_t g = 0; g < n; ++g) {
        const int a = 2 * g, b = 2 * g + 1;
        w[g][0] = Round16(Neg(x[0][a]));
        for (int t = 1; t < 32; ++t) w[g][t] = Round16(Sub(x[32 - t][b], x[t][a]));
        w[g][32] = Round16(x[0][b]);
        for (int t = 33; t < 64; ++t) w[g][t] = Round16(Add(x[64 - t][a], x[t - 32][b]));
      }
    }
    for (int32_t g = 0; g < n; ++g) {
      int16_t* out = pcm + B * (l0 + g) * channels;
      int16_t* st = s16 + 2 * B * p;
      for (int t = 0; t < 2 * B; ++t) st[t] = w[g][t];
      if (B == 64) {
        WindowComplexWrap<64>(s16, p, QmfSynthesisWindowComplex64, out, channels);
      } else {
        WindowComplexWrap<32>(s16, p, QmfSynthesisWindowComplex32, out, channels);
      }
      p = NextPosition(p);
    }
  }
  *pos = (uint8_t)p;
}

template <int B>
void SynthesisRealLanes(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t channels) {
  int32_t* s32 = reinterpret_cast<int32_t*>(state);
  int32_t p = *pos % kSlots;
  alignas(16) int32_t d[B][kLanes];
  for (int32_t l0 = 0; l0 < 32; l0 += kLanes) {
    for (int k = 0; k < B; ++k) {
      for (int l = 0; l < kLanes; ++l) d[k][l] = re[k * kQmfColumns + 2 + l0 + l];
    }
    if constexpr (B == 64) {
      Dct2x64Lanes(d);
    } else {
      Dct2x32Lanes(d);
    }
    for (int l = 0; l < kLanes; ++l) {
      int32_t* st = s32 + B * p;
      for (int k = 0; k < B; ++k) st[k] = d[k][l];
      WindowRealWrap<B>(s32, p, B == 64 ? QmfSynthesisWindowReal64 : QmfSynthesisWindowReal32,
                    pcm + B * (l0 + l) * channels, channels);
      p = NextPosition(p);
    }
  }
  *pos = (uint8_t)p;
}

}  // namespace

int32_t QmfBandLimit(int32_t bandLimitCode, int32_t bands) {
  // Codes outside 1..8 (never set by configuration) mean no limit.
  if (bands != 64) return bandLimitCode >= 1 && bandLimitCode <= 8 ? BandLimitTable[bandLimitCode] >> 1 : 32;
  return bandLimitCode >= 1 && bandLimitCode <= 8 ? BandLimitTable[bandLimitCode] : 64;
}

void QmfSynthesisComplex(uint8_t* state, uint8_t* pos, int32_t* re, int32_t* im, int32_t rowStride, int32_t slots,
                         int32_t bands, int32_t inputShift, int32_t bandLimit, int32_t* baseRe, int32_t* baseIm,
                         int16_t* pcm, int32_t pcmStride) {
  SynthesisComplexLanes(state, pos, re, im, rowStride, slots, bands, inputShift, bandLimit, baseRe, baseIm, pcm,
                        pcmStride);
}

void QmfSynthesisComplexSaturating(uint8_t* state, uint8_t* pos, int32_t* re, int32_t* im, int32_t rowStride,
                                   int32_t slots, int32_t bands, int32_t inputShift, int32_t bandLimit,
                                   int32_t* baseRe, int32_t* baseIm, int16_t* pcm, int32_t pcmStride) {
  SynthesisComplex<true>(state, pos, re, im, rowStride, slots, bands, inputShift, bandLimit, baseRe, baseIm, pcm,
                         pcmStride);
}

void QmfSynthesisReal64(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride) {
  SynthesisRealLanes<64>(state, pos, re, pcm, pcmStride);
}
void QmfSynthesisReal32(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride) {
  SynthesisRealLanes<32>(state, pos, re, pcm, pcmStride);
}
void QmfSynthesisReal64Saturating(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride) {
  SynthesisReal<64, true>(state, pos, re, pcm, pcmStride);
}
void QmfSynthesisReal32Saturating(uint8_t* state, uint8_t* pos, const int32_t* re, int16_t* pcm, int32_t pcmStride) {
  SynthesisReal<32, true>(state, pos, re, pcm, pcmStride);
}

}  // namespace kvaac
