/*
 * The toggle moves one process-wide state between idle and recording. Starting picks the folder,
 * reads the channel's rate and channel count, creates the file and encoder, and hands the encoder
 * to a tap, whose end notice comes back as a posted GUI task. Both the user's stop and that notice
 * finish in EndRecording, which waits for the tap through Stop and speaks the outcome. The
 * generation number keeps a notice from ending a later recording than its own.
 */
#include "recording/Recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <memory>

#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UiFacade.h"
#include "playback/Transport.h"
#include "recording/EncoderTap.h"
#include "recording/RecordingName.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {
namespace {

// --- GUI thread only
struct RecorderState {
  bool recording = false;
  std::unique_ptr<EncoderTap> tap;  // the encoder; null when none
  unsigned generation = 0;          // tells a late end notice from the current recording
  std::string lastPath;
};

RecorderState& State() {
  static RecorderState state;
  return state;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
}

std::string RecordingFolder() {
  std::string folder = Settings().recordingPath;
  if (folder.empty()) folder = MusicDir();
  if (folder.empty()) folder = CurrentDirectory();
  ::mkdir(folder.c_str(), 0777);  // one level; an existing folder or a failure is ignored
  return folder;
}

std::string TextForWriteFailure(int error) {
  return IsDiskFullError(error) ? Tr("Recording stopped: the disk is full")
                                : Tr("Recording stopped: the file could not be written");
}

// Ends the recording and says how: "Recording stopped", or why writing failed.
void EndRecording(bool interrupt) {
  RecorderState& state = State();
  TapResult result;
  // Stop blocks the GUI thread until the queue is encoded and the file closed, so the result is
  // final before the tap is destroyed.
  if (state.tap) result = state.tap->Stop();
  state.tap.reset();
  state.recording = false;
  // With no tap the default result has an empty path, which counts as a plain stop rather than a
  // write failure.
  if (result.complete || result.path.empty()) {
    Speak(Tr("Recording stopped"), interrupt);
  } else {
    Speak(TextForWriteFailure(result.writeError), true);
  }
  RefreshTitleAndStatus();
}

// Posted by the tap's thread when the recording ended by itself.
void OnTapEnded(unsigned generation) {
  RecorderState& state = State();
  // If recording 1 ends by itself and the user stops it and starts recording 2 before this task
  // runs, 1 differs from 2 and the new recording goes on.
  if (!state.recording || state.generation != generation) return;  // already stopped by the user
  EndRecording(false);
}

// Opens the file and starts the encoder of `format`; null when either fails.
std::unique_ptr<AudioEncoder> StartEncoder(const std::string& folder, int format, const EncoderFormat& settings) {
  int error = 0;
  OutputFile file = CreateRecordingFile(folder, MakeRecordingFileName(format), &error);
  if (!file.IsOpen()) {
    LogFormat("RECORD", "Cannot create a recording in %s: %s", folder.c_str(), std::strerror(error));
    return nullptr;
  }
  return CreateEncoder(format, std::move(file), settings);
}

void StartRecording() {
  const std::uint32_t channel = Playback().outputChannel;
  if (!channel) {
    Speak(Tr("Nothing to record"));
    return;
  }
  const std::string folder = RecordingFolder();
  audio::ChannelInfo info;
  if (!audio::ChannelGetInfo(channel, &info)) {
    Speak(Tr("Cannot get stream info"));
    return;
  }
  const AppSettings& s = Settings();
  // Taken from the channel because the tap expects its blocks in exactly this rate and channel
  // count.
  const EncoderFormat settings{info.freq, info.chans, s.recordingBitrate};
  const int format = s.recordingFormat;
  std::unique_ptr<AudioEncoder> encoder = StartEncoder(folder, format, settings);
  // The range check keeps the index within the table below, whose order must follow the format
  // numbers; a failed WAV start goes straight to the error box.
  if (!encoder && format >= kRecordMp3 && format <= kRecordFlac) {
    static const char* const kFallbackTexts[] = {
        "MP3 encoding failed.\nFalling back to WAV format.",
        "OGG encoding failed.\nFalling back to WAV format.",
        "FLAC encoding failed.\nFalling back to WAV format.",
    };
    ShowMessage(Tr(kFallbackTexts[format - kRecordMp3]), "Sonavik", MessageIcon::Warning);
    encoder = StartEncoder(folder, kRecordWav, settings);
  }
  // Reported when no encoder could be started; a failing Attach replaces it with the engine's
  // code.
  int error = audio::kErrorCreate;
  std::unique_ptr<EncoderTap> tap;
  if (encoder) {
    // Raised before Attach, because the tap's thread may end before Attach returns; the callback
    // carries its own copy of the number and touches no recorder state on that thread.
    const unsigned generation = ++State().generation;
    auto onEnded = [generation] { PostGuiTask([generation] { OnTapEnded(generation); }); };
    tap = EncoderTap::Attach(channel, std::move(encoder), settings, onEnded, &error);
  }
  if (!tap) {
    char text[256];
    std::snprintf(text, sizeof text, Tr("Failed to start recording (error %d)").c_str(), error);
    ShowMessage(text, "Sonavik", MessageIcon::Error);
    return;
  }
  RecorderState& state = State();
  // Read before the tap is moved away, and kept after the recording ends for LastRecordingPath.
  state.lastPath = tap->Path();
  state.tap = std::move(tap);
  state.recording = true;
  LogFormat("RECORD", "Recording to %s", state.lastPath.c_str());
  Speak(Tr("Recording started"));
  RefreshTitleAndStatus();
}

}  // namespace

void ToggleRecording() {
  if (State().recording) {
    EndRecording(true);
    return;
  }
  StartRecording();
}

void StopRecording() {
  if (State().recording && State().tap) EndRecording(true);
}

bool IsRecording() { return State().recording; }

std::string MakeRecordingFileName(int format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return MakeRecordingFileName(format, Settings().recordingTemplate, local);
}

std::string LastRecordingPath() { return State().lastPath; }

}  // namespace sonavik
