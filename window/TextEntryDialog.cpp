/*
 * Builds a one-field form and translates it last, because TranslateWindow reaches just the
 * children that exist by then and must measure the finished layout.
 */
#include "window/TextEntryDialog.h"

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "window/FieldForm.h"
#include "window/TranslateUi.h"

namespace sonavik {

wxTextCtrl* BuildTextEntryDialog(wxDialog& dialog, const TextEntryField& field) {
  FieldForm form(dialog);
  wxTextCtrl* edit = form.AddField(field.label, {field.editId, field.initial, field.width, field.maxChars});
  form.Finish();
  TranslateWindow(&dialog);
  return edit;
}

}  // namespace sonavik
