// The program's updater: the release check against a local release server, the verified
// download, the unpacking rules and the folder swap.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "i18n/Translate.h"
#include "platform/Checksums.h"
#include "storage/IniFile.h"
#include "storage/Services.h"
#include "tests/TestUtil.h"
#include "tests/WaitUntil.h"
#include "tests/net/TestServer.h"
#include "update/AppUpdate.h"
#include "update/UpdateDownload.h"
#include "update/UpdateInstall.h"

namespace sonavik {
namespace {

using test::TempDir;
using test::TestServer;

// ---- Fixtures: archives, program folders, a release server --------------------------------

struct TarEntry {
  // The defaults let a table leave out content and mode. A folder written as {"top", 'd'}
  // therefore gets mode 0644, which by itself gives no right to enter it.
  TarEntry(std::string path, char type = 'f', std::string data = {}, int mode = 0644)
      : path(std::move(path)), type(type), data(std::move(data)), mode(mode) {}
  std::string path;
  char type;         // f file, d folder, l symbolic link, h hard link, p fifo
  std::string data;  // content, or the link's target
  int mode;
};

// Writes the entries in the given order and without checking their paths, so a test can build
// archives that the unpacker has to refuse. The assertion needs a void function, and when it fails
// it leaves just this helper, not the calling test.
void WriteTarGz(const std::string& file, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case 'd': archive_entry_set_filetype(entry, AE_IFDIR); break;
      case 'p': archive_entry_set_filetype(entry, AE_IFIFO); break;
      case 'l':
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case 'h':
        // In a tar file a hard link is an ordinary entry that names another entry and carries no
        // content, so no size is set here.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size is part of the header and has to be known before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, entry);
    // For links `data` is the target, already stored in the header, so content is written for
    // plain files alone.
    if (e.type == 'f') archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and the gzip trailer; a file read before this point
  // would be incomplete.
  archive_write_close(a);
  archive_write_free(a);
}

// A new portable build: its program, docs and a library with its development link.
std::vector<TarEntry> NewBuild(const std::string& top) {
  // The library has mode 04755 so that a test can see the set-user-id bit removed, and libextra.so
  // is a relative link that must stay a link.
  return {{top, 'd', "", 0755},
          {top + "/sonavik", 'f', "#!/bin/sh\necho new\n", 0755},
          {top + "/docs", 'd', "", 0755},
          {top + "/docs/manual_en.html", 'f', "new manual"},
          {top + "/lib", 'd', "", 0755},
          {top + "/lib/libextra.so.1", 'f', "library", 04755},
          {top + "/lib/libextra.so", 'l', "libextra.so.1"}};
}

// The running copy: its program, an old manual, and the user's settings and own tools.
void MakeProgramFolder(const std::string& dir) {
  // The folder is built to overlap with NewBuild: the program and the manual exist in both and
  // must be replaced, while Sonavik.ini and lib/yt-dlp exist only here and must be carried over.
  std::filesystem::create_directories(dir + "/docs");
  std::filesystem::create_directories(dir + "/lib");
  test::WriteFile(dir + "/sonavik", "#!/bin/sh\necho old\n");
  ::chmod((dir + "/sonavik").c_str(), 0755);
  test::WriteFile(dir + "/docs/manual_en.html", "old manual");
  test::WriteFile(dir + "/Sonavik.ini", "[Playback]\nVolume=40\n");
  test::WriteFile(dir + "/lib/yt-dlp", "own tool");
}

// Every file under `dir` with its content (links as "-> target").
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Links to folders are not entered by the iterator, so a link appears as one entry. A map
  // compares by content, which lets two snapshots show any added, missing or changed path.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Lexically: relative() would resolve the links this wants to see.
    const std::string relative = entry.path().lexically_relative(dir).string();
    // Links are tested first because is_regular_file follows them and would record the target's
    // content as if it were the link's own.
    if (entry.is_symlink()) {
      files[relative] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[relative] = test::ReadFile(entry.path().string());
    } else {
      files[relative] = "/";
    }
  }
  return files;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory order is unspecified, so the names are sorted before tests compare them with a fixed
  // list. Folders are listed too, which is how tests notice an update folder left behind.
  std::sort(names.begin(), names.end());
  return names;
}

// Answers GET requests from a table of paths; "/slow" answers trickle.
class ReleaseServer {
 public:
  // With the defaults an answer is complete and has status 200. Whether it trickles depends on its
  // own flag, whatever its path.
  struct Answer {
    int status = 200;
    std::string body;
    std::size_t cutAfter = std::string::npos;  // close the connection after this many body bytes
    bool trickle = false;                      // 1 KiB every 20 ms until the client leaves
  };

