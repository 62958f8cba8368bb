#pragma once
// The jump-to-time dialog (660): one labelled edit field (661) offering the current position,
// OK and Cancel.
class wxWindow;

namespace sonavik {

// Shows the dialog modally with `currentSeconds` as text, selected. Returns the time typed
// ("h:m:s", "m:s" or seconds) in seconds; -1 when cancelled or when the text is none of
// those forms. GUI thread.
double AskForJumpTime(wxWindow* parent, double currentSeconds);

}  // namespace sonavik
