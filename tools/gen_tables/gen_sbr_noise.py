#!/usr/bin/env python3
"""Writes sbr/sbr_noise_tables.{h,cpp}: constants of SBR HF adjustment and
assembly.

- SbrNoiseRe[512], SbrNoiseIm[512]: the standard's noise table V_noise
  (sbr_noise.txt) in Q15, round(32768 * v) to nearest (60-digit decimal
  arithmetic), saturated to 32767. Only entry 301's imaginary part
  (0.99999041579432) reaches 32768 and is saturated.
  Some published Q15 copies of the table differ from this rounding by one in
  individual entries: the first four entries are sometimes quoted as
  (-32751, -19491), (31822, -22127), (4630, -31158), (-15403, -12235), where
  rounding to nearest gives (-32751, -19492), (31822, -22128), (4630, -31159),
  (-15403, -12236); neither truncation nor any other single rounding rule
  reproduces all eight quoted parts. Deviations of one in the noise table are
  accepted by the format, so the generator uses the one defensible rule.
- SbrSmoothingFilter[5]: the time-smoothing filter h_smooth in Q15,
  round(32768 * h) of 1/3, 0.30150283239582, 0.21816949906249,
  0.11516383427084, 0.03183050093751 (h[0] weights the current value).
- Named constants of the gain computation: squared limiter gains by
  bs_limiter_gains (unsigned Q31, about 10^(-3/20), 1, 10^(3/20) squared),
  the boost cap (unsigned Q30, 1.584893 squared, about 4 dB), the substitute
  denominator for empty energy sums (about 1e-12 * 2^71), the low-power
  leakage factor and the concealment attenuations by lost-frame count (Q31).
  These are the decoder's fixed words; the generator only checks them against
  their approximate decimal meanings.
"""
from decimal import Decimal, getcontext, ROUND_HALF_EVEN, ROUND_FLOOR

import tablegen_common as tg

getcontext().prec = 60

# Fixed words of the gain computation: (name, value, type, comment, approximate meaning, scale).
LIMITER_GAINS_SQ = [0x4027194E, 0x80000000, 0xFF64FB42]
LIMITER_GAINS_DB = [-3, 0, 3]
BOOST_CAP_LIMIT = 0xA0C2BF4C   # values above this ...
BOOST_CAP = 0xA0C2BF4D         # ... become this (1.584893^2 in UQ30)
SUBSTITUTE_DENOMINATOR = 0x8CBCCE61
LEAKAGE = 267                  # 0.00815 in Q15
CONCEAL_ATTENUATION = [0x1EB8028F, 0x01EC0666, 0x40000000, 0x20000000]
CONCEAL_MEANING = ['0.24', '0.015015', '0.5', '0.25']

H_SMOOTH = ['0.33333333333333', '0.30150283239582', '0.21816949906249', '0.11516383427084',
            '0.03183050093751']
H_SMOOTH_Q15 = [10923, 9880, 7149, 3774, 1043]

# First entries as some Q15 copies list them (see the module comment).
QUOTED_FIRST = [(-32751, -19491), (31822, -22127), (4630, -31158), (-15403, -12235)]


def q15(text):
    v = Decimal(text) * 32768
    r = int(v.to_integral_value(rounding=ROUND_HALF_EVEN))
    frac = v - v.to_integral_value(rounding=ROUND_FLOOR)
    assert frac != Decimal('0.5'), text  # never a tie
    return min(32767, max(-32768, r))


def close(value, meaning, rel=Decimal('2e-4')):
    return abs(value - meaning) <= abs(meaning) * rel


def load_noise():
    recs = tg.read_records('sbr_noise.txt')
    assert [int(r[0]) for r in recs] == list(range(512)), 'sbr_noise.txt: expected indices 0..511'
    re, im, saturated = [], [], []
    for r in recs:
        for text, out, part in ((r[1], re, 're'), (r[2], im, 'im')):
            assert abs(Decimal(text)) < 1, r
            if Decimal(text) * 32768 >= Decimal('32767.5'):
                saturated.append((int(r[0]), part))
            out.append(q15(text))
    assert saturated == [(301, 'im')], saturated
    # The quoted first entries are within one of the rounded values.
    for i, (a, b) in enumerate(QUOTED_FIRST):
        assert abs(re[i] - a) <= 1 and abs(im[i] - b) <= 1, i
    return re, im


