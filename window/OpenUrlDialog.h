#pragma once
// The Open URL dialog (650): one labelled edit field (651), OK and Cancel.
#include <string>

class wxWindow;

namespace sonavik {

// Shows the dialog; a URL on the clipboard (http:// or https://) is offered, selected.
// Returns the text typed (at most 2048 characters), empty when cancelled.
std::string AskForUrl(wxWindow* parent);

}  // namespace sonavik
