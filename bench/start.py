"""How long each of several wavorbit builds takes from its start to its
prompt, and its peak resident memory while it plays, through a private
sound route, the builds run in turn (A, B, C, A, B, C, ...) so that the
machine's load falls on all of them alike.

usage: start.py WAVORBIT... [--runs N] [--route pulse|pipewire]
                [--files MAKE_LOOP_FILE [--kinds KIND,...]] [--play SECONDS]
                [--json FILE]

Each run starts the program on a file with a pipe for standard output,
stamps the start just before the fork, reads until the prompt is there,
stamps it, lets it play for --play seconds (0.5 by default), takes its
peak resident memory (VmHWM), writes Return and waits for the end.  The
file is a 1 s WAV; with --files, test/make_loop_file.cpp (built with the
tests: BUILD/make_loop_file) writes one of each kind that carries a loop
(KIND: wav, smpl, aiff, flac, ogg, opus; all by default), and each kind is
run in turn too.  The table gives, for each kind and build, the median
and quartiles of the time in milliseconds and the median peak memory in
kB; with two builds or more, how each differs from the first; and the
machine's load average before and after the runs.
"""
import argparse
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

import route
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', 'test'))
from procfs import status_kb  # noqa: E402
from wavfile import RATE, noise_frames, write_wav  # noqa: E402

PROMPT = b'hit return key to stop...'
DEADLINE = 10.0
# The file each kind is made as by make_loop_file.
KINDS = {'wav': 'plain.wav', 'smpl': 'loop-smpl.wav', 'aiff': 'loop.aiff',
         'flac': 'loop.flac', 'ogg': 'loop.ogg', 'opus': 'loop.opus'}


def start_to_prompt(program, path, env, play):
    """Milliseconds from the start of |program| to its prompt, and its
    peak resident memory in kB after |play| seconds of playing."""
    start = time.perf_counter()
    proc = subprocess.Popen([program, path], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    got = b''
    fd = proc.stdout.fileno()
    while PROMPT not in got:
        left = start + DEADLINE - time.perf_counter()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            proc.kill()
            proc.wait()
            raise RuntimeError('%s wrote no prompt: %r' % (program, got))
        block = os.read(fd, 4096)
        if not block:
            break
        got += block
    took = (time.perf_counter() - start) * 1000
    peak = None
    if PROMPT in got:
        time.sleep(play)
        peak = status_kb(proc.pid, 'VmHWM')
    out, err = proc.communicate(b'\n', timeout=DEADLINE)
    if PROMPT not in got or proc.returncode != 0:
        raise RuntimeError('%s: status %s, %r %r' % (program, proc.returncode,
                                                     got + out, err))
    return took, peak


def quartiles(values):
    q1, q2, q3 = statistics.quantiles(values, n=4, method='inclusive')
    return q1, q2, q3


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('programs', nargs='+')
    ap.add_argument('--runs', type=int, default=20)
    ap.add_argument('--route', default='pulse', choices=sorted(route.ROUTES))
    ap.add_argument('--files', help='make_loop_file, to start on each kind of file')
    ap.add_argument('--kinds', default=','.join(KINDS))
    ap.add_argument('--play', type=float, default=0.5)
    ap.add_argument('--json')
    args = ap.parse_args()
    programs = [os.path.abspath(p) for p in args.programs]
    with tempfile.TemporaryDirectory(prefix='wo-start') as tmp:
        if args.files:
            kinds = args.kinds.split(',')
            for k in kinds:
                if k not in KINDS:
                    ap.error('no kind %s: %s' % (k, ', '.join(KINDS)))
            files = {k: os.path.join(tmp, KINDS[k]) for k in kinds}
            subprocess.run([args.files] + list(files.values()), check=True)
        else:
            files = {'wav': os.path.join(tmp, 'loop.wav')}
            write_wav(files['wav'], noise_frames(RATE))
        times = {k: {p: [] for p in programs} for k in files}
        peaks = {k: {p: [] for p in programs} for k in files}
        server = route.open_route(args.route, os.path.join(tmp, 'r'))
        try:
            env = dict(os.environ, **server.client_env())
            for k, path in files.items():  # once each, unmeasured: the page cache
                for p in programs:
                    start_to_prompt(p, path, env, 0)
            load = [os.getloadavg()]
            for _ in range(args.runs):
                for k, path in files.items():
                    for p in programs:
                        took, peak = start_to_prompt(p, path, env, args.play)
                        times[k][p].append(took)
                        peaks[k][p].append(peak)
            load.append(os.getloadavg())
        finally:
            server.close()
    print('start to prompt and peak memory after %.1f s of play through %s, '
          '%d runs each, interleaved (ms: first quartile, median, third quartile; '
          'min, max; kB: median VmHWM)' % (args.play, args.route, args.runs))
    for k in files:
        print('%s:' % k)
        for p in programs:
            q1, q2, q3 = quartiles(times[k][p])
            print('  %6.2f %6.2f %6.2f   %6.2f %6.2f   %6d kB   %s'
                  % (q1, q2, q3, min(times[k][p]), max(times[k][p]),
                     statistics.median(peaks[k][p]), p))
        base = programs[0]
        t0, m0 = statistics.median(times[k][base]), statistics.median(peaks[k][base])
        for p in programs[1:]:
            t, m = statistics.median(times[k][p]), statistics.median(peaks[k][p])
            print('  against the first: %+.2f ms (%+.1f %%), %+d kB   %s'
                  % (t - t0, (t - t0) / t0 * 100, m - m0, p))
    print('load average (1, 5, 15 min) before %.2f %.2f %.2f, after %.2f %.2f %.2f'
          % (load[0] + load[1]))
    if args.json:
        with open(args.json, 'w') as f:
            json.dump({'route': args.route, 'runs': times, 'peaks': peaks,
                       'load': load}, f, indent=1)


if __name__ == '__main__':
    main()
