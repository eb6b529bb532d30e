/*
 * Scales interleaved samples in place by a half-cosine gain that falls across the frames, one gain
 * per frame shared by all of its channels. fade_out picks the sample width from the type tag and
 * runs the one template over the buffer; a type outside the four cases leaves the buffer
 * untouched.
 */
#include "fade.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace {

template <typename Sample>
void fade_samples(Sample* samples, unsigned channels, size_t frames)
{
  const double kPi = 3.14159265358979323846;
  // Frame i takes the cosine at (i + 1) / (frames + 1) of its half turn: a single frame gets gain
  // 0.5, so 1000 becomes 500, and zero frames run no step at all.
  for (size_t i = 0; i < frames; ++i) {
    // From just below 1 down to just above 0: neither the frame before
    // the fade nor the silence after it is repeated.
    double gain =
        0.5 * (1.0 + std::cos(kPi * static_cast<double>(i + 1) / static_cast<double>(frames + 1)));
    for (unsigned c = 0; c < channels; ++c) {
      Sample& s = samples[i * channels + c];
      // Integer samples are rounded to the nearest value rather than truncated; the gain stays
      // below 1, so no result's magnitude exceeds its sample's.
      if constexpr (std::is_floating_point<Sample>::value)
        s = static_cast<Sample>(s * gain);
      else
        s = static_cast<Sample>(std::lround(s * gain));
    }
  }
}

}  // namespace

void fade_out(void* data, SampleType type, unsigned channels, size_t frames)
{
  switch (type) {
  case SampleType::Int16:
    fade_samples(static_cast<int16_t*>(data), channels, frames);
    break;
  case SampleType::Int32:
    fade_samples(static_cast<int32_t*>(data), channels, frames);
    break;
  case SampleType::Float:
    fade_samples(static_cast<float*>(data), channels, frames);
    break;
  case SampleType::Double:
    fade_samples(static_cast<double*>(data), channels, frames);
    break;
  }
}
