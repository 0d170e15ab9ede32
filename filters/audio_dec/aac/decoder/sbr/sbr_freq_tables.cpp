// SBR frequency band tables: the master table, the high/low-resolution and
// noise-floor band tables, the patch list and the limiter band table.
//
// All logarithms are UQ29 log2 of subband indices; powers of two come from a
// 64-step table with linear interpolation. Every table is first built in
// locals and only copied into the state when it is complete and fits the
// state's arrays, so a rejected header never leaves half a table behind.
#include "sbr_freq_tables.h"

#include "fixed_point.h"
#include "sbr_freq_const.h"

namespace kvaac {

namespace {


constexpr int32_t kMaxMasterBands = 47;  // f_master holds 48 edges
constexpr int32_t kMaxSbrBands = 48;     // replicated subbands the per-band buffers hold
constexpr int32_t kMaxPatches = 5;
constexpr uint32_t kTwoRegionLimit = 0x255534DCu;  // log2(2.2449) in UQ29
constexpr uint32_t kLimiterMergeLimit = 0x0FAE147Bu;  // 0.49 octave in UQ29

// log2(n) in UQ29 for a subband index n; n is clamped to 1..64 so the odd
// part always has a table entry (the tables never hold other values).
uint32_t Log2Subband(int32_t n) {
  uint32_t v = n < 1 ? 1u : (n > 64 ? 64u : (uint32_t)n);
  uint32_t twos = 0;
  while ((v & 1u) == 0) {
    v >>= 1;
    ++twos;
  }
  return (twos << 29) + Log2OddTable[v >> 1];
}

// 2^(idx/64 + frac/2^22) in UQ31 (1.0 = 2^31), idx 0..63, frac a 16-bit step
// between table entries.
uint32_t Pow2Interp(uint32_t idx, uint32_t frac) {
  const uint32_t base = (uint32_t)Pow2Table[idx] << 16;
  const uint32_t slope = (uint32_t)(Pow2Table[idx + 1] - Pow2Table[idx]);
  return AddSatU32(base, slope * frac);
}

// Inserts v into the ascending list w[0..count-1], after any equal entries.
void InsertAscending(int32_t* w, int32_t count, int32_t v) {
  int32_t i = count;
  while (i > 0 && w[i - 1] > v) {
    w[i] = w[i - 1];
    --i;
  }
  w[i] = v;
}

void SortAscending(int32_t* w, int32_t count) {
  for (int32_t i = 1; i < count; ++i) InsertAscending(w, i, w[i]);
}

// Linear spacing: numBands bands of width dk, the remainder spread over the
// first (narrower) or last (wider) widths. Returns the band count.
int32_t LinearBands(int32_t k0, int32_t k2, bool alter, int32_t* width) {
  const int32_t d = k2 - k0;
  const int32_t dk = alter ? 2 : 1;
  const int32_t numBands = alter ? 2 * ((d + 2) >> 2) : (d & ~1);
  // A single-subband range has no even band count; the table then has no
  // bands, like a range of no subbands.
  if (numBands == 0) return 0;
  if (numBands > kMaxMasterBands) return numBands;  // rejected by the caller
  for (int32_t i = 0; i < numBands; ++i) width[i] = dk;
  // |k2Diff| is at most 2 (1 without alter_scale) and numBands is at least 2,
  // so the walk stays inside the width list.
  int32_t k2Diff = k2 - (k0 + numBands * dk);
  int32_t i = k2Diff < 0 ? 0 : numBands - 1;
  while (k2Diff != 0 && i >= 0 && i < numBands) {
    if (k2Diff < 0) {
      width[i++] -= 1;
      k2Diff += 1;
    } else {
      width[i--] += 1;
      k2Diff -= 1;
    }
  }
  return numBands;
}

// Logarithmic spacing with `bands` bands per octave, one region up to k2 or,
// when k2/k0 exceeds 2.2449, a region of one octave up to 2*k0 followed by a
// (warped) region up to k2. Writes the edges, returns the band count or -1.
int32_t LogBands(int32_t k0, int32_t k2, uint32_t bands, bool alter, int32_t* edge) {
  const uint32_t log2k0 = Log2Subband(k0);
  const uint32_t r = Log2Subband(k2) - log2k0;
  const bool twoRegions = r > kTwoRegionLimit;

  int32_t numBands0;
  uint32_t step;  // UQ29 log2 step per band of region 0
  if (!twoRegions) {
    numBands0 = (int32_t)(2 * ((MulU32x16(r, bands * 4096) + (1u << 25)) >> 26));
    const int32_t s = numBands0 >= 8 ? 12 : (numBands0 >= 4 ? 13 : 14);
    const uint32_t q = DivU16(0x7FFF, (uint32_t)numBands0 << s);
    step = MulU32x16(r, q) >> (15 - s);
  } else {
    numBands0 = (int32_t)bands;
    step = DivU16(0x7FFF, bands * 4096) << 10;
  }

  // Region 0: edges 2^(log2 k0 + i*step), widths kept ascending.
  int32_t dk0[64];
  uint32_t acc = log2k0;
  int32_t prev = k0;
  for (int32_t i = 0; i < numBands0; ++i) {
    acc += step;
    const uint32_t e = acc >> 29;
    const uint32_t idx = (acc >> 23) & 63;
    const uint32_t frac = ((acc >> 13) & 0x3FF) << 6;
    const int32_t next = (int32_t)ShrRoundU32(Pow2Interp(idx, frac), 31 - (int32_t)e);
    InsertAscending(dk0, i, next - prev);
    prev = next;
  }
  edge[0] = k0;
  for (int32_t i = 1; i <= numBands0; ++i) edge[i] = edge[i - 1] + dk0[i - 1];
  if (!twoRegions) return numBands0;

  // Region 1, k1 = 2*k0 .. k2: numBands1 = 2*NINT(bands*log2(k2/k1)/(2*warp)),
  // warp 1.3 (reciprocal 25191/32768) with alter_scale, else 1.0.
  const int32_t k1 = 2 * k0;
  const uint32_t r1 = r - (1u << 29);
  const uint32_t warped = alter ? (bands * 25191) >> 3 : bands * 4096;
  const int32_t numBands1 = (int32_t)(2 * ((MulU32x16(r1, warped) + (1u << 25)) >> 26));
  // r1 is above 0.1667 octave, which always gives 2 or more bands; the guard
  // only keeps the normalisation below defined.
  if (numBands1 <= 0 || numBands0 + numBands1 > 63) return -1;

  // Per-band ratio G = 2^(log2(k2/k1)/numBands1) in UQ31: the division by
  // numBands1 is a 16-bit reciprocal of numBands1 normalised to its top bit.
  const int32_t p = 31 - CountLeadingZeros32((uint32_t)numBands1);
  const uint32_t q = DivU16(0x7FFF, (uint32_t)numBands1 << (15 - p));
  const uint32_t f = MulU32x16(r1, q);
  const uint32_t u = p <= 3 ? f << (3 - p) : f >> (p - 3);  // UQ32 fraction of an octave
  const uint32_t g = Pow2Interp(u >> 26, ((u >> 16) & 0x3FF) << 6);

  // Region 1 edges by repeated multiplication of k1 (UQ25) by G.
  int32_t dk1[64];
  uint32_t j = (uint32_t)k1 << 25;
  prev = k1;
  for (int32_t i = 0; i < numBands1; ++i) {
    const uint32_t twoK = 2 * MulHighU32(j, g);
    const int32_t next = (int32_t)((twoK + (1u << 24)) >> 25);
    j = twoK;
    InsertAscending(dk1, i, next - prev);
    prev = next;
  }

  // The first upper band must not be narrower than the widest lower band:
  // borrow from the widest upper band, at most half the spread.
  if (dk1[0] < dk0[numBands0 - 1]) {
    const int32_t need = dk0[numBands0 - 1] - dk1[0];
    const int32_t spare = (dk1[numBands1 - 1] - dk1[0]) >> 1;
    const int32_t change = need < spare ? need : spare;
    dk1[0] += change;
    dk1[numBands1 - 1] -= change;
    SortAscending(dk1, numBands1);
  }

  int32_t upper = k1;
  for (int32_t i = 1; i <= numBands1; ++i) {
    upper += dk1[i - 1];
    edge[numBands0 + i] = upper;
  }
  return numBands0 + numBands1;
}

// Empty band-replication range (kx = f_master[0], M = 0, no patches, one
// empty limiter band) for derived tables that no longer match a rebuilt
// master table.
void ClearDerivedTables(SbrChannelState* s) {
  s->f_TableHighIndex = 0;
  s->N_high = 0;
  s->N_low = 0;
  s->f_TableLow[0] = s->f_master[0];
  s->N_Q = 1;
  s->f_TableNoise[0] = 0;
  s->f_TableNoise[1] = 0;
  s->numPatches = 0;
  s->N_L = 1;
  s->f_TableLim[0] = 0;
  s->f_TableLim[1] = 0;
}

// Patch list mapping source subbands below k0 onto kx .. kx+M, each patch
// keeping the parity of its subbands. The list holds five patches: tables
// that would need more (a very low start subband under a wide range) keep
// the first five, and the subbands above them are left unpatched, as they are
// under a dropped narrow last patch. 0, or -3 for a rate without tables.
int32_t BuildPatches(SbrChannelState* s) {
  const int32_t rate = s->rateIndex;
  if (rate < 0 || rate > 8) {
    s->numPatches = 0;
    return -3;
  }
  const int32_t nMaster = s->N_master;
  const uint8_t* fm = s->f_master;
  const uint8_t* high = SbrTableHigh(s);
  const int32_t k0 = fm[0];
  const int32_t kx = high[0];
  const int32_t kTop = high[s->N_high];
  const int32_t goalSb = SbrGoalSb[rate];

  int32_t k = nMaster;
  if (goalSb < kTop) {
    if (fm[0] >= goalSb) {
      k = 0;
    } else {
      k = 1;
      while (k < nMaster && fm[k] < goalSb) ++k;
    }
  }

  uint8_t start[kMaxPatches], width[kMaxPatches];
  int32_t msb = k0, usb = kx, numPatches = 0;
  bool capped = false;
  // Every pass adds a patch (at most five), or moves msb to kx, or k to
  // N_master; a pass that changes none of them would repeat forever and ends
  // the construction with the patches found so far. The pass count bounds
  // the loop once more.
  for (int32_t pass = 0; pass < 4 * (kMaxPatches + 2); ++pass) {
    // Highest master edge whose subbands still fit below k0 with the same parity.
    int32_t j = k, sb, odd;
    for (;;) {
      sb = fm[j];
      odd = (sb + k0) & 1;
      if (sb <= k0 - 1 + msb - odd || j == 0) break;
      --j;
    }
    const int32_t w = sb - usb > 0 ? sb - usb : 0;
    const int32_t kBefore = k, msbBefore = msb;
    if (w > 0) {
      if (numPatches == kMaxPatches) {
        capped = true;
        break;
      }
      width[numPatches] = (uint8_t)w;
      start[numPatches] = (uint8_t)(k0 - odd - w);
      usb = msb = sb;
      ++numPatches;
    } else {
      msb = kx;
    }
    if (sb == fm[k]) k = nMaster;
    if (sb == kTop) break;
    if (w == 0 && msb == msbBefore && k == kBefore) break;
  }
  for (int32_t i = 0; i < numPatches; ++i) {
    s->patchStartSubband[i] = start[i];
    s->patchNumSubbands[i] = width[i];
  }
  // A last patch narrower than 3 subbands is left out (it stays recorded
  // after the kept ones). A capped list has more patches after its fifth,
  // so its fifth is kept.
  if (!capped && numPatches > 1 && width[numPatches - 1] < 3) --numPatches;
  s->numPatches = (uint8_t)numPatches;
  return 0;
}

}  // namespace

int32_t SbrMasterTable(SbrChannelState* s) {
  const int32_t rate = s->rateIndex;
  if (rate < 0 || rate > 8) return -3;
  // Header fields are 4, 4, 2 bits wide; anything else is not a header value.
  if (s->bs_start_freq > 15 || s->bs_stop_freq > 15 || s->bs_freq_scale > 3) return -3;

  const int32_t k0 = SbrStartMin[rate] + SbrStartOffset[SbrStartOffsetRow[rate]][s->bs_start_freq];
  int32_t k2;
  if (s->bs_stop_freq == 14) {
    k2 = 2 * k0 < 64 ? 2 * k0 : 64;
  } else if (s->bs_stop_freq == 15) {
    k2 = 3 * k0 < 64 ? 3 * k0 : 64;
  } else {
    k2 = SbrStopChannel[rate][s->bs_stop_freq];
  }

  const int32_t fs = s->sampleRate;
  const int32_t maxRange = fs >= 48000 ? 32 : (fs > 32000 ? 35 : 48);
  if (k2 - k0 > maxRange) return -3;
  if (k2 - k0 < 1) {
    s->N_master = 0;
    return 0;
  }

  int32_t edge[65];
  int32_t numBands;
  const bool alter = s->bs_alter_scale != 0;
  if (s->bs_freq_scale == 0) {
    int32_t width[64];
    numBands = LinearBands(k0, k2, alter, width);
    // Linear spacing without alter_scale over 48 subbands (reachable at 32000
    // Hz and below) gives 48 bands, whose 49 edges do not fit f_master: such
    // a header is rejected.
    if (numBands > kMaxMasterBands) return -3;
    edge[0] = k0;
    for (int32_t i = 1; i <= numBands; ++i) edge[i] = edge[i - 1] + width[i - 1];
  } else {
    numBands = LogBands(k0, k2, SbrBandsPerOctave[s->bs_freq_scale - 1], alter, edge);
    if (numBands < 0 || numBands > kMaxMasterBands) return -3;
  }

  // The edges index QMF subbands and the per-band buffers: they must rise
  // from k0, stay within 64 and span at most 48 subbands. The range check
  // above keeps every header inside these limits; the check guards the
  // buffers should the rounding of the band edges ever step outside.
  for (int32_t i = 1; i <= numBands; ++i) {
    if (edge[i] < edge[i - 1]) return -3;
  }
  if (edge[numBands] > 64 || edge[numBands] - k0 > kMaxSbrBands) return -3;

  s->k2 = (uint8_t)k2;
  s->N_master = (uint8_t)numBands;
  for (int32_t i = 0; i <= numBands; ++i) s->f_master[i] = (uint8_t)edge[i];
  return 0;
}

int32_t SbrDerivedTables(SbrChannelState* s) {
  const int32_t nMaster = s->N_master;
  const int32_t xover = s->bs_xover_band;
  if (xover >= nMaster || nMaster > kMaxMasterBands) return -3;
  if (s->bs_noise_bands > 3) return -3;  // a 2-bit header field

  const int32_t nHigh = nMaster - xover;
  const int32_t nLow = nHigh - (nHigh >> 1);
  const uint8_t* high = s->f_master + xover;
  const int32_t kx = high[0];

  uint8_t low[25];
  low[0] = high[0];
  for (int32_t i = 1; i <= nLow; ++i) low[i] = high[2 * i - (nHigh & 1)];

  // N_Q = NINT(bs_noise_bands * log2(k2/kx)), 1..5. The UQ29 product can
  // exceed 32 bits (8 octave-bands and more, at 88200/96000 Hz with a low
  // start), so the integer and fractional octaves are multiplied apart.
  int32_t nq = 1;
  if (s->bs_noise_bands != 0) {
    const uint32_t lk2 = Log2Subband(s->k2), lkx = Log2Subband(kx);
    const uint32_t span = lk2 > lkx ? lk2 - lkx : 0;
    const uint32_t nb = s->bs_noise_bands;
    const uint32_t whole = (span >> 29) * nb;
    const uint32_t part = ((span & 0x1FFFFFFFu) * nb + (1u << 28)) >> 29;
    nq = (int32_t)(whole + part);
    if (nq == 0) nq = 1;
    if (nq > 5) nq = 5;
  }

  uint8_t noise[6];
  noise[0] = 0;
  int32_t idx = 0;
  for (int32_t n = 1; n <= nq; ++n) {
    idx += ((nLow - idx) * SbrNoiseBandDivisor[nq - n]) >> 7;
    noise[n] = (uint8_t)(low[idx] - kx);
  }

  s->f_TableHighIndex = (uint8_t)xover;
  s->N_high = (uint8_t)nHigh;
  s->N_low = (uint8_t)nLow;
  for (int32_t i = 0; i <= nLow; ++i) s->f_TableLow[i] = low[i];
  s->N_Q = (uint8_t)nq;
  for (int32_t n = 0; n <= nq; ++n) s->f_TableNoise[n] = noise[n];

  int32_t m = low[nLow] - kx;
  if (m > kMaxSbrBands) m = kMaxSbrBands;
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t n = 0; n < nq; ++n) {
      if (noise[n] <= i && i < noise[n + 1]) {
        s->noiseBandOfSubband[i] = (uint8_t)n;
        break;
      }
    }
  }
  return 0;
}

