#pragma once
// The video commands: subtitles, audio tracks, aspect ratio and screenshots, each speaking
// its result. The caller checks that the video engine is the active one. GUI thread only.
#include <string>

namespace sonavik {

void CycleSubtitles();
// Adds an external subtitle file ("Subtitle loaded" or "Failed to load subtitle").
void LoadSubtitleFile(const std::string& path);
void SubtitlesOff();
void CycleAudioTrack();
void CycleAspectRatio();
// Writes the picture into the user's Pictures folder under a new name; says "Screenshot
// saved" only when the file is there, else "Screenshot failed".
void TakeScreenshot();

// The aspect-ratio cycle position, 0 to 4 (0 = "Auto").
int AspectIndex();

// The name a screenshot gets in `folder`: "Sonavik <date> <time>.png", with " (2)", " (3)"
// ... added when the name is taken. `stamp` is the date and time text.
std::string ScreenshotPath(const std::string& folder, const std::string& stamp);

}  // namespace sonavik
