#pragma once
// Reading an impulse response for the convolution: any file the engine decodes, mono or
// stereo (further channels are ignored), at most 100 MiB of decoded float samples, and
// resampling it to a channel's rate (libsoxr, high quality).
//
// Threads. Both functions block (file I/O, decoding, resampling): call them on the GUI thread
// or a worker, never on the playback thread.
#include <cstdint>
#include <string>
#include <vector>

namespace sonavik::dsp {

constexpr std::int64_t kMaxImpulseResponseBytes = 104857600;  // decoded float data

struct ImpulseResponse {
  std::string path;
  int sampleRate = 0;
  std::vector<float> left, right;  // the same samples twice for a mono file
  bool stereo = false;
};

enum class ImpulseResponseError { None, Open, TooLarge, Empty, Damaged };

// False (and `error` set) when the file cannot be opened or decoded, is empty, decodes to
// more than kMaxImpulseResponseBytes, or holds samples that are not finite numbers.
bool ReadImpulseResponse(const std::string& path, ImpulseResponse* response, ImpulseResponseError* error);

// `samples` from `fromRate` to `toRate` Hz; a copy when the rates match; empty on failure.
std::vector<float> ResampleResponse(const std::vector<float>& samples, int fromRate, int toRate);

}  // namespace sonavik::dsp
