// URL channels end to end: CreateUrlChannel against servers on 127.0.0.1, through the HTTP
// stream reader (or FFmpeg for HLS) and the engine's decoding channels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "../TestUtil.h"
#include "../WaitUntil.h"
#include "../playback/Fixtures.h"
#include "TestServer.h"
#include "engine/AudioEngine.h"
#include "playback/UrlSource.h"

namespace sonavik {
namespace {

using namespace audio;
using Clock = std::chrono::steady_clock;
using test::TestServer;

// Opens URL channels against in-process servers whose handlers script the exact bytes of a reply:
// an ICY radio, a sized file with ranges, cut, stalled or trickling answers, and HLS playlists.
// Most tests open a decoding channel and pull it dry through ReadToEnd, then compare the seconds
// of audio with what the server sent. Data that handlers capture by reference is declared before
// the server, because its destructor joins the threads still using it. The fixture records the
// thread count before a test and demands it back afterwards, so channels must be freed and servers
// gone when the test body ends.
constexpr std::uint32_t kDecode = kStreamDecode | kSampleFloat;

// Restores the network configuration a test changed.
class UrlChannelTest : public ::testing::Test {
 protected:
  // The baseline has to be taken before a test starts a server or channel, or their threads would
  // be counted as part of it.
  void SetUp() override {
    timeout_ = GetConfig(Config::NetTimeout);
    baseline_ = test::BaselineThreadCount();
  }
  // Runs after the test body's locals are destroyed. TestServer has joined its own threads by
  // then, so a surplus thread points to the channel or the engine.
  void TearDown() override {
    SetConfig(Config::NetTimeout, timeout_);
    EXPECT_TRUE(test::ThreadsBackTo(baseline_)) << "a thread was left running";
  }

  // Reads a decoding channel to its end; the seconds of audio it gave, -1 when it never ended
  // within `limitMs`. Every call must return at once (no waiting on the network).
  static double ReadToEnd(Handle channel, int limitMs, double* longestCallMs = nullptr) {
    // Polls ChannelGetData, which gives a byte count, 0 when nothing is ready yet, or a negative
    // value once the stream is over. A failed source also ends in a negative value, so callers
    // that care must ask ChannelSourceError. The channel must deliver float samples, as kDecode
    // requests.
    ChannelInfo info;
    if (!ChannelGetInfo(channel, &info)) return -1;
    std::vector<float> buffer(8192);
    std::int64_t bytes = 0;
    double longest = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (Clock::now() < end) {
      const auto before = Clock::now();
      const std::int64_t n = ChannelGetData(channel, buffer.data(), std::uint32_t(buffer.size() * sizeof(float)));
      longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - before).count());
      if (n < 0) {
        if (longestCallMs) *longestCallMs = longest;
        // Four bytes per float sample: stereo at 44100 Hz is 352800 bytes a second, so 7056000
        // bytes come out as 20 seconds.
        return double(bytes) / (4.0 * info.chans * info.freq);
      }
      bytes += n;
      // Gives the download time to refill the buffer. The sleep lies outside the timed span, so it
      // does not count towards the longest call.
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  // At 128 kbit/s one second of sound is 16000 bytes, a figure the tests below rely on. The file
  // name holds only the whole seconds, so 2.0 and 2.5 would ask for the same file name.
  static std::string Mp3(double seconds) {
    return test::ReadFile(test::ToneFile("url" + std::to_string(int(seconds)) + ".mp3", "-c:a libmp3lame -b:a 128k",
                                         440.0, 44100, 2, seconds));
  }

