// Instance creation and layout, configuration and the decode entry.
#include "aac_instance.h"

#include <cstdlib>

#include "cpu_features.h"
#include "mem_utils.h"

namespace kvaac {

const int32_t SbrChannelBufferBytes[10] = {640, 192, 20, 2112, 2112, 768, 768, 10, 48, 5};

#if defined(__SANITIZE_ADDRESS__)
#define KVAAC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVAAC_ASAN 1
#endif
#endif

#ifdef KVAAC_ASAN
// From the sanitizer runtime's interface (declared here: GCC ships the
// runtime without its headers).
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
#endif

namespace {

#ifdef KVAAC_ASAN
// AddressSanitizer builds put a poisoned gap behind each region of the
// block, so that a write or read running from one region into the next is
// reported like one past a heap block. (Channel 1's overlap half, SBR block
// and the PS state that overlays them stay contiguous.)
constexpr int32_t kRedzoneBytes = 64;
#else
constexpr int32_t kRedzoneBytes = 0;
#endif
constexpr int32_t kMaxRedzones = 9;

void* (*g_allocate)(size_t) = std::malloc;
void (*g_free)(void*) = std::free;

// Byte offsets of the regions from the start of the block.
struct RegionOffsets {
  int32_t ltpHistory, reader, work, storedFrame;
  int32_t sbrStates, sbrSynthesis, sbrBlock0, overlap, sbrBlock1, psState, programConfig, total;
  int32_t redzones, redzone[kMaxRedzones];  // sanitizer builds: the poisoned gaps
};

RegionOffsets ComputeOffsets(int32_t level) {
  RegionOffsets o{};
  int32_t at = HeadBytes();
  auto gap = [&] {
    if (kRedzoneBytes == 0 || o.redzones == kMaxRedzones) return;
    o.redzone[o.redzones++] = at;
    at += kRedzoneBytes;
  };
  gap();
  o.ltpHistory = at;
  at += kLtpHistoryBytes;
  gap();
  o.reader = at;
  at += kBitReaderBytes;
  gap();
  o.work = at;
  at += kWorkBufferBytes;
  gap();
  o.storedFrame = at;
  at += kStoredFrameBytes;
  gap();
  o.psState = -1;
  if (level == 0) {
    o.sbrStates = o.sbrSynthesis = o.sbrBlock0 = o.sbrBlock1 = -1;
    o.overlap = at;
    at += kOverlapBytes;
  } else {
    o.sbrStates = at;
    at += 2 * kSbrChannelStateBytes;
    gap();
    o.sbrSynthesis = at;
    at += 2 * kSbrSynthesisStateBytes;
    gap();
    o.sbrBlock0 = at;
    at += kSbrChannelBlockBytes;
    gap();
    o.overlap = at;
    at += kOverlapBytes;
    o.sbrBlock1 = at;
    if (level == 2) {
      // The PS state overlays channel 1's idle overlap half and SBR block:
      // streams with parametric stereo decode a single core channel.
      o.psState = o.overlap + kPsStateOffsetInOverlap;
      at += (kProgramConfigAfterSbrBlock1Ps + 3) & ~3;
    } else {
      at += kSbrChannelBlockBytes;
    }
  }
  gap();
  o.programConfig = at;
  at += kProgramConfigBytes;
  o.total = at;
  return o;
}

void Release(AacDecInstance* instance) {
#ifdef KVAAC_ASAN
  __asan_unpoison_memory_region(instance, (size_t)ComputeOffsets(instance->level).total);
#endif
  instance->freeBlock(instance);
}

}  // namespace

void* HeapAllocate(size_t bytes) { return g_allocate(bytes); }
void HeapFree(void* block) { g_free(block); }


int32_t RedzoneBytes() { return kRedzoneBytes; }

void SetHeapFunctions(void* (*allocate)(size_t), void (*release)(void*)) {
  g_allocate = allocate ? allocate : std::malloc;
  g_free = release ? release : std::free;
}

int32_t InstanceSize(int32_t level) {
  if (level < 0 || level > 2) return 0;
  return ComputeOffsets(level).total;
}


void LayoutInstance(AacDecInstance* instance, int32_t level) {
  uint8_t* base = reinterpret_cast<uint8_t*>(instance);
  const RegionOffsets o = ComputeOffsets(level);
  ClearBytes(instance, HeadBytes());
  instance->level = level;
  instance->ltpHistory = reinterpret_cast<int16_t*>(base + o.ltpHistory);
  instance->reader = reinterpret_cast<BitReader*>(base + o.reader);
  instance->work = reinterpret_cast<int32_t*>(base + o.work);
  instance->storedFrame = base + o.storedFrame;
  instance->overlap = reinterpret_cast<int32_t*>(base + o.overlap);
  instance->programConfig = reinterpret_cast<ProgramConfig*>(base + o.programConfig);
  if (level > 0) {
    for (int32_t ch = 0; ch < 2; ++ch) {
      instance->sbrState[ch] = reinterpret_cast<SbrChannelState*>(base + o.sbrStates + ch * kSbrChannelStateBytes);
    }
    instance->sbrBlock[0] = base + o.sbrBlock0;
    instance->sbrBlock[1] = base + o.sbrBlock1;
    for (int32_t ch = 0; ch < 2; ++ch) {
      SbrChannelState* s = instance->sbrState[ch];
      const uint8_t* self = reinterpret_cast<const uint8_t*>(s);
      const uint8_t* block = instance->sbrBlock[ch];
      auto offsetOf = [&](const uint8_t* p) { return (int32_t)(p - self); };
      // The ten buffers of the channel block, in block order.
      int32_t at = 0;
      auto next = [&](int32_t bytes) {
        const int32_t off = offsetOf(block + at);
        at += bytes;
        return off;
      };
      s->qmfAnalysisStateOffset = next(kSbrQmfAnalysisStateBytes);
      s->prevEnvelopeOffset = next(kSbrPrevEnvelopeBytes);
      s->prevNoiseOffset = next(kSbrPrevNoiseBytes);
      s->historyReOffset = next(kSbrHistoryBytes);
      s->historyImOffset = next(kSbrHistoryBytes);
      s->gainHistoryOffset = next(kSbrGainHistoryBytes);
      s->noiseHistoryOffset = next(kSbrGainHistoryBytes);
      s->prevBwOffset = next(kSbrPrevBwBytes);
      s->prevAddHarmonicOffset = next(kSbrPrevAddHarmonicBytes);
      s->prevInvfModeOffset = next(kSbrPrevInvfModeBytes);
      s->qmfSynthesisStateOffset = offsetOf(base + o.sbrSynthesis + ch * kSbrSynthesisStateBytes);
    }
  }
  if (level == 2) {
    instance->psState = base + o.psState;
    ClearBytes(instance->psState, kPsStateBytes);
    for (int32_t ch = 0; ch < 2; ++ch)
      instance->sbrState[ch]->psStateOffset =
          (int32_t)(instance->psState - reinterpret_cast<const uint8_t*>(instance->sbrState[ch]));
  }
}





namespace {

// SBR rate factor and converter ratio index for a requested 16000 or 8000 Hz
// output, by the core's sampling index s.
void ConverterChoice(int32_t s, int32_t outRate, int32_t* factor, int32_t* ratioIndex) {
  *factor = 1;
  *ratioIndex = 0;
  if (outRate == 16000) {
    if (s <= 2) *ratioIndex = 3 * (2 - s) + 2;
    else if (s <= 5) *ratioIndex = 3 * (5 - s) + 1;
    else if (s <= 8) *ratioIndex = 3 * (8 - s);
    else { *factor = 2; *ratioIndex = 3 * (11 - s); }
  } else {  // 8000
    if (s <= 2) *ratioIndex = 0;
    else if (s <= 5) *ratioIndex = 3 * (5 - s) + 2;
    else if (s <= 8) *ratioIndex = 3 * (8 - s) + 1;
    else *ratioIndex = 3 * (11 - s);
  }
}

}  // namespace

int32_t CreateInstance(AacDecInstance** out, int32_t level) {
  if (out == nullptr || level < 0 || level > 2) return -2;
  const int32_t size = InstanceSize(level);
  void* block = g_allocate((size_t)size);
  if (block == nullptr) {
    *out = nullptr;
    return -2;
  }
  // Everything starts zeroed: the head, the SBR channel states, the converter
  // state and the buffers (Init clears what it must on every configuration).
  ClearBytes(block, size);
  AacDecInstance* instance = static_cast<AacDecInstance*>(block);
  LayoutInstance(instance, level);
#ifdef KVAAC_ASAN
  const RegionOffsets o = ComputeOffsets(level);
  for (int32_t i = 0; i < o.redzones; ++i)
    __asan_poison_memory_region(static_cast<uint8_t*>(block) + o.redzone[i], (size_t)kRedzoneBytes);
#endif
  instance->kernels = GetKernelSet(CpuFeatures());
  instance->decode = DecodeSlot;
  instance->release = Release;
  instance->configure = ConfigureInstance;
  instance->freeBlock = g_free;
  instance->state = 0;
  *out = instance;
  return 0;
}

int32_t ConfigureInstance(AacDecInstance* in, AacDecInitParams* p) {
  if (p->channels != 1 && p->channels != 2) return -1;
  in->channels = (uint8_t)p->channels;
  const int32_t sfIndex = FindRateIndex(p->sampleRate);
  if (sfIndex < 0) return -1;
  in->sfIndex = (uint8_t)sfIndex;
  in->sampleRate = p->sampleRate;
  if (p->frameLength != 1024) return -1;
  in->frameLength = p->frameLength;
  if (p->profile != 1 && p->profile != 3) return -1;
  in->programConfig->objectType = (uint8_t)p->profile;
  in->parseOnly = 0;
  in->adtsBlocksLeft = -1;
  if (p->sbrMode != 0 && p->sbrMode != 5 && p->sbrMode != 6) return -1;
  in->outSamplesPerChannel = 1024;

  if (p->sbrMode != 0 && in->sbrState[0] != nullptr) {
    in->sbrEnabled = 1;
    in->LossHistory = 0;
    int32_t factor, ratioIndex = 0;
    if (p->outRate == 16000 || p->outRate == 8000) {
      ConverterChoice(sfIndex, p->outRate, &factor, &ratioIndex);
    } else {
      if (p->singleRate == 0)
        factor = (p->sampleRate > 24000 || p->outRate == p->sampleRate) ? 1 : 2;
      else
        factor = 1;
      p->outRate = p->sampleRate * factor;
    }
    p->singleRate = factor == 1 ? 1 : 0;
    for (int32_t ch = 0; ch < 2; ++ch) {
      in->resampler[ch].ratioIndex = (uint8_t)ratioIndex;
      SbrChannelState* s = in->sbrState[ch];
      s->bandLimitCode = (uint8_t)ratioIndex;
      s->rateFactor = factor;
      s->sampleRate = 2 * p->sampleRate;
      s->rateIndex = (int8_t)(sfIndex - 3);
    }
    in->outSamplesPerChannel = 1024 * factor;
    SbrInit(in->sbrState);
  } else {
    in->sbrEnabled = 0;
    p->outRate = p->sampleRate;
    p->singleRate = 1;
  }

  in->prevWindowShape[0] = in->prevWindowShape[1] = 0;
  ClearBytes(in->overlap, kOverlapBytes);
  ClearBytes(in->ltpHistory, kLtpHistoryBytes);
  in->state = 1;
  in->channelState[0] = in->channelState[1] = 0;
  in->learnedSceTag[0] = in->learnedSceTag[1] = 255;
  in->frameInfo.drc.progRefLevel = kDrcReferenceLevel;  // a new stream: no level announced yet
  return 0;
}


int32_t DecodeSlot(AacDecInstance* in, const uint8_t* data, int32_t* length, int16_t* pcm,
                               int32_t* pcmBytes) {
  if (in->state == 0) return -1;
  in->pcmOut = pcm;
  BitReader* r = in->reader;
  InitBitReader(r, data, data != nullptr ? *length : 0);
  // A call refused before the frame driver runs leaves what an ADTS header
  // would have changed as it was: the next call (or a retry with a larger
  // buffer) then starts from the same header, and an invalid sampling index
  // is never kept.
  const uint8_t sfIndexBefore = in->sfIndex;
  const uint8_t profileBefore = in->programConfig->objectType;
  const int32_t blocksLeftBefore = in->adtsBlocksLeft;
  auto refuse = [&](int32_t result) {
    in->sfIndex = sfIndexBefore;
    in->programConfig->objectType = profileBefore;
    in->adtsBlocksLeft = blocksLeftBefore;
    return result;
  };

  if (data != nullptr) {
    bool header = false;
    if (ShowBits(r, 12) == 0xFFF) {
      if (in->state == 1) in->adtsMode = 1;
      // A syncword starts a new frame even where the last header announced
      // further raw data blocks (no raw data block starts with twelve set
      // bits): a damaged block count then costs no good frame.
      header = in->adtsMode == 1;
    } else if (in->adtsMode == 1 && in->adtsBlocksLeft == -1) {
      // Lost sync: look for the next syncword byte by byte.
      for (;;) {
        if (r->bytePos >= *length) return -1;
        if (ShowBits(r, 12) == 0xFFF) break;
        SkipBits(r, 8);
      }
      header = true;
    }
    if (header) {
      GetBits(r, 12);
      AdtsHeader h;
      ParseAdtsHeader(r, &h);
      ProgramConfig* pce = in->programConfig;
      pce->objectType = h.profile;
      if (h.channelConfiguration == 1) {
        pce->numFrontChannelElements = 1;
        pce->frontElementIsCpe[0] = 0;
      } else if (h.channelConfiguration == 2) {
        pce->numFrontChannelElements = 1;
        pce->frontElementIsCpe[0] = 1;
      } else if (h.channelConfiguration > 2) {
        return refuse(-1);
      }
      in->sfIndex = h.samplingFrequencyIndex;
      ByteAlign(r);
      in->frameLength = 1024;
      in->adtsBlocksLeft = h.numberOfRawDataBlocksInFrame;
      if (in->channels < 1 || in->channels > 2 || in->sfIndex >= 12 ||
          (pce->objectType != 1 && pce->objectType != 3))
        return refuse(-1);
    }
  }

  if (*pcmBytes < in->outSamplesPerChannel * 2 * in->channels) return refuse(-2002);
  if (in->state == 1)
    in->sampleRate = SamplingFrequencyTable[in->sfIndex];
  else if (SamplingFrequencyTable[in->sfIndex] != in->sampleRate)
    return refuse(-1);
  if (*pcmBytes < in->channels * in->frameLength * 2) return refuse(-2002);

  int32_t samples = 0;
  const int32_t result = ProcessFrame(in, pcm, &samples);
  if (in->adtsMode == 1 && in->adtsBlocksLeft > -1) in->adtsBlocksLeft -= 1;
  if (result == -1) {
    // A damaged unit still lets the pending frame out: report its samples
    // (none for a first unit).
    *pcmBytes = samples * 2;
    return -1;
  }
  ByteAlign(r);
  *pcmBytes = samples * 2;
  *length = r->consumed / 8;
  if (in->state == 1) in->state = 2;
  return 0;
}

}  // namespace kvaac
