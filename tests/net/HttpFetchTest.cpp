#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "storage/HttpFetch.h"
#include "tests/TestUtil.h"
#include "tests/net/TestServer.h"

namespace sonavik {
namespace {

using test::TestServer;
using Request = TestServer::Request;

std::string Response(const std::string& status, const std::string& body,
                     const std::string& headers = "Content-Type: text/plain\r\n") {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class HttpFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { threadsBefore_ = test::BaselineThreadCount(); }
  void TearDown() override {
    SetHttpTimeouts(15000, 30);
    SetTextFetchTimeLimitForTesting(std::chrono::milliseconds(0));
    EXPECT_TRUE(test::ThreadsBackTo(threadsBefore_)) << "a thread was left running";
  }
  int threadsBefore_ = 0;
};

TEST_F(HttpFetchTest, ErrorStatusBodyIsReturnedAndReported) {
  std::string page = "<html><body>" + std::string(1000, 'x') + "</body></html>";
  TestServer server([&](TestServer&, int fd, const Request&) {
    TestServer::Send(fd, Response("404 Not Found", page, "Content-Type: text/html\r\n"));
  });
  FetchReport report;
  EXPECT_EQ(HttpGetWithReport(server.Url("/missing"), &report), page);
  EXPECT_EQ(report.status, 404u);
  EXPECT_EQ(report.errorCode, 0);
  EXPECT_EQ(report.errorText, "");
  EXPECT_EQ(report.bytesReceived, page.size());
  EXPECT_EQ(report.preview, page.substr(0, 400));
  EXPECT_EQ(HttpGetText(server.Url("/missing")), page);
  EXPECT_EQ(HttpGetSecureText(server.Url("/missing")), page);
}

TEST_F(HttpFetchTest, BodiesAreDecodedAsUtf8UpToAZeroByte) {
  struct Case {
    std::string body, expected;
  } cases[] = {
      {std::string("before\0after", 12), "before"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"bad \xFF end", "bad \xEF\xBF\xBD end"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  std::string body;
  TestServer server(
      [&](TestServer&, int fd, const Request&) { TestServer::Send(fd, Response("200 OK", body)); });
  for (const Case& c : cases) {
    body = c.body;
    FetchReport report;
    EXPECT_EQ(HttpGetWithReport(server.Url("/"), &report), c.expected) << c.expected;
    EXPECT_EQ(report.bytesReceived, c.body.size());
    EXPECT_EQ(HttpGetText(server.Url("/")), c.expected);
    EXPECT_EQ(HttpGetSecureText(server.Url("/")), c.expected);
  }
}

TEST_F(HttpFetchTest, PreviewStopsAtACharacterBoundary) {
  const std::string body = std::string(399, 'a') + "\xC3\xA9" + "tail";
  TestServer server(
      [&](TestServer&, int fd, const Request&) { TestServer::Send(fd, Response("200 OK", body)); });
  FetchReport report;
  EXPECT_EQ(HttpGetWithReport(server.Url("/"), &report), body);
  EXPECT_EQ(report.preview, std::string(399, 'a'));
}

TEST_F(HttpFetchTest, RedirectsAreFollowedOnlyToWebAddresses) {
  TestServer server([](TestServer& self, int fd, const Request& request) {
    if (request.path == "/one") {
      TestServer::Send(fd, Response("302 Found", "", "Location: /two\r\n"));
    } else if (request.path == "/two") {
      TestServer::Send(fd, Response("301 Moved", "", "Location: " + self.Url("/final") + "\r\n"));
    } else if (request.path == "/to-ftp") {
      TestServer::Send(fd, Response("302 Found", "", "Location: ftp://127.0.0.1/file\r\n"));
    } else if (request.path == "/to-file") {
      TestServer::Send(fd, Response("302 Found", "", "Location: file:///etc/passwd\r\n"));
    } else {
      TestServer::Send(fd, Response("200 OK", "arrived"));
    }
  });
  FetchReport report;
  EXPECT_EQ(HttpGetWithReport(server.Url("/one"), &report), "arrived");
  EXPECT_EQ(report.status, 200u);
  EXPECT_EQ(HttpGetText(server.Url("/one")), "arrived");

  for (const char* path : {"/to-ftp", "/to-file"}) {
    FetchReport refused;
    EXPECT_EQ(HttpGetWithReport(server.Url(path), &refused), "");
    EXPECT_NE(refused.errorCode, 0) << path;
    EXPECT_EQ(refused.errorText, NetworkErrorText(refused.errorCode));
    EXPECT_EQ(HttpGetText(server.Url(path)), "");
  }
}

TEST_F(HttpFetchTest, CredentialsAnswerAChallengeOnly) {
  // "feeduser:s3cret" in Base64.
  const std::string expected = "Basic ZmVlZHVzZXI6czNjcmV0";
  TestServer server([&](TestServer&, int fd, const Request& request) {
    if (request.Header("Authorization") == expected) {
      TestServer::Send(fd, Response("200 OK", "<rss>private</rss>"));
    } else {
      TestServer::Send(fd, Response("401 Unauthorized", "denied",
                                    "WWW-Authenticate: Basic realm=\"feeds\"\r\n"));
    }
  });
  FetchReport report;
  EXPECT_EQ(HttpGetWithCredentials(server.Url("/feed"), "feeduser", "s3cret", &report),
            "<rss>private</rss>");
  EXPECT_EQ(report.status, 200u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "") << "credentials sent before a challenge";
  EXPECT_EQ(requests[1].Header("Authorization"), expected);

  // User information written in the URL works the same way.
  const std::string withUser =
      "http://feeduser:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/feed";
  EXPECT_EQ(HttpGetWithReport(withUser, nullptr), "<rss>private</rss>");

  // Without credentials, the challenge's body comes back with its status.
  FetchReport denied;
  EXPECT_EQ(HttpGetWithCredentials(server.Url("/feed"), "", "", &denied), "denied");
  EXPECT_EQ(denied.status, 401u);
  FetchReport wrong;
  EXPECT_EQ(HttpGetWithCredentials(server.Url("/feed"), "feeduser", "nope", &wrong), "denied");
  EXPECT_EQ(wrong.status, 401u);
}

TEST_F(HttpFetchTest, SchemesOtherThanHttpAreRefusedWithoutNetworkAccess) {
  TestServer server([](TestServer&, int fd, const Request&) {
    TestServer::Send(fd, Response("200 OK", "served"));
  });
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port()) + "/x";
  for (const std::string scheme : {"ftp://", "HTTP://", "Https://", "file://", ""}) {
    FetchReport report;
    EXPECT_EQ(HttpGetWithReport(scheme + hostPort, &report), "") << scheme;
    EXPECT_EQ(report.errorText, kUnsupportedSchemeText);
    EXPECT_EQ(report.errorCode, 0);
    EXPECT_EQ(report.status, 0u);
  }
  EXPECT_EQ(HttpGetText("ftp://" + hostPort), "");
  EXPECT_EQ(HttpGetText("file:///etc/hostname"), "");
  EXPECT_EQ(server.connections(), 0);
  // The unchecked functions take a scheme in capitals.
  EXPECT_EQ(HttpGetText("HTTP://" + hostPort), "served");
}

TEST_F(HttpFetchTest, RequestHeaders) {
  TestServer server(
      [](TestServer&, int fd, const Request&) { TestServer::Send(fd, Response("200 OK", "{}")); });
  EXPECT_EQ(HttpGetText(server.Url("/json"), "Accept: application/json\r\n"), "{}");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0].head;
  EXPECT_NE(head.find("\r\nAccept: */*\r\nAccept: application/json\r\n"), std::string::npos)
      << head;
  EXPECT_EQ(requests[0].Header("User-Agent"), "Sonavik/1.0");
  EXPECT_EQ(requests[0].path, "/json");
}

TEST_F(HttpFetchTest, ProxyComesFromTheEnvironment) {
  TestServer proxy([](TestServer&, int fd, const Request&) {
    TestServer::Send(fd, Response("200 OK", "via proxy"));
  });
  setenv("http_proxy", proxy.Url("").c_str(), 1);
  const std::string body = HttpGetText("http://directory.example.invalid/json/stations");
  unsetenv("http_proxy");
  EXPECT_EQ(body, "via proxy");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "http://directory.example.invalid/json/stations");
}

TEST_F(HttpFetchTest, ConnectionFailuresAreReported) {
  const std::string url = "http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/feed";
  FetchReport report;
  EXPECT_EQ(HttpGetWithReport(url, &report), "");
  EXPECT_EQ(report.status, 0u);
  EXPECT_EQ(report.errorCode, 7);  // could not connect
  EXPECT_EQ(report.errorText, "Couldn't connect to server");
  EXPECT_EQ(HttpGetText(url), "");

  // TLS spoken to a server that only speaks plain HTTP.
  TestServer plain([](TestServer&, int fd, const Request&) {
    TestServer::Send(fd, Response("200 OK", "plain"));
  });
  FetchReport tls;
  EXPECT_EQ(HttpGetWithReport("https://127.0.0.1:" + std::to_string(plain.port()) + "/", &tls), "");
  EXPECT_NE(tls.errorCode, 0);
  EXPECT_FALSE(tls.errorText.empty());
}

TEST_F(HttpFetchTest, UntrustedCertificatesAreRefused) {
  test::TempDir folder;
  test::UntrustedTlsServer server(folder.path());
  ASSERT_TRUE(server.ready());
  FetchReport report;
  EXPECT_EQ(HttpGetWithReport(server.Url("/"), &report), "");
  EXPECT_EQ(report.errorCode, 60);  // the peer's certificate was not accepted
  EXPECT_EQ(report.errorText, NetworkErrorText(60));
  EXPECT_EQ(HttpGetText(server.Url("/")), "");
  EXPECT_EQ(HttpGetSecureText(server.Url("/")), "");
}

TEST_F(HttpFetchTest, OversizedBodiesAreCutAtTheLimit) {
  // Sends `total` bytes in 1 MiB pieces without a length; stops when the client leaves.
  std::atomic<std::size_t> total{0};
  TestServer server([&](TestServer&, int fd, const Request&) {
    if (!TestServer::Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    const std::string piece(1 << 20, 'z');
    for (std::size_t sent = 0; sent < total; sent += piece.size()) {
      if (!TestServer::Send(fd, piece)) return;
    }
  });
  total = kTextBodyLimit + (1 << 20);
  EXPECT_EQ(HttpGetText(server.Url("/")).size(), kTextBodyLimit);

  total = kFeedBodyLimit + (1 << 20);
  FetchReport report;
  EXPECT_EQ(HttpGetWithReport(server.Url("/"), &report).size(), kFeedBodyLimit);
  EXPECT_EQ(report.bytesReceived, kFeedBodyLimit);
  EXPECT_EQ(report.status, 200u);
  EXPECT_EQ(report.errorText, "Response larger than 64 MiB: cut off at the limit");
}

TEST_F(HttpFetchTest, ASilentServerIsAbandoned) {
  SetHttpTimeouts(1000, 1);
  TestServer server([](TestServer& self, int fd, const Request&) {
    TestServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    self.Pause(20000);
  });
  const auto start = std::chrono::steady_clock::now();
  FetchReport report;
  EXPECT_EQ(HttpGetWithReport(server.Url("/"), &report), "partial");
  // libcurl measures the speed over a few seconds, so the abort comes some seconds later.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(report.errorCode, 28);  // timed out
  EXPECT_EQ(report.status, 200u);
}

TEST_F(HttpFetchTest, ATricklingServerIsAbandonedAtTheTimeLimit) {
  // One byte every half second never trips the stall rule; the server gives up by itself
  // after forty seconds, so a fetch without a time limit fails here instead of hanging.
  SetTextFetchTimeLimitForTesting(std::chrono::milliseconds(2000));
  TestServer server([](TestServer& self, int fd, const Request&) {
    if (!TestServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<rss>")) return;
    for (int i = 0; i < 80 && self.Pause(500); ++i) {
      if (!TestServer::Send(fd, " ")) return;
    }
  });
  using Clock = std::chrono::steady_clock;
  using Fetcher = std::function<std::string(const std::string&, FetchReport*)>;
  const struct {
    const char* name;
    Fetcher fetch;
    bool reports;
  } functions[] = {
      {"HttpGetWithReport", [](const std::string& url, FetchReport* r) { return HttpGetWithReport(url, r); }, true},
      {"HttpGetWithCredentials",
       [](const std::string& url, FetchReport* r) { return HttpGetWithCredentials(url, "u", "p", r); }, true},
      {"HttpGetText", [](const std::string& url, FetchReport*) { return HttpGetText(url); }, false},
      {"HttpGetSecureText", [](const std::string& url, FetchReport*) { return HttpGetSecureText(url); }, false},
  };
  for (const auto& function : functions) {
    FetchReport report;
    const auto start = Clock::now();
    const std::string body = function.fetch(server.Url("/feed"), &report);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << function.name;
    EXPECT_EQ(body.rfind("<rss>", 0), 0u) << function.name << ": what came so far is returned";
    EXPECT_LT(body.size(), 200u) << function.name;
    if (function.reports) {
      EXPECT_EQ(report.errorCode, 28) << function.name;  // timed out
      EXPECT_EQ(report.errorText, NetworkErrorText(28));
      EXPECT_EQ(report.status, 200u);
    }
  }
}

TEST(NetworkErrorText, GivesTheMessageWithoutFinalFullStop) {
  EXPECT_EQ(NetworkErrorText(0), "");
  EXPECT_EQ(NetworkErrorText(6), "Couldn't resolve host name");
  EXPECT_EQ(NetworkErrorText(28), "Timeout was reached");
  EXPECT_EQ(NetworkErrorText(-4), "");
  EXPECT_EQ(NetworkErrorText(99999), "");
  for (int code = 1; code < 100; ++code) {
    const std::string text = NetworkErrorText(code);
    if (!text.empty()) {
      EXPECT_NE(text.back(), '.') << code;
    }
  }
}

}  // namespace
}  // namespace sonavik
