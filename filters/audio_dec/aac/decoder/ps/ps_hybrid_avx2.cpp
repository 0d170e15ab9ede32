// AVX2 variants of the hybrid analysis filters (ps_kernels.h): the 32 slots
// of an output in four blocks of eight lanes, with the saturating steps and
// halved MulQ15x16 taps of HybridComplex and HybridReal (ps_hybrid.cpp) in
// their order.
#include "ps_kernels.h"

#if KVAAC_X86_SIMD

#include "fixed_point_avx2.h"
#include "ps_tables.h"
#include "ps_types.h"

namespace kvaac {

namespace {

using namespace kvaac::avx2;

constexpr int32_t kSeq = 44;  // 4 history samples + 40 columns
constexpr int32_t kBlocks = kPsSlots / 8;

// AddSat32 and SubSat32 in each lane.
KV_AVX2_INLINE V VAddSat(V a, V b) {
  const V s = VAdd(a, b);
  // A sum has overflowed when its sign differs from both operands' signs. The shift by 31 spreads
  // that bit over the whole lane, because the blend picks byte by byte. INT32_MAX + 1 wraps to
  // INT32_MIN, so the mask is set and the lane becomes INT32_MAX; a negative a gives INT32_MIN
  // instead.
  const V overflow = _mm256_srai_epi32(_mm256_and_si256(_mm256_xor_si256(a, s), _mm256_xor_si256(b, s)), 31);
  return _mm256_blendv_epi8(s, _mm256_xor_si256(_mm256_srai_epi32(a, 31), Set1(INT32_MAX)), overflow);
}
KV_AVX2_INLINE V VSubSat(V a, V b) {
  const V d = VSub(a, b);
  // A difference can overflow only when a and b have opposite signs, and then its sign differs
  // from a's.
  const V overflow = _mm256_srai_epi32(_mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, d)), 31);
  return _mm256_blendv_epi8(d, _mm256_xor_si256(_mm256_srai_epi32(a, 31), Set1(INT32_MAX)), overflow);
}

// MulQ15x16(x, c) >> 1, c sign-extended.
KV_AVX2_INLINE V Tap(V x, V c) { return _mm256_srai_epi32(VMulQ15x16(x, c), 1); }

}  // namespace

void HybridComplexAvx2(const int32_t* seq, int32_t* outRe, int32_t* outIm) {
  const int32_t* sRe = seq;
  const int32_t* sIm = seq + kSeq;
  alignas(32) int32_t sumRe[7][kPsSlots], sumIm[7][kPsSlots], difRe[7][kPsSlots], difIm[7][kPsSlots];
  for (int32_t i = 0; i < 7; ++i) {
    for (int32_t n = 0; n < kPsSlots; n += 8) {
      // The last block, n = 24 with i = 0, reads up to index 43, the final sample of the part. At
      // i = 6 both loads are the centre sample, so its sum is doubled and its difference is zero.
      const V aRe = Load(sRe + n + 12 - i), aIm = Load(sIm + n + 12 - i);
      const V bRe = Load(sRe + n + i), bIm = Load(sIm + n + i);
      Store(sumRe[i] + n, VAddSat(aRe, bRe));
      Store(sumIm[i] + n, VAddSat(aIm, bIm));
      Store(difRe[i] + n, VSubSat(aRe, bRe));
      Store(difIm[i] + n, VSubSat(aIm, bIm));
    }
  }
  for (int32_t j = 0; j < 6; ++j) {
    const int16_t(*cx)[2] = PsHybridComplex[j];
    V re[kBlocks], im[kBlocks];
    for (int32_t b = 0; b < kBlocks; ++b) re[b] = im[b] = _mm256_setzero_si256();
    for (int32_t i = 0; i < 7; ++i) {
      const V cr = Set1(cx[i][0]), ci = Set1(cx[i][1]);
      for (int32_t b = 0; b < kBlocks; ++b) {
        // Saturation makes the order matter: INT32_MAX + 1 - 1 ends at INT32_MAX - 1, while
        // INT32_MAX - 1 + 1 ends at INT32_MAX.
        re[b] = VSubSat(VAddSat(re[b], Tap(Load(sumRe[i] + 8 * b), cr)), Tap(Load(difIm[i] + 8 * b), ci));
        im[b] = VAddSat(VAddSat(im[b], Tap(Load(sumIm[i] + 8 * b), cr)), Tap(Load(difRe[i] + 8 * b), ci));
      }
    }
    for (int32_t b = 0; b < kBlocks; ++b) {
      Store(outRe + j * kPsSlots + 8 * b, re[b]);
      Store(outIm + j * kPsSlots + 8 * b, im[b]);
    }
  }
}

void HybridRealAvx2(const int32_t* seq, const int16_t* w, int32_t* outRe, int32_t* outIm) {
  const V w1 = Set1(w[1]), w3 = Set1(w[3]), w5 = Set1(w[5]), w6 = Set1(w[6]);
  for (int32_t part = 0; part < 2; ++part) {
    // With real coefficients the real and imaginary halves never mix, so one pass serves each.
    const int32_t* s = seq + part * kSeq;
    int32_t* out = part == 0 ? outRe : outIm;
    for (int32_t n = 0; n < kPsSlots; n += 8) {
      const V t1 = Tap(VAddSat(Load(s + n + 11), Load(s + n + 1)), w1);
      const V t3 = Tap(VAddSat(Load(s + n + 9), Load(s + n + 3)), w3);
      const V t5 = Tap(VAddSat(Load(s + n + 7), Load(s + n + 5)), w5);
      // The centre sample has no partner; adding it to itself makes up for the halving in Tap,
      // except where the sum saturates.
      const V x6 = Load(s + n + 6);
      const V t6 = Tap(VAddSat(x6, x6), w6);
      Store(out + n, VAddSat(VAddSat(VAddSat(t1, t3), t5), t6));
    }
  }
}

}  // namespace kvaac

#endif  // KVAAC_X86_SIMD
