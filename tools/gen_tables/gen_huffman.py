#!/usr/bin/env python3
"""Writes core/huffman_tables.cpp: node arrays of the AAC Huffman codebooks.

Input: spectral_huffman.txt (codebook index length codeword), codebook 0 being
the scale-factor codebook and 1..11 the spectral codebooks.

Each code becomes a 4-ary tree stored as an array of unsigned 16-bit entries,
four per block (one per value of the next two bits):
  - entry >= 1024: leaf, bits 15..10 = codeword length, bits 9..0 = symbol index;
  - entry < 1024: inner node; the value is added to the running block index s,
    and the walk continues at entry 4*s + (next two bits).
The walk starts at block 0 with s = 0. A codeword of odd length ends one bit
into its last step; its leaf is stored in both entries its unused trailing bit
can select. Blocks are laid out breadth first, so every offset is positive.

SpectralCodebookTable describes codebooks 0..11 plus a placeholder for the
reserved codebook 12: unsigned flag, dimension, LAV, longest codeword, peek
width (longest codeword + 5 for 4-tuples, + 3 for pairs 5..10, + 1 for the
scale-factor codebook and codebook 11) and the node array.

HuffmanOneStep holds, for codebooks 1..11, the decoded tuple of every
ONE_STEP_BITS-bit look-ahead whose codeword and sign bits all lie within it:
bits 0..4 the bits the tuple takes (codeword plus signs), the values as two's
complement numbers: of a 4-tuple value k in bits 8 + 6k .. 13 + 6k, of a pair
value k in bits 8 + 16k .. 15 + 16k; 0 where the tuple needs more bits, or
where codebook 11 announces an escape.
HuffmanScaleFactorOneStep does the same for the scale-factor codebook: the
codeword length times 256 plus the symbol index, 0 for longer codewords.
"""
import random

import tablegen_common as tg

# codebook: (unsigned, dimension, LAV); codebook 0 is the scale-factor code.
CODEBOOKS = {
    0: (0, 1, 0),
    1: (0, 4, 1), 2: (0, 4, 1), 3: (1, 4, 2), 4: (1, 4, 2),
    5: (0, 2, 4), 6: (0, 2, 4), 7: (1, 2, 7), 8: (1, 2, 7),
    9: (1, 2, 12), 10: (1, 2, 12), 11: (1, 2, 16),
}
SYMBOLS = {0: 121, 1: 81, 2: 81, 3: 81, 4: 81, 5: 81, 6: 81, 7: 64, 8: 64, 9: 169, 10: 169, 11: 289}
LONGEST = {0: 19, 1: 11, 2: 9, 3: 16, 4: 12, 5: 13, 6: 11, 7: 12, 8: 10, 9: 15, 10: 12, 11: 12}


def peek_width(cb, longest):
    if cb == 0 or cb == 11:
        return longest + 1
    return longest + (5 if CODEBOOKS[cb][1] == 4 else 3)


def load_codes():
    codes = {cb: {} for cb in CODEBOOKS}
    for rec in tg.read_records('spectral_huffman.txt'):
        cb, idx, length, word = int(rec[0]), int(rec[1]), int(rec[2]), rec[3]
        assert len(word) == length and set(word) <= {'0', '1'}, rec
        assert idx not in codes[cb], rec
        codes[cb][idx] = word
    for cb, c in codes.items():
        assert sorted(c) == list(range(SYMBOLS[cb])), cb
        assert max(len(w) for w in c.values()) == LONGEST[cb], cb
        # Complete (Kraft sum 1) and prefix-free.
        assert sum(2 ** (LONGEST[cb] - len(w)) for w in c.values()) == 2 ** LONGEST[cb], cb
        words = sorted(c.values())
        for a, b in zip(words, words[1:]):
            assert not b.startswith(a), (cb, a, b)
    return codes


def build_nodes(code):
    """The node array of one code {index: codeword}."""
    by_word = {w: i for i, w in code.items()}
    blocks = ['']          # bit prefix of each block, breadth first
    entries = []
    b = 0
    while b < len(blocks):
        prefix = blocks[b]
        for two in ('00', '01', '10', '11'):
            w1, w2 = prefix + two[0], prefix + two
            if w1 in by_word:
                entries.append((len(w1) << 10) | by_word[w1])
            elif w2 in by_word:
                entries.append((len(w2) << 10) | by_word[w2])
            else:
                assert any(w.startswith(w2) for w in by_word), (prefix, two)
                blocks.append(w2)
                entries.append(len(blocks) - 1 - b)   # child block minus this block
        b += 1
    assert all(e >= 1024 or 0 < e < 1024 for e in entries) and len(blocks) < 1024
    return entries


def walk(nodes, bits, width):
    """Decoder lookup on a bit string of `width` bits: (length, index) or None."""
    used, s = 2, 0
    e = nodes[int(bits[0:2], 2)]
    while e < 1024 and used < width:
        s += e
        e = nodes[4 * s + int(bits[used:used + 2], 2)]
        used += 2
    return (e >> 10, e & 1023) if e >= 1024 else None


