#include "support.h"

#include <fcntl.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sound_alsa.h"

namespace {

// What a test stands on could not be made: no test can go on.
[[noreturn]] void cannot(const std::string& what, const char* why)
{
  fprintf(stderr, "cannot %s: %s\n", what.c_str(), why);
  abort();
}

}  // namespace

ScopedEnv::~ScopedEnv()
{
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
}

void ScopedEnv::save(const std::string& name)
{
  for (const auto& saved : saved_) {
    if (saved.first == name)
      return;
  }
  const char* before = getenv(name.c_str());
  saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
}

void ScopedEnv::set(const std::string& name, const std::string& value)
{
  save(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name)
{
  save(name);
  unsetenv(name.c_str());
}

void ScopedEnv::append(const std::string& name, const std::string& text)
{
  const char* before = getenv(name.c_str());
  set(name, (before ? before : "") + text);
}

// The client libraries of both servers and ALSA's plugins for them, which
// are not built for ThreadSanitizer.  PipeWire's ALSA plugin reads ALSA's
// ring buffer from its own thread, through libasound, while the program
// writes it through libasound: the positions that keep them apart are
// updated in code the sanitizer cannot see.  Ignoring what libasound does
// (rather than only its reports) also spares that thread the cost of
// finding those races every cycle, which made it miss its deadlines.  The
// plugin also takes its thread loop's lock and ALSA's in either order.
// libpulse and the PulseAudio plugin race between their own threads.
const char kLibraryRaces[] =
    "race:libpulse\n"
    "race:libasound_module_pcm_pulse\n"
    "race:libpipewire\n"
    "race:libspa\n"
    "called_from_lib:libasound.so.2\n"
    "deadlock:libpipewire\n";

void suppress_library_races(const std::string& file, ScopedEnv& env)
{
  write_file(file, kLibraryRaces);
  const char* options = getenv("TSAN_OPTIONS");
  // A second suppressions= would replace the first: keep the caller's.
  if (options == nullptr || strstr(options, "suppressions=") == nullptr)
    env.append("TSAN_OPTIONS", ":suppressions=" + file);
}

std::string emulator()
{
  // qemu-user shows the emulated program as /proc/self/exe and as
  // /proc/PID/exe, but not /proc/thread-self/exe: there the kernel's own
  // link names the program it started, the emulator.
  std::error_code self_error, thread_error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", self_error);
  auto thread = std::filesystem::read_symlink("/proc/thread-self/exe", thread_error);
  if (self_error || thread_error || self == thread)
    return "";
  return thread.string();
}

TempDir::TempDir()
{
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/wavorbit-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr)
    cannot("make " + tmpl, strerror(errno));
  dir_ = tmpl;
}

TempDir::~TempDir()
{
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string noise_bytes(size_t bytes, unsigned seed)
{
  std::string out(bytes, '\0');
  unsigned state = seed;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return out;
}

void write_fixture(const std::string& path, int format, int channels, int rate, int frames,
                   double scale, const SF_INSTRUMENT* instrument)
{
  SF_INFO info = {};
  info.format = format;
  info.channels = channels;
  info.samplerate = rate;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr)
    cannot("write " + path, sf_strerror(nullptr));
  SF_INSTRUMENT copy;
  if (instrument != nullptr) {
    copy = *instrument;
    if (sf_command(f, SFC_SET_INSTRUMENT, &copy, sizeof copy) != SF_TRUE)
      cannot("write the instrument data of " + path, sf_strerror(f));
  }
  // Samples of 24 bits of noise each, at |scale| of full scale.
  std::vector<double> samples(static_cast<size_t>(frames) * channels);
  std::string noise = noise_bytes(samples.size() * 3);
  for (size_t i = 0; i < samples.size(); ++i) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(noise.data()) + 3 * i;
    int value = static_cast<int>(b[0] | b[1] << 8 | b[2] << 16) - (1 << 23);
    samples[i] = static_cast<double>(value) / (1 << 23) * scale;
  }
  if (sf_writef_double(f, samples.data(), frames) != frames)
    cannot("write " + path, sf_strerror(f));
  sf_close(f);
}

std::vector<char> decode_all(const std::string& path, SampleType type)
{
  SF_INFO info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr)
    return {};
  size_t frame_bytes = sample_bytes(type) * static_cast<size_t>(info.channels);
  std::vector<char> out(static_cast<size_t>(info.frames) * frame_bytes);
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_count_t n = 0;
  switch (type) {
  case SampleType::Int16:
    n = sf_readf_short(f, reinterpret_cast<short*>(out.data()), info.frames);
    break;
  case SampleType::Int32:
    n = sf_readf_int(f, reinterpret_cast<int*>(out.data()), info.frames);
    break;
  case SampleType::Float:
    n = sf_readf_float(f, reinterpret_cast<float*>(out.data()), info.frames);
    break;
  case SampleType::Double:
    n = sf_readf_double(f, reinterpret_cast<double*>(out.data()), info.frames);
    break;
  }
  sf_close(f);
  out.resize(static_cast<size_t>(n) * frame_bytes);
  return out;
}

size_t frames_on_loop(const char* data, size_t count, const std::vector<char>& frames,
                      size_t frame_bytes, size_t phase)
{
  size_t period = frame_bytes == 0 ? 0 : frames.size() / frame_bytes;
  if (period == 0)
    return 0;
  // A turn at a time where it matches, then the frame that does not.
  size_t done = 0;
  phase %= period;
  while (done < count) {
    size_t run = std::min(period - phase, count - done);
    const char* got = data + done * frame_bytes;
    const char* want = frames.data() + phase * frame_bytes;
    if (std::memcmp(got, want, run * frame_bytes) != 0) {
      size_t i = 0;
      while (std::memcmp(got + i * frame_bytes, want + i * frame_bytes, frame_bytes) == 0)
        ++i;
      return done + i;
    }
    done += run;
    phase = 0;
  }
  return count;
}

size_t first_frame_off_loop(const std::string& capture, const std::vector<char>& frames,
                            size_t frame_bytes)
{
  return frames_on_loop(capture.data(), capture.size() / frame_bytes, frames, frame_bytes, 0);
}

std::string read_file(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

bool wait_for_size(const std::string& path, size_t bytes, double seconds)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= bytes)
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void route_sound_to(const TempDir& dir, const std::string& sink)
{
  // alsa-lib splits ALSA_CONFIG_PATH at blanks as well as colons: a copy
  // in the test's folder, for a source tree whose path has a blank.
  std::string conf = dir.path("file-route.conf");
  write_file(conf, read_file(ALSA_FILE_ROUTE));
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  setenv("WAVORBIT_TEST_SINK", sink.c_str(), 1);
}

void route_sound_nowhere(const TempDir& dir)
{
  std::string conf = dir.path("empty.conf");
  write_file(conf, "");
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  unsetenv("WAVORBIT_TEST_SINK");
}

std::string capture_to(const std::string& path, size_t limit, long bytes_per_second)
{
  return "|'" CAPTURE_SINK "' " + std::to_string(bytes_per_second) + " '" + path + "' " +
         std::to_string(limit);
}

bool sink_finished(const std::string& path, double seconds)
{
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1)
    return false;
  // A sink holds the lock until its input ends.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool finished;
  while (!(finished = flock(fd, LOCK_EX | LOCK_NB) == 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  close(fd);
  return finished;
}

bool sound_thread_ended(double seconds)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (sound_thread_left()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
