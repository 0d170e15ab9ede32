// SBR HF assembly: applies one envelope's gains, noise levels and sinusoid
// levels to the replicated subbands of the QMF matrix. The gain
// multiplication also removes the block scale of the energy estimation
// (2^s); noise comes from the 512-entry V_noise table, continuing where the
// previous envelope stopped.
//
// Complex processing time-smooths gains and noise levels with a five-tap
// filter over the last four values of each subband and adds complex
// sinusoids with a four-step phase. Low-power processing adds real noise only
// and places each sinusoid with a small leakage into its neighbour subbands
// (the one below kx through the leakage row 65, which the driver adds into
// subband kx - 1).
#include "fixed_point.h"
#include "fixed_point_fast.h"
#include "sbr_hfadj.h"
#include "sbr_hfadj_internal.h"
#include "sbr_kernels.h"
#include "sbr_noise_tables.h"

namespace kvaac {


namespace {

constexpr int32_t kNoiseMask = kSbrNoiseTableSize - 1;
constexpr int32_t kHistoryLength = 4;
constexpr int32_t kLeakageRow = 65;
constexpr int32_t kTopRow = 64;
constexpr int32_t kSinusoidLeakageBands = 16;  // leakage stops after this many sinusoid subbands

// Gain applied and block scale removed: x * (g / 2) / 2^31 / 2^sh.
inline int32_t Scale(int32_t x, uint32_t g, int32_t sh) { return ShrRound32(MulQ31(x, (int32_t)(g >> 1)), sh); }

// Levels of a frame whose energies carry the exponent 2Y (SbrFrameData::
// energyShift) are 2^Y too small: the gain shift sh takes Y off, and noise
// and sinusoid levels are shifted by ls = 6 - Y instead of 6 (saturating
// left shifts when Y > 6).
constexpr int32_t kLevelShift = 6;

// Noise value v at level q.
inline int32_t Noise(int32_t q, int32_t v, int32_t ls) { return ShrRound32(FastMulQ15x16(q, v), ls); }
// The same in the per-sample loops, whose ordinary frames keep the constant
// shift (kVarShift false: ls is kLevelShift).
template <bool kVarShift>
inline int32_t NoiseAt(int32_t q, int32_t v, int32_t ls) {
  return ShrRound32(FastMulQ15x16(q, v), kVarShift ? ls : kLevelShift);
}

// Complex sinusoid amplitude S_M / 2^ls, kept below 2^31.
inline int32_t SineAmplitude(uint32_t sM, int32_t ls) {
  const uint32_t a = ShrRoundU32(sM, ls);
  return a > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)a;
}

// Five-tap smoothing of the current value with its history (newest first).
inline uint32_t Smooth(uint32_t current, const uint32_t* history) {
  int32_t acc = FastMulQ15x16((int32_t)current, SbrSmoothingFilter[0]);
  for (int32_t i = 0; i < kHistoryLength; ++i)
    acc = WrapAdd(acc, FastMulQ15x16((int32_t)history[i], SbrSmoothingFilter[i + 1]));
  return (uint32_t)acc;
}

inline void Push(uint32_t* history, uint32_t value) {
  for (int32_t i = kHistoryLength - 1; i > 0; --i) history[i] = history[i - 1];
  history[0] = value;
}

// Sinusoid phase (1, 0), (0, 1), (-1, 0), (0, -1) by phase index.
constexpr int32_t kPhaseRe[4] = {1, 0, -1, 0};
constexpr int32_t kPhaseIm[4] = {0, 1, 0, -1};

// Complex columns [0, count) of one subband at a constant gain and noise
// level; advances the noise index v and the phase.
template <bool kNoise, bool kSine, bool kVarShift>
void ApplyComplex(int32_t* re, int32_t* im, int32_t count, uint32_t gain, int32_t noise, int32_t sine,
                  bool oddSubband, int32_t sh, int32_t ls, int32_t step, int32_t* v, int32_t* phase) {
  int32_t idx = *v, ph = *phase;
  for (int32_t j = 0; j < count; ++j) {
    int32_t r = Scale(re[j], gain, sh);
    int32_t i = Scale(im[j], gain, sh);
    if constexpr (kNoise) {
      r = AddSat32(r, NoiseAt<kVarShift>(noise, SbrNoiseRe[idx], ls));
      i = AddSat32(i, NoiseAt<kVarShift>(noise, SbrNoiseIm[idx], ls));
    }
    if constexpr (kSine) {
      r = AddSat32(r, kPhaseRe[ph] * sine);
      i = oddSubband ? SubSat32(i, kPhaseIm[ph] * sine) : AddSat32(i, kPhaseIm[ph] * sine);
    }
    re[j] = r;
    im[j] = i;
    idx = (idx + step) & kNoiseMask;
    ph = (ph + 1) & 3;
  }
  *v = idx;
  *phase = ph;
}

}  // namespace

