// Parametric stereo: bitstream parsing, state reset and the stereo synthesis
// of one mono band-replication frame.
#pragma once

#include <cstdint>

#include "bit_reader.h"
#include "ps_kernels.h"
#include "ps_types.h"
#include "qmf.h"

namespace kvaac {

// Sets the PS state's rate to sampleRate (the band-replication rate, twice
// the core rate) and resets the state: parameter indices, hybrid history,
// transient detector, mixing coefficients and decorrelator lines are cleared
// and the decorrelator's link indices go to their start positions (the same
// at every rate). Header fields, borders and previous-frame values are kept.
// A null state is ignored.
void PsReset(uint8_t* psState, int32_t sampleRate);

// Reads one ps_data() element into the PS state and this frame's PsFrame. No
// result: the caller measures the bits consumed by the reader's position.
void ParsePsData(uint8_t* psState, PsFrame* frame, BitReader* reader);

// Work area of PsProcess, in 32-bit words from workArea. The SBR
// driver passes the channel's historyRe buffer, which historyIm follows
// directly (2 x 528 words, refilled from the matrix only after this call),
// and the same address as rightColumn:
//   words   0..131  right channel's column of the current slot (66 re, 66 im)
//   words 132..771  hybrid matrix: 10 bands x 32 slots real, then imaginary
//   words 772..859  one QMF band's 44-sample hybrid input (44 re, 44 im)
//   words 860..899  per-slot coefficient increments, 20 bands x 4 int16
enum : int32_t {
  kPsWorkRightColumn = 0,
  kPsWorkHybrid = 132,
  kPsWorkSequence = kPsWorkHybrid + 2 * 10 * 32,
  kPsWorkDelta = kPsWorkSequence + 2 * 44,
  kPsWorkWords = kPsWorkDelta + 20 * 4 / 2,
};
static_assert(kPsWorkWords * 4 <= 2 * 2112, "the PS work area must fit the two history buffers");

// Builds the stereo output of one frame from the mono channel's filled
// QmfMatrix (qmfMatrix: real array, imaginary kQmfImagOffset words later):
// hybrid analysis of QMF bands 0..2, decorrelation and mixing per slot with
// the parsed parameters, and complex synthesis of both channels into the
// interleaved stereo pcm (left at pcm[2n], right at pcm[2n + 1]). The left
// result replaces the matrix columns 0..31; columns 32..39 are untouched.
// rightColumn (2 x 66 words) carries the right channel's slot; it may be
// workArea itself (the layout above keeps the rest of the work area clear of
// it), otherwise it must not overlap words 132.. of the work area. The
// synthesis states and position bytes are the left channel's (the calling
// SbrChannelState's) and the right channel's (the idle second state's
// synthesis buffer and psSynthesisPos); bands: 64 (dual rate) or 32.
// synthesis supplies the band-replication channel's rate (stored as the PS
// rate) and its synthesis settings (null: rate kept, no input scaling, no
// band limit, plain sums); qmf the synthesis banks, kernels the slot kernels.
struct PsSynthesis {
  int32_t rate;        // band-replication rate: twice the core rate
  int32_t inputShift;  // left shift of the synthesis input
  int32_t bandLimit;   // highest band synthesised (QmfBandLimit)
  bool saturating;     // a frame beyond the 32-bit energy format: saturating sums
};
void PsProcess(const QmfKernels* qmf, const PsKernels* kernels, uint8_t* psState, const PsFrame* psFrame,
               int32_t* qmfMatrix, int32_t* rightColumn, uint8_t* leftSynthesisState, uint8_t* rightSynthesisState,
               int16_t* pcm, uint8_t* leftSynthesisPos, uint8_t* rightSynthesisPos, int32_t bands,
               const PsSynthesis* synthesis, int32_t* workArea);

}  // namespace kvaac
