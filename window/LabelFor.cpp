#include "window/LabelFor.h"

#include <wx/stattext.h>
#include <wx/window.h>

#include <gtk/gtk.h>

namespace sonavik {

void LabelFor(wxStaticText* label, wxWindow* control) {
  GtkWidget* labelWidget = label ? label->GetHandle() : nullptr;
  GtkWidget* target = control ? control->GetHandle() : nullptr;
  if (!labelWidget || !target || !GTK_IS_LABEL(labelWidget)) return;
  // A list box is a tree view inside a scrolled window: the label names the tree view.
  if (GTK_IS_SCROLLED_WINDOW(target) && gtk_bin_get_child(GTK_BIN(target))) target = gtk_bin_get_child(GTK_BIN(target));
  gtk_label_set_mnemonic_widget(GTK_LABEL(labelWidget), target);
  AtkObject* labelObject = gtk_widget_get_accessible(labelWidget);
  AtkObject* targetObject = gtk_widget_get_accessible(target);
  atk_object_add_relationship(targetObject, ATK_RELATION_LABELLED_BY, labelObject);
  atk_object_add_relationship(labelObject, ATK_RELATION_LABEL_FOR, targetObject);
}

}  // namespace sonavik
