/*
 * Opens files and addresses, carries out the transport commands and keeps one shared PlaybackState
 * in step with the engine's handles. An ordinary open leaves the video engine, frees the old
 * channels, creates a decoding source, builds a tempo output on it, attaches the effects and the
 * end notification, moves to the resume position and starts. An address can connect in the
 * background and joins this path once its channel exists. Notifications about the end of a stream
 * and its metadata are posted to the GUI as messages. The commands act on the video engine when
 * mediaMode is 2, otherwise on the audio output.
 */
#include "playback/Transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "effects/EffectChain.h"
#include "effects/EffectParams.h"
#include "effects/tempo/TempoProcessor.h"
#include "engine/AudioEngine.h"
#include "engine/OutputDevices.h"
#include "engine/video/MpvLibrary.h"
#include "engine/video/VideoPlayer.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "platform/UiFacade.h"
#include "playback/Chapters.h"
#include "playback/BackgroundOpen.h"
#include "playback/ListeningAids.h"
#include "playback/PlayQueue.h"
#include "playback/PositionMemory.h"
#include "playback/SpeedMemory.h"
#include "playback/TagLookup.h"
#include "playback/UrlSource.h"
#include "playback/VideoOpen.h"
#include "speech/Speech.h"
#include "storage/Services.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// Sources are opened for decoding only: the tempo output built on top of them is what gets played.
constexpr std::uint32_t kFileFlags = audio::kUnicode | audio::kStreamDecode | audio::kSampleFloat;  // 0x80200100
constexpr std::uint32_t kMidiSincFlags = kFileFlags | audio::kMidiSincInterp;                     // 0x80A00100
constexpr std::uint32_t kUrlFlags = audio::kStreamDecode | audio::kStreamStatus | audio::kSampleFloat;  // 0xA00100
constexpr int kEndCommand = 204;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The result keeps its dot and is lower case, so "Song.MP3" gives ".mp3". A dot in a folder name
// does not count: "a.b/song" has no extension.
std::string Extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(path.substr(dot));
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return Lower(text.substr(0, std::char_traits<char>::length(prefix))) == prefix;
}

std::string FileName(const std::string& path) { return ItemDisplayName(path); }

// Volume is a factor that is spoken as a percentage, so amplification raises the limit from 100%
// to 400%.
float VolumeCeiling() { return Settings().allowAmplify ? 4.0f : 1.0f; }

// Runs on an engine thread: only posts, tagged with the stream it came from, so an end
// from a stream that is no longer current is ignored.
void OnEndSync(audio::SyncHandle, audio::Handle channel) {
  const AppSettings& s = Settings();
  GuiMessage message;
  message.id = WM_COMMAND_MSG;
  message.wParam = kEndCommand;
  message.lParam = (!s.autoAdvance && s.repeatMode == 0) ? 1 : 0;
  message.payload = std::make_shared<const std::uint32_t>(channel);
  PostGuiMessage(std::move(message));
}

void OnMetaSync(audio::SyncHandle, audio::Handle) { PostGuiMessage(WM_STREAM_META); }

// Squares the volume for the channel's own attribute, so 0.5 is applied as 0.25. It has to be
// called after every change of volume or mute, since the attribute does not follow the state by
// itself.
void ApplyLegacyVolume() {
  PlaybackState& p = Playback();
  if (Settings().legacyVolume && p.outputChannel) {
    audio::ChannelSetAttribute(p.outputChannel, audio::kAttribVol, p.muted ? 0.0f : p.volume * p.volume);
  }
}

std::function<void()> mediaChangeListener;  // GUI thread only

// Mode 2 is the video engine; HideVideoSurface sets mode 1 for audio.
bool VideoMode() { return Playback().mediaMode == 2; }

// Leaves the video engine before audio opens. True when a video was showing, so that the
// window goes back to its audio size once the audio plays.
bool LeaveVideoMode() {
  const bool wasShowing = Playback().videoVisible;
  LeaveVideoEngine();
  return wasShowing;
}

