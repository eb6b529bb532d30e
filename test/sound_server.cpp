#include "sound_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "program.h"
#include "sanitizers.h"
#include "support.h"

extern char** environ;

namespace {

// Starting a server takes well under a second; only a hang takes this.
const int kAnswerMillis = 60000;
// A frame of a recording of "cap": 16-bit stereo.
const size_t kFrameBytes = 4;

}  // namespace

SoundServer::SoundServer(const std::string& route, const std::string& dir) : dir_(dir)
{
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + strerror(errno);
    return;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + strerror(errno);
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {"python3", SOUND_ROUTE_SCRIPT, route.c_str(), dir.c_str(), nullptr};
  int err = posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
  if (err != 0) {
    pid_ = -1;
    error_ = std::string("python3: ") + strerror(err);
    return;
  }
  for (;;) {
    std::string line = read_line();
    if (line == "ready") {
      ready_ = true;
      return;
    }
    size_t eq = line.find('=');
    if (line.empty() || line.compare(0, 6, "error ") == 0 || eq == std::string::npos) {
      error_ = line.empty() ? "the controller ended without a word" : line;
      return;
    }
    env_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
}

SoundServer::~SoundServer()
{
  if (to_ != -1)
    close(to_);
  if (pid_ != -1) {
    // End of input: the controller stops the servers and recorders.  A
    // controller that hangs is killed; its daemons die with it.
    int status;
    pid_t got = 0;
    for (int i = 0; i < 3000 && got == 0; ++i) {
      got = waitpid(pid_, &status, WNOHANG);
      if (got == 0)
        usleep(10000);
    }
    if (got == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (from_ != -1)
    close(from_);
}

void SoundServer::export_env()
{
  for (const auto& [name, value] : env_)
    exported_.set(name, value);
  suppress_library_races(dir_ + "/client-libraries.supp", exported_);
}

std::string SoundServer::command(const std::string& line)
{
  if (to_ == -1)
    return "error no controller";
  std::string text = line + "\n";
  if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return std::string("error writing to the controller: ") + strerror(errno);
  std::string answer = read_line();
  return answer.empty() ? "error no answer from the controller" : answer;
}

LoopThroughServer SoundServer::dropouts()
{
  LoopThroughServer want;
  // The program fades out at Return over 5 ms where the device lets it.
  want.stop_fade = 512;
  std::string answer = command("dropouts");
  if (answer == "ok waits")
    want.waits = true;
  else if (answer.compare(0, 10, "ok blocks ") == 0)
    want.quantum = std::stoul(answer.substr(10));
  else
    ADD_FAILURE() << "dropouts: " << answer;
  return want;
}

// One line from the controller without its end, or "" when it has ended or
// says nothing for a minute.
std::string SoundServer::read_line()
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMillis);
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return "";
    pollfd p = {from_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return "";
    char block[4096];
    ssize_t got = read(from_, block, sizeof block);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return "";
    pending_.append(block, static_cast<size_t>(got));
  }
}

size_t first_sound(const std::string& rec)
{
  size_t at = rec.find_first_not_of('\0');
  return at == std::string::npos ? rec.size() / kFrameBytes : at / kFrameBytes;
}

bool wait_for_sound(const std::string& path, size_t bytes, double seconds)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    std::string rec = read_file(path);
    if (rec.size() / kFrameBytes >= first_sound(rec) + bytes / kFrameBytes)
      return true;
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

MemoryCap::MemoryCap(pid_t pid, long limit_mb)
{
  if (!kSanitized) {
    // Twice the resident limit: address space counts reservations (thread
    // stacks, malloc arenas) that are never touched.
    rlim_t bytes = static_cast<rlim_t>(limit_mb) * 2 * 1024 * 1024;
    struct rlimit cap = {bytes, bytes};
    if (prlimit(pid, RLIMIT_AS, &cap, nullptr) != 0)
      ADD_FAILURE_AT(__FILE__, __LINE__);
  }
  // Growth seen so far reaches 400 MB/s: polled every 10 ms, the child is
  // killed within a few MB of the limit.
  watch_ = std::thread([this, pid, limit_mb] {
    while (!done_) {
      if (status_kb(pid, "VmRSS") > limit_mb * 1024) {
        kill(pid, SIGKILL);
        tripped_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

MemoryCap::~MemoryCap()
{
  done_ = true;
  watch_.join();
}
