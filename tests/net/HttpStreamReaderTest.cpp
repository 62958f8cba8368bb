/*
 * Runs HttpStreamReader against scripted local servers and checks what comes out: the bytes, the
 * events, the error codes and the requests it sent. Handlers write raw status lines, headers and
 * bodies to a socket, mostly filled from Pattern, so a lost, repeated or misplaced byte shows up
 * when the result is compared with the same range of the pattern. A typical test sets up the
 * server, the reader and an EventLog, calls Open, then alternates Read and Seek. Some events come
 * from the reader's download thread, so tests wait for those rather than expect them at once. The
 * fixture compares thread counts around each test to catch a reader or server that leaves one
 * running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "platform/net/HttpStreamReader.h"
#include "tests/TestUtil.h"
#include "tests/WaitUntil.h"
#include "tests/net/TestServer.h"

namespace sonavik {
namespace {

using test::TestServer;
using Request = TestServer::Request;
using namespace std::chrono_literals;

// Audio stand-in: a byte pattern that tells every offset apart from its neighbours.
char PatternByte(std::int64_t offset) {
  // The shifted terms keep the pattern from repeating every 256 bytes: offset 0 gives 7, offset 1
  // gives 38, and offset 256 also gives 38 rather than 7. A block that lands 256 bytes off
  // therefore fails the comparison.
  return static_cast<char>((offset ^ (offset >> 8) ^ (offset >> 16)) * 31 + 7);
}
// Takes absolute stream offsets, so Pattern(4096, n) is exactly what a reader should deliver from
// position 4096 on, whatever was read before.
std::string Pattern(std::int64_t from, std::int64_t count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  for (std::int64_t i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = PatternByte(from + i);
  return bytes;
}

// An ICY metadata block: the length byte (in 16-byte units) and the padded text.
std::string MetaBlock(const std::string& text) {
  // Rounds up to a multiple of 16. "StreamTitle='One';" has 18 characters, so padded is 32, the
  // length byte is 2 and the block takes 33 bytes. Empty text gives a single zero byte, the form
  // for "no metadata here".
  const size_t padded = (text.size() + 15) / 16 * 16;
  std::string block(1, static_cast<char>(padded / 16));
  block += text;
  block.resize(1 + padded, '\0');
  return block;
}

// Reads until the end (or an error), `chunk` bytes at a time.
std::string ReadAll(HttpStreamReader& reader, size_t chunk = 4096) {
  std::string out;
  std::vector<char> buffer(chunk);
  for (;;) {
    const std::int64_t n = reader.Read(buffer.data(), buffer.size());
    // A clean end (0) and an error (-1) both stop the loop and look the same to the caller, so
    // tests that care check ErrorCode() or the events afterwards.
    if (n <= 0) return out;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
}
std::string ReadSome(HttpStreamReader& reader, size_t count) {
  std::string out;
  std::vector<char> buffer(count);
  while (out.size() < count) {
    // Asks for no more than is still wanted, so the reader's position ends up exactly `count`
    // bytes further on. The seek tests depend on that position.
    const std::int64_t n = reader.Read(buffer.data(), count - out.size());
    if (n <= 0) break;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

// Counts the events a reader reports and the metadata seen at each change.
struct EventLog {
  // Atomic because the handler can run on the download thread while the test thread polls the
  // counts.
  std::atomic<int> metadata{0}, complete{0}, ended{0};
  std::mutex mutex;
  std::vector<std::string> titles;

  void Attach(HttpStreamReader& reader) {
    reader.SetEventHandler([this, &reader](SourceEvent event) {
      switch (event) {
        case SourceEvent::MetadataChanged: {
          std::lock_guard lock(mutex);
          // Fetches the text inside the handler, so `titles` records what the reader showed at the
          // moment of each event, not what it shows at the end.
          titles.push_back(reader.MetaText());
          // Counted after the push, so a test that sees the new count knows the title is already
          // in the list.
          ++metadata;
          break;
        }
        case SourceEvent::DownloadComplete:
          ++complete;
          break;
        case SourceEvent::Ended:
          ++ended;
          break;
      }
    });
  }
};

// Guards each test against leaked threads. Readers and servers are locals of the test body, so
// their destructors have run by the time TearDown counts again.
class HttpStreamReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { threadsBefore_ = test::BaselineThreadCount(); }
  void TearDown() override {
    EXPECT_TRUE(test::ThreadsBackTo(threadsBefore_)) << "a thread was left running";
  }
  int threadsBefore_ = 0;
};

// ---------------------------------------------------------------------------------------
// Internet radio: ICY metadata

// Six blocks of 16000 audio bytes, each followed by metadata; the title changes twice, is
// sent again unchanged, and one block carries none. Block n goes out once `allowed` > n,
// so the listener hears each change as it happens; the server then closes.
void ServeRadio(TestServer& server, int fd, const std::string& statusLine, int pieceSize,
                const std::atomic<int>& allowed) {
  // The server announces 128 kbps, from which the reader sizes its buffer, and a metadata interval
  // that must match the 16000-byte blocks below.
  if (!TestServer::Send(fd, statusLine +
                                "\r\nicy-name: Test Radio\r\nicy-genre: Jazz\r\nicy-br: 128\r\n"
                                "icy-metaint: 16000\r\nContent-Type: audio/mpeg\r\n\r\n")) {
    return;
  }
  const char* titles[] = {"One", "One", "Two", nullptr, "Three", "Three"};
  for (int block = 0; block < 6; ++block) {
    // With `allowed` at 1, block 0 goes out at once and block 1 waits until the listener raises it
    // to 2. If Pause returns false the handler gives up, so the wait cannot outlast the server.
    while (allowed <= block) {
      if (!server.Pause(2)) return;
    }
    std::string bytes = Pattern(block * 16000, 16000);
    // A block without a title still needs its zero length byte. Left out, the reader would take
    // the first audio byte of the next block for a length and lose its place.
    bytes += titles[block] ? MetaBlock("StreamTitle='" + std::string(titles[block]) + "';")
                           : std::string(1, '\0');
    // The piece size does not divide the block. With 1777, a 16033-byte block goes out as nine
    // full pieces and one of 40 bytes, which holds the last 7 audio bytes together with the
    // metadata.
    for (size_t at = 0; at < bytes.size(); at += pieceSize) {
      if (!TestServer::Send(fd, bytes.substr(at, pieceSize))) return;
    }
  }
}

// Runs the same broadcast behind both kinds of status line, since radio servers may answer "ICY
// 200 OK" where HTTP expects a protocol version.
TEST_F(HttpStreamReaderTest, RadioMetadataIsDemuxedAndAnnounced) {
  for (const std::string statusLine : {"ICY 200 OK", "HTTP/1.0 200 OK"}) {
    SCOPED_TRACE(statusLine);
    std::atomic<int> allowed{1};
    TestServer server([&](TestServer& self, int fd, const Request& request) {
      EXPECT_EQ(request.Header("Icy-MetaData"), "1");
      EXPECT_EQ(request.Header("User-Agent"), "Sonavik/1.0");
      ServeRadio(self, fd, statusLine, 1777, allowed);
    });
    HttpStreamConfig config;
    // 10 percent of the 160000-byte buffer is 16000 bytes. With a larger share the first Read
    // would wait for block 1, while the server holds block 1 back until block 0 has been read.
    config.prebufferPercent = 10;  // one block of audio
    HttpStreamReader reader(server.Url("/radio"), config);
    EventLog events;
    events.Attach(reader);
    ASSERT_TRUE(reader.Open()) << reader.ErrorCode();
    EXPECT_EQ(reader.Size(), -1);
    EXPECT_FALSE(reader.Seekable());
    EXPECT_EQ(reader.MetaInterval(), 16000);
    EXPECT_EQ(reader.StatusLine(), statusLine);
    EXPECT_EQ(reader.BufferBytes(), 160000u);  // 10 s at 128 kbps

    std::string audio;
    std::vector<char> buffer(4096);
    for (;;) {
      const std::int64_t n = reader.Read(buffer.data(), buffer.size());
      if (n <= 0) break;
      audio.append(buffer.data(), static_cast<size_t>(n));
      // Releases the next block once the current one is fully consumed: 15999 bytes read keep
      // `allowed` at 1, 16000 make it 2. Without this pacing several titles could arrive before a
      // Read and be reported as one change.
      allowed = static_cast<int>(audio.size() / 16000) + 1;
    }
    // Compared inside EXPECT_TRUE so that a failure does not print 96000 bytes of binary data.
    EXPECT_TRUE(audio == Pattern(0, 6 * 16000));
    // Once the stream has ended cleanly, further reads keep giving 0 rather than -1.
    EXPECT_EQ(reader.Read(nullptr, 0), 0);
    EXPECT_EQ(reader.MetaText(), "StreamTitle='Three';");
    {
      std::lock_guard lock(events.mutex);
      EXPECT_EQ(events.titles, (std::vector<std::string>{"StreamTitle='One';", "StreamTitle='Two';",
                                                         "StreamTitle='Three';"}));
    }
    // Six blocks give three events: the repeated "One" and "Three" and the block without metadata
    // are not changes.
    EXPECT_EQ(events.metadata, 3);
    EXPECT_EQ(events.ended, 1);
    // A stream of unknown length can end but is not reported as a completed download.
    EXPECT_EQ(events.complete, 0);
    EXPECT_EQ(reader.ErrorCode(), 0);
    // Counts audio alone. The length bytes and the metadata text are left out of the 96000.
    EXPECT_EQ(reader.DownloadedBytes(), 6 * 16000);

    const std::vector<std::string> headers = reader.Headers();
    for (const char* expected : {"icy-name: Test Radio", "icy-genre: Jazz", "icy-br: 128"}) {
      EXPECT_NE(std::find(headers.begin(), headers.end(), expected), headers.end()) << expected;
    }
  }
}

TEST_F(HttpStreamReaderTest, EventsBeforeTheFirstReadAreHeldBack) {
  // The engine sets its handler after Open(); by then the whole short stream has arrived.
  TestServer server([](TestServer&, int fd, const Request&) {
    TestServer::Send(fd, "ICY 200 OK\r\nicy-metaint: 1000\r\n\r\n" + Pattern(0, 1000) +
                             MetaBlock("StreamTitle='First';") + Pattern(1000, 1000) +
                             MetaBlock("StreamTitle='Second';") + Pattern(2000, 500));
  });
  HttpStreamReader reader(server.Url("/"));
  ASSERT_TRUE(reader.Open());
  // 2500 is the audio total of the three parts, so once it is reached both metadata blocks, which
  // lie before the last 500 bytes, have been taken in as well.
  ASSERT_TRUE(test::WaitUntil([&] { return reader.DownloadedBytes() >= 2500; }));
  EventLog events;
  events.Attach(reader);
  EXPECT_EQ(events.metadata, 0);
  EXPECT_EQ(ReadAll(reader), Pattern(0, 2500));
  // Both titles were passed before anyone listened, so the first Read announces one change,
  // carrying the latest text. "First" is not reported.
  EXPECT_EQ(events.metadata, 1);
  EXPECT_EQ(events.titles, std::vector<std::string>{"StreamTitle='Second';"});
  EXPECT_EQ(events.ended, 1);
}

TEST_F(HttpStreamReaderTest, LongStreamThroughASmallBufferKeepsEveryByte) {
  // 3 MiB of audio with metadata every 8192 bytes through a 64 KiB ring: the download pauses
  // and resumes many times while the reader takes small bites.
  constexpr int kInterval = 8192;
  // 384 blocks of 8192 bytes make 3145728 bytes, 48 times the size of the ring.
  constexpr int kBlocks = 384;
  TestServer server([&](TestServer&, int fd, const Request&) {
    if (!TestServer::Send(fd, "HTTP/1.0 200 OK\r\nicy-metaint: 8192\r\n\r\n")) return;
    for (int block = 0; block < kBlocks; ++block) {
      std::string piece = Pattern(static_cast<std::int64_t>(block) * kInterval, kInterval);
      // block / 100 runs from 0 to 3 over the 384 blocks, so the title changes four times counting
      // the first, and the stream ends on "Song 3".
      piece += MetaBlock("StreamTitle='Song " + std::to_string(block / 100) + "';");
      if (!TestServer::Send(fd, piece)) return;
    }
  });
  HttpStreamConfig config;
  // Ten seconds at 8 kbps would be 10000 bytes, which is below the minimum. The response has no
  // icy-br header, so the assumed rate is the one that counts.
  config.assumedKbps = 8;  // the ring falls to its 64 KiB minimum
  HttpStreamReader reader(server.Url("/"), config);
  EventLog events;
  events.Attach(reader);
  ASSERT_TRUE(reader.Open());
  EXPECT_EQ(reader.BufferBytes(), 64u * 1024);
  // 1000 does not divide 8192, so reads regularly span a point where metadata was cut out of the
  // stream.
  const std::string all = ReadAll(reader, 1000);
  EXPECT_EQ(all.size(), static_cast<size_t>(kInterval) * kBlocks);
  EXPECT_TRUE(all == Pattern(0, static_cast<std::int64_t>(kInterval) * kBlocks));
  EXPECT_EQ(events.metadata, 4);
  EXPECT_EQ(reader.MetaText(), "StreamTitle='Song 3';");
}

// ---------------------------------------------------------------------------------------
// Files: length, ranges, download complete

enum class Ranges { Honoured, NotOffered, Ignored };

// Serves `data` with its length; answers "Range: bytes=N-" as `ranges` says.
TestServer::Handler FileHandler(const std::string& data, Ranges ranges) {
  // Holds `data` by reference, so the string must outlive the server. The tests declare it first
  // for that reason, and a temporary must not be passed in.
  return [&data, ranges](TestServer&, int fd, const Request& request) {
    std::string range = request.Header("Range");
    size_t from = 0;
    std::string head;
    if (ranges == Ranges::Honoured && range.rfind("bytes=", 0) == 0) {
      // stoul stops at the dash, so "bytes=900000-" gives 900000. The end in Content-Range is
      // inclusive: the answer then reads "bytes 900000-999999/1000000" with a Content-Length of
      // 100000.
      from = std::stoul(range.substr(6));
      head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
             std::to_string(data.size() - 1) + "/" + std::to_string(data.size()) + "\r\n";
    } else {
      head = "HTTP/1.1 200 OK\r\n";
    }
    // Ranges::Ignored gets this header too although it takes the 200 branch above, which makes it
    // a server that promises ranges and then sends the whole file.
    if (ranges != Ranges::NotOffered) head += "Accept-Ranges: bytes\r\n";
    head += "Content-Type: audio/mpeg\r\nContent-Length: " + std::to_string(data.size() - from) +
            "\r\n\r\n";
    if (!TestServer::Send(fd, head)) return;
    for (size_t at = from; at < data.size(); at += 65536) {
      if (!TestServer::Send(fd, data.substr(at, 65536))) return;
    }
  };
}

TEST_F(HttpStreamReaderTest, SizedFileSeeksThroughRanges) {
  const std::string data = Pattern(0, 1000000);
  TestServer server(FileHandler(data, Ranges::Honoured));
  HttpStreamReader reader(server.Url("/book.mp3"));
  EventLog events;
  events.Attach(reader);
  ASSERT_TRUE(reader.Open());
  EXPECT_EQ(reader.Size(), 1000000);
  EXPECT_TRUE(reader.Seekable());

  // A look at the last bytes (where an ID3v1 tag would be) is not the whole file.
  ASSERT_TRUE(reader.Seek(1000000 - 128));
  EXPECT_EQ(ReadAll(reader), data.substr(1000000 - 128));
  // The end of the file was reached, but with only the last 128 bytes and whatever Open had
  // fetched. Completion depends on having all the bytes, not on reading up to the end.
  EXPECT_EQ(events.complete, 0);
  EXPECT_LT(reader.DownloadedBytes(), 1000000);

  ASSERT_TRUE(reader.Seek(0));
  EXPECT_EQ(ReadSome(reader, 1000), data.substr(0, 1000));
  ASSERT_TRUE(reader.Seek(900000));
  EXPECT_EQ(ReadSome(reader, 1000), data.substr(900000, 1000));
  ASSERT_TRUE(reader.Seek(500));
  EXPECT_EQ(ReadSome(reader, 3000), data.substr(500, 3000));
  // Back within what is still buffered: no new request.
  ASSERT_TRUE(reader.Seek(600));
  EXPECT_EQ(ReadAll(reader), data.substr(600));
  // The last byte can be read before the download thread has announced the completion.
  EXPECT_TRUE(test::WaitUntil([&] { return events.complete == 1; }));
  // The last request began at byte 500, so the bytes before it came from an earlier one. The total
  // counts distinct bytes of the file across requests, not the traffic.
  EXPECT_EQ(reader.DownloadedBytes(), 1000000);

  const auto requests = server.requests();
  // One request for Open and one for each seek to 999872, 0, 900000 and 500. The seek to 600 adds
  // none because those bytes were still buffered. A start at byte 0 is asked for without a Range
  // header.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].Header("Range"), "");
  EXPECT_EQ(requests[1].Header("Range"), "bytes=999872-");
  EXPECT_EQ(requests[2].Header("Range"), "");
  EXPECT_EQ(requests[3].Header("Range"), "bytes=900000-");
  EXPECT_EQ(requests[4].Header("Range"), "bytes=500-");

  // The position just past the last byte is a valid target and reads as the end, while one byte
  // further is refused.
  EXPECT_FALSE(reader.Seek(1000001));
  ASSERT_TRUE(reader.Seek(1000000));
  char byte;
  EXPECT_EQ(reader.Read(&byte, 1), 0);
  // Reading it all again does not announce a second completion.
  ASSERT_TRUE(reader.Seek(0));
  EXPECT_TRUE(ReadAll(reader) == data);
  EXPECT_EQ(events.complete, 1);
  // The test reaches the end of the file more than once, so only a lower bound is checked.
  EXPECT_GE(events.ended, 1);
}

TEST_F(HttpStreamReaderTest, ServerWithoutRanges) {
  const std::string data = Pattern(0, 1000000);
  {
    TestServer server(FileHandler(data, Ranges::NotOffered));
    HttpStreamReader reader(server.Url("/a.mp3"));
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(reader.Size(), 1000000);
    EXPECT_FALSE(reader.Seekable());
    EXPECT_EQ(ReadSome(reader, 2000), data.substr(0, 2000));
    // Without ranges a target far outside the buffer is refused. The refusal must leave the stream
    // usable, as the next seek and read show.
    EXPECT_FALSE(reader.Seek(900000));
    ASSERT_TRUE(reader.Seek(10));  // still in the buffer
    EXPECT_EQ(ReadSome(reader, 100), data.substr(10, 100));
  }
  {
    // Offers ranges, then answers them with the whole file: the reader skips ahead itself.
    TestServer server(FileHandler(data, Ranges::Ignored));
    HttpStreamReader reader(server.Url("/a.mp3"));
    ASSERT_TRUE(reader.Open());
    ASSERT_TRUE(reader.Seek(900000));
    EXPECT_EQ(ReadAll(reader), data.substr(900000));
  }
}

TEST_F(HttpStreamReaderTest, FileCutShortCarriesOnFromTheLastByte) {
  // The first answer breaks off after 300000 bytes, as a server does with a connection left
  // idle too long; the reader asks for the rest.
  const std::string data = Pattern(0, 1000000);
  TestServer::Handler full = FileHandler(data, Ranges::Honoured);
  TestServer server([&](TestServer& self, int fd, const Request& request) {
    // A request with a Range header is the reader coming back for the rest, and it gets a proper
    // answer. The first request falls through to the truncated one.
    if (!request.Header("Range").empty()) return full(self, fd, request);
    TestServer::Send(fd,
                     "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 1000000\r\n\r\n" +
                         data.substr(0, 300000));
  });
  HttpStreamReader reader(server.Url("/book.mp3"));
  EventLog events;
  events.Attach(reader);
  ASSERT_TRUE(reader.Open());
  EXPECT_TRUE(ReadAll(reader) == data);
  // Read returns the last byte before the download thread has announced the completion.
  EXPECT_TRUE(test::WaitUntil([&] { return events.complete == 1 && events.ended == 1; }));
  EXPECT_EQ(reader.ErrorCode(), 0);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Bytes 0 to 299999 have arrived, so 300000 is the first one still needed.
  EXPECT_EQ(requests[1].Header("Range"), "bytes=300000-");

  // A live stream that breaks off simply ends.
  TestServer radio([&](TestServer&, int fd, const Request&) {
    TestServer::Send(fd, "HTTP/1.0 200 OK\r\n\r\n" + Pattern(0, 5000));
  });
  HttpStreamReader live(radio.Url("/"));
  ASSERT_TRUE(live.Open());
  EXPECT_EQ(ReadAll(live), Pattern(0, 5000));
  // With no Content-Length, a closed connection is the normal end, so the reader must not connect
  // again.
  EXPECT_EQ(radio.connections(), 1);
}

TEST_F(HttpStreamReaderTest, ReconnectsThatBringNothingNewEndTheStream) {
  // Each answer breaks off at byte 300000, so reconnecting never gets further: the reader
  // tries a bounded number of times, then ends with an error instead of reconnecting forever.
  const std::string data = Pattern(0, 1000000);
  struct Case {
    const char* name;
    bool honourRange;  // false: the whole file again from byte 0, cut at the same place
  } cases[] = {{"range ignored", false}, {"range answered without a body", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](TestServer&, int fd, const Request& request) {
      const std::string range = request.Header("Range");
      if (c.honourRange && !range.empty()) {
        // Announces the remaining 700000 bytes but sends none, so the reconnect succeeds as HTTP
        // and still makes no progress.
        TestServer::Send(fd,
                         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 300000-999999/1000000"
                         "\r\nAccept-Ranges: bytes\r\nContent-Length: 700000\r\n\r\n");
        return;
      }
      TestServer::Send(
          fd, "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 1000000\r\n\r\n" +
                  data.substr(0, 300000));
    });
    HttpStreamConfig config;
    config.timeoutMs = 5000;  // a reader that never stops trying gives up its Read after 15 s
    HttpStreamReader reader(server.Url("/book.mp3"), config);
    EventLog events;
    events.Attach(reader);
    ASSERT_TRUE(reader.Open());
    std::string got;
    std::vector<char> buffer(4096);
    std::int64_t last = 0;
    // Written out instead of calling ReadAll because the final return value matters here: -1 for
    // the failure, not 0 for an end.
    while ((last = reader.Read(buffer.data(), buffer.size())) > 0)
      got.append(buffer.data(), static_cast<size_t>(last));
    // What arrived before the failure is still delivered, and just once. In the "range ignored"
    // case the server sends the same 300000 bytes on each try and the repeats must be dropped.
    EXPECT_TRUE(got == data.substr(0, 300000));
    EXPECT_EQ(last, -1) << "a file that ends short of its length is an error, not its end";
    EXPECT_EQ(reader.ErrorCode(), kStreamErrorConnect);
    EXPECT_EQ(events.ended, 1);
    EXPECT_EQ(events.complete, 0);
    EXPECT_EQ(server.requests().size(), 3u) << "the first request and two tries";
  }
}

TEST_F(HttpStreamReaderTest, ResponseWithoutLengthIsLive) {
  TestServer server([](TestServer&, int fd, const Request&) {
    TestServer::Send(
        fd,
        "HTTP/1.1 200 OK\r\nContent-Type: audio/aac\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nabcde\r\n0\r\n\r\n");
  });
  HttpStreamReader reader(server.Url("/"));
  EventLog events;
  events.Attach(reader);
  ASSERT_TRUE(reader.Open());
  EXPECT_EQ(reader.Size(), -1);
  // The chunk size line and the closing zero chunk are framing and must not show up among the
  // audio bytes.
  EXPECT_EQ(ReadAll(reader), "abcde");
  EXPECT_EQ(events.complete, 0);
  EXPECT_EQ(events.ended, 1);
}

TEST_F(HttpStreamReaderTest, RedirectChainReachesTheStream) {
  // Covers a relative Location (/r1) and an absolute one (/r2) on the way to the stream.
  TestServer server([](TestServer& self, int fd, const Request& request) {
    if (request.path == "/r1") {
      // The body of a redirect never reaches the reader.
      TestServer::Send(fd,
                       "HTTP/1.1 302 Found\r\nLocation: /r2\r\nContent-Type: text/html\r\n"
                       "Content-Length: 19\r\n\r\n<html>moved</html>\n");
    } else if (request.path == "/r2") {
      TestServer::Send(fd, "HTTP/1.1 301 Moved\r\nLocation: " + self.Url("/live") +
                               "\r\nContent-Length: 0\r\n\r\n");
    } else {
      TestServer::Send(fd, "HTTP/1.0 200 OK\r\nicy-name: Final\r\n\r\n" + Pattern(0, 5000));
    }
  });
  HttpStreamReader reader(server.Url("/r1"));
  ASSERT_TRUE(reader.Open());
  // The status line and headers describe the last response alone. Nothing from the two redirects
  // may remain in them.
  EXPECT_EQ(reader.StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(reader.Headers(), std::vector<std::string>{"icy-name: Final"});
  EXPECT_EQ(ReadAll(reader), Pattern(0, 5000));
}

TEST_F(HttpStreamReaderTest, ProxyComesFromTheEnvironment) {
  TestServer proxy([](TestServer&, int fd, const Request& request) {
    // A client sends a proxy the full URL in the request line instead of just the path, which is
    // how this handler knows it is being used as one.
    if (request.path == "http://radio.example.invalid/live") {
      TestServer::Send(fd, "HTTP/1.0 200 OK\r\n\r\n" + Pattern(0, 2000));
    }
  });
  setenv("http_proxy", proxy.Url("").c_str(), 1);
  HttpStreamReader reader("http://radio.example.invalid/live");
  const bool opened = reader.Open();
  // The variable belongs to the whole process, so it is removed before the assertion. A failing
  // ASSERT leaves the test at once and would otherwise let later tests go through a proxy that is
  // gone.
  unsetenv("http_proxy");
  ASSERT_TRUE(opened);
  EXPECT_EQ(ReadAll(reader), Pattern(0, 2000));
}

TEST_F(HttpStreamReaderTest, CredentialsInTheUrlAnswerAChallenge) {
  // "dj:pass" in Base64.
  TestServer server([](TestServer&, int fd, const Request& request) {
    if (request.Header("Authorization") == "Basic ZGo6cGFzcw==") {
      TestServer::Send(fd,
                       "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + Pattern(0, 3000));
    } else {
      TestServer::Send(fd,
                       "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"radio\"\r\n"
                       "Content-Length: 6\r\n\r\ndenied");
    }
  });
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  HttpStreamReader reader("http://dj:pass@" + hostPort + "/private");
  ASSERT_TRUE(reader.Open());
  EXPECT_EQ(ReadAll(reader), Pattern(0, 3000));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request goes out without credentials; they follow once the server has answered 401.
  EXPECT_EQ(requests[0].Header("Authorization"), "");

  HttpStreamReader wrong("http://dj:wrong@" + hostPort + "/private");
  EXPECT_FALSE(wrong.Open());
  // A login that is turned down gives the same code as a server that cannot be reached.
  EXPECT_EQ(wrong.ErrorCode(), kStreamErrorConnect);
}

// ---------------------------------------------------------------------------------------
// Failures

TEST_F(HttpStreamReaderTest, FailuresGiveTheEngineErrorCodes) {
  // Each path fails at a different stage: the status (/missing), the content type (/page), the
  // body itself despite an audio type (/disguised), the redirect target (/to-ftp), no body after
  // the headers (/silent) and no answer at all (/mute).
  TestServer server([](TestServer& self, int fd, const Request& request) {
    if (request.path == "/missing") {
      const std::string page = "<html><body>Not found</body></html>";
      TestServer::Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\n\r\n" + page);
    } else if (request.path == "/page") {
      TestServer::Send(fd,
                       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html>");
    } else if (request.path == "/disguised") {
      TestServer::Send(fd,
                       "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n"
                       "\n  <!DOCTYPE html><html><head>");
    } else if (request.path == "/to-ftp") {
      TestServer::Send(fd, "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x.mp3\r\n\r\n");
    } else if (request.path == "/silent") {
      TestServer::Send(fd, "HTTP/1.0 200 OK\r\nicy-metaint: 16000\r\n\r\n");
      self.Pause(20000);
    } else if (request.path == "/mute") {
      self.Pause(20000);  // accepts, never answers
    }
  });
  const std::string base = "127.0.0.1:" + std::to_string(server.port());
  // Only the time-out cases use a short time-out: on a loaded machine a TLS handshake may
  // take longer than one second.
  struct Case {
    std::string url;
    int code;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/", kStreamErrorConnect},
      {"http://" + base + "/missing", kStreamErrorConnect},
      {"http://" + base + "/to-ftp", kStreamErrorConnect},
      {"ftp://" + base + "/x.mp3", kStreamErrorConnect},
      {"http://" + base + "/page", kStreamErrorNotAudio},
      {"http://" + base + "/disguised", kStreamErrorNotAudio},
      {"https://" + base + "/missing", kStreamErrorTls},
      {"http://" + base + "/silent", kStreamErrorTimeout},
      {"http://" + base + "/mute", kStreamErrorTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpStreamConfig config;
    config.timeoutMs = c.code == kStreamErrorTimeout ? 1000 : 30000;
    HttpStreamReader reader(c.url, config);
    EventLog events;
    events.Attach(reader);
    const auto start = std::chrono::steady_clock::now();
    // Open waits for the first body bytes, not just the headers, which is why /silent and
    // /disguised already fail here and not in a later Read.
    EXPECT_FALSE(reader.Open());
    // Well before the servers' 20 s pauses end and the 30 s time-out runs out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(reader.ErrorCode(), c.code);
    char byte;
    EXPECT_EQ(reader.Read(&byte, 1), -1);
    EXPECT_FALSE(reader.Seek(0));
    // Ended is for streams that got going. A failed Open is reported through its return value and
    // ErrorCode() instead.
    EXPECT_EQ(events.ended, 0);
  }
}

TEST_F(HttpStreamReaderTest, UnknownHostIsNoInternet) {
  // ".invalid" never resolves; a slow resolver may take a while to say so.
  HttpStreamReader reader("http://no-such-host.invalid/stream");
  EXPECT_FALSE(reader.Open());
  // A name that cannot be looked up has its own code, distinct from the connect code that an
  // unused port on a known host gives.
  EXPECT_EQ(reader.ErrorCode(), kStreamErrorNoInternet);
}

TEST_F(HttpStreamReaderTest, UntrustedCertificateIsATlsFailure) {
  test::TempDir folder;
  test::UntrustedTlsServer server(folder.path());
  // If the server did not come up, Open would fail for another reason and the check of the code
  // below would say nothing about certificates.
  ASSERT_TRUE(server.ready());
  HttpStreamReader reader(server.Url("/"));
  EXPECT_FALSE(reader.Open());
  EXPECT_EQ(reader.ErrorCode(), kStreamErrorTls);
}

TEST_F(HttpStreamReaderTest, StreamThatFallsSilentEndsAfterTheTimeOut) {
  TestServer server([](TestServer& self, int fd, const Request&) {
    TestServer::Send(fd, "HTTP/1.0 200 OK\r\n\r\n" + Pattern(0, 50000));
    self.Pause(20000);
  });
  HttpStreamConfig config;
  config.timeoutMs = 3000;  // no gap between the first bytes is that long, even under load
  HttpStreamReader reader(server.Url("/"), config);
  EventLog events;
  events.Attach(reader);
  ASSERT_TRUE(reader.Open());
  const auto start = std::chrono::steady_clock::now();
  // The time-out does not throw away what had already arrived: all 50000 bytes are delivered
  // before the error ends the stream.
  EXPECT_EQ(ReadAll(reader), Pattern(0, 50000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "the server stays silent for 20 s";
  EXPECT_EQ(reader.ErrorCode(), kStreamErrorTimeout);
  EXPECT_EQ(events.ended, 1);
}

// ---------------------------------------------------------------------------------------
// Buffering, stalls and cancelling

TEST_F(HttpStreamReaderTest, ReadWaitsForThePrebufferAndReportsTheStall) {
  std::atomic<bool> release{false}, secondPartSent{false};
  TestServer server([&](TestServer& self, int fd, const Request&) {
    if (!TestServer::Send(fd, "HTTP/1.0 200 OK\r\n\r\n" + Pattern(0, 30000))) return;
    // Holds the second part back until the test has seen the stall. A false from Pause also ends
    // the wait.
    while (!release && self.Pause(10)) {
    }
    // Set before the send, so a Read that was completed by the second part is sure to find the
    // flag true.
    secondPartSent = true;
    TestServer::Send(fd, Pattern(30000, 100000));
  });
  HttpStreamConfig config;
  // 64 kbps for ten seconds is 80000 bytes. The first part's 30000 bytes fall short of the 40000
  // needed, so Read must keep waiting although it could fill its 4096-byte request.
  config.assumedKbps = 64;  // 80000-byte ring: 40000 bytes before the first Read returns
  HttpStreamReader reader(server.Url("/"), config);
  ASSERT_TRUE(reader.Open());
  EXPECT_EQ(reader.BufferBytes(), 80000u);

  // Read blocks, so it runs on a second thread while this one watches the stall and releases the
  // rest. The flag is sampled right after Read returns, which shows whether it came back too
  // early.
  auto firstRead = std::async(std::launch::async, [&] {
    std::string bytes(4096, '\0');
    const std::int64_t n = reader.Read(bytes.data(), bytes.size());
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return std::make_pair(bytes, secondPartSent.load());
  });
  EXPECT_TRUE(test::WaitUntil([&] { return reader.Stalled(); }));
  EXPECT_EQ(firstRead.wait_for(100ms), std::future_status::timeout);
  release = true;
  const auto [bytes, afterSecondPart] = firstRead.get();
  EXPECT_TRUE(afterSecondPart) << "Read returned before the pre-buffer was filled";
  EXPECT_EQ(bytes, Pattern(0, 4096));
  EXPECT_FALSE(reader.Stalled());
  EXPECT_TRUE(ReadAll(reader) == Pattern(4096, 130000 - 4096));
}

TEST_F(HttpStreamReaderTest, CancelWakesEveryWaitAndEndsTheThread) {
  TestServer server([](TestServer& self, int fd, const Request& request) {
    // Ten bytes are enough for Open to succeed but far too few for the pre-buffer, so a Read on
    // /trickle stays blocked.
    if (request.path == "/trickle") TestServer::Send(fd, "HTTP/1.0 200 OK\r\n\r\n0123456789");
    self.Pause(30000);
  });
  {
    // A Read waiting for the pre-buffer.
    HttpStreamReader reader(server.Url("/trickle"));
    ASSERT_TRUE(reader.Open());
    auto read = std::async(std::launch::async, [&] {
      char buffer[16];
      return reader.Read(buffer, sizeof buffer);
    });
    // Nothing signals that the other thread has reached its wait, so it is given a moment to get
    // there before Cancel is called.
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    reader.Cancel();
    EXPECT_EQ(read.get(), -1);
    // The server stays quiet for 30 s, so returning within 10 s shows that Cancel ended the wait
    // and not the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  {
    // An Open waiting for a server that never answers.
    HttpStreamReader reader(server.Url("/mute"));
    auto open = std::async(std::launch::async, [&] { return reader.Open(); });
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    reader.Cancel();
    EXPECT_FALSE(open.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
  {
    // Destroyed while downloading: the destructor stops and joins the download thread.
    HttpStreamReader reader(server.Url("/trickle"));
    // There is no Cancel here. The thread count in TearDown shows whether the destructor really
    // ended the download.
    ASSERT_TRUE(reader.Open());
  }
}

}  // namespace
}  // namespace sonavik
