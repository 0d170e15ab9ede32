// Band-replication records shared by the SBR stages and the AAC layers.
//
// SbrChannelState lives in a 296-byte region of the instance block on every
// word size, so its buffer references are 32-bit byte offsets from the record
// itself rather than pointers (the accessors below turn them into pointers).
#pragma once

#include <cstdint>

#include "ps_types.h"
#include "qmf.h"  // QmfMatrix layout, QmfKernels

namespace kvaac {

struct BitReader;


enum : uint8_t { SBR_FIXFIX = 0, SBR_FIXVAR = 1, SBR_VARFIX = 2, SBR_VARVAR = 3 };

// Per-channel, per-frame SBR data parsed from an access unit. Two records per
// instance (FrameInfo::element), channel 1's directly after channel 0's.
struct SbrFrameData {
  int32_t envelope[5][48];   // delta-decoded scale factors, then energies (E_orig / 4 / 2^energyShift, unsigned)
  int32_t noiseFloor[2][5];  // delta-decoded values, then noise floors (unsigned Q25)
  uint8_t channelIndex;      // the SbrChannelState of this channel (0 or 1)
  uint8_t elementKind;       // 0 single channel element, 1 channel pair element
  uint8_t sbrPresent;        // SBR data for this channel came with this access unit
  uint8_t coupling;          // bs_coupling of the pair
  uint8_t frameAmpRes;       // amplitude resolution of this frame
  int8_t transientEnvelope;  // l_A; -1 for none
  uint8_t frameClass;        // SBR_FIXFIX .. SBR_VARVAR
  uint8_t numEnvelopes;      // L_E, 1..5
  uint8_t numNoiseFloors;    // L_Q, 1..2
  uint8_t envelopeBorder[6]; // t_E[0..L_E] in SBR slots
  uint8_t noiseBorder[3];    // t_Q[0..L_Q]
  uint8_t freqRes[5];        // per envelope: 0 low, 1 high resolution
  uint8_t invfMode[5];       // per noise band
  uint8_t dfEnv[5];          // per envelope: 0 frequency, 1 time deltas
  uint8_t dfNoise[2];        // per noise floor
  uint8_t addHarmonicFlag;
  uint8_t addHarmonic[48];   // per high-resolution band
  PsFrame psFrame;
  // Even exponent the energies of this frame are divided by: 0 while every
  // energy fits its 32-bit word, more for envelopes louder than that (the
  // gains, noise and sinusoid levels then carry 2^(energyShift/2)).
  uint8_t energyShift;
};
static_assert(sizeof(SbrFrameData) == 1108, "SbrFrameData keeps its 1108-byte layout");

// SbrChannelState::loudSynthesis. A frame whose energies exceed the 32-bit
// format (SbrFrameData::energyShift > 0) is synthesised with saturating sums
// and a synthesis state held 2^kSbrLoudStateShift down, so that output beyond
// full scale clips at the output instead of in the state; the driver moves
// the state between the two scales when frames change kind.
enum : uint8_t {
  kSbrLoudFrame = 1,  // this frame takes the saturating synthesis
  kSbrLoudState = 2,  // the synthesis state is held 2^kSbrLoudStateShift down
};
constexpr int32_t kSbrLoudStateShift = kQmfSaturatingStateShift;

// Per-channel band-replication state: header, frequency tables, histories.
struct SbrChannelState {
  int32_t sampleRate;  // band-replication rate: twice the core rate
  uint8_t parseOnly;   // the first-frame probe's parse-only state
  uint8_t awaitingHeader;
  int8_t rateIndex;    // sampling index of sampleRate (negative: no band-replication tables for this rate)
  uint8_t rateFactor;  // 2 dual rate, 1 downsampled (core-rate) output
  uint8_t crcPresent;
  uint8_t resetPending;
  uint8_t masterResetPending;
  uint8_t limiterResetPending;
  // Header fields as last received.
  uint8_t bs_amp_res, bs_start_freq, bs_stop_freq, bs_xover_band, bs_freq_scale, bs_alter_scale;
  uint8_t bs_noise_bands, bs_limiter_bands, bs_limiter_gains, bs_interpol_freq, bs_smoothing_mode;
  // Table sizes and stop subband.
  uint8_t N_master, N_high, k2, N_low, N_Q, numPatches, N_L;
  uint8_t prevFreqRes;
  uint8_t prevAddHarmonicFlag;
  int8_t prevTransientEnvelope;
  int8_t lpSineSign;
  uint8_t kxPrev;
  int8_t mPrev;
  uint8_t f_master[48];
  uint8_t f_TableLow[25];
  uint8_t f_TableNoise[6];  // relative to kx
  uint8_t patchStartSubband[5];
  uint8_t patchNumSubbands[5];
  uint8_t f_TableLim[49];   // relative to kx
  uint8_t qmfAnalysisPos;
  uint8_t qmfSynthesisPos;
  uint8_t noiseBandOfSubband[48];
  uint8_t sineIndex;
  uint8_t highQuality;  // 1 complex processing, 0 real-valued (low power)
  uint8_t smoothingHistoryReset;
  uint8_t psPresent;
  uint8_t psSynthesisPos;
  uint8_t bandLimitCode;
  uint8_t concealmentFrame;
  uint8_t f_TableHighIndex;  // f_TableHigh = f_master + f_TableHighIndex (the crossover band)
  uint8_t headerInUnit;      // the access unit being parsed carried an sbr_header
  uint16_t noiseIndex;
  int32_t lostFrameCount;
  uint32_t keptHeader;       // header fields of the last unit that decoded (SbrPackHeader)
  uint8_t historyLevelShift; // the level shift (energyShift / 2) the gain and noise histories are held at
  uint8_t loudSynthesis;     // kSbrLoudFrame, kSbrLoudState (below)
  // Byte offsets from this record to its buffers (0: none).
  int32_t prevAddHarmonicOffset;   // 48 bytes
  int32_t prevInvfModeOffset;      // 5 bytes
  int32_t prevBwOffset;            // 5 x int16
  int32_t qmfAnalysisStateOffset;  // 320 x int16
  int32_t qmfSynthesisStateOffset; // 2560 bytes
  int32_t prevEnvelopeOffset;      // 48 x int32
  int32_t prevNoiseOffset;         // 5 x int32
  int32_t historyReOffset;         // 528 x int32
  int32_t historyImOffset;         // 528 x int32
  int32_t gainHistoryOffset;       // 48 x 4 x uint32
  int32_t noiseHistoryOffset;      // 48 x 4 x uint32
  int32_t psStateOffset;           // the instance's PS state, or 0
};
static_assert(sizeof(SbrChannelState) <= 296, "SbrChannelState must fit its 296-byte region");

namespace detail {
template <typename T>
inline T* At(const SbrChannelState* s, int32_t offset) {
  return offset == 0 ? nullptr
                     : reinterpret_cast<T*>(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(s)) + offset);
}
}  // namespace detail

