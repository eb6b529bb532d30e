// Assertions on what was played: a recording compared, frame for frame,
// with the file's frames repeated.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

// Whether |capture| is |frames|, frame for frame, repeated from the first
// frame (a trailing partial frame is ignored).
testing::AssertionResult is_loop_of(const std::string& capture, const std::vector<char>& frames,
                                    size_t frame_bytes);

// What a recording of the loop through a sound server must show.
struct LoopThroughServer {
  // How the server drops sound (SoundServer::dropouts()).
  // Its block grid: the blocks its graph
  // mixes are whole numbers of this many frames, each starting at a
  // multiple of it in a recording.  Under load the server drops whole
  // blocks: silent, or missing from the recording.  0: it drops none.
  size_t quantum = 0;
  // The server waits for a client that is late (PulseAudio): it plays
  // silence meanwhile and then goes on with the frame that was due.
  bool waits = false;
  // The sound starts with the loop's first frame.
  bool from_first_frame = true;
  // Whole turns of the loop, seams included, that one stretch must hold.
  size_t whole_turns = 0;
  // Frames of the loop that must be heard in all.
  size_t min_frames = 0;
  // Times the program said the sound was back: each may go on from any
  // frame of the loop, anywhere.
  size_t comebacks = 0;
  // The program's fade at the stop, where the device gives back what it
  // held: the last frames of sound, up to this many, are the loop faded
  // out, no longer its frames as they are, and are set aside (the fade's
  // shape is checked where it is heard).
  size_t stop_fade = 0;
};

// Whether |capture| is the loop of |frames| played through a server: every
// frame that is not silence (all bytes zero) is a frame of the loop, and
// each follows the one before it in the loop (the last is followed by the
// first), except where the server dropped blocks or waited, or the program
// came back, and but for the fade at the stop.  The program's own faults show elsewhere: a frame
// that is no frame of the loop, or a break in the loop that is not a whole number of blocks at the
// grid: one inside a stretch, or at the file's seam.  A server that waits inserts silence and loses
// nothing; silence at the seam is still the program's. |frames| holds no silent frame.
testing::AssertionResult plays_loop(const std::string& capture, const std::vector<char>& frames,
                                    size_t frame_bytes, const LoopThroughServer& want);
