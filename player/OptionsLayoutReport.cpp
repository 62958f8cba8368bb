/*
 * Turns the findings of a layout check into readable text and stores that text on disk.
 * LayoutAuditReport builds the whole report in memory, and SaveLayoutAuditReport writes the string
 * it is given without looking into it. Nothing is kept between calls.
 */
#include "player/OptionsLayoutReport.h"

#include <cstdio>
#include <fstream>

#include "i18n/Translate.h"
#include "player/OptionsApply.h"

namespace sonavik {

namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a two-byte "é" counts
// once.
std::size_t CharCount(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::string RemoveMnemonicMarkers(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        result += '&';
        ++i;
      }
      continue;
    }
    result += text[i];
  }
  return result;
}

std::string LayoutAuditReport(const std::vector<LayoutFinding>& findings) {
  std::string report = Tr("Truncated controls:") + "\n\n";
  const std::string* dialog = nullptr;
  for (const LayoutFinding& f : findings) {
    // Only neighbours are compared, so the findings of one dialog must be adjacent or its title is
    // repeated.
    if (!f.dialog.empty() && (!dialog || *dialog != f.dialog)) report += f.dialog + ":\n";
    dialog = &f.dialog;
    const std::string shown = CharCount(f.text) > 60 ? FirstChars(f.text, 57) + "..." : f.text;
    char widths[96];
    std::snprintf(widths, sizeof widths, "\" (needs %d px, has %d px)\n", f.neededWidth, f.availableWidth);
    report += "  [" + std::to_string(f.id) + "] " + f.className + " \u2014 \"" + shown + widths;
  }
  return report;
}

std::string SaveLayoutAuditReport(const std::string& report, const std::string& folder) {
  const std::string path = folder + "/layout_audit.txt";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "\xEF\xBB\xBF" << report;
  // Closing flushes the buffer, so the test below also sees a write that fails late.
  out.close();
  return out ? path : std::string();
}

}  // namespace sonavik
