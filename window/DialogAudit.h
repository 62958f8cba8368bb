#pragma once
// Our modal dialogs run through RunModal, so that the layout audit can build each of them the
// way its command does, measure it hidden and close it without the user ever seeing it.
// GUI thread only.
#include <functional>

class wxDialog;

namespace sonavik {

// Shows `dialog` modally and returns its result. While a DialogCollection is alive the dialog
// is handed to its collector instead, never shown, and the result is wxID_CANCEL, so the
// caller takes the path of a cancelled dialog.
int RunModal(wxDialog& dialog);

// Shows a modeless `dialog` and brings it to the front. While a DialogCollection is alive the
// dialog is handed to its collector instead and then destroyed, never shown.
void ShowModeless(wxDialog& dialog);

// Whether a DialogCollection is alive: a command may then build its dialog even where it would
// otherwise refuse to open it (a missing tool), so that the dialog is measured.
bool CollectingDialogs();

// For its lifetime, RunModal and ShowModeless hands every dialog to `collector`. Not nested.
class DialogCollection {
 public:
  explicit DialogCollection(std::function<void(wxDialog&)> collector);
  ~DialogCollection();
  DialogCollection(const DialogCollection&) = delete;
  DialogCollection& operator=(const DialogCollection&) = delete;
};

}  // namespace sonavik
