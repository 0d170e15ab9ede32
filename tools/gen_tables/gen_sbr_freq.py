#!/usr/bin/env python3
"""Writes sbr/sbr_freq_const.cpp: constants of the SBR frequency band tables.

All tables are indexed by the sampling-frequency index of the band-replication
rate; only 0..8 (96000 .. 16000 Hz) occur, since that rate is twice a core rate.

- SbrStartMin[9]: lowest start subband, NINT(128 * f / fs) with f = 3000 Hz
  below 32 kHz, 4000 Hz from 32 kHz to below 64 kHz, 5000 Hz from 64 kHz.
- SbrStartOffsetRow[9]: the row of SbrStartOffset used at each rate.
- SbrGoalSb[9]: the patching goal subband, NINT(2.048e6 / fs).
- SbrStartOffset[6][16]: signed offsets added to SbrStartMin, by bs_start_freq.
- SbrStopChannel[9][14]: k2 for bs_stop_freq 0..13, built from the standard's
  stopMin/stopDk rule: stopMin = NINT(128 * f / fs) with f = 6000, 8000,
  10000 Hz on the same rate ranges; the 14 points
  NINT(stopMin * (64 / stopMin)^(i / 13)) give 13 steps, sorted ascending;
  k2 = min(64, stopMin + the first bs_stop_freq steps).
- Log2OddTable[32]: round(log2(2i + 1) * 2^29), the Q29 logarithms of the odd
  numbers 1..63 (log2 of any subband index is a power-of-two count plus one of
  these).
- Pow2Table[66]: round(32768 * 2^(i / 64)) for i = 0..63, then 65535 (2.0
  just below 16 bits) and 0; entry i + 1 - entry i is the interpolation step.
- SbrNoiseBandDivisor[5]: about 128 / (j + 1), j = 0..4.
- SbrLimiterBandsPerOctave64[3]: limiter bands per octave times 64 for
  bs_limiter_bands 1..3 (1.0, 2.0, 3.0).
- SbrBandsPerOctave[3]: master bands per octave for bs_freq_scale 1..3.

Every value is computed here (60-digit decimal arithmetic for the logarithms
and powers, so the rounding is exact) and checked against the values as the
standard lists them.
"""
from decimal import Decimal, getcontext, ROUND_HALF_UP

import tablegen_common as tg

getcontext().prec = 60

RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000]

# As listed in the standard, for checking the derivations below.
LISTED_START_MIN = [7, 7, 10, 11, 12, 16, 16, 17, 24]
LISTED_GOAL_SB = [21, 23, 32, 43, 46, 64, 85, 93, 128]
OFFSET_ROW = [5, 5, 4, 4, 4, 3, 2, 1, 0]
START_OFFSET = [
    [-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7],
    [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13],
    [-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16],
    [-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16],
    [-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20],
    [-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24],
]
LISTED_STOP = [
    [13, 15, 17, 19, 21, 24, 27, 31, 35, 39, 44, 50, 57, 64],
    [15, 17, 19, 21, 23, 26, 29, 33, 37, 41, 46, 51, 57, 64],
    [20, 22, 24, 26, 28, 31, 34, 37, 41, 45, 49, 54, 59, 64],
    [21, 23, 25, 27, 29, 32, 35, 38, 41, 45, 49, 54, 59, 64],
    [23, 25, 27, 29, 31, 34, 37, 40, 43, 47, 51, 55, 59, 64],
    [32, 34, 36, 38, 40, 42, 44, 46, 49, 52, 55, 58, 61, 64],
    [32, 34, 36, 38, 40, 42, 44, 46, 49, 52, 55, 58, 61, 64],
    [35, 36, 38, 40, 42, 44, 46, 48, 50, 52, 55, 58, 61, 64],
    [48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 60, 62, 64],
]
NOISE_BAND_DIVISOR = [128, 64, 43, 32, 26]
LIMITER_BANDS_PER_OCTAVE_64 = [64, 128, 192]
BANDS_PER_OCTAVE = [12, 10, 8]

LN2 = Decimal(2).ln()


def nint(x):
    """Nearest integer, halves away from zero (x >= 0 here)."""
    return int(Decimal(x).to_integral_value(rounding=ROUND_HALF_UP))


def rate_freq(fs, low, mid, high):
    return low if fs < 32000 else (mid if fs < 64000 else high)


def start_min(fs):
    return nint(Decimal(128 * rate_freq(fs, 3000, 4000, 5000)) / fs)