// Buffers of a channel state.
inline uint8_t* SbrPrevAddHarmonic(const SbrChannelState* s) { return detail::At<uint8_t>(s, s->prevAddHarmonicOffset); }
inline uint8_t* SbrPrevInvfMode(const SbrChannelState* s) { return detail::At<uint8_t>(s, s->prevInvfModeOffset); }
inline int16_t* SbrPrevBw(const SbrChannelState* s) { return detail::At<int16_t>(s, s->prevBwOffset); }
inline int16_t* SbrQmfAnalysisState(const SbrChannelState* s) { return detail::At<int16_t>(s, s->qmfAnalysisStateOffset); }
inline uint8_t* SbrQmfSynthesisState(const SbrChannelState* s) { return detail::At<uint8_t>(s, s->qmfSynthesisStateOffset); }
inline int32_t* SbrPrevEnvelope(const SbrChannelState* s) { return detail::At<int32_t>(s, s->prevEnvelopeOffset); }
inline int32_t* SbrPrevNoise(const SbrChannelState* s) { return detail::At<int32_t>(s, s->prevNoiseOffset); }
inline int32_t* SbrHistoryRe(const SbrChannelState* s) { return detail::At<int32_t>(s, s->historyReOffset); }
inline int32_t* SbrHistoryIm(const SbrChannelState* s) { return detail::At<int32_t>(s, s->historyImOffset); }
inline uint32_t* SbrGainHistory(const SbrChannelState* s) { return detail::At<uint32_t>(s, s->gainHistoryOffset); }
inline uint32_t* SbrNoiseHistory(const SbrChannelState* s) { return detail::At<uint32_t>(s, s->noiseHistoryOffset); }
inline uint8_t* SbrPsState(const SbrChannelState* s) { return detail::At<uint8_t>(s, s->psStateOffset); }
// f_TableHigh[0..N_high]: the master table from the crossover band on.
inline const uint8_t* SbrTableHigh(const SbrChannelState* s) { return s->f_master + s->f_TableHighIndex; }
// kx: the first replicated subband.
inline int32_t SbrKx(const SbrChannelState* s) { return SbrTableHigh(s)[0]; }
// M: the number of replicated subbands.
inline int32_t SbrM(const SbrChannelState* s) { return SbrTableHigh(s)[s->N_high] - SbrTableHigh(s)[0]; }

