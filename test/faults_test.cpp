// Faults while the program plays: the file changes under it, the sound
// device or its server goes away, freezes or comes back, standard input
// never ends.  The program must not crash, spin or grow; it says when the
// sound is lost and when it is back; Return always ends it, with status 1
// when the sound was lost at the end.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "loop_check.h"
#include "loop_fixtures.h"
#include "program.h"
#include "read_faults.h"
#include "sanitizers.h"
#include "sound_server.h"
#include "support.h"

namespace {

// A process that waits uses next to no CPU; one that spins uses a whole
// core.  The bound is far from both.
const double kSpinSeconds = 0.5;

void sleep_seconds(double s)
{
  std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// CPU seconds |pid| uses over the next |seconds|.
double cpu_over(pid_t pid, double seconds)
{
  double before = cpu_seconds(pid);
  sleep_seconds(seconds);
  double after = cpu_seconds(pid);
  EXPECT_GE(before, 0);
  return after - before;
}

double cpu_over_a_second(pid_t pid)
{
  return cpu_over(pid, 1);
}

// Generous: only a program that never says it, or never ends, takes so
// long.
const double kDeadline = 20;

const std::string kLostStart = "wavorbit: sound output lost (";
const std::string kLostEnd = "); retrying\n";
const std::string kBack = "wavorbit: sound output back\n";

// Waits for the one line that tells the loss, with ALSA's reason in it.
void expect_lost_line(Child& c)
{
  std::string said = read_until_within(c.err, kLostEnd, kDeadline);
  EXPECT_EQ(said.compare(0, kLostStart.size(), kLostStart), 0) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  EXPECT_GE(said.size(), kLostStart.size() + kLostEnd.size() + 3) << said;
}

// While the sound is lost the program only tries to open the device
// again now and then: over three seconds a spin would use three seconds
// of CPU, and the growth seen in a client whose server was killed is
// hundreds of MB a second.  The bounds are far from both, and wide
// enough for the sanitizer builds.
void expect_idle_while_lost(pid_t pid)
{
  long rss_before = status_kb(pid, "VmRSS");
  EXPECT_LT(cpu_over(pid, 3), 0.3) << "CPU seconds over 3 s";
  long rss_after = status_kb(pid, "VmRSS");
  EXPECT_GT(rss_before, 0);
  EXPECT_LT(rss_after - rss_before, 16 * 1024) << "kB of growth over 3 s";
}

// Why the read-fault library cannot be preloaded into the program here,
// or nothing.  In emulation it is inherited by the shell that ALSA's file
// route starts for the sink, a program of the machine's own kind, whose
// loader then complains on the program's standard error.
std::string preload_fails()
{
  if (emulator().empty())
    return "";
  return "the program runs in emulation (" + emulator() +
         "): the read-fault library preloaded into it, built for the emulated machine, "
         "cannot load in the machine's own shell that it starts";
}

// The program playing a file that fails or changes under it: reads that
// fail at will (read_faults_preload.cpp), the file changed in place, and
// what is said, heard and returned.
struct FilePlay {
  TempDir dir;
  std::string file, other, shown;  // shown: the file's name as lines show it
  std::string control = dir.path("faults"), capture = dir.path("capture.raw");
  std::vector<char> reference;  // the file's frames, 16-bit stereo
  Child child;
  std::string said;    // standard error so far, in whole lines
  std::string unread;  // read from standard error, not yet looked at

  // Reads of the file fail as |fault| says from now on.  Written whole at
  // once: the program reads the control file at each read.
  void fail_reads(const ReadFault& fault)
  {
    write_file(control + ".new", (fault.error != 0 ? fault_text(fault) : "") + "\n" + file);
    ASSERT_EQ(rename((control + ".new").c_str(), control.c_str()), 0);
  }
  // The reads of the file that failed so far.
  size_t failed_reads() const
  {
    std::string log = read_file(control + ".log");
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }
  // Waits for |line| on standard error ("@" for "wavorbit: " and the
  // name, "%" for the name), which must be what the program says next.
  void told(const std::string& line)
  {
    while (unread.find('\n') == std::string::npos) {
      std::string more = read_until_within(child.err, "\n", kDeadline);
      if (more.empty())
        break;
      unread += more;
    }
    std::string got = unread.substr(0, unread.find('\n') + 1);
    unread.erase(0, got.size());
    said += got;
    EXPECT_EQ(got, expand(line)) << "said instead";
  }
  std::string expand(const std::string& text) const
  {
    std::string out;
    for (char ch : text)
      out += ch == '@' ? "wavorbit: " + shown : ch == '%' ? shown : std::string(1, ch);
    return out;
  }
  // Waits until |turns| more turns of the loop have been heard.
  void heard_more(double turns)
  {
    size_t now = read_file(capture).size();
    EXPECT_TRUE(
        wait_for_size(capture, now + static_cast<size_t>(turns * reference.size()), kDeadline))
        << "heard no more";
  }
  // Starts the program on the file, its reads failing as fail_reads() says.
  void start()
  {
    ScopedEnv env;
    // The sanitizer's runtime is not the first library loaded then.
    env.append("ASAN_OPTIONS", ":verify_asan_link_order=0");
    // LD_PRELOAD splits at blanks: a link in the test's folder, for a
    // build tree whose path has one.
    std::string preload = dir.path("libread_faults.so");
    if (symlink(READ_FAULTS_LIBRARY, preload.c_str()) != 0 && errno != EEXIST)
      FAIL() << "cannot link " << preload << ": " << strerror(errno);
    env.set("LD_PRELOAD", preload);
    env.set("WAVORBIT_READ_FAULTS", control);
    child = spawn({file}, Stdio{}, Stdio{});
  }
  // Changes the file while the program cannot look: whatever it reads
  // next, it reads the file as it is after the change (write_file()
  // writes in place, as an editor or a copy does: emptied, then written).
  void unseen(const std::function<void()>& change)
  {
    ASSERT_EQ(kill(child.pid, SIGSTOP), 0);
    // kill() returns before the program has stopped: a read of its thread
    // could still meet the file half written.  Every thread has stopped
    // once the stop is reported.
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, WUNTRACED), child.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    change();
    ASSERT_EQ(kill(child.pid, SIGCONT), 0);
  }
};

// The frames of |capture| that are not silence (all bytes zero).
std::string without_silence(const std::string& capture, size_t frame_bytes)
{
  std::string sound;
  const std::string silence(frame_bytes, '\0');
  for (size_t at = 0; at + frame_bytes <= capture.size(); at += frame_bytes) {
    if (capture.compare(at, frame_bytes, silence) != 0)
      sound.append(capture, at, frame_bytes);
  }
  return sound;
}

// What follows the file's loop in what was heard.
enum class After {
  Nothing,                 // the loop goes on, silence apart: no frame skipped or repeated
  TheLoopAgain,            // the loop from its first frame again, silence apart
  TheOther,                // the other file's loop, from its first frame
  TheOtherAtTheSameFrame,  // the other file's frames, from the frame the loop was at
};

struct FileFaultRow {
  const char* what;
  const char* name;                    // the file's name in the test's folder
  const char* shown;                   // as the program's lines show it
  ReadFault from_start;                // reads that fail from the start
  std::function<void(FilePlay&)> act;  // while the program plays; none: it does not start
  const char* told;                    // all the program says on standard error ("@" as for told())
  After after;
  const char* other_format;  // "8-bit": other.wav is 8 kHz 8-bit mono, else as the file
  int status;                // at Return
  bool lost;                 // the file gives no sound when Return is pressed
  bool stereo_only = false;  // the device takes two channels and no other count
};

// ALSA's default as the file route has it, but taking two channels only.
const char kStereoOnlyRoute[] = R"(pcm.!default {
  type multi
  slaves.a.channels 2
  slaves.a.pcm {
    type file
    slave.pcm { type null }
    file { @func getenv vars [ WAVORBIT_TEST_SINK ] default "/dev/null" }
    format "raw"
  }
  bindings.0 { slave a channel 0 }
  bindings.1 { slave a channel 1 }
}
)";