  int timeout_ = 0;
  int baseline_ = 0;
};

// One ICY metadata block: length byte (x16) and the padded text.
std::string IcyBlock(const std::string& text) {
  // Rounds the text up to a multiple of 16 and fills it with zero bytes. "StreamTitle='One';" has
  // 18 characters, so it is padded to 32 and preceded by the length byte 2. One length byte limits
  // the text to 255 * 16 = 4080 bytes. An empty text gives a single zero byte.
  std::string block = text;
  block.resize((block.size() + 15) / 16 * 16, '\0');
  return std::string(1, char(block.size() / 16)) + block;
}

TEST_F(UrlChannelTest, IcyRadioGivesHeadersTitlesAndMetadataSyncs) {
  const std::string audio = Mp3(20.0);  // 320 kB: 20 metadata intervals
  TestServer server([&](TestServer& s, int fd, const TestServer::Request& request) {
    // Closing without an answer makes the open fail, so the test also proves that the client asks
    // for metadata.
    if (request.Header("Icy-MetaData") != "1") return;
    if (!TestServer::Send(fd, "ICY 200 OK\r\nicy-name: Test Radio\r\nicy-genre: Jazz\r\nicy-br: 128\r\n"
                              "icy-metaint: 16000\r\nContent-Type: audio/mpeg\r\n\r\n")) {
      return;
    }
    // About ten times real time; the title changes twice, after the ten intervals the
    // download buffer holds before the channel is read.
    for (size_t at = 0, block = 0; at < audio.size() && !s.stopping(); at += 16000, ++block) {
      // Blocks 0 to 14 carry "One", 15 to 17 "Two" and the rest "Three".
      const std::string title = block < 15 ? "One" : block < 18 ? "Two" : "Three";
      // The audio piece must be exactly as long as the icy-metaint header says, since the client
      // finds the length byte by counting. With another size it would take title text for audio
      // and audio for titles.
      if (!TestServer::Send(fd, audio.substr(at, 16000) + IcyBlock("StreamTitle='" + title + "';"))) return;
      s.Pause(100);
    }
  });
  int error = -1;
  const Handle channel = CreateUrlChannel(server.Url("/radio"), kDecode, &error);
  ASSERT_NE(channel, 0u) << error;
  EXPECT_EQ(error, 0);
  std::atomic<int> syncs{0};
  // The count is checked right after this call with no wait, so the callback for the title already
  // received has to run before ChannelSetSync returns.
  ASSERT_NE(ChannelSetSync(channel, kSyncMeta, [&](SyncHandle, Handle) { ++syncs; }), 0u);
  EXPECT_EQ(syncs, 1) << "the title that came while opening is delivered to the first metadata sync";
  EXPECT_EQ(ChannelGetTags(channel, TagType::Meta), "StreamTitle='One';");
  EXPECT_EQ(ChannelGetLength(channel), -1) << "live";
  EXPECT_FALSE(ChannelSetPosition(channel, 0, kPosByte)) << "a live stream cannot seek";

  const std::string icy = ChannelGetTags(channel, TagType::Icy);
  for (const char* header : {"icy-name: Test Radio", "icy-genre: Jazz", "icy-br: 128"}) {
    // The block is a row of zero-terminated strings. Searching with the terminator matches the end
    // of an entry, so "icy-br: 1280" would not pass for "icy-br: 128".
    EXPECT_NE(icy.find(std::string(header) + '\0'), std::string::npos) << header;
  }
  EXPECT_EQ(ChannelGetTags(channel, TagType::Http), "") << "ICY headers come as the Icy block";
  float kbps = 0;
  EXPECT_TRUE(ChannelGetAttribute(channel, kAttribBitrate, &kbps));
  EXPECT_NEAR(kbps, 128.0f, 1.0f);

  const double seconds = ReadToEnd(channel, 20000);
  EXPECT_NEAR(seconds, 20.0, 0.5) << "every interval played, no metadata byte in the audio";
  // A title block follows each interval, yet only changes count: "One" at ChannelSetSync, then
  // "Two" and "Three". A repeated title must not fire the sync.
  EXPECT_EQ(syncs, 3) << "one sync per title";
  EXPECT_EQ(ChannelGetTags(channel, TagType::Meta), "StreamTitle='Three';");
  StreamFree(channel);
}

// A file server that honours "Range: bytes=N-".
void ServeFile(TestServer& server, int fd, const TestServer::Request& request, const std::string& body,
               const std::string& type) {
  (void)server;
  // Without a Range header the whole body goes out with status 200. std::stoll stops at the dash,
  // so "bytes=16000-" gives 16000; an end position after the dash is ignored.
  std::int64_t from = 0;
  const std::string range = request.Header("Range");
  if (range.rfind("bytes=", 0) == 0) from = std::stoll(range.substr(6));
  // A start past the end becomes an empty body; substr would throw on it otherwise.
  if (from > std::int64_t(body.size())) from = std::int64_t(body.size());
  std::ostringstream head;
  head << (range.empty() ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n") << "Content-Type: " << type
       << "\r\nAccept-Ranges: bytes\r\nContent-Length: " << body.size() - size_t(from) << "\r\n";
  // For a body of 64000 bytes and a start of 16000 this says "bytes 16000-63999/64000", and
  // Content-Length is 48000.
  if (!range.empty()) head << "Content-Range: bytes " << from << "-" << body.size() - 1 << "/" << body.size() << "\r\n";
  head << "Connection: close\r\n\r\n";
  if (TestServer::Send(fd, head.str())) TestServer::Send(fd, body.substr(size_t(from)));
}

TEST_F(UrlChannelTest, SizedFileHasLengthSeeksAndCompletesDownloadOnce) {
  const std::string audio = test::ReadFile(test::SweepFile("url-sweep.mp3", "-c:a libmp3lame -b:a 128k", 4.0));
  TestServer server([&](TestServer& s, int fd, const TestServer::Request& request) {
    ServeFile(s, fd, request, audio, "audio/mpeg");
  });
  int error = -1;
  const Handle channel = CreateUrlChannel(server.Url("/file.mp3"), kDecode, &error);
  ASSERT_NE(channel, 0u) << error;
  std::atomic<int> downloads{0};
  ChannelSetSync(channel, kSyncDownload | kSyncOneTime, [&](SyncHandle, Handle) { ++downloads; });
  const std::int64_t length = ChannelGetLength(channel);
  EXPECT_NEAR(ChannelBytes2Seconds(channel, length), 4.0, 0.1);
  EXPECT_EQ(ChannelGetTags(channel, TagType::Icy), "");
  // The header block belongs to the opening request, which asks for the file from its start, so it
  // shows the full size.
  EXPECT_NE(ChannelGetTags(channel, TagType::Http).find(std::string("Content-Length: ") + std::to_string(audio.size())),
            std::string::npos);

  ASSERT_TRUE(ChannelSetPosition(channel, ChannelSeconds2Bytes(channel, 2.5), kPosByte)) << LastError();
  EXPECT_NEAR(ChannelBytes2Seconds(channel, ChannelGetPosition(channel)), 2.5, 0.01);
  EXPECT_NEAR(ReadToEnd(channel, 10000), 1.5, 0.1) << "reading resumes at the new place";
  // The channel has just reported its end; seeking back must make it readable again from the first
  // sample.
  ASSERT_TRUE(ChannelSetPosition(channel, 0, kPosByte));
  EXPECT_NEAR(ReadToEnd(channel, 10000), 4.0, 0.1);
  // The callback may run on another thread, hence the atomic counter and the wait.
  EXPECT_TRUE(test::WaitUntil([&] { return downloads > 0; }));
  EXPECT_EQ(downloads, 1);
  StreamFree(channel);
  // Counted once more because freeing the channel must not fire the sync again.
  EXPECT_EQ(downloads, 1);
}

TEST_F(UrlChannelTest, ServerClosingEndsPlayingStream) {
  ASSERT_TRUE(Init(0, 44100)) << LastError();
  const std::string audio = Mp3(2.0);
  // With neither Content-Length nor icy-metaint in the reply, the closed connection is the only
  // sign that the stream is over.
  TestServer server([&](TestServer&, int fd, const TestServer::Request&) {
    if (TestServer::Send(fd, "ICY 200 OK\r\nicy-br: 128\r\nContent-Type: audio/mpeg\r\n\r\n")) TestServer::Send(fd, audio);
  });
  int error = -1;
  // No kStreamDecode here: this channel is played by the engine, which is why the test needs Init
  // before it and Free after it.
  const Handle channel = CreateUrlChannel(server.Url("/closing"), kSampleFloat, &error);
  ASSERT_NE(channel, 0u) << error;
  std::atomic<int> ends{0};
  // Set before playback starts, so the end cannot pass unnoticed.
  ChannelSetSync(channel, kSyncEnd, [&](SyncHandle, Handle) { ++ends; });
  ASSERT_TRUE(ChannelPlay(channel, false));
  EXPECT_TRUE(test::WaitUntil([&] { return ends > 0; }, 30.0));
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(ChannelIsActive(channel), ActiveState::Stopped);
  StreamFree(channel);
  Free();
}

TEST_F(UrlChannelTest, SourceErrorTellsAFailedDownloadFromACleanEnd) {
  const std::string audio = test::ReadFile(test::SweepFile("url-sweep.mp3", "-c:a libmp3lame -b:a 128k", 4.0));
  const size_t cut = audio.size() / 2;
  // "broken" answers every request with the first half only and closes: the tries run out.
  TestServer server([&](TestServer& s, int fd, const TestServer::Request& request) {
    if (request.path == "/broken") {
      // The header promises the full size but half the bytes follow, which lets the client tell
      // this close from a normal end. A Range header is ignored, so a retry gets the same first
      // half again.
      TestServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                               std::to_string(audio.size()) + "\r\nConnection: close\r\n\r\n" +
                               audio.substr(0, cut));
      return;
    }
    ServeFile(s, fd, request, audio, "audio/mpeg");
  });
  for (const char* path : {"/whole", "/broken"}) {
    SCOPED_TRACE(path);
    int error = -1;
    const Handle channel = CreateUrlChannel(server.Url(path), kDecode, &error);
    ASSERT_NE(channel, 0u) << error;
    const double seconds = ReadToEnd(channel, 30000);
    if (std::string(path) == "/whole") {
      EXPECT_NEAR(seconds, 4.0, 0.1);
      EXPECT_EQ(ChannelSourceError(channel), 0);
    } else {
      EXPECT_LT(seconds, 3.0);
      // Reading may reach its end before the last retry has failed, so the error is waited for.
      EXPECT_TRUE(test::WaitUntil([&] { return ChannelSourceError(channel) != 0; }));
      EXPECT_EQ(ChannelSourceError(channel), kErrorFileOpen);
    }
    StreamFree(channel);
  }
}

TEST_F(UrlChannelTest, FailuresGiveTheirCodes) {
  std::string garbage(64 * 1024, '\0');
  // A fixed formula gives the same bytes on each run, so the outcome does not change between runs.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 2654435761u) >> 13);
  TestServer server([&](TestServer&, int fd, const TestServer::Request&) {
    if (TestServer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")) {
      TestServer::Send(fd, garbage);
    }
  });
  int error = -1;
  EXPECT_EQ(CreateUrlChannel(server.Url("/garbage"), kDecode, &error), 0u);
  EXPECT_EQ(error, kErrorFileFormat);

  // Reset so that the code left by the previous open cannot satisfy the check below.
  error = -1;
  EXPECT_EQ(CreateUrlChannel("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/", kDecode, &error), 0u);
  EXPECT_EQ(error, kErrorFileOpen);
}

TEST_F(UrlChannelTest, StallingServerEndsStreamAfterTimeOutWithoutBlocking) {
  SetConfig(Config::NetTimeout, 1000);
  const std::string audio = Mp3(20.0);
  TestServer server([&](TestServer& s, int fd, const TestServer::Request&) {
    if (TestServer::Send(fd, "ICY 200 OK\r\nicy-br: 128\r\nContent-Type: audio/mpeg\r\n\r\n") &&
        TestServer::Send(fd, audio.substr(0, 120000))) {
      s.Pause(60000);  // silent until the test ends
    }
  });
  int error = -1;
  const auto opened = Clock::now();
  const Handle channel = CreateUrlChannel(server.Url("/stall"), kDecode, &error);
  ASSERT_NE(channel, 0u) << error;
  double longestCall = 0;
  const double seconds = ReadToEnd(channel, 10000, &longestCall);
  // 120000 bytes are 960000 bits, or 7.5 seconds at 128 kbit/s. Decoding runs faster than real
  // time, so that much sound still fits the 5 second limit below, time-out included.
  EXPECT_NEAR(seconds, 120000 * 8.0 / 128000.0, 0.3) << "what arrived plays, then the stream ends";
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - opened).count(), 5.0);
  // The limit is half the time-out set above, so a call that sat through the time-out would show.
  EXPECT_LT(longestCall, 500.0) << "reading never waits for the network";
  StreamFree(channel);
}

