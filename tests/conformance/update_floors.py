#!/usr/bin/env python3
"""Rewrites floors.tsv from the conformance reports of a test run.

The floors are ratchets: each stream's figures as measured, with a small
margin (SNR 0.5 dB, RMS 0.02 LSB, band level 0.05 dB; the maximum difference
exactly). Run after an intended change of the decoder's output, from the
repository root:

    ./build/release/tests/test_conformance
    python3 tests/conformance/update_floors.py build/release/reports/conformance_*.txt
"""
import math
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
rows = {}
for path in sys.argv[1:]:
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 8 or parts[0] == 'stream':
                continue
            sid, snr, maxabs, rms, band = parts[0], parts[3], int(parts[4]), float(parts[5]), float(parts[7])
            snr = 200.0 if snr == 'inf' else float(snr)
            rows[sid] = (round(math.floor((snr - 0.5) * 100) / 100, 2), maxabs,
                         round(math.ceil((rms + 0.02) * 1000) / 1000, 3),
                         round(math.ceil((band + 0.05) * 1000) / 1000, 3))
if not rows:
    sys.exit('no report rows found')
out = os.path.join(here, 'floors.tsv')
old = {}
if os.path.exists(out):
    with open(out) as f:
        for line in f:
            if line.strip() and not line.startswith('#'):
                p = line.split()
                old[p[0]] = line.rstrip('\n')
with open(out, 'w') as f:
    f.write('# Per-stream ratchet floors of the conformance test (tests/conformance/update_floors.py):\n')
    f.write('# id  min_snr_db  max_abs_diff  max_rms_diff  max_band_level_diff_db\n')
    for sid in sorted(set(old) | set(rows)):
        if sid in rows:
            r = rows[sid]
            f.write('%s\t%.2f\t%d\t%.3f\t%.3f\n' % (sid, r[0], r[1], r[2], r[3]))
        else:
            f.write(old[sid] + '\n')
print('wrote %d floors to %s' % (len(rows), out))
