// The program through the sound servers desktops run, as a user runs it:
// ALSA's "default" routed to a private PulseAudio or PipeWire server whose
// null sink is recorded.  What the sink received decides, not the clock.

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loop_check.h"
#include "program.h"
#include "sound_server.h"
#include "support.h"

namespace {

// The route's sink takes 44.1 kHz 16-bit stereo as it is: what it records
// is the file's own samples.
const size_t kFrameBytes = 4;
const size_t kSecondBytes = 44100 * kFrameBytes;
// An odd length, so that seams fall anywhere in the server's blocks.
const int kFileFrames = 3001;
const size_t kTurns = 30;
const char kFileName[] = "a\"b\nc}\xc3\xa9\xe9.wav";
// The stream's name in the mixer: the line end and the byte that is not
// UTF-8 written out, as lines on standard error write them; as a JSON
// string, as the route gives it.
const char kStreamName[] = "\"a\\\"b\\\\nc}\xc3\xa9\\\\xe9.wav\"";

// One past the last frame of |rec| that is not silent, or 0.
size_t end_of_sound(const std::string& rec)
{
  size_t last = rec.find_last_not_of('\0');
  return last == std::string::npos ? 0 : last / kFrameBytes + 1;
}

class ThroughASoundServer : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override
  {
    server_ = std::make_unique<SoundServer>(GetParam(), dir_.path("server"));
    ASSERT_TRUE(server_->ready()) << server_->error();
    // A name that must not break what it passes through to the mixer: a
    // quote, a line end, a brace, UTF-8 and a byte that is not.
    file_ = dir_.path(kFileName);
    write_fixture(file_, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, kFileFrames);
    reference_ = decode_all(file_, SampleType::Int16);
    // Where the sound starts is found by its first frame not being silent.
    ASSERT_NE(std::string(reference_.data(), kFrameBytes), std::string(kFrameBytes, '\0'));
    server_->export_env();
  }

  // Starts the program and lets it play |turns| times through the file.
  void play(size_t turns, Child* c)
  {
    *c = spawn({file_}, Stdio{}, Stdio{});
    ASSERT_EQ(read_until(c->out, kPrompt), kPrompt) << drain(c->err);
    ASSERT_TRUE(wait_for_sound(server_->capture(), reference_.size() * turns, 30))
        << "played " << turns << " times";
  }

  // From the file's first frame on, with two whole turns and the seam
  // between them exact in one stretch, whatever blocks the server drops.
  LoopThroughServer exact_loop() const
  {
    LoopThroughServer want = server_->dropouts();
    want.whole_turns = 2;
    return want;
  }

  TempDir dir_;
  std::unique_ptr<SoundServer> server_;
  std::string file_;
  std::vector<char> reference_;
};

