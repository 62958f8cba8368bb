// The yt-dlp updater against a local release host: the build is installed only when it
// matches the published SHA2-256SUMS, by rename, and the tag is remembered.
#include "youtube/YtdlpUpdater.h"

#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "i18n/Translate.h"
#include "platform/Checksums.h"
#include "platform/Paths.h"
#include "storage/Settings.h"
#include "tests/podcasts/FeedServer.h"
#include "tests/youtube/YouTubeHarness.h"

namespace sonavik::test {
namespace {

// The digest is 32 raw bytes; as lower-case hex it takes 64 characters, and the extra byte of the
// buffer holds the terminator that sodium_bin2hex writes.
std::string Sha256Hex(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// A tag counts only when it is present, not empty and free of path characters; otherwise the
// result is an empty string. Indented JSON cut off after the tag is still read.
TEST(YtdlpUpdaterParsing, TagsAndChecksums) {
  EXPECT_EQ(ParseReleaseTag(R"({"url":"x","tag_name":"2026.01.01","name":"n"})"), "2026.01.01");
  EXPECT_EQ(ParseReleaseTag("{\n  \"tag_name\": \"2026.02.03\",\n"), "2026.02.03");
  EXPECT_EQ(ParseReleaseTag(R"({"tag_name":"../../evil"})"), "");
  EXPECT_EQ(ParseReleaseTag(R"({"tag_name":""})"), "");
  EXPECT_EQ(ParseReleaseTag(R"({"message":"Not Found"})"), "");
  const std::string a(64, 'a');
  const std::string b(64, 'B');
  // The list mixes what must be tolerated: a longer name that begins like the wanted one, a CRLF
  // ending, and the "*" that marks binary mode. Names match as a whole, so "yt-dlp" skips the
  // yt-dlp.exe line, and its hash comes back in lower case.
  const std::string sums = a + "  yt-dlp.exe\n" + b + "  yt-dlp\r\n" + std::string(64, 'c') + " *yt-dlp_linux\n";
  EXPECT_EQ(ChecksumFor(sums, "yt-dlp"), std::string(64, 'b'));
  EXPECT_EQ(ChecksumFor(sums, "yt-dlp_linux"), std::string(64, 'c'));
  EXPECT_EQ(ChecksumFor(sums, "yt-dlp_macos"), "");
  // A hash that is not 64 digits long is treated as if the name were not listed.
  EXPECT_EQ(ChecksumFor("short  yt-dlp\n", "yt-dlp"), "");
}

class YtdlpUpdater : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as in the second test of a
    // run, so only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    SetSettingsPath(dir_ / "Sonavik.ini");
    asset_ = YtdlpAssetName();
    ASSERT_FALSE(asset_.empty());
    const std::string base = "http://127.0.0.1:" + std::to_string(server_.port());
    // Both services share one server, and its handler tells them apart by path.
    YouTubeEnvironment::PointServices({{Service::YtdlpUpdateApi, base}, {Service::YtdlpUpdateDownload, base}});
  }

  // Sets what the server hands out next. A listedHash that differs from the hash of build
  // simulates a damaged download. The first line lists another file, so the updater has to pick
  // the right one by name.
  void Serve(const std::string& tag, const std::string& build, const std::string& listedHash) {
    std::lock_guard lock(mutex_);
    tag_ = tag;
    build_ = build;
    sums_ = std::string(64, '0') + "  yt-dlp.exe\n" + listedHash + "  " + asset_ + "\n";
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.path);
    return paths;
  }

  TempDir dir_;
  YouTubeEnvironment env_{dir_};
  std::string asset_;
  std::mutex mutex_;
  std::string tag_, build_, sums_;
  // Declared last because its handler uses the mutex, the asset name and the served texts: they
  // are built before the server can answer and destroyed after it has gone.
  TestServer server_{[this](TestServer&, int fd, const TestServer::Request& request) {
    std::lock_guard lock(mutex_);
    const std::string download = "/yt-dlp/yt-dlp/releases/latest/download/";
    if (request.path == "/repos/yt-dlp/yt-dlp/releases/latest") {
      SendResponse(fd, 200, "{\"url\": \"u\", \"tag_name\": \"" + tag_ + "\", \"assets\": []}");
    } else if (request.path == download + "SHA2-256SUMS") {
      SendResponse(fd, 200, sums_);
    } else if (request.path == download + asset_) {
      // The real host redirects to the file's storage.
      SendResponse(fd, 302, "", "Location: /storage/" + asset_ + "\r\n");
    } else if (request.path == "/storage/" + asset_) {
      SendResponse(fd, 200, build_);
    } else {
      SendResponse(fd, 404, "missing");
    }
  }};
};

