#include "alsa_device.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Periods in the buffer: the fewest ALSA's PulseAudio plugin takes.  The
// thread's wake-ups follow a timer, not the periods; fewer periods mean
// fewer requests from the sound server.
const unsigned kPeriods = 3;
// What a sound server's client takes for itself on top of the program:
// descriptors (its socket, its loops' wake-up events, shared memory:
// PipeWire's needs 11, PulseAudio's 7) and address space (PulseAudio's
// maps two pools of 64 MiB, and its threads reserve stacks and malloc
// arenas: 266 MiB measured).  A failure to open the device while the
// process cannot take this much more is told as the shortage, whatever
// error the plugin made of it.
const int kClientDescriptors = 16;
const size_t kClientMapBytes = 256 * 1024 * 1024;

void silent_alsa_error(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_format_t pcm_format(SampleType type)
{
  switch (type) {
  case SampleType::Int16:
    return SND_PCM_FORMAT_S16;
  case SampleType::Int32:
    return SND_PCM_FORMAT_S32;
  case SampleType::Float:
    return SND_PCM_FORMAT_FLOAT;
  case SampleType::Double:
    return SND_PCM_FORMAT_FLOAT64;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

// Asks for a buffer of |buffer_micros| in kPeriods periods.  Returns 0 or
// the ALSA error of the step that failed; |*refused| tells whether it was
// one that chooses among what the device takes, rather than the one that
// sets the device up (where a plugin connects to its server).
int set_buffer(snd_pcm_t* pcm, SampleType type, unsigned channels, unsigned rate,
               unsigned buffer_micros, bool* refused)
{
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned periods = kPeriods;
  int err;
  *refused = true;
  if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
      (err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0 ||
      (err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (err = snd_pcm_hw_params_set_format(pcm, hw, pcm_format(type))) < 0 ||
      (err = snd_pcm_hw_params_set_channels(pcm, hw, channels)) < 0 ||
      (err = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0)) < 0 ||
      (err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_micros, nullptr)) < 0 ||
      (err = snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, nullptr)) < 0)
    return err;
  *refused = false;
  return snd_pcm_hw_params(pcm, hw);
}

}  // namespace

std::string client_shortage()
{
  int fds[kClientDescriptors];
  int open_fds = 0;
  bool out_of_descriptors = false;
  for (; open_fds < kClientDescriptors; ++open_fds) {
    fds[open_fds] = open_fds == 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC)
                                  : fcntl(fds[0], F_DUPFD_CLOEXEC, 0);
    if (fds[open_fds] == -1) {
      out_of_descriptors = errno == EMFILE || errno == ENFILE;
      break;
    }
  }
  while (open_fds > 0)
    ::close(fds[--open_fds]);
  if (out_of_descriptors)
    return "too many open files";
  void* probe =
      mmap(nullptr, kClientMapBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED)
    return errno == ENOMEM ? "out of memory" : "";
  munmap(probe, kClientMapBytes);
  return "";
}

std::string AlsaDevice::reason(int error)
{
  std::string short_of = client_shortage();
  return short_of.empty() ? snd_strerror(error) : short_of;
}

AlsaDevice::~AlsaDevice()
{
  drop_and_close();
}

bool AlsaDevice::open(DeviceFault* fault)
{
  drop_and_close();
  snd_lib_error_set_handler(silent_alsa_error);
  int err = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err >= 0)
    return true;
  pcm_ = nullptr;
  fault->kind = DeviceFault::Kind::Failed;
  std::string short_of = client_shortage();
  fault->reason = short_of.empty() ? snd_strerror(err) : short_of;
  fault->nothing_there = false;
  if (short_of.empty()) {
    switch (-err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ECONNREFUSED:
    case EHOSTDOWN:
    case ECONNRESET:
      fault->nothing_there = true;
      break;
    }
  }
  return false;
}

bool AlsaDevice::choose_type(SampleType native, SampleType* chosen)
{
  // One row a native type, best first; short rows repeat their first.
  static const SampleType kPreferences[][4] = {
      {SampleType::Int16, SampleType::Int32, SampleType::Float, SampleType::Int16},
      {SampleType::Int32, SampleType::Float, SampleType::Int16, SampleType::Int32},
      {SampleType::Float, SampleType::Int32, SampleType::Int16, SampleType::Float},
      {SampleType::Double, SampleType::Float, SampleType::Int32, SampleType::Int16},
  };
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm_, hw) < 0)
    return false;
  for (SampleType type : kPreferences[static_cast<int>(native)]) {
    if (snd_pcm_hw_params_test_format(pcm_, hw, pcm_format(type)) == 0) {
      *chosen = type;
      return true;
    }
  }
  return false;
}