  ReleaseServer()
      : server_([this](TestServer& server, int fd, const TestServer::Request& request) {
          Answer answer;
          {
            // The handler and the test run on different threads. The answer is copied under the
            // lock and sent after its release, so a slow transfer does not hold up Set().
            std::lock_guard lock(mutex_);
            auto it = answers_.find(request.path);
            if (it == answers_.end()) {
              answer.status = 404;
              answer.body = "not found";
            } else {
              answer = it->second;
            }
          }
          // Content-Length names the full size even when cutAfter shortens the body, so the client
          // can tell that the transfer broke off.
          TestServer::Send(fd, "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                                   std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n");
          if (answer.trickle) {
            for (size_t sent = 0; sent < answer.body.size(); sent += 1024) {
              // A failed send means the client has gone; giving up at once keeps a cancelled
              // download from occupying the server for the rest of the body.
              if (!TestServer::Send(fd, answer.body.substr(sent, 1024)) || !server.Pause(20)) return;
            }
            return;
          }
          // With the default npos substr returns the whole body, so no separate case is needed for
          // complete answers.
          TestServer::Send(fd, answer.body.substr(0, answer.cutAfter));
        }) {}

  // Replaces an earlier answer for the same path, which lets a test spoil one part of a good
  // release after SetUp.
  void Set(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

 private:
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  TestServer server_;  // last: its threads stop before the table goes
};

std::string Asset(const std::string& name, const std::string& url) {
  // The uploader's own html_url is a trap: a reader that takes the first address in the asset
  // would return it instead of the download address.
  return R"({"name":")" + name + R"(","uploader":{"html_url":"https://example.invalid/u"},"browser_download_url":")" +
         url + R"("})";
}

// The release list with one release: its notes, tag and assets.
std::string ReleaseList(const std::string& body, const std::string& tag, const std::vector<std::string>& assets) {
  // The body is placed between quotes as it is, so callers must pass text already escaped for
  // JSON, such as \\n in C++ source. The author's html_url and the older v0.0.1 entry must not be
  // mistaken for the release's own data.
  std::string list;
  for (const std::string& asset : assets) list += (list.empty() ? "" : ",") + asset;
  return R"([{"html_url":"https://github.com/brindlecap/Sonavik/releases/tag/)" + tag +
         R"(","author":{"login":"x","html_url":"https://github.com/x"},"tag_name":")" + tag +
         R"(","assets":[)" + list + R"(],"body":")" + body + R"("},{"tag_name":"v0.0.1","body":"old"}])";
}

// Points both the release list and the downloads at one address by way of the normal services
// settings. The change holds for the process, so it has to come before CheckForUpdate and stays
// until the next call.
void PointServicesAt(const std::string& base) {
  IniFile ini;
  ini.Parse("[Services]\nAppUpdateApi=" + base + "\nAppUpdateDownload=" + base + "\n");
  ReadServices(ini);
}

const char* kListPath = "/repos/brindlecap/Sonavik/releases";

// ---- Version comparison and reading the release ----------------------------------------

TEST(UpdateVersion, ComparesNumbersNotText) {
  // Parts are compared as numbers: 1.4 is older than 1.38 because 4 is less than 38. A leading v
  // or V is skipped, missing parts count as 0, so 1.38.0 equals 1.38, and text without a number,
  // like abc, is not newer than 0. Digits before a suffix still count, as in 1.2beta against 1.1.
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"1.38.1", "1.38", true}, {"1.4", "1.38", false}, {"1.38", "1.38", false}, {"1.38.0", "1.38", false},
      {"v1.40", "1.38", true},  {"V2", "1.99.9", true}, {"1.10", "1.9", true},  {"", "0.1", false},
      {"abc", "0", false},      {"0.1", "", true},      {"1.2beta", "1.1", true}, {"1.2.x.9", "1.2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateRelease, ReadsVersionCommitAndTheLinuxAssets) {
  const std::string arch = RunningArchitecture();
  const std::string linux = "Sonavik-1.40-linux-" + arch + ".tar.gz";
  struct Case {
    std::string body, tag;
    std::string commit;  // of the running build
    bool available;
    std::string version;
  } cases[] = {
      {"**Version:** 1.38\\nBuilt from commit abcdef0123", "v1.38", "9d28921", true, "1.38"},
      {"**Version:** 1.38\\nBuilt from commit 9d28921ff", "v1.38", "9d28921", false, "1.38"},
      {"no version line { brace", "v1.40", "9d28921", true, "1.40"},
      {"**Version:** 1.4 } \\\" quoted", "V1.4", "", false, "1.4"},
  };
  for (const Case& c : cases) {
    // The macOS archive for the same processor comes first, so choosing by architecture alone
    // would pick the wrong file. The archive is named 1.40 even where the release says 1.38, which
    // shows that the choice does not depend on the two versions agreeing.
    const std::string text =
        ReleaseList(c.body, c.tag,
                    {Asset("Sonavik-1.40-macos-" + arch + ".tar.gz", "https://github.com/a/mac"),
                     Asset(linux, "https://github.com/brindlecap/Sonavik/releases/download/v1/" + linux),
                     Asset("Sonavik-1.40-windows.zip", "https://github.com/a/win"),
                     Asset("SHA256SUMS", "https://github.com/a/sums?x=1")});
    const UpdateCheckResult r = ParseReleaseList(text, "1.38", c.commit, "https://mirror.example:8443");
    EXPECT_EQ(r.errorText, "") << c.body;
    EXPECT_EQ(r.updateAvailable, c.available) << c.body;
    EXPECT_EQ(r.latestVersion, c.version) << c.body;
    EXPECT_EQ(r.archiveName, linux);
    EXPECT_EQ(r.archiveUrl, "https://mirror.example:8443/brindlecap/Sonavik/releases/download/v1/" + linux);
    // Scheme, host and port are replaced, while the path and the query ?x=1 are kept.
    EXPECT_EQ(r.checksumUrl, "https://mirror.example:8443/a/sums?x=1");
    // The page address keeps the tag as the release wrote it, including the capital V of V1.4.
    EXPECT_EQ(r.pageUrl, "https://mirror.example:8443/brindlecap/Sonavik/releases/tag/" + c.tag);
  }
}

