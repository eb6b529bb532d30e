// Soak helper.
//   soak_check make FILE             writes a 10 ms 16-bit stereo WAV of noise
//   soak_check check FILE STATUS     reads raw 16-bit stereo from standard
//                                    input until it ends and checks that it
//                                    is FILE's frames over and over from the
//                                    first, frame for frame; every 256 MiB
//                                    and at the end it rewrites STATUS with
//                                    "BYTES MISMATCHED_AT" (the first byte
//                                    of the first frame off the loop; -1:
//                                    none).
// Used as the "|command" of ALSA's file plugin: it never stops reading
// early and never keeps what it has checked.

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

const int kRate = 44100;
const int kChannels = 2;
const int kFrames = 441;  // 10 ms
const size_t kFrameBytes = 4;

int make(const char* path)
{
  // Aborts with the reason when the file cannot be written.
  write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChannels, kRate, kFrames);
  return 0;
}

void report(const char* path, unsigned long long bytes, long long mismatch)
{
  std::string text = std::to_string(bytes) + " " + std::to_string(mismatch) + "\n";
  std::string tmp = std::string(path) + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (f == nullptr)
    return;
  fputs(text.c_str(), f);
  fclose(f);
  rename(tmp.c_str(), path);
}

int check(const char* wav, const char* status)
{
  SF_INFO info = {};
  SNDFILE* f = sf_open(wav, SFM_READ, &info);
  if (f != nullptr)
    sf_close(f);
  std::vector<char> loop = decode_all(wav, SampleType::Int16);
  if (f == nullptr || info.channels != kChannels || loop.empty()) {
    fprintf(stderr, "soak_check: %s: cannot use it\n", wav);
    return 2;
  }
  // What a read left of a frame is kept for the next.
  std::vector<char> buf(1 << 20);
  size_t held = 0;
  unsigned long long total = 0, next_report = 0;  // bytes
  long long mismatch = -1;
  for (;;) {
    ssize_t got = read(0, buf.data() + held, buf.size() - held);
    if (got == -1 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    size_t bytes = held + static_cast<size_t>(got);
    size_t whole = bytes / kFrameBytes;
    if (mismatch < 0) {
      size_t done = (total - held) / kFrameBytes;  // whole frames before buf
      size_t on = frames_on_loop(buf.data(), whole, loop, kFrameBytes, done);
      if (on < whole)
        mismatch = static_cast<long long>((done + on) * kFrameBytes);
    }
    total += static_cast<unsigned long long>(got);
    held = bytes - whole * kFrameBytes;
    memmove(buf.data(), buf.data() + whole * kFrameBytes, held);
    if (total >= next_report) {
      report(status, total, mismatch);
      next_report = total + (256ull << 20);
    }
  }
  report(status, total, mismatch);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc == 3 && strcmp(argv[1], "make") == 0)
    return make(argv[2]);
  if (argc == 4 && strcmp(argv[1], "check") == 0)
    return check(argv[2], argv[3]);
  fprintf(stderr, "usage: soak_check make FILE | soak_check check FILE STATUS\n");
  return 2;
}
