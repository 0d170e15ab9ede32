// Raw data block: the syntax element loop and the interface through which
// its caller decodes (or only follows) what the loop parses.
#pragma once

#include <cstdint>

#include "bit_reader.h"
#include "drc.h"
#include "ics.h"

namespace kvaac {

// The per-frame record the element loop fills.
struct FrameInfo {
  uint8_t windowSequence[2];
  uint8_t windowShape[2];
  uint8_t prevWindowShape[2];  // the context's, as the frame was parsed
  uint8_t channelCount;
  DrcInfo drc;                 // progRefLevel is kept from the payloads of earlier frames
};

// Fill-element extension types the loop tells apart.
enum : uint32_t { EXT_FILL_DATA = 1, EXT_DYNAMIC_RANGE = 11, EXT_SBR_DATA = 13, EXT_SBR_DATA_CRC = 14 };

// A band-replication payload of a fill element, recorded for the caller to
// parse: the loop itself has read past it.
struct ExtensionPayload {
  uint32_t type;     // EXT_SBR_DATA or EXT_SBR_DATA_CRC
  int32_t element;   // the channel of the last single channel element before it in the block (0 for none)
  int32_t bits;      // the payload's bits after its 4-bit type
  BitReader reader;  // a reader at the payload's first bit after the type (its bit position: reader.consumed)
};

// Window data of a channel pair as parsed, per channel (the shared record
// holds the second channel's after the pair).
struct PairWindows {
  uint8_t windowSequence[2];
  uint8_t windowShape[2];
  uint8_t maxSfb[2];
};

// The caller's side of the element loop, called in syntax order: what
// becomes of every channel and element parsed, and of the band-replication
// payloads the loop records. A nonzero result of `channel` or `extension`
// fails the block at that point.
struct ElementSink {
  void* self;
  // Where each channel's quantised values are read to (1024 words each;
  // both may be the same buffer when they are not used).
  int32_t* lines[2];
  // Channel `channel`'s syntax is complete: side information in ics and
  // codebooks, quantised values in lines[channel].
  int32_t (*channel)(void* self, IcsRecord* ics, const SectionCodebooks* codebooks, int32_t channel);
  // A single channel element, decoded to channel `channel`, is complete.
  void (*single)(void* self, IcsRecord* ics, int32_t channel);
  // A channel pair element is complete. stereoBands: the bands of the pair
  // the stereo tools may act on (the larger max_sfb of the two channels);
  // rightCodebooks: channel 1's section codebooks.
  void (*pair)(void* self, IcsRecord* ics, const PairWindows& windows, int32_t stereoBands,
               const SectionCodebooks* rightCodebooks);
  // A band-replication payload was recorded (the reader stands behind it).
  int32_t (*extension)(void* self, const ExtensionPayload& payload);
};

// One raw_data_block from the reader: elements up to ID_END into `frame`
// (dynamic range control parsed in place), channels and band-replication
// payloads handed to the sink as they come. The channel count, or -1 for a
// damaged block (the reader then stands where the loop stopped).
int32_t ParseRawDataBlock(BitReader* reader, const ElementContext& context, const ElementSink& sink,
                          FrameInfo* frame);

}  // namespace kvaac
