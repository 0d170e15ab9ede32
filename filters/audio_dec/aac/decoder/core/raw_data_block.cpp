// Raw data block: the syntax element loop, channel pairs and the fill-element
// extension dispatcher.
#include "raw_data_block.h"

#include "aac_instance.h"
#include "channel_stream.h"
#include "drc.h"
#include "ltp.h"
#include "stereo_noise.h"
#include "swb_tables.h"
#include "tns.h"
#include "stream_config.h"

namespace kvaac {

namespace {

enum : uint32_t { ID_SCE = 0, ID_CPE, ID_CCE, ID_LFE, ID_DSE, ID_PCE, ID_FIL, ID_END };
enum : uint32_t { EXT_FILL_DATA = 1, EXT_DYNAMIC_RANGE = 11, EXT_SBR_DATA = 13, EXT_SBR_DATA_CRC = 14 };

// Per-call scratch of the element loop: the shared side information and the
// section codebooks (channel 1's after a pair).
struct ElementScratch {
  IcsRecord ics;
  SectionCodebooks codebooks;
};

void RunChannelTools(AacDecInstance* in, IcsRecord* ics, int32_t* spectrum, int32_t ch) {
  if (ics->ltpDataPresent[ch]) LtpPredict(in, ics, spectrum, ch);
  if (ics->tnsDataPresent[ch]) TnsFilter(in->sfIndex, ics, spectrum, ch);
}

int32_t DecodeSingleChannel(AacDecInstance* in, ElementScratch* s, FrameInfo* fi, int32_t* spectra, int32_t n,
                            int32_t* lastChannel) {
  BitReader* r = in->reader;
  if (n >= 2) return -1;
  const int32_t tag = (int32_t)GetBits(r, 4);
  if (in->learnedSceTag[n] == 0xFF) in->learnedSceTag[n] = tag;
  int32_t ch;
  if (tag == in->learnedSceTag[0]) {
    if (n != 0) return -1;
    ch = 0;
  } else if (tag == in->learnedSceTag[1]) {
    ch = 1;
  } else {
    return -1;
  }
  IcsRecord* ics = &s->ics;
  ics->elementKind = 1;
  ics->noiseState = 0;
  ics->globalGain = (uint8_t)GetBits(r, 8);
  if (ParseIcsInfo(in, ics, 0, ch) < 0) return -1;
  int32_t* spectrum = in->parseOnly ? spectra : spectra + 1024 * ch;
  if (DecodeChannelStream(in, ics, &s->codebooks, spectrum, ch) < 0) return -1;
  if (!in->parseOnly) RunChannelTools(in, ics, spectrum, ch);
  fi->windowSequence[ch] = ics->windowSequence;
  fi->windowShape[ch] = ics->windowShape;
  fi->prevWindowShape[ch] = in->prevWindowShape[ch];
  fi->element[ch].channelIndex = (uint8_t)ch;
  fi->element[ch].elementKind = 0;
  fi->element[ch].sbrPresent = 0;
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
  for (int32_t g = 0; g < ics->numWindowGroups; ++g) {
    int32_t sfb = 0;
    for (; sfb < ics->maxSfb; ++sfb) ics->msUsed[g * bands + sfb] = (uint8_t)GetBits(r, 1);
    for (; sfb < bands; ++sfb) ics->msUsed[g * bands + sfb] = 0;
  }
}

// First SBR payload in the first-frame probe: a parse-only band-replication
// state with the initial header values, at twice the core rate. False when
// that rate has no band-replication tables (the payload is then skipped).
bool SetUpImplicitSbr(AacDecInstance* in, int32_t channel) {
  SbrChannelState* s = in->probeSbrState;
  const int32_t rateIndex = FindRateIndex(2 * in->sampleRate);
  if (s == nullptr || rateIndex < 0) return false;
  *s = SbrChannelState{};  // no buffers: a parse-only state
  SbrInitChannel(s);
  s->sampleRate = 2 * in->sampleRate;
  s->rateIndex = (int8_t)rateIndex;
  s->rateFactor = 2;
  s->parseOnly = 1;
  in->sbrState[channel] = s;
  in->sbrEnabled = 1;
  return true;
}

}  // namespace

int32_t DecodeChannelPair(AacDecInstance* in, IcsRecord* ics, uint8_t* windowCopy, int32_t commonWindow,
                                      int32_t* spectra, SectionCodebooks* codebooks) {
  BitReader* r = in->reader;
  const int32_t sf = in->sfIndex;
  auto save = [&](int32_t slot) {
    windowCopy[slot] = ics->windowSequence;
    windowCopy[2 + slot] = ics->windowShape;
    windowCopy[4 + slot] = ics->maxSfb;
  };
  int32_t bandsForStereo;
  if (commonWindow) {
    if (ParseIcsInfo(in, ics, 1, 0) < 0) return -1;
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
    if (ParseIcsInfo(in, ics, 0, 0) < 0) return -1;
    save(0);
    bandsForStereo = ics->maxSfb;
  }
  if (DecodeChannelStream(in, ics, codebooks, spectra, 0) < 0) return -1;

  ics->globalGain = (uint8_t)GetBits(r, 8);
  if (!commonWindow) {
    if (ParseIcsInfo(in, ics, 0, 1) < 0) return -1;
    save(1);
    if (ics->maxSfb > bandsForStereo) bandsForStereo = ics->maxSfb;
  }
  int32_t* right = in->parseOnly ? spectra : spectra + 1024;
  if (DecodeChannelStream(in, ics, codebooks, right, 1) < 0) return -1;
  if (in->parseOnly) return 0;

  if (ics->windowSequence == EIGHT_SHORT_SEQUENCE) bandsForStereo = NumSwbShort[sf];
  StereoProcess(bandsForStereo, ics, sf, codebooks->cb, spectra);

  for (int32_t ch = 0; ch < 2; ++ch) {
    ics->maxSfb = windowCopy[4 + ch];
    ics->windowSequence = windowCopy[ch];
    ics->windowShape = windowCopy[2 + ch];
    RunChannelTools(in, ics, spectra + 1024 * ch, ch);
  }
  return 0;
}

int32_t ParseExtensionPayload(AacDecInstance* in, int32_t count, DrcInfo* drc, SbrFrameData* frameData) {
  BitReader* r = in->reader;
  const int32_t start = r->consumed;
  const uint32_t type = GetBits(r, 4);
  int32_t left = 8 * count - 4;
  switch (type) {
    case EXT_DYNAMIC_RANGE: {
      ParseDynamicRange(in, drc);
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
      if (in->parseOnly && in->sbrState[0] == nullptr && !SetUpImplicitSbr(in, frameData->channelIndex & 1)) {
        SkipBits(r, left);
        return 0;
      }
      SbrChannelState* state = in->sbrEnabled ? in->sbrState[frameData->channelIndex] : nullptr;
      if (state == nullptr) {
        SkipBits(r, left);
        return 0;
      }
      const int32_t before = r->consumed;
      const int32_t result =
          ParseSbrPayload(&in->sbrState[frameData->channelIndex], frameData, r, (int32_t)type - 13);
      if (result != 0 && result != 12) return result;
      left -= r->consumed - before;
      if (left < 0) return -1;
      SkipBits(r, left);
      return 0;
    }
    default:
      SkipBits(r, left);
      return 0;
  }
}

int32_t DecodeRawDataBlock(AacDecInstance* in, FrameInfo* fi, int32_t* spectra) {
  BitReader* r = in->reader;
  fi->channelCount = 0;
  fi->prevWindowShape[0] = 0;
  fi->drc.numBands = 0;
  ElementScratch scratch;
  uint8_t windowCopy[6];
  int32_t n = 0, lastChannel = 0;
  for (;;) {
    // Bits beyond the access unit are not part of it: a block that runs past
    // its end is damaged.
    if (PastEnd(r)) return -1;
    const uint32_t id = GetBits(r, 3);
    if (id == ID_END) break;
    switch (id) {
      case ID_SCE:
        if (DecodeSingleChannel(in, &scratch, fi, spectra, n, &lastChannel) < 0) return -1;
        n += 1;
        break;
      case ID_CPE: {
        GetBits(r, 4);  // element_instance_tag, not used
        if (n != 0) return -1;
        const int32_t commonWindow = (int32_t)GetBits(r, 1);
        scratch.ics.elementKind = 2;
        scratch.ics.noiseState = 0;
        ResetPairNoise(&scratch.ics);
        if (DecodeChannelPair(in, &scratch.ics, windowCopy, commonWindow, spectra, &scratch.codebooks) < 0)
          return -1;
        for (int32_t ch = 0; ch < 2; ++ch) {
          fi->windowSequence[ch] = windowCopy[ch];
          fi->windowShape[ch] = windowCopy[2 + ch];
          fi->prevWindowShape[ch] = in->prevWindowShape[ch];
          fi->element[ch].channelIndex = (uint8_t)ch;
          fi->element[ch].elementKind = 1;
          fi->element[ch].sbrPresent = 0;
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
        if (ParseProgramConfig(r, in->sfIndex, &pce) < 0) return -1;
        break;
      }
      case ID_FIL: {
        int32_t count = (int32_t)GetBits(r, 4);
        if (count == 15) count += (int32_t)GetBits(r, 8) - 1;
        if (count > 0 && ParseExtensionPayload(in, count, &fi->drc, &fi->element[lastChannel]) != 0)
          return -1;
        break;
      }
    }
  }
  if (n == 0 || PastEnd(r)) return -1;
  fi->channelCount = (uint8_t)n;
  return n;
}

}  // namespace kvaac
