// Huffman decoding of AAC scale-factor differences and quantised spectral values.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "bit_reader.h"
#include "huffman_tables.h"

namespace kvaac {

// Decodes `count` quantised values of one band coded with spectral codebook
// 1..11 into out[0..count-1]. count must be a multiple of the codebook's
// dimension (4 for codebooks 1..4, 2 for 5..11). Returns 0, or -1 when a
// codeword starts with the reader past the end of its data, an escape of
// codebook 11 has a prefix of nine or more one-bits (magnitude >= 8192), the
// codebook has no code (0, 12 and above) or count is not a whole number of
// tuples. On failure out[] is partly written.
int32_t DecodeSpectralBand(BitReader* reader, int32_t codebook, int32_t count, int32_t* out);

// Decodes one scale-factor codeword: the symbol index 0..120 (the difference
// plus 60), or -1 when the reader is past the end of its data.
int32_t DecodeScaleFactorCodewordWalk(BitReader* reader);

// The same, inline where eight bytes remain at the position (which is then
// not past the end) and the codeword lies within the first
// kHuffmanOneStepBits bits: one lookup; otherwise DecodeScaleFactorCodewordWalk.
inline int32_t DecodeScaleFactorCodeword(BitReader* reader) {
  const int32_t p = reader->bytePos;
  if (p >= 0 && p <= reader->length - 8) {
    uint64_t w;
    std::memcpy(&w, reader->data + p, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    const uint32_t e = HuffmanScaleFactorOneStep[(w << reader->bitPos) >> (64 - kHuffmanOneStepBits)];
    if (e != 0) {
      SkipBits(reader, (int32_t)(e >> 8));
      return (int32_t)(e & 0xFF);
    }
  }
  return DecodeScaleFactorCodewordWalk(reader);
}

}  // namespace kvaac
