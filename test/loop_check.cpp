/*
 * Checks a recorded capture against the reference frames of a loop, for gtest assertions.
 * is_loop_of asks the whole capture to follow the loop and reports the first frame off it by turn
 * and position. plays_loop allows for what a sound server does. It splits the capture into
 * sounding stretches separated by silence and finds each stretch's place in the loop. A jump
 * between stretches passes only as a grid-aligned dropout, a resumed wait or one of a counted
 * number of comebacks. It ends by requiring enough frames heard and enough whole turns in one
 * stretch.
 */
#include "loop_check.h"

#include <algorithm>
#include <cstring>

namespace {

// No block of a sound server's graph is longer (PipeWire's
// clock.quantum-limit): a dropout skips at most this many frames.
const size_t kLongestBlock = 8192;

// A frame is silent only if every byte is zero; a frame_bytes of 0 counts as silent.
bool is_silence(const char* frame, size_t frame_bytes)
{
  for (size_t i = 0; i < frame_bytes; ++i) {
    if (frame[i] != 0)
      return false;
  }
  return true;
}

}  // namespace

testing::AssertionResult is_loop_of(const std::string& capture, const std::vector<char>& frames,
                                    size_t frame_bytes)
{
  // Guards the division by frame_bytes; trailing bytes short of a whole frame are left out of
  // captured.
  if (frames.empty() || frame_bytes == 0)
    return testing::AssertionFailure() << "no reference frames";
  size_t count = frames.size() / frame_bytes;
  size_t captured = capture.size() / frame_bytes;
  size_t i = first_frame_off_loop(capture, frames, frame_bytes);
  if (i < captured) {
    return testing::AssertionFailure()
           << "frame " << i << " of " << captured << " (turn " << i / count << ", frame "
           << i % count << " of " << count << ") differs";
  }
  return testing::AssertionSuccess() << captured << " frames, " << captured / count << " turns";
}

testing::AssertionResult plays_loop(const std::string& capture, const std::vector<char>& frames,
                                    size_t frame_bytes, const LoopThroughServer& want)
{
  if (frames.empty() || frame_bytes == 0)
    return testing::AssertionFailure() << "no reference frames";
  const size_t count = frames.size() / frame_bytes;
  // Silence marks the gaps in the capture, so a silent reference frame could not be told from a
  // gap.
  for (size_t j = 0; j < count; ++j) {
    if (is_silence(frames.data() + j * frame_bytes, frame_bytes))
      return testing::AssertionFailure() << "frame " << j << " of the reference is silent";
  }
  auto frame = [&](size_t i) { return capture.data() + i * frame_bytes; };
  size_t captured = capture.size() / frame_bytes;
  // Trailing silence and then stop_fade more frames are left out: 5000 frames ending in 200 silent
  // ones, with stop_fade 64, keep 4736.
  if (want.stop_fade > 0) {
    while (captured > 0 && is_silence(frame(captured - 1), frame_bytes))
      --captured;
    captured = captured > want.stop_fade ? captured - want.stop_fade : 0;
  }
  // The frames a server may drop at once, whole blocks of the grid.
  auto dropped = [&](size_t skipped) {
    // k = 0 gives a skip of 0, so a gap that loses nothing also counts; with count 1000 and
    // quantum 100, a skip of 200 passes at k = 2.
    for (size_t k = 0; want.quantum > 0 && k * want.quantum <= kLongestBlock; ++k) {
      if (k * want.quantum % count == skipped)
        return true;
    }
    return false;
  };
  auto on_grid = [&](size_t i) { return want.quantum > 0 && i % want.quantum == 0; };

  size_t heard = 0, comebacks = want.comebacks, dropouts = 0, stretches = 0;
  size_t best_turns = 0;
  bool sounded = false;
  size_t end = 0;   // one past the last frame heard
  size_t next = 0;  // the frame of the loop due after it
  size_t i = 0;
  while (i < captured) {
    if (is_silence(frame(i), frame_bytes)) {
      ++i;
      continue;
    }
    // A stretch starts here: where in the loop?  A frame may occur more
    // than once in noise; the one that the longest run follows is it.
    size_t phase = count, run = 0;
    for (size_t j = 0; j < count; ++j) {
      if (std::memcmp(frame(i), frames.data() + j * frame_bytes, frame_bytes) != 0)
        continue;
      // Keeps the candidate phase j with the largest count from frames_on_loop; phase stays count
      // when no reference frame equals this one.
      size_t n = frames_on_loop(frame(i), captured - i, frames, frame_bytes, j);
      if (n > run) {
        phase = j;
        run = n;
      }
    }
    if (phase == count) {
      return testing::AssertionFailure() << "frame " << i << " of the recording is no frame of "
                                         << "the loop";
    }
    if (!sounded) {
      if (want.from_first_frame && phase != 0) {
        return testing::AssertionFailure()
               << "the sound starts with frame " << phase << " of the loop, not its first";
      }
    } else {
      size_t silent = i - end;
      // Loop frames jumped over since the last stretch: next 900, phase 100 and count 1000 give
      // 200.
      size_t skipped = (phase + count - next) % count;
      // A dropout must start on the block grid, and a silent gap before it must also have begun on
      // the grid.
      if (on_grid(i) && (silent == 0 || on_grid(end)) && dropped(skipped)) {
        ++dropouts;
      } else if (want.waits && silent > 0 && skipped == 0 && next != 0) {
        ++dropouts;
      } else if (comebacks > 0) {
        --comebacks;
      } else {
        testing::AssertionResult failure = testing::AssertionFailure();
        failure << "at frame " << i << " of the recording, after " << silent
                << " silent frames, the loop goes on with its frame " << phase << " instead of "
                << next;
        if (next == 0 || phase == 0)
          failure << ": at the file's seam";
        if (want.quantum > 0)
          failure << " (not a whole number of blocks of " << want.quantum << " at the grid)";
        return failure;
      }
    }
    sounded = true;
    ++stretches;
    heard += run;
    // Whole turns in the stretch: from its first frame 0 on.
    size_t lead = (count - phase) % count;
    if (run > lead)
      best_turns = std::max(best_turns, (run - lead) / count);
    i += run;
    end = i;
    // next wraps to 0 when the stretch ends at the file's seam.
    next = (phase + run) % count;
  }
  if (heard < want.min_frames) {
    return testing::AssertionFailure()
           << "only " << heard << " frames of the loop heard, not " << want.min_frames;
  }
  if (best_turns < want.whole_turns) {
    return testing::AssertionFailure()
           << "no stretch holds " << want.whole_turns << " whole turns of the loop (at most "
           << best_turns << " in " << stretches << " stretches)";
  }
  return testing::AssertionSuccess()
         << heard << " frames of the loop in " << stretches << " stretches, " << dropouts
         << " dropouts, " << best_turns << " whole turns in one stretch";
}