// A YouTube watch, short or playlist link, which the video engine plays.
bool IsYouTubeVideoAddress(const std::string& url) {
  const std::string lower = Lower(url);
  const std::string web = Lower(ServiceHost(Service::YouTubeWeb));
  const std::string shortLink = Lower(ServiceHost(Service::YouTubeShortLink));
  // The tests for an empty host matter: with one, the search would be for "/watch" or "/" alone
  // and would match addresses of other sites.
  return (!web.empty() && (lower.find(web + "/watch") != std::string::npos ||
                           lower.find(web + "/playlist") != std::string::npos)) ||
         (!shortLink.empty() && lower.find(shortLink + "/") != std::string::npos);
}

void ShowOpenFileError(const std::string& path, int code) {
  if (Playlist().items.size() >= 2) return;  // PlayIndex skips to the next item silently
  ShowMessage(Tr("Cannot play file:") + "\n" + FileName(path) + "\n\n" + FileOpenErrorText(code), "Sonavik",
              MessageIcon::Error);
}

void ShowVideoUnavailable(const std::string& path) {
  std::string text = Tr("Cannot play video file:") + "\n" + FileName(path) + "\n\n" +
                     Tr("The video playback engine could not be loaded. Please reinstall Sonavik.");
  const std::string detail = VideoEngineLoadError();
  if (!detail.empty()) text += "\n\n(Technical detail: " + detail + ")";
  ShowMessage(text, "Sonavik", MessageIcon::Warning);
}

// Reads the facts of a freshly created source channel into the playback state.
void TakeSource(audio::Handle source) {
  PlaybackState& p = Playback();
  audio::ChannelInfo info;
  audio::ChannelGetInfo(source, &info);
  p.sourceRate = static_cast<float>(info.freq);
  p.tagChannel = source;
  float bitrate = 0;
  audio::ChannelGetAttribute(source, audio::kAttribBitrate, &bitrate);
  p.streamBitrate = static_cast<int>(bitrate);
}

// The output stream is in place: the rate, the effects and the end notification.
void AttachOutput(const TempoOutput& out, audio::Handle source, bool applyRate) {
  PlaybackState& p = Playback();
  p.outputChannel = out.stream;
  // When the output owns the source, sourceChannel stays 0 so that CloseAudio does not free the
  // source itself.
  p.sourceChannel = out.ownsSource ? 0 : source;
  // The rate is applied as a sample frequency: 1.25 on a 44100 Hz source plays at 55125 Hz. At 1.0
  // the output keeps the frequency it was created with.
  if (applyRate && p.rate != 1.0f) audio::ChannelSetAttribute(out.stream, audio::kAttribFreq, p.rate * p.sourceRate);
}

// A stream effect (id 0-3 of the parameter table) changed: keep the player's copy and the
// settings in step and apply it to the playing channel. Tempo and rate stay stored but
// untouched on a live stream; pitch works there too.
void ApplyStreamEffect(int id, float value) {
  PlaybackState& p = Playback();
  AppSettings& s = Settings();
  switch (id) {
    case 0:
      p.volume = value;
      s.volume = value;
      // The mute state goes along with the volume, so a volume change while muted is stored but
      // not heard.
      SetVolumeStage(p.volume, p.muted);
      ApplyLegacyVolume();
      break;
    case 1:
      p.pitch = value;
      s.pitch = value;
      if (HasOutputChannel()) CurrentTempoProcessor()->SetPitch(value);
      break;
    case 2:
      p.tempo = value;
      s.tempo = value;
      // The value is stored first in any case, so the next output that is built starts with it.
      if (!p.isLive && HasOutputChannel()) CurrentTempoProcessor()->SetTempo(value);
      break;
    case 3:
      p.rate = value;
      s.rate = value;
      if (p.outputChannel && !p.isLive) audio::ChannelSetAttribute(p.outputChannel, audio::kAttribFreq, value * p.sourceRate);
      break;
    default: break;
  }
}

bool IsLivePlaying() { return Playback().isLive; }

// Puts the player in audio mode. `wasVideo` carries what LeaveVideoMode saw before the engine was
// left, so the window size is restored even if the visible flag has been cleared since. If no
// video was showing, the window is left alone.
void HideVideoSurface(bool wasVideo) {
  PlaybackState& p = Playback();
  p.mediaMode = 1;
  if (p.videoVisible || wasVideo) {
    p.videoVisible = false;
    RestoreAudioWindowSize();
  }
}

}  // namespace

PlaybackState& Playback() {
  static PlaybackState state;
  return state;
}

