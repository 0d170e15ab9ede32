// SBR payload, header and channel data parsing.
#pragma once

#include <cstdint>

#include "sbr/sbr_types.h"

// sbr_header into the state; sets the three pending flags. Always 0.
int32_t Kv_AAC_Dec_sParseSbrHeader(SbrChannelState* state, BitReader* reader);

// sbr_single_channel_element: 0, or -1 for an invalid grid.
int32_t Kv_AAC_Dec_sParseSbrSingle(SbrChannelState* state, SbrFrameData* frameData, BitReader* reader);

// sbr_channel_pair_element (channel 1's frame data follows channel 0's): 0 or -1.
int32_t Kv_AAC_Dec_sParseSbrPair(SbrChannelState** states, SbrFrameData* frameData, BitReader* reader);
