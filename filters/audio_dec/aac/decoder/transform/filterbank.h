// Inverse filterbank of one channel: inverse MDCT, windowing and overlap-add
// to 16-bit PCM.
//
// Scales: the spectrum carries three fractional bits against the 16-bit
// output (8 stands for one unit of the dequantised coefficient). The overlap
// buffer holds the windowed second half of the previous frame's transform
// output, samples 1024..2047, in units of 1/32 of an output step. An output
// sample is (overlap + current contribution) >> 5, with +16 rounding in long,
// start and stop frames and without it in eight-short frames, clamped to
// [-32767, 32767].
#pragma once

#include <cstdint>

#include "mdct.h"

namespace kvaac {

// One frame of one channel, with the transform and window kernels of kernels.
// Runs the inverse transform over spectrum (which it
// overwrites; 1024 words, eight short spectra in window order for
// kEightShortSequence) with 1024 words of scratch, writes 1024 samples to
// pcm[0], pcm[pcmStride], ..., and replaces overlap (1024 words) with the new
// windowed second half. prevShape (the channel's shape of the previous frame)
// shapes the rising half of the window, curShape the falling half and every
// short block after the first; shape 1 is KBD, any other the sine window. A
// window sequence other than 0..3 writes nothing and leaves overlap as it was.
//
// outputShift > 0 (a boost of dynamic range control, up to 8) multiplies the
// frame by 2^outputShift as its transform samples enter the window, where the
// words have room for it: each windowed term saturates at 256 times the level
// that clips the output, so the overlap-add cannot wrap and a boost beyond full
// scale clips. Such frames take the scalar windowing.
void InverseFilterbank(const TransformKernels* kernels, int32_t prevShape, int32_t windowSequence, int32_t curShape,
                       int32_t* spectrum, int32_t* scratch, int32_t* overlap, int16_t* pcm, int32_t pcmStride,
                       int32_t outputShift = 0);

// Windowing and overlap-add of one window sequence: the scalar kernels (the
// reference of the vector variants, transform_kernels.h). u is the folded
// inverse transform output (one long block, or eight short blocks of 128
// words); leftWindow and rightWindow are the window tables for the rising and
// falling halves (long or short as the sequence needs), with entries below
// 32768. A frame is 1024 samples.
void WindowOnlyLong(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                    const uint16_t* leftWindow, const uint16_t* rightWindow);
void WindowLongStart(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                     const uint16_t* leftWindow, const uint16_t* rightWindow);
void WindowEightShort(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                      const uint16_t* leftWindow, const uint16_t* rightWindow);
void WindowLongStop(int32_t pcmStride, int16_t* pcm, int32_t* overlap, const int32_t* u,
                    const uint16_t* leftWindow, const uint16_t* rightWindow);

}  // namespace kvaac
