#include "platform/net/CurlEasy.h"

#include <curl/curl.h>

#include <mutex>

namespace sonavik {

void CurlEasyDeleter::operator()(CURL* handle) const { curl_easy_cleanup(handle); }
void CurlMultiDeleter::operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
void CurlListDeleter::operator()(curl_slist* list) const { curl_slist_free_all(list); }

namespace {

bool InitialiseCurl() {
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return initialised;
}

}  // namespace

CurlMultiPtr NewCurlMulti() {
  if (!InitialiseCurl()) return nullptr;
  return CurlMultiPtr(curl_multi_init());
}

CurlEasyPtr NewCurlRequest(const char* url) {
  if (!InitialiseCurl()) return nullptr;

  CurlEasyPtr curl(curl_easy_init());
  if (!curl) return nullptr;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  // Only web addresses: no file://, ftp://, dict:// ... neither given nor reached by a redirect.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Worker threads: never let a resolver time-out raise SIGALRM.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Proxies: libcurl reads http_proxy, https_proxy and no_proxy from the environment.
  return curl;
}

void AnswerChallengesOnly(CURL* handle) {
  // With more than one method allowed, libcurl first asks without credentials and answers
  // the challenge that comes back.
  curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
}

void AppendCurlHeader(CurlListPtr& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown) {
    (void)list.release();
    list.reset(grown);
  }
}

}  // namespace sonavik
