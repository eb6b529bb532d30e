// The check of recordings made through a sound server, on recordings made
// up here: what a server's dropouts do passes, what a faulty player does
// fails.

#include "loop_check.h"

#include <gtest/gtest.h>

#include <sstream>

#include "program.h"

namespace {

const size_t kFrameBytes = 4;
// As through the tests' servers: a loop of an odd length, so that its
// seams fall anywhere in the server's blocks of 1024 frames.
const size_t kCount = 3001;
const size_t kQuantum = 1024;

const std::string kLoop = noise_bytes(kCount * kFrameBytes);

std::string silence(size_t frames)
{
  return std::string(frames * kFrameBytes, '\0');
}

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
  LoopThroughServer enough = strict, waits = strict, fades = strict;
  no_grid.quantum = 0;
  fades.stop_fade = 300;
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
      {"the loop from its first frame", silence(2048) + loop_from(0, 9000) + silence(500), strict,
       true},
      {"a block missing at the grid",
       silence(2048) + loop_from(0, 3072) + loop_from(3072 + 1024, 9000), strict, true},
      {"four blocks missing at the grid",
       silence(2048) + loop_from(0, 3072) + loop_from(3072 + 4096, 9000), strict, true},
      {"a block silent at the grid",
       silence(2048) + loop_from(0, 3072) + silence(1024) + loop_from(3072, 9000), strict, true},
      {"blocks silent and missing at the grid",
       silence(2048) + loop_from(0, 3072) + silence(4096) + loop_from(3072 + 4096, 9000), strict,
       true},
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
      {"a wrong frame inside a stretch",
       with_frame_changed(silence(2048) + loop_from(0, 9000), 6000), strict, false},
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
      {"a gap at the seam",
       silence(2048) + loop_from(0, kCount) + silence(100) + loop_from(0, 9000), strict, false},
      // The first gap is a whole block at the grid; the next seams are not.
      {"a block of silence at every seam",
       silence(kSeamOnGrid) + repeated(loop_from(0, kCount) + silence(kQuantum), 4), strict, false},
      {"the sound starting inside the loop", silence(2048) + loop_from(5, 9000), strict, false},
      {"the sound starting inside the loop, where it may", silence(2048) + loop_from(5, 9000),
       mid_loop, true},
      {"two comebacks the program announced",
       silence(2048) + loop_from(0, 9000) + silence(777) + loop_from(1234, 9000) +
           loop_from(99, 9000),
       two_comebacks, true},
      {"three comebacks where two were announced",
       silence(2048) + loop_from(0, 9000) + silence(777) + loop_from(1234, 9000) +
           loop_from(99, 9000) + loop_from(2999, 9000),
       two_comebacks, false},
      {"dropouts leave no stretch of two whole turns",
       silence(2048) + loop_from(0, 5120) + loop_from(6144, 4096) + loop_from(10240 + 1024, 4096),
       strict, false},
      {"too little heard", silence(2048) + loop_from(0, 9000), enough, false},
      {"the stop's fade set aside", silence(2048) + with_frame_changed(loop_from(0, 9000), 8800),
       fades, true},
      {"the stop's fade where none is set aside",
       silence(2048) + with_frame_changed(loop_from(0, 9000), 8800), strict, false},
      {"a wrong frame before the stop's fade",
       silence(2048) + with_frame_changed(loop_from(0, 9000), 8600) + silence(1000), fades, false},
      {"noise that is not the loop", silence(2048) + noise_bytes(9000 * kFrameBytes, 99), mid_loop,
       false},
  };
  for (const auto& c : cases) {
    testing::AssertionResult result =
        plays_loop(c.rec, std::vector<char>(kLoop.begin(), kLoop.end()), kFrameBytes, c.want);
    EXPECT_EQ(static_cast<bool>(result), c.passes) << c.what << ": " << result.message();
  }
}

