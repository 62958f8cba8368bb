#include "engine/SampleConvert.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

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

// A little-endian value of type T at `p`, any alignment (a plain load on this machine's order).
template <typename T>
inline T LoadLe(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    std::memcpy(&value, bytes, sizeof(T));
  }
  return value;
}

// Simple loops the compiler vectorises; the scales are powers of two, so every product is
// exact and the only rounding is that of the int-to-float conversion of 32-bit samples.
void U8ToFloat(const std::uint8_t* in, float* out, std::size_t count) {
  const float scale = 1.0f / 128.0f;
  for (std::size_t i = 0; i < count; ++i) out[i] = (float(in[i]) - 128.0f) * scale;
}

void S16ToFloat(const std::uint8_t* in, float* out, std::size_t count) {
  const float scale = 1.0f / 32768.0f;
  for (std::size_t i = 0; i < count; ++i) out[i] = float(LoadLe<std::int16_t>(in + 2 * i)) * scale;
}

void S24ToFloat(const std::uint8_t* in, float* out, std::size_t count) {
  const float scale = 1.0f / 2147483648.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = in + 3 * i;
    const std::uint32_t bits = std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24;
    out[i] = float(std::int32_t(bits)) * scale;
  }
}

void S32ToFloat(const std::uint8_t* in, float* out, std::size_t count) {
  const float scale = 1.0f / 2147483648.0f;
  for (std::size_t i = 0; i < count; ++i) out[i] = float(LoadLe<std::int32_t>(in + 4 * i)) * scale;
}

void F32ToFloat(const std::uint8_t* in, float* out, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, in, count * sizeof(float));
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = LoadLe<float>(in + 4 * i);
  }
}

void F64ToFloat(const std::uint8_t* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = float(LoadLe<double>(in + 8 * i));
}

}  // namespace

int PcmSampleBytes(PcmFormat format) {
  switch (format) {
    case PcmFormat::U8: return 1;
    case PcmFormat::S16: return 2;
    case PcmFormat::S24: return 3;
    case PcmFormat::S32: return 4;
    case PcmFormat::F32: return 4;
    case PcmFormat::F64: return 8;
  }
  return 0;
}

void PcmToFloat(PcmFormat format, const std::uint8_t* in, float* out, std::size_t count) {
  switch (format) {
    case PcmFormat::U8: U8ToFloat(in, out, count); break;
    case PcmFormat::S16: S16ToFloat(in, out, count); break;
    case PcmFormat::S24: S24ToFloat(in, out, count); break;
    case PcmFormat::S32: S32ToFloat(in, out, count); break;
    case PcmFormat::F32: F32ToFloat(in, out, count); break;
    case PcmFormat::F64: F64ToFloat(in, out, count); break;
  }
}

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
