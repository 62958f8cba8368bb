#pragma once
// In-place translation of windows and menus whose texts were authored in English.
class wxWindow;
class wxMenu;
class wxMenuBar;

namespace sonavik {

// Translates the direct children of `window` (grandchildren are not visited), then its
// own title. A text that is empty, has no row, or translates to itself is left alone. A
// top-level window laid out by a sizer then grows where its longer texts need it.
void TranslateWindow(wxWindow* window);

// Makes a top-level window laid out by a sizer at least as large as its contents need, so
// that no label is cut (translations are often longer than the English texts); never shrinks
// it. Nothing happens to a window without a sizer.
void GrowToFit(wxWindow* window);

// Translates every item of the menu and its submenus, depth first.
void TranslateMenu(wxMenu* menu);
// Translates the menu titles of the bar and every menu under them.
void TranslateMenu(wxMenuBar* menuBar);

}  // namespace sonavik
