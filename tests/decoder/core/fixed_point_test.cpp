// Fixed-point primitives: hand-checked edge values, then large random sweeps
// against a plain 64-bit reference written independently of the 16x16
// partial-product code in core/fixed_point.h, plus accuracy bounds against
// the true real-valued results.
#include "base_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <ios>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <vector>

using namespace kvaac;

namespace kvaac {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 4;  // sanitizer builds run fewer random cases
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test needs its own nested #if: a preprocessor without __has_feature cannot parse the
// call, even after a defined() check on the same line.
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif
#else
constexpr int kSlowdown = 1;
#endif
// Iterations per sweep: 2,000,000, or 500,000 when kSlowdown is 4.
constexpr int kCases = 2'000'000 / kSlowdown;

// ---------------------------------------------------------------------------
// Reference formulations in 64-bit arithmetic.
//
// A sign-magnitude 32x32 product that drops lo*lo and truncates each cross
// partial separately equals the sum of two full 64-bit products, each
// truncated on its own: A*(B with its low half cleared) and (A with its low
// half cleared)*lo(B). Note that ((A*B - lo*lo) >> 31) is NOT bit-exact: it
// truncates the two cross partials jointly and can be one larger.
namespace ref {

// The mask is 64 bits wide with its upper bits set, so a negative int64_t keeps its sign when its
// low half is cleared.
constexpr int64_t kHiMask = ~int64_t{0xFFFF};

// Keeps the low 32 bits, going through unsigned types so that an oversized value wraps modulo
// 2^32.
int32_t Wrap(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }
int32_t Clamp32(int64_t v) {
  return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}
// Widens before negating, so INT32_MIN gives 2^31 instead of overflowing.
int64_t Abs64(int32_t a) { return a < 0 ? -(int64_t)a : a; }

// Tries one more doubling for as long as clamping leaves the product unchanged. The limit of 31
// ends the loop for 0, which fits at any shift. -1 also reaches 31, because -2^31 is
// representable, while 1 stops at 30.
int32_t NormSigned32(int32_t a) {
  int n = 0;  // largest shift that keeps a * 2^n representable
  while (n < 31 && a * (int64_t{1} << (n + 1)) == Clamp32(a * (int64_t{1} << (n + 1)))) ++n;
  return n;
}

// For 0x7FFFFFFF squared the two partials are 0x7FFEFFFF and 0xFFFD, which add up to 0x7FFFFFFC;
// the exact product would give 0x7FFFFFFE.
int32_t MulQ31(int32_t a, int32_t b) {
  const int64_t A = Abs64(a), B = Abs64(b);
  const int64_t mag = ((A * (B & kHiMask)) >> 31) + (((A & kHiMask) * (B & 0xFFFF)) >> 31);
  // The sign goes on after truncation, so results round toward zero: -1 times 0x7FFFFFFF is 0,
  // where a floor would give -1.
  return Wrap(((a < 0) != (b < 0)) ? -mag : mag);
}

// Unlike MulQ31 this keeps the lo*lo partial, truncated on its own like the others. A shift of 24
// can leave more than 32 bits, and Wrap then keeps the low ones.
int32_t MulShr24(int32_t a, int32_t b) {
  const int64_t A = Abs64(a), B = Abs64(b);
  const int64_t mag = ((A * (B & kHiMask)) >> 24) + (((A & kHiMask) * (B & 0xFFFF)) >> 24) +
                      (((A & 0xFFFF) * (B & 0xFFFF)) >> 24);
  return Wrap(((a < 0) != (b < 0)) ? -mag : mag);
}

// A two's complement product: the shifts floor each partial, and bit 0 of a is masked off. For a =
// -1, b = 1 the upper partial is -65536 >> 15 = -2 and the lower one 0xFFFE >> 15 = 1, giving -1.
int32_t MulQ15x16(int32_t a, int32_t b) {
  const int64_t v = (int16_t)(uint16_t)(b & 0xFFFF);
  return Wrap(((((int64_t)a & kHiMask) * v) >> 15) + (((int64_t)(a & 0xFFFE) * v) >> 15));
}

// Drops lo*lo and truncates the two remaining partials separately. For 0xFFFFFFFF squared they are
// 0xFFFEFFFF and 0xFFFE, so the result is 0xFFFFFFFD, one below the true high word.
uint32_t MulHighU32(uint32_t a, uint32_t b) {
  const uint64_t A = a, B = b;
  return (uint32_t)(((A * (B & ~0xFFFFull)) >> 32) + (((A & ~0xFFFFull) * (B & 0xFFFF)) >> 32));
}

// The product stays below 2^48, so the shifted result fits in 32 bits without a clamp.
uint32_t MulU32x16(uint32_t a, uint32_t b) { return (uint32_t)(((uint64_t)a * (b & 0xFFFF)) >> 16); }

// Returns num / den as a 16-bit fraction, 1/2 being 0x8000. Equal operands would need 0x10000 and
// give 0xFFFF instead; a zero operand or num > den gives 0, which also keeps the division away
// from a zero den.
uint32_t DivU16(uint32_t num, uint32_t den) {
  num &= 0xFFFF;
  den &= 0xFFFF;
  if (num == 0 || den == 0 || num > den) return 0;
  if (num == den) return 0xFFFF;
  return (uint32_t)(((uint64_t)num << 16) / den);
}

// One Newton step on a reciprocal seed s, then a product with a. For a = 0x40000000, b =
// 0x80000000: s = 0xFFFE, e = 0x7FFF0000, f = 0x8000FFFF, r = 0x7FFFFFFD, the high product is
// 0x1FFFFFFF, and the shift by 2 gives 0x7FFFFFFC, slightly under the exact 0x80000000.
uint32_t DivU32Q32(uint32_t a, uint32_t b) {
  const uint64_t bh = b >> 16;
  // At bh = 0x7FFF the quotient would be 0x10000, one more than 16 bits hold, hence 0xFFFF. Below
  // that the seed is 0, which makes r and the whole result 0.
  const uint64_t s = bh < 0x7FFF ? 0 : bh == 0x7FFF ? 0xFFFF : (0x7FFFull << 16) / bh;
  const uint64_t e = (((uint64_t)b * s) >> 16) & 0xFFFFFFFFu;  // b * s / 2^16
  const uint64_t f = 0xFFFFFFFFu - e;
  const uint64_t r = ((f * s) >> 16) & 0xFFFFFFFFu;  // ~2^62 / b
  // The shift is done in 64 bits and then cut to 32, so a quotient too large for the word keeps
  // just its low bits.
  return (uint32_t)((uint64_t)MulHighU32(a, (uint32_t)r) << 2);
}

// Empty where the dividend or the refined reciprocal is -2^31, for which the
// sign-magnitude product is not defined.
std::optional<int32_t> DivQ31(int32_t a, int32_t b) {
  // The arithmetic shift keeps the sign, so a negative b falls into the h < 0x3FFF case and takes
  // the seed -1. For 0x20000000 / 0x40000000 the steps are s = 0x7FFE, e = 0x3FFF0000, g =
  // 0x3FFFFFFA, and the product 0x0FFFFFFE times 4 gives 0x3FFFFFF8.
  const int32_t h = b >> 16;
  // At h = 0x3FFF the quotient would be 0x8000, which MulQ15x16 would read as negative, so the
  // seed stops at 0x7FFF.
  const int32_t s = h < 0x3FFF ? -1 : h == 0x3FFF ? 0x7FFF : (0x3FFF << 15) / h;
  const int32_t e = MulQ15x16(b, s);
  // With a negative e the difference exceeds INT32_MAX, so it is formed in 64 bits and saturated.
  const int32_t g = MulQ15x16(Clamp32((int64_t)INT32_MAX - e), s);
  if (a == INT32_MIN || g == INT32_MIN) return std::nullopt;
  return Wrap((int64_t)MulQ31(a, g) * 4);
}

// Declared ahead because the two shifts call each other for counts of the opposite sign. The count
// is positive or zero after one handover, so the calls do not bounce back.
int32_t ShlSat32(int32_t a, int32_t n);
int32_t Shr32(int32_t a, int32_t n) {
  // Counts below -32 become 32 before the sign change, since -INT32_MIN would overflow; a left
  // shift by 32 already saturates any nonzero word.
  if (n < 0) return ShlSat32(a, n < -32 ? 32 : -n);
  // From 31 on just the sign is left, so capping at 40 changes no result and keeps the count below
  // the 64 bits of the type.
  return (int32_t)((int64_t)a >> (n > 40 ? 40 : n));
}
int32_t ShlSat32(int32_t a, int32_t n) {
  if (n <= 0) return Shr32(a, n < -32 ? 32 : -n);
  // The cap at 32 keeps the product in range: even INT32_MIN times 2^32 is -2^63, the lowest
  // int64_t.
  return Clamp32((int64_t)a * ((int64_t)1 << (n > 32 ? 32 : n)));
}
// Ties go upward: 5 by 1 gives 3 and -5 by 1 gives -2. For counts above 31 the rounded value of
// any 32-bit word is 0, so the early return agrees with the formula while avoiding oversized
// shifts.
int32_t ShrRound32(int32_t a, int32_t n) {
  if (n > 31) return 0;
  if (n <= 0) return Shr32(a, n);
  return (int32_t)(((int64_t)a + ((int64_t)1 << (n - 1))) >> n);  // floor(a / 2^n + 1/2)
}

uint32_t ShlSatU32(uint32_t a, int32_t n) {
  if (n <= 0) return (uint32_t)((uint64_t)a >> (n < -32 ? 32 : -n));
  // A 32-bit word shifted by 32 still fits in uint64_t, so the minimum sees the exact value and
  // saturates it.
  return (uint32_t)std::min<uint64_t>((uint64_t)a << (n > 32 ? 32 : n), 0xFFFFFFFFu);
}
uint32_t ShrU32(uint32_t a, int32_t n) {
  if (n < 0) return ShlSatU32(a, n < -32 ? 32 : -n);
  return (uint32_t)((uint64_t)a >> (n > 40 ? 40 : n));
}
// The half is added in 64 bits, so 0xFFFFFFFF by 31 gives 2 with no lost carry. Counts above 31
// return 0 by rule: at 32 plain rounding would turn 0xFFFFFFFF into 1. A count of 0 adds nothing,
// as n - 1 would be a negative shift.
uint32_t ShrRoundU32(uint32_t a, int32_t n) {
  if (n < 0) return ShlSatU32(a, n < -32 ? 32 : -n);
  if (n > 31) return 0;
  return (uint32_t)(((uint64_t)a + (n > 0 ? (uint64_t)1 << (n - 1) : 0)) >> n);
}

}  // namespace ref

// ---------------------------------------------------------------------------
// Operand generators: a mixture of uniform words and values where truncation,
// saturation and normalisation change behaviour.
class Operands {
 public:
  // The generator is reproducible, so a mismatch found with a given seed comes back on the next
  // run. The tests here each pass their own seed.
  explicit Operands(uint64_t seed) : rng_(seed) {}

