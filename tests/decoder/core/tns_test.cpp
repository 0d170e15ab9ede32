// Temporal noise shaping: coefficient tables, band ranges and order limits
// from tables of cases, the coefficient index decoding, analysis followed by
// synthesis as an exact identity, and random filters against a
// double-precision model (reflection coefficients from the sine formula,
// step-up recursion, direct-form filtering).
#include "syntax_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "base_layer.h"

using namespace kvaac;

namespace {

constexpr int kSf44 = 4;  // 44100 Hz: 49 long bands, 14 short bands, TNS up to 42 / 14
constexpr int kOff44Long[50] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
                                96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
                                480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
constexpr int kOff44Short[15] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};

struct FilterParams {
  int length, order, direction, compress;
  std::vector<int> indices;  // signed coefficient indices, order of them
};

// Stores a filter into a channel's tns slot as the bitstream parser would
// (indices as two's complement in 3 + coefRes - compress bits).
void SetFilter(IcsRecord* ics, int ch, int slot, int coefRes, const FilterParams& f) {
  TnsFilterData& d = ics->tnsFilter[ch][slot];
  d.length = (uint8_t)f.length;
  d.order = (uint8_t)f.order;
  d.direction = (uint8_t)f.direction;
  d.coefCompress = (uint8_t)f.compress;
  const int bits = 3 + coefRes - f.compress;
  for (size_t i = 0; i < f.indices.size(); ++i) d.coef[i] = (uint8_t)(f.indices[i] & ((1 << bits) - 1));
}

IcsRecord LongRecord(int maxSfb, int coefRes, const std::vector<FilterParams>& filters, int ch = 0) {
  IcsRecord ics{};
  ics.windowSequence = ONLY_LONG_SEQUENCE;
  ics.maxSfb = (uint8_t)maxSfb;
  ics.tnsDataPresent[ch] = 1;
  ics.nFilt[ch][0] = (uint8_t)filters.size();
  ics.coefRes[ch][0] = (uint8_t)coefRes;
  for (size_t f = 0; f < filters.size(); ++f) SetFilter(&ics, ch, (int)f, coefRes, filters[f]);
  return ics;
}

// Double model -----------------------------------------------------------

double Reflection(int resolution, int index) {
  const double half = 1 << (resolution - 1);
  const double q = (index >= 0 ? half - 0.5 : half + 0.5) / (std::numbers::pi / 2);
  return std::sin(index / q);
}

// Direct-form coefficients of the step-up recursion, and alongside a bound
// (in Q24 units) on how far the decoder's fixed-point coefficients can be
// from them: table entries are within 2 units of sin(), a[0] within 1, and
// every MulShr24 truncates by less than 3 units.
struct DirectForm {
  std::vector<double> a, bound;
};

DirectForm StepUp(const std::vector<double>& k) {
  DirectForm d{{1.0}, {1.0}};
  for (size_t m = 1; m <= k.size(); ++m) {
    DirectForm e = d;
    e.a.push_back(0.0);
    e.bound.push_back(0.0);
    for (size_t j = 1; j <= m; ++j) {
      e.a[j] += k[m - 1] * d.a[m - j];
      e.bound[j] += std::fabs(k[m - 1]) * d.bound[m - j] + 2.0 * std::fabs(d.a[m - j]) + 3.0;
    }
    d = e;
  }
  return d;
}

