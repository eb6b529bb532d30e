// Files that carry loop points, played by the program through a private
// PulseAudio or PipeWire server and recorded at its null sink: the intro
// once, then the loop, turn after turn, each seam exact; points that
// cannot be honoured told, and the whole file looped.  What the sink
// received decides, not the clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loop_check.h"
#include "loop_fixtures.h"
#include "program.h"
#include "sound_server.h"
#include "support.h"

namespace {

// The sink records 16-bit stereo, at 44.1 kHz unless a test asks for
// another rate.
const size_t kFrameBytes = 4;
const int kRate = 44100;

// The file's frames as the sink gets them: 16-bit samples as they are;
// float samples (of a float or lossy file) as the server turns them into
// 16-bit, which rounds its own way, within one step of this.
std::vector<char> as_recorded(const std::string& path, bool float_samples)
{
  if (!float_samples)
    return decode_all(path, SampleType::Int16);
  std::vector<char> f = decode_all(path, SampleType::Float);
  std::vector<char> out(f.size() / 2);
  for (size_t i = 0; i < f.size() / 4; ++i) {
    float x;
    memcpy(&x, &f[i * 4], 4);
    long v = std::lrint(static_cast<double>(x) * 32768);
    int16_t s = static_cast<int16_t>(std::max(-32768L, std::min(32767L, v)));
    memcpy(&out[i * 2], &s, 2);
  }
  return out;
}

bool near(const char* a, const char* b)
{
  for (size_t k = 0; k < kFrameBytes; k += 2) {
    int16_t x, y;
    memcpy(&x, a + k, 2);
    memcpy(&y, b + k, 2);
    if (std::abs(x - y) > 1)
      return false;
  }
  return true;
}

// |rec| with each frame that lies within one step of a frame of |frames|
// replaced by that frame; the others stay as they are.
std::string snapped(std::string rec, const std::vector<char>& frames)
{
  const size_t count = frames.size() / kFrameBytes;
  size_t guess = 0;
  for (size_t i = 0; i + kFrameBytes <= rec.size(); i += kFrameBytes) {
    char* f = &rec[i];
    if (std::all_of(f, f + kFrameBytes, [](char b) { return b == 0; }))
      continue;
    size_t j = guess < count && near(f, &frames[guess * kFrameBytes]) ? guess : count;
    for (size_t k = 0; j == count && k < count; ++k) {
      if (near(f, &frames[k * kFrameBytes]))
        j = k;
    }
    if (j == count)
      continue;
    memcpy(f, &frames[j * kFrameBytes], kFrameBytes);
    guess = j + 1;
  }
  return rec;
}

struct Row {
  const char* what;
  const char* name;
  int format;
  int frames;
  int start, end;  // the loop the file carries
  int mode;        // an instrument loop's mode, 0 for comments
  std::vector<std::pair<std::string, std::string>> comments;
  const char* line;  // what the program says of them, after "wavorbit: FILE: "
  bool used;         // false: the whole file loops
  int rate = kRate;  // of the file, and of the sink that records it
};

class LoopPointsThroughASoundServer : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override
  {
    server_ = std::make_unique<SoundServer>(GetParam(), dir_.path("server"));
    ASSERT_TRUE(server_->ready()) << server_->error();
    // Blocks of 4096 frames give a client that is late under load 93 ms
    // (see PlaysAnExactLoop).
    if (std::string(GetParam()) == "pipewire") {
      ASSERT_EQ(server_->command("quantum 4096"), "ok");
    }
    server_->export_env();
  }

  void play(const Row& row);

  TempDir dir_;
  std::unique_ptr<SoundServer> server_;
};

void LoopPointsThroughASoundServer::play(const Row& row)
{
  const std::string path = dir_.path(row.name);
  SF_INSTRUMENT instrument =
      instrument_loop(row.mode, static_cast<unsigned>(row.start), static_cast<unsigned>(row.end));
  const int type = row.format & SF_FORMAT_TYPEMASK;
  write_fixture(path, row.format, 2, row.rate, row.frames, 0.5,
                row.mode != 0 && type == SF_FORMAT_WAV ? &instrument : nullptr);
  if (type == SF_FORMAT_AIFF)
    add_aiff_loop(path, row.mode, static_cast<unsigned>(row.start), static_cast<unsigned>(row.end));
  if (!row.comments.empty())
    set_comments(path, row.comments);
  const int sub = row.format & SF_FORMAT_SUBMASK;
  const std::vector<char> frames =
      as_recorded(path, sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS);
  const size_t count = frames.size() / kFrameBytes;
  const size_t start = row.used ? static_cast<size_t>(row.start) : 0;
  const size_t end = row.used ? static_cast<size_t>(row.end) : count;
  const std::vector<char> intro(frames.begin(), frames.begin() + start * kFrameBytes);
  const std::vector<char> loop(frames.begin() + start * kFrameBytes,
                               frames.begin() + end * kFrameBytes);

  std::string sink = "cap";
  if (row.rate != kRate) {
    // A sink at the file's rate, which nothing resamples.
    sink = "cap" + std::to_string(row.rate);
    ASSERT_EQ(server_->command("rate " + std::to_string(row.rate)), "ok");
    ASSERT_EQ(server_->command("add-sink " + sink), "ok");
    ASSERT_EQ(server_->command("default " + sink), "ok");
  }
  std::string answer = server_->command("record " + sink);
  ASSERT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
  const std::string capture = answer.substr(3);
  Child c = spawn({path}, Stdio{}, Stdio{});
  ASSERT_EQ(read_until(c.out, kPrompt), kPrompt) << drain(c.err);
  EXPECT_EQ(read_until(c.err, "\n"), "wavorbit: " + path + ": " + row.line + "\n");
  // The intro and 30 turns of the loop after the first sound.
  const size_t want = start + 30 * (end - start);
  wait_for_sound(capture, want * kFrameBytes, 30);
  std::string rec = read_file(capture);
  press_return(c);
  rec = snapped(rec, frames);
  const size_t first = first_sound(rec);
  ASSERT_GE(rec.size() / kFrameBytes, first + want) << "played until Return";
  // The intro once, from the file's first frame, then the loop from its
  // first frame on: at least three whole turns in one stretch, whatever
  // blocks the server drops.
  std::string heard_intro = rec.substr(first * kFrameBytes, intro.size());
  EXPECT_TRUE(heard_intro == std::string(intro.begin(), intro.end())) << "the intro";
  // The intro heard, as silence: the recording keeps the server's block
  // grid.
  std::fill(rec.begin(), rec.begin() + static_cast<long>(first * kFrameBytes + intro.size()), '\0');
  LoopThroughServer exact = server_->dropouts();
  exact.whole_turns = 3;
  EXPECT_TRUE(plays_loop(rec, loop, kFrameBytes, exact));
}

