#!/usr/bin/env python3
"""Writes transform/transform_tables.cpp: the constant tables of the AAC filterbank.

- FftCosTable[129]: cos(pi*m/256) * (2^31 - 1), truncated toward zero.
- FftStageMagnitude/FftStageSign[3 * 512]: FftCosTable's twiddles of the FFT
  stages of half size d = 8 .. 256 by butterfly j at entry f * 512 + d + j
  (f = 0: the cosine h = C[a], 1: the sine G = C[128 - a], 2: h - G, with
  a = (256 / d) j for j < d / 2 and 256 - (256 / d) j after), split as the
  lane products take them: the magnitude and -1 for a negative value.
- BitReverseTable[256]: the byte i with its eight bits reversed.
- MdctRotCos/Sin1024[512], MdctRotCos/Sin128[64]: cos/sin(pi*(k + 1/8)/N) * (2^31 - 1),
  truncated toward zero, the pre- and post-rotation twiddles of the MDCT.
- SineWindow1024/128 and KbdWindow1024/128: the rising half of the ISO/IEC
  14496-3 filterbank windows (sine; Kaiser-Bessel-derived with alpha 4 for the
  2048-sample window and alpha 6 for the 256-sample window), each entry
  floor(w * 32768 + 1/4) capped at 32767. Entries 654 and 766 of the long sine
  window are one below that value (27643 and 30244): the decoder's output is
  defined with these two values.

Everything is evaluated with mpmath at 50 significant digits, so that no
truncation or floor lands on the wrong side; the generator stops when a value
lies too close to an integer to decide, or when a known entry differs.
"""
import sys

import mpmath as mp

import tablegen_common as tg

mp.mp.dps = 50
Q31 = 2 ** 31 - 1
# A scaled value closer than this to an integer is treated as undecidable.
MARGIN = mp.mpf('1e-30')


def trunc(v, what):
    """Truncation toward zero, refusing values too close to an integer."""
    if abs(v) < MARGIN:
        return 0
    nearest = mp.nint(v)
    if v == nearest:  # exact, e.g. cos(0) * (2^31 - 1)
        return int(nearest)
    if abs(v - nearest) < MARGIN:
        sys.exit('%s: %s is too close to an integer to truncate reliably' % (what, mp.nstr(v, 40)))
    return int(mp.floor(v)) if v > 0 else int(mp.ceil(v))


def q31_trunc(values, what):
    return [trunc(v * Q31, '%s[%d]' % (what, i)) for i, v in enumerate(values)]


def fft_cos_table():
    return q31_trunc([mp.cos(mp.pi * m / 256) for m in range(129)], 'FftCosTable')


def fft_stage_factors(fft_cos):
    mags, signs = [0] * (3 * 512), [0] * (3 * 512)
    d = 8
    while d <= 256:
        step = 256 // d
        for j in range(d):
            a = step * j if j < d // 2 else 256 - step * j
            h, g = fft_cos[a], fft_cos[128 - a]
            for f, v in enumerate((h, g, h - g)):  # |h - g| < 2^31: no wrap
                mags[f * 512 + d + j] = abs(v)
                signs[f * 512 + d + j] = -1 if v < 0 else 0
        d *= 2
    return mags, signs


def bit_reverse_table():
    return [int('{:08b}'.format(i)[::-1], 2) for i in range(256)]


