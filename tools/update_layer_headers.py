#!/usr/bin/env python3
"""Keeps the one-header-per-layer files of the decoder in step with the
layers' folders (every header of the folder but the vector-code ones), and
points the tests' includes of internal headers at them. Run after adding or
removing a header."""
import os
import re
import subprocess

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
D = os.path.join(ROOT, 'filters', 'audio_dec', 'aac', 'decoder')
LAYERS = [
    ('core/base', 'base_layer.h', 'primitives and utilities: fixed-point arithmetic, bit reader, memory helpers, CPU features, log'),
    ('transform', 'transform_layer.h', 'transform kernels: FFT/IMDCT, windowing and overlap-add, QMF banks and their kernel tables'),
    ('core', 'syntax_layer.h', 'AAC syntax and tools: channel streams, Huffman decoding, inverse quantisation, stereo and noise tools, TNS, LTP, DRC'),
    ('ps', 'ps_layer.h', 'parametric stereo: bitstream, hybrid filterbank, decorrelation and mixing'),
    ('sbr', 'sbr_layer.h', 'band replication: bitstream, frequency tables, HF generation and adjustment, assembly, driver'),
    ('api/instance', 'instance_layer.h', 'the instance: memory plan, configuration parsing, frame driver, probe, concealment, output stage'),
]


def main():
    owner = {}
    for folder, umbrella, what in LAYERS:
        headers = sorted(f for f in os.listdir(os.path.join(D, folder))
                         if f.endswith('.h') and not f.endswith('_avx2.h') and f != umbrella)
        for h in headers:
            owner[h] = umbrella
        text = ('// Everything of this layer (%s) in one include, for the tests.\n#pragma once\n\n' % what +
                ''.join('#include "%s"\n' % h for h in headers))
        with open(os.path.join(D, folder, umbrella), 'w') as f:
            f.write(text)
    files = subprocess.check_output(['git', 'ls-files', 'tests'], cwd=ROOT, text=True).split()
    for name in files:
        if not name.endswith(('.cpp', '.h')):
            continue
        path = os.path.join(ROOT, name)
        src = open(path).read()
        out, seen = [], set()
        for line in src.split('\n'):
            m = re.match(r'#include "([A-Za-z0-9_]+\.h)"', line)
            if m and m.group(1) in owner:
                u = owner[m.group(1)]
                if u in seen:
                    continue
                seen.add(u)
                line = '#include "%s"' % u
            out.append(line)
        new = '\n'.join(out)
        if new != src:
            with open(path, 'w') as f:
                f.write(new)
            print('updated', name)


if __name__ == '__main__':
    main()
