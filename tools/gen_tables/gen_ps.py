#!/usr/bin/env python3
"""Writes ps/ps_tables.{h,cpp}: the constant tables of parametric stereo.

Huffman trees (from ps_huffman.txt, the ten parametric-stereo codebooks of
ISO/IEC 14496-3): one array of nodes per codebook, two signed bytes per node
(entry for a 0 bit, then for a 1 bit). An entry >= 0 is the index of the next
node, an entry < 0 a leaf whose value is entry + 64. Nodes are numbered breadth
first, so a walk from node 0 ends within the longest codeword's length.

Bitstream constants: envelope counts by frame class and 2-bit index; IID/ICC
and IPD/OPD parameter counts by 3-bit mode.

Hybrid filterbank (20-band configuration, 13-tap prototypes g8 and g2 of the
standard): PsHybridComplex[6][7] are the (re, im) taps of the six outputs of
QMF band 0 at t = 12 - i, i = 0..6, scaled by 65536 (centre tap by 32768):
filters h_q(t) = g8(t) exp(-j pi (q + 1/2)(t - 6) / 4) with q = 6, 7, 0, 1
for outputs 0..3 and q = 2 + 5, 3 + 4 summed for outputs 4, 5.
PsHybridRealA is g2 scaled the same way, PsHybridRealB the same with the odd
taps negated. The quoted coefficient lists below are what the decoder keeps;
the generator recomputes every one of them from the prototypes and stops when
a value disagrees.

Mixing matrices, Q14, [IID index + 7 or + 15][ICC index][h11, h12, h21, h22]:
round(16384 h) from the quantised IID (dB) and ICC (rho) values with
c = 10^(IID/20), c1 = sqrt(2)/sqrt(1 + c^2), c2 = c c1:
- procedure A (PsMixCoarseA, PsMixFineA): alpha = acos(rho)/2,
  beta = alpha (c1 - c2)/sqrt(2); h = (c2 cos(beta + alpha), c1 cos(beta - alpha),
  c2 sin(beta + alpha), c1 sin(beta - alpha));
- procedure B (PsMixCoarseB, PsMixFineB): rho' = max(rho, 0.05),
  alpha = atan2(2 c rho', c^2 - 1)/2 (+ pi/2 when negative),
  mu = sqrt(1 + (4 rho'^2 - 4)/(c + 1/c)^2), gamma = atan(sqrt((1 - mu)/(1 + mu)));
  h = sqrt(2) (cos a cos g, sin a cos g, -cos a sin g, sin a sin g).
The entries in EXCEPTIONS replace the formula's values (they are the decoder's
established values); each is checked to differ from the formula by a little.

Decorrelator tables, band centre f(K) = -3/8, -1/8, 1/8, 3/8, 5/8, 7/8, 10/8,
14/8, 18/8, 22/8 for K = 0..9 and K - 6.5 above:
- PsPhaseTable[30][2]: round(32768 (cos, sin)(-pi 0.39 f(K))), capped at 32767;
- PsAllpassTable[30][3][5]: floor(32768 x) of (Re Q, Im Q, -a_m g_K,
  Re(a_m g_K Q), Im(a_m g_K Q)), Q = exp(-j pi q_m f(K)), q = 0.43, 0.75, 0.347,
  a = 0.65143905753106, 0.56471812200776, 0.48954165955695,
  g_K = 1 - 0.05 max(0, K - 10).
Both cover the all-pass bands K = 0..29; the bands above are plain delays.
All formulas are evaluated with mpmath at 50 digits; a value too close to a
rounding boundary to be decided stops the generator.
"""
import random
import sys

import mpmath as mp

import tablegen_common as tg

mp.mp.dps = 50
MARGIN = mp.mpf('1e-9')
INT16 = (-32768, 32767)

# --- Huffman codebooks --------------------------------------------------------

# (name in the text file, C++ array name, value range)
CODEBOOKS = [
    ('iid_default_df', 'PsHuffIidDefaultDf', (-14, 14)),
    ('iid_default_dt', 'PsHuffIidDefaultDt', (-14, 14)),
    ('iid_fine_df', 'PsHuffIidFineDf', (-30, 30)),
    ('iid_fine_dt', 'PsHuffIidFineDt', (-30, 30)),
    ('icc_df', 'PsHuffIccDf', (-7, 7)),
    ('icc_dt', 'PsHuffIccDt', (-7, 7)),
    ('ipd_df', 'PsHuffIpdDf', (0, 7)),
    ('ipd_dt', 'PsHuffIpdDt', (0, 7)),
    ('opd_df', 'PsHuffOpdDf', (0, 7)),
    ('opd_dt', 'PsHuffOpdDt', (0, 7)),
]

