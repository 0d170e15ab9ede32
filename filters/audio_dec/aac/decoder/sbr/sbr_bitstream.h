// SBR payload, header and channel data parsing.
#pragma once

#include <cstdint>

#include "sbr_types.h"

namespace kvaac {

// sbr_header into the state; sets the three pending flags.
void ParseSbrHeader(SbrChannelState* state, BitReader* reader);

// sbr_single_channel_element: 0, or -1 for an invalid grid.
int32_t ParseSbrSingle(SbrChannelState* state, SbrFrameData* frameData, BitReader* reader);

// sbr_channel_pair_element (channel 1's frame data follows channel 0's): 0 or -1.
int32_t ParseSbrPair(SbrChannelState** states, SbrFrameData* frameData, BitReader* reader);

// The header fields of a state packed into one word (bit 24: no header yet).
uint32_t SbrPackHeader(const SbrChannelState* state);

// Called once an access unit has decoded: its header (if it carried one)
// becomes the one to return to.
void SbrKeepHeader(SbrChannelState* state);

// Called when an access unit fails to decode: a header it carried is undone
// (the fields of the last unit that decoded come back and the tables are
// rebuilt from them), so that a damaged header cannot make the good units
// after it fail until the stream's next header.
void SbrRevertHeader(SbrChannelState* state);

}  // namespace kvaac
