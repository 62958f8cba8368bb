/*
 * Checks how podcast episodes become files on disk, from the choice of a name to the finished
 * download. The naming tests call plain functions, while the manager tests fetch from a local HTTP
 * server whose answer depends on the prefix of the requested path. Jobs report their end as
 * WM_DOWNLOAD_DONE, handled when the test calls RunPending, so a test enqueues first and pumps
 * messages afterwards. The atomics release and held connect the two sides: the server counts
 * requests it keeps waiting, and the test lets them go.
 */
#include "podcasts/Downloads.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>

#include "platform/GuiDispatch.h"
#include "storage/Database.h"
#include "tests/TestUtil.h"
#include "tests/WaitUntil.h"
#include "tests/podcasts/FeedServer.h"

namespace sonavik {
namespace {

using test::TempDir;
using test::TestServer;
using test::WaitUntil;

Episode MakeEpisode(const std::string& title, const std::string& url) {
  Episode episode;
  episode.title = title;
  episode.enclosureUrl = url;
  return episode;
}

TEST(DownloadNames, SanitizesTitlesAndExtensions) {
  // Characters that cannot stand in a file name each become one underscore, while control
  // characters such as tab and 0x7F are dropped. Dots and spaces at the end are cut, so ".."
  // leaves an empty name and callers need a fallback.
  const struct {
    const char* in;
    const char* out;
  } names[] = {
      {"Episode: 1", "Episode_ 1"}, {"a/b\\c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"Trailing. . ", "Trailing"},  {"..", ""}, {"tab\there\x7f", "tabhere"},
  };
  for (const auto& c : names) EXPECT_EQ(SanitizeFileName(c.in), c.out) << c.in;

  // Only the last path segment counts, without its query: the dot in "v1.2" belongs to a folder
  // and the one in "token=1.2" to the query. A missing, empty or overlong extension gives ".mp3",
  // and an escaped slash must not get into the result.
  const struct {
    const char* url;
    const char* extension;
  } urls[] = {
      {"http://h/a/ep.mp3", ".mp3"},      {"http://h/ep.m4a?token=1.2", ".m4a"},
      {"http://h/v1.2/episode", ".mp3"},  {"http://h/file", ".mp3"},
      {"http://h/x.tar.gz", ".gz"},       {"http://h/x.toolongextension", ".mp3"},
      {"http://h/x.mp3%2F..%2Fy", ".mp3"}, {"http://h/x.", ".mp3"},
  };
  for (const auto& c : urls) EXPECT_EQ(UrlFileExtension(c.url), c.extension) << c.url;
}

TEST(DownloadNames, PlansDistinctNamesAndSkipsExistingFiles) {
  TempDir dir;
  const std::string folder = dir.path() + "/";
  test::WriteFile(folder + "Have.mp3", "x");
  const std::string longTitle(300, 'a');
  const std::string accented = std::string(249, 'b') + "\xC3\xA9";  // the cut falls inside "é"
  const DownloadPlan plan = PlanDownloads(
      {MakeEpisode("Episode: 1", "http://h/1.mp3"), MakeEpisode("Episode? 1", "http://h/2.mp3"),
       MakeEpisode("Episode* 1", "http://h/3.mp3"), MakeEpisode("Have", "http://h/have.mp3"),
       MakeEpisode("No audio", ""), MakeEpisode("", "http://h/anon.ogg"),
       MakeEpisode(longTitle, "http://h/long.mp3"), MakeEpisode(accented, "http://h/acc")},
      folder);
  // "Have" is skipped because Have.mp3 is already in the folder, and "No audio" because it has no
  // URL. Six of the eight episodes remain.
  EXPECT_EQ(plan.skipped, 2);
  ASSERT_EQ(plan.jobs.size(), 6u);
  // Names are compared after sanitizing: three different titles all become "Episode_ 1", so the
  // second and third get a number. The job still carries the title as the feed gave it.
  EXPECT_EQ(plan.jobs[0].path, folder + "Episode_ 1.mp3");
  EXPECT_EQ(plan.jobs[1].path, folder + "Episode_ 1 (2).mp3");
  EXPECT_EQ(plan.jobs[2].path, folder + "Episode_ 1 (3).mp3");
  EXPECT_EQ(plan.jobs[1].title, "Episode? 1");
  EXPECT_EQ(plan.jobs[1].url, "http://h/2.mp3");
  // An empty title falls back to "episode", with the extension taken from the URL.
  EXPECT_EQ(plan.jobs[3].path, folder + "episode.ogg");
  // Both long names are cut to 246 bytes, which with the 4 of ".mp3" makes 250. The accented title
  // has 251 bytes, and no half of its last character may stay behind.
  EXPECT_EQ(plan.jobs[4].path, folder + std::string(246, 'a') + ".mp3");
  EXPECT_EQ(plan.jobs[5].path, folder + std::string(246, 'b') + ".mp3");
}

TEST(DownloadNames, FolderPerFeed) {
  TempDir dir;
  // Without a base folder the result is empty even when a folder per feed is wanted. Otherwise it
  // ends in exactly one slash, whether or not the base had one, and the feed's folder is created
  // by the call.
  EXPECT_EQ(DownloadFolder("", true, "X"), "");
  EXPECT_EQ(DownloadFolder(dir.path(), false, "News: Daily"), dir.path() + "/");
  EXPECT_EQ(DownloadFolder(dir.path() + "/", true, "News: Daily"), dir.path() + "/News_ Daily/");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "News_ Daily"));
  // This feed title sanitizes to nothing, so the base folder itself is used.
  EXPECT_EQ(DownloadFolder(dir.path(), true, "..."), dir.path() + "/");
}

// ---- the manager against a local server ------------------------------------------------------

// Serves "/ep/<name>" as 64 KiB of the name's first letter; "/fail/..." as 404; "/held/..."
// only once released.
class DownloadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallGuiDispatch(&dispatch); }
  // Requests still held are released first, then the jobs are cancelled while the dispatcher is
  // still installed. The size limit and the handlers are global, so they are reset here or they
  // would reach into the next test.
  void TearDown() override {
    release = true;
    CancelAllDownloads();
    SetDownloadSizeLimitForTesting(0);
    InstallGuiDispatch(nullptr);
    ClearGuiHandlers();
  }

  // Delivers WM_DOWNLOAD_DONE until `count` jobs finished; the announcements in order.
  std::vector<std::string> Finish(int count) {
    std::vector<std::string> said;
    int finished = 0;
    // Each finished job counts, but only non-empty texts are kept, so a batch of four can give a
    // single announcement. The handler refers to locals of this call, so it must not run after the
    // call has returned.
    SetGuiHandler(WM_DOWNLOAD_DONE, [&](const GuiMessage& message) {
      ++finished;
      const std::string text = OnDownloadFinished(static_cast<std::int32_t>(message.wParam), message.lParam != 0);
      if (!text.empty()) said.push_back(text);
    });
    EXPECT_TRUE(WaitUntil([&] {
      dispatch.RunPending();
      return finished >= count;
    }, 60.0));
    return said;
  }

  // The fill byte is the last character of the path, so "/ep/a" gives 65536 times 'a'. A path that
  // ends in a query would be filled with the query's last character.
  static std::string Body(const std::string& path) {
    return std::string(64 * 1024, path.empty() ? '?' : path.back());
  }

  ManualGuiDispatch dispatch;
  TempDir dir;
  std::atomic<bool> release{false};
  std::atomic<int> held{0};
  // Declared last and therefore destroyed first: the handler uses release and held through this,
  // so both must outlive the server.
  TestServer server{[this](TestServer& self, int fd, const TestServer::Request& request) {
    if (request.path.rfind("/fail/", 0) == 0) {
      test::SendResponse(fd, 404, "<html>error page</html>");
      return;
    }
    if (request.path.rfind("/endless/", 0) == 0) {
      // Chunks for as long as the client reads, up to 64 MiB.
      if (!TestServer::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
      // The chunk size is hexadecimal: 10000 is 65536 bytes, and 1024 chunks make 64 MiB. No total
      // length is announced, so a client can notice the excess only while reading.
      const std::string chunk = "10000\r\n" + std::string(0x10000, 'e') + "\r\n";
      for (int i = 0; i < 1024; ++i) {
        if (!TestServer::Send(fd, chunk)) return;
      }
      TestServer::Send(fd, "0\r\n\r\n");
      return;
    }
    if (request.path.rfind("/oversized/", 0) == 0) {
      test::SendResponse(fd, 200, Body(request.path) + "+");  // one byte over 64 KiB
      return;
    }
    if (request.path.rfind("/held/", 0) == 0) {
      // Counted before the wait, so held == 3 means that three requests have reached the server.
      // The recv call returns 0 once the client has closed the connection and -1 while nothing is
      // waiting; peeking consumes no data.
      ++held;
      char peek;
      // Held until released, the server stops or the client goes away (a cancel).
      while (!release && self.Pause(5) && recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) != 0) {
      }
      --held;
    }
    test::SendResponse(fd, 200, Body(request.path));
  }};
};

