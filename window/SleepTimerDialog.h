#pragma once
// The Sleep Timer dialog (826): a list of the times after which playback fades out and
// pauses, and, while the timer runs, the choice to cancel it. GUI thread; modal.
class wxWindow;

namespace sonavik {

constexpr int kSleepChoiceNone = -1;    // closed without a choice
constexpr int kSleepChoiceCancel = -2;  // cancel the running timer

// Minutes (15, 30, 45, 60 or 90), 0 for the end of the current item, or one of the two
// values above. `running`: the timer runs, and "Cancel the sleep timer" comes first.
int AskForSleepTimer(wxWindow* parent, bool running);

}  // namespace sonavik
