// Dynamic range control: parsing of dynamic_range_info and the band gains.
#include "core/drc.h"

#include "api/aac_instance.h"
#include "core/fixed_point.h"

void Kv_AAC_Dec_sParseDynamicRange(AacDecInstance* in, DrcInfo* drc) {
  BitReader* r = in->reader;
  if (Kv_AAC_Dec_sGetBits(r, 1)) Kv_AAC_Dec_sSkipBits(r, 8);  // pce_instance_tag, reserved bits
  drc->excludedChnsPresent = (int32_t)Kv_AAC_Dec_sGetBits(r, 1);
  if (drc->excludedChnsPresent) {
    // Excluded-channel flags, seven at a time; not used. Ends at the data's end.
    do {
      Kv_AAC_Dec_sSkipBits(r, 7);
    } while (Kv_AAC_Dec_sGetBits(r, 1) && !Kv_AAC_Dec_sPastEnd(r));
  }
  drc->numBands = 1;
  if (Kv_AAC_Dec_sGetBits(r, 1)) {
    drc->numBands = 1 + (int32_t)(Kv_AAC_Dec_sGetBits(r, 8) >> 4);
    for (int32_t b = 0; b < drc->numBands; ++b) drc->bandTop[b] = (int32_t)Kv_AAC_Dec_sGetBits(r, 8);
  } else {
    drc->bandTop[0] = 1024 / 4 - 1;
  }
  drc->progRefLevelPresent = (int32_t)Kv_AAC_Dec_sGetBits(r, 1);
  if (drc->progRefLevelPresent) drc->progRefLevel = (int32_t)(Kv_AAC_Dec_sGetBits(r, 8) >> 1);
  for (int32_t b = 0; b < drc->numBands; ++b) {
    const uint32_t v = Kv_AAC_Dec_sGetBits(r, 8);
    drc->dynRngSgn[b] = (int32_t)(v >> 7);
    drc->dynRngCtl[b] = (int32_t)(v & 0x7F);
  }
}

void Kv_AAC_Dec_sApplyDrc(AacDecInstance* in, const DrcInfo* drc, int32_t* spectrum) {
  (void)in;
  const int32_t base = (int32_t)(DrcGainTable[drc->progRefLevel / 4] << 6);
  int32_t pos = 0;
  for (int32_t b = 0; b < drc->numBands; ++b) {
    const int32_t ctl = drc->dynRngCtl[b];
    const int32_t idx = drc->dynRngSgn[b] ? (168 - ctl) / 4 : (168 + ctl) / 4;
    // The gain is applied as a Q31 factor: a boost beyond unity (control
    // steps plus reference level above 42) saturates at unity instead of
    // wrapping into a sign-flipped factor.
    const int32_t g = kvaac::ShlSat32(kvaac::MulQ31((int32_t)DrcGainTable[idx], base), 6);
    const int32_t end = 4 * drc->bandTop[b] + 4;
    for (int32_t k = pos; k < end; ++k) spectrum[k] = kvaac::MulQ31(spectrum[k], g);
    pos = end;
  }
}
