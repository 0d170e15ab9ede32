// Huffman decoding of spectral values and scale-factor differences: the
// format's edge cases, failure paths, and random round trips through an
// independent encoder built on the standard's codewords (from the shared
// table file when present, otherwise recovered from the node arrays).
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <random>

#include "base_layer.h"
#include "syntax_layer.h"
#include "huffman_codes.h"
#include "test_support.h"

using namespace kvaac;

namespace {

using kvaac_test::BitWriter;

// Codewords by codebook 0..11 and symbol index.
const std::vector<std::vector<std::string>>& Codewords() {
  // The table is built once, on first use, and shared by all tests. The words come from the table
  // file if it loads, otherwise from walking the decoder's own node arrays.
  static const std::vector<std::vector<std::string>> codes = [] {
    std::vector<std::vector<std::string>> c;
    if (huffman_codes::LoadTableFile(&c)) return c;
    // A failed load may already have sized the vector to twelve books and filled some of them;
    // without the clear, the recovered books would be appended behind those.
    c.clear();
    for (int cb = 0; cb < 12; ++cb) {
      std::string error;
      c.push_back(huffman_codes::CodewordsFromNodes(SpectralCodebookTable[cb], huffman_codes::kSymbols[cb], &error));
    }
    return c;
  }();
  return codes;
}
const std::string& Word(int cb, int index) { return Codewords()[cb][index]; }

// A book with largest digit magnitude lav has lav + 1 digit values when unsigned and 2 * lav + 1
// when signed; that base to the power dim gives its symbol count, e.g. 3^4 = 81 for book 1 and
// 17^2 = 289 for book 11.
struct Codebook { int dim, lav; bool isUnsigned; };
constexpr Codebook kBooks[12] = {{1, 60, false}, {4, 1, false}, {4, 1, false}, {4, 2, true}, {4, 2, true}, {2, 4, false},
                                 {2, 4, false},  {2, 7, true},  {2, 7, true},  {2, 12, true}, {2, 12, true}, {2, 16, true}};

// Writes one tuple of codebook cb (1..11) the way an encoder does.
void EncodeTuple(BitWriter* bw, int cb, const int32_t* v) {
  const Codebook& b = kBooks[cb];
  const int m = b.isUnsigned ? b.lav + 1 : 2 * b.lav + 1;
  int index = 0;
  for (int k = 0; k < b.dim; ++k) {
    // Unsigned books code only the magnitude, capped at lav: in book 11 a value of 69 becomes
    // digit 16, which announces the escape written below. Signed books shift the digit by lav so
    // that it starts at 0.
    const int digit = b.isUnsigned ? std::min(std::abs(v[k]), b.lav) : v[k] + b.lav;
    // The first value is the most significant digit: (1, 0, 2, 0) in book 3 gives 27 + 6 = 33.
    index = index * m + digit;
  }
  bw->PutBits(Word(cb, index));
  // Signs follow the codeword in value order, one bit per non-zero value, and all of them precede
  // any escape.
  if (b.isUnsigned)
    for (int k = 0; k < b.dim; ++k)
      if (v[k] != 0) bw->Put(v[k] < 0 ? 1 : 0, 1);
  if (cb == 11)
    for (int k = 0; k < 2; ++k) {
      const uint32_t a = (uint32_t)std::abs(v[k]);
      if (a < 16) continue;
      // For a = 69 the bit width is 7, so n = 2: the bits are 11, then 0, then 69 - 64 = 5 in six
      // bits, 000101.
      const int n = std::bit_width(a) - 5;  // a in [2^(n+4), 2^(n+5))
      bw->Put((1u << n) - 1, n);
      bw->Put(0, 1);
      bw->Put(a - (1u << (n + 4)), n + 4);
    }
}

struct Result {
  int32_t rc;
  std::vector<int32_t> values;
  int32_t consumed;
};

// Decodes from the writer's bytes after skipping `skip` bits.
Result Decode(const BitWriter& bw, int cb, int count, int skip = 0) {
  BitReader r;
  InitBitReader(&r, bw.Bytes().data(), (int32_t)bw.Bytes().size());
  SkipBits(&r, skip);
  Result res;
  // The buffer keeps at least four slots even for a zero or negative count, and the 12345 filler
  // makes a value that was not written stand out.
  res.values.assign(count > 0 ? count : 4, 12345);
  res.rc = DecodeSpectralBand(&r, cb, count, res.values.data());
  // Subtracting the skipped bits leaves the length of the band alone, comparable with what the
  // encoder wrote.
  res.consumed = r.consumed - skip;
  return res;
}

BitWriter Bits(const std::string& s) {
  BitWriter bw;
  bw.PutBits(s);
  return bw;
}

TEST(HuffmanDecode, Codebook1ZeroCodeword) {
  // Only the leading 0 is the codeword; the ones after it must stay unread, as a signed book has
  // no sign bits.
  const Result r = Decode(Bits("01111111"), 1, 4);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.values, (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(r.consumed, 1);
}

TEST(HuffmanDecode, Codebook3SignBits) {
  const std::string& w = Word(3, 27 * 1 + 9 * 0 + 3 * 2 + 0);  // (1, 0, 2, 0)
  // The two sign bits belong to the 1 and the 2, as zeros take none: the first becomes -1 and the
  // second stays 2.
  const Result r = Decode(Bits(w + "10" + "1111111111"), 3, 4);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.values, (std::vector<int32_t>{-1, 0, 2, 0}));
  EXPECT_EQ(r.consumed, (int32_t)w.size() + 2);
}

TEST(HuffmanDecode, Codebook11Escapes) {
  const std::string y16 = Word(11, 16 * 17 + 0);   // (16, 0)
  const std::string yz16 = Word(11, 16 * 17 + 16);  // (16, 16)
  const int L = (int)y16.size(), L2 = (int)yz16.size();
  // The consumed count is codeword, then signs, then escapes: 110 and 000101 take 9 bits and give
  // 64 + 5 = 69.
  struct Case { std::string bits; int32_t rc, y, z, consumed; };
  const Case cases[] = {
      {y16 + "0" + "110" + "000101", 0, 69, 0, L + 1 + 9},
      {y16 + "1" + "110" + "000101", 0, -69, 0, L + 1 + 9},
      {y16 + "0" + "0" + "0000", 0, 16, 0, L + 1 + 5},
      {y16 + "0" + "0" + "1111", 0, 31, 0, L + 1 + 5},
      {y16 + "0" + "111111110" + "111111111111", 0, 8191, 0, L + 1 + 21},
      {y16 + "0" + "111111110" + "000000000000", 0, 4096, 0, L + 1 + 21},
      {y16 + "0" + "1111111110" + "000000000000", -1, 0, 0, 0},
      {y16 + "0" + "1111111111111111111111", -1, 0, 0, 0},
      // y's escape is read completely before z's.
      {yz16 + "10" + "0" + "0011" + "10" + "00000", 0, -19, 32, L2 + 2 + 5 + 7},
      {yz16 + "01" + "111111110" + "000000000001" + "0" + "0000", 0, 4097, -16, L2 + 2 + 21 + 5},
      {yz16 + "00" + "0" + "0000" + "1111111110" + "000000000000", -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const Result r = Decode(Bits(c.bits + "0000000000000000"), 11, 2);
    ASSERT_EQ(r.rc, c.rc);
    // After a rejection only the return code is checked; the zeros in those rows are placeholders.
    if (c.rc != 0) continue;
    EXPECT_EQ(r.values, (std::vector<int32_t>{c.y, c.z}));
    EXPECT_EQ(r.consumed, c.consumed);
  }
}

TEST(HuffmanDecode, ScaleFactorCodewords) {
  for (int index : {60, 0, 59, 61, 120}) {
    SCOPED_TRACE(index);
    BitWriter bw = Bits(Word(0, index) + "1010101010101010101");
    BitReader r;
    InitBitReader(&r, bw.Bytes().data(), (int32_t)bw.Bytes().size());
    // The decoder returns the raw symbol index 0..120, with no offset removed.
    EXPECT_EQ(DecodeScaleFactorCodeword(&r), index);
    EXPECT_EQ(r.consumed, (int32_t)Word(0, index).size());
  }
  // The past-the-end test below relies on this one-bit word.
  EXPECT_EQ(Word(0, 60), "0");
}

// A codeword may start while the byte position is at most the data length
// (bits beyond the data read as zero); it fails once the position is beyond.
// With one zero byte, the 1-bit codewords "0" at bit offsets 0..15 decode and
// the one at offset 16 (byte position 2) fails.
TEST(HuffmanDecode, PastTheEndOfData) {
  const uint8_t zero[1] = {0};
  int32_t out[128];
  for (int codewords : {16, 17}) {
    BitReader r;
    InitBitReader(&r, zero, 1);
    EXPECT_EQ(DecodeSpectralBand(&r, 1, 4 * codewords, out), codewords == 16 ? 0 : -1) << codewords;
    InitBitReader(&r, zero, 1);
    int32_t rc = 0;
    // The loop stops at the first failure, so rc keeps the -1 instead of being overwritten by a
    // later call.
    for (int i = 0; i < codewords && rc >= 0; ++i) rc = DecodeScaleFactorCodeword(&r);
    EXPECT_EQ(rc, codewords == 16 ? 60 : -1) << codewords;
  }
  // Every codebook fails on a band that runs beyond its data, without reading outside it.
  for (int cb = 1; cb <= 11; ++cb) {
    std::vector<uint8_t> ones(3, 0xFF);
    BitReader r;
    InitBitReader(&r, ones.data(), (int32_t)ones.size());
    std::vector<int32_t> band(1024);
    EXPECT_EQ(DecodeSpectralBand(&r, cb, 1024, band.data()), -1) << cb;
  }
}

TEST(HuffmanDecode, RejectedArguments) {
  const BitWriter bw = Bits("00000000");
  // A count of 4 suits both pairs and quads, so only the codebook number can cause the rejection.
  for (int cb : {0, 12, 13, 14, 15, -1, 16}) EXPECT_EQ(Decode(bw, cb, 4).rc, -1) << cb;
  EXPECT_EQ(Decode(bw, 1, 2).rc, -1);
  EXPECT_EQ(Decode(bw, 5, 3).rc, -1);
  // -4 is a multiple of the dimension, so it is the sign of the count that is tested here.
  EXPECT_EQ(Decode(bw, 1, -4).rc, -1);
  const Result empty = Decode(bw, 1, 0);
  EXPECT_EQ(empty.rc, 0);
  EXPECT_EQ(empty.consumed, 0);
}

int32_t RandomValue(std::mt19937& rng, int cb) {
  const Codebook& b = kBooks[cb];
  if (cb == 11 && rng() % 4 == 0) {  // escape: every prefix length 0..8
    const int n = (int)(rng() % 9);
    // With n prefix ones the magnitude lies in 2^(n+4) .. 2^(n+5) - 1, so n = 8 reaches at most
    // 8191, the largest the decoder accepts.
    const int32_t a = (int32_t)((1u << (n + 4)) + rng() % (1u << (n + 4)));
    return rng() & 1 ? -a : a;
  }
  // Uniform over -lav..lav; book 11 stops at 15 here because 16 already needs an escape.
  const int32_t a = (int32_t)(rng() % (uint32_t)(2 * (cb == 11 ? 15 : b.lav) + 1));
  return a - (cb == 11 ? 15 : b.lav);
}

TEST(HuffmanDecode, RandomRoundTrip) {
  std::mt19937 rng(1234);
  for (int cb = 1; cb <= 11; ++cb) {
    SCOPED_TRACE(cb);
    const int dim = kBooks[cb].dim;
    for (int iter = 0; iter < 300; ++iter) {
      // A whole number of tuples, at least one and at most 1024 values.
      const int count = dim * (1 + (int)(rng() % (1024 / dim)));
      // Up to 18 leading bits make bands start at every bit position within a byte.
      const int skip = (int)(rng() % 19);
      std::vector<int32_t> want(count);
      for (int32_t& v : want) v = RandomValue(rng, cb);
      BitWriter bw;
      bw.Put(rng(), skip);
      for (int n = 0; n < count; n += dim) EncodeTuple(&bw, cb, &want[n]);
      // Taken before the trailing bits are added, so a decoder that reads into them fails the
      // consumed check.
      const int32_t written = (int32_t)bw.BitCount() - skip;
      bw.Put(rng(), 32);  // trailing bits of whatever follows
      const Result r = Decode(bw, cb, count, skip);
      ASSERT_EQ(r.rc, 0);
      ASSERT_EQ(r.values, want);
      ASSERT_EQ(r.consumed, written);
    }
  }
}

TEST(HuffmanDecode, ScaleFactorRoundTrip) {
  std::mt19937 rng(99);
  std::vector<int> want(5000);
  BitWriter bw;
  for (int& v : want) {
    v = (int)(rng() % 121);
    bw.PutBits(Word(0, v));
  }
  const int32_t written = (int32_t)bw.BitCount();
  BitReader r;
  InitBitReader(&r, bw.Bytes().data(), (int32_t)bw.Bytes().size());
  // All words are read back to back from one reader, so a wrong length at one word would misalign
  // those after it.
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(DecodeScaleFactorCodeword(&r), want[i]) << i;
  EXPECT_EQ(r.consumed, written);
}

// Arbitrary bits: decoding ends (0 or -1) with values inside each codebook's range.
TEST(HuffmanDecode, ArbitraryInput) {
  std::mt19937 rng(5);
  std::vector<int32_t> out(1024);
  for (int iter = 0; iter < 200; ++iter) {
    std::vector<uint8_t> data(rng() % 600);
    for (uint8_t& b : data) b = (uint8_t)rng();
    for (int cb = 1; cb <= 11; ++cb) {
      BitReader r;
      InitBitReader(&r, data.data(), (int32_t)data.size());
      const int32_t rc = DecodeSpectralBand(&r, cb, 1024, out.data());
      ASSERT_TRUE(rc == 0 || rc == -1);
      // A failed band may be only partly written, and out still holds values from earlier books,
      // so ranges are checked on success only.
      if (rc != 0) continue;
      const int32_t limit = cb == 11 ? 8191 : kBooks[cb].lav;
      for (int32_t v : out) ASSERT_LE(std::abs(v), limit) << cb;
    }
  }
}

}  // namespace
