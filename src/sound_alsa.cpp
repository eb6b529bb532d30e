#include "sound_alsa.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "console.h"
#include "loop_reader.h"

namespace {

// A large buffer lets the thread sleep for long stretches; stop drops
// what is buffered, so it does not delay silence.
const unsigned kBufferMicros = 1000000;
// ...but no more than this many bytes, whatever rate a file claims.
const double kMaxBufferBytes = 8 * 1024 * 1024;
// Upper bound on the bytes handed to one write.
const size_t kChunkBytes = 32 * 1024;
// Periods in the buffer: the fewest ALSA's PulseAudio plugin takes.  The
// thread's wake-ups follow a timer, not the periods; fewer periods mean
// fewer requests from the sound server.
const unsigned kPeriods = 3;
// The shortest sleep between writes.
const int kMinSleepMillis = 10;
// Failed writes in a row, none of them followed by a frame written, after
// which the device counts as lost even when each failure seemed mended.
// An underrun is mended by one recovery and the next write goes through;
// PipeWire's plugin, its server gone, fails every write with an underrun
// and "recovers" from each one, growing a little every time.
const int kMaxFailuresInARow = 4;
// After a loss, the first try to open the device again comes soon (a
// server that restarts is back within a fraction of a second); later
// tries come at this pace, which costs next to nothing.
const int kFirstRetryMillis = 200;
const int kRetryMillis = 1000;
// How long a stop waits for the thread to let go of the device: 1 to 2 ms
// on PulseAudio and PipeWire, and the end of the process after it takes
// a few more.  A frozen sound server can hold the thread inside alsa-lib
// for ever; the stop then leaves it there.
const std::chrono::milliseconds kStopWait(5);
// How long a start waits for the device to open and take its first sound:
// a few tenths of a second on a server that is slow to start.  A frozen
// server holds the opening thread for ever (PulseAudio's plugin gives up
// after 30 s); the start then leaves it there, as a stop does.
const std::chrono::seconds kStartWait(4);
// Sound that a device opened again after a loss must take, beyond what
// fills its buffer, before it counts as back: by then it has played that
// much.  A device that opens and fails within it is still lost.
const unsigned kBackMillis = 1000;
// What a sound server's client takes for itself on top of the program:
// descriptors (its socket, its loops' wake-up events, shared memory:
// PipeWire's needs 11, PulseAudio's 7) and address space (PulseAudio's
// maps two pools of 64 MiB, and its threads reserve stacks and malloc
// arenas: 266 MiB measured).  A failure to open the device while the
// process cannot take this much more is told as the shortage, whatever
// error the plugin made of it.
const int kClientDescriptors = 16;
const size_t kClientMapBytes = 256 * 1024 * 1024;

// One playback, shared by the caller and its thread: whichever lets go
// last frees it.  The comment on each group says who may touch it.
struct Player {
  Player() = default;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player();