void SbrApplyComplexPlain(int32_t* re, int32_t* im, int32_t count, uint32_t gain, int32_t noise, int32_t sine,
                          bool oddSubband, int32_t sh, int32_t ls, int32_t step, int32_t* v, int32_t* phase) {
  // Adding a zero noise level or a zero sinusoid leaves the samples as they
  // are, so those subbands take the shorter loops.
  if (noise != 0) {
    if (ls != kLevelShift) {
      if (sine != 0) {
        ApplyComplex<true, true, true>(re, im, count, gain, noise, sine, oddSubband, sh, ls, step, v, phase);
      } else {
        ApplyComplex<true, false, true>(re, im, count, gain, noise, sine, oddSubband, sh, ls, step, v, phase);
      }
    } else if (sine != 0) {
      ApplyComplex<true, true, false>(re, im, count, gain, noise, sine, oddSubband, sh, ls, step, v, phase);
    } else {
      ApplyComplex<true, false, false>(re, im, count, gain, noise, sine, oddSubband, sh, ls, step, v, phase);
    }
  } else if (sine != 0) {
    ApplyComplex<false, true, false>(re, im, count, gain, noise, sine, oddSubband, sh, ls, step, v, phase);
  } else {
    ApplyComplex<false, false, false>(re, im, count, gain, noise, sine, oddSubband, sh, ls, step, v, phase);
  }
}