TEST_P(LoopPointsThroughASoundServer, PlaysTheIntroOnceThenTheLoop)
{
  const Row rows[] = {
      {"WAV smpl, 16-bit",
       "smpl16.wav",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       6001,
       1500,
       4501,
       SF_LOOP_FORWARD,
       {},
       "loops frames 1500 to 4500 (its smpl chunk's loop 1), after frames 0 to 1499 once",
       true},
      {"WAV smpl, float",
       "smplf.wav",
       SF_FORMAT_WAV | SF_FORMAT_FLOAT,
       6001,
       2001,
       5002,
       SF_LOOP_FORWARD,
       {},
       "loops frames 2001 to 5001 (its smpl chunk's loop 1), after frames 0 to 2000 once",
       true},
      {"WAV smpl, short: from memory",
       "short.wav",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       250,
       50,
       249,
       SF_LOOP_FORWARD,
       {},
       "loops frames 50 to 248 (its smpl chunk's loop 1), after frames 0 to 49 once",
       true},
      {"AIFF INST",
       "inst.aiff",
       SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
       6001,
       1000,
       4003,
       1,
       {},
       "loops frames 1000 to 4002 (its INST chunk's loop 1), after frames 0 to 999 once",
       true},
      {"FLAC LOOPSTART, LOOPEND",
       "c.flac",
       SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
       6001,
       1234,
       4235,
       0,
       {{"LOOPSTART", "1234"}, {"LOOPEND", "4235"}},
       "loops frames 1234 to 4234 (its comments LOOPSTART, LOOPEND), after frames 0 to 1233 once",
       true},
      {"Ogg Vorbis LOOPSTART, LOOPLENGTH",
       "c.ogg",
       SF_FORMAT_OGG | SF_FORMAT_VORBIS,
       6001,
       1777,
       4778,
       0,
       {{"LoopStart", "1777"}, {"LoopLength", "3001"}},
       "loops frames 1777 to 4777 (its comments LOOPSTART, LOOPLENGTH), after frames 0 to 1776 "
       "once",
       true},
      {"start not before end",
       "after.wav",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       3001,
       2000,
       1000,
       SF_LOOP_FORWARD,
       {},
       "loop points of its smpl chunk's loop 1 ignored (its start, frame 2000, is not before its "
       "end, frame 1000): the whole file loops",
       false},
      {"end past the file",
       "past.flac",
       SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
       3001,
       1000,
       3002,
       0,
       {{"LOOPSTART", "1000"}, {"LOOPEND", "3002"}},
       "loop points of its comments LOOPSTART, LOOPEND ignored (its end, frame 3002, lies past the "
       "file's 3001 frames): the whole file loops",
       false},
      {"ping-pong",
       "pingpong.wav",
       SF_FORMAT_WAV | SF_FORMAT_PCM_16,
       3001,
       1000,
       2000,
       SF_LOOP_ALTERNATING,
       {},
       "loop points of its smpl chunk's loop 1 ignored (a ping-pong loop): the whole file loops",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    play(row);
  }
}

// Opus files count their points in 48 kHz samples; one that libsndfile
// decodes at 16 kHz (its input's rate) loops a third as many frames.
TEST_P(LoopPointsThroughASoundServer, PlaysTheLoopOfAnOpusFile)
{
  const Row rows[] = {
      {"Opus at 48 kHz",
       "c48.opus",
       SF_FORMAT_OGG | SF_FORMAT_OPUS,
       9600,
       2400,
       7200,
       0,
       {{"loop_start", "2400"}, {"loop_end", "7200"}},
       "loops frames 2400 to 7199 (its comments LOOP_START, LOOP_END), after frames 0 to 2399 once",
       true,
       48000},
      {"Opus at 16 kHz",
       "c16.opus",
       SF_FORMAT_OGG | SF_FORMAT_OPUS,
       4000,
       1000,
       3000,
       0,
       {{"LOOPSTART", "3000"}, {"LOOPLENGTH", "6000"}},
       "loops frames 1000 to 2999 (its comments LOOPSTART, LOOPLENGTH), after frames 0 to 999 once",
       true,
       16000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    play(row);
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, LoopPointsThroughASoundServer,
                         testing::Values("pulse", "pipewire"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
