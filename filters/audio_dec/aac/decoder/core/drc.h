// Dynamic range control data carried in fill elements.
#pragma once

#include <cstdint>

struct DrcInfo {
  int32_t excludedChnsPresent;
  int32_t numBands;       // 0: no control in this frame
  int32_t bandTop[16];    // band b ends before line 4*bandTop[b] + 4
  int32_t progRefLevelPresent;
  int32_t progRefLevel;   // quarter decibels, kept across payloads
  int32_t dynRngSgn[16];
  int32_t dynRngCtl[16];
};

struct AacDecInstance;

// Q24 gains, entry i about 2^((i - 36)/6) (one step is about 1 dB).
extern const uint32_t DrcGainTable[74];

// dynamic_range_info from the instance's reader into drc.
void Kv_AAC_Dec_sParseDynamicRange(AacDecInstance* instance, DrcInfo* drc);

// Applies the band gains, combined with the program reference level, to one
// channel's 1024-word spectrum.
void Kv_AAC_Dec_sApplyDrc(AacDecInstance* instance, const DrcInfo* drc, int32_t* spectrum);