// test/loop_check.py, which the black-box tests and the benchmark use,
// gives the verdicts of the checks here on the same recordings: the loop
// exactly (is_loop_of(); its frames_on_loop(), with the frame where it
// ends), and the loop with silence set aside (a plays_loop() with no
// server's block grid; its loop_problems()).  The two differ by design in
// one case left out here: silence at one seam of several, which
// plays_loop() takes for the program's and loop_problems() lets pass.
TEST(LoopChecks, ThePythonCheckGivesTheSameVerdicts)
{
  const LoopThroughServer silence_aside{0, true, true, 1, 2 * kCount, 0};
  const struct {
    const char* what;
    std::string rec;
    bool exact;          // the loop from its first frame, frame for frame
    bool silence_aside;  // the same, silent frames set aside, two turns
  } cases[] = {
      {"the loop, turn after turn", loop_from(0, 9000), true, true},
      {"a trailing partial frame", loop_from(0, 9000) + "\x01\x02", true, true},
      {"a wrong frame", with_frame_changed(loop_from(0, 9000), 6000), false, false},
      {"a frame missing", loop_from(0, 2000) + loop_from(2001, 7000), false, false},
      {"a block of silence at the grid, nothing lost",
       loop_from(0, 3072) + silence(kQuantum) + loop_from(3072, 6000), false, true},
      {"a block missing at the grid", loop_from(0, 3072) + loop_from(3072 + kQuantum, 6000), false,
       false},
      {"the first frame skipped at a seam", loop_from(0, kCount) + loop_from(1, 6000), false,
       false},
      {"the last frame twice at a seam", loop_from(0, kCount) + loop_from(kCount - 1, 6000), false,
       false},
      {"silence at every seam", repeated(loop_from(0, kCount) + silence(100), 3), false, false},
      {"silence before the loop", silence(2048) + loop_from(0, 9000), false, true},
      {"the sound starting inside the loop", silence(2048) + loop_from(5, 9000), false, false},
      {"less than two turns", loop_from(0, 5000), true, false},
      {"noise that is not the loop", noise_bytes(9000 * kFrameBytes, 99), false, false},
      {"nothing", "", true, false},
  };
  TempDir dir;
  write_file(dir.path("loop.raw"), kLoop);
  const size_t count = sizeof cases / sizeof cases[0];
  for (size_t i = 0; i < count; ++i)
    write_file(dir.path(std::to_string(i) + ".raw"), cases[i].rec);
  // For each recording: the frames that follow the loop, the whole frames,
  // and what loop_problems() finds, one line each.
  const char kScript[] = R"(
import os, sys
sys.path.insert(0, os.path.dirname(sys.argv[1]))
from loop_check import FRAME_BYTES, frames_on_loop, loop_problems
folder, count = sys.argv[2], int(sys.argv[3])
loop = open(os.path.join(folder, 'loop.raw'), 'rb').read()
for i in range(count):
    rec = open(os.path.join(folder, '%d.raw' % i), 'rb').read()
    problems = loop_problems(rec, loop, 0)[1]
    print(frames_on_loop(rec, loop), len(rec) // FRAME_BYTES, '; '.join(problems))
)";
  Result python = run_program(
      "python3", {"-B", "-c", kScript, LOOP_CHECK_SCRIPT, dir.path(""), std::to_string(count)});
  ASSERT_EQ(python.status, 0) << python.err;
  std::istringstream lines(python.out);
  const std::vector<char> loop(kLoop.begin(), kLoop.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t followed = 0, frames = 0;
    std::string problems;
    ASSERT_TRUE(lines >> followed >> frames) << python.out;
    std::getline(lines, problems);
    if (!problems.empty())
      problems.erase(0, 1);
    EXPECT_EQ(static_cast<bool>(is_loop_of(c.rec, loop, kFrameBytes)), c.exact);
    EXPECT_EQ(followed == frames, c.exact);
    EXPECT_EQ(followed, first_frame_off_loop(c.rec, loop, kFrameBytes));
    testing::AssertionResult verdict = plays_loop(c.rec, loop, kFrameBytes, silence_aside);
    EXPECT_EQ(static_cast<bool>(verdict), c.silence_aside) << verdict.message();
    EXPECT_EQ(problems.empty(), c.silence_aside) << problems;
  }
}

}  // namespace
