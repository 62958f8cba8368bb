#pragma once
// The player's controls outside its window: the global hotkeys (X11 key grabs, or on a
// Wayland session the desktop's shortcuts portal, which binds the 39 actions), the
// keyboard layout for key names, and remote control over MPRIS. Every press and remote
// call becomes one of the main window's commands, so it does and says what the key does.
// GUI thread only.
namespace sonavik {

class MainWindow;

// At main-window creation, after the settings are read: loads [Hotkeys], takes the
// keys (or asks the portal for them) and publishes the MPRIS service. Problems are logged;
// a Wayland session whose desktop offers no shortcuts portal is told once that global
// hotkeys are unavailable there.
void StartDesktopControl(MainWindow* window);
// On the status timer: tells MPRIS clients what changed.
void UpdateDesktopControl();
// At shutdown: gives the keys back and leaves the bus.
void StopDesktopControl();

}  // namespace sonavik
