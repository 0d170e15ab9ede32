// Reading the CLI's inputs: ADTS streams, ADIF streams and raw access units
// (each preceded by its size as a 4-byte little-endian integer) with an
// AudioSpecificConfig given beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvaacdec {

enum class Transport { kAdts, kAdif, kRaw };

const char* TransportName(Transport t);

struct AccessUnit {
  size_t offset;  // into StreamInput::bytes
  size_t size;
};

struct StreamInput {
  Transport transport = Transport::kRaw;
  std::vector<uint8_t> bytes;     // the whole input file
  std::vector<uint8_t> asc;       // raw: the AudioSpecificConfig
  std::vector<AccessUnit> units;  // ADTS: whole frames (header included); raw: access units
  size_t adifPayload = 0;         // ADIF: offset of the first raw data block (after the header)
  size_t skippedBytes = 0;        // ADTS: bytes between frames that were not a frame
};

bool ReadFile(const std::string& path, std::vector<uint8_t>* out);

// Parses "12 10" / "1210" / "0x1210" into bytes; false on a malformed string.
bool ParseHex(const std::string& hex, std::vector<uint8_t>* out);

// Opens INPUT: detects ADIF ("ADIF"), ADTS (syncword 0xFFF) or else raw access
// units. On failure returns false with a message in *error.
bool OpenStream(const std::string& path, StreamInput* in, std::string* error);

// Splits an ADTS byte stream into frames by their aac_frame_length, skipping
// bytes that do not start a plausible frame.
void SplitAdts(const std::vector<uint8_t>& bytes, std::vector<AccessUnit>* units, size_t* skipped);

// Splits a raw access-unit file; false when a size runs past the end.
bool SplitRawUnits(const std::vector<uint8_t>& bytes, std::vector<AccessUnit>* units);

}  // namespace kvaacdec