const int kFileFrames = 88211;  // 2 s of 16-bit stereo: read as it plays
const off_t kHeaderBytes = 44;

off_t byte_of_frame(int frame)
{
  return kHeaderBytes + static_cast<off_t>(frame) * 4;
}

// The file fails or changes while it plays.  Each fault is told in one
// line on standard error, and its end in another; the sound goes on from
// where it was as soon as the file reads again, never from its first
// frame but at its end, never with bytes of another format as samples;
// and a file still lost at Return ends the program with status 1.  While
// it is lost the program waits quietly.
TEST(FaultsWhilePlaying, TheFileFailsOrChangesUnderThePlayer)
{
  if (!preload_fails().empty())
    GTEST_SKIP() << preload_fails();
  const ReadFault kNoFault;
  const FileFaultRow rows[] = {
      {"truncated to nothing, then written again", "tune.wav", "tune.wav", kNoFault,
       [](FilePlay& p) {
         std::string bytes = read_file(p.file);
         ASSERT_EQ(truncate(p.file.c_str(), 0), 0);
         p.told("@: Format not recognised.; retrying\n");
         expect_idle_while_lost(p.child.pid);
         p.unseen([&] { write_file(p.file, bytes); });
         p.told("@: plays again\n");
         p.heard_more(2);
       },
       "@: Format not recognised.; retrying\n@: plays again\n", After::TheLoopAgain, "", 0, false},
      {"reads failing for a moment", "tune.wav", "tune.wav", kNoFault,
       [](FilePlay& p) {
         p.fail_reads(ReadFault{EIO, 0, false});
         p.told("@: cannot read (Input/output error); retrying\n");
         size_t failed = p.failed_reads();
         auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         while (p.failed_reads() < failed + 2 && std::chrono::steady_clock::now() < deadline)
           sleep_seconds(0.05);
         EXPECT_GE(p.failed_reads(), failed + 2) << "read again";
         p.fail_reads(ReadFault{});
         p.told("@: plays again\n");
         p.heard_more(2);
       },
       "@: cannot read (Input/output error); retrying\n@: plays again\n", After::Nothing, "", 0,
       false},
      {"reads failing from an offset until Return", "tune.wav", "tune.wav",
       ReadFault{EIO, byte_of_frame(kFileFrames * 3 / 4) + 1, false},
       [](FilePlay& p) {
         p.told("@: cannot read (Input/output error); retrying\n");
         expect_idle_while_lost(p.child.pid);
         EXPECT_LE(read_file(p.capture).size(), static_cast<size_t>(kFileFrames * 3 / 4 * 4))
             << "heard beyond the frames read";
       },
       "@: cannot read (Input/output error); retrying\n", After::Nothing, "", 1, true},
      {"a single EIO", "tune.wav", "tune.wav",
       ReadFault{EIO, byte_of_frame(kFileFrames * 3 / 4) + 1, true},
       [](FilePlay& p) {
         p.told("@: cannot read (Input/output error); retrying\n");
         p.told("@: plays again\n");
         p.heard_more(2);
       },
       "@: cannot read (Input/output error); retrying\n@: plays again\n", After::Nothing, "", 0,
       false},
      {"EIO at the start", "tune.wav", "tune.wav", ReadFault{EIO, 0, false}, nullptr,
       "@: cannot read (Input/output error)\n", After::Nothing, "", 1, false},
      {"rewritten in place in another format", "tune.wav", "tune.wav", kNoFault,
       [](FilePlay& p) {
         p.heard_more(0.5);
         p.unseen([&] { write_file(p.file, read_file(p.other)); });
         p.told("@: changed to 1 channels at 8000 Hz\n");
         p.heard_more(1);
       },
       "@: changed to 1 channels at 8000 Hz\n", After::TheOther, "8-bit", 0, false},
      {"rewritten in place as a sound the device does not take", "tune.wav", "tune.wav", kNoFault,
       [](FilePlay& p) {
         p.heard_more(0.5);
         p.unseen([&] { write_file(p.file, read_file(p.other)); });
         p.told("@: changed to 1 channels at 8000 Hz\n");
         p.told(
             "wavorbit: the sound output (ALSA's default) refuses 1 channels at 8000 Hz of "
             "%: Invalid argument\n");
         expect_idle_while_lost(p.child.pid);
       },
       "@: changed to 1 channels at 8000 Hz\n"
       "wavorbit: the sound output (ALSA's default) refuses 1 channels at 8000 Hz of "
       "%: Invalid argument\n",
       After::Nothing, "8-bit", 1, true, true},
      {"deleted", "tune.wav", "tune.wav", kNoFault,
       [](FilePlay& p) {
         ASSERT_EQ(unlink(p.file.c_str()), 0);
         p.heard_more(2);
       },
       "", After::Nothing, "", 0, false},
      {"replaced by rename", "tune.wav", "tune.wav", kNoFault,
       [](FilePlay& p) {
         ASSERT_EQ(rename(p.other.c_str(), p.file.c_str()), 0);
         p.heard_more(2);
       },
       "", After::Nothing, "8-bit", 0, false},
      {"truncated shorter", "tune.wav", "tune.wav", kNoFault,
       [](FilePlay& p) {
         ASSERT_EQ(truncate(p.file.c_str(), byte_of_frame(kFileFrames / 3)), 0);
         write_file(p.other, read_file(p.file));  // what is left, to compare with
         p.heard_more(2);
       },
       "", After::TheOther, "", 0, false},
      {"overwritten in the same format", "tune.wav", "tune.wav", kNoFault,
       [](FilePlay& p) {
         p.heard_more(0.5);
         p.unseen([&] { write_file(p.file, read_file(p.other)); });
         p.heard_more(2);
       },
       "", After::TheOtherAtTheSameFrame, "", 0, false},
      {"a name with a newline and an escape, a single EIO", "tu\nne\x1b.wav", "tu\\nne\\x1b.wav",
       ReadFault{EIO, byte_of_frame(kFileFrames / 2) + 1, true},
       [](FilePlay& p) {
         p.told("@: cannot read (Input/output error); retrying\n");
         p.told("@: plays again\n");
         p.heard_more(1);
       },
       "@: cannot read (Input/output error); retrying\n@: plays again\n", After::Nothing, "", 0,
       false},
  };
  for (const FileFaultRow& row : rows) {
    SCOPED_TRACE(row.what);
    FilePlay p;
    p.file = p.dir.path(row.name);
    p.other = p.dir.path("other.wav");
    p.shown = p.dir.path(row.shown);
    write_fixture(p.file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, kFileFrames);
    if (std::string(row.other_format) == "8-bit") {
      write_fixture(p.other, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 16007);
    } else {
      write_fixture(p.other, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, kFileFrames);
      // Other samples, the same header: the fixture's noise, reversed.
      std::string bytes = read_file(p.other);
      write_file(p.other, bytes.substr(0, kHeaderBytes) +
                              std::string(bytes.rbegin(), bytes.rend() - kHeaderBytes));
    }
    p.reference = decode_all(p.file, SampleType::Int16);
    route_sound_to(p.dir, capture_to(p.capture, SIZE_MAX, 8 * 44100 * 4));
    if (row.stereo_only) {
      write_file(p.dir.path("stereo.conf"), kStereoOnlyRoute);
      setenv("ALSA_CONFIG_PATH", p.dir.path("stereo.conf").c_str(), 1);
    }
    p.fail_reads(row.from_start);

    p.start();

    if (!row.act) {
      EXPECT_EQ(wait_status(p.child.pid), row.status);
      EXPECT_EQ(drain(p.child.out), kPlayErrorOutput);
      EXPECT_EQ(drain(p.child.err), p.expand(row.told));
      close(p.child.in);
      EXPECT_EQ(read_file(p.capture), "") << "heard";
      continue;
    }
    ASSERT_EQ(read_until_within(p.child.out, kPrompt, kDeadline), kPrompt);
    EXPECT_TRUE(wait_for_size(p.capture, p.reference.size() / 4, kDeadline)) << "heard nothing";
    row.act(p);
    if (!row.lost) {
      EXPECT_LT(cpu_over_a_second(p.child.pid), kSpinSeconds) << "CPU seconds";
    }
    std::string told = p.expand(row.told);
    p.said += p.unread;
    ASSERT_EQ(told.compare(0, p.said.size(), p.said), 0) << p.said;
    press_return(p.child, row.status, told.substr(p.said.size()));
    ASSERT_TRUE(sink_finished(p.capture));

    // What was heard: the file's loop, then what followed it.
    std::string heard = read_file(p.capture);
    if (row.after == After::Nothing || row.after == After::TheLoopAgain)
      heard = without_silence(heard, 4);
    size_t turn = p.reference.size() / 4;
    size_t loop_frames = first_frame_off_loop(heard, p.reference, 4);
    EXPECT_GE(loop_frames, turn / 4) << "the loop first";
    std::string rest = heard.substr(loop_frames * 4);
    if (row.after == After::Nothing) {
      EXPECT_EQ(rest.size() / 4, 0u) << "frames off the loop at frame " << loop_frames;
      continue;
    }
    std::vector<char> next = p.reference;
    size_t frame_bytes = 4;
    if (row.after != After::TheLoopAgain) {
      frame_bytes = std::string(row.other_format) == "8-bit" ? 2 : 4;
      next = decode_all(p.other, SampleType::Int16);
    }
    if (row.after == After::TheOtherAtTheSameFrame) {
      size_t at = loop_frames % (next.size() / frame_bytes) * frame_bytes;
      std::rotate(next.begin(), next.begin() + static_cast<long>(at), next.end());
    }
    EXPECT_GE(rest.size(), next.size()) << "a turn of what follows";
    EXPECT_TRUE(is_loop_of(rest, next, frame_bytes)) << "after frame " << loop_frames;
  }
}

