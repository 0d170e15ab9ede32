// Inverse quantisation of one band (see dequant.h): the scalar kernel and the
// kernel tables; dequant_avx2.cpp holds the AVX2 variant.
#include "dequant.h"

#include "cpu_features.h"
#include "fixed_point.h"
#include "quant_tables.h"

namespace kvaac {

// Turns the quantised integers of a band into scaled spectral values, in place. DequantizeBand
// derives the scale factor's shifts and fraction once, zeroes the band when the shift is too
// large, and otherwise hands it to the kernel table it was given. The scalar kernel looks up each
// magnitude's 4/3 power, shifts it, multiplies by the fraction and restores the sign.
BandScale MakeBandScale(int32_t sf) {
  const int32_t e = sf - 144;
  BandScale b;
  // Left shifts round up because the Q31 fraction can only reduce: sf 146 gives e = 2, shift 1,
  // fraction 2; sf 100 gives e = -44, right shift 11, fraction 0.
  b.s = e > 0 ? (e + 3) >> 2 : (-e) >> 2;
  b.r = ScaleFracTable[e & 3];
  b.up = e > 0;
  b.bigUp = sf - 108 > 0;
  b.bigShift = b.bigUp ? (sf - 105) >> 2 : ((108 - sf) >> 2 > 31 ? 31 : (108 - sf) >> 2);
  return b;
}

namespace {

// DequantizeValue(q, sf) for 0 < |q| <= 8191.
inline int32_t DequantizeOne(int32_t q, const BandScale& b) {
  const int32_t a = q < 0 ? -q : q;
  int32_t v;
  if (a < 256) {
    v = (int32_t)(Pow43Table[a] >> 5);
    v = b.up ? WrapShl(v, b.s) : v >> b.s;
  } else {
    const int32_t k = Pow43ShiftTable[a >> 8];
    const int32_t j = a >> k;
    const uint32_t f = (uint32_t)a & ((1u << k) - 1);
    // Since (j * 2^k)^(4/3) is a product of two powers, the table is interpolated at a / 2^k and
    // then multiplied by its entry for 2^k.
    const uint32_t p = Pow43Table[j] + ((f * (Pow43Table[j + 1] - Pow43Table[j])) >> k);
    const uint32_t m = Pow43Table[1 << k];
    // The product p * m >> 33, built from 16-bit halves without the low-by-low part.
    v = (int32_t)((((p >> 16) * (m & 0xFFFF)) >> 17) + (((p >> 16) * (m >> 16)) >> 1) +
                  (((p & 0xFFFF) * (m >> 16)) >> 17));
    if (b.bigUp) {
      // Scale factors 233..268 get here with s still below 32.
      v = b.bigShift >= 32 ? 0 : WrapShl(v, b.bigShift);
    } else {
      v = v >> b.bigShift;
    }
  }
  const int32_t y = MulQ31(v, b.r);
  return q < 0 ? WrapNeg(y) : y;
}

}  // namespace

int32_t DequantizeRun(int32_t* x, int32_t i, int32_t end, const BandScale& b) {
  for (; i < end; ++i) {
    const int32_t q = x[i];
    if (q == 0) continue;
    // Must precede DequantizeOne, whose shift-table index a >> 8 then stays within 31.
    if (q > 8191 || q < -8191) return -1;
    x[i] = DequantizeOne(q, b);
  }
  return 0;
}

namespace {

int32_t DequantizeValues(int32_t* x, int32_t count, const BandScale& b) { return DequantizeRun(x, 0, count, b); }

constexpr DequantKernels kScalar = {DequantizeValues};
#if KVAAC_X86_SIMD
constexpr DequantKernels kAvx2 = {DequantizeValuesAvx2};
#endif

}  // namespace

const DequantKernels* GetDequantKernels(uint32_t cpuFeatures) {
#if KVAAC_X86_SIMD
  if (cpuFeatures & kCpuAvx2) return &kAvx2;
#endif
  (void)cpuFeatures;
  return &kScalar;
}

int32_t DequantizeBand(const DequantKernels* kernels, int32_t* x, int32_t count, int32_t sf) {
  const BandScale b = MakeBandScale(sf);
  if (b.s >= 32) {
    for (int32_t i = 0; i < count; ++i) x[i] = 0;
    return 0;
  }
  return kernels->values(x, count, b);
}

}  // namespace kvaac
