/*
 * Checks INI text handling at two levels: number parsing and formatting helpers, and the IniFile
 * object that parses, edits, serializes, loads and saves. Most IniFile tests stay in memory,
 * feeding text to Parse, editing with Set or the remove and clear calls, then comparing Get
 * results or the exact Serialize output, so layout and spelling count as behavior too. The tests
 * on the IniFileOnDisk fixture work with real files and links in a temporary directory and cover
 * load statuses, the size cap and how Save treats links and permissions.
 */
#include "storage/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../TestUtil.h"

namespace sonavik {
namespace {

TEST(ProfileInt, ReadsLikeGetPrivateProfileInt) {
  struct Case { const char* text; int fallback; int expected; };
  // The fallback is returned only where no digit follows the optional blanks and sign, as in "-"
  // or "abc". "0x10" gives 0 because the leading 0 already counts as a number and parsing stops at
  // x. Large values wrap modulo 2^32: 4294967295 becomes -1 and 4294967296 becomes 0.
  const Case cases[] = {
      {"42", 7, 42},        {"  -5", 7, -5},       {"+8", 7, 8},
      {"12abc", 7, 12},     {"abc", 7, 7},         {"", 7, 7},
      {"-", 7, 7},          {"0x10", 7, 0},        {"4294967295", 7, -1},
      {"4294967296", 7, 0}, {"3.9", 7, 3},         {"\t250 ", 7, 250},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseProfileInt(c.text, c.fallback), c.expected) << c.text;
}

TEST(Decimal, IgnoresLocaleAndStopsAtFirstNonNumber) {
  struct Case { const char* text; double expected; };
  // A comma ends the number, so "1,25" reads as 1. Exponents are accepted, but "nan" and "inf"
  // give 0, unlike with strtod.
  const Case cases[] = {
      {"1.25", 1.25}, {" -3.5", -3.5}, {"+2", 2.0},  {"1,25", 1.0}, {"abc", 0.0},
      {"", 0.0},      {".5", 0.5},     {"1e2", 100}, {"nan", 0.0},  {"inf", 0.0},
      {"--1", 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseDecimal(c.text), c.expected) << c.text;
  // French formatting uses a decimal comma, so a formatter that followed the locale would produce
  // "1,25" below.
  setlocale(LC_NUMERIC, "fr_FR.UTF-8");  // harmless when the locale is missing
  EXPECT_EQ(FormatFixed(1.25, 2), "1.25");
  EXPECT_EQ(FormatFixed(-12.0, 1), "-12.0");
  EXPECT_EQ(FormatFixed(0.5, 3), "0.500");
  // The locale belongs to the whole process, so it is put back for the tests that run later. The
  // checks above are EXPECT, which do not return early, so this line is reached even when they
  // fail.
  setlocale(LC_NUMERIC, "C");
}

TEST(IniFile, SectionsAndKeysAreCaseInsensitiveAndFirstWins) {
  IniFile ini;
  // Both kinds of duplicate appear here: a repeated key inside one section and a repeated section.
  // The blanks around "VOLUME = 80 " must be dropped as well.
  ini.Parse("[playback]\nVOLUME = 80 \nvolume=10\n[Playback]\nVolume=5\n");
  EXPECT_EQ(ini.Get("Playback", "Volume"), "80");
  EXPECT_EQ(ini.GetInt("PLAYBACK", "volume", 0), 80);
  EXPECT_FALSE(ini.Get("Playback", "Missing").has_value());
  EXPECT_FALSE(ini.Get("Nowhere", "Volume").has_value());
}

TEST(IniFile, ValuesLoseOnePairOfQuotesAndAreCutToTheBuffer) {
  IniFile ini;
  ini.Parse("[S]\nA=\"quoted value\"\nB='x'\nC=\"half\nD=héllo wörld\n");
  EXPECT_EQ(ini.Get("S", "A"), "quoted value");
  EXPECT_EQ(ini.Get("S", "B"), "x");
  EXPECT_EQ(ini.Get("S", "C"), "\"half");
  // A buffer of 5 characters keeps 4 UTF-16 units, never half a character.
  EXPECT_EQ(ini.GetString("S", "D", "", 5), "héll");
  // The fallback is cut by the same rule as a stored value: size 5 leaves 4 characters.
  EXPECT_EQ(ini.GetString("S", "Missing", "fallback", 5), "fall");
}

TEST(IniFile, ValuesTheReaderWouldChangeReadBackAsWritten) {
  // File names may end in a blank or be enclosed in quotes: they come back unchanged from
  // the file, not only from memory.
  for (const std::string value : {"/music/song.mp3 ", " lead", "\tboth\t", "\"quoted\"", "'single'", "\"",
                                  "\"open", "plain", ""}) {
    IniFile ini;
    ASSERT_TRUE(ini.Set("S", "K", value));
    IniFile again;
    again.Parse(ini.Serialize());
    // For the empty value this also requires the key to be present, since an empty optional does
    // not equal an empty string.
    EXPECT_EQ(again.Get("S", "K"), value) << "[" << value << "]";
  }
}

TEST(IniFile, WritesInPlaceAndKeepsEverythingElse) {
  IniFile ini;
  ini.Parse("; comment\n[Playback]\nvolume=80\nOther=keep\n\n[Presets]\nCount=2\n");
  ini.Set("Playback", "Volume", "90");
  // A new key goes after the section's last key and before the blank line that separates it from
  // [Presets].
  ini.Set("Playback", "New", "1");
  ini.Set("Added", "Key", "v");
  EXPECT_EQ(ini.Serialize(),
            "; comment\n[Playback]\nvolume=90\nOther=keep\nNew=1\n\n[Presets]\nCount=2\n[Added]\nKey=v\n");
}

TEST(IniFile, ClearAndRemoveSections) {
  IniFile ini;
  ini.Parse("[RecentFiles]\nFile0=a\nFile1=b\n[X]\nY=1\n");
  // Clearing keeps the header line, so the Set that follows reuses it with its original spelling
  // and position.
  ini.ClearSection("recentfiles");
  ini.Set("RecentFiles", "File0", "c");
  ini.RemoveSection("x");
  // Clearing a section that does not exist creates it, which is why a bare [Fresh] header is
  // expected at the end.
  ini.ClearSection("Fresh");
  EXPECT_EQ(ini.Serialize(), "[RecentFiles]\nFile0=c\n[Fresh]\n");
  EXPECT_EQ(ini.Keys("RecentFiles"), std::vector<std::string>{"File0"});
}

TEST(IniFile, ReadsCrLfAndByteOrderMark) {
  IniFile ini;
  // The three leading bytes are the UTF-8 byte order mark. Left in place, they would keep the
  // first line from starting with "[".
  ini.Parse("\xEF\xBB\xBF[General]\r\nLanguage=fr\r\n");
  EXPECT_EQ(ini.Get("General", "Language"), "fr");
}

TEST(IniFile, IndexesFollowEditsAndKeepFirstWins) {
  IniFile ini;
  ini.Parse("[A]\nKey=1\nkey=2\n[B]\nX=b1\n[a]\nKey=3\nOnly=4\n");
  ini.RemoveKey("a", "KEY");  // the duplicate behind it becomes the one read
  EXPECT_EQ(ini.Get("A", "Key"), "2");
  ini.RemoveSection("A");     // now the second [a] answers
  EXPECT_EQ(ini.Get("A", "Key"), "3");
  EXPECT_EQ(ini.Get("A", "only"), "4");
  EXPECT_EQ(ini.Get("B", "X"), "b1");
  ini.ClearSection("a");
  EXPECT_FALSE(ini.Get("A", "Only").has_value());
  // By now the first [A] is gone and [B] has moved to the front, so a stale section position would
  // put these two writes in the wrong place.
  ASSERT_TRUE(ini.Set("A", "New", "5"));
  ASSERT_TRUE(ini.Set("B", "x", "b2"));
  EXPECT_EQ(ini.Get("a", "NEW"), "5");
  EXPECT_EQ(ini.Serialize(), "[B]\nX=b2\n[a]\nNew=5\n");
}

TEST(IniFile, RefusesWhatWouldSplitIntoLinesOfItsOwn) {
  struct Case { const char* section; const char* key; std::string value; };
  // Each entry would read back differently from what was set: a line break starts a new line,
  // "A=B" would become key A with value "B=v", and "]" would end the header early. The value with
  // a zero byte is built with an explicit length of 4, because a plain C string would stop at "/a"
  // and be acceptable.
  const Case refused[] = {
      {"State", "LastFile", "x\n[State]\nTrackCount=0\n[x"},
      {"State", "LastFile", "/a\rb"},
      {"State", "LastFile", std::string("/a\0b", 4)},
      {"State", "Bad\nKey", "v"},
      {"State", "A=B", "v"},
      {"State", ";comment", "v"},
      {"St]ate", "Key", "v"},
      {"St\nate", "Key", "v"},
  };
  IniFile ini;
  ini.Parse("[State]\nTrackCount=3\nLastFile=/old\n");
  const std::string before = ini.Serialize();
  for (const Case& c : refused) {
    EXPECT_FALSE(ini.Set(c.section, c.key, c.value)) << c.section << " " << c.key << " " << c.value;
  }
  // A refused Set must change nothing, not even add an empty section for the bad section names.
  EXPECT_EQ(ini.Serialize(), before);
  // Everything else a Linux file name may hold is stored and read back as it was.
  const std::string odd = "/m\xC3\xBAsica/[x]=y;#\t\x01\x7F";
  ASSERT_TRUE(ini.Set("State", "LastFile", odd));
  ini.Parse(ini.Serialize());
  EXPECT_EQ(ini.Get("State", "LastFile"), odd);
}

class IniFileOnDisk : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the tests do not share a directory
  // object.
  test::TempDir dir_;
};

TEST_F(IniFileOnDisk, TellsAMissingFileFromOneThatCannotBeRead) {
  IniFile ini;
  EXPECT_EQ(ini.LoadWithStatus(dir_ / "missing.ini"), IniLoadStatus::kMissing);
  EXPECT_EQ(ini.LoadWithStatus(dir_ / "no-folder/x.ini"), IniLoadStatus::kMissing);
  std::string problem;
  EXPECT_EQ(ini.LoadWithStatus(dir_.path(), &problem), IniLoadStatus::kUnreadable);
  EXPECT_FALSE(problem.empty());
  // Reading /proc/self/mem from offset 0 fails with an I/O error.
  EXPECT_EQ(ini.LoadWithStatus("/proc/self/mem", &problem), IniLoadStatus::kUnreadable);
  EXPECT_FALSE(problem.empty());

  // The cap: exactly 16 MiB is read, one byte more is refused without being parsed.
  const std::string path = dir_ / "big.ini";
  test::WriteFile(path, "[S]\nK=v\n");
  // Growing a file with truncate fills it with zero bytes, so the size reaches the cap exactly
  // while the short text at the start must still parse.
  ASSERT_EQ(truncate(path.c_str(), IniFile::kMaxFileBytes), 0);
  EXPECT_EQ(ini.LoadWithStatus(path), IniLoadStatus::kLoaded);
  EXPECT_EQ(ini.Get("S", "K"), "v");
  ASSERT_EQ(truncate(path.c_str(), IniFile::kMaxFileBytes + 1), 0);
  EXPECT_EQ(ini.LoadWithStatus(path), IniLoadStatus::kTooLarge);
  // The object still held S from the successful load above, so a refused load has to drop the
  // earlier content.
  EXPECT_FALSE(ini.HasSection("S"));
  EXPECT_FALSE(ini.Load(path));
}

TEST_F(IniFileOnDisk, SaveWritesThroughLinksAndKeepsTheMode) {
  namespace fs = std::filesystem;
  const std::string real = dir_ / "real.ini";
  test::WriteFile(real, "[S]\nK=old\n");
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  fs::create_directory(dir_ / "conf");
  // A relative target is resolved from the directory holding the link, here conf, not from the
  // working directory.
  fs::create_symlink("../real.ini", dir_ / "conf/Sonavik.ini");  // relative target
  fs::create_symlink(dir_ / "conf/Sonavik.ini", dir_ / "chain.ini");  // a link to a link

  IniFile ini;
  ASSERT_TRUE(ini.Load(dir_ / "chain.ini"));
  ASSERT_TRUE(ini.Set("S", "K", "new"));
  ASSERT_TRUE(ini.Save(dir_ / "chain.ini"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "chain.ini"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "conf/Sonavik.ini"));
  EXPECT_EQ(test::ReadFile(real), "[S]\nK=new\n");
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permission bits, including setuid, setgid
  // and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A link whose target does not exist yet: the target is created, the link kept.
  fs::create_symlink("later.ini", dir_ / "dangling.ini");
  ASSERT_TRUE(ini.Save(dir_ / "dangling.ini"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.ini"));
  EXPECT_EQ(test::ReadFile(dir_ / "later.ini"), "[S]\nK=new\n");

  // A loop of links is refused, and nothing is left behind.
  fs::create_symlink("loop2.ini", dir_ / "loop1.ini");
  fs::create_symlink("loop1.ini", dir_ / "loop2.ini");
  EXPECT_FALSE(ini.Save(dir_ / "loop1.ini"));
  int files = 0;
  // is_regular_file() follows links, so is_symlink() is tested first: otherwise chain.ini and
  // dangling.ini would be counted along with their targets, and the looping links would have to be
  // resolved. A leftover temporary file would raise the count above 2.
  for (const auto& entry : fs::directory_iterator(dir_.path())) files += !entry.is_symlink() && entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);  // real.ini and later.ini
}

}  // namespace
}  // namespace sonavik
