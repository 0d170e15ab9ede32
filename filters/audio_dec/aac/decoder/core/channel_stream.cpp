// Individual channel stream: ics_info, section data, scale factors, pulse and
// TNS data, spectral data, inverse quantisation and regrouping.
#include "channel_stream.h"

#include "dequant.h"
#include "fixed_point.h"
#include "huffman.h"
#include "quant_tables.h"
#include "stereo_noise.h"
#include "swb_tables.h"

namespace kvaac {


namespace {

constexpr uint8_t kProfileLtp = 3;

// ltp_data of one channel slot.
void ParseLtpData(BitReader* r, IcsRecord* ics, int32_t slot, int32_t numSwbLong) {
  ics->ltpDataPresent[slot] = (uint8_t)GetBits(r, 1);
  if (!ics->ltpDataPresent[slot]) return;
  ics->ltpLag[slot] = (uint16_t)GetBits(r, 11);
  ics->ltpCoef[slot] = (uint8_t)GetBits(r, 3);
  // At most 40 band flags are in the stream; the rest up to numSwbLong are cleared. With maxSfb
  // 45, bands 0 to 39 are read and later ones become 0.
  const int32_t used = ics->maxSfb < 40 ? ics->maxSfb : 40;
  int32_t sfb = 0;
  for (; sfb < used; ++sfb) ics->ltpLongUsed[slot][sfb] = (uint8_t)GetBits(r, 1);
  for (; sfb < numSwbLong; ++sfb) ics->ltpLongUsed[slot][sfb] = 0;
}

}  // namespace

// Returns -1 where maxSfb exceeds the band count of the window type, or where the predictor bit is
// set outside the LTP profile; ics is then partly overwritten. With commonWindow the record serves
// two channels, so channel must be the first of the pair, as slot channel + 1 is written too.
int32_t ParseIcsInfo(BitReader* r, const ElementContext& context, IcsRecord* ics, int32_t commonWindow,
                     int32_t channel) {
  const uint32_t head = GetBits(r, 4);
  ics->icsReservedBit = (uint8_t)(head >> 3);
  ics->windowSequence = (uint8_t)((head >> 1) & 3);
  ics->windowShape = (uint8_t)(head & 1);
  ics->ltpDataPresent[channel] = 0;
  if (commonWindow) ics->ltpDataPresent[channel + 1] = 0;
  const int32_t sf = context.samplingIndex;
  if (ics->windowSequence == EIGHT_SHORT_SEQUENCE) {
    const uint32_t v = GetBits(r, 11);
    ics->maxSfb = (uint8_t)(v >> 7);
    ics->scaleFactorGrouping = (uint8_t)(v & 0x7F);
    if (ics->maxSfb > NumSwbShort[sf]) return -1;
    ics->predictorDataPresent = 0;
    ics->windowGroupLength[0] = 1;
    int32_t g = 0;
    // Bit 6 belongs to window 1 and bit 0 to window 7: a 1 joins the window to the current group,
    // a 0 opens a new group. Grouping 0x65 (1100101) gives lengths 3, 1, 2, 2; the lengths always
    // sum to 8.
    for (int32_t b = 6; b >= 0; --b) {
      if ((ics->scaleFactorGrouping >> b) & 1) {
        ics->windowGroupLength[g] += 1;
      } else {
        ++g;
        ics->windowGroupLength[g] = 1;
      }
    }
    ics->numWindowGroups = (uint8_t)(g + 1);
  } else {
    const uint32_t v = GetBits(r, 7);
    ics->maxSfb = (uint8_t)(v >> 1);
    ics->predictorDataPresent = (uint8_t)(v & 1);
    if (ics->maxSfb > NumSwbLong[sf]) return -1;
    if (ics->predictorDataPresent) {
      if (context.objectType != kProfileLtp) return -1;  // main-profile prediction
      ParseLtpData(r, ics, channel, NumSwbLong[sf]);
      if (commonWindow) ParseLtpData(r, ics, channel + 1, NumSwbLong[sf]);
    }
    ics->numWindowGroups = 1;
    ics->windowGroupLength[0] = 1;
  }
  return 0;
}

void ParseTnsData(BitReader* r, IcsRecord* ics, int32_t channel) {
  const bool shortWindows = ics->windowSequence == EIGHT_SHORT_SEQUENCE;
  const int32_t windows = shortWindows ? 8 : 1;
  for (int32_t w = 0; w < windows; ++w) {
    const int32_t nFilt = (int32_t)GetBits(r, shortWindows ? 1 : 2);
    ics->nFilt[channel][w] = (uint8_t)nFilt;
    if (nFilt == 0) continue;
    const int32_t coefRes = (int32_t)GetBits(r, 1);
    ics->coefRes[channel][w] = (uint8_t)coefRes;
    for (int32_t f = 0; f < nFilt; ++f) {
      TnsFilterData& filt = ics->tnsFilter[channel][shortWindows ? w : f];
      filt.length = (uint8_t)GetBits(r, shortWindows ? 4 : 6);
      filt.order = (uint8_t)GetBits(r, shortWindows ? 3 : 5);
      if (filt.order == 0) continue;
      filt.direction = (uint8_t)GetBits(r, 1);
      filt.coefCompress = (uint8_t)GetBits(r, 1);
      // Gives 2 to 4 bits per coefficient. The code is stored raw and unsigned, so its reader
      // needs coefRes and coefCompress to interpret it.
      const int32_t bits = 3 + coefRes - filt.coefCompress;
      for (int32_t i = 0; i < filt.order; ++i) filt.coef[i] = (uint8_t)GetBits(r, bits);
    }
  }
}

// Runs three independent difference chains, each continuing across groups and past bands of the
// other kinds. Codeword value 60 means no change: after scale factor 150, a value of 62 gives 152.
// globalGain and the codebooks must be set first; an undecodable codeword returns -1.
int32_t ParseScaleFactors(BitReader* r, IcsRecord* ics, const SectionCodebooks* codebooks,
                          int32_t bandsPerGroup) {
  // 16-bit accumulators: scale factor, noise energy, intensity position.
  uint16_t sf = ics->globalGain;
  // The start may wrap below zero; arithmetic modulo 2^16 and the later int16_t cast restore the
  // sign. Gain 100 starts at 65290 (-246), and a first 9-bit value of 256 then gives 10.
  uint16_t ne = (uint16_t)(ics->globalGain - 346);
  uint16_t is = 0;
  bool firstNoise = true;
  for (int32_t g = 0; g < ics->numWindowGroups; ++g) {
    for (int32_t sfb = 0; sfb < bandsPerGroup; ++sfb) {
      const int32_t idx = g * bandsPerGroup + sfb;
      const uint8_t cb = codebooks->cb[idx];
      if (cb == ZERO_HCB) {
        ics->scaleFactors[idx] = 0;
      } else if (cb == NOISE_HCB) {
        if (firstNoise) {
          firstNoise = false;
          ne = (uint16_t)(ne + GetBits(r, 9));
        } else {
          const int32_t d = DecodeScaleFactorCodeword(r);
          if (d < 0) return -1;
          ne = (uint16_t)(ne + d - 60);
        }
        ics->scaleFactors[idx] = (int16_t)ne;
      } else if (cb == INTENSITY_HCB || cb == INTENSITY_HCB2) {
        const int32_t d = DecodeScaleFactorCodeword(r);
        if (d < 0) return -1;
        is = (uint16_t)(is + d - 60);
        ics->scaleFactors[idx] = (int16_t)is;
      } else {
        const int32_t d = DecodeScaleFactorCodeword(r);
        if (d < 0) return -1;
        sf = (uint16_t)(sf + d - 60);
        ics->scaleFactors[idx] = (int16_t)sf;
      }
    }
  }
  return 0;
}

// Raises |x| to the power 4/3, applies the gain 2^(sf/4) and restores the sign. The exponent
// splits into a whole shift, ceil(e / 4), and a quarter-step factor r chosen by e & 3: sf 150
// gives e = 6, a left shift of 2 and entry 2; sf 140 gives e = -4, a right shift of 1 and entry 0.
int32_t DequantizeValue(int32_t x, int32_t sf) {
  const int32_t e = sf - 144;
  const int32_t s = e > 0 ? (e + 3) >> 2 : (-e) >> 2;
  if (s >= 32) return 0;
  const int32_t r = ScaleFracTable[e & 3];
  const int32_t a = x < 0 ? -x : x;
  int32_t v;
  if (a < 256) {
    v = (int32_t)(Pow43Table[a] >> 5);
    v = e > 0 ? WrapShl(v, s) : v >> s;
  } else {
    // Larger magnitudes are reduced by 2^k, interpolated between entries j and j + 1, then
    // multiplied by the entry for 2^k, since the power of a product is the product of the powers.
    // The halves form p q / 2^33 without a 64-bit word, dropping the lowest partial product.
    const int32_t k = Pow43ShiftTable[a >> 8];
    const int32_t j = a >> k;
    const uint32_t f = (uint32_t)a & ((1u << k) - 1);
    const uint32_t p = Pow43Table[j] + ((f * (Pow43Table[j + 1] - Pow43Table[j])) >> k);
    const uint32_t q = Pow43Table[1 << k];
    v = (int32_t)((((p >> 16) * (q & 0xFFFF)) >> 17) + (((p >> 16) * (q >> 16)) >> 1) +
                  (((p & 0xFFFF) * (q >> 16)) >> 17));
    // The product above is 2^9 smaller in scale than the small-value path, hence 108 = 144 - 36:
    // the shift grows by 9 while e & 3, and so r, stays valid. For sf 150 the left shift is 11
    // instead of 2.
    const int32_t e2 = sf - 108;
    if (e2 > 0) {
      const int32_t sh = (sf - 105) >> 2;
      v = sh >= 32 ? 0 : WrapShl(v, sh);
    } else {
      v = v >> ((108 - sf) >> 2 > 31 ? 31 : (108 - sf) >> 2);
    }
  }
  const int32_t y = MulQ31(v, r);
  return x < 0 ? WrapNeg(y) : y;
}

// Works in transmission order, where a group keeps the lines of all its windows for one band
// together, so it must run before RegroupShortWindows. On -1 the earlier bands are already
// converted.
int32_t Dequantize(const DequantKernels* kernels, const IcsRecord* ics, int32_t bandsPerGroup,
                   const uint16_t* swbOffsets, const SectionCodebooks* codebooks, int32_t* spectrum) {
  const bool shortWindows = ics->windowSequence == EIGHT_SHORT_SEQUENCE;
  int32_t start = 0;
  for (int32_t g = 0; g < ics->numWindowGroups; ++g) {
    const int32_t n = shortWindows ? ics->windowGroupLength[g] : 1;
    for (int32_t sfb = 0; sfb < bandsPerGroup; ++sfb) {
      const int32_t idx = g * bandsPerGroup + sfb;
      const uint8_t cb = codebooks->cb[idx];
      // Noise and intensity bands carry no coefficients, and their scaleFactors entries hold an
      // energy or a position, not a gain.
      if (cb == ZERO_HCB || cb >= NOISE_HCB) continue;
      int32_t* x = spectrum + start + swbOffsets[sfb] * n;
      const int32_t count = (swbOffsets[sfb + 1] - swbOffsets[sfb]) * n;
      if (DequantizeBand(kernels, x, count, ics->scaleFactors[idx]) < 0) return -1;
    }
    start += 128 * n;
  }
  return 0;
}

// Turns group order (band, then window) into eight consecutive windows of 128 lines. src only
// moves forward, so the band widths must add up to 128 and the groups to 8 windows for work to be
// filled. work must not overlap spectrum, or unread lines would be overwritten.
void RegroupShortWindows(const IcsRecord* ics, const uint16_t* swbOffsets, int32_t bandsPerGroup,
                                     int32_t* spectrum, int32_t* work) {
  const int32_t* src = spectrum;
  int32_t firstWindow = 0;
  for (int32_t g = 0; g < ics->numWindowGroups; ++g) {
    const int32_t n = ics->windowGroupLength[g];
    for (int32_t sfb = 0; sfb < bandsPerGroup; ++sfb) {
      const int32_t width = swbOffsets[sfb + 1] - swbOffsets[sfb];
      for (int32_t w = firstWindow; w < firstWindow + n; ++w) {
        int32_t* dst = work + 128 * w + swbOffsets[sfb];
        for (int32_t i = 0; i < width; ++i) dst[i] = src[i];
        src += width;
      }
    }
    firstWindow += n;
  }
  for (int32_t i = 0; i < 1024; ++i) spectrum[i] = work[i];
}

// Expects the ics_info fields and globalGain in ics already. The order is that of the stream: the
// section codebooks decide which scale factor and spectral codewords follow. lines receives
// quantised integers, which ReconstructChannel scales later; -1 rejects the stream.
int32_t ParseChannelStream(BitReader* r, const ElementContext& context, IcsRecord* ics,
                           SectionCodebooks* codebooks, int32_t* lines, int32_t channel) {
  const int32_t sfIndex = context.samplingIndex;
  const bool shortWindows = ics->windowSequence == EIGHT_SHORT_SEQUENCE;
  const int32_t B = shortWindows ? NumSwbShort[sfIndex] : NumSwbLong[sfIndex];
  const uint16_t* offsets = shortWindows ? SwbOffsetShort[sfIndex] : SwbOffsetLong[sfIndex];
  const int32_t lenBits = shortWindows ? 3 : 5;
  const int32_t escape = shortWindows ? 7 : 31;

  // Section data.
  for (int32_t g = 0; g < ics->numWindowGroups; ++g) {
    int32_t k = 0;
    while (k < ics->maxSfb) {
      // A section length of 0 does not advance: stop at the end of the data.
      if (PastEnd(r)) return -1;
      const uint8_t cb = (uint8_t)GetBits(r, 4);
      int32_t len = 0;
      uint32_t v;
      // An all-ones field adds its value and continues: a long-window section of 40 bands is coded
      // 31, 9, and one of 31 bands 31, 0. The bound inside ends an overlong chain.
      while ((v = GetBits(r, lenBits)) == (uint32_t)escape) {
        len += escape;
        if (len > ics->maxSfb) return -1;
      }
      len += (int32_t)v;
      if (k + len > ics->maxSfb) return -1;
      for (int32_t b = k; b < k + len; ++b) codebooks->cb[g * B + b] = cb;
      k += len;
    }
    for (int32_t b = ics->maxSfb; b < B; ++b) codebooks->cb[g * B + b] = ZERO_HCB;
  }

  if (ParseScaleFactors(r, ics, codebooks, B) < 0) return -1;

  ics->pulseDataPresent = (uint8_t)GetBits(r, 1);
  if (ics->pulseDataPresent) {
    const uint32_t v = GetBits(r, 8);
    ics->numberPulse = (uint8_t)(v >> 6);
    ics->pulseStartSfb = (uint8_t)(v & 0x3F);
    // numberPulse is the count less one, so its values 0 to 3 mean one to four pulses.
    for (int32_t i = 0; i <= ics->numberPulse; ++i) {
      const uint32_t p = GetBits(r, 9);
      ics->pulseOffset[i] = (uint8_t)(p >> 4);
      ics->pulseAmp[i] = (uint8_t)(p & 0xF);
    }
  }
  ics->tnsDataPresent[channel] = (uint8_t)GetBits(r, 1);
  if (ics->tnsDataPresent[channel]) ParseTnsData(r, ics, channel);
  ics->gainControlDataPresent = (uint8_t)GetBits(r, 1);
  if (ics->gainControlDataPresent) return -1;

  // Spectral data, in transmission order. The values of a run of bands with
  // one codebook follow each other in the bit stream and in lines, so the
  // run is decoded as one band.
  ics->noisePresent = 0;
  int32_t* out = lines;
  for (int32_t g = 0; g < ics->numWindowGroups; ++g) {
    const int32_t n = shortWindows ? ics->windowGroupLength[g] : 1;
    const uint8_t* groupCodebooks = codebooks->cb + g * B;
    for (int32_t sfb = 0; sfb < B;) {
      const uint8_t cb = groupCodebooks[sfb];
      int32_t end = sfb + 1;
      while (end < B && groupCodebooks[end] == cb) ++end;
      const int32_t width = (offsets[end] - offsets[sfb]) * n;
      if (cb == ZERO_HCB || cb >= NOISE_HCB) {
        if (cb == NOISE_HCB) ics->noisePresent = 1;
        for (int32_t i = 0; i < width; ++i) out[i] = 0;
      } else if (DecodeSpectralBand(r, cb, width, out) < 0) {
        return -1;
      }
      out += width;
      sfb = end;
    }
  }
  return 0;
}

// Takes the lines of ParseChannelStream to a spectrum in window order. Pulses adjust quantised
// integers and so come before Dequantize; noise is addressed by window and so comes after
// regrouping.
int32_t ReconstructChannel(const ElementContext& context, const ToolBuffers& buffers, IcsRecord* ics,
                           const SectionCodebooks* codebooks, int32_t* spectrum, int32_t channel) {
  const int32_t sfIndex = context.samplingIndex;
  const bool shortWindows = ics->windowSequence == EIGHT_SHORT_SEQUENCE;
  const int32_t B = shortWindows ? NumSwbShort[sfIndex] : NumSwbLong[sfIndex];
  const uint16_t* offsets = shortWindows ? SwbOffsetShort[sfIndex] : SwbOffsetLong[sfIndex];

  // Pulses apply to long windows only; a position outside the window rejects
  // the frame.
  if (ics->pulseDataPresent) {
    if (shortWindows || ics->pulseStartSfb >= B) return -1;
    int32_t k = offsets[ics->pulseStartSfb];
    for (int32_t i = 0; i <= ics->numberPulse; ++i) {
      k += ics->pulseOffset[i];
      if (k >= 1024) return -1;
      // A pulse enlarges the magnitude, and a zero line goes negative: amplitude 3 turns 5 into 8,
      // -5 into -8 and 0 into -3.
      spectrum[k] = spectrum[k] > 0 ? spectrum[k] + ics->pulseAmp[i] : spectrum[k] - ics->pulseAmp[i];
    }
  }

  if (Dequantize(buffers.dequant, ics, B, offsets, codebooks, spectrum) < 0) return -1;
  if (shortWindows) RegroupShortWindows(ics, offsets, B, spectrum, buffers.regroupScratch);

  if (ics->noisePresent) {
    // ics carries the generator state through the GenerateNoise calls, and it is written back
    // after the last one so that the channel's next frame continues from it.
    ics->noiseState = (uint32_t)context.noiseState[channel];
    int32_t firstWindow = 0;
    for (int32_t g = 0; g < ics->numWindowGroups; ++g) {
      const int32_t n = shortWindows ? ics->windowGroupLength[g] : 1;
      for (int32_t w = firstWindow; w < firstWindow + n; ++w) {
        for (int32_t sfb = 0; sfb < B; ++sfb) {
          if (codebooks->cb[g * B + sfb] != NOISE_HCB) continue;
          // Clears the band's prediction flag, since its content is now generated noise.
          if (ics->ltpDataPresent[channel]) ics->ltpLongUsed[channel][sfb] = 0;
          GenerateNoise(ics, spectrum + 128 * w + offsets[sfb],
                                    offsets[sfb + 1] - offsets[sfb], channel, sfb, g, B);
        }
      }
      firstWindow += n;
    }
    context.noiseState[channel] = (int32_t)ics->noiseState;
  }
  return 0;
}

}  // namespace kvaac
