#!/usr/bin/env python3
"""Writes sbr/sbr_huffman_tables.{h,cpp}: binary code trees of the ten SBR
envelope and noise-floor Huffman codebooks.

Input: sbr_huffman.txt (table value length codeword), the value being the
coded signed delta (balance codebooks: before the decoder doubles it).

Each codebook becomes an array of nodes, two signed bytes per node: the entry
for a 0 bit, then the entry for a 1 bit. A non-negative entry is the index of
the next node; a negative entry is a leaf and the decoded delta is entry + 64.
The walk starts at node 0. Nodes are numbered breadth first, so every child
index is larger than its parent's and the walk ends after at most as many
steps as the longest codeword has bits.
"""
import random

import tablegen_common as tg

# (name in the text file, C++ array name, value range, leaves)
CODEBOOKS = [
    ('t_huffman_env_1_5dB', 'SbrHuffmanEnv15T', 60, 121),
    ('f_huffman_env_1_5dB', 'SbrHuffmanEnv15F', 60, 121),
    ('t_huffman_env_bal_1_5dB', 'SbrHuffmanEnvBal15T', 24, 49),
    ('f_huffman_env_bal_1_5dB', 'SbrHuffmanEnvBal15F', 24, 49),
    ('t_huffman_env_3_0dB', 'SbrHuffmanEnv30T', 31, 63),
    ('f_huffman_env_3_0dB', 'SbrHuffmanEnv30F', 31, 63),
    ('t_huffman_env_bal_3_0dB', 'SbrHuffmanEnvBal30T', 12, 25),
    ('f_huffman_env_bal_3_0dB', 'SbrHuffmanEnvBal30F', 12, 25),
    ('t_huffman_noise_3_0dB', 'SbrHuffmanNoise30T', 31, 63),
    ('t_huffman_noise_bal_3_0dB', 'SbrHuffmanNoiseBal30T', 12, 25),
]

DESCRIPTION = {
    'SbrHuffmanEnv15T': 'envelope time deltas, 1.5 dB',
    'SbrHuffmanEnv15F': 'envelope frequency deltas, 1.5 dB',
    'SbrHuffmanEnvBal15T': 'balance envelope time deltas, 1.5 dB',
    'SbrHuffmanEnvBal15F': 'balance envelope frequency deltas, 1.5 dB',
    'SbrHuffmanEnv30T': 'envelope time deltas, 3.0 dB',
    'SbrHuffmanEnv30F': 'envelope and noise-floor frequency deltas, 3.0 dB',
    'SbrHuffmanEnvBal30T': 'balance envelope time deltas, 3.0 dB',
    'SbrHuffmanEnvBal30F': 'balance envelope and noise-floor frequency deltas, 3.0 dB',
    'SbrHuffmanNoise30T': 'noise-floor time deltas',
    'SbrHuffmanNoiseBal30T': 'balance noise-floor time deltas',
}


def load_codes():
    codes = {name: {} for name, _, _, _ in CODEBOOKS}
    for rec in tg.read_records('sbr_huffman.txt'):
        name, value, length, word = rec[0], int(rec[1]), int(rec[2]), rec[3]
        assert name in codes, rec
        assert len(word) == length and set(word) <= {'0', '1'}, rec
        assert value not in codes[name], rec
        codes[name][value] = word
    for name, _, lav, leaves in CODEBOOKS:
        c = codes[name]
        assert sorted(c) == list(range(-lav, lav + 1)) and len(c) == leaves, name
        longest = max(len(w) for w in c.values())
        # Complete (Kraft sum 1) and prefix-free.
        assert sum(2 ** (longest - len(w)) for w in c.values()) == 2 ** longest, name
        words = sorted(c.values())
        for a, b in zip(words, words[1:]):
            assert not b.startswith(a), (name, a, b)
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
                assert any(x.startswith(w) for x in by_word), w
                prefixes.append(w)
                pair.append(len(prefixes) - 1)
        nodes.append(tuple(pair))
        i += 1
    assert len(nodes) == len(code) - 1
    for n, (a, b) in enumerate(nodes):
        for e in (a, b):
            assert -128 <= e < 0 or n < e < len(nodes), (n, e)
    return nodes


def walk(nodes, bits):
    """(value, bits used) for a bit string, as the decoder walks it."""
    node, used = 0, 0
    while True:
        e = nodes[node][int(bits[used])]
        used += 1
        if e < 0:
            return e + 64, used
        node = e


def check(name, code, nodes):
    rnd = random.Random(name)
    for v, w in code.items():
        tail = ''.join(rnd.choice('01') for _ in range(24))
        assert walk(nodes, w + tail) == (v, len(w)), (name, v)


def main():
    codes = load_codes()
    longest_all = max(len(w) for c in codes.values() for w in c.values())
    src = 'sbr_huffman.txt (ISO/IEC 14496-3 SBR envelope and noise-floor codebooks)'

    h = tg.header('gen_sbr_huffman.py', src)
    h += ('// Binary code trees of the SBR Huffman codebooks. Node n is the pair\n'
          '// tree[n][0] (next bit 0), tree[n][1] (next bit 1); an entry >= 0 is the next\n'
          '// node, an entry < 0 a leaf whose decoded delta is entry + 64. Decoding\n'
          '// starts at node 0. Balance deltas are the coded values, before doubling.\n'
          '#pragma once\n\n#include <cstdint>\n\n')
    h += '// Longest codeword of all ten codebooks, in bits.\n'
    h += 'constexpr int32_t kSbrHuffmanMaxCodeword = %d;\n\n' % longest_all

    cpp = tg.header('gen_sbr_huffman.py', src)
    cpp += '#include "sbr_huffman_tables.h"\n\n'
    for name, cname, lav, leaves in CODEBOOKS:
        nodes = build_tree(codes[name])
        check(name, codes[name], nodes)
        longest = max(len(w) for w in codes[name].values())
        d = DESCRIPTION[cname]
        h += '// %s (%s): deltas -%d..%d.\n' % (d[0].upper() + d[1:], name, lav, lav)
        h += 'extern const int8_t %s[%d][2];\n' % (cname, len(nodes))
        cpp += '// %s: %d leaves, %d nodes, longest codeword %d bits.\n' % (name, leaves, len(nodes), longest)
        cpp += 'const int8_t %s[%d][2] = {\n' % (cname, len(nodes))
        per_line = 6
        for i in range(0, len(nodes), per_line):
            cpp += '    ' + ' '.join('{%d, %d},' % p for p in nodes[i:i + per_line]) + '\n'
        cpp += '};\n\n'
    tg.write('sbr/sbr_huffman_tables.h', h)
    tg.write('sbr/sbr_huffman_tables.cpp', cpp.rstrip('\n') + '\n')


if __name__ == '__main__':
    main()