void SetMediaChangeListener(std::function<void()> listener) { mediaChangeListener = std::move(listener); }

void NotifyMediaChange() {
  if (mediaChangeListener) mediaChangeListener();
}

// Runs once at startup, before anything is opened. The effect hooks come first, because the stored
// values reach the playback state only through ApplyStreamEffect.
void InitPlaybackStateFromSettings() {
  InstallTransportEffectHooks();
  const AppSettings& s = Settings();
  // The four values are copied before the loop, since ApplyStreamEffect writes each one back to
  // the same settings. Their order is that of the parameter ids: volume, pitch, tempo, rate.
  const float stored[4] = {static_cast<float>(s.volume), static_cast<float>(s.pitch), static_cast<float>(s.tempo),
                           static_cast<float>(s.rate)};
  for (int id = 0; id < 4; ++id) SetEffectParam(id, stored[id]);

  DeviceSwitchHooks hooks;
  hooks.closeCurrent = [](std::string* path, double* position) {
    PlaybackState& state = Playback();
    // Without an output there is nothing to carry over to the new device, and `path` and
    // `position` stay as they were.
    if (!state.outputChannel) return false;
    *position = CurrentPositionSeconds();
    const PlaylistModel& list = Playlist();
    if (list.currentIndex >= 0 && list.currentIndex < static_cast<int>(list.items.size())) {
      *path = list.items[list.currentIndex];
    }
    // The position and the path are taken before this call, which releases the processor the
    // position is read from.
    CloseAudio();
    return true;
  };
  // The device switch carries on at once (position, pause): an address opens before it does.
  hooks.reopen = [](const std::string& path) {
    return (IsStreamUrl(path) ? OpenUrl(path, false) : OpenMedia(path)) && Playback().outputChannel != 0;
  };
  hooks.setPosition = [](double position) {
    // A live stream has no position to return to, so it simply goes on from the present.
    if (!Playback().isLive) SeekToSeconds(position);
  };
  hooks.pause = [] { audio::ChannelPause(Playback().outputChannel); };
  hooks.isPlaying = [] {
    const std::uint32_t output = Playback().outputChannel;
    return output && audio::ChannelIsActive(output) == audio::ActiveState::Playing;
  };
  SetDeviceSwitchHooks(std::move(hooks));
}

bool IsVideoExtension(const std::string& path) {
  static const char* const kVideo[] = {".mkv", ".avi", ".mov", ".webm", ".flv", ".ts", ".m2ts", ".vob",
                                       ".ogv", ".3gp", ".mpg", ".mpeg", ".m4v", ".divx", ".rmvb"};
  const std::string ext = Extension(path);
  return std::any_of(std::begin(kVideo), std::end(kVideo), [&](const char* v) { return ext == v; });
}

bool IsMidiExtension(const std::string& path) {
  const std::string ext = Extension(path);
  return ext == ".mid" || ext == ".midi" || ext == ".kar" || ext == ".rmi";
}

// An ftp address counts as an address too. It therefore goes to PrepareUrlOpen, which says that it
// is not supported, and is not tried as a file name.
bool IsStreamUrl(const std::string& text) {
  return StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://") || StartsWithNoCase(text, "ftp://");
}

bool VideoEngineAvailable() { return IsVideoEngineAvailable(); }
std::string VideoEngineLoadError() { return LastLoadError(); }

std::string FormatTimeText(double seconds) {
  // Fractions are cut off, so 75.9 gives "1:15", and 3725 gives "1:02:05". Negative, infinite and
  // undefined values, which an unknown length may produce, show as "0:00".
  long total = std::isfinite(seconds) && seconds > 0 ? static_cast<long>(seconds) : 0;
  char buffer[32];
  if (total < 3600) {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
  }
  return buffer;
}

std::string FileOpenErrorText(int code) {
  switch (code) {
    case 1: return Tr("Out of memory.");
    case 2: return Tr("Could not open the file.");
    case 6: return Tr("Unsupported sample format.");
    case 21: return Tr("3D sound is not available.");
    case 41: return Tr("Unsupported file format.");
    case 44: return Tr("Required codec is not available.");
    default: return Tr("Unknown error.");
  }
}

