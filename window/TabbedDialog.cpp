/*
 * Builds and runs dialogs made of tab pages, with helpers for their contents. The caller supplies
 * a fill function for the controls of a page, lays the dialog out, then runs it with the time at
 * which opening began, so the logged wait includes building the pages.
 */
#include "window/TabbedDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/bookctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "i18n/Translate.h"
#include "platform/Log.h"
#include "window/DialogAudit.h"
#include "window/WxText.h"

namespace sonavik {

wxNotebook* LayOutTabbedDialog(wxDialog& dialog, int tabsId, const std::vector<TabPage>& pages, const wxSize& minSize) {
  auto* tabs = new wxNotebook(&dialog, tabsId);
  for (size_t i = 0; i < pages.size(); ++i) {
    auto* page = new wxPanel(tabs);
    // The panel must exist first, as fill creates its controls inside it. An empty fill would
    // throw here.
    page->SetSizer(pages[i].fill(page));
    tabs->AddPage(page, pages[i].caption, i == 0);
  }
  auto* close = new wxButton(&dialog, wxID_CANCEL, Wx(Tr("Close")));

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(tabs, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 7);
  column->Add(close, 0, wxALIGN_RIGHT | wxALL, 7);
  dialog.SetSizer(column);
  dialog.SetMinSize(minSize);
  return tabs;
}

bool OnShownPage(const wxWindow* control) {
  // Climbs from the control to the nearest ancestor whose parent is a book, then compares that
  // page with the current one. A null control, or one outside a book, gives false.
  for (const wxWindow* window = control; window && !window->IsTopLevel(); window = window->GetParent()) {
    if (auto* tabs = dynamic_cast<const wxBookCtrlBase*>(window->GetParent())) return tabs->GetCurrentPage() == window;
  }
  return false;
}

wxBoxSizer* PageButtonRow(std::initializer_list<wxWindow*> buttons) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  size_t left = buttons.size();
  // With three buttons, left falls to 2, 1 and 0, so the last one gets no gap.
  for (wxWindow* button : buttons) row->Add(button, 0, --left > 0 ? wxRIGHT : 0, 4);
  return row;
}

void RunTabbedDialog(wxDialog& dialog, std::chrono::steady_clock::time_point start, const char* category,
                     const char* name) {
  // Runs once the dialog is on screen: the time the user waited for it.
  dialog.CallAfter([start, category, name] {
    const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - start;
    LogFormat(category, "%s dialog ready in %.1f ms", name, waited.count());
  });
  RunModal(dialog);
}

}  // namespace sonavik
