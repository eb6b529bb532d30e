#include "playback_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What happens, in the order the playback's thread tells it.
enum class Event {
  Nothing,      // time passes
  Opened,       // the device was opened: a buffer of |frames| at 1000 Hz
  Wrote,        // the device took |frames|
  WriteFailed,  // a write failed (the answer is mend or lose)
  Lost,         // the device failed for good, for |text|
  OpenFailed,   // opening or setting up failed, for |text|
  Refused,      // the device refuses the sound, for |text|
  NoFormat,     // the device takes none of its sample types
  ReadFailed,   // the file's read failed, for |text|
  NoSound,      // the file gives no sound, for |text|
  Changed,      // the file is another sound: |frames| channels at 48000 Hz
  Closed,       // the device played out and was closed
};

struct Row {
  Millis at;  // the fake clock when the event comes and next() is asked
  Event event;
  const char* text;
  size_t frames;
  const char* lines;   // told by the event, joined by "|"
  const char* answer;  // next(at), or mend/lose for a failed write
  bool ok;             // what a stop would report
};

std::string shown(const Next& next)
{
  switch (next.step) {
  case Step::Write:
    return "write";
  case Step::Wait:
    return "wait " + std::to_string(next.wait);
  case Step::OpenDevice:
    return "open";
  case Step::CloseDevice:
    return "close";
  case Step::Idle:
    return "idle";
  }
  return "?";
}

std::string joined(const std::vector<std::string>& lines)
{
  std::string all;
  for (const std::string& line : lines)
    all += (all.empty() ? "" : "|") + line;
  return all;
}

// Runs |rows| through one playback of tune.wav, whose device starts open
// with a buffer of 500 frames at 1000 Hz (back after 1500 frames).
void run(const std::vector<Row>& rows)
{
  PlaybackRules rules("tune.wav");
  rules.opened(500, 1000);
  for (const Row& row : rows) {
    SCOPED_TRACE("at " + std::to_string(row.at) + " ms");
    DeviceFault fault;
    fault.reason = row.text;
    std::string answer;
    switch (row.event) {
    case Event::Nothing:
      break;
    case Event::Opened:
      rules.opened(row.frames, 1000);
      break;
    case Event::Wrote:
      rules.wrote(row.frames);
      break;
    case Event::WriteFailed:
      answer = rules.write_failed() ? "mend" : "lose";
      break;
    case Event::Lost:
      rules.device_lost(row.text, row.at);
      break;
    case Event::OpenFailed:
      rules.open_failed(fault, row.at);
      break;
    case Event::Refused:
      fault.kind = DeviceFault::Kind::Refused;
      rules.open_failed(fault, row.at);
      break;
    case Event::NoFormat:
      fault.kind = DeviceFault::Kind::NoFormat;
      rules.open_failed(fault, row.at);
      break;
    case Event::ReadFailed:
      rules.read_failed(row.text, row.at);
      break;
    case Event::NoSound:
      rules.no_sound(row.text, row.at);
      break;
    case Event::Changed:
      rules.changed(static_cast<unsigned>(row.frames), 48000);
      break;
    case Event::Closed:
      rules.closed(row.at);
      break;
    }
    if (answer.empty())
      answer = shown(rules.next(row.at));
    EXPECT_EQ(joined(rules.take_lines()), row.lines);
    EXPECT_EQ(answer, row.answer);
    EXPECT_EQ(rules.ok(), row.ok);
  }
}

// The device is lost, tried again 0.2 s after the loss and then once a
// second, and back once it has taken a buffer and a second more without
// failing; a device that opens and fails within that stays lost, untold.
TEST(PlaybackRules, DeviceLostTriedAgainAndBack)
{
  run({
      {0, Event::Wrote, "", 500, "", "write", true},
      {10, Event::WriteFailed, "", 0, "", "mend", true},
      {10, Event::Wrote, "", 100, "", "write", true},
      {20, Event::Lost, "Broken pipe", 0, "sound output lost (Broken pipe); retrying", "wait 200",
       false},
      {150, Event::Nothing, "", 0, "", "wait 70", false},
      {220, Event::Nothing, "", 0, "", "open", false},
      {220, Event::OpenFailed, "Connection refused", 0, "", "wait 1000", false},
      {1220, Event::Nothing, "", 0, "", "open", false},
      {1220, Event::Opened, "", 500, "", "write", false},
      {1230, Event::Wrote, "", 1000, "", "write", false},
      {1240, Event::WriteFailed, "", 0, "", "mend", false},
      {1240, Event::Wrote, "", 1000, "", "write", false},
      {1250, Event::Lost, "Broken pipe", 0, "", "wait 1000", false},
      {2250, Event::Nothing, "", 0, "", "open", false},
      {2250, Event::Opened, "", 500, "", "write", false},
      {2260, Event::Wrote, "", 1499, "", "write", false},
      {2270, Event::Wrote, "", 1, "sound output back", "write", true},
      {2280, Event::Wrote, "", 5000, "", "write", true},
      {3000, Event::Lost, "Broken pipe", 0, "sound output lost (Broken pipe); retrying", "wait 200",
       false},
  });
}