// Filters x[start..end) of a window in double, in running order, and sets the
// bound on the decoder's deviation from it there: per line the products' truncation
// (3 units each) and the coefficient deviations times the signal, carried
// through the all-pole filter by the sum of its impulse response magnitudes.
void ModelFilter(std::vector<double>* x, std::vector<double>* tolerance, int start, int end, int direction,
                 const DirectForm& d, bool synthesis) {
  const std::vector<double>& a = d.a;
  const int n = end - start, order = (int)a.size() - 1;
  std::vector<double> in(n), out(n), h(n);
  for (int i = 0; i < n; ++i) in[i] = (*x)[direction ? end - 1 - i : start + i];
  double peak = 0, coefDeviation = 0, gain = 0;
  for (int i = 0; i < n; ++i) {
    double acc = in[i], hi = i == 0 ? 1.0 : 0.0;
    for (int j = 1; j <= order && j <= i; ++j) {
      acc += synthesis ? -a[j] * out[i - j] : a[j] * in[i - j];
      hi -= a[j] * h[i - j];
    }
    out[i] = acc;
    h[i] = hi;
    gain += std::fabs(hi);
    peak = std::max(peak, std::fabs(synthesis ? out[i] : in[i]));
  }
  for (int i = 0; i < n; ++i) (*x)[direction ? end - 1 - i : start + i] = out[i];
  for (int j = 1; j <= order; ++j) coefDeviation += d.bound[j] / 16777216.0;
  const double perLine = 3.0 * order + coefDeviation * (peak + 1.0);
  for (int i = start; i < end; ++i) (*tolerance)[i] = 1.0 + (synthesis ? gain : 1.0) * perLine;
}

DirectForm ModelCoefficients(const FilterParams& f, int coefRes, int maxOrder) {
  std::vector<double> k;
  for (int i = 0; i < std::min(f.order, maxOrder); ++i) k.push_back(Reflection(3 + coefRes, f.indices[i]));
  return StepUp(k);
}

std::vector<int32_t> RandomSpectrum(std::mt19937* rng, int range) {
  std::uniform_int_distribution<int32_t> d(-range, range);
  std::vector<int32_t> s(1024);
  for (int32_t& v : s) v = d(*rng);
  return s;
}

// The double model of a spectrum: filtered values and per-line bounds
// (0 where no filter runs: those lines must stay exactly as they were).
struct Model {
  std::vector<double> y, tolerance;
  explicit Model(const std::vector<int32_t>& x) : y(x.begin(), x.end()), tolerance(x.size(), 0.0) {}
};

// Largest deviation of the decoder's result from the model relative to the
// model's bound (at most 1 when they agree), and the largest deviation.
struct Agreement { double ratio = 0, deviation = 0, bound = 0, squares = 0; };

Agreement Compare(const std::vector<int32_t>& y, const Model& m) {
  Agreement a;
  for (size_t i = 0; i < y.size(); ++i) {
    const double d = std::fabs(y[i] - m.y[i]);
    a.deviation = std::max(a.deviation, d);
    a.squares += d * d;
    a.bound = std::max(a.bound, m.tolerance[i]);
    if (m.tolerance[i] == 0) {
      a.ratio = std::max(a.ratio, d == 0 ? 0.0 : 1e9);
    } else {
      a.ratio = std::max(a.ratio, d / m.tolerance[i]);
    }
  }
  return a;
}

// Tables -------------------------------------------------------------------