// The sink receives the file's frames from the first, over and over, with
// nothing lost, repeated or changed at the seams.
TEST_P(ThroughASoundServer, PlaysAnExactLoop)
{
  // Neither the server nor its clients run with real-time priority here
  // (desktops give it through rtkit), and other builds share the cores: a
  // client late for one of PipeWire's default 23-46 ms cycles loses that
  // block to silence.  Blocks of 4096 frames leave it 93 ms, and still
  // leave the program's quarter second of start-up sound for more than
  // one block.
  if (std::string(GetParam()) == "pipewire") {
    ASSERT_EQ(server_->command("quantum 4096"), "ok");
  }
  Child c;
  play(kTurns, &c);
  if (HasFatalFailure())
    return;
  press_return(c);
  // Everything played has reached the recording once a second of silence
  // follows it.
  std::string rec;
  for (int i = 0; i < 100; ++i) {
    rec = read_file(server_->capture());
    if (rec.size() / kFrameBytes >= end_of_sound(rec) + kSecondBytes / kFrameBytes)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  size_t first = first_sound(rec), end = end_of_sound(rec);
  ASSERT_LT(first, end) << "nothing reached the sink";
  EXPECT_GE((end - first) * kFrameBytes, reference_.size() * kTurns) << "played until Return";
  EXPECT_TRUE(plays_loop(rec, reference_, kFrameBytes, exact_loop()));
}

// After Return, what the program had buffered is dropped: the sound ends
// with what had reached the sink by then, and the sink gets nothing more.
TEST_P(ThroughASoundServer, NothingReachesTheSinkAfterReturn)
{
  Child c;
  play(kTurns, &c);
  if (HasFatalFailure())
    return;
  size_t at_return = read_file(server_->capture()).size() / kFrameBytes;
  press_return(c);
  // The program keeps up to a second of sound ahead of the sink; a second
  // and a half more of recording holds whatever of it would still play.
  ASSERT_TRUE(wait_for_size(server_->capture(), (at_return + 66150) * kFrameBytes, 30));
  std::string rec = read_file(server_->capture());
  size_t end = end_of_sound(rec);
  // What reached the sink before Return but was not yet recorded: the
  // recorder's lag, tens of milliseconds.  A program that lets its buffer
  // play out adds half a second or more.
  long after = static_cast<long>(end) - static_cast<long>(at_return);
  EXPECT_LT(after, 44100 * 2 / 5) << after * 1000 / 44100 << " ms of sound recorded after Return";
  EXPECT_TRUE(plays_loop(rec, reference_, kFrameBytes, exact_loop()));
}

// The mixer lists the stream as the program's, with the file's name (its
// last component), an icon and, on PulseAudio, a role; the volume the
// server keeps for it is the program's own.  PulseAudio's plugin names the
// stream itself ("ALSA Playback"): the file's name is its media.filename.
TEST_P(ThroughASoundServer, NamesTheStreamInTheMixer)
{
  bool pulse = std::string(GetParam()) == "pulse";
  const struct {
    const char* key;
    std::string pulse, pipewire;  // "error no KEY": not there
  } want[] = {
      {"application.name", "\"wavorbit\"", "\"wavorbit\""},
      {"application.icon_name", "\"audio-x-generic\"", "\"audio-x-generic\""},
      {"application.process.binary", "\"wavorbit\"", "\"wavorbit\""},
      {"media.name", "\"ALSA Playback\"", kStreamName},
      {"media.filename", kStreamName, "error no media.filename"},
      {"media.role", "\"music\"", "error no media.role"},
      {"module-stream-restore.id", "\"sink-input-by-application-name:wavorbit\"",
       "error no module-stream-restore.id"},
  };
  Child c;
  play(1, &c);
  if (HasFatalFailure())
    return;
  for (const auto& w : want) {
    std::string answer = server_->command(std::string("stream ") + w.key);
    const std::string& expected = pulse ? w.pulse : w.pipewire;
    if (expected.rfind("error", 0) == 0)
      EXPECT_EQ(answer, expected) << w.key;
    else
      EXPECT_EQ(answer, "ok " + expected) << w.key;
  }
  press_return(c);
}

// A volume set in the mixer for the stream comes back when the program
// plays again: the server keeps it for the application (PulseAudio's
// module-stream-restore, WirePlumber's stream state).
TEST_P(ThroughASoundServer, KeepsTheVolumeSetForIt)
{
  Child c;
  play(1, &c);
  if (HasFatalFailure())
    return;
  ASSERT_EQ(server_->command("stream volume"), "ok \"1.00\"");
  ASSERT_EQ(server_->command("stream-volume 0.4"), "ok");
  press_return(c);
  play(1, &c);
  if (HasFatalFailure())
    return;
  // WirePlumber sets it once the stream is there; PulseAudio before.
  std::string volume;
  for (int i = 0; i < 600; ++i) {
    volume = server_->command("stream volume");
    if (volume == "ok \"0.40\"")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(volume, "ok \"0.40\"");
  press_return(c);
}

// A sine of |amplitude| at 441 Hz, 44.1 kHz stereo, the right channel a
// quarter turn after the left and both off zero: whole periods, so that
// its loop runs on without a seam, and no frame silent.
std::vector<int16_t> sine(int frames, double amplitude)
{
  const double kPi = 3.14159265358979323846;
  std::vector<int16_t> samples;
  for (int i = 0; i < frames; ++i) {
    double phase = 2 * kPi * 441 * i / 44100 + 0.3;
    samples.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(phase))));
    samples.push_back(static_cast<int16_t>(std::lround(amplitude * std::cos(phase))));
  }
  return samples;
}

