// Perceptual noise substitution and the stereo tools of a channel pair
// (mid/side and intensity stereo).
#pragma once

#include <cstdint>

#include "ics.h"

namespace kvaac {

// Fills one band of one window (width coefficients at band, width a multiple
// of 4, at most 200) with noise of the band's transmitted noise energy
// ics->scaleFactors[group * bandsPerGroup + sfb], drawing from the channel's
// generator state ics->noiseState.
//
// In a channel pair (elementKind 2) the left channel (channel 0) records its
// generator state before each noise band. The right channel's noise is
// correlated with the left's in bands coded as mid/side (ms_mask_present 2, or
// 1 with the band's ms_used flag) whose left band was noise as well: it uses
// the left channel's unit-energy vector, scaled by its own noise energy, and
// its own generator state does not advance for that band. The calls of one
// channel must come group by group, window by window within the group, band
// by band within the window, the left channel's before the right's.
void GenerateNoise(IcsRecord* ics, int32_t* band, int32_t width, int32_t channel, int32_t sfb,
                               int32_t group, int32_t bandsPerGroup);

// Forgets the left channel's noise vectors and the window tracking; called
// when a channel pair element starts, before its left channel is decoded.
void ResetPairNoise(IcsRecord* ics);

// Mid/side and intensity stereo of a channel pair over the first `bands` bands
// of every window (limited to the window's band count). spectra holds the
// left channel at 0..1023 and the right channel at 1024..2047, short windows
// in window order; rightCodebooks are the right channel's section codebooks
// (index g * B + sfb); the record holds the right channel's window data,
// intensity positions and the pair's ms_mask_present and ms_used flags.
void StereoProcess(int32_t bands, const IcsRecord* ics, int32_t samplingIndex,
                               const uint8_t* rightCodebooks, int32_t* spectra);

// StereoProcess band by band, each band's mid/side as its own loop: the
// reference StereoProcess, which takes runs of adjacent mid/side bands in one
// loop, is compared with (stereo_noise_test.cpp).
void StereoProcessPlain(int32_t bands, const IcsRecord* ics, int32_t samplingIndex, const uint8_t* rightCodebooks,
                        int32_t* spectra);

}  // namespace kvaac
