"""How long each of several wavorbit builds takes from its start to its
prompt, through a private sound route, the builds run in turn (A, B, C,
A, B, C, ...) so that the machine's load falls on all of them alike.

usage: start.py WAVORBIT... [--runs N] [--route pulse|pipewire] [--json FILE]

Each run starts the program on a 1 s WAV with a pipe for standard output,
stamps the start just before the fork, reads until the prompt is there,
stamps it, writes Return and waits for the end.  The table gives each
build's median and quartiles in milliseconds; the machine's load average
before and after the runs is printed with it.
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
from wavfile import RATE, noise_frames, write_wav  # noqa: E402

PROMPT = b'hit return key to stop...'
DEADLINE = 10.0


def start_to_prompt(program, wav, env):
    """Milliseconds from the start of |program| to its prompt."""
    start = time.perf_counter()
    proc = subprocess.Popen([program, wav], env=env, stdin=subprocess.PIPE,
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
    out, err = proc.communicate(b'\n', timeout=DEADLINE)
    if PROMPT not in got or proc.returncode != 0:
        raise RuntimeError('%s: status %s, %r %r' % (program, proc.returncode,
                                                     got + out, err))
    return took


def quartiles(values):
    q1, q2, q3 = statistics.quantiles(values, n=4, method='inclusive')
    return q1, q2, q3


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('programs', nargs='+')
    ap.add_argument('--runs', type=int, default=20)
    ap.add_argument('--route', default='pulse', choices=sorted(route.ROUTES))
    ap.add_argument('--json')
    args = ap.parse_args()
    programs = [os.path.abspath(p) for p in args.programs]
    times = {p: [] for p in programs}
    with tempfile.TemporaryDirectory(prefix='wo-start') as tmp:
        wav = os.path.join(tmp, 'loop.wav')
        write_wav(wav, noise_frames(RATE))
        server = route.open_route(args.route, os.path.join(tmp, 'r'))
        try:
            env = dict(os.environ, **server.client_env())
            for p in programs:  # once each, unmeasured: the page cache
                start_to_prompt(p, wav, env)
            load = [os.getloadavg()]
            for _ in range(args.runs):
                for p in programs:
                    times[p].append(start_to_prompt(p, wav, env))
            load.append(os.getloadavg())
        finally:
            server.close()
    print('start to prompt through %s, %d runs each, interleaved '
          '(ms: first quartile, median, third quartile; min, max)'
          % (args.route, args.runs))
    for p in programs:
        q1, q2, q3 = quartiles(times[p])
        print('  %6.2f %6.2f %6.2f   %6.2f %6.2f   %s'
              % (q1, q2, q3, min(times[p]), max(times[p]), p))
    print('load average (1, 5, 15 min) before %.2f %.2f %.2f, after %.2f %.2f %.2f'
          % (load[0] + load[1]))
    if args.json:
        with open(args.json, 'w') as f:
            json.dump({'route': args.route, 'runs': times, 'load': load}, f,
                      indent=1)


if __name__ == '__main__':
    main()