  // Fixed before the thread starts; read by both after.
  int wake_fd = -1;  // an eventfd, written once to ask the thread to stop
  std::string name;  // the file's, as lines show it
  void (*news)(const char* line) = nullptr;  // what the thread has to say
  // The thread's own once it runs (the starting call's before that).
  // The reader's sample type is set with the fields below: a device
  // opened again must take the same samples, until the file describes
  // another sound.
  size_t frame_bytes = 0;
  size_t chunk_frames = 0;
  unsigned channels = 0;
  unsigned rate = 0;
  unsigned buffer_micros = 0;  // asked of every device opened
  LoopReader reader;
  LoopRead trouble;  // the event of the last read, once its frames are written
  bool new_sound = false;  // the device must be set up for the reader's new sound
  bool refused = false;    // the device does not take the new sound: silence until the stop
  int file_retry_millis = kFirstRetryMillis;
  snd_pcm_t* pcm = nullptr;  // null while the device is lost
  std::vector<char> chunk;
  size_t pending = 0;  // frames in |chunk| not yet written: kept across a loss
  size_t offset = 0;   // first of them
  snd_pcm_uframes_t buffer_frames = 0;
  snd_pcm_uframes_t start_frames = 0;
  int failures_in_a_row = 0;
  snd_pcm_uframes_t taken = 0;  // frames written since the last failure or opening
  // Set by the caller, read by the thread.
  std::atomic<bool> stopping{false};
  // Set and cleared by the thread, read by the caller at the stop: the
  // device is lost and has not been heard since; the file gives no sound
  // (it cannot be read, has none, or the device refused its new sound)
  // and has not given any since.
  std::atomic<bool> lost{false};
  std::atomic<bool> file_lost{false};
  // Set by the thread, guarded by |mutex|: it has tried to open the device
  // and hand it its first sound (|answered|), and done so (|started|) or
  // not (why in |why|); it has let go of the device (|finished|).
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  bool started = false;
  std::string why;
  bool finished = false;
};

Player::~Player()
{
  if (pcm != nullptr) {
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
  }
  if (wake_fd != -1)
    close(wake_fd);
}

// What plays now, and its thread; only the calling thread touches them.
std::shared_ptr<Player> g_playing;
std::thread g_thread;

// Sound threads that have not ended: the one that plays, and any a stop
// left inside alsa-lib.
std::atomic<int> g_threads{0};

const std::string kCannotOpen = "cannot open the sound output (ALSA's default): ";

void silent_alsa_error(const char*, int, const char*, int, const char*, ...)
{
}

// What the process has run out of, if anything, that a sound server's
// client needs: descriptors, or address space for its shared memory.
// Plugins short of either fail with whatever error comes next (ENOENT
// for a configuration file they could not open, ECONNREFUSED for a
// connection they dropped).  "" when there is no shortage.
std::string shortage()
{
  int fds[kClientDescriptors];
  int open_fds = 0;
  bool out_of_descriptors = false;
  for (; open_fds < kClientDescriptors; ++open_fds) {
    fds[open_fds] = open_fds == 0 ? open("/dev/null", O_RDONLY | O_CLOEXEC)
                                  : fcntl(fds[0], F_DUPFD_CLOEXEC, 0);
    if (fds[open_fds] == -1) {
      out_of_descriptors = errno == EMFILE || errno == ENFILE;
      break;
    }
  }
  while (open_fds > 0)
    close(fds[--open_fds]);
  if (out_of_descriptors)
    return "too many open files";
  void* probe = mmap(nullptr, kClientMapBytes, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED)
    return errno == ENOMEM ? "out of memory" : "";
  munmap(probe, kClientMapBytes);
  return "";
}

// The reason for a system call's error |err| (an errno value).
std::string system_reason(int err)
{
  switch (err) {
  case EMFILE:
  case ENFILE:
    return "too many open files";
  case ENOMEM:
    return "out of memory";
  }
  return strerror(err);
}

// ALSA's reason for the device's error |err|, unless the process is
// short of what a client needs.
std::string device_reason(int err)
{
  std::string short_of = shortage();
  return short_of.empty() ? snd_strerror(err) : short_of;
}

// The same for a device that cannot be opened, with a hint where |err|
// means that nothing was there to take the sound: the error of a plugin
// whose server is not running, or of a configuration that names no device
// or a missing card.
std::string alsa_reason(int err)
{
  std::string short_of = shortage();
  if (!short_of.empty())
    return short_of;
  std::string reason = snd_strerror(err);
  switch (-err) {
  case ENOENT:
  case ENODEV:
  case ENXIO:
  case ECONNREFUSED:
  case EHOSTDOWN:
  case ECONNRESET:
    reason += "; no sound server or sound card reachable";
    break;
  }
  return reason;
}

snd_pcm_format_t pcm_format(SampleType type)
{
  switch (type) {
  case SampleType::Int16: return SND_PCM_FORMAT_S16;
  case SampleType::Int32: return SND_PCM_FORMAT_S32;
  case SampleType::Float: return SND_PCM_FORMAT_FLOAT;
  case SampleType::Double: return SND_PCM_FORMAT_FLOAT64;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

// The sample type the device takes that loses least of |native|.
bool choose_sample_type(snd_pcm_t* pcm, SampleType native, SampleType* chosen)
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
  if (snd_pcm_hw_params_any(pcm, hw) < 0)
    return false;
  for (SampleType type : kPreferences[static_cast<int>(native)]) {
    if (snd_pcm_hw_params_test_format(pcm, hw, pcm_format(type)) == 0) {
      *chosen = type;
      return true;
    }
  }
  return false;
}

// Asks for a buffer of |buffer_micros| in kPeriods periods.  Returns 0 or
// the ALSA error of the step that failed; |*refused| tells whether it was
// one that chooses among what the device takes, rather than the one that
// sets the device up (where a plugin connects to its server).
int set_buffer(snd_pcm_t* pcm, SampleType type, unsigned channels,
               unsigned rate, unsigned buffer_micros, bool* refused)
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

// Sets |p->pcm| up for the reader's samples, with the buffer and start
// threshold the player uses.  Returns 0 or an ALSA error, and whether the
// device refused the samples' format (see set_buffer).
int configure(Player* p, bool* refused)
{
  int err = set_buffer(p->pcm, p->reader.type(), p->channels, p->rate, p->buffer_micros,
                       refused);
  if (err < 0)
    return err;
  // An invalid argument here means a configuration the device took and
  // now refuses: a refusal too.
  *refused = true;
  snd_pcm_uframes_t period_frames;
  if ((err = snd_pcm_get_params(p->pcm, &p->buffer_frames, &period_frames)) < 0)
    return err;
  // Start after a quarter of a second, or one chunk if that is more; the
  // thread fills the rest of the buffer at once.
  p->start_frames = std::max<snd_pcm_uframes_t>(p->rate / 4, p->chunk_frames);
  p->start_frames = std::min(p->start_frames, p->buffer_frames);
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if ((err = snd_pcm_sw_params_current(p->pcm, sw)) < 0 ||
      (err = snd_pcm_sw_params_set_start_threshold(p->pcm, sw, p->start_frames)) < 0 ||
      (err = snd_pcm_sw_params(p->pcm, sw)) < 0) {
    *refused = err == -EINVAL;
    return err;
  }
  return 0;
}

// |name| as a line on standard error shows it: its control bytes (a line
// end, an escape) written out, so that each message stays one line and
// leaves the terminal as it was.
std::string shown_name(const char* name)
{
  static const char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char* c = name; *c != '\0'; ++c) {
    unsigned char b = static_cast<unsigned char>(*c);
    if (b >= 0x20 && b != 0x7f) {
      shown += *c;
      continue;
    }
    switch (b) {
    case '\n': shown += "\\n"; break;
    case '\r': shown += "\\r"; break;
    case '\t': shown += "\\t"; break;
    default:
      shown += "\\x";
      shown += kHex[b >> 4];
      shown += kHex[b & 15];
    }
  }
  return shown;
}

// Why the reader gives no frames, after the file's name.
std::string file_trouble(const Player& p, const LoopRead& r)
{
  switch (r.event) {
  case LoopEvent::ReadError:
    return p.name + ": cannot read (" + strerror(r.error) + ")";
  case LoopEvent::NoSound:
    return p.name + ": " + p.reader.why();
  case LoopEvent::Changed:
    return p.name + ": changed to " + std::to_string(p.reader.info().channels) +
           " channels at " + std::to_string(p.reader.info().samplerate) + " Hz";
  case LoopEvent::None:
    break;
  }
  return p.name;
}

// Opens the sound file |name| for the player's reader, or says in |why|
// why not.
bool open_file(Player* p, const char* name, std::string* why)
{
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd == -1) {
    *why = p->name + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) == -1) {
    *why = p->name + ": " + strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = p->name + ": " + (S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
    close(fd);
    return false;
  }
  p->reader.tell_loop_points([p](const std::string& line) { p->news((p->name + ": " + line).c_str()); });
  LoopRead r = p->reader.open(fd);
  if (r.event != LoopEvent::None) {
    *why = file_trouble(*p, r);
    return false;
  }
  return true;
}

