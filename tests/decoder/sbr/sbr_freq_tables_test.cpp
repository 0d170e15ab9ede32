// SBR frequency band tables: constants, master tables of listed header
// settings, failures, and a sweep over every header combination checked
// for consistency and against a double-precision model of the standard's
// band-table procedures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sbr_layer.h"

using namespace kvaac;

namespace {

// The position in this array is the rate index used throughout: kOffsetRow, the Header cases and
// the library's Sbr* tables are all addressed with it, so the order must match theirs. Index 4 is
// 44100 Hz, for example.
constexpr int kRates[9] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000};

// Rounds halves upward, towards plus infinity, so 2.5 gives 3. std::nearbyint in its default mode
// would give 2 and shift band counts that land exactly on a half.
int Nint(double x) { return (int)std::floor(x + 0.5); }

// ---------------------------------------------------------------------------
// Double-precision model: k0/k2 from the rate formulas and the standard's
// offsets, master tables by the floating-point procedure.

constexpr int kOffsetRow[9] = {5, 5, 4, 4, 4, 3, 2, 1, 0};
// The column is bs_start_freq and the row comes from kOffsetRow. The entries are signed distances
// from the rate's rounded start minimum.
constexpr int kOffsets[6][16] = {
    {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7},
    {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13},
    {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
    {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
    {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20},
    {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24},
};

// Picks one of three values by rate class. The limits belong to the upper class: 32000 Hz already
// takes the middle value and 64000 Hz the high one.
int RateFreq(int fs, int low, int mid, int high) { return fs < 32000 ? low : (fs < 64000 ? mid : high); }

// At 44100 Hz with startFreq 5, 128 * 4000 / 44100 = 11.6 rounds to 12, and row 4 adds 2, which
// gives k0 = 14.
int RefK0(int rate, int startFreq) {
  const int fs = kRates[rate];
  return Nint(128.0 * RateFreq(fs, 3000, 4000, 5000) / fs) + kOffsets[kOffsetRow[rate]][startFreq];
}

// Only settings 14 and 15 depend on k0; below that the argument is ignored, which lets the
// constants test pass 0. At 44100 Hz the minimum is 128 * 8000 / 44100 = 23.2, so 23, and stopFreq
// 9 adds the nine narrowest steps to reach 47.
int RefK2(int rate, int stopFreq, int k0) {
  if (stopFreq == 14) return std::min(64, 2 * k0);
  if (stopFreq == 15) return std::min(64, 3 * k0);
  const int fs = kRates[rate];
  const int stopMin = Nint(128.0 * RateFreq(fs, 6000, 8000, 10000) / fs);
  std::vector<int> dk;
  // The thirteen steps are differences of rounded edges on a geometric scale from stopMin to 64.
  // Because the roundings cancel in the sum, the steps add up to exactly 64 - stopMin and stopFreq
  // 13 always lands on 64.
  for (int i = 0; i < 13; ++i) {
    dk.push_back(Nint(stopMin * std::pow(64.0 / stopMin, (i + 1) / 13.0)) -
                 Nint(stopMin * std::pow(64.0 / stopMin, i / 13.0)));
  }
  // Sorting must come before summing: each stopFreq takes a prefix of the steps, so the narrow
  // ones are used up first.
  std::sort(dk.begin(), dk.end());
  int k2 = stopMin;
  for (int i = 0; i < stopFreq; ++i) k2 += dk[i];
  return std::min(64, k2);
}

// Widest k2 - k0 a rate accepts, in subbands. 44100 Hz is the only rate in kRates that falls in
// the 35 class; 48000 Hz and above get 32, 32000 Hz and below get 48.
int RangeLimit(int fs) { return fs >= 48000 ? 32 : (fs > 32000 ? 35 : 48); }

// Band widths round(a * (b/a)^((k+1)/n)) - round(a * (b/a)^(k/n)), ascending.
std::vector<int> RefLogWidths(int a, int b, int n) {
  // The differences of rounded edges sum to exactly b - a. Some are zero when n exceeds the
  // subbands available. For 14 to 28 in 10 bands the sorted widths are six 1s and four 2s, giving
  // the edges 14 15 16 17 18 19 20 22 24 26 28.
  std::vector<int> w;
  for (int k = 0; k < n; ++k) {
    w.push_back(Nint(a * std::pow((double)b / a, (k + 1.0) / n)) - Nint(a * std::pow((double)b / a, (double)k / n)));
  }
  std::sort(w.begin(), w.end());
  return w;
}

// Master edges f_master[0..N_master]; empty for a table without bands.
std::vector<int> RefMaster(int k0, int k2, int freqScale, bool alter) {
  std::vector<int> f;
  if (k2 - k0 < 1) return f;
  if (freqScale == 0) {
    // Linear spacing: the band count is forced to be even, so the nominal widths rarely fill the
    // range exactly and diff holds what is missing or in excess. For d = 5 with alter, Nint(1.25)
    // = 1 gives two bands of 2 and diff = 1.
    const int d = k2 - k0, dk = alter ? 2 : 1;
    const int n = alter ? 2 * Nint(d / 4.0) : 2 * (d / 2);
    if (n == 0) return f;
    std::vector<int> w(n, dk);
    int diff = k2 - (k0 + n * dk);
    const int incr = diff < 0 ? 1 : -1;
    // A shortfall widens bands from the top down, an excess narrows them from the bottom up, so
    // the widths stay ascending. With d = 5, widths 2 2 become 2 3; with d = 6 and alter, 2 2 2 2
    // has diff = -2 and becomes 1 1 2 2.
    for (int k = diff < 0 ? 0 : n - 1; diff != 0; k += incr, diff += incr) w[k] -= incr;
    f.push_back(k0);
    for (int x : w) f.push_back(f.back() + x);
    return f;
  }
  const int bands = freqScale == 1 ? 12 : (freqScale == 2 ? 10 : 8);
  // Above this ratio the range is split, and the lower region is then exactly one octave, k0 to 2
  // * k0. For 14 to 47 the ratio is 3.36, so k1 = 28.
  const bool two = (double)k2 / k0 > 2.2449;
  const int k1 = two ? 2 * k0 : k2;
  // Halving before rounding and doubling after keeps the count even. A range too narrow for one
  // pair of bands gives 0 and an empty table.
  const int n0 = 2 * Nint(bands * std::log2((double)k1 / k0) / 2);
  if (n0 == 0) return f;
  const std::vector<int> w0 = RefLogWidths(k0, k1, n0);
  f.push_back(k0);
  for (int x : w0) f.push_back(f.back() + x);
  if (!two) return f;
  // The 1.3 warp thins out the upper region only. For 28 to 47 at 10 bands per octave, 7.47 / 2.6
  // rounds to 3 and gives 6 bands; without the warp 7.47 / 2 rounds to 4 and gives 8. The split
  // ratio keeps n1 at 2 or more, so w1[0] exists.
  const int n1 = 2 * Nint(bands * std::log2((double)k2 / k1) / (2 * (alter ? 1.3 : 1.0)));
  std::vector<int> w1 = RefLogWidths(k1, k2, n1);
  // Bands should not get narrower across k1, so width moves from the widest upper band to the
  // narrowest, at most half their difference. For k0 5, k2 35 and 22 upper bands, the widths start
  // with two 0s and end in 2 while the lower region's widest is 1. One subband moves, leaving a
  // single 0, hence the edges 10 10 11 in the listed case.
  if (w1[0] < w0.back()) {
    const int change = std::min(w0.back() - w1[0], (w1.back() - w1[0]) / 2);
    w1.front() += change;
    w1.back() -= change;
    // Changing the first and last width can break the ascending order, so the widths are sorted
    // again before they are accumulated into edges.
    std::sort(w1.begin(), w1.end());
  }
  for (int x : w1) f.push_back(f.back() + x);
  return f;
}

// N_Q = NINT(bs_noise_bands * log2(k2/kx)), 1..5.
int RefNoiseBands(int noiseBands, int k2, int kx) {
  // A setting of 0 means one band. For two bands per octave from 14 to 47, 2 * 1.75 = 3.49 rounds
  // to 3; for three bands from 5 to 35, 8.42 rounds to 8 and is clamped to 5.
  if (noiseBands == 0) return 1;
  return std::clamp(Nint(noiseBands * std::log2((double)k2 / kx)), 1, 5);
}

// Limiter edges (absolute): f_TableLow[0..N_low] with the inner patch borders,
// sorted; neighbours less than 0.49 octave apart at `perOctave` bands per
// octave merged, patch borders kept where possible.
std::vector<int> RefLimiter(const std::vector<int>& low, const std::vector<int>& pb, double perOctave) {
  // Zero bands per octave selects a single band over the whole range.
  if (perOctave == 0 || low.size() < 2 || pb.size() < 2) return {low.front(), low.back()};
  std::vector<int> t(low);
  // The first border equals kx, which is already in the low table. The last one is not inserted
  // either, but border() still recognises it, so an edge at that position is protected.
  t.insert(t.end(), pb.begin() + 1, pb.end() - 1);
  std::sort(t.begin(), t.end());
  auto border = [&](int v) { return std::find(pb.begin(), pb.end(), v) != pb.end(); };
  size_t k = 1;
  // With low edges 14 16 18 20 24 28 33 39 47, inner borders 26 and 36 and two bands per octave,
  // 16 and 20 go as too close to their lower neighbour, 24 gives way to border 26, 28 goes, 33
  // gives way to 36 and 39 goes. What remains is 14 18 26 36 47. The index stays put after an
  // erase, since the next edge has moved into that place.
  while (k < t.size()) {
    if (std::log2((double)t[k] / t[k - 1]) * perOctave >= 0.49) {
      ++k;
    } else if (t[k] == t[k - 1] || !border(t[k])) {
      t.erase(t.begin() + k);
    } else if (border(t[k - 1])) {
      ++k;
    } else {
      t.erase(t.begin() + k - 1);
    }
  }
  return t;
}

// ---------------------------------------------------------------------------

struct Header {
  // The listed cases fill this by position, so the field order must not change. `rate` is an index
  // into kRates, not a frequency.
  int rate, start, stop, freqScale, alter, xover, noise, limiter;
};

// Everything not set here starts as zero, so expected values such as k2 = 0 mean "never stored".
// All three pending flags are set, which makes the first SbrResetTables build the master table as
// well.
SbrChannelState MakeState(const Header& h) {
  SbrChannelState s{};
  s.sampleRate = kRates[h.rate];
  s.rateIndex = (int8_t)h.rate;
  s.bs_start_freq = (uint8_t)h.start;
  s.bs_stop_freq = (uint8_t)h.stop;
  s.bs_freq_scale = (uint8_t)h.freqScale;
  s.bs_alter_scale = (uint8_t)h.alter;
  s.bs_xover_band = (uint8_t)h.xover;
  s.bs_noise_bands = (uint8_t)h.noise;
  s.bs_limiter_bands = (uint8_t)h.limiter;
  s.resetPending = s.masterResetPending = s.limiterResetPending = 1;
  return s;
}

// A table of N_master bands has N_master + 1 edges. Zero bands give an empty vector rather than a
// lone edge, matching what RefMaster returns.
std::vector<int> Master(const SbrChannelState& s) {
  std::vector<int> f;
  if (s.N_master > 0) f.assign(s.f_master, s.f_master + s.N_master + 1);
  return f;
}

// The braces hold two pointers, so this picks the iterator-range constructor and copies N_L + 1
// edges. With N_L = 0 the result is one edge, not an empty vector.
std::vector<int> TableLim(const SbrChannelState& s) { return {s.f_TableLim, s.f_TableLim + s.N_L + 1}; }

std::string Describe(const std::vector<int>& v) {
  std::string out;
  for (int x : v) {
    out += ' ';
    out += std::to_string(x);
  }
  return out;
}

// Compares the whole record, flags and header fields included, so a test that changed a field has
// to put it back before the comparison.
bool SameBytes(const SbrChannelState& a, const SbrChannelState& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------

TEST(SbrFreqConst, RateTablesFollowTheirFormulas) {
  // Ties the library's integer tables to the formulas the model uses, so that later mismatches
  // point to the procedures and not to the constants. The literals after the loop pin a few values
  // without going through the model.
  for (int r = 0; r < 9; ++r) {
    SCOPED_TRACE(kRates[r]);
    const int fs = kRates[r];
    EXPECT_EQ(SbrStartMin[r], Nint(128.0 * RateFreq(fs, 3000, 4000, 5000) / fs));
    EXPECT_EQ(SbrGoalSb[r], Nint(2.048e6 / fs));
    EXPECT_EQ(SbrStartOffsetRow[r], kOffsetRow[r]);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(SbrStartOffset[kOffsetRow[r]][i], kOffsets[kOffsetRow[r]][i]);
    for (int i = 0; i < 14; ++i) {
      // k0 can be 0 here because the settings below 14 don't use it.
      EXPECT_EQ(SbrStopChannel[r][i], RefK2(r, i, 0)) << i;
      if (i > 0) {
        EXPECT_LT(SbrStopChannel[r][i - 1], SbrStopChannel[r][i]);
      }
    }
    EXPECT_EQ(SbrStopChannel[r][13], 64);
  }
  EXPECT_EQ(SbrStartMin[4], 12);
  EXPECT_EQ(SbrGoalSb[8], 128);
  EXPECT_EQ(SbrStopChannel[4][9], 47);
}

TEST(SbrFreqConst, LogAndPowerTables) {
  // The scale is 2^29 and the table is indexed by (odd - 1) / 2. The tolerance is half a unit,
  // meaning correctly rounded entries, plus a little room for the error of the double computation.
  for (int i = 0; i < 32; ++i) EXPECT_NEAR((double)Log2OddTable[i], std::log2(2.0 * i + 1) * 536870912.0, 0.5 + 1e-6) << i;
  for (int i = 0; i < 64; ++i) EXPECT_NEAR((double)Pow2Table[i], 32768.0 * std::exp2(i / 64.0), 0.5 + 1e-9) << i;
  // The formula would give 65536 at index 64; the table holds 65535, the largest 16-bit value.
  EXPECT_EQ(Pow2Table[64], 65535);
  EXPECT_EQ(Pow2Table[65], 0);
  // The divisors are 128 / (j + 1) rounded, e.g. 128 / 3 = 42.7 gives 43 and 128 / 5 = 25.6 gives
  // 26. The limiter values are 1, 2 and 3 bands per octave times 64.
  const int divisor[5] = {128, 64, 43, 32, 26};
  const int limiter[3] = {64, 128, 192};
  const int bands[3] = {12, 10, 8};
  for (int j = 0; j < 5; ++j) EXPECT_EQ(SbrNoiseBandDivisor[j], divisor[j]);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(SbrLimiterBandsPerOctave64[j], limiter[j]);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(SbrBandsPerOctave[j], bands[j]);
}

// `k2` is the value expected in the state afterwards. It is 0 for rejected settings and for tables
// without bands, since neither stores k2 in the zeroed state.
struct MasterCase {
  const char* what;
  Header h;
  int result, k2;
  std::vector<int> edges;
};

// Every accepted case is checked twice, against edges written out by hand and against RefMaster,
// so the cases also validate the model that the sweep relies on.
TEST(SbrMasterTable, ListedSettings) {
  const MasterCase cases[] = {
      {"44100 Hz, k0 14, k2 47: two regions, k1 = 28 after 10 bands", {4, 5, 9, 2, 1, 0, 2, 2}, 0, 47,
       {14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 43, 47}},
      {"same, 12 bands per octave", {4, 5, 9, 1, 1, 0, 2, 2}, 0, 47,
       {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 28, 30, 33, 36, 39, 43, 47}},
      {"same, 8 bands per octave", {4, 5, 9, 3, 1, 0, 2, 2}, 0, 47, {14, 15, 16, 18, 20, 22, 24, 26, 28, 32, 36, 41, 47}},
      {"same, alter_scale 0: warp 1.0, 8 upper bands", {4, 5, 9, 2, 0, 0, 2, 2}, 0, 47,
       {14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 41, 44, 47}},
      {"stop 15, 3*k0 = 93 > 64", {8, 15, 15, 1, 1, 0, 2, 2}, 0, 64, {31, 33, 35, 37, 39, 41, 44, 47, 50, 53, 56, 60, 64}},
      {"stop 14, 2*k0 = 62", {8, 15, 14, 1, 1, 0, 2, 2}, 0, 62, {31, 33, 35, 37, 39, 41, 43, 46, 49, 52, 55, 58, 62}},
      {"linear, alter_scale 1, k2 - k0 = 5: widths 2, 3", {0, 0, 14, 0, 1, 0, 2, 2}, 0, 10, {5, 7, 10}},
      {"linear, alter_scale 0, k2 - k0 = 5: widths 1 1 1 2", {0, 0, 14, 0, 0, 0, 2, 2}, 0, 10, {5, 6, 7, 8, 10}},
      {"warp 1.0 with 22 upper bands (k0 5, k1 10, k2 35)", {0, 0, 8, 1, 0, 0, 3, 1}, 0, 35,
       {5, 5, 5, 5, 5, 5, 5, 5, 6, 7, 8, 9, 10, 10, 11, 12, 13, 14, 15, 16, 17, 18,
        19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 31, 33, 35}},
      {"linear, alter_scale 1 over 48 subbands: 24 bands", {8, 0, 13, 0, 1, 0, 2, 2}, 0, 64,
       {16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64}},
      {"linear, alter_scale 0 over 48 subbands: 49 edges, rejected", {8, 0, 13, 0, 0, 0, 2, 2}, -3, 0, {}},
      {"k2 = k0 (32000 Hz, k0 32, k2 32): no bands", {5, 15, 0, 1, 1, 0, 2, 2}, 0, 0, {}},
      {"k2 < k0 (64000 Hz, k0 30, k2 20): no bands", {2, 15, 0, 1, 1, 0, 2, 2}, 0, 0, {}},
      {"22050 Hz, k0 30, stop 14: one region up to 60", {7, 15, 14, 2, 1, 0, 2, 2}, 0, 60,
       {30, 32, 34, 36, 39, 42, 45, 48, 52, 56, 60}},
  };
  for (const MasterCase& c : cases) {
    SCOPED_TRACE(c.what);
    SbrChannelState s = MakeState(c.h);
    EXPECT_EQ(SbrMasterTable(&s), c.result);
    EXPECT_EQ(s.k2, c.k2);
    // On failure only the result and the untouched k2 are checked; there is no table to compare.
    if (c.result == 0) {
      EXPECT_EQ(Master(s), c.edges) << Describe(Master(s));
      EXPECT_EQ(Master(s), RefMaster(RefK0(c.h.rate, c.h.start), RefK2(c.h.rate, c.h.stop, RefK0(c.h.rate, c.h.start)),
                                     c.h.freqScale, c.h.alter));
    }
  }
}

TEST(SbrMasterTable, RangeLimitPerRate) {
  // {rate, start, stop, result}: the widest range each rate accepts and the
  // narrowest it rejects (16000 Hz cannot exceed its 48 subbands).
  const int cases[][4] = {
      {0, 2, 9, 0},  {0, 1, 9, -3},  {1, 0, 8, 0},  {1, 3, 9, -3},  {2, 2, 8, 0},  {2, 1, 8, -3},
      {3, 1, 8, 0},  {3, 4, 9, -3},  {4, 0, 8, 0},  {4, 2, 9, -3},  {5, 0, 11, 0}, {5, 1, 12, -3},
      {6, 1, 12, 0}, {6, 3, 13, -3}, {7, 1, 12, 0}, {7, 0, 12, -3}, {8, 0, 13, 0},
      {4, 12, 15, -3},  // 3*k0 capped at 64, 39 subbands at 44100 Hz
  };
  // Frequency scale 2 is used so that the 49-edge rejection of linear tables can't be the cause of
  // a -3.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << kRates[c[0]] << " start " << c[1] << " stop " << c[2]);
    SbrChannelState s = MakeState({c[0], c[1], c[2], 2, 1, 0, 2, 2});
    const SbrChannelState before = s;
    EXPECT_EQ(SbrMasterTable(&s), c[3]);
    // A rejected setting must leave the entire record alone, not just the table.
    if (c[3] != 0) {
      EXPECT_TRUE(SameBytes(s, before));
    }
    const int k0 = RefK0(c[0], c[1]), k2 = RefK2(c[0], c[2], k0);
    // Checks the listed cases themselves against the model. The comparison is strict: a range
    // exactly at the limit is accepted. At 44100 Hz, start 2 and stop 9 give 47 - 11 = 36, one
    // above 35.
    EXPECT_EQ(k2 - k0 > RangeLimit(kRates[c[0]]), c[3] != 0);
  }
}

// Covers indices on both sides of the nine valid ones. With the master flag set the master step
// fails; with it cleared the derived step does, because the state never held a master table.
TEST(SbrMasterTable, RateIndexOutsideTheTables) {
  for (int rate : {-1, 9, 11, 127}) {
    SbrChannelState s = MakeState({0, 5, 5, 2, 1, 0, 2, 2});
    s.rateIndex = (int8_t)rate;
    EXPECT_EQ(SbrMasterTable(&s), -3) << rate;
    s.masterResetPending = 0;
    EXPECT_EQ(SbrResetTables(&s), -3) << rate;  // derived tables fail first (no master)
  }
  // With a valid master table in place, the patch step still needs the rate.
  SbrChannelState s = MakeState({4, 5, 9, 2, 1, 0, 2, 2});
  // Success clears masterResetPending, so the next call skips the master step and gets past the
  // derived tables before it meets the bad index.
  ASSERT_EQ(SbrResetTables(&s), 0);
  s.rateIndex = 9;
  EXPECT_EQ(SbrResetTables(&s), -3);
  EXPECT_EQ(s.numPatches, 0);
}

TEST(SbrMasterTable, FailureKeepsThePreviousTable) {
  SbrChannelState s = MakeState({4, 5, 9, 2, 1, 0, 2, 2});
  ASSERT_EQ(SbrResetTables(&s), 0);
  EXPECT_EQ(s.masterResetPending, 0);
  const SbrChannelState good = s;
  // A start/stop pair beyond the range limit: -3, nothing changes, the flag stays.
  s.bs_start_freq = 2;
  // Start 2 lowers k0 from 14 to 11, so the range is 47 - 11 = 36 subbands and exceeds the 35
  // allowed at 44100 Hz.
  s.masterResetPending = 1;
  EXPECT_EQ(SbrResetTables(&s), -3);
  EXPECT_EQ(s.masterResetPending, 1);
  // The flag and the start value are the only fields the test changed; once they are restored, any
  // remaining difference was made by the failed call.
  s.masterResetPending = 0;
  s.bs_start_freq = 5;
  EXPECT_TRUE(SameBytes(s, good));
  // Without the master flag only the derived tables are rebuilt: a start
  // change alone then leaves the master table as it was.
  s.bs_start_freq = 0;
  EXPECT_EQ(SbrResetTables(&s), 0);
  EXPECT_EQ(Master(s), Master(good));
}

TEST(SbrDerivedTables, CrossoverAtOrAboveTheMasterBandCount) {
  // The master table has 14 bands, so crossover 3 leaves 11 high bands. The range starts at master
  // edge 3, subband 20, and ends at k2 = 45, hence M = 25.
  SbrChannelState s = MakeState({3, 9, 9, 2, 1, 3, 2, 2});
  ASSERT_EQ(SbrResetTables(&s), 0);
  SbrLimiterTable(&s);
  ASSERT_EQ(s.N_master, 14);
  EXPECT_EQ(s.N_high, 11);
  EXPECT_EQ(SbrKx(&s), 20);
  EXPECT_EQ(SbrM(&s), 25);
  // 14 is the first crossover without a band above it, and 200 lies far beyond the three bits the
  // sweep uses for this field.
  for (int x : {14, 15, 200}) {
    SbrChannelState t = s;
    t.bs_xover_band = (uint8_t)x;
    EXPECT_EQ(SbrDerivedTables(&t), -3) << x;
    EXPECT_EQ(SbrResetTables(&t), -3) << x;
    t.bs_xover_band = s.bs_xover_band;
    EXPECT_TRUE(SameBytes(t, s)) << x;  // the last good tables stay in place
  }
  SbrChannelState t = s;
  // The highest valid crossover leaves one high band, and (1 + 1) / 2 = 1 low band.
  t.bs_xover_band = 13;
  EXPECT_EQ(SbrResetTables(&t), 0);
  EXPECT_EQ(t.N_high, 1);
  EXPECT_EQ(t.N_low, 1);
}

TEST(SbrDerivedTables, NoBandsThenFailure) {
  // k2 = k0: the master table succeeds with no bands and does not store k2;
  // the derived tables then fail and leave an empty range behind.
  SbrChannelState s = MakeState({4, 5, 9, 2, 1, 0, 2, 2});
  // Fills the state with good tables first, so that the checks below can tell an emptied range
  // from one that was simply never written.
  ASSERT_EQ(SbrResetTables(&s), 0);
  SbrLimiterTable(&s);
  s.rateIndex = 5;
  s.sampleRate = 32000;
  s.bs_start_freq = 15;
  s.bs_stop_freq = 0;
  s.masterResetPending = 1;
  EXPECT_EQ(SbrMasterTable(&s), 0);
  EXPECT_EQ(s.N_master, 0);
  // This is still the k2 of the previous table.
  EXPECT_EQ(s.k2, 47);
  EXPECT_EQ(SbrDerivedTables(&s), -3);
  EXPECT_EQ(SbrResetTables(&s), -3);
  // The master step counts as done although the whole reset returned -3, so its flag is cleared.
  // Compare the range-limit failure, where the flag stays set.
  EXPECT_EQ(s.masterResetPending, 0);
  EXPECT_EQ(SbrM(&s), 0);
  EXPECT_EQ(s.numPatches, 0);
  EXPECT_EQ(TableLim(s), (std::vector<int>{0, 0}));
  // Rebuilding the limiter on the empty range must again give a single band of zero width, with
  // nothing left over from the earlier tables.
  SbrLimiterTable(&s);
  EXPECT_EQ(TableLim(s), (std::vector<int>{0, 0}));
}

// `low` holds absolute subbands, while `noise` and `lim` are relative to kx. `patches` is flat:
// source start, width, source start, width. In the first case the widths 12 + 10 + 11 make up M =
// 33.
struct DerivedCase {
  const char* what;
  Header h;
  int nHigh, nLow, nq;
  std::vector<int> low, noise, patches, lim;
};

TEST(SbrDerivedTables, ListedSettings) {
  const DerivedCase cases[] = {
      {"44100 Hz, 10 bands per octave, warp 1.3", {4, 5, 9, 2, 1, 0, 2, 2}, 16, 8, 3,
       {14, 16, 18, 20, 24, 28, 33, 39, 47}, {0, 4, 14, 33}, {2, 12, 4, 10, 2, 11}, {0, 4, 12, 22, 33}},
      {"limiter 1 band per octave: 14-18 (0.36 octave) merged", {4, 5, 9, 2, 1, 0, 2, 1}, 16, 8, 3,
       {14, 16, 18, 20, 24, 28, 33, 39, 47}, {0, 4, 14, 33}, {2, 12, 4, 10, 2, 11}, {0, 12, 22, 33}},
      {"limiter 3 bands per octave", {4, 5, 9, 2, 1, 0, 2, 3}, 16, 8, 3,
       {14, 16, 18, 20, 24, 28, 33, 39, 47}, {0, 4, 14, 33}, {2, 12, 4, 10, 2, 11}, {0, 2, 4, 12, 22, 33}},
      {"limiter 0: one band", {4, 5, 9, 2, 1, 0, 2, 0}, 16, 8, 3,
       {14, 16, 18, 20, 24, 28, 33, 39, 47}, {0, 4, 14, 33}, {2, 12, 4, 10, 2, 11}, {0, 33}},
      {"odd N_high after crossover 3", {3, 9, 9, 2, 1, 3, 2, 2}, 11, 6, 2,
       {20, 22, 26, 30, 34, 39, 45}, {0, 10, 25}, {4, 12, 4, 13}, {0, 6, 12, 25}},
      {"noise bands 0: one noise band", {3, 9, 9, 2, 1, 3, 0, 2}, 11, 6, 1,
       {20, 22, 26, 30, 34, 39, 45}, {0, 25}, {4, 12, 4, 13}, {0, 6, 12, 25}},
      {"noise bands 3 over 2.8 octaves: N_Q 5 (the 32-bit product would wrap)", {0, 0, 8, 1, 0, 0, 3, 2}, 34, 17, 5,
       {5, 5, 5, 5, 6, 8, 10, 11, 13, 15, 17, 19, 21, 23, 25, 27, 31, 35}, {0, 0, 5, 10, 18, 30},
       {1, 4, 1, 4, 1, 4, 1, 4, 1, 4}, {0, 1, 4, 8, 12, 16, 20, 26}},  // capped at five patches
      {"linear 5..10 from k0 5: patches of 2 and 3 subbands", {0, 0, 14, 0, 1, 0, 2, 2}, 2, 1, 2,
       {5, 10}, {0, 0, 5}, {3, 2, 1, 3}, {0, 2, 5}},
      {"a 2-subband last patch is left out", {3, 5, 3, 1, 1, 0, 2, 2}, 12, 6, 2,
       {13, 15, 17, 19, 21, 23, 27}, {0, 6, 14}, {1, 12}, {0, 4, 8, 14}},
      {"left-out patch and a top edge 0.4 octave/2 above the previous: limiter ends below M",
       {3, 4, 1, 2, 1, 0, 2, 2}, 10, 5, 2, {12, 14, 16, 18, 20, 23}, {0, 4, 11}, {2, 9}, {0, 4, 8}},
  };
  for (const DerivedCase& c : cases) {
    SCOPED_TRACE(c.what);
    SbrChannelState s = MakeState(c.h);
    ASSERT_EQ(SbrResetTables(&s), 0);
    SbrLimiterTable(&s);
    EXPECT_EQ(s.f_TableHighIndex, c.h.xover);
    EXPECT_EQ(s.N_high, c.nHigh);
    EXPECT_EQ(s.N_low, c.nLow);
    EXPECT_EQ(s.N_Q, c.nq);
    EXPECT_EQ(std::vector<int>(s.f_TableLow, s.f_TableLow + s.N_low + 1), c.low);
    EXPECT_EQ(std::vector<int>(s.f_TableNoise, s.f_TableNoise + s.N_Q + 1), c.noise);
    // Only the first numPatches entries count as patches; a narrow last patch that was left out
    // isn't among them.
    std::vector<int> patches;
    for (int p = 0; p < s.numPatches; ++p) {
      patches.push_back(s.patchStartSubband[p]);
      patches.push_back(s.patchNumSubbands[p]);
    }
    EXPECT_EQ(patches, c.patches) << Describe(patches);
    EXPECT_EQ(TableLim(s), c.lim) << Describe(TableLim(s));
  }
  // The left-out patch stays recorded after the kept one.
  SbrChannelState s = MakeState({3, 5, 3, 1, 1, 0, 2, 2});
  ASSERT_EQ(SbrResetTables(&s), 0);
  EXPECT_EQ(s.patchStartSubband[1], 11);
  EXPECT_EQ(s.patchNumSubbands[1], 2);
}

// ---------------------------------------------------------------------------
// Every header combination.

struct SweepCounts {
  // `masterRejected` counts only rejections for having 49 edges; settings beyond the range limit
  // are skipped without being counted.
  long masterTables = 0, masterRejected = 0, noBands = 0, differFromModel = 0, zeroWidthBands = 0;
  long derived = 0, derivedRejected = 0, nqDiffer = 0, exactCover = 0, droppedLast = 0, capped = 0;
  // `limiterBelowTop` counts tables whose last edge is under M, while `limiterEmpty` counts those
  // with N_L = 0.
  long limiters = 0, limiterDiffer = 0, limiterBelowTop = 0, limiterEmpty = 0;
  std::vector<std::string> differences;
};

// Checks the derived tables mostly through their invariants instead of a second implementation;
// just N_Q is compared with the model. The ASSERT macros return from this helper only, so the
// caller has to test HasFatalFailure itself.
void CheckDerived(const SbrChannelState& s, int k0, SweepCounts& n) {
  const uint8_t* high = SbrTableHigh(&s);
  const int kx = SbrKx(&s), m = SbrM(&s);
  ASSERT_EQ(s.f_TableHighIndex, s.bs_xover_band);
  ASSERT_EQ(s.N_high, s.N_master - s.bs_xover_band);
  ASSERT_EQ(s.N_low, (s.N_high + 1) / 2);
  ASSERT_TRUE(m >= 0 && m <= 48 && kx + m <= 64) << kx << " " << m;
  // f_TableLow: a subset of f_TableHigh from kx to the top.
  ASSERT_EQ(s.f_TableLow[0], kx);
  ASSERT_EQ(s.f_TableLow[s.N_low], kx + m);
  for (int i = 1; i <= s.N_low; ++i) {
    // Equal neighbours are allowed, since master tables with zero-width bands pass them on.
    ASSERT_LE(s.f_TableLow[i - 1], s.f_TableLow[i]);
    ASSERT_TRUE(std::find(high, high + s.N_high + 1, s.f_TableLow[i]) != high + s.N_high + 1);
  }
  // Noise bands: N_Q from the double-precision logarithm, edges by exact division.
  if (s.N_Q != RefNoiseBands(s.bs_noise_bands, s.k2, kx)) ++n.nqDiffer;
  ASSERT_TRUE(s.N_Q >= 1 && s.N_Q <= 5);
  ASSERT_EQ(s.f_TableNoise[0], 0);
  int i = 0;
  for (int q = 1; q <= s.N_Q; ++q) {
    // Each noise band takes an equal integer share of the low bands still left. With N_low = 8 and
    // N_Q = 3 the index steps by 8/3 = 2, 6/2 = 3 and 3/1 = 3. The edges low[2], low[5] and low[8]
    // of 18, 28 and 47 minus kx = 14 give 4, 14 and 33.
    i += (s.N_low - i) / (s.N_Q + 1 - q);
    ASSERT_EQ(s.f_TableNoise[q], s.f_TableLow[i] - kx) << q;
  }
  ASSERT_EQ(s.f_TableNoise[s.N_Q], m);
  // The map must name the band that really contains the subband. Where noise edges repeat, as in 0
  // 0 5, the empty band owns nothing and subband 0 belongs to band 1.
  for (int j = 0; j < m; ++j) {
    const int b = s.noiseBandOfSubband[j];
    ASSERT_TRUE(b < s.N_Q && s.f_TableNoise[b] <= j && j < s.f_TableNoise[b + 1]) << j;
  }
  // Patches: contiguous from kx, each source below k0 with an even shift.
  ASSERT_LE(s.numPatches, 5);
  // `usb` is the target position, advancing by each patch's width. With kx = 14 and patches 2/12,
  // 4/10, 2/11 the targets are 14, 26 and 36 and the shifts 12, 22 and 34, all even.
  int usb = kx;
  for (int p = 0; p < s.numPatches; ++p) {
    const int start = s.patchStartSubband[p], width = s.patchNumSubbands[p];
    ASSERT_GT(width, 0);
    ASSERT_GE(start, 1);
    ASSERT_LE(start + width, k0);
    ASSERT_EQ((usb - start) % 2, 0);
    usb += width;
  }
  // Three outcomes are allowed: full cover, a narrow last patch left out, or the limit of five
  // patches reached. For the range 13 to 27 with one patch of 12, covered is 12, M is 14, and the
  // entry after the last patch must hold the missing 2.
  const int covered = usb - kx;
  ASSERT_LE(covered, m);
  if (covered == m) {
    ++n.exactCover;
  } else if (s.numPatches < 5) {
    // A last patch narrower than 3 subbands was left out; it stays recorded.
    ASSERT_GE(s.numPatches, 1);
    ASSERT_EQ(s.patchNumSubbands[s.numPatches], m - covered);
    ASSERT_LT(m - covered, 3);
    ++n.droppedLast;
  } else {
    ++n.capped;  // would need more than five patches
  }
}

// Rebuilds the absolute patch borders from the state, then compares the limiter table with
// RefLimiter after shifting the model's edges down by kx.
void CheckLimiter(const SbrChannelState& s, SweepCounts& n) {
  const int kx = SbrKx(&s), m = SbrM(&s);
  const std::vector<int> lim = TableLim(s);
  // A top edge that is no patch border may be merged away, down to no band
  // at all (e.g. 96000 Hz linear 5..21, crossover 5, one limiter band per
  // octave: one 4-subband patch, edges 15 17 21 all within 0.49 octave).
  ASSERT_LE(s.N_L, 48);
  if (s.N_L == 0) ++n.limiterEmpty;
  ASSERT_EQ(lim[0], 0);
  // Strict, unlike the check on f_TableLow: merging has to remove repeated edges as well.
  for (size_t i = 1; i < lim.size(); ++i) ASSERT_LT(lim[i - 1], lim[i]) << i;
  ASSERT_LE(lim.back(), m);
  std::vector<int> low(s.f_TableLow, s.f_TableLow + s.N_low + 1), pb{kx};
  for (int p = 0; p < s.numPatches; ++p) pb.push_back(pb.back() + s.patchNumSubbands[p]);
  // With the patches reaching the top, the top edge is a patch border and stays.
  if (lim.back() != m) {
    ASSERT_LT(pb.back(), kx + m);
    ++n.limiterBelowTop;
  }
  const double perOctave = s.bs_limiter_bands == 0 ? 0.0 : (double)s.bs_limiter_bands;
  std::vector<int> ref = RefLimiter(low, pb, perOctave);
  for (int& v : ref) v -= kx;
  if (ref != lim) {
    ++n.limiterDiffer;
    // The list is capped here because the limiter check runs for every crossover, noise and
    // limiter setting; mismatches of master tables are recorded without a cap.
    if (n.differences.size() < 40) n.differences.push_back("limiter:" + Describe(lim) + " model:" + Describe(ref));
  }
}

// Nested so that each master table is built once and then reused: 9 * 16 * 16 * 4 * 2 = 18432
// master settings, each followed by 8 * 4 derived and 4 limiter settings. Structural rules abort
// at once, while disagreements with the model are counted and judged at the end.
TEST(SbrFreqTables, EveryHeaderCombination) {
  SweepCounts n;
  for (int rate = 0; rate < 9; ++rate) {
    for (int start = 0; start < 16; ++start) {
      for (int stop = 0; stop < 16; ++stop) {
        for (int fscale = 0; fscale < 4; ++fscale) {
          for (int alter = 0; alter < 2; ++alter) {
            SCOPED_TRACE(testing::Message() << kRates[rate] << " start " << start << " stop " << stop << " scale "
                                            << fscale << " alter " << alter);
            SbrChannelState s = MakeState({rate, start, stop, fscale, alter, 0, 0, 0});
            // A marker no real k2 can equal, since those are at most 64. It shows whether the call
            // stored k2.
            s.k2 = 0xEE;
            const int k0 = RefK0(rate, start), k2 = RefK2(rate, stop, k0);
            const bool outOfRange = k2 - k0 > RangeLimit(kRates[rate]);
            // A span of 48 in bands of width 1 needs 49 edges, one more than the 47 bands checked
            // below allow for. With alter set the same span takes 24 bands of 2.
            const bool tooManyEdges = fscale == 0 && alter == 0 && k2 - k0 == 48;
            const int r = SbrMasterTable(&s);
            ASSERT_EQ(r, outOfRange || tooManyEdges ? -3 : 0);
            if (r != 0) {
              ASSERT_EQ(s.k2, 0xEE);
              // In range but still rejected, so this is the 49-edge case.
              if (!outOfRange) ++n.masterRejected;
              continue;
            }
            ++n.masterTables;
            const std::vector<int> f = Master(s);
            ASSERT_EQ(s.k2, k2 - k0 < 1 ? 0xEE : k2);
            if (f.empty()) {
              ++n.noBands;
            } else {
              ASSERT_LE(s.N_master, 47);
              ASSERT_EQ(f.front(), k0);
              ASSERT_EQ(f.back(), k2);
              for (size_t i = 1; i < f.size(); ++i) ASSERT_LE(f[i - 1], f[i]);
              if (std::adjacent_find(f.begin(), f.end()) != f.end()) ++n.zeroWidthBands;
            }
            const std::vector<int> ref = RefMaster(k0, k2, fscale, alter);
            if (ref != f) {
              ++n.differFromModel;
              n.differences.push_back(std::to_string(kRates[rate]) + " start " + std::to_string(start) + " stop " +
                                      std::to_string(stop) + " scale " + std::to_string(fscale) + " alter " +
                                      std::to_string(alter) + ":" + Describe(f) + " model:" + Describe(ref));
            }

            for (int xover = 0; xover < 8; ++xover) {
              for (int noise = 0; noise < 4; ++noise) {
                SbrChannelState d = s;
                // The master table copied from `s` is to be used as it is; only the derived tables
                // and patches are rebuilt.
                d.masterResetPending = 0;
                d.bs_xover_band = (uint8_t)xover;
                d.bs_noise_bands = (uint8_t)noise;
                const SbrChannelState before = d;
                const int rd = SbrResetTables(&d);
                // For a table without bands N_master is 0, so every crossover is rejected.
                ASSERT_EQ(rd, xover >= s.N_master ? -3 : 0) << xover;
                if (rd != 0) {
                  ASSERT_TRUE(SameBytes(d, before));
                  ++n.derivedRejected;
                  continue;
                }
                ++n.derived;
                CheckDerived(d, k0, n);
                // A fatal assertion in a helper doesn't end the test by itself; without this the
                // sweep would go on with a broken state.
                if (HasFatalFailure()) return;
                for (int limiter = 0; limiter < 4; ++limiter) {
                  SbrChannelState l = d;
                  l.bs_limiter_bands = (uint8_t)limiter;
                  SbrLimiterTable(&l);
                  ++n.limiters;
                  CheckLimiter(l, n);
                  if (HasFatalFailure()) return;
                }
              }
            }
          }
        }
      }
    }
  }
  std::printf(
      "master tables: %ld built, %ld without bands, %ld with zero-width bands, %ld rejected (49 edges); "
      "%ld differ from the double-precision model\n",
      n.masterTables, n.noBands, n.zeroWidthBands, n.masterRejected, n.differFromModel);
  std::printf("derived tables: %ld built, %ld rejected (crossover); N_Q differs from the model in %ld\n", n.derived,
              n.derivedRejected, n.nqDiffer);
  std::printf("patches: %ld cover kx..kx+M, %ld leave a narrow last patch out, %ld capped at five\n", n.exactCover,
              n.droppedLast, n.capped);
  std::printf("limiter tables: %ld built, %ld end below M (%ld without bands), %ld differ from the model\n",
              n.limiters, n.limiterBelowTop, n.limiterEmpty, n.limiterDiffer);
  for (const std::string& d : n.differences) std::printf("  %s\n", d.c_str());
  EXPECT_EQ(n.masterRejected, 7);  // 16000..32000 Hz linear tables over 48 subbands
  // The integer procedure may round a band count differently from the model
  // near a half; such tables stay rare.
  EXPECT_LT(n.differFromModel * 200, n.masterTables);
  EXPECT_EQ(n.nqDiffer, 0);
  EXPECT_LT(n.limiterDiffer * 200, n.limiters);
}

// ---------------------------------------------------------------------------
// Header sequences as the payload parser applies them: random header values
// with the change flags, table rebuilds and limiter rebuilds of the parser.
// Whatever fails, the tables stay inside their arrays and the QMF range.

void CheckInRange(const SbrChannelState& s) {
  ASSERT_LE(s.N_master, 47);
  // The high table is addressed inside the master table, so the crossover index plus the band
  // count must not pass the last master edge.
  ASSERT_LE(s.f_TableHighIndex + s.N_high, 47);
  const int kx = SbrKx(&s), m = SbrM(&s);
  ASSERT_TRUE(m >= 0 && m <= 48 && kx + m <= 64) << kx << " " << m;
  // At most 47 high bands give (47 + 1) / 2 = 24 low bands.
  ASSERT_LE(s.N_low, 24);
  ASSERT_LE(s.N_Q, 5);
  for (int q = 0; q <= s.N_Q; ++q) ASSERT_LE(s.f_TableNoise[q], m);
  ASSERT_LE(s.numPatches, 5);
  int covered = 0;
  for (int p = 0; p < s.numPatches; ++p) covered += s.patchNumSubbands[p];
  ASSERT_LE(covered, m);
  ASSERT_LE(s.N_L, 48);
  ASSERT_LE(s.f_TableLim[s.N_L], m);
}

TEST(SbrFreqTables, HeaderSequencesStayInRange) {
  // The fixed seed makes a failing sequence repeatable.
  std::mt19937 rng(20240611);
  for (int stream = 0; stream < 400; ++stream) {
    const int rate = (int)(rng() % 9);
    SbrChannelState s{};
    s.sampleRate = kRates[rate];
    s.rateIndex = (int8_t)rate;
    s.bs_start_freq = 5;
    s.bs_freq_scale = 2;
    // A value the one-bit field can't take. The first header picks 0 or 1, so it always counts as
    // a change and forces the master table to be built, even if every other field stays the same.
    s.bs_alter_scale = 2;
    s.bs_noise_bands = 2;
    s.bs_limiter_bands = 2;
    s.resetPending = s.masterResetPending = s.limiterResetPending = 1;
    for (int header = 0; header < 60; ++header) {
      // Mostly small changes, so that valid tables follow failed ones.
      auto pick = [&](int current, int bits) {
        return rng() % 3 == 0 ? (int)(rng() % (1u << bits)) : current;
      };
      const int start = pick(s.bs_start_freq, 4), stop = pick(s.bs_stop_freq, 4), xover = pick(s.bs_xover_band, 3);
      const int fscale = pick(s.bs_freq_scale, 2), alter = pick(s.bs_alter_scale & 1, 1);
      const int noise = pick(s.bs_noise_bands, 2), limiter = pick(s.bs_limiter_bands, 2);
      // The comparisons need the previous header's values, so they must come before the fields are
      // overwritten below.
      const bool a = start != s.bs_start_freq || stop != s.bs_stop_freq || fscale != s.bs_freq_scale ||
                     alter != s.bs_alter_scale;
      const bool b = xover != s.bs_xover_band || noise != s.bs_noise_bands;
      const bool c = limiter != s.bs_limiter_bands;
      s.bs_start_freq = (uint8_t)start;
      s.bs_stop_freq = (uint8_t)stop;
      s.bs_xover_band = (uint8_t)xover;
      s.bs_freq_scale = (uint8_t)fscale;
      s.bs_alter_scale = (uint8_t)alter;
      s.bs_noise_bands = (uint8_t)noise;
      s.bs_limiter_bands = (uint8_t)limiter;
      // The conditions nest: a master change also rebuilds the derived and limiter tables, a
      // crossover or noise change spares the master table, and a limiter change rebuilds only the
      // limiter.
      s.resetPending = a || b;
      s.masterResetPending = a;
      // Each header assigns all three flags anew, so one left set by a failure doesn't carry over.
      // After a rejected start or stop value, a change of crossover alone works on the master
      // table still in place.
      s.limiterResetPending = a || b || c;
      int r = 0;
      if (s.resetPending) r = SbrResetTables(&s);
      // The limiter is built from the derived tables and patches, so it has to follow a successful
      // reset and is skipped after a failed one.
      if (r == 0 && s.limiterResetPending) SbrLimiterTable(&s);
      if (r == 0) s.resetPending = 0;
      // Runs after failures too, because the state must stay usable whatever the result was.
      CheckInRange(s);
      if (HasFatalFailure()) return;
    }
  }
}

// Arbitrary table contents (as a damaged state might hold): the builders
// read and write only inside the record's arrays and terminate.
TEST(SbrFreqTables, ArbitraryTableBytes) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 20000; ++iter) {
    SbrChannelState s{};
    auto* bytes = reinterpret_cast<uint8_t*>(&s);
    for (size_t i = 0; i < sizeof s; ++i) bytes[i] = (uint8_t)rng();
    // Gives -1 to 9, so the value just outside each end of the rate tables also occurs.
    s.rateIndex = (int8_t)(rng() % 11) - 1;
    s.sampleRate = kRates[rng() % 9];
    // The crossover and the high table index are held to three bits, while most other bytes stay
    // arbitrary.
    s.bs_xover_band &= 7;
    s.f_TableHighIndex &= 7;
    // Half of the runs keep the noise setting, and independently the band count, within normal
    // bounds. That lets some states get past the first checks and reach the later steps with
    // random edges.
    if (rng() % 2) s.bs_noise_bands &= 3;
    if (rng() % 2) s.N_master %= 48;
    // Otherwise the master step would replace the random table bytes before the derived step reads
    // them.
    s.masterResetPending = 0;
    SbrChannelState t = s;
    const int r = SbrResetTables(&t);
    EXPECT_TRUE(r == 0 || r == -3);
    if (r == 0) {
      EXPECT_LE(t.numPatches, 5);
    }
    // Called even when the reset failed, so the limiter also runs on whatever mix of old and new
    // tables that left behind.
    SbrLimiterTable(&t);
    EXPECT_LE(t.N_L, 48);
    SbrLimiterTable(&s);  // on the raw bytes
    EXPECT_LE(s.N_L, 48);
    // The master step now runs on random start, stop and scale bytes; its result isn't checked,
    // the call only has to return.
    s.masterResetPending = 1;
    SbrResetTables(&s);  // header fields out of their widths included
    if (HasFailure()) return;
  }
}

}  // namespace
