// Steps of SBR HF adjustment, exposed for the unit tests: envelope, noise and
// sinusoid mapping, energy estimation, gains with limiter and boost, and the
// low-power group gain smoothing. All work on the per-envelope arrays of
// SbrScratch::adj, indexed by m = k - kx.
#pragma once

#include <cstdint>

#include "sbr_kernels.h"
#include "sbr_types.h"

namespace kvaac {

// The replicated range as the adjustment uses it. Damaged tables are clamped
// so that every index stays inside the 48-entry arrays and rows kx..kx+M-1
// stay below row 64: M in [0, min(48, 64 - kx)], numHigh <= 47 - the
// crossover index. fHigh is null (and M 0) when the crossover index lies
// outside the master table.
struct SbrAdjRange {
  const uint8_t* fHigh;  // f_TableHigh[0..numHigh]
  int32_t numHigh;
  int32_t kx;
  int32_t M;
};
void ComputeSbrAdjRange(const SbrChannelState* state, SbrAdjRange* range);

// Maps envelope `envelope` of the frame onto the subbands: eOrigMapped,
// qOrigMapped, sIndexMapped and sMapped (all 48 entries written, 0 outside
// the bands).
void SbrMapEnvelope(const SbrChannelState* state, const SbrFrameData* frameData, int32_t envelope,
                                SbrScratch* scratch);

// Rescales the envelope's region of the replicated rows in place by the block
// exponent and writes the measured energies into eCurr (48 entries, 0 beyond
// M). Returns the block exponent s. highBandRow: row kx of the real matrix.
// kernels: the energy block kernel.
int32_t SbrEstimateEnergy(const SbrKernels* kernels, const SbrChannelState* state, const SbrFrameData* frameData,
                          int32_t envelope, int32_t* highBandRow, SbrScratch* scratch);

// The energy kernel of the estimation: the block exponent s of the real
// parts of rows x n columns from re (rows kQmfColumns apart; imaginary parts
// kQmfImagOffset words after, complexMode only): s = norm - 3 (norm - 2 below
// 4) of the magnitudes' OR complex, norm - 2 (0 below 3) real; the block
// rescaled by 2^s in place (both parts); each row's sum of squares
// (FastSquareQ31) capped to 32 bits into sums. Returns s.
int32_t SbrEnergyBlock(int32_t* re, int32_t rows, int32_t n, int32_t complexMode, uint32_t* sums);

// Gains, noise and sinusoid levels from the mapped and measured energies,
// with the limiter and the boost per limiter band: g, qM, sM (48 entries, 0
// beyond M). noNoise: the envelope starts at a transient (no noise, unsmoothed
// gains). Returns 1 when a squared gain, a limit or a level saturated its
// word (or a level reached 2^31), else 0.
int32_t SbrCalcGains(const SbrChannelState* state, int32_t noNoise, int32_t blockExponent,
                              SbrScratch* scratch);

// Concealed frame: no noise or sinusoids, gains attenuated by lost-frame count.
void SbrConcealGains(const SbrChannelState* state, SbrScratch* scratch);

// Low-power processing: smooths the gains over groups of subbands with
// aliasing (scratch->patchedDeg) while keeping each group's energy.
void SbrLpGainSmooth(const SbrChannelState* state, int32_t blockExponent, SbrScratch* scratch);

// Row kernels of the assembly, exposed for the tests: one subband's columns
// [0, count) at a constant gain g (the block scale removed by sh), noise
// level and sinusoid level. Complex: V_noise from index *v stepping by step
// per column, sinusoid phase from *phase; both advanced. Real-valued: column
// pairs, noise real parts from v, `even` and `odd` added to the pair's columns
// with alternating signs; an odd last column stays as it is. The Plain
// versions are the reference loops; the others give their bits (and take
// them for shift counts beyond a word).
void SbrApplyComplex(int32_t* re, int32_t* im, int32_t count, uint32_t gain, int32_t noise, int32_t sine,
                     bool oddSubband, int32_t sh, int32_t ls, int32_t step, int32_t* v, int32_t* phase);
void SbrApplyComplexPlain(int32_t* re, int32_t* im, int32_t count, uint32_t gain, int32_t noise, int32_t sine,
                          bool oddSubband, int32_t sh, int32_t ls, int32_t step, int32_t* v, int32_t* phase);
// SbrApplyComplexRow: a whole subband row whose first `head` columns (at most
// 8) take gains and noise levels of their own (headGain[j], headNoise[j]):
// SbrApplyComplex of each head column alone, then of the others at gain and
// noise.
void SbrApplyComplexRow(int32_t* re, int32_t* im, int32_t count, const uint32_t* headGain, const int32_t* headNoise,
                        int32_t head, uint32_t gain, int32_t noise, int32_t sine, bool oddSubband, int32_t sh,
                        int32_t ls, int32_t step, int32_t* v, int32_t* phase);
void SbrApplyReal(int32_t* x, int32_t n, uint32_t gain, int32_t noise, int32_t even, int32_t odd, int32_t sh,
                  int32_t ls, int32_t step, int32_t v);
void SbrApplyRealPlain(int32_t* x, int32_t n, uint32_t gain, int32_t noise, int32_t even, int32_t odd, int32_t sh,
                       int32_t ls, int32_t step, int32_t v);

}  // namespace kvaac
