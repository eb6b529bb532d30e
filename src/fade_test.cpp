#include "fade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The gains a fade gave a constant full-scale sound of |type|, one a
// frame, read from its first channel (the others must match it).
template <typename Sample>
std::vector<double> gains(SampleType type, Sample full, unsigned channels, size_t frames)
{
  std::vector<Sample> samples(frames * channels, full);
  fade_out(samples.data(), type, channels, frames);
  std::vector<double> g;
  for (size_t i = 0; i < frames; ++i) {
    for (unsigned c = 1; c < channels; ++c)
      EXPECT_EQ(samples[i * channels + c], samples[i * channels]) << "frame " << i;
    g.push_back(static_cast<double>(samples[i * channels]) / static_cast<double>(full));
  }
  return g;
}

// Every sample type, the loudest sample of either sign: the sound falls
// from nearly whole to nearly nothing, never rising, never wrapping, in
// steps no larger than a half cosine's.
TEST(Fade, FallsSmoothlyFromTheSoundToSilence)
{
  const size_t kFrames = 220;
  // The largest step a half cosine over kFrames + 1 steps takes.
  const double kMaxStep = std::sin(3.14159265358979 / 2 / (kFrames + 1)) * 3.14159265358979 / 2;
  struct Row {
    const char* what;
    std::vector<double> g;
  } rows[] = {
      {"int16 max", gains<int16_t>(SampleType::Int16, INT16_MAX, 2, kFrames)},
      {"int16 min", gains<int16_t>(SampleType::Int16, INT16_MIN, 2, kFrames)},
      {"int32 max", gains<int32_t>(SampleType::Int32, INT32_MAX, 6, kFrames)},
      {"int32 min", gains<int32_t>(SampleType::Int32, INT32_MIN, 1, kFrames)},
      {"float", gains<float>(SampleType::Float, -1.0f, 2, kFrames)},
      {"double", gains<double>(SampleType::Double, 1.0, 8, kFrames)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(r.g.size(), kFrames);
    EXPECT_GT(r.g.front(), 0.999);
    EXPECT_LT(r.g.back(), 0.001);
    EXPECT_GE(r.g.back(), 0.0);
    for (size_t i = 1; i < kFrames; ++i) {
      EXPECT_LE(r.g[i], r.g[i - 1]) << "frame " << i;
      EXPECT_LE(r.g[i - 1] - r.g[i], kMaxStep + 1e-4) << "frame " << i;
    }
  }
}

// A single frame, and none: no step is left out, nothing is touched past
// the frames.
TEST(Fade, ShortestFades)
{
  int16_t one[3] = {1000, -1000, 77};
  fade_out(one, SampleType::Int16, 2, 1);
  EXPECT_EQ(one[0], 500);
  EXPECT_EQ(one[1], -500);
  EXPECT_EQ(one[2], 77);
  fade_out(one, SampleType::Int16, 2, 0);
  EXPECT_EQ(one[0], 500);
}

}  // namespace
