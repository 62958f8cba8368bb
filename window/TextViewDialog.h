#pragma once
// A modal window showing a text the user reads but does not edit: a read-only multi-line
// field whose caret moves with the arrow keys, so a screen reader reviews it line by line,
// word by word or character by character, and the text can be selected and copied. The
// text starts selected and focused; Enter, Escape and the Close button close the window.
// Used by the tag window and by the other read-only text windows. GUI thread.
#include <string>

class wxTextCtrl;
class wxWindow;

namespace sonavik {

struct TextViewOptions {
  int dialogId = -1;     // the window id of the dialog
  int editId = -1;       // the window id of the text field
  std::string caption;   // shown as is (callers translate it when it should be)
  std::string label;     // the field's visible label, shown as is; the caption when empty
  std::string text;      // UTF-8; "\n" separates lines
};

void ShowTextView(wxWindow* parent, const TextViewOptions& options);

// The read-only text window of the tag values and the feed diagnostics (910, field 911),
// modal over `owner`, with `caption` (shown as is) naming the window and its field.
void ShowTextDialog(wxWindow* owner, const std::string& caption, const std::string& text);

// GTK hides the caret of a text view that cannot be edited, and the arrow keys then scroll
// instead of moving through the text: a screen reader could not review it. Shows the caret
// of the multi-line `edit`.
void ShowReadOnlyCaret(wxTextCtrl* edit);

}  // namespace sonavik
