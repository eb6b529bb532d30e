#include "sound_alsa.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alsa_device.h"
#include "loop_check.h"
#include "sound_server.h"
#include "support.h"

namespace {

const unsigned kLoop = SND_ASYNC | SND_NODEFAULT | SND_LOOP;
const unsigned kStop = SND_ASYNC | SND_NODEFAULT;

struct FormatCase {
  const char* name;
  int format;
  int channels;
  int rate;
  SampleType played_as;  // what reaches the device
};

// What is played is the file's frames repeated from the first, in the
// file's own precision, across many seams.
TEST(SndPlaySound, PlaysEveryFormatAsAnExactLoop)
{
  const FormatCase cases[] = {
      {"16-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, SampleType::Int16},
      {"8-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, SampleType::Int16},
      {"24-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, SampleType::Int32},
      {"32-bit float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, SampleType::Float},
      {"64-bit float", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 22050, SampleType::Double},
      {"u-law", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000, SampleType::Int16},
      {"IMA ADPCM", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, 22050, SampleType::Int16},
      {"MS ADPCM", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1, 11025, SampleType::Int16},
      {"GSM 6.10", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, 8000, SampleType::Int16},
      {"extensible 6 channels", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 48000, SampleType::Int16},
      {"RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, 96000, SampleType::Int32},
      {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, SampleType::Int16},
      {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, SampleType::Int16},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string file = dir.path("tune.wav");
    write_fixture(file, c.format, c.channels, c.rate, kStreamedFrames);
    std::vector<char> reference = decode_all(file, c.played_as);
    size_t frame_bytes = sample_bytes(c.played_as) * static_cast<size_t>(c.channels);
    size_t want = reference.size() * 25 + frame_bytes / 2;
    std::string capture = dir.path("capture.raw");
    route_sound_to(dir, capture_to(capture, want));

    ASSERT_NE(sndPlaySoundA(file.c_str(), kLoop), 0);
    EXPECT_TRUE(wait_for_size(capture, want, 10));
    sndPlaySoundA(nullptr, kStop);
    std::string got = read_file(capture);
    EXPECT_EQ(got.size(), want);
    EXPECT_TRUE(is_loop_of(got, reference, frame_bytes));
  }
}

// Stop ends the playback: the device is let go (here the sink command
// reads to the end of its input and ends) having taken no more than what
// was on its way at the stop, and all of it is the loop.
TEST(SndPlaySound, NothingIsPlayedAfterStop)
{
  TempDir dir;
  std::string file = dir.path("tune.wav");
  write_fixture(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 4410);
  std::string capture = dir.path("capture.raw"), ended = dir.path("ended");
  route_sound_to(dir, capture_to(capture, SIZE_MAX, 4 * 44100 * 4) + "; touch '" + ended + "'");

  ASSERT_NE(sndPlaySoundA(file.c_str(), kLoop), 0);
  ASSERT_TRUE(wait_for_size(capture, 200000, 10));
  EXPECT_NE(sndPlaySoundA(nullptr, kStop), 0);
  size_t at_stop = read_file(capture).size();
  ASSERT_TRUE(wait_for_size(ended, 0, 10)) << "the device was not let go";
  std::string later = read_file(capture);
  // On its way: what the pipe holds and what ALSA's file plugin holds (up
  // to two buffers of one second) besides the write under way.
  const size_t kOnItsWay = 65536 + 2 * 44100 * 4 + 32768;
  EXPECT_LE(later.size() - at_stop, kOnItsWay);
  EXPECT_TRUE(is_loop_of(later, decode_all(file, SampleType::Int16), 4));
}

// A second file replaces the first; stop without playback is harmless.
TEST(SndPlaySound, ANewSoundReplacesTheOld)
{
  TempDir dir;
  std::string first = dir.path("first.wav");
  std::string second = dir.path("second.wav");
  write_fixture(first, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 4410);
  write_fixture(second, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 333);
  EXPECT_NE(sndPlaySoundA(nullptr, kStop), 0);

  std::string capture = dir.path("capture.raw");
  route_sound_to(dir, capture_to(dir.path("first.raw"), SIZE_MAX, 1000000));
  ASSERT_NE(sndPlaySoundA(first.c_str(), kLoop), 0);
  route_sound_to(dir, capture_to(capture, 20000));
  ASSERT_NE(sndPlaySoundA(second.c_str(), kLoop), 0);
  EXPECT_TRUE(wait_for_size(capture, 20000, 10));
  sndPlaySoundA(nullptr, kStop);
  EXPECT_TRUE(is_loop_of(read_file(capture), decode_all(second, SampleType::Int16), 2));
}

// What the playback's thread says, as it says it.
class News {
 public:
  static void take(const char* line)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  static void clear()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // The lines said so far, once there are |count| or |seconds| have passed.
  static std::vector<std::string> wait_for(size_t count, double seconds)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                      [count] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  static std::mutex mutex_;
  static std::condition_variable changed_;
  static std::vector<std::string> lines_;
};

std::mutex News::mutex_;
std::condition_variable News::changed_;
std::vector<std::string> News::lines_;

// Whatever cannot be played plays nothing at all and says why.
TEST(SoundStart, FailsPlaysNothingAndSaysWhy)
{
  TempDir dir;
  write_fixture(dir.path("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 100);
  write_fixture(dir.path("noframes.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 0);
  write_file(dir.path("empty.wav"), "");
  write_file(dir.path("garbage.wav"), std::string(10000, '\x7e'));
  ASSERT_EQ(mkdir(dir.path("dir.wav").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.path("fifo.wav").c_str(), 0644), 0);

  const struct {
    const char* file;
    std::string why;  // after the file's name
  } cases[] = {
      {"missing.wav", ": No such file or directory"},
      {"empty.wav", ": Format not recognised."},
      {"noframes.wav", ": no sound in it"},
      {"garbage.wav", ": Format not recognised."},
      {"dir.wav", ": is a directory"},
      {"fifo.wav", ": not a regular file"},
      {"", ": is a directory"},
  };
  std::string capture = dir.path("capture.raw");
  route_sound_to(dir, capture_to(capture, SIZE_MAX, 1000000));
  for (const auto& c : cases) {
    std::string name = dir.path(c.file), why;
    EXPECT_FALSE(sound_start(name.c_str(), News::take, &why)) << c.file;
    EXPECT_EQ(why, name + c.why) << c.file;
  }
  // The sound call takes only endless asynchronous playback.
  std::string good = dir.path("good.wav");
  EXPECT_EQ(sndPlaySoundA(good.c_str(), SND_NODEFAULT | SND_LOOP), 0);
  EXPECT_EQ(sndPlaySoundA(good.c_str(), SND_ASYNC | SND_NODEFAULT), 0);
  EXPECT_EQ(read_file(capture).size(), 0u);
}

// A device that cannot be had: the reason is ALSA's, with a hint where
// nothing was there to play to.  (A sound server that is not there is
// tried with the program: its client library is not built for
// ThreadSanitizer, which must be told so before the process starts.)
TEST(SoundStart, SaysWhyTheDeviceCannotPlay)
{
  TempDir dir;
  std::string good = dir.path("good.wav");
  write_fixture(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 100);
  const struct {
    const char* what;
    std::string config;
    std::string why;
  } cases[] = {
      {"no default device", "",
       "cannot open the sound output (ALSA's default): No such file or directory; "
       "no sound server or sound card reachable"},
      // mu-law in, so linear samples of no kind are taken.
      {"no format of the file's",
       "pcm.!default { type mulaw slave { pcm { type null } format S16_LE } }\n",
       "the sound output (ALSA's default) takes none of the sample formats of " + good},
  };
  for (const auto& c : cases) {
    // A file of its own: alsa-lib keeps a configuration it has read.
    std::string conf = dir.path(std::to_string(&c - cases) + ".conf");
    write_file(conf, c.config);
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    std::string why;
    EXPECT_FALSE(sound_start(good.c_str(), News::take, &why)) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
}

// A device that goes away for good: the loss is told once, and the stop
// reports it.  The stop comes while the thread waits for its next try to
// open the device: it wakes the thread, which has let go of the device
// and ends long before that try would have come.
TEST(SoundStop, ReportsADeviceLostAndWakesTheThread)
{
  TempDir dir;
  write_fixture(dir.path("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 4410);
  route_sound_to(dir, "|head -c 1000 > '" + dir.path("capture.raw") + "'");
  ASSERT_TRUE(sound_thread_ended(10)) << "a thread of an earlier test is still there";
  News::clear();
  std::string why;
  ASSERT_TRUE(sound_start(dir.path("good.wav").c_str(), News::take, &why)) << why;
  std::vector<std::string> said = News::wait_for(1, 10);
  // From now on every try fails at once, a folder of the route's file
  // being missing: the thread sleeps between tries, which come 0.2 s after
  // the loss and then a second apart.
  setenv("WAVORBIT_TEST_SINK", dir.path("gone/capture.raw").c_str(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(sound_stop());
  EXPECT_TRUE(sound_thread_ended(0.3)) << "the stop did not wake the thread";
  said = News::wait_for(2, 0);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].compare(0, 19, "sound output lost ("), 0) << said[0];
  EXPECT_EQ(said[0].substr(said[0].size() - 11), "); retrying") << said[0];
}

// The stop drops what the device holds: through a sound server, which
// takes the sound at its own pace (the device holds up to a second of it),
// the sink gets nothing more than what was already on its way, and the
// thread ends.
TEST(SoundStop, DropsWhatTheDeviceHolds)
{
  TempDir dir;
  SoundServer server("pulse", dir.path("server"));
  ASSERT_TRUE(server.ready()) << server.error();
  server.export_env();
  std::string file = dir.path("tune.wav");
  write_fixture(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 3001);
  const size_t kFrame = 4, kSecond = 44100;
  std::string why;
  ASSERT_TRUE(sound_start(file.c_str(), News::take, &why)) << why;
  // Well into its loop: the device full, the thread between writes.
  EXPECT_TRUE(wait_for_size(server.capture(), kFrame * kSecond * 2, 30));
  size_t at_stop = read_file(server.capture()).size() / kFrame;
  EXPECT_TRUE(sound_stop());
  EXPECT_TRUE(sound_thread_ended(10)) << "the thread plays on";
  // A second and a half more of recording holds whatever would still play.
  ASSERT_TRUE(wait_for_size(server.capture(), kFrame * (at_stop + kSecond * 3 / 2), 30));
  std::string rec = read_file(server.capture());
  size_t end = rec.find_last_not_of('\0') / kFrame + 1;
  // What was on its way is the recorder's lag, if any (the server renders
  // the sink ahead); a device that plays out what it holds adds half a
  // second or more.
  long after = static_cast<long>(end) - static_cast<long>(at_stop);
  EXPECT_LT(after, static_cast<long>(kSecond / 5))
      << after * 1000 / static_cast<long>(kSecond) << " ms of sound recorded after the stop";
}

// What a device gives back is found by its delay, not taken on its word:
// PipeWire's plugin gives back what it has not yet handed to its server;
// PulseAudio's moves ALSA's pointer back but has sent everything on, and
// must answer that it gave back nothing, its pointer where it was.
TEST(SoundStop, TakesBackOnlyWhatTheDeviceGivesBack)
{
  for (const char* route : {"pipewire", "pulse"}) {
    SCOPED_TRACE(route);
    TempDir dir;
    SoundServer server(route, dir.path("server"));
    ASSERT_TRUE(server.ready()) << server.error();
    server.export_env();
    AlsaDevice device;
    DeviceFault fault;
    ASSERT_TRUE(device.open(&fault)) << fault.reason;
    ASSERT_TRUE(device.set_up(SampleType::Int16, 2, 44100, 1000000, 8192, &fault)) << fault.reason;
    std::vector<int16_t> silence(8192 * 2);
    while (!device.write(silence.data(), 8192).full) {
    }
    EXPECT_GT(device.held(), 0u) << "started";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long room = device.room();
    size_t taken = device.take_back(882);
    if (std::string(route) == "pulse") {
      EXPECT_EQ(taken, 0u);
      // The room a few milliseconds of play make, not a buffer's.
      EXPECT_LT(device.room() - room, 4410) << "the pointer moved back";
    } else {
      EXPECT_GT(taken, 44100u / 4) << "most of what it held";
      EXPECT_LE(device.held(), 882u + 2048u) << "what it holds after";
    }
  }
}

}  // namespace