TEST_F(DownloadManagerTest, BatchWithOneFailureLeavesNoPartialFile) {
  const std::vector<DownloadRequest> requests = {
      {"A", dir / "a.mp3", server.Url("/ep/a")}, {"B", dir / "b.mp3", server.Url("/ep/b")},
      {"C", dir / "c.mp3", server.Url("/fail/c")}, {"D", dir / "d.mp3", server.Url("/ep/d")}};
  EnqueueDownloads(requests);
  // Four jobs finish but one text comes back, for the batch as a whole. A batch of one is worded
  // differently, as the two single downloads below show.
  EXPECT_EQ(Finish(4), std::vector<std::string>{"3 complete, 1 failed"});
  EXPECT_EQ(test::ReadFile(dir / "a.mp3"), Body("/ep/a"));
  EXPECT_EQ(test::ReadFile(dir / "d.mp3"), Body("/ep/d"));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.mp3"));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.mp3.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.mp3.part"));

  EnqueueDownload(server.Url("/ep/e"), dir / "e.mp3", "E");
  EXPECT_EQ(Finish(1), std::vector<std::string>{"Download complete"});
  EnqueueDownload(server.Url("/fail/f"), dir / "f.mp3", "F");
  EXPECT_EQ(Finish(1), std::vector<std::string>{"Download failed"});
  EXPECT_FALSE(std::filesystem::exists(dir / "f.mp3.part"));
}

