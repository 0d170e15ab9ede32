// Scale-factor band tables of 1024-sample frames, indexed by the
// sampling-frequency index 0..11 (96000 .. 8000 Hz); generated: swb_tables.cpp.
#pragma once

#include <cstdint>

namespace kvaac {

// Number of scale-factor bands of a long (1024-line) and a short (128-line) window.
extern const uint8_t NumSwbLong[12];
extern const uint8_t NumSwbShort[12];

// Band b of a long window covers lines SwbOffsetLong[i][b] .. SwbOffsetLong[i][b + 1] - 1
// for b < NumSwbLong[i]. Entries after offset NumSwbLong[i] (= 1024) are 0, except
// entry 51, which is always 1024.
extern const uint16_t SwbOffsetLong[12][52];

// The same for one short window (0..128). Entries after offset NumSwbShort[i]
// are 128, so entry 15 is always the short window length.
extern const uint16_t SwbOffsetShort[12][16];

}  // namespace kvaac