TEST(TnsTables, CoefficientsAndMaxBands) {
  struct Quoted { int res, index, value; };
  const Quoted kQuoted[] = {
      {3, 1, 7279360},   {3, 2, 13116954},   {3, 3, 16356575},   {3, -1, -5738145},  {3, -4, -16522331},
      {4, 1, 3488179},   {4, 7, 16685307},   {4, -1, -3082805},  {4, -7, -16136755}, {4, -8, -16705646},
  };
  for (const Quoted& q : kQuoted) EXPECT_EQ(TnsCoefTable[q.res - 3][q.index + 8], q.value) << q.res << " " << q.index;
  for (int res = 3; res <= 4; ++res) {
    const int half = 1 << (res - 1);
    for (int i = -8; i < 8; ++i) {
      const int32_t expected =
          i >= -half && i < half ? (int32_t)std::trunc(16777215.0 * Reflection(res, i)) : 0;
      EXPECT_EQ(TnsCoefTable[res - 3][i + 8], expected) << res << " " << i;
    }
  }
  const int kLong[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
  const int kShort[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};
  for (int sf = 0; sf < 12; ++sf) {
    EXPECT_EQ(TnsMaxBandsLong[sf], kLong[sf]);
    EXPECT_EQ(TnsMaxBandsShort[sf], kShort[sf]);
    EXPECT_LE(TnsMaxBandsLong[sf], NumSwbLong[sf]);
    EXPECT_LE(TnsMaxBandsShort[sf], NumSwbShort[sf]);
  }
}

// Ranges and limits -----------------------------------------------------------

// A moderate filter (stable, modest gain) for range tests.
FilterParams Moderate(int length, int order, int direction) {
  FilterParams f{length, order, direction, 0, {}};
  const int pattern[6] = {3, -2, 1, -1, 2, 0};
  for (int i = 0; i < order; ++i) f.indices.push_back(pattern[i % 6]);
  return f;
}

TEST(TnsFilter, LongWindowRanges) {
  // 44.1 kHz: top = 49 bands, TNS limited to min(42, max_sfb); the line
  // ranges below are band offsets of the standard's table.
  for (int b = 0; b < 50; ++b) ASSERT_EQ(SwbOffsetLong[kSf44][b], kOff44Long[b]);
  struct Range { int start, end; };
  struct Case {
    const char* name;
    int maxSfb;
    std::vector<FilterParams> filters;
    std::vector<Range> ranges;  // per filter, lines; empty range: not filtered
  };
  const Case kCases[] = {
      {"length above top gives bottom 0", 49, {Moderate(63, 4, 0)}, {{0, 736}}},
      {"max_sfb below bottom: nothing", 30, {Moderate(5, 4, 0)}, {{0, 0}}},
      {"top clipped at the TNS limit", 45, {Moderate(10, 3, 1)}, {{640, 736}}},
      {"max_sfb limits", 35, {Moderate(30, 2, 0)}, {{120, 512}}},
      {"two filters chain down", 49, {Moderate(9, 2, 0), Moderate(20, 5, 1)}, {{672, 736}, {132, 672}}},
      {"order 0 still moves top", 49, {Moderate(10, 0, 0), Moderate(9, 3, 0)}, {{0, 0}, {352, 640}}},
      {"three filters, last one below 0", 49,
       {Moderate(20, 1, 0), Moderate(20, 6, 1), Moderate(20, 2, 0)}, {{320, 736}, {36, 320}, {0, 36}}},
      {"length 0 is empty", 49, {Moderate(0, 3, 0)}, {{0, 0}}},
  };
  std::mt19937 rng(11);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const IcsRecord ics = LongRecord(c.maxSfb, 1, c.filters);
    const std::vector<int32_t> x = RandomSpectrum(&rng, 1 << 20);
    Model model(x);
    for (size_t f = 0; f < c.filters.size(); ++f) {
      if (c.ranges[f].end > c.ranges[f].start) {
        ModelFilter(&model.y, &model.tolerance, c.ranges[f].start, c.ranges[f].end, c.filters[f].direction,
                    ModelCoefficients(c.filters[f], 1, 12), true);
      }
    }
    std::vector<int32_t> y = x;
    TnsFilter(kSf44, &ics, y.data(), 0);
    const Agreement a = Compare(y, model);
    EXPECT_LE(a.ratio, 1.0) << "deviation " << a.deviation << " bound " << a.bound;
    // Every non-empty range has changed lines (the filter did run there).
    for (const Range& r : c.ranges) {
      if (r.end <= r.start) continue;
      int changed = 0;
      for (int k = r.start; k < r.end; ++k) changed += y[k] != x[k];
      EXPECT_GT(changed, (r.end - r.start) / 2);
    }
  }
}