// A finished download becomes its episode's copy; a failed one leaves the episode without.
TEST_F(DownloadManagerTest, FinishedDownloadIsRecordedForItsEpisode) {
  SetDatabasePathForTesting(dir / "Sonavik.db");
  ASSERT_TRUE(OpenDatabase());
  const std::string feed = server.Url("/feed.xml");
  // The episodes are recorded before the downloads start, so that a finished job has an entry to
  // update. Afterwards the first is found by its local path, the failed one by its URL.
  RecordFeedEpisodes(feed, {{"a", server.Url("/ep/a"), "A", 0}, {"c", server.Url("/fail/c"), "C", 0}});
  EnqueueDownloads({{"A", dir / "a.mp3", server.Url("/ep/a")}, {"C", dir / "c.mp3", server.Url("/fail/c")}});
  EXPECT_EQ(Finish(2), std::vector<std::string>{"1 complete, 1 failed"});
  StoredEpisode episode;
  ASSERT_TRUE(FindEpisode(dir / "a.mp3", &episode));
  EXPECT_EQ(episode.key, "a");
  EXPECT_GT(episode.downloaded_at, 0);
  ASSERT_TRUE(FindEpisode(server.Url("/fail/c"), &episode));
  EXPECT_EQ(episode.local_path, "");
  CloseDatabase();
  SetDatabasePathForTesting("");
}