TEST(UpdateRelease, SaysWhenThereIsNoReleaseOrNoLinuxDownload) {
  SetLanguage("en");
  EXPECT_EQ(ParseReleaseList("[]", "1", "", "https://h").errorText, "No releases found.");
  EXPECT_EQ(ParseReleaseList("{\"message\":\"x\"}", "1", "", "https://h").errorText, "No releases found.");
  // A Linux archive for another processor counts as no download for this machine.
  const std::string onlyOthers = ReleaseList("x", "v9", {Asset("Sonavik-9-windows.zip", "https://h/w"),
                                                         Asset("Sonavik-9-linux-sparc.tar.gz", "https://h/s"),
                                                         Asset("SHA256SUMS", "https://h/sums")});
  EXPECT_EQ(ParseReleaseList(onlyOthers, "1", "", "https://h").errorText,
            "No Linux download available for this release.");
  // The right archive without a SHA256SUMS file is refused with the same message, because its
  // content could not be verified after the download.
  const std::string noSums = ReleaseList("x", "v9", {Asset(ExpectedArchiveName("9"), "https://h/a")});
  EXPECT_EQ(ParseReleaseList(noSums, "1", "", "https://h").errorText, "No Linux download available for this release.");
}

TEST(UpdateRelease, AcceptsOnlyHttpsOrThisMachine) {
  // Plain http is accepted for loopback addresses alone, which is what lets the tests use a local
  // server.
  for (const char* ok : {"https://github.com/x", "http://127.0.0.1:8080/x", "http://localhost/x", "http://[::1]:9/x"}) {
    EXPECT_TRUE(IsUpdateAddressAllowed(ok)) << ok;
  }
  for (const char* refused : {"http://github.com/x", "http://127.0.0.1.evil.com/x", "http://localhost@evil.com/x",
                              "ftp://127.0.0.1/x", "file:///etc/passwd", "https://"}) {
    EXPECT_FALSE(IsUpdateAddressAllowed(refused)) << refused;
  }
}

