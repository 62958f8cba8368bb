#pragma once
// The console player: `sonavik --console [FILE...]` runs the player without a window. Keys
// are read from the terminal (raw mode, see ConsoleTerminal.h) and mapped through the
// window's key table (KeyMap.h) by a US layout (ConsoleKeys.h); every announcement is
// printed as a line on standard output, which console screen readers read, and is also
// spoken through speech-dispatcher. Commands that need a dialog or a menu say that they are
// not available in the console. q, Ctrl+C, SIGINT, SIGTERM and SIGHUP quit, saving the
// position, the playlist state and the settings as the window's Exit does.
//
// Uses only the core: no toolkit is started. The calling thread becomes the GUI thread of
// the core (posted messages and announcements run on it).
#include <string>
#include <vector>

#include "hotkeys/KeyPress.h"

namespace sonavik {

// Runs until quit; returns the process exit code. `files` are the openable arguments
// (existing paths made absolute, stream addresses). Settings must be located
// (InitSettingsPath) and the log started beforehand.
int RunConsolePlayer(const std::vector<std::string>& files);

// The command a key runs in the console, or 0: the window's accelerators and single keys,
// and where a terminal cannot send Ctrl+Shift+letter apart from Ctrl+letter, the Ctrl+Shift
// command when the Ctrl one needs a window. kConsoleQuit for q and Ctrl+C.
inline constexpr int kConsoleQuit = -1;
int ConsoleKeyCommand(const KeyPress& key);
// False for the commands that need a window (dialogs, menus, the tray, video).
bool ConsoleCommandAvailable(int command);

}  // namespace sonavik