TEST(TnsFilter, ShortWindowRanges) {
  // Window w filters lines 128 w + start .. 128 w + end - 1; top = 14 bands,
  // limit min(14, max_sfb).
  for (int b = 0; b < 15; ++b) ASSERT_EQ(SwbOffsetShort[kSf44][b], kOff44Short[b]);
  struct Case { int window, maxSfb, length, order, direction, start, end; };
  const Case kCases[] = {
      {3, 12, 5, 3, 0, 56, 96}, {0, 14, 15, 7, 1, 0, 128}, {7, 14, 1, 2, 0, 112, 128},
      {5, 8, 4, 2, 1, 0, 0},    {2, 10, 8, 4, 0, 28, 68},
  };
  std::mt19937 rng(12);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.window);
    IcsRecord ics{};
    ics.windowSequence = EIGHT_SHORT_SEQUENCE;
    ics.maxSfb = (uint8_t)c.maxSfb;
    ics.nFilt[1][c.window] = 1;
    ics.coefRes[1][c.window] = 1;
    const FilterParams f = Moderate(c.length, c.order, c.direction);
    SetFilter(&ics, 1, c.window, 1, f);
    // A filter in another window's slot with n_filt 0 must not run.
    SetFilter(&ics, 1, (c.window + 1) & 7, 1, Moderate(14, 3, 0));
    const std::vector<int32_t> x = RandomSpectrum(&rng, 1 << 20);
    Model model(x);
    const int base = 128 * c.window;
    if (c.end > c.start) {
      ModelFilter(&model.y, &model.tolerance, base + c.start, base + c.end, c.direction, ModelCoefficients(f, 1, 7),
                  true);
    }
    std::vector<int32_t> y = x;
    TnsFilter(kSf44, &ics, y.data(), 1);
    const Agreement a = Compare(y, model);
    EXPECT_LE(a.ratio, 1.0) << "deviation " << a.deviation << " bound " << a.bound;
  }
}

TEST(TnsFilter, OrderLimits) {
  // Long windows use the first 12 coefficients of a longer filter, short
  // windows the first 7.
  std::mt19937 rng(13);
  FilterParams f20 = Moderate(40, 20, 0);
  for (int i = 12; i < 20; ++i) f20.indices[i] = 7 - (i & 7) * 2;  // non-zero tail
  FilterParams f12 = f20;
  f12.order = 12;
  f12.indices.resize(12);
  const std::vector<int32_t> x = RandomSpectrum(&rng, 1 << 20);
  std::vector<int32_t> a = x, b = x;
  IcsRecord ics20 = LongRecord(49, 1, {f20}), ics12 = LongRecord(49, 1, {f12});
  TnsFilter(kSf44, &ics20, a.data(), 0);
  TnsFilter(kSf44, &ics12, b.data(), 0);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, x);

  IcsRecord s9{}, s7{};
  for (IcsRecord* ics : {&s9, &s7}) {
    ics->windowSequence = EIGHT_SHORT_SEQUENCE;
    ics->maxSfb = 14;
    ics->nFilt[0][4] = 1;
    ics->coefRes[0][4] = 1;
  }
  FilterParams g = Moderate(14, 9, 1);
  g.indices[7] = 5;
  g.indices[8] = -6;
  SetFilter(&s9, 0, 4, 1, g);
  g.order = 7;
  SetFilter(&s7, 0, 4, 1, g);
  a = x;
  b = x;
  TnsFilter(kSf44, &s9, a.data(), 0);
  TnsFilter(kSf44, &s7, b.data(), 0);
  EXPECT_EQ(a, b);
}

TEST(TnsFilter, ZeroCoefficientsLeaveTheSpectrum) {
  std::mt19937 rng(14);
  const std::vector<int32_t> x = RandomSpectrum(&rng, INT32_MAX);
  for (int res = 0; res < 2; ++res) {
    FilterParams f{49, 12, 0, 0, std::vector<int>(12, 0)};
    IcsRecord ics = LongRecord(49, res, {f, f, f});
    std::vector<int32_t> y = x;
    TnsFilter(kSf44, &ics, y.data(), 0);
    EXPECT_EQ(y, x);
    TnsAnalysisFilter(kSf44, &ics, y.data(), 0);
    EXPECT_EQ(y, x);
  }
}