TEST(UpdateChecksum, HashesFilesAndReadsTheListing) {
  TempDir dir;
  test::WriteFile(dir / "abc", "abc");
  // This is the published SHA-256 test value for the three bytes "abc", so the result is checked
  // against something other than the code itself.
  EXPECT_EQ(FileSha256(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(FileSha256(dir / "missing"), "");
  const std::string digest(64, 'A');
  // The listing mixes what checksum tools write: a line ending in \r\n, the * that marks binary
  // mode, and a digest in capitals, which must come back in small letters. The last line names
  // a.tar.gz again but has no digest of 64 digits.
  const std::string listing = std::string(64, '1') + "  other.tar.gz\r\n" + digest + " *a.tar.gz\n" + "short  a.tar.gz\n";
  EXPECT_EQ(ChecksumFor(listing, "a.tar.gz"), std::string(64, 'a'));
  EXPECT_EQ(ChecksumFor(listing, "b.tar.gz"), "");
}

// ---- The archive rules ------------------------------------------------------------------

TEST(UpdateUnpack, InstallsAProgramFolderWithItsLinksAndSafeModes) {
  TempDir dir;
  WriteTarGz(dir / "good.tar.gz", NewBuild("Sonavik-9"));
  std::filesystem::create_directory(dir / "out");
  std::string problem;
  ASSERT_TRUE(UnpackArchive(dir / "good.tar.gz", dir / "out", &problem)) << problem;
  const auto files = Snapshot(dir / "out");
  // The single top folder Sonavik-9 is stripped, so its content lands directly in the target
  // folder.
  EXPECT_EQ(files.at("sonavik"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(files.at("lib/libextra.so"), "-> libextra.so.1");
  struct stat st {};
  ASSERT_EQ(stat((dir / "out/lib/libextra.so.1").c_str(), &st), 0);
  // The mask 07000 covers set-user-id, set-group-id and the sticky bit; the archive asked for
  // 04755.
  EXPECT_EQ(st.st_mode & 07000, 0u) << "set-user-id dropped";
  ASSERT_EQ(stat((dir / "out/sonavik").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(UpdateUnpack, RefusesEntriesThatLeaveTheFolder) {
  // The paths are chosen so that following them would put a file at known places. With the top
  // folder stripped, top/../escaped would land beside the target folder as dir/escaped, and a link
  // at lib/link to ../../escaped leads to that same place.
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
  } cases[] = {
      {"dot-dot", {{"top", 'd'}, {"top/../escaped", 'f', "x"}}},
      {"leading dot-dot", {{"../escaped", 'f', "x"}}},
      {"absolute", {{"top", 'd'}, {"/tmp/sonavik-escaped-abs", 'f', "x"}}},
      {"link climbing out", {{"top", 'd'}, {"top/lib/link", 'l', "../../escaped"}}},
      {"absolute link", {{"top", 'd'}, {"top/link", 'l', "/etc"}}},
      {"write through a link", {{"top", 'd'}, {"top/sub", 'l', "."}, {"top/sub/file", 'f', "x"}}},
      {"hard link outside", {{"top", 'd'}, {"top/h", 'h', "../escaped"}}},
      {"two top folders", {{"top/a", 'f', "x"}, {"other/b", 'f', "x"}}},
      {"file at the top", {{"loose", 'f', "x"}}},
      {"fifo", {{"top", 'd'}, {"top/fifo", 'p'}}},
  };
  for (Case& c : cases) {
    // Each case has its own folder, so nothing unpacked by one can hide or cause a result in the
    // next.
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    WriteTarGz(dir / "a.tar.gz", c.entries);
    std::string problem;
    EXPECT_FALSE(UnpackArchive(dir / "a.tar.gz", dir / "out", &problem)) << c.what;
    EXPECT_FALSE(problem.empty()) << c.what;
    // A failure result alone is not enough, since the file might have been written before the
    // refusal; the places outside are therefore checked too.
    EXPECT_FALSE(std::filesystem::exists(dir / "escaped")) << c.what;
    EXPECT_FALSE(std::filesystem::exists("/tmp/sonavik-escaped-abs")) << c.what;
  }
}

TEST(UpdateUnpack, APreparedFolderNeedsTheProgramAndLeavesNothingOnFailure) {
  TempDir dir;
  MakeProgramFolder(dir / "Sonavik");
  // This archive is well formed and passes the path rules, but it lacks the program, and
  // installing it would leave a folder that cannot start.
  WriteTarGz(dir / "noprogram.tar.gz", {{"top", 'd'}, {"top/docs/readme.txt", 'f', "x"}});
  std::string problem;
  EXPECT_EQ(PrepareUpdateFolder(dir / "noprogram.tar.gz", dir / "Sonavik", "sonavik", &problem), "");
  test::WriteFile(dir / "garbage.tar.gz", "this is not an archive");
  EXPECT_EQ(PrepareUpdateFolder(dir / "garbage.tar.gz", dir / "Sonavik", "sonavik", &problem), "");
  // Without the gzip trailer the reader fails with no text of its own.
  WriteTarGz(dir / "good.tar.gz", NewBuild("top"));
  const std::string whole = test::ReadFile(dir / "good.tar.gz");
  // The last 8 bytes of a gzip file are its checksum and length, so all the content is there and
  // just the proof that it arrived whole is missing.
  test::WriteFile(dir / "cut.tar.gz", whole.substr(0, whole.size() - 8));
  // Earlier failures may have left text in `problem`; without clearing it, the check that this
  // failure explains itself would prove nothing.
  problem.clear();
  EXPECT_EQ(PrepareUpdateFolder(dir / "cut.tar.gz", dir / "Sonavik", "sonavik", &problem), "");
  EXPECT_NE(problem, "");
  // The failed calls must leave no update folder beside the program; just the inputs of the test
  // remain.
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"Sonavik", "cut.tar.gz", "garbage.tar.gz", "good.tar.gz", "noprogram.tar.gz"}));
}

// Folders that deny their owner would keep the updater from cleaning up and from moving the
// user's files in: the owner always keeps full rights on them.
TEST(UpdateUnpack, FoldersStayTheOwnersToEnterAndClean) {
  TempDir dir;
  MakeProgramFolder(dir / "Sonavik");
  // The folder lib has mode 0 and comes before the file inside it, so the unpacker must be able to
  // write into a folder whose recorded mode forbids it.
  const std::vector<TarEntry> locked = {{"top", 'd', "", 0755},
                                        {"top/sonavik", 'f', "program", 0755},
                                        {"top/lib", 'd', "", 0},
                                        {"top/lib/libextra.so.1", 'f', "library"},
                                        {"top/docs", 'd', "", 0555}};
  std::vector<TarEntry> refused = locked;
  // The refused link comes last, when the locked folders are already on disk, so the cleanup has
  // to get through them to remove everything.
  refused.push_back({"top/out", 'l', "/etc"});
  WriteTarGz(dir / "refused.tar.gz", refused);
  std::string problem;
  EXPECT_EQ(PrepareUpdateFolder(dir / "refused.tar.gz", dir / "Sonavik", "sonavik", &problem), "");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Sonavik", "refused.tar.gz"}));

  WriteTarGz(dir / "locked.tar.gz", locked);
  const std::string fresh = PrepareUpdateFolder(dir / "locked.tar.gz", dir / "Sonavik", "sonavik", &problem);
  ASSERT_NE(fresh, "") << problem;
  for (const char* folder : {"lib", "docs"}) {
    struct stat st {};
    ASSERT_EQ(lstat((fresh + "/" + folder).c_str(), &st), 0);
    // The modes are checked directly because a test run as root could enter the folders whatever
    // their rights are.
    EXPECT_EQ(st.st_mode & 0700, 0700u) << folder;  // root would pass the rest regardless
  }
  ASSERT_TRUE(SwapInUpdate(dir / "Sonavik", fresh, &problem)) << problem;
  const auto after = Snapshot(dir / "Sonavik");
  // This file was moved into the new lib folder, which the archive had recorded with no rights at
  // all.
  EXPECT_EQ(after.at("lib/yt-dlp"), "own tool");
  EXPECT_EQ(after.at("docs/manual_en.html"), "old manual");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Sonavik", "locked.tar.gz", "refused.tar.gz"}));
}

// ---- Links: where they really lead once on disk ------------------------------------------

// Each archive brings a program, and links that each look harmless on their own text.
TEST(UpdateUnpack, RefusesLinksThatLeaveTheFolderThroughOtherLinks) {
  // Take the first case: read as text from p/q, b/../../.. goes into b and back up to the top
  // folder, which is allowed. On disk b leads to the top folder itself, and three steps up from
  // there leave it. The second case has the same links in the other order, so checking each link
  // when it is read is not enough.
  struct Case {
    const char* what;
    std::vector<TarEntry> links;
  } cases[] = {
      {"through an earlier link", {{"top/p/q/b", 'l', "../.."}, {"top/p/q/a", 'l', "b/../../.."}}},
      {"through a later link", {{"top/p/q/a", 'l', "b/../../.."}, {"top/p/q/b", 'l', "../.."}}},
      {"the settings file through a chain",
       {{"top/p/q/b", 'l', "../.."}, {"top/Sonavik.ini", 'l', "p/q/b/../outside.ini"}}},
      {"the same link twice", {{"top/a/b/c", 'l', "../.."}, {"top/x", 'l', "a/b/c/a/b/c/../.."}}},
      {"nested deeper to the root",
       {{"top/d1/d2/d3/up", 'l', "../../.."},
        {"top/d1/d2/d3/far", 'l', "up/d1/d2/d3/up/d1/d2/../../../../../../../../../.."}}},
      {"link to a link above", {{"top/d/up", 'l', ".."}, {"top/d/out", 'l', "up/.."}}},
      {"hard link to a link", {{"top/p/q/b", 'l', "../.."}, {"top/h", 'h', "top/p/q/b"}}},
      {"links in a loop", {{"top/a", 'l', "b"}, {"top/b", 'l', "a"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directory(dir / "Sonavik");
    // This is the file that the Sonavik.ini chain would reach: p/q/b leads to the top folder, and
    // one step up from there is the folder holding outside.ini.
    test::WriteFile(dir / "outside.ini", "outside");
    // The program is included so that the archive would be accepted without the links, which
    // leaves the links as the reason for the refusal.
    std::vector<TarEntry> entries = {{"top", 'd', "", 0755}, {"top/sonavik", 'f', "program", 0755}};
    entries.insert(entries.end(), c.links.begin(), c.links.end());
    WriteTarGz(dir / "a.tar.gz", entries);
    std::string problem;
    EXPECT_EQ(PrepareUpdateFolder(dir / "a.tar.gz", dir / "Sonavik", "sonavik", &problem), "") << c.what;
    EXPECT_NE(problem, "") << c.what;
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Sonavik", "a.tar.gz", "outside.ini"})) << c.what;
  }
}

TEST(UpdateUnpack, KeepsLinksThatStayInsideWhateverTheirOrder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "out");
  // The rules judge where things end up, not the order they arrive in. libx.so names a link that
  // comes later, and p/q/a passes through b to reach docs/readme. The link top/replaced points
  // outside, but a plain file takes its place before the end, so it does no harm.
  WriteTarGz(dir / "a.tar.gz", {{"top", 'd', "", 0755},
                                {"top/lib/libx.so", 'l', "libx.so.1"},  // before what it names
                                {"top/lib/libx.so.1", 'l', "libx.so.1.2"},
                                {"top/lib/libx.so.1.2", 'f', "library"},
                                {"top/p/q/a", 'l', "b/docs/readme"},
                                {"top/p/q/b", 'l', "../.."},
                                {"top/docs/readme", 'f', "read me"},
                                {"top/replaced", 'l', "../.."},
                                {"top/replaced", 'f', "a file now"}});
  std::string problem;
  ASSERT_TRUE(UnpackArchive(dir / "a.tar.gz", dir / "out", &problem)) << problem;
  const auto files = Snapshot(dir / "out");
  EXPECT_EQ(files.at("lib/libx.so"), "-> libx.so.1");
  // Pointing at the top folder itself is still inside and therefore allowed.
  EXPECT_EQ(files.at("p/q/b"), "-> ../..");
  EXPECT_EQ(files.at("replaced"), "a file now");
  // Reading through the links shows that they work on disk, not just that their text was kept.
  EXPECT_EQ(test::ReadFile(dir / "out/lib/libx.so"), "library");
  EXPECT_EQ(test::ReadFile(dir / "out/p/q/a"), "read me");
}

// ---- The swap ------------------------------------------------------------------------------

TEST(UpdateSwap, TheUsersFilesTakeThePlaceOfLinksInTheNewFolder) {
  TempDir dir;
  const std::string program = dir / "Sonavik";
  const std::string fresh = dir / "Sonavik.update-AbC123";
  MakeProgramFolder(program);
  test::WriteFile(dir / "outside.ini", "outside");
  std::filesystem::create_directories(fresh + "/docs");
  test::WriteFile(fresh + "/sonavik", "new");
  test::WriteFile(fresh + "/docs/manual_en.html", "new manual");
  // Two links stand where the user has real things. Writing the settings through the first would
  // change outside.ini, and moving lib/yt-dlp through the second would put it into docs. The swap
  // must replace the links instead.
  std::filesystem::create_symlink("../outside.ini", fresh + "/Sonavik.ini");
  std::filesystem::create_symlink("docs", fresh + "/lib");
  std::string problem;
  ASSERT_TRUE(SwapInUpdate(program, fresh, &problem)) << problem;
  const auto after = Snapshot(program);
  EXPECT_EQ(after.at("Sonavik.ini"), "[Playback]\nVolume=40\n");
  // A "/" in the snapshot means a real folder, so the link is gone and the user's lib has taken
  // its place.
  EXPECT_EQ(after.at("lib"), "/");
  EXPECT_EQ(after.at("lib/yt-dlp"), "own tool");
  EXPECT_EQ(after.at("docs/manual_en.html"), "new manual");
  EXPECT_EQ(after.at("sonavik"), "new");
  EXPECT_EQ(test::ReadFile(dir / "outside.ini"), "outside");
  // The folder the update was prepared in has become the program folder, and no copy of the old
  // one stays behind.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Sonavik", "outside.ini"}));
}

// ---- Folders an interrupted update left beside the program --------------------------------

// A program folder and beside it one update folder per case; what a start removes.
TEST(UpdateLeftovers, RemovesOnlyOurUnfinishedFoldersAtStart) {
  TempDir dir;
  MakeProgramFolder(dir / "Sonavik");
  // A folder is removed when two things hold: its name is the program folder's name in the same
  // letter case, then .update- and exactly six letters or digits, and it carries the mark.
  // Sonavik.update-abc fails on length, Ab-2Cd on the dash, and Ef34Gh has the right name but no
  // mark.
  struct Case {
    const char* name;
    bool marked;
    bool removed;
  } cases[] = {
      {"Sonavik.update-Ab12Cd", true, true},     // prepared, the process gone
      {"Sonavik.update-Ef34Gh", false, false},   // the swap had begun: the user's files may be here
      {"Sonavik.update-abc", true, false},       // not a name the updater makes
      {"Sonavik.update-Ab12Cd.x", true, false},
      {"Sonavik.update-Ab-2Cd", true, false},
      {"Other.update-Ab12Cd", true, false},
      {"sonavik.update-Ab12Cd", true, false},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(dir / c.name + "/docs");
    test::WriteFile(dir / c.name + "/sonavik", "program");
    // The settings file stands for user data that would be lost if the wrong folder were removed.
    test::WriteFile(dir / c.name + "/Sonavik.ini", "settings");
    if (c.marked) test::WriteFile(dir / c.name + "/" + kPreparedMarkFile, "");
  }
  // A link with the right name, to a marked folder elsewhere; a folder whose mark is a link.
  std::filesystem::create_directories(dir / "elsewhere");
  test::WriteFile(dir / "elsewhere/" + kPreparedMarkFile, "");
  // The name fits and the mark can be seen through the link, so a check that follows links would
  // delete from the folder elsewhere.
  std::filesystem::create_directory_symlink("elsewhere", dir / "Sonavik.update-Zz99Zz");
  std::filesystem::create_directories(dir / "Sonavik.update-Yy88Yy");
  std::filesystem::create_symlink("../elsewhere/" + std::string(kPreparedMarkFile),
                                  dir / "Sonavik.update-Yy88Yy/" + kPreparedMarkFile);
  const auto program = Snapshot(dir / "Sonavik");

  // The path ends in a slash here, which must not change the folder name that the others are
  // compared with. The result counts the folders removed.
  EXPECT_EQ(RemoveAbandonedUpdateFolders(dir / "Sonavik/"), 1);
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "Sonavik.update-Zz99Zz"));
  EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere/" + kPreparedMarkFile));
  EXPECT_TRUE(std::filesystem::exists(dir / "Sonavik.update-Yy88Yy"));
  EXPECT_EQ(Snapshot(dir / "Sonavik"), program);
}

// A process killed while its prepared folder waits: kept while it runs, removed once it is gone.
TEST(UpdateLeftovers, AFolderIsKeptWhileItsProcessRunsAndRemovedAfterACrash) {
  TempDir dir;
  MakeProgramFolder(dir / "Sonavik");
  WriteTarGz(dir / "good.tar.gz", NewBuild("Sonavik-9"));
  // The child has to prepare the folder and stay alive, so it sends the folder's name through a
  // pipe. The read in the parent then also serves as the signal that the preparation is finished.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    std::string problem;
    const std::string folder = PrepareUpdateFolder(dir / "good.tar.gz", dir / "Sonavik", "sonavik", &problem);
    if (write(ready[1], folder.data(), folder.size()) < 0) _exit(1);
    close(ready[1]);
    // The child waits here until it is killed, because the folder counts as in use just as long as
    // its process exists.
    for (;;) pause();
  }
  // While the parent holds its own write end open, a child that died early would leave the read
  // below waiting for ever.
  close(ready[1]);
  char name[4096];
  const ssize_t n = read(ready[0], name, sizeof name);
  close(ready[0]);
  // An error gives -1, which must not be turned into a huge length; it becomes an empty name, and
  // the assertion below stops the test.
  const std::string folder(name, n > 0 ? static_cast<size_t>(n) : 0);
  ASSERT_NE(folder, "");
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + kPreparedMarkFile));

  EXPECT_EQ(RemoveAbandonedUpdateFolders(dir / "Sonavik"), 0);
  EXPECT_TRUE(std::filesystem::exists(folder + "/sonavik")) << "the running process still holds it";
  // SIGKILL gives the child no chance to clean up, which is what a crash looks like to the next
  // start.
  kill(child, SIGKILL);
  int status = 0;
  // The process must be gone before the next check; kill returns without waiting for that.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(RemoveAbandonedUpdateFolders(dir / "Sonavik"), 1);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"Sonavik", "good.tar.gz"}));

  // A folder this process prepares is locked by it as well.
  std::string problem;
  const std::string own = PrepareUpdateFolder(dir / "good.tar.gz", dir / "Sonavik", "sonavik", &problem);
  ASSERT_NE(own, "") << problem;
  // The call leaves a folder of its own process alone too, so a cleanup that runs during an update
  // cannot remove what was just prepared.
  EXPECT_EQ(RemoveAbandonedUpdateFolders(dir / "Sonavik"), 0);
  EXPECT_TRUE(std::filesystem::exists(own + "/sonavik"));
}

