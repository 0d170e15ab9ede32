// The spectral decoding kernels, bit for bit: the Huffman band decoder against
// a plain decoder written here from the standard's codeword lists (codewords
// matched bit by bit, read through the BitReader functions) on random and
// degenerate bit streams, every codebook, reader positions near and past the
// end and consumed counts near the reader's skip clamp, comparing values,
// return codes and the whole reader state; inverse quantisation of a band in
// the scalar kernel against the per-value definition (DequantizeValue) over
// every magnitude and scale factor, and every vector variant of the band
// kernel against the scalar one, including rejected magnitudes and the
// partial writes they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base_layer.h"
#include "syntax_layer.h"
#include "huffman_codes.h"
#include "kernel_variants.h"

using namespace kvaac;
using kvaac_test::KernelVariant;
using kvaac_test::VectorVariants;

namespace {

// ---------------------------------------------------------------- Huffman

// The plain decoder: the codeword lists of the standard (the shared table
// file, or recovered from the node arrays), looked up by length and value.
class PlainHuffman {
 public:
  PlainHuffman() {
    std::vector<std::vector<std::string>> words;
    if (!huffman_codes::LoadTableFile(&words)) {
      words.clear();
      for (int cb = 0; cb < 12; ++cb) {
        std::string error;
        words.push_back(
            huffman_codes::CodewordsFromNodes(SpectralCodebookTable[cb], huffman_codes::kSymbols[cb], &error));
      }
    }
    for (int cb = 0; cb < 12; ++cb)
      for (size_t i = 0; i < words[cb].size(); ++i) {
        const std::string& w = words[cb][i];
        if (w.empty()) continue;
        index_[cb][{(int)w.size(), (uint32_t)std::stoul(w, nullptr, 2)}] = (int32_t)i;
        maxLength_[cb] = std::max(maxLength_[cb], (int)w.size());
      }
  }

  // The codeword at the reader (not consumed): its symbol index and length, or -1.
  int32_t Find(const BitReader* r, int cb, int* length) const {
    for (int n = 1; n <= maxLength_[cb]; ++n) {
      const auto it = index_[cb].find({n, ShowBits(r, n)});
      if (it != index_[cb].end()) {
        *length = n;
        return it->second;
      }
    }
    return -1;
  }

  // A codeword may start while the byte position is at most the data length.
  static bool CannotStart(const BitReader* r) { return r->bytePos > r->length; }

  int32_t ScaleFactor(BitReader* r) const {
    int len;
    const int32_t i = CannotStart(r) ? -1 : Find(r, 0, &len);
    if (i < 0) return -1;
    SkipBits(r, len);
    return i;
  }

  // Codebooks 1..11: tuples of `dim` digits of base m, index = sum digit * m^(dim-1-k);
  // signed books offset the digits by lav, unsigned ones take a sign bit per
  // non-zero value right after the codeword (skipped with it); codebook 11's
  // signs and escapes follow the codeword, y's escape before z's.
  int32_t Band(BitReader* r, int cb, int32_t count, int32_t* out) const {
    if (cb < 1 || cb > 11 || count < 0) return -1;
    const SpectralCodebook& book = SpectralCodebookTable[cb];
    const int dim = book.dimension, lav = book.lav;
    const int m = book.isUnsigned ? lav + 1 : 2 * lav + 1;
    if (count % dim != 0) return -1;
    for (int32_t n = 0; n < count; n += dim) {
      int len;
      const int32_t index = CannotStart(r) ? -1 : Find(r, cb, &len);
      if (index < 0) return -1;
      int32_t v[4];
      for (int k = dim - 1, rest = index; k >= 0; --k, rest /= m) v[k] = rest % m;
      if (!book.isUnsigned) {
        for (int k = 0; k < dim; ++k) out[n + k] = v[k] - lav;
        SkipBits(r, len);
        continue;
      }
      if (cb != 11) {
        int signs = 0;
        for (int k = 0; k < dim; ++k) signs += v[k] != 0;
        const uint32_t bits = ShowBits(r, len + signs);
        for (int k = 0, left = signs; k < dim; ++k) {
          if (v[k] != 0 && ((bits >> --left) & 1)) v[k] = -v[k];
          out[n + k] = v[k];
        }
        SkipBits(r, len + signs);
        continue;
      }
      SkipBits(r, len);
      const int signs = (v[0] != 0) + (v[1] != 0);
      const uint32_t bits = ShowBits(r, signs);
      const bool negY = v[0] != 0 && ((bits >> (signs - 1)) & 1);
      const bool negZ = v[1] != 0 && (bits & 1);
      SkipBits(r, signs);
      for (int k = 0; k < 2; ++k) {
        if (v[k] != 16) continue;
        // N one-bits (N <= 8), a zero bit, N + 4 bits b: 2^(N+4) + b.
        int ones = 0;
        while (ones < 9 && ((ShowBits(r, ones + 1) & 1) != 0)) ++ones;
        if (ones > 8) return -1;
        const uint32_t b = ShowBits(r, 2 * ones + 5) & ((1u << (ones + 4)) - 1);
        SkipBits(r, 2 * ones + 5);
        v[k] = (int32_t)((1u << (ones + 4)) + b);
      }
      out[n] = negY ? -v[0] : v[0];
      out[n + 1] = negZ ? -v[1] : v[1];
    }
    return 0;
  }

