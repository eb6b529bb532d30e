// make_loop_file PATH...: writes each PATH as a second of stereo noise that
// carries a loop from its frame 11025 to 33074, in the kind its name
// ends in: name.wav plain, name-smpl.wav with a smpl chunk, .aiff with an
// INST chunk, .flac, .ogg and .opus with LOOPSTART and LOOPLENGTH comments
// (an Opus file at 48 kHz, its points in 48 kHz samples).  For the
// benchmark of the start, bench/start.py.

#include <sndfile.h>

#include <cstdio>
#include <string>

#include "loop_fixtures.h"
#include "support.h"

namespace {

bool ends_with(const std::string& s, const std::string& end)
{
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
  const unsigned kStart = 11025, kEnd = 33075;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    if (ends_with(path, "-smpl.wav")) {
      SF_INSTRUMENT loop = instrument_loop(SF_LOOP_FORWARD, kStart, kEnd);
      write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 44100, 0.5, &loop);
    } else if (ends_with(path, ".wav")) {
      write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 44100, 0.5);
    } else if (ends_with(path, ".aiff")) {
      write_fixture(path, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, 44100, 0.5);
      add_aiff_loop(path, 1, kStart, kEnd);
    } else if (ends_with(path, ".flac") || ends_with(path, ".ogg")) {
      write_fixture(path,
                    ends_with(path, ".flac") ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                             : SF_FORMAT_OGG | SF_FORMAT_VORBIS,
                    2, 44100, 44100, 0.5);
      set_comments(path, {{"LOOPSTART", std::to_string(kStart)},
                          {"LOOPLENGTH", std::to_string(kEnd - kStart)}});
    } else if (ends_with(path, ".opus")) {
      write_fixture(path, SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000, 48000, 0.5);
      set_comments(path, {{"LOOPSTART", std::to_string(kStart * 48000 / 44100)},
                          {"LOOPLENGTH", std::to_string((kEnd - kStart) * 48000 / 44100)}});
    } else {
      fprintf(stderr, "make_loop_file: %s: not .wav, -smpl.wav, .aiff, .flac, .ogg or .opus\n",
              path.c_str());
      return 2;
    }
  }
  return 0;
}
