#!/usr/bin/env python3
"""Writes core/quant_tables.cpp: tables of AAC inverse quantisation and scaling.

- Pow43Table[257]: i^(4/3) in Q19. P[0] = 0, P[1] = 2^19, and for i >= 2
  P[i] = ceil(i^(4/3) * 2^19) - 1, i.e. one below the exact value for the exact
  cubes 8, 27, 64, 125, 216 and truncated otherwise. Computed with integers:
  i^(4/3) * 2^19 is the cube root of N = i^4 * 2^57.
- Pow43ShiftTable[32]: bit length of n (0 for n = 0), the interpolation step
  for magnitudes 256..8191 indexed by magnitude >> 8.
- ScaleFracTable[4]: the Q31 factors of 2^(e/4) by e & 3: 1 (as 0x7FFFFFFF),
  2^-0.75, 2^-0.5, 2^-0.25. These are the decoder's established constants,
  whose bits the output depends on. They lie within 2^-24 of the correctly
  rounded values round(2^((k - 4) / 4) * 2^31) but are not all equal to them,
  so the generator emits the established words and checks them against the
  formula to that tolerance.
"""
import tablegen_common as tg

SCALE_FRAC = [0x7FFFFFFF, 0x4C1BF883, 0x5A8279C2, 0x6BA27E64]


def iroot(n, k):
    """floor(n^(1/k)) for an integer n >= 0."""
    if n < 2:
        return n
    x = 1 << ((n.bit_length() + k - 1) // k)      # x >= the root
    while True:
        y = ((k - 1) * x + n // x ** (k - 1)) // k
        if y >= x:
            break
        x = y
    while x ** k > n:
        x -= 1
    while (x + 1) ** k <= n:
        x += 1
    return x


def pow43_table():
    t = [0, 1 << 19]
    for i in range(2, 257):
        n = i ** 4 << 57
        c = iroot(n, 3)
        ceil = c if c ** 3 == n else c + 1
        t.append(ceil - 1)
    return t


def rounded_frac(k):
    """round(2^((k - 4) / 4) * 2^31) for k = 1..3, exactly: x^4 = 2^(120 + k)."""
    n = 1 << (120 + k)
    m = iroot(n, 4)
    return m + 1 if (2 * m + 1) ** 4 <= 16 * n else m


def main():
    p = pow43_table()
    assert len(p) == 257 and p[8] == 8388607 and p[256] == 852229450
    for c in (2, 3, 4, 5, 6):
        assert p[c ** 3] == (c ** 4 << 19) - 1
    assert all(a < b for a, b in zip(p, p[1:])) and p[256] < 2 ** 31
    shift = [n.bit_length() for n in range(32)]
    assert shift[:9] == [0, 1, 2, 2, 3, 3, 3, 3, 4] and shift[31] == 5
    assert SCALE_FRAC[0] == 2 ** 31 - 1          # 1.0, clamped into Q31
    for k in (1, 2, 3):
        assert abs(SCALE_FRAC[k] - rounded_frac(k)) < 2 ** 7, k   # within 2^-24 relative

    text = tg.header('gen_pow43.py', 'the formulas in the generator (integer arithmetic)')
    text += '#include "quant_tables.h"\n\n'
    text += tg.c_array('uint32_t', 'Pow43Table', p, per_line=6, dims='[257]') + '\n'
    text += tg.c_array('uint8_t', 'Pow43ShiftTable', shift, per_line=16, dims='[32]') + '\n'
    text += tg.c_array('int32_t', 'ScaleFracTable', SCALE_FRAC, per_line=4, dims='[4]',
                       fmt=lambda v: '0x%08X' % v)
    tg.write('core/quant_tables.cpp', text)


if __name__ == '__main__':
    main()
