#pragma once
// The layout audit (command 120): builds the Options dialog and every other dialog of ours
// hidden, measures every label, check box and button against the width its text needs in the
// dialog's font, and shows (and saves) what does not fit. GUI thread only.
#include <vector>

#include "player/OptionsLayoutReport.h"

class wxWindow;

namespace sonavik {

// Every static text and button under `window` (at any depth) whose text is wider than its
// control: the text extent for a label, plus 18 px for a check box or radio button and 10 for
// any other button.
std::vector<LayoutFinding> MeasureLayout(wxWindow* window);

// Every dialog of ours built hidden in the current language, as its command builds it, and
// measured: the Options dialog first, then the others; each finding names its dialog.
std::vector<LayoutFinding> MeasureEveryDialog(wxWindow* owner);

// The whole command: measure, tell the user, write the report beside the executable (or in
// the user's data folder when that folder is not writable).
void RunLayoutAudit(wxWindow* owner);

}  // namespace sonavik
