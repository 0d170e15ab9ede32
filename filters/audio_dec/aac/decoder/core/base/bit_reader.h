// MSB-first bit reader over a caller's buffer.
//
// The reader holds no cache word: each read fetches the one to five bytes the
// field spans straight from the buffer, so a reader is cheap to attach and can
// be copied by value to save and restore a position. Bytes at or beyond
// `length` read as zero and are never fetched; a reader that has run past its
// end is recognisable by BitsLeft() < 0 (or bytePos > length).
#pragma once

#include <cstdint>

namespace kvaac {

// Packed to 4-byte alignment so that the record keeps its 28-byte region in
// the instance block on 64-bit builds too (pointer + five words).
#pragma pack(push, 4)
struct BitReader {
  const uint8_t* data;  // first byte of the buffer being read
  int32_t bytePos;      // byte holding the next unread bit
  int32_t bitPos;       // bits of that byte already consumed, 0..7, from its MSB
  int32_t consumed;     // bits consumed since attach (reads, skips, alignment)
  int32_t length;       // bytes in the buffer
  int32_t reserved;     // always 0
};
#pragma pack(pop)
static_assert(sizeof(BitReader) <= 28, "BitReader fits its 28-byte region");

// Every field 0 (detached).
inline void ResetBitReader(BitReader* r) {
  r->data = nullptr;
  r->bytePos = r->bitPos = r->consumed = r->length = r->reserved = 0;
}

// Attach to data[0..length-1] at position 0; a negative length counts as 0.
inline void InitBitReader(BitReader* r, const uint8_t* data, int32_t length) {
  r->data = data;
  r->length = (data != nullptr && length > 0) ? length : 0;
  r->bytePos = r->bitPos = r->consumed = r->reserved = 0;
}

// Bits still unread: length*8 - consumed (negative once the reader ran past the end).
inline int32_t BitsLeft(const BitReader* r) {
  return (int32_t)((int64_t)r->length * 8 - r->consumed);
}

// True once bits beyond the buffer have been read or skipped.
inline bool PastEnd(const BitReader* r) { return BitsLeft(r) < 0; }

// Bytes consumed: bytePos, plus one for a partly read byte.
inline int32_t BytesConsumed(const BitReader* r) { return r->bytePos + (r->bitPos != 0 ? 1 : 0); }

namespace detail {
// Byte i of the buffer, 0 outside it.
inline uint32_t ReaderByte(const BitReader* r, int32_t i) {
  return (i >= 0 && i < r->length) ? r->data[i] : 0u;
}
// The n (0..32) bits at the reader's position, without moving it.
inline uint32_t PeekBits(const BitReader* r, int32_t n) {
  if (n <= 0) return 0;
  const int32_t p = r->bytePos;
  uint64_t w;
  if (p >= 0 && p + 5 <= r->length) {
    const uint8_t* d = r->data + p;
    w = ((uint64_t)d[0] << 32) | ((uint64_t)d[1] << 24) | ((uint64_t)d[2] << 16) | ((uint64_t)d[3] << 8) | d[4];
  } else {
    w = ((uint64_t)ReaderByte(r, p) << 32) | ((uint64_t)ReaderByte(r, p + 1) << 24) |
        ((uint64_t)ReaderByte(r, p + 2) << 16) | ((uint64_t)ReaderByte(r, p + 3) << 8) | ReaderByte(r, p + 4);
  }
  return (uint32_t)((w << (24 + r->bitPos)) >> (64 - n));
}
inline void Advance(BitReader* r, int32_t n) {
  const int32_t e = r->bitPos + n;
  r->bytePos += e >> 3;
  r->bitPos = e & 7;
}
}  // namespace detail

// The next n (0..32) bits as an unsigned value; advances by n.
inline uint32_t GetBits(BitReader* r, int32_t n) {
  r->consumed += n;
  if (n == 0) return 0;
  const uint32_t v = detail::PeekBits(r, n);
  detail::Advance(r, n);
  return v;
}

// The value GetBits(r, n) would return; the reader does not move.
inline uint32_t ShowBits(const BitReader* r, int32_t n) { return detail::PeekBits(r, n); }

// Advance by n >= 0 bits without reading (the position may pass the end).
inline void SkipBits(BitReader* r, int32_t n) {
  if (n <= 0) return;
  // Keep the counters far from int32 overflow on absurd skips (a corrupt
  // length field); such a reader is long past its end either way.
  constexpr int32_t kMaxConsumed = 0x3FFFFFFF;
  if (n > kMaxConsumed - r->consumed) n = r->consumed < kMaxConsumed ? kMaxConsumed - r->consumed : 0;
  r->consumed += n;
  detail::Advance(r, n);
}

// Advance to the next byte boundary; nothing at a boundary.
inline void ByteAlign(BitReader* r) {
  if (r->bitPos != 0) {
    r->consumed += 8 - r->bitPos;
    r->bytePos += 1;
    r->bitPos = 0;
  }
}

}  // namespace kvaac
