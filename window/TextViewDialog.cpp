/*
 * Shows a text in a read-only field that can still be walked through with the caret. The GTK
 * widget behind the field is adjusted once it exists, and focus and selection are set when the
 * dialog initializes. Each way of closing ends the modal run, and its result is ignored because
 * there is nothing to save.
 */
#include "window/TextViewDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include "i18n/Translate.h"
#include "window/DialogAudit.h"

namespace sonavik {

void ShowReadOnlyCaret(wxTextCtrl* edit) {
  GtkWidget* widget = edit->GetHandle();
  // A multi-line field's handle is the scrolled window around it, so the text view is its child.
  // Other widgets fail the type checks and are left alone.
  if (widget && GTK_IS_SCROLLED_WINDOW(widget)) widget = gtk_bin_get_child(GTK_BIN(widget));
  if (widget && GTK_IS_TEXT_VIEW(widget)) gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(widget), TRUE);
}

void ShowTextView(wxWindow* parent, const TextViewOptions& options) {
  const wxString caption = wxString::FromUTF8(options.caption);
  wxDialog dialog(parent, options.dialogId, caption, wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  auto* label = new wxStaticText(&dialog, wxID_ANY,
                                 options.label.empty() ? caption : wxString::FromUTF8(options.label));
  auto* edit = new wxTextCtrl(&dialog, options.editId, wxString::FromUTF8(options.text), wxDefaultPosition,
                              wxSize(420, 160), wxTE_MULTILINE | wxTE_READONLY);
  auto* close = new wxButton(&dialog, wxID_CANCEL, wxString::FromUTF8(Tr("Close")));
  dialog.SetEscapeId(wxID_CANCEL);

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 12);
  column->Add(edit, 1, wxEXPAND | wxALL, 12);
  column->Add(close, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  // Fitting also makes the fitted size the minimum, so the user cannot shrink the field below its
  // 420 by 160 pixels.
  dialog.SetSizerAndFit(column);
  ShowReadOnlyCaret(edit);

  // Enter closes the window from the text field too, where it would otherwise do nothing.
  dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    // Enter with a modifier held is not taken and passes on like other keys.
    if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers()) {
      dialog.EndModal(wxID_OK);
      return;
    }
    // Without Skip the hook would swallow the arrow keys and Escape.
    event.Skip();
  });
  dialog.Bind(wxEVT_INIT_DIALOG, [edit](wxInitDialogEvent& event) {
    // Lets wxDialog do its own initialization as well.
    event.Skip();
    edit->SetFocus();
    edit->SelectAll();
  });
  dialog.CentreOnParent();
  RunModal(dialog);
}

void ShowTextDialog(wxWindow* owner, const std::string& caption, const std::string& text) {
  ShowTextView(owner, {910, 911, caption, {}, text});
}

}  // namespace sonavik