// Writes that fail and seem mended count as a loss after the fourth in a
// row; one frame written starts the count again.
TEST(PlaybackRules, FailuresInARowMakeALoss)
{
  run({
      {0, Event::WriteFailed, "", 0, "", "mend", true},
      {1, Event::WriteFailed, "", 0, "", "mend", true},
      {2, Event::WriteFailed, "", 0, "", "mend", true},
      {3, Event::WriteFailed, "", 0, "", "mend", true},
      {4, Event::Wrote, "", 1, "", "write", true},
      {5, Event::WriteFailed, "", 0, "", "mend", true},
      {6, Event::WriteFailed, "", 0, "", "mend", true},
      {7, Event::WriteFailed, "", 0, "", "mend", true},
      {8, Event::WriteFailed, "", 0, "", "mend", true},
      {9, Event::WriteFailed, "", 0, "", "lose", true},
      {9, Event::Lost, "Input/output error", 0, "sound output lost (Input/output error); retrying",
       "wait 200", false},
  });
}

// The file's trouble is told once and read again at the device's pace;
// its sound coming back is told, and the pace starts again from 0.2 s.
TEST(PlaybackRules, FileLostReadAgainAndBack)
{
  run({
      {0, Event::ReadFailed, "Input/output error", 0,
       "tune.wav: cannot read (Input/output error); retrying", "wait 200", false},
      {200, Event::Nothing, "", 0, "", "write", false},
      {200, Event::NoSound, "Format not recognised.", 0, "", "wait 1000", false},
      {700, Event::Nothing, "", 0, "", "wait 500", false},
      {1200, Event::Wrote, "", 10, "tune.wav: plays again", "write", true},
      {1300, Event::NoSound, "no sound in it", 0, "tune.wav: no sound in it; retrying", "wait 200",
       false},
  });
}

// A change of sound: the device plays the old one out, is closed and
// opened again for the new one at once.  A device that then opens but
// cannot be set up, for a reason other than refusing the sound, is a loss
// told like any other (and the stop reports it) until it is back: the
// row at 900 ms, once a retry every second with no line.
TEST(PlaybackRules, ChangeOfSoundOpensTheDeviceAgain)
{
  run({
      {0, Event::Changed, "", 1, "tune.wav: changed to 1 channels at 48000 Hz", "close", true},
      {900, Event::Closed, "", 0, "", "open", true},
      {900, Event::OpenFailed, "Connection refused", 0,
       "sound output lost (Connection refused); retrying", "wait 200", false},
      {1100, Event::Nothing, "", 0, "", "open", false},
      {1100, Event::Opened, "", 500, "", "write", false},
      {1200, Event::Wrote, "", 1500, "sound output back", "write", true},
  });
}

// A device that refuses the new sound ends the sound until the stop; one
// lost meanwhile is set up for the new sound when it opens again.  A
// device opened again for the sound it played is only still lost when it
// does not take it.
TEST(PlaybackRules, RefusedNewSoundEndsTheSound)
{
  run({
      {0, Event::Changed, "", 6, "tune.wav: changed to 6 channels at 48000 Hz", "close", true},
      {10, Event::Closed, "", 0, "", "open", true},
      {10, Event::Refused, "Invalid argument", 0,
       "the sound output (ALSA's default) refuses 6 channels at 48000 Hz of tune.wav: "
       "Invalid argument",
       "idle", false},
      {5000, Event::Nothing, "", 0, "", "idle", false},
  });
  run({
      {0, Event::Lost, "Broken pipe", 0, "sound output lost (Broken pipe); retrying", "wait 200",
       false},
      {200, Event::Refused, "Invalid argument", 0, "", "wait 1000", false},
      {300, Event::Changed, "", 2, "tune.wav: changed to 2 channels at 48000 Hz", "wait 900",
       false},
      {1200, Event::NoFormat, "", 0,
       "the sound output (ALSA's default) takes none of the sample formats of tune.wav", "idle",
       false},
  });
}

}  // namespace
