#include "playback_rules.h"

#include <utility>

namespace {

const std::string kDevice = "the sound output (ALSA's default) ";
const std::string kCannotOpen = "cannot open the sound output (ALSA's default): ";

}  // namespace

std::string fault_line(const DeviceFault& fault, const std::string& name, unsigned channels,
                       unsigned rate)
{
  switch (fault.kind) {
  case DeviceFault::Kind::NoFormat:
    return kDevice + "takes none of the sample formats of " + name;
  case DeviceFault::Kind::Refused:
    return kDevice + "refuses " + std::to_string(channels) + " channels at " +
           std::to_string(rate) + " Hz of " + name + ": " + fault.reason;
  case DeviceFault::Kind::Failed:
    break;
  }
  return kCannotOpen + fault.reason +
         (fault.nothing_there ? "; no sound server or sound card reachable" : "");
}

std::string device_fails_line(const std::string& reason)
{
  return kDevice + "fails: " + reason;
}

std::string takes_no_sound_line()
{
  return kDevice + "takes no sound";
}

std::string does_not_answer_line()
{
  return kDevice + "does not answer";
}

std::string cannot_read_line(const std::string& name, const std::string& reason)
{
  return name + ": cannot read (" + reason + ")";
}

PlaybackRules::PlaybackRules(std::string name) : name_(std::move(name)) {}

void PlaybackRules::opened(size_t buffer_frames, unsigned rate)
{
  device_open_ = true;
  new_sound_ = false;
  failures_in_a_row_ = 0;
  taken_ = 0;
  back_frames_ = buffer_frames + static_cast<size_t>(rate) * kBackMillis / 1000;
}

// A device opened again after a loss is back once it has been heard: it
// has taken, without a failure, a buffer's worth and kBackMillis more,
// which it could only take by playing.  A device that opens and fails
// again and again (a server that cannot keep a client, say) stays lost.
void PlaybackRules::wrote(size_t frames)
{
  failures_in_a_row_ = 0;
  taken_ += frames;
  if (device_lost_ && taken_ >= back_frames_) {
    device_lost_ = false;
    lines_.push_back("sound output back");
  }
  if (file_lost_) {
    file_lost_ = false;
    lines_.push_back(name_ + ": plays again");
  }
}

bool PlaybackRules::write_failed()
{
  taken_ = 0;
  return ++failures_in_a_row_ <= kMaxFailuresInARow;
}

// A loss is told once; what was lost is tried again soon after it is
// told, then at the slow pace, also when it comes and goes again before
// it is back: it must not be opened and lost several times a second.
void PlaybackRules::device_lost(const std::string& reason, Millis now)
{
  device_open_ = false;
  must_close_ = false;
  bool first = !device_lost_;
  if (first) {
    device_lost_ = true;
    lines_.push_back("sound output lost (" + reason + "); retrying");
  }
  retry(first, now);
}

// A device that refuses the file's new sound ends the sound until the
// stop; any other failure is a loss like that of a device that played.
void PlaybackRules::open_failed(const DeviceFault& fault, Millis now)
{
  if (new_sound_ && fault.kind != DeviceFault::Kind::Failed) {
    device_open_ = false;
    refused_ = true;
    lines_.push_back(fault_line(fault, name_, channels_, rate_));
    return;
  }
  device_lost(fault.reason, now);
}

void PlaybackRules::read_failed(const std::string& reason, Millis now)
{
  file_lost(cannot_read_line(name_, reason) + "; retrying", now);
}

void PlaybackRules::no_sound(const std::string& why, Millis now)
{
  file_lost(name_ + ": " + why + "; retrying", now);
}

// What the device holds of the old sound plays out, then the device is
// opened again for the new one; a device that is lost is set up for it
// when it is back.
void PlaybackRules::changed(unsigned channels, unsigned rate)
{
  lines_.push_back(name_ + ": changed to " + std::to_string(channels) + " channels at " +
                   std::to_string(rate) + " Hz");
  channels_ = channels;
  rate_ = rate;
  new_sound_ = true;
  must_close_ = device_open_;
}

void PlaybackRules::closed(Millis now)
{
  device_open_ = false;
  must_close_ = false;
  retry_at_ = now;
}

Next PlaybackRules::next(Millis now) const
{
  Next next;
  if (refused_)
    next.step = Step::Idle;
  else if (must_close_)
    next.step = Step::CloseDevice;
  else if ((!device_open_ || file_lost_) && now < retry_at_) {
    next.step = Step::Wait;
    next.wait = retry_at_ - now;
  } else if (!device_open_)
    next.step = Step::OpenDevice;
  return next;
}

std::vector<std::string> PlaybackRules::take_lines()
{
  std::vector<std::string> lines;
  lines.swap(lines_);
  return lines;
}

// The file's loss is told once, and the file is read again at the pace
// the device is opened again.
void PlaybackRules::file_lost(const std::string& line, Millis now)
{
  bool first = !file_lost_;
  if (first) {
    file_lost_ = true;
    lines_.push_back(line);
  }
  retry(first, now);
}

void PlaybackRules::retry(bool first, Millis now)
{
  retry_at_ = now + (first ? kFirstRetryMillis : kRetryMillis);
}