// A file with loop points: a read that fails inside the loop is told, and
// the loop goes on from the frame it stopped at; the file rewritten
// without points (the same frames) is told, and plays on from where it
// was to its end, then loops whole.
TEST(FaultsWhilePlaying, AFileWithLoopPointsKeepsItsPlaceThroughFaults)
{
  if (!preload_fails().empty())
    GTEST_SKIP() << preload_fails();
  const int kStart = 22050, kEnd = 66150;
  FilePlay p;
  p.file = p.dir.path("tune.wav");
  p.shown = p.file;
  const std::string plain = p.dir.path("plain.wav");
  SF_INSTRUMENT loop = instrument_loop(SF_LOOP_FORWARD, kStart, kEnd);
  write_fixture(p.file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, kFileFrames, 0.9, &loop);
  write_fixture(plain, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, kFileFrames);
  p.reference = decode_all(p.file, SampleType::Int16);
  ASSERT_TRUE(p.reference == decode_all(plain, SampleType::Int16));
  route_sound_to(p.dir, capture_to(p.capture, SIZE_MAX, 8 * 44100 * 4));
  p.fail_reads(ReadFault{});
  p.start();
  ASSERT_EQ(read_until_within(p.child.out, kPrompt, kDeadline), kPrompt);
  p.told(
      "@: loops frames 22050 to 66149 (its smpl chunk's loop 1), after frames 0 to 22049 "
      "once\n");
  p.heard_more(1.5);
  // Frame 50000 on cannot be read for a while.
  const off_t data = static_cast<off_t>(read_file(p.file).size()) - kFileFrames * 4;
  p.fail_reads(ReadFault{EIO, data + 50000 * 4, false});
  p.told("@: cannot read (Input/output error); retrying\n");
  size_t failed = p.failed_reads();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (p.failed_reads() < failed + 2 && std::chrono::steady_clock::now() < deadline)
    sleep_seconds(0.05);
  p.fail_reads(ReadFault{});
  p.told("@: plays again\n");
  p.heard_more(1);
  const size_t resumed = without_silence(read_file(p.capture), 4).size() / 4;
  p.unseen([&] { write_file(p.file, read_file(plain)); });
  p.told("@: carries no loop points now: the whole file loops\n");
  p.heard_more(2);
  p.said += p.unread;
  press_return(p.child, 0, "");
  ASSERT_TRUE(sink_finished(p.capture));

  // The intro, the loop turn after turn, then the whole file from where
  // the loop was: the two part at the loop's end, where the whole file
  // goes on past it (or, when the file was found rewritten just there,
  // from its first frame).
  std::string heard = without_silence(read_file(p.capture), 4);
  const size_t count = heard.size() / 4;
  std::vector<char> want = looped(p.reference, 4, kStart, kEnd, count);
  size_t k = 0;
  while (k < count && memcmp(&heard[k * 4], &want[k * 4], 4) == 0)
    ++k;
  EXPECT_GE(k, resumed) << "the loop, through its read error";
  EXPECT_EQ((k - kStart) % (kEnd - kStart), 0u) << "parted at frame " << k;
  const size_t at = heard.compare(k * 4, 4, &p.reference[0], 4) == 0 ? 0 : kEnd;
  std::vector<char> next = p.reference;
  std::rotate(next.begin(), next.begin() + static_cast<long>(at * 4), next.end());
  std::string rest = heard.substr(k * 4);
  EXPECT_GE(rest.size(), next.size()) << "a turn of the whole file";
  EXPECT_TRUE(is_loop_of(rest, next, 4)) << "after frame " << k << ", loop frame " << at;
}

