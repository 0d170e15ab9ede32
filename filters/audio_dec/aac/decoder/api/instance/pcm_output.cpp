// PCM output stage: spectral downmix and the cubic B-spline output converter.
#include "pcm_output.h"

#include "fixed_point.h"

namespace kvaac {


namespace {

// The fractional part of the input step inRate / outRate in units of 2^-32
// samples, truncated.
constexpr uint32_t FractionalStep(int64_t inRate, int64_t outRate) {
  return (uint32_t)(((inRate % outRate) << 32) / outRate);
}

// A coefficient in Q15, rounded to nearest.
constexpr int32_t Q15(double c) { return (int32_t)(c * 32768 + 0.5); }

}  // namespace

// Input step per output sample and the coefficient g of the first-order high
// boost y + g (y - y_prev) after the B-spline's smoothing, by ratio.
const ResamplerRatio ResamplerRatioTable[9] = {
    {0, 0, 0},                                 // off
    {2, 0, Q15(0.1)},                          // 2:1
    {4, 0, Q15(0.03)},                         // 4:1
    {1, FractionalStep(11025, 8000), Q15(0.3)},   // 11025:8000
    {2, FractionalStep(22050, 8000), Q15(0.06)},  // 22050:8000
    {5, FractionalStep(44100, 8000), Q15(0.02)},  // 44100:8000
    {1, FractionalStep(3, 2), Q15(0.24)},         // 3:2
    {3, 0, Q15(0.05)},                         // 3:1
    {6, 0, Q15(0.015)},                        // 6:1
};
static_assert(FractionalStep(11025, 8000) == 0x60CCCCCCu && FractionalStep(22050, 8000) == 0xC1999999u &&
                  FractionalStep(44100, 8000) == 0x83333333u && FractionalStep(3, 2) == 0x80000000u,
              "the converter's steps are fixed");
static_assert(Q15(0.1) == 3277 && Q15(0.03) == 983 && Q15(0.3) == 9830 && Q15(0.06) == 1966 && Q15(0.02) == 655 &&
                  Q15(0.24) == 7864 && Q15(0.05) == 1638 && Q15(0.015) == 492,
              "the converter's emphasis coefficients are fixed");

namespace {

// Cubic B-spline weights of the four inputs around a position w (Q15):
// (1-w)^3/6, (3w^3 - 6w^2 + 4)/6, (-3w^3 + 3w^2 + 3w + 1)/6 and w^3/6, with
// 1/3 and 1/6 and 2/3 in the formats the products need.
constexpr int32_t kOneThirdQ15 = (1 << 15) / 3;                       // 10922
constexpr int32_t kTwoThirdsHigh = ((2 << 15) / 3) << 16;             // 2/3 in Q15, in the high half
constexpr int32_t kOneSixthHigh = ((1 << 15) / 6) << 16;              // 1/6 in Q15, in the high half
constexpr int32_t kOneSixthQ31Low = (int32_t)((1u << 31) / 6) - 0x7FFF;  // 1/6 in Q31, less 2^15 - 1
static_assert(kOneThirdQ15 == 10922 && kTwoThirdsHigh == 0x55550000 && kOneSixthHigh == 0x15550000 &&
                  kOneSixthQ31Low == 0x1554D556,
              "the B-spline constants are fixed");

}  // namespace

void DownmixSpectra(int32_t* spectra) {
  for (int32_t k = 0; k < 1024; ++k) spectra[k] = WrapAdd(spectra[k], spectra[1024 + k]) >> 1;
}

int32_t ResampleChannel(int16_t* pcm, ResamplerState* st, int32_t stride, int32_t count) {
  if (st->ratioIndex == 0 || st->ratioIndex > 8 || count < 3) return 0;
  const ResamplerRatio& ratio = ResamplerRatioTable[st->ratioIndex];
  const int32_t g = ratio.emphasis;
  // The last three inputs become the next frame's history; outputs never reach them.
  const int16_t last3 = pcm[(count - 3) * stride], last2 = pcm[(count - 2) * stride], last1 = pcm[(count - 1) * stride];
  auto x = [&](int32_t j) -> int32_t {
    if (j >= 0) return pcm[j * stride];
    return j == -1 ? st->x1 : (j == -2 ? st->x2 : st->x3);
  };
  int32_t h = st->pos;
  uint32_t ph = st->phase;
  int32_t v = st->y1;
  int32_t i = 0;
  // Outputs are stored two iterations late, once the inputs at their slots
  // are no longer needed.
  int32_t pending[2] = {0, 0};
  int32_t prev = v;
  for (;;) {
    const int32_t w = (int32_t)(ph >> 17);
    const int32_t A = (w * w) >> 15;
    const int32_t B = (w * A) >> 15;
    const int32_t b0 = WrapAdd(WrapMul(3 * A - 3 * w - B, kOneThirdQ15), kOneSixthQ31Low) >> 16;
    const int32_t b1 = WrapAdd(WrapSub(WrapShl(B, 15), WrapShl(A, 16)), kTwoThirdsHigh) >> 16;
    const int32_t b2 = WrapAdd(WrapShl(w + A - B, 15), kOneSixthHigh) >> 16;
    const int32_t b3 = (B * kOneThirdQ15) >> 16;
    int32_t sum = WrapMul(b0, x(h - 3));
    sum = WrapAdd(sum, WrapMul(b1, x(h - 2)));
    sum = WrapAdd(sum, WrapMul(b2, x(h - 1)));
    sum = WrapAdd(sum, WrapMul(b3, x(h)));
    int32_t y = sum >> 15;
    y = WrapAdd(y, WrapMul(WrapSub(y, v), g) >> 15);
    y = y > 32767 ? 32767 : (y < -32768 ? -32768 : y);
    if (i >= 2) pcm[(i - 2) * stride] = (int16_t)pending[i & 1];
    pending[i & 1] = y;
    const uint32_t s = ph + ratio.fractionalStep;
    if (s < ph) {
      h += ratio.integerStep + 1;
      ph = s + 1;
    } else {
      h += ratio.integerStep;
      ph = s;
    }
    if (h >= count) break;
    prev = y;
    v = y;
    ++i;
  }
  if (i >= 1) pcm[(i - 1) * stride] = (int16_t)pending[(i - 1) & 1];
  pcm[i * stride] = (int16_t)pending[i & 1];
  st->pos = h - count;
  st->phase = ph;
  st->x3 = last3;
  st->x2 = last2;
  st->x1 = last1;
  st->y1 = (int16_t)(i >= 1 ? prev : st->y1);
  return i + 1;
}

}  // namespace kvaac
