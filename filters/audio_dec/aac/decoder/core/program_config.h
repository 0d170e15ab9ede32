// The program config element: the channel elements of a programme.
#pragma once

#include <cstdint>

#include "bit_reader.h"

namespace kvaac {

// One byte per program_config_element field the decoder keeps.
struct ProgramConfig {
  uint8_t elementInstanceTag;
  uint8_t objectType;  // the profile: 1 LC, 3 LTP
  uint8_t samplingFrequencyIndex;
  uint8_t numFrontChannelElements, numSideChannelElements, numBackChannelElements;
  uint8_t numLfeChannelElements, numAssocDataElements, numValidCcElements;
  uint8_t monoMixdownPresent, monoMixdownElementNumber;
  uint8_t stereoMixdownPresent, stereoMixdownElementNumber;
  uint8_t matrixMixdownIdxPresent, matrixMixdownIdx, pseudoSurroundEnable;
  uint8_t frontElementIsCpe[2], frontElementTagSelect[2];
  uint8_t sideElementIsCpe[2], sideElementTagSelect[2];
  uint8_t backElementIsCpe, backElementTagSelect;
  uint8_t lfeElementTagSelect;
  uint8_t assocDataElementTagSelect[7];
  uint8_t ccElementIsIndSw[2];
  uint8_t validCcElementTagSelect[2];
};
static_assert(sizeof(ProgramConfig) == 38, "ProgramConfig is a 38-byte record");

// program_config_element: channel count (1 or 2) or -1. expectedIndex above 12
// (127 by convention) disables the sampling-index check.
int32_t ParseProgramConfig(BitReader* reader, int32_t expectedIndex, ProgramConfig* pce);

}  // namespace kvaac
