/*
 * Replaces English texts in finished windows and menus by their translations. The text on display
 * is itself the lookup key, so these functions expect it still in English, and an empty result
 * from the lookup helper means no change. Windows are measured after their labels change, since
 * longer texts alter the size needed.
 */
#include "window/TranslateUi.h"

#include <algorithm>

#include <wx/menu.h>
#include <wx/nonownedwnd.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "i18n/Translate.h"

namespace sonavik {

namespace {

// The translation of `text`, or an empty string when it should stay as it is.
wxString Translated(const wxString& text) {
  if (text.empty()) return {};
  const std::string key = text.utf8_string();
  const std::string& result = Tr(key);
  if (result == key) return {};
  return wxString::FromUTF8(result);
}

}  // namespace

void TranslateWindow(wxWindow* window) {
  if (!window) return;
  for (wxWindow* child : window->GetChildren()) {
    if (child->IsTopLevel()) continue;  // owned dialogs are not children of the layout
    const wxString text = Translated(child->GetLabel());
    if (!text.empty()) child->SetLabel(text);
  }
  if (auto* top = dynamic_cast<wxTopLevelWindow*>(window)) {
    const wxString title = Translated(top->GetTitle());
    if (!title.empty()) top->SetTitle(title);
    GrowToFit(top);
  }
}

void GrowToFit(wxWindow* window) {
  if (!window || !window->GetSizer()) return;
  const wxSize needed = window->GetBestSize();  // the sizer's minimum, decorations included
  const wxSize now = window->GetSize();
  // Width and height are judged apart: a need of 500 by 200 in a window of 420 by 300 gives 500 by
  // 300.
  if (needed.x > now.x || needed.y > now.y) {
    window->SetSize(wxSize(std::max(needed.x, now.x), std::max(needed.y, now.y)));
  }
  // Needed even when the size stays, because changed labels may need new positions inside the
  // window.
  window->Layout();
}

void TranslateMenu(wxMenu* menu) {
  if (!menu) return;
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator()) continue;
    // GetItemLabel keeps the mnemonic and the shortcut after the tab, so both are part of the key
    // and the translation must carry them.
    const wxString text = Translated(item->GetItemLabel());
    if (!text.empty()) item->SetItemLabel(text);
    // A submenu's own title was translated just above as an item; the recursion handles what is
    // inside it.
    if (item->IsSubMenu()) TranslateMenu(item->GetSubMenu());
  }
}

void TranslateMenu(wxMenuBar* menuBar) {
  if (!menuBar) return;
  for (size_t i = 0; i < menuBar->GetMenuCount(); ++i) {
    const wxString text = Translated(menuBar->GetMenuLabel(i));
    if (!text.empty()) menuBar->SetMenuLabel(i, text);
    TranslateMenu(menuBar->GetMenu(i));
  }
}

}  // namespace sonavik
