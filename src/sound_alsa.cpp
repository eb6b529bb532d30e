#include "sound_alsa.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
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

#include "alsa_device.h"
#include "console.h"
#include "fade.h"
#include "loop_reader.h"
#include "playback_rules.h"
#include "stream_names.h"

namespace {

// A large buffer lets the thread sleep for long stretches; stop takes
// back or drops what is buffered, so it does not delay silence.
const unsigned kBufferMicros = 1000000;
// ...but no more than this many bytes, whatever rate a file claims.
const double kMaxBufferBytes = 8 * 1024 * 1024;
// Upper bound on the bytes handed to one write.
const size_t kChunkBytes = 32 * 1024;
// The shortest sleep between writes.
const int kMinSleepMillis = 10;
// How long a stop waits for the thread to let go of the device, or to
// say that it fades the sound out: 1 to 2 ms on PulseAudio and PipeWire,
// and the end of the process after it takes a few more; more on a busy
// machine, where a thread late to answer loses the fade.  A frozen sound
// server can hold the thread inside alsa-lib for ever; the stop then
// leaves it there.
const std::chrono::milliseconds kStopWait(15);
// The fade at the stop, where the device gives back what it holds: the
// sound it would have played, faded out over this long...
const unsigned kFadeMillis = 5;
// ...after this much of it as it is, which the device may be taking
// while the fade is made.
const unsigned kKeepMillis = 20;
// How long the thread waits for the device to take the fade, at most (a
// sound server's block may hold it back up to a block), and how long the
// stop waits for the thread after it said it fades, at most: with
// kStopWait, the end of the process within a quarter of a second of the
// stop, whatever the device does.
const std::chrono::milliseconds kFadeWait(200);
const std::chrono::milliseconds kFadeStopWait(230);
// How long a start waits for the device to open and take its first sound:
// a few tenths of a second on a server that is slow to start.  A frozen
// server holds the opening thread for ever (PulseAudio's plugin gives up
// after 30 s); the start then leaves it there, as a stop does.
const std::chrono::seconds kStartWait(4);

// One playback, shared by the caller and its thread: whichever lets go
// last frees it.  The comment on each group says who may touch it.
struct Player {
  explicit Player(const std::string& shown) : name(shown), rules(shown) {}
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player();

  // Fixed before the thread starts; read by both after.
  int wake_fd = -1;                          // an eventfd, written once to ask the thread to stop
  std::string name;                          // the file's, as lines show it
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
  std::vector<char> chunk;
  size_t pending = 0;  // frames in |chunk| not yet written: kept across a loss
  size_t offset = 0;   // first of them
  AlsaDevice device;   // closed while it is lost
  PlaybackRules rules;
  // Set by the caller, read by the thread.
  std::atomic<bool> stopping{false};
  // Set by the thread, read by the caller at the stop: the rules' ok()
  // after the last event.
  std::atomic<bool> ok{true};
  // Set by the thread, guarded by |mutex|: it has tried to open the device
  // and hand it its first sound (|answered|), and done so (|started|) or
  // not (why in |why|); it fades the sound out at the stop (|fading|); it
  // has let go of the device (|finished|).
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  bool started = false;
  std::string why;
  bool fading = false;
  bool finished = false;
  // Set by the caller, guarded by |mutex|: it has stopped waiting for the
  // answer.
  bool heard = false;
  // Guarded by |mutex|: the thread that handed the playback on to the one
  // now starting, for it to wait for.
  std::thread handed_on_by;
};

Player::~Player()
{
  if (wake_fd != -1)
    close(wake_fd);
}

// What plays now; only the calling thread touches it.
std::shared_ptr<Player> g_playing;
// Its sound thread: set by the calling thread, and by a sound thread
// that hands the playback on, under the player's mutex.
std::thread g_thread;

// Sound threads that have not ended: the one that plays, and any a stop
// left inside alsa-lib.
std::atomic<int> g_threads{0};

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
    case '\n':
      shown += "\\n";
      break;
    case '\r':
      shown += "\\r";
      break;
    case '\t':
      shown += "\\t";
      break;
    default:
      shown += "\\x";
      shown += kHex[b >> 4];
      shown += kHex[b & 15];
    }
  }
  return shown;
}