  uint32_t U32() { return (uint32_t)rng_(); }
  // n must not be 0; callers whose bound could be 0 add 1 or check it first.
  uint64_t Below(uint64_t n) { return rng_() % n; }

  // Out of eight draws on average two are uniform words, one each lies near a power of two, near
  // zero and in the fixed list, and three have a random bit length. The selector has its own draw,
  // so it does not bias the bits of r.
  int32_t Edgy() {
    static constexpr int32_t kFixed[] = {
        INT32_MIN, INT32_MIN + 1, INT32_MIN + 2, INT32_MAX, INT32_MAX - 1, 0, 1, -1, 2, -2,
        0x3FFFFFFF, 0x40000000, -0x40000000, -0x40000001, 0x7FFF, 0x8000, -0x8000, -0x8001,
        0xFFFF, 0x10000, -0x10000, 0x7FFF0000, 0x3FFF0000, 0x00FFFFFF, 0x01000000};
    const uint64_t sel = rng_() % 8;
    const uint64_t r = rng_();
    switch (sel) {
      case 0:
      case 1:
        return (int32_t)(uint32_t)r;  // uniform
      case 2: {                       // +-2^k plus a small offset
        const int64_t p = (int64_t)1 << (r % 32);
        // The offset runs from -3 to 3. With 2^31 the sum can leave the int32_t range on either
        // side, hence the 64-bit arithmetic and the clamp.
        const int64_t v = ((r >> 8) & 1 ? -p : p) + (int64_t)((r >> 16) % 7) - 3;
        return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
      }
      case 3:
        return (int32_t)((r >> 8) % 1025) - 512;  // near zero
      case 4:
        return kFixed[r % std::size(kFixed)];
      default: {  // log-uniform magnitude, random sign
        const int k = (int)(r % 31);
        // Bit k is set and the bits below it are random, so mag lies in 2^k to 2^(k+1) - 1. With k
        // at most 30 it never exceeds INT32_MAX and can be negated.
        const int32_t mag = (int32_t)((1u << k) | ((uint32_t)(r >> 32) & ((1u << k) - 1)));
        return (r >> 6) & 1 ? -mag : mag;
      }
    }
  }
  // Signed operand without -2^31 (the sign-magnitude products leave it open).
  int32_t EdgyNoMin() {
    const int32_t v = Edgy();
    return v == INT32_MIN ? INT32_MIN + 1 : v;
  }
  uint32_t EdgyU() {
    // The last two cases push the signed edge values to the two ends of the unsigned range: the
    // complement turns small values into ones near 2^32, and the mask clears the top bit.
    switch (rng_() % 4) {
      case 0: return U32();
      case 1: return (uint32_t)Edgy();
      case 2: return ~(uint32_t)Edgy();  // near 2^32
      default: return (uint32_t)Edgy() & 0x7FFFFFFFu;
    }
  }
  // A quarter of the counts come from the list, a quarter are arbitrary 32-bit values, and half
  // lie in -40 to 40, where the shift functions change behaviour.
  int32_t Shift() {
    static constexpr int32_t kFixed[] = {INT32_MIN, INT32_MIN + 1, -1000, -40, -33, -32, -31, -1, 0,
                                         1, 30, 31, 32, 33, 40, 1000, INT32_MAX};
    const uint64_t r = rng_();
    switch (r % 4) {
      case 0: return kFixed[(r >> 8) % std::size(kFixed)];
      case 1: return (int32_t)(uint32_t)(r >> 32);
      default: return (int32_t)((r >> 8) % 81) - 40;
    }
  }

