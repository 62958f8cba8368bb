// The release check's reading of the release list in the layouts servers send it: compact,
// pretty-printed with the fields in another order, and with escaped slashes and line breaks.
#include <gtest/gtest.h>

#include <string>

#include "i18n/Translate.h"
#include "update/AppUpdate.h"

namespace sonavik {
namespace {

// "{A}" in a template becomes the archive name of this machine.
std::string WithArchive(std::string text, const std::string& archive) {
  // Each round searches again from the start, so the loop ends only if `archive` itself does not
  // contain "{A}". The 3 is the length of that marker.
  for (std::size_t at; (at = text.find("{A}")) != std::string::npos;) text.replace(at, 3, archive);
  return text;
}

// One release is written in three ways that mean the same to a JSON reader, so a single set of
// expectations fits all of them. Names inside author and uploader, and the older v1.38 entry, are
// there to be passed over.
TEST(ReleaseList, ReadsEveryLayoutOfTheSameRelease) {
  const std::string archive = ExpectedArchiveName("1.40");
  const std::string lists[] = {
      R"([{"html_url":"https://github.com/brindlecap/Sonavik/releases/tag/v1.40","tag_name":"v1.40",)"
      R"("author":{"login":"x","name":"not an asset"},"assets":[{"name":"{A}","uploader":{"name":"u"},)"
      R"("browser_download_url":"https://github.com/d/{A}"},{"name":"SHA256SUMS",)"
      R"("browser_download_url":"https://github.com/d/SHA256SUMS"}],)"
      R"("body":"**Version:** 1.40\r\nBuilt from commit abcdef1234 \"quoted\""},{"tag_name":"v1.38"}])",
      // Pretty-printed, the newest release's fields in another order.
      "[\n  {\n    \"body\": \"**Version:** 1.40\\r\\nBuilt from commit abcdef1234 \\\"quoted\\\"\",\n"
      "    \"assets\": [\n      {\n        \"browser_download_url\": \"https://github.com/d/SHA256SUMS\",\n"
      "        \"name\": \"SHA256SUMS\",\n        \"size\": 99\n      },\n      {\n"
      "        \"size\": 12345678,\n        \"browser_download_url\": \"https://github.com/d/{A}\",\n"
      "        \"name\": \"{A}\"\n      }\n    ],\n    \"tag_name\": \"v1.40\",\n"
      "    \"html_url\": \"https://github.com/brindlecap/Sonavik/releases/tag/v1.40\"\n  },\n"
      "  {\n    \"tag_name\": \"v1.38\",\n    \"assets\": []\n  }\n]\n",
      // As a proxy writes it: slashes escaped, a Unicode escape in the notes.
      R"([ { "tag_name" : "v1.40", "html_url" : "https:\/\/github.com\/brindlecap\/Sonavik\/releases\/tag\/v1.40", )"
      R"("body" : "**Version:** 1.40\u000d\u000aBuilt from commit abcdef1234 \u0022quoted\u0022", )"
      R"("assets" : [ { "name" : "SHA256SUMS", "browser_download_url" : "https:\/\/github.com\/d\/SHA256SUMS" }, )"
      R"({ "name" : "{A}", "browser_download_url" : "https:\/\/github.com\/d\/{A}" } ] } ])",
  };
  for (const std::string& list : lists) {
    const std::string text = WithArchive(list, archive);
    const UpdateCheckResult r = ParseReleaseList(text, "1.38", "9d28921", "https://mirror.example");
    EXPECT_EQ(r.errorText, "") << text;
    EXPECT_TRUE(r.updateAvailable) << text;
    EXPECT_EQ(r.latestVersion, "1.40") << text;
    // The commit is taken from the release notes and ends at the space before the quoted word.
    EXPECT_EQ(r.latestCommit, "abcdef1234") << text;
    // The notes must arrive decoded, with real line breaks and quotes, whichever escapes the list
    // used.
    EXPECT_EQ(r.releaseNotes, "**Version:** 1.40\r\nBuilt from commit abcdef1234 \"quoted\"") << text;
    EXPECT_EQ(r.archiveName, archive) << text;
    EXPECT_EQ(r.archiveUrl, "https://mirror.example/d/" + archive) << text;
    EXPECT_EQ(r.checksumUrl, "https://mirror.example/d/SHA256SUMS") << text;
    EXPECT_EQ(r.pageUrl, "https://mirror.example/brindlecap/Sonavik/releases/tag/v1.40") << text;
  }
}

TEST(ReleaseList, AnswersWithoutAReleaseSaySo) {
  // The error text is translated, so the language is fixed before comparing it.
  SetLanguage("en");
  // The first answer holds a tag_name and assets, but nested in an error object and not in a
  // top-level list, so it must not count as a release. The last one names v9 and then breaks off;
  // a partial list gives no update either.
  const char* answers[] = {
      "{\n  \"message\": \"API rate limit exceeded\",\n  \"errors\": [{\"tag_name\": \"v9\", \"assets\": []}]\n}",
      "[ ]",
      "[1, \"text\", null]",
      "<html><body>502 Bad Gateway</body></html>",
      R"([{"tag_name": "v9", "assets": [)",  // cut off
  };
  for (const char* answer : answers) {
    EXPECT_EQ(ParseReleaseList(answer, "1", "", "https://h").errorText, "No releases found.") << answer;
  }
}

}  // namespace
}  // namespace sonavik
