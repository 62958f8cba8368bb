/*
 * Builds list boxes with their label or hint, and runs a dialog's table of keys. On and After add
 * entries; OnKey, bound to the dialog's key hook from the table's construction to its destruction,
 * walks them in order and runs the first whose control, key and modifiers fit.
 */
#include "window/DialogList.h"

#include <wx/event.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <utility>

#include "window/LabelFor.h"

namespace sonavik {

namespace {

bool Fits(const ListKey& key, int code) {
  // WXK_NONE marks a key without a keypad twin; without the test, an event with that code would
  // fit every such key.
  return code == key.code || (key.keypadCode != WXK_NONE && code == key.keypadCode);
}

bool Fits(Held held, int modifiers) {
  switch (held) {
    case Held::Nothing: return modifiers == wxMOD_NONE;
    // The comparison is exact, so Ctrl+Shift does not count as Ctrl.
    case Held::Ctrl: return modifiers == wxMOD_CONTROL;
    case Held::Anything: return true;
  }
  return false;
}

}  // namespace

LabelledList MakeLabelledList(wxWindow* parent, int labelId, const wxString& label, int listId, long style) {
  auto* text = new wxStaticText(parent, labelId, label);
  auto* list = new wxListBox(parent, listId, wxDefaultPosition, wxDefaultSize, 0, nullptr, style);
  LabelFor(text, list);
  return {text, list};
}

LabelledList MakeHintedList(wxWindow* parent, const wxString& name, const wxString& hint, int listId, long style) {
  auto* list = new wxListBox(parent, listId, wxDefaultPosition, wxDefaultSize, 0, nullptr, style);
  auto* text = new wxStaticText(parent, wxID_ANY, hint);
  NameList(list, name, hint);
  return {text, list};
}

ListKeys::ListKeys(wxWindow& dialog) : dialog_(dialog) { dialog_.Bind(wxEVT_CHAR_HOOK, &ListKeys::OnKey, this); }

ListKeys::~ListKeys() { dialog_.Unbind(wxEVT_CHAR_HOOK, &ListKeys::OnKey, this); }

ListKeys& ListKeys::On(wxWindow* control, ListKey key, Held held, std::function<void()> action) {
  entries_.push_back({control, key, held, false, std::move(action)});
  return *this;
}

ListKeys& ListKeys::After(wxWindow* control, ListKey key, Held held, std::function<void()> action) {
  entries_.push_back({control, key, held, true, std::move(action)});
  return *this;
}

void ListKeys::OnKey(wxKeyEvent& event) {
  const int code = event.GetKeyCode();
  const int modifiers = event.GetModifiers();
  const wxWindow* focus = wxWindow::FindFocus();
  for (const Entry& entry : entries_) {
    if ((entry.control && entry.control != focus) || !Fits(entry.key, code) || !Fits(entry.held, modifiers)) continue;
    if (entry.controlFirst) {
      // Skip lets the key go on to the control, and CallAfter queues the action for later; run at
      // once, it would still see the old caret or selection.
      event.Skip();
      dialog_.CallAfter(entry.action);
    } else {
      entry.action();
    }
    return;
  }
  event.Skip();
}

}  // namespace sonavik
