// Byte copy and fill used by the stream layer.
#pragma once

#include <cstdint>

// Copies count bytes (nothing for count <= 0); large non-overlapping blocks go
// to the platform's block copy.
void Kv_AAC_Dec_sCopyBytes(const void* source, void* destination, int32_t count);

// Zeroes count bytes (nothing for count <= 0).
void Kv_AAC_Dec_sClearBytes(void* buffer, int32_t count);