// Why the reader gives no frames at the start, after the file's name.
std::string file_trouble(const Player& p, const LoopRead& r)
{
  switch (r.event) {
  case LoopEvent::ReadError:
    return cannot_read_line(p.name, strerror(r.error));
  case LoopEvent::NoSound:
    return p.name + ": " + p.reader.why();
  case LoopEvent::Changed:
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
  p->reader.tell_loop_points(
      [p](const std::string& line) { p->news((p->name + ": " + line).c_str()); });
  LoopRead r = p->reader.open(fd);
  if (r.event != LoopEvent::None) {
    *why = file_trouble(*p, r);
    return false;
  }
  return true;
}

// Sets the device just opened up for the reader's sound: the sample type
// that loses least of it, the chunk and the buffer.  False, and why in
// |fault|, when the device does not take it.
bool set_up(Player* p, DeviceFault* fault)
{
  const SF_INFO& info = p->reader.info();
  p->channels = static_cast<unsigned>(info.channels);
  p->rate = static_cast<unsigned>(info.samplerate);
  SampleType type;
  if (!p->device.choose_type(p->reader.native_type(), &type)) {
    fault->kind = DeviceFault::Kind::NoFormat;
    return false;
  }
  p->reader.set_type(type);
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
  return p->device.set_up(type, p->channels, p->rate, p->buffer_micros, p->chunk_frames, fault);
}

// Opens ALSA's default PCM for the reader's file, or says in |why| why
// not.
bool open_device(Player* p, std::string* why)
{
  DeviceFault fault;
  if (p->device.open(&fault) && set_up(p, &fault)) {
    p->rules.opened(p->device.buffer_frames(), p->rate);
    return true;
  }
  *why = fault_line(fault, p->name, p->channels, p->rate);
  return false;
}

// What handing the device sound did: frames written, the device full or
// failed, or the file's news (in |p->trouble|) instead of frames.
struct Fed {
  DeviceWrite write;
  bool news = false;
};

// Hands the device what fits without waiting, reading the file for more
// once the chunk is written.  A read's event comes after its frames.
Fed feed(Player* p)
{
  Fed fed;
  if (p->pending == 0) {
    if (p->trouble.event == LoopEvent::None) {
      p->trouble = p->reader.read(p->chunk.data(), p->chunk_frames);
      p->pending = p->trouble.frames;
      p->offset = 0;
    }
    if (p->pending == 0) {
      fed.news = true;
      return fed;
    }
  }
  fed.write = p->device.write(p->chunk.data() + p->offset * p->frame_bytes, p->pending);
  p->offset += fed.write.frames;
  p->pending -= fed.write.frames;
  return fed;
}

// Hands the device enough to start it; the first audio is then with it.
// Or says in |why| why it could not.
bool prefill(Player* p, std::string* why)
{
  size_t written = 0;
  while (written < p->device.start_frames()) {
    Fed fed = feed(p);
    if (fed.news) {
      *why = file_trouble(*p, p->trouble);
      return false;
    }
    if (fed.write.error < 0) {
      *why = device_fails_line(AlsaDevice::reason(fed.write.error));
      return false;
    }
    if (fed.write.full)
      break;
    written += fed.write.frames;
  }
  if (written == 0) {
    *why = takes_no_sound_line();
    return false;
  }
  return true;
}

// Tells the lines the rules left, and keeps what the stop reports.
void heed(Player* p)
{
  for (const std::string& line : p->rules.take_lines())
    p->news(line.c_str());
  p->ok.store(p->rules.ok(), std::memory_order_relaxed);
}

Millis now_millis()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sleeps for |millis| (-1: until the stop), or until the stop is asked
// for; returns false for the stop.
bool sleep_unless_stopped(Player* p, long long millis)
{
  pollfd fd = {p->wake_fd, POLLIN, 0};
  int n;
  do {
    n = poll(&fd, 1, static_cast<int>(millis));
  } while (n == -1 && errno == EINTR);
  return n == 0;
}

// Sleeps until about half the buffer has played (true), or until stop
// is asked for (false).  A timer rather than the device's descriptors:
// those wake the thread at every request of the sound server.
bool wait_for_room(Player* p)
{
  long long millis = kMinSleepMillis;
  long room = p->device.room();
  size_t half = p->device.buffer_frames() / 2;
  if (room >= 0 && static_cast<size_t>(room) < half) {
    millis = static_cast<long long>((half - static_cast<size_t>(room)) * 1000 / p->rate);
    millis = std::max<long long>(millis, kMinSleepMillis);
  }
  // An underrun (room < 0) is for the next write to recover.
  return sleep_unless_stopped(p, millis);
}

// Sleeps until the device has played what it holds, or for twice its
// buffer at most (a plugin that never says so does not hold the sound
// back for ever); false for the stop.
bool play_out(Player* p)
{
  for (long long slept = 0; slept < 2 * (p->buffer_micros / 1000) + kMinSleepMillis;) {
    size_t held = p->device.held();
    if (held == 0)
      return true;
    long long millis =
        std::max<long long>(static_cast<long long>(held * 1000 / p->rate), kMinSleepMillis);
    if (!sleep_unless_stopped(p, millis))
      return false;
    slept += millis;
  }
  return true;
}

// The device failed with |err|: it is closed, which releases what its
// plugin holds; the frames not yet written stay in the chunk for the
// next one.
void lose(Player* p, int err)
{
  // Before the device lets go of what it holds, which may be what the
  // process was short of.
  std::string reason = AlsaDevice::reason(err);
  p->device.close();
  p->rules.device_lost(reason, now_millis());
}

// Opens ALSA's default again for the samples the reader gives, or for
// the reader's new sound.
void reopen(Player* p)
{
  DeviceFault fault;
  bool opened = p->device.open(&fault);
  if (opened)
    opened = p->rules.new_sound() ? set_up(p, &fault)
                                  : p->device.set_up(p->reader.type(), p->channels, p->rate,
                                                     p->buffer_micros, p->chunk_frames, &fault);
  if (opened) {
    p->rules.opened(p->device.buffer_frames(), p->rate);
    return;
  }
  p->device.close();
  p->rules.open_failed(fault, now_millis());
}

// Hands the device sound and tells the rules how that went; false for the
// stop.
bool write_step(Player* p)
{
  Fed fed = feed(p);
  if (fed.news) {
    LoopRead r = p->trouble;
    p->trouble = LoopRead{};
    const SF_INFO& info = p->reader.info();
    if (r.event == LoopEvent::Changed)
      p->rules.changed(static_cast<unsigned>(info.channels),
                       static_cast<unsigned>(info.samplerate));
    else if (r.event == LoopEvent::ReadError)
      p->rules.read_failed(strerror(r.error), now_millis());
    else
      p->rules.no_sound(p->reader.why(), now_millis());
    // What is buffered plays out meanwhile.
    return true;
  }
  if (fed.write.frames > 0) {
    p->rules.wrote(fed.write.frames);
    return true;
  }
  if (fed.write.full)
    return wait_for_room(p);
  int err = fed.write.error;
  if (p->rules.write_failed())
    err = p->device.recover(err);
  if (err < 0)
    lose(p, err);
  return true;
}

// Hands the device |frames| frames of |p->chunk| (whole, or false).
bool write_all(Player* p, size_t frames)
{
  for (size_t done = 0; done < frames;) {
    DeviceWrite w = p->device.write(p->chunk.data() + done * p->frame_bytes, frames - done);
    if (w.frames == 0)
      return false;
    done += w.frames;
  }
  return true;
}

// At the stop, where the device gives back what it holds: the sound goes
// on for a moment as it is, then fades out, made of the very frames that
// would have played (the reader gives them again), then silence until the
// device has taken the fade.  Elsewhere, or when anything on the way
// fails, the device is dropped as it is, as finish() does.
void fade_at_stop(Player* p)
{
  // Not while the device or the file is lost, nor while the device holds
  // a sound the reader has left behind.
  if (!p->device.is_open() || p->trouble.event != LoopEvent::None || !p->rules.ok() ||
      p->rules.new_sound())
    return;
  auto give_up = std::chrono::steady_clock::now() + kFadeWait;
  size_t taken = p->device.take_back(std::max<size_t>(p->rate * kKeepMillis / 1000, 1));
  if (taken == 0)
    return;
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    p->fading = true;
  }
  p->changed.notify_one();
  // The frames not yet written come after those taken back.
  if (!p->reader.step_back(taken + p->pending))
    return;
  p->pending = 0;
  p->offset = 0;
  size_t frames = std::min(std::max<size_t>(p->rate * kFadeMillis / 1000, 1), p->chunk_frames);
  if (p->reader.read(p->chunk.data(), frames).frames != frames)
    return;
  fade_out(p->chunk.data(), p->reader.type(), p->channels, frames);
  if (!write_all(p, frames))
    return;
  // Then silence, kept a quarter of a second ahead of what the device
  // takes (more than a sound server's client takes in one block: short of
  // it, the block would be an underrun, and lost), until the device has
  // taken the fade and a block after it: a client hands on each block it
  // took as it takes the next.
  std::fill(p->chunk.begin(), p->chunk.end(), 0);
  const size_t ahead = std::min<size_t>(p->rate / 4, p->device.buffer_frames() / 2);
  size_t silence = 0;      // frames written
  size_t seen = SIZE_MAX;  // of them taken, when the fade was seen taken
  while (std::chrono::steady_clock::now() < give_up) {
    size_t held = p->device.held();
    if (held <= silence) {
      size_t took = silence - held;
      if (seen == SIZE_MAX)
        seen = took;
      else if (took > seen)
        return;
    }
    for (size_t more = held < ahead ? ahead - held : 0; more > 0;) {
      frames = std::min(more, p->chunk_frames);
      if (!write_all(p, frames))
        return;
      silence += frames;
      more -= frames;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Lets go of the device and says so to the caller.
void finish(Player* p)
{
  p->device.drop_and_close();
  std::lock_guard<std::mutex> lock(p->mutex);
  p->finished = true;
  p->changed.notify_one();
}

void carry_on(std::shared_ptr<Player> p);

// Hands the rest of the playback on to a new sound thread (true), which
// opens the device again; this one ends.  A thread's end gives back to
// the heap what glibc's malloc keeps aside for it: the pieces of the
// device it closed (and of any opening that failed), which would
// otherwise keep the heap from shrinking, and spread the next device
// over pages the last one had not touched (PipeWire 1.4's client: 190 kB
// more after the first reopen and about 3 kB more with each after, for
// good).  Not at the stop, and not where no thread can be started: this
// one opens the device itself then.
bool hand_on(const std::shared_ptr<Player>& p)
{
  std::lock_guard<std::mutex> lock(p->mutex);
  if (p->stopping.load(std::memory_order_relaxed))
    return false;
  p->handed_on_by = std::move(g_thread);
  g_threads.fetch_add(1);
  try {
    g_thread = std::thread(carry_on, p);
  } catch (const std::system_error&) {
    g_threads.fetch_sub(1);
    g_thread = std::move(p->handed_on_by);
    return false;
  }
  return true;
}

// Does what the rules say until the stop (false), or until the device is
// to be opened again by a new thread (true).  A device that never fills
// up never sends the thread to poll(), so the stop request is also
// looked at between steps.
bool play(const std::shared_ptr<Player>& p)
{
  bool going = true;
  while (going && !p->stopping.load(std::memory_order_relaxed)) {
    Next next = p->rules.next(now_millis());
    switch (next.step) {
    case Step::Write:
      going = write_step(p.get());
      break;
    case Step::Wait:
      going = sleep_unless_stopped(p.get(), next.wait);
      break;
    case Step::OpenDevice:
      if (hand_on(p))
        return true;
      reopen(p.get());
      break;
    case Step::CloseDevice:
      going = play_out(p.get());
      p->device.close();
      p->rules.closed(now_millis());
      break;
    case Step::Idle:
      sleep_unless_stopped(p.get(), -1);
      going = false;
      break;
    }
    heed(p.get());
  }
  return false;
}

// Plays until the stop, then fades the sound out and lets go of the
// device; or hands the playback on.
void play_on(const std::shared_ptr<Player>& p)
{
  if (play(p))
    return;
  fade_at_stop(p.get());
  finish(p.get());
}

// A sound thread after the first: it waits for the one that handed it
// the playback to end, opens the device again and plays on.  Then it
// lets go of its share of the player before it counts itself out.
void carry_on(std::shared_ptr<Player> p)
{
  std::thread before;
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    before = std::move(p->handed_on_by);
  }
  before.join();
  reopen(p.get());
  heed(p.get());
  play_on(p);
  p.reset();
  g_threads.fetch_sub(1);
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
  }
  p->changed.notify_all();
  if (started) {
    // The caller goes on first: what it does with the answer (the prompt)
    // must not wait behind the rest of the buffer being filled.
    {
      std::unique_lock<std::mutex> lock(p->mutex);
      p->changed.wait(lock, [&p] { return p->heard; });
    }
    play_on(p);
  } else {
    finish(p.get());
  }
  p.reset();
  g_threads.fetch_sub(1);
}

// Asks the thread of |p| to stop, and waits for it to let go of the device
// a few milliseconds at most, or for as long as it takes to fade the sound
// out where it does: a thread held inside alsa-lib (by a frozen server,
// say) is left there with its share of the player; the process may well
// end first.
void let_go(const std::shared_ptr<Player>& p)
{
  p->stopping.store(true, std::memory_order_relaxed);
  uint64_t one = 1;
  ssize_t ignored = write(p->wake_fd, &one, sizeof one);
  (void)ignored;  // an eventfd's counter does not overflow from one write
  bool finished;
  std::thread thread;
  {
    std::unique_lock<std::mutex> lock(p->mutex);
    finished = p->changed.wait_for(lock, kStopWait, [&p] { return p->finished || p->fading; }) &&
               p->changed.wait_for(lock, kFadeStopWait, [&p] { return p->finished; });
    thread = std::move(g_thread);
  }
  if (finished)
    thread.join();
  else
    thread.detach();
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

// Keeps a device opened again from leaving the process bigger.  PipeWire's
// client allocates blocks of 64 kB to 4 MB with each device and frees them
// with it.  glibc's malloc raises its mmap threshold to the largest block
// freed, after which the next device's blocks come from a heap that keeps
// the pages it once touched: 4.6 MB more for good after the first reopen.
// A fixed threshold (64 KiB rather than glibc's first 128: the client's
// zeroed blocks below 128 kB would be cleared whole when the heap hands
// them out again) maps those blocks and gives them back when freed; one
// arena for all threads stops each new thread of the client from leaving
// its pieces apart (a creep of a few kB a reopen, and peaks).  Set before
// the first thread allocates; where malloc refuses, it is as before.
void keep_memory_flat()
{
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_ARENA_MAX, 1);
}

}  // namespace

