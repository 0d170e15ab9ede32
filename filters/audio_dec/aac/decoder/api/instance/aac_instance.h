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
#include "raw_data_block.h"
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
  uint8_t parseOnly;         // unused (the probe parses without an instance); kept for the head layout
  int32_t outSamplesPerChannel;
  uint8_t sbrEnabled;
  kvaac::SbrChannelState* sbrState[2];
  uint8_t LossCount;         // consecutive lost frames
  uint8_t LossHistory;       // 0..5, rises per lost frame, falls per good frame
  uint8_t drcOff;            // Kv_AAC_Dec_SetDrc(instance, 0): payload gains ignored; kept across Init
  uint8_t* storedFrame;      // StoredFrame: bytes of the last cleanly parsed unit
  int32_t storedLength;
  kvaac::FrameInfo frameInfo;         // the pending frame's syntax record
  kvaac::SbrFrameData sbrFrame[2];    // and its band-replication data, per channel
  kvaac::ResamplerState resampler[2];
  int32_t adtsMode;          // 1 once the first unit began with an ADTS syncword

  // Beyond the reference head's fields: what the layout step, release and the
  // probe need (on 32-bit targets the head is the reference's 2616 bytes).
  int32_t level;
  void (*freeBlock)(void*);
  uint8_t* sbrBlock[2];      // the ten per-channel SBR buffers
  uint8_t* psState;          // level 2: overlaid on channel 1's overlap half and SBR block
  kvaac::SbrChannelState* probeSbrState;  // unused (the probe keeps its own); kept for the head layout
};