// The file plugin's reader exits, and every device opened after it fails
// at once (its command takes nothing): the sound is lost for good.
TEST(FaultsWhilePlaying, TheDeviceGoesAwayForGood)
{
  TempDir dir;
  std::string file = dir.path("tune.wav");
  write_fixture(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 2205);
  std::string capture = dir.path("capture.raw");
  route_sound_to(dir, "|if mkdir '" + dir.path("opened") +
                          "' 2>/dev/null; then head -c 100000 > '" + capture + "'; fi");

  Child c = spawn({file}, Stdio{}, Stdio{});
  EXPECT_EQ(read_until(c.out, kPrompt), kPrompt);
  expect_lost_line(c);
  EXPECT_EQ(read_file(capture).size(), 100000u);
  expect_idle_while_lost(c.pid);
  press_return(c, 1);
}

// The program playing a noise loop through a private sound server.
struct ServerPlay {
  // A loop of |frames| frames of noise through a private server of
  // |route|: stereo at the sink's rate, or of |channels| at |rate|, which
  // the server's client converts.
  explicit ServerPlay(const char* route, int frames = 22050, int rate = 44100, int channels = 2)
      : server(route, dir.path("s"))
  {
    file = dir.path("tune.wav");
    write_fixture(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, rate, frames);
    reference = decode_all(file, SampleType::Int16);
    if (!server.ready())
      return;
    server.export_env();
    child = spawn({file}, Stdio{}, Stdio{});
    // A client whose server is killed may allocate without end.
    cap = std::make_unique<MemoryCap>(child.pid, 512);
    prompt = read_until_within(child.out, kPrompt, kDeadline);
    // The program is well into its loop before the fault.
    sleep_seconds(0.5);
  }
  ~ServerPlay()
  {
    if (cap) {
      EXPECT_FALSE(cap->tripped()) << "grew beyond 512 MB";
    }
  }

