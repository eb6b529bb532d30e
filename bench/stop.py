"""What Return sounds like: for each build given, through each sound
route, a -6 dBFS 441 Hz sine looped and stopped at different phases.

usage: stop.py WAVORBIT... [--stops N] [--routes pulse,pipewire]

For each stop: the step at the end (the last sounding sample, as a
fraction of the amplitude: near 1 for a cut mid-wave, near 0 after a
fade), the largest step between consecutive samples over the last 10 ms
(the sine's own is 0.063 of the amplitude), the time from Return to the
last sound reaching the sink (its arrival at the recorder, which lags the
sink by a few milliseconds) and to the end of the process.  The builds
run in turn; each build's median and worst are printed.  Not a test.
"""
import argparse
import array
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import route
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', 'test'))
from wavfile import FRAME_BYTES, RATE, write_wav  # noqa: E402

AMPLITUDE = 16384
PROMPT = b'hit return key to stop...'


def sine():
    """4400 frames (44 whole periods) of 441 Hz, the right channel a
    quarter turn after the left."""
    samples = array.array('h')
    for i in range(4400):
        phase = 2 * math.pi * 441 * i / RATE + 0.3
        samples.append(round(AMPLITUDE * math.sin(phase)))
        samples.append(round(AMPLITUDE * math.cos(phase)))
    return samples.tobytes()


def one_stop(program, wav, server, env, wait):
    cap = route.Capture(server)
    try:
        proc = subprocess.Popen([program, wav], env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        got = b''
        while PROMPT not in got:
            block = proc.stdout.read1(64)
            if not block:
                raise RuntimeError('%s gave no prompt' % program)
            got += block
        time.sleep(wait)
        returned = time.monotonic_ns()
        proc.stdin.write(b'\n')
        proc.stdin.flush()
        proc.wait()
        exited = time.monotonic_ns()
        time.sleep(0.5)
    finally:
        cap.close()
    samples = array.array('h', bytes(cap.data))
    frames = len(samples) // 2
    end = frames
    while end > 0 and samples[2 * end - 1] == 0 and samples[2 * end - 2] == 0:
        end -= 1
    if end < 441:
        raise RuntimeError('nothing reached the sink')
    last = max(abs(samples[2 * end - 2]), abs(samples[2 * end - 1]))
    step = max(abs(samples[i] - samples[i - 2])
               for i in range(2 * (end - 441), min(2 * (end + 5), len(samples))))
    return {'last': last / AMPLITUDE, 'step': step / AMPLITUDE,
            'silence_ms': (cap.arrival_ns(end - 1) - returned) / 1e6,
            'exit_ms': (exited - returned) / 1e6}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('builds', nargs='+')
    ap.add_argument('--stops', type=int, default=8)
    ap.add_argument('--routes', default='pulse,pipewire')
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix='wavorbit-stop-')
    try:
        wav = os.path.join(tmp, 'sine.wav')
        write_wav(wav, sine())
        for kind in args.routes.split(','):
            server = route.open_route(kind, os.path.join(tmp, kind))
            try:
                env = dict(os.environ, **server.client_env())
                runs = {b: [] for b in args.builds}
                for i in range(args.stops):
                    for b in args.builds:
                        # A different phase of the sine at each Return.
                        runs[b].append(one_stop(b, wav, server, env, 0.8 + 0.0071 * i))
                print('%s, %d stops each: median / worst' % (kind, args.stops))
                for b in args.builds:
                    cells = []
                    for key, fmt in (('last', '%.3f'), ('step', '%.3f'),
                                     ('silence_ms', '%.0f'), ('exit_ms', '%.0f')):
                        xs = [r[key] for r in runs[b]]
                        cells.append('%s %s / %s' % (key, fmt % statistics.median(xs),
                                                     fmt % max(xs)))
                    print('  %s: %s' % (b, ', '.join(cells)))
            finally:
                server.close()
    finally:
        shutil.rmtree(tmp)
    return 0


if __name__ == '__main__':
    sys.exit(main())
