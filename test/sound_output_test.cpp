// The sound output in situations a user meets: a sound server that does
// not answer, a process short of descriptors or memory, a server with no
// sink, a device that opens and fails again and again.  The program must
// say what happened, in one line that names the real cause, give up on a
// start that does not answer, and never say the sound is back while
// nothing is heard.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program.h"
#include "sanitizers.h"
#include "sound_server.h"
#include "support.h"

namespace {

// Only a program that hangs takes so long: a start that does not answer
// gives up by itself well before.
const double kHangDeadline = 20;

const std::string kCannotOpen = "wavorbit: cannot open the sound output (ALSA's default): ";

// The builds a situation can be set up in.
enum Builds {
  kAllBuilds,
  // The undefined-behaviour sanitizer (built with the address one) checks
  // an object's type through a pipe it opens, and takes a failure to open
  // one for a wrong type: a process out of descriptors cannot have it.
  kNotUbsan,
  // A sanitized program needs terabytes of address space.
  kPlainOnly,
};

struct Situation {
  const char* name;
  const char* route;                // the sound server: "pulse" or "pipewire"
  const char* command;              // sent to it before the start, or null
  std::vector<std::string> limits;  // prlimit's options for the program
  std::string err;                  // all the program writes on standard error
  int status;
  // Playing situations: the program prints its prompt and plays this
  // long before Return; failed starts end by themselves.
  double plays_for = 0;
  Builds builds = kAllBuilds;
  // The server versions the row is for: those that begin with this, or
  // any when empty.
  std::string versions = "";
};

std::ostream& operator<<(std::ostream& os, const Situation& s)
{
  return os << s.name;
}

const Situation kSituations[] = {
    {"PulseAudioFrozen",
     "pulse",
     "freeze",
     {},
     "wavorbit: the sound output (ALSA's default) does not answer\n",
     1},
    // PipeWire 0.3's plugin opens the device without an answer, and plays
    // once the server is back; 1.x's waits for one.
    {"PipeWireFrozen", "pipewire", "freeze", {}, "", 0, 2, kAllBuilds, "0.3."},
    {"PipeWire1Frozen",
     "pipewire",
     "freeze",
     {},
     "wavorbit: the sound output (ALSA's default) does not answer\n",
     1,
     0,
     kAllBuilds,
     "1."},
    // The device opens, takes sound and fails, again and again, its client
    // short of descriptors: one line over ten seconds, and the loss is
    // the status at Return.
    // PipeWire 1.x's client takes all it needs at the open (see
    // PipeWireWith6Descriptors).
    {"PipeWireWith23Descriptors",
     "pipewire",
     nullptr,
     {"--nofile=23"},
     "wavorbit: sound output lost (too many open files); retrying\n",
     1,
     10,
     kAllBuilds,
     "0.3."},
    // Short of descriptors before the device (4), or in its plugin, which
    // fails with ENOENT, EIO, ECONNREFUSED or EMFILE and tells of it.
    {"PulseAudioWith4Descriptors",
     "pulse",
     nullptr,
     {"--nofile=4"},
     kCannotOpen + "too many open files\n",
     1,
     0,
     kNotUbsan},
    {"PulseAudioWith8Descriptors",
     "pulse",
     nullptr,
     {"--nofile=8"},
     kCannotOpen + "too many open files\n",
     1,
     0,
     kNotUbsan},
    {"PipeWireWith6Descriptors",
     "pipewire",
     nullptr,
     {"--nofile=6"},
     kCannotOpen + "too many open files\n",
     1,
     0,
     kNotUbsan},
    // libpulse waits for ever for a thread it could not start, or fails
    // to map its pools, and tells of every mapping on standard error.
    {"PulseAudioIn96MB",
     "pulse",
     nullptr,
     {"--as=100663296"},
     kCannotOpen + "out of memory\n",
     1,
     0,
     kPlainOnly},
    {"PulseAudioIn256MB",
     "pulse",
     nullptr,
     {"--as=268435456"},
     kCannotOpen + "out of memory\n",
     1,
     0,
     kPlainOnly},
    {"PulseAudioWithoutASink",
     "pulse",
     "remove-sink cap",
     {},
     kCannotOpen + "Input/output error\n",
     1},
};

class SoundOutput : public testing::TestWithParam<Situation> {};

TEST_P(SoundOutput, SaysWhatHappened)
{
  const Situation& s = GetParam();
  if (kSanitized && s.builds == kPlainOnly)
    GTEST_SKIP() << "a sanitized program needs terabytes of address space";
  if (sanitized_by("undefined") && s.builds == kNotUbsan)
    GTEST_SKIP() << "the undefined-behaviour sanitizer needs descriptors of its own";
  bool caps_address_space = std::any_of(s.limits.begin(), s.limits.end(), [](const auto& limit) {
    return limit.rfind("--as=", 0) == 0;
  });
  if (caps_address_space && !emulator().empty())
    GTEST_SKIP() << "the program runs in emulation (" << emulator()
                 << "): a cap on its address space binds the emulator, whose translation "
                    "cache and heap take more than the program's own";
  TempDir dir;
  SoundServer server(s.route, dir.path("server"));
  ASSERT_TRUE(server.ready()) << server.error();
  if (!s.versions.empty()) {
    std::string version = server.command("version");
    ASSERT_EQ(version.rfind("ok ", 0), 0u) << version;
    version.erase(0, 3);
    if (version.rfind(s.versions, 0) != 0)
      GTEST_SKIP() << "for " << s.route << " " << s.versions << "x; this one is " << version;
  }
  server.export_env();
  std::string file = dir.path("tune.wav");
  write_fixture(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 22050);
  if (s.command != nullptr) {
    ASSERT_EQ(server.command(s.command), "ok");
  }

  std::vector<std::string> args = s.limits;
  args.push_back("--");
  args.push_back(WAVORBIT_BINARY);
  args.push_back(file);
  Child c = spawn_program("prlimit", args, Stdio{}, Stdio{});
  // A client whose server is frozen may allocate without end; the limits
  // of the others are theirs.
  std::unique_ptr<MemoryCap> cap;
  if (s.limits.empty())
    cap = std::make_unique<MemoryCap>(c.pid, 512);

  if (s.plays_for > 0) {
    EXPECT_EQ(read_until_within(c.out, kPrompt, kHangDeadline), kPrompt);
    std::this_thread::sleep_for(std::chrono::duration<double>(s.plays_for));
    press_return(c, s.status, s.err);
  } else {
    int status = exit_status_within(c.pid, kHangDeadline);
    EXPECT_EQ(status, s.status) << "(-1: still running after " << kHangDeadline << " s)";
    EXPECT_EQ(drain(c.out), kPlayErrorOutput);
    EXPECT_EQ(drain(c.err), s.err);
    close(c.in);
  }
  if (s.command != nullptr && std::string(s.command) == "freeze") {
    EXPECT_EQ(server.command("thaw"), "ok");
  }
  if (cap) {
    EXPECT_FALSE(cap->tripped()) << "grew beyond 512 MB";
  }
}

INSTANTIATE_TEST_SUITE_P(Situations, SoundOutput, testing::ValuesIn(kSituations),
                         [](const testing::TestParamInfo<Situation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