// ---- The whole update against a release server ------------------------------------------

class UpdateFlow : public ::testing::Test {
 protected:
  // Sets up a complete good release: the list, the archive and a checksum that matches it. Tests
  // then spoil one part. It can be called again within a test, since it rewrites the same files
  // and answers.
  void SetUp() override {
    SetLanguage("en");
    // The updater's temporary files go into tmp_, so a test can see whether any of them are left.
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    programDir_ = root_ / "Sonavik";
    MakeProgramFolder(programDir_);
    before_ = Snapshot(programDir_);
    name_ = ExpectedArchiveName("9.0");
    WriteTarGz(root_ / "good.tar.gz", NewBuild("Sonavik-9.0-linux"));
    archive_ = test::ReadFile(root_ / "good.tar.gz");
    PointServicesAt(server_.Base());
    // The release's web page addresses are rebased on the download address as well.
    server_.Set(kListPath, {200, ReleaseList("**Version:** 9.0", "v9.0",
                                             {Asset(name_, "https://github.com/r/" + name_),
                                              Asset("SHA256SUMS", "https://github.com/r/SHA256SUMS")})});
    server_.Set("/r/" + name_, {200, archive_});
    SetSums(FileSha256(root_ / "good.tar.gz"));
  }
  void TearDown() override { unsetenv("TMPDIR"); }

