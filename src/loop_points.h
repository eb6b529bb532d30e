// The loop a sound file carries: frames [0, start) play once, then
// [start, end) loop.  Sampler files keep it in their instrument data (a
// WAV smpl chunk, an AIFF INST chunk with its markers), which libsndfile
// reads; Ogg Vorbis, Ogg Opus and FLAC files in their comments, LOOPSTART
// with LOOPLENGTH or LOOPEND, which xiph_comments.h reads.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <string>

#include "xiph_comments.h"

// What a file says about its loop.
struct LoopPoints {
  enum Kind {
    None,     // it carries no points: the whole file loops
    Used,     // [start, end) loops after [0, start)
    Ignored,  // it carries points that cannot be honoured: the whole file loops
  } kind = None;
  sf_count_t start = 0;
  sf_count_t end = 0;  // the first frame after the loop
  std::string source;  // where the points came from: "its smpl chunk's loop 1"
  std::string why;     // why they are ignored
};

bool operator==(const LoopPoints& a, const LoopPoints& b);
inline bool operator!=(const LoopPoints& a, const LoopPoints& b)
{
  return !(a == b);
}

// The line that tells the points, after the file's name: "loops frames
// 1000 to 4999 (its smpl chunk's loop 1), after frames 0 to 999 once",
// or why they are ignored.  Empty for a file without points.
std::string loop_points_line(const LoopPoints& points);

// The loop of libsndfile's instrument data (its loop ends are already one
// past the last frame of the loop), for a file of |frames| frames.  The
// first forward loop is taken; |chunk| names where it came from ("smpl").
LoopPoints points_of_instrument(const SF_INSTRUMENT& instrument, sf_count_t frames,
                                const std::string& chunk);

// The loop of the comments LOOPSTART (or LOOP_START) with LOOPLENGTH, or
// with LOOPEND (or LOOP_END), whatever their case, for a file of |frames|
// frames.  Positions in the comments are counted at |points_rate| per
// second and the file decodes at |rate|: they are scaled to its frames.
LoopPoints points_of_comments(const Comments& comments, sf_count_t frames, int points_rate,
                              int rate);

// The points of the file of |size| bytes that |file| (|info|) has open,
// reading its comments, where its format keeps them there, through |read|.
LoopPoints read_loop_points(SNDFILE* file, const SF_INFO& info, off_t size, const ReadBytes& read);
