#include "playback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support.h"

namespace {

TEST(CompleteName, AddsWavOnlyWhenNoFullStopAnywhere)
{
  const struct {
    const char* name;
    const char* completed;
  } cases[] = {
      {"tune", "tune.wav"},
      {"TUNE", "TUNE.wav"},
      {"tune.wav", "tune.wav"},
      {"tune.WAV", "tune.WAV"},
      {"tune.mp3", "tune.mp3"},
      {"tune.", "tune."},
      {"..\\sounds\\tune", "..\\sounds\\tune"},
      {"C:\\my.dir\\tune", "C:\\my.dir\\tune"},
      {"./tune", "./tune"},
      {"dir/tune", "dir/tune.wav"},
      {"", ".wav"},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    complete_name(name);
    EXPECT_EQ(name, c.completed) << "name: [" << c.name << "]";
  }
}

// The name block carries the completed name whole, whatever its length;
// the sanitizer builds also catch a byte written past it.
TEST(StartPlayback, CopiesTheCompletedNameWhole)
{
  TempDir dir;
  route_sound_nowhere(dir);
  for (size_t length :
       {size_t{0}, size_t{1019}, size_t{1020}, size_t{1023}, size_t{4095}, size_t{5000}}) {
    S = std::string(length, 'n');
    EXPECT_FALSE(start_playback());
    EXPECT_FALSE(B);
    std::string expected = std::string(length, 'n');
    complete_name(expected);
    EXPECT_EQ(S, expected);
    EXPECT_GE(name_block_size(expected.size()), expected.size() + 1) << "no room for the NUL";
    EXPECT_EQ(std::strlen(PSTR), expected.size());
    EXPECT_EQ(std::string(PSTR), expected);
    std::free(PSTR);  // the program takes the block once; the test many times
    PSTR = nullptr;
  }
}

}  // namespace