// Codes 2 and 41 have other texts here than for files, because for an address they concern the
// connection and the stream format.
std::string UrlOpenErrorText(int code) {
  switch (code) {
    case 2: return Tr("Could not connect to URL.");
    case 6: return Tr("Unsupported sample format.");
    case 10: return Tr("SSL/HTTPS not supported.");
    case 32: return Tr("No internet connection.");
    case 40: return Tr("Connection timed out.");
    case 41: return Tr("Unsupported stream format. The FFmpeg libraries installed on this system cannot decode it.");
    case 44: return Tr("Required codec is not available.");
    default: return Tr("Could not open stream.");
  }
}

void AnnounceSourceFailure(std::uint32_t outputChannel) {
  // Code 0 means the source reported no error, so an ordinary end is not announced.
  const int code = audio::ChannelSourceError(outputChannel);
  if (code != 0) Speak(Tr("Stream interrupted:") + " " + UrlOpenErrorText(code), false);
}

// Takes the current audio apart and leaves the player empty. The order matters: notifications and
// effects come off while the channels still exist, then the processor is released, and the handles
// are cleared last. Cancelling the background open first keeps an address that is still connecting
// from starting in the emptied player.
void CloseAudio() {
  CancelBackgroundOpen();
  PlaybackState& p = Playback();
  if (p.outputChannel) {
    // The end notification goes before the stop, so stopping the channel here cannot trigger it.
    if (p.endSync) audio::ChannelRemoveSync(p.outputChannel, p.endSync);
    RemoveAllEffects(p.outputChannel);
    audio::ChannelStop(p.outputChannel);
  }
  if (p.tagChannel) {
    if (p.metaSync) audio::ChannelRemoveSync(p.tagChannel, p.metaSync);
    if (p.downloadSync) audio::ChannelRemoveSync(p.tagChannel, p.downloadSync);
  }
  // The processor frees the output stream (and, for engine 0, the source it owns).
  ReleaseTempoProcessor();
  if (p.outputChannel) audio::StreamFree(p.outputChannel);
  if (p.sourceChannel) audio::StreamFree(p.sourceChannel);
  // With the handles at zero, a second call skips the work on the channels, and HasOutputChannel
  // reports that nothing is open.
  p.outputChannel = p.sourceChannel = p.tagChannel = 0;
  p.endSync = p.metaSync = p.downloadSync = 0;
  p.streamBitrate = 0;
  p.openPath.clear();
}

// For an address, true means only that the opening was accepted; the connection may still fail
// later. The start of -1 asks for the remembered position.
bool OpenMedia(const std::string& path) {
  if (IsStreamUrl(path)) return OpenUrlInBackground(path);
  return OpenMediaAt(path, -1.0);
}

