// AVX2 variants of the assembly's row kernels (sbr_kernels.h).
//
// Eight columns of a subband row at a time, one column per lane, with the
// steps of the scalar rows of sbr_assemble.cpp: the gain as MulQ31 by the
// halved gain, the block scale removed by a rounding right or saturating left
// shift, the noise as MulQ15x16 of the level by the table entry with its
// rounding shift, then saturating sums. The table entries of the noise are
// picked in a scalar loop (the index steps by the subband count). The shift
// counts beyond a word and the other rare cases take the scalar kernels.
#include "sbr_kernels.h"

#if KVAAC_X86_SIMD

#include "fixed_point_avx2.h"
#include "qmf.h"
#include "sbr_hfadj_internal.h"
#include "sbr_noise_tables.h"

namespace kvaac {

namespace {

using namespace kvaac::avx2;

constexpr int32_t kNoiseMask = kSbrNoiseTableSize - 1;
constexpr int32_t kPadded = (kQmfColumns + 7) & ~7;

// AddSat32 in each lane.
KV_AVX2_INLINE V VAddSat(V a, V b) {
  const V s = VAdd(a, b);
  const V overflow = _mm256_srai_epi32(_mm256_and_si256(_mm256_xor_si256(a, s), _mm256_xor_si256(b, s)), 31);
  const V bound = _mm256_xor_si256(_mm256_srai_epi32(a, 31), Set1(INT32_MAX));
  return _mm256_blendv_epi8(s, bound, overflow);
}

// ShrRound32(v, k) for k in [0, 31].
KV_AVX2_INLINE V VShrRound(V v, __m128i k) {
  const V round = _mm256_and_si256(_mm256_srl_epi32(_mm256_slli_epi32(v, 1), k), Set1(1));
  return VAdd(_mm256_sra_epi32(v, k), round);
}

// ShlSat32(v, k) for k in [1, 31]: high = INT32_MAX >> k, low = INT32_MIN >> k.
KV_AVX2_INLINE V VShlSat(V v, __m128i k, V high, V low) {
  const V shifted = _mm256_sll_epi32(v, k);
  const V r = _mm256_blendv_epi8(shifted, Set1(INT32_MAX), _mm256_cmpgt_epi32(v, high));
  return _mm256_blendv_epi8(r, Set1(INT32_MIN), _mm256_cmpgt_epi32(low, v));
}

// The gain stage of a row: x * (g / 2) / 2^31, block scale sh removed.
struct RowGain {
  VFactor g;
  __m128i k;
  V high, low;
  RowGain(uint32_t gain, int32_t sh) : g(Split(Set1((int32_t)(gain >> 1)))) {
    const int32_t n = sh < 0 ? -sh : sh;
    k = _mm_cvtsi32_si128(n);
    high = Set1(INT32_MAX >> n);
    low = Set1(INT32_MIN >> n);
  }
  template <bool kLeft>
  KV_AVX2_INLINE V Apply(V x, const VFactor& factor) const {
    const V y = VMulQ31(x, factor);
    if constexpr (kLeft)
      return VShlSat(y, k, high, low);
    else
      return VShrRound(y, k);
  }
  template <bool kLeft>
  KV_AVX2_INLINE V Apply(V x) const {
    return Apply<kLeft>(x, g);
  }
};

// Noise values at level q of table entries t (sign-extended), shift ls.
KV_AVX2_INLINE V VNoise(V q, V t, __m128i ls) { return VShrRound(VMulQ15x16(q, t), ls); }

// Lanes j < count of column block j0 (count - j0 below 8), else all.
KV_AVX2_INLINE V TailMask(int32_t left) {
  return _mm256_cmpgt_epi32(Set1(left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The first block's gains and noise levels: those of the head columns, then
// the row's.
struct HeadLevels {
  VFactor gain;
  V noise;
};

template <bool kNoise, bool kSine, bool kLeft>
void ComplexRow(int32_t* re, int32_t* im, int32_t count, const HeadLevels* headLevels, uint32_t gain, int32_t noise,
                int32_t sine, bool oddSubband, int32_t sh, int32_t ls, int32_t step, int32_t* v, int32_t* phase) {
  const RowGain scale(gain, sh);
  const int32_t v0 = *v, ph = *phase;
  const int32_t blocks = (count + 7) & ~7;
  alignas(32) int32_t tRe[kPadded], tIm[kPadded];
  if constexpr (kNoise) {
    for (int32_t j = 0, idx = v0; j < blocks; ++j, idx = (idx + step) & kNoiseMask) {
      tRe[j] = SbrNoiseRe[idx];
      tIm[j] = SbrNoiseIm[idx];
    }
  }
  const V q = Set1(noise);
  const __m128i lsCount = _mm_cvtsi32_si128(ls);
  V sRe = _mm256_setzero_si256(), sIm = sRe;
  if constexpr (kSine) {
    // Phase (1, 0), (0, 1), (-1, 0), (0, -1), period four; an odd subband
    // subtracts the imaginary part (adds its negative: the amplitude is not
    // negative).
    const int32_t im1 = oddSubband ? -sine : sine;
    const int32_t patRe[4] = {sine, 0, -sine, 0}, patIm[4] = {0, im1, 0, -im1};
    alignas(32) int32_t r8[8], i8[8];
    for (int32_t j = 0; j < 8; ++j) {
      r8[j] = patRe[(ph + j) & 3];
      i8[j] = patIm[(ph + j) & 3];
    }
    sRe = Load(r8);
    sIm = Load(i8);
  }
  for (int32_t j = 0; j < count; j += 8) {
    const bool full = j + 8 <= count;
    const V mask = TailMask(count - j);
    V r = full ? Load(re + j) : _mm256_maskload_epi32(re + j, mask);
    V i = full ? Load(im + j) : _mm256_maskload_epi32(im + j, mask);
    const bool head = j == 0 && headLevels != nullptr;
    const VFactor& factor = head ? headLevels->gain : scale.g;
    r = scale.Apply<kLeft>(r, factor);
    i = scale.Apply<kLeft>(i, factor);
    if constexpr (kNoise) {
      const V level = head ? headLevels->noise : q;
      r = VAddSat(r, VNoise(level, Load(tRe + j), lsCount));
      i = VAddSat(i, VNoise(level, Load(tIm + j), lsCount));
    }
    if constexpr (kSine) {
      r = VAddSat(r, sRe);
      i = VAddSat(i, sIm);
    }
    if (full) {
      Store(re + j, r);
      Store(im + j, i);
    } else {
      _mm256_maskstore_epi32(re + j, mask, r);
      _mm256_maskstore_epi32(im + j, mask, i);
    }
  }
  *v = (v0 + count * step) & kNoiseMask;
  *phase = (ph + count) & 3;
}

template <bool kNoise, bool kLeft>
void RealRow(int32_t* x, int32_t n, uint32_t gain, int32_t noise, int32_t even, int32_t odd, int32_t sh, int32_t ls,
             int32_t step, int32_t v) {
  const RowGain scale(gain, sh);
  const int32_t count = n & ~1;  // an odd last column stays as it is
  const int32_t blocks = (count + 7) & ~7;
  alignas(32) int32_t t[kPadded];
  if constexpr (kNoise) {
    for (int32_t j = 0, idx = v; j < blocks; ++j, idx = (idx + step) & kNoiseMask) t[j] = SbrNoiseRe[idx];
  }
  const V q = Set1(noise);
  const __m128i lsCount = _mm_cvtsi32_si128(ls);
  const int32_t e = even, o = odd, ne = (int32_t)(0u - (uint32_t)even), no = (int32_t)(0u - (uint32_t)odd);
  const V add = _mm256_setr_epi32(e, o, ne, no, e, o, ne, no);
  for (int32_t j = 0; j < count; j += 8) {
    const bool full = j + 8 <= count;
    const V mask = TailMask(count - j);
    V y = scale.Apply<kLeft>(full ? Load(x + j) : _mm256_maskload_epi32(x + j, mask));
    if constexpr (kNoise) y = VAddSat(y, VNoise(q, Load(t + j), lsCount));
    y = VAddSat(y, add);
    if (full)
      Store(x + j, y);
    else
      _mm256_maskstore_epi32(x + j, mask, y);
  }
}

}  // namespace

void SbrApplyComplexRowAvx2(int32_t* re, int32_t* im, int32_t count, const uint32_t* headGain, const int32_t* headNoise,
                            int32_t head, uint32_t gain, int32_t noise, int32_t sine, bool oddSubband, int32_t sh,
                            int32_t ls, int32_t step, int32_t* v, int32_t* phase) {
  if (sh < -31 || sh > 31 || ls < 0 || ls > 31 || sine < 0 || count <= 0 || count > kQmfColumns || head < 0 ||
      head > 8) {
    SbrApplyComplexRow(re, im, count, headGain, headNoise, head, gain, noise, sine, oddSubband, sh, ls, step, v, phase);
    return;
  }
  // Each column is its gain stage, plus its noise and sinusoid (adding a zero
  // level leaves it as it is), so the head columns' levels go into the lanes
  // of the first block.
  HeadLevels levels;
  const HeadLevels* headLevels = nullptr;
  bool anyNoise = noise != 0;
  if (head > 0) {
    alignas(32) int32_t g8[8], q8[8];
    for (int32_t j = 0; j < 8; ++j) {
      const bool own = j < head && j < count;
      g8[j] = (int32_t)((own ? headGain[j] : gain) >> 1);
      q8[j] = own ? headNoise[j] : noise;
      if (q8[j] != 0) anyNoise = true;
    }
    levels.gain = Split(Load(g8));
    levels.noise = Load(q8);
    headLevels = &levels;
  }
  using Kernel = void (*)(int32_t*, int32_t*, int32_t, const HeadLevels*, uint32_t, int32_t, int32_t, bool, int32_t,
                          int32_t, int32_t, int32_t*, int32_t*);
  static constexpr Kernel kKernels[8] = {ComplexRow<false, false, false>, ComplexRow<false, false, true>,
                                         ComplexRow<false, true, false>,  ComplexRow<false, true, true>,
                                         ComplexRow<true, false, false>,  ComplexRow<true, false, true>,
                                         ComplexRow<true, true, false>,   ComplexRow<true, true, true>};
  const int32_t which = (anyNoise ? 4 : 0) + (sine != 0 ? 2 : 0) + (sh < 0 ? 1 : 0);
  kKernels[which](re, im, count, headLevels, gain, noise, sine, oddSubband, sh, ls, step, v, phase);
}

void SbrApplyRealAvx2(int32_t* x, int32_t n, uint32_t gain, int32_t noise, int32_t even, int32_t odd, int32_t sh,
                      int32_t ls, int32_t step, int32_t v) {
  if (sh < -31 || sh > 31 || ls < 0 || ls > 31 || n <= 1 || n > kQmfColumns) {
    SbrApplyReal(x, n, gain, noise, even, odd, sh, ls, step, v);
    return;
  }
  const int32_t which = (noise != 0 ? 2 : 0) + (sh < 0 ? 1 : 0);
  switch (which) {
    case 0:
      RealRow<false, false>(x, n, gain, noise, even, odd, sh, ls, step, v);
      break;
    case 1:
      RealRow<false, true>(x, n, gain, noise, even, odd, sh, ls, step, v);
      break;
    case 2:
      RealRow<true, false>(x, n, gain, noise, even, odd, sh, ls, step, v);
      break;
    default:
      RealRow<true, true>(x, n, gain, noise, even, odd, sh, ls, step, v);
      break;
  }
}

}  // namespace kvaac

#endif  // KVAAC_X86_SIMD
