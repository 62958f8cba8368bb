#include "storage/IniFile.h"

#include <gtest/gtest.h>

namespace sonavik {
namespace {

TEST(ProfileInt, ReadsLikeGetPrivateProfileInt) {
  struct Case { const char* text; int fallback; int expected; };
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
  const Case cases[] = {
      {"1.25", 1.25}, {" -3.5", -3.5}, {"+2", 2.0},  {"1,25", 1.0}, {"abc", 0.0},
      {"", 0.0},      {".5", 0.5},     {"1e2", 100}, {"nan", 0.0},  {"inf", 0.0},
      {"--1", 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseDecimal(c.text), c.expected) << c.text;
  setlocale(LC_NUMERIC, "fr_FR.UTF-8");  // harmless when the locale is missing
  EXPECT_EQ(FormatFixed(1.25, 2), "1.25");
  EXPECT_EQ(FormatFixed(-12.0, 1), "-12.0");
  EXPECT_EQ(FormatFixed(0.5, 3), "0.500");
  setlocale(LC_NUMERIC, "C");
}

TEST(IniFile, SectionsAndKeysAreCaseInsensitiveAndFirstWins) {
  IniFile ini;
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
  EXPECT_EQ(ini.GetString("S", "Missing", "fallback", 5), "fall");
}

TEST(IniFile, WritesInPlaceAndKeepsEverythingElse) {
  IniFile ini;
  ini.Parse("; comment\n[Playback]\nvolume=80\nOther=keep\n\n[Presets]\nCount=2\n");
  ini.Set("Playback", "Volume", "90");
  ini.Set("Playback", "New", "1");
  ini.Set("Added", "Key", "v");
  EXPECT_EQ(ini.Serialize(),
            "; comment\n[Playback]\nvolume=90\nOther=keep\nNew=1\n\n[Presets]\nCount=2\n[Added]\nKey=v\n");
}

TEST(IniFile, ClearAndRemoveSections) {
  IniFile ini;
  ini.Parse("[RecentFiles]\nFile0=a\nFile1=b\n[X]\nY=1\n");
  ini.ClearSection("recentfiles");
  ini.Set("RecentFiles", "File0", "c");
  ini.RemoveSection("x");
  ini.ClearSection("Fresh");
  EXPECT_EQ(ini.Serialize(), "[RecentFiles]\nFile0=c\n[Fresh]\n");
  EXPECT_EQ(ini.Keys("RecentFiles"), std::vector<std::string>{"File0"});
}

TEST(IniFile, ReadsCrLfAndByteOrderMark) {
  IniFile ini;
  ini.Parse("\xEF\xBB\xBF[General]\r\nLanguage=fr\r\n");
  EXPECT_EQ(ini.Get("General", "Language"), "fr");
}

}  // namespace
}  // namespace sonavik