DESCRIPTION = {
    'PsHuffIidDefaultDf': 'IID, default resolution, frequency-differential',
    'PsHuffIidDefaultDt': 'IID, default resolution, time-differential',
    'PsHuffIidFineDf': 'IID, fine resolution, frequency-differential',
    'PsHuffIidFineDt': 'IID, fine resolution, time-differential',
    'PsHuffIccDf': 'ICC, frequency-differential',
    'PsHuffIccDt': 'ICC, time-differential',
    'PsHuffIpdDf': 'IPD, frequency-differential',
    'PsHuffIpdDt': 'IPD, time-differential',
    'PsHuffOpdDf': 'OPD, frequency-differential',
    'PsHuffOpdDt': 'OPD, time-differential',
}


def fail(msg):
    sys.exit('gen_ps.py: ' + msg)


def load_codes():
    codes = {name: {} for name, _, _ in CODEBOOKS}
    for rec in tg.read_records('ps_huffman.txt'):
        if len(rec) != 4:
            fail('ps_huffman.txt: bad record %r' % rec)
        name, value, length, word = rec[0], int(rec[1]), int(rec[2]), rec[3]
        if name not in codes:
            fail('ps_huffman.txt: unknown table %s' % name)
        if len(word) != length or not set(word) <= {'0', '1'}:
            fail('ps_huffman.txt: bad codeword %r' % rec)
        if value in codes[name]:
            fail('ps_huffman.txt: value %d twice in %s' % (value, name))
        codes[name][value] = word
    for name, _, (lo, hi) in CODEBOOKS:
        c = codes[name]
        if sorted(c) != list(range(lo, hi + 1)):
            fail('%s: values are not %d..%d' % (name, lo, hi))
        longest = max(len(w) for w in c.values())
        if sum(2 ** (longest - len(w)) for w in c.values()) != 2 ** longest:
            fail('%s: code is not complete' % name)
        words = sorted(c.values())
        for a, b in zip(words, words[1:]):
            if b.startswith(a):
                fail('%s: %s is a prefix of %s' % (name, a, b))
    return codes


def build_tree(code):
    """Node list [(entry0, entry1)] of one code {value: codeword}, breadth first."""
    by_word = {w: v for v, w in code.items()}
    prefixes = ['']
    nodes = []
    i = 0
    while i < len(prefixes):
        pair = []
        for bit in '01':
            w = prefixes[i] + bit
            if w in by_word:
                pair.append(by_word[w] - 64)
            else:
                if not any(x.startswith(w) for x in by_word):
                    fail('dangling prefix %s' % w)
                prefixes.append(w)
                pair.append(len(prefixes) - 1)
        nodes.append(tuple(pair))
        i += 1
    if len(nodes) != len(code) - 1:
        fail('tree has %d nodes for %d leaves' % (len(nodes), len(code)))
    for n, (a, b) in enumerate(nodes):
        for e in (a, b):
            if not (-128 <= e < 0 or n < e < len(nodes)):
                fail('node %d: entry %d' % (n, e))
    return nodes


def walk(nodes, bits):
    node, used = 0, 0
    while True:
        e = nodes[node][int(bits[used])]
        used += 1
        if e < 0:
            return e + 64, used
        node = e


def check_tree(name, code, nodes):
    rnd = random.Random(name)
    for v, w in code.items():
        tail = ''.join(rnd.choice('01') for _ in range(24))
        if walk(nodes, w + tail) != (v, len(w)):
            fail('%s: tree does not decode %s to %d' % (name, w, v))


# --- Hybrid filterbank ------------------------------------------------------------

# The standard's 13-tap prototypes, taps 0..6 (symmetric about tap 6).
G8 = ['0.00746082949812', '0.02270420949825', '0.04546865930473', '0.07266113929591',
      '0.09885108575264', '0.11793710567217', '0.125']
G2 = ['0', '0.01899487526049', '0', '-0.07293139167538', '0', '0.30596630545168', '0.5']

