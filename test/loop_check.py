"""What reached a sink while a loop played, compared frame for frame with
the loop repeated: for the black-box tests and the benchmark.  Frames
are FRAME_BYTES long; a silent frame is all zero bytes (the loops the
tests play, noise, have none)."""
import collections

from wavfile import FRAME_BYTES

SILENT_FRAME = b'\0' * FRAME_BYTES

LoopHeard = collections.namedtuple('LoopHeard', 'frames captured bad seamless')


def frames_on_loop(data, loop, phase=0):
    """How many whole frames of |data| follow |loop| on from its frame
    |phase| (the last followed by the first)."""
    period = len(loop) // FRAME_BYTES
    count = len(data) // FRAME_BYTES
    done = 0
    phase %= period
    # A turn at a time where it matches, then the frame that does not.
    while done < count:
        run = min(period - phase, count - done)
        got = data[done * FRAME_BYTES:(done + run) * FRAME_BYTES]
        want = loop[phase * FRAME_BYTES:(phase + run) * FRAME_BYTES]
        if got != want:
            i = 0
            while got[i * FRAME_BYTES:(i + 1) * FRAME_BYTES] == \
                    want[i * FRAME_BYTES:(i + 1) * FRAME_BYTES]:
                i += 1
            return done + i
        done += run
        phase = 0
    return count


def _sounding_runs(capture):
    """(first frame, frame count) of each run of frames that are not
    silent."""
    captured = len(capture) // FRAME_BYTES
    start = None
    for index in range(captured):
        silent = capture[index * FRAME_BYTES:(index + 1) * FRAME_BYTES] == SILENT_FRAME
        if silent and start is not None:
            yield start, index - start
            start = None
        elif not silent and start is None:
            start = index
    if start is not None:
        yield start, captured - start


def follow_loop(capture, loop):
    """Walks |capture| (raw frames recorded from a sink) as |loop| played
    over and over from its frame 0, silent frames aside (|loop| has none).
    frames: how many frames of sound followed the loop; captured: the
    frames in the capture; bad: the first capture frame that did not
    follow it, or None; seamless: whether some turn ran into the next
    with no silence between."""
    period = len(loop) // FRAME_BYTES
    captured = len(capture) // FRAME_BYTES
    heard = 0
    seamless = False
    for start, length in _sounding_runs(capture):
        phase = heard % period
        run = capture[start * FRAME_BYTES:(start + length) * FRAME_BYTES]
        followed = frames_on_loop(run, loop, phase)
        # The first frame 0 after the run's first frame.
        seam = period - phase if phase else period
        seamless = seamless or seam < followed
        heard += followed
        if followed < length:
            return LoopHeard(heard, captured, start + followed, seamless)
    return LoopHeard(heard, captured, None, seamless)


def loop_problems(capture, loop, silent_tail_frames):
    """What is wrong with |capture| as the recording of |loop| looped and
    then stopped: any frame that is not the loop's next, fewer than two
    full turns, no turn joined to the next without a gap, or sound in its
    last |silent_tail_frames| frames.  Returns (summary, problems)."""
    period = len(loop) // FRAME_BYTES
    heard = follow_loop(capture, loop)
    problems = []
    if heard.bad is not None:
        problems.append('frame %d is not frame %d of the loop'
                        % (heard.bad, heard.frames % period))
    if heard.frames < 2 * period:
        problems.append('only %d frames of sound, a turn is %d' % (heard.frames, period))
    if not heard.seamless:
        problems.append('no turn ran into the next without a gap')
    recorded = capture[:heard.captured * FRAME_BYTES]
    tail = recorded[len(recorded) - silent_tail_frames * FRAME_BYTES:]
    if heard.captured < silent_tail_frames or tail.strip(b'\0'):
        problems.append('the last %d frames of the capture are not silent'
                        % silent_tail_frames)
    summary = ('%d frames captured, %d of them the loop (%.2f turns)'
               % (heard.captured, heard.frames, heard.frames / period))
    return summary, problems


def sounding_frames(data):
    """Indexes of the first and last frame that is not silent, or None."""
    body = data.lstrip(b'\0')
    if not body:
        return None
    first = (len(data) - len(body)) // FRAME_BYTES
    last = (len(data.rstrip(b'\0')) - 1) // FRAME_BYTES
    return first, last


def check_seams(sound, loop):
    """Compares |sound| (from its first sounding frame to its last) with
    |loop| repeated from its first frame; a silent frame counts as one
    that differs.  Returns (seams crossed, seams passed exactly, first
    differing frame or None)."""
    period = len(loop) // FRAME_BYTES
    frames = len(sound) // FRAME_BYTES
    seams = max(0, frames - 1) // period
    followed = frames_on_loop(sound, loop)
    if followed == frames:
        return seams, seams, None
    # The seams before the frame that differs were exact.
    return seams, max(0, followed - 1) // period, followed
