// AVX2 variants of the window functions of the inverse filterbank (see
// filterbank.h and transform_kernels.h): eight consecutive samples at a time,
// each lane computing exactly what the scalar code of filterbank.cpp computes
// for its sample.
#include "transform_avx2.h"

#if KVAAC_X86_SIMD

#include "fixed_point_avx2.h"

namespace kvaac {

namespace {

constexpr int kM = 512;  // long block: 1024 folded words, 2048 samples
constexpr int kMs = 64;  // short block: 128 folded words, 256 samples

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

}  // namespace

void WindowOnlyLongAvx2(int32_t s, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* WL,
                                const uint16_t* WR) {
  LongRisingOutput8(s, pcm, overlap, u, WL);
  LongFallingOverlap8(overlap, u, WR);
}

void WindowLongStartAvx2(int32_t s, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* WL,
                                 const uint16_t* WRs) {
  LongRisingOutput8(s, pcm, overlap, u, WL);
  for (int n0 = 0; n0 < 448; n0 += 8) Store(overlap + n0, Shr(Unfold8<2, kM>(u, n0), 8));
  for (int n0 = 448; n0 < kM; n0 += 8)
    Store(overlap + n0, Windowed8(Shr(Unfold8<2, kM>(u, n0), 8), WinReverse(WRs + 568 - n0)));
  for (int n0 = 0; n0 < 64; n0 += 8)
    Store(overlap + kM + n0, Windowed8(Shr(Unfold8<3, kM>(u, n0), 8), WinReverse(WRs + 56 - n0)));
  ZeroOverlapTail8(overlap);
}

void WindowLongStopAvx2(int32_t s, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* WLs,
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

namespace {

// Falling half of block `fall` (quarter Qf) plus rising half of block `rise`
// (quarter Qr), samples i0 .. i0+7 of a segment half.
template <int Qr, int Qf>
KV_AVX2_INLINE V ShortPair8(const int32_t* rise, const int32_t* fall, int i0, const Win8& wr, const Win8& wf) {
  return _mm256_add_epi32(Windowed8(Shr(Unfold8<Qr, kMs>(rise, i0), 5), wr),
                          Windowed8(Shr(Unfold8<Qf, kMs>(fall, i0), 5), wf));
}

}  // namespace

void WindowEightShortAvx2(int32_t s, int16_t* pcm, int32_t* overlap, const int32_t* u, const uint16_t* WL,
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

}  // namespace kvaac

#endif  // KVAAC_X86_SIMD
