/*
 * Drives the announcement queue from request to transcript. Speak and SpeakWide post one message
 * per request to a manually run dispatcher, and nothing is spoken until a test calls RunPending,
 * so each test decides which requests fall into the same batch. Spoken then reads the transcript
 * back, one line per utterance. The cases cover joining, dropping, ordering between threads and
 * suppression of repeats. The last one swaps the environment to point at a silent socket and times
 * the shutdown.
 */
#include "speech/Speech.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "../TestUtil.h"
#include "../WaitUntil.h"
#include "platform/GuiDispatch.h"

namespace sonavik {
namespace {

// Speech goes to a transcript file; no speech daemon is needed (and none is started).
class SpeechTest : public ::testing::Test {
 protected:
  // The log path and the dispatcher are in place before InitSpeech, so the speech code starts with
  // both already set.
  void SetUp() override {
    setenv("SONAVIK_SPEECH_LOG", (dir_ / "speech.log").c_str(), 1);
    InstallGuiDispatch(&dispatch_);
    InitSpeech();
  }
  // The dispatcher is a member of the fixture, so its pointer is taken out here, after the
  // shutdown and before the object goes away.
  void TearDown() override {
    ShutdownSpeech();
    InstallGuiDispatch(nullptr);
    ClearGuiHandlers();
    unsetenv("SONAVIK_SPEECH_LOG");
  }
  std::vector<std::string> Spoken() {
    std::istringstream in(test::ReadFile(dir_ / "speech.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  test::TempDir dir_;
  ManualGuiDispatch dispatch_;
};

TEST_F(SpeechTest, ABurstIsSpokenAsOneUtterance) {
  Speak("Playing");
  Speak("Track 2");
  SpeakWide(u"Volume 50%");
  EXPECT_EQ(dispatch_.PendingCount(), 3u);  // one message per request
  EXPECT_EQ(dispatch_.RunPending(), 3);     // the second and third find the queue empty
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Playing, Track 2, Volume 50%"});
}

TEST_F(SpeechTest, EmptyTextsAddNoSeparatorAndAreNeverSpokenAlone) {
  Speak("");
  Speak("Paused");
  dispatch_.RunPending();
  Speak("");
  dispatch_.RunPending();
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Paused"});
}

TEST_F(SpeechTest, RequestsWithoutAWindowOrBeforeInitAreDropped) {
  // With no dispatcher installed there is nowhere to post, and after ShutdownSpeech there is
  // nobody to speak. Neither text may wait and surface once speech is back, so only "kept" is
  // found at the end.
  InstallGuiDispatch(nullptr);
  Speak("lost");
  InstallGuiDispatch(&dispatch_);
  ShutdownSpeech();
  Speak("lost too");
  EXPECT_EQ(PendingAnnouncementCount(), 0u);
  InitSpeech();
  Speak("kept");
  dispatch_.RunPending();
  EXPECT_EQ(Spoken(), std::vector<std::string>{"kept"});
}

TEST_F(SpeechTest, AnnouncementsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) Speak("t" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(dispatch_.RunPending(), kThreads * kEach);
  const std::vector<std::string> spoken = Spoken();
  ASSERT_EQ(spoken.size(), 1u);
  std::vector<int> next(kThreads, 0);
  std::istringstream parts(spoken[0]);
  int count = 0;
  // Splitting at the comma leaves a leading space on every part but the first. The digit after "t"
  // names the thread, so this parsing holds only while kThreads is at most 10.
  for (std::string part; std::getline(parts, part, ',');) {
    if (part[0] == ' ') part.erase(0, 1);
    const int t = part[1] - '0';
    EXPECT_EQ(part, "t" + std::to_string(t) + "-" + std::to_string(next[t]));
    ++next[t];
    ++count;
  }
  EXPECT_EQ(count, kThreads * kEach);
}

TEST_F(SpeechTest, NewlinesStayOnOneTranscriptLine) {
  Speak("first line\nsecond line");
  dispatch_.RunPending();
  EXPECT_EQ(Spoken(), std::vector<std::string>{"first line second line"});
}

TEST_F(SpeechTest, TheStopKeyDropsWhatIsQueued) {
  Speak("Paused");
  Speak("Volume 50%");
  SilenceAnnouncements();
  EXPECT_EQ(PendingAnnouncementCount(), 0u);
  // The messages posted for the two dropped texts may still run here, and they must find nothing
  // to say.
  dispatch_.RunPending();
  Speak("Playing");  // later announcements are spoken as before
  dispatch_.RunPending();
  EXPECT_EQ(Spoken(), std::vector<std::string>{"Playing"});
}

TEST_F(SpeechTest, AnAnnouncementTheScreenReaderReadsInTheTitleIsSpokenOnce) {
  TitleReadByScreenReader("Sonavik - Bob Singer - Second Song");
  Speak("Bob Singer - Second Song");
  Speak("Volume 50%");
  dispatch_.RunPending();
  Speak("Bob Singer - Second Song");  // asked again later (key 1): said
  dispatch_.RunPending();
  EXPECT_EQ(Spoken(), (std::vector<std::string>{"Volume 50%", "Bob Singer - Second Song"}));
}

// A speech server that takes the connection and never answers holds libspeechd's call for
// good: the program still closes, within seconds, without it.
TEST_F(SpeechTest, AServerThatNeverAnswersDoesNotHoldTheProgramAtExit) {
  ShutdownSpeech();
  const std::string path = dir_ / "speechd.sock";
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);  // listens, and never accepts or answers
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 4), 0);
  const char* before = std::getenv("SONAVIK_SPEECHD");
  // The value is copied because changing the environment can invalidate the pointer from getenv.
  // Afterwards that pointer is only tested for null.
  const std::string kept = before ? before : "";
  unsetenv("SONAVIK_SPEECHD");
  setenv("SPEECHD_ADDRESS", ("unix_socket:" + path).c_str(), 1);

  InitSpeech();
  Speak("Playing");
  dispatch_.RunPending();
  // A listening socket becomes readable when a connection waits to be accepted, so a result of 1
  // proves the connection without accepting it.
  pollfd pending{server, POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 30000), 1) << "the program connects";
  std::atomic<bool> closed{false};
  // Shutdown runs on its own thread so that a hang shows as a failed expectation after 30 seconds
  // and not as a stuck test run.
  std::thread closing([&] {
    ShutdownSpeech();
    closed = true;
  });
  EXPECT_TRUE(test::WaitUntil([&] { return closed.load(); }, 30.0)) << "shutdown waits for the server";
  // Destroying a joinable std::thread terminates the process, so a thread that is still blocked
  // has to be detached.
  closed ? closing.join() : closing.detach();

  unsetenv("SPEECHD_ADDRESS");
  if (before) setenv("SONAVIK_SPEECHD", kept.c_str(), 1);
  InitSpeech();  // for TearDown
}

}  // namespace
}  // namespace sonavik