// An open given up from another thread ends at once, whether the server never answers or
// trickles a byte at a time (which no time-out ends), and leaves no thread behind.
TEST_F(UrlChannelTest, CancelEndsAnOpenThatWaitsOnTheServer) {
  // Far longer than the 20 second wait below, so only the cancel can explain an open that returns
  // in time.
  SetConfig(Config::NetTimeout, 120000);
  struct Case {
    const char* name;
    bool answers;  // headers, then one body byte every 0.9 s
  };
  for (const Case c : {Case{"silent", false}, Case{"trickling", true}}) {
    std::atomic<bool> reached{false}, closed{false};
    std::atomic<int> sent{0};
    TestServer server([&](TestServer& s, int fd, const TestServer::Request&) {
      if (c.answers && !TestServer::Send(fd, "ICY 200 OK\r\nicy-br: 128\r\nContent-Type: audio/mpeg\r\n\r\n")) return;
      reached = true;
      if (c.answers) {
        // A run of 0xff bytes never forms a valid MPEG audio frame header, so the open gets data
        // but nothing it can decode.
        while (!s.stopping() && TestServer::Send(fd, std::string(1, '\xff'))) {
          ++sent;
          s.Pause(900);
        }
      } else {
        char byte;
        // Blocks until the client closes its side or the server's destructor shuts the socket
        // down.
        while (!s.stopping() && recv(fd, &byte, 1, 0) > 0) {
        }
      }
      // Stays false when the loop ended because the server itself is stopping; only a connection
      // given up by the client counts.
      closed = !s.stopping();
    });
    UrlOpenCancel cancel;
    std::atomic<bool> returned{false};
    // Starts as nonzero so that the 0 checked later must come from the call. Neither this nor
    // error is atomic, so they may be read only after the join.
    Handle channel = 1;
    int error = 0;
    std::thread opener([&] {
      channel = CreateUrlChannel(server.Url("/radio"), kDecode, &error, &cancel);
      returned = true;
    });
    ASSERT_TRUE(test::WaitUntil([&] { return reached.load(); })) << c.name;
    // Past the first bytes, into the wait for more that the cancel has to break.
    if (c.answers) {
      ASSERT_TRUE(test::WaitUntil([&] { return sent >= 2; })) << c.name;
    }
    EXPECT_FALSE(returned) << c.name;
    cancel.Cancel();
    EXPECT_TRUE(test::WaitUntil([&] { return returned.load(); }, 20.0)) << c.name;
    opener.join();
    EXPECT_EQ(channel, 0u) << c.name;
    EXPECT_TRUE(test::WaitUntil([&] { return closed.load(); })) << c.name << ": the connection is closed";
  }

  // Cancelled before it starts: no connection is kept.
  UrlOpenCancel early;
  early.Cancel();
  TestServer quiet([](TestServer& s, int, const TestServer::Request&) { s.Pause(60000); });
  int error = 0;
  EXPECT_EQ(CreateUrlChannel(quiet.Url("/radio"), kDecode, &error, &early), 0u);
}