def goal_sb(fs):
    return nint(Decimal(2048000) / fs)


def stop_row(fs):
    smin = nint(Decimal(128 * rate_freq(fs, 6000, 8000, 10000)) / fs)
    ratio_ln = (Decimal(64) / smin).ln()
    points = [nint(smin * (ratio_ln * i / 13).exp()) for i in range(14)]
    steps = sorted(points[i + 1] - points[i] for i in range(13))
    return [min(64, smin + sum(steps[:i])) for i in range(14)]


def exact_round(x):
    """Round half up, asserting x is not within 1e-20 of a half (exactness)."""
    r = nint(x)
    assert abs(abs(x - int(x)) - Decimal('0.5')) > Decimal('1e-20'), x
    return r


def log2_odd():
    return [exact_round((Decimal(2 * i + 1).ln() / LN2) * (1 << 29)) for i in range(32)]


def pow2():
    vals = [exact_round(32768 * (LN2 * i / 64).exp()) for i in range(64)]
    return vals + [65535, 0]


def main():
    smin = [start_min(fs) for fs in RATES]
    goal = [goal_sb(fs) for fs in RATES]
    stop = [stop_row(fs) for fs in RATES]
    assert smin == LISTED_START_MIN, smin
    assert goal == LISTED_GOAL_SB, goal
    assert stop == LISTED_STOP, stop
    for row in stop:
        assert all(a < b for a, b in zip(row, row[1:])) and row[-1] == 64, row
    for row in START_OFFSET:
        assert len(row) == 16 and all(a < b for a, b in zip(row, row[1:])), row
    for r, o in zip(smin, OFFSET_ROW):
        k0s = [r + off for off in START_OFFSET[o]]
        assert 0 < min(k0s) and max(k0s) <= 32, k0s
    for j, d in enumerate(NOISE_BAND_DIVISOR):
        assert d == nint(Decimal(128) / (j + 1)), (j, d)
    lg, p2 = log2_odd(), pow2()
    assert lg[0] == 0 and all(a < b for a, b in zip(lg, lg[1:])) and lg[-1] < 1 << 32
    assert p2[0] == 32768 and all(a < b for a, b in zip(p2[:65], p2[1:65]))

    def rate_array(ctype, name, values):
        out = 'const %s %s[9] = {\n' % (ctype, name)
        for fs, v in zip(RATES, values):
            out += '    %d,  // %d Hz\n' % (v, fs)
        return out + '};\n'

    def rows_2d(ctype, name, rows, dims, labels):
        out = 'const %s %s%s = {\n' % (ctype, name, dims)
        for label, r in zip(labels, rows):
            out += '    {%s},  // %s\n' % (', '.join(str(v) for v in r), label)
        return out + '};\n'

    text = tg.header('gen_sbr_freq.py', 'the formulas and lists of ISO/IEC 14496-3 subpart 4 '
                     '(SBR frequency band tables)')
    text += '#include "sbr_freq_const.h"\n\n'
    text += rate_array('uint8_t', 'SbrStartMin', smin) + '\n'
    text += rate_array('uint8_t', 'SbrStartOffsetRow', OFFSET_ROW) + '\n'
    text += rate_array('uint8_t', 'SbrGoalSb', goal) + '\n'
    text += rows_2d('int8_t', 'SbrStartOffset', START_OFFSET, '[6][16]',
                    ['row %d' % i for i in range(6)]) + '\n'
    text += rows_2d('uint8_t', 'SbrStopChannel', stop, '[9][14]', ['%d Hz' % fs for fs in RATES]) + '\n'
    text += tg.c_array('uint32_t', 'Log2OddTable', lg, per_line=4, fmt=lambda v: '0x%08Xu' % v,
                       dims='[32]') + '\n'
    text += tg.c_array('uint16_t', 'Pow2Table', p2, per_line=8, dims='[66]') + '\n'
    text += tg.c_array('uint8_t', 'SbrNoiseBandDivisor', NOISE_BAND_DIVISOR, dims='[5]') + '\n'
    text += tg.c_array('uint8_t', 'SbrLimiterBandsPerOctave64', LIMITER_BANDS_PER_OCTAVE_64,
                       dims='[3]') + '\n'
    text += tg.c_array('uint8_t', 'SbrBandsPerOctave', BANDS_PER_OCTAVE, dims='[3]')
    tg.write('sbr/sbr_freq_const.cpp', text)


if __name__ == '__main__':
    main()
