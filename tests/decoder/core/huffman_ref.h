// Reference copy of the Huffman decoder of spectral values and scale factors
// as first written: every codeword read through the BitReader functions. The
// decoder in core/huffman.cpp must reproduce it exactly, values, return codes
// and reader state (kernels_exact_test.cpp); keep this untouched.
#pragma once

#include <bit>
#include <cstdint>

#include "bit_reader.h"
#include "huffman_tables.h"

using namespace kvaac;

namespace huffman_ref {

namespace detail {

constexpr uint32_t kLeafMin = 1024;  // node entries from here on are leaves

// The leaf for the `width` bits in `peek` (right-aligned); an entry below
// kLeafMin only if the array does not hold a complete code.
inline uint32_t FindLeaf(const uint16_t* nodes, uint32_t peek, int32_t width) {
  uint32_t bits = peek << (32 - width);  // next two bits at the top
  uint32_t e = nodes[bits >> 30];
  int32_t used = 2;
  uint32_t s = 0;
  while (e < kLeafMin && used < width) {
    bits <<= 2;
    s += e;
    e = nodes[4 * s + (bits >> 30)];
    used += 2;
  }
  return e;
}

inline bool RefPastEnd(const BitReader* r) { return r->bytePos > r->length; }

// Applies the next sign bit (the top bit of `signs`, 1 = negative) to a non-zero
// magnitude and counts it; zero takes no sign bit.
inline int32_t ApplySign(int32_t v, uint32_t& signs, int32_t& len) {
  const uint32_t nz = v != 0;
  const int32_t neg = -(int32_t)((signs >> 31) & nz);
  signs <<= nz;
  len += (int32_t)nz;
  return (v ^ neg) - neg;
}

// The digits of a symbol index are taken with constant divisors, which compile
// to reciprocal multiplications; they are exact for every index of the codes.

// Codebooks 1..4: 4-tuples with M = 3 values per digit.
template <bool kUnsigned>
int32_t DecodeQuads(BitReader* r, const SpectralCodebook& cb, int32_t count, int32_t* out) {
  const int32_t width = cb.peekWidth;
  const uint16_t* nodes = cb.nodes;
  for (int32_t n = 0; n < count; n += 4) {
    const uint32_t peek = ShowBits(r, width);
    const uint32_t e = FindLeaf(nodes, peek, width);
    if (RefPastEnd(r) || e < kLeafMin) return -1;
    int32_t len = (int32_t)(e >> 10);
    const int32_t i = (int32_t)(e & 1023);
    int32_t w = i / 27, x = (i / 9) % 3, y = (i / 3) % 3, z = i % 3;
    if constexpr (kUnsigned) {
      uint32_t signs = peek << (32 - width + len);  // bit after the codeword at the top
      w = ApplySign(w, signs, len);
      x = ApplySign(x, signs, len);
      y = ApplySign(y, signs, len);
      z = ApplySign(z, signs, len);
    } else {
      w -= 1, x -= 1, y -= 1, z -= 1;
    }
    out[n] = w;
    out[n + 1] = x;
    out[n + 2] = y;
    out[n + 3] = z;
    SkipBits(r, len);
  }
  return 0;
}

// Codebooks 5..10: pairs with M values per digit (signed: M = 2*LAV + 1).
template <bool kUnsigned, int32_t kM>
int32_t DecodePairs(BitReader* r, const SpectralCodebook& cb, int32_t count, int32_t* out) {
  constexpr int32_t kLav = kUnsigned ? kM - 1 : (kM - 1) / 2;
  const int32_t width = cb.peekWidth;
  const uint16_t* nodes = cb.nodes;
  for (int32_t n = 0; n < count; n += 2) {
    const uint32_t peek = ShowBits(r, width);
    const uint32_t e = FindLeaf(nodes, peek, width);
    if (RefPastEnd(r) || e < kLeafMin) return -1;
    int32_t len = (int32_t)(e >> 10);
    const int32_t i = (int32_t)(e & 1023);
    int32_t y = i / kM, z = i % kM;
    if constexpr (kUnsigned) {
      uint32_t signs = peek << (32 - width + len);
      y = ApplySign(y, signs, len);
      z = ApplySign(z, signs, len);
    } else {
      y -= kLav, z -= kLav;
    }
    out[n] = y;
    out[n + 1] = z;
    SkipBits(r, len);
  }
  return 0;
}

// Escape of codebook 11: N one-bits, a zero bit, then N + 4 bits b; the
// magnitude is 2^(N+4) + b. N = 8 gives at most 8191; a ninth one-bit means a
// magnitude of 8192 or more, which the decoder rejects (-1) without reading on.
inline int32_t ReadEscape(BitReader* r) {
  constexpr int32_t kPeek = 21;  // 8 ones, the zero, 12 bits
  const uint32_t p = ShowBits(r, kPeek);
  const int32_t ones = std::countl_one(p << (32 - kPeek));
  if (ones > 8) return -1;
  const int32_t nb = ones + 4;
  const uint32_t b = (p >> (kPeek - (ones + 1) - nb)) & ((1u << nb) - 1);
  SkipBits(r, ones + 1 + nb);
  return (int32_t)((1u << nb) + b);
}

// Codebook 11: unsigned pairs of 0..16 (M = 17), 16 announcing an escape.
inline int32_t DecodeEscapePairs(BitReader* r, const SpectralCodebook& cb, int32_t count, int32_t* out) {
  const int32_t width = cb.peekWidth;
  const uint16_t* nodes = cb.nodes;
  for (int32_t n = 0; n < count; n += 2) {
    const uint32_t e = FindLeaf(nodes, ShowBits(r, width), width);
    if (RefPastEnd(r) || e < kLeafMin) return -1;
    SkipBits(r, (int32_t)(e >> 10));
    const int32_t i = (int32_t)(e & 1023);
    int32_t y = i / 17, z = i % 17;
    // Sign bits: y's first, each only for a non-zero value.
    int32_t used = 0;
    uint32_t signs = ShowBits(r, 2) << 30;
    const uint32_t negY = (signs >> 31) & (y != 0);
    signs <<= (y != 0);
    used += (y != 0);
    const uint32_t negZ = (signs >> 31) & (z != 0);
    used += (z != 0);
    SkipBits(r, used);
    // Escapes, y's completely before z's.
    if (y == 16) {
      y = ReadEscape(r);
      if (y < 0) return -1;
    }
    if (z == 16) {
      z = ReadEscape(r);
      if (z < 0) return -1;
    }
    out[n] = negY ? -y : y;
    out[n + 1] = negZ ? -z : z;
  }
  return 0;
}

}  // namespace detail
using namespace detail;

inline int32_t DecodeSpectralBand(BitReader* reader, int32_t codebook, int32_t count, int32_t* out) {
  // Codebook 12 is reserved and has no code: a band coded with it is rejected,
  // which fails the frame. 0 and 13..15 carry no spectral codewords either.
  if (codebook < 1 || codebook > 11 || count < 0) return -1;
  const SpectralCodebook& cb = SpectralCodebookTable[codebook];
  if (count % cb.dimension != 0) return -1;
  switch (codebook) {
    case 1:
    case 2:
      return DecodeQuads<false>(reader, cb, count, out);
    case 3:
    case 4:
      return DecodeQuads<true>(reader, cb, count, out);
    case 5:
    case 6:
      return DecodePairs<false, 9>(reader, cb, count, out);
    case 7:
    case 8:
      return DecodePairs<true, 8>(reader, cb, count, out);
    case 9:
    case 10:
      return DecodePairs<true, 13>(reader, cb, count, out);
    default:
      return DecodeEscapePairs(reader, cb, count, out);
  }
}

inline int32_t DecodeScaleFactorCodeword(BitReader* reader) {
  const SpectralCodebook& cb = SpectralCodebookTable[0];
  const uint32_t e = FindLeaf(cb.nodes, ShowBits(reader, cb.peekWidth), cb.peekWidth);
  if (RefPastEnd(reader) || e < kLeafMin) return -1;
  SkipBits(reader, (int32_t)(e >> 10));
  return (int32_t)(e & 1023);
}

}  // namespace huffman_ref
