// SBR frequency band tables: master, high/low/noise tables, patches, limiter.
#pragma once

#include <cstdint>

#include "sbr/sbr_types.h"

// Rebuilds the tables after a header reset: master table (when
// masterResetPending; cleared on success), derived tables and patches. 0 or -3.
int32_t Kv_AAC_Dec_sSbrResetTables(SbrChannelState* state);

// Master frequency table. 0 or -3.
int32_t Kv_AAC_Dec_sSbrMasterTable(SbrChannelState* state);

// High/low-resolution and noise band tables and noiseBandOfSubband. 0 or -3.
int32_t Kv_AAC_Dec_sSbrDerivedTables(SbrChannelState* state);

// Limiter band table.
void Kv_AAC_Dec_sSbrLimiterTable(SbrChannelState* state);
