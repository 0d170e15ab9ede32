// Huffman codebooks of AAC: the scale-factor codebook (0) and the spectral
// codebooks 1..11, as 2-bit-step node arrays (generated: huffman_tables.cpp).
//
// Node array entries are unsigned 16-bit:
//   - entry >= 1024 is a leaf: bits 15..10 the codeword length, bits 9..0 the
//     symbol index (the standard's codebook index);
//   - a smaller entry is an inner node: its value is added to the running block
//     index s (starting at 0) and the walk continues at entry 4*s + next 2 bits.
// The walk starts at nodes[top 2 bits]. A codeword of odd length ends one bit
// into its last step; its leaf fills both entries that bit can select, so the
// decoder skips the leaf's length, not the bits it looked at.
#pragma once

#include <cstdint>

namespace kvaac {

struct SpectralCodebook {
  uint8_t isUnsigned;         // 1: magnitudes, one sign bit per non-zero value
  uint8_t dimension;          // 4 (4-tuples) or 2 (pairs); 1 for scale factors
  uint8_t lav;                // largest absolute value (16 = escape in codebook 11)
  uint8_t maxCodewordLength;  // longest codeword in bits
  uint8_t peekWidth;          // bits looked at per codeword (codeword plus signs taken with it)
  uint16_t nodeCount;         // entries in nodes
  const uint16_t* nodes;      // node array; nullptr for the reserved codebook 12
};

// Indexed by codebook: 0 scale factors (index - 60 is the difference),
// 1..11 spectral codebooks, 12 reserved (no code).
extern const SpectralCodebook SpectralCodebookTable[13];

// One-step decoding of the spectral codebooks: HuffmanOneStep[codebook - 1]
// indexed by the next kHuffmanOneStepBits bits gives the whole tuple where its
// codeword and sign bits lie within them: bits 0..4 the bits it takes, the
// values as two's complement numbers, of a 4-tuple (codebooks 1..4) value k in
// bits 8 + 6k .. 13 + 6k, of a pair (5..11) value k in bits 8 + 16k .. 15 + 16k.
// 0: the tuple needs more bits, or codebook 11 announces an escape; decode it
// by the node array.
constexpr int32_t kHuffmanOneStepBits = 10;
extern const uint32_t HuffmanOneStep[11][1 << kHuffmanOneStepBits];

// The same for the scale-factor codebook: the codeword length times 256 plus
// the symbol index where the codeword lies within the kHuffmanOneStepBits
// bits, else 0.
extern const uint16_t HuffmanScaleFactorOneStep[1 << kHuffmanOneStepBits];

// Node arrays by codebook number.
extern const uint16_t HuffmanNodesCb0[];
extern const uint16_t HuffmanNodesCb1[];
extern const uint16_t HuffmanNodesCb2[];
extern const uint16_t HuffmanNodesCb3[];
extern const uint16_t HuffmanNodesCb4[];
extern const uint16_t HuffmanNodesCb5[];
extern const uint16_t HuffmanNodesCb6[];
extern const uint16_t HuffmanNodesCb7[];
extern const uint16_t HuffmanNodesCb8[];
extern const uint16_t HuffmanNodesCb9[];
extern const uint16_t HuffmanNodesCb10[];
extern const uint16_t HuffmanNodesCb11[];

}  // namespace kvaac