  // An entry for another file comes first, so the right digest is found only by its file name and
  // not by its position.
  void SetSums(const std::string& digest) {
    server_.Set("/r/SHA256SUMS", {200, std::string(64, '0') + "  other.tar.gz\n" + digest + "  " + name_ + "\n"});
  }

  PreparedUpdate Run(const std::atomic<bool>& cancel, const UpdateProgressFn& progress = {}) {
    const UpdateCheckResult release = CheckForUpdate();
    // These are EXPECT and not ASSERT because a function that returns a value cannot use the
    // latter. A failed check is reported and the download is still tried.
    EXPECT_EQ(release.errorText, "");
    EXPECT_TRUE(release.updateAvailable);
    return DownloadAndPrepareUpdate(release, programDir_, "sonavik", cancel, progress);
  }

  // The program folder as it was, nothing beside it, nothing left in the temporary folder.
  void ExpectUntouched() {
    EXPECT_EQ(Snapshot(programDir_), before_);
    // good.tar.gz is the fixture's own source archive, so it belongs in the expected list.
    EXPECT_EQ(Names(root_.path()), (std::vector<std::string>{"Sonavik", "good.tar.gz"}));
    EXPECT_TRUE(Names(tmp_.path()).empty());
  }

  TempDir root_;
  TempDir tmp_;
  ReleaseServer server_;
  std::string programDir_;
  std::map<std::string, std::string> before_;
  std::string name_;
  std::string archive_;
};

