// ALSA's "default" PCM, opened for playback: one device, opened, set up
// for a sound, written to without waiting, mended and closed.  It answers
// with values (frames written, the device full, an error and its reason)
// and says nothing itself; what to do about them is the player's.
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <string>

#include "loop_reader.h"
#include "playback_rules.h"

// What a write did.
struct DeviceWrite {
  size_t frames = 0;  // taken
  bool full = false;  // none taken: no room
  int error = 0;      // none taken: the device failed (a negative ALSA error)
};

class AlsaDevice {
 public:
  AlsaDevice() = default;
  // Drops what the device holds and closes it.
  ~AlsaDevice();
  AlsaDevice(const AlsaDevice&) = delete;
  AlsaDevice& operator=(const AlsaDevice&) = delete;

  bool is_open() const { return pcm_ != nullptr; }

  // Opens ALSA's default, without waiting on writes; false, and why in
  // |fault|, when it cannot be opened.
  bool open(DeviceFault* fault);
  // The sample type the device takes that loses least of |native|; false
  // when it takes none.
  bool choose_type(SampleType native, SampleType* chosen);
  // Sets the device up for |type|, |channels| and |rate|, with a buffer
  // of about |buffer_micros| and a start once it holds a quarter of a
  // second or |chunk_frames|, if that is more; false, and why in |fault|,
  // when it does not take them.
  bool set_up(SampleType type, unsigned channels, unsigned rate, unsigned buffer_micros,
              size_t chunk_frames, DeviceFault* fault);

  // Hands the device what of |frames| frames at |data| fits, without
  // waiting.
  DeviceWrite write(const void* data, size_t frames);
  // Mends the device after the failed write |error|: 0, or the error that
  // makes it lost (-ENODEV for a device that is gone).
  int recover(int error);
  // The frames the device has room for, or a negative ALSA error (an
  // underrun, which the next write mends).
  long room();
  // The frames the device holds that have still to play; 0 once it has
  // played them, or when it is not playing.  A device that holds less
  // than its start threshold is started.
  size_t held();
  // Takes back what the device holds beyond its next |keep| frames, where
  // the device really gives it back: the frames taken, which will not
  // play, so that the next write comes after the |keep|.  0 where it does
  // not (a plugin that has sent on to its server what it took, a rate
  // converter): the device then holds and plays what it did.
  size_t take_back(size_t keep);
  // Closes the device; what it holds goes with it.
  void close();
  // Drops what the device holds, then closes it.
  void drop_and_close();

  size_t buffer_frames() const { return buffer_frames_; }
  // What the device must hold before it starts playing.
  size_t start_frames() const { return start_frames_; }

  // The words for the device's error |error|, unless the process is short
  // of what a client needs.
  static std::string reason(int error);

 private:
  snd_pcm_t* pcm_ = nullptr;
  size_t buffer_frames_ = 0;
  size_t start_frames_ = 0;
};

// What the process has run out of, if anything, that a sound server's
// client needs: "too many open files", "out of memory", or "".
std::string client_shortage();
