/*
 * Puts the program's global settings, playback state, speech and GUI hooks into a known state for
 * one test and withdraws them afterwards, so only one harness may exist at a time. A test opens a
 * tone, toggles the recording and calls Pull, which moves the audio on the calling thread. Tasks
 * posted to the GUI wait until Spoken or RunUntil delivers them. DecodeFile then turns the
 * finished recording into samples to measure.
 */
#pragma once
// What the recorder tests share: settings pointing into a temporary folder, announcements
// and message boxes recorded, a tone played through a decoding channel that stands in for
// the output channel, and decoding a recording back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../TestUtil.h"
#include "../playback/Fixtures.h"
#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/UiFacade.h"
#include "playback/Transport.h"
#include "recording/Recorder.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik::test {

struct Shown {
  std::string text;
  std::string caption;
  MessageIcon icon;
};

class BoxRecorder final : public UiFacade {
 public:
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
    shown.push_back({text, caption, icon});
  }
  std::vector<Shown> shown;
};

class RecorderHarness {
 public:
  // The order matters: the log path is set before InitSpeech, and the settings are reset before
  // recordingPath is assigned, or the reset would wipe it.
  RecorderHarness() {
    RegisterAllTexts();
    setenv("SONAVIK_SPEECH_LOG", (dir / "speech.log").c_str(), 1);
    SetSettingsPath(dir / "Sonavik.ini");
    Settings() = AppSettings{};
    Settings().recordingPath = out.path();
    Playback() = PlaybackState{};
    InstallGuiDispatch(&dispatch);
    InstallUiFacade(&ui);
    InitSpeech();
  }
  // Stops the recording while the dispatcher and the message box hook are still installed, then
  // withdraws both pointers before the members they point to are destroyed.
  ~RecorderHarness() {
    StopRecording();
    ShutdownSpeech();
    InstallUiFacade(nullptr);
    InstallGuiDispatch(nullptr);
    ClearGuiHandlers();
    unsetenv("SONAVIK_SPEECH_LOG");
  }

  // Everything spoken since the last call.
  std::vector<std::string> Spoken() {
    // Pending tasks first, as they may still add lines to the log.
    dispatch.RunPending();
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir / "speech.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // With 3 lines in the log and 2 seen, only the third is returned. The min keeps the start
    // within the vector if the log is shorter than before.
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(std::min(seen, lines.size())), lines.end());
    seen = lines.size();
    return fresh;
  }

  // Delivers posted tasks until `done` holds or a generous deadline passes.
  template <typename Condition>
  bool RunUntil(Condition done, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    const auto giveUp = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      // Tasks run before the test of `done`, and `done` is tested before the deadline, so a result
      // that arrives in the last round still counts.
      dispatch.RunPending();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // A decoding stream of `seconds` of a 440 Hz sine (amplitude 0.5) on every channel, made
  // the output channel.
  std::uint32_t OpenTone(double seconds = 3.0, int channels = 2) {
    const auto total = static_cast<std::int64_t>(seconds * 44100);
    std::int64_t produced = 0;
    // The callback runs after OpenTone has returned, so it captures by value; `mutable` lets its
    // own copy of `produced` carry the position, and so the sine's phase, from call to call.
    const std::uint32_t channel = audio::StreamCreate(
        44100, channels, audio::kStreamDecode,
        [=](audio::Handle, void* buffer, std::uint32_t length) mutable {
          auto* out = static_cast<float*>(buffer);
          // `length` is in bytes: 8192 bytes of stereo floats are 1024 frames.
          const auto frames = std::min<std::int64_t>(length / 4 / channels, total - produced);
          for (std::int64_t i = 0; i < frames; ++i, ++produced) {
            const auto v = static_cast<float>(0.5 * std::sin(2 * 3.141592653589793 * 440.0 * produced / 44100));
            for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
          }
          // Byte count and end flag share the return value, so the last frames and the end go out
          // together.
          return static_cast<std::uint32_t>(frames * 4 * channels) | (produced >= total ? audio::kStreamProcEnd : 0u);
        });
    Playback().outputChannel = channel;
    return channel;
  }
  // Pulls `seconds` (or everything) through the channel's DSP chain, the recorder's tap
  // included, as the playback thread would.
  static void Pull(std::uint32_t channel, double seconds = 1e9) {
    audio::ChannelInfo info;
    if (!audio::ChannelGetInfo(channel, &info)) return;
    const std::int64_t frameBytes = 4ll * info.chans;
    std::vector<float> block(1024 * static_cast<std::size_t>(info.chans));
    // 1.5 seconds of stereo is 66150 frames, or 529200 bytes. The rate is fixed at 44100, as in
    // OpenTone. The default of 1e9 seconds still fits 64 bits, and the loop then ends when the
    // channel has no more data.
    auto left = static_cast<std::int64_t>(seconds * 44100) * frameBytes;
    while (left > 0) {
      const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(left, 1024 * frameBytes));
      const std::int64_t got = audio::ChannelGetData(channel, block.data(), want);
      if (got <= 0) break;
      left -= got;
    }
  }
  void CloseTone(std::uint32_t channel) {
    audio::StreamFree(channel);
    // Cleared so that nothing takes the freed handle for an open channel.
    Playback().outputChannel = 0;
  }

  TempDir dir;
  TempDir out;  // the recording folder
  ManualGuiDispatch dispatch;
  BoxRecorder ui;
  // Log lines already returned by Spoken.
  size_t seen = 0;
};

struct Decoded {
  bool ok = false;
  int rate = 0;
  int channels = 0;
  int bits = 0;
  std::vector<float> samples;
  // Samples are interleaved: 264600 of them in stereo at 44100 Hz give 3 seconds. Testing `ok`
  // first avoids dividing by zero.
  double Seconds() const { return ok ? double(samples.size()) / channels / rate : 0.0; }
};

// A file that cannot be opened gives a result with `ok` false and no samples.
inline Decoded DecodeFile(const std::string& path) {
  Decoded d;
  const std::uint32_t channel = audio::StreamCreateFile(path, audio::kStreamDecode);
  if (!channel) return d;
  audio::ChannelInfo info;
  audio::ChannelGetInfo(channel, &info);
  d.rate = info.freq;
  d.channels = info.chans;
  d.bits = info.origres;
  std::vector<float> block(4096);
  // The request and `got` are in bytes, four to a float, hence the division before inserting.
  for (std::int64_t got; (got = audio::ChannelGetData(channel, block.data(), 4096 * 4)) > 0;) {
    d.samples.insert(d.samples.end(), block.begin(), block.begin() + got / 4);
  }
  audio::StreamFree(channel);
  // Depends on the format alone, so a file without any samples can still be ok, with a length of 0
  // seconds.
  d.ok = d.rate > 0 && d.channels > 0;
  return d;
}

}  // namespace sonavik::test
