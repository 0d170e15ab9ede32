// PCM output stage: spectral downmix and the cubic B-spline output converter.
#include "pcm_output.h"

#include "fixed_point.h"

namespace kvaac {


// By ratio index: the step, input samples per output sample, as an integer
// part and a fraction in units of 2^-32 (truncated: 11025/8000 = 1.378125 gives
// 1 and 0x60CCCCCC), and the emphasis coefficient g in Q15, which falls with
// the ratio: 0.1, 0.03, 0.3, 0.06, 0.02, 0.24, 0.05, 0.015 rounded to Q15.
const ResamplerRatio ResamplerRatioTable[9] = {
    {0, 0, 0},                 // off
    {2, 0, 3277},              // 2:1
    {4, 0, 983},               // 4:1
    {1, 0x60CCCCCCu, 9830},    // 11025:8000
    {2, 0xC1999999u, 1966},    // 22050:8000
    {5, 0x83333333u, 655},     // 44100:8000
    {1, 0x80000000u, 7864},    // 3:2
    {3, 0, 1638},              // 3:1
    {6, 0, 492},               // 6:1
};

int32_t DownmixSpectra(int32_t* spectra) {
  for (int32_t k = 0; k < 1024; ++k) spectra[k] = WrapAdd(spectra[k], spectra[1024 + k]) >> 1;
  return 0;
}

namespace {

// Cubic B-spline weights at fraction w (Q15) of the input position:
//   b0 = (1 - w)^3 / 6, b1 = (3w^3 - 6w^2 + 4) / 6, b2 = (-3w^3 + 3w^2 + 3w + 1) / 6, b3 = w^3 / 6,
// evaluated from A = w^2 and B = w^3 (Q15) in the upper half of 32-bit words:
constexpr int32_t kThirdQ15 = 0x2AAA;                        // 1/3 in Q15 (10922, truncated)
constexpr int32_t kTwoThirdsHigh = 0x5555 << 16;             // 2/3 in Q15, b1's constant term
constexpr int32_t kSixthHigh = 0x1555 << 16;                 // 1/6 in Q15, b2's constant term
constexpr int32_t kSixthHighLessThird = kSixthHigh - kThirdQ15;  // b0's constant term (0x1554D556)

}  // namespace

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
    const int32_t b0 = WrapAdd(WrapMul(3 * A - 3 * w - B, kThirdQ15), kSixthHighLessThird) >> 16;
    const int32_t b1 = WrapAdd(WrapSub(WrapShl(B, 15), WrapShl(A, 16)), kTwoThirdsHigh) >> 16;
    const int32_t b2 = WrapAdd(WrapShl(w + A - B, 15), kSixthHigh) >> 16;
    const int32_t b3 = (B * kThirdQ15) >> 16;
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