# The decoder's coefficients: cx[j][i] = (re, im), output j, tap pair i.
HYBRID_COMPLEX = [
    [(346, 346), (1375, -569), (0, -2980), (-4399, -1822), (-4581, 4581), (2958, 7141), (4096, 0)],
    [(-346, 346), (-569, 1375), (0, 2980), (1822, 4399), (4581, 4581), (7141, 2958), (4096, 0)],
    [(-346, -346), (-569, -1375), (0, -2980), (1822, -4399), (4581, -4581), (7141, -2958), (4096, 0)],
    [(346, -346), (1375, 569), (0, 2980), (-4399, 1822), (-4581, -4581), (2958, -7141), (4096, 0)],
    [(691, 0), (-2749, 0), (0, 0), (8799, 0), (-9162, 0), (-5916, 0), (8192, 0)],
    [(-691, 0), (1139, 0), (0, 0), (-3645, 0), (9162, 0), (-14282, 0), (8192, 0)],
]
HYBRID_REAL_A = [0, 1245, 0, -4780, 0, 20052, 16384]
HYBRID_REAL_B = [0, -1245, 0, 4780, 0, -20052, 16384]
# Eight-band filters summed into each complex output.
HYBRID_FILTERS = [[6], [7], [0], [1], [2, 5], [3, 4]]


def nearest(v, what):
    frac = v - mp.floor(v)
    if abs(frac - mp.mpf('0.5')) < MARGIN:
        fail('%s: %s is too close to a rounding boundary' % (what, mp.nstr(v, 30)))
    return int(mp.floor(v + mp.mpf('0.5')))


def floor_q(v, what):
    if abs(v - mp.nint(v)) < MARGIN:
        fail('%s: %s is too close to an integer to floor' % (what, mp.nstr(v, 30)))
    return int(mp.floor(v))


def check_hybrid():
    g8 = [mp.mpf(x) for x in G8]
    g8 = g8 + g8[5::-1]
    for j, qs in enumerate(HYBRID_FILTERS):
        for i in range(7):
            t = 12 - i
            scale = 32768 if i == 6 else 65536
            v = mp.mpc(0)
            for q in qs:
                v += g8[t] * mp.exp(mp.mpc(0, -1) * mp.pi * (q + mp.mpf('0.5')) * (t - 6) / 4)
            want = (nearest(v.real * scale, 'cx[%d][%d].re' % (j, i)),
                    nearest(v.imag * scale, 'cx[%d][%d].im' % (j, i)))
            if want != HYBRID_COMPLEX[j][i]:
                fail('hybrid cx[%d][%d] = %r, the prototype gives %r' % (j, i, HYBRID_COMPLEX[j][i], want))
    for i in range(7):
        scale = 32768 if i == 6 else 65536
        a = mp.mpf(G2[i]) * scale
        ra = nearest(a, 'g2[%d]' % i) if a != 0 else 0
        rb = -ra if i % 2 == 1 else ra
        if HYBRID_REAL_A[i] != ra or HYBRID_REAL_B[i] != rb:
            fail('hybrid real tap %d: A %d, B %d, the prototype gives %d, %d'
                 % (i, HYBRID_REAL_A[i], HYBRID_REAL_B[i], ra, rb))
    # Perfect reconstruction: the six outputs of band 0 sum to the centre tap.
    for i in range(7):
        s = sum(HYBRID_COMPLEX[j][i][0] for j in range(6)), sum(HYBRID_COMPLEX[j][i][1] for j in range(6))
        if i == 6 and s != (32768, 0):
            fail('hybrid band 0 centre taps do not sum to one')
        if i < 6 and (abs(s[0]) > 2 or abs(s[1]) > 2):
            fail('hybrid band 0 taps %d do not cancel: %r' % (i, s))


# --- Mixing matrices ------------------------------------------------------------------

IID_COARSE = [-25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25]
IID_FINE_NEG = [-50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10, -8, -6, -4, -2]
IID_FINE = IID_FINE_NEG + [0] + [-x for x in reversed(IID_FINE_NEG)]
ICC_RHO = ['1', '0.937', '0.84118', '0.60092', '0.36764', '0', '-0.589', '-1']