 private:
  std::map<std::pair<int, uint32_t>, int32_t> index_[12];
  int maxLength_[12] = {};
};

const PlainHuffman& Plain() {
  static const PlainHuffman plain;
  return plain;
}

bool SameReader(const BitReader& a, const BitReader& b) {
  return a.data == b.data && a.bytePos == b.bytePos && a.bitPos == b.bitPos && a.consumed == b.consumed &&
         a.length == b.length && a.reserved == b.reserved;
}

enum class Bytes { kRandom, kOnes, kZeros, kMostlyOnes };

std::vector<uint8_t> MakeBytes(std::mt19937_64& rng, int32_t length, Bytes kind) {
  std::vector<uint8_t> d(length);
  for (uint8_t& b : d) {
    switch (kind) {
      case Bytes::kRandom: b = (uint8_t)rng(); break;
      case Bytes::kOnes: b = 0xFF; break;
      case Bytes::kZeros: b = 0; break;
      case Bytes::kMostlyOnes: b = (uint8_t)(rng() | rng() | rng()); break;
    }
  }
  return d;
}

// One band through both decoders from the same reader state.
void ExpectSameBand(const std::vector<uint8_t>& bytes, int32_t bytePos, int32_t bitPos, int32_t consumed,
                    int32_t codebook, int32_t count) {
  BitReader start;
  InitBitReader(&start, bytes.empty() ? nullptr : bytes.data(), (int32_t)bytes.size());
  start.bytePos = bytePos;
  start.bitPos = bitPos;
  start.consumed = consumed;
  const size_t room = count > 0 ? (size_t)count + 8 : 8;
  std::vector<int32_t> want(room, 0x7E7E7E7E), got(room, 0x7E7E7E7E);
  BitReader refReader = start, reader = start;
  const int32_t wantRc = Plain().Band(&refReader, codebook, count, want.data());
  const int32_t gotRc = DecodeSpectralBand(&reader, codebook, count, got.data());
  ASSERT_EQ(gotRc, wantRc) << "cb=" << codebook << " count=" << count << " pos=" << bytePos << "." << bitPos
                           << " length=" << bytes.size() << " consumed=" << consumed;
  ASSERT_EQ(got, want) << "cb=" << codebook << " count=" << count << " pos=" << bytePos << "." << bitPos;
  ASSERT_TRUE(SameReader(reader, refReader))
      << "cb=" << codebook << " count=" << count << " pos " << reader.bytePos << "." << reader.bitPos << " vs "
      << refReader.bytePos << "." << refReader.bitPos << " consumed " << reader.consumed << " vs "
      << refReader.consumed;
}

TEST(KernelsExact, SpectralBandsOnRandomStreams) {
  std::mt19937_64 rng(21);
  const Bytes kinds[] = {Bytes::kRandom, Bytes::kOnes, Bytes::kZeros, Bytes::kMostlyOnes};
  for (int trial = 0; trial < 40000; ++trial) {
    const Bytes kind = trial % 8 == 0 ? kinds[1 + rng() % 3] : Bytes::kRandom;
    const int32_t length = (int32_t)(rng() % 4 == 0 ? rng() % 12 : rng() % 400);
    const std::vector<uint8_t> bytes = MakeBytes(rng, length, kind);
    const int32_t codebook = (int32_t)(rng() % 8 == 0 ? rng() % 16 : 1 + rng() % 11);
    int32_t count;
    switch (rng() % 8) {
      case 0: count = (int32_t)(rng() % 9); break;  // tiny, some not a whole number of tuples
      case 1: count = -(int32_t)(rng() % 3); break;
      default: count = 4 * (int32_t)(rng() % 129); break;  // up to 512
    }
    // Mostly inside the data, sometimes at, near or past its end.
    int32_t bytePos = length > 0 ? (int32_t)(rng() % (length + 1)) : 0;
    if (rng() % 8 == 0) bytePos = length + (int32_t)(rng() % 3) - 1;
    if (bytePos < 0) bytePos = 0;
    const int32_t bitPos = (int32_t)(rng() % 8);
    const int32_t consumed = bytePos * 8 + bitPos;
    ExpectSameBand(bytes, bytePos, bitPos, consumed, codebook, count);
  }
}

TEST(KernelsExact, EveryLeadingTwelveBitsOfEveryCodebook) {
  // The first eight bits of a codeword select the decoder's start of the code
  // walk, the first kHuffmanOneStepBits its one-step tuple: every value of the
  // first twelve bits, for every codebook, with several tails.
  static_assert(kHuffmanOneStepBits <= 12, "the leads cover the one-step look-ahead");
  std::mt19937_64 rng(26);
  for (int32_t codebook = 0; codebook <= 11; ++codebook) {
    for (int32_t lead = 0; lead < 4096; ++lead) {
      for (int tail = 0; tail < 4; ++tail) {
        std::vector<uint8_t> bytes = MakeBytes(rng, 12, tail == 0 ? Bytes::kZeros : tail == 1 ? Bytes::kOnes : Bytes::kRandom);
        bytes[0] = (uint8_t)(lead >> 4);
        bytes[1] = (uint8_t)((lead << 4) | (bytes[1] & 15));
        if (codebook == 0) {
          BitReader a, b;
          InitBitReader(&a, bytes.data(), (int32_t)bytes.size());
          b = a;
          ASSERT_EQ(DecodeScaleFactorCodeword(&a), Plain().ScaleFactor(&b)) << lead;
          ASSERT_TRUE(SameReader(a, b)) << lead;
        } else {
          ExpectSameBand(bytes, 0, 0, 0, codebook, codebook <= 4 ? 4 : 2);
        }
      }
    }
  }
}

TEST(KernelsExact, SpectralBandsNearTheSkipClamp) {
  // Consumed counts near SkipBits' clamp, where skips stop
  // advancing: the decoder must follow the reader's own rules there.
  std::mt19937_64 rng(22);
  for (int trial = 0; trial < 4000; ++trial) {
    const std::vector<uint8_t> bytes = MakeBytes(rng, 300, trial % 2 ? Bytes::kRandom : Bytes::kMostlyOnes);
    const int32_t codebook = 1 + (int32_t)(rng() % 11);
    const int32_t count = 4 * (int32_t)(1 + rng() % 64);
    const int32_t consumed = 0x3FFFFFFF - (int32_t)(rng() % 40000);
    ExpectSameBand(bytes, (int32_t)(rng() % 100), (int32_t)(rng() % 8), consumed, codebook, count);
  }
}

TEST(KernelsExact, ScaleFactorCodewords) {
  std::mt19937_64 rng(23);
  for (int trial = 0; trial < 20000; ++trial) {
    const int32_t length = (int32_t)(rng() % 40);
    const std::vector<uint8_t> bytes = MakeBytes(rng, length, trial % 5 ? Bytes::kRandom : Bytes::kOnes);
    BitReader start;
    InitBitReader(&start, bytes.empty() ? nullptr : bytes.data(), length);
    start.bytePos = (int32_t)(rng() % (length + 2));
    start.bitPos = (int32_t)(rng() % 8);
    start.consumed = start.bytePos * 8 + start.bitPos;
    BitReader a = start, b = start;
    ASSERT_EQ(DecodeScaleFactorCodeword(&a), Plain().ScaleFactor(&b));
    ASSERT_TRUE(SameReader(a, b));
  }
}

// ---------------------------------------------------------------- inverse quantisation

const DequantKernels* Scalar() { return GetDequantKernels(0); }

// The scalar band kernel follows the per-value definition for every magnitude
// and scale factor.
TEST(KernelsExact, ScalarBandKernelEveryMagnitudeAndScaleFactor) {
  std::vector<int32_t> all;
  for (int32_t x = -8191; x <= 8191; ++x) all.push_back(x);
  for (int32_t sf = -60; sf <= 420; ++sf) {
    std::vector<int32_t> got = all;
    ASSERT_EQ(DequantizeBand(Scalar(), got.data(), (int32_t)got.size(), sf), 0);
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(got[i], DequantizeValue(all[i], sf)) << all[i] << " " << sf;
  }
}

TEST(KernelsExact, VectorTablesHoldTheirVariants) {
  for (const KernelVariant& v : VectorVariants()) EXPECT_NE(GetDequantKernels(v.features)->values, Scalar()->values);
  if (VectorVariants().empty()) GTEST_SKIP() << "no vector variants on this processor";
}

// A long-window record whose one group has bands of the given widths.
struct LongLayout {
  IcsRecord ics{};
  SectionCodebooks cb{};
  std::vector<uint16_t> offsets{0};
  explicit LongLayout(const std::vector<int>& widths) {
    ics.windowSequence = ONLY_LONG_SEQUENCE;
    ics.numWindowGroups = 1;
    ics.windowGroupLength[0] = 1;
    for (int w : widths) offsets.push_back((uint16_t)(offsets.back() + w));
  }
  int32_t bands() const { return (int32_t)offsets.size() - 1; }
};

TEST(KernelsExact, DequantizeEveryMagnitudeAndScaleFactorInBands) {
  // All magnitudes -8191..8191 in random order through bands of widths 4 to
  // 96 (whole and partial vectors), for every scale factor that keeps the
  // band, plus the zeroing ones at the edges.
  std::mt19937_64 rng(24);
  std::vector<int32_t> all;
  for (int32_t x = -8191; x <= 8191; ++x) all.push_back(x);
  std::shuffle(all.begin(), all.end(), rng);
  LongLayout layout({4, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 84, 96, 92, 88});
  ASSERT_LE(layout.offsets.back(), 1124);
  for (const KernelVariant& v : VectorVariants())
    for (int32_t sf = -10; sf <= 300; ++sf) {
      for (int32_t b = 0; b < layout.bands(); ++b) {
        layout.ics.scaleFactors[b] = (int16_t)sf;
        layout.cb.cb[b] = (uint8_t)(1 + b % 11);
      }
      for (size_t chunk = 0; chunk < all.size(); chunk += 1024) {
        std::vector<int32_t> want(1124, 0);
        for (size_t i = 0; i < 1024 && chunk + i < all.size(); ++i) want[i] = rng() % 3 ? all[chunk + i] : 0;
        std::vector<int32_t> got = want;
        ASSERT_EQ(Dequantize(Scalar(), &layout.ics, layout.bands(), layout.offsets.data(), &layout.cb, want.data()), 0);
        ASSERT_EQ(Dequantize(GetDequantKernels(v.features), &layout.ics, layout.bands(), layout.offsets.data(),
                             &layout.cb, got.data()),
                  0);
        ASSERT_EQ(got, want) << v.name << " sf=" << sf;
      }
    }
}

TEST(KernelsExact, DequantizeRandomFramesWithRejections) {
  // Random layouts, codebooks (zero, spectral, reserved, noise, intensity),
  // scale factors and values, long and grouped short windows; now and then a
  // magnitude above 8191 (or INT32_MIN), after which the frame is rejected with
  // the values before it dequantised and the rest as they were.
  std::mt19937_64 rng(25);
  for (const KernelVariant& v : VectorVariants())
    for (int trial = 0; trial < 3000; ++trial) {
      IcsRecord ics{};
      SectionCodebooks cb{};
      const bool shortWindows = trial % 3 == 0;
      std::vector<uint16_t> offsets{0};
      const int32_t limit = shortWindows ? 128 : 1024;
      while (offsets.size() < (shortWindows ? 15u : 49u)) {
        const int32_t w = 4 * (int32_t)(1 + rng() % (shortWindows ? 4 : 24));
        if (offsets.back() + w > limit) break;
        offsets.push_back((uint16_t)(offsets.back() + w));
      }
      const int32_t B = (int32_t)offsets.size() - 1;
      if (shortWindows) {
        ics.windowSequence = EIGHT_SHORT_SEQUENCE;
        int32_t left = 8, g = 0;
        while (left > 0) {
          const int32_t len = 1 + (int32_t)(rng() % left);
          ics.windowGroupLength[g++] = (uint8_t)len;
          left -= len;
        }
        ics.numWindowGroups = (uint8_t)g;
      } else {
        ics.windowSequence = (uint8_t)(rng() % 2 ? ONLY_LONG_SEQUENCE : LONG_STOP_SEQUENCE);
        ics.numWindowGroups = 1;
        ics.windowGroupLength[0] = 1;
      }
      for (int32_t i = 0; i < ics.numWindowGroups * B; ++i) {
        cb.cb[i] = (uint8_t)(rng() % 4 == 0 ? rng() % 16 : 1 + rng() % 11);
        ics.scaleFactors[i] =
            (int16_t)(rng() % 8 == 0 ? (int32_t)(rng() % 65536) - 32768 : 40 + (int32_t)(rng() % 220));
      }
      std::vector<int32_t> want(1024);
      for (int32_t& v : want) {
        const uint64_t k = rng() % 100;
        v = k < 40 ? 0 : k < 90 ? (int32_t)(rng() % 33) - 16 : (int32_t)(rng() % 16383) - 8191;
      }
      if (trial % 4 == 0) {
        const int32_t bad[] = {8192, -8192, 9000, INT32_MIN, INT32_MAX};
        want[rng() % 1024] = bad[rng() % 5];
      }
      std::vector<int32_t> got = want;
      const int32_t wantRc = Dequantize(Scalar(), &ics, B, offsets.data(), &cb, want.data());
      const int32_t gotRc = Dequantize(GetDequantKernels(v.features), &ics, B, offsets.data(), &cb, got.data());
      ASSERT_EQ(gotRc, wantRc) << v.name << " " << trial;
      ASSERT_EQ(got, want) << v.name << " " << trial;
    }
}

}  // namespace
