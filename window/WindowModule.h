#pragma once
// The window module: the program's toolkit half (wxWidgets on GTK, every window and dialog),
// built as "sonavik-window.so" beside the executable and loaded only when the program opens
// its window. The render command and the console player therefore start without the toolkit
// and its libraries. The module takes the core from the executable (which exports it), so
// there is one copy of every setting, list and engine whichever half calls it.
#include <string>
#include <vector>

namespace sonavik {

// What the executable worked out before the window: handed over once, on the main thread.
struct WindowStart {
  std::vector<std::string> files;  // existing files and folders (absolute) and stream addresses to open
  bool updateFailed = false;       // started again after an update that could not be installed
  bool glDisabledForGtk = false;   // the executable set GDK_GL for the toolkit's start only
};

// The module's entry point: shows the window, runs the event loop until the program closes,
// installs an update prepared during the run, and returns the process's exit code.
using WindowMainFunction = int (*)(int argc, char** argv, const WindowStart* start);

inline constexpr char kWindowModuleFile[] = "sonavik-window.so";
inline constexpr char kWindowMainSymbol[] = "SonavikWindowMain";

}  // namespace sonavik
