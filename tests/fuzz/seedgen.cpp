// Seed maker for the fuzz corpora: HE-AAC (band replication) and HE-AAC v2
// (parametric stereo) access units. It takes the raw data blocks of an
// AAC-LC ADTS stream at a band-replication core rate, appends to each block
// a fill element with an SBR extension payload (a header in some units,
// random channel data after a chosen frame class and coupling), and keeps a
// candidate only when the decoder takes the whole sequence: every decode
// call succeeds and, for the parametric-stereo sets, the first-frame probe
// finds parametric stereo. Output: files in the decode fuzz target's layout.
//
// Two further kinds: loud band replication (every unit's channel data starts
// with the largest first envelope value, FIXFIX, frequency deltas; kept only
// when a unit's energies exceed the 32-bit format) and dynamic range control
// at its extremes (fill elements of EXT_DYNAMIC_RANGE behind the plain
// AAC-LC blocks).
//
//   fuzz_seedgen CORE.aac OUTDIR PREFIX
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "instance_layer.h"
#include "kvaacdec/kv_aac_dec.h"
#include "stream_input.h"

using namespace kvaac;

namespace {

using Bytes = std::vector<uint8_t>;

class Bits {
 public:
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) PutBit((v >> i) & 1);
  }
  void PutBit(uint32_t b) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= (uint8_t)(0x80 >> (count_ % 8));
    ++count_;
  }
  void Align() {
    while (count_ % 8) PutBit(0);
  }
  size_t count() const { return count_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t count_ = 0;
};

struct Header {
  uint32_t ampRes, start, stop, xover;
  bool extra1, extra2;
  uint32_t freqScale, alterScale, noiseBands, limiterBands, limiterGains, interpol, smoothing;
  void Put(Bits* w) const {
    w->Put(ampRes, 1);
    w->Put(start, 4);
    w->Put(stop, 4);
    w->Put(xover, 3);
    w->Put(0, 2);
    w->Put(extra1, 1);
    w->Put(extra2, 1);
    if (extra1) {
      w->Put(freqScale, 2);
      w->Put(alterScale, 1);
      w->Put(noiseBands, 2);
    }
    if (extra2) {
      w->Put(limiterBands, 2);
      w->Put(limiterGains, 2);
      w->Put(interpol, 1);
      w->Put(smoothing, 1);
    }
  }
};

// A raw data block with its END element and byte alignment removed, as bits.
// The END element's last bit is the block's last set bit.
bool BlockBody(const uint8_t* p, size_t n, Bits* out) {
  size_t last = 0;
  bool found = false;
  for (size_t bit = 0; bit < n * 8; ++bit)
    if (p[bit / 8] & (0x80 >> (bit % 8))) last = bit, found = true;
  if (!found || last < 2) return false;
  for (size_t bit = 0; bit + 2 < last; ++bit) out->PutBit((p[bit / 8] >> (7 - bit % 8)) & 1);
  return true;
}

// Appends a fill element carrying `payload` (whole bytes) and the END
// element to a block body, byte-aligned.
Bytes EndBlock(Bits* w, const Bits& payload) {
  const size_t cnt = payload.bytes().size();
  w->Put(6, 3);  // ID_FIL
  if (cnt < 15) {
    w->Put((uint32_t)cnt, 4);
  } else {
    w->Put(15, 4);
    w->Put((uint32_t)(cnt - 14), 8);
  }
  for (uint8_t b : payload.bytes()) w->Put(b, 8);
  w->Put(7, 3);  // ID_END
  w->Align();
  return w->bytes();
}

struct Variant {
  std::string name;
  bool pair;         // the core is a channel pair
  bool ps;           // parametric stereo wanted (single channel core)
  bool explicitAsc;  // object type 5 / 29 instead of the first-frame probe
  bool crc;          // EXT_SBR_DATA_CRC
  uint32_t frameClass, coupling;
  Header header;
  int loud = 0;  // 1: one envelope, largest 7-bit first value; 2: two envelopes, largest 6-bit first values
};