TEST(TnsFilter, CoefficientIndexDecoding) {
  // A first-order filter on a unit impulse of 2^24 at the first line: the next
  // line becomes -a[1], with a[1] = MulShr24(k, 0xFFFFFF) from the table entry
  // of the raw value read as a (3 + coef_res - coef_compress)-bit signed index.
  struct Case { int coefRes, compress, raw; int32_t k; };
  const Case kCases[] = {
      {1, 0, 8, -16705646},  {1, 0, 7, 16685307},   {1, 0, 15, -3082805}, {1, 0, 1, 3488179},
      {1, 1, 4, -11302736},  {1, 1, 3, 9861399},    {1, 1, 7, -3082805},  {0, 0, 4, -16522331},
      {0, 0, 3, 16356575},   {0, 0, 7, -5738145},   {0, 1, 2, -10784185}, {0, 1, 1, 7279360},
      {0, 1, 3, -5738145},   {1, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.coefRes << " " << c.compress << " " << c.raw);
    IcsRecord ics = LongRecord(49, c.coefRes, {FilterParams{49, 1, 0, c.compress, {0}}});
    ics.tnsFilter[0][0].coef[0] = (uint8_t)c.raw;
    std::vector<int32_t> y(1024, 0);
    y[0] = 1 << 24;
    TnsFilter(kSf44, &ics, y.data(), 0);
    const int32_t a1 = kvaac::MulShr24(c.k, 0xFFFFFF);
    EXPECT_EQ(y[0], 1 << 24);
    EXPECT_EQ(y[1], -a1);
    EXPECT_EQ(y[2], -kvaac::MulShr24(a1, -a1));
  }
}

TEST(TnsFilter, AnalysisOnShortWindowsDoesNothing) {
  IcsRecord ics{};
  ics.windowSequence = EIGHT_SHORT_SEQUENCE;
  ics.maxSfb = 14;
  for (int w = 0; w < 8; ++w) {
    ics.nFilt[0][w] = 1;
    ics.coefRes[0][w] = 1;
    SetFilter(&ics, 0, w, 1, Moderate(14, 7, w & 1));
  }
  std::mt19937 rng(15);
  const std::vector<int32_t> x = RandomSpectrum(&rng, 1 << 20);
  std::vector<int32_t> y = x;
  TnsAnalysisFilter(kSf44, &ics, y.data(), 0);
  EXPECT_EQ(y, x);
}

// Random sweeps ----------------------------------------------------------------

// Random long-window filters over all sampling rates (any indices, orders up
// to 31, one to three filters), with the ranges worked out independently.
struct RandomLong {
  IcsRecord ics;
  std::vector<FilterParams> filters;
  int coefRes, sf;
};

RandomLong MakeRandomLong(std::mt19937* rng, int maxIndexMagnitude, int maxOrder) {
  RandomLong r;
  r.sf = (int)((*rng)() % 12);
  r.coefRes = (int)((*rng)() & 1);
  const int n = 1 + (int)((*rng)() % 3);
  for (int f = 0; f < n; ++f) {
    FilterParams s;
    s.length = (int)((*rng)() % 64);
    s.order = (int)((*rng)() % (maxOrder + 1));
    s.direction = (int)((*rng)() & 1);
    s.compress = (int)((*rng)() & 1);
    const int bits = 3 + r.coefRes - s.compress;
    const int lo = std::max(-(1 << (bits - 1)), -maxIndexMagnitude);
    const int hi = std::min((1 << (bits - 1)) - 1, maxIndexMagnitude);
    for (int i = 0; i < s.order; ++i) s.indices.push_back(lo + (int)((*rng)() % (hi - lo + 1)));
    r.filters.push_back(s);
  }
  r.ics = LongRecord((int)((*rng)() % (NumSwbLong[r.sf] + 1)), r.coefRes, r.filters);
  return r;
}

