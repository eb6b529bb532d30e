// A fade to silence made of the sound itself: the frames that would have
// played, each taken down a little more than the one before, so that the
// sound ends without a step.
#pragma once

#include <cstddef>

#include "loop_reader.h"

// Fades the |frames| frames of |channels| interleaved samples of |type| at
// |data| out along half a cosine: the first frame nearly whole, the last
// nearly silent, silence meant to follow.
void fade_out(void* data, SampleType type, unsigned channels, size_t frames);