  // Whether the server runs and the program plays through it.
  testing::AssertionResult playing()
  {
    if (!server.ready())
      return testing::AssertionFailure() << server.error();
    if (prompt != kPrompt)
      return testing::AssertionFailure() << "no prompt: " << drain(child.err);
    return testing::AssertionSuccess();
  }

  // Sends |command|, which answers with the path of a new recording.
  std::string recording_from(const std::string& command)
  {
    std::string answer = server.command(command);
    EXPECT_EQ(answer.compare(0, 3, "ok "), 0) << command << ": " << answer;
    return answer.compare(0, 3, "ok ") == 0 ? answer.substr(3) : dir.path("none");
  }

  TempDir dir;
  SoundServer server;
  std::string file;
  std::vector<char> reference;
  Child child;
  std::unique_ptr<MemoryCap> cap;
  std::string prompt;
};

const size_t kSecondBytes = 44100 * 4;

// What a recording of the loop after a fault must show: the loop, from
// wherever the sound came back, for a second at least, with a seam exact
// in one stretch; the only breaks the blocks the server dropped and the
// times the program said the sound was back.
LoopThroughServer after_fault(SoundServer& server, size_t comebacks)
{
  LoopThroughServer want = server.dropouts();
  want.from_first_frame = false;
  want.whole_turns = 1;
  want.min_frames = 44100;
  want.comebacks = comebacks;
  return want;
}

