// Dynamic range control data carried in fill elements.
#pragma once

#include <cstdint>

#include "bit_reader.h"

namespace kvaac {

struct DrcInfo {
  int32_t excludedChnsPresent;
  int32_t numBands;       // 0: no control in this frame
  int32_t bandTop[16];    // band b ends before line 4*bandTop[b] + 4
  int32_t progRefLevelPresent;
  int32_t progRefLevel;   // quarter decibels below full scale, kept across payloads; 80 (-20 dB) until one comes
  int32_t dynRngSgn[16];  // 1: cut, 0: boost
  int32_t dynRngCtl[16];  // quarter decibels
};


// Q24 gains, entry i about 2^((i - 36)/6) (one step is about 1 dB).
extern const uint32_t DrcGainTable[74];

// The programme reference level that needs no normalisation: -20 dB.
constexpr int32_t kDrcReferenceLevel = 80;

// dynamic_range_info from the reader into drc (progRefLevel only when the
// payload carries one).
void ParseDynamicRange(BitReader* reader, DrcInfo* drc);

// A band's gain is its cut or boost together with the normalisation of the
// programme reference level to -20 dB, 2^((+-ctl + progRefLevel - 80)/24),
// rounded to whole steps of DrcGainTable: 2^(s/6) with s in -52 .. 44.
//
// Applies the band gains to one channel's 1024-word spectrum and returns the
// left shift (0..8) that the channel's inverse transform output still needs.
// Every line is multiplied by at most 1, so the transform never sees a word
// larger than without control; the powers of two of a boost are left to the
// saturating shift of the transform output (InverseFilterbank). The shift is
// the same for every channel of a frame. Lines above the last band keep their
// level; a band whose top lies below an earlier band's end is empty.
int32_t ApplyDrc(const DrcInfo* drc, int32_t* spectrum);

}  // namespace kvaac