// The double model of a random long-window set of filters.
Model ModelLong(const RandomLong& r, const std::vector<int32_t>& x, bool synthesis) {
  Model m(x);
  const int numBands = NumSwbLong[r.sf];
  const int lim = std::min((int)TnsMaxBandsLong[r.sf], (int)r.ics.maxSfb);
  int top = numBands;
  for (const FilterParams& f : r.filters) {
    const int bottom = std::max(top - f.length, 0);
    const int start = SwbOffsetLong[r.sf][std::min(bottom, lim)], end = SwbOffsetLong[r.sf][std::min(top, lim)];
    top = bottom;
    if (f.order == 0 || end <= start) continue;
    ModelFilter(&m.y, &m.tolerance, start, end, f.direction, ModelCoefficients(f, r.coefRes, 12), synthesis);
  }
  return m;
}

TEST(TnsFilter, AnalysisThenSynthesisIsExact) {
  std::mt19937 rng(16);
  for (int rep = 0; rep < 3000; ++rep) {
    const RandomLong r = MakeRandomLong(&rng, 8, 31);
    const std::vector<int32_t> x = RandomSpectrum(&rng, 1 << 22);
    std::vector<int32_t> y = x;
    TnsAnalysisFilter(r.sf, &r.ics, y.data(), 0);
    TnsFilter(r.sf, &r.ics, y.data(), 0);
    ASSERT_EQ(y, x) << rep;
  }
}

TEST(TnsFilter, AgreesWithDoubleModel) {
  // Any reflection coefficients: every line stays within the bound of the
  // decoder's truncations (cases whose signal would leave the 32-bit range
  // are skipped). With moderate coefficients (|k| below about 0.45) the
  // typical deviation is a few units: each product truncates toward zero by
  // less than 3, over up to 12 taps, and the all-pole filter carries the
  // truncations on (its worst cases reach some 150 units).
  std::mt19937 rng(17);
  for (int maxIndex : {1, 8}) {
    SCOPED_TRACE(maxIndex);
    double worstSynthesis = 0, worstAnalysis = 0, squaresSynthesis = 0, squaresAnalysis = 0;
    int64_t lines = 0;
    int checked = 0;
    for (int rep = 0; rep < 3000; ++rep) {
      const RandomLong r = MakeRandomLong(&rng, maxIndex, 20);
      const std::vector<int32_t> x = RandomSpectrum(&rng, 1 << 20);
      const Model ms = ModelLong(r, x, true), ma = ModelLong(r, x, false);
      bool inRange = true;
      for (double v : ms.y) inRange &= std::fabs(v) < 1e9;
      if (!inRange) continue;
      std::vector<int32_t> ys = x, ya = x;
      TnsFilter(r.sf, &r.ics, ys.data(), 0);
      TnsAnalysisFilter(r.sf, &r.ics, ya.data(), 0);
      const Agreement as = Compare(ys, ms), aa = Compare(ya, ma);
      ASSERT_LE(as.ratio, 1.0) << rep << " deviation " << as.deviation << " bound " << as.bound;
      ASSERT_LE(aa.ratio, 1.0) << rep << " deviation " << aa.deviation << " bound " << aa.bound;
      worstSynthesis = std::max(worstSynthesis, as.deviation);
      worstAnalysis = std::max(worstAnalysis, aa.deviation);
      squaresSynthesis += as.squares;
      squaresAnalysis += aa.squares;
      lines += 1024;
      ++checked;
    }
    EXPECT_GT(checked, 2000);
    const double rmsSynthesis = std::sqrt(squaresSynthesis / lines), rmsAnalysis = std::sqrt(squaresAnalysis / lines);
    if (maxIndex == 1) {
      EXPECT_LE(rmsSynthesis, 8.0);
      EXPECT_LE(rmsAnalysis, 4.0);
      EXPECT_LE(worstAnalysis, 36.0);  // below 3 per tap
    }
    RecordProperty("max_index_" + std::to_string(maxIndex),
                   "synthesis max " + std::to_string(worstSynthesis) + " rms " + std::to_string(rmsSynthesis) +
                       ", analysis max " + std::to_string(worstAnalysis) + " rms " + std::to_string(rmsAnalysis));
  }
}