// Sets the player up for the reader's sound on the device just opened:
// the sample type that loses least of it, the chunk and the buffer.
// Returns why the device does not take it, or ""; |*refused| tells
// whether the device refused the sound, rather than failed.
std::string set_up(Player* p, bool* refused)
{
  *refused = true;
  SampleType type;
  if (!choose_sample_type(p->pcm, p->reader.native_type(), &type))
    return "the sound output (ALSA's default) takes none of the sample formats of " + p->name;
  p->reader.set_type(type);
  const SF_INFO& info = p->reader.info();
  p->channels = static_cast<unsigned>(info.channels);
  p->rate = static_cast<unsigned>(info.samplerate);
  p->frame_bytes = sample_bytes(type) * p->channels;
  double bytes_per_second = static_cast<double>(p->frame_bytes) * info.samplerate;
  double micros = kMaxBufferBytes / bytes_per_second * 1e6;
  p->buffer_micros = micros >= kBufferMicros ? kBufferMicros
                     : micros < 1            ? 1
                                             : static_cast<unsigned>(micros);
  p->chunk_frames = kChunkBytes / p->frame_bytes;
  if (p->chunk_frames == 0)
    p->chunk_frames = 1;
  p->chunk.resize(p->chunk_frames * p->frame_bytes);
  int err = configure(p, refused);
  if (err >= 0)
    return "";
  std::string short_of = shortage();
  if (!short_of.empty()) {
    *refused = false;
    return kCannotOpen + short_of;
  }
  if (*refused)
    return "the sound output (ALSA's default) refuses " + std::to_string(p->channels) +
           " channels at " + std::to_string(p->rate) + " Hz of " + p->name + ": " +
           snd_strerror(err);
  return kCannotOpen + snd_strerror(err);
}

