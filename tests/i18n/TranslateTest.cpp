#include "i18n/Translate.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace sonavik {
namespace {

class TranslateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterAllTexts(); }
  void TearDown() override { SetLanguage("en"); }
};

// The printf conversions of a text, in order ("%%" included, so a lost one shows).
std::vector<std::string> Conversions(const std::string& text) {
  static const std::string flags = "-+ #0";
  static const std::string lengths = "hlLzjt";
  static const std::string kinds = "diouxXeEfFgGaAcspn%";
  std::vector<std::string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    while (j < text.size() && flags.find(text[j]) != std::string::npos) ++j;
    while (j < text.size() && (isdigit(static_cast<unsigned char>(text[j])) || text[j] == '*' || text[j] == '.')) ++j;
    while (j < text.size() && lengths.find(text[j]) != std::string::npos) ++j;
    if (j < text.size() && kinds.find(text[j]) != std::string::npos) {
      found.push_back(text.substr(i, j - i + 1));
      i = j;
    }
  }
  return found;
}

TEST_F(TranslateTest, LookupAndFallbacks) {
  SetLanguage("fr");
  EXPECT_EQ(Tr("BTN_CANCEL"), "Annuler");
  EXPECT_EQ(Tr("LANG_FRENCH"), "Français");
  EXPECT_EQ(Tr("Effects activated"), "Effects activated");  // no French row
  EXPECT_EQ(Tr("My Station - Live"), "My Station - Live");  // in no table
  EXPECT_EQ(Tr(static_cast<const char*>(nullptr)), "");
  EXPECT_NE(Tr("Cannot play file:"), "Cannot play file:");

  SetLanguage("en");
  EXPECT_EQ(Tr("BTN_CANCEL"), "Cancel");
  EXPECT_EQ(Tr("Cannot play file:"), "Cannot play file:");
  EXPECT_EQ(Tr("(Uses strftime format: %Y=year, %m=month, %d=day, %H=hour, %M=min, %S=sec)"),
            "(Available: {year}, {month}, {day}, {hour}, {minute}, {second})");

  SetLanguage("de");
  EXPECT_EQ(CurrentLanguage(), "en");
  SetLanguage("fr");
  EXPECT_EQ(Tr("(Uses strftime format: %Y=year, %m=month, %d=day, %H=hour, %M=min, %S=sec)"),
            "(Disponibles : {année}, {mois}, {jour}, {heure}, {minute}, {seconde})");
}

TEST_F(TranslateTest, LongFallbackIsNotCutAndIsPerThread) {
  const std::string longText(3000, 'x');
  EXPECT_EQ(Tr(longText), longText);
  std::string other;
  std::thread([&] { other = Tr("from another thread"); }).join();
  EXPECT_EQ(other, "from another thread");
}

TEST_F(TranslateTest, RegisterTextReplacesAndIgnoresUnknownLanguages) {
  RegisterText("fr", "Test key only here", "premier");
  RegisterText("fr", "Test key only here", "second");
  RegisterText("de", "Test key only here", "zweite");
  RegisterText("fr", "", "vide");
  SetLanguage("fr");
  EXPECT_EQ(Tr("Test key only here"), "second");
  SetLanguage("en");
  EXPECT_EQ(Tr("Test key only here"), "second");  // the other table
}

TEST_F(TranslateTest, FrenchTableIsCompleteAndKeepsFormats) {
  const std::vector<PoEntry> entries = ParsePo(EmbeddedFrenchPo());
  std::set<std::string> keys;
  std::set<std::string> untranslated;
  for (const PoEntry& entry : entries) {
    EXPECT_TRUE(keys.insert(entry.msgid).second) << "duplicate key: " << entry.msgid;
    EXPECT_FALSE(entry.fuzzy) << entry.msgid;
    if (entry.msgstr.empty()) {
      untranslated.insert(entry.msgid);
      continue;
    }
    // The strftime caption is the one key whose text drops its conversions on purpose.
    if (!entry.noCFormat && entry.msgid.rfind("(Uses strftime", 0) != 0) {
      EXPECT_EQ(Conversions(entry.msgstr), Conversions(entry.msgid)) << entry.msgid;
    }
    // Accelerator suffixes and line structure stay as in the key.
    const size_t tab = entry.msgid.find('\t');
    if (tab != std::string::npos) {
      EXPECT_EQ(entry.msgstr.substr(entry.msgstr.find('\t')), entry.msgid.substr(tab)) << entry.msgid;
    }
    EXPECT_EQ(entry.msgid.back() == ' ', entry.msgstr.back() == ' ') << entry.msgid;
  }
  EXPECT_EQ(keys.size(), 670u);
  EXPECT_EQ(untranslated, (std::set<std::string>{"Preparing download...",
                                                 "yt-dlp is present but failed to run.\n\nPath: ",
                                                 "Effects activated"}));
}

TEST(PoParser, ReadsEscapesContinuationsAndFlags) {
  const std::vector<PoEntry> entries = ParsePo(
      "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
      "#, c-format\nmsgid \"Volume %d%%\"\nmsgstr \"Volume %d %%\"\n\n"
      "msgid \"\"\n\"Two\\n\"\n\"lines\\t\\\"q\\\"\"\nmsgstr \"Deux\\nlignes\"\n\n"
      "#, fuzzy\nmsgid \"Fuzzy\"\nmsgstr \"Flou\"\n"
      "#~ msgid \"Old\"\n#~ msgstr \"Vieux\"\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].msgid, "Volume %d%%");
  EXPECT_TRUE(entries[0].cFormat);
  EXPECT_EQ(entries[1].msgid, "Two\nlines\t\"q\"");
  EXPECT_EQ(entries[1].msgstr, "Deux\nlignes");
  EXPECT_TRUE(entries[2].fuzzy);
}

TEST(DefaultLanguage, FollowsTheLocale) {
  struct Case { const char* language; const char* lang; const char* expected; };
  const Case cases[] = {{"", "fr_FR.UTF-8", "fr"}, {"", "fr_CA", "fr"},      {"", "en_US.UTF-8", "en"},
                        {"", "C", "en"},           {"fr:en", "en_US", "fr"}, {"", "fry_NL", "en"}};
  for (const Case& c : cases) {
    setenv("LANGUAGE", c.language, 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(DefaultLanguageFromLocale(), c.expected) << c.language << " " << c.lang;
  }
}

}  // namespace
}  // namespace sonavik
