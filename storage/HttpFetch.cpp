/*
 * Runs blocking HTTP GET requests through libcurl and turns the raw answer into UTF-8 text. The
 * public functions fill a FetchOptions and hand it to Fetch, which gathers the body through
 * AppendBody and returns a FetchResult; DecodeBody then makes the text, and FillReport copies the
 * diagnostics for callers that want them. Status and transfer errors do not stop the decoding, so
 * a partial body is still returned. The state shared between calls is three atomics holding time
 * limits, read afresh by each request.
 */
#include "storage/HttpFetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/net/CurlEasy.h"

namespace sonavik {

namespace {

std::atomic<long> connectTimeoutMs{15000};
std::atomic<long> stallTimeoutSeconds{30};
std::atomic<long> testTimeLimitMs{0};  // 0: kTextFetchTimeLimit

constexpr std::size_t kPreviewBytes = 400;

// Borrowed inputs of one request: the view and the pointers must stay valid until Fetch returns.
// Null pointers mean that no credentials were offered.
struct FetchOptions {
  std::string_view headerLines;  // "Name: value" lines ended by "\r\n"
  bool acceptAll = false;        // send "Accept: */*" first
  const std::string* userName = nullptr;
  const std::string* password = nullptr;
  std::size_t limit = kTextBodyLimit;
};

struct FetchResult {
  std::string body;  // raw bytes, at most the limit
  long status = 0;
  CURLcode code = CURLE_OK;
  bool cutAtLimit = false;
};

// Handed to libcurl as AppendBody's user pointer. It can live on Fetch's stack because the
// transfer ends inside Fetch.
struct BodySink {
  std::string* body;
  std::size_t limit;
  bool cutAtLimit = false;
};

// A return value other than the bytes offered makes libcurl end the transfer with a write error.
// With a limit of 10, 8 bytes held and 5 arriving, room is 2: two bytes are kept and the transfer
// stops. The body never grows past the limit, so the subtraction cannot wrap, and a body of
// exactly the limit is not marked as cut.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  const size_t room = sink->limit - sink->body->size();
  if (bytes > room) {
    sink->body->append(data, room);
    sink->cutAtLimit = true;
    return 0;  // stops the transfer
  }
  sink->body->append(data, bytes);
  return bytes;
}

FetchResult Fetch(const std::string& url, const FetchOptions& options) {
  FetchResult result;
  CurlEasyPtr curl = NewCurlRequest(url.c_str());
  if (!curl) {
    result.code = CURLE_FAILED_INIT;
    return result;
  }
  CURL* h = curl.get();

  CurlListPtr headers;
  if (options.acceptAll) AppendCurlHeader(headers, "Accept: */*");
  std::string_view rest = options.headerLines;
  // Takes lines ended by "\r\n" or a bare "\n", and a last line without an ending; empty lines are
  // dropped.
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) AppendCurlHeader(headers, line.c_str());
  }
  // libcurl keeps only a pointer to the list, so headers must live until the transfer is over.
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  AnswerChallengesOnly(h);
  // One of the two may be empty; if both are, the request goes out as if none had been given.
  if (options.userName && options.password &&
      (!options.userName->empty() || !options.password->empty())) {
    curl_easy_setopt(h, CURLOPT_USERNAME, options.userName->c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, options.password->c_str());
  }

  // Compressed answers are welcome; the limit applies to the decoded body.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs.load());
  // Less than 1 byte per second over the stall time ends the transfer. That catches a silent
  // server; the total limit below catches one that trickles.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallTimeoutSeconds.load());
  const long testLimit = testTimeLimitMs.load();
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   testLimit > 0 ? testLimit
                                 : static_cast<long>(std::chrono::milliseconds(kTextFetchTimeLimit).count()));

  BodySink sink{&result.body, options.limit};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  result.code = curl_easy_perform(h);
  result.cutAtLimit = sink.cutAtLimit;
  // Asked for even after a failed transfer, since the status may have arrived before the failure.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

