/*
 * Shows dialogs, or hands them to a collector while a DialogCollection is alive. The shared
 * activeCollector pointer is the switch: the collection's constructor sets it and its destructor
 * clears it.
 */
#include "window/DialogAudit.h"

#include <wx/dialog.h>

#include <utility>

#include "window/LabelFor.h"

namespace sonavik {
namespace {

std::function<void(wxDialog&)>* activeCollector = nullptr;

}  // namespace

int RunModal(wxDialog& dialog) {
  if (activeCollector) {
    (*activeCollector)(dialog);
    return wxID_CANCEL;
  }
  PrepareDialogForScreenReader(dialog);
  return dialog.ShowModal();
}

void ShowModeless(wxDialog& dialog) {
  if (activeCollector) {
    (*activeCollector)(dialog);
    // Nobody would close the unshown dialog later, so it is destroyed here; RunModal leaves its
    // dialog to the caller.
    dialog.Destroy();
    return;
  }
  PrepareDialogForScreenReader(dialog);
  dialog.Show();
  dialog.Raise();
}

bool CollectingDialogs() { return activeCollector != nullptr; }

DialogCollection::DialogCollection(std::function<void(wxDialog&)> collector) {
  activeCollector = new std::function<void(wxDialog&)>(std::move(collector));
}

DialogCollection::~DialogCollection() {
  delete activeCollector;
  activeCollector = nullptr;
}

}  // namespace sonavik
