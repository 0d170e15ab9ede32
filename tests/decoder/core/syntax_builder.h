// Test helpers for the raw data block and channel stream tests: a configured
// decoder instance whose reader is attached to an exactly-sized heap copy of a
// built access unit, and an encoder-side writer of syntax elements (SCE, CPE,
// DSE, FIL, END) from a plain description of each channel.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "instance_layer.h"
#include "base_layer.h"
#include "kvaacdec/kv_aac_dec.h"
#include "syntax_layer.h"
#include "huffman_codes.h"
#include "test_support.h"

using namespace kvaac;

namespace syntax {

using kvaac_test::BitWriter;

enum : uint32_t { kSce = 0, kCpe, kCce, kLfe, kDse, kPce, kFil, kEnd };

// Codewords by codebook 0..11 and symbol index: the standard's table file when
// present, otherwise recovered from the node arrays.
inline const std::vector<std::vector<std::string>>& Codewords() {
  static const std::vector<std::vector<std::string>> codes = [] {
    std::vector<std::vector<std::string>> c;
    if (huffman_codes::LoadTableFile(&c)) return c;
    c.clear();
    for (int cb = 0; cb < 12; ++cb) {
      std::string error;
      c.push_back(huffman_codes::CodewordsFromNodes(SpectralCodebookTable[cb], huffman_codes::kSymbols[cb], &error));
    }
    return c;
  }();
  return codes;
}

// Scale-factor codeword of a difference -60..60.
inline const std::string& SfWord(int diff) { return Codewords()[0][diff + 60]; }

struct BookShape {
  int dim, lav;
  bool isUnsigned;
};
inline constexpr BookShape kBooks[12] = {{1, 60, false}, {4, 1, false}, {4, 1, false}, {4, 2, true},
                                         {4, 2, true},   {2, 4, false}, {2, 4, false}, {2, 7, true},
                                         {2, 7, true},   {2, 12, true}, {2, 12, true}, {2, 16, true}};

// One tuple of spectral codebook cb (1..11) as an encoder writes it.
inline void PutTuple(BitWriter* bw, int cb, const int* v) {
  const BookShape& b = kBooks[cb];
  const int m = b.isUnsigned ? b.lav + 1 : 2 * b.lav + 1;
  int index = 0;
  for (int k = 0; k < b.dim; ++k) {
    const int digit = b.isUnsigned ? std::min(std::abs(v[k]), b.lav) : v[k] + b.lav;
    index = index * m + digit;
  }
  bw->PutBits(Codewords()[cb][index]);
  if (b.isUnsigned)
    for (int k = 0; k < b.dim; ++k)
      if (v[k] != 0) bw->Put(v[k] < 0 ? 1 : 0, 1);
  if (cb == 11)
    for (int k = 0; k < 2; ++k) {
      const uint32_t a = (uint32_t)std::abs(v[k]);
      if (a < 16) continue;
      const int n = std::bit_width(a) - 5;  // a in [2^(n+4), 2^(n+5))
      bw->Put((1u << n) - 1, n);
      bw->Put(0, 1);
      bw->Put(a - (1u << (n + 4)), n + 4);
    }
}

// Band layout of a window length at a sampling index.
struct Bands {
  int count;                // B
  const uint16_t* offsets;  // B + 1 entries used
  int lenBits, escape;      // section length field
};
inline Bands BandsFor(int sfIndex, bool shortWindows) {
  if (shortWindows) return {NumSwbShort[sfIndex], SwbOffsetShort[sfIndex], 3, 7};
  return {NumSwbLong[sfIndex], SwbOffsetLong[sfIndex], 5, 31};
}

// What one channel's ics_info and individual channel stream carry. Bands are
// keyed g * B + sfb; missing scale-factor entries are a difference of 0 (the
// first noise band's entry is its 9-bit value, default 256) and missing
// spectral values are zeros.
struct Channel {
  int globalGain = 100;
  int windowSequence = ONLY_LONG_SEQUENCE;
  int windowShape = 0;
  int maxSfb = 0;
  int grouping = 0;               // scale_factor_grouping (short windows)
  std::string predictorBits;      // after predictor_data_present = 1 (long windows); empty: flag 0
  std::vector<std::vector<std::pair<int, int>>> sections;  // per group: (codebook, length)
  std::map<int, int> sf;
  std::map<int, std::vector<int>> values;
  bool pulse = false;
  int pulseStart = 0;
  std::vector<std::pair<int, int>> pulses;  // (offset, amp)
  std::string tnsBits;                      // after tns_data_present = 1; empty: flag 0
  bool gainControl = false;

