#pragma once
// Sample format conversion: float to 16-bit PCM for the render command's writer, and the
// integer and float PCM of WAV files to float for the WAV reader. Any thread; no state.
#include <cstddef>
#include <cstdint>

namespace sonavik::audio {

// Float samples (full scale -1 .. 1) to 16-bit PCM: clipped to full scale, scaled by 32767
// and rounded to the nearest integer, halves to even (as lrint in the default rounding
// mode); NaN becomes 32767. `count` samples, any alignment.
void FloatToS16(const float* in, std::int16_t* out, std::size_t count);

// Little-endian PCM sample layouts of WAV files.
enum class PcmFormat { U8, S16, S24, S32, F32, F64 };
// Bytes of one sample of `format`.
int PcmSampleBytes(PcmFormat format);
// `count` samples of `format` (packed little-endian bytes, any alignment) to float, with the
// same arithmetic as the engine's general decoding path, so both give identical samples:
// unsigned 8-bit (x - 128) / 128; 16-bit x / 32768; 24-bit and 32-bit as a 32-bit value
// (24-bit shifted up by 8) converted to float, then / 2^31; float copied; double rounded to
// the nearest float.
void PcmToFloat(PcmFormat format, const std::uint8_t* in, float* out, std::size_t count);

}  // namespace sonavik::audio
