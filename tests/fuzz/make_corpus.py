#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets in tests/fuzz/corpus/<target>/.

Sources: the bundled example (examples/example_lc_44100_s.aac), short AAC-LC
and AAC-LTP streams that Debian's ffmpeg encodes from synthetic signals
(tones, clicks, noise; with and without a program config element), and
HE-AAC / HE-AAC v2 unit sequences that fuzz_seedgen splices from two of
those streams. ADIF streams, CRC-protected and multi-block ADTS frames and
configurations with a program config element or backward-compatible
band-replication signalling are written here bit by bit.

    tests/fuzz/make_corpus.py --seedgen BUILD/tests/fuzz/fuzz_seedgen

(build the seed maker with `cmake --build BUILD --target fuzz_seedgen`).
The seed files are named after their content and a hash; the old seeds are
removed first, while the inputs that fuzzing found (plain SHA-1 names, see
merge_corpus.sh) stay.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)
        return self

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)
        return self

    def bytes(self):
        self.align()
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            v = 0
            for b in self.bits[i:i + 8]:
                v = (v << 1) | b
            out.append(v)
        return bytes(out)


def le16(n):
    return bytes([n & 0xFF, (n >> 8) & 0xFF])


# --- streams -----------------------------------------------------------------

def padded_block(block, min_bytes):
    """A raw data block with data stream elements inserted before its END
    element (the block's last set bit ends it) until it has min_bytes."""
    bits = []
    for b in block:
        bits += [(b >> (7 - i)) & 1 for i in range(8)]
    last = max(i for i, v in enumerate(bits) if v)
    w = Bits()
    w.bits = bits[:last - 2]
    while len(w.bits) // 8 + 8 < min_bytes:
        w.put(4, 3).put(0, 4).put(1, 1).put(255, 8).put(255, 8)  # ID_DSE, 510 aligned bytes
        w.align()
        for i in range(510):
            w.put((i * 37) & 0xFF, 8)
    w.put(7, 3)
    return w.bytes()


def split_adts(data):
    """Whole ADTS frames (header included)."""
    frames, pos = [], 0
    while pos + 7 <= len(data):
        if data[pos] == 0xFF and (data[pos + 1] & 0xF0) == 0xF0:
            n = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
            hl = 7 if data[pos + 1] & 1 else 9
            if n >= hl and pos + n <= len(data):
                frames.append(data[pos:pos + n])
                pos += n
                continue
        pos += 1
    return frames


def payload(frame):
    return frame[7 if frame[1] & 1 else 9:]


def adts_fields(frame):
    profile = frame[2] >> 6
    sf = (frame[2] >> 2) & 15
    ch = ((frame[2] & 1) << 2) | (frame[3] >> 6)
    return profile, sf, ch


def adts_header(profile, sf, ch, payload_len, blocks=1, crc=False):
    length = (7 if not crc else 9) + payload_len
    w = Bits().put(0xFFF, 12).put(0, 1).put(0, 2).put(0 if crc else 1, 1)
    w.put(profile, 2).put(sf, 4).put(0, 1).put(ch, 3).put(0, 4)
    w.put(length, 13).put(0x7FF, 11).put(blocks - 1, 2)
    h = w.bytes()
    return h + (b"\x5a\xa5" if crc else b"")


def adts_frame(profile, sf, ch, blocks, crc=False):
    body = b"".join(blocks)
    return adts_header(profile, sf, ch, len(body), len(blocks), crc) + body


def asc(obj, sf, ch, ext_sf=None, tail=None):
    w = Bits().put(obj, 5).put(sf, 4).put(ch, 4)
    if obj in (5, 29):
        w.put(ext_sf, 4).put(2, 5)
    w.put(0, 3)
    if tail:
        tail(w)
    return w.bytes()


def put_pce(w, profile, sf, cpe, comment=b""):
    w.put(0, 4).put(profile, 2).put(sf, 4)
    w.put(1, 4).put(0, 4).put(0, 4).put(0, 2).put(0, 3).put(0, 4)  # one front element
    w.put(0, 1).put(0, 1).put(0, 1)  # no mixdowns
    w.put(1 if cpe else 0, 1).put(0, 4)
    w.align()
    w.put(len(comment), 8)
    for c in comment:
        w.put(c, 8)


def asc_with_pce(sf, cpe, obj=2):
    w = Bits().put(obj, 5).put(sf, 4).put(0, 4).put(0, 3)
    put_pce(w, obj - 1, sf, cpe, b"kv")
    return w.bytes()


def asc_sync_ext(sf, ch, ext_sf, ps):
    def tail(w):
        w.put(0x2B7, 11).put(5, 5).put(1, 1).put(ext_sf, 4)
        if ps:
            w.put(0x548, 11).put(1, 1)
    return asc(2, sf, ch, tail=tail)


