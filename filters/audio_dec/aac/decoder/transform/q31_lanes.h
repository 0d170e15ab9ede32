// MulQ31 (fixed_point.h) in a form for loops over lanes: the same bits for
// every input, without branches, and with two multiplications instead of
// three, one of them 32 x 32 -> 64 bits (which vector units have natively;
// SSE2 has no 32-bit multiplication to spare).
//
// MulQ31's magnitude ((ah bl) >> 15) + 2 ah bh + ((al bh) >> 15) takes its
// first two terms as (ah |b|) >> 15: 2 ah bh 2^15 is a multiple of 2^15, so
// the truncation is the same. The halves are those of the magnitudes as
// unsigned words, where MulQ31 takes the high half of INT32_MIN's magnitude
// as -32768: every term of such an operand, and so the whole sum, then has
// the other sign, which the sign rule below accounts for by counting
// INT32_MIN as positive.
#pragma once

#include <cstdint>

namespace kvaac {

// A factor b split once for the products of a loop.
struct Q31LaneFactor {
  uint32_t magnitude;  // |b| as an unsigned word (2^31 for INT32_MIN)
  uint32_t high;       // magnitude >> 16
  int32_t sign;        // -1 for b < 0 other than INT32_MIN, else 0
};

inline Q31LaneFactor MakeQ31LaneFactor(int32_t b) {
  const int32_t s = b >> 31;
  const uint32_t m = ((uint32_t)b ^ (uint32_t)s) - (uint32_t)s;
  return {m, m >> 16, s ^ ((int32_t)m >> 31)};
}

// MulQ31(a, b) for the split factor b.
inline int32_t MulQ31Lane(int32_t a, const Q31LaneFactor& b) {
  const int32_t sa = a >> 31;
  const uint32_t m = ((uint32_t)a ^ (uint32_t)sa) - (uint32_t)sa;
  const uint32_t r = (uint32_t)(((uint64_t)(m >> 16) * b.magnitude) >> 15) + (((m & 0xFFFFu) * b.high) >> 15);
  const uint32_t neg = (uint32_t)(sa ^ ((int32_t)m >> 31) ^ b.sign);
  return (int32_t)((r ^ neg) - neg);
}

// MulQ31(a, b) for two words that both vary from lane to lane.
inline int32_t MulQ31Lane(int32_t a, int32_t b) { return MulQ31Lane(a, MakeQ31LaneFactor(b)); }

}  // namespace kvaac
