// Raw data block: the syntax element loop, channel pairs and the fill-element
// extension dispatcher.
#include "raw_data_block.h"

#include "channel_stream.h"
#include "program_config.h"
#include "stereo_noise.h"
#include "swb_tables.h"

namespace kvaac {

namespace {

enum : uint32_t { ID_SCE = 0, ID_CPE, ID_CCE, ID_LFE, ID_DSE, ID_PCE, ID_FIL, ID_END };

// Per-call scratch of the element loop: the shared side information and the
// section codebooks (channel 1's after a pair).
struct ElementScratch {
  IcsRecord ics;
  SectionCodebooks codebooks;
};

int32_t DecodeSingleChannel(BitReader* r, const ElementContext& context, const ElementSink& sink,
                            ElementScratch* s, FrameInfo* fi, int32_t n, int32_t* lastChannel) {
  if (n >= 2) return -1;
  int32_t* learned = context.learnedSceTag;
  const int32_t tag = (int32_t)GetBits(r, 4);
  if (learned[n] == 0xFF) learned[n] = tag;
  int32_t ch;
  if (tag == learned[0]) {
    if (n != 0) return -1;
    ch = 0;
  } else if (tag == learned[1]) {
    ch = 1;
  } else {
    return -1;
  }
  IcsRecord* ics = &s->ics;
  ics->elementKind = 1;
  ics->noiseState = 0;
  ics->globalGain = (uint8_t)GetBits(r, 8);
  if (ParseIcsInfo(r, context, ics, 0, ch) < 0) return -1;
  if (ParseChannelStream(r, context, ics, &s->codebooks, sink.lines[ch], ch) < 0) return -1;
  if (sink.channel(sink.self, ics, &s->codebooks, ch) != 0) return -1;
  sink.single(sink.self, ics, ch);
  fi->windowSequence[ch] = ics->windowSequence;
  fi->windowShape[ch] = ics->windowShape;
  fi->prevWindowShape[ch] = context.prevWindowShape[ch];
  *lastChannel = ch;
  return 0;
}

// ms_mask_present and the ms_used flags of a common-window pair.
void ParseMsMask(BitReader* r, IcsRecord* ics, int32_t bands) {
  ics->msMaskPresent = (uint8_t)GetBits(r, 2);
  if (ics->msMaskPresent != 1) {
    // No flags are sent; the reserved value 3 must not act on stale ones.
    for (int32_t i = 0; i < 120; ++i) ics->msUsed[i] = 0;
    return;
  }
  // The flags of a group are read up to 32 at a time, first flag in the top bit.
  for (int32_t g = 0; g < ics->numWindowGroups; ++g) {
    uint8_t* used = ics->msUsed + g * bands;
    int32_t sfb = 0;
    while (sfb < ics->maxSfb) {
      const int32_t n = ics->maxSfb - sfb < 32 ? ics->maxSfb - sfb : 32;
      const uint32_t flags = GetBits(r, n);
      for (int32_t k = 0; k < n; ++k) used[sfb + k] = (uint8_t)((flags >> (n - 1 - k)) & 1);
      sfb += n;
    }
    for (; sfb < bands; ++sfb) used[sfb] = 0;
  }
}

// Both channels of a channel pair element (after its tag and common_window).
int32_t DecodeChannelPair(BitReader* r, const ElementContext& context, const ElementSink& sink,
                          ElementScratch* s, int32_t commonWindow, PairWindows* w) {
  IcsRecord* ics = &s->ics;
  SectionCodebooks* codebooks = &s->codebooks;
  const int32_t sf = context.samplingIndex;
  auto save = [&](int32_t ch) {
    w->windowSequence[ch] = ics->windowSequence;
    w->windowShape[ch] = ics->windowShape;
    w->maxSfb[ch] = ics->maxSfb;
  };
  int32_t bandsForStereo;
  if (commonWindow) {
    if (ParseIcsInfo(r, context, ics, 1, 0) < 0) return -1;
    save(0);
    save(1);
    const int32_t bands = ics->windowSequence == EIGHT_SHORT_SEQUENCE ? NumSwbShort[sf] : NumSwbLong[sf];
    ParseMsMask(r, ics, bands);
    bandsForStereo = ics->maxSfb;
  } else {
    ics->msMaskPresent = 0;
    bandsForStereo = 0;
  }

  ics->globalGain = (uint8_t)GetBits(r, 8);
  if (!commonWindow) {
    if (ParseIcsInfo(r, context, ics, 0, 0) < 0) return -1;
    save(0);
    bandsForStereo = ics->maxSfb;
  }
  if (ParseChannelStream(r, context, ics, codebooks, sink.lines[0], 0) < 0) return -1;
  if (sink.channel(sink.self, ics, codebooks, 0) != 0) return -1;

  ics->globalGain = (uint8_t)GetBits(r, 8);
  if (!commonWindow) {
    if (ParseIcsInfo(r, context, ics, 0, 1) < 0) return -1;
    save(1);
    if (ics->maxSfb > bandsForStereo) bandsForStereo = ics->maxSfb;
  }
  if (ParseChannelStream(r, context, ics, codebooks, sink.lines[1], 1) < 0) return -1;
  if (sink.channel(sink.self, ics, codebooks, 1) != 0) return -1;
  sink.pair(sink.self, ics, *w, bandsForStereo, codebooks);
  return 0;
}

// One fill-element extension payload of `count` bytes: dynamic range control
// is parsed here (where it ends decides where the next element starts),
// band replication goes to the sink, the rest is skipped. 0, or nonzero when
// the sink fails the payload.
int32_t ParseExtensionPayload(BitReader* r, const ElementSink& sink, int32_t count, int32_t element,
                              DrcInfo* drc) {
  const int32_t start = r->consumed;
  const uint32_t type = GetBits(r, 4);
  const int32_t left = 8 * count - 4;
  switch (type) {
    case EXT_DYNAMIC_RANGE: {
      ParseDynamicRange(r, drc);
      const int32_t rest = 8 * count - (r->consumed - start);
      if (rest > 0) SkipBits(r, rest);
      return 0;
    }
    case EXT_FILL_DATA:
      SkipBits(r, 4);
      SkipBits(r, 8 * (count - 1));
      return 0;
    case EXT_SBR_DATA:
    case EXT_SBR_DATA_CRC: {
      const ExtensionPayload payload{type, element, left, *r};
      SkipBits(r, left);
      return sink.extension(sink.self, payload);
    }
    default:
      SkipBits(r, left);
      return 0;
  }
}

}  // namespace

int32_t ParseRawDataBlock(BitReader* r, const ElementContext& context, const ElementSink& sink, FrameInfo* fi) {
  fi->channelCount = 0;
  fi->prevWindowShape[0] = 0;
  fi->drc.numBands = 0;
  ElementScratch scratch;
  int32_t n = 0, lastChannel = 0;
  for (;;) {
    // Bits beyond the access unit are not part of it: a block that runs past
    // its end is damaged.
    if (PastEnd(r)) return -1;
    const uint32_t id = GetBits(r, 3);
    if (id == ID_END) break;
    switch (id) {
      case ID_SCE:
        if (DecodeSingleChannel(r, context, sink, &scratch, fi, n, &lastChannel) < 0) return -1;
        n += 1;
        break;
      case ID_CPE: {
        GetBits(r, 4);  // element_instance_tag, not used
        if (n != 0) return -1;
        const int32_t commonWindow = (int32_t)GetBits(r, 1);
        scratch.ics.elementKind = 2;
        scratch.ics.noiseState = 0;
        ResetPairNoise(&scratch.ics);
        PairWindows windows;
        if (DecodeChannelPair(r, context, sink, &scratch, commonWindow, &windows) < 0) return -1;
        for (int32_t ch = 0; ch < 2; ++ch) {
          fi->windowSequence[ch] = windows.windowSequence[ch];
          fi->windowShape[ch] = windows.windowShape[ch];
          fi->prevWindowShape[ch] = context.prevWindowShape[ch];
        }
        n += 2;
        break;
      }
      case ID_CCE:
      case ID_LFE:
        GetBits(r, 4);
        return -1;
      case ID_DSE: {
        const uint32_t v = GetBits(r, 13);
        int32_t count = (int32_t)(v & 0xFF);
        if (count == 255) count += (int32_t)GetBits(r, 8);
        if ((v >> 8) & 1) ByteAlign(r);
        SkipBits(r, 8 * count);
        break;
      }
      case ID_PCE: {
        ProgramConfig pce{};
        if (ParseProgramConfig(r, context.samplingIndex, &pce) < 0) return -1;
        break;
      }
      case ID_FIL: {
        int32_t count = (int32_t)GetBits(r, 4);
        if (count == 15) count += (int32_t)GetBits(r, 8) - 1;
        if (count > 0 && ParseExtensionPayload(r, sink, count, lastChannel, &fi->drc) != 0) return -1;
        break;
      }
    }
  }
  if (n == 0 || PastEnd(r)) return -1;
  fi->channelCount = (uint8_t)n;
  return n;
}

}  // namespace kvaac
