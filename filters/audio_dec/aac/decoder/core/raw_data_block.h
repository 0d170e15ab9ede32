// Raw data block and its syntax elements.
#pragma once

#include <cstdint>

#include "ics.h"

struct AacDecInstance;

namespace kvaac {

struct DrcInfo;
struct FrameInfo;
struct SbrFrameData;

// Both channels of a channel pair element (after its tag and common_window).
// windowCopy: window_sequence[2], window_shape[2], max_sfb[2]. 0 or -1.
int32_t DecodeChannelPair(AacDecInstance* instance, IcsRecord* ics, uint8_t* windowCopy,
                                      int32_t commonWindow, int32_t* spectra, SectionCodebooks* codebooks);

// One fill-element extension payload of `count` bytes: 0, -1 on a length
// error, or a band-replication parser failure.
int32_t ParseExtensionPayload(AacDecInstance* instance, int32_t count, DrcInfo* drc,
                                          SbrFrameData* frameData);

}  // namespace kvaac