namespace {

// Opens a local file in the audio engine. With `takeOver`, the video engine plays on until the
// file is ready: then `takeOver` gives the start position, the video engine is left and the
// file starts at once; a file that does not open is only logged (the video plays on).
bool OpenFileInEngine(const std::string& path, double startSeconds, const std::function<double()>* takeOver) {
  PlaybackState& p = Playback();
  // Every way out of this function clears the flag again. While it is set, Pause does not rewind.
  p.isOpening = true;
  bool wasVideo = false;
  // In an ordinary open the old playback ends before the file is tried, so a file that fails
  // leaves the player empty.
  if (!takeOver) {
    p.isLive = false;
    wasVideo = LeaveVideoMode();
    CloseAudio();
  }
  ChaptersOpening(path);

  const bool midiSinc = IsMidiExtension(path) && Settings().sincInterp;
  const audio::Handle source = midiSinc ? audio::MidiStreamCreateFile(path, kMidiSincFlags, 0)
                                        : audio::StreamCreateFile(path, kFileFlags);
  if (!source) {
    const int code = audio::LastError();
    p.isOpening = false;
    if (takeOver) {
      LogFormat("PLAY", "taking over from the video engine failed: error %d", code);
    } else {
      ShowOpenFileError(path, code);
    }
    return false;
  }
  TakeSource(source);
  // Has to come before the output is created: it can change the tempo, and through
  // ApplyStreamEffect that change arrives in p.tempo, which the next line reads. It also names the
  // engine to build with, or -1 for the one in the settings.
  const int engine = RestoreSpeedForOpening(path);
  const TempoOutput out = CreateTempoOutput(source, p.sourceRate, p.tempo, p.pitch, false, false, engine);
  if (!out.stream) {
    // No processor has taken over the source yet, so it is freed here. tagChannel is cleared with
    // it, or later tag reads would use a freed handle.
    audio::StreamFree(source);
    p.tagChannel = 0;
    p.isOpening = false;
    if (takeOver) {
      LogText("PLAY", "taking over from the video engine failed: no tempo stream");
    } else if (Playlist().items.size() < 2) {
      ShowMessage(Tr("Failed to create tempo stream."), "Sonavik", MessageIcon::Error);
    }
    return false;
  }
  // During a take-over the live flag may change only now, when both source and output exist; a
  // failure above leaves the state of the playing video untouched.
  if (takeOver) p.isLive = false;
  AttachOutput(out, source, true);
  AttachListeningAids(source, path, true);
  const audio::Handle output = out.stream;
  ApplyEffects(output);
  p.endSync = audio::ChannelSetSync(output, audio::kSyncEnd, OnEndSync);
  // A start of 0 or more is used as given, so 0 means the beginning even if a position is
  // remembered. Only a negative start looks one up.
  double resume = startSeconds >= 0.0 ? startSeconds : LookupResumePosition(path);
  if (takeOver) {
    // Everything is ready: the hand-over happens between these lines.
    resume = (*takeOver)();
    wasVideo = LeaveVideoMode();
  }
  p.openPath = path;
  // The position is set before playback starts, so the opening of the file is not heard first.
  if (resume > 0.0) CurrentTempoProcessor()->SetPositionSeconds(resume);
  audio::ChannelPlay(output, false);
  HideVideoSurface(wasVideo);
  LoadChapters(p.tagChannel, path);
  p.isOpening = false;
  RefreshTitleAndStatus();
  return true;
}

}  // namespace

bool OpenMediaAt(const std::string& path, double startSeconds) {
  NotifyMediaChange();
  if (IsVideoExtension(path)) {
    // A video file is not tried in the audio engine: without the video engine the open fails with
    // a message.
    if (VideoEngineAvailable()) return OpenVideoFile(path);
    ShowVideoUnavailable(path);
    return false;
  }
  return OpenFileInEngine(path, startSeconds, nullptr);
}

bool OpenMediaTakingOver(const std::string& path, const std::function<double()>& takeOver) {
  // With no video playing, or with an audio output already there, nothing needs to keep running
  // meanwhile. The position is then asked for at once, before the ordinary open closes the current
  // playback.
  if (Playback().mediaMode != 2 || Playback().outputChannel) return OpenFileInEngine(path, takeOver(), nullptr);
  return OpenFileInEngine(path, -1.0, &takeOver);
}

namespace {

// What opening an address does before the connection: false (after saying why) for a scheme
// the engine cannot fetch; *handled when a YouTube address went to the video engine (whose
// result is in *opened). Otherwise the player is left empty for the stream: *wasVideo tells
// whether the video engine was playing.
bool PrepareUrlOpen(const std::string& url, bool* handled, bool* opened, bool* wasVideo) {
  *handled = false;
  // This test comes before anything is closed, so an address with another scheme leaves the
  // current playback running.
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
    ShowMessage(Tr("Only http:// and https:// URLs are supported."), "Sonavik", MessageIcon::Warning);
    return false;
  }
  NotifyMediaChange();
  if (VideoEngineAvailable() && IsYouTubeVideoAddress(url)) {
    *handled = true;
    *opened = OpenVideoUrl(url);
    return true;
  }
  PlaybackState& p = Playback();
  p.isOpening = true;
  *wasVideo = LeaveVideoMode();
  // This also cancels an earlier address that is still connecting, so the one asked for last is
  // the one that plays.
  CloseAudio();
  ChaptersOpening(url);
  p.isLive = false;
  return true;
}

