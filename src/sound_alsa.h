// The Windows sound call, provided on Linux by libsndfile and ALSA.
//
// sndPlaySoundA(name, SND_ASYNC | SND_NODEFAULT | SND_LOOP) plays the file
// in an endless loop through ALSA's "default" PCM on a thread of its own
// and returns non-zero once the first audio is with the device; it
// returns 0, and nothing plays, when the file cannot be decoded, the
// device refuses it or does not answer within a few seconds (a frozen
// sound server), and then says why in one line on standard error.
//
// A device that fails for good while playing (its sound server killed,
// say) is closed and opened again, about once a second, and the loop goes
// on from the first frame not handed to the lost device (what it held
// unplayed, up to its buffer, is skipped); the loss is told in one line on
// standard error, and the return in another once the device has been
// heard again (a device that opens and fails again and again is not
// back).
//
// The file is a source that can fail in the same way.  A read that fails,
// or a file that no longer gives sound (emptied, or no longer decodable),
// is told once; what was read before it plays out, and the file is read
// again at the same pace, from where it stopped (from its start when it
// had no sound), until it plays again, which is told too.  A file that
// now describes another sound (other channels, rate or sample type) is
// told, and played once the device, opened again for it, holds it; a
// device that refuses it ends the sound.  A file short enough to loop
// from memory is read once.  Names show on standard error with their
// control bytes escaped (\n, \x1b).
//
// sndPlaySoundA(nullptr, ...) stops what plays, waiting for the device at
// most a few milliseconds: a thread held inside alsa-lib by a frozen
// server is left there.  It returns 0 when the device or the file was
// lost at the stop and had not come back (or the device refused the
// file's new sound), 1 otherwise.
// Calls without SND_ASYNC and SND_LOOP are not supported and return 0.
// The calls are made from one thread.
#pragma once

#include <string>

enum : unsigned {
  SND_ASYNC = 0x0001,
  SND_NODEFAULT = 0x0002,
  SND_LOOP = 0x0008,
};

int sndPlaySoundA(const char* name, unsigned flags);

// The sound call's two halves, which say what they have to say as values
// (the sound call reports them on standard error).
//
// sound_start() stops what plays, then starts |name| as the sound call
// does; it returns false, with the reason in |why|, when nothing plays.
// The playback's later news (the device or the file lost, back, the
// file's new sound) goes to |news|, one line at a time, from the
// playback's own thread.
bool sound_start(const char* name, void (*news)(const char* line), std::string* why);
// Stops what plays, as the sound call does: false when the device or the
// file was lost at the stop and had not come back.
bool sound_stop();

// Whether a sound thread still runs: after a stop, or a start that gave
// up, one held inside alsa-lib that was left there.  Exit handlers and destructors must not run
// beside it: they may meet it (LeakSanitizer's stop of every thread, for one, cuts short a write of
// ALSA's file plugin, whose assertion then aborts the process).
bool sound_thread_left();
