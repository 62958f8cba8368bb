// File names of recordings: the template's tokens and date codes, names that cannot be
// used, the folder separator and the " (n)" copies.
#include <gtest/gtest.h>

#include "../TestUtil.h"
#include "recording/RecordingName.h"

namespace sonavik {
namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(RecordingName, TemplateTable) {
  const std::tm when = At(2025, 3, 3, 14, 5, 9);
  const std::string longText(300, 'a');
  struct Case {
    std::string templateText;
    int format;
    std::string expected;
  };
  const Case cases[] = {
      {"%Y-%m-%d_%H-%M-%S", 0, "2025-03-03_14-05-09.wav"},
      {"{annee}{mois}{jour}-{heure}h{minute}", 1, "20250303-14h05.mp3"},
      {"{ann\xC3\xA9" "e}_{seconde}", 2, "2025_09.ogg"},
      {"{year}.{month}.{day} {hour}:{min}:{second}/{sec}", 3, "2025.03.03 14:05:0909.flac"},
      {"{Year} {MIN}", 0, "{Year} {MIN}.wav"},  // tokens match case exactly
      {"{year}{year}", 7, "20252025.wav"},        // every occurrence; unknown formats are WAV
      {"radio %%", 0, "radio %.wav"},
      // Nothing usable: the default template instead.
      {"", 0, "2025-03-03_14-05-09.wav"},
      {"///", 1, "2025-03-03_14-05-09.mp3"},
      {"..", 0, "2025-03-03_14-05-09.wav"},
      {"%n%t", 0, "2025-03-03_14-05-09.wav"},
      {longText, 0, "2025-03-03_14-05-09.wav"},
      // "/" and control characters never reach the name: it stays inside the folder.
      {"../../etc/passwd", 0, "....etcpasswd.wav"},
      {"a%nb\tc\x7f" "d", 0, "abcd.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeRecordingFileName(c.format, c.templateText, when), c.expected) << c.templateText;
  }
  // 255 characters is still a template; the name is cut to 255 bytes at a character boundary.
  const std::string wide(200, 'x');
  std::string accents;
  for (int i = 0; i < 55; ++i) accents += "\xC3\xA9";
  const std::string name = MakeRecordingFileName(3, wide + accents, when);
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.substr(name.size() - 5), ".flac");
  EXPECT_EQ(name.substr(0, 200), wide);
  EXPECT_EQ((name.size() - 200 - 5) % 2, 0u);  // no half character
}

TEST(RecordingName, PathsAndCopies) {
  EXPECT_EQ(JoinRecordingPath("/music", "a.wav"), "/music/a.wav");
  EXPECT_EQ(JoinRecordingPath("/music/", "a.wav"), "/music/a.wav");

  test::TempDir dir;
  int error = -1;
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    OutputFile file = CreateRecordingFile(dir.path(), "take.ogg", &error);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(error, 0);
    made.push_back(file.Path());
  }
  EXPECT_EQ(made, (std::vector<std::string>{dir / "take.ogg", dir / "take (2).ogg", dir / "take (3).ogg"}));

  // A copy number never pushes a long name beyond 255 bytes.
  const std::string longName = std::string(251, 'n') + ".wav";
  ASSERT_TRUE(CreateRecordingFile(dir.path(), longName, &error).IsOpen());
  OutputFile copy = CreateRecordingFile(dir.path(), longName, &error);
  ASSERT_TRUE(copy.IsOpen());
  EXPECT_EQ(copy.Path(), dir / (std::string(247, 'n') + " (2).wav"));

  EXPECT_FALSE(CreateRecordingFile(dir.path(), "../escape.wav", &error).IsOpen());
  EXPECT_FALSE(CreateRecordingFile(dir / "missing", "a.wav", &error).IsOpen());
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace sonavik