// Opens ALSA's default PCM for the reader's file, or says in |why| why
// not.
bool open_device(Player* p, std::string* why)
{
  snd_lib_error_set_handler(silent_alsa_error);
  int err = snd_pcm_open(&p->pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    p->pcm = nullptr;
    *why = kCannotOpen + alsa_reason(err);
    return false;
  }
  bool refused;
  *why = set_up(p, &refused);
  return why->empty();
}

// Hands the device what fits without waiting.  Returns the frames
// written, 0 when the device is full, or a negative ALSA error; a read
// that gives no frames reads as -ENODATA, its event in |p->trouble|.
snd_pcm_sframes_t write_some(Player* p)
{
  if (p->pending == 0) {
    // A read's event comes after its frames.
    if (p->trouble.event != LoopEvent::None)
      return -ENODATA;
    p->trouble = p->reader.read(p->chunk.data(), p->chunk_frames);
    p->pending = p->trouble.frames;
    p->offset = 0;
    if (p->pending == 0)
      return -ENODATA;
  }
  snd_pcm_sframes_t n = snd_pcm_writei(
      p->pcm, p->chunk.data() + p->offset * p->frame_bytes, p->pending);
  if (n == -EAGAIN)
    return 0;
  if (n > 0) {
    p->offset += static_cast<size_t>(n);
    p->pending -= static_cast<size_t>(n);
  }
  return n;
}

// Hands the device enough to start it; the first audio is then with it.
// Or says in |why| why it could not.
bool prefill(Player* p, std::string* why)
{
  snd_pcm_uframes_t written = 0;
  while (written < p->start_frames) {
    snd_pcm_sframes_t n = write_some(p);
    if (n == -ENODATA) {
      *why = file_trouble(*p, p->trouble);
      return false;
    }
    if (n < 0) {
      *why = "the sound output (ALSA's default) fails: " + device_reason(static_cast<int>(n));
      return false;
    }
    if (n == 0)
      break;
    written += static_cast<snd_pcm_uframes_t>(n);
  }
  if (written == 0) {
    *why = "the sound output (ALSA's default) takes no sound";
    return false;
  }
  return true;
}

// Sleeps for |millis| (-1: until the stop), or until the stop is asked
// for; returns false for the stop.
bool sleep_unless_stopped(Player* p, int millis)
{
  pollfd fd = {p->wake_fd, POLLIN, 0};
  int n;
  do {
    n = poll(&fd, 1, millis);
  } while (n == -1 && errno == EINTR);
  return n == 0;
}