// The channel data of a loud variant up to its first envelope value (all
// frequency deltas); nq, the noise band count, is guessed (1..5), so only
// some candidates line up with the header.
void PutLoudStart(Bits* sbr, const Variant& v, std::mt19937& rng) {
  const uint32_t numEnvCode = v.loud == 1 ? 0 : 1;
  const int numEnv = 1 << numEnvCode, numNoise = numEnv > 1 ? 2 : 1;
  const int nq = 1 + (int)(rng() % 5);
  const int channels = v.pair ? 2 : 1;
  const bool coupled = v.pair && v.coupling != 0;
  // Grids: frame class FIXFIX was written for the first channel.
  for (int ch = 0; ch < (coupled ? 1 : channels); ++ch) {
    if (ch > 0) sbr->Put(0, 2);
    sbr->Put(numEnvCode, 2);
    sbr->Put(rng() & 1, 1);
  }
  for (int ch = 0; ch < channels; ++ch) sbr->Put(0, numEnv + numNoise);  // dtdf: frequency deltas
  for (int ch = 0; ch < (coupled ? 1 : channels); ++ch) sbr->Put(rng() & 0xFF, 2 * nq);
  sbr->Put(v.loud == 1 ? 127 : 63, v.loud == 1 ? 7 : 6);
}

Bytes MakeUnit(const Bytes& block, const Variant& v, bool withHeader, std::mt19937& rng) {
  Bits w;
  BlockBody(block.data(), block.size(), &w);
  Bits sbr;
  sbr.Put(v.crc ? 14 : 13, 4);  // extension_type
  if (v.crc) sbr.Put(rng() & 0x3FF, 10);
  sbr.Put(withHeader, 1);
  if (withHeader) v.header.Put(&sbr);
  sbr.Put(0, 1);  // bs_data_extra
  if (v.pair) sbr.Put(v.coupling, 1);
  sbr.Put(v.frameClass, 2);
  if (v.loud != 0) PutLoudStart(&sbr, v, rng);
  const int randomBits = 160 + (int)(rng() % 400);
  for (int i = 0; i < randomBits; ++i) sbr.PutBit(rng() & 1);
  sbr.Align();
  return EndBlock(&w, sbr);
}

// A raw data block followed by a fill element with one dynamic_range_info at
// its extremes (kind 0..3: every field used, band tops out of order, largest
// boosts; one band, largest boost at the largest reference level; one band,
// largest cut at level 0; sixteen bands of alternating largest boosts and
// cuts, reference level absent).
Bytes MakeDrcUnit(const Bytes& block, int kind) {
  Bits w;
  BlockBody(block.data(), block.size(), &w);
  Bits drc;
  drc.Put(11, 4);  // EXT_DYNAMIC_RANGE
  drc.Put(kind == 0, 1);
  if (kind == 0) drc.Put(0xFF, 8);  // pce_instance_tag, reserved bits
  drc.Put(kind == 0, 1);            // excluded channels
  if (kind == 0) drc.Put(0x7F, 7), drc.Put(1, 1), drc.Put(0x7F, 7), drc.Put(0, 1);
  const int bands = kind == 0 || kind == 3 ? 16 : 1;
  drc.Put(bands > 1, 1);
  if (bands > 1) {
    drc.Put(0xFF, 8);  // drc_band_incr 15, interpolation scheme 15
    for (int b = 0; b < bands; ++b) drc.Put(kind == 0 ? (uint32_t)((b * 97 + 255) & 0xFF) : (uint32_t)(16 * b + 15), 8);
  }
  drc.Put(kind != 3, 1);
  if (kind != 3) drc.Put(kind == 2 ? 0x01 : 0xFF, 8);  // prog_ref_level 0 or 127, reserved bit
  for (int b = 0; b < bands; ++b) {
    const uint32_t sgn = kind == 2 ? 1 : (kind == 3 ? (uint32_t)(b & 1) : 0);
    drc.Put(sgn << 7 | 127, 8);
  }
  drc.Align();
  return EndBlock(&w, drc);
}

Bytes Asc(const Variant& v, uint32_t sfIndex, uint32_t channelConfig) {
  Bits w;
  if (v.explicitAsc) {
    w.Put(v.ps ? 29 : 5, 5);
    w.Put(sfIndex, 4);
    w.Put(channelConfig, 4);
    w.Put(sfIndex - 3, 4);  // extension rate: twice the core rate
    w.Put(2, 5);
  } else {
    w.Put(2, 5);
    w.Put(sfIndex, 4);
    w.Put(channelConfig, 4);
  }
  w.Put(0, 3);
  w.Align();
  return w.bytes();
}