TEST_F(UpdateFlow, AGoodReleaseInstallsAndKeepsTheUsersFiles) {
  std::atomic<bool> cancel{false};
  std::int64_t lastReceived = 0, lastTotal = 0;
  const PreparedUpdate prepared = Run(cancel, [&](std::int64_t received, std::int64_t total) {
    lastReceived = received;
    lastTotal = total;
    return true;
  });
  ASSERT_EQ(prepared.outcome, DownloadOutcome::Done) << prepared.problem;
  // The last progress report must show the full size, both as received and as total, so a progress
  // display ends at 100%.
  EXPECT_EQ(lastReceived, static_cast<std::int64_t>(archive_.size()));
  EXPECT_EQ(lastTotal, static_cast<std::int64_t>(archive_.size()));
  EXPECT_EQ(Snapshot(programDir_), before_) << "the running copy stays as it is until the swap";
  EXPECT_TRUE(Names(tmp_.path()).empty()) << "the download folder is removed";

  std::string problem;
  // Preparing and swapping are separate steps: the download above only creates the new folder, and
  // the program folder changes here for the first time.
  ASSERT_TRUE(SwapInUpdate(programDir_, prepared.newDir, &problem)) << problem;
  const auto after = Snapshot(programDir_);
  EXPECT_EQ(after.at("sonavik"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(after.at("docs/manual_en.html"), "new manual");
  EXPECT_EQ(after.at("Sonavik.ini"), "[Playback]\nVolume=40\n");
  EXPECT_EQ(after.at("lib/yt-dlp"), "own tool");
  EXPECT_EQ(after.at("lib/libextra.so"), "-> libextra.so.1");
  // The mark means that a folder may be deleted at the next start, so it must not travel into the
  // program folder.
  EXPECT_EQ(after.count(kPreparedMarkFile), 0u) << "the mark stays out of the program folder";
  EXPECT_EQ(Names(root_.path()), (std::vector<std::string>{"Sonavik", "good.tar.gz"}));
}

TEST_F(UpdateFlow, FailedDownloadsLeaveTheProgramUntouched) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"bad checksum", [&] { SetSums(std::string(64, 'e')); }},
      {"archive not listed", [&] { server_.Set("/r/SHA256SUMS", {200, std::string(64, 'e') + "  x.tar.gz\n"}); }},
      {"checksum file missing", [&] { server_.Set("/r/SHA256SUMS", {404, "gone"}); }},
      {"server error", [&] { server_.Set("/r/" + name_, {500, archive_}); }},
      {"truncated", [&] { server_.Set("/r/" + name_, {200, archive_, archive_.size() / 2}); }},
      {"refused archive", [&] {
         WriteTarGz(root_ / "bad.tar.gz", {{"top", 'd'}, {"top/../../escaped", 'f', "x"}});
         server_.Set("/r/" + name_, {200, test::ReadFile(root_ / "bad.tar.gz")});
         // The checksum matches the bad archive, so the download passes verification and the
         // refusal has to come from unpacking. That is why this is the one case in which
         // unpackFailed is expected.
         SetSums(FileSha256(root_ / "bad.tar.gz"));
         // Removed because ExpectUntouched compares the whole listing of root_.
         std::filesystem::remove(root_ / "bad.tar.gz");
       }},
  };
  for (Case& c : cases) {
    // Restores the good release that the previous case spoiled; without it the faults would add up
    // and a later case could fail for an earlier reason.
    SetUp();
    c.arrange();
    std::atomic<bool> cancel{false};
    const PreparedUpdate prepared = Run(cancel);
    EXPECT_EQ(prepared.outcome, DownloadOutcome::Failed) << c.what;
    EXPECT_EQ(prepared.newDir, "") << c.what;
    EXPECT_EQ(prepared.unpackFailed, std::string(c.what) == "refused archive") << c.what;
    ExpectUntouched();
    EXPECT_FALSE(std::filesystem::exists(root_ / "escaped")) << c.what;
  }
}

