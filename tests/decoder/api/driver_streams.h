// Streams and decoder handles for the decode-entry and frame-driver tests:
// the bundled ADTS example split into frames, synthetic single-channel access
// units with real spectra (Huffman codebook 1), ADTS framing and a small
// wrapper around one decode call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../core/huffman_codes.h"
#include "instance_layer.h"
#include "syntax_layer.h"
#include "test_support.h"

using namespace kvaac;

namespace driver_streams {

using Bytes = std::vector<uint8_t>;

// The bundled example: 131 ADTS frames (no CRC, one raw data block each),
// AAC-LC 44100 Hz stereo.
struct Example {
  Bytes file;
  std::vector<Bytes> frames;    // whole ADTS frames
  std::vector<Bytes> payloads;  // the raw data block of each frame
};

inline const Example& LoadExample() {
  static const Example example = [] {
    Example e;
    EXPECT_TRUE(kvaac_test::ReadFile(std::string(KVAAC_SOURCE_DIR) + "/examples/example_lc_44100_s.aac", &e.file));
    size_t pos = 0;
    while (pos + 7 <= e.file.size()) {
      const uint8_t* h = e.file.data() + pos;
      const size_t len = ((size_t)(h[3] & 3) << 11) | ((size_t)h[4] << 3) | (h[5] >> 5);
      if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || len < 8 || pos + len > e.file.size()) break;
      e.frames.emplace_back(h, h + len);
      e.payloads.emplace_back(h + 7, h + len);
      pos += len;
    }
    EXPECT_EQ(pos, e.file.size());
    return e;
  }();
  return example;
}

inline AacStreamConfig Config(int32_t channels, int32_t sampleRate = 44100) {
  AacStreamConfig c{};
  c.frameLength = 1024;
  c.sampleRate = sampleRate;
  c.channels = channels;
  c.profile = 1;
  c.outRate = sampleRate;
  return c;
}

// One decode call's outcome.
struct Call {
  int32_t result = 0;
  int32_t length = 0;  // *length afterwards
  int32_t bytes = 0;   // *pcmBytes afterwards
  std::vector<int16_t> pcm;  // the samples reported as written
};

constexpr int32_t kCapacity = 4 * 2048 * 2;