namespace {

// Branch-free forms of the per-sample arithmetic for loops the compiler
// vectorises; the shift counts are constant over a row.

// a + b saturated (AddSat32).
inline int32_t SatAdd(int32_t a, int32_t b) {
  const int32_t s = WrapAdd(a, b);
  const int32_t bound = (a >> 31) ^ INT32_MAX;
  return ((a ^ s) & (b ^ s)) < 0 ? bound : s;
}

// ShrRound32(v, k) for k in [0, 31] (kLeft false), ShlSat32(v, k) for k in
// [1, 31] (kLeft true).
template <bool kLeft>
inline int32_t RoundShift(int32_t v, int32_t k) {
  if constexpr (kLeft) {
    const int32_t high = INT32_MAX >> k, low = INT32_MIN >> k;
    return v > high ? INT32_MAX : (v < low ? INT32_MIN : WrapShl(v, k));
  } else {
    return WrapAdd(v >> k, (int32_t)((((uint32_t)v << 1) >> k) & 1u));
  }
}

// MulQ31(x, G) for a constant G in [0, 2^31) split into its halves.
inline int32_t MulQ31ByPositive(int32_t x, int32_t gh, int32_t gl) {
  const uint32_t m = (uint32_t)(x >> 31);
  const uint32_t a = ((uint32_t)x ^ m) - m;
  const int32_t ah = (int32_t)a >> 16, al = (int32_t)(a & 0xFFFF);
  const int32_t r = WrapAdd(WrapAdd(WrapMul(ah, gl) >> 15, WrapMul(2, WrapMul(ah, gh))), WrapMul(al, gh) >> 15);
  return (int32_t)(((uint32_t)r ^ m) - m);
}

// FastMulQ15x16(q, t) for a constant q split into its parts and a 16-bit t.
inline int32_t MulQ15ByTable(int32_t qLow, int32_t qHigh, int32_t t) {
  return WrapAdd(WrapMul(qLow, t) >> 14, WrapMul(2, WrapMul(qHigh, t)));
}

// The gain stage of a row: x * (g / 2) / 2^31, block scale removed.
struct RowGain {
  int32_t gh, gl, k;
  RowGain(uint32_t gain, int32_t sh) {
    const int32_t G = (int32_t)(gain >> 1);
    gh = G >> 16;
    gl = G & 0xFFFF;
    k = sh < 0 ? -sh : sh;
  }
  template <bool kLeft>
  int32_t operator()(int32_t x) const {
    return RoundShift<kLeft>(MulQ31ByPositive(x, gh, gl), k);
  }
};

// Noise values of a row at level q from the table entries t (ls in [0, 31]).
inline void NoiseRow(const int32_t* t, int32_t count, int32_t q, int32_t ls, int32_t* out) {
  const int32_t qLow = (q >> 1) & 0x7FFF, qHigh = q >> 16;
  for (int32_t j = 0; j < count; ++j) out[j] = RoundShift<false>(MulQ15ByTable(qLow, qHigh, t[j]), ls);
}

template <bool kNoise, bool kSine, bool kLeft>
void ComplexRow(int32_t* re, int32_t* im, int32_t count, uint32_t gain, int32_t noise, int32_t sine,
                bool oddSubband, int32_t sh, int32_t ls, int32_t step, int32_t* v, int32_t* phase) {
  const RowGain scale(gain, sh);
  int32_t nRe[kQmfColumns], nIm[kQmfColumns], sRe[kQmfColumns], sIm[kQmfColumns];
  const int32_t v0 = *v, ph = *phase;
  if constexpr (kNoise) {
    int32_t tRe[kQmfColumns], tIm[kQmfColumns];
    for (int32_t j = 0, idx = v0; j < count; ++j, idx = (idx + step) & kNoiseMask) {
      tRe[j] = SbrNoiseRe[idx];
      tIm[j] = SbrNoiseIm[idx];
    }
    NoiseRow(tRe, count, noise, ls, nRe);
    NoiseRow(tIm, count, noise, ls, nIm);
  }
  if constexpr (kSine) {
    // Phase (1, 0), (0, 1), (-1, 0), (0, -1); an odd subband subtracts the
    // imaginary part, which for the non-negative amplitude is adding its
    // negative.
    const int32_t im1 = oddSubband ? -sine : sine;
    const int32_t patRe[4] = {sine, 0, -sine, 0}, patIm[4] = {0, im1, 0, -im1};
    for (int32_t j = 0; j < count; ++j) {
      sRe[j] = patRe[(ph + j) & 3];
      sIm[j] = patIm[(ph + j) & 3];
    }
  }
  for (int32_t j = 0; j < count; ++j) {
    int32_t r = scale.operator()<kLeft>(re[j]);
    int32_t i = scale.operator()<kLeft>(im[j]);
    if constexpr (kNoise) {
      r = SatAdd(r, nRe[j]);
      i = SatAdd(i, nIm[j]);
    }
    if constexpr (kSine) {
      r = SatAdd(r, sRe[j]);
      i = SatAdd(i, sIm[j]);
    }
    re[j] = r;
    im[j] = i;
  }
  *v = (v0 + count * step) & kNoiseMask;
  *phase = (ph + count) & 3;
}

template <bool kNoise, bool kLeft>
void RealRow(int32_t* x, int32_t n, uint32_t gain, int32_t noise, int32_t even, int32_t odd, int32_t sh,
             int32_t ls, int32_t step, int32_t v) {
  const RowGain scale(gain, sh);
  const int32_t count = n & ~1;  // an odd last column stays as it is
  int32_t nz[kQmfColumns], add[kQmfColumns];
  if constexpr (kNoise) {
    int32_t t[kQmfColumns];
    for (int32_t j = 0, idx = v; j < count; ++j, idx = (idx + step) & kNoiseMask) t[j] = SbrNoiseRe[idx];
    NoiseRow(t, count, noise, ls, nz);
  }
  const int32_t pattern[4] = {even, odd, WrapNeg(even), WrapNeg(odd)};
  for (int32_t j = 0; j < count; ++j) add[j] = pattern[j & 3];
  for (int32_t j = 0; j < count; ++j) {
    int32_t y = scale.operator()<kLeft>(x[j]);
    if constexpr (kNoise) y = SatAdd(y, nz[j]);
    x[j] = SatAdd(y, add[j]);
  }
}

}  // namespace

