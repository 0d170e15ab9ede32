#!/usr/bin/env python3
"""Writes core/swb_tables.cpp: scale-factor band counts and offsets.

Input: swb_offsets.txt (sf_index window offset_0 ... offset_N) for 1024-line
long windows and 128-line short windows, sampling-frequency indices 0..11
(96000 .. 8000 Hz).

Row layout:
  - SwbOffsetLong[12][52]: the NumSwbLong + 1 offsets 0..1024, then zeros;
    entry 51 is always 1024 (for 51 bands it is the last offset anyway).
  - SwbOffsetShort[12][16]: the NumSwbShort + 1 offsets 0..128, then 128 up to
    entry 15, so entry 15 is always the short window length.
"""
import tablegen_common as tg

NUM_LONG = [41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40]
NUM_SHORT = [12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15]


def load():
    rows = {}
    for rec in tg.read_records('swb_offsets.txt'):
        sf, window, offs = int(rec[0]), rec[1], [int(v) for v in rec[2:]]
        assert window in ('long', 'short') and (sf, window) not in rows, rec[:2]
        end = 1024 if window == 'long' else 128
        assert offs[0] == 0 and offs[-1] == end, rec[:2]
        assert all(a < b for a, b in zip(offs, offs[1:])) and all(v % 4 == 0 for v in offs), rec[:2]
        rows[(sf, window)] = offs
    assert sorted(rows) == sorted((sf, w) for sf in range(12) for w in ('long', 'short'))
    return rows


def main():
    rows = load()
    long_rows, short_rows = [], []
    for sf in range(12):
        lo, sh = rows[(sf, 'long')], rows[(sf, 'short')]
        assert len(lo) == NUM_LONG[sf] + 1 and len(sh) == NUM_SHORT[sf] + 1, sf
        lo = lo + [0] * (52 - len(lo))
        lo[51] = 1024
        sh = sh + [128] * (16 - len(sh))
        long_rows.append(lo)
        short_rows.append(sh)
    rates = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000]

    def rows_2d(ctype, name, rows, dims, per_line):
        out = 'const %s %s%s = {\n' % (ctype, name, dims)
        for sf, r in enumerate(rows):
            out += '    {  // %d: %d Hz\n' % (sf, rates[sf])
            for i in range(0, len(r), per_line):
                out += '        ' + ', '.join(str(v) for v in r[i:i + per_line]) + ',\n'
            out += '    },\n'
        return out + '};\n'

    text = tg.header('gen_swb.py', 'swb_offsets.txt (ISO/IEC 14496-3 swb_offset tables)')
    text += '#include "swb_tables.h"\n\n'
    text += tg.c_array('uint8_t', 'NumSwbLong', NUM_LONG, per_line=12, dims='[12]') + '\n'
    text += tg.c_array('uint8_t', 'NumSwbShort', NUM_SHORT, per_line=12, dims='[12]') + '\n'
    text += rows_2d('uint16_t', 'SwbOffsetLong', long_rows, '[12][52]', 13) + '\n'
    text += rows_2d('uint16_t', 'SwbOffsetShort', short_rows, '[12][16]', 16)
    tg.write('core/swb_tables.cpp', text)


if __name__ == '__main__':
    main()