namespace kvaac {


// Memory plan: region sizes in bytes, in block order. The sizes are fixed
// (a caller may size its blocks from them); each says what fills it.
enum : int32_t {
  kLtpHistoryBytes = 2 * 2048 * 2,  // two channels of 2048 past 16-bit output samples
  kBitReaderBytes = 28,             // the reader record, packed (bit_reader.h)
  // The QMF matrix of band replication, real and imaginary rows of 40
  // columns (sbr_types.h); the core's spectra and scratch use its first
  // 5120 words (kWork* below).
  kWorkBufferBytes = 2 * kQmfRows * kQmfColumns * 4,
  // A raw data block of at most two channels of 6144 bits each (the
  // largest input buffer a decoder has to provide per channel).
  kStoredFrameBytes = 2 * 6144 / 8,
  kOverlapBytes = 2 * 1024 * 4,     // two channels of 1024 words of window overlap
  kSbrChannelStateBytes = 296,      // SbrChannelState on every word size
  // 64 bands x 10 slots of QMF synthesis state: 32-bit words (real) or
  // pairs of 16-bit words (complex).
  kSbrSynthesisStateBytes = 64 * 10 * 4,
  // The ten buffers of SbrChannelBufferBytes (6675 bytes), padded to a multiple of 4.
  kSbrChannelBlockBytes = (kSbrQmfAnalysisStateBytes + kSbrPrevEnvelopeBytes + kSbrPrevNoiseBytes +
                           2 * kSbrHistoryBytes + 2 * kSbrGainHistoryBytes + kSbrPrevBwBytes +
                           kSbrPrevAddHarmonicBytes + kSbrPrevInvfModeBytes + 3) & ~3,
  kProgramConfigBytes = 38,         // sizeof(ProgramConfig)
  kPsStateBytes = 13108,            // parametric stereo; PsState takes less (ps_test checks it fits)
  // The PS state starts at channel 1's overlap half (a stream with
  // parametric stereo decodes a single core channel) ...
  kPsStateOffsetInOverlap = kOverlapBytes / 2,
  // ... and runs on past the overlap buffer's end over channel 1's SBR
  // block and beyond it: the ProgramConfig follows the PS state at level 2.
  kProgramConfigAfterSbrBlock1Ps = kPsStateBytes - (kOverlapBytes - kPsStateOffsetInOverlap),
};
static_assert(kWorkBufferBytes == 21120 && kStoredFrameBytes == 1536 && kSbrChannelBlockBytes == 6676 &&
                  kProgramConfigAfterSbrBlock1Ps == 9012,
              "the memory plan's region sizes are fixed");
static_assert(kProgramConfigAfterSbrBlock1Ps >= kSbrChannelBlockBytes, "the PS state covers channel 1's SBR block");

// The work buffer's regions, in words from its start. The frame being
// decoded has its spectra at the start; the transform scratch follows; while
// a gap is concealed, the frame after it is parsed behind them. Band
// replication then uses the whole buffer as its QMF matrix.
enum : int32_t {
  kWorkSpectra = 0,          // channel 0's spectrum, channel 1's at +1024
  kWorkScratch = 2048,       // 1024 words: inverse transform, regrouping, mono merge of SBR data
  kWorkNextSpectra = 3072,   // the next frame's spectra while concealing (channel 1's at 4096)
  kWorkSpectraWords = 2 * 1024,
  // Long-term prediction of the pending frame: the predicted block over the
  // scratch and the next frame's first channel (2048 words), the forward
  // transform's scratch over the next frame's second channel. While the next
  // frame is decoded, the prediction takes the pending frame's spectra
  // instead (the stored frame is parsed there afterwards) and the transform
  // scratch the scratch.
  kWorkLtpPrediction = kWorkScratch,
  kWorkLtpScratch = kWorkNextSpectra + 1024,
};
static_assert((kWorkNextSpectra + kWorkSpectraWords) * 4 <= kWorkBufferBytes, "the spectra fit the work buffer");

// Sizes of the ten per-channel SBR buffers, in block order.
inline constexpr int32_t SbrChannelBufferBytes[10] = {
    kSbrQmfAnalysisStateBytes, kSbrPrevEnvelopeBytes, kSbrPrevNoiseBytes,  kSbrHistoryBytes,
    kSbrHistoryBytes,          kSbrGainHistoryBytes,  kSbrGainHistoryBytes, kSbrPrevBwBytes,
    kSbrPrevAddHarmonicBytes,  kSbrPrevInvfModeBytes};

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

// The memory plan of one level: every region of the instance block as a
// typed pointer, in block order (null where the level has no such region),
// and the block's size. Made without a block, the plan gives the size only
// (every pointer null).
constexpr int32_t kMaxRedzones = 9;
struct MemoryPlan {
  int16_t* ltpHistory;
  BitReader* reader;
  int32_t* work;
  uint8_t* storedFrame;
  SbrChannelState* sbrState[2];  // levels 1 and 2
  uint8_t* sbrSynthesis[2];      // levels 1 and 2: each channel's QMF synthesis state
  uint8_t* sbrBlock[2];          // levels 1 and 2: each channel's ten SBR buffers
  int32_t* overlap;
  uint8_t* psState;              // level 2: over channel 1's overlap half and SBR block
  ProgramConfig* programConfig;
  int32_t bytes;                 // the block's size
  // AddressSanitizer builds: the poisoned gaps behind the regions, as byte
  // offsets in the block (RedzoneBytes() each).
  int32_t redzones;
  int32_t redzone[kMaxRedzones];
};
MemoryPlan PlanMemory(uint8_t* block, int32_t level);

// Points the head's fields at the plan's regions and zeroes the head (and at
// level 2 the PS state).
void LayoutInstance(AacDecInstance* instance, int32_t level, const MemoryPlan& plan);

// Decode slot: Kv_AAC_Dec_DecodeFrame's body.
int32_t DecodeSlot(AacDecInstance* instance, const uint8_t* data, int32_t* length, int16_t* pcm,
                               int32_t* pcmBytes);

// Configure slot: Kv_AAC_Dec_Init's body.
int32_t ConfigureInstance(AacDecInstance* instance, AacDecInitParams* params);

// Frame driver: synthesises the pending frame into pcm, then parses the access
// unit at the reader. *sampleCount receives the 16-bit samples written.
int32_t ProcessFrame(AacDecInstance* instance, int16_t* pcm, int32_t* sampleCount);

// Where a raw data block is decoded to: the pending frame's spectra at the
// start of the work buffer, or (while a gap is concealed) the next frame's
// behind them.
enum class SpectraSlot { kPending, kNext };

// The instance's stream values and cross-frame state for the element loop.
ElementContext InstanceElementContext(AacDecInstance* instance);

// The parts of the work buffer (and of the histories) that decoding a block
// into `slot` uses.
ToolBuffers WorkToolBuffers(AacDecInstance* instance, SpectraSlot slot);

// One raw_data_block from the instance's reader into its FrameInfo, its SBR
// frame data and the spectra of `slot`: channel count, or -1.
int32_t DecodeRawDataBlock(AacDecInstance* instance, SpectraSlot slot);

// A band-replication payload of the element loop, parsed into frames[] (the
// record of the payload's element) with the state its channel index selects
// in states[]: 0, or nonzero when the payload does not parse or runs past its
// length. Nothing for a channel without a state.
int32_t ParseSbrExtension(SbrChannelState** states, SbrFrameData* frames, const ExtensionPayload& payload);

// The SBR frame data of channel `channel` after an element decoded to it
// (kind 0 single channel element, 1 channel pair): no SBR data yet.
void ResetSbrFrame(SbrFrameData* frame, int32_t channel, int32_t kind);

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
