#!/usr/bin/env python3
"""Writes transform/qmf_tables.cpp: the constant tables of the SBR QMF banks.

Window tables (from qmf_window.txt, the 640-tap prototype of ISO/IEC 14496-3,
column p[n], the smooth symmetric lowpass). With c[n] = (-1)^floor(n/128) p[n]
(the standard's sign convention, which folds the period-128 sign flip of the
cosine modulation into the taps):
- QmfAnalysisWindow[320]: round(c[2d] * 2^31), d = 0..319 (Q31, the analysis taps).
- QmfSynthesisWindowComplex64[640]: round(c[64m + j] * 2^15), tap of age m (0..9)
  for output j (0..63) of the 64-band complex bank (Q15).
- QmfSynthesisWindowComplex32[320]: round(c[64m + 2j] * 2^15), m = 0..9, j = 0..31.
- QmfSynthesisWindowReal64[640], QmfSynthesisWindowReal32[320]: the same taps in
  Q31 (round(c * 2^31)) times the sign with which the real banks' half-length
  transform output enters (see qmf.cpp): -1 for odd ages in the upper half of the
  outputs, and 0 where the transform term vanishes (odd ages, output B/2).

Rotation and transform tables (formulas, evaluated with mpmath at 50 digits):
- QmfRotation64[64]: round(32768 cos(pi (k + 1/2) / 128)).
- QmfDct4TwiddleN[N], N = 64, 32, 16, 8, 4: pairs round(2^31 (cos, sin)(pi (n + 1/8) / N)),
  n = 0..N/2 - 1, the pre- and post-twiddles of the DCT-IV of length N through an N/2-point FFT.
- QmfDct4Small[3]: cos(pi/8), sin(pi/8), cos(pi/4) in Q31: the 2- and 1-point DCT-IV.
- QmfFftTwiddle32[32]: pairs round(2^31 (cos, sin)(2 pi k / 32)), k = 0..15, capped at 2^31 - 1.
- QmfBitReverse32[32]: the 5-bit reversal of the index.
- Layouts of the same factors for the vector paths, cosines and sines apart:
  QmfDct4Cos64[32], QmfDct4Sin64[32] (the pairs of QmfDct4Twiddle64),
  QmfFftCos32[16], QmfFftSin32[16] (the pairs of QmfFftTwiddle32) and
  QmfFftCos16[8], QmfFftSin16[8] (every other pair of QmfFftTwiddle32: the
  twiddles of a 16-point stage).
- BandLimitTable[9]: 0 (unused), 32, 16, 46, 23, 11, 42, 21, 10.

The generator checks the input against the values it is known by (symmetry,
p[0], p[2], p[128], p[256], p[320], the /sqrt(2) forms of the centre tap, 1296402217
rounded in Q31 and 19781 truncated in Q15) and the first and last rotation factors.
"""
import sys

import mpmath as mp

import tablegen_common as tg

mp.mp.dps = 50
Q31_MAX = 2 ** 31 - 1
# A scaled value closer than this to a rounding boundary is undecidable.
MARGIN = mp.mpf('1e-6')


def nearest(v, what, cap=Q31_MAX):
    """Round to nearest, refusing values too close to a half-integer."""
    frac = v - mp.floor(v)
    if abs(frac - mp.mpf('0.5')) < MARGIN:
        sys.exit('%s: %s is too close to a rounding boundary' % (what, mp.nstr(v, 30)))
    r = int(mp.nint(v))
    return min(r, cap)