// Decodes up to the first zero byte; invalid sequences become U+FFFD, one per bad byte.
std::string DecodeBody(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string out;
  out.reserve(bytes.size());
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      // Copy the run of plain ASCII at once.
      size_t j = i + 1;
      while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes.data() + i, j - i);
      i = j;
      continue;
    }
    // The lead byte tells how many bytes follow; 0 marks a stray continuation byte or an
    // impossible lead. For C3 A9, extra is 1, the mask 0x1F leaves 3, and 3 << 6 | 0x29 gives
    // U+00E9.
    const int extra = (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 0;
    bool valid = extra > 0 && i + extra < bytes.size();
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; valid && k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values past U+10FFFF and surrogates. C0 80 decodes to 0, below the
    // minimum of 0x80 for two bytes, so it is invalid.
    if (valid && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      valid = false;
    }
    if (valid) {
      out.append(bytes.data() + i, extra + 1);
      i += extra + 1;
    } else {
      out += kReplacement;
      // Steps over one byte only, so that a valid character right after a broken lead byte is
      // still found.
      ++i;
    }
  }
  return out;
}

// The first `kPreviewBytes` bytes, shortened to the last whole character.
std::string Preview(const std::string& body) {
  size_t end = std::min(body.size(), kPreviewBytes);
  if (end < body.size()) {
    size_t lead = end;
    // Looks at the first byte left out: if it continues a character, the cut moves back to that
    // character's lead byte. A two-byte character at 399 and 400 gives an end of 399. The walk is
    // at most 4 bytes, the longest UTF-8 sequence.
    while (lead > 0 && lead > end - 4 && (static_cast<unsigned char>(body[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    end = lead;
  }
  return DecodeBody(std::string_view(body).substr(0, end));
}

std::string LimitText(std::size_t limit) {
  return "Response larger than " + std::to_string(limit >> 20) + " MiB: cut off at the limit";
}

void FillReport(FetchReport* report, const FetchResult& result, std::size_t limit) {
  if (!report) return;
  report->status = static_cast<std::uint32_t>(result.status);
  report->bytesReceived = result.body.size();
  report->preview = Preview(result.body);
  // Tested before the transfer code, because stopping at the limit also makes libcurl report a
  // write error, which would hide the real reason.
  if (result.cutAtLimit) {
    report->errorCode = CURLE_FILESIZE_EXCEEDED;
    report->errorText = LimitText(limit);
  } else if (result.code != CURLE_OK) {
    report->errorCode = result.code;
    report->errorText = NetworkErrorText(result.code);
  }
}

std::string GetWithReport(const std::string& url, const std::string* userName,
                          const std::string* password, FetchReport* report) {
  // rfind with position 0 compares the prefix only. On refusal just errorText is set; the other
  // report fields keep what the caller put there.
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    if (report) report->errorText = kUnsupportedSchemeText;
    return {};
  }
  FetchOptions options;
  options.userName = userName;
  options.password = password;
  options.limit = kFeedBodyLimit;
  const FetchResult result = Fetch(url, options);
  FillReport(report, result, options.limit);
  return DecodeBody(result.body);
}

}  // namespace

std::string HttpGetText(const std::string& url, const std::string& extraHeaders) {
  FetchOptions options;
  options.acceptAll = true;
  options.headerLines = extraHeaders;
  return DecodeBody(Fetch(url, options).body);
}

std::string HttpGetWithReport(const std::string& url, FetchReport* report) {
  return GetWithReport(url, nullptr, nullptr, report);
}

std::string HttpGetWithCredentials(const std::string& url, const std::string& userName,
                                   const std::string& password, FetchReport* report) {
  return GetWithReport(url, &userName, &password, report);
}

std::string HttpGetSecureText(const std::string& url) {
  return DecodeBody(Fetch(url, FetchOptions{}).body);
}

std::string NetworkErrorText(std::int32_t code) {
  // The range check comes before the cast, so only numbers within libcurl's own range are turned
  // into a CURLcode.
  if (code <= 0 || code >= CURL_LAST) return {};
  std::string text = curl_easy_strerror(static_cast<CURLcode>(code));
  if (text == "Unknown error") return {};
  while (!text.empty() && std::strchr("\r\n .", text.back())) text.pop_back();
  return text;
}

void SetHttpTimeouts(long connectMs, long stallSeconds) {
  // Each value is judged by itself: (0, 10) changes only the stall time. Zero must not get
  // through, as libcurl takes it as its own default for connecting and as no stall check at all.
  if (connectMs >= 1) connectTimeoutMs = connectMs;
  if (stallSeconds >= 1) stallTimeoutSeconds = stallSeconds;
}

void SetTextFetchTimeLimitForTesting(std::chrono::milliseconds limit) {
  testTimeLimitMs = limit.count() > 0 ? static_cast<long>(limit.count()) : 0;
}

}  // namespace sonavik
