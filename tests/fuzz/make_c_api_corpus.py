#!/usr/bin/env python3
"""Seeds of the c_api target (layout at the top of c_api_fuzz.c): the bundled
example as an ADTS stream and as raw units with its ASC, under a spread of
flag bytes, and ADTS seeds of the adts_stream corpus (band replication and
parametric stereo among them) behind flag bytes. Writes corpus/c_api/,
named by SHA-1, within a byte budget."""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, '..', '..')
BUDGET = 160 * 1024


def frames(data):
    out, pos = [], 0
    while pos + 7 <= len(data) and data[pos] == 0xFF and data[pos + 1] & 0xF0 == 0xF0:
        n = (data[pos + 3] & 3) << 11 | data[pos + 4] << 3 | data[pos + 5] >> 5
        if n < 7 or pos + n > len(data):
            break
        out.append(data[pos:pos + n])
        pos += n
    return out


def main():
    example = open(os.path.join(ROOT, 'examples', 'example_lc_44100_s.aac'), 'rb').read()
    fr = frames(example)
    seeds = []
    for flags, count in ((0x01, 12), (0x05 | 0x08, 8), (0x03 | 0x10 | 0x20, 8), (0x01 | 0x40, 6)):
        seeds.append(bytes([flags]) + b''.join(fr[:count]))
    asc = bytes([0x12, 0x10])
    for flags, count in ((0x04, 10), (0x02 | 0x20 | 0x80, 8), (0x00 | 0x10 | 0x08, 8)):
        units = b''
        for i, f in enumerate(fr[:count]):
            payload = f[7:] if i != 3 else b''  # unit 3 lost
            units += struct.pack('<H', len(payload)) + payload
        seeds.append(bytes([flags, len(asc)]) + asc + units)
    adts_dir = os.path.join(HERE, 'corpus', 'adts_stream')
    others = sorted((os.path.getsize(os.path.join(adts_dir, n)), n) for n in os.listdir(adts_dir))
    used = sum(len(s) for s in seeds)
    for i, (size, name) in enumerate(reversed(others)):
        data = open(os.path.join(adts_dir, name), 'rb').read()
        if len(data) < 8 or data[0] != 0xFF or used + size + 1 > BUDGET or size > 12000:
            continue
        seeds.append(bytes([(0x05, 0x01 | 0x08, 0x05 | 0x20, 0x03 | 0x10)[i % 4]]) + data)
        used += size + 1
    out = os.path.join(HERE, 'corpus', 'c_api')
    os.makedirs(out, exist_ok=True)
    for s in seeds:
        with open(os.path.join(out, hashlib.sha1(s).hexdigest()), 'wb') as f:
            f.write(s)
    print('c_api: %d seeds, %d bytes' % (len(seeds), sum(len(s) for s in seeds)))


if __name__ == '__main__':
    main()
