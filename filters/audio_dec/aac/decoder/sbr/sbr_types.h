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

struct BitReader;

// Parses one SBR extension payload (header and channel data) into the states
// from `states` on and frameData. 0, 12 when ignored for want of a header, or
// a negative error.
int32_t Kv_AAC_Dec_sParseSbrPayload(SbrChannelState** states, SbrFrameData* frameData, BitReader* reader,
                                    int32_t crcFlag);

// Band replication of one channel's core output in place (pcm: first sample,
// stride channels). Returns the samples written for the channel.
int32_t Kv_AAC_Dec_sSbrProcessChannel(SbrFrameData* frameData, SbrChannelState** states, int16_t* pcm,
                                      int32_t channels, int32_t* work);

// Merges channel 1's SBR data into channel 0's when a pair is output as mono.
void Kv_AAC_Dec_sSbrMonoMerge(SbrFrameData* frameData, SbrChannelState** states, int32_t* scratch);
