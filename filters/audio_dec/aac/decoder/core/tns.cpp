// Temporal noise shaping filters.
//
// Each filter covers a range of scale-factor bands counted down from the top
// of the window; its transmitted reflection coefficients (Q24) are converted
// to direct-form coefficients a[0..order] (a[0] = 1) and the filter runs along
// frequency, upward or downward, with its history zeroed at the start of the
// range. All products are MulShr24; sums wrap.
#include "tns.h"

#include "fixed_point.h"
#include "stereo_tns_tables.h"
#include "swb_tables.h"

namespace kvaac {


namespace {

constexpr int32_t kMaxOrderLong = 12;
constexpr int32_t kMaxOrderShort = 7;
constexpr int32_t kOne = 0xFFFFFF;  // a[0], 1.0 in Q24 less one unit

// Direct-form coefficients a[1..order] from the filter's coefficient indices.
void DirectForm(const TnsFilterData& filter, int32_t coefRes, int32_t order, int32_t* a) {
  const int32_t res = coefRes & 1;
  const int32_t bits = 3 + res - (filter.coefCompress & 1);
  int32_t k[kMaxOrderLong];
  for (int32_t i = 0; i < order; ++i) {
    // Sign-extend the bits-wide two's complement index.
    const int32_t index = (int32_t)((uint32_t)filter.coef[i] << (32 - bits)) >> (32 - bits);
    k[i] = TnsCoefTable[res][index + 8];
  }
  int32_t t[kMaxOrderLong + 1];
  a[0] = kOne;
  for (int32_t m = 1; m <= order; ++m) {
    a[m] = 0;
    for (int32_t j = 1; j <= m; ++j) t[j] = WrapAdd(a[j], MulShr24(k[m - 1], a[m - j]));
    for (int32_t j = 1; j <= m; ++j) a[j] = t[j];
  }
}

// All-pole filter y[n] = x[n] - sum_{j=1..order} a[j] * y[n - j] over count
// lines from first, moving by Step; earlier outputs are read back from the
// spectrum, lines before the range count as zero.
template <int Step>
void Synthesis(int32_t* first, int32_t count, const int32_t* a, int32_t order) {
  int32_t n = 0;
  for (; n < count && n < order; ++n) {
    int32_t* y = first + Step * n;
    int32_t acc = *y;
    for (int32_t j = 1; j <= n; ++j) acc = WrapSub(acc, MulShr24(a[j], y[-Step * j]));
    *y = acc;
  }
  for (; n < count; ++n) {
    int32_t* y = first + Step * n;
    int32_t acc = *y;
    for (int32_t j = 1; j <= order; ++j) acc = WrapSub(acc, MulShr24(a[j], y[-Step * j]));
    *y = acc;
  }
}

// All-zero filter y[n] = x[n] + sum_{j=1..order} a[j] * x[n - j]. Computed
// from the last line of the range back to the first, so the inputs it reads
// are not yet overwritten.
template <int Step>
void Analysis(int32_t* first, int32_t count, const int32_t* a, int32_t order) {
  int32_t n = count - 1;
  for (; n >= order; --n) {
    int32_t* x = first + Step * n;
    int32_t acc = *x;
    for (int32_t j = 1; j <= order; ++j) acc = WrapAdd(acc, MulShr24(a[j], x[-Step * j]));
    *x = acc;
  }
  for (; n >= 0; --n) {
    int32_t* x = first + Step * n;
    int32_t acc = *x;
    for (int32_t j = 1; j <= n; ++j) acc = WrapAdd(acc, MulShr24(a[j], x[-Step * j]));
    *x = acc;
  }
}

// A coefficient's magnitude split for MulShr24 products: high and low
// halves, and its sign as a mask.
struct CoefParts {
  int64_t high;
  int32_t low, sign;
};

// A line's magnitude (as a signed word: INT32_MIN for INT32_MIN), its halves
// and its sign as a mask. All zero for the lines before the range.
struct LineParts {
  int64_t whole;
  int32_t high, low, sign;
};

inline CoefParts SplitCoef(int32_t a) {
  const uint32_t m = a < 0 ? 0u - (uint32_t)a : (uint32_t)a;
  return {(int64_t)((int32_t)m >> 16), (int32_t)(m & 0xFFFF), a >> 31};
}

inline LineParts SplitLine(int32_t x) {
  const uint32_t m = x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
  return {(int64_t)(int32_t)m, (int32_t)m >> 16, (int32_t)(m & 0xFFFF), x >> 31};
}

// MulShr24(a, x) from the parts. Of its four partial products, high(a) *
// low(x) >> 8 and high(a) * high(x) << 8 sum to high(a) * |x| >> 8 exactly
// (the second is a multiple of 2^8), taken in 64 bits.
inline int32_t PartsProduct(const CoefParts& c, const LineParts& x) {
  const int32_t ll = (int32_t)(((uint32_t)c.low * (uint32_t)x.low) >> 24);
  const int32_t hw = (int32_t)((c.high * x.whole) >> 8);
  const int32_t lh = (c.low * x.high) >> 8;
  const int32_t r = WrapAdd(WrapAdd(ll, hw), lh);
  const int32_t neg = c.sign ^ x.sign;
  return WrapSub(r ^ neg, neg);
}

// The parts of the last kHistory lines ahead of a block of kBlock lines: 128
// parts, 3 KB of stack.
constexpr int32_t kHistory = 16;
constexpr int32_t kBlock = 112;

// Both filters by parts: the parts of each line (the output for the all-pole
// filter, the input for the all-zero filter) are kept in `parts`, the last
// kHistory of them moved to its front after every kBlock lines.
#if defined(__GNUC__) && !defined(__clang__)
// Reading the history from memory beats carrying up to 48 words of it in
// registers (which predictive commoning would try).
#define KVAAC_HISTORY_IN_MEMORY __attribute__((optimize("no-predictive-commoning")))
#else
#define KVAAC_HISTORY_IN_MEMORY
#endif

template <bool kAllPole, int32_t kOrder>
KVAAC_HISTORY_IN_MEMORY void PartsFilter(int32_t* first, int32_t count, int32_t step, const CoefParts* c) {
  LineParts parts[kHistory + kBlock];
  for (int32_t i = 0; i < kHistory; ++i) parts[i] = LineParts{0, 0, 0, 0};
  int32_t* x = first;
  for (int32_t done = 0; done < count;) {
    const int32_t len = count - done < kBlock ? count - done : kBlock;
    LineParts* p = parts + kHistory;
    for (int32_t i = 0; i < len; ++i, x += step) {
      int32_t sum = 0;
      for (int32_t j = 1; j <= kOrder; ++j) sum = WrapAdd(sum, PartsProduct(c[j], p[i - j]));
      if (kAllPole) {
        const int32_t y = WrapSub(*x, sum);
        *x = y;
        p[i] = SplitLine(y);
      } else {
        p[i] = SplitLine(*x);
        *x = WrapAdd(*x, sum);
      }
    }
    done += len;
    for (int32_t i = 0; i < kHistory; ++i) parts[i] = parts[len + i];
  }
}

template <bool kAllPole>
void RunPartsFilter(int32_t* first, int32_t count, int32_t step, const int32_t* a, int32_t order) {
  if (order <= 0 || count <= 0) return;
  if (order > kMaxOrderLong) order = kMaxOrderLong;
  CoefParts c[kMaxOrderLong + 1];
  for (int32_t j = 1; j <= order; ++j) c[j] = SplitCoef(a[j]);
  switch (order) {
    case 1: return PartsFilter<kAllPole, 1>(first, count, step, c);
    case 2: return PartsFilter<kAllPole, 2>(first, count, step, c);
    case 3: return PartsFilter<kAllPole, 3>(first, count, step, c);
    case 4: return PartsFilter<kAllPole, 4>(first, count, step, c);
    case 5: return PartsFilter<kAllPole, 5>(first, count, step, c);
    case 6: return PartsFilter<kAllPole, 6>(first, count, step, c);
    case 7: return PartsFilter<kAllPole, 7>(first, count, step, c);
    case 8: return PartsFilter<kAllPole, 8>(first, count, step, c);
    case 9: return PartsFilter<kAllPole, 9>(first, count, step, c);
    case 10: return PartsFilter<kAllPole, 10>(first, count, step, c);
    case 11: return PartsFilter<kAllPole, 11>(first, count, step, c);
    default: return PartsFilter<kAllPole, 12>(first, count, step, c);
  }
}

// The filters of one window: window lines at `window` (1024 or 128),
// swbOffsets of that window length, the first filter's top band numBands.
template <bool IsSynthesis>
void FilterWindow(int32_t* window, const TnsFilterData* filters, int32_t nFilt, int32_t coefRes,
                  const uint16_t* swbOffsets, int32_t numBands, int32_t lim, int32_t maxOrder) {
  int32_t top = numBands;
  for (int32_t f = 0; f < nFilt; ++f) {
    const TnsFilterData& filter = filters[f];
    const int32_t bottom = top - filter.length > 0 ? top - filter.length : 0;
    const int32_t order = filter.order < maxOrder ? filter.order : maxOrder;
    const int32_t hiBand = top < lim ? top : lim;
    const int32_t loBand = bottom < lim ? bottom : lim;
    top = bottom;
    if (order == 0) continue;
    const int32_t start = swbOffsets[loBand], end = swbOffsets[hiBand];
    if (end <= start) continue;
    int32_t a[kMaxOrderLong + 1];
    DirectForm(filter, coefRes, order, a);
    const int32_t count = end - start;
    int32_t* first = filter.direction ? window + end - 1 : window + start;
    const int32_t step = filter.direction ? -1 : 1;
    if (IsSynthesis) {
      TnsAllPole(first, count, step, a, order);
    } else {
      TnsAllZero(first, count, step, a, order);
    }
  }
}

template <bool IsSynthesis>
void RunTns(int32_t samplingIndex, const IcsRecord* ics, int32_t* spectrum, int32_t channel) {
  const int32_t ch = channel & 1;
  if (ics->windowSequence == EIGHT_SHORT_SEQUENCE) {
    const int32_t numBands = NumSwbShort[samplingIndex];
    int32_t lim = TnsMaxBandsShort[samplingIndex] < ics->maxSfb ? TnsMaxBandsShort[samplingIndex] : ics->maxSfb;
    if (lim > numBands) lim = numBands;
    for (int32_t w = 0; w < 8; ++w) {
      if (ics->nFilt[ch][w] == 0) continue;
      FilterWindow<IsSynthesis>(spectrum + 128 * w, &ics->tnsFilter[ch][w], 1, ics->coefRes[ch][w],
                                SwbOffsetShort[samplingIndex], numBands, lim, kMaxOrderShort);
    }
  } else {
    const int32_t numBands = NumSwbLong[samplingIndex];
    int32_t lim = TnsMaxBandsLong[samplingIndex] < ics->maxSfb ? TnsMaxBandsLong[samplingIndex] : ics->maxSfb;
    if (lim > numBands) lim = numBands;
    const int32_t nFilt = ics->nFilt[ch][0] < 3 ? ics->nFilt[ch][0] : 3;
    FilterWindow<IsSynthesis>(spectrum, ics->tnsFilter[ch], nFilt, ics->coefRes[ch][0],
                              SwbOffsetLong[samplingIndex], numBands, lim, kMaxOrderLong);
  }
}

}  // namespace

void TnsAllPolePlain(int32_t* first, int32_t count, int32_t step, const int32_t* a, int32_t order) {
  if (step < 0) {
    Synthesis<-1>(first, count, a, order);
  } else {
    Synthesis<1>(first, count, a, order);
  }
}

void TnsAllZeroPlain(int32_t* first, int32_t count, int32_t step, const int32_t* a, int32_t order) {
  if (step < 0) {
    Analysis<-1>(first, count, a, order);
  } else {
    Analysis<1>(first, count, a, order);
  }
}

void TnsAllPole(int32_t* first, int32_t count, int32_t step, const int32_t* a, int32_t order) {
  RunPartsFilter<true>(first, count, step < 0 ? -1 : 1, a, order);
}

void TnsAllZero(int32_t* first, int32_t count, int32_t step, const int32_t* a, int32_t order) {
  RunPartsFilter<false>(first, count, step < 0 ? -1 : 1, a, order);
}

void TnsFilter(int32_t samplingIndex, const IcsRecord* ics, int32_t* spectrum, int32_t channel) {
  RunTns<true>(samplingIndex, ics, spectrum, channel);
}

void TnsAnalysisFilter(int32_t samplingIndex, const IcsRecord* ics, int32_t* spectrum,
                                   int32_t channel) {
  if (ics->windowSequence == EIGHT_SHORT_SEQUENCE) return;
  RunTns<false>(samplingIndex, ics, spectrum, channel);
}

}  // namespace kvaac
