// File-type registration in a private home, checked with the real xdg-mime client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../TestUtil.h"
#include "platform/FileTypes.h"
#include "platform/Process.h"

namespace sonavik {
namespace {

using test::ReadFile;
using test::TempDir;

// Registers and unregisters the player's file types inside a temporary home directory, then reads
// the written files and asks xdg-mime what it makes of them. SetUp redirects the home and XDG
// variables before a test calls the registration functions, so they and the xdg-mime process work
// on the same private files. The quoting test needs no fixture, as it only compares strings.
class FileTypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    // The XDG variables take precedence over HOME, so values left from the real session would lead
    // outside the temporary directory.
    setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    // xdg-mime's own desktop detection would ask a desktop's tools instead of the files.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
      unsetenv(name);
    }
    // Tests open files here with std::ofstream, which does not create missing directories.
    std::filesystem::create_directories(home_ / ".local/share/applications");
    std::filesystem::create_directories(home_ / ".config");
  }

  // Returns the desktop entry name without its trailing newline, or an empty string when xdg-mime
  // names none.
  std::string QueryDefault(const std::string& mimeType) {
    const ProcessResult result = RunProcess({"xdg-mime", "query", "default", mimeType}, std::chrono::seconds(60));
    EXPECT_TRUE(result.started) << "xdg-mime is not installed";
    std::string out = result.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  std::string MimeApps() { return ReadFile(home_ / ".config/mimeapps.list"); }

  TempDir home_;
};

// Two layers of escaping apply: quoting puts a backslash before $, `, " and \, then the entry's
// string format doubles each backslash. So $ gets two backslashes before it and a single backslash
// becomes four. A percent sign is doubled because it would start a field code; a space needs only
// the quotes.
TEST(DesktopExecLineTest, QuotesThePathAsTheEntryFormatWants) {
  struct Case {
    const char* path;
    const char* line;
  } cases[] = {
      {"/usr/bin/sonavik", "\"/usr/bin/sonavik\" %F"},
      {"/opt/My Player/sonavik", "\"/opt/My Player/sonavik\" %F"},
      {"/opt/a$b`c\"d/sonavik", "\"/opt/a\\\\$b\\\\`c\\\\\"d/sonavik\" %F"},
      {"/opt/100%/sonavik", "\"/opt/100%%/sonavik\" %F"},
      {"/opt/back\\slash/sonavik", "\"/opt/back\\\\\\\\slash/sonavik\" %F"},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopExecLine(c.path), c.line) << c.path;
}

TEST_F(FileTypesTest, RegisterQueryUnregister) {
  // No ".cda": audio CDs play from the drive ("Play audio CD"), not as files.
  ASSERT_EQ(FileTypeExtensions().size(), 48u);
  EXPECT_TRUE(MimeTypeOfExtension(".cda").empty());
  RegisterAllFileTypes("/opt/My Player/sonavik");
  const std::string entry = ReadFile(home_ / ".local/share/applications/sonavik.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/My Player/sonavik\" %F\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("x-content/audio-cdda;\n"), std::string::npos) << entry;
  for (const std::string& extension : FileTypeExtensions()) {
    EXPECT_TRUE(IsFileTypeRegistered(extension)) << extension;
  }
  EXPECT_EQ(QueryDefault(MimeTypeOfExtension(".mp3")), "sonavik.desktop");
  EXPECT_EQ(QueryDefault(MimeTypeOfExtension(".mkv")), "sonavik.desktop");

  // Registering again changes nothing.
  const std::string once = MimeApps();
  RegisterAllFileTypes("/opt/My Player/sonavik");
  // Compares the whole text, so a repeated entry or a changed order would be noticed.
  EXPECT_EQ(MimeApps(), once);

  UnregisterAllFileTypes();
  EXPECT_FALSE(IsFileTypeRegistered(".mp3"));
  EXPECT_EQ(MimeApps().find("sonavik.desktop"), std::string::npos) << MimeApps();
  // Another program installed on the machine may be the answer, so only this player is ruled out.
  EXPECT_NE(QueryDefault(MimeTypeOfExtension(".mp3")), "sonavik.desktop");
  // The entry stays, but offers itself for no type.
  const std::string after = ReadFile(home_ / ".local/share/applications/sonavik.desktop");
  EXPECT_NE(after.find("Exec="), std::string::npos);
  EXPECT_EQ(after.find("MimeType="), std::string::npos);
}

TEST_F(FileTypesTest, AChoiceTheUserMadeIsLeftAlone) {
  const std::string flac = MimeTypeOfExtension(".flac");
  {
    // The inner block closes both streams, so their text is on disk before registration reads it.
    std::ofstream other(home_ / ".local/share/applications/other.desktop");
    other << "[Desktop Entry]\nType=Application\nName=Other\nExec=other %f\nMimeType=" << flac << ";\n";
    std::ofstream apps(home_ / ".config/mimeapps.list");
    // The remark, the blank line and the unrelated section are there to show that rewriting
    // preserves them.
    apps << "# kept as written\n[Default Applications]\n" << flac << "=other.desktop;\n\n"
         << "[Added Associations]\ntext/plain=editor.desktop;\n";
  }
  RegisterAllFileTypes("/usr/bin/sonavik");
  EXPECT_FALSE(IsFileTypeRegistered(".flac"));
  EXPECT_TRUE(IsFileTypeRegistered(".mp3"));
  EXPECT_EQ(QueryDefault(flac), "other.desktop");

  UnregisterAllFileTypes();
  EXPECT_EQ(QueryDefault(flac), "other.desktop");
  // Byte for byte the starting text: what registration added for other types such as .mp3 is gone,
  // and no empty section stays behind.
  EXPECT_EQ(MimeApps(), "# kept as written\n[Default Applications]\n" + flac + "=other.desktop;\n\n"
                        "[Added Associations]\ntext/plain=editor.desktop;\n");
}

}  // namespace
}  // namespace sonavik
