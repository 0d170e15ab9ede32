// Steps of SBR high-frequency generation, exposed for the unit tests:
// covariance of one low-band subband, the LPC solution, chirp factors and
// aliasing degrees.
#pragma once

#include <cstdint>

#include "sbr_kernels.h"
#include "sbr_types.h"

namespace kvaac {

// Second-order statistics phi(i, j) = sum over columns 2..39 of
// y[c - i] * conj(y[c - j]) of one subband, on block-scaled 16-bit samples.
// phi(1,1) and phi(2,2) are real; the imaginary parts stay 0 for real input.
struct SbrCovariance {
  int32_t phi01Re, phi01Im;
  int32_t phi02Re, phi02Im;
  int32_t phi11;
  int32_t phi12Re, phi12Im;
  int32_t phi22;
};

// Prediction coefficients of one subband: alpha in Q28, the reflection
// coefficient in Q30 (real-valued processing only, else 0).
struct SbrLpcCoefficients {
  int32_t alpha0Re, alpha0Im;
  int32_t alpha1Re, alpha1Im;
  int32_t reflection;
};

// Covariance of the 40 columns of one subband. im == nullptr selects the
// real-valued (low-power) processing, which also changes the block scale.
// The block scale keeps every sum of the real-valued processing, and of the
// complex one unless the block is within 2^-4 of full scale, far from
// saturating: those sums are formed exactly as three lag sums. The others
// take the saturating column-by-column accumulation of
// ComputeSbrCovariancePlain, the reference both give the bits of.
void ComputeSbrCovariance(const int32_t* re, const int32_t* im, SbrCovariance* cov);
void ComputeSbrCovariancePlain(const int32_t* re, const int32_t* im, SbrCovariance* cov);

// a / b in Q28 through a normalised DivQ31 (b must not be 0; a negative b
// divides by its magnitude and flips the sign). negate: the sign change is
// applied to the quotient before its final scaling shift.
int32_t SbrQuotientQ28(int32_t a, int32_t b, int32_t negate);

// Solves the covariance-method normal equations of one subband, with the
// stability check. complexMode 0: real-valued processing.
void SbrLpcSubband(const SbrCovariance* cov, int32_t complexMode, SbrLpcCoefficients* out);

// Coefficients of the low subbands 1..k0-1 into scratch->gen (alpha,
// reflection). Entry 0 and entries k0..31 are set to 0. matrix: the real
// array; the imaginary one (complexMode only) at +kQmfImagOffset; kernels:
// the covariance kernel.
void SbrLpc(const SbrKernels* kernels, const int32_t* matrix, int32_t k0, int32_t complexMode, SbrScratch* scratch);

// Chirp factors of the N_Q noise bands into scratch->gen.bw (entries N_Q..7
// become 0); updates the channel's previous modes and chirp factors.
void SbrChirp(SbrChannelState* state, const SbrFrameData* frameData, SbrScratch* scratch);

// Aliasing degrees of the low subbands from the reflection coefficients in
// scratch->gen.reflection into scratch->gen.deg (real-valued processing).
// Sets reflection[0] to 0; entries of deg that the rules do not reach are 0.
void SbrAliasDegree(SbrScratch* scratch, int32_t k0);

// Row kernels of the generation, columns [first, end) (first >= 2) of one
// replicated row from its source row, which may be the same row: the source
// values are read before any is overwritten. Complex: dst = x + 8 (e x[-1] +
// g x[-2]) with the complex prediction coefficients e = (eR, eI), g = (gR,
// gI), each 16-bit and taken by MulQ15x16 (Re: r1 eR - i1 eI + r2 gR - i2 gI;
// Im: i1 eR + r1 eI + i2 gR + r2 gI). Real: dst = x + 8 g x[-2] + 8 e x[-1].
void SbrHfFilterComplex(const int32_t* srcRe, const int32_t* srcIm, int32_t* dstRe, int32_t* dstIm, int32_t first,
                        int32_t end, int32_t eR, int32_t eI, int32_t gR, int32_t gI);
void SbrHfFilterReal(const int32_t* src, int32_t* dst, int32_t first, int32_t end, int32_t e, int32_t g);

}  // namespace kvaac
