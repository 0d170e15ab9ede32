// Perceptual noise substitution and the stereo tools of a channel pair.
#include "stereo_noise.h"

#include <cstring>

#include "fixed_point.h"
#include "fixed_point_fast.h"
#include "quant_tables.h"
#include "stereo_tns_tables.h"
#include "swb_tables.h"

namespace kvaac {


namespace {

// Linear congruential generator of the noise draws (modulo 2^32).
constexpr uint32_t kNoiseMul = 1664525u;
constexpr uint32_t kNoiseAdd = 1013904223u;

// Draws width values of amplitude amp from state s into band; returns the
// final state and the wrapping 32-bit energy sum of the draws in *energy.
uint32_t DrawNoise(int32_t* band, int32_t width, uint32_t s, int32_t amp, uint32_t* energy) {
  uint32_t e = 0;
  for (int32_t i = 0; i < width; ++i) {
    s = s * kNoiseMul + kNoiseAdd;
    const int32_t v = MulQ31((int32_t)s, amp);
    band[i] = v;
    e += (uint32_t)MulQ31(v, v);
  }
  *energy = e;
  return s;
}

// Reciprocal of the band's root energy, as a Q31 gain g and a left shift n:
// x * g << n has unit energy over the band when x are the draws.
int32_t NoiseNormaliser(uint32_t energy, int32_t* shift) {
  int32_t r = SqrtQ31((int32_t)energy);
  const int32_t n = NormSigned32(r);
  *shift = n;
  r = WrapShl(r, n);
  if (r <= 0x3FFFFFFF) return 0x7FFFFFFF;  // no energy
  const int32_t h = r >> 16;              // 0x4000 .. 0x7FFF
  // 15-bit seed floor(0x3FFF * 2^15 / h): the quotient of a restoring
  // division, exact because 0x3FFF < h.
  const int32_t t = (0x3FFF << 15) / h;
  const int32_t u = AddSat32(2 * h * t, (int32_t)(((uint32_t)r & 0xFFFFu) * (uint32_t)t) >> 15);
  const int32_t f = WrapSub(0x7FFFFFFF, u);
  const int32_t g = AddSat32(2 * (f >> 16) * t, (int32_t)(((uint32_t)f & 0xFFFFu) * (uint32_t)t) >> 15);
  return g >= 0x40000000 ? 0x7FFFFFFF : WrapShl(g, 1);
}

// Gain of noise energy ne: 2^(ne/4) * 2^9 as a Q31 factor times 2^extraShift.
// Energies 0..83 give the single factor (extraShift 0). Above 83 the power of
// two no longer fits the factor, so the part beyond 2^30 is applied as a
// saturating left shift of the scaled band; energies below 0 (the 16-bit sum
// read as signed) give quieter noise instead of wrapping into loud noise.
int32_t NoiseEnergyGain(int16_t ne, int32_t* extraShift) {
  const int32_t e = (ne >> 2) + 10;  // arithmetic: floor(ne / 4) + 10
  *extraShift = e > 30 ? e - 30 : 0;
  const int32_t p = e > 30 ? (1 << 30) : (e >= 0 ? (1 << e) : 0);
  return MulQ31(p, PnsGainFracTable[ne & 3]);
}

// Slot of the band in the pair's record of left-channel noise states: the band
// for long windows; 16 * window + band for short windows, with the window
// found from the order of the calls (a channel's noise bands come window by
// window inside a group, and every window of a group has the same bands).
int32_t PairNoiseSlot(IcsRecord* ics, int32_t channel, int32_t sfb, int32_t group) {
  if (ics->windowSequence != EIGHT_SHORT_SEQUENCE) return sfb & 127;
  int32_t w;
  if (channel != ics->noiseLastChannel || group != ics->noiseLastGroup) {
    w = 0;
    for (int32_t g = 0; g < group && g < 8; ++g) w += ics->windowGroupLength[g];
  } else {
    w = ics->noiseWindow + (sfb <= ics->noiseLastSfb ? 1 : 0);
  }
  w &= 7;
  ics->noiseLastChannel = (int8_t)channel;
  ics->noiseLastGroup = (int8_t)group;
  ics->noiseLastSfb = (int8_t)sfb;
  ics->noiseWindow = (int8_t)w;
  return (w << 4) | (sfb & 15);
}

}  // namespace

void ResetPairNoise(IcsRecord* ics) {
  std::memset(ics->pairNoiseSaved, 0, sizeof(ics->pairNoiseSaved));
  ics->noiseLastChannel = -1;
  ics->noiseLastGroup = -1;
  ics->noiseLastSfb = -1;
  ics->noiseWindow = 0;
}

void GenerateNoise(IcsRecord* ics, int32_t* band, int32_t width, int32_t channel, int32_t sfb,
                               int32_t group, int32_t bandsPerGroup) {
  if (width <= 0) return;
  if (width > 200) width = 200;
  int32_t index = group * bandsPerGroup + sfb;
  if (index < 0 || index >= 120) index = 0;

  uint32_t state = ics->noiseState;
  bool ownState = true;
  if (ics->elementKind == 2) {
    const int32_t slot = PairNoiseSlot(ics, channel, sfb, group);
    if (channel == 0) {
      ics->pairNoiseState[slot] = state;
      ics->pairNoiseSaved[slot] = 1;
    } else if (ics->pairNoiseSaved[slot] &&
               (ics->msMaskPresent == 2 || (ics->msMaskPresent == 1 && ics->msUsed[index]))) {
      state = ics->pairNoiseState[slot];
      ownState = false;
    }
  }

  uint32_t energy;
  const uint32_t next = DrawNoise(band, width, state, PnsAmpTable[width >> 2], &energy);
  if (ownState) ics->noiseState = next;

  int32_t shift;
  const int32_t g = NoiseNormaliser(energy, &shift);
  int32_t extra;
  const int32_t m = NoiseEnergyGain(ics->scaleFactors[index], &extra);
  for (int32_t i = 0; i < width; ++i) band[i] = MulQ31(WrapShl(MulQ31(band[i], g), shift), m) >> 5;
  if (extra > 0)
    for (int32_t i = 0; i < width; ++i) band[i] = ShlSat32(band[i], extra);
}

namespace {

// L, R = L + R, L - R over [lo, hi), wrapping; the channels do not overlap.
void MidSide(int32_t* __restrict left, int32_t* __restrict right, int32_t lo, int32_t hi) {
  for (int32_t k = lo; k < hi; ++k) {
    const int32_t l = left[k], r = right[k];
    left[k] = WrapAdd(l, r);
    right[k] = WrapSub(l, r);
  }
}

// R = sign * L * 2^(-position/4) over [lo, hi).
void IntensityPlain(const int32_t* left, int32_t* right, int32_t lo, int32_t hi, int32_t position, bool negate) {
  const int32_t t = -position;
  int32_t factor = ScaleFracTable[t & 3];
  if (negate) factor = -factor;
  if (t > 0) {
    const int32_t s = (t + 3) >> 2;
    if (s >= 32) {
      for (int32_t k = lo; k < hi; ++k) right[k] = 0;
      return;
    }
    for (int32_t k = lo; k < hi; ++k) right[k] = MulQ31(WrapShl(left[k], s), factor);
  } else {
    const int32_t s = (-t) >> 2;
    if (s >= 32) {
      for (int32_t k = lo; k < hi; ++k) right[k] = 0;
      return;
    }
    for (int32_t k = lo; k < hi; ++k) right[k] = MulQ31(left[k] >> s, factor);
  }
}

// IntensityPlain with the factor's parts worked out once per band.
void Intensity(const int32_t* __restrict left, int32_t* __restrict right, int32_t lo, int32_t hi, int32_t position,
               bool negate) {
  const int32_t t = -position;
  const int32_t s = t > 0 ? (t + 3) >> 2 : (-t) >> 2;
  if (s >= 32) {
    for (int32_t k = lo; k < hi; ++k) right[k] = 0;
    return;
  }
  const int32_t factor = ScaleFracTable[t & 3];
  const Q31Factor f = MakeQ31Factor(negate ? -factor : factor);
  if (t > 0) {
    for (int32_t k = lo; k < hi; ++k) right[k] = FastMulQ31By(WrapShl(left[k], s), f);
  } else {
    for (int32_t k = lo; k < hi; ++k) right[k] = FastMulQ31By(left[k] >> s, f);
  }
}

}  // namespace

void StereoProcessPlain(int32_t bands, const IcsRecord* ics, int32_t samplingIndex, const uint8_t* rightCodebooks,
                        int32_t* spectra) {
  int32_t* left = spectra;
  int32_t* right = spectra + 1024;
  const bool shortWindows = ics->windowSequence == EIGHT_SHORT_SEQUENCE;
  const uint16_t* offsets = shortWindows ? SwbOffsetShort[samplingIndex] : SwbOffsetLong[samplingIndex];
  const int32_t bandsPerGroup = shortWindows ? NumSwbShort[samplingIndex] : NumSwbLong[samplingIndex];
  if (bands > bandsPerGroup) bands = bandsPerGroup;
  if (bands <= 0) return;
  const int32_t groups = shortWindows ? (ics->numWindowGroups < 8 ? ics->numWindowGroups : 8) : 1;
  const int32_t msMask = ics->msMaskPresent;

  int32_t window = 0;
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t groupLength = shortWindows ? ics->windowGroupLength[g] : 1;
    for (int32_t w = 0; w < groupLength && window < 8; ++w, ++window) {
      const int32_t base = shortWindows ? 128 * window : 0;
      for (int32_t b = 0; b < bands; ++b) {
        const int32_t index = g * bandsPerGroup + b;
        const uint8_t cb = rightCodebooks[index];
        const int32_t lo = base + offsets[b], hi = base + offsets[b + 1];
        const bool msUsed = msMask == 1 && ics->msUsed[index] != 0;
        if (cb == INTENSITY_HCB || cb == INTENSITY_HCB2) {
          IntensityPlain(left, right, lo, hi, ics->scaleFactors[index], (cb == INTENSITY_HCB2) != msUsed);
        } else if (cb != NOISE_HCB && (msUsed || msMask == 2 || (msMask == 3 && ics->msUsed[index] != 0))) {
          MidSide(left, right, lo, hi);
        }
      }
    }
  }
}

