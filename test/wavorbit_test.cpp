// The program as a user runs it: exact texts, exit statuses, standard
// error, and the sound it plays, for every kind of standard input and
// output.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "loop_check.h"
#include "program.h"
#include "support.h"

extern char** environ;

namespace {

class Wavorbit : public testing::Test {
 protected:
  void SetUp() override
  {
    write_fixture(dir_.path("tune.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 2205);
    route_sound_to(dir_, capture_to(dir_.path("capture.raw"), SIZE_MAX, 8 * 44100 * 4));
  }
  std::string tune() const { return dir_.path("tune.wav"); }
  std::string captured() const { return read_file(dir_.path("capture.raw")); }

  TempDir dir_;
};

TEST_F(Wavorbit, AnswersItsArgumentsWithExactTextsAndStatuses)
{
  const std::string kNoSuchFile = ": No such file or directory\n";
  const std::string kLongName = std::string(5000, 'x') + ".wav";
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err;
  } cases[] = {
      {{}, kNoFileOutput, 1, ""},
      {{"-h"}, kHelpOutput, 0, ""},
      {{"/h"}, kHelpOutput, 0, ""},
      {{"-H"}, kHelpOutput, 0, ""},
      {{"/H"}, kHelpOutput, 0, ""},
      {{"-?"}, kHelpOutput, 0, ""},
      {{"/?"}, kHelpOutput, 0, ""},
      {{"-help.wav"}, kHelpOutput, 0, ""},
      // A slash starts a path here: only the bare /h, /H and /? are help.
      {{"/home.wav", "x"}, kPlayErrorOutput, 1, "wavorbit: /home.wav" + kNoSuchFile},
      {{"/hdd/loops/rain"}, kPlayErrorOutput, 1, "wavorbit: /hdd/loops/rain.wav" + kNoSuchFile},
      {{"/?x"}, kPlayErrorOutput, 1, "wavorbit: /?x.wav" + kNoSuchFile},
      {{"--help"}, kPlayErrorOutput, 1, "wavorbit: --help.wav" + kNoSuchFile},
      {{"h"}, kPlayErrorOutput, 1, "wavorbit: h.wav" + kNoSuchFile},
      {{""}, kPlayErrorOutput, 1, "wavorbit: .wav" + kNoSuchFile},
      {{" -h"}, kPlayErrorOutput, 1, "wavorbit:  -h.wav" + kNoSuchFile},
      {{"missing"}, kPlayErrorOutput, 1, "wavorbit: missing.wav" + kNoSuchFile},
      {{"missing.wav", "-h"}, kPlayErrorOutput, 1, "wavorbit: missing.wav" + kNoSuchFile},
      {{std::string(5000, 'x')},
       kPlayErrorOutput,
       1,
       "wavorbit: " + kLongName + ": File name too long\n"},
      {{"\x80\xff\xe9.wav"}, kPlayErrorOutput, 1, "wavorbit: \x80\xff\xe9.wav" + kNoSuchFile},
  };
  for (const auto& c : cases) {
    Result r = run(c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0].substr(0, 20);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
  EXPECT_EQ(captured(), "") << "nothing may be played";
}

// A start that fails keeps the texts on standard output as they are, and
// says on standard error, in one line, whether the file or the sound
// output is the cause.  A missing file, and a name too long, are rows of
// AnswersItsArgumentsWithExactTextsAndStatuses.
TEST_F(Wavorbit, SaysWhyAStartFailed)
{
  std::string locked = dir_.path("locked.wav"), noise = dir_.path("noise.wav");
  write_file(locked, read_file(tune()));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  write_file(noise, std::string(3000, '\x5a'));
  std::string no_config = dir_.path("none.conf"), mulaw = dir_.path("mulaw.conf");
  write_file(no_config, "");
  // PulseAudio's plugin, and no server where the client looks for one.
  std::string pulse = dir_.path("pulse.conf"), client = dir_.path("client.conf");
  write_file(pulse, "pcm.!default { type pulse }\n");
  write_file(client, "autospawn = no\n");
  // A device that takes mu-law only: no linear samples of any kind.
  write_file(mulaw, "pcm.!default { type mulaw slave { pcm { type null } format S16_LE } }\n");
  const std::string kNoDevice =
      "wavorbit: cannot open the sound output (ALSA's default): No such file or directory; "
      "no sound server or sound card reachable\n";
  const struct {
    const char* what;
    std::string file;
    std::string config;  // ALSA's configuration, when not the test route
    std::string err;
  } cases[] = {
      {"directory", dir_.path("."), "", "wavorbit: " + dir_.path(".") + ": is a directory\n"},
      {"unreadable", locked, "", "wavorbit: " + locked + ": Permission denied\n"},
      {"not sound", noise, "", "wavorbit: " + noise + ": Format not recognised.\n"},
      {"no device", tune(), no_config, kNoDevice},
      {"no sound server", tune(), pulse,
       "wavorbit: cannot open the sound output (ALSA's default): Connection refused; "
       "no sound server or sound card reachable\n"},
      {"no format the device takes", tune(), mulaw,
       "wavorbit: the sound output (ALSA's default) takes none of the sample formats of " + tune() +
           "\n"},
  };
  std::string route = getenv("ALSA_CONFIG_PATH");
  ScopedEnv env;
  env.set("PULSE_SERVER", "unix:" + dir_.path("no-server"));
  env.set("PULSE_CLIENTCONFIG", client);
  // libpulse and the plugins alsa-lib loads are not built for
  // ThreadSanitizer, which then sees races between their threads.
  suppress_library_races(dir_.path("tsan.supp"), env);
  for (const auto& c : cases) {
    std::vector<std::string> args = {c.file};
    if (c.file == locked && geteuid() == 0) {
      // Root reads any file; without these two capabilities it does not.
      if (system("setpriv --bounding-set=-dac_override,-dac_read_search true") != 0) {
        ADD_FAILURE() << "setpriv cannot drop root's capabilities here";
        continue;
      }
      args = {"--bounding-set=-dac_override,-dac_read_search", WAVORBIT_BINARY, c.file};
    }
    env.set("ALSA_CONFIG_PATH", c.config.empty() ? route : c.config);
    Result r = args.size() == 1 ? run(args) : run_program("setpriv", args);
    EXPECT_EQ(r.out, kPlayErrorOutput) << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  EXPECT_EQ(captured(), "") << "nothing may be played";
}

TEST_F(Wavorbit, CompletesTheNameWithWav)
{
  std::string name = tune().substr(0, tune().size() - 4);
  Result r = run({name}, "\n");
  EXPECT_EQ(r.out, kPrompt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// CR, LF and Ctrl+Z each end the wait, wherever they come in what is
// typed, while whoever writes standard input is still there; text with
// none of them does not, and the program plays on far beyond what the
// device and its pipe hold (about 250 kB) until the input ends.
TEST_F(Wavorbit, StopsOnEveryKindOfEndOfLine)
{
  const struct {
    const char* what;
    std::string input;
    bool stops;  // before the input ends
  } cases[] = {
      {"LF", "\n", true},
      {"CR", "\r", true},
      {"Ctrl+Z", "\x1a", true},
      {"text, then CR LF", "typed text\r\n", true},
      {"text, then Ctrl+Z and more", "typed text\x1a and more", true},
      {"nothing", "", false},
      {"text with no line end", "no end of line", false},
  };
  std::string capture = dir_.path("capture.raw");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Child child = spawn({tune(), "ignored"}, Stdio{}, Stdio{});
    EXPECT_EQ(read_until(child.out, kPrompt), kPrompt);
    ASSERT_EQ(write(child.in, c.input.data(), c.input.size()),
              static_cast<ssize_t>(c.input.size()));
    if (c.stops) {
      EXPECT_EQ(exit_status_within(child.pid, 20), 0) << "waits on with standard input open";
      close(child.in);
    } else {
      size_t before = read_file(capture).size();
      EXPECT_TRUE(wait_for_size(capture, before + (1 << 20), 60)) << "played on";
      EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "ended with standard input open";
      close(child.in);  // the end of input
      EXPECT_EQ(exit_status_within(child.pid, 20), 0) << "waits on after the input ended";
    }
    EXPECT_EQ(drain(child.out), "");
    EXPECT_EQ(drain(child.err), "");
  }
}

TEST_F(Wavorbit, PlaysAnExactLoopUntilReturn)
{
  Child c = spawn({tune()}, Stdio{}, Stdio{});
  EXPECT_EQ(read_until(c.out, kPrompt), kPrompt);
  // Several turns of the loop reach the device while the program waits.
  EXPECT_TRUE(wait_for_size(dir_.path("capture.raw"), 2205 * 4 * 4, 10));
  press_return(c);
  EXPECT_TRUE(sink_finished(dir_.path("capture.raw"))) << "played on after exit";
  EXPECT_TRUE(is_loop_of(captured(), decode_all(tune(), SampleType::Int16), 4));
}

// A non-blocking standard input (a terminal that a crashed program left
// so, or such a pipe) is waited on, not taken for a failed read, and
// without spinning: the program plays on until Return.
TEST_F(Wavorbit, WaitsOnANonBlockingStandardInput)
{
  std::string fifo = dir_.path("input");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // never blocks, holds it open
  ASSERT_NE(writer, -1);
  auto start = std::chrono::steady_clock::now();
  Child c = spawn({tune()}, from_path(fifo, O_RDONLY | O_NONBLOCK), Stdio{});
  EXPECT_EQ(read_until(c.out, kPrompt), kPrompt);
  EXPECT_TRUE(wait_for_size(dir_.path("capture.raw"), 1 << 20, 60)) << "played on";
  EXPECT_EQ(waitpid(c.pid, nullptr, WNOHANG), 0) << "ended without input";
  ASSERT_EQ(write(writer, "\n", 1), 1);
  double cpu = 0;
  EXPECT_EQ(wait_status(c.pid, &cpu), 0);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(cpu, wall / 2) << "busy while waiting";
  EXPECT_EQ(drain(c.err), "");
  EXPECT_EQ(drain(c.out), "");
  close(writer);
}

// The terminator and what follows it stay unread where input can be
// rewound, for whoever reads the same input next.
TEST_F(Wavorbit, LeavesTheRestOfAFileUnread)
{
  std::string input = dir_.path("input.txt");
  write_file(input, "abc\ndef\n");
  int fd = open(input.c_str(), O_RDONLY);
  ASSERT_NE(fd, -1);
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = WAVORBIT_BINARY, arg = tune();
  char* argv[] = {program.data(), arg.data(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, WAVORBIT_BINARY, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(wait_status(pid), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
  close(fd);
}

// Standard output of every kind: a file gets exactly the texts; what
// cannot be written gives a report on standard error and 217.
TEST_F(Wavorbit, WritesEveryKindOfStandardOutput)
{
  std::string out_file = dir_.path("out.txt");
  const struct {
    const char* what;
    std::vector<std::string> args;
    Stdio in;
    Stdio out;
    int status;
    std::string file_text;
  } cases[] = {
      {"file, help",
       {"-?"},
       from_path("/dev/null", O_RDONLY),
       from_path(out_file, O_WRONLY | O_CREAT | O_TRUNC),
       0,
       kHelpOutput},
      {"file, playing",
       {tune()},
       from_path("/dev/null", O_RDONLY),
       from_path(out_file, O_WRONLY | O_CREAT | O_TRUNC),
       0,
       kPrompt},
      {"null device",
       {tune()},
       from_path("/dev/null", O_RDONLY),
       from_path("/dev/null", O_WRONLY),
       0,
       ""},
      {"full device",
       {"-h"},
       from_path("/dev/null", O_RDONLY),
       from_path("/dev/full", O_WRONLY),
       217,
       ""},
      {"full device, playing",
       {tune()},
       from_path("/dev/null", O_RDONLY),
       from_path("/dev/full", O_WRONLY),
       217,
       ""},
      {"closed", {"-h"}, from_path("/dev/null", O_RDONLY), closed(), 217, ""},
      {"closed, playing", {tune()}, from_path("/dev/null", O_RDONLY), closed(), 217, ""},
  };
  for (const auto& c : cases) {
    write_file(out_file, "");
    Child child = spawn(c.args, c.in, c.out);
    std::string err = drain(child.err);
    EXPECT_EQ(wait_status(child.pid), c.status) << c.what;
    if (c.status == 217) {
      EXPECT_NE(err.find("standard output"), std::string::npos) << c.what << ": " << err;
      EXPECT_EQ(err.find('\n'), err.size() - 1) << c.what << ": one line";
    } else {
      EXPECT_EQ(err, "") << c.what;
      EXPECT_EQ(read_file(out_file), c.file_text) << c.what;
    }
  }
}

// Nobody reads the program's output: the pipe's read end is closed before
// the program starts, so its first write fails.
TEST_F(Wavorbit, EndsWith217WhenTheReaderHasGone)
{
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{tune()}}) {
    Child c = spawn(args, from_path("/dev/null", O_RDONLY), broken_pipe());
    std::string err = drain(c.err);
    EXPECT_EQ(wait_status(c.pid), 217);
    EXPECT_NE(err.find("standard output"), std::string::npos) << err;
  }
}

TEST_F(Wavorbit, EndsWith217WhenStandardInputCannotBeRead)
{
  const Stdio inputs[] = {closed(), from_path("/dev/null", O_WRONLY)};
  for (const Stdio& in : inputs) {
    Child c = spawn({tune()}, in, Stdio{});
    std::string err;
    std::thread err_reader([&] { err = drain(c.err); });
    EXPECT_EQ(drain(c.out), kPrompt);
    err_reader.join();
    EXPECT_EQ(wait_status(c.pid), 217);
    EXPECT_NE(err.find("standard input"), std::string::npos) << err;
  }
}

TEST_F(Wavorbit, StandardInputOfEveryKindEndsTheWait)
{
  std::string input = dir_.path("input.txt");
  write_file(input, "abc\n");
  const Stdio inputs[] = {from_path("/dev/null", O_RDONLY), from_path(input, O_RDONLY)};
  for (const Stdio& in : inputs) {
    Child c = spawn({tune()}, in, Stdio{});
    EXPECT_EQ(drain(c.out), kPrompt);
    EXPECT_EQ(drain(c.err), "");
    EXPECT_EQ(wait_status(c.pid), 0);
  }
}

}  // namespace
