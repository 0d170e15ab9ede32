// Parametric stereo: bitstream parsing and state reset.
#pragma once

#include <cstdint>

#include "sbr/sbr_types.h"

// Resets the instance's PS state for the band-replication rate sampleRate.
void Kv_AAC_Dec_sPsReset(uint8_t* psState, int32_t sampleRate);

// Reads one ps_data() element into the PS state and this frame's PsFrame. No
// result: the caller measures the bits consumed by the reader's position.
void Kv_AAC_Dec_sParsePsData(uint8_t* psState, PsFrame* frame, BitReader* reader);
