#pragma once
// What the window title and the status bar say: the title names what plays (screen
// readers read it when the user switches to the player), the status bar shows time,
// volume and state for sighted helpers. Core only; the main window sets the texts.
#include <array>
#include <string>

namespace sonavik {

// "Sonavik", or "Sonavik - " and the playing item's title (or file name) while that item is
// loaded or opening.
std::string WindowTitleText();

// The three parts of the status bar: time ("1:02 / 3:45" or "--:-- / --:--"), volume
// ("Vol: 80%") and state ("Playing | 128 kbps"). Empty array while an open is in progress
// or the playlist is busy (the bar is then left as it is).
struct StatusTexts {
  bool update = false;
  std::array<std::string, 3> parts;
};
StatusTexts StatusBarTexts();

}  // namespace sonavik
