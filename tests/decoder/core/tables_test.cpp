// Constant tables of the AAC core: band tables, inverse-quantisation tables and
// the Huffman node arrays, checked against the values the decoder's format
// fixes and, when the shared tables are present, against the standard's tables.
#include <gtest/gtest.h>

#include <utility>

#include <bit>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "base_layer.h"
#include "syntax_layer.h"
#include "huffman_codes.h"
#include "test_support.h"

using namespace kvaac;

namespace {

constexpr int kNumLong[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
constexpr int kNumShort[12] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};

TEST(SwbTables, BandCountsAndPadding) {
  for (int sf = 0; sf < 12; ++sf) {
    SCOPED_TRACE(sf);
    EXPECT_EQ(NumSwbLong[sf], kNumLong[sf]);
    EXPECT_EQ(NumSwbShort[sf], kNumShort[sf]);
    const uint16_t* lo = SwbOffsetLong[sf];
    const uint16_t* sh = SwbOffsetShort[sf];
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(sh[0], 0);
    for (int b = 0; b < kNumLong[sf]; ++b) {
      EXPECT_LT(lo[b], lo[b + 1]);
      EXPECT_EQ(lo[b] % 4, 0);
    }
    EXPECT_EQ(lo[kNumLong[sf]], 1024);
    for (int b = kNumLong[sf] + 1; b < 51; ++b) EXPECT_EQ(lo[b], 0) << b;
    EXPECT_EQ(lo[51], 1024);
    for (int b = 0; b < kNumShort[sf]; ++b) {
      EXPECT_LT(sh[b], sh[b + 1]);
      EXPECT_EQ(sh[b] % 4, 0);
    }
    for (int b = kNumShort[sf]; b < 16; ++b) EXPECT_EQ(sh[b], 128) << b;
  }
}

TEST(SwbTables, MatchStandardTable) {
  const std::string dir = kvaac_test::TablesDir();
  if (dir.empty()) GTEST_SKIP() << "shared tables not found";
  std::ifstream f(dir + "/swb_offsets.txt");
  ASSERT_TRUE(f);
  std::string line;
  int rows = 0;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    int sf;
    std::string window;
    ASSERT_TRUE(is >> sf >> window) << line;
    ASSERT_TRUE(sf >= 0 && sf < 12 && (window == "long" || window == "short")) << line;
    const bool isLong = window == "long";
    const uint16_t* row = isLong ? SwbOffsetLong[sf] : SwbOffsetShort[sf];
    const int bands = isLong ? NumSwbLong[sf] : NumSwbShort[sf];
    std::vector<int> offs;
    for (int v; is >> v;) offs.push_back(v);
    ASSERT_EQ((int)offs.size(), bands + 1) << line;
    for (int b = 0; b <= bands; ++b) EXPECT_EQ(row[b], offs[b]) << sf << ' ' << window << ' ' << b;
    ++rows;
  }
  EXPECT_EQ(rows, 24);
}

TEST(QuantTables, Pow43) {
  EXPECT_EQ(Pow43Table[0], 0u);
  EXPECT_EQ(Pow43Table[1], 524288u);
  EXPECT_EQ(Pow43Table[2], 1321122u);
  EXPECT_EQ(Pow43Table[8], 8388607u);
  EXPECT_EQ(Pow43Table[256], 852229450u);
  // Exact cubes c^3 sit one below (c^4) << 19.
  for (uint32_t c = 2; c <= 6; ++c) EXPECT_EQ(Pow43Table[c * c * c], ((c * c * c * c) << 19) - 1) << c;
  // Every other entry is floor(i^(4/3) * 2^19): P^3 < i^4 * 2^57 <= (P + 1)^3,
  // exactly, in 128-bit words (high, low) built from 64-bit halves.
  using Wide = std::pair<uint64_t, uint64_t>;
  auto cube = [](uint64_t x) {  // x < 2^31: x^2 fits 64 bits, x^3 = x^2 * x in 128
    const uint64_t sq = x * x, lo = (sq & 0xFFFFFFFFu) * x, hi = (sq >> 32) * x;
    const uint64_t low = lo + (hi << 32);
    return Wide{(hi >> 32) + (low < lo ? 1 : 0), low};
  };
  for (unsigned i = 2; i <= 256; ++i) {
    const uint64_t i4 = (uint64_t)i * i * i * i;
    const Wide n{i4 >> 7, i4 << 57};
    EXPECT_LT(cube(Pow43Table[i]), n) << i;
    EXPECT_LE(n, cube((uint64_t)Pow43Table[i] + 1)) << i;
  }
}

TEST(QuantTables, Pow43Shift) {
  for (unsigned n = 0; n < 32; ++n) EXPECT_EQ(Pow43ShiftTable[n], std::bit_width(n)) << n;
}

TEST(QuantTables, ScaleFrac) {
  EXPECT_EQ(ScaleFracTable[0], 0x7FFFFFFF);
  EXPECT_EQ(ScaleFracTable[1], 0x4C1BF883);
  EXPECT_EQ(ScaleFracTable[2], 0x5A8279C2);
  EXPECT_EQ(ScaleFracTable[3], 0x6BA27E64);
  for (int k = 1; k < 4; ++k)
    EXPECT_NEAR(ScaleFracTable[k] / 2147483648.0, std::pow(2.0, (k - 4) / 4.0), 1e-7) << k;
}

