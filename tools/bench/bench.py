#!/usr/bin/env python3
"""Whole-process decode timings: kvaacdec against FFmpeg and FAAD2.

Each stream is a corpus ADTS stream concatenated COPIES times. The decoders
run alternately, RUNS times each; a row gives the median wall time as times
real time for each decoder, our time over each peer's, and the peak resident
memory of each process (from the kernel's accounting of the child).

  bench.py KVAACDEC [--runs N] [--copies N] [--streams id,id] [--env K=V]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

STREAMS = [
    ('v08_lc_44100_s', 'LC stereo 44.1 kHz'),
    ('v22_ltp_44100_s', 'LTP stereo 44.1 kHz'),
    ('v34_he_adts_48000_s', 'HE-AAC stereo 48 kHz'),
    ('v35_he_adts_44100_m', 'HE-AAC mono 44.1 kHz'),
    ('v50_ps_adts_48000', 'HE-AAC v2 48 kHz'),
]


def corpus_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get('KVAAC_CONFORMANCE_DIR', os.path.join(here, '..', '..', '..', 'shared', 'conformance'))


def manifest(corpus):
    rows = {}
    with open(os.path.join(corpus, 'manifest.tsv')) as f:
        head = f.readline().rstrip('\n').split('\t')
        for line in f:
            r = dict(zip(head, line.rstrip('\n').split('\t')))
            rows[r['id']] = r
    return rows


def run(cmd, env=None):
    """Wall seconds and peak resident kilobytes of one process. The peak comes
    from GNU time, whose small process is the one that forks: a child forked
    from this interpreter would be charged the interpreter's pages."""
    out = tempfile.NamedTemporaryFile(prefix='kvaac-bench-rss-', delete=False)
    out.close()
    start = time.perf_counter()
    p = subprocess.run(['/usr/bin/time', '-o', out.name, '-f', '%M'] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    wall = time.perf_counter() - start
    rss = open(out.name).read().split()
    os.unlink(out.name)
    if p.returncode != 0:
        sys.exit('failed: %s' % ' '.join(cmd))
    return wall, int(rss[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('kvaacdec')
    ap.add_argument('--runs', type=int, default=5)
    ap.add_argument('--copies', type=int, default=20)
    ap.add_argument('--streams', default='')
    ap.add_argument('--env', action='append', default=[], help='K=V for kvaacdec only (e.g. KVAAC_CPU_MASK=0)')
    a = ap.parse_args()
    corpus = corpus_dir()
    if not os.path.isdir(corpus):
        sys.exit('bench: no corpus at %s (set KVAAC_CONFORMANCE_DIR)' % corpus)
    rows = manifest(corpus)
    ours_env = dict(os.environ)
    for kv in a.env:
        k, v = kv.split('=', 1)
        ours_env[k] = v
    peers = []
    if shutil.which('ffmpeg'):
        peers.append(('ffmpeg', lambda x: ['ffmpeg', '-v', 'quiet', '-threads', '1', '-i', x, '-f', 's16le', '-y', '/dev/null']))
    if shutil.which('faad'):
        peers.append(('faad', lambda x: ['faad', '-q', '-w', '-o', '/dev/null', x]))
    wanted = [s for s in STREAMS if not a.streams or s[0] in a.streams.split(',')]
    with tempfile.TemporaryDirectory(prefix='kvaac-bench-') as tmp:
        print('%-22s %-22s %9s %9s %9s %8s %8s %8s %8s %8s' % (
            'stream', '', 'ours(x)', 'ffmpeg(x)', 'faad(x)', '/ffmpeg', '/faad', 'oursMB', 'ffmpegMB', 'faadMB'))
        for sid, label in wanted:
            r = rows[sid]
            src = os.path.join(corpus, r['file'])
            data = open(src, 'rb').read()
            path = os.path.join(tmp, sid + '.aac')
            with open(path, 'wb') as f:
                f.write(data * a.copies)
            seconds = int(r['access_units']) * int(r['samples_per_au']) / int(r['core_rate']) * a.copies
            ours_cmd = [a.kvaacdec, 'decode', path, '-o', '/dev/null']
            times = {'ours': [], 'ffmpeg': [], 'faad': []}
            mem = {'ours': 0, 'ffmpeg': 0, 'faad': 0}
            for _ in range(a.runs):
                t, m = run(ours_cmd, ours_env)
                times['ours'].append(t)
                mem['ours'] = max(mem['ours'], m)
                for name, cmd in peers:
                    t, m = run(cmd(path))
                    times[name].append(t)
                    mem[name] = max(mem[name], m)
            med = {k: statistics.median(v) for k, v in times.items() if v}
            rt = {k: seconds / v for k, v in med.items()}
            def ratio(peer):
                return '%8.2f' % (med['ours'] / med[peer]) if peer in med else '%8s' % '-'
            def x(k):
                return '%9.0f' % rt[k] if k in rt else '%9s' % '-'
            def mb(k):
                return '%8.1f' % (mem[k] / 1024) if mem[k] else '%8s' % '-'
            print('%-22s %-22s %s %s %s %s %s %s %s %s' % (
                sid, label, x('ours'), x('ffmpeg'), x('faad'), ratio('ffmpeg'), ratio('faad'),
                mb('ours'), mb('ffmpeg'), mb('faad')))
            sys.stdout.flush()


if __name__ == '__main__':
    main()
