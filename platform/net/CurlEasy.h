#pragma once
// What every HTTP request of the program shares on libcurl: one-time global set-up, an
// owning handle type, and the safe defaults (http and https only, also on redirects; TLS
// peer and host verified; proxy taken from the environment; our user agent).
#include <memory>

typedef void CURL;
typedef void CURLM;
struct curl_slist;

namespace sonavik {

inline constexpr const char* kUserAgent = "Sonavik/1.0";

struct CurlEasyDeleter {
  void operator()(CURL* handle) const;
};
struct CurlMultiDeleter {
  void operator()(CURLM* handle) const;
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const;
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlListPtr = std::unique_ptr<curl_slist, CurlListDeleter>;

// Initialises libcurl once per process (thread-safe), then returns a new easy handle with
// the safe defaults applied for `url`, or null when libcurl cannot make one.
CurlEasyPtr NewCurlRequest(const char* url);
// A new multi handle (libcurl initialised first), or null.
CurlMultiPtr NewCurlMulti();

// Credentials (given, or written in the URL) are sent only in answer to a server's
// challenge, by Basic, Digest or NTLM; never the desktop's own Kerberos identity.
void AnswerChallengesOnly(CURL* handle);

// Appends one header line ("Name: value") to a list; the list may start null.
void AppendCurlHeader(CurlListPtr& list, const char* line);

}  // namespace sonavik
