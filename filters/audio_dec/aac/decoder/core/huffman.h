// Huffman decoding of AAC scale-factor differences and quantised spectral values.
#pragma once

#include <cstdint>

#include "bit_reader.h"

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
int32_t DecodeScaleFactorCodeword(BitReader* reader);

}  // namespace kvaac
