// SBR extension payload: payload head, sbr_header with change detection, and
// the channel data of single channel and channel pair elements (time grid,
// delta directions, inverse-filtering modes, Huffman-coded envelopes and noise
// floors, sinusoid flags, extended data), followed by delta decoding and
// dequantisation into the energy and noise-floor formats of HF adjustment.
//
// Damaged streams: band counts come from the channel state and are bounded by
// the table sizes before use (BandCounts), the grid never yields more than
// five envelopes or a middle border outside the envelope list, Huffman walks
// end after the longest codeword, and delta sums wrap instead of overflowing.
// Border values themselves are passed on as the grid computes them.
#include "sbr_bitstream.h"

#include "bit_reader.h"
#include "fixed_point.h"
#include "ps.h"
#include "sbr_freq_tables.h"
#include "sbr_huffman_tables.h"

namespace kvaac {

namespace {

using Tree = const int8_t (*)[2];

constexpr int32_t kMaxEnvelopes = 5;
constexpr int32_t kMaxHighBands = 48;
constexpr int32_t kMaxLowBands = 24;  // f_TableLow holds N_low + 1 edges
constexpr int32_t kMaxNoiseBands = 5;
constexpr int32_t kMasterEntries = 48;
constexpr int32_t kMaxLimiterBands = 48;  // f_TableLim holds N_L + 1 edges
constexpr uint32_t kExtensionPs = 2;

inline uint32_t Bits(BitReader* r, int32_t n) { return GetBits(r, n); }

// First edge of f_TableHigh, bounded to the master table.
inline int32_t HighIndex(const SbrChannelState* s) {
  return s->f_TableHighIndex < kMasterEntries - 1 ? s->f_TableHighIndex : kMasterEntries - 1;
}

// Band counts of a state as used for parsing and indexing. Tables built from
// valid headers pass unchanged; damaged ones are cut so that f_TableHigh[0..high]
// stays inside f_master, f_TableLow[0..low] inside its 25 entries and the
// noise bands inside the five the frame data holds.
struct BandCounts {
  int32_t high, low, noise;
};

inline BandCounts Bands(const SbrChannelState* s) {
  const int32_t maxHigh = kMasterEntries - 1 - HighIndex(s);
  BandCounts b;
  b.high = s->N_high < maxHigh ? s->N_high : maxHigh;
  b.low = s->N_low < kMaxLowBands ? s->N_low : kMaxLowBands;
  b.noise = s->N_Q < kMaxNoiseBands ? s->N_Q : kMaxNoiseBands;
  return b;
}

// One Huffman-coded delta. The trees are complete, so any bit sequence ends
// in a leaf within kSbrHuffmanMaxCodeword bits; a walk that starts beyond the
// end of the data stops there with 0 (the payload is already over-long and
// the caller's length check rejects it).
int32_t DecodeDelta(Tree tree, BitReader* r) {
  int32_t node = 0;
  for (int32_t step = 0; step < kSbrHuffmanMaxCodeword; ++step) {
    if (PastEnd(r)) break;
    const int32_t e = tree[node][Bits(r, 1)];
    if (e < 0) return e + 64;
    node = e;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// sbr_grid: frame class, envelope borders, frequency resolutions, transient
// envelope and noise borders (all in SBR time slots of 16 per frame). 0, or
// -3 for more than five envelopes (nothing more is read then).
int32_t ParseGrid(const SbrChannelState* s, SbrFrameData* fd, BitReader* r) {
  static constexpr int32_t kPointerBits[kMaxEnvelopes + 1] = {0, 1, 2, 2, 3, 3};
  const int32_t frameClass = (int32_t)Bits(r, 2);
  int32_t numEnv = 1, pointer = 0;
  int32_t border[kMaxEnvelopes + 1] = {};
  int32_t rel0[4] = {}, rel1[4] = {};
  uint8_t freqRes[kMaxEnvelopes] = {};

  switch (frameClass) {
    case SBR_FIXFIX: {
      numEnv = 1 << Bits(r, 2);
      if (numEnv > kMaxEnvelopes) return -3;
      const uint8_t res = (uint8_t)Bits(r, 1);
      const int32_t step = 16 / numEnv;
      for (int32_t l = 0; l < numEnv; ++l) {
        freqRes[l] = res;
        border[l] = l * step;
      }
      border[numEnv] = 16;
      break;
    }
    case SBR_FIXVAR: {
      const int32_t varBord1 = (int32_t)Bits(r, 2);
      const int32_t n1 = (int32_t)Bits(r, 2);
      numEnv = n1 + 1;
      for (int32_t i = 0; i < n1; ++i) rel1[i] = 2 * (int32_t)Bits(r, 2) + 2;
      pointer = (int32_t)Bits(r, kPointerBits[numEnv]);
      // The first resolution bit belongs to the last envelope.
      for (int32_t l = numEnv - 1; l >= 0; --l) freqRes[l] = (uint8_t)Bits(r, 1);
      border[0] = 0;
      border[numEnv] = 16 + varBord1;
      for (int32_t i = numEnv; i >= 2; --i) border[i - 1] = border[i] - rel1[numEnv - i];
      break;
    }
    case SBR_VARFIX: {
      const int32_t varBord0 = (int32_t)Bits(r, 2);
      const int32_t n0 = (int32_t)Bits(r, 2);
      numEnv = n0 + 1;
      for (int32_t i = 0; i < n0; ++i) rel0[i] = 2 * (int32_t)Bits(r, 2) + 2;
      pointer = (int32_t)Bits(r, kPointerBits[numEnv]);
      for (int32_t l = 0; l < numEnv; ++l) freqRes[l] = (uint8_t)Bits(r, 1);
      border[0] = varBord0;
      border[numEnv] = 16;
      for (int32_t i = 1; i <= n0; ++i) border[i] = border[i - 1] + rel0[i - 1];
      break;
    }
    default: {  // SBR_VARVAR
      const int32_t varBord0 = (int32_t)Bits(r, 2);
      const int32_t varBord1 = (int32_t)Bits(r, 2);
      const int32_t n0 = (int32_t)Bits(r, 2);
      const int32_t n1 = (int32_t)Bits(r, 2);
      numEnv = n0 + n1 + 1;
      if (numEnv > kMaxEnvelopes) return -3;
      for (int32_t i = 0; i < n0; ++i) rel0[i] = 2 * (int32_t)Bits(r, 2) + 2;
      for (int32_t i = 0; i < n1; ++i) rel1[i] = 2 * (int32_t)Bits(r, 2) + 2;
      pointer = (int32_t)Bits(r, kPointerBits[numEnv]);
      for (int32_t l = 0; l < numEnv; ++l) freqRes[l] = (uint8_t)Bits(r, 1);
      border[0] = varBord0;
      border[numEnv] = 16 + varBord1;
      for (int32_t i = 1; i <= n0; ++i) border[i] = border[i - 1] + rel0[i - 1];
      for (int32_t i = numEnv; i >= n0 + 2; --i) border[i - 1] = border[i] - rel1[numEnv - i];
      break;
    }
  }

  // bs_pointer counts envelopes from the end (FIXVAR, VARVAR) or the start
  // (VARFIX); values from 0 to L_E + 1 are meaningful. The 3-bit pointer of
  // four or five envelopes can point further, past the first/last envelope,
  // in damaged streams: it is limited to L_E + 1, which keeps the transient
  // envelope in -1..L_E and the middle border index in 0..L_E.
  if (pointer > numEnv + 1) pointer = numEnv + 1;
  int32_t transient, middle;
  switch (frameClass) {
    case SBR_FIXFIX:
      transient = -1;
      middle = numEnv / 2;
      break;
    case SBR_VARFIX:
      transient = pointer > 1 ? pointer - 1 : -1;
      middle = pointer == 0 ? 1 : (pointer == 1 ? numEnv - 1 : pointer - 1);
      break;
    default:  // SBR_FIXVAR, SBR_VARVAR
      transient = pointer > 0 ? numEnv + 1 - pointer : -1;
      middle = pointer > 1 ? numEnv + 1 - pointer : numEnv - 1;
      break;
  }

  fd->frameClass = (uint8_t)frameClass;
  fd->numEnvelopes = (uint8_t)numEnv;
  fd->transientEnvelope = (int8_t)transient;
  for (int32_t l = 0; l <= numEnv; ++l) fd->envelopeBorder[l] = (uint8_t)border[l];
  for (int32_t l = 0; l < numEnv; ++l) fd->freqRes[l] = freqRes[l];
  fd->noiseBorder[0] = (uint8_t)border[0];
  if (numEnv == 1) {
    fd->numNoiseFloors = 1;
    fd->noiseBorder[1] = (uint8_t)border[1];
  } else {
    fd->numNoiseFloors = 2;
    fd->noiseBorder[1] = (uint8_t)border[middle];
    fd->noiseBorder[2] = (uint8_t)border[numEnv];
  }
  // One envelope over a fixed frame is always coded at 1.5 dB.
  fd->frameAmpRes = (frameClass == SBR_FIXFIX && numEnv == 1) ? 0 : (s->bs_amp_res != 0);
  return 0;
}

// Coupled pairs share channel 0's grid.
void CopyGrid(const SbrFrameData* from, SbrFrameData* to) {
  to->frameClass = from->frameClass;
  to->numEnvelopes = from->numEnvelopes;
  to->numNoiseFloors = from->numNoiseFloors;
  to->transientEnvelope = from->transientEnvelope;
  to->frameAmpRes = from->frameAmpRes;
  for (int32_t l = 0; l < kMaxEnvelopes; ++l) to->freqRes[l] = from->freqRes[l];
  for (int32_t l = 0; l <= from->numEnvelopes; ++l) to->envelopeBorder[l] = from->envelopeBorder[l];
  for (int32_t q = 0; q <= from->numNoiseFloors; ++q) to->noiseBorder[q] = from->noiseBorder[q];
}

// sbr_dtdf: delta directions of the envelopes, then of the noise floors.
void ParseDtdf(SbrFrameData* fd, BitReader* r) {
  for (int32_t l = 0; l < fd->numEnvelopes; ++l) fd->dfEnv[l] = (uint8_t)Bits(r, 1);
  for (int32_t q = 0; q < fd->numNoiseFloors; ++q) fd->dfNoise[q] = (uint8_t)Bits(r, 1);
}

// sbr_invf: one 2-bit inverse-filtering mode per noise band.
void ParseInvf(const SbrChannelState* s, SbrFrameData* fd, BitReader* r) {
  const int32_t n = Bands(s).noise;
  for (int32_t i = 0; i < n; ++i) fd->invfMode[i] = (uint8_t)Bits(r, 2);
}

// sbr_envelope. Balance values (channel 1 of a coupled pair) are stored
// doubled.
void ParseEnvelope(const SbrChannelState* s, SbrFrameData* fd, BitReader* r, bool balance) {
  const BandCounts b = Bands(s);
  const bool fine = fd->frameAmpRes == 0;  // 1.5 dB steps
  Tree timeTree, freqTree;
  int32_t firstBits;
  if (balance) {
    timeTree = fine ? SbrHuffmanEnvBal15T : SbrHuffmanEnvBal30T;
    freqTree = fine ? SbrHuffmanEnvBal15F : SbrHuffmanEnvBal30F;
    firstBits = fine ? 6 : 5;
  } else {
    timeTree = fine ? SbrHuffmanEnv15T : SbrHuffmanEnv30T;
    freqTree = fine ? SbrHuffmanEnv15F : SbrHuffmanEnv30F;
    firstBits = fine ? 7 : 6;
  }
  const int32_t scale = balance ? 2 : 1;
  for (int32_t l = 0; l < fd->numEnvelopes; ++l) {
    const int32_t bands = fd->freqRes[l] ? b.high : b.low;
    int32_t* v = fd->envelope[l];
    if (fd->dfEnv[l] == 0) {
      v[0] = scale * (int32_t)Bits(r, firstBits);
      for (int32_t k = 1; k < bands; ++k) v[k] = scale * DecodeDelta(freqTree, r);
    } else {
      for (int32_t k = 0; k < bands; ++k) v[k] = scale * DecodeDelta(timeTree, r);
    }
  }
}

// sbr_noise; balance values doubled as for the envelopes.
void ParseNoise(const SbrChannelState* s, SbrFrameData* fd, BitReader* r, bool balance) {
  const int32_t n = Bands(s).noise;
  const Tree timeTree = balance ? SbrHuffmanNoiseBal30T : SbrHuffmanNoise30T;
  const Tree freqTree = balance ? SbrHuffmanEnvBal30F : SbrHuffmanEnv30F;
  const int32_t scale = balance ? 2 : 1;
  for (int32_t q = 0; q < fd->numNoiseFloors; ++q) {
    int32_t* v = fd->noiseFloor[q];
    if (fd->dfNoise[q] == 0) {
      v[0] = scale * (int32_t)Bits(r, 5);
      for (int32_t k = 1; k < n; ++k) v[k] = scale * DecodeDelta(freqTree, r);
    } else {
      for (int32_t k = 0; k < n; ++k) v[k] = scale * DecodeDelta(timeTree, r);
    }
  }
}

// bs_add_harmonic_flag and the per-band flags. Bands without a transmitted
// flag are cleared, so that no flag of an earlier frame survives in them.
void ParseSinusoids(const SbrChannelState* s, SbrFrameData* fd, BitReader* r) {
  fd->addHarmonicFlag = (uint8_t)Bits(r, 1);
  const int32_t high = Bands(s).high;
  int32_t k = 0;
  if (fd->addHarmonicFlag) {
    for (; k < high; ++k) fd->addHarmonic[k] = (uint8_t)Bits(r, 1);
  }
  for (; k < kMaxHighBands; ++k) fd->addHarmonic[k] = 0;
}

// ---------------------------------------------------------------------------
// Delta decoding.

// Envelopes: frequency deltas are a running sum; time deltas add the previous
// envelope (for the first one, the last envelope of the previous frame),
// mapped through the band tables when its resolution differs.
void DecodeEnvelopeDeltas(SbrChannelState* s, SbrFrameData* fd) {
  const BandCounts b = Bands(s);
  const uint8_t* high = s->f_master + HighIndex(s);
  const uint8_t* low = s->f_TableLow;
  int32_t* prevEnvelope = SbrPrevEnvelope(s);
  for (int32_t l = 0; l < fd->numEnvelopes; ++l) {
    const bool res = fd->freqRes[l] != 0;
    const int32_t bands = res ? b.high : b.low;
    int32_t* v = fd->envelope[l];
    if (fd->dfEnv[l] == 0) {
      for (int32_t k = 1; k < bands; ++k) v[k] = WrapAdd(v[k], v[k - 1]);
      continue;
    }
    const int32_t* p = l == 0 ? prevEnvelope : fd->envelope[l - 1];
    const bool prevRes = (l == 0 ? s->prevFreqRes : fd->freqRes[l - 1]) != 0;
    if (p == nullptr) continue;  // a state without history: the previous values count as 0
    if (prevRes == res) {
      for (int32_t k = 0; k < bands; ++k) v[k] = WrapAdd(v[k], p[k]);
    } else if (!res) {
      // Previous high, current low: the high band starting where the low band starts.
      for (int32_t k = 0; k < b.low; ++k) {
        for (int32_t i = 0; i < b.high; ++i) {
          if (high[i] == low[k]) {
            v[k] = WrapAdd(v[k], p[i]);
            break;
          }
        }
      }
    } else {
      // Previous low, current high: the low band containing the high band's start.
      for (int32_t k = 0; k < b.high; ++k) {
        for (int32_t i = 0; i < b.low; ++i) {
          if (low[i] <= high[k] && high[k] < low[i + 1]) {
            v[k] = WrapAdd(v[k], p[i]);
            break;
          }
        }
      }
    }
  }
  const int32_t last = fd->numEnvelopes - 1;
  s->prevFreqRes = fd->freqRes[last];
  if (prevEnvelope != nullptr) {
    const int32_t bands = fd->freqRes[last] ? b.high : b.low;
    for (int32_t k = 0; k < bands; ++k) prevEnvelope[k] = fd->envelope[last][k];
  }
}

// Noise floors: running sum, or the previous floor added band by band.
void DecodeNoiseDeltas(SbrChannelState* s, SbrFrameData* fd) {
  const int32_t n = Bands(s).noise;
  int32_t* prevNoise = SbrPrevNoise(s);
  for (int32_t q = 0; q < fd->numNoiseFloors; ++q) {
    int32_t* v = fd->noiseFloor[q];
    if (fd->dfNoise[q] == 0) {
      for (int32_t k = 1; k < n; ++k) v[k] = WrapAdd(v[k], v[k - 1]);
    } else {
      const int32_t* p = q == 0 ? prevNoise : fd->noiseFloor[0];
      if (p == nullptr) continue;
      for (int32_t k = 0; k < n; ++k) v[k] = WrapAdd(v[k], p[k]);
    }
  }
  if (prevNoise != nullptr) {
    const int32_t last = fd->numNoiseFloors - 1;
    for (int32_t k = 0; k < n; ++k) prevNoise[k] = fd->noiseFloor[last][k];
  }
}

// ---------------------------------------------------------------------------
// Dequantisation.

// Energy 2^(E/a + 4) (a quarter of E_orig): exact powers of two, with an odd
// value at 1.5 dB taking sqrt(2) * 2^(e+4) from 0xB504F333 = sqrt(2) * 2^31.
//
// A frame's energies share one even exponent X (SbrFrameData::energyShift)
// and are stored divided by 2^X. X is 0 while every energy fits its 32-bit
// word, so such frames hold the exact values; a louder envelope (e + 4 > 31)
// raises X just enough for its largest energy, and the quietest energies of
// that frame lose the bits below 2^X. HF adjustment works on the stored
// values unchanged and applies 2^(X/2) to the levels it derives.
//
// Negative exponents occur only in damaged streams: the shifts then round
// down to the nearest representable value (0 below 2^-4 of the unit).
constexpr int32_t kMaxEnergyShift = 32;  // levels up to 2^16 above the 32-bit energy range

// The even exponent that brings a top bit at position `top` (of the true
// energy) into the 32-bit word, limited to kMaxEnergyShift.
inline int32_t ShiftForTopBit(int32_t top) {
  if (top <= 31) return 0;
  const int32_t x = (top - 31 + 1) & ~1;
  return x < kMaxEnergyShift ? x : kMaxEnergyShift;
}

// Scale-factor value v at resolution shift s (1: 1.5 dB), divided by 2^x.
inline uint32_t Energy(int32_t v, int32_t s, int32_t x) {
  const int32_t e = v >> s;
  if (s == 1 && (v & 1)) return kvaac::ShrU32(0xB504F333u, 27 - e + x);
  return kvaac::ShlSatU32(1u, e + 4 - x);
}

// Noise floor 2^(31 - Q) in Q25; values outside 0..30 give 0.
inline uint32_t NoiseFloor(int32_t v) { return (uint32_t)v <= 30u ? 1u << (31 - v) : 0u; }

void DequantiseSingle(const SbrChannelState* s, SbrFrameData* fd) {
  const BandCounts b = Bands(s);
  const int32_t shift = fd->frameAmpRes ? 0 : 1;
  // Largest exponent of the frame: the top bit of 2^(e+4) (or of its sqrt(2)
  // multiple) sits at e + 4.
  int32_t top = 0;
  for (int32_t l = 0; l < fd->numEnvelopes; ++l) {
    const int32_t bands = fd->freqRes[l] ? b.high : b.low;
    for (int32_t k = 0; k < bands; ++k) {
      const int32_t e = fd->envelope[l][k] >> shift;
      if (e + 4 > top) top = e + 4;
    }
  }
  const int32_t x = ShiftForTopBit(top);
  fd->energyShift = (uint8_t)x;
  for (int32_t l = 0; l < fd->numEnvelopes; ++l) {
    const int32_t bands = fd->freqRes[l] ? b.high : b.low;
    for (int32_t k = 0; k < bands; ++k) fd->envelope[l][k] = (int32_t)Energy(fd->envelope[l][k], shift, x);
  }
  for (int32_t q = 0; q < fd->numNoiseFloors; ++q) {
    for (int32_t k = 0; k < b.noise; ++k) fd->noiseFloor[q][k] = (int32_t)NoiseFloor(fd->noiseFloor[q][k]);
  }
}

// Coupled energies of one band: a normalised quotient r and the exponents
// that put it into the energy format of either channel (r * 2^ga, r * 2^gb).
struct CoupledEnergy {
  uint32_t ratio;
  int32_t ga, gb;
};

// Channel 0 carries the level x, channel 1 the (doubled) balance y:
// 2^(e+5) / (1 + 2^(12-c)) and 2^(e+5) / (1 + 2^(c-12)).
inline CoupledEnergy Coupled(int32_t x, uint32_t y, int32_t shift) {
  // Valid levels and balances are small; values far outside (damaged
  // streams, whose energies are not defined beyond staying in format) are
  // limited so that the exponent arithmetic cannot overflow.
  int32_t e = x >> shift;
  e = e < -255 ? -255 : (e > 255 ? 255 : e);
  const uint32_t cu = y >> shift;
  const int32_t c = cu > 255u ? 255 : (int32_t)cu;
  const uint32_t f = (shift == 1 && (x & 1)) ? 0x5A827999u : 0x40000000u;
  const int32_t d = 12 - c;
  uint32_t h;
  int32_t g;
  if (d > 0) {
    h = 0x80000000u + (1u << (31 - d));
    g = e + 2 - d;
  } else if (d < 0) {
    h = 0x80000000u + kvaac::ShlSatU32(1u, 31 + d);
    g = e + 2;
  } else {
    h = 0x80000000u;
    g = e + 1;
  }
  return {kvaac::DivU32Q32(f, h), g - 28, g - c - 16};
}

// Top bit position of r * 2^g.
inline int32_t TopBit(uint32_t r, int32_t g) { return 31 - kvaac::CountLeadingZeros32(r) + g; }

// Coupled pair: levels and balances into the energies of both channels,
// each channel with its own exponent; noise floors 2^(32-q0) / (1 + 2^(12-q1))
// and 2^(32-q0) / (1 + 2^(q1-12)), each as a normalised quotient and a
// saturating shift.
void DequantiseCoupled(const SbrChannelState* s0, SbrFrameData* a, SbrFrameData* b) {
  const BandCounts n = Bands(s0);
  const int32_t shift = a->frameAmpRes ? 0 : 1;
  int32_t topA = 0, topB = 0;
  for (int32_t l = 0; l < a->numEnvelopes; ++l) {
    const int32_t bands = a->freqRes[l] ? n.high : n.low;
    for (int32_t k = 0; k < bands; ++k) {
      const CoupledEnergy c = Coupled(a->envelope[l][k], (uint32_t)b->envelope[l][k], shift);
      if (c.ratio == 0) continue;
      const int32_t ta = TopBit(c.ratio, c.ga), tb = TopBit(c.ratio, c.gb);
      if (ta > topA) topA = ta;
      if (tb > topB) topB = tb;
    }
  }
  const int32_t xa = ShiftForTopBit(topA), xb = ShiftForTopBit(topB);
  a->energyShift = (uint8_t)xa;
  b->energyShift = (uint8_t)xb;
  for (int32_t l = 0; l < a->numEnvelopes; ++l) {
    const int32_t bands = a->freqRes[l] ? n.high : n.low;
    for (int32_t k = 0; k < bands; ++k) {
      const CoupledEnergy c = Coupled(a->envelope[l][k], (uint32_t)b->envelope[l][k], shift);
      a->envelope[l][k] = (int32_t)kvaac::ShlSatU32(c.ratio, c.ga - xa);
      b->envelope[l][k] = (int32_t)kvaac::ShlSatU32(c.ratio, c.gb - xb);
    }
  }
  for (int32_t q = 0; q < a->numNoiseFloors; ++q) {
    for (int32_t k = 0; k < n.noise; ++k) {
      const uint32_t q0 = (uint32_t)a->noiseFloor[q][k];
      const uint32_t q1 = (uint32_t)b->noiseFloor[q][k];
      if (q0 > 30u || q1 > 24u) {
        a->noiseFloor[q][k] = b->noiseFloor[q][k] = 0;
        continue;
      }
      const int32_t d = 12 - (int32_t)q1;
      uint32_t h;
      int32_t g;
      if (d > 0) {
        h = 0x80000000u + (1u << (31 - d));
        g = 7 - (int32_t)q0 - d;
      } else if (d < 0) {
        h = 0x80000000u + (1u << (31 + d));
        g = 7 - (int32_t)q0;
      } else {
        h = 0x80000000u;
        g = 6 - (int32_t)q0;
      }
      const uint32_t ratio = kvaac::DivU32Q32(0x80000000u, h);
      a->noiseFloor[q][k] = (int32_t)kvaac::ShlSatU32(ratio, g - 7);
      b->noiseFloor[q][k] = (int32_t)kvaac::ShlSatU32(ratio, g - (int32_t)q1 + 5);
    }
  }
}

// ---------------------------------------------------------------------------

// Size of a bs_extended_data block in bits: 4-bit byte count, 15 escaping to
// 15 + an 8-bit count.
int32_t ExtendedDataBits(BitReader* r) {
  int32_t size = (int32_t)Bits(r, 4);
  if (size == 15) size += (int32_t)Bits(r, 8);
  return 8 * size;
}

// Extended data of a single channel element: only the first extension is
// looked at; a parametric-stereo one goes to the PS parser when the instance
// has a PS state, and whatever that parser leaves of the block is skipped.
void ParseExtendedData(SbrChannelState* s, SbrFrameData* fd, BitReader* r) {
  if (Bits(r, 1) == 0) return;
  const int32_t bits = ExtendedDataBits(r);
  if (bits < 8) return;  // an empty block
  const uint32_t id = Bits(r, 2);
  int32_t left = bits - 2;
  uint8_t* psState = SbrPsState(s);
  if (id == kExtensionPs && !s->parseOnly && psState != nullptr) {
    s->psPresent = 1;
    const int32_t before = r->consumed;
    ParsePsData(psState, &fd->psFrame, r);
    left -= r->consumed - before;
    // A PS element that read past its announced size (damaged) leaves the
    // reader where the PS parser stopped: the reader does not go back, and the
    // payload's own length check catches a fill element that was overrun.
    if (left > 0) SkipBits(r, left);
    return;
  }
  // Parse-only states only note that parametric stereo is present.
  s->psPresent = (id == kExtensionPs && s->parseOnly) ? 1 : 0;
  SkipBits(r, left);
}

// Extended data of a channel pair: skipped, whatever it carries.
void SkipExtendedData(BitReader* r) {
  if (Bits(r, 1) == 0) return;
  const int32_t bits = ExtendedDataBits(r);
  if (bits > 0) {
    Bits(r, 2);
    SkipBits(r, bits - 2);
  }
}

// A header reset: new noise and sinusoid phases and a fresh gain-smoothing
// history.
inline void RestartHistory(SbrChannelState* s) {
  s->noiseIndex = 0;
  s->lpSineSign = 1;
  s->smoothingHistoryReset = 1;
}

// Channel 1 of a pair works on channel 0's tables. f_TableHigh is kept as
// an index into the state's own master table, so the part of channel 0's
// master table it covers comes along with the index.
void CopyTables(const SbrChannelState* s0, SbrChannelState* s1) {
  const BandCounts b = Bands(s0);
  const int32_t first = HighIndex(s0);
  s1->f_master[0] = s0->f_master[0];
  for (int32_t i = 0; i <= b.high; ++i) s1->f_master[first + i] = s0->f_master[first + i];
  s1->f_TableHighIndex = (uint8_t)first;
  s1->N_low = s0->N_low;
  s1->N_high = s0->N_high;
  s1->N_Q = s0->N_Q;
  s1->numPatches = s0->numPatches;
  for (int32_t i = 0; i <= b.low; ++i) s1->f_TableLow[i] = s0->f_TableLow[i];
  for (int32_t i = 0; i <= b.noise; ++i) s1->f_TableNoise[i] = s0->f_TableNoise[i];
  for (int32_t i = 0; i < 5; ++i) {
    s1->patchStartSubband[i] = s0->patchStartSubband[i];
    s1->patchNumSubbands[i] = s0->patchNumSubbands[i];
  }
  int32_t covered = (int32_t)s0->f_TableLow[b.low] - (int32_t)s0->f_TableLow[0];
  covered = covered < 0 ? 0 : (covered > kMaxHighBands ? kMaxHighBands : covered);
  for (int32_t i = 0; i < covered; ++i) s1->noiseBandOfSubband[i] = s0->noiseBandOfSubband[i];
}

void CopyLimiterTable(const SbrChannelState* s0, SbrChannelState* s1) {
  const int32_t n = s0->N_L < kMaxLimiterBands ? s0->N_L : kMaxLimiterBands;
  for (int32_t i = 0; i <= n; ++i) s1->f_TableLim[i] = s0->f_TableLim[i];
  s1->N_L = s0->N_L;
}

}  // namespace

void ParseSbrHeader(SbrChannelState* state, BitReader* reader) {
  if (state == nullptr || reader == nullptr) return;
  bool groupA = false, groupB = false, groupC = false;
  // Stores a field and notes whether it changed.
  auto field = [reader](uint8_t* stored, int32_t bits, bool* changed) {
    const uint8_t v = (uint8_t)Bits(reader, bits);
    if (v != *stored) *changed = true;
    *stored = v;
  };
  state->bs_amp_res = (uint8_t)Bits(reader, 1);
  field(&state->bs_start_freq, 4, &groupA);
  field(&state->bs_stop_freq, 4, &groupA);
  field(&state->bs_xover_band, 3, &groupB);
  Bits(reader, 2);  // bs_reserved
  const uint32_t extra1 = Bits(reader, 1);
  const uint32_t extra2 = Bits(reader, 1);
  // Absent blocks keep the values last received.
  if (extra1) {
    field(&state->bs_freq_scale, 2, &groupA);
    field(&state->bs_alter_scale, 1, &groupA);
    field(&state->bs_noise_bands, 2, &groupB);
  }
  if (extra2) {
    field(&state->bs_limiter_bands, 2, &groupC);
    state->bs_limiter_gains = (uint8_t)Bits(reader, 2);
    state->bs_interpol_freq = (uint8_t)Bits(reader, 1);
    state->bs_smoothing_mode = (uint8_t)Bits(reader, 1);
  }
  state->resetPending = groupA || groupB;
  state->masterResetPending = groupA;
  state->limiterResetPending = groupA || groupB || groupC;
}

int32_t ParseSbrSingle(SbrChannelState* state, SbrFrameData* frameData, BitReader* reader) {
  SbrChannelState* s = state;
  SbrFrameData* fd = frameData;
  BitReader* r = reader;
  if (s == nullptr || fd == nullptr || r == nullptr) return -1;
  if (Bits(r, 1)) Bits(r, 4);  // bs_data_extra: bs_reserved
  if (s->resetPending) {
    s->resetPending = 0;
    RestartHistory(s);
  }
  if (ParseGrid(s, fd, r) != 0) return -1;
  fd->coupling = 0;
  ParseDtdf(fd, r);
  ParseInvf(s, fd, r);
  ParseEnvelope(s, fd, r, false);
  if (!s->parseOnly) DecodeEnvelopeDeltas(s, fd);
  ParseNoise(s, fd, r, false);
  if (!s->parseOnly) {
    DecodeNoiseDeltas(s, fd);
    DequantiseSingle(s, fd);
  }
  ParseSinusoids(s, fd, r);
  ParseExtendedData(s, fd, r);
  fd->sbrPresent = 1;
  return 0;
}

int32_t ParseSbrPair(SbrChannelState** states, SbrFrameData* frameData, BitReader* reader) {
  BitReader* r = reader;
  if (states == nullptr || states[0] == nullptr || frameData == nullptr || r == nullptr) return -1;
  SbrChannelState* s0 = states[0];
  // A parse-only state reads the second channel with the first one's state
  // and touches no second state.
  const bool parseOnly = s0->parseOnly != 0;
  SbrChannelState* s1 = parseOnly ? s0 : states[1];
  if (s1 == nullptr) return -1;
  SbrFrameData* a = frameData;
  SbrFrameData* b = frameData + 1;

  if (Bits(r, 1)) Bits(r, 8);  // bs_data_extra: two bs_reserved fields
  const uint8_t coupling = (uint8_t)Bits(r, 1);
  a->coupling = b->coupling = coupling;

  if (!parseOnly) {
    s1->bs_amp_res = s0->bs_amp_res;
    s1->bs_limiter_gains = s0->bs_limiter_gains;
    s1->bs_interpol_freq = s0->bs_interpol_freq;
    s1->bs_smoothing_mode = s0->bs_smoothing_mode;
  }
  if (s0->resetPending) {
    s0->resetPending = 0;
    RestartHistory(s0);
    if (!parseOnly) {
      RestartHistory(s1);
      CopyTables(s0, s1);
      s1->resetPending = 0;
    }
  }
  if (!parseOnly && s0->limiterResetPending) {
    CopyLimiterTable(s0, s1);
    s0->limiterResetPending = 0;
  }

  if (coupling) {
    if (ParseGrid(s0, a, r) != 0) return -1;
    CopyGrid(a, b);
    ParseDtdf(a, r);
    ParseDtdf(b, r);
    ParseInvf(s0, a, r);
    for (int32_t i = 0; i < kMaxNoiseBands; ++i) b->invfMode[i] = a->invfMode[i];
    ParseEnvelope(s0, a, r, false);
    if (!parseOnly) DecodeEnvelopeDeltas(s0, a);
    ParseNoise(s0, a, r, false);
    if (!parseOnly) DecodeNoiseDeltas(s0, a);
    ParseEnvelope(s1, b, r, true);
    if (!parseOnly) DecodeEnvelopeDeltas(s1, b);
    ParseNoise(s1, b, r, true);
    if (!parseOnly) {
      DecodeNoiseDeltas(s1, b);
      DequantiseCoupled(s0, a, b);
    }
  } else {
    if (ParseGrid(s0, a, r) != 0) return -1;
    if (ParseGrid(s1, b, r) != 0) return -1;
    ParseDtdf(a, r);
    ParseDtdf(b, r);
    ParseInvf(s0, a, r);
    ParseInvf(s1, b, r);
    ParseEnvelope(s0, a, r, false);
    if (!parseOnly) DecodeEnvelopeDeltas(s0, a);
    ParseEnvelope(s1, b, r, false);
    if (!parseOnly) DecodeEnvelopeDeltas(s1, b);
    ParseNoise(s0, a, r, false);
    if (!parseOnly) DecodeNoiseDeltas(s0, a);
    ParseNoise(s1, b, r, false);
    if (!parseOnly) {
      DecodeNoiseDeltas(s1, b);
      DequantiseSingle(s0, a);
      DequantiseSingle(s1, b);
    }
  }
  ParseSinusoids(s0, a, r);
  ParseSinusoids(s1, b, r);
  SkipExtendedData(r);
  a->sbrPresent = b->sbrPresent = 1;
  return 0;
}

int32_t ParseSbrPayload(SbrChannelState** states, SbrFrameData* frameData, BitReader* reader,
                                    int32_t crcFlag) {
  if (states == nullptr || states[0] == nullptr || frameData == nullptr || reader == nullptr) return -1;
  SbrChannelState* s = states[0];
  s->crcPresent = crcFlag == 1;
  if (crcFlag == 1) Bits(reader, 10);  // bs_sbr_crc_bits, not checked
  const uint32_t headerFlag = Bits(reader, 1);
  if (headerFlag == 0 && s->awaitingHeader) return 12;
  const bool firstHeader = s->awaitingHeader != 0;
  s->awaitingHeader = 0;
  if (headerFlag) {
    s->headerInUnit = 1;
    ParseSbrHeader(s, reader);
    // The first header always builds the tables, also one whose values all
    // match the initial ones (which would raise no change flag).
    if (firstHeader) s->resetPending = s->masterResetPending = s->limiterResetPending = 1;
    if (s->resetPending) {
      const int32_t result = SbrResetTables(s);
      if (result != 0) return result;
    }
    if (s->limiterResetPending) SbrLimiterTable(s);
  }
  switch (frameData->elementKind) {
    case 0:
      return ParseSbrSingle(s, frameData, reader);
    case 1:
      return ParseSbrPair(states, frameData, reader);
    default:
      return 0;
  }
}

namespace {

// The header fields as packed by SbrPackHeader: field, bit
// position, width. awaitingHeader comes last (bs_alter_scale takes two bits
// for its initial value 2).
struct PackedField {
  uint8_t SbrChannelState::*field;
  uint8_t shift, bits;
};
constexpr PackedField kPackedHeader[] = {
    {&SbrChannelState::bs_amp_res, 0, 1},        {&SbrChannelState::bs_start_freq, 1, 4},
    {&SbrChannelState::bs_stop_freq, 5, 4},      {&SbrChannelState::bs_xover_band, 9, 3},
    {&SbrChannelState::bs_freq_scale, 12, 2},    {&SbrChannelState::bs_alter_scale, 14, 2},
    {&SbrChannelState::bs_noise_bands, 16, 2},   {&SbrChannelState::bs_limiter_bands, 18, 2},
    {&SbrChannelState::bs_limiter_gains, 20, 2}, {&SbrChannelState::bs_interpol_freq, 22, 1},
    {&SbrChannelState::bs_smoothing_mode, 23, 1}, {&SbrChannelState::awaitingHeader, 24, 1},
};

}  // namespace

uint32_t SbrPackHeader(const SbrChannelState* s) {
  uint32_t h = 0;
  for (const PackedField& f : kPackedHeader) h |= (uint32_t)(s->*f.field & ((1u << f.bits) - 1)) << f.shift;
  return h;
}

void SbrKeepHeader(SbrChannelState* s) {
  if (s == nullptr || !s->headerInUnit) return;
  s->headerInUnit = 0;
  s->keptHeader = SbrPackHeader(s);
}

void SbrRevertHeader(SbrChannelState* s) {
  if (s == nullptr || !s->headerInUnit) return;
  s->headerInUnit = 0;
  const uint32_t h = s->keptHeader;
  if (SbrPackHeader(s) == h) return;
  for (const PackedField& f : kPackedHeader) s->*f.field = (uint8_t)(h >> f.shift & ((1u << f.bits) - 1));
  // The tables are rebuilt now, as a header that changes them would; the
  // next frame parse restarts the histories (and a pair's second channel
  // takes the tables over) as after such a header.
  s->resetPending = s->masterResetPending = s->limiterResetPending = 1;
  if (s->awaitingHeader) return;
  if (SbrResetTables(s) != 0) {
    s->awaitingHeader = 1;
    return;
  }
  SbrLimiterTable(s);
}

}  // namespace kvaac
