/*
 * Builds the menu bar from tables of command ids and labels, and adds the Recent Files submenu by
 * hand. The main window passes a chosen item's id to its command dispatcher, so an id changed here
 * must change there too. The key after each tab is only displayed: the window detaches the menu
 * accelerators and reads keys in its own handler, so editing a label does not move a shortcut.
 */
#include "window/MainMenu.h"

#include <wx/menu.h>

namespace sonavik {

namespace {

struct Item {
  int id;  // 0: separator
  const char* text;
  // Needed by items 215 and 290, which the window ticks later: wx accepts a check mark only on a
  // checkable item.
  bool checkable = false;
};

// Builds the entries in table order. The caller owns the menu until it is appended to a bar.
wxMenu* MakeMenu(std::initializer_list<Item> items) {
  auto* menu = new wxMenu;
  for (const Item& item : items) {
    if (item.id == 0) {
      menu->AppendSeparator();
    } else {
      menu->Append(item.id, wxString::FromUTF8(item.text), wxEmptyString,
                   item.checkable ? wxITEM_CHECK : wxITEM_NORMAL);
    }
  }
  return menu;
}

// Lets the submenu be found by number; a search by its English label would fail once the caller
// has translated the bar.
constexpr int kRecentFilesMenuId = 199;

}  // namespace

wxMenuBar* BuildMainMenuBar() {
  auto* file = MakeMenu({{101, "&Open...\tCtrl+O"},
                         {110, "Add &Folder...\tCtrl+Shift+O"},
                         {111, "&Playlist...\tCtrl+P"},
                         {104, "Open &URL...\tCtrl+U"},
                         {124, "Play audio &CD"},
                         {122, "Paste from clip&board\tCtrl+V"},
                         {105, "&YouTube...\tCtrl+Y"},
                         {107, "&Radio...\tCtrl+R"},
                         {113, "&Add Stream to Favorites...\tCtrl+D"},
                         {940, "&Podcasts...\tCtrl+Shift+P"},
                         {802, "Continue &Listening...\tCtrl+Shift+L"},
                         {108, "&Schedule...\tCtrl+S"},
                         {990, "Song &History...\tCtrl+Shift+H"},
                         {0, nullptr}});
  auto* recent = new wxMenu;
  // A greyed placeholder, so the submenu is not empty before it is filled. It uses the first id of
  // the recent files range.
  recent->Append(kCommandRecentFirst, "(Empty)")->Enable(false);
  // The table above ends with a separator because this entry follows it: Item has no way to
  // describe a submenu.
  file->Append(kRecentFilesMenuId, "Recent &Files", recent);
  file->AppendSeparator();
  file->Append(106, "&Hide to Tray\tCtrl+H");
  file->AppendSeparator();
  file->Append(103, "O&ptions...\tCtrl+,");
  file->AppendSeparator();
  file->Append(102, "E&xit\tAlt+F4");

  // Many of these keys are plain letters or arrows without a modifier, which work because the
  // window reads keys itself.
  auto* playback = MakeMenu({{212, "&Play\tX"},
                             {213, "Pa&use\tC"},
                             {201, "Play/Pause\tSpace"},
                             {202, "&Stop\tV"},
                             {0, nullptr},
                             {203, "P&revious\tZ"},
                             {204, "&Next\tB"},
                             {0, nullptr},
                             {215, "S&huffle\tH", true},
                             {219, "R&epeat\tE"},
                             {0, nullptr},
                             {205, "Seek &Backward\tLeft"},
                             {206, "Seek &Forward\tRight"},
                             {216, "&Beginning\tHome"},
                             {217, "&Jump to Time...\tJ"},
                             {825, "S&leep timer...\tCtrl+T"},
                             {0, nullptr},
                             {207, "Volume &Up\tUp"},
                             {208, "Volume &Down\tDown"},
                             {0, nullptr},
                             {209, "Speak &Elapsed\tCtrl+Shift+E"},
                             {210, "Speak &Remaining\tCtrl+Shift+R"},
                             {211, "Speak &Total\tCtrl+Shift+T"},
                             {0, nullptr},
                             {290, "Skip silen&ce\tS", true},
                             {291, "Speak Time Sa&ved\tShift+S"}});

  // Nothing is greyed out here when no video is loaded: the window ignores 1201 to 1280 unless the
  // media mode is 2, and checks separately whether full screen applies.
  auto* video = MakeMenu({{1200, "&Fullscreen\tF11"},
                          {0, nullptr},
                          {1201, "Cycle &Subtitles"},
                          {1202, "&Load Subtitle File..."},
                          {1203, "Subtitles &Off"},
                          {0, nullptr},
                          {1240, "Cycle &Audio Track"},
                          {0, nullptr},
                          {1270, "Cycle Aspect &Ratio"},
                          {0, nullptr},
                          {1280, "Take Scr&eenshot"}});

  auto* help = MakeMenu({{121, "&Manual\tF1"},
                         {114, "&Readme"},
                         {112, "Check for &Updates..."},
                         {0, nullptr},
                         {109, "&Loaded Plugins..."},
                         {0, nullptr},
                         {118, "&Test YouTube playback"},
                         {119, "C&lear YouTube cache..."},
                         {0, nullptr},
                         {120, "Audit dialog &layout..."}});

  auto* bar = new wxMenuBar;
  // The bar takes over the menus. The marked letters F, P, V and H must stay different, so that
  // Alt with a letter opens one menu.
  bar->Append(file, "&File");
  bar->Append(playback, "&Playback");
  bar->Append(video, "&Video");
  bar->Append(help, "&Help");
  return bar;
}

// Gives nullptr for a null bar or one without the item. The bar keeps ownership, so the pointer
// must be fetched again after the bar is rebuilt, as happens on a language change.
wxMenu* RecentFilesMenu(wxMenuBar* bar) {
  wxMenuItem* item = bar ? bar->FindItem(kRecentFilesMenuId) : nullptr;
  return item ? item->GetSubMenu() : nullptr;
}

}  // namespace sonavik
