#!/usr/bin/env python3
"""Writes core/stereo_tns_tables.cpp: tables of noise substitution, intensity
stereo and temporal noise shaping.

- PnsAmpTable[51]: Q31 draw amplitude of a noise band of width 4k, indexed by
  k = width / 4 (entry 0 unused, 0). The decoder's established words are
  listed below; they lie within a few units of 0x36F9B140 / sqrt(k), which
  keeps the 32-bit energy sum of a band below 0.74 * 2^31 for every width.
  The output bits depend on the exact words, so they are emitted as listed and
  only checked against the formula.
- PnsGainFracTable[4]: Q30 factors 2^(k/4), k = 0..3 (established words,
  checked against the correctly rounded values).
- TnsCoefTable[2][16]: dequantised TNS reflection coefficients in Q24, row
  coef_res (0: 3-bit, 1: 4-bit coefficients), column index + 8:
  trunc((2^24 - 1) * sin(i / q)) with q = (2^(r-1) - 0.5) / (pi/2) for i >= 0
  and q = (2^(r-1) + 0.5) / (pi/2) for i < 0, r = 3 + coef_res. Row 0 holds
  indices -4..3 (columns 4..11), its other columns are 0. Computed with
  60-digit decimal arithmetic, so the truncation is exact.
- TnsMaxBandsLong[12], TnsMaxBandsShort[12]: TNS_MAX_BANDS of the
  low-complexity profile by sampling-frequency index (96000 .. 8000 Hz).
"""
import math
from decimal import Decimal, getcontext

import tablegen_common as tg

PNS_AMP = [
    0x00000000, 0x36F9B140, 0x26DF9A80, 0x1FBD7340, 0x1B7CD8A0, 0x1895F240, 0x16718F80, 0x14C75B00,
    0x136FCD40, 0x12533B20, 0x11627E00, 0x109360C0, 0x0FDEB9A0, 0x0F3F5700, 0x0EB15A40, 0x0E31CFD0,
    0x0DBE6C50, 0x0D555F30, 0x0CF53380, 0x0C9CB9F0, 0x0C4AF920, 0x0BFF21A0, 0x0BB88570, 0x0B769150,
    0x0B38C7C0, 0x0AFEBD10, 0x0AC81400, 0x0A947BC0, 0x0A63AD80, 0x0A356B40, 0x0A097E30, 0x09DFB5B0,
    0x09B7E6A0, 0x0991EA50, 0x096D9E50, 0x094AE360, 0x09299D90, 0x0909B360, 0x08EB0DF0, 0x08CD9820,
    0x08B13F00, 0x0895F100, 0x087B9E30, 0x086237D0, 0x0849B060, 0x0831FB70, 0x081B0D80, 0x0804DBE0,
    0x07EF5CD0, 0x07DA8708, 0x07C65218,
]

PNS_GAIN_FRAC = [0x40000000, 0x4C1BF829, 0x5A82799A, 0x6BA27E65]

TNS_MAX_BANDS_LONG = [31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39]
TNS_MAX_BANDS_SHORT = [9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14]

getcontext().prec = 60


def dec_pi():
    """pi by Machin's formula: 16 atan(1/5) - 4 atan(1/239)."""
    def atan_inv(n):
        x = Decimal(1) / n
        total, power, k = Decimal(0), x, 0
        while power > Decimal(10) ** -70:
            total += (power if k % 2 == 0 else -power) / (2 * k + 1)
            power *= x * x
            k += 1
        return total
    return 16 * atan_inv(5) - 4 * atan_inv(239)


def dec_sin(x):
    total, term, k = Decimal(0), x, 1
    while abs(term) > Decimal(10) ** -70:
        total += term
        term = -term * x * x / ((k + 1) * (k + 2))
        k += 2
    return total


def tns_coef(res, i, pi):
    half = 1 << (res - 1)
    q = (Decimal(half) - Decimal('0.5') if i >= 0 else Decimal(half) + Decimal('0.5')) / (pi / 2)
    v = (2 ** 24 - 1) * dec_sin(Decimal(i) / q)
    t = int(v)  # toward zero
    assert i == 0 or abs(v - t) > Decimal(10) ** -20  # not on an integer: the truncation is stable
    # Double precision agrees.
    qf = ((half - 0.5) if i >= 0 else (half + 0.5)) / (math.pi / 2)
    assert math.trunc((2 ** 24 - 1) * math.sin(i / qf)) == t, (res, i)
    return t


def main():
    assert len(PNS_AMP) == 51 and PNS_AMP[0] == 0
    for k in range(1, 51):
        assert abs(PNS_AMP[k] - 0x36F9B140 / math.sqrt(k)) < 32, k
    # 4k draws of magnitude at most a: energy sum a^2 / 2^31 * 4k below 0.74 * 2^31.
    for k in range(1, 51):
        assert 4 * k * (PNS_AMP[k] ** 2 >> 31) < 0.74 * 2 ** 31, k
    for k in range(4):
        exact = round(2 ** (k / 4) * 2 ** 30)
        assert abs(PNS_GAIN_FRAC[k] - exact) <= 1, k

    pi = dec_pi()
    assert abs(float(pi) - math.pi) < 1e-15
    rows = [[0] * 16, [0] * 16]
    for i in range(-4, 4):
        rows[0][i + 8] = tns_coef(3, i, pi)
    for i in range(-8, 8):
        rows[1][i + 8] = tns_coef(4, i, pi)
    quoted3 = {1: 7279360, 2: 13116954, 3: 16356575, -1: -5738145, -4: -16522331}
    quoted4 = {1: 3488179, 7: 16685307, -1: -3082805, -7: -16136755, -8: -16705646}
    for i, v in quoted3.items():
        assert rows[0][i + 8] == v, (3, i)
    for i, v in quoted4.items():
        assert rows[1][i + 8] == v, (4, i)

    text = tg.header('gen_stereo_tns.py', 'the listed words and formulas in the generator')
    text += '#include "stereo_tns_tables.h"\n\n'
    hexfmt = lambda v: '0x%08X' % v
    text += tg.c_array('int32_t', 'PnsAmpTable', PNS_AMP, per_line=8, dims='[51]', fmt=hexfmt) + '\n'
    text += tg.c_array('int32_t', 'PnsGainFracTable', PNS_GAIN_FRAC, per_line=4, dims='[4]', fmt=hexfmt) + '\n'
    body = '\n'.join('    {%s,\n     %s},' % (', '.join(str(v) for v in row[:8]), ', '.join(str(v) for v in row[8:]))
                     for row in rows)
    text += 'const int32_t TnsCoefTable[2][16] = {\n%s\n};\n\n' % body
    text += tg.c_array('uint8_t', 'TnsMaxBandsLong', TNS_MAX_BANDS_LONG, per_line=12, dims='[12]') + '\n'
    text += tg.c_array('uint8_t', 'TnsMaxBandsShort', TNS_MAX_BANDS_SHORT, per_line=12, dims='[12]')
    tg.write('core/stereo_tns_tables.cpp', text)


if __name__ == '__main__':
    main()
