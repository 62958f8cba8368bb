#pragma once
// The main window's menu bar (resource 100), in English; the caller translates it.
class wxMenuBar;
class wxMenu;

namespace sonavik {

constexpr int kCommandRecentFirst = 6000;
constexpr int kCommandDeviceFirst = 5000;

wxMenuBar* BuildMainMenuBar();
// The "Recent &Files" submenu of a menu bar built above.
wxMenu* RecentFilesMenu(wxMenuBar* bar);

}  // namespace sonavik
