#pragma once
// The encoders of the recorder: WAV 16-bit PCM, MP3 constant bitrate, Ogg Vorbis at a
// nominal bitrate and FLAC 16-bit. Each takes interleaved float frames (-1 .. 1) and writes
// them to a file it owns.
//
// Threads. An encoder is made on one thread (the GUI thread) and then used by exactly one
// other (the recorder's encoder thread); it does blocking file I/O, so never on the audio
// thread.
//
// Errors. Write returns false once the file could not be written (full disk, file-size
// limit, I/O error); Finish then completes what is on disk as far as the format allows
// (sizes in the WAV header, the sample count in the FLAC header, the file cut back to the
// last whole page or frame) so the file plays up to where writing stopped.
#include <cstdint>
#include <memory>

#include "recording/OutputFile.h"

namespace sonavik {

enum RecordFormat : int { kRecordWav = 0, kRecordMp3 = 1, kRecordOgg = 2, kRecordFlac = 3 };

struct EncoderFormat {
  int rate = 44100;       // Hz
  int channels = 2;
  int bitrateKbps = 192;  // MP3 and Ogg Vorbis only
};

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  // Encodes `frames` interleaved frames and writes what the encoder has ready.
  virtual bool Write(const float* samples, int frames) = 0;
  // Flushes the encoder, completes the headers and closes the file. True when the whole
  // recording reached the file.
  virtual bool Finish() = 0;
  // errno of the first failed write or close, 0 when none.
  virtual int WriteError() const = 0;
  virtual const std::string& Path() const = 0;
};

// Starts an encoder writing to `file`. nullptr when the format cannot take these settings
// (channel count, rate, bitrate); the file is then deleted. Any other format number gives WAV.
std::unique_ptr<AudioEncoder> CreateEncoder(int format, OutputFile file, const EncoderFormat& settings);

std::unique_ptr<AudioEncoder> CreateWavEncoder(OutputFile file, const EncoderFormat& settings);
std::unique_ptr<AudioEncoder> CreateMp3Encoder(OutputFile file, const EncoderFormat& settings);
std::unique_ptr<AudioEncoder> CreateVorbisEncoder(OutputFile file, const EncoderFormat& settings);
std::unique_ptr<AudioEncoder> CreateFlacEncoder(OutputFile file, const EncoderFormat& settings);

// Float (-1 .. 1) to a 16-bit sample, rounded and clipped.
inline std::int16_t FloatToPcm16(float value) {
  float scaled = value * 32768.0f;
  if (!(scaled > -32768.0f)) return -32768;  // also NaN
  if (scaled >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(scaled < 0 ? scaled - 0.5f : scaled + 0.5f);
}

}  // namespace sonavik