// Sleeps until about half the buffer has played (true), or until stop
// is asked for (false).  A timer rather than the device's descriptors:
// those wake the thread at every request of the sound server.
bool wait_for_room(Player* p)
{
  int millis = kMinSleepMillis;
  snd_pcm_sframes_t avail = snd_pcm_avail_update(p->pcm);
  if (avail >= 0 && static_cast<snd_pcm_uframes_t>(avail) < p->buffer_frames / 2) {
    snd_pcm_uframes_t excess = p->buffer_frames / 2 - static_cast<snd_pcm_uframes_t>(avail);
    millis = static_cast<int>(excess * 1000 / p->rate);
    if (millis < kMinSleepMillis)
      millis = kMinSleepMillis;
  }
  // An underrun (avail < 0) is for the next write to recover.
  return sleep_unless_stopped(p, millis);
}

// Mends the device after the failed write |err|; returns 0, or the error
// that makes it lost.
int mend(Player* p, int err)
{
  p->taken = 0;
  if (++p->failures_in_a_row > kMaxFailuresInARow)
    return err;
  if (snd_pcm_state(p->pcm) == SND_PCM_STATE_DISCONNECTED)
    return -ENODEV;
  int again = snd_pcm_recover(p->pcm, err, 1);
  return again < 0 ? again : 0;
}

// Closes a device that failed with |err|, which releases what its plugin
// holds; the frames not yet written stay in the chunk for the next one.
// Returns whether the device had been back since the last loss.
bool lose(Player* p, int err)
{
  bool told = p->lost.load(std::memory_order_relaxed);
  // Before the device lets go of what it holds, which may be what the
  // process was short of.
  std::string reason = told ? "" : device_reason(err);
  snd_pcm_close(p->pcm);
  p->pcm = nullptr;
  if (told)
    return false;
  p->lost.store(true, std::memory_order_relaxed);
  p->news(("sound output lost (" + reason + "); retrying").c_str());
  return true;
}

// Opens ALSA's default again for the samples the reader gives, or for
// the reader's new sound; the device stays lost when it cannot be opened
// or fails to take the samples.  A device that refuses a new sound ends
// the sound: that is said, and the thread waits for the stop.  Returns 0
// or the error of the open.
int reopen(Player* p)
{
  int err = snd_pcm_open(&p->pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    p->pcm = nullptr;
    return err;
  }
  bool refused;
  if (p->new_sound) {
    std::string why = set_up(p, &refused);
    if (!why.empty() && refused) {
      p->news(why.c_str());
      p->refused = true;
      p->file_lost.store(true, std::memory_order_relaxed);
    }
    if (!why.empty()) {
      snd_pcm_close(p->pcm);
      p->pcm = nullptr;
      return 0;
    }
    p->new_sound = false;
  } else if (configure(p, &refused) < 0) {
    snd_pcm_close(p->pcm);
    p->pcm = nullptr;
    return 0;
  }
  p->failures_in_a_row = 0;
  p->taken = 0;
  return 0;
}

// Sleeps until the device has played what it holds, or for twice its
// buffer at most (a plugin that never says so does not hold the sound
// back for ever); false for the stop.
bool play_out(Player* p)
{
  for (int slept = 0; slept < 2 * static_cast<int>(p->buffer_micros / 1000) + kMinSleepMillis;) {
    snd_pcm_state_t state = snd_pcm_state(p->pcm);
    if (state == SND_PCM_STATE_PREPARED)
      snd_pcm_start(p->pcm);  // it holds less than its start threshold
    else if (state != SND_PCM_STATE_RUNNING)
      return true;
    snd_pcm_sframes_t avail = snd_pcm_avail_update(p->pcm);
    if (avail < 0 || static_cast<snd_pcm_uframes_t>(avail) >= p->buffer_frames)
      return true;
    int millis = static_cast<int>((p->buffer_frames - static_cast<snd_pcm_uframes_t>(avail)) *
                                  1000 / p->rate);
    millis = std::max(millis, kMinSleepMillis);
    if (!sleep_unless_stopped(p, millis))
      return false;
    slept += millis;
  }
  return true;
}