def rotation_tables(n):
    theta = [mp.pi * (k + mp.mpf(1) / 8) / n for k in range(n // 2)]
    return (q31_trunc([mp.cos(t) for t in theta], 'MdctRotCos%d' % n),
            q31_trunc([mp.sin(t) for t in theta], 'MdctRotSin%d' % n))


def quantise_window(w, what, exceptions=None):
    out = []
    for n, v in enumerate(w):
        s = v * 32768 + mp.mpf(1) / 4
        f = mp.floor(s)
        if abs(s - mp.nint(s)) < MARGIN:
            sys.exit('%s[%d]: %s is too close to an integer' % (what, n, mp.nstr(s, 40)))
        out.append(min(int(f), 32767))
    for n, value in (exceptions or {}).items():
        # The two exceptions lie one below the formula's value.
        if out[n] != value + 1:
            sys.exit('%s[%d]: formula gives %d, expected %d' % (what, n, out[n], value + 1))
        out[n] = value
    return out


def sine_window(length):
    half = length // 2
    return [mp.sin(mp.pi * (n + mp.mpf(1) / 2) / length) for n in range(half)]


def kbd_window(length, alpha):
    """Rising half of the KBD window of the given length (ISO/IEC 14496-3 4.6.11.3.2)."""
    half = length // 2
    quarter = mp.mpf(length) / 4
    pa = mp.pi * alpha
    kernel = [mp.besseli(0, pa * mp.sqrt(1 - ((n - quarter) / quarter) ** 2)) for n in range(half + 1)]
    total = mp.fsum(kernel)
    out, acc = [], mp.mpf(0)
    for n in range(half):
        acc += kernel[n]
        out.append(mp.sqrt(acc / total))
    return out


def check(name, values, first=None, last=None, at=None):
    if first is not None and values[:len(first)] != first:
        sys.exit('%s: first entries %s, expected %s' % (name, values[:len(first)], first))
    if last is not None and values[-len(last):] != last:
        sys.exit('%s: last entries %s, expected %s' % (name, values[-len(last):], last))
    for i, v in (at or {}).items():
        if values[i] != v:
            sys.exit('%s[%d] = %d, expected %d' % (name, i, values[i], v))


def main():
    fft_cos = fft_cos_table()
    check('FftCosTable', fft_cos, at={0: 2147483647, 64: 1518500249, 128: 0})

    stage_mag, stage_sign = fft_stage_factors(fft_cos)
    check('FftStageMagnitude', stage_mag, at={8 + 1: fft_cos[32], 512 + 8 + 1: fft_cos[96], 1024 + 256 + 255: fft_cos[1] - fft_cos[127]})
    check('FftStageSign', stage_sign, at={1024 + 8 + 1: 0, 1024 + 8 + 3: -1})

    bitrev = bit_reverse_table()
    check('BitReverseTable', bitrev, first=[0, 128, 64, 192, 32], last=[255])

    cos1024, sin1024 = rotation_tables(1024)
    cos128, sin128 = rotation_tables(128)
    check('MdctRotCos1024', cos1024, first=[2147483489, 2147470856])
    check('MdctRotSin1024', sin1024, first=[823549, 7411932])
    check('MdctRotCos128', cos128, first=[2147473540, 2146665074])
    check('MdctRotSin128', sin128, first=[6588386, 59288041])

    sine1024 = quantise_window(sine_window(2048), 'SineWindow1024', {654: 27643, 766: 30244})
    kbd1024 = quantise_window(kbd_window(2048, 4), 'KbdWindow1024')
    sine128 = quantise_window(sine_window(256), 'SineWindow128')
    kbd128 = quantise_window(kbd_window(256, 6), 'KbdWindow128')
    check('SineWindow1024', sine1024, first=[25, 75, 125, 176], last=[32767], at={654: 27643, 766: 30244})
    check('KbdWindow1024', kbd1024, first=[9, 14, 18, 21], last=[32767])
    check('SineWindow128', sine128, first=[201, 603, 1005, 1407], last=[32767])
    check('KbdWindow128', kbd128, first=[1, 4, 7, 13], last=[32767])

    text = tg.header('gen_transform.py',
                     'the cosine, rotation and window formulas in the generator (mpmath, 50 digits)')
    text += '#include "transform_tables.h"\n\n'
    text += tg.c_array('int32_t', 'FftCosTable', fft_cos, per_line=6, dims='[129]') + '\n'
    text += tg.c_array('uint32_t', 'FftStageMagnitude', stage_mag, per_line=6, dims='[1536]') + '\n'
    text += tg.c_array('int32_t', 'FftStageSign', stage_sign, per_line=16, dims='[1536]') + '\n'
    text += tg.c_array('uint8_t', 'BitReverseTable', bitrev, per_line=16, dims='[256]') + '\n'
    text += tg.c_array('int32_t', 'MdctRotCos1024', cos1024, per_line=6, dims='[512]') + '\n'
    text += tg.c_array('int32_t', 'MdctRotSin1024', sin1024, per_line=6, dims='[512]') + '\n'
    text += tg.c_array('int32_t', 'MdctRotCos128', cos128, per_line=6, dims='[64]') + '\n'
    text += tg.c_array('int32_t', 'MdctRotSin128', sin128, per_line=6, dims='[64]') + '\n'
    text += tg.c_array('uint16_t', 'SineWindow1024', sine1024, per_line=12, dims='[1024]') + '\n'
    text += tg.c_array('uint16_t', 'KbdWindow1024', kbd1024, per_line=12, dims='[1024]') + '\n'
    text += tg.c_array('uint16_t', 'SineWindow128', sine128, per_line=12, dims='[128]') + '\n'
    text += tg.c_array('uint16_t', 'KbdWindow128', kbd128, per_line=12, dims='[128]')
    tg.write('transform/transform_tables.cpp', text)


if __name__ == '__main__':
    main()