// Plays the decoding channel `source` made of `url` (0: tells why, from the engine error
// `code`, unless silent).
bool PlayUrlChannel(const std::string& url, audio::Handle source, int code, bool silent, bool wasVideo) {
  PlaybackState& p = Playback();
  // Set again because OpenUrlInBackground clears the flag for the time of the connection.
  p.isOpening = true;
  if (!source) {
    p.isOpening = false;
    if (!silent) {
      // Long addresses are cut after 100 characters to keep the message readable.
      const std::string shown = url.size() > 100 ? url.substr(0, 100) + "..." : url;
      ShowMessage(Tr("Cannot play URL:") + "\n" + shown + "\n\n" + Tr("Error: ") + UrlOpenErrorText(code) + " (" +
                      Tr("code ") + std::to_string(code) + ")",
                  "Sonavik", MessageIcon::Error);
    }
    return false;
  }
  TakeSource(source);
  p.metaSync = audio::ChannelSetSync(source, audio::kSyncMeta, OnMetaSync);
  const std::int64_t length = audio::ChannelGetLength(source);
  // A stream whose length is 0 or unknown (-1) is treated as live: it gets no tempo, rate,
  // listening aids or resume position, and Pause refuses it.
  p.isLive = length == 0 || length == -1;

  // Network streams always use the first engine; a live one gets no tempo.
  if (!p.isLive) RestoreSpeedForOpening(url);
  const TempoOutput out = CreateTempoOutput(source, p.sourceRate, p.tempo, p.pitch, true, p.isLive);
  if (!out.stream) {
    audio::StreamFree(source);
    p.sourceChannel = p.tagChannel = 0;
    // The notification was set on the source just freed, so its handle only needs to be forgotten.
    p.metaSync = 0;
    p.isOpening = false;
    if (!silent) ShowMessage(Tr("Failed to create tempo stream for URL."), "Sonavik", MessageIcon::Error);
    return false;
  }
  AttachOutput(out, source, !p.isLive);
  if (!p.isLive) AttachListeningAids(source, url, false);
  const audio::Handle output = out.stream;
  audio::ChannelSetAttribute(output, audio::kAttribBuffer, 1.0f);
  ApplyEffects(output);
  p.endSync = audio::ChannelSetSync(output, audio::kSyncEnd, OnEndSync);
  if (!p.isLive) {
    // Looked up only for streams with a known length, and set before playback starts, as for
    // files.
    const double resume = LookupStreamResumePosition(url);
    if (resume > 0.0) CurrentTempoProcessor()->SetPositionSeconds(resume);
  }
  p.openPath = url;
  HideVideoSurface(wasVideo);
  audio::ChannelPlay(output, false);
  LoadChapters(p.tagChannel, url);
  // Tags at the end of a download are read once every byte is there.
  if (!p.isLive) {
    // The notification fires once and captures the source it belongs to, so the chapter code can
    // tell which channel has finished downloading.
    p.downloadSync = audio::ChannelSetSync(source, audio::kSyncDownload | audio::kSyncOneTime,
                                           [source](audio::SyncHandle, audio::Handle) { ChapterDownloadSync(source); });
  }
  p.isOpening = false;
  RefreshTitleAndStatus();
  return true;
}

}  // namespace

// Returns only after the connection has succeeded or failed, so the caller knows the result at
// once. `silent` suppresses the messages about the connection and the output, but not the one
// about an unsupported scheme.
bool OpenUrl(const std::string& url, bool silent) {
  bool handled = false, opened = false, wasVideo = false;
  if (!PrepareUrlOpen(url, &handled, &opened, &wasVideo)) return false;
  if (handled) return opened;
  int code = 0;
  const audio::Handle source = CreateUrlChannel(url, kUrlFlags, &code);
  return PlayUrlChannel(url, source, code, silent, wasVideo);
}

// True means that the address was handed to the video engine or that connecting has begun. The
// outcome goes to options.done, which is not called when the scheme is refused or when another
// open has replaced this one.
bool OpenUrlInBackground(const std::string& url, UrlOpenOptions options) {
  bool handled = false, opened = false, wasVideo = false;
  if (!PrepareUrlOpen(url, &handled, &opened, &wasVideo)) return false;
  if (handled) {
    if (options.done) options.done(opened);
    return true;
  }
  Playback().isOpening = false;  // until the channel is there: the player is empty meanwhile
  // The work is in two steps. The first function only makes the channel and can be cancelled; the
  // function it returns changes the player's state and is told through `current` whether this open
  // still counts.
  StartBackgroundOpen(
      [url, options = std::move(options), wasVideo](UrlOpenCancel& cancel) -> BackgroundOpenResult {
        int code = 0;
        const audio::Handle source = CreateUrlChannel(url, kUrlFlags, &code, &cancel);
        return [url, options, wasVideo, source, code](bool current) {
          if (!current) {
            // A replaced open has a channel that no part of the player holds yet, so it must be
            // freed here.
            if (source) audio::StreamFree(source);
            return;
          }
          const bool played = PlayUrlChannel(url, source, code, options.silent, wasVideo);
          if (options.done) options.done(played);
        };
      },
      Tr("Connecting"));
  return true;
}

