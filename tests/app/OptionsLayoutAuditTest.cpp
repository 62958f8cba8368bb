// The layout audit on real GTK controls: what does not fit is found with the right margins,
// the Options dialog in English fits, and the report reads and saves as it should.
#include "window/OptionsLayoutAudit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include "../TestUtil.h"
#include "i18n/Translate.h"
#include "storage/Database.h"
#include "storage/Settings.h"
#include "window/OptionsDialog.h"

namespace sonavik {
namespace {

class LayoutAuditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterAllTexts(); }
  void SetUp() override { SetLanguage("en"); }
};

TEST_F(LayoutAuditTest, FindsWhatIsCutAndNothingThatFits) {
  auto* dialog = new wxDialog(nullptr, wxID_ANY, "Audit");
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(new wxStaticText(dialog, 10, "Volu&me step:"));
  column->Add(new wxCheckBox(dialog, 11, "&Allow volume above 100%"));
  column->Add(new wxButton(dialog, 12, "&Browse..."));
  dialog->SetSizerAndFit(column);
  const std::string longText(70, 'w');
  new wxStaticText(dialog, 13, longText, wxPoint(0, 200), wxSize(40, -1), wxST_NO_AUTORESIZE);
  // The same text in a push button and a check box of the same width.
  new wxButton(dialog, 14, "&Remove", wxPoint(0, 240), wxSize(20, -1));
  new wxCheckBox(dialog, 15, "&Remove", wxPoint(0, 280), wxSize(20, -1));

  const std::vector<LayoutFinding> findings = MeasureLayout(dialog);
  ASSERT_EQ(findings.size(), 3u) << LayoutAuditReport(findings);
  EXPECT_EQ(findings[0].id, 13);
  EXPECT_EQ(findings[0].className, "Static");
  EXPECT_EQ(findings[0].text, longText);
  EXPECT_LT(findings[0].availableWidth, findings[0].neededWidth);
  EXPECT_EQ(findings[1].className, "Button");
  EXPECT_EQ(findings[1].text, "&Remove");
  EXPECT_EQ(findings[2].neededWidth - findings[1].neededWidth, 8);

  const std::string report = LayoutAuditReport(findings);
  EXPECT_EQ(report.rfind("Truncated controls:\n\n  [13] Static \u2014 \"" + std::string(57, 'w') + "...\" (needs ", 0), 0u)
      << report;
  dialog->Destroy();
}

TEST_F(LayoutAuditTest, TheOptionsDialogFitsInEnglish) {
  wxDialog* dialog = CreateOptionsDialog(nullptr);
  ASSERT_NE(dialog, nullptr);
  const std::vector<LayoutFinding> findings = MeasureLayout(dialog);
  dialog->Destroy();
  EXPECT_TRUE(findings.empty()) << LayoutAuditReport(findings);
}

// Every dialog the program has, built as its command builds it, in both languages: a French
// text longer than its English one must still fit, and no dialog is shown while measuring.
TEST_F(LayoutAuditTest, EveryDialogFitsInBothLanguages) {
  test::TempDir dir;
  SetSettingsPath(dir / "Sonavik.ini");
  SetDatabasePathForTesting(dir / "Sonavik.db");
  ASSERT_TRUE(OpenDatabase());
  for (const char* language : {"en", "fr"}) {
    SetLanguage(language);
    const std::vector<LayoutFinding> findings = MeasureEveryDialog(nullptr);
    EXPECT_TRUE(findings.empty()) << language << "\n" << LayoutAuditReport(findings);
    for (const wxWindow* window : wxTopLevelWindows) {
      EXPECT_FALSE(window->IsShown()) << language << ": " << window->GetLabel() << " was shown";
    }
  }
  CloseDatabase();
  SetLanguage("en");
}

TEST(LayoutReportTest, FindingsAreGroupedByDialog) {
  const std::vector<LayoutFinding> findings = {{7, "Static", "&Name:", 40, 30, "Add Station"},
                                               {8, "Button", "OK", 30, 20, "Add Station"},
                                               {9, "Button", "&Clear", 50, 40, "Song History"}};
  EXPECT_EQ(LayoutAuditReport(findings),
            "Truncated controls:\n\nAdd Station:\n  [7] Static \u2014 \"&Name:\" (needs 40 px, has 30 px)\n"
            "  [8] Button \u2014 \"OK\" (needs 30 px, has 20 px)\nSong History:\n"
            "  [9] Button \u2014 \"&Clear\" (needs 50 px, has 40 px)\n");
}

TEST(LayoutReportTest, MarkersAndSavedFile) {
  EXPECT_EQ(RemoveMnemonicMarkers("&Save && close"), "Save & close");
  EXPECT_EQ(RemoveMnemonicMarkers("a&&&b"), "a&b");
  test::TempDir dir;
  const std::string path = SaveLayoutAuditReport("r\u00e9port\n", dir.path());
  EXPECT_EQ(path, dir / "layout_audit.txt");
  EXPECT_EQ(test::ReadFile(path), "\xEF\xBB\xBFr\u00e9port\n");
  EXPECT_EQ(SaveLayoutAuditReport("x", dir / "missing"), "");
}

}  // namespace
}  // namespace sonavik

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxApp::SetInstance(new wxApp);  // a GUI application, so GTK opens the display
  wxInitializer initializer(argc, argv);
  if (!initializer.IsOk()) return 1;
  return RUN_ALL_TESTS();
}