void SbrApplyComplex(int32_t* re, int32_t* im, int32_t count, uint32_t gain, int32_t noise, int32_t sine,
                     bool oddSubband, int32_t sh, int32_t ls, int32_t step, int32_t* v, int32_t* phase) {
  // Shifts beyond a word and the other rare cases take the plain loops.
  if (sh < -31 || sh > 31 || ls < 0 || ls > 31 || sine < 0 || count <= 0 || count > kQmfColumns) {
    SbrApplyComplexPlain(re, im, count, gain, noise, sine, oddSubband, sh, ls, step, v, phase);
    return;
  }
  using Kernel = void (*)(int32_t*, int32_t*, int32_t, uint32_t, int32_t, int32_t, bool, int32_t, int32_t, int32_t,
                          int32_t*, int32_t*);
  static constexpr Kernel kKernels[8] = {
      ComplexRow<false, false, false>, ComplexRow<false, false, true>, ComplexRow<false, true, false>,
      ComplexRow<false, true, true>,   ComplexRow<true, false, false>, ComplexRow<true, false, true>,
      ComplexRow<true, true, false>,   ComplexRow<true, true, true>};
  const int32_t which = (noise != 0 ? 4 : 0) + (sine != 0 ? 2 : 0) + (sh < 0 ? 1 : 0);
  kKernels[which](re, im, count, gain, noise, sine, oddSubband, sh, ls, step, v, phase);
}

void SbrApplyComplexRow(int32_t* re, int32_t* im, int32_t count, const uint32_t* headGain, const int32_t* headNoise,
                        int32_t head, uint32_t gain, int32_t noise, int32_t sine, bool oddSubband, int32_t sh,
                        int32_t ls, int32_t step, int32_t* v, int32_t* phase) {
  int32_t j = 0;
  for (; j < head && j < count; ++j)
    SbrApplyComplex(re + j, im + j, 1, headGain[j], headNoise[j], sine, oddSubband, sh, ls, step, v, phase);
  if (j < count) SbrApplyComplex(re + j, im + j, count - j, gain, noise, sine, oddSubband, sh, ls, step, v, phase);
}

void SbrApplyReal(int32_t* x, int32_t n, uint32_t gain, int32_t noise, int32_t even, int32_t odd, int32_t sh,
                  int32_t ls, int32_t step, int32_t v) {
  if (sh < -31 || sh > 31 || ls < 0 || ls > 31 || n <= 1 || n > kQmfColumns) {
    SbrApplyRealPlain(x, n, gain, noise, even, odd, sh, ls, step, v);
    return;
  }
  const int32_t which = (noise != 0 ? 2 : 0) + (sh < 0 ? 1 : 0);
  switch (which) {
    case 0: RealRow<false, false>(x, n, gain, noise, even, odd, sh, ls, step, v); break;
    case 1: RealRow<false, true>(x, n, gain, noise, even, odd, sh, ls, step, v); break;
    case 2: RealRow<true, false>(x, n, gain, noise, even, odd, sh, ls, step, v); break;
    default: RealRow<true, true>(x, n, gain, noise, even, odd, sh, ls, step, v); break;
  }
}

