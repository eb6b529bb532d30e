// The check of recordings made through a sound server, on recordings made
// up here: what a server's dropouts do passes, what a faulty player does
// fails.

#include "loop_check.h"

#include <gtest/gtest.h>

namespace {

const size_t kFrameBytes = 4;
// As through the tests' servers: a loop of an odd length, so that its
// seams fall anywhere in the server's blocks of 1024 frames.
const size_t kCount = 3001;
const size_t kQuantum = 1024;

const std::string kLoop = noise_bytes(kCount * kFrameBytes);

std::string silence(size_t frames) { return std::string(frames * kFrameBytes, '\0'); }

// |frames| frames of the loop from its frame |phase| on.
std::string loop_from(size_t phase, size_t frames)
{
  std::string out;
  for (size_t i = 0; i < frames; ++i)
    out += kLoop.substr((phase + i) % kCount * kFrameBytes, kFrameBytes);
  return out;
}

std::string with_frame_changed(std::string rec, size_t frame)
{
  rec[frame * kFrameBytes + 1] ^= 0x10;
  return rec;
}

std::string repeated(const std::string& part, int times)
{
  std::string out;
  for (int i = 0; i < times; ++i)
    out += part;
  return out;
}

TEST(PlaysLoop, TellsTheServersDropoutsFromThePlayersFaults)
{
  const LoopThroughServer strict{kQuantum, false, true, 2, 0, 0};
  LoopThroughServer no_grid = strict, mid_loop = strict, two_comebacks = strict;
  LoopThroughServer enough = strict, waits = strict;
  no_grid.quantum = 0;
  waits.quantum = 0;
  waits.waits = true;
  mid_loop.from_first_frame = false;
  two_comebacks.comebacks = 2;
  enough.min_frames = 30000;
  // A seam of the loop on the grid: 1095 + 3001 = 4 * 1024.
  const size_t kSeamOnGrid = 1095;
  const struct {
    const char* what;
    std::string rec;
    LoopThroughServer want;
    bool passes;
  } cases[] = {
      {"the loop from its first frame", silence(2048) + loop_from(0, 9000) + silence(500),
       strict, true},
      {"a block missing at the grid",
       silence(2048) + loop_from(0, 3072) + loop_from(3072 + 1024, 9000), strict, true},
      {"four blocks missing at the grid",
       silence(2048) + loop_from(0, 3072) + loop_from(3072 + 4096, 9000), strict, true},
      {"a block silent at the grid",
       silence(2048) + loop_from(0, 3072) + silence(1024) + loop_from(3072, 9000), strict, true},
      {"blocks silent and missing at the grid",
       silence(2048) + loop_from(0, 3072) + silence(4096) + loop_from(3072 + 4096, 9000),
       strict, true},
      {"a block missing where the server drops none",
       silence(2048) + loop_from(0, 3072) + loop_from(3072 + 1024, 9000), no_grid, false},
      // PulseAudio, seen under load: 2285 frames of silence from frame
      // 41401 of the recording, then the frame that was due.
      {"silence where a waiting server's client was late",
       silence(2048) + loop_from(0, 39353) + silence(2285) + loop_from(39353, 9000), waits, true},
      {"the same silence where the server does not wait",
       silence(2048) + loop_from(0, 39353) + silence(2285) + loop_from(39353, 9000), no_grid,
       false},
      {"frames lost after a wait",
       silence(2048) + loop_from(0, 39353) + silence(2285) + loop_from(39358, 9000), waits, false},
      {"a gap at the seam where the server waits",
       silence(2048) + loop_from(0, kCount) + silence(100) + loop_from(0, 9000), waits, false},
      {"a wrong frame inside a stretch", with_frame_changed(silence(2048) + loop_from(0, 9000), 6000),
       strict, false},
      {"a frame missing inside a stretch",
       silence(2048) + loop_from(0, 2000) + loop_from(2001, 9000), strict, false},
      {"a block missing off the grid",
       silence(2048) + loop_from(0, 3000) + loop_from(3000 + 1024, 9000), strict, false},
      {"part of a block silent",
       silence(2048) + loop_from(0, 3072) + silence(512) + loop_from(3072, 9000), strict, false},
      {"the first frame skipped at a seam",
       silence(2048) + loop_from(0, kCount) + loop_from(1, 9000), strict, false},
      {"the first frame skipped at a seam on the grid",
       silence(kSeamOnGrid) + loop_from(0, kCount) + loop_from(1, 9000), strict, false},
      {"the last frame played twice at a seam on the grid",
       silence(kSeamOnGrid) + loop_from(0, kCount) + loop_from(kCount - 1, 9000), strict, false},
      {"a gap at the seam", silence(2048) + loop_from(0, kCount) + silence(100) + loop_from(0, 9000),
       strict, false},
      // The first gap is a whole block at the grid; the next seams are not.
      {"a block of silence at every seam",
       silence(kSeamOnGrid) + repeated(loop_from(0, kCount) + silence(kQuantum), 4), strict, false},
      {"the sound starting inside the loop", silence(2048) + loop_from(5, 9000), strict, false},
      {"the sound starting inside the loop, where it may",
       silence(2048) + loop_from(5, 9000), mid_loop, true},
      {"two comebacks the program announced",
       silence(2048) + loop_from(0, 9000) + silence(777) + loop_from(1234, 9000) +
           loop_from(99, 9000),
       two_comebacks, true},
      {"three comebacks where two were announced",
       silence(2048) + loop_from(0, 9000) + silence(777) + loop_from(1234, 9000) +
           loop_from(99, 9000) + loop_from(2999, 9000),
       two_comebacks, false},
      {"dropouts leave no stretch of two whole turns",
       silence(2048) + loop_from(0, 5120) + loop_from(6144, 4096) +
           loop_from(10240 + 1024, 4096),
       strict, false},
      {"too little heard", silence(2048) + loop_from(0, 9000), enough, false},
      {"noise that is not the loop", silence(2048) + noise_bytes(9000 * kFrameBytes, 99), mid_loop,
       false},
  };
  for (const auto& c : cases) {
    testing::AssertionResult result =
        plays_loop(c.rec, std::vector<char>(kLoop.begin(), kLoop.end()), kFrameBytes, c.want);
    EXPECT_EQ(static_cast<bool>(result), c.passes) << c.what << ": " << result.message();
  }
}

}  // namespace
