#pragma once
// Offline renders through the real audio engine for the effect tests: a decoding user stream
// that plays a given signal, effects inserted on it, the processed output pulled with
// RenderStream in blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/AudioEngine.h"

namespace sonavik::test {

// The engine on its null device for the whole run.
class EffectEngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(audio::Init(0, 44100)) << audio::LastError(); }
  void TearDown() override { audio::Free(); }
};
// Registered once for the whole test program, whichever files include this header.
inline const auto* const effectEngineEnvironment = ::testing::AddGlobalTestEnvironment(new EffectEngineEnvironment);

// A stream of `input` (interleaved, `channels` per frame) at `rate`. Freed with the object.
class SignalStream {
 public:
  SignalStream(std::vector<float> input, int channels, int rate = 44100)
      : data_(std::make_shared<Data>(Data{std::move(input), 0})) {
    auto data = data_;
    const int frameBytes = channels * 4;
    handle_ = audio::StreamCreate(rate, channels, audio::kStreamDecode,
                                  [data, frameBytes](audio::Handle, void* buffer, std::uint32_t length) -> std::uint32_t {
                                    const size_t left = data->samples.size() * 4 - data->offset;
                                    const size_t bytes = std::min<size_t>(length / frameBytes * frameBytes, left);
                                    std::memcpy(buffer, reinterpret_cast<const char*>(data->samples.data()) + data->offset, bytes);
                                    data->offset += bytes;
                                    return static_cast<std::uint32_t>(bytes) | (data->offset >= data->samples.size() * 4 ? audio::kStreamProcEnd : 0u);
                                  });
  }
  ~SignalStream() {
    if (handle_) audio::StreamFree(handle_);
  }
  SignalStream(const SignalStream&) = delete;
  SignalStream& operator=(const SignalStream&) = delete;
  audio::Handle handle() const { return handle_; }

  // Renders everything in blocks of `block` frames; `between(frame)` runs before each block
  // with the number of frames rendered so far (to switch or change effects mid-stream).
  std::vector<float> RenderAll(int channels, int block = 4096, const std::function<void(size_t)>& between = {}) {
    std::vector<float> out;
    std::vector<float> buffer(static_cast<size_t>(block) * channels);
    size_t frames = 0;
    for (;;) {
      if (between) between(frames);
      const std::int64_t got = audio::RenderStream(handle_, buffer.data(), block);
      if (got <= 0) break;
      out.insert(out.end(), buffer.begin(), buffer.begin() + got * channels);
      frames += static_cast<size_t>(got);
    }
    return out;
  }

 private:
  struct Data {
    std::vector<float> samples;
    size_t offset;
  };
  std::shared_ptr<Data> data_;
  audio::Handle handle_ = 0;
};

// Largest difference between neighbouring samples of one channel.
inline float MaxJump(const std::vector<float>& interleaved, int channels, int channel) {
  float jump = 0.0f;
  for (size_t i = channels + channel; i < interleaved.size(); i += channels)
    jump = std::max(jump, std::fabs(interleaved[i] - interleaved[i - channels]));
  return jump;
}

inline double Db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

}  // namespace sonavik::test