namespace {

void AssembleComplex(const SbrKernels* kernels, SbrChannelState* state, const uint32_t* g, const uint32_t* qM,
                     const uint32_t* sM, int32_t* highBandRow, const SbrAdjRange& range, int32_t c0, int32_t n,
                     bool noNoise, int32_t sh, int32_t ls) {
  const int32_t M = range.M;
  uint32_t* gainHistory = SbrGainHistory(state);
  uint32_t* noiseHistory = SbrNoiseHistory(state);
  const bool haveHistory = gainHistory != nullptr && noiseHistory != nullptr;
  const bool smoothing = state->bs_smoothing_mode == 0 && haveHistory;

  if (state->smoothingHistoryReset != 0 && haveHistory) {
    for (int32_t m = 0; m < M; ++m) {
      for (int32_t i = 0; i < kHistoryLength; ++i) {
        gainHistory[kHistoryLength * m + i] = g[m];
        noiseHistory[kHistoryLength * m + i] = qM[m];
      }
    }
  }

  const int32_t noiseStart = state->noiseIndex;
  const int32_t head = n < kHistoryLength ? n : kHistoryLength;
  for (int32_t m = 0; m < M; ++m) {
    const int32_t k = range.kx + m;
    // Subband m starts one table position after subband m - 1 and steps by M
    // per column; every subband starts at the same sinusoid phase.
    int32_t v = (noiseStart + 1 + m) & kNoiseMask;
    int32_t phase = state->sineIndex & 3;
    int32_t* re = highBandRow + m * kQmfColumns + c0;
    int32_t* im = re + kQmfImagOffset;
    const uint32_t G = g[m], Q = qM[m];
    const bool noiseOn = sM[m] == 0 && !noNoise;
    const bool smoothGain = smoothing && !noNoise;
    const int32_t sine = SineAmplitude(sM[m], ls);
    uint32_t* gh = haveHistory ? gainHistory + kHistoryLength * m : nullptr;
    uint32_t* nh = haveHistory ? noiseHistory + kHistoryLength * m : nullptr;

    // The first four columns feed the current values into the histories,
    // each after the column's smoothed values were formed; from then on the
    // histories hold four copies and the smoothed values stay constant.
    uint32_t headGain[kHistoryLength];
    int32_t headNoise[kHistoryLength];
    for (int32_t j = 0; j < head; ++j) {
      headGain[j] = smoothGain ? Smooth(G, gh) : G;
      headNoise[j] = (int32_t)(noiseOn ? (smoothing ? Smooth(Q, nh) : Q) : 0);
      if (haveHistory) {
        Push(gh, G);
        Push(nh, Q);
      }
    }
    const uint32_t gf = head < n ? (smoothGain ? Smooth(G, gh) : G) : 0;
    const uint32_t qf = head < n ? (noiseOn ? (smoothing ? Smooth(Q, nh) : Q) : 0) : 0;
    kernels->applyComplexRow(re, im, n, headGain, headNoise, head, gf, (int32_t)qf, sine, (k & 1) != 0, sh, ls, M, &v,
                             &phase);
  }
  // Every subband ends on the same phase; the next envelope's noise starts
  // one past the last position used (n * M positions per envelope). An
  // envelope without columns (damaged borders) uses no positions and leaves
  // the index where it was.
  if (M == 0) {
    state->sineIndex = 0;
    state->noiseIndex = 0;
  } else {
    state->sineIndex = (uint8_t)((state->sineIndex + n) & 3);
    state->noiseIndex = (uint16_t)((noiseStart + n * M) & kNoiseMask);
  }
}

// Real column pairs of one low-power subband: gain, noise from V_noise real
// parts, then `even` added to the first and `odd` added to the second column
// of each pair, both changing sign from pair to pair.
template <bool kNoise, bool kVarShift>
void ApplyRealPairs(int32_t* x, int32_t n, uint32_t gain, int32_t noise, int32_t even, int32_t odd, int32_t sh,
                    int32_t ls, int32_t step, int32_t v) {
  for (int32_t j = 0; j + 1 < n; j += 2) {
    int32_t a = Scale(x[j], gain, sh);
    int32_t b = Scale(x[j + 1], gain, sh);
    if constexpr (kNoise) {
      a = AddSat32(a, NoiseAt<kVarShift>(noise, SbrNoiseRe[v], ls));
      v = (v + step) & kNoiseMask;
      b = AddSat32(b, NoiseAt<kVarShift>(noise, SbrNoiseRe[v], ls));
      v = (v + step) & kNoiseMask;
    }
    x[j] = AddSat32(a, even);
    x[j + 1] = AddSat32(b, odd);
    even = WrapNeg(even);
    odd = WrapNeg(odd);
  }
}

}  // namespace

void SbrApplyRealPlain(int32_t* x, int32_t n, uint32_t gain, int32_t noise, int32_t even, int32_t odd, int32_t sh,
                       int32_t ls, int32_t step, int32_t v) {
  if (noise == 0) {
    ApplyRealPairs<false, false>(x, n, gain, noise, even, odd, sh, ls, step, v);
  } else if (ls != kLevelShift) {
    ApplyRealPairs<true, true>(x, n, gain, noise, even, odd, sh, ls, step, v);
  } else {
    ApplyRealPairs<true, false>(x, n, gain, noise, even, odd, sh, ls, step, v);
  }
}

