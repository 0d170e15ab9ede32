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

// The header fields of a state packed into one word (bit 24: no header yet).
uint32_t Kv_AAC_Dec_sSbrPackHeader(const SbrChannelState* state);

// Called once an access unit has decoded: its header (if it carried one)
// becomes the one to return to.
void Kv_AAC_Dec_sSbrKeepHeader(SbrChannelState* state);

// Called when an access unit fails to decode: a header it carried is undone
// (the fields of the last unit that decoded come back and the tables are
// rebuilt from them), so that a damaged header cannot make the good units
// after it fail until the stream's next header.
void Kv_AAC_Dec_sSbrRevertHeader(SbrChannelState* state);