# (IID index, ICC index, element) -> value, per table.
EXCEPTIONS = {
    'PsMixCoarseA': {(-6, 2, 1): 22973, (-2, 1, 1): 19449, (-1, 4, 1): 15913, (1, 4, 0): 15913,
                     (2, 1, 0): 19449, (6, 2, 0): 22973},
    'PsMixFineA': {(-11, 7, 1): 23130, (-8, 7, 1): 22610, (-6, 2, 1): 22556, (-6, 3, 2): 3679,
                   (-6, 5, 1): 22201, (-6, 7, 1): 20988, (-3, 3, 2): 6443, (-2, 1, 1): 19449,
                   (-1, 4, 1): 15913, (1, 4, 0): 15913, (2, 1, 0): 19449, (3, 3, 3): -6443,
                   (6, 2, 0): 22556, (6, 3, 3): -3679, (6, 5, 0): 22201, (6, 7, 0): 20988,
                   (11, 7, 0): 23130},
    'PsMixFineB': {(-8, 7, 1): 23101, (0, 7, 0): 11878, (0, 7, 1): 11878, (1, 2, 0): 17732},
    'PsMixCoarseB': {(-6, 2, 2): -164, (-6, 3, 2): -175, (-6, 5, 2): -19, (-6, 6, 2): -19,
                     (-6, 7, 2): -19, (-3, 5, 2): -262, (-3, 6, 2): -262, (-3, 7, 2): -262,
                     (0, 7, 1): 11878, (0, 7, 2): -11289, (1, 2, 0): 17732},
}
# An exception is an adjustment of the formula's value, not a different entry.
EXCEPTION_MAX_DEVIATION = 100


def mix_a(iid_db, rho):
    c = mp.power(10, mp.mpf(iid_db) / 20)
    c1 = mp.sqrt(2) / mp.sqrt(1 + c * c)
    c2 = c * c1
    alpha = mp.acos(rho) / 2
    beta = alpha * (c1 - c2) / mp.sqrt(2)
    return (c2 * mp.cos(beta + alpha), c1 * mp.cos(beta - alpha), c2 * mp.sin(beta + alpha), c1 * mp.sin(beta - alpha))


def mix_b(iid_db, rho):
    c = mp.power(10, mp.mpf(iid_db) / 20)
    r = max(rho, mp.mpf('0.05'))
    alpha = mp.atan2(2 * c * r, c * c - 1) / 2
    if alpha < 0:
        alpha += mp.pi / 2
    mu = mp.sqrt(1 + (4 * r * r - 4) / (c + 1 / c) ** 2)
    gamma = mp.atan(mp.sqrt((1 - mu) / (1 + mu)))
    s = mp.sqrt(2)
    return (s * mp.cos(alpha) * mp.cos(gamma), s * mp.sin(alpha) * mp.cos(gamma),
            -s * mp.cos(alpha) * mp.sin(gamma), s * mp.sin(alpha) * mp.sin(gamma))


def mix_table(name, iids, procedure):
    offset = len(iids) // 2
    exceptions = dict(EXCEPTIONS[name])
    out = []
    for i, iid_db in enumerate(iids):
        row = []
        for j, rho in enumerate(ICC_RHO):
            h = procedure(iid_db, mp.mpf(rho))
            entry = []
            for k in range(4):
                v = nearest(16384 * h[k], '%s[%d][%d][%d]' % (name, i, j, k))
                key = (i - offset, j, k)
                if key in exceptions:
                    e = exceptions.pop(key)
                    if e == v or abs(e - v) > EXCEPTION_MAX_DEVIATION:
                        fail('%s %r: exception %d against formula %d' % (name, key, e, v))
                    v = e
                if not INT16[0] <= v <= INT16[1]:
                    fail('%s %r: %d does not fit 16 bits' % (name, key, v))
                entry.append(v)
            row.append(entry)
        out.append(row)
    if exceptions:
        fail('%s: exceptions outside the table: %r' % (name, sorted(exceptions)))
    # IID 0, ICC 1: both channels carry the mono signal.
    if out[offset][0] != [16384, 16384, 0, 0]:
        fail('%s: IID 0 ICC 0 is %r, not (16384, 16384, 0, 0)' % (name, out[offset][0]))
    return out


# --- Decorrelator -------------------------------------------------------------------

