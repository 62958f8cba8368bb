#pragma once
// The Add Radio Station and Edit Station dialogs (860): a name and a stream address. GUI thread.
#include <cstdint>
#include <string>

class wxWindow;

namespace sonavik {

// Asks for a new favourite, with `url` already in the address field (it may be empty), and
// adds it. Returns the new favourite's id, or -1 when the user cancelled. An empty field or a
// failed add is told in a message box and the dialog stays open.
std::int32_t ShowAddStationDialog(wxWindow* parent, const std::string& url);

// Shows `name` and `url` for editing; on OK they receive the fields as typed and the result is
// true. Nothing is checked here: the caller decides what to store.
bool ShowEditStationDialog(wxWindow* parent, std::string& name, std::string& url);

}  // namespace sonavik
