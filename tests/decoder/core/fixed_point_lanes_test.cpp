// The lane primitives the vector kernels are built from against the scalar
// primitives of fixed_point.h, bit for bit: MulQ31, MulQ15x16 and the square
// in each AVX2 lane, and MulQ31 and MulQ15x16 in each SSE2 lane, over every pair of edge
// values and millions of random and swept pairs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base_layer.h"

using namespace kvaac;

#if KVAAC_X86_SIMD
namespace kvaac_test {
void LanesAvx2(int op, const int32_t* a, const int32_t* b, int32_t* out, int32_t n);  // fixed_point_lanes_avx2.cpp
}
#endif

namespace {

// Values at the edges of MulQ31's arithmetic: sign boundaries, the magnitude
// INT32_MIN has no positive twin for, and half-word carries.
constexpr int32_t kEdges[] = {0,          1,           -1,          2,           -2,         0x7FFF,
                              0x8000,     0xFFFF,      0x10000,     0x10001,     -0x7FFF,    -0x8000,
                              -0xFFFF,    -0x10000,    -0x10001,    0x7FFF8000,  0x7FFF0000, 0x7FFEFFFF,
                              -0x7FFF0000, 0x40000000, -0x40000000, 0x3FFFFFFF,  INT32_MAX,  INT32_MAX - 1,
                              INT32_MIN,  INT32_MIN + 1, INT32_MIN + 0xFFFF, 0x12345678, -0x12345678, 0x0000FFFF};

int32_t Edge(std::mt19937_64& rng) { return kEdges[rng() % (sizeof(kEdges) / sizeof(kEdges[0]))]; }

// The lanes by their LanesAvx2 code, with the scalar primitive each reproduces.
struct Lane {
  const char* name;
  int op;
  int32_t (*scalar)(int32_t a, int32_t b);
};
const Lane kLanes[] = {
    {"MulQ31", 0, [](int32_t a, int32_t b) { return MulQ31(a, b); }},
    {"MulQ15x16", 1, [](int32_t a, int32_t b) { return MulQ15x16(a, b); }},
    {"SquareQ31", 2, [](int32_t a, int32_t) { return (int32_t)FastSquareQ31(a); }},
};

#if defined(__SSE2__)
// MulQ31 in the SSE2 lanes (fixed_point_sse2.h): each lane's own factor, and
// one factor in every lane (the twiddles' form) against the four words from i;
// MulQ15x16 with each lane's factor.
void ExpectSse2Lanes(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  for (size_t i = 0; i + 4 <= a.size(); i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&a[i]));
    alignas(16) int32_t each[4], one[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(each),
                    sse2::MulQ31ByX4(x, sse2::MakeQ31FactorX4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&b[i])))));
    _mm_store_si128(reinterpret_cast<__m128i*>(one), sse2::MulQ31ByX4(x, sse2::MakeQ31FactorX4(b[i])));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&b[i]));
    alignas(16) int32_t q15[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(q15),
                    sse2::MulQ15x16X4(x, _mm_or_si128(_mm_slli_epi32(v, 16), _mm_srli_epi32(_mm_slli_epi32(v, 16), 16))));
    for (int l = 0; l < 4; ++l) {
      ASSERT_EQ(each[l], MulQ31(a[i + l], b[i + l])) << "a=" << a[i + l] << " b=" << b[i + l];
      ASSERT_EQ(one[l], MulQ31(a[i + l], b[i])) << "a=" << a[i + l] << " b=" << b[i];
      ASSERT_EQ(q15[l], MulQ15x16(a[i + l], b[i + l])) << "a=" << a[i + l] << " b=" << b[i + l];
    }
  }
}
#endif

void ExpectLanes(std::vector<int32_t> a, std::vector<int32_t> b) {
  while (a.size() % 8 != 0) a.push_back(7), b.push_back(9);
#if defined(__SSE2__)
  ExpectSse2Lanes(a, b);
  if (::testing::Test::HasFatalFailure()) return;
#endif
#if KVAAC_X86_SIMD
  if (!(DetectedCpuFeatures() & kCpuAvx2)) GTEST_SKIP() << "no AVX2 on this processor";
  std::vector<int32_t> got(a.size());
  for (const Lane& lane : kLanes) {
    kvaac_test::LanesAvx2(lane.op, a.data(), b.data(), got.data(), (int32_t)a.size());
    for (size_t i = 0; i < a.size(); ++i)
      ASSERT_EQ(got[i], lane.scalar(a[i], b[i])) << lane.name << " a=" << a[i] << " b=" << b[i];
  }
#else
  (void)a, (void)b;
  GTEST_SKIP() << "no vector lanes on this target";
#endif
}

TEST(LanePrimitives, EdgePairs) {
  // Every pair of edge values and their neighbours, both orders.
  std::vector<int32_t> values;
  for (int32_t e : kEdges)
    for (int32_t d : {-1, 0, 1}) values.push_back((int32_t)((uint32_t)e + (uint32_t)d));
  std::vector<int32_t> a, b;
  for (int32_t x : values)
    for (int32_t y : values) a.push_back(x), b.push_back(y);
  ExpectLanes(a, b);
}

TEST(LanePrimitives, RandomAndSweeps) {
  std::mt19937_64 rng(1);
  constexpr int kCount = 1 << 22;
  std::vector<int32_t> a(kCount), b(kCount);
  for (int i = 0; i < kCount; ++i) {
    switch (i % 4) {
      case 0:  // both full range
        a[i] = (int32_t)(uint32_t)rng(), b[i] = (int32_t)(uint32_t)rng();
        break;
      case 1:  // a swept over the whole range against an edge value
        a[i] = (int32_t)((uint32_t)i * 4099u), b[i] = Edge(rng);
        break;
      case 2:  // magnitudes near half-word boundaries: low halves 0x7FFF..0x8001, 0xFFFF, 0
        a[i] = (int32_t)((uint32_t)rng() & 0xFFFF0000u) | (int32_t)(0x7FFF + rng() % 3);
        b[i] = (int32_t)(((uint32_t)rng() & 0xFFFF0000u) | (rng() % 2 ? 0xFFFFu : 0u));
        break;
      default:  // table-like factors: a non-negative word against anything
        a[i] = (int32_t)(uint32_t)rng(), b[i] = (int32_t)((uint32_t)rng() >> 1);
        break;
    }
  }
  ExpectLanes(a, b);
}

}  // namespace
