// kvaacdec decode --via-filter: decoding raw access units through the media
// filter (CAACDecTFilter) instead of calling the library directly.
#pragma once

#include <string>

#include "stream_input.h"

namespace kvaacdec {

// Builds the filter's input media type from the AudioSpecificConfig: the
// wave-tag subtype, or the two-block subtype with the first access unit when
// twoBlock is set or the configuration alone leaves band replication or
// parametric stereo implicit (the probe of the first unit changes it). Then
// connects a push source, the filter (created through its class factory)
// and a collecting sink, pushes input samples of ten access units plus the
// 20-byte size trailer (the last one short, its missing sizes 0), and writes
// every delivered output sample to `output` (.wav for WAV, else raw s16le,
// '-' for stdout). Returns the process exit status, after printing any problem.
int DecodeViaFilter(const StreamInput& in, const std::string& inputName, const std::string& output, bool twoBlock);

}  // namespace kvaacdec
