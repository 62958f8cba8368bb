/*
 * Asks the GTK clipboard for the file managers' copied-file formats and for plain text, and
 * gathers the answers in one ClipboardContent for MediaFromClipboard to interpret. A format the
 * owner does not offer leaves its field empty.
 */
#include "window/ClipboardRead.h"

#include <gtk/gtk.h>

namespace sonavik {

namespace {

// The clipboard's data for one target, when its owner offers it.
std::string ReadTarget(GtkClipboard* clipboard, const char* target) {
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string(target));
  if (!data) return {};
  std::string bytes;
  const gint length = gtk_selection_data_get_length(data);
  if (length > 0) bytes.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), size_t(length));
  gtk_selection_data_free(data);
  return bytes;
}

}  // namespace

ClipboardContent ReadClipboardContent() {
  ClipboardContent content;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return content;
  content.gnomeCopiedFiles = ReadTarget(clipboard, "x-special/gnome-copied-files");
  // The URI list is asked for only when the first format gave nothing, so at most one of the two
  // file fields is filled.
  if (content.gnomeCopiedFiles.empty()) content.uriList = ReadTarget(clipboard, "text/uri-list");
  if (gchar* text = gtk_clipboard_wait_for_text(clipboard)) {
    content.text = text;
    g_free(text);
  }
  return content;
}

std::vector<std::string> ReadClipboardMedia() { return MediaFromClipboard(ReadClipboardContent()); }

}  // namespace sonavik