namespace {

// A neighbour row receiving only the leakage: pairs (0, first), (0, -first), ...
void WriteLeakage(int32_t* x, int32_t n, int32_t first) {
  for (int32_t j = 0; j + 1 < n; j += 2) {
    x[j] = 0;
    x[j + 1] = first;
    first = WrapNeg(first);
  }
}

void AssembleLowPower(const SbrKernels* kernels, SbrChannelState* state, const uint32_t* g, const uint32_t* qM,
                      const uint32_t* sM, int32_t* highBandRow, const SbrAdjRange& range, int32_t c0, int32_t n,
                      bool noNoise, int32_t sh, int32_t ls) {
  const int32_t M = range.M, kx = range.kx;
  const int32_t sigma = state->lpSineSign < 0 ? -1 : 1;
  const int32_t noiseStart = state->noiseIndex;
  // Signed sinusoid level S_M * sigma of subband m.
  auto signedSine = [&](int32_t m) { return WrapMul((int32_t)sM[m], sigma); };
  auto noiseLevel = [&](int32_t m) { return (noNoise || sM[m] != 0) ? 0 : (int32_t)qM[m]; };

  int32_t w = (kx & 1) != 0 ? kSbrLeakageFactor : -kSbrLeakageFactor;
  int32_t sinusoids = sM[0] != 0 ? 1 : 0;
  int32_t vStart = (noiseStart + 1) & kNoiseMask;
  for (int32_t m = 1; m + 1 < M; ++m) {
    const int32_t leak =
        sinusoids < kSinusoidLeakageBands ? Noise(WrapSub(signedSine(m - 1), signedSine(m + 1)), w, ls) : 0;
    const int32_t sine = ShrRound32(signedSine(m), ls);
    vStart = (vStart + 1) & kNoiseMask;
    kernels->applyReal(highBandRow + m * kQmfColumns + c0, n, g[m], noiseLevel(m), sine, WrapNeg(leak), sh, ls, M,
                 vStart);
    w = -w;
    if (sine != 0) ++sinusoids;
  }

  if (M >= 1) {
    // Lowest subband: its leakage below goes to the leakage row.
    const int32_t we = (kx & 1) == 0 ? kSbrLeakageFactor : -kSbrLeakageFactor;
    const int32_t below = Noise(signedSine(0), we, ls);
    const int32_t above = M == 1 ? 0 : Noise(signedSine(1), we, ls);
    int32_t* leakRow = highBandRow + (kLeakageRow - kx) * kQmfColumns + c0;
    WriteLeakage(leakRow, n, WrapNeg(below));
    kernels->applyReal(highBandRow + c0, n, g[0], noiseLevel(0), ShrRound32(signedSine(0), ls), above, sh, ls, M,
                 (noiseStart + 1) & kNoiseMask);
  }
  if (M > 1) {
    // Highest subband: its leakage above goes straight into row kx + M.
    const int32_t m = M - 1;
    const int32_t we = ((kx + m) & 1) == 0 ? kSbrLeakageFactor : -kSbrLeakageFactor;
    const bool leaking = sinusoids < kSinusoidLeakageBands;
    const int32_t above = Noise(signedSine(m), we, ls);
    const int32_t below = leaking ? WrapNeg(Noise(signedSine(m - 1), we, ls)) : 0;
    if (leaking && kx + M < kTopRow) WriteLeakage(highBandRow + M * kQmfColumns + c0, n, above);
    kernels->applyReal(highBandRow + m * kQmfColumns + c0, n, g[m], noiseLevel(m), ShrRound32(signedSine(m), ls), below,
                 sh, ls, M, (noiseStart + M) & kNoiseMask);
  }
  // The last position used (subband M - 1, last column), as in the complex variant.
  state->noiseIndex = M == 0 ? 0 : (uint16_t)((noiseStart + n * M) & kNoiseMask);
}

}  // namespace

void SbrAssemble(const SbrKernels* kernels, SbrChannelState* state, const uint32_t* g, const uint32_t* qM,
                 const uint32_t* sM, int32_t* highBandRow, int32_t tStart, int32_t tEnd, int32_t transientEnvelope,
                 int32_t envelope, int32_t blockExponent, int32_t levelShift) {
  SbrAdjRange range;
  ComputeSbrAdjRange(state, &range);
  // Columns of the envelope, cut to the matrix; reversed borders give none.
  const int32_t first = 2 * tStart + 2;
  int32_t end = 2 * tEnd + 2;
  if (end > kQmfColumns) end = kQmfColumns;
  const int32_t n = end > first ? end - first : 0;
  const int32_t c0 = n > 0 ? first : 0;
  const bool noNoise = envelope == transientEnvelope || envelope == state->prevTransientEnvelope;
  const int32_t sh = blockExponent - 6 - levelShift;
  const int32_t ls = kLevelShift - levelShift;

  if (state->highQuality != 0) {
    AssembleComplex(kernels, state, g, qM, sM, highBandRow, range, c0, n, noNoise, sh, ls);
  } else {
    AssembleLowPower(kernels, state, g, qM, sM, highBandRow, range, c0, n, noNoise, sh, ls);
  }
  // An odd number of SBR slots turns the low-power sinusoid phase over.
  if ((n & 3) != 0) state->lpSineSign = (int8_t)(state->lpSineSign < 0 ? 1 : -1);
}

}  // namespace kvaac
