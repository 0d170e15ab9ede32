// Byte copy and fill used by the stream layer.
#pragma once

#include <cstdint>

namespace kvaac {

// Copies count bytes (nothing for count <= 0); large non-overlapping blocks go
// to the platform's block copy.
void CopyBytes(const void* source, void* destination, int32_t count);

// Zeroes count bytes (nothing for count <= 0).
void ClearBytes(void* buffer, int32_t count);

}  // namespace kvaac
