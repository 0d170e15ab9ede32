// Huffman decoding of scale-factor differences and spectral values.
//
// Codewords are found in the 2-bit-step node arrays of huffman_tables.h: the
// decoder looks at the codebook's peek width of bits at once, walks the array
// two bits per step and then skips once, by the codeword length plus, for the
// unsigned codebooks 3, 4 and 7..10, the sign bits, which come from the same
// look-ahead. Codebook 11 reads its sign bits and escapes after the codeword.
//
// A codeword whose decoding starts with the reader's byte position beyond the
// data length fails; bits beyond the data otherwise read as zero, so a
// truncated band ends in a failure rather than in a read outside the buffer.
//
// Where the band's bits are read through a local position (LocalBits), a
// tuple whose codeword and sign bits lie within the first kHuffmanOneStepBits
// bits of the look-ahead comes whole from the codebook's row of
// HuffmanOneStep; the others, and every tuple read through the BitReader
// itself, take the node-array walk.
//
// The band decoders read through a bit source: ReaderBits is the BitReader
// itself; LocalBits keeps a band's position in a local word, peeks with one
// 8-byte load where eight bytes remain (byte by byte, zeros beyond the data,
// near the end) and writes the position back into the reader whenever the
// band decoder returns, so that the reader ends exactly where the BitReader
// calls would have left it.
#include "huffman.h"

#include <bit>
#include <cstring>

#include "huffman_tables.h"

namespace kvaac {

namespace {

constexpr uint32_t kLeafMin = 1024;  // node entries from here on are leaves

// The walk's first four steps for every 8-bit prefix, by codebook: the entry
// the walk stops on within them (a leaf, or an incomplete-code entry), or, with
// kWalkGoesOn set, its state after the fourth step (s in bits 16..30, e in
// 0..15). Built once from the node arrays by the walk itself.
constexpr uint32_t kWalkGoesOn = 0x80000000u;

struct WalkStartTable {
  uint32_t entry[12][256];
};

WalkStartTable BuildWalkStart() {
  WalkStartTable t{};
  for (int32_t c = 0; c < 12; ++c) {
    const SpectralCodebook& cb = SpectralCodebookTable[c];
    if (cb.nodes == nullptr) continue;
    for (uint32_t prefix = 0; prefix < 256; ++prefix) {
      uint32_t bits = prefix << 24;
      uint32_t e = cb.nodes[bits >> 30];
      int32_t used = 2;
      uint32_t s = 0;
      while (e < kLeafMin && used < cb.peekWidth && used < 8) {
        bits <<= 2;
        s += e;
        e = cb.nodes[4 * s + (bits >> 30)];
        used += 2;
      }
      t.entry[c][prefix] = (e < kLeafMin && used < cb.peekWidth) ? kWalkGoesOn | (s << 16) | e : e;
    }
  }
  return t;
}

// SpectralCodebookTable and the node arrays are constant-initialised, so this
// may read them during dynamic initialisation.
const WalkStartTable kWalkStart = BuildWalkStart();

// The leaf for the `width` bits in `peek` (right-aligned); an entry below
// kLeafMin only if the array does not hold a complete code. The walk starts at
// nodes[top 2 bits] and adds each inner entry to the block index s; its first
// four steps come from the codebook's row of kWalkStart.
inline uint32_t FindLeaf(const uint16_t* nodes, const uint32_t* start, uint32_t peek, int32_t width) {
  uint32_t bits = peek << (32 - width);
  const uint32_t t = start[bits >> 24];
  if (!(t & kWalkGoesOn)) return t;
  uint32_t e = t & 0xFFFF;
  uint32_t s = (t >> 16) & 0x7FFF;
  int32_t used = 8;
  bits <<= 6;  // the walk has shifted past its first three steps
  while (e < kLeafMin && used < width) {
    bits <<= 2;
    s += e;
    e = nodes[4 * s + (bits >> 30)];
    used += 2;
  }
  return e;
}

// Value k of a one-step entry of a 4-tuple (kDim 4) or a pair (kDim 2).
template <int32_t kDim, int32_t k>
inline int32_t OneStepValue(uint32_t e) {
  if constexpr (kDim == 4) {
    return (int32_t)(e << (18 - 6 * k)) >> 26;
  } else {
    return (int32_t)(e << (16 - 16 * k)) >> 24;
  }
}

// Bit source over the reader itself.
class ReaderBits {
 public:
  explicit ReaderBits(BitReader* r) : r_(r) {}
  template <int32_t kDim>
  int32_t OneStepRun(const uint32_t*, int32_t n, int32_t, int32_t*) {
    return n;  // every tuple takes the walk
  }
  uint32_t Show(int32_t n) const { return ShowBits(r_, n); }
  void Skip(int32_t n) { SkipBits(r_, n); }
  bool PastEnd() const { return r_->bytePos > r_->length; }

