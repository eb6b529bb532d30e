// The rules of a playback that goes on through trouble: when the sound
// output counts as lost and as back, when the file counts as lost and as
// playing again, how soon what was lost is tried again, what a change of
// the file's sound does, and the words of every line that tells of them.
//
// No device and no thread: the playback's thread tells the rules what
// happened (a write went through, a write failed, a read gave news, the
// device could not be opened) and asks them what to do next.  Times are
// the caller's, in milliseconds of a steady clock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

using Millis = long long;

// After a loss, the first try to get the sound back comes soon (a server
// that restarts is back within a fraction of a second); later tries come
// at this pace, which costs next to nothing.  One pace for the device and
// the file.
const Millis kFirstRetryMillis = 200;
const Millis kRetryMillis = 1000;
// Failed writes in a row, none of them followed by a frame written, after
// which the device counts as lost even when each failure seemed mended.
// An underrun is mended by one recovery and the next write goes through;
// PipeWire's plugin, its server gone, fails every write with an underrun
// and "recovers" from each one, growing a little every time.
const int kMaxFailuresInARow = 4;
// Sound that a device opened again after a loss must take, beyond what
// fills its buffer, before it counts as back: by then it has played that
// much.  A device that opens and fails within it is still lost.
const Millis kBackMillis = 1000;

// Why the device cannot be had, or cannot take a sound.
struct DeviceFault {
  enum class Kind {
    Failed,    // it cannot be opened or set up
    NoFormat,  // it takes none of the sample types that carry the sound
    Refused,   // it does not take the sound's channels, rate or buffer
  };
  Kind kind = Kind::Failed;
  // The device's words, or what the process is short of that a sound
  // server's client needs ("too many open files").
  std::string reason;
  // The error is the one of a plugin whose server is not running, or of a
  // configuration that names no device or a missing card.
  bool nothing_there = false;
};

// The line that tells why the device cannot play the sound of |channels|
// and |rate| of the file |name| (as lines show it).
std::string fault_line(const DeviceFault& fault, const std::string& name, unsigned channels,
                       unsigned rate);
// The lines of a start whose device failed to take its first sound.
std::string device_fails_line(const std::string& reason);
std::string takes_no_sound_line();
std::string does_not_answer_line();
// The line of a file that cannot be read, with the reason.
std::string cannot_read_line(const std::string& name, const std::string& reason);

enum class Step {
  Write,        // hand the device sound, reading the file for more
  Wait,         // nothing until Next::wait has passed (or the stop)
  OpenDevice,   // open the device again, set up for the new sound if there is one
  CloseDevice,  // let the device play what it holds, then close it
  Idle,         // nothing more until the stop
};

struct Next {
  Step step = Step::Write;
  Millis wait = 0;  // for Wait
};

class PlaybackRules {
 public:
  // |name| is the file's, as lines show it.  The device is open at the
  // start; opened() tells how much it holds.
  explicit PlaybackRules(std::string name);

  // Events.  Each may leave lines to tell (take_lines()).
  // The device was opened and set up: it holds |buffer_frames| at |rate|.
  void opened(size_t buffer_frames, unsigned rate);
  // The device took |frames| frames.
  void wrote(size_t frames);
  // A write failed: true to mend the device and go on, false when it
  // counts as lost (device_lost() follows).
  bool write_failed();
  // The device failed for good, for |reason|, and was closed.
  void device_lost(const std::string& reason, Millis now);
  // The device could not be opened again or set up (and is closed).
  void open_failed(const DeviceFault& fault, Millis now);
  // The file's read failed for |reason|, or the file gives no sound
  // (|why|): what was read before has been written.
  void read_failed(const std::string& reason, Millis now);
  void no_sound(const std::string& why, Millis now);
  // The file describes another sound now, of |channels| at |rate|.
  void changed(unsigned channels, unsigned rate);
  // The device was closed after it played what it held.
  void closed(Millis now);

  // What to do at |now|.
  Next next(Millis now) const;
  // The device must be set up for the file's new sound when it opens.
  bool new_sound() const { return new_sound_; }
  // Neither the device nor the file is lost, and the device did not
  // refuse the file's sound: what the stop reports.
  bool ok() const { return !device_lost_ && !file_lost_ && !refused_; }
  // The lines the events left, oldest first; they are told once.
  std::vector<std::string> take_lines();

 private:
  void file_lost(const std::string& line, Millis now);
  void retry(bool first, Millis now);

  std::string name_;
  std::vector<std::string> lines_;
  bool device_open_ = true;
  bool device_lost_ = false;  // and not heard since
  bool file_lost_ = false;    // and no sound from it since
  bool refused_ = false;      // the device does not take the file's new sound
  bool new_sound_ = false;    // the device must be set up for it
  bool must_close_ = false;   // the device holds the old sound
  unsigned channels_ = 0;     // of the new sound
  unsigned rate_ = 0;
  Millis retry_at_ = 0;  // of what was lost
  int failures_in_a_row_ = 0;
  size_t taken_ = 0;        // frames since the last failure or opening
  size_t back_frames_ = 0;  // that make a lost device back
};
