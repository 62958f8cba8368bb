#pragma once
// Sample format conversion for the render command's writer. Any thread; no state.
#include <cstddef>
#include <cstdint>

namespace sonavik::audio {

// Float samples (full scale -1 .. 1) to 16-bit PCM: clipped to full scale, scaled by 32767
// and rounded to the nearest integer, halves to even (as lrint in the default rounding
// mode); NaN becomes 32767. `count` samples, any alignment.
void FloatToS16(const float* in, std::int16_t* out, std::size_t count);

}  // namespace sonavik::audio