class Decoder {
 public:
  explicit Decoder(int32_t level, int32_t channels, int32_t sampleRate = 44100) {
    EXPECT_EQ(Kv_AAC_Dec_Create(&d_, level), 0);
    AacStreamConfig c = Config(channels, sampleRate);
    EXPECT_EQ(Kv_AAC_Dec_Init(d_, &c), 0);
  }
  ~Decoder() { Kv_AAC_Dec_Delete(d_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  AacDecInstance* get() const { return d_; }
  AacDecInstance* operator->() const { return d_; }

  // data empty and lost: a call without data.
  Call Decode(const uint8_t* data, int32_t length, int32_t capacity = kCapacity) {
    Call c;
    std::vector<int16_t> buffer((size_t)(capacity > 0 ? capacity : 0) / 2 + 8, (int16_t)0x5A5A);
    c.length = length;
    c.bytes = capacity;
    c.result = Kv_AAC_Dec_DecodeFrame(d_, data, &c.length, buffer.data(), &c.bytes);
    if ((c.result == 0 || c.result == -1) && c.bytes >= 0 && c.bytes <= capacity)
      c.pcm.assign(buffer.begin(), buffer.begin() + c.bytes / 2);
    return c;
  }
  Call Decode(const Bytes& unit) { return Decode(unit.data(), (int32_t)unit.size()); }
  Call Lost() { return Decode(nullptr, 0); }

 private:
  AacDecInstance* d_ = nullptr;
};

// Codewords of the scale-factor codebook (index 60: difference 0) and of
// spectral codebook 1 (4-tuples of -1..1, index 27(w+1) + 9(x+1) + 3(y+1) + (z+1)).
inline const std::vector<std::string>& Codewords(int codebook) {
  static const std::vector<std::string> words[2] = {
      [] {
        std::string error;
        auto w = huffman_codes::CodewordsFromNodes(SpectralCodebookTable[0], 121, &error);
        EXPECT_TRUE(error.empty()) << error;
        return w;
      }(),
      [] {
        std::string error;
        auto w = huffman_codes::CodewordsFromNodes(SpectralCodebookTable[1], 81, &error);
        EXPECT_TRUE(error.empty()) << error;
        return w;
      }(),
  };
  return words[codebook];
}

// One single_channel_element at 44100 Hz: the first `bands` scale-factor
// bands (4 coefficients each, bands <= 10 long, <= 5 short) coded with
// codebook 1 from `tuples` (one tuple index per band and window), all with
// scale factor global_gain.
inline void PutSce(kvaac_test::BitWriter& w, int tag, int globalGain, int windowSequence, int windowShape, int bands,
                   const std::vector<int>& tuples) {
  const bool eightShort = windowSequence == 2;
  const int groups = eightShort ? 8 : 1;
  w.Put(0, 3);  // ID_SCE
  w.Put((uint32_t)tag, 4);
  w.Put((uint32_t)globalGain, 8);
  w.Put(0, 1);  // ics_reserved_bit
  w.Put((uint32_t)windowSequence, 2);
  w.Put((uint32_t)windowShape, 1);
  if (eightShort) {
    w.Put((uint32_t)bands, 4);
    w.Put(0, 7);  // scale_factor_grouping: eight groups of one window
  } else {
    w.Put((uint32_t)bands, 6);
    w.Put(0, 1);  // predictor_data_present
  }
  for (int g = 0; g < groups && bands > 0; ++g) {
    w.Put(1, 4);                            // sect_cb
    w.Put((uint32_t)bands, eightShort ? 3 : 5);  // sect_len
  }
  for (int g = 0; g < groups; ++g)
    for (int b = 0; b < bands; ++b) w.PutBits(Codewords(0)[60]);
  w.Put(0, 3);  // pulse, TNS, gain control: absent
  size_t t = 0;
  for (int g = 0; g < groups; ++g)
    for (int b = 0; b < bands; ++b) w.PutBits(Codewords(1)[tuples.at(t++) % 81]);
}

inline void PutEnd(kvaac_test::BitWriter& w) {
  w.Put(7, 3);  // ID_END
  w.Align();
}

// A mono access unit with random spectra (seeded), of the given window sequence.
inline Bytes MonoUnit(uint32_t seed, int windowSequence = 0, int windowShape = 0, int tag = 0, int globalGain = 170) {
  std::mt19937 rng(seed);
  const int bands = windowSequence == 2 ? 5 : 10;
  std::vector<int> tuples((size_t)bands * (windowSequence == 2 ? 8 : 1));
  for (int& t : tuples) t = (int)(rng() % 81);
  kvaac_test::BitWriter w;
  PutSce(w, tag, globalGain, windowSequence, windowShape, bands, tuples);
  PutEnd(w);
  return w.Bytes();
}

// The minimal single_channel_element: max_sfb 0, so a silent spectrum.
inline Bytes SilentMonoUnit(int tag = 0) {
  kvaac_test::BitWriter w;
  PutSce(w, tag, 100, 0, 0, 0, {});
  PutEnd(w);
  return w.Bytes();
}

// A mono unit padded with data stream elements to at least `minBytes`.
inline Bytes PaddedMonoUnit(uint32_t seed, size_t minBytes) {
  std::mt19937 rng(seed);
  std::vector<int> tuples(10);
  for (int& t : tuples) t = (int)(rng() % 81);
  kvaac_test::BitWriter w;
  PutSce(w, 0, 170, 0, 0, 10, tuples);
  while (w.BitCount() / 8 + 8 < minBytes) {
    w.Put(4, 3);  // ID_DSE
    w.Put(0, 4);  // element_instance_tag
    w.Put(1, 1);  // data_byte_align_flag
    w.Put(255, 8);
    w.Put(255, 8);  // 510 data bytes
    w.Align();
    for (int i = 0; i < 510; ++i) w.Put(rng() & 0xFF, 8);
  }
  PutEnd(w);
  return w.Bytes();
}

// An ADTS frame (MPEG-4, no CRC) around raw data blocks.
inline Bytes AdtsFrame(const std::vector<Bytes>& blocks, int sfIndex, int channelConfiguration, int profile = 1) {
  size_t payload = 0;
  for (const Bytes& b : blocks) payload += b.size();
  kvaac_test::BitWriter w;
  w.Put(0xFFF, 12);
  w.Put(0, 1);  // ID
  w.Put(0, 2);  // layer
  w.Put(1, 1);  // protection_absent
  w.Put((uint32_t)profile, 2);
  w.Put((uint32_t)sfIndex, 4);
  w.Put(0, 1);
  w.Put((uint32_t)channelConfiguration, 3);
  w.Put(0, 4);
  w.Put((uint32_t)(7 + payload), 13);
  w.Put(0x7FF, 11);
  w.Put((uint32_t)(blocks.size() - 1), 2);
  Bytes frame = w.Bytes();
  for (const Bytes& b : blocks) frame.insert(frame.end(), b.begin(), b.end());
  return frame;
}

inline Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace driver_streams