size_t times_back(const std::string& err)
{
  size_t n = 0;
  for (size_t at = err.find(kBack); at != std::string::npos; at = err.find(kBack, at + 1))
    ++n;
  return n;
}

// Each fault on each sound server: PulseAudio and PipeWire.
class ServerFaults : public testing::TestWithParam<const char*> {
 protected:
  ServerPlay play{GetParam()};
};

// The server is killed, then started again: the sound comes back and the
// loop goes on, frame for frame, from where it was.
TEST_P(ServerFaults, TheSoundServerIsKilledAndStartedAgain)
{
  ASSERT_TRUE(play.playing());
  ASSERT_EQ(play.server.command("kill"), "ok");
  expect_lost_line(play.child);
  std::string recording = play.recording_from("start");
  EXPECT_EQ(read_until_within(play.child.err, kBack, kDeadline), kBack);
  EXPECT_TRUE(wait_for_size(recording, 3 * kSecondBytes, kDeadline));
  press_return(play.child);
  // The new server's recording starts where the sound came back.
  EXPECT_TRUE(plays_loop(read_file(recording), play.reference, 4, after_fault(play.server, 0)));
}

// Why the program's resident memory cannot show how it holds up through
// reconnections, or nothing.
std::string resident_memory_says_nothing()
{
  if (sanitized_by("address") || sanitized_by("thread"))
    return "the sanitizer's allocator stands in for glibc's malloc, whose keeping of freed "
           "memory is what this measures";
  if (!emulator().empty())
    return "the program runs in emulation (" + emulator() +
           "): the resident memory is the emulator's, its translation cache among it";
  return "";
}

// Faults while the server's client converts the sound: mono at half the
// sink's rate, as the bundled sample; the client's buffers are then the
// largest.
class ConvertedServerFaults : public testing::TestWithParam<const char*> {
 protected:
  ServerPlay play{GetParam(), 22050, 22050, 1};
};

// The server is killed and started again time after time: each time the
// sound is lost and comes back, and the memory a device's client took is
// given back with it.  Without that, the heap keeps 4.5 MB after the
// first return through PipeWire 0.3, and through 1.4 it holds 200 kB
// more after the first and about 3 kB more with every return after it
// (190 kB after six).  What is left is within 128 kB of the program's own
// pages (-28 to +72 kB measured).  Resident and peak memory count
// besides the code a first reconnection runs for the first time (its
// error paths): up to 128 kB of libc's pages, shared with every other
// process.
TEST_P(ConvertedServerFaults, MemoryComesBackWithTheSound)
{
  const int kRestarts = 6;
  const long kOwnKb = 128;
  const long kSlackKb = 200;
  const long kCodeKb = 256;
  if (!resident_memory_says_nothing().empty())
    GTEST_SKIP() << resident_memory_says_nothing();
  ASSERT_TRUE(play.playing());
  ASSERT_TRUE(wait_for_sound(play.server.capture(), kSecondBytes, kDeadline));
  const pid_t pid = play.child.pid;
  const long anon = status_kb(pid, "RssAnon"), rss = status_kb(pid, "VmRSS");
  const long peak = peak_resident_kb(pid);
  ASSERT_GT(rss, 0);
  std::string recording;
  for (int i = 0; i < kRestarts; ++i) {
    SCOPED_TRACE(testing::Message() << "restart " << i + 1);
    ASSERT_EQ(play.server.command("kill"), "ok");
    expect_lost_line(play.child);
    recording = play.recording_from("start");
    ASSERT_EQ(read_until_within(play.child.err, kBack, kDeadline), kBack);
    ASSERT_TRUE(
        wait_for_sound(recording, i + 1 < kRestarts ? kSecondBytes / 4 : kSecondBytes, kDeadline));
  }
  const long anon_after = status_kb(pid, "RssAnon"), rss_after = status_kb(pid, "VmRSS");
  const long peak_after = peak_resident_kb(pid);
  EXPECT_LE(anon_after - anon, kOwnKb)
      << "kB more of the program's own than after the first second";
  EXPECT_LE(rss_after - rss, kSlackKb + kCodeKb) << "kB more resident than after the first second";
  EXPECT_LE(peak_after - peak, kSlackKb + kCodeKb)
      << "kB more at the peak than after the first second";
  std::cout << "[ resident ] after the first second: " << anon << " kB of its own, " << rss
            << " kB resident, peak " << peak << " kB; after " << kRestarts
            << " returns: " << anon_after << ", " << rss_after << ", peak " << peak_after << "\n";
  press_return(play.child);
}