def adif_header(profile, sf, cpe, constant_rate=True):
    w = Bits()
    for c in b"ADIF":
        w.put(c, 8)
    w.put(0, 1).put(0, 1).put(0, 1)  # no copyright id, original_copy, home
    w.put(0 if constant_rate else 1, 1).put(128000, 23).put(0, 4)
    if constant_rate:
        w.put(0, 20)
    put_pce(w, profile, sf, cpe)
    return w.bytes()


def ffmpeg(tmp, name, source, args):
    path = os.path.join(tmp, name)
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source] + args + ["-f", "adts", path]
    subprocess.run(cmd, check=True)
    with open(path, "rb") as f:
        return f.read()


def make_streams(tmp):
    clicks = "aevalsrc=exprs='if(lt(mod(t\\,0.2)\\,0.004)\\,0.9*sin(2*PI*1500*t)\\,0.02*sin(2*PI*300*t))':s={rate}:d=0.5"
    tone = "sine=frequency=440:sample_rate={rate}:duration=0.5"
    noise = "anoisesrc=color=pink:sample_rate={rate}:amplitude=0.4:duration=0.5:seed=7"
    mix = "aevalsrc=exprs='0.3*sin(2*PI*440*t)+0.2*sin(2*PI*3100*t)|0.3*sin(2*PI*660*t)+0.1*sin(2*PI*7000*t)':s={rate}:d=0.5"
    s = {}
    s["lc_mono_8000_clicks"] = ffmpeg(tmp, "a.aac", clicks.format(rate=8000), ["-c:a", "aac", "-b:a", "16k", "-ac", "1"])
    s["lc_stereo_48000_mix"] = ffmpeg(tmp, "b.aac", mix.format(rate=48000),
                                      ["-c:a", "aac", "-b:a", "96k", "-aac_is", "1", "-aac_ms", "1"])
    s["lc_mono_16000_noise"] = ffmpeg(tmp, "c.aac", noise.format(rate=16000), ["-c:a", "aac", "-b:a", "24k", "-aac_pns", "1"])
    s["ltp_stereo_44100_tone"] = ffmpeg(tmp, "d.aac", mix.format(rate=44100),
                                        ["-c:a", "aac", "-profile:a", "aac_ltp", "-strict", "-2", "-b:a", "64k"])
    s["ltp_mono_22050_clicks"] = ffmpeg(tmp, "e.aac", clicks.format(rate=22050),
                                        ["-c:a", "aac", "-profile:a", "aac_ltp", "-strict", "-2", "-b:a", "32k", "-ac", "1"])
    s["lc_pce_stereo_32000"] = ffmpeg(tmp, "f.aac", mix.format(rate=32000), ["-c:a", "aac", "-b:a", "64k", "-aac_pce", "1"])
    s["lc_mono_11025_tone"] = ffmpeg(tmp, "g.aac", tone.format(rate=11025), ["-c:a", "aac", "-b:a", "16k", "-ac", "1"])
    # Cores of the band-replication seeds.
    s["core_mono_22050"] = ffmpeg(tmp, "h.aac", mix.format(rate=22050), ["-c:a", "aac", "-b:a", "40k", "-ac", "1"])
    s["core_stereo_24000"] = ffmpeg(tmp, "i.aac", noise.format(rate=24000) + ",pan=stereo|c0=c0|c1=0.6*c0",
                                    ["-c:a", "aac", "-b:a", "56k"])
    return s


def read_decode_seed(data):
    """(asc, units, options, settings) of a decode-target input."""
    n = data[0]
    a = data[1:1 + n]
    pos, end, units = 1 + n, len(data) - 2, []
    while pos + 2 <= end:
        ln = data[pos] | (data[pos + 1] << 8)
        units.append(data[pos + 2:pos + 2 + ln])
        pos += 2 + ln
    return a, units, data[-2], data[-1]


def decode_input(a, units, settings, options=0):
    out = bytes([len(a)]) + a
    for u in units:
        if u is None:
            out += le16(0)
        elif isinstance(u, tuple):  # ("reinit", change)
            out += le16(0xFFFF) + bytes([u[1]])
        else:
            out += le16(len(u)) + u
    return out + bytes([options, settings])


def pack_sample(units):
    trailer = b"".join(le16(len(u)) for u in units[:10]) + b"\0" * (2 * (10 - min(10, len(units))))
    return b"".join(units[:10]) + trailer


def wave_format(channels, rate, cb):
    return le16(0xA106) + le16(channels) + rate.to_bytes(4, "little") + (rate * channels * 2).to_bytes(4, "little") + \
        le16(4) + le16(16) + le16(cb)


