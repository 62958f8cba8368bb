#pragma once
// Where to save a file the user exports: a save dialog that asks before overwriting, and a
// name typed without an extension gets the chosen type's (asking again when the name with
// its extension is a file that is there already). GUI thread only.
#include <wx/string.h>

#include <cstddef>
#include <string>
#include <vector>

class wxWindow;

namespace sonavik {

// A save dialog: its caption, the file name it offers, the types it offers (a wxFileDialog
// wildcard) and the extension of each of those types, in order and with its dot; a type past
// the end of `extensions` (such as "All Files") takes the first.
struct SaveQuestion {
  std::string caption;
  wxString defaultName;
  wxString wildcard;
  std::vector<std::string> extensions;
};

// Asks over `owner`. The path in UTF-8, or an empty string when the user cancelled.
std::string AskSavePath(wxWindow* owner, const SaveQuestion& question);

// The export of a list of `count` entries: with none, says `nothing` and asks nothing (the
// result is then empty); else as AskSavePath.
std::string AskExportPath(wxWindow* owner, size_t count, const std::string& nothing, const SaveQuestion& question);

}  // namespace sonavik