// Once this is true, CurrentTempoProcessor is not null, and the callers here use it without a
// further test.
bool HasOutputChannel() {
  TempoProcessor* processor = Playback().outputChannel ? CurrentTempoProcessor() : nullptr;
  return processor && processor->IsActive();
}

bool IsCurrentOutputChannel(std::uint32_t handle) { return handle != 0 && handle == Playback().outputChannel; }

double CurrentPositionSeconds() { return HasOutputChannel() ? CurrentTempoProcessor()->GetPositionSeconds() : 0.0; }

double CurrentLengthSeconds() { return HasOutputChannel() ? CurrentTempoProcessor()->GetLengthSeconds() : 0.0; }

void SeekToSeconds(double seconds) {
  if (!HasOutputChannel()) return;
  TempoProcessor* processor = CurrentTempoProcessor();
  const double length = processor->GetLengthSeconds();
  // An unknown length can be negative. Raising the upper limit to 0 keeps the range valid for
  // std::clamp, and the seek then goes to the start.
  processor->SetPositionSeconds(std::clamp(seconds, 0.0, std::max(length, 0.0)));
}

void Play() {
  PlaybackState& p = Playback();
  if (VideoMode()) {
    video::SetPaused(false);
  } else if (p.outputChannel) {
    // Play on something already playing starts it again from the beginning; on a paused output it
    // simply continues.
    if (audio::ChannelIsActive(p.outputChannel) == audio::ActiveState::Playing) SeekToSeconds(0.0);
    audio::ChannelPlay(p.outputChannel, false);
  } else {
    PlaylistModel& list = Playlist();
    const int index = list.currentIndex;
    if (index < 0 || index >= static_cast<int>(list.items.size())) {
      // A list without a valid current item starts at its first one, and an empty list does
      // nothing.
      if (!list.items.empty()) QueuePlayIndex(0, true);
    } else if (!BackgroundOpenPending()) {  // an address still connecting plays when it is there
      const std::string& item = list.items[index];
      if (IsStreamUrl(item)) {
        OpenUrlInBackground(item);
      } else if (OpenMedia(item)) {
        audio::ChannelPlay(p.outputChannel, false);
      }
    }
  }
  RefreshTitleAndStatus();
}

void Pause() {
  PlaybackState& p = Playback();
  if (VideoMode()) {
    video::SetPaused(true);
    RefreshTitleAndStatus();
    return;
  }
  if (!p.outputChannel) return;
  // A live stream is refused before the channel is touched, so it goes on playing.
  if (p.isLive) {
    Speak(Tr("Cannot pause live stream"));
    return;
  }
  audio::ChannelPause(p.outputChannel);
  const int rewindMs = Settings().rewindOnPauseMs;
  // No rewind while a track is changing or opening, when the position may belong to an item on its
  // way out.
  if (rewindMs > 0 && !Playlist().trackChangeBusy && !p.isOpening) {
    // The error code is read directly after the state query, since a later engine call could
    // replace it.
    if (audio::ChannelIsActive(p.outputChannel) == audio::ActiveState::Stopped &&
        audio::LastError() == audio::kErrorHandle) {
      p.outputChannel = 0;  // stale handles
      p.sourceChannel = 0;
    } else if (HasOutputChannel()) {
      TempoProcessor* processor = CurrentTempoProcessor();
      const double length = processor->GetLengthSeconds();
      if (length > 0) {
        // Going back a little repeats the last words after a pause: at 12 seconds with 1500 ms
        // set, playback continues from 10.5. Within the first 1.5 seconds it goes to 0.
        const double target = processor->GetPositionSeconds() - rewindMs / 1000.0;
        processor->SetPositionSeconds(std::clamp(target, 0.0, length));
      }
    }
  }
  RefreshTitleAndStatus();
}

