// SBR high-frequency adjustment (envelope mapping, energy estimation, gains,
// limiter, boost, low-power smoothing) and assembly (gain smoothing, noise,
// sinusoids).
#pragma once

#include <cstdint>

#include "sbr_kernels.h"
#include "sbr_types.h"

namespace kvaac {

// All envelopes of the frame, with the assembly rows of kernels. highBandRow: row kx of the real matrix (the
// imaginary row at +kQmfImagOffset; the leakage row 65 at +(65 - kx) rows).
void SbrHfAdjust(const SbrKernels* kernels, SbrChannelState* state, const SbrFrameData* frameData, int32_t* highBandRow,
                             SbrScratch* scratch);

// Applies one envelope's levels over its columns (block exponent s); the
// levels stand for 2^levelShift times their value (half the frame's energy
// exponent, SbrFrameData::energyShift).
void SbrAssemble(const SbrKernels* kernels, SbrChannelState* state, const uint32_t* g, const uint32_t* qM,
                 const uint32_t* sM, int32_t* highBandRow, int32_t tStart, int32_t tEnd, int32_t transientEnvelope,
                 int32_t envelope, int32_t blockExponent, int32_t levelShift);

}  // namespace kvaac
