// The AVX2 lane form of MulQ31 over arrays, for fixed_point_lanes_test.cpp.
// Built with AVX2 code generation on x86-64 (tests/CMakeLists.txt), empty
// elsewhere; it includes no test framework header, so that nothing shared is
// emitted here with AVX2 instructions.
#include "fixed_point_avx2.h"

#if KVAAC_X86_SIMD

namespace kvaac_test {

// out[i] = MulQ31(a[i], b[i]) through avx2::VMulQ31, for n a multiple of 8.
void MulQ31LanesAvx2(const int32_t* a, const int32_t* b, int32_t* out, int32_t n) {
  using namespace kvaac::avx2;
  for (int32_t i = 0; i + 8 <= n; i += 8) Store(out + i, VMulQ31(Load(a + i), Split(Load(b + i))));
}

}  // namespace kvaac_test

#endif
