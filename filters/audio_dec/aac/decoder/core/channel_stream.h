// Side information and spectrum decoding of one channel, inverse
// quantisation and short-window regrouping.
#pragma once

#include <cstdint>

#include "bit_reader.h"
#include "ics.h"

namespace kvaac {

struct DequantKernels;

// ics_info of one channel (commonWindow: also the prediction data of channel + 1). 0 or -1.
int32_t ParseIcsInfo(BitReader* reader, const ElementContext& context, IcsRecord* ics, int32_t commonWindow,
                     int32_t channel);

// Section data, scale factors, pulse/TNS/gain-control data and spectral data of
// one channel (global_gain and ics_info already read): the quantised values in
// transmission order into lines[0..1023]. 0 or -1.
int32_t ParseChannelStream(BitReader* reader, const ElementContext& context, IcsRecord* ics,
                           SectionCodebooks* codebooks, int32_t* lines, int32_t channel);

// The spectrum of a channel whose stream ParseChannelStream read into
// `spectrum`, in place: pulse restoration, inverse quantisation, regrouping
// of short windows (through buffers.regroupScratch) and noise substitution
// (from the channel's noise state, which it advances). 0, or -1 for pulses
// outside the window or values beyond the quantiser's range.
int32_t ReconstructChannel(const ElementContext& context, const ToolBuffers& buffers, IcsRecord* ics,
                           const SectionCodebooks* codebooks, int32_t* spectrum, int32_t channel);

// Scale factors, noise energies and intensity positions of all bands. 0 or -1.
int32_t ParseScaleFactors(BitReader* reader, IcsRecord* ics, const SectionCodebooks* codebooks,
                          int32_t bandsPerGroup);

// tns_data of one channel into its slot of the record.
void ParseTnsData(BitReader* reader, IcsRecord* ics, int32_t channel);

// sign(x)*|x|^(4/3)*2^((sf-100)/4) in the spectral format (8 = one unit), in
// place, for every band with a spectral codebook, with the band kernel of
// kernels (dequant.h). 0, or -1 for |x| > 8191.
int32_t Dequantize(const DequantKernels* kernels, const IcsRecord* ics, int32_t bandsPerGroup,
                   const uint16_t* swbOffsets, const SectionCodebooks* codebooks, int32_t* spectrum);

// Reorders a short-window spectrum from transmission order (group, band,
// window) into window order, through workArea (1024 words).
void RegroupShortWindows(const IcsRecord* ics, const uint16_t* swbOffsets, int32_t bandsPerGroup,
                                     int32_t* spectrum, int32_t* workArea);

// One dequantised value: x (|x| <= 8191) with scale factor sf.
int32_t DequantizeValue(int32_t x, int32_t sf);

}  // namespace kvaac
