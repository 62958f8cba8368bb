#include "video/VideoCommands.h"

#include <sys/stat.h>

#include <ctime>

#include "engine/video/VideoPlayer.h"
#include "i18n/Translate.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "speech/Speech.h"

namespace sonavik {
namespace {

struct AspectEntry {
  const char* value;  // given to the player
  const char* name;   // said
};
constexpr AspectEntry kAspects[] = {
    {"-1", "Auto"}, {"4:3", "4:3"}, {"16:9", "16:9"}, {"16:10", "16:10"}, {"2.35:1", "2.35:1"},
};
constexpr int kAspectCount = static_cast<int>(std::size(kAspects));

int aspectIndex = 0;

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The track's title, else its language; empty when the track has neither (or none is chosen).
std::string TrackName(const char* kind) {
  const std::string base = std::string("current-tracks/") + kind + "/";
  bool present = false;
  std::string text = video::GetPlayerString((base + "title").c_str(), &present);
  if (present && !text.empty()) return text;
  text = video::GetPlayerString((base + "lang").c_str(), &present);
  return present ? text : std::string();
}

std::string TimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
  return text;
}

}  // namespace

void CycleSubtitles() {
  video::RunPlayerCommand({"cycle", "sub"});
  const std::string name = TrackName("sub");
  Speak(name.empty() ? Tr("Subtitles off") : Tr("Subtitle: ") + name);
}

void LoadSubtitleFile(const std::string& path) {
  Speak(Tr(video::RunPlayerCommand({"sub-add", path.c_str()}) ? "Subtitle loaded" : "Failed to load subtitle"));
}

void SubtitlesOff() {
  video::SetPlayerString("sid", "no");
  Speak(Tr("Subtitles off"));
}

void CycleAudioTrack() {
  video::RunPlayerCommand({"cycle", "audio"});
  // The player's cycle passes through "no sound" after the last track; a listener would only
  // hear silence, so the cycle goes on to the first track.
  if (video::GetPlayerString("aid") == "no") video::RunPlayerCommand({"cycle", "audio"});
  const std::string name = TrackName("audio");
  if (!name.empty()) Speak(Tr("Audio: ") + name);
}

void CycleAspectRatio() {
  aspectIndex = (aspectIndex + 1) % kAspectCount;
  video::SetPlayerString("video-aspect-override", kAspects[aspectIndex].value);
  Speak(Tr("Aspect: ") + kAspects[aspectIndex].name);
}

int AspectIndex() { return aspectIndex; }

std::string ScreenshotPath(const std::string& folder, const std::string& stamp) {
  const std::string base = folder + "/Sonavik " + stamp;
  std::string path = base + ".png";
  for (int n = 2; Exists(path) && n < 10000; ++n) path = base + " (" + std::to_string(n) + ").png";
  return path;
}

void TakeScreenshot() {
  const std::string folder = PicturesDir();
  bool saved = false;
  if (MakeDirs(folder)) {
    const std::string path = ScreenshotPath(folder, TimeStamp());
    // The player writes the whole file before the command returns; the file is what counts.
    const bool accepted = video::RunPlayerCommand({"screenshot-to-file", path.c_str(), "subtitles"});
    struct stat info {};
    saved = accepted && stat(path.c_str(), &info) == 0 && info.st_size > 0;
    LogFormat("MPV", "screenshot %s: %s", path.c_str(), saved ? "written" : "failed");
  } else {
    LogFormat("MPV", "screenshot folder %s cannot be created", folder.c_str());
  }
  Speak(Tr(saved ? "Screenshot saved" : "Screenshot failed"));
}

}  // namespace sonavik