bool AlsaDevice::set_up(SampleType type, unsigned channels, unsigned rate, unsigned buffer_micros,
                        size_t chunk_frames, DeviceFault* fault)
{
  bool refused;
  int err = set_buffer(pcm_, type, channels, rate, buffer_micros, &refused);
  if (err >= 0) {
    // An invalid argument from here on means a configuration the device
    // took and now refuses: a refusal too.
    refused = true;
    snd_pcm_uframes_t buffer_frames, period_frames;
    err = snd_pcm_get_params(pcm_, &buffer_frames, &period_frames);
    if (err >= 0) {
      // Start after a quarter of a second, or one chunk if that is more;
      // the thread fills the rest of the buffer at once.
      buffer_frames_ = buffer_frames;
      start_frames_ = std::min<size_t>(std::max<size_t>(rate / 4, chunk_frames), buffer_frames);
      snd_pcm_sw_params_t* sw;
      snd_pcm_sw_params_alloca(&sw);
      if ((err = snd_pcm_sw_params_current(pcm_, sw)) < 0 ||
          (err = snd_pcm_sw_params_set_start_threshold(pcm_, sw, start_frames_)) < 0 ||
          (err = snd_pcm_sw_params(pcm_, sw)) < 0)
        refused = err == -EINVAL;
    }
  }
  if (err >= 0)
    return true;
  std::string short_of = client_shortage();
  fault->kind =
      refused && short_of.empty() ? DeviceFault::Kind::Refused : DeviceFault::Kind::Failed;
  fault->reason = short_of.empty() ? snd_strerror(err) : short_of;
  fault->nothing_there = false;
  return false;
}

DeviceWrite AlsaDevice::write(const void* data, size_t frames)
{
  DeviceWrite w;
  snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, frames);
  if (n > 0)
    w.frames = static_cast<size_t>(n);
  else if (n == -EAGAIN || n == 0)
    w.full = true;
  else
    w.error = static_cast<int>(n);
  return w;
}

int AlsaDevice::recover(int error)
{
  if (snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED)
    return -ENODEV;
  int again = snd_pcm_recover(pcm_, error, 1);
  return again < 0 ? again : 0;
}

long AlsaDevice::room()
{
  return snd_pcm_avail_update(pcm_);
}

size_t AlsaDevice::held()
{
  snd_pcm_state_t state = snd_pcm_state(pcm_);
  if (state == SND_PCM_STATE_PREPARED)
    snd_pcm_start(pcm_);  // it holds less than its start threshold
  else if (state != SND_PCM_STATE_RUNNING)
    return 0;
  snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
  if (avail < 0 || static_cast<size_t>(avail) >= buffer_frames_)
    return 0;
  return buffer_frames_ - static_cast<size_t>(avail);
}

size_t AlsaDevice::take_back(size_t keep)
{
  // What can be taken back counts from where the device has played to:
  // brought up to date first.
  if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING || snd_pcm_avail_update(pcm_) < 0)
    return 0;
  snd_pcm_sframes_t can = snd_pcm_rewindable(pcm_);
  snd_pcm_sframes_t before, after;
  if (can <= static_cast<snd_pcm_sframes_t>(keep) || snd_pcm_delay(pcm_, &before) < 0)
    return 0;
  snd_pcm_sframes_t taken = snd_pcm_rewind(pcm_, static_cast<snd_pcm_uframes_t>(can) - keep);
  if (taken <= 0)
    return 0;
  // A plugin may move its pointer back and still play what it took, as
  // PulseAudio's does: only a delay that shrinks shows the frames gone.
  if (snd_pcm_delay(pcm_, &after) < 0 || before - after < taken / 2) {
    snd_pcm_forward(pcm_, static_cast<snd_pcm_uframes_t>(taken));
    return 0;
  }
  return static_cast<size_t>(taken);
}

void AlsaDevice::close()
{
  if (pcm_ == nullptr)
    return;
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
}

void AlsaDevice::drop_and_close()
{
  if (pcm_ != nullptr)
    snd_pcm_drop(pcm_);
  close();
}
