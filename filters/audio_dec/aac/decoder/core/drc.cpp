// Dynamic range control: parsing of dynamic_range_info and the band gains.
#include "drc.h"

#include "fixed_point.h"

namespace kvaac {

void ParseDynamicRange(BitReader* r, DrcInfo* drc) {
  if (GetBits(r, 1)) SkipBits(r, 8);  // pce_instance_tag, reserved bits
  drc->excludedChnsPresent = (int32_t)GetBits(r, 1);
  if (drc->excludedChnsPresent) {
    // Excluded-channel flags, seven at a time; not used. Ends at the data's end.
    do {
      SkipBits(r, 7);
    } while (GetBits(r, 1) && !PastEnd(r));
  }
  drc->numBands = 1;
  if (GetBits(r, 1)) {
    drc->numBands = 1 + (int32_t)(GetBits(r, 8) >> 4);
    for (int32_t b = 0; b < drc->numBands; ++b) drc->bandTop[b] = (int32_t)GetBits(r, 8);
  } else {
    drc->bandTop[0] = 1024 / 4 - 1;
  }
  drc->progRefLevelPresent = (int32_t)GetBits(r, 1);
  if (drc->progRefLevelPresent) drc->progRefLevel = (int32_t)(GetBits(r, 8) >> 1);
  for (int32_t b = 0; b < drc->numBands; ++b) {
    const uint32_t v = GetBits(r, 8);
    drc->dynRngSgn[b] = (int32_t)(v >> 7);
    drc->dynRngCtl[b] = (int32_t)(v & 0x7F);
  }
}

namespace {

// Band b's gain in table steps: quarter decibels rounded to the nearest step
// of four (halves up), -52 .. 44.
int32_t BandSteps(const DrcInfo* drc, int32_t b) {
  const int32_t ctl = drc->dynRngCtl[b];
  const int32_t quarterDb = (drc->dynRngSgn[b] ? -ctl : ctl) + drc->progRefLevel - kDrcReferenceLevel;
  return (quarterDb + 2) >> 2;
}

// Lines begin .. end-1 times 2^(-down/6), down >= 0: a plain shift for whole
// octaves, otherwise a Q31 factor in (1/2, 1) and the shift. Nothing for 0.
void ScaleDown(int32_t* x, int32_t begin, int32_t end, int32_t down) {
  const int32_t octaves = down / 6, rest = down % 6;
  if (rest == 0) {
    if (octaves == 0) return;
    for (int32_t k = begin; k < end; ++k) x[k] = kvaac::Shr32(x[k], octaves);
    return;
  }
  const int32_t g = (int32_t)(DrcGainTable[36 - rest] << 7);  // 2^(-rest/6) in Q31
  for (int32_t k = begin; k < end; ++k) x[k] = kvaac::Shr32(kvaac::MulQ31(x[k], g), octaves);
}

}  // namespace

int32_t ApplyDrc(const DrcInfo* drc, int32_t* spectrum) {
  // The largest step of a band that covers lines, in whole octaves rounded
  // up: the spectrum then takes only the steps below them, s - 6 * shift <= 0.
  int32_t top = 0, pos = 0;
  for (int32_t b = 0; b < drc->numBands; ++b) {
    const int32_t end = 4 * drc->bandTop[b] + 4;
    if (end <= pos) continue;
    const int32_t s = BandSteps(drc, b);
    if (s > top) top = s;
    pos = end;
  }
  const int32_t shift = (top + 5) / 6;
  pos = 0;
  for (int32_t b = 0; b < drc->numBands; ++b) {
    const int32_t end = 4 * drc->bandTop[b] + 4;
    if (end <= pos) continue;
    ScaleDown(spectrum, pos, end, 6 * shift - BandSteps(drc, b));
    pos = end;
  }
  ScaleDown(spectrum, pos, 1024, 6 * shift);
  return shift;
}

}  // namespace kvaac
