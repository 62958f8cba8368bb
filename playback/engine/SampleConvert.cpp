#include "playback/engine/SampleConvert.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sonavik::audio {

namespace {

// One sample; the reference for the vector loop below.
inline std::int16_t OneToS16(float v) {
  v = std::fmax(-1.0f, std::fmin(1.0f, v));
  return static_cast<std::int16_t>(std::lrint(v * 32767.0f));
}

}  // namespace

void FloatToS16(const float* in, std::int16_t* out, std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight samples a step. The clip comes first (minps returns its second operand for a NaN,
  // so NaN clips to +1 as in the scalar form); cvtps2dq rounds in the current mode, the
  // same as lrint; the values are then within 16 bits, so the saturating pack is exact.
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 minusOne = _mm_set1_ps(-1.0f);
  const __m128 scale = _mm_set1_ps(32767.0f);
  for (; i + 8 <= count; i += 8) {
    __m128 a = _mm_loadu_ps(in + i);
    __m128 b = _mm_loadu_ps(in + i + 4);
    a = _mm_max_ps(_mm_min_ps(a, one), minusOne);
    b = _mm_max_ps(_mm_min_ps(b, one), minusOne);
    const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(_mm_mul_ps(a, scale)), _mm_cvtps_epi32(_mm_mul_ps(b, scale)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
#endif
  for (; i < count; ++i) out[i] = OneToS16(in[i]);
}

}  // namespace sonavik::audio
