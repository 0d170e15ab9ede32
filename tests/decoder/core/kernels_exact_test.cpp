// The optimised spectral decoding kernels against plain reference copies, bit
// for bit: the Huffman band decoder (huffman_ref.h) on random and degenerate
// bit streams, every codebook, reader positions near and past the end and
// consumed counts near the reader's skip clamp, comparing values, return codes
// and the whole reader state; and inverse quantisation over every magnitude
// and scale factor, including rejected magnitudes and the partial writes they
// leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <random>
#include <vector>

#include "bit_reader.h"
#include "channel_stream.h"
#include "fixed_point.h"
#include "huffman.h"
#include "ics.h"
#include "quant_tables.h"
#include "huffman_ref.h"

using namespace kvaac;

namespace {

// ---------------------------------------------------------------- Huffman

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
  const int32_t wantRc = huffman_ref::DecodeSpectralBand(&refReader, codebook, count, want.data());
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
          ASSERT_EQ(DecodeScaleFactorCodeword(&a), huffman_ref::DecodeScaleFactorCodeword(&b)) << lead;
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
    ASSERT_EQ(DecodeScaleFactorCodeword(&a), huffman_ref::DecodeScaleFactorCodeword(&b));
    ASSERT_TRUE(SameReader(a, b));
  }
}

// ---------------------------------------------------------------- inverse quantisation

// The plain per-value form the optimised band loop must reproduce.
int32_t RefDequantizeValue(int32_t x, int32_t sf) {
  const int32_t e = sf - 144;
  const int32_t s = e > 0 ? (e + 3) >> 2 : (-e) >> 2;
  if (s >= 32) return 0;
  const int32_t r = ScaleFracTable[e & 3];
  const int32_t a = x < 0 ? -x : x;
  int32_t v;
  if (a < 256) {
    v = (int32_t)(Pow43Table[a] >> 5);
    v = e > 0 ? kvaac::WrapShl(v, s) : v >> s;
  } else {
    const int32_t k = Pow43ShiftTable[a >> 8];
    const int32_t j = a >> k;
    const uint32_t f = (uint32_t)a & ((1u << k) - 1);
    const uint32_t p = Pow43Table[j] + ((f * (Pow43Table[j + 1] - Pow43Table[j])) >> k);
    const uint32_t q = Pow43Table[1 << k];
    v = (int32_t)((((p >> 16) * (q & 0xFFFF)) >> 17) + (((p >> 16) * (q >> 16)) >> 1) +
                  (((p & 0xFFFF) * (q >> 16)) >> 17));
    const int32_t e2 = sf - 108;
    if (e2 > 0) {
      const int32_t sh = (sf - 105) >> 2;
      v = sh >= 32 ? 0 : kvaac::WrapShl(v, sh);
    } else {
      v = v >> ((108 - sf) >> 2 > 31 ? 31 : (108 - sf) >> 2);
    }
  }
  const int32_t y = kvaac::MulQ31(v, r);
  return x < 0 ? kvaac::WrapNeg(y) : y;
}

int32_t RefDequantize(const IcsRecord* ics, int32_t bandsPerGroup, const uint16_t* swbOffsets,
                      const SectionCodebooks* codebooks, int32_t* spectrum) {
  const bool shortWindows = ics->windowSequence == EIGHT_SHORT_SEQUENCE;
  int32_t start = 0;
  for (int32_t g = 0; g < ics->numWindowGroups; ++g) {
    const int32_t n = shortWindows ? ics->windowGroupLength[g] : 1;
    for (int32_t sfb = 0; sfb < bandsPerGroup; ++sfb) {
      const int32_t idx = g * bandsPerGroup + sfb;
      const uint8_t cb = codebooks->cb[idx];
      if (cb == ZERO_HCB || cb >= NOISE_HCB) continue;
      const int32_t sf = ics->scaleFactors[idx];
      int32_t* x = spectrum + start + swbOffsets[sfb] * n;
      const int32_t count = (swbOffsets[sfb + 1] - swbOffsets[sfb]) * n;
      const int32_t e = sf - 144;
      const int32_t s = e > 0 ? (e + 3) >> 2 : (-e) >> 2;
      if (s >= 32) {
        for (int32_t i = 0; i < count; ++i) x[i] = 0;
        continue;
      }
      for (int32_t i = 0; i < count; ++i) {
        const int32_t v = x[i];
        if (v > 8191 || v < -8191) return -1;
        x[i] = RefDequantizeValue(v, sf);
      }
    }
    start += 128 * n;
  }
  return 0;
}

TEST(KernelsExact, DequantizeValueEveryMagnitudeAndScaleFactor) {
  for (int32_t sf = -60; sf <= 420; ++sf)
    for (int32_t x = -8191; x <= 8191; ++x)
      ASSERT_EQ(DequantizeValue(x, sf), RefDequantizeValue(x, sf)) << x << " " << sf;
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
  for (int32_t sf = -10; sf <= 300; ++sf) {
    for (int32_t b = 0; b < layout.bands(); ++b) {
      layout.ics.scaleFactors[b] = (int16_t)sf;
      layout.cb.cb[b] = (uint8_t)(1 + b % 11);
    }
    for (size_t chunk = 0; chunk < all.size(); chunk += 1024) {
      std::vector<int32_t> want(1124, 0);
      for (size_t i = 0; i < 1024 && chunk + i < all.size(); ++i) want[i] = rng() % 3 ? all[chunk + i] : 0;
      std::vector<int32_t> got = want;
      ASSERT_EQ(RefDequantize(&layout.ics, layout.bands(), layout.offsets.data(), &layout.cb, want.data()), 0);
      ASSERT_EQ(Dequantize(&layout.ics, layout.bands(), layout.offsets.data(), &layout.cb, got.data()), 0);
      ASSERT_EQ(got, want) << "sf=" << sf;
    }
  }
}

TEST(KernelsExact, DequantizeRandomFramesWithRejections) {
  // Random layouts, codebooks (zero, spectral, reserved, noise, intensity),
  // scale factors and values, long and grouped short windows; now and then a
  // magnitude above 8191 (or INT32_MIN), after which the frame is rejected with
  // the values before it dequantised and the rest as they were.
  std::mt19937_64 rng(25);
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
      ics.scaleFactors[i] = (int16_t)(rng() % 8 == 0 ? (int32_t)(rng() % 65536) - 32768 : 40 + (int32_t)(rng() % 220));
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
    const int32_t wantRc = RefDequantize(&ics, B, offsets.data(), &cb, want.data());
    const int32_t gotRc = Dequantize(&ics, B, offsets.data(), &cb, got.data());
    ASSERT_EQ(gotRc, wantRc) << trial;
    ASSERT_EQ(got, want) << trial;
  }
}

}  // namespace