// Buffer sizes of the SBR channel block, in block order.
enum : int32_t {
  kSbrQmfAnalysisStateBytes = 640,
  kSbrPrevEnvelopeBytes = 192,
  kSbrPrevNoiseBytes = 20,
  kSbrHistoryBytes = 2112,
  kSbrGainHistoryBytes = 768,
  kSbrPrevBwBytes = 10,
  kSbrPrevAddHarmonicBytes = 48,
  kSbrPrevInvfModeBytes = 5,
};


// Scratch shared by HF generation and HF adjustment of one channel and frame
// (complex mode: the channel's historyRe buffer; low power: the imaginary
// matrix). The generator's coefficients are dead once patching is done, so
// the adjustment's per-envelope arrays overlay them; the patched aliasing
// degrees pass from generation to adjustment.
struct SbrScratch {
  union {
    struct {
      int32_t alpha0Re[32], alpha0Im[32];  // Q28, by low subband
      int32_t alpha1Re[32], alpha1Im[32];  // Q28
      int32_t reflection[32];              // Q30 (low power)
      int32_t bw[8];                       // chirp factors by noise band, Q15
      uint32_t deg[32];                    // aliasing degree by low subband, UQ31 (low power)
    } gen;
    struct {
      uint32_t eOrigMapped[48], qOrigMapped[48], eCurr[48];  // by m = k - kx
      uint32_t g[48], qM[48], sM[48];
      uint8_t sIndexMapped[48], sMapped[48];
    } adj;
  };
  uint32_t patchedDeg[64];  // aliasing degree by absolute subband (low power)
};
static_assert(sizeof(SbrScratch) <= 2112, "SbrScratch must fit the historyRe buffer");

// Initial header values, flags and positions of one channel state, and its
// buffers cleared (those it has).
void SbrInitChannel(SbrChannelState* state);

// Sets up both channel states after configuration has set sampleRate,
// rateIndex and rateFactor. -1 for a null array, else 0.
int32_t SbrInit(SbrChannelState* states[2]);

// Parses one SBR extension payload into the states from `states` on and
// frameData: 0, 12 when ignored for want of a header, or a negative error.
int32_t ParseSbrPayload(SbrChannelState** states, SbrFrameData* frameData, BitReader* reader,
                                    int32_t crcFlag);

// Band replication of one channel's core output in place (pcm: first sample,
// stride channels) with the kernel tables of kernels (sbr_kernels.h). Returns
// the samples written for the channel.
struct SbrDriverKernels;
int32_t SbrProcessChannel(const SbrDriverKernels* kernels, SbrFrameData* frameData, SbrChannelState** states,
                          int16_t* pcm, int32_t channels, int32_t* matrix);

// Merges channel 1's SBR data into channel 0's when a pair is output as mono.
void SbrMonoMerge(SbrFrameData* frameData, SbrChannelState** states, int32_t* scratch);

}  // namespace kvaac
