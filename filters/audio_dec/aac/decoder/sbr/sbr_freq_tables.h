// SBR frequency band tables: master, high/low/noise tables, patches, limiter.
#pragma once

#include <cstdint>

#include "sbr_types.h"

namespace kvaac {

// Rebuilds the tables after a header reset: master table (when
// masterResetPending; cleared on success), derived tables and patches. 0 or -3.
int32_t SbrResetTables(SbrChannelState* state);

// Master frequency table. 0 or -3.
int32_t SbrMasterTable(SbrChannelState* state);

// High/low-resolution and noise band tables and noiseBandOfSubband. 0 or -3.
int32_t SbrDerivedTables(SbrChannelState* state);

// Limiter band table.
void SbrLimiterTable(SbrChannelState* state);

}  // namespace kvaac
