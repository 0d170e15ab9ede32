// Fixed-point transform kernels of the AAC filterbank: a radix-2 complex FFT,
// the inverse MDCT of long (1024) and short (128) blocks and the windowed
// forward MDCT of a long block used by long-term prediction.
//
// All arithmetic is on 32-bit words: products are kvaac::MulQ31, additions and
// subtractions wrap modulo 2^32, and nothing is scaled. Callers keep enough
// headroom in their input. The kernels hold no state and check no arguments.
#pragma once

#include <cstdint>


namespace kvaac {

// Tables a transform of one block length reads. The rotation pair is
// MdctRotCos/Sin1024 for N = 1024 and MdctRotCos/Sin128 for N = 128.
struct TransformTables {
  const int32_t* fftCos;      // FftCosTable
  const uint8_t* bitReverse;  // BitReverseTable
  const int32_t* rotCos;
  const int32_t* rotSin;
};

struct TransformKernels;  // transform_kernels.h

// Window sequences, as the bitstream codes them.
enum : int32_t {
  kOnlyLongSequence = 0,
  kLongStartSequence = 1,
  kEightShortSequence = 2,
  kLongStopSequence = 3,
};

// In-place forward complex FFT of n = 512, 128 or 64 points stored as
// (re, im) word pairs: input in bit-reversed order, output in natural order,
// X[m] = sum_i x[i] e^(-j 2 pi m i / n), without scaling.
void FftRadix2(int32_t* data, int32_t n, const int32_t* cosTable);

// Inverse MDCT of N = 1024 or 128 coefficients. coefs holds the coefficients on
// entry and the N-word folded time output u on return; work is N words of
// scratch. The 2N output samples y follow from u by index and sign (M = N/2,
// 0 <= n < M):
//   y[n]         =  u[M + 1 + n] (n even), -u[M - 1 - n] (n odd)
//   y[M + n]     =  u[n]         (n even), -u[N - n]     (n odd)
//   y[N + n]     =  u[M + n]     (n even), -u[M - n]     (n odd)
//   y[N + M + n] = -u[n + 1]     (n even),  u[N - 1 - n] (n odd)
// and y[n] = sum_k X[k] cos(pi/N (n + (N + 1)/2)(k + 1/2)) up to truncation:
// N times the standard's IMDCT.
void Imdct(int32_t* coefs, int32_t* work, int32_t N, const TransformTables* tables);

// FftRadix2 and Imdct above are the scalar kernels, the reference of the
// vector variants (transform_kernels.h); the forms below run the FFT of a
// kernel table.

// Forward MDCT of a 2048-sample long block with the window that the sequence
// and the two shapes select, its FFT from kernels. x holds the 2048 samples on
// entry; on return x[0..1023] hold the coefficients
// X[k] = sum_n xw[n] cos(pi/1024 (n + 1025/2)(k + 1/2)) and x[1024..2047] are
// destroyed. scratch is 1024 words. An eight-short sequence (or any value other
// than the three long sequences) leaves x as it was.
void MdctWindowed(const TransformKernels* kernels, int32_t* x, int32_t windowSequence, int32_t* scratch,
                  int32_t leftShape, int32_t rightShape);

// Copies n = 512 complex points from src to dst in 9-bit bit-reversed order
// (dst[r(k)] = src[k]); any other n copies nothing. src and dst must not overlap.
void BitReverseCopy(const int32_t* src, int32_t* dst, int32_t n);

}  // namespace kvaac
