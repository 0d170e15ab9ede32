#include "mem_utils.h"

#include <cstring>

namespace kvaac {

namespace {
// Blocks above this size go to the platform's block functions: the 8 KiB
// overlap, history and spectra buffers, the PS state and the instance block.
// The head record (2696 bytes on 64-bit targets), a stored frame (at most
// 1536) and the SBR buffers (at most 2560) stay below it and take the byte
// loop. A performance choice only: both give the same bytes.
constexpr int32_t kBlockThreshold = 3200;
}

void CopyBytes(const void* source, void* destination, int32_t count) {
  if (count <= 0) return;
  const uint8_t* s = static_cast<const uint8_t*>(source);
  uint8_t* d = static_cast<uint8_t*>(destination);
  const bool overlapping = (s < d + count) && (d < s + count);
  if (count > kBlockThreshold && !overlapping) {
    std::memcpy(d, s, (size_t)count);
    return;
  }
  for (int32_t i = 0; i < count; ++i) d[i] = s[i];
}

void ClearBytes(void* buffer, int32_t count) {
  if (count <= 0) return;
  uint8_t* b = static_cast<uint8_t*>(buffer);
  if (count > kBlockThreshold) {
    std::memset(b, 0, (size_t)count);
    return;
  }
  for (int32_t i = 0; i < count; ++i) b[i] = 0;
}

}  // namespace kvaac
