#include "window/LabelFor.h"

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <gtk/gtk.h>

namespace sonavik {

namespace {

// A list box is a tree view inside a scrolled window: the tree view is what takes the focus.
GtkWidget* FocusedWidget(wxWindow* control) {
  GtkWidget* target = control ? control->GetHandle() : nullptr;
  if (target && GTK_IS_SCROLLED_WINDOW(target) && gtk_bin_get_child(GTK_BIN(target))) {
    target = gtk_bin_get_child(GTK_BIN(target));
  }
  return target;
}

bool CarriesOwnText(const wxWindow* window) {
  return dynamic_cast<const wxCheckBox*>(window) || dynamic_cast<const wxRadioButton*>(window);
}

// The sibling before `window` in its parent's list of children (the tab order), or nullptr.
wxWindow* PreviousSibling(wxWindow* window) {
  const wxWindowList& siblings = window->GetParent()->GetChildren();
  wxWindow* previous = nullptr;
  for (wxWindow* sibling : siblings) {
    if (sibling == window) return previous;
    previous = sibling;
  }
  return nullptr;
}

}  // namespace

void LabelFor(wxStaticText* label, wxWindow* control) {
  GtkWidget* labelWidget = label ? label->GetHandle() : nullptr;
  GtkWidget* target = FocusedWidget(control);
  if (!labelWidget || !target || !GTK_IS_LABEL(labelWidget)) return;
  gtk_label_set_mnemonic_widget(GTK_LABEL(labelWidget), target);
  AtkObject* labelObject = gtk_widget_get_accessible(labelWidget);
  AtkObject* targetObject = gtk_widget_get_accessible(target);
  atk_object_add_relationship(targetObject, ATK_RELATION_LABELLED_BY, labelObject);
  atk_object_add_relationship(labelObject, ATK_RELATION_LABEL_FOR, targetObject);
}

void DescribeWith(wxStaticText* note, wxWindow* control) {
  GtkWidget* noteWidget = note ? note->GetHandle() : nullptr;
  GtkWidget* target = FocusedWidget(control);
  if (!noteWidget || !target) return;
  AtkObject* noteObject = gtk_widget_get_accessible(noteWidget);
  AtkObject* targetObject = gtk_widget_get_accessible(target);
  atk_object_set_description(targetObject, note->GetLabelText().utf8_str());
  atk_object_add_relationship(targetObject, ATK_RELATION_DESCRIBED_BY, noteObject);
  atk_object_add_relationship(noteObject, ATK_RELATION_DESCRIPTION_FOR, targetObject);
}

void NameList(wxWindow* list, const wxString& name, const wxString& hint) {
  GtkWidget* target = FocusedWidget(list);
  if (!target) return;
  AtkObject* object = gtk_widget_get_accessible(target);
  atk_object_set_name(object, name.utf8_str());
  atk_object_set_description(object, hint.utf8_str());
}

void NameMenu(wxMenu& menu, const wxString& name) {
  if (menu.m_menu) atk_object_set_name(gtk_widget_get_accessible(menu.m_menu), name.utf8_str());
}

void KeepButtonNamesOwn(wxWindow* top) {
  if (!top) return;
  // Moving a button changes the list being walked: walk a copy.
  const wxWindowList children = top->GetChildren();
  for (wxWindow* child : children) {
    if (CarriesOwnText(child)) {
      // Past every static text right before it: a note may follow another field's label.
      for (wxWindow* previous = PreviousSibling(child); dynamic_cast<wxStaticText*>(previous);
           previous = PreviousSibling(child)) {
        child->MoveBeforeInTabOrder(previous);
      }
    }
    if (!child->IsTopLevel()) KeepButtonNamesOwn(child);
  }
}

void PrepareDialogForScreenReader(wxDialog& dialog) {
  KeepButtonNamesOwn(&dialog);
  if (GtkWidget* widget = dialog.GetHandle()) {
    // GTK gives a plain window the frame role; only its own dialog class says dialog.
    atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_DIALOG);
  }
}

}  // namespace sonavik