TEST_F(UpdateFlow, ACheckThatFailsSaysSo) {
  // The body would pass for a release, so the check must look at the status before reading the
  // content.
  server_.Set(kListPath, {500, "[{\"tag_name\":\"v99\"}]"});
  EXPECT_EQ(CheckForUpdate().errorText, "Failed to connect to GitHub. Please check your internet connection.");
  server_.Set(kListPath, {200, ReleaseList("**Version:** 9.0", "v9.0", {Asset("Sonavik-9.0.exe", "https://h/x")})});
  EXPECT_EQ(CheckForUpdate().errorText, "No Linux download available for this release.");
  // Nothing listens on this port, so the connection itself fails and gives the same message as the
  // server error.
  PointServicesAt("http://127.0.0.1:" + std::to_string(test::UnusedPort()));
  EXPECT_EQ(CheckForUpdate().errorText, "Failed to connect to GitHub. Please check your internet connection.");
}

TEST_F(UpdateFlow, CancelStopsTheDownloadAndRemovesItsFile) {
  // These are 4,194,304 bytes, sent as 4096 pieces with 20 ms between them, which takes over 80
  // seconds. The content is no real archive, which does not matter because the download stops
  // before it is checked.
  std::string big(4 << 20, 'x');  // trickles for minutes unless stopped
  server_.Set("/r/" + name_, {200, big, std::string::npos, true});
  std::atomic<bool> cancel{false};
  std::atomic<bool> partSeen{false};
  std::thread canceller([&] {
    // Cancel once bytes are on disk, as the Cancel button would.
    test::WaitUntil([&] {
      try {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp_.path())) {
          // The assignment also yields true, which ends the wait. Requiring a size above 0 makes
          // sure that the cancel comes in the middle of a transfer and not before it.
          if (entry.path().extension() == ".part" && entry.file_size() > 0) return partSeen = true;
        }
      } catch (const std::filesystem::filesystem_error&) {
        // A folder came or went while it was read: look again.
      }
      return false;
    }, 60);
    // This is set even if the wait gave up, so the download ends in any case and the missing part
    // file shows up as a failed check of partSeen.
    cancel = true;
  });
  const PreparedUpdate prepared = Run(cancel);
  // The thread uses local variables of this test by reference, so it must have ended before the
  // results are checked and the test returns.
  canceller.join();
  EXPECT_TRUE(partSeen.load());
  EXPECT_EQ(prepared.outcome, DownloadOutcome::Cancelled);
  ExpectUntouched();
}

}  // namespace
}  // namespace sonavik
