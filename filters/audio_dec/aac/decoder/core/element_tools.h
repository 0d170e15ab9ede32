// The tools that follow the reconstruction of an element's spectra: stereo
// processing of a channel pair, long-term prediction and temporal noise
// shaping of each channel.
#pragma once

#include <cstdint>

#include "ics.h"
#include "raw_data_block.h"

namespace kvaac {

// Prediction and noise shaping of one channel's spectrum (the record's data
// of slot `channel`).
void RunChannelTools(const ElementContext& context, const ToolBuffers& buffers, const IcsRecord* ics,
                     int32_t* spectrum, int32_t channel);

// A channel pair whose spectra are in buffers.spectra: mid/side and intensity
// stereo over stereoBands bands (all bands of short windows), then each
// channel's tools with its own window data from `windows`.
void FinishChannelPair(const ElementContext& context, const ToolBuffers& buffers, IcsRecord* ics,
                       const PairWindows& windows, int32_t stereoBands, const SectionCodebooks* rightCodebooks);

}  // namespace kvaac