int16_t sample_at(const std::string& rec, size_t frame, int channel)
{
  int16_t s;
  memcpy(&s, rec.data() + frame * kFrameBytes + channel * 2, 2);
  return s;
}

// Return where the device gives back what it holds (PipeWire's plugin):
// the sound goes on as the file's own frames to about where it was
// heard, then fades out over a few milliseconds, made of the frames that
// would have played, into silence: no step larger than the sine's own,
// whatever its phase at Return.  PulseAudio's plugin keeps what it took
// and stops at once (NothingReachesTheSinkAfterReturn).
TEST(FadeAtReturn, TheSoundFadesOutThroughPipeWire)
{
  const double kAmplitude = 16384;  // -6 dBFS
  const size_t kFadeFrames = 220;   // 5 ms
  // In emulation the thread's steps at the stop take many times as long:
  // one stop in eight was cut short, once, under qemu-user.
  if (!emulator().empty())
    GTEST_SKIP() << "the program runs in emulation (" << emulator()
                 << "): the fade is timed by a stop that waits milliseconds for the sound "
                    "thread, which emulation slows many times over";
  TempDir dir;
  SoundServer server("pipewire", dir.path("server"));
  ASSERT_TRUE(server.ready()) << server.error();
  server.export_env();
  std::string file = dir.path("sine.wav");
  std::vector<int16_t> samples = sine(4400, kAmplitude);
  {
    SF_INFO info = {};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(sf_writef_short(f, samples.data(), 4400), 4400);
    sf_close(f);
  }
  std::vector<char> reference = decode_all(file, SampleType::Int16);
  int max_step = 0;
  for (size_t i = 0; i < samples.size(); ++i)
    max_step = std::max(max_step, std::abs(samples[i] - samples[(i + 2) % samples.size()]));
  LoopThroughServer before_fade = server.dropouts();
  before_fade.whole_turns = 2;
  before_fade.stop_fade = kFadeFrames + 8;
  for (int stop = 0; stop < 8; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    std::string answer = server.command("record cap");
    ASSERT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
    std::string recording = answer.substr(3);
    Child c = spawn({file}, Stdio{}, Stdio{});
    ASSERT_EQ(read_until(c.out, kPrompt), kPrompt) << drain(c.err);
    ASSERT_TRUE(wait_for_sound(recording, kSecondBytes / 2, 30));
    // Returns at different phases of the sine, whatever the machine does.
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * stop));
    auto returned = std::chrono::steady_clock::now();
    press_return(c);
    double exit_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - returned)
            .count();
    size_t at_exit = read_file(recording).size();
    ASSERT_TRUE(wait_for_size(recording, at_exit + kSecondBytes / 2, 30));
    std::string rec = read_file(recording);
    size_t first = first_sound(rec), end = end_of_sound(rec);
    ASSERT_GT(end, first + kFadeFrames + 2 * reference.size() / kFrameBytes);
    int last = std::max(std::abs(sample_at(rec, end - 1, 0)), std::abs(sample_at(rec, end - 1, 1)));
    EXPECT_LT(last, kAmplitude * 0.02) << "the last sound: " << last;
    // The last 10 ms and the silence after them: no step but the sine's.
    int step = 0;
    for (size_t i = end - 441; i < end + 10; ++i)
      for (int ch = 0; ch < 2; ++ch)
        step = std::max(step, std::abs(sample_at(rec, i, ch) - sample_at(rec, i - 1, ch)));
    EXPECT_LE(step, max_step + 2) << "a step at the end";
    // Before the fade: the file's frames, seams and all.
    EXPECT_TRUE(plays_loop(rec, reference, kFrameBytes, before_fade));
    printf("stop %d: last sound %.4f of the amplitude, exit %.0f ms after Return\n", stop,
           last / kAmplitude, exit_ms);
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, ThroughASoundServer, testing::Values("pulse", "pipewire"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