// Whether a level-2 decoder takes every unit (and the final flush). With
// parametric stereo wanted, the probe must also find it in the first unit
// behind a plain AAC-LC configuration.
// loudest: the largest energy exponent (SbrFrameData::energyShift) of the
// last unit's channels. mode: the sbrMode the configuration must give
// (default 5, or 6 with wantPs).
bool DecodesCleanly(const Bytes& asc, const Bytes& plainAsc, const std::vector<Bytes>& units, bool wantPs,
                    int* loudest = nullptr, int mode = -1) {
  AacStreamConfig c{};
  int32_t len = (int32_t)plainAsc.size();
  if (wantPs && (Kv_AAC_Dec_ParseConfigAndProbe(plainAsc.data(), &len, &c, 0, units[0].data(),
                                                (int32_t)units[0].size()) != 0 ||
                 c.sbrMode != 6))
    return false;
  c = AacStreamConfig{};
  len = (int32_t)asc.size();
  if (Kv_AAC_Dec_ParseConfigAndProbe(asc.data(), &len, &c, 0, units[0].data(), (int32_t)units[0].size()) != 0)
    return false;
  if (c.sbrMode != (mode >= 0 ? mode : (wantPs ? 6 : 5))) return false;
  AacDecInstance* d = nullptr;
  if (Kv_AAC_Dec_Create(&d, KV_AAC_DEC_LEVEL_SBR_PS) != 0) return false;
  bool ok = Kv_AAC_Dec_Init(d, &c) == 0;
  std::vector<int16_t> pcm(8192);
  for (size_t i = 0; ok && i <= units.size(); ++i) {
    int32_t n = i < units.size() ? (int32_t)units[i].size() : 0, bytes = 16384;
    ok = Kv_AAC_Dec_DecodeFrame(d, i < units.size() ? units[i].data() : nullptr, &n, pcm.data(), &bytes) == 0;
    if (loudest != nullptr && i + 1 == units.size()) {
      const FrameInfo& fi = d->frameInfo;
      *loudest = fi.element[0].energyShift > fi.element[1].energyShift ? fi.element[0].energyShift
                                                                      : fi.element[1].energyShift;
    }
  }
  Kv_AAC_Dec_Delete(d);
  return ok;
}