  bool Short() const { return windowSequence == EIGHT_SHORT_SEQUENCE; }
  std::vector<int> GroupLengths() const {
    if (!Short()) return {1};
    std::vector<int> len{1};
    for (int b = 6; b >= 0; --b) {
      if ((grouping >> b) & 1) len.back() += 1;
      else len.push_back(1);
    }
    return len;
  }
  // One section of codebook cb over bands 0..maxSfb-1 in every group (none
  // for max_sfb 0, where no section data are sent).
  Channel& Uniform(int cb) {
    sections.assign(GroupLengths().size(), {});
    if (maxSfb > 0)
      for (auto& s : sections) s.push_back({cb, maxSfb});
    return *this;
  }
};

inline void PutSectionLength(BitWriter* bw, int len, const Bands& b) {
  while (len >= b.escape) {
    bw->Put((uint32_t)b.escape, b.lenBits);
    len -= b.escape;
  }
  bw->Put((uint32_t)len, b.lenBits);
}

inline void PutIcsInfo(BitWriter* bw, const Channel& c) {
  bw->Put(0, 1);  // ics_reserved_bit
  bw->Put((uint32_t)c.windowSequence, 2);
  bw->Put((uint32_t)c.windowShape, 1);
  if (c.Short()) {
    bw->Put((uint32_t)c.maxSfb, 4);
    bw->Put((uint32_t)c.grouping, 7);
  } else {
    bw->Put((uint32_t)c.maxSfb, 6);
    bw->Put(c.predictorBits.empty() ? 0 : 1, 1);
    bw->PutBits(c.predictorBits);
  }
}

// Section codebook of every band (g * B + sfb) as the sections describe it.
inline std::vector<int> BandCodebooks(const Channel& c, const Bands& b) {
  const size_t groups = c.GroupLengths().size();
  std::vector<int> cbs(groups * b.count, ZERO_HCB);
  for (size_t g = 0; g < groups && g < c.sections.size(); ++g) {
    int k = 0;
    for (auto [cb, len] : c.sections[g])
      for (int i = 0; i < len; ++i, ++k)
        if (k < b.count) cbs[g * b.count + k] = cb;
  }
  return cbs;
}

// Everything after global_gain and ics_info.
inline void PutChannelStream(BitWriter* bw, const Channel& c, int sfIndex) {
  const Bands b = BandsFor(sfIndex, c.Short());
  const std::vector<int> groupLen = c.GroupLengths();
  for (size_t g = 0; g < groupLen.size(); ++g) {
    if (g >= c.sections.size()) continue;
    for (auto [cb, len] : c.sections[g]) {
      bw->Put((uint32_t)cb, 4);
      PutSectionLength(bw, len, b);
    }
  }
  const std::vector<int> cbs = BandCodebooks(c, b);
  bool firstNoise = true;
  for (size_t i = 0; i < cbs.size(); ++i) {
    if (cbs[i] == ZERO_HCB) continue;
    const auto it = c.sf.find((int)i);
    if (cbs[i] == NOISE_HCB && firstNoise) {
      firstNoise = false;
      bw->Put(it != c.sf.end() ? (uint32_t)it->second : 256u, 9);
    } else {
      bw->PutBits(SfWord(it != c.sf.end() ? it->second : 0));
    }
  }
  bw->Put(c.pulse ? 1 : 0, 1);
  if (c.pulse) {
    bw->Put((uint32_t)c.pulses.size() - 1, 2);
    bw->Put((uint32_t)c.pulseStart, 6);
    for (auto [offset, amp] : c.pulses) {
      bw->Put((uint32_t)offset, 5);
      bw->Put((uint32_t)amp, 4);
    }
  }
  bw->Put(c.tnsBits.empty() ? 0 : 1, 1);
  bw->PutBits(c.tnsBits);
  bw->Put(c.gainControl ? 1 : 0, 1);
  for (size_t g = 0; g < groupLen.size(); ++g)
    for (int sfb = 0; sfb < b.count; ++sfb) {
      const int cb = cbs[g * b.count + sfb];
      if (cb == ZERO_HCB || cb >= NOISE_HCB) continue;
      const int width = (b.offsets[sfb + 1] - b.offsets[sfb]) * groupLen[g];
      std::vector<int> v(width, 0);
      const auto it = c.values.find((int)g * b.count + sfb);
      if (it != c.values.end())
        for (int i = 0; i < width && i < (int)it->second.size(); ++i) v[i] = it->second[i];
      for (int i = 0; i < width; i += kBooks[cb].dim) PutTuple(bw, cb, &v[i]);
    }
}

inline void PutSce(BitWriter* bw, int tag, const Channel& c, int sfIndex) {
  bw->Put(kSce, 3);
  bw->Put((uint32_t)tag, 4);
  bw->Put((uint32_t)c.globalGain, 8);
  PutIcsInfo(bw, c);
  PutChannelStream(bw, c, sfIndex);
}

// A channel pair. With a common window, ch0's ics_info serves both channels
// and msBits follow ms_mask_present.
inline void PutCpe(BitWriter* bw, int tag, bool commonWindow, const Channel& c0, const Channel& c1, int sfIndex,
                   int msMaskPresent = 0, const std::string& msBits = "") {
  bw->Put(kCpe, 3);
  bw->Put((uint32_t)tag, 4);
  bw->Put(commonWindow ? 1 : 0, 1);
  if (commonWindow) {
    PutIcsInfo(bw, c0);
    bw->Put((uint32_t)msMaskPresent, 2);
    bw->PutBits(msBits);
  }
  bw->Put((uint32_t)c0.globalGain, 8);
  if (!commonWindow) PutIcsInfo(bw, c0);
  PutChannelStream(bw, c0, sfIndex);
  bw->Put((uint32_t)c1.globalGain, 8);
  if (!commonWindow) PutIcsInfo(bw, c1);
  PutChannelStream(bw, c1, sfIndex);
}

// A data stream element of `count` bytes (escape added for 255 and above).
inline void PutDse(BitWriter* bw, int count, bool align, uint8_t fill = 0xE7) {
  bw->Put(kDse, 3);
  bw->Put(5, 4);  // element_instance_tag
  bw->Put(align ? 1 : 0, 1);
  bw->Put((uint32_t)std::min(count, 255), 8);
  if (count >= 255) bw->Put((uint32_t)(count - 255), 8);
  if (align) bw->Align();
  for (int i = 0; i < count; ++i) bw->Put(fill, 8);
}

// A fill element header for a payload of cnt bytes (escape from 15 on).
inline void PutFilHeader(BitWriter* bw, int cnt) {
  bw->Put(kFil, 3);
  if (cnt < 15) {
    bw->Put((uint32_t)cnt, 4);
  } else {
    bw->Put(15, 4);
    bw->Put((uint32_t)(cnt - 14), 8);
  }
}

inline void PutEnd(BitWriter* bw) { bw->Put(kEnd, 3); }

// What one dynamic_range_info carries.
struct DrcPayload {
  bool pceTag = false;
  std::vector<int> excluded;  // 7-bit groups of excluded-channel flags
  std::vector<int> bandTops;  // empty: one band over the frame
  int progRefLevel = -1;      // -1: not present
  std::vector<std::pair<int, int>> gains;  // (sgn, ctl) per band
};

// A fill element carrying one dynamic_range_info, padded with `extraBytes`.
inline void PutDrcFill(BitWriter* bw, const DrcPayload& p, int extraBytes = 0) {
  BitWriter body;
  body.Put(11, 4);  // EXT_DYNAMIC_RANGE
  body.Put(p.pceTag, 1);
  if (p.pceTag) body.Put(0x5A, 8);
  body.Put(!p.excluded.empty(), 1);
  for (size_t i = 0; i < p.excluded.size(); ++i) {
    body.Put((uint32_t)p.excluded[i], 7);
    body.Put(i + 1 < p.excluded.size(), 1);
  }
  body.Put(!p.bandTops.empty(), 1);
  if (!p.bandTops.empty()) {
    body.Put((uint32_t)(p.bandTops.size() - 1) << 4 | 0x3, 8);  // drc_band_incr, interpolation scheme
    for (int t : p.bandTops) body.Put((uint32_t)t, 8);
  }
  body.Put(p.progRefLevel >= 0, 1);
  if (p.progRefLevel >= 0) body.Put((uint32_t)p.progRefLevel << 1, 8);
  for (auto [sgn, ctl] : p.gains) body.Put((uint32_t)(sgn << 7 | ctl), 8);
  body.Align();
  const int bytes = (int)body.Bytes().size() + extraBytes;
  PutFilHeader(bw, bytes);
  for (uint8_t b : body.Bytes()) bw->Put(b, 8);
  for (int i = 0; i < extraBytes; ++i) bw->Put(0xA5, 8);
}

// A mono unit with a loud band at lines 0..3 (of every window for short
// windows), then a fill element for each payload.
inline BitWriter DrcUnit(const std::vector<DrcPayload>& payloads, int globalGain = 130, bool shortWindows = false) {
  Channel c;
  c.globalGain = globalGain;
  c.maxSfb = 1;
  if (shortWindows) c.windowSequence = EIGHT_SHORT_SEQUENCE;
  c.Uniform(ESC_HCB);
  const int bands = BandsFor(4, shortWindows).count;
  for (int g = 0; g < (shortWindows ? 8 : 1); ++g) c.values[g * bands] = {600, -400, 300, 200};
  BitWriter bw;
  PutSce(&bw, 0, c, 4);
  for (const auto& p : payloads) PutDrcFill(&bw, p, 3);
  PutEnd(&bw);
  bw.Align();
  return bw;
}

// A decoder instance configured by Kv_AAC_Dec_Init for a plain stream.
class Decoder {
 public:
  explicit Decoder(int channels = 1, int sampleRate = 44100, int profile = 1, int level = 0, int sbrMode = 0) {
    EXPECT_EQ(Kv_AAC_Dec_Create(&d_, level), 0);
    AacStreamConfig c{};
    c.frameLength = 1024;
    c.sampleRate = sampleRate;
    c.channels = channels;
    c.profile = profile;
    c.outRate = sampleRate;
    c.sbrMode = sbrMode;
    EXPECT_EQ(Kv_AAC_Dec_Init(d_, &c), 0);
  }
  ~Decoder() { Kv_AAC_Dec_Delete(d_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  AacDecInstance* operator->() const { return d_; }
  AacDecInstance* get() const { return d_; }
  int sfIndex() const { return d_->sfIndex; }

  // Attaches the instance's reader to an exactly-sized heap copy of bytes.
  void Attach(const std::vector<uint8_t>& bytes) {
    size_ = bytes.size();
    data_.reset(size_ ? new uint8_t[size_] : nullptr);
    if (size_) std::memcpy(data_.get(), bytes.data(), size_);
    InitBitReader(d_->reader, data_.get(), (int32_t)size_);
  }
  // One raw data block through the element loop; its result.
  int32_t Block(const BitWriter& bw) {
    Attach(bw.Bytes());
    return DecodeRawDataBlock(d_, SpectraSlot::kPending);
  }
  int32_t Consumed() const { return d_->reader->consumed; }
  const int32_t* Spectrum(int ch) const { return d_->work + 1024 * ch; }

 private:
  AacDecInstance* d_ = nullptr;
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace syntax