// HLS: segments cut by the ffmpeg tool, served with their playlist.
class HlsTest : public UrlChannelTest {
 protected:
  void SetUp() override {
    // Comes first so that the thread baseline and the saved time-out exist before anything else
    // runs.
    UrlChannelTest::SetUp();
    const std::string tone = test::ToneFile("hls-source.wav", "-c:a pcm_s16le", 440.0, 44100, 2, 6.0);
    // Six seconds cut every two gives about three segments, seg0.ts onwards, and a playlist marked
    // as complete.
    ASSERT_TRUE(test::Ffmpeg("-i " + tone + " -c:a aac -b:a 96k -f hls -hls_time 2 -hls_playlist_type vod "
                             "-hls_segment_filename " + dir_.path() + "/seg%d.ts " + dir_.path() + "/list.m3u8"));
    playlist_ = test::ReadFile(dir_.path() + "/list.m3u8");
    // The live test cuts the text at this tag, and erase would throw if it were not found.
    ASSERT_NE(playlist_.find("#EXT-X-ENDLIST"), std::string::npos);
  }

  // Serves the playlist text given and the segment files.
  std::unique_ptr<TestServer> Serve(const std::string& playlist, const std::string& type) {
    // The playlist and type are captured by value because the handler outlives this call's
    // parameters.
    return std::make_unique<TestServer>([this, playlist, type](TestServer& s, int fd, const TestServer::Request& request) {
      if (request.path.find(".ts") != std::string::npos) {
        // Only the last part of the path is used, so segments are found whatever folder the
        // playlist URL names.
        const std::string name = request.path.substr(request.path.rfind('/') + 1);
        ServeFile(s, fd, request, test::ReadFile(dir_.path() + "/" + name), "video/mp2t");
      } else {
        ServeFile(s, fd, request, playlist, type);
      }
    });
  }

