#pragma once
// Ties a visible label to the control it names, in the accessibility tree and for its
// mnemonic, so a screen reader reads the label when the control takes the focus. wxGTK does
// not do this for every control (list boxes and combo boxes among them). GUI thread.
class wxStaticText;
class wxWindow;

namespace sonavik {

void LabelFor(wxStaticText* label, wxWindow* control);

}  // namespace sonavik
