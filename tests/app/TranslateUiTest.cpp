/*
 * Builds real wxWidgets dialogs and menus with English captions and checks that translating them
 * puts in the French text found under each caption. The fixture registers the texts once for the
 * suite and switches to French for each test, then back to English. Expected captions come from
 * the same lookup through Fr, so no French is spelled out here. Its own main starts a wxWidgets
 * application before the tests run, because windows cannot be created without one.
 */
#include "window/TranslateUi.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "i18n/Translate.h"

namespace sonavik {
namespace {

wxString Fr(const char* key) { return wxString::FromUTF8(Tr(key)); }

class TranslateUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterAllTexts(); }
  void SetUp() override { SetLanguage("fr"); }
  void TearDown() override { SetLanguage("en"); }
};

TEST_F(TranslateUiTest, DialogChildrenAndTitleAreTranslatedButNotGrandchildren) {
  auto* dialog = new wxDialog(nullptr, wxID_ANY, "Jump to Time");
  auto* label = new wxStaticText(dialog, wxID_ANY, "Enter &time (mm:ss or hh:mm:ss):");
  auto* edit = new wxTextCtrl(dialog, wxID_ANY, "");
  auto* cancel = new wxButton(dialog, wxID_CANCEL, "Cancel");
  auto* unknown = new wxStaticText(dialog, wxID_ANY, "Radio Paradise 320k");
  // The panel puts its label one level deeper. The label has the same text as the Cancel button,
  // so only depth can explain a different result.
  auto* panel = new wxPanel(dialog);
  auto* nested = new wxStaticText(panel, wxID_ANY, "Cancel");

  TranslateWindow(dialog);

  EXPECT_EQ(dialog->GetTitle(), Fr("Jump to Time"));
  // Without this check, the comparison above would also pass if both sides were still English.
  EXPECT_NE(dialog->GetTitle(), "Jump to Time");
  EXPECT_EQ(label->GetLabel(), Fr("Enter &time (mm:ss or hh:mm:ss):"));
  EXPECT_EQ(cancel->GetLabel(), Fr("Cancel"));
  EXPECT_EQ(edit->GetValue(), "");
  EXPECT_EQ(unknown->GetLabel(), "Radio Paradise 320k");
  EXPECT_EQ(nested->GetLabel(), "Cancel") << "grandchildren are not visited";

  // Translating again finds no French key and leaves everything as it is.
  TranslateWindow(dialog);
  EXPECT_EQ(label->GetLabel(), Fr("Enter &time (mm:ss or hh:mm:ss):"));
  // Child windows belong to the dialog and go with it, so they are not deleted one by one.
  dialog->Destroy();
}

TEST_F(TranslateUiTest, MenusAreTranslatedDepthFirstWithAccelerators) {
  auto* recent = new wxMenu;
  recent->Append(wxID_ANY, "(Empty)");
  auto* file = new wxMenu;
  file->Append(wxID_OPEN, "&Open...\tCtrl+O");
  file->AppendSubMenu(recent, "Recent &Files");
  file->AppendSeparator();
  file->Append(wxID_EXIT, "E&xit\tAlt+F4");
  file->Append(wxID_ANY, "Untranslatable item");
  // The bar owns the menus appended to it and file owns recent, so all are freed when the bar
  // leaves scope.
  wxMenuBar bar;
  bar.Append(file, "&File");

  TranslateMenu(&bar);

  EXPECT_EQ(bar.GetMenuLabel(0), Fr("&File"));
  EXPECT_EQ(file->FindItem(wxID_OPEN)->GetItemLabel(), Fr("&Open...\tCtrl+O"));
  EXPECT_EQ(file->FindItem(wxID_EXIT)->GetItemLabel(), Fr("E&xit\tAlt+F4"));
  // Checks the accelerator by itself: the line above would still pass if the French text had lost
  // it.
  EXPECT_TRUE(file->FindItem(wxID_EXIT)->GetItemLabel().EndsWith("\tAlt+F4"));
  EXPECT_EQ(recent->FindItemByPosition(0)->GetItemLabel(), Fr("(Empty)"));
  EXPECT_EQ(file->FindItemByPosition(1)->GetItemLabel(), Fr("Recent &Files"));
  // Separators count as positions, so the entries are Open 0, Recent Files 1, separator 2, Exit 3
  // and this one 4.
  EXPECT_EQ(file->FindItemByPosition(4)->GetItemLabel(), "Untranslatable item");
}

}  // namespace
}  // namespace sonavik

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new wxApp);  // a GUI application, so GTK opens the display
  wxInitializer initializer(argc, argv);
  // Without a usable display no test could create a window, so the run ends with a failing exit
  // code.
  if (!initializer.IsOk()) return 1;
  return RUN_ALL_TESTS();
}