 private:
  BitReader* r_;
};

// Bit source over a local copy of the reader's position. Used where the
// reader's skip clamp (consumed counts kept below 2^30) cannot engage during
// the band, so that every skip is a plain advance.
class LocalBits {
 public:
  explicit LocalBits(BitReader* r)
      : r_(r), data_(r->data), length_(r->length), pos_((int64_t)r->bytePos * 8 + r->bitPos), start_(pos_) {}
  ~LocalBits() {
    r_->bytePos = (int32_t)(pos_ >> 3);
    r_->bitPos = (int32_t)(pos_ & 7);
    r_->consumed += (int32_t)(pos_ - start_);
  }
  LocalBits(const LocalBits&) = delete;
  LocalBits& operator=(const LocalBits&) = delete;

  // The n (1..32) bits at the position, as ShowBits gives them.
  uint32_t Show(int32_t n) const {
    const int64_t p = pos_ >> 3;
    uint64_t w;
    if (p + 8 <= length_) {
      std::memcpy(&w, data_ + p, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    } else {
      w = 0;
      for (int64_t i = 0; i < 8; ++i) w = (w << 8) | (p + i < length_ ? data_[p + i] : 0u);
    }
    return (uint32_t)((w << (pos_ & 7)) >> (64 - n));
  }
  void Skip(int32_t n) { pos_ += n; }
  bool PastEnd() const { return (pos_ >> 3) > length_; }

  // Decodes tuples n, n + kDim, ... of a band of count values into out
  // while eight bytes of data remain at the position (which is then not past
  // the end) and the next kHuffmanOneStepBits bits hold the whole tuple
  // (row: the codebook's one-step entries); returns the first value not
  // decoded.
  template <int32_t kDim>
  int32_t OneStepRun(const uint32_t* row, int32_t n, int32_t count, int32_t* out) {
    int64_t pos = pos_;
    const int64_t limit = (length_ - 7) * 8;  // pos < limit: (pos >> 3) + 8 <= length
    if (n >= count || pos >= limit) return n;
    // The window holds the bits from pos on at its top, `held` of them from
    // the eight bytes last loaded.
    uint64_t window = Load(pos);
    int32_t held = 64 - (int32_t)(pos & 7);
    for (;;) {
      const uint32_t f = row[window >> (64 - kHuffmanOneStepBits)];
      if (f == 0) break;
      out[n] = OneStepValue<kDim, 0>(f);
      out[n + 1] = OneStepValue<kDim, 1>(f);
      if constexpr (kDim == 4) {
        out[n + 2] = OneStepValue<kDim, 2>(f);
        out[n + 3] = OneStepValue<kDim, 3>(f);
      }
      const int32_t used = (int32_t)(f & 31);
      pos += used;
      n += kDim;
      if (n >= count) break;
      window <<= used;
      held -= used;
      if (held < kHuffmanOneStepBits) {
        if (pos >= limit) break;
        window = Load(pos);
        held = 64 - (int32_t)(pos & 7);
      }
    }
    pos_ = pos;
    return n;
  }

  // Whether a band of count values can take this source: the most one value
  // can consume (codeword, sign and escape bits) times count keeps the
  // reader's consumed count below the skip clamp.
  static bool Fits(const BitReader* r, int32_t count) {
    constexpr int32_t kMaxConsumed = 0x3FFFFFFF;  // SkipBits' clamp
    constexpr int32_t kMostBitsPerValue = 64;
    return r->bytePos >= 0 && count <= (1 << 16) && r->consumed >= 0 &&
           r->consumed <= kMaxConsumed - kMostBitsPerValue * count;
  }

 private:
  // The 64 bits from bit position pos on, less its first pos & 7 bits at the
  // bottom; eight bytes of data must remain at the position.
  uint64_t Load(int64_t pos) const {
    uint64_t w;
    std::memcpy(&w, data_ + (pos >> 3), 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w << (pos & 7);
  }

  BitReader* r_;
  const uint8_t* data_;
  int64_t length_;
  int64_t pos_;
  const int64_t start_;
};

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
template <bool kUnsigned, class Bits>
int32_t DecodeQuads(Bits& r, const SpectralCodebook& cb, int32_t count, int32_t* out) {
  const int32_t width = cb.peekWidth;
  const uint16_t* nodes = cb.nodes;
  const uint32_t* start = kWalkStart.entry[&cb - SpectralCodebookTable];
  const uint32_t* row = HuffmanOneStep[&cb - SpectralCodebookTable - 1];
  for (int32_t n = 0; n < count; n += 4) {
    n = r.template OneStepRun<4>(row, n, count, out);
    if (n >= count) break;
    const uint32_t peek = r.Show(width);
    const uint32_t e = FindLeaf(nodes, start, peek, width);
    if (r.PastEnd() || e < kLeafMin) return -1;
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
    r.Skip(len);
  }
  return 0;
}

// Codebooks 5..10: pairs with M values per digit (signed: M = 2*LAV + 1).
template <bool kUnsigned, int32_t kM, class Bits>
int32_t DecodePairs(Bits& r, const SpectralCodebook& cb, int32_t count, int32_t* out) {
  constexpr int32_t kLav = kUnsigned ? kM - 1 : (kM - 1) / 2;
  const int32_t width = cb.peekWidth;
  const uint16_t* nodes = cb.nodes;
  const uint32_t* start = kWalkStart.entry[&cb - SpectralCodebookTable];
  const uint32_t* row = HuffmanOneStep[&cb - SpectralCodebookTable - 1];
  for (int32_t n = 0; n < count; n += 2) {
    n = r.template OneStepRun<2>(row, n, count, out);
    if (n >= count) break;
    const uint32_t peek = r.Show(width);
    const uint32_t e = FindLeaf(nodes, start, peek, width);
    if (r.PastEnd() || e < kLeafMin) return -1;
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
    r.Skip(len);
  }
  return 0;
}

// Escape of codebook 11: N one-bits, a zero bit, then N + 4 bits b; the
// magnitude is 2^(N+4) + b. N = 8 gives at most 8191; a ninth one-bit means a
// magnitude of 8192 or more, which the decoder rejects (-1) without reading on.
template <class Bits>
inline int32_t ReadEscape(Bits& r) {
  constexpr int32_t kPeek = 21;  // 8 ones, the zero, 12 bits
  const uint32_t p = r.Show(kPeek);
  const int32_t ones = std::countl_one(p << (32 - kPeek));
  if (ones > 8) return -1;
  const int32_t nb = ones + 4;
  const uint32_t b = (p >> (kPeek - (ones + 1) - nb)) & ((1u << nb) - 1);
  r.Skip(ones + 1 + nb);
  return (int32_t)((1u << nb) + b);
}

// Codebook 11: unsigned pairs of 0..16 (M = 17), 16 announcing an escape.
template <class Bits>
int32_t DecodeEscapePairs(Bits& r, const SpectralCodebook& cb, int32_t count, int32_t* out) {
  const int32_t width = cb.peekWidth;
  const uint16_t* nodes = cb.nodes;
  const uint32_t* start = kWalkStart.entry[&cb - SpectralCodebookTable];
  const uint32_t* row = HuffmanOneStep[10];
  for (int32_t n = 0; n < count; n += 2) {
    n = r.template OneStepRun<2>(row, n, count, out);
    if (n >= count) break;
    const uint32_t peek = r.Show(width);
    const uint32_t e = FindLeaf(nodes, start, peek, width);
    if (r.PastEnd() || e < kLeafMin) return -1;
    r.Skip((int32_t)(e >> 10));
    const int32_t i = (int32_t)(e & 1023);
    int32_t y = i / 17, z = i % 17;
    // Sign bits: y's first, each only for a non-zero value.
    int32_t used = 0;
    uint32_t signs = r.Show(2) << 30;
    const uint32_t negY = (signs >> 31) & (y != 0);
    signs <<= (y != 0);
    used += (y != 0);
    const uint32_t negZ = (signs >> 31) & (z != 0);
    used += (z != 0);
    r.Skip(used);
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

template <class Bits>
int32_t DecodeBand(Bits& bits, int32_t codebook, const SpectralCodebook& cb, int32_t count, int32_t* out) {
  switch (codebook) {
    case 1:
    case 2:
      return DecodeQuads<false>(bits, cb, count, out);
    case 3:
    case 4:
      return DecodeQuads<true>(bits, cb, count, out);
    case 5:
    case 6:
      return DecodePairs<false, 9>(bits, cb, count, out);
    case 7:
    case 8:
      return DecodePairs<true, 8>(bits, cb, count, out);
    case 9:
    case 10:
      return DecodePairs<true, 13>(bits, cb, count, out);
    default:
      return DecodeEscapePairs(bits, cb, count, out);
  }
}

}  // namespace

int32_t DecodeSpectralBand(BitReader* reader, int32_t codebook, int32_t count, int32_t* out) {
  // Codebook 12 is reserved and has no code: a band coded with it is rejected,
  // which fails the frame. 0 and 13..15 carry no spectral codewords either.
  if (codebook < 1 || codebook > 11 || count < 0) return -1;
  const SpectralCodebook& cb = SpectralCodebookTable[codebook];
  if (count % cb.dimension != 0) return -1;
  if (LocalBits::Fits(reader, count)) {
    LocalBits bits(reader);
    return DecodeBand(bits, codebook, cb, count, out);
  }
  ReaderBits bits(reader);
  return DecodeBand(bits, codebook, cb, count, out);
}

int32_t DecodeScaleFactorCodewordWalk(BitReader* reader) {
  const SpectralCodebook& cb = SpectralCodebookTable[0];
  ReaderBits r(reader);
  const uint32_t e = FindLeaf(cb.nodes, kWalkStart.entry[0], r.Show(cb.peekWidth), cb.peekWidth);
  if (r.PastEnd() || e < kLeafMin) return -1;
  r.Skip((int32_t)(e >> 10));
  return (int32_t)(e & 1023);
}

}  // namespace kvaac
