// The AVX2 lane forms of the fixed-point primitives over arrays, for
// fixed_point_lanes_test.cpp. Built with AVX2 code generation on x86-64
// (tests/CMakeLists.txt), empty elsewhere; it includes no test framework
// header, so that nothing shared is emitted here with AVX2 instructions.
#include "fixed_point_avx2.h"

#if KVAAC_X86_SIMD

namespace kvaac_test {

// out[i] = op(a[i], b[i]) through the avx2:: lane of op (0: MulQ31, 1:
// MulQ15x16 with b's low 16 bits sign-extended, 2: FastSquareQ31 of a), for n
// a multiple of 8.
void LanesAvx2(int op, const int32_t* a, const int32_t* b, int32_t* out, int32_t n) {
  using namespace kvaac::avx2;
  for (int32_t i = 0; i + 8 <= n; i += 8) {
    const V x = Load(a + i), y = Load(b + i);
    V r;
    if (op == 0) r = VMulQ31(x, Split(y));
    else if (op == 1) r = VMulQ15x16(x, _mm256_srai_epi32(_mm256_slli_epi32(y, 16), 16));
    else r = VSquareQ31(x);
    Store(out + i, r);
  }
}

}  // namespace kvaac_test

#endif