ONE_STEP_BITS = 10


def tuple_values(cb, idx):
    """The tuple's values before signs: digits of the index, offset by LAV
    for the signed codebooks."""
    u, dim, lav = CODEBOOKS[cb]
    if dim == 4:
        digits = [idx // 27, (idx // 9) % 3, (idx // 3) % 3, idx % 3]
    else:
        m = lav + 1 if u else 2 * lav + 1
        digits = [idx // m, idx % m]
    return digits if u else [d - lav for d in digits]


def one_step_entry(cb, code, bits):
    """The one-step entry for a look-ahead string of ONE_STEP_BITS bits."""
    matches = [(idx, w) for idx, w in code.items() if bits.startswith(w)]
    if not matches:
        return 0
    (idx, w), = matches
    values = tuple_values(cb, idx)
    used = len(w)
    if CODEBOOKS[cb][0]:
        if cb == 11 and 16 in values:
            return 0
        signed = []
        for v in values:
            if v != 0:
                if used >= len(bits):
                    return 0
                v = -v if bits[used] == '1' else v
                used += 1
            signed.append(v)
        values = signed
    e = used
    if len(values) == 2:
        for k, v in enumerate(values):
            e |= (v & 255) << (8 + 16 * k)
    else:
        for k, v in enumerate(values):
            assert -32 <= v < 32
            e |= (v & 63) << (8 + 6 * k)
    return e


def build_scale_factor_one_step(code):
    n = ONE_STEP_BITS
    out = []
    for p in range(1 << n):
        bits = format(p, '0%db' % n)
        m = [(idx, w) for idx, w in code.items() if bits.startswith(w)]
        out.append((len(m[0][1]) << 8) | m[0][0] if m else 0)
    return out


def build_one_step(cb, code):
    n = ONE_STEP_BITS
    return [one_step_entry(cb, code, format(p, '0%db' % n)) for p in range(1 << n)]


def check(cb, code, nodes, width):
    rnd = random.Random(cb)
    for idx, w in code.items():
        for _ in range(4):
            tail = ''.join(rnd.choice('01') for _ in range(width + 2 - len(w)))
            assert walk(nodes, w + tail, width) == (len(w), idx), (cb, idx)


def main():
    codes = load_codes()
    text = tg.header('gen_huffman.py', 'spectral_huffman.txt (ISO/IEC 14496-3 Annex 4.A codebooks)')
    text += '#include "huffman_tables.h"\n\n'
    descr = []
    for cb in sorted(CODEBOOKS):
        nodes = build_nodes(codes[cb])
        width = peek_width(cb, LONGEST[cb])
        check(cb, codes[cb], nodes, width)
        name = 'HuffmanNodesCb%d' % cb
        what = 'scale-factor codebook' if cb == 0 else 'spectral codebook %d' % cb
        text += '// %s: %d symbols, longest codeword %d bits, %d entries.\n' % (
            what, SYMBOLS[cb], LONGEST[cb], len(nodes))
        text += tg.c_array('uint16_t', name, nodes, per_line=8, dims='[%d]' % len(nodes)) + '\n'
        u, dim, lav = CODEBOOKS[cb]
        descr.append('    {%d, %d, %d, %d, %d, %d, %s},  // %d' % (u, dim, lav, LONGEST[cb], width,
                                                              len(nodes), name, cb))
    descr.append('    {0, 2, 0, 0, 0, 0, nullptr},  // 12: reserved, no code')
    rows = []
    for cb in range(1, 12):
        entries = build_one_step(cb, codes[cb])
        body = tg.c_array('uint32_t', 'x', entries, per_line=8).split('\n', 1)[1].rsplit('\n};', 1)[0]
        rows.append('    // codebook %d: %d of %d look-aheads decode in one step\n    {\n%s\n    },' % (
            cb, sum(1 for e in entries if e), len(entries), '\n'.join('    ' + l for l in body.split('\n'))))
    text += ('// {isUnsigned, dimension, lav, maxCodewordLength, peekWidth, nodeCount, nodes}\n'
             'const SpectralCodebook SpectralCodebookTable[13] = {\n%s\n};\n' % '\n'.join(descr))
    text += ('\n// Tuples decoded from %d bits of look-ahead, by codebook 1..11 (row codebook - 1).\n'
             'const uint32_t HuffmanOneStep[11][%d] = {\n%s\n};\n' % (ONE_STEP_BITS, 1 << ONE_STEP_BITS, '\n'.join(rows)))
    sf = build_scale_factor_one_step(codes[0])
    text += ('\n// Scale-factor codewords from %d bits of look-ahead: %d of %d decode in one step.\n' % (
        ONE_STEP_BITS, sum(1 for e in sf if e), len(sf)))
    text += tg.c_array('uint16_t', 'HuffmanScaleFactorOneStep', sf, per_line=8, dims='[%d]' % len(sf))
    tg.write('core/huffman_tables.cpp', text)


if __name__ == '__main__':
    main()