int32_t SbrResetTables(SbrChannelState* s) {
  bool masterRebuilt = false;
  if (s->masterResetPending) {
    const int32_t r = SbrMasterTable(s);
    if (r != 0) return r;
    s->masterResetPending = 0;
    masterRebuilt = true;
  }
  const int32_t r = SbrDerivedTables(s);
  if (r != 0) {
    // The previous derived tables point into a master table that has just
    // been replaced; leave a consistent empty range instead.
    if (masterRebuilt) ClearDerivedTables(s);
    return r;
  }
  return BuildPatches(s);
}

void SbrLimiterTable(SbrChannelState* s) {
  const int32_t nLow = s->N_low <= 24 ? s->N_low : 24;
  const int32_t numPatches = s->numPatches <= kMaxPatches ? s->numPatches : kMaxPatches;
  const uint8_t* low = s->f_TableLow;
  const int32_t kx = SbrKx(s);
  const int32_t limiterBands = s->bs_limiter_bands <= 3 ? s->bs_limiter_bands : 3;

  // One limiter band over the whole range; also for tables without bands or
  // patches, where the merged list below would not reach the top.
  if (limiterBands == 0 || nLow == 0 || numPatches == 0) {
    s->N_L = 1;
    s->f_TableLim[0] = 0;
    s->f_TableLim[1] = (uint8_t)(low[nLow] - kx);
    return;
  }

  // Patch borders pb[0..numPatches]; pb[0] = kx.
  int32_t pb[kMaxPatches + 1];
  pb[0] = kx;
  for (int32_t i = 1; i <= numPatches; ++i) pb[i] = pb[i - 1] + s->patchNumSubbands[i - 1];

  // Merge f_TableLow[0..N_low] with the inner patch borders pb[1..numPatches-1]
  // (the last border is the top edge, or lies above an unpatched remainder);
  // on equal values the patch border goes first.
  int32_t list[25 + kMaxPatches];
  const int32_t total = nLow + numPatches;
  int32_t ti = 0, pi = 1, count = 0;
  while (count < total) {
    const bool lowLeft = ti <= nLow, pbLeft = pi < numPatches;
    if (pbLeft && (!lowLeft || pb[pi] <= low[ti])) {
      list[count++] = pb[pi++];
    } else if (lowLeft) {
      list[count++] = low[ti++];
    } else {
      break;
    }
  }

  auto isPatchBorder = [&](int32_t v) {
    for (int32_t i = 0; i <= numPatches; ++i) {
      if (pb[i] == v) return true;
    }
    return false;
  };
  auto removeAt = [&](int32_t at, int32_t& last) {
    for (int32_t i = at; i < last; ++i) list[i] = list[i + 1];
    --last;
  };

  // Merge neighbours closer than 0.49 octave at the limiter's bands per
  // octave, keeping patch borders where possible. Each step either advances
  // k or removes an entry, so the walk ends.
  const uint32_t perOctave64 = SbrLimiterBandsPerOctave64[limiterBands - 1];
  int32_t nrLim = count - 1;
  int32_t k = 1;
  while (k <= nrLim) {
    const uint32_t t = ((Log2Subband(list[k]) - Log2Subband(list[k - 1])) >> 6) * perOctave64;
    if (t >= kLimiterMergeLimit) {
      ++k;
    } else if (list[k] == list[k - 1]) {
      removeAt(k, nrLim);
    } else if (isPatchBorder(list[k])) {
      if (isPatchBorder(list[k - 1])) {
        ++k;
      } else {
        removeAt(k - 1, nrLim);
      }
    } else {
      removeAt(k, nrLim);
    }
  }

  s->N_L = (uint8_t)nrLim;
  for (int32_t i = 0; i <= nrLim; ++i) s->f_TableLim[i] = (uint8_t)(list[i] - kx);
}

}  // namespace kvaac
