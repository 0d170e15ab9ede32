#!/usr/bin/env python3
"""Builds the seed corpus of the track_feed fuzz target in
tests/fuzz/corpus/track_feed/ (its layout: track_feed_fuzz.cpp).

Sources: the bundled example and the kvaacdec test fixtures (ADTS frames
split into access units, or kept as ADTS packets without a configuration),
and the HE-AAC / HE-AAC v2 unit sequences of three seeds of the decode
target (made by fuzz_seedgen). Each is wrapped in a few track descriptions:
gapless from an edit list, the declared length, skip-samples side data,
the iTunSMPB tag, a new configuration midway, and output options.

    tests/fuzz/make_track_feed_corpus.py

The seed files are named after their content and a hash; the old seeds are
removed first, while inputs that fuzzing found (plain SHA-1 names) stay.
"""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
OUT = os.path.join(HERE, "corpus", "track_feed")


def adts_frames(path):
    b = open(path, "rb").read()
    frames, pos = [], 0
    while pos + 7 <= len(b):
        n = ((b[pos + 3] & 3) << 11) | (b[pos + 4] << 3) | (b[pos + 5] >> 5)
        if b[pos] != 0xFF or (b[pos + 1] & 0xF0) != 0xF0 or n < 7:
            break
        frames.append(b[pos:pos + n])
        pos += n
    return frames


def decode_seed(name):
    """ASC and units of a decode-target seed: [L][ASC] then [2: n][n bytes]... [2 settings bytes]."""
    path = next(os.path.join(HERE, "corpus", "decode", f) for f in sorted(os.listdir(os.path.join(HERE, "corpus", "decode")))
                if f.startswith(name + "-"))
    b = open(path, "rb").read()[:-2]
    asc, pos, units = b[1:1 + b[0]], 1 + b[0], []
    while pos + 2 <= len(b):
        n = b[pos] | b[pos + 1] << 8
        pos += 2
        if n in (0, 0xFFFF):
            pos += 1 if n == 0xFFFF else 0
            continue
        units.append(b[pos:pos + n])
        pos += n
    return asc, units


def seed(flags, asc, units, tb=0, duration=None, padding=0, frames=0, edit=None, smpb=None,
         side=None, new_asc=None):
    out = bytes([flags, len(asc)]) + asc
    out += struct.pack("<HIHHH", tb, 0xFFFFFFFF if duration is None else duration, padding, frames,
                       0xFFFF if edit is None else edit)
    if smpb is None:
        out += b"\0"
    else:
        out += b"\1" + struct.pack("<HHI", *smpb)
    for i, u in enumerate(units):
        n = len(u) | (0x4000 if side and i in side else 0) | (0x8000 if new_asc and i == new_asc[0] else 0)
        out += struct.pack("<H", n)
        if side and i in side:
            out += struct.pack("<HH", *side[i])
        if new_asc and i == new_asc[0]:
            out += bytes([len(new_asc[1])]) + new_asc[1]
        out += u
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        if "-" in f:
            os.remove(os.path.join(OUT, f))
    seeds = {}
    example = adts_frames(os.path.join(REPO, "examples", "example_lc_44100_s.aac"))[:12]
    fixtures = os.path.join(REPO, "tests", "tools", "fixtures")
    stereo22 = adts_frames(os.path.join(fixtures, "lc_22050_s.aac"))
    mono22 = adts_frames(os.path.join(fixtures, "lc_22050_m.aac"))
    raw = lambda frames: [f[7:] for f in frames]
    lc = bytes.fromhex("1210")
    seeds["lc_edit_list"] = seed(1, lc, raw(example), tb=44100, duration=10000, edit=1024, frames=12)
    seeds["lc_side_data"] = seed(1, lc, raw(example), tb=44100, side={0: (1024, 0), 11: (0, 700)})
    seeds["lc_smpb"] = seed(1, lc, raw(example), tb=44100, smpb=(2112, 800, 12 * 1024 - 2912), frames=12)
    seeds["lc_no_gapless"] = seed(0, lc, raw(example), tb=44100, duration=9000, edit=1024)
    seeds["lc_mono_drop"] = seed(1 | 4 | 128, lc, raw(example), tb=44100, duration=9000, edit=1024)
    seeds["lc_conceal_empty"] = seed(3, lc, raw(example[:4]) + [b""] + raw(example[4:8]), tb=44100)
    seeds["adts_packets"] = seed(1, b"", stereo22, tb=1000, duration=650)
    seeds["lc_22050_new_asc_same_format"] = seed(1, bytes.fromhex("139056e500"), raw(stereo22[:6]) + raw(mono22),
                                                  tb=22050, new_asc=(6, bytes.fromhex("1388")), frames=12)
    seeds["lc_22050_new_asc_stops"] = seed(1 | 8, bytes.fromhex("1390"), raw(stereo22[:6]) + raw(mono22), tb=22050,
                                           new_asc=(6, bytes.fromhex("1388")))
    for name, flags in (("m_sbr_sce_fc0", 1), ("m_ps_fc0", 1 | 32), ("s_sbr_cpe_fc0_c0", 1 | 16)):
        asc, units = decode_seed(name)
        units = units[:10]
        seeds[name + "_core_tb"] = seed(flags, asc, units, tb=22050, duration=len(units) * 1024 - 3000, edit=2048,
                                        frames=len(units))
        seeds[name + "_smpb"] = seed(flags, asc, units, tb=44100, smpb=(2048, 1000, len(units) * 1024 - 3048),
                                     frames=len(units))
    total = 0
    for name, data in sorted(seeds.items()):
        h = hashlib.sha1(data).hexdigest()[:8]
        with open(os.path.join(OUT, f"{name}-{h}"), "wb") as f:
            f.write(data)
        total += len(data)
    print(f"track_feed: {len(seeds)} seeds, {total} bytes")


if __name__ == "__main__":
    main()
