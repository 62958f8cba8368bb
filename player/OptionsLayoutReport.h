#pragma once
// The text of the layout audit: which labels and buttons of our dialogs do not fit their
// control. Measuring is done by the window layer (OptionsLayoutAudit.cpp); this part
// only formats and saves, so it runs without a display. GUI thread.
#include <string>
#include <vector>

namespace sonavik {

struct LayoutFinding {
  int id = 0;
  std::string className;  // "Static" or "Button"
  std::string text;       // as the control holds it, "&" markers included (UTF-8)
  int neededWidth = 0;    // pixels
  int availableWidth = 0; // pixels
  std::string dialog;     // the title of the dialog it belongs to; empty when only one is audited
};

// "Truncated controls:" (translated), a blank line, then one line per finding; a text longer
// than 60 characters is shown as its first 57 and "...". Findings of a named dialog follow a
// line with the dialog's title and ":".
std::string LayoutAuditReport(const std::vector<LayoutFinding>& findings);

// Writes `report` as UTF-8 with a byte-order mark to "layout_audit.txt" in `folder`; the
// path written, or empty when it could not be written.
std::string SaveLayoutAuditReport(const std::string& report, const std::string& folder);

// "&" markers removed: a single "&" is dropped, "&&" becomes "&".
std::string RemoveMnemonicMarkers(const std::string& text);

}  // namespace sonavik