void PlayPause() {
  PlaybackState& p = Playback();
  if (VideoMode()) {
    video::TogglePause();
    RefreshTitleAndStatus();
    return;
  }
  if (!p.outputChannel) {
    Play();
    return;
  }
  if (audio::ChannelIsActive(p.outputChannel) == audio::ActiveState::Playing) {
    if (p.isLive) {
      // Pause would refuse a live stream, so here it is stopped; the next press finds no output
      // and opens it again through Play.
      StopPlayback();
    } else {
      Pause();
    }
  } else {
    audio::ChannelPlay(p.outputChannel, false);
  }
  RefreshTitleAndStatus();
}

void StopPlayback() {
  PlaybackState& p = Playback();
  // Without this, an address still connecting would start playing after the stop.
  CancelBackgroundOpen();
  NotifyMediaChange();
  if (p.mediaMode == 2) {
    LeaveVideoEngine();
    RestoreAudioWindowSize();
  }
  if (p.outputChannel) {
    if (p.isLive) {
      CloseAudio();  // the stream is gone; Play opens it again
      p.isLive = false;
    } else {
      // A recording stays open and goes back to its start, so playing it again needs no new
      // opening.
      audio::ChannelStop(p.outputChannel);
      if (HasOutputChannel()) CurrentTempoProcessor()->SetPositionSeconds(0.0);
    }
  }
  RefreshTitleAndStatus();
}

// Connects the effect parameter table to the player: from here on a change of parameters 0 to 3
// arrives in ApplyStreamEffect.
void InstallTransportEffectHooks() {
  StreamEffectHooks hooks;
  hooks.apply = ApplyStreamEffect;
  hooks.isLive = IsLivePlaying;
  InstallStreamEffectHooks(hooks);
}

void SetVolume(float volume) {
  PlaybackState& p = Playback();
  // The new value reaches p.volume through the effect hook, so the hooks must be installed before
  // the lines below can read it. The value is limited first: without amplification 1.5 becomes
  // 1.0.
  SetEffectParam(0, std::clamp(volume, 0.0f, VolumeCeiling()));
  if (VideoMode()) video::SetVolume(p.volume);
  if (Settings().speakVolume) {
    char text[64];
    // Rounds to the nearest percent, so 0.456 is spoken as 46.
    std::snprintf(text, sizeof text, Tr("Volume %d%%").c_str(), static_cast<int>(std::lround(p.volume * 100.0f)));
    Speak(text);
  }
  RefreshTitleAndStatus();
}

void ToggleMute() {
  PlaybackState& p = Playback();
  // Only the flag changes. The volume keeps its value, so unmuting returns to the level set before
  // or during the mute.
  p.muted = !p.muted;
  if (VideoMode()) video::SetMute(p.muted);
  SetVolumeStage(p.volume, p.muted);
  ApplyLegacyVolume();
  Speak(Tr(p.muted ? "Muted" : "Unmuted"));
  RefreshTitleAndStatus();
}

// With neither a video nor an audio output nothing is spoken.
void SpeakElapsed() {
  if (VideoMode()) Speak(FormatTimeText(video::GetTimePos()));
  else if (HasOutputChannel()) Speak(FormatTimeText(CurrentPositionSeconds()));
}

void SpeakRemaining() {
  // The lower limit keeps the result at 0 when the length is unknown or the position has run
  // slightly past it.
  if (VideoMode()) Speak(FormatTimeText(std::max(0.0, video::GetDuration() - video::GetTimePos())));
  else if (HasOutputChannel()) Speak(FormatTimeText(std::max(0.0, CurrentLengthSeconds() - CurrentPositionSeconds())));
}

void SpeakTotal() {
  if (VideoMode()) Speak(FormatTimeText(video::GetDuration()));
  else if (HasOutputChannel()) Speak(FormatTimeText(CurrentLengthSeconds()));
}

// Gives 0 when nothing is open in the audio engine.
double ShownPositionSeconds() { return VideoMode() ? video::GetTimePos() : CurrentPositionSeconds(); }

std::string CurrentStreamTitle() { return ChannelStreamTitle(Playback().tagChannel); }

// Has to run before CloseAudio, which clears openPath.
void SaveResumePositionOfCurrentItem() { SaveCurrentPosition(Playback().openPath); }

}  // namespace sonavik