// The filter kernels by parts against the plain ones, bit for bit, on copies
// of the same lines: realistic spectra and filters, full-range words
// (INT32_MIN included) for both, every order 0..12, odd counts and both
// directions, with guard words around the range that must stay untouched.
TEST(TnsKernels, PartsFormsMatchThePlainOnes) {
  std::mt19937 rng(18);
  constexpr int kGuard = 16;
  constexpr int32_t kGuardWord = 0x5A5A5A5A;
  auto word = [&](int kind) -> int32_t {
    switch (kind) {
      case 0: return (int32_t)rng();                                          // any word
      case 1: return (int32_t)(rng() % 5 == 0 ? 0x80000000u : rng() % 3);      // edges
      default: return (int32_t)(rng() % (1u << 24)) - (1 << 23);               // moderate
    }
  };
  for (int rep = 0; rep < 20000; ++rep) {
    const int order = rep % 13;
    const int count = rep % 7 == 0 ? (int)(rng() % 16) : 1 + (int)(rng() % 1024);
    const int step = (rep / 13) % 2 ? -1 : 1;
    int32_t a[13] = {0xFFFFFF};
    std::vector<int32_t> lines;
    if (rep % 3 == 0) {
      // A realistic filter and spectrum: the direct form of transmitted
      // coefficient indices (4-bit resolution), lines of a random spectrum.
      FilterParams f{0, order, 0, 0, {}};
      for (int i = 0; i < order; ++i) f.indices.push_back((int)(rng() % 16) - 8);
      const DirectForm d = ModelCoefficients(f, 1, 12);
      for (int j = 1; j <= order; ++j) a[j] = (int32_t)std::lround(d.a[j] * (1 << 24));
      lines = RandomSpectrum(&rng, 1 << (10 + rng() % 12));
      lines.resize(count);
    } else {
      const int kind = rep % 3 == 1 ? 0 : (int)(rng() % 3);
      for (int j = 1; j <= order; ++j) a[j] = word(kind);
      for (int i = 0; i < count; ++i) lines.push_back(word((int)(rng() % 3)));
    }
    for (int allPole = 0; allPole < 2; ++allPole) {
      std::vector<int32_t> want(count + 2 * kGuard, kGuardWord);
      std::copy(lines.begin(), lines.end(), want.begin() + kGuard);
      std::vector<int32_t> got = want;
      int32_t* wantFirst = want.data() + kGuard + (step < 0 ? count - 1 : 0);
      int32_t* gotFirst = got.data() + kGuard + (step < 0 ? count - 1 : 0);
      if (allPole) {
        TnsAllPolePlain(wantFirst, count, step, a, order);
        TnsAllPole(gotFirst, count, step, a, order);
      } else {
        TnsAllZeroPlain(wantFirst, count, step, a, order);
        TnsAllZero(gotFirst, count, step, a, order);
      }
      ASSERT_EQ(got, want) << "rep " << rep << " order " << order << " count " << count << " step " << step
                           << (allPole ? " all-pole" : " all-zero");
      for (int i = 0; i < kGuard; ++i) ASSERT_EQ(got[i], kGuardWord);
      for (int i = 0; i < kGuard; ++i) ASSERT_EQ(got[kGuard + count + i], kGuardWord);
    }
  }
}

}  // namespace