  test::TempDir dir_;
  std::string playlist_;
};

TEST_F(HlsTest, PlaylistPlaysToItsEnd) {
  // Found by its path, by its content type, or by its first line.
  for (const auto& [path, type] : {std::pair{"/live/list.m3u8", "application/octet-stream"},
                                   std::pair{"/live/index", "application/vnd.apple.mpegurl"},
                                   std::pair{"/live/index", "text/plain"}}) {
    SCOPED_TRACE(path + std::string(" ") + type);
    // A fresh server for each case keeps its list of requests free of those from the case before.
    auto server = Serve(playlist_, type);
    int error = -1;
    const Handle channel = CreateUrlChannel(server->Url(path), kDecode, &error);
    ASSERT_NE(channel, 0u) << error;
    ChannelInfo info;
    ASSERT_TRUE(ChannelGetInfo(channel, &info));
    EXPECT_EQ(info.codec, "aac");
    EXPECT_NEAR(ChannelBytes2Seconds(channel, ChannelGetLength(channel)), 6.0, 0.2);
    EXPECT_NEAR(ReadToEnd(channel, 20000), 6.0, 0.2);
    int segments = 0;
    for (const auto& request : server->requests()) {
      EXPECT_EQ(request.Header("User-Agent"), NetAgent()) << request.path;
      segments += request.path.find(".ts") != std::string::npos;
    }
    // A lower bound only, since a reader may fetch a segment more than once.
    EXPECT_GE(segments, 3);
    StreamFree(channel);
  }
}