// The server stops answering (SIGSTOP): Return still ends the program.
TEST_P(ServerFaults, TheSoundServerFreezesThenReturn)
{
  ASSERT_TRUE(play.playing());
  ASSERT_EQ(play.server.command("freeze"), "ok");
  sleep_seconds(0.5);
  ASSERT_EQ(write(play.child.in, "\n", 1), 1);
  EXPECT_EQ(exit_status_within(play.child.pid, kDeadline), 0) << "did not end";
  EXPECT_EQ(play.server.command("thaw"), "ok");
  EXPECT_EQ(drain(play.child.err), "");
  EXPECT_EQ(drain(play.child.out), "");
  close(play.child.in);
}

// The server is killed just after Return, while the program fades the
// sound out (through PipeWire) or has dropped it (PulseAudio): the
// program ends as a stop ends, whatever the device does meanwhile.
TEST_P(ServerFaults, TheSoundServerIsKilledAtReturn)
{
  ASSERT_TRUE(play.playing());
  ASSERT_EQ(write(play.child.in, "\n", 1), 1);
  sleep_seconds(0.02);
  ASSERT_EQ(play.server.command("kill"), "ok");
  EXPECT_EQ(exit_status_within(play.child.pid, kDeadline), 0) << "did not end as a stop ends";
  EXPECT_EQ(drain(play.child.err), "");
  EXPECT_EQ(drain(play.child.out), "");
  close(play.child.in);
}

// The sink that plays is removed while another is the default: the sound
// goes on there.
TEST_P(ServerFaults, TheSinkIsRemoved)
{
  ASSERT_TRUE(play.playing());
  ASSERT_EQ(play.server.command("add-sink other"), "ok");
  std::string recording = play.recording_from("record other");
  ASSERT_EQ(play.server.command("default other"), "ok");
  ASSERT_EQ(play.server.command("remove-sink cap"), "ok");
  EXPECT_TRUE(wait_for_size(recording, 3 * kSecondBytes, kDeadline));
  ASSERT_EQ(write(play.child.in, "\n", 1), 1);
  EXPECT_EQ(wait_status(play.child.pid), 0);
  // A loss and return along the way are no fault; each return may go on
  // from another frame of the loop.
  size_t comebacks = times_back(drain(play.child.err));
  EXPECT_EQ(drain(play.child.out), "");
  close(play.child.in);
  EXPECT_TRUE(
      plays_loop(read_file(recording), play.reference, 4, after_fault(play.server, comebacks)));
}

// The server is killed and stays away: the program waits quietly, and
// Return ends it with status 1.
TEST_P(ServerFaults, TheSoundServerIsGoneUntilReturn)
{
  ASSERT_TRUE(play.playing());
  ASSERT_EQ(play.server.command("kill"), "ok");
  expect_lost_line(play.child);
  expect_idle_while_lost(play.child.pid);
  press_return(play.child, 1);
}