// The file describes another sound now: what the device holds of the old
// one plays out, then the device is opened again for the new one, as
// after a loss.  Returns false for the stop.
bool change_sound(Player* p, const LoopRead& r)
{
  p->news(file_trouble(*p, r).c_str());
  p->new_sound = true;
  if (p->pcm == nullptr)
    return true;  // set up when the device is back
  if (!play_out(p))
    return false;
  snd_pcm_close(p->pcm);
  p->pcm = nullptr;
  int err = reopen(p);
  if (err < 0 && !p->lost.load(std::memory_order_relaxed)) {
    p->lost.store(true, std::memory_order_relaxed);
    p->news(("sound output lost (" + device_reason(err) + "); retrying").c_str());
  }
  return true;
}

// The file gave no frames: it cannot be read, or has no sound, or
// describes another sound now.  The first two are said once, and the
// file is read again at the pace the device is opened again.  Returns
// false for the stop.
bool file_trouble_met(Player* p)
{
  LoopRead r = p->trouble;
  p->trouble = LoopRead{};
  if (r.event == LoopEvent::Changed)
    return change_sound(p, r);
  if (!p->file_lost.load(std::memory_order_relaxed)) {
    p->file_lost.store(true, std::memory_order_relaxed);
    p->news((file_trouble(*p, r) + "; retrying").c_str());
  }
  int millis = p->file_retry_millis;
  p->file_retry_millis = kRetryMillis;
  return sleep_unless_stopped(p, millis);
}

// Tells that the file plays again after it gave no sound.
void tell_file_back(Player* p)
{
  if (!p->file_lost.load(std::memory_order_relaxed))
    return;
  p->file_lost.store(false, std::memory_order_relaxed);
  p->file_retry_millis = kFirstRetryMillis;
  p->news((p->name + ": plays again").c_str());
}

// Counts |frames| taken by the device, and tells that a device opened
// again after a loss is back once it has been heard: it has taken, without
// a failure, a buffer's worth and kBackMillis more, which it could only
// take by playing.  A device that opens and fails again and again (a
// server that cannot keep a client, say) stays lost.
void count_taken(Player* p, snd_pcm_uframes_t frames)
{
  p->taken += frames;
  if (!p->lost.load(std::memory_order_relaxed) ||
      p->taken < p->buffer_frames + static_cast<snd_pcm_uframes_t>(p->rate) * kBackMillis / 1000)
    return;
  p->lost.store(false, std::memory_order_relaxed);
  p->news("sound output back");
}

// Lets go of the device and says so to the caller.
void finish(Player* p)
{
  if (p->pcm != nullptr) {
    snd_pcm_drop(p->pcm);
    snd_pcm_close(p->pcm);
    p->pcm = nullptr;
  }
  std::lock_guard<std::mutex> lock(p->mutex);
  p->finished = true;
  p->changed.notify_one();
}

void play(Player* p)
{
  int retry_millis = kFirstRetryMillis;
  // A device that never fills up never sends the thread to poll(), so the
  // stop request is also looked at between writes.
  while (!p->stopping.load(std::memory_order_relaxed)) {
    if (p->refused) {
      sleep_unless_stopped(p, -1);
      break;
    }
    if (p->pcm == nullptr) {
      if (!sleep_unless_stopped(p, retry_millis))
        break;
      retry_millis = kRetryMillis;
      reopen(p);
      continue;
    }
    snd_pcm_sframes_t n = write_some(p);
    if (n > 0) {
      p->failures_in_a_row = 0;
      count_taken(p, static_cast<snd_pcm_uframes_t>(n));
      tell_file_back(p);
      continue;
    }
    if (n == 0) {
      if (!wait_for_room(p))
        break;
      continue;
    }
    if (n == -ENODATA) {
      // What is buffered plays out meanwhile.
      if (!file_trouble_met(p))
        break;
      continue;
    }
    int err = mend(p, static_cast<int>(n));
    // A device that fails again before it is back waits for the slow
    // pace: it must not be opened and lost several times a second.
    if (err < 0)
      retry_millis = lose(p, err) ? kFirstRetryMillis : kRetryMillis;
  }
  finish(p);
}

