// Stream configuration syntaxes: AudioSpecificConfig, ADTS and ADIF headers
// (the program config element they carry is parsed by program_config.h).
#pragma once

#include <cstdint>

#include "bit_reader.h"
#include "kvaacdec/kv_aac_dec.h"
#include "program_config.h"

namespace kvaac {

// Sampling rates by sampling-frequency index; 12..14 are invalid, 15 escapes to
// an explicit 24-bit rate.
extern const int32_t SamplingFrequencyTable[12];

// Index of a rate in SamplingFrequencyTable by exact equality, or -1.
int32_t FindRateIndex(int32_t rate);

struct AdtsHeader {
  uint8_t id, layer, protectionAbsent, profile, samplingFrequencyIndex, privateBit, channelConfiguration;
  uint8_t originalCopy, home, identificationBit, identificationStart;
  uint16_t aacFrameLength, adtsBufferFullness;
  uint8_t numberOfRawDataBlocksInFrame;
};

struct AdifHeader {
  uint8_t adifId;  // low 8 bits of the 32-bit "ADIF" id
  uint8_t copyrightIdPresent;
  uint32_t copyrightId[2];
  uint8_t copyrightIdLast;
  uint8_t originalCopy, home, bitstreamType;
  uint32_t bitrate;
  uint8_t numProgramConfigElements;
};

// AudioSpecificConfig reader. 0 or -1.
int32_t ParseRawConfigData(BitReader* reader, AacStreamConfig* config);

// The twelve set bits that start every ADTS frame.
constexpr uint32_t kAdtsSyncword = 0xFFF;

// ADTS header fields after the 12-bit syncword (consumed by the caller),
// including the CRC word when present. Validates nothing.
void ParseAdtsHeader(BitReader* reader, AdtsHeader* header);

// Moves the reader byte by byte to the next syncword (the reader must be at a
// byte boundary). False when the buffer holds none.
bool SeekAdtsSyncword(BitReader* reader);

// The header of the ADTS frame at the reader (syncword, fields, CRC word),
// then byte alignment. Sets the object type of *pce to the header's profile,
// and for channel configurations 1 and 2 its single front element (0 keeps
// the element layout as it is). 0, or -1 for a channel configuration above 2
// (the object type is then already set).
int32_t ReadAdtsFrameHeader(BitReader* reader, AdtsHeader* header, ProgramConfig* pce);

// ADIF header with its single program config element: channel count, 0 when
// the header does not hold exactly one element, or -1.
int32_t ParseAdifHeader(BitReader* reader, AdifHeader* header, ProgramConfig* pce);

// First-frame probe on one access unit: corrects sbrMode, channels, outRate and
// outBytes of config for implicitly signalled band replication / parametric
// stereo. *length: bytes given, replaced by bytes consumed. 0 or -1.
// Kv_AAC_Dec_ParseConfig (probe false) and Kv_AAC_Dec_ParseConfigAndProbe.
int32_t ParseConfig(const uint8_t* data, int32_t* length, AacStreamConfig* config, int32_t headerMode,
                    const uint8_t* probeData, int32_t probeLength, bool probe);

int32_t ProbeFirstFrame(const uint8_t* data, int32_t* length, AacStreamConfig* config);

}  // namespace kvaac