bool sound_start(const char* name, void (*news)(const char* line), std::string* why)
{
  sound_stop();
  auto p = std::make_shared<Player>(shown_name(name));
  p->news = news;
  if (!open_file(p.get(), name, why))
    return false;
  p->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (p->wake_fd == -1) {
    DeviceFault fault;
    fault.reason = system_reason(errno);
    *why = fault_line(fault, p->name, 0, 0);
    return false;
  }
  // Before the first thread: setenv() must not run beside a getenv().
  static bool quieted = (quiet_libraries(), true);
  (void)quieted;
  // Nor beside a thread a stop left inside alsa-lib: the mixer then keeps
  // the names of the sound before.
  if (g_threads.load() == 0) {
    const char* slash = strrchr(name, '/');
    name_streams(utf8_name(shown_name(slash != nullptr ? slash + 1 : name)));
  }
  static bool flat = (keep_memory_flat(), true);
  (void)flat;
  g_threads.fetch_add(1);
  try {
    std::lock_guard<std::mutex> lock(p->mutex);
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
    p->heard = true;
  }
  p->changed.notify_all();
  if (!answered) {
    // A plugin short of memory may wait for ever for a thread it could
    // not start.
    DeviceFault fault;
    fault.reason = client_shortage();
    *why = fault.reason.empty() ? does_not_answer_line() : fault_line(fault, p->name, 0, 0);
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
  return p->ok.load(std::memory_order_relaxed);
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
