// Instance creation and layout, configuration and the decode entry.
#include "aac_instance.h"

#include <cstdlib>

#include "cpu_features.h"
#include "mem_utils.h"

namespace kvaac {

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

void* (*g_allocate)(size_t) = std::malloc;
void (*g_free)(void*) = std::free;

void Release(AacDecInstance* instance) {
#ifdef KVAAC_ASAN
  __asan_unpoison_memory_region(instance, (size_t)InstanceSize(instance->level));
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

MemoryPlan PlanMemory(uint8_t* block, int32_t level) {
  MemoryPlan plan{};
  int32_t at = HeadBytes();
  auto gap = [&] {
    if (kRedzoneBytes == 0 || plan.redzones == kMaxRedzones) return;
    plan.redzone[plan.redzones++] = at;
    at += kRedzoneBytes;
  };
  // The next region of `bytes` bytes, as a T*.
  auto take = [&]<typename T>(T*& region, int32_t bytes) {
    region = block != nullptr ? reinterpret_cast<T*>(block + at) : nullptr;
    at += bytes;
  };
  gap();
  take(plan.ltpHistory, kLtpHistoryBytes);
  gap();
  take(plan.reader, kBitReaderBytes);
  gap();
  take(plan.work, kWorkBufferBytes);
  gap();
  take(plan.storedFrame, kStoredFrameBytes);
  gap();
  if (level == 0) {
    take(plan.overlap, kOverlapBytes);
  } else {
    for (int32_t ch = 0; ch < 2; ++ch) take(plan.sbrState[ch], kSbrChannelStateBytes);
    gap();
    for (int32_t ch = 0; ch < 2; ++ch) take(plan.sbrSynthesis[ch], kSbrSynthesisStateBytes);
    gap();
    take(plan.sbrBlock[0], kSbrChannelBlockBytes);
    gap();
    const int32_t overlapAt = at;
    take(plan.overlap, kOverlapBytes);
    if (level == 2) {
      // The PS state overlays channel 1's idle overlap half and SBR block:
      // streams with parametric stereo decode a single core channel.
      if (block != nullptr) plan.psState = block + overlapAt + kPsStateOffsetInOverlap;
      take(plan.sbrBlock[1], (kProgramConfigAfterSbrBlock1Ps + 3) & ~3);
    } else {
      take(plan.sbrBlock[1], kSbrChannelBlockBytes);
    }
  }
  gap();
  take(plan.programConfig, kProgramConfigBytes);
  plan.bytes = at;
  return plan;
}

int32_t InstanceSize(int32_t level) {
  if (level < 0 || level > 2) return 0;
  return PlanMemory(nullptr, level).bytes;
}

void LayoutInstance(AacDecInstance* instance, int32_t level, const MemoryPlan& plan) {
  ClearBytes(instance, HeadBytes());
  instance->level = level;
  instance->ltpHistory = plan.ltpHistory;
  instance->reader = plan.reader;
  instance->work = plan.work;
  instance->storedFrame = plan.storedFrame;
  instance->overlap = plan.overlap;
  instance->programConfig = plan.programConfig;
  if (level > 0) {
    for (int32_t ch = 0; ch < 2; ++ch) {
      instance->sbrState[ch] = plan.sbrState[ch];
      instance->sbrBlock[ch] = plan.sbrBlock[ch];
    }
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
      s->qmfSynthesisStateOffset = offsetOf(plan.sbrSynthesis[ch]);
    }
  }
  if (level == 2) {
    instance->psState = plan.psState;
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
  const MemoryPlan plan = PlanMemory(static_cast<uint8_t*>(block), level);
  LayoutInstance(instance, level, plan);
#ifdef KVAAC_ASAN
  for (int32_t i = 0; i < plan.redzones; ++i)
    __asan_poison_memory_region(static_cast<uint8_t*>(block) + plan.redzone[i], (size_t)kRedzoneBytes);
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
  // Every check first: a refused configuration leaves the instance (and a
  // stream it is decoding) exactly as it was.
  const int32_t sfIndex = FindRateIndex(p->sampleRate);
  if (p->channels != 1 && p->channels != 2) return -1;
  if (sfIndex < 0) return -1;
  if (p->frameLength != 1024) return -1;
  if (p->profile != 1 && p->profile != 3) return -1;
  if (p->sbrMode != 0 && p->sbrMode != 5 && p->sbrMode != 6) return -1;

  in->channels = (uint8_t)p->channels;
  in->sfIndex = (uint8_t)sfIndex;
  in->sampleRate = p->sampleRate;
  in->frameLength = p->frameLength;
  in->programConfig->objectType = (uint8_t)p->profile;
  in->adtsBlocksLeft = -1;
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
    if (ShowBits(r, 12) == kAdtsSyncword) {
      if (in->state == 1) in->adtsMode = 1;
      // A syncword starts a new frame even where the last header announced
      // further raw data blocks (no raw data block starts with twelve set
      // bits): a damaged block count then costs no good frame. It does so
      // too after a first unit passed without its header.
      header = true;
    } else if (in->adtsMode == 1 && in->adtsBlocksLeft == -1) {
      // Lost sync.
      if (!SeekAdtsSyncword(r)) return -1;
      header = true;
    }
    if (header) {
      AdtsHeader h;
      if (ReadAdtsFrameHeader(r, &h, in->programConfig) < 0) return refuse(-1);
      in->sfIndex = h.samplingFrequencyIndex;
      in->frameLength = 1024;
      in->adtsBlocksLeft = h.numberOfRawDataBlocksInFrame;
      if (in->channels < 1 || in->channels > 2 || in->sfIndex >= 12 ||
          (in->programConfig->objectType != 1 && in->programConfig->objectType != 3))
        return refuse(-1);
    }
  }

  if (*pcmBytes < in->outSamplesPerChannel * 2 * in->channels) return refuse(-2002);
  if (in->state == 1)
    in->sampleRate = SamplingFrequencyTable[in->sfIndex];
  else if (SamplingFrequencyTable[in->sfIndex] != in->sampleRate) {
    // An ADTS stream's header of another sampling rate: the stream changed
    // its configuration. The unit is left unconsumed, for the caller to
    // parse its header and Init again. (In a stream of raw units such a
    // header is damage.)
    if (in->adtsMode != 1) return refuse(-1);
    *length = 0;
    return refuse(KV_AAC_DEC_CONFIG_CHANGED);
  }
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
