// Band-replication records shared with the AAC layers.
#pragma once

#include <cstdint>

// Per-channel, per-frame SBR data parsed from an access unit. The fields the
// AAC layers set come first; the band-replication data follow.
struct SbrFrameData {
  uint8_t channelIndex;  // the SbrChannelState this channel belongs to
  uint8_t elementKind;   // 0 single channel element, 1 channel pair element
  uint8_t sbrPresent;    // SBR data came with this access unit
};

// Per-channel band-replication state (header, frequency tables, history).
struct SbrChannelState {
  uint8_t psPresent;
  uint8_t highQuality;
  uint8_t concealmentFrame;
  uint8_t lostFrameCount;
  uint8_t bandLimitCode;
  uint8_t parseOnly;
  int32_t rateFactor;
  int32_t sampleRate;
  int32_t rateIndex;
};

// Sets up the two band-replication channel states after configuration.
void Kv_AAC_Dec_sSbrInit(SbrChannelState* states[2]);