TEST_F(YtdlpUpdater, InstallsOnlyAVerifiedBuild) {
  const std::string build = "#!/bin/sh\necho 2026.03.04\n";
  // A build that does not match its listed checksum is discarded.
  Serve("2026.03.04", build, Sha256Hex(build + "tampered"));
  YtdlpUpdateResult result = CheckAndUpdateYtdlp();
  EXPECT_EQ(result.outcome, YtdlpUpdateOutcome::ChecksumFailed);
  EXPECT_FALSE(std::filesystem::exists(OwnYtdlpPath()));
  // A discarded build must not leave its tag behind as the installed version.
  EXPECT_EQ(ReadSettingsFile().GetString("YouTube", "YtdlpVersion", "", 64), "");
  // No leftovers of the private download folder.
  for (const auto& entry : std::filesystem::directory_iterator(DataDir())) {
    EXPECT_EQ(entry.path().filename().string().find("yt-dlp-update"), std::string::npos);
  }

  Serve("2026.03.04", build, Sha256Hex(build));
  result = CheckAndUpdateYtdlp();
  ASSERT_EQ(result.outcome, YtdlpUpdateOutcome::Updated);
  EXPECT_EQ(result.path, OwnYtdlpPath());
  EXPECT_EQ(ReadFile(OwnYtdlpPath()), build);
  struct stat st {};
  ASSERT_EQ(stat(OwnYtdlpPath().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the copy must be executable for
  // everyone and writable by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(ReadSettingsFile().GetString("YouTube", "YtdlpVersion", "", 64), "2026.03.04");
  SetYtdlpPath(result.path);
  // The served build is a shell script that prints its version whatever the arguments, so this
  // output proves that the installed file itself was run.
  EXPECT_EQ(RunYtdlp(VersionArgs()), "2026.03.04\n") << "the new copy is the tool in force";

  // Same tag and the copy present: no download.
  const size_t requests = Paths().size();
  EXPECT_EQ(CheckAndUpdateYtdlp().outcome, YtdlpUpdateOutcome::UpToDate);
  // The single extra request is the tag lookup; a download would add the checksum list, the asset
  // and its redirect target.
  EXPECT_EQ(Paths().size(), requests + 1);
  // Same tag but the copy deleted: downloaded again.
  std::filesystem::remove(OwnYtdlpPath());
  EXPECT_EQ(CheckAndUpdateYtdlp().outcome, YtdlpUpdateOutcome::Updated);
  EXPECT_TRUE(std::filesystem::exists(OwnYtdlpPath()));
}

TEST_F(YtdlpUpdater, SaysWhenTheCheckFails) {
  // The space and the exclamation mark make the tag unreadable, so the check ends before a
  // download although the hash would match.
  Serve("bad tag!", "x", Sha256Hex("x"));
  EXPECT_EQ(CheckAndUpdateYtdlp().outcome, YtdlpUpdateOutcome::CheckFailed);
  // A checksum list that does not name the build.
  {
    // The fields are set directly because Serve would add a line for the asset.
    std::lock_guard lock(mutex_);
    tag_ = "2026.05.05";
    sums_ = std::string(64, 'a') + "  yt-dlp.exe\n";
  }
  EXPECT_EQ(CheckAndUpdateYtdlp().outcome, YtdlpUpdateOutcome::ChecksumFailed);
  EXPECT_FALSE(std::filesystem::exists(OwnYtdlpPath()));
  // Nothing listening.
  YouTubeEnvironment::PointServices({{Service::YtdlpUpdateApi, "http://127.0.0.1:" + std::to_string(UnusedPort())}});
  EXPECT_EQ(CheckAndUpdateYtdlp().outcome, YtdlpUpdateOutcome::CheckFailed);
  RegisterAllTexts();
  // The message is translated, so the language is fixed before its English wording is compared.
  SetLanguage("en");
  YtdlpUpdateResult result;
  result.outcome = YtdlpUpdateOutcome::UpToDate;
  result.tag = "2026.05.05";
  EXPECT_EQ(YtdlpUpdateMessage(result), "yt-dlp is up to date (version 2026.05.05).");
}

}  // namespace
}  // namespace sonavik::test