def band_centre(k):
    small = ['-3/8', '-1/8', '1/8', '3/8', '5/8', '7/8', '10/8', '14/8', '18/8', '22/8']
    if k < 10:
        n, d = small[k].split('/')
        return mp.mpf(n) / mp.mpf(d)
    return mp.mpf(k) - mp.mpf('6.5')


LINK_Q = ['0.43', '0.75', '0.347']
LINK_A = ['0.65143905753106', '0.56471812200776', '0.48954165955695']


def phase_table():
    out = []
    for k in range(30):
        th = -mp.pi * mp.mpf('0.39') * band_centre(k)
        c = min(nearest(32768 * mp.cos(th), 'phase[%d].cos' % k), 32767)
        s = min(nearest(32768 * mp.sin(th), 'phase[%d].sin' % k), 32767)
        out.append([c, s])
    return out


def link_q(k, m):
    return mp.exp(mp.mpc(0, -1) * mp.pi * mp.mpf(LINK_Q[m]) * band_centre(k))


def allpass_table():
    out = []
    for k in range(30):
        g = 1 - mp.mpf('0.05') * max(0, k - 10)
        row = []
        for m in range(3):
            q = link_q(k, m)
            ag = mp.mpf(LINK_A[m]) * g
            vals = [q.real, q.imag, -ag, (ag * q).real, (ag * q).imag]
            e = [floor_q(32768 * v, 'allpass[%d][%d][%d]' % (k, m, n)) for n, v in enumerate(vals)]
            for v in e:
                if not INT16[0] <= v <= INT16[1]:
                    fail('allpass[%d][%d]: %d does not fit 16 bits' % (k, m, v))
            row.append(e)
        out.append(row)
    return out


# --- Output ---------------------------------------------------------------------------