// The decode target's layout: [L][asc] ([len16][unit])... [options][settings].
Bytes DecodeInput(const Bytes& asc, const std::vector<Bytes>& units, uint32_t settings) {
  Bytes out(1 + asc.size());
  out[0] = (uint8_t)asc.size();
  std::copy(asc.begin(), asc.end(), out.begin() + 1);
  for (const Bytes& u : units) {
    out.push_back((uint8_t)(u.size() & 0xFF));
    out.push_back((uint8_t)(u.size() >> 8));
    out.insert(out.end(), u.begin(), u.end());
  }
  out.push_back(0);  // options: exact capacity
  out.push_back((uint8_t)settings);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fuzz_seedgen CORE.aac OUTDIR PREFIX\n");
    return 2;
  }
  std::vector<uint8_t> file;
  if (!kvaacdec::ReadFile(argv[1], &file)) return 1;
  std::vector<kvaacdec::AccessUnit> frames;
  size_t skipped = 0;
  kvaacdec::SplitAdts(file, &frames, &skipped);
  if (frames.size() < 8) return 1;
  const uint8_t* h = file.data() + frames[0].offset;
  const uint32_t sfIndex = (h[2] >> 2) & 15;
  const uint32_t channelConfig = ((h[2] & 1) << 2) | (h[3] >> 6);
  const bool pair = channelConfig == 2;
  std::vector<Bytes> blocks;
  for (size_t i = 0; i < 6; ++i) {
    const uint8_t* f = file.data() + frames[i + 1].offset;  // skip the encoder's first frame
    const size_t headerBytes = (f[1] & 1) ? 7 : 9;
    blocks.emplace_back(f + headerBytes, f + frames[i + 1].size);
  }

  const Header basic{0, 5, 9, 0, false, false, 0, 0, 0, 0, 0, 0, 0};
  const Header wide{1, 3, 12, 1, true, true, 1, 0, 2, 3, 1, 0, 0};
  const Header linear{0, 8, 14, 2, true, true, 0, 1, 1, 0, 3, 1, 1};
  std::vector<Variant> variants;
  if (pair) {
    for (uint32_t fc = 0; fc < 4; ++fc)
      for (uint32_t coupling = 0; coupling < 2; ++coupling)
        variants.push_back({"sbr_cpe_fc" + std::to_string(fc) + "_c" + std::to_string(coupling), true, false,
                            (fc + coupling) % 2 == 0, fc == 3, fc, coupling, fc % 2 ? wide : basic});
  } else {
    for (uint32_t fc = 0; fc < 4; ++fc)
      variants.push_back({"sbr_sce_fc" + std::to_string(fc), false, false, fc % 2 == 0, fc == 1, fc, 0,
                          fc == 2 ? linear : fc == 3 ? wide : basic});
    for (uint32_t fc = 0; fc < 2; ++fc)
      variants.push_back({"ps_fc" + std::to_string(fc), false, true, fc == 1, false, fc, 0, fc ? wide : basic});
  }

  // Loud variants: mono one and two envelopes, pairs coupled and not.
  {
    const size_t n = variants.size();
    for (size_t i = 0; i < n; ++i) {
      const Variant base = variants[i];
      if (base.frameClass != 0 || base.ps) continue;
      for (int loud = 1; loud <= 2; ++loud) {
        Variant v = base;
        v.loud = loud;
        v.name = "loud" + std::to_string(loud) + "_" + base.name;
        variants.push_back(v);
      }
    }
  }

  int written = 0;
  for (Variant v : variants) {
    std::mt19937 rng(12345u + (uint32_t)written * 977u);
    auto r = [&](uint32_t m) { return (uint32_t)(rng() % m); };
    const Bytes asc = Asc(v, sfIndex, channelConfig);
    Variant plain = v;
    plain.explicitAsc = false;
    const Bytes plainAsc = Asc(plain, sfIndex, channelConfig);
    std::vector<Bytes> units;
    // The variant's header first; when the decoder refuses it at this rate,
    // random headers.
    bool done = false;
    for (int headerTry = 0; headerTry < 64 && !done; ++headerTry) {
      if (headerTry > 0)
        v.header = {r(2), r(16), r(16), r(8), r(2) != 0, r(2) != 0, r(4), r(2), r(4), r(4), r(4), r(2), r(2)};
      units.clear();
      bool failed = false;
      for (size_t i = 0; i < blocks.size() && !failed; ++i) {
        bool accepted = false;
        const int limit = headerTry == 0 ? (v.ps && i == 0 ? 100000 : 10000) : 2000;
        for (int tries = 0; tries < limit && !accepted; ++tries) {
          units.push_back(MakeUnit(blocks[i], v, i % 3 == 0, rng));
          int loudest = 0;
          accepted = DecodesCleanly(asc, plainAsc, units, v.ps, &loudest) && (v.loud == 0 || loudest > 0);
          if (!accepted) units.pop_back();
        }
        failed = !accepted;
      }
      done = !failed;
    }
    if (!done) {
      std::fprintf(stderr, "%s: no decodable candidate found, skipped\n", v.name.c_str());
      continue;
    }
    // Level 2, channels as parsed, outRate as parsed; probe when the
    // configuration leaves band replication implicit.
    const uint32_t settings = 2u | (v.explicitAsc ? 0u : 0x80u);
    const Bytes input = DecodeInput(asc, units, settings);
    const std::string path = std::string(argv[2]) + "/" + argv[3] + v.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(input.data(), 1, input.size(), f) != input.size()) return 1;
    std::fclose(f);
    std::printf("%s: %zu bytes\n", path.c_str(), input.size());
    ++written;
  }
  {
    // Dynamic range control at its extremes on the plain AAC-LC blocks.
    const Variant lc{"drc_extremes", pair, false, false, false, 0, 0, basic};
    const Bytes asc = Asc(lc, sfIndex, channelConfig);
    std::vector<Bytes> units;
    for (size_t i = 0; i < blocks.size(); ++i) units.push_back(MakeDrcUnit(blocks[i], (int)(i % 4)));
    if (DecodesCleanly(asc, asc, units, false, nullptr, 0)) {
      const Bytes input = DecodeInput(asc, units, 2u);
      const std::string path = std::string(argv[2]) + "/" + argv[3] + lc.name;
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f || std::fwrite(input.data(), 1, input.size(), f) != input.size()) return 1;
      std::fclose(f);
      std::printf("%s: %zu bytes\n", path.c_str(), input.size());
      ++written;
    } else {
      std::fprintf(stderr, "drc_extremes: the units do not decode\n");
    }
  }
  return written > 0 ? 0 : 1;
}
