// AudioSpecificConfig, ADTS and ADIF header parsers.
#include "stream_config.h"

#include "log.h"

#include <cstdio>

namespace kvaac {

const int32_t SamplingFrequencyTable[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                            24000, 22050, 16000, 12000, 11025, 8000};

// Linear search by exact equality: 48000 gives 3, while 44000 gives -1.
int32_t FindRateIndex(int32_t rate) {
  for (int32_t i = 0; i < 12; ++i)
    if (SamplingFrequencyTable[i] == rate) return i;
  return -1;
}

namespace {

// A rate from a 4-bit sampling-frequency index (15: explicit 24-bit rate that
// must be a table rate when tableOnly); -1 for an invalid index or rate.
int32_t ReadRate(BitReader* r, bool tableOnly) {
  const int32_t index = (int32_t)GetBits(r, 4);
  if (index == 15) {
    const int32_t rate = (int32_t)GetBits(r, 24);
    // The core rate has to be in the table. The extension rate is read with tableOnly false, as
    // the caller later accepts it only when it equals the core rate or doubles it.
    if (tableOnly && FindRateIndex(rate) < 0) return -1;
    return rate;
  }
  if (index >= 12) return -1;
  return SamplingFrequencyTable[index];
}

}  // namespace

// Fields go into config as they are read, so after -1 it may be partly overwritten. Mode and
// extension rate stay local until the end, because the sync extension behind the core
// configuration can still change them.
int32_t ParseRawConfigData(BitReader* r, AacStreamConfig* config) {
  const int32_t objectType = (int32_t)GetBits(r, 5);
  int32_t mode;
  bool sbrSignalled;
  switch (objectType) {
    case 2:
    case 4:
      // The profile is the object type minus one: 2 gives 1 and 4 gives 3. Types 5 and 29 wrap a
      // core type that is read further down and must be 2, so they set profile 1 at once.
      config->profile = objectType - 1;
      sbrSignalled = false;
      mode = 0;
      break;
    case 5:
      config->profile = 1;
      sbrSignalled = true;
      mode = 5;
      break;
    case 29:
      config->profile = 1;
      sbrSignalled = true;
      mode = 6;
      break;
    default:
      {
        // The object types this decoder does not decode.
        char line[64];
        std::snprintf(line, sizeof line, "lObjectType = %d = Failed at Kv_AAC_Dec_sParseRawConfigData", objectType);
        LogLine(line);
      }
      return -1;
  }

  const int32_t sampleRate = ReadRate(r, true);
  if (sampleRate < 0) return -1;
  config->sampleRate = sampleRate;
  config->channels = (int32_t)GetBits(r, 4);

  int32_t extensionRate = 0;
  if (objectType == 5 || objectType == 29) {
    extensionRate = ReadRate(r, false);
    if (extensionRate < 0) return -1;
    if (GetBits(r, 5) != 2) return -1;
  }

  // GASpecificConfig
  if (GetBits(r, 1) != 0) return -1;  // 960-sample frames are not supported
  config->frameLength = 1024;
  if (GetBits(r, 1)) SkipBits(r, 14);  // coreCoderDelay
  if (GetBits(r, 1)) {                             // extensionFlag
    if (objectType == 2 || objectType == 4) return -1;
    SkipBits(r, 1);
  }

  // Channel configuration 0 leaves the count to a program config element, which must give one or
  // two channels. Nonzero values are stored without a range check; Kv_AAC_Dec_Init refuses those
  // above 2.
  if (config->channels == 0) {
    ProgramConfig pce{};
    const int32_t n = ParseProgramConfig(r, 127, &pce);
    if (n != 1 && n != 2) return -1;
    config->channels = n;
  }
  // Set before the output size is computed, so that outBytes covers both channels even when the
  // field said 1.
  if (objectType == 29) config->channels = 2;

  // Backward-compatible signalling of band replication (and parametric stereo)
  // after the core configuration.
  if (objectType != 5 && objectType != 29) {
    const int32_t remaining = BitsLeft(r);
    // Sixteen bits hold the 11-bit sync and the 5-bit type. The sync is only peeked at, so other
    // trailing bits stay unread.
    if (remaining >= 16 && ShowBits(r, 11) == 0x2B7) {
      SkipBits(r, 11);
      if (GetBits(r, 5) != 5) return -1;
      if (remaining - 16 < 5) return -1;
      if (GetBits(r, 1)) {
        // sbrPresentFlag 1. A stream that says "SBR absent" keeps mode 0, so
        // that it is not put through band replication (and its delay).
        mode = 5;
        sbrSignalled = true;
        const int32_t index = (int32_t)GetBits(r, 4);
        if (index == 15) {
          if (remaining - 21 < 24) return -1;
          extensionRate = (int32_t)GetBits(r, 24);
        } else if (index >= 12) {
          return -1;
        } else {
          extensionRate = SamplingFrequencyTable[index];
        }
        // Parametric stereo sync extension, written after the SBR one.
        if (BitsLeft(r) >= 12 && ShowBits(r, 11) == 0x548) {
          SkipBits(r, 11);
          if (GetBits(r, 1)) {
            mode = 6;
            config->channels = 2;
          }
        }
      }
    }
  }

  config->sbrMode = mode;
  const int32_t base = config->channels * 2 * config->frameLength;
  // For stereo, base is 2 * 2 * 1024 = 4096 bytes. A 24000 core with extension rate 48000 gives
  // singleRate 0 and 8192 bytes; with extension rate 24000 it gives singleRate 1 and 4096. Other
  // ratios are refused.
  if (sbrSignalled) {
    if (extensionRate == config->sampleRate) {
      config->singleRate = 1;
      config->outBytes = base;
    } else {
      config->singleRate = 0;
      config->outBytes = 2 * base;
      if (extensionRate != 2 * config->sampleRate) return -1;
    }
    config->outRate = extensionRate;
  } else {
    config->singleRate = 0;
    config->outBytes = base;
    config->outRate = config->sampleRate;
  }
  return 0;
}

// The fields take 44 bits, so with the 12-bit syncword the header is 7 bytes, or 9 with the CRC
// word. A reader that began on a byte boundary therefore ends on one.
void ParseAdtsHeader(BitReader* r, AdtsHeader* h) {
  h->id = (uint8_t)GetBits(r, 1);
  h->layer = (uint8_t)GetBits(r, 2);
  h->protectionAbsent = (uint8_t)GetBits(r, 1);
  h->profile = (uint8_t)GetBits(r, 2);
  h->samplingFrequencyIndex = (uint8_t)GetBits(r, 4);
  h->privateBit = (uint8_t)GetBits(r, 1);
  h->channelConfiguration = (uint8_t)GetBits(r, 3);
  h->originalCopy = (uint8_t)GetBits(r, 1);
  h->home = (uint8_t)GetBits(r, 1);
  h->identificationBit = (uint8_t)GetBits(r, 1);
  h->identificationStart = (uint8_t)GetBits(r, 1);
  h->aacFrameLength = (uint16_t)GetBits(r, 13);
  h->adtsBufferFullness = (uint16_t)GetBits(r, 11);
  h->numberOfRawDataBlocksInFrame = (uint8_t)GetBits(r, 2);
  // The flag is inverted: 0 means a CRC word follows. It is skipped, not verified.
  if (h->protectionAbsent == 0) SkipBits(r, 16);
}

bool SeekAdtsSyncword(BitReader* r) {
  for (;;) {
    if (r->bytePos >= r->length) return false;
    // Bytes past the end read as zero, so a lone 0xFF in the last byte shows 0xFF0 and does not
    // match. On a match the reader stays on the syncword, which ReadAdtsFrameHeader then consumes.
    if (ShowBits(r, 12) == kAdtsSyncword) return true;
    SkipBits(r, 8);
  }
}

int32_t ReadAdtsFrameHeader(BitReader* r, AdtsHeader* h, ProgramConfig* pce) {
  GetBits(r, 12);
  ParseAdtsHeader(r, h);
  pce->objectType = h->profile;
  if (h->channelConfiguration == 1) {
    pce->numFrontChannelElements = 1;
    pce->frontElementIsCpe[0] = 0;
  } else if (h->channelConfiguration == 2) {
    pce->numFrontChannelElements = 1;
    pce->frontElementIsCpe[0] = 1;
  } else if (h->channelConfiguration > 2) {
    return -1;
  }
  ByteAlign(r);
  return 0;
}

int32_t ParseAdifHeader(BitReader* r, AdifHeader* h, ProgramConfig* pce) {
  h->adifId = (uint8_t)GetBits(r, 32);
  h->copyrightIdPresent = (uint8_t)GetBits(r, 1);
  if (h->copyrightIdPresent) {
    h->copyrightId[0] = GetBits(r, 32);
    h->copyrightId[1] = GetBits(r, 32);
    h->copyrightIdLast = (uint8_t)GetBits(r, 8);
  }
  h->originalCopy = (uint8_t)GetBits(r, 1);
  h->home = (uint8_t)GetBits(r, 1);
  h->bitstreamType = (uint8_t)GetBits(r, 1);
  h->bitrate = GetBits(r, 23);
  h->numProgramConfigElements = (uint8_t)GetBits(r, 4);
  // The 4-bit field counts elements minus one: only a single element is accepted.
  if (h->numProgramConfigElements != 0) return 0;
  // The field is present only for bitstreamType 0; skipping it otherwise would lose the first 20
  // bits of the program config element.
  if (h->bitstreamType == 0) SkipBits(r, 20);  // adif_buffer_fullness
  return ParseProgramConfig(r, 127, pce);
}

}  // namespace kvaac