def wave_tag_block(a, channels, rate):
    return wave_format(channels, rate, len(a)) + a


def two_block_block(a, unit, channels, rate):
    return wave_format(channels, rate, 8 + len(a) + len(unit)) + le16(len(a)) + b"\0\0" + le16(len(unit)) + b"\0\0" + a + unit


def record(kind, body):
    return bytes([kind]) + le16(len(body)) + body


RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seedgen", required=True, help="path of the built fuzz_seedgen")
    ap.add_argument("--out", default=os.path.join(HERE, "corpus"))
    args = ap.parse_args()

    corpus = {t: {} for t in ["parse_config", "parse_probe", "decode", "adts_stream", "filter"]}

    def add(target, name, data):
        corpus[target][name + "-" + hashlib.sha1(data).hexdigest()[:8]] = data

    with open(os.path.join(REPO, "examples", "example_lc_44100_s.aac"), "rb") as f:
        example = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        streams = {"example_lc_44100_s": example}
        streams.update(make_streams(tmp))
        for name in ("core_mono_22050", "core_stereo_24000"):
            with open(os.path.join(tmp, name + ".aac"), "wb") as f:
                f.write(streams[name])
        sbr_dir = os.path.join(tmp, "sbr")
        os.mkdir(sbr_dir)
        subprocess.run([args.seedgen, os.path.join(tmp, "core_mono_22050.aac"), sbr_dir, "m_"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([args.seedgen, os.path.join(tmp, "core_stereo_24000.aac"), sbr_dir, "s_"], check=True,
                       stdout=subprocess.DEVNULL)
        sbr = {}
        for name in sorted(os.listdir(sbr_dir)):
            with open(os.path.join(sbr_dir, name), "rb") as f:
                sbr[name] = f.read()

    plain = {k: v for k, v in streams.items() if not k.startswith("core_")}
    # --- ADTS-based seeds of every LC/LTP stream.
    for name, data in plain.items():
        frames = split_adts(data)
        profile, sf, ch = adts_fields(frames[0])
        obj = profile + 1
        units = [payload(f) for f in frames]
        a = asc(obj, sf, ch) if ch else asc_with_pce(sf, cpe=True, obj=obj)
        channels = ch if ch else 2
        add("parse_config", "adts_header_" + name, b"\x01" + frames[0][:7])
        add("parse_config", "asc_" + name, b"\x00" + a)
        add("parse_probe", "adts_" + name, b"\x01\x07" + frames[1])
        add("parse_probe", "asc_" + name, b"\x00" + bytes([len(a)]) + a + units[1])
        add("adts_stream", name, b"".join(frames[:8]))
        add("decode", name, decode_input(a, units[:8], 2 | 0x80))
        block = wave_tag_block(a, channels, RATES[sf])
        add("filter", "wavetag_" + name, record(0, block) + record(1, pack_sample(units[:10])) +
            record(3, pack_sample(units[10:14])))

    ex = split_adts(example)
    exu = [payload(f) for f in ex]
    lc = asc(2, 4, 2)
    # Configurations: PCE, sync extensions, LTP, explicit SBR/PS, unsupported ones.
    for name, a in [("pce_mono", asc_with_pce(4, cpe=False)), ("pce_stereo_ltp", asc_with_pce(7, True, obj=4)),
                    ("syncext_sbr", asc_sync_ext(7, 1, 4, False)), ("syncext_ps", asc_sync_ext(7, 1, 4, True)),
                    ("sbr_explicit", asc(5, 6, 2, 3)), ("ps_explicit", asc(29, 7, 1, 4)),
                    ("ltp", asc(4, 3, 1)), ("frame960", Bits().put(2, 5).put(4, 4).put(2, 4).put(4, 3).bytes()),
                    ("escape_rate", Bits().put(2, 5).put(15, 4).put(44100, 24).put(2, 4).put(0, 3).bytes()),
                    ("main_profile", asc(1, 4, 2))]:
        add("parse_config", "asc_" + name, b"\x00" + a)
        add("parse_probe", "asc_" + name, b"\x00" + bytes([len(a)]) + a + exu[1])
        add("parse_probe", "asc_nounit_" + name, b"\x02" + bytes([len(a)]) + a)
    adif = adif_header(1, 4, True) + b"".join(exu[:6])
    adif_vbr = adif_header(1, 4, True, constant_rate=False) + b"".join(exu[6:10])
    add("parse_config", "adif", b"\x01" + adif[:40])
    add("parse_probe", "adif", b"\x01\x00" + adif[:400])
    add("adts_stream", "adif", adif)
    add("adts_stream", "adif_vbr", adif_vbr)
    # ADTS variants: CRC, two blocks per frame, channel configuration 0 with a PCE block.
    crc = b"".join(adts_frame(1, 4, 2, [u], crc=True) for u in exu[:6])
    add("adts_stream", "crc", crc)
    add("parse_config", "adts_crc", b"\x01" + crc[:9])
    add("parse_probe", "adts_crc", b"\x01\x09" + crc[:len(exu[0]) + 9])
    two = b"".join(adts_frame(1, 4, 2, exu[i:i + 2]) for i in range(0, 8, 2))
    add("adts_stream", "two_blocks", two)
    add("adts_stream", "junk_between", ex[0] + b"\xff\xf1\x00junk" + ex[1] + b"\0" * 9 + ex[2] + ex[3])

    # Decode target: settings and lost units on the example.
    add("decode", "lc_level0", decode_input(lc, exu[:6], 0))
    add("decode", "lc_lost", decode_input(lc, [exu[0], None, exu[1], exu[2], None, None, exu[3]], 2))
    add("decode", "lc_reinit", decode_input(lc, exu[:3] + [("reinit", 0x04)] + exu[3:6], 1))
    add("decode", "lc_mono_out", decode_input(lc, exu[:4], 2 | 0x04))
    add("decode", "lc_small_buffer", decode_input(lc, exu[:3], 2, options=1))
    add("decode", "lc_unconfigured", decode_input(asc(2, 13, 2), exu[:3], 2, options=4))
    # Concealment from a unit too long to keep, and from one a new configuration no longer parses.
    add("decode", "lc_long_unit_lost", decode_input(lc, [exu[0], padded_block(exu[1], 1700), None, exu[2], None], 2))
    add("decode", "lc_reinit_mono_lost", decode_input(lc, [exu[0], exu[1], ("reinit", 0x04), None, exu[2]], 2))
    add("decode", "lc_create_fails", decode_input(lc, exu[:2], 2, options=8))

    # Band replication and parametric stereo: the spliced sequences, in every target.
    for name, data in sbr.items():
        a, units, options, settings = read_decode_seed(data)
        add("decode", name, data)
        mono = name.startswith("m_")
        sf = 7 if mono else 6
        ch = 1 if mono else 2
        if name.endswith("fc0") or name.endswith("fc0_c0"):
            # Output rates, single rate, channels, level 1, losses.
            add("decode", name + "_16000", decode_input(a, units, (settings & 0xCF) | 0x20))
            add("decode", name + "_8000_mono", decode_input(a, units, (settings & 0xC3) | 0x10 | 0x04))
            add("decode", name + "_single", decode_input(a, units, settings | 0x40))
            add("decode", name + "_level1", decode_input(a, units, (settings & ~3) | 1))
            add("decode", name + "_lost", decode_input(a, [units[0], None] + units[1:4] + [None], settings))
            add("decode", name + "_reinit", decode_input(a, units[:3] + [("reinit", 0x02)] + units[3:], settings))
        add("parse_probe", name, b"\x00" + bytes([len(a)]) + a + units[0])
        add("parse_config", name, b"\x00" + a)
        add("adts_stream", name, b"".join(adts_frame(1, sf, ch, [u]) for u in units))
        add("parse_probe", "adts_" + name, b"\x01\x07" + adts_frame(1, sf, ch, [units[0]]))
        if name.startswith("m_ps") or name.endswith("fc0") or name.endswith("fc1_c1"):
            add("filter", "wavetag_" + name, record(0, wave_tag_block(a, ch, RATES[sf])) + record(1, pack_sample(units)))
            add("filter", "twoblock_" + name, record(2, two_block_block(a, units[0], ch, RATES[sf])) +
                record(3, pack_sample(units)) + record(5, pack_sample(units[::-1])))
    # Filter: a refused type, a replaced type, a sample without room.
    add("filter", "retype", record(0, wave_tag_block(lc, 2, 44100)) + record(1, pack_sample(exu[:4])) +
        record(0, wave_tag_block(asc(2, 7, 1), 1, 22050)) + record(9, pack_sample(exu[4:8])))
    add("filter", "refused", record(0, wave_tag_block(asc(2, 13, 2), 2, 44100)) + record(1, pack_sample(exu[:3])))
    add("filter", "no_room", record(0, wave_tag_block(lc, 2, 44100)) + record(13, pack_sample(exu[:3])))

    total = 0
    for target, files in corpus.items():
        d = os.path.join(args.out, target)
        os.makedirs(d, exist_ok=True)
        for old in os.listdir(d):
            if "-" in old:
                os.remove(os.path.join(d, old))
        size = 0
        for name, data in sorted(files.items()):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
            size += len(data)
        total += size
        print(f"{target}: {len(files)} files, {size} bytes")
    print(f"total {total} bytes")


if __name__ == "__main__":
    sys.exit(main())