TEST_F(HlsTest, PlaylistWithoutEndIsLiveAndFreesPromptly) {
  std::string live = playlist_;
  live.erase(live.find("#EXT-X-ENDLIST"));
  // 25 is the length of the tag line with its newline. Both this tag and the end tag have to go,
  // as either one marks the list as finished.
  live.erase(live.find("#EXT-X-PLAYLIST-TYPE:VOD\n"), 25);
  auto server = Serve(live, "application/vnd.apple.mpegurl");
  int error = -1;
  const Handle channel = CreateUrlChannel(server->Url("/live.m3u8"), kDecode, &error);
  ASSERT_NE(channel, 0u) << error;
  EXPECT_EQ(ChannelGetLength(channel), -1);
  EXPECT_FALSE(ChannelSetPosition(channel, 0, kPosByte));
  std::vector<float> buffer(4096);
  std::int64_t got = 0;
  EXPECT_TRUE(test::WaitUntil([&] {
    // A negative result also stops the wait, which is why the value is checked again afterwards.
    got = ChannelGetData(channel, buffer.data(), std::uint32_t(buffer.size() * sizeof(float)));
    return got != 0;
  }));
  EXPECT_GT(got, 0);
  const auto before = Clock::now();
  StreamFree(channel);  // the decoder waits for the playlist to grow; freeing wakes it
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - before).count(), 2.0);
}

TEST_F(HlsTest, SegmentsOutsideTheNetworkProtocolsAreRefused) {
  std::string local;
  std::istringstream lines(playlist_);
  for (std::string line; std::getline(lines, line);) {
    local += (line.rfind("seg", 0) == 0 ? "file://" + dir_.path() + "/" + line : line) + "\n";
  }
  auto server = Serve(local, "application/vnd.apple.mpegurl");
  int error = -1;
  const Handle channel = CreateUrlChannel(server->Url("/list.m3u8"), kDecode, &error);
  // Both outcomes are accepted: the open fails with a code, or it succeeds and the channel yields
  // practically no audio.
  if (channel) {
    EXPECT_LT(ReadToEnd(channel, 5000), 0.1) << "no local segment is read";
    StreamFree(channel);
  } else {
    EXPECT_NE(error, 0);
  }
}

}  // namespace
}  // namespace sonavik
