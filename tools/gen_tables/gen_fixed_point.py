#!/usr/bin/env python3
"""Writes core/fixed_point_tables.cpp: the square-root interpolation table.

SqrtInterpTable[k] is sqrt((k + 16) / 64) in Q15, rounded to nearest, for
k = 0..47: the square root on a 1/64 grid over [0.25, 1). The last entry,
sqrt(1) = 32768, does not fit in int16_t and is stored as 0x7FFF.
"""
import math

import tablegen_common as tg


def sqrt_interp_table():
    # Exact integer rounding: 32768*sqrt(n/64) = sqrt(n * 2^24). No entry is a
    # tie, since (m + 1/2)^2 is never an integer.
    out = []
    for k in range(48):
        n = (k + 16) << 24                    # (32768^2 / 64) * (k + 16)
        m = math.isqrt(n)                     # floor(sqrt(n))
        # round to nearest: m + 1 when sqrt(n) >= m + 1/2, i.e. 4n >= (2m + 1)^2
        out.append(m + 1 if 4 * n >= (2 * m + 1) ** 2 else m)
    out.append(0x7FFF)
    return out


def main():
    t = sqrt_interp_table()
    assert len(t) == 49 and t[:4] == [16384, 16888, 17378, 17854] and t[16] == 23170
    assert t[-3:] == [32252, 32511, 32767]
    text = tg.header('gen_fixed_point.py', 'the formula round(32768*sqrt((k+16)/64))')
    text += '#include "fixed_point.h"\n\nnamespace kvaac {\n\n'
    text += tg.c_array('int16_t', 'SqrtInterpTable', t, per_line=8, dims='[49]')
    text += '\n}  // namespace kvaac\n'
    tg.write('core/base/fixed_point_tables.cpp', text)


if __name__ == '__main__':
    main()
