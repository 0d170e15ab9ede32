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
