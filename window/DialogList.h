#pragma once
// The lists in our dialogs: each made right after the label (or key hint) that names it, and
// the player's list keys, kept as one table a dialog fills. While a given control has the
// focus, a key pressed with given modifiers runs an action (Enter uses the line, Delete
// removes it, Ctrl+Up and Ctrl+Down move it, Ctrl+C copies it, F2 edits it). The table
// answers on the dialog's key hook, before the focused control sees the key; a key nobody
// asked for goes on as usual. GUI thread only.
#include <wx/defs.h>
#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

#include "speech/Speech.h"

class wxKeyEvent;
class wxListBox;
class wxStaticText;
class wxWindow;

namespace sonavik {

// A list box and the static text that names it.
struct LabelledList {
  wxStaticText* label;
  wxListBox* list;
};

// Makes `label` (window id `labelId`), then right after it the list box `listId` with the
// wxListBox `style`, both in `parent`, and ties the label to the list: a screen reader reads
// it as the list's name and its mnemonic moves the focus to the list.
LabelledList MakeLabelledList(wxWindow* parent, int labelId, const wxString& label, int listId, long style = 0);

// Makes the list box `listId` named `name` for a screen reader, then the visible key `hint`
// (returned as the label) that is the list's accessible description: the hint is read once
// on request, not as the name each time the list takes the focus. The hint is made after the
// list so the toolkit does not take it for the list's label; a sizer still shows it above.
LabelledList MakeHintedList(wxWindow* parent, const wxString& name, const wxString& hint, int listId, long style = 0);

// Ctrl+Up or Ctrl+Down on a list of stored entries, the line `row` selected (below 0: none,
// and nothing happens). `move(entries, row, up)` moves that entry one place and returns its
// new place, or -1 when it stays; `announce(entries, place)` tells where it went, which is
// said once `refill(place)` has shown the entries again with it selected.
template <typename Entries, typename Move, typename Announce, typename Refill>
void MoveListLine(Entries& entries, int row, bool up, Move move, Announce announce, Refill refill) {
  if (row < 0) return;
  const int moved = move(entries, row, up);
  if (moved < 0) return;
  const std::string said = announce(entries, moved);
  refill(moved);
  Speak(said);
}

// A key as wxWidgets reports it, and its keypad twin where it has one.
struct ListKey {
  int code;
  int keypadCode = WXK_NONE;
};

inline constexpr ListKey kEnterKey{WXK_RETURN, WXK_NUMPAD_ENTER};
inline constexpr ListKey kDeleteKey{WXK_DELETE, WXK_NUMPAD_DELETE};
inline constexpr ListKey kUpKey{WXK_UP, WXK_NUMPAD_UP};
inline constexpr ListKey kDownKey{WXK_DOWN, WXK_NUMPAD_DOWN};
inline constexpr ListKey kEscapeKey{WXK_ESCAPE};
inline constexpr ListKey kSpaceKey{WXK_SPACE};
inline constexpr ListKey kF2Key{WXK_F2};

// A letter key: wxWidgets reports it in upper case ('C' for Ctrl+C).
constexpr ListKey LetterKey(char upper) { return {upper}; }

// The modifiers held with a key: none at all, Ctrl alone, or whatever.
enum class Held { Nothing, Ctrl, Anything };

class ListKeys {
 public:
  // Answers the keys on `dialog`'s key hook for as long as this table lives.
  explicit ListKeys(wxWindow& dialog);
  ~ListKeys();
  ListKeys(const ListKeys&) = delete;
  ListKeys& operator=(const ListKeys&) = delete;

  // `key` held with `held` while `control` has the focus (nullptr: whatever has it) runs
  // `action`, and the key goes no further. The first entry that fits is the one that runs.
  ListKeys& On(wxWindow* control, ListKey key, Held held, std::function<void()> action);

  // As On, but the control handles the key first (moving its caret or toggling a line) and
  // `action` runs once it has.
  ListKeys& After(wxWindow* control, ListKey key, Held held, std::function<void()> action);

 private:
  struct Entry {
    wxWindow* control;
    ListKey key;
    Held held;
    bool controlFirst;
    std::function<void()> action;
  };

  void OnKey(wxKeyEvent& event);

  wxWindow& dialog_;
  std::vector<Entry> entries_;  // in the order they were added
};

}  // namespace sonavik