void StereoProcess(int32_t bands, const IcsRecord* ics, int32_t samplingIndex, const uint8_t* rightCodebooks,
                   int32_t* spectra) {
  int32_t* left = spectra;
  int32_t* right = spectra + 1024;
  const bool shortWindows = ics->windowSequence == EIGHT_SHORT_SEQUENCE;
  const uint16_t* offsets = shortWindows ? SwbOffsetShort[samplingIndex] : SwbOffsetLong[samplingIndex];
  const int32_t bandsPerGroup = shortWindows ? NumSwbShort[samplingIndex] : NumSwbLong[samplingIndex];
  if (bands > bandsPerGroup) bands = bandsPerGroup;
  if (bands <= 0) return;
  const int32_t groups = shortWindows ? (ics->numWindowGroups < 8 ? ics->numWindowGroups : 8) : 1;
  const int32_t msMask = ics->msMaskPresent;

  // The bands of a group are the same in each of its windows: what each band
  // takes is decided once per group, adjacent mid/side bands joined to runs.
  int32_t window = 0;
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t groupLength = shortWindows ? ics->windowGroupLength[g] : 1;
    const uint8_t* cbs = rightCodebooks + g * bandsPerGroup;
    const uint8_t* used = ics->msUsed + g * bandsPerGroup;
    for (int32_t w = 0; w < groupLength && window < 8; ++w, ++window) {
      const int32_t base = shortWindows ? 128 * window : 0;
      int32_t runStart = -1;  // first band of the open mid/side run
      for (int32_t b = 0; b < bands; ++b) {
        const uint8_t cb = cbs[b];
        const bool msUsed = msMask == 1 && used[b] != 0;
        const bool intensity = cb == INTENSITY_HCB || cb == INTENSITY_HCB2;
        const bool midSide =
            !intensity && cb != NOISE_HCB && (msUsed || msMask == 2 || (msMask == 3 && used[b] != 0));
        if (midSide) {
          if (runStart < 0) runStart = b;
          continue;
        }
        if (runStart >= 0) {
          MidSide(left, right, base + offsets[runStart], base + offsets[b]);
          runStart = -1;
        }
        if (intensity) {
          Intensity(left, right, base + offsets[b], base + offsets[b + 1], ics->scaleFactors[g * bandsPerGroup + b],
                    (cb == INTENSITY_HCB2) != msUsed);
        }
      }
      if (runStart >= 0) MidSide(left, right, base + offsets[runStart], base + offsets[bands]);
    }
  }
}

}  // namespace kvaac
