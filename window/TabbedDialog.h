#pragma once
// The dialogs made of pages on a tab strip with one Close button under it (Podcasts, Internet
// Radio): their layout, and the time each takes to open, which grows with the lists it
// fills. GUI thread only.
#include <wx/string.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

class wxBoxSizer;
class wxDialog;
class wxNotebook;
class wxSize;
class wxSizer;
class wxWindow;

namespace sonavik {

// A page: its tab's caption and what fills it. `fill` makes the page's controls in `page` (a
// panel in the tab strip) and returns the sizer that lays them out.
struct TabPage {
  wxString caption;
  std::function<wxSizer*(wxWindow* page)> fill;
};

// Lays `dialog` out as a tab strip (window id `tabsId`) holding `pages` in order, the first one
// shown, and under it on the right a Close button (wxID_CANCEL). The pages are built one after
// the other and before the button, so the tab order follows them. `minSize`: the smallest the
// user can make the dialog. Returns the strip.
wxNotebook* LayOutTabbedDialog(wxDialog& dialog, int tabsId, const std::vector<TabPage>& pages, const wxSize& minSize);

// Whether `control` stands on the page its tab strip shows.
bool OnShownPage(const wxWindow* control);

// A page's row of buttons: `buttons` in order at its right end, 4 pixels apart.
wxBoxSizer* PageButtonRow(std::initializer_list<wxWindow*> buttons);

// Runs `dialog` modally (see RunModal). Once it is on screen, logs under `category` how long
// the user waited for it since `start`: "<name> dialog ready in N ms".
void RunTabbedDialog(wxDialog& dialog, std::chrono::steady_clock::time_point start, const char* category,
                     const char* name);

}  // namespace sonavik