 private:
  std::mt19937_64 rng_;
};

// Collects mismatches of a sweep, reporting the first few with their operands.
class Checker {
 public:
  explicit Checker(const char* fn) : fn_(fn) {}
  // The total is checked when the object leaves scope, so a sweep fails the test even though
  // mismatches after the eighth print nothing of their own. The check is non-fatal and lets other
  // checkers report too.
  ~Checker() { EXPECT_EQ(failures_, 0) << fn_ << ": mismatches in the sweep"; }
  // Signed arguments convert to their 32-bit patterns, so signed and unsigned primitives share
  // this check and negative operands print as large hex numbers.
  void Check(uint32_t a, uint32_t b, uint32_t got, uint32_t want) {
    if (got == want) return;
    if (failures_++ < 8)
      ADD_FAILURE() << std::hex << fn_ << "(0x" << a << ", 0x" << b << ") = 0x" << got
                    << ", expected 0x" << want;
  }

 private:
  // The pointer is kept without a copy, so the name must outlive the checker; the tests pass
  // string literals.
  const char* fn_;
  int64_t failures_ = 0;
};

// ---------------------------------------------------------------------------
// Edge values. Operands and results are given as their 32-bit patterns.
struct EdgeCase {
  const char* fn;
  // 64-bit parameters let one table hold signed and unsigned operands; a lambda without captures
  // converts to this pointer type.
  uint32_t (*call)(int64_t, int64_t);
  // Just the low 32 bits of want are compared, so -5 and 0xFFFFFFFB state the same expectation.
  int64_t a, b, want;
};

// Expands to two initialisers, the name and the call. The int64_t operand narrows to the
// primitive's own parameter type there, and the second operand, 0 in the table, is ignored.
#define FN1(f) #f, [](int64_t a, int64_t) -> uint32_t { return (uint32_t)f(a); }
#define FN2(f) #f, [](int64_t a, int64_t b) -> uint32_t { return (uint32_t)f(a, b); }

const EdgeCase kEdgeCases[] = {
    {FN1(NormSigned32), 0, 0, 31},
    {FN1(NormSigned32), -1, 0, 31},
    {FN1(NormSigned32), 1, 0, 30},
    {FN1(NormSigned32), -2, 0, 30},
    {FN1(NormSigned32), 0x40000000, 0, 0},
    {FN1(NormSigned32), 0x3FFFFFFF, 0, 1},
    {FN1(NormSigned32), -0x40000000, 0, 1},
    {FN1(NormSigned32), -0x40000001, 0, 0},
    {FN1(NormSigned32), INT32_MAX, 0, 0},
    {FN1(NormSigned32), INT32_MIN, 0, 0},
    {FN1(CountLeadingZeros32), 0, 0, 32},
    {FN1(CountLeadingZeros32), 1, 0, 31},
    {FN1(CountLeadingZeros32), 0x7FFFFFFF, 0, 1},
    {FN1(CountLeadingZeros32), 0x80000000, 0, 0},
    {FN1(CountLeadingZeros32), 0xFFFFFFFF, 0, 0},
    {FN2(MulQ31), -1, 0x7FFFFFFF, 0},
    {FN2(MulQ31), 0x40000000, 0x40000000, 0x20000000},
    {FN2(MulQ31), 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFC},
    {FN2(MulQ31), -0x7FFFFFFF, 0x7FFFFFFF, -0x7FFFFFFC},
    {FN2(MulQ31), -0x40000000, 0x40000000, -0x20000000},
    {FN2(MulQ31), -0x40000000, -0x40000000, 0x20000000},
    {FN2(MulShr24), 0x1000000, 5, 5},
    {FN2(MulShr24), -0x1000000, 5, -5},
    {FN2(MulShr24), 0x1000000, 0x1000000, 0x1000000},
    {FN2(MulShr24), -1, 0xFFFFFF, 0},
    {FN2(MulQ15x16), 0x40000000, 0x4000, 0x20000000},
    {FN2(MulQ15x16), 1, 0x7FFF, 0},           // bit 0 of a takes no part
    {FN2(MulQ15x16), -1, 1, -1},              // two's complement: floor, not toward zero
    {FN2(MulQ15x16), 0x10000, 0x18000, -0x10000},  // only the low 16 bits of b, signed
    {FN2(MulHighU32), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFD},  // true value 0xFFFFFFFE
    {FN2(MulHighU32), 0x80000000, 0x80000000, 0x40000000},
    {FN2(MulU32x16), 0xFFFFFFFF, 0x1FFFF, 0xFFFEFFFF},
    {FN2(MulU32x16), 0x12345678, 0x10000, 0},
    {FN2(AddSat32), 0x7FFFFFFF, 1, 0x7FFFFFFF},
    {FN2(AddSat32), INT32_MIN, -1, INT32_MIN},
    {FN2(AddSat32), INT32_MIN, 0x7FFFFFFF, -1},
    {FN2(SubSat32), INT32_MIN, 1, INT32_MIN},
    {FN2(SubSat32), 0, INT32_MIN, 0x7FFFFFFF},
    {FN2(SubSat32), -1, INT32_MIN, 0x7FFFFFFF},
    {FN2(SubSat32), 0x7FFFFFFF, -1, 0x7FFFFFFF},
    {FN2(AddSatU32), 0xFFFFFFFF, 1, 0xFFFFFFFF},
    {FN2(AddSatU32), 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF},
    {FN2(AddSatU32), 0x80000000, 0x80000000, 0xFFFFFFFF},
    {FN1(SqrtQ31), 0x40000000, 0, 0x5A820000},
    {FN1(SqrtQ31), 0x20000000, 0, 0x40000000},
    {FN1(SqrtQ31), 0x10000000, 0, 0x2D410000},
    {FN1(SqrtQ31), 0x7FFFFFFF, 0, 0x7FFEFE00},
    {FN1(SqrtQ31), 1, 0, 0xB504},
    {FN1(SqrtQ31), 0, 0, 0},
    {FN1(SqrtQ31), -1, 0, 0},
    {FN1(SqrtQ31), INT32_MIN, 0, 0},
    {FN2(DivU16), 1, 2, 0x8000},
    {FN2(DivU16), 1, 3, 0x5555},
    {FN2(DivU16), 2, 2, 0xFFFF},
    {FN2(DivU16), 3, 2, 0},
    {FN2(DivU16), 0, 2, 0},
    {FN2(DivU16), 1, 0xFFFF, 1},
    {FN2(DivU16), 0xFFFE, 0xFFFF, 0xFFFE},
    {FN2(DivU16), 0x10001, 0x20002, 0x8000},  // low 16 bits only
    {FN2(DivU16), 1, 0x10000, 0},             // den is 0 in its low 16 bits
    {FN2(DivQ31), 0x20000000, 0x40000000, 0x3FFFFFF8},
    {FN2(DivQ31), -0x20000000, 0x40000000, -0x3FFFFFF8},
    {FN2(DivQ31), 0, 0x40000000, 0},
    {FN2(DivU32Q32), 0x40000000, 0x80000000, 0x7FFFFFFC},
    {FN2(DivU32Q32), 0x40000000, 0x7FFEFFFF, 0},
    {FN2(DivU32Q32), 0x7FFEFFFE, 0x7FFEFFFF, 0},
    {FN2(DivU32Q32), 0, 0xFFFFFFFF, 0},
    {FN2(ShlSat32), 0x40000000, 1, 0x7FFFFFFF},
    {FN2(ShlSat32), -0x40000000, 1, INT32_MIN},  // exact, no saturation
    {FN2(ShlSat32), -0x40000001, 1, INT32_MIN},  // saturated
    {FN2(ShlSat32), 1, 30, 0x40000000},
    {FN2(ShlSat32), 1, 31, 0x7FFFFFFF},
    {FN2(ShlSat32), -1, 31, INT32_MIN},
    {FN2(ShlSat32), 0, INT32_MAX, 0},
    {FN2(ShlSat32), -5, INT32_MIN, -1},
    {FN2(ShlSat32), 5, INT32_MIN, 0},
    {FN2(Shr32), -1, 40, -1},
    {FN2(Shr32), 5, 31, 0},
    {FN2(Shr32), INT32_MIN, 31, -1},
    {FN2(Shr32), 0x12345678, -1, 0x2468ACF0},
    {FN2(Shr32), 1, INT32_MIN, 0x7FFFFFFF},
    {FN2(ShrRound32), 5, 1, 3},
    {FN2(ShrRound32), -5, 1, -2},
    {FN2(ShrRound32), -5, 32, 0},
    {FN2(ShrRound32), -5, 0, -5},
    {FN2(ShrRound32), INT32_MAX, 31, 1},
    {FN2(ShrRound32), INT32_MIN, 31, -1},
    {FN2(ShrRound32), 3, -2, 12},
    {FN2(ShlSatU32), 0x80000000, 1, 0xFFFFFFFF},
    {FN2(ShlSatU32), 0x40000000, 1, 0x80000000},
    {FN2(ShlSatU32), 1, 31, 0x80000000},
    {FN2(ShlSatU32), 1, 32, 0xFFFFFFFF},
    {FN2(ShlSatU32), 0, INT32_MAX, 0},
    {FN2(ShlSatU32), 0xFFFFFFFF, -31, 1},
    {FN2(ShlSatU32), 0xFFFFFFFF, -32, 0},
    {FN2(ShlSatU32), 0xFFFFFFFF, INT32_MIN, 0},
    {FN2(ShrU32), 0xFFFFFFFF, 32, 0},
    {FN2(ShrU32), 0xFFFFFFFF, 31, 1},
    {FN2(ShrU32), 1, INT32_MIN, 0xFFFFFFFF},
    {FN2(ShrRoundU32), 5, 1, 3},
    {FN2(ShrRoundU32), 0xFFFFFFFF, 31, 2},
    {FN2(ShrRoundU32), 0xFFFFFFFF, 32, 0},
    {FN2(ShrRoundU32), 1, -31, 0x80000000},
};

#undef FN1
#undef FN2

// EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
TEST(FixedPointTest, EdgeValues) {
  for (const EdgeCase& c : kEdgeCases) {
    EXPECT_EQ(c.call(c.a, c.b), (uint32_t)c.want)
        << std::hex << c.fn << "(0x" << (uint32_t)c.a << ", 0x" << (uint32_t)c.b << ")";
  }
}

TEST(FixedPointTest, EdgeIdentitiesOverAnyOperand) {
  Operands g(1);
  // Gathers results that have no expected value; recording it at the end keeps those calls from
  // being optimised away.
  int32_t sink = 0;
  for (int i = 0; i < 10000; ++i) {
    const int32_t x = g.Edgy();
    const uint32_t u = g.EdgyU();
    EXPECT_EQ(ShlSat32(x, -40), Shr32(x, 32)) << x;
    EXPECT_EQ(Shr32(x, 32), x < 0 ? -1 : 0) << x;
    EXPECT_EQ(ShrU32(u, 32), 0u) << u;
    EXPECT_EQ(DivU16(u, 0), 0u) << u;
    EXPECT_EQ(DivU16(u, 0x10000), 0u) << u;
    EXPECT_EQ(DivU32Q32(u, 0x7FFEFFFF), 0u) << u;
    // The mask clears bits 31 and 16, so the upper half of the divisor is at most 0x7FFE and the
    // seed is 0 whatever u holds.
    EXPECT_EQ(DivU32Q32(u, u & 0x7FFEFFFF), 0u) << u;
    // -2^31 has no magnitude: any result will do, but no undefined behaviour
    // (checked by the sanitizer build).
    sink ^= MulQ31(INT32_MIN, x) ^ MulQ31(x, INT32_MIN) ^ MulShr24(INT32_MIN, x) ^ MulShr24(x, INT32_MIN);
  }
  ::testing::Test::RecordProperty("sink", sink);
}

// Entry k holds sqrt((k + 16) / 64) in Q15. An input of 0.5 is entry 16, since 32 / 64 = 0.5, and
// 23170 is 0x5A82, the upper half of the SqrtQ31 result 0x5A820000 expected for 0x40000000.
TEST(FixedPointTest, SqrtInterpTableEntries) {
  EXPECT_EQ(SqrtInterpTable[0], 16384);
  EXPECT_EQ(SqrtInterpTable[1], 16888);
  EXPECT_EQ(SqrtInterpTable[2], 17378);
  EXPECT_EQ(SqrtInterpTable[3], 17854);
  EXPECT_EQ(SqrtInterpTable[16], 23170);
  EXPECT_EQ(SqrtInterpTable[46], 32252);
  EXPECT_EQ(SqrtInterpTable[47], 32511);
  EXPECT_EQ(SqrtInterpTable[48], 32767);
  // Stops before entry 48, where the formula gives 32768 but the table holds 32767.
  for (int k = 0; k < 48; ++k)
    EXPECT_EQ(SqrtInterpTable[k], std::lround(32768.0 * std::sqrt((k + 16) / 64.0))) << k;
}

// ---------------------------------------------------------------------------
// Random sweeps against the reference.

TEST(FixedPointTest, NormAndLeadingZerosSweep) {
  Operands g(2);
  Checker norm("NormSigned32"), clz("CountLeadingZeros32");
  for (int i = 0; i < kCases; ++i) {
    const int32_t a = g.Edgy();
    norm.Check(a, 0, NormSigned32(a), ref::NormSigned32(a));
    const uint32_t u = g.EdgyU();
    // std::countl_zero is defined for 0, where it returns 32, so no operand needs to be left out.
    clz.Check(u, 0, CountLeadingZeros32(u), std::countl_zero(u));
  }
}

TEST(FixedPointTest, SignMagnitudeProductsSweep) {
  Operands g(3);
  Checker q31("MulQ31"), s24("MulShr24");
  int64_t out_of_bound = 0;
  for (int i = 0; i < kCases; ++i) {
    const int32_t a = g.EdgyNoMin(), b = g.EdgyNoMin();
    const int32_t got = MulQ31(a, b);
    q31.Check(a, b, got, ref::MulQ31(a, b));
    s24.Check(a, b, MulShr24(a, b), ref::MulShr24(a, b));
    // Against the true product: the magnitude is truncated, and dropping
    // lo*lo plus the two separately truncated cross partials lose less than 4.
    const int64_t exact = (ref::Abs64(a) * ref::Abs64(b)) >> 31;
    // Widened before the sign change, so that no 32-bit result can overflow.
    const int64_t mag = got < 0 ? -(int64_t)got : got;
    // Checks size and sign together. The sign is skipped for a zero result, since a small negative
    // product truncates to 0.
    if (mag > exact || mag < exact - 3 || (mag != 0 && (got < 0) != ((a < 0) != (b < 0))))
      ++out_of_bound;
  }
  EXPECT_EQ(out_of_bound, 0);
}

TEST(FixedPointTest, TwoComplementAndUnsignedProductsSweep) {
  Operands g(4);
  Checker q15("MulQ15x16"), hu("MulHighU32"), u16("MulU32x16");
  for (int i = 0; i < kCases; ++i) {
    // INT32_MIN stays in here, because this product takes no magnitude of its operands.
    const int32_t a = g.Edgy(), b = g.Edgy();
    q15.Check(a, b, MulQ15x16(a, b), ref::MulQ15x16(a, b));
    const uint32_t ua = g.EdgyU(), ub = g.EdgyU();
    hu.Check(ua, ub, MulHighU32(ua, ub), ref::MulHighU32(ua, ub));
    u16.Check(ua, ub, MulU32x16(ua, ub), ref::MulU32x16(ua, ub));
  }
}

TEST(FixedPointTest, SaturatingAddSubSweep) {
  Operands g(5);
  Checker add("AddSat32"), sub("SubSat32"), addu("AddSatU32");
  for (int i = 0; i < kCases; ++i) {
    const int32_t a = g.Edgy(), b = g.Edgy();
    // The 64-bit sum of two 32-bit words is exact, so clamping it gives the saturated result
    // directly.
    add.Check(a, b, AddSat32(a, b), ref::Clamp32((int64_t)a + b));
    sub.Check(a, b, SubSat32(a, b), ref::Clamp32((int64_t)a - b));
    const uint32_t ua = g.EdgyU(), ub = g.EdgyU();
    addu.Check(ua, ub, AddSatU32(ua, ub),
               (uint32_t)std::min<uint64_t>((uint64_t)ua + ub, 0xFFFFFFFFu));
  }
}

TEST(FixedPointTest, DivU16Sweep) {
  Operands g(6);
  Checker div("DivU16");
  for (int i = 0; i < kCases; ++i) {
    uint32_t num = g.EdgyU(), den = g.EdgyU();
    // Independent operands often have num > den and just return 0, so odd rounds draw the low half
    // of num from 0 up to and including that of den. The random upper half must have no effect.
    if (i % 2) num = (uint32_t)g.Below((den & 0xFFFF) + 1) | (g.U32() & 0xFFFF0000u);
    div.Check(num, den, DivU16(num, den), ref::DivU16(num, den));
  }
}

// Divisors for the Newton-step divisions: many in the stated domain, with a
// bias toward the ends of each seed interval (the seed depends on hi(b) only).
uint32_t DivisorNear(Operands& g, uint32_t lowest, uint32_t highest) {
  // A quarter of the divisors are unrestricted and may fall outside the range, a quarter sit
  // within three values of either end of a seed interval, and half are uniform between lowest and
  // highest.
  switch (g.Below(4)) {
    case 0: return g.EdgyU();
    case 1: {
      const uint32_t h = (uint32_t)(lowest >> 16) + (uint32_t)g.Below((highest >> 16) - (lowest >> 16) + 1);
      return (h << 16) | (g.Below(2) ? 0xFFFFu - (uint32_t)g.Below(3) : (uint32_t)g.Below(3));
    }
    // The width is computed in 64 bits, since the + 1 would wrap to 0 for a range covering all
    // 32-bit words.
    default: return lowest + (uint32_t)g.Below((uint64_t)highest - lowest + 1);
  }
}

TEST(FixedPointTest, DivU32Q32Sweep) {
  Operands g(7);
  Checker div("DivU32Q32");
  int64_t out_of_bound = 0;
  for (int i = 0; i < kCases; ++i) {
    const uint32_t b = DivisorNear(g, 0x7FFF0000u, 0xFFFFFFFFu);
    uint32_t a = g.EdgyU();
    // One odd round in two takes any dividend below b, the other one of the last eight below it.
    // The minimum with b keeps the subtraction from wrapping for small divisors.
    if (i % 2 && b != 0) a = i % 4 == 1 ? (uint32_t)g.Below(b) : b - 1 - (uint32_t)g.Below(std::min(b, 8u));
    const uint32_t got = DivU32Q32(a, b);
    div.Check(a, b, got, ref::DivU32Q32(a, b));
    // The error bound is tested where the seed is nonzero and the quotient is below 1; other
    // operands just have to match the reference bit for bit.
    if (b >= 0x7FFF0000u && a < b) {
      // One Newton step from a 16-bit seed, everything truncated: never above
      // the true quotient and within 40 units of 2^-32 below it.
      const int64_t exact = (int64_t)((((uint64_t)a) << 32) / b);
      if ((int64_t)got > exact || (int64_t)got < exact - 40) ++out_of_bound;
    }
  }
  EXPECT_EQ(out_of_bound, 0);
}

TEST(FixedPointTest, DivQ31Sweep) {
  Operands g(8);
  Checker div("DivQ31");
  int64_t out_of_bound = 0, asymmetric = 0;
  for (int i = 0; i < kCases; ++i) {
    int32_t b = (int32_t)DivisorNear(g, 0x3FFF0000u, 0x7FFFFFFFu);
    // One round in eight takes a divisor of any sign, zero included. These rounds are even, so the
    // dividend stays independent of it.
    if (i % 8 == 0) b = g.Edgy();
    int32_t a = g.Edgy();
    if (i % 2 && b > 0) {
      const int64_t mag = i % 4 == 1 ? (int64_t)g.Below((uint64_t)b) : b - 1 - (int64_t)g.Below(8);
      // For b below 8 the magnitude can come out negative, so it is raised to 0 before the sign is
      // chosen.
      a = (int32_t)(g.Below(2) ? -std::max<int64_t>(mag, 0) : std::max<int64_t>(mag, 0));
    }
    const int32_t got = DivQ31(a, b);
    // An empty reference result skips the comparison, but DivQ31 itself has still been called.
    if (const std::optional<int32_t> want = ref::DivQ31(a, b)) div.Check(a, b, got, *want);
    // |a| < b also rules out INT32_MIN, so -a below cannot overflow.
    if (b >= 0x3FFF0000 && ref::Abs64(a) < b) {
      // Sign-magnitude final product: odd in a, and within 64 units of 2^-31
      // of the true quotient.
      const int64_t exact = (int64_t)a * (int64_t{1} << 31) / b;
      if (std::abs((int64_t)got - exact) > 64) ++out_of_bound;
      if ((int64_t)DivQ31(-a, b) != -(int64_t)got) ++asymmetric;
    }
  }
  EXPECT_EQ(out_of_bound, 0);
  EXPECT_EQ(asymmetric, 0);
}

// The seed is the least accurate at the top of each hi(b) interval; scan all
// of them with the largest dividends.
TEST(FixedPointTest, DividersAtEverySeedInterval) {
  Checker u32("DivU32Q32"), q31("DivQ31");
  int64_t out_of_bound = 0;
  for (uint32_t h = 0x7FFF; h <= 0xFFFF; ++h) {
    for (uint32_t l : {0x0000u, 0x0001u, 0x8000u, 0xFFFFu}) {
      const uint32_t b = (h << 16) | l;
      // b is at least 0x7FFF0000 here, so none of these subtractions wraps and each dividend stays
      // below b.
      for (uint32_t a : {b - 1, b - 2, b / 2, b - 0x10000}) {
        const uint32_t got = DivU32Q32(a, b);
        u32.Check(a, b, got, ref::DivU32Q32(a, b));
        const int64_t exact = (int64_t)((((uint64_t)a) << 32) / b);
        if ((int64_t)got > exact || (int64_t)got < exact - 40) ++out_of_bound;
      }
    }
  }
  for (int32_t h = 0x3FFF; h <= 0x7FFF; ++h) {
    for (int32_t l : {0x0000, 0x0001, 0x8000, 0xFFFF}) {
      const int32_t b = (h << 16) | l;
      for (int32_t a : {b - 1, 1 - b, b - 2, b / 2, b - 0x10000, -(b / 3)}) {
        const int32_t got = DivQ31(a, b);
        // value() throws if the reference has no result, so an undefined pair would fail the test
        // instead of passing unnoticed.
        q31.Check(a, b, got, ref::DivQ31(a, b).value());
        const int64_t exact = (int64_t)a * (int64_t{1} << 31) / b;
        if (std::abs((int64_t)got - exact) > 64) ++out_of_bound;
      }
    }
  }
  EXPECT_EQ(out_of_bound, 0);
}

TEST(FixedPointTest, SignedShiftsSweep) {
  Operands g(9);
  Checker shl("ShlSat32"), shr("Shr32"), rnd("ShrRound32");
  for (int i = 0; i < kCases; ++i) {
    const int32_t a = g.Edgy(), n = g.Shift();
    // The count goes in as the second operand, so a mismatch shows -1 as 0xffffffff.
    shl.Check(a, n, ShlSat32(a, n), ref::ShlSat32(a, n));
    shr.Check(a, n, Shr32(a, n), ref::Shr32(a, n));
    rnd.Check(a, n, ShrRound32(a, n), ref::ShrRound32(a, n));
  }
}

TEST(FixedPointTest, UnsignedShiftsSweep) {
  Operands g(10);
  Checker shl("ShlSatU32"), shr("ShrU32"), rnd("ShrRoundU32");
  for (int i = 0; i < kCases; ++i) {
    const uint32_t a = g.EdgyU();
    const int32_t n = g.Shift();
    shl.Check(a, n, ShlSatU32(a, n), ref::ShlSatU32(a, n));
    shr.Check(a, n, ShrU32(a, n), ref::ShrU32(a, n));
    rnd.Check(a, n, ShrRoundU32(a, n), ref::ShrRoundU32(a, n));
  }
}

// ---------------------------------------------------------------------------
// Square root: linear interpolation of sqrt on a 1/64 grid over [1/4, 1),
// whose chord error is at most 2^-13 relative at 1/4, plus the Q15 rounding
// of the table entries and the final truncation.
bool SqrtAccurate(int32_t a, int32_t got) {
  // For a / 2^31 the root scaled back by 2^31 is sqrt(a * 2^31). At a = 0x40000000 that is about
  // 1518500250, against 0x5A820000 = 1518469120: some 31000 off, with about 243000 allowed. The
  // extra 1.0 covers truncation of small results.
  const double exact = std::sqrt((double)a * 2147483648.0);
  return std::fabs(got - exact) <= 1.6e-4 * exact + 1.0;
}

TEST(FixedPointTest, SqrtQ31AccurateAndMonotonic) {
  // Dense over every octave (step about 2^-14 relative, and every value
  // below 2^14), then every value across the e = 2 -> 0 normalisation step.
  std::vector<int32_t> points;
  // The counter is 64 bits wide so that it can step past INT32_MAX and end the loop. That last
  // value may be stepped over, so it is added afterwards; a duplicate would do no harm, as equal
  // results are not counted as decreasing.
  for (int64_t a = 1; a <= INT32_MAX; a += 1 + (a >> 14)) points.push_back((int32_t)a);
  points.push_back(INT32_MAX);
  int64_t inaccurate = 0, decreasing = 0;
  int32_t prev = 0;
  for (int32_t a : points) {
    const int32_t got = SqrtQ31(a);
    if (!SqrtAccurate(a, got)) ++inaccurate;
    if (got < prev) ++decreasing;
    prev = got;
  }
  // prev still holds the root of INT32_MAX, so it restarts just before this window; otherwise the
  // first value would count as a decrease.
  prev = SqrtQ31((1 << 29) - (1 << 20) / kSlowdown - 1);
  for (int32_t a = (1 << 29) - (1 << 20) / kSlowdown; a < (1 << 29) + (1 << 20) / kSlowdown; ++a) {
    const int32_t got = SqrtQ31(a);
    if (!SqrtAccurate(a, got)) ++inaccurate;
    if (got < prev) ++decreasing;
    prev = got;
  }
  // Every power-of-two boundary, where the normalisation shift changes.
  for (int k = 1; k < 31; ++k) {
    // The lower limit of 1 keeps a positive for small k; at k = 30 the largest a + 1 is 2^30 + 3,
    // well inside int32_t.
    for (int32_t a = std::max((1 << k) - 3, 1); a < (1 << k) + 3; ++a) {
      if (SqrtQ31(a + 1) < SqrtQ31(a)) ++decreasing;
      if (!SqrtAccurate(a, SqrtQ31(a))) ++inaccurate;
    }
  }
  EXPECT_EQ(inaccurate, 0);
  EXPECT_EQ(decreasing, 0);

  Operands g(11);
  // Reset so that the random sweep is judged apart from the points above.
  inaccurate = 0;
  for (int i = 0; i < kCases; ++i) {
    const int32_t a = g.Edgy();
    const int32_t got = SqrtQ31(a);
    // Zero and negative operands must give exactly 0, which also keeps them out of the reference's
    // square root.
    if (a <= 0 ? got != 0 : !SqrtAccurate(a, got)) ++inaccurate;
  }
  EXPECT_EQ(inaccurate, 0);
}

}  // namespace
}  // namespace kvaac
