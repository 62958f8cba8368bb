#pragma once
// Blocking HTTP GET requests that return a whole response body as text: the station
// directories, podcast feeds and searches, and the YouTube Data API go through these.
// Each call makes its own connection and keeps nothing afterwards; any thread may call them,
// and they block that thread until the body is complete or the request fails.
//
// Every request: user agent "Sonavik/1.0", proxy from the environment (http_proxy,
// https_proxy, no_proxy), redirects followed (http and https only), TLS certificates
// verified, a connect time-out and a stall time-out (see SetHttpTimeouts), and a time limit
// for the whole request (kTextFetchTimeLimit), so that a server trickling a byte now and then
// cannot hold the calling thread for ever. None of them looks
// at the HTTP status to decide what to return: the body of a 404 page is returned like any
// other body. Bodies are decoded as UTF-8 up to their first zero byte (invalid sequences
// become U+FFFD). URLs are never logged: they may carry keys.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sonavik {

// Diagnostics of one request. The caller creates it zeroed and keeps it.
struct FetchReport {
  std::uint32_t status = 0;            // HTTP status of the response; 0 when none came
  std::int32_t errorCode = 0;          // transfer error (libcurl code); 0 when nothing failed
  std::string errorText;               // NetworkErrorText(errorCode), or a fixed text
  std::size_t bytesReceived = 0;       // body bytes read
  std::int32_t itemTags = 0;           // filled by the feed parser
  std::int32_t episodesExtracted = 0;  // filled by the feed parser
  std::string preview;                 // the first 400 bytes of the body, decoded
};

// Largest bodies kept: 16 MiB for directory answers, playlists and API answers, 64 MiB for
// the report functions (feeds). A longer body is cut at the limit; with a report, errorText
// says so.
inline constexpr std::size_t kTextBodyLimit = 16u << 20;
inline constexpr std::size_t kFeedBodyLimit = 64u << 20;

// The longest a request may last from start to end, redirects included. When it
// passes the transfer is abandoned as a timed-out one (errorCode 28 in the report) and what
// came so far is returned, as after a stall.
inline constexpr std::chrono::seconds kTextFetchTimeLimit{120};

// The fixed errorText of HttpGetWithReport for a URL that is neither http:// nor https://.
inline constexpr const char* kUnsupportedSchemeText =
    "Unsupported URL scheme (expected http:// or https://)";

// Sends "Accept: */*" followed by `extraHeaders` (lines ended by "\r\n"). Empty on failure.
std::string HttpGetText(const std::string& url, const std::string& extraHeaders = {});

// The URL must begin with "http://" or "https://" in lower case; otherwise nothing is sent
// and the report holds kUnsupportedSchemeText. A port and user information in the URL work.
std::string HttpGetWithReport(const std::string& url, FetchReport* report = nullptr);

// As HttpGetWithReport; when a user name or password is given they answer the server's
// authentication challenge (they are never sent before one, nor to another host).
std::string HttpGetWithCredentials(const std::string& url, const std::string& userName,
                                   const std::string& password, FetchReport* report = nullptr);

// The request of the YouTube Data API; no extra headers.
std::string HttpGetSecureText(const std::string& url);

// The text of a transfer error code, without a final full stop; empty for 0 or an unknown code.
std::string NetworkErrorText(std::int32_t code);

// Time-outs of every request, process-wide: a connection must be made within `connectMs`,
// and a transfer that receives nothing for `stallSeconds` is abandoned. Defaults: 15000 ms
// and 30 s. Values below 1 are ignored.
void SetHttpTimeouts(long connectMs, long stallSeconds);

// Tests: shortens the time limit of later requests; zero restores kTextFetchTimeLimit.
void SetTextFetchTimeLimitForTesting(std::chrono::milliseconds limit);

}  // namespace sonavik
