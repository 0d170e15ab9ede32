// Temporal noise shaping: the all-pole synthesis filter of decoding and the
// matching all-zero analysis filter used by long-term prediction.
#pragma once

#include <cstdint>

#include "ics.h"

namespace kvaac {

// Runs the channel's TNS filters (tns data of slot `channel`) in place over
// spectrum (1024 lines; short windows in window order), long or short windows.
void TnsFilter(int32_t samplingIndex, const IcsRecord* ics, int32_t* spectrum, int32_t channel);

// The inverse (analysis) filters of the same data, in place; long windows
// only, a short-window record leaves the spectrum unchanged. Analysis
// followed by synthesis with the same data returns the input exactly.
void TnsAnalysisFilter(int32_t samplingIndex, const IcsRecord* ics, int32_t* spectrum,
                                   int32_t channel);

}  // namespace kvaac
