// Placeholders until parametric stereo is built: the reset leaves the state as
// it is and the parser reads nothing, so the caller skips the whole extension.
#include "ps/ps.h"

void Kv_AAC_Dec_sPsReset(uint8_t* psState, int32_t sampleRate) {
  (void)psState;
  (void)sampleRate;
}

void Kv_AAC_Dec_sParsePsData(uint8_t* psState, PsFrame* frame, BitReader* reader) {
  (void)psState;
  (void)frame;
  (void)reader;
}