def check_constants():
    assert [q15(h) for h in H_SMOOTH] == H_SMOOTH_Q15
    for word, db in zip(LIMITER_GAINS_SQ, LIMITER_GAINS_DB):
        assert close(Decimal(word) / 2 ** 31, Decimal(10) ** (Decimal(db) / 10)), hex(word)
    assert BOOST_CAP == BOOST_CAP_LIMIT + 1
    assert close(Decimal(BOOST_CAP) / 2 ** 30, Decimal(10) ** (Decimal(4) / 10))
    assert close(Decimal(SUBSTITUTE_DENOMINATOR), Decimal('1e-12') * 2 ** 71, Decimal('1e-6'))
    assert close(Decimal(LEAKAGE) / 32768, Decimal('0.00815'), Decimal('1e-3'))
    for word, meaning in zip(CONCEAL_ATTENUATION, CONCEAL_MEANING):
        assert close(Decimal(word) / 2 ** 31, Decimal(meaning), Decimal('1e-4')), hex(word)


def main():
    re, im = load_noise()
    check_constants()
    src = 'sbr_noise.txt (ISO/IEC 14496-3 V_noise) and the constants in the generator'

    h = tg.header('gen_sbr_noise.py', src)
    h += ('// Constants of SBR HF adjustment and assembly: the noise table, the gain\n'
          '// smoothing filter and the fixed words of the gain, limiter and boost steps.\n'
          '#pragma once\n\n#include <cstdint>\n\n')
    h += ('// The 512 complex noise values V_noise in Q15 (round to nearest; entry 301\'s\n'
          '// imaginary part saturated to 32767).\n'
          'constexpr int32_t kSbrNoiseTableSize = 512;\n'
          'extern const int16_t SbrNoiseRe[kSbrNoiseTableSize];\n'
          'extern const int16_t SbrNoiseIm[kSbrNoiseTableSize];\n\n')
    h += ('// Time-smoothing filter of gains and noise levels (Q15): entry 0 weights the\n'
          '// current value, entries 1..4 the history, newest first.\n'
          'extern const int16_t SbrSmoothingFilter[5];\n\n')
    h += ('// Squared limiter gains by bs_limiter_gains 0..2 (unsigned Q31: -3, 0, +3 dB);\n'
          '// bs_limiter_gains 3 leaves the gains unlimited.\n'
          'extern const uint32_t SbrLimiterGainSq[3];\n\n')
    h += ('// Squared boost factors above kSbrBoostCapLimit become kSbrBoostCap\n'
          '// (1.584893^2 in unsigned Q30, a 4 dB boost at most).\n'
          'constexpr uint32_t kSbrBoostCapLimit = 0x%08Xu;\n'
          'constexpr uint32_t kSbrBoostCap = 0x%08Xu;\n\n' % (BOOST_CAP_LIMIT, BOOST_CAP))
    h += ('// Normalised denominator standing in for an empty (zero) energy sum.\n'
          'constexpr uint32_t kSbrSubstituteDenominator = 0x%08Xu;\n\n' % SUBSTITUTE_DENOMINATOR)
    h += ('// Low-power sinusoid leakage into the neighbouring subbands (Q15, 0.00815).\n'
          'constexpr int32_t kSbrLeakageFactor = %d;\n\n' % LEAKAGE)
    h += ('// Gain attenuation of a concealed frame by lost-frame count 0..3 (Q31); counts\n'
          '// of 4 and above silence the high band.\n'
          'extern const int32_t SbrConcealAttenuation[4];\n')

    cpp = tg.header('gen_sbr_noise.py', src)
    cpp += '#include "sbr_noise_tables.h"\n\n'
    cpp += tg.c_array('int16_t', 'SbrNoiseRe', re, per_line=10, dims='[kSbrNoiseTableSize]')
    cpp += '\n'
    cpp += tg.c_array('int16_t', 'SbrNoiseIm', im, per_line=10, dims='[kSbrNoiseTableSize]')
    cpp += '\n'
    cpp += tg.c_array('int16_t', 'SbrSmoothingFilter', H_SMOOTH_Q15, dims='[5]')
    cpp += '\n'
    cpp += tg.c_array('uint32_t', 'SbrLimiterGainSq', LIMITER_GAINS_SQ, fmt=lambda v: '0x%08Xu' % v, dims='[3]')
    cpp += '\n'
    cpp += tg.c_array('int32_t', 'SbrConcealAttenuation', CONCEAL_ATTENUATION, fmt=lambda v: '0x%08X' % v,
                      dims='[4]')
    tg.write('sbr/sbr_noise_tables.h', h)
    tg.write('sbr/sbr_noise_tables.cpp', cpp)


if __name__ == '__main__':
    main()
