// Parametric-stereo state of a level-2 instance.
//
// One PsState per instance, in a 13108-byte region overlaid on the second
// channel's overlap half and SBR block (a stream with parametric stereo
// decodes a single core channel, so that memory is idle). The SBR channel
// states reach it as a byte pointer (SbrPsState). Because the overlay can be
// overwritten by a damaged frame that decodes a second channel, every index
// taken from this record is range-checked before it addresses a table or a
// delay line.
#pragma once

#include <cstdint>

namespace kvaac {

// Per-frame parametric-stereo record (carried in band replication's per-channel
// frame data).
struct PsFrame {
  uint8_t frameClass;
  uint8_t numEnv;
  uint8_t iidDt[5];
  uint8_t iccDt[5];
  uint8_t ipdDt[5];
  uint8_t opdDt[5];
  uint8_t work;  // 0 on return from the parser
};
static_assert(sizeof(PsFrame) == 23, "PsFrame is a 23-byte record");

enum : int32_t {
  kPsMaxEnvelopes = 5,
  kPsMaxBorders = 6,
  kPsMaxIidIccPar = 34,
  kPsMaxIpdOpdPar = 17,
  kPsStereoBands = 20,
  kPsHybridBands = 10,
  kPsSlots = 32,
  kPsAllpassBands = 30,      // band indices K with an all-pass line (hybrid 0..9, QMF 3..22)
  kPsAllpassLineWords = 34,  // 17 complex entries, positions 0..32 in words
  kPsAllpassLanes = 32,      // all-pass line slots per position: the bands and two idle ones
  kPsDelayBands = 41,        // band indices K with a plain delay line (QMF 23..63)
  kPsDelayLineWords = 28,    // 14 complex entries, positions 0..26 in words
  kPsLongDelayTop = 26,
  kPsBandIndices = 71,  // K = 0..70: hybrid bands 0..9, QMF bands 3..63 as q + 7
};

// Link index slots: link m reads its input from d_m slots ago at A_m and its
// output at B_m; F is where the decorrelated value is read.
enum : int32_t { kPsLinkA0, kPsLinkB0, kPsLinkA1, kPsLinkB1, kPsLinkA2, kPsLinkB2, kPsLinkF, kPsLinks };

struct PsState {
  // Header and frame fields.
  uint8_t enableIid, iidMode;  // mode 0..2 default, 3..5 fine resolution
  uint8_t enableIcc, iccMode;  // mode 0..2 mixing procedure A, 3..5 procedure B
  uint8_t enableExt;
  uint8_t enableIpdOpd;
  uint8_t border[kPsMaxBorders];  // envelope borders in QMF slots: 0, ..., 32
  uint8_t nrIidPar, nrIpdOpdPar, nrIccPar;
  // Indices per envelope and band; after parsing, bands 0..19 hold the 20
  // stereo bands.
  int8_t iid[kPsMaxEnvelopes][kPsMaxIidIccPar];
  int8_t icc[kPsMaxEnvelopes][kPsMaxIidIccPar];
  int8_t ipd[kPsMaxEnvelopes][kPsMaxIidIccPar];
  int8_t opd[kPsMaxEnvelopes][kPsMaxIidIccPar];
  // Last envelope of the previous frame, in transmitted resolution.
  int8_t prevIid[kPsMaxIidIccPar];
  int8_t prevIcc[kPsMaxIidIccPar];
  int8_t prevIpd[kPsMaxIpdOpdPar];
  int8_t prevOpd[kPsMaxIpdOpdPar];
  int32_t rate;  // band-replication rate: twice the core rate
  // Last four input samples of QMF bands 0..2 (re, im).
  int32_t hybridHistory[3][4][2];
  // Transient detector per stereo band.
  int32_t peakPower[kPsStereoBands];
  int32_t smoothPeak[kPsStereoBands];
  int32_t smoothPower[kPsStereoBands];
  // Decorrelator lines, complex entries as (re, im) word pairs. The all-pass
  // lines are stored by word position, then band index K (lanes 30 and 31
  // idle), so that a slot's bands are adjacent at every position.
  int32_t allpassLine[kPsAllpassLineWords][kPsAllpassLanes];
  int32_t delayLine[kPsDelayBands][kPsDelayLineWords];
  int8_t linkIndex[kPsLinks];  // word positions in an all-pass line (even)
  int8_t longDelayIndex;       // word position in the delay lines (even, 0..26)
  // Current mixing coefficients h11, h12, h21, h22 per stereo band, Q14.
  int16_t H[4][kPsStereoBands];
};
static_assert(sizeof(PsState) <= 13108, "PsState must fit its 13108-byte region");

}  // namespace kvaac