// Dequantised magnitudes below 256 use one entry of each table:
// MulQ31((P[a] >> 5) shifted by 2^(e/4)'s whole part, ScaleFracTable[e & 3]), e = sf - 144.
TEST(QuantTables, SmallMagnitudeScaling) {
  struct Case { int a, sf; int32_t want; };
  const Case cases[] = {{1, 144, 16383}, {1, 100, 7}, {2, 100, 19}, {1, 101, 9}, {100, 145, 9043657}};
  for (const Case& c : cases) {
    const int e = c.sf - 144;
    int32_t v = (int32_t)(Pow43Table[c.a] >> 5);
    v = e > 0 ? v << ((e + 3) >> 2) : v >> ((-e) >> 2);
    EXPECT_EQ(kvaac::MulQ31(v, ScaleFracTable[e & 3]), c.want) << c.a << ' ' << c.sf;
  }
}

struct CodebookRow { int isUnsigned, dimension, lav, longest, peek; };
constexpr CodebookRow kCodebooks[12] = {
    {0, 1, 0, 19, 20}, {0, 4, 1, 11, 16}, {0, 4, 1, 9, 14}, {1, 4, 2, 16, 21},
    {1, 4, 2, 12, 17}, {0, 2, 4, 13, 16}, {0, 2, 4, 11, 14}, {1, 2, 7, 12, 15},
    {1, 2, 7, 10, 13}, {1, 2, 12, 15, 18}, {1, 2, 12, 12, 15}, {1, 2, 16, 12, 13},
};

TEST(HuffmanTables, Descriptors) {
  for (int cb = 0; cb < 12; ++cb) {
    SCOPED_TRACE(cb);
    const SpectralCodebook& d = SpectralCodebookTable[cb];
    if (cb > 0) {
      EXPECT_EQ(d.isUnsigned, kCodebooks[cb].isUnsigned);
      EXPECT_EQ(d.lav, kCodebooks[cb].lav);
    }
    EXPECT_EQ(d.dimension, kCodebooks[cb].dimension);
    EXPECT_EQ(d.maxCodewordLength, kCodebooks[cb].longest);
    EXPECT_EQ(d.peekWidth, kCodebooks[cb].peek);
    EXPECT_NE(d.nodes, nullptr);
  }
  EXPECT_EQ(SpectralCodebookTable[12].nodes, nullptr);
}

// Each node array holds a complete prefix code of the codebook's symbols whose
// longest codeword is the quoted one, reachable within the peek width.
TEST(HuffmanTables, NodeArraysHoldCompleteCodes) {
  for (int cb = 0; cb < 12; ++cb) {
    SCOPED_TRACE(cb);
    const SpectralCodebook& d = SpectralCodebookTable[cb];
    std::string error;
    const std::vector<std::string> words = huffman_codes::CodewordsFromNodes(d, huffman_codes::kSymbols[cb], &error);
    ASSERT_EQ(error, "");
    uint64_t kraft = 0;
    size_t longest = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      ASSERT_FALSE(words[i].empty()) << "symbol " << i << " missing";
      kraft += 1ull << (32 - words[i].size());
      longest = std::max(longest, words[i].size());
    }
    EXPECT_EQ(kraft, 1ull << 32);
    EXPECT_EQ((int)longest, d.maxCodewordLength);
  }
  // The codewords the format singles out: codebook 1 "0" is (0,0,0,0), scale factor "0" is 60.
  EXPECT_EQ(huffman_codes::Walk(SpectralCodebookTable[1], std::string(16, '0'), 16), (1u << 10) | 40);
  EXPECT_EQ(huffman_codes::Walk(SpectralCodebookTable[0], std::string(20, '0'), 20), (1u << 10) | 60);
}

// Every codeword of the standard's table decodes through the node array to its
// index and length, whatever bits follow it.
TEST(HuffmanTables, MatchStandardCodes) {
  std::vector<std::vector<std::string>> codes;
  if (!huffman_codes::LoadTableFile(&codes)) GTEST_SKIP() << "shared tables not found";
  std::mt19937 rng(7);
  for (int cb = 0; cb < 12; ++cb) {
    SCOPED_TRACE(cb);
    const SpectralCodebook& d = SpectralCodebookTable[cb];
    for (int i = 0; i < huffman_codes::kSymbols[cb]; ++i) {
      const std::string& w = codes[cb][i];
      ASSERT_FALSE(w.empty()) << "index " << i << " missing from the file";
      for (int rep = 0; rep < 4; ++rep) {
        std::string bits = w;
        while ((int)bits.size() < d.peekWidth + 1) bits += (rng() & 1) ? '1' : '0';
        EXPECT_EQ(huffman_codes::Walk(d, bits, d.peekWidth), ((uint32_t)w.size() << 10) | (uint32_t)i)
            << "index " << i << " codeword " << w;
      }
    }
  }
}

}  // namespace