def main():
    codes = load_codes()
    check_hybrid()
    longest_all = max(len(w) for c in codes.values() for w in c.values())
    src = ('ps_huffman.txt (ISO/IEC 14496-3 parametric-stereo codebooks) and the formulas '
           'in the generator')

    h = tg.header('gen_ps.py', src)
    h += ('// Constant tables of parametric stereo: Huffman code trees, envelope and\n'
          '// parameter counts, hybrid filter taps, mixing matrices and decorrelator\n'
          '// coefficients.\n'
          '#pragma once\n\n#include <cstdint>\n\n')
    h += ('// Huffman code trees. Node n is the pair tree[n][0] (next bit 0),\n'
          '// tree[n][1] (next bit 1); an entry >= 0 is the next node, an entry < 0 a\n'
          '// leaf whose value is entry + 64. Decoding starts at node 0; a walk ends\n'
          '// within kPsHuffmanMaxCodeword bits.\n')
    h += 'constexpr int32_t kPsHuffmanMaxCodeword = %d;\n\n' % longest_all

    cpp = tg.header('gen_ps.py', src)
    cpp += '#include "ps_tables.h"\n\n'
    for name, cname, (lo, hi) in CODEBOOKS:
        nodes = build_tree(codes[name])
        check_tree(name, codes[name], nodes)
        h += '// %s (%s): values %d..%d.\n' % (DESCRIPTION[cname], name, lo, hi)
        h += 'extern const int8_t %s[%d][2];\n' % (cname, len(nodes))
        longest = max(len(w) for w in codes[name].values())
        cpp += '// %s: %d leaves, %d nodes, longest codeword %d bits.\n' % (name, len(codes[name]), len(nodes), longest)
        cpp += 'const int8_t %s[%d][2] = {\n' % (cname, len(nodes))
        for i in range(0, len(nodes), 6):
            cpp += '    ' + ' '.join('{%d, %d},' % p for p in nodes[i:i + 6]) + '\n'
        cpp += '};\n\n'

    h += ('\n// Envelopes per frame by frame class (0, 1) and the 2-bit envelope index.\n'
          'extern const uint8_t PsNumEnvTable[2][4];\n'
          '// IID and ICC parameters per envelope by the 3-bit mode.\n'
          'extern const uint8_t PsNumIidIccPar[8];\n'
          '// IPD and OPD parameters per envelope by the 3-bit IID mode.\n'
          'extern const uint8_t PsNumIpdOpdPar[8];\n')
    cpp += 'const uint8_t PsNumEnvTable[2][4] = {{0, 1, 2, 4}, {1, 2, 3, 4}};\n'
    cpp += 'const uint8_t PsNumIidIccPar[8] = {10, 20, 34, 10, 20, 34, 0, 0};\n'
    cpp += 'const uint8_t PsNumIpdOpdPar[8] = {5, 11, 17, 5, 11, 17, 0, 0};\n\n'

    h += ('\n// Hybrid analysis of QMF band 0: (re, im) taps of outputs 0..5 (hybrid bands\n'
          '// 0..5) for the sample pairs s[n + 12 - i], s[n + i], i = 0..6 (i = 6: the\n'
          '// centre tap, applied to s[n + 6] twice).\n'
          'extern const int16_t PsHybridComplex[6][7][2];\n'
          '// Two-band real filters of QMF bands 1 and 2, taps i = 0..6 as above: set A\n'
          '// (lowpass: hybrid 7 and 8) and set B (highpass: hybrid 6 and 9).\n'
          'extern const int16_t PsHybridRealA[7];\n'
          'extern const int16_t PsHybridRealB[7];\n')
    cpp += '// The standard\'s eight-band prototype g8, modulated; checked against it.\n'
    cpp += 'const int16_t PsHybridComplex[6][7][2] = {\n'
    for row in HYBRID_COMPLEX:
        cpp += '    {' + ', '.join('{%d, %d}' % p for p in row) + '},\n'
    cpp += '};\n'
    cpp += '// The standard\'s two-band prototype g2 and its highpass mirror.\n'
    cpp += 'const int16_t PsHybridRealA[7] = {%s};\n' % ', '.join(str(v) for v in HYBRID_REAL_A)
    cpp += 'const int16_t PsHybridRealB[7] = {%s};\n\n' % ', '.join(str(v) for v in HYBRID_REAL_B)

    h += ('\n// Mixing matrices (h11, h12, h21, h22) in Q14 by [IID index + 7][ICC index]\n'
          '// (coarse, default IID resolution) or [IID index + 15][ICC index] (fine);\n'
          '// A: mixing procedure A (iccMode 0..2), B: procedure B (iccMode 3..5).\n'
          'extern const int16_t PsMixCoarseA[15][8][4];\n'
          'extern const int16_t PsMixCoarseB[15][8][4];\n'
          'extern const int16_t PsMixFineA[31][8][4];\n'
          'extern const int16_t PsMixFineB[31][8][4];\n')
    for name, iids, proc in [('PsMixCoarseA', IID_COARSE, mix_a), ('PsMixCoarseB', IID_COARSE, mix_b),
                             ('PsMixFineA', IID_FINE, mix_a), ('PsMixFineB', IID_FINE, mix_b)]:
        t = mix_table(name, iids, proc)
        off = len(iids) // 2
        cpp += 'const int16_t %s[%d][8][4] = {\n' % (name, len(iids))
        for i, row in enumerate(t):
            cpp += '    {  // IID index %d (%d dB)\n' % (i - off, iids[i])
            cpp += '        ' + ', '.join('{%s}' % ', '.join(str(v) for v in e) for e in row[:4]) + ',\n'
            cpp += '        ' + ', '.join('{%s}' % ', '.join(str(v) for v in e) for e in row[4:]) + '},\n'
        cpp += '};\n\n'

    h += ('\n// Fractional-delay rotation (cos, sin) in Q15 by band index K = 0..29.\n'
          'extern const int16_t PsPhaseTable[30][2];\n'
          '// All-pass links by band index K = 0..29 and link m = 0..2, Q15:\n'
          '// (Re Q, Im Q, -a g, Re(a g Q), Im(a g Q)).\n'
          'extern const int16_t PsAllpassTable[30][3][5];\n')
    ph = phase_table()
    cpp += 'const int16_t PsPhaseTable[30][2] = {\n'
    for k in range(0, 30, 6):
        cpp += '    ' + ' '.join('{%d, %d},' % tuple(p) for p in ph[k:k + 6]) + '\n'
    cpp += '};\n\n'
    ap = allpass_table()
    cpp += 'const int16_t PsAllpassTable[30][3][5] = {\n'
    for k, row in enumerate(ap):
        cpp += '    {' + ', '.join('{%s}' % ', '.join(str(v) for v in e) for e in row) + '},  // K = %d\n' % k
    cpp += '};\n'

    tg.write('ps/ps_tables.h', h)
    tg.write('ps/ps_tables.cpp', cpp)


if __name__ == '__main__':
    main()