TEST_F(DownloadManagerTest, BodiesOverTheSizeLimitFailWithNoFileLeft) {
  // The limit is inclusive: 65536 bytes pass and 65537 fail.
  SetDownloadSizeLimitForTesting(64 * 1024);
  const std::vector<DownloadRequest> requests = {
      {"at the limit", dir / "a.mp3", server.Url("/ep/a")},
      {"declared too long", dir / "o.mp3", server.Url("/oversized/o")},
      {"endless", dir / "e.mp3", server.Url("/endless/e")}};
  EnqueueDownloads(requests);
  EXPECT_EQ(Finish(3), std::vector<std::string>{"1 complete, 2 failed"});
  EXPECT_EQ(test::ReadFile(dir / "a.mp3"), Body("/ep/a"));
  for (const char* name : {"o.mp3", "o.mp3.part", "e.mp3", "e.mp3.part"}) {
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
}

TEST_F(DownloadManagerTest, RunsThreeAtOnceAndRefusesDuplicates) {
  std::vector<DownloadRequest> requests;
  for (char c = 'a'; c <= 'e'; ++c) {
    requests.push_back({std::string(1, c), dir / (std::string(1, c) + ".mp3"), server.Url(std::string("/held/") + c)});
  }
  EnqueueDownloads(requests);
  ASSERT_TRUE(WaitUntil([&] { return held == 3; }));
  EXPECT_EQ(ActiveDownloadCount(), 3u);
  EXPECT_EQ(QueuedDownloadCount(), 2u);

  // The same URL (running or queued) or the same target path adds no job.
  EnqueueDownload(requests[0].url, dir / "other.mp3", "again");
  EnqueueDownload(requests[4].url, dir / "other.mp3", "again");
  EnqueueDownloads({{"same path", requests[3].path, server.Url("/ep/z")}});
  EXPECT_EQ(ActiveDownloadCount() + QueuedDownloadCount(), 5u);

  // The batch counters now belong to the last enqueue, as each enqueue starts a new batch;
  // a new five-job batch gives the finishing count back.
  CancelAllDownloads();
  EXPECT_EQ(ActiveDownloadCount() + QueuedDownloadCount(), 0u);
  for (char c = 'a'; c <= 'e'; ++c) {
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string(1, c) + ".mp3.part"))) << c;
  }
  // Runs whatever messages the cancelled jobs left, before Finish installs the handler that would
  // count them towards the new batch.
  dispatch.RunPending();

  // The server notices a closed connection only at its next poll. Without this wait, old requests
  // could still be in held when the new batch is counted.
  ASSERT_TRUE(WaitUntil([&] { return held == 0; }));
  for (DownloadRequest& request : requests) request.url += "?again";
  EnqueueDownloads(requests);
  ASSERT_TRUE(WaitUntil([&] { return held == 3; }));
  EXPECT_EQ(QueuedDownloadCount(), 2u);
  // The two queued jobs start after this and are answered without being held.
  release = true;
  EXPECT_EQ(Finish(5), std::vector<std::string>{"5 downloads complete"});
  for (const DownloadRequest& request : requests) EXPECT_EQ(test::ReadFile(request.path).size(), 64u * 1024);
}

TEST_F(DownloadManagerTest, FourthStartsWhenOneFinishes) {
  std::vector<DownloadRequest> requests;
  for (char c = 'a'; c <= 'c'; ++c) {
    requests.push_back({"held", dir / (std::string(1, c) + ".mp3"), server.Url(std::string("/held/") + c)});
  }
  requests.push_back({"quick", dir / "q.mp3", server.Url("/ep/q")});
  EnqueueDownloads(requests);
  ASSERT_TRUE(WaitUntil([&] { return held == 3; }));
  EXPECT_EQ(QueuedDownloadCount(), 1u);
  // The server would answer this one at once, so a missing file shows that the job is waiting for
  // a free place.
  EXPECT_FALSE(std::filesystem::exists(dir / "q.mp3"));
  release = true;
  EXPECT_EQ(Finish(4), std::vector<std::string>{"4 downloads complete"});
  EXPECT_TRUE(std::filesystem::exists(dir / "q.mp3"));
}

TEST(DownloadManagerFullDisk, WriteErrorIsAFailureWithNoFileLeft) {
  TempDir dir;
  // A file size limit makes writes fail as a full disk would; it is set in a child process
  // so that nothing else in this run is limited.
  const int code = test::ExitCodeOfChild([&] {
    // The default action of SIGXFSZ ends the process; ignored, the write returns an error that the
    // download can handle. The limit of 4096 bytes lets the 1 KiB body through and stops the 256
    // KiB one.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    TestServer server([](TestServer&, int fd, const TestServer::Request& request) {
      test::SendResponse(fd, 200, std::string(request.path == "/small" ? 1024 : 256 * 1024, 'x'));
    });
    ManualGuiDispatch dispatch;
    InstallGuiDispatch(&dispatch);
    const auto download = [&](const std::string& name) {
      std::string said;
      EnqueueDownload(server.Url("/" + name), dir / (name + ".mp3"), name);
      // Setting the handler after the enqueue loses nothing, as messages wait for RunPending
      // below.
      SetGuiHandler(WM_DOWNLOAD_DONE, [&](const GuiMessage& message) {
        said = OnDownloadFinished(static_cast<std::int32_t>(message.wParam), message.lParam != 0);
      });
      WaitUntil([&] {
        dispatch.RunPending();
        return !said.empty();
      }, 60.0);
      return said;
    };
    // What fits still downloads; what does not fails.
    const std::string small = download("small");
    const std::string big = download("big");
    InstallGuiDispatch(nullptr);
    // The exit code tells the parent which step failed, with 10 for a limit that could not be set.
    if (small != "Download complete") return 11;
    if (big != "Download failed") return 12;
    if (std::filesystem::exists(dir / "big.mp3") || std::filesystem::exists(dir / "big.mp3.part")) return 13;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace sonavik