// The sound thread: opens the device and hands it its first sound, says
// how that went, and plays until the stop.  Then it lets go of its share
// of the player (the last share frees it) before it counts itself out.
void run(std::shared_ptr<Player> p)
{
  std::string why;
  bool started = open_device(p.get(), &why) && prefill(p.get(), &why);
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    p->answered = true;
    p->started = started;
    p->why = why;
    p->changed.notify_one();
  }
  if (started)
    play(p.get());
  else
    finish(p.get());
  p.reset();
  g_threads.fetch_sub(1);
}

// Asks the thread of |p| to stop, and waits for it to let go of the device
// a few milliseconds at most: a thread held inside alsa-lib (by a frozen
// server, say) is left there with its share of the player; the process
// may well end first.
void let_go(const std::shared_ptr<Player>& p)
{
  p->stopping.store(true, std::memory_order_relaxed);
  uint64_t one = 1;
  ssize_t ignored = write(p->wake_fd, &one, sizeof one);
  (void)ignored;  // an eventfd's counter does not overflow from one write
  bool finished;
  {
    std::unique_lock<std::mutex> lock(p->mutex);
    finished = p->changed.wait_for(lock, kStopWait, [&p] { return p->finished; });
  }
  if (finished)
    g_thread.join();
  else
    g_thread.detach();
}

// Keeps libraries' own lines off standard error, where the program's
// go: libpulse tells there of every mapping it could not make, PipeWire's
// client of every descriptor.  libpulse's go to the system log instead,
// PipeWire's nowhere (its journal needs a journal running); unless the
// user asked for them elsewhere.
void quiet_libraries()
{
  setenv("PULSE_LOG_SYSLOG", "1", 0);
  setenv("PIPEWIRE_LOG", "/dev/null", 0);
}

}  // namespace

bool sound_start(const char* name, void (*news)(const char* line), std::string* why)
{
  sound_stop();
  auto p = std::make_shared<Player>();
  p->name = shown_name(name);
  p->news = news;
  if (!open_file(p.get(), name, why))
    return false;
  p->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (p->wake_fd == -1) {
    *why = kCannotOpen + system_reason(errno);
    return false;
  }
  // Before the first thread: setenv() must not run beside a getenv().
  static bool quieted = (quiet_libraries(), true);
  (void)quieted;
  g_threads.fetch_add(1);
  try {
    g_thread = std::thread(run, p);
  } catch (const std::system_error& e) {
    g_threads.fetch_sub(1);
    *why = std::string("cannot start the playback thread: ") + e.what();
    return false;
  }
  bool answered, started = false;
  {
    std::unique_lock<std::mutex> lock(p->mutex);
    answered = p->changed.wait_for(lock, kStartWait, [&p] { return p->answered; });
    if (answered) {
      started = p->started;
      *why = p->why;
    }
  }
  if (!answered) {
    // A plugin short of memory may wait for ever for a thread it could
    // not start.
    std::string short_of = shortage();
    *why = short_of.empty() ? "the sound output (ALSA's default) does not answer"
                            : kCannotOpen + short_of;
  }
  if (!started) {
    let_go(p);
    return false;
  }
  g_playing = std::move(p);
  return true;
}

bool sound_stop()
{
  std::shared_ptr<Player> p = std::move(g_playing);
  g_playing = nullptr;
  if (p == nullptr)
    return true;
  let_go(p);
  return !p->lost.load(std::memory_order_relaxed) && !p->file_lost.load(std::memory_order_relaxed);
}

bool sound_thread_left()
{
  return g_threads.load() > 0;
}

namespace {

void report_line(const char* line)
{
  report({line});
}

}  // namespace

int sndPlaySoundA(const char* name, unsigned flags)
{
  bool stopped_well = sound_stop();
  if (name == nullptr)
    return stopped_well ? 1 : 0;
  if ((flags & SND_ASYNC) == 0 || (flags & SND_LOOP) == 0)
    return 0;
  std::string why;
  if (!sound_start(name, report_line, &why)) {
    report({why.c_str()});
    return 0;
  }
  return 1;
}