INSTANTIATE_TEST_SUITE_P(FaultsWhilePlaying, ServerFaults, testing::Values("pulse", "pipewire"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(FaultsWhilePlaying, ConvertedServerFaults,
                         testing::Values("pulse", "pipewire"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Where in |loop| the |count| frames of |frame_bytes| at |at| stand: the
// index of the first of them, or SIZE_MAX when they are not there.
size_t place_in_loop(const std::vector<char>& loop, const char* at, size_t count,
                     size_t frame_bytes)
{
  size_t bytes = count * frame_bytes;
  for (auto i = loop.begin(); (i = std::search(i, loop.end(), at, at + bytes)) != loop.end(); ++i) {
    size_t offset = static_cast<size_t>(i - loop.begin());
    if (offset % frame_bytes == 0)
      return offset / frame_bytes;
  }
  return SIZE_MAX;
}

// Whether frame |i| of |capture| is silence (all bytes zero).
bool silent_frame(const std::string& capture, size_t i, size_t frame_bytes)
{
  return capture.find_first_not_of('\0', i * frame_bytes) >= (i + 1) * frame_bytes;
}

// A loop long enough to tell where it went on after a loss.
class ServerLoss : public testing::TestWithParam<const char*> {
 protected:
  ServerPlay play{GetParam(), 8 * 44100};
};

// The server is killed and started again a second into an 8 s loop: the
// loop goes on from the first frame not yet handed to the lost device.
// What that device held and had not played (its buffer, a second, at
// most) is skipped, and the loop never starts again from its first frame
// because of the loss.
TEST_P(ServerLoss, TheLoopGoesOnFromWhereTheLostDeviceWas)
{
  const size_t kFrame = 4, kRun = 16, kFrames = play.reference.size() / kFrame;
  ASSERT_TRUE(play.playing());
  sleep_seconds(0.5);
  ASSERT_EQ(play.server.command("kill"), "ok");
  std::string before = read_file(play.server.capture());
  expect_lost_line(play.child);
  std::string recording = play.recording_from("start");
  EXPECT_EQ(read_until_within(play.child.err, kBack, kDeadline), kBack);
  EXPECT_TRUE(wait_for_size(recording, kSecondBytes, kDeadline));
  press_return(play.child);
  std::string after = read_file(recording);

  // The last frames heard before the loss, and the first after it.
  size_t last = before.size() / kFrame;
  while (last > 0 && silent_frame(before, last - 1, kFrame))
    --last;
  ASSERT_GE(last, kRun) << "nothing heard before the loss";
  size_t first = 0;
  while (first < after.size() / kFrame && silent_frame(after, first, kFrame))
    ++first;
  ASSERT_LE((first + kRun) * kFrame, after.size()) << "nothing heard after the loss";
  size_t heard = place_in_loop(play.reference, &before[(last - kRun) * kFrame], kRun, kFrame);
  size_t again = place_in_loop(play.reference, &after[first * kFrame], kRun, kFrame);
  ASSERT_NE(heard, SIZE_MAX) << "the sound before the loss is no part of the loop";
  ASSERT_NE(again, SIZE_MAX) << "the sound after the loss is no part of the loop";
  ASSERT_LT(heard + kRun, kFrames) << "the loop turned before the loss: too late to tell";
  size_t skipped = (again + kFrames - (heard + kRun)) % kFrames;
  // A second of the device's buffer, and what the recorder had not yet
  // written down when it was killed with the server.
  EXPECT_LE(skipped, 2 * 44100u) << "went on at frame " << again << ", after frame "
                                 << heard + kRun - 1 << " was heard";
  std::cout << "[ skipped  ] " << skipped << " frames (" << skipped / 44100.0
            << " s) after the loss, from frame " << heard + kRun << " to " << again << "\n";
}

INSTANTIATE_TEST_SUITE_P(FaultsWhilePlaying, ServerLoss, testing::Values("pulse", "pipewire"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Input that never ends and never holds a line end: read and forgotten,
// for as long as it comes.
TEST(FaultsWhilePlaying, EndlessZerosOnStandardInput)
{
  TempDir dir;
  std::string file = dir.path("tune.wav");
  write_fixture(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 2205);
  route_sound_to(dir, capture_to(dir.path("capture.raw"), 0, 8 * 44100 * 4));

  Child c = spawn({file}, from_path("/dev/zero", O_RDONLY), Stdio{});
  EXPECT_EQ(read_until(c.out, kPrompt), kPrompt);
  sleep_seconds(0.5);
  long early = status_kb(c.pid, "VmRSS");
  sleep_seconds(3);
  long late = status_kb(c.pid, "VmHWM");
  EXPECT_GT(early, 0);
  // Under AddressSanitizer its allocator's own caches grow for a while
  // (1.1 MB seen); what was read, kept, would be hundreds of MB.
  EXPECT_LT(late - early, kSanitized ? 8192 : 1024) << "kB of growth while reading zeros";
  EXPECT_EQ(waitpid(c.pid, nullptr, WNOHANG), 0) << "ended on zeros";
  ASSERT_EQ(kill(c.pid, SIGKILL), 0);
  int status;
  EXPECT_EQ(waitpid(c.pid, &status, 0), c.pid);
  EXPECT_EQ(drain(c.err), "");
  drain(c.out);
}

}  // namespace
