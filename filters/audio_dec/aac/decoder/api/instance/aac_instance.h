// The decoder instance: head record, single-block memory plan and the
// internal entry points of the stream layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bit_reader.h"
#include "kvaacdec/kv_aac_dec.h"
#include "pcm_output.h"
#include "stream_config.h"
#include "drc.h"
#include "kernel_set.h"
#include "sbr_types.h"

namespace kvaac {

// What Kv_AAC_Dec_Init hands to the configure slot; outRate and singleRate are
// written back.
struct AacDecInitParams {
  int32_t frameLength;
  int32_t sampleRate;
  int32_t channels;
  int32_t profile;
  int32_t outRate;     // in: requested; out: actual
  int32_t sbrMode;
  int32_t singleRate;  // in: 1 = band replication at the core rate wanted; out: 1 = output at the core rate
};

// Per-frame syntax record filled by the raw data block parser.
struct FrameInfo {
  uint8_t windowSequence[2];
  uint8_t windowShape[2];
  uint8_t prevWindowShape[2];
  uint8_t channelCount;
  DrcInfo drc;
  SbrFrameData element[2];
};

using AacDecodeSlot = int32_t (*)(AacDecInstance*, const uint8_t*, int32_t*, int16_t*, int32_t*);
using AacReleaseSlot = void (*)(AacDecInstance*);
using AacConfigureSlot = int32_t (*)(AacDecInstance*, AacDecInitParams*);

}  // namespace kvaac

// The instance head record (the public handle type).
struct AacDecInstance {
  kvaac::AacDecodeSlot decode;
  union {
    const kvaac::KernelSet* kernels;  // the kernel tables, chosen once at Create (cpu_features.h)
    uint32_t reserved[2];             // keeps the slot 8 bytes wide on 32-bit targets
  };
  kvaac::AacReleaseSlot release;
  kvaac::AacConfigureSlot configure;
  int16_t* pcmOut;           // output buffer of the current decode call
  kvaac::BitReader* reader;         // the instance's reader
  uint8_t channels;          // configured output channels, 1 or 2
  int32_t* overlap;          // OverlapBuffer, 2 x 1024 words
  int16_t* ltpHistory;       // 2 x 2048 samples
  kvaac::ProgramConfig* programConfig;  // objectType holds the profile
  uint8_t prevWindowShape[2];
  uint8_t sfIndex;
  int32_t sampleRate;
  int32_t frameLength;
  int32_t adtsBlocksLeft;    // raw data blocks still expected in this ADTS frame; -1: header next
  int32_t* work;             // work buffer (spectra, scratch)
  int32_t channelState[2];   // per-channel noise generator state
  int32_t learnedSceTag[2];  // element tags bound to output channels; 255 = not yet seen
  int32_t state;             // 0 created, 1 configured, 2 running
  uint8_t parseOnly;         // first-frame probe's temporary instance
  int32_t outSamplesPerChannel;
  uint8_t sbrEnabled;
  kvaac::SbrChannelState* sbrState[2];
  uint8_t LossCount;         // consecutive lost frames
  uint8_t LossHistory;       // 0..5, rises per lost frame, falls per good frame
  uint8_t drcOff;            // Kv_AAC_Dec_SetDrc(instance, 0): payload gains ignored; kept across Init
  uint8_t* storedFrame;      // StoredFrame: bytes of the last cleanly parsed unit
  int32_t storedLength;
  kvaac::FrameInfo frameInfo;
  kvaac::ResamplerState resampler[2];
  int32_t adtsMode;          // 1 once the first unit began with an ADTS syncword

  // Beyond the reference head's fields: what the layout step, release and the
  // probe need (on 32-bit targets the head is the reference's 2616 bytes).
  int32_t level;
  void (*freeBlock)(void*);
  uint8_t* sbrBlock[2];      // the ten per-channel SBR buffers
  uint8_t* psState;          // level 2: overlaid on channel 1's overlap half and SBR block
  kvaac::SbrChannelState* probeSbrState;  // first-frame probe: room for the implicit SBR state
};

namespace kvaac {


// Memory plan: region sizes in bytes, in block order.
enum : int32_t {
  kLtpHistoryBytes = 8192,
  kBitReaderBytes = 28,
  kWorkBufferBytes = 21120,
  kStoredFrameBytes = 1536,
  kOverlapBytes = 8192,
  kSbrChannelStateBytes = 296,
  kSbrSynthesisStateBytes = 2560,
  kSbrChannelBlockBytes = 6676,  // 6675 bytes of buffers, padded to a multiple of 4
  kProgramConfigBytes = 38,
  kPsStateBytes = 13108,
  kPsStateOffsetInOverlap = 4096,     // the PS state starts at channel 1's overlap half
  kProgramConfigAfterSbrBlock1Ps = 9012,  // level 2: ProgramConfig follows the PS state
};

// Sizes of the ten per-channel SBR buffers, in block order.
extern const int32_t SbrChannelBufferBytes[10];

// Bytes of the poisoned gap behind each region in AddressSanitizer builds (0
// elsewhere: the block is then exactly the head and the regions).
int32_t RedzoneBytes();

// Head record size as laid out in the block (a multiple of 8, so that every
// region that follows keeps the alignment of its words).
constexpr int32_t HeadBytes() { return (int32_t)((sizeof(AacDecInstance) + 7) & ~(size_t)7); }

// drcOff sits in the padding behind the loss counters, before the next
// pointer, on 32- and 64-bit targets alike: the head keeps its size.
static_assert(offsetof(AacDecInstance, drcOff) == offsetof(AacDecInstance, LossHistory) + 1 &&
                  offsetof(AacDecInstance, storedFrame) == offsetof(AacDecInstance, LossCount) + sizeof(void*),
              "drcOff must not grow the head record");
static_assert(sizeof(BitReader) <= kBitReaderBytes, "the reader must fit its region");
static_assert(sizeof(SbrChannelState) <= kSbrChannelStateBytes, "SBR channel state must fit its region");

// Points the head's fields at their regions of the block and zeroes the head
// (and at level 2 the PS state). block must hold Kv_AAC_Dec_GetInstanceSize(level) bytes.
void LayoutInstance(AacDecInstance* instance, int32_t level);

// Decode slot: Kv_AAC_Dec_DecodeFrame's body.
int32_t DecodeSlot(AacDecInstance* instance, const uint8_t* data, int32_t* length, int16_t* pcm,
                               int32_t* pcmBytes);

// Configure slot: Kv_AAC_Dec_Init's body.
int32_t ConfigureInstance(AacDecInstance* instance, AacDecInitParams* params);

// Frame driver: synthesises the pending frame into pcm, then parses the access
// unit at the reader. *sampleCount receives the 16-bit samples written.
int32_t ProcessFrame(AacDecInstance* instance, int16_t* pcm, int32_t* sampleCount);

// One raw_data_block from the instance's reader into FrameInfo and the
// spectra: channel count, or -1.
int32_t DecodeRawDataBlock(AacDecInstance* instance, FrameInfo* frameInfo, int32_t* spectra);

// Block size for a level (0 for an unknown one) and creation of an instance
// (0, or -2 when the allocation fails, out is missing or the level unknown).
int32_t InstanceSize(int32_t level);
int32_t CreateInstance(AacDecInstance** out, int32_t level);

// Replaces the heap functions (null: the C library's).
void SetHeapFunctions(void* (*allocate)(size_t), void (*release)(void*));

// The allocator in use (Kv_AAC_Dec_SetAllocator).
void* HeapAllocate(size_t bytes);
void HeapFree(void* block);

}  // namespace kvaac
