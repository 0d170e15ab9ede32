// SBR high-frequency generation: LPC inverse filtering and patching.
#pragma once

#include <cstdint>

#include "sbr_kernels.h"
#include "sbr_types.h"

namespace kvaac {

// Fills the replicated rows kx..kx+M-1 of the matrix over the frame's span.
// matrix: the real array (imaginary at +kQmfImagOffset); highBandRow: row kx
// of the real array; kernels: the filter rows.
void SbrHfGenerate(const SbrKernels* kernels, SbrChannelState* state, const SbrFrameData* frameData, int32_t* matrix,
                               int32_t* highBandRow, SbrScratch* scratch);

}  // namespace kvaac
