// program_config_element parser.
#include "program_config.h"

namespace kvaac {

// Reads the element's fields in transmission order into p and gives up at the first value the
// decoder does not handle. Every read moves the reader, so no field can be reordered or left out.
// On -1 the reader stands mid-element and p is partly filled; ParseRawDataBlock then fails the
// whole block.
int32_t ParseProgramConfig(BitReader* r, int32_t expectedIndex, ProgramConfig* p) {
  p->elementInstanceTag = (uint8_t)GetBits(r, 4);
  p->objectType = (uint8_t)GetBits(r, 2);
  if (p->objectType != 1 && p->objectType != 3) return -1;
  p->samplingFrequencyIndex = (uint8_t)GetBits(r, 4);
  if (p->samplingFrequencyIndex >= 12) return -1;
  // An expectedIndex of 12 can never match, as indices from 12 up were refused above; 13 or more
  // turns the check off.
  if (expectedIndex <= 12 && p->samplingFrequencyIndex != expectedIndex) return -1;

  p->numFrontChannelElements = (uint8_t)GetBits(r, 4);
  if (p->numFrontChannelElements >= 3) return -1;
  p->numSideChannelElements = (uint8_t)GetBits(r, 4);
  if (p->numSideChannelElements >= 3) return -1;
  p->numBackChannelElements = (uint8_t)GetBits(r, 4);
  // The back fields of ProgramConfig hold one element, the front and side arrays two; a higher
  // limit needs larger fields.
  if (p->numBackChannelElements >= 2) return -1;
  p->numLfeChannelElements = (uint8_t)GetBits(r, 2);
  if (p->numLfeChannelElements != 0) return -1;
  // Three bits give at most 7, the size of assocDataElementTagSelect.
  p->numAssocDataElements = (uint8_t)GetBits(r, 3);
  p->numValidCcElements = (uint8_t)GetBits(r, 4);
  if (p->numValidCcElements != 0) return -1;

  p->monoMixdownPresent = (uint8_t)GetBits(r, 1);
  if (p->monoMixdownPresent) p->monoMixdownElementNumber = (uint8_t)GetBits(r, 4);
  p->stereoMixdownPresent = (uint8_t)GetBits(r, 1);
  if (p->stereoMixdownPresent) p->stereoMixdownElementNumber = (uint8_t)GetBits(r, 4);
  p->matrixMixdownIdxPresent = (uint8_t)GetBits(r, 1);
  if (p->matrixMixdownIdxPresent) {
    p->matrixMixdownIdx = (uint8_t)GetBits(r, 2);
    p->pseudoSurroundEnable = (uint8_t)GetBits(r, 1);
  }

  int32_t channels = 0;
  for (int32_t i = 0; i < p->numFrontChannelElements; ++i) {
    p->frontElementIsCpe[i] = (uint8_t)GetBits(r, 1);
    p->frontElementTagSelect[i] = (uint8_t)GetBits(r, 4);
    channels += p->frontElementIsCpe[i] ? 2 : 1;
  }
  for (int32_t i = 0; i < p->numSideChannelElements; ++i) {
    p->sideElementIsCpe[i] = (uint8_t)GetBits(r, 1);
    p->sideElementTagSelect[i] = (uint8_t)GetBits(r, 4);
    channels += p->sideElementIsCpe[i] ? 2 : 1;
  }
  for (int32_t i = 0; i < p->numBackChannelElements; ++i) {
    p->backElementIsCpe = (uint8_t)GetBits(r, 1);
    p->backElementTagSelect = (uint8_t)GetBits(r, 4);
    channels += p->backElementIsCpe ? 2 : 1;
  }
  for (int32_t i = 0; i < p->numAssocDataElements; ++i)
    p->assocDataElementTagSelect[i] = (uint8_t)GetBits(r, 4);
  // One front pair gives 2 and passes; adding a back single gives 3, and no elements give 0: both
  // fail.
  if (channels != 1 && channels != 2) return -1;

  ByteAlign(r);
  // At most 255 bytes, so the bit count stays within 2040.
  const int32_t commentBytes = (int32_t)GetBits(r, 8);
  // The comment must lie inside the input: a comment (or any field above)
  // running past the end means a truncated element.
  if (BitsLeft(r) < commentBytes * 8) return -1;
  SkipBits(r, commentBytes * 8);
  return channels;
}

}  // namespace kvaac