def read_prototype():
    recs = tg.read_records('qmf_window.txt')
    if len(recs) != 640 or [int(r[0]) for r in recs] != list(range(640)):
        sys.exit('qmf_window.txt: expected records n = 0..639')
    c = [mp.mpf(r[1]) for r in recs]
    p = [mp.mpf(r[2]) for r in recs]
    for n in range(640):
        if p[n] != (-1) ** (n // 128) * c[n]:
            sys.exit('qmf_window.txt: p[%d] is not (-1)^floor(n/128) c[%d]' % (n, n))
    for n in range(1, 320):
        if p[640 - n] != p[n]:
            sys.exit('qmf_window.txt: p[640 - %d] != p[%d]' % (n, n))
    known = {0: '0', 2: '-0.00056176925738', 128: '-0.01327182200351', 256: '0.36115899031355',
             320: '0.85373856005937'}
    for n, v in known.items():
        if p[n] != mp.mpf(v):
            sys.exit('qmf_window.txt: p[%d] = %s, expected %s' % (n, p[n], v))
    if max(range(640), key=lambda n: p[n]) != 320:
        sys.exit('qmf_window.txt: the peak is not at n = 320')
    if nearest(p[320] / mp.sqrt(2) * 2 ** 31, 'p[320]/sqrt2') != 1296402217:
        sys.exit('qmf_window.txt: p[320] / sqrt(2) in Q31 is not 1296402217')
    # The 16-bit centre tap of that form, 19781, is the truncated value (19781.53).
    if int(mp.floor(p[320] / mp.sqrt(2) * 2 ** 15)) != 19781:
        sys.exit('qmf_window.txt: p[320] / sqrt(2) in Q15 does not truncate to 19781')
    return c


def windows(c):
    analysis = [nearest(c[2 * d] * 2 ** 31, 'c[%d]' % (2 * d)) for d in range(320)]
    cplx64 = [nearest(c[64 * m + j] * 2 ** 15, 'c15[%d]' % (64 * m + j)) for m in range(10) for j in range(64)]
    cplx32 = [nearest(c[64 * m + 2 * j] * 2 ** 15, 'c15[%d]' % (64 * m + 2 * j)) for m in range(10) for j in range(32)]

    def real(bands, tap):
        half = bands // 2
        out = []
        for m in range(10):
            for j in range(bands):
                sign = 1
                if m % 2 == 1 and j == half:
                    sign = 0  # the transform output of this position is identically 0
                elif m % 2 == 1 and j > half:
                    sign = -1
                out.append(sign * nearest(c[tap(m, j)] * 2 ** 31, 'c31[%d]' % tap(m, j)))
        return out

    # The analysis sums five taps of a 16-bit sample times a Q31 tap in one word.
    worst = max(sum(abs(analysis[n + 64 * j]) for j in range(5)) for n in range(64))
    if worst * 32768 // 32768 + 5 >= 2 ** 31:
        sys.exit('analysis taps: five-tap sum %d does not fit a word' % worst)
    real64 = real(64, lambda m, j: 64 * m + j)
    real32 = real(32, lambda m, j: 64 * m + 2 * j)
    for name, t in (('complex64', cplx64), ('complex32', cplx32)):
        if max(abs(v) for v in t) > 32767:
            sys.exit('%s window does not fit 16 bits' % name)
    return analysis, cplx64, cplx32, real64, real32


def rotation64():
    r = [nearest(32768 * mp.cos(mp.pi * (k + mp.mpf(1) / 2) / 128), 'QmfRotation64[%d]' % k, 32767) for k in range(64)]
    if r[:3] != [32766, 32746, 32706] or r[-1] != 402:
        sys.exit('QmfRotation64: %s ... %d, expected 32766, 32746, 32706 ... 402' % (r[:3], r[-1]))
    return r


def dct4_twiddles(n):
    out = []
    for k in range(n // 2):
        a = mp.pi * (k + mp.mpf(1) / 8) / n
        out += [nearest(mp.cos(a) * 2 ** 31, 'Dct4Twiddle%d cos' % n), nearest(mp.sin(a) * 2 ** 31, 'Dct4Twiddle%d sin' % n)]
    return out


def fft_twiddles():
    out = []
    for k in range(16):
        a = 2 * mp.pi * k / 32
        out += [nearest(mp.cos(a) * 2 ** 31, 'FftTwiddle cos'), nearest(mp.sin(a) * 2 ** 31, 'FftTwiddle sin')]
    return out


def main():
    c = read_prototype()
    analysis, cplx64, cplx32, real64, real32 = windows(c)
    rot = rotation64()
    small = [nearest(mp.cos(mp.pi / 8) * 2 ** 31, 'cos pi/8'), nearest(mp.sin(mp.pi / 8) * 2 ** 31, 'sin pi/8'),
             nearest(mp.cos(mp.pi / 4) * 2 ** 31, 'cos pi/4')]
    bitrev = [int('{:05b}'.format(i)[::-1], 2) for i in range(32)]
    band_limit = [0, 32, 16, 46, 23, 11, 42, 21, 10]

    text = tg.header('gen_qmf.py', 'qmf_window.txt and the rotation and twiddle formulas in the generator '
                     '(mpmath, 50 digits)')
    text += '#include "qmf.h"\n#include "qmf_tables.h"\n\n'
    text += tg.c_array('int32_t', 'QmfAnalysisWindow', analysis, per_line=6, dims='[320]') + '\n'
    text += tg.c_array('int16_t', 'QmfSynthesisWindowComplex64', cplx64, per_line=12, dims='[640]') + '\n'
    text += tg.c_array('int16_t', 'QmfSynthesisWindowComplex32', cplx32, per_line=12, dims='[320]') + '\n'
    text += tg.c_array('int32_t', 'QmfSynthesisWindowReal64', real64, per_line=6, dims='[640]') + '\n'
    text += tg.c_array('int32_t', 'QmfSynthesisWindowReal32', real32, per_line=6, dims='[320]') + '\n'
    text += tg.c_array('int16_t', 'QmfRotation64', rot, per_line=12, dims='[64]') + '\n'
    for n in (64, 32, 16, 8, 4):
        text += tg.c_array('int32_t', 'QmfDct4Twiddle%d' % n, dct4_twiddles(n), per_line=6, dims='[%d]' % n) + '\n'
    text += tg.c_array('int32_t', 'QmfDct4Small', small, per_line=6, dims='[3]') + '\n'
    text += tg.c_array('int32_t', 'QmfFftTwiddle32', fft_twiddles(), per_line=6, dims='[32]') + '\n'
    text += tg.c_array('uint8_t', 'QmfBitReverse32', bitrev, per_line=16, dims='[32]') + '\n'
    text += tg.c_array('uint8_t', 'BandLimitTable', band_limit, per_line=9, dims='[9]') + '\n'
    # The vector paths read the factors as rows of cosines and rows of sines.
    dct64 = dct4_twiddles(64)
    fft = fft_twiddles()
    text += tg.c_array('int32_t', 'QmfDct4Cos64', dct64[0::2], per_line=6, dims='[32]') + '\n'
    text += tg.c_array('int32_t', 'QmfDct4Sin64', dct64[1::2], per_line=6, dims='[32]') + '\n'
    text += tg.c_array('int32_t', 'QmfFftCos32', fft[0::2], per_line=6, dims='[16]') + '\n'
    text += tg.c_array('int32_t', 'QmfFftSin32', fft[1::2], per_line=6, dims='[16]') + '\n'
    text += tg.c_array('int32_t', 'QmfFftCos16', fft[0::4], per_line=6, dims='[8]') + '\n'
    text += tg.c_array('int32_t', 'QmfFftSin16', fft[1::4], per_line=6, dims='[8]')
    tg.write('transform/qmf_tables.cpp', text)


if __name__ == '__main__':
    main()
