#include "window/GtkControls.h"

#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include <gtk/gtk.h>

#include <algorithm>

namespace sonavik {

namespace {

// The toggle buttons inside `widget` (an editable combo box's arrow) take no focus.
void KeepArrowOutOfTabOrder(GtkWidget* widget) {
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer) {
        if (GTK_IS_TOGGLE_BUTTON(child)) gtk_widget_set_can_focus(child, FALSE);
        KeepArrowOutOfTabOrder(child);
      },
      nullptr);
}

}  // namespace

void NameComboEntry(wxComboBox* combo, wxStaticText* label) {
  GtkWidget* widget = combo->GetHandle();
  if (!widget || !GTK_IS_BIN(widget)) return;
  GtkWidget* entry = gtk_bin_get_child(GTK_BIN(widget));
  if (!entry) return;
  wxString name = label->GetLabelText();  // without the mnemonic marker
  name.Trim();
  if (name.EndsWith(":")) name.RemoveLast();
  name.Trim();
  atk_object_set_name(gtk_widget_get_accessible(entry), name.utf8_str());
  // One Tab stop, the text field: the arrow button beside it would be a second stop read as
  // the same combo box again (Alt+Down still opens the list).
  KeepArrowOutOfTabOrder(widget);
  // The combo itself is named by its value: the label says what the value is.
  if (GtkWidget* text = label->GetHandle(); text && GTK_IS_LABEL(text)) {
    AtkObject* labelObject = gtk_widget_get_accessible(text);
    AtkObject* comboObject = gtk_widget_get_accessible(widget);
    atk_object_add_relationship(comboObject, ATK_RELATION_LABELLED_BY, labelObject);
    atk_object_add_relationship(labelObject, ATK_RELATION_LABEL_FOR, comboObject);
  }
}

void FillListBox(wxListBox* list, const wxArrayString& lines) {
  GtkTreeView* view = list->m_treeview;
  GtkTreeModel* rows = view ? gtk_tree_view_get_model(view) : nullptr;
  if (!rows) {
    list->Set(lines);
    return;
  }
  g_object_ref(rows);
  gtk_tree_view_set_model(view, nullptr);
  list->Set(lines);
  gtk_tree_view_set_model(view, rows);
  g_object_unref(rows);
}

void FillListBox(wxListBox* list, const wxArrayString& lines, int select) {
  FillListBox(list, lines);
  if (lines.empty() || select < 0) return;
  list->SetSelection(std::min(select, static_cast<int>(lines.size()) - 1));
}

}  // namespace sonavik
