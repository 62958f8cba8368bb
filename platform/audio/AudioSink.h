#pragma once
// Audio output behind a small interface: an open output device hands out one sink per
// playing stream. Two implementations: the PulseAudio client (PulseOutput.cpp; PipeWire's
// Pulse server works too) and the "No sound" device (NullOutput.cpp), which consumes
// samples in real time and plays nothing.
//
// Sinks take interleaved 32-bit float frames at the stream's rate. Every call may come from
// any thread; the audio engine calls them from its playback thread and the GUI thread,
// never twice at once for the same sink.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonavik::audio {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Frames that can be written now without exceeding the buffer.
  virtual std::int64_t WritableFrames() = 0;
  virtual bool Write(const float* frames, std::int64_t count) = 0;
  // Frames written but not yet heard (buffer plus device latency).
  virtual std::int64_t QueuedFrames() = 0;
  virtual void SetPaused(bool paused) = 0;
  // Drops everything buffered.
  virtual void Flush() = 0;
  // Starts playing what is buffered even when the buffer is not full (the end of a stream).
  virtual void Trigger() = 0;
  // Changes the playback rate (resampled by the output).
  virtual void SetRate(int rate) = 0;
  // The stream or the server failed; nothing written will be heard.
  virtual bool Failed() = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // A sink for `channels` channels at `rate` Hz with a buffer of `bufferMs`, created paused.
  // nullptr when the output cannot make one.
  virtual std::unique_ptr<AudioSink> CreateSink(int rate, int channels, int bufferMs) = 0;
  // The server went away (the device is unusable until reopened).
  virtual bool Lost() const = 0;
};

struct OutputDeviceEntry {
  std::string name;  // description shown to the user
  std::string id;    // the server's name of the sink
  bool enabled = true;
  bool isDefault = false;
};

// The sinks of the sound server, ordered by their server index (stable while the set does not
// change). *reachable is false when no server answered.
std::vector<OutputDeviceEntry> ListPulseSinks(bool* reachable);
// Opens the server for playback on the sink `id` (empty: the server's default). nullptr when
// the server cannot be reached.
std::unique_ptr<AudioOutput> OpenPulseOutput(const std::string& id);
// The "No sound" device.
std::unique_ptr<AudioOutput> OpenNullOutput();

}  // namespace sonavik::audio
