// Temporal noise shaping: the all-pole synthesis filter of decoding and the
// matching all-zero analysis filter used by long-term prediction.
#pragma once

#include <cstdint>

#include "ics.h"

namespace kvaac {

// Runs the channel's TNS filters (tns data of slot `channel`) in place over
// spectrum (1024 lines; short windows in window order), long or short windows.
void TnsFilter(int32_t samplingIndex, const IcsRecord* ics, int32_t* spectrum, int32_t channel);

// The inverse (analysis) filters of the same data, in place; long windows
// only, a short-window record leaves the spectrum unchanged. Analysis
// followed by synthesis with the same data returns the input exactly.
void TnsAnalysisFilter(int32_t samplingIndex, const IcsRecord* ics, int32_t* spectrum,
                                   int32_t channel);

// The filter kernels, in place over count lines from `first` stepping by
// `step` (1 upward, -1 downward), with direct-form coefficients a[1..order]
// (Q24, order 0..12); lines before the range count as zero. All products are
// MulShr24(a[j], line), sums wrap.
//   all-pole (synthesis): y[n] = x[n] - sum_j a[j] * y[n - j]
//   all-zero (analysis):  y[n] = x[n] + sum_j a[j] * x[n - j]
// The *Plain forms take one MulShr24 per product; the others split every
// coefficient and every line into the magnitude parts the product needs once
// and give the same bits (tns_test.cpp compares them).
void TnsAllPolePlain(int32_t* first, int32_t count, int32_t step, const int32_t* a, int32_t order);
void TnsAllPole(int32_t* first, int32_t count, int32_t step, const int32_t* a, int32_t order);
void TnsAllZeroPlain(int32_t* first, int32_t count, int32_t step, const int32_t* a, int32_t order);
void TnsAllZero(int32_t* first, int32_t count, int32_t step, const int32_t* a, int32_t order);

}  // namespace kvaac
