/*
 * Streams audio over HTTP through a ring buffer shared by a download thread and a consumer. Open
 * starts the thread, whose Run loop performs one Transfer per requested offset; libcurl's
 * callbacks check the headers, take ICY metadata out of the body and append the audio to the ring,
 * which Read empties. Positions are absolute stream offsets, so a Seek either moves inside the
 * ring or asks Run for a new transfer through restartPending_. mutex_ guards the shared state and
 * changed_ announces its changes. Events found before the first Read or Seek are held until then.
 */
#include "platform/net/HttpStreamReader.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>

namespace sonavik {

// Lock order: notifyMutex_, then mutex_. mutex_ is never held while calling into libcurl
// or the event handler.

namespace {

constexpr std::size_t kMinRing = 64 * 1024;
constexpr std::size_t kMaxRing = 64u << 20;
constexpr std::size_t kMaxHeaderLines = 200;
// Longest sleep in one poll, so flags changed without a wake-up, such as a ring enlarged by
// SetBitrate, are noticed within a quarter of a second.
constexpr int kPollMs = 250;
constexpr int kMaxResumes = 2;  // reconnections of a file cut short, without data between

using Clock = std::chrono::steady_clock;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The value of header `name` in "Name: value" lines, spaces trimmed; empty when absent.
std::string_view HeaderValue(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    // The colon must follow the name directly, so a longer header that merely starts with the name
    // does not match. The size test comes first and keeps the index in range.
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      std::string_view value = std::string_view(line).substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      return value;
    }
  }
  return {};
}

// The leading decimal number of `text`, or -1.
std::int64_t LeadingNumber(std::string_view text) {
  std::int64_t value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  return ec == std::errc() && value >= 0 ? value : -1;
}

// "text/html", "application/xhtml+xml" or a body that opens like a web page.
bool LooksLikeWebPage(std::string_view contentType, std::string_view body) {
  // Compared as a prefix, since parameters such as "; charset=utf-8" may follow the type.
  if (StartsWithNoCase(contentType, "text/html") ||
      StartsWithNoCase(contentType, "application/xhtml")) {
    return true;
  }
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  while (!body.empty() && std::strchr(" \t\r\n", body.front())) body.remove_prefix(1);
  return StartsWithNoCase(body, "<!doctype html") || StartsWithNoCase(body, "<html");
}

// Values out of range fall back to the defaults, so that no setting can make every wait
// end at once or never.
HttpStreamConfig Sanitised(HttpStreamConfig config) {
  const HttpStreamConfig defaults;
  if (config.timeoutMs < 100) config.timeoutMs = defaults.timeoutMs;
  if (config.bufferMs < 100) config.bufferMs = defaults.bufferMs;
  if (config.assumedKbps <= 0) config.assumedKbps = defaults.assumedKbps;
  config.prebufferPercent = std::clamp(config.prebufferPercent, 0, 100);
  if (config.userAgent.empty()) config.userAgent = defaults.userAgent;
  return config;
}

bool HasUserInformation(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string_view authority =
      url.substr(scheme + 3, url.find_first_of("/?#", scheme + 3) - scheme - 3);
  return authority.find('@') != std::string_view::npos;
}

// Folds libcurl's result into the few codes reported to the consumer. A result that is not listed
// counts as a connection error, and only CURLE_OK gives 0, which FinishTransfer reads as a normal
// end.
int EngineErrorOf(int curlCode) {
  switch (curlCode) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kStreamErrorNoInternet;
    case CURLE_OPERATION_TIMEDOUT:
      return kStreamErrorTimeout;
    case CURLE_OUT_OF_MEMORY:
      return kStreamErrorMemory;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return kStreamErrorTls;
    default:
      return kStreamErrorConnect;
  }
}

}  // namespace

// urlHasCredentials_ is worked out from the member url_, not from the moved-from parameter, so
// url_ has to be declared before it in the class.
HttpStreamReader::HttpStreamReader(std::string url, HttpStreamConfig config)
    : url_(std::move(url)),
      urlHasCredentials_(HasUserInformation(url_)),
      config_(Sanitised(std::move(config))) {}

HttpStreamReader::~HttpStreamReader() {
  Cancel();
  // The thread uses this object and multi_ until it returns, so it must be joined before any
  // member is destroyed. Cancel comes first, or the join could wait for as long as a live stream
  // plays.
  if (thread_.joinable()) thread_.join();
}

// ---------------------------------------------------------------------------------------
// Consumer side (the decoder thread) and getters (any thread)

bool HttpStreamReader::Open() {
  std::unique_lock lock(mutex_);
  // A reader opens once: started_ is not cleared after a failure, and a Cancel that came earlier
  // also prevents the start.
  if (started_ || cancelled_) return false;
  started_ = true;
  multi_ = NewCurlMulti();
  if (!multi_) {
    failed_ = true;
    errorCode_ = kStreamErrorMemory;
    return false;
  }
  // Kilobits per second are bits per millisecond, so milliseconds times kbps over 8 gives bytes:
  // 5000 ms at 128 kbps is 80000 bytes.
  SizeRingLocked(static_cast<std::size_t>(config_.bufferMs) * config_.assumedKbps / 8);
  // The first download is requested just as a seek is, through restartPending_ and restartOffset_.
  // The new thread blocks on mutex_ until the wait below releases it, so it sees both.
  restartPending_ = true;
  restartOffset_ = 0;
  thread_ = std::thread(&HttpStreamReader::Run, this);
  // The download thread always ends a transfer within its time-outs; the extra margin only
  // guards against a clock that does not advance.
  changed_.wait_for(lock, std::chrono::milliseconds(2 * config_.timeoutMs + 5000), [this] {
    // responseReady_ is set by the first accepted body chunk, not by the headers, so a web page
    // recognised by its content still fails the open. transferDone_ covers a response that ends
    // without a body.
    return cancelled_ || failed_ || (!restartPending_ && (responseReady_ || transferDone_));
  });
  if (cancelled_) return false;
  if (!failed_ && !responseReady_ && !transferDone_) {
    failed_ = true;
    errorCode_ = kStreamErrorTimeout;
  }
  return !failed_;
}

// Delivers the events of the download thread, or holds them back until the consumer starts.
void HttpStreamReader::Emit(const std::vector<SourceEvent>& events) {
  if (events.empty()) return;
  // Held across the whole delivery, so events reach the handler one at a time and in order, and
  // none overtakes those StartConsumer is still handing out.
  std::lock_guard order(notifyMutex_);
  {
    std::lock_guard lock(mutex_);
    if (!consumerStarted_) {
      for (SourceEvent event : events) {
        // Held title changes collapse into one, because MetaText returns just the latest text.
        // Other events are kept each time they occur.
        if (event != SourceEvent::MetadataChanged ||
            std::find(heldEvents_.begin(), heldEvents_.end(), event) == heldEvents_.end()) {
          heldEvents_.push_back(event);
        }
      }
      return;
    }
  }
  for (SourceEvent event : events) Notify(event);
}

// The first Read or Seek: from now on events go straight to the handler.
void HttpStreamReader::StartConsumer() {
  if (consumerStarted_) return;
  // notifyMutex_ is taken before the flag changes: an Emit on the download thread has either added
  // its events to heldEvents_ already, or waits until the held ones are delivered.
  std::lock_guard order(notifyMutex_);
  std::vector<SourceEvent> held;
  {
    std::lock_guard lock(mutex_);
    if (consumerStarted_) return;
    consumerStarted_ = true;
    held.swap(heldEvents_);
  }
  for (SourceEvent event : held) Notify(event);
}

// Returns the number of bytes copied, 0 at the end of the data and -1 on cancellation, failure or
// time-out. It may return fewer bytes than asked, and blocks only while nothing can be delivered
// or the prebuffer is still filling.
std::int64_t HttpStreamReader::Read(void* buffer, std::size_t size) {
  StartConsumer();
  if (size == 0) return 0;
  std::unique_lock lock(mutex_);
  // One deadline for the whole call. Small arrivals that wake the wait without filling the
  // prebuffer do not extend it.
  const auto giveUp = Clock::now() + std::chrono::milliseconds(2 * config_.timeoutMs + 5000);
  for (;;) {
    if (cancelled_ || failed_ || !started_) return -1;
    if (size_ >= 0 && readPos_ >= size_) return 0;
    const std::int64_t available = writePos_ - readPos_;
    // A finished transfer is not the end while a restart is pending, since more data will follow.
    const bool ending = transferDone_ && !restartPending_;
    if (needPrebuffer_) {
      std::int64_t wanted = static_cast<std::int64_t>(PrebufferLocked());
      // Near the end of a sized file fewer bytes may remain than the prebuffer mark: with a mark
      // of 20000 and 5000 bytes left, 5000 are enough to go on.
      if (size_ >= 0) wanted = std::min(wanted, size_ - readPos_);
      // A paused download means the ring is as full as it gets.
      if (available >= wanted || ending || downloadPaused_) needPrebuffer_ = false;
    }
    if (!needPrebuffer_ && available > 0) {
      const std::size_t count = std::min<std::size_t>(size, available);
      const std::size_t capacity = ring_.size();
      const std::size_t start = static_cast<std::size_t>(readPos_ % capacity);
      // The data may wrap round the end of the ring. With a capacity of 65536, a start of 65000
      // and 1000 bytes wanted, 536 come from the end and 464 from the beginning.
      const std::size_t first = std::min(count, capacity - start);
      auto* out = static_cast<std::uint8_t*>(buffer);
      std::memcpy(out, ring_.data() + start, first);
      std::memcpy(out + first, ring_.data(), count - first);
      // The bytes read stay in the ring as history for backward seeks until new data overwrites
      // them.
      readPos_ += static_cast<std::int64_t>(count);
      stalled_ = false;
      // The download is woken only once the whole chunk it holds back fits; waking it sooner would
      // just pause it again.
      const bool wake = downloadPaused_ && FreeLocked() >= pendingChunk_;
      lock.unlock();
      if (wake) WakeDownload();
      return static_cast<std::int64_t>(count);
    }
    if (ending && available == 0) {
      stalled_ = false;
      // A sized file that broke off before its end (the tries to carry on failed) is an
      // error, not the end of the data.
      return errorCode_ != 0 && size_ >= 0 && readPos_ < size_ ? -1 : 0;
    }
    // Out of data while the download goes on: refill before resuming.
    needPrebuffer_ = true;
    stalled_ = true;
    // A time-out does not set failed_, so a later Read can still deliver data that arrives. An
    // error code recorded earlier is kept as the more precise cause.
    if (changed_.wait_until(lock, giveUp) == std::cv_status::timeout) {
      stalled_ = false;
      if (errorCode_ == 0) errorCode_ = kStreamErrorTimeout;
      return -1;
    }
  }
}

// An offset between the oldest byte kept and the write position only moves readPos_. Any other
// offset needs a known size and a server that accepts ranges; it empties the ring and waits for a
// new transfer to start there.
bool HttpStreamReader::Seek(std::int64_t offset) {
  StartConsumer();
  std::unique_lock lock(mutex_);
  if (cancelled_ || failed_ || !started_ || offset < 0) return false;
  // An offset equal to the size is allowed. Run then marks the transfer done without a request,
  // and Read returns 0.
  if (size_ >= 0 && offset > size_) return false;
  if (!restartPending_ && offset >= historyStart_ && offset <= writePos_) {
    readPos_ = offset;
    return true;
  }
  if (size_ < 0 || !acceptRanges_) return false;

  restartPending_ = true;
  restartOffset_ = offset;
  // Must run before transferStart_ and writePos_ change, because it adds the range of the current
  // transfer from those two fields.
  arrived_ = ArrivedRangesLocked();
  transferStart_ = offset;
  historyStart_ = readPos_ = writePos_ = offset;
  // With this cleared, FinishTransfer treats an error before the first new byte as a failed seek,
  // not as a file cut short that it should resume.
  responseReady_ = false;
  transferDone_ = false;
  needPrebuffer_ = true;
  downloadPaused_ = false;
  changed_.notify_all();
  lock.unlock();
  // The download thread may be asleep in curl_multi_poll, which changed_ cannot wake. The call
  // into libcurl is made with mutex_ released.
  WakeDownload();
  lock.lock();
  changed_.wait_for(lock, std::chrono::milliseconds(2 * config_.timeoutMs + 5000), [this] {
    return cancelled_ || failed_ || (!restartPending_ && (responseReady_ || transferDone_));
  });
  return !cancelled_ && !failed_ && !restartPending_ && (responseReady_ || transferDone_);
}

std::int64_t HttpStreamReader::Size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

bool HttpStreamReader::Seekable() const {
  std::lock_guard lock(mutex_);
  return size_ >= 0 && acceptRanges_;
}

void HttpStreamReader::Cancel() {
  {
    std::lock_guard lock(mutex_);
    // Stays set for good. The waits on changed_ end at once, and the callbacks refuse further
    // data, which makes libcurl abort the transfer.
    cancelled_ = true;
    stalled_ = false;
    changed_.notify_all();
  }
  WakeDownload();
}

std::vector<std::string> HttpStreamReader::Headers() const {
  std::lock_guard lock(mutex_);
  return headers_;
}

std::string HttpStreamReader::MetaText() const {
  std::lock_guard lock(mutex_);
  return metaText_;
}

bool HttpStreamReader::Stalled() const {
  std::lock_guard lock(mutex_);
  return stalled_;
}

std::int64_t HttpStreamReader::DownloadedBytes() const {
  std::lock_guard lock(mutex_);
  return ArrivedBytesLocked();
}

// The ranges of earlier transfers merged with the current one.
std::vector<std::pair<std::int64_t, std::int64_t>> HttpStreamReader::ArrivedRangesLocked() const {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges = arrived_;
  // The current transfer covers transferStart_ up to writePos_. A resumed download continues at
  // writePos_ and leaves transferStart_ alone, so it extends the same range.
  if (writePos_ > transferStart_) ranges.emplace_back(transferStart_, writePos_);
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> merged;
  for (const auto& range : ranges) {
    // Ranges that overlap or just touch are joined, so bytes fetched twice count once: 0 to 1000
    // and 500 to 1500 become 0 to 1500.
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

std::int64_t HttpStreamReader::ArrivedBytesLocked() const {
  std::int64_t total = 0;
  for (const auto& [from, to] : ArrivedRangesLocked()) total += to - from;
  return total;
}

int HttpStreamReader::ErrorCode() const {
  std::lock_guard lock(mutex_);
  return errorCode_;
}

std::string HttpStreamReader::StatusLine() const {
  std::lock_guard lock(mutex_);
  return statusLine_;
}

std::int64_t HttpStreamReader::MetaInterval() const {
  std::lock_guard lock(mutex_);
  return metaInterval_;
}

std::size_t HttpStreamReader::BufferBytes() const {
  std::lock_guard lock(mutex_);
  return ring_.size();
}

// Copies up to size bytes from the read position without consuming them. It does not start the
// consumer, so events stay held. The result is shorter when the download ends, pauses or takes
// longer than the time-out, and empty after a failure or cancellation.
std::string HttpStreamReader::Peek(std::size_t size) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(config_.timeoutMs), [&] {
    return cancelled_ || failed_ || restartPending_ || transferDone_ || downloadPaused_ ||
           writePos_ - readPos_ >= static_cast<std::int64_t>(size);
  });
  if (cancelled_ || failed_ || restartPending_ || readPos_ < historyStart_ || ring_.empty()) return {};
  const std::size_t count = std::min<std::size_t>(size, static_cast<std::size_t>(writePos_ - readPos_));
  std::string head(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    head[i] = static_cast<char>(ring_[static_cast<std::size_t>((readPos_ + static_cast<std::int64_t>(i)) % static_cast<std::int64_t>(ring_.size()))]);
  }
  return head;
}

void HttpStreamReader::SetBitrate(int kbps) {
  if (kbps <= 0) return;
  std::lock_guard lock(mutex_);
  // From now on the bitrate announced in the response headers no longer resizes the ring.
  bitrateKnown_ = true;
  SizeRingLocked(static_cast<std::size_t>(config_.bufferMs) * kbps / 8);
  // A new ring size moves the prebuffer mark, so a waiting Read has to check it again.
  changed_.notify_all();
}

void HttpStreamReader::WakeDownload() {
  // multi_ is set before the thread starts and freed only after it is joined.
  if (multi_) curl_multi_wakeup(multi_.get());
}

// Keeps every unread byte and as much history as fits.
void HttpStreamReader::SizeRingLocked(std::size_t bytes) {
  const std::size_t unread = static_cast<std::size_t>(writePos_ - readPos_);
  bytes = std::clamp(bytes, kMinRing, kMaxRing);
  // Applied after the clamp, so that a shrink never drops data the consumer has not read.
  bytes = std::max(bytes, unread);
  if (bytes == ring_.size()) return;
  std::vector<std::uint8_t> grown(bytes);
  const std::int64_t keepFrom =
      std::max(historyStart_, writePos_ - static_cast<std::int64_t>(bytes));
  // The byte at position p lives at p modulo the ring size, so a resize moves bytes and each run
  // stops where either ring wraps. Going from 65536 to 80000, position 70000 moves from index 4464
  // to 70000, and a run there is at most 10000 bytes.
  for (std::int64_t pos = keepFrom; pos < writePos_;) {
    const std::size_t from = static_cast<std::size_t>(pos % ring_.size());
    const std::size_t to = static_cast<std::size_t>(pos % bytes);
    const std::size_t run =
        std::min({static_cast<std::size_t>(writePos_ - pos), ring_.size() - from, bytes - to});
    std::memcpy(grown.data() + to, ring_.data() + from, run);
    pos += static_cast<std::int64_t>(run);
  }
  ring_ = std::move(grown);
  historyStart_ = keepFrom;
}

std::size_t HttpStreamReader::FreeLocked() const {
  // History counts as free space, since new data may overwrite it; only unread bytes are
  // protected.
  return ring_.size() - static_cast<std::size_t>(writePos_ - readPos_);
}

std::size_t HttpStreamReader::PrebufferLocked() const {
  // At least one byte, so that a setting of 0 percent still waits for some data.
  return std::max<std::size_t>(1, ring_.size() * config_.prebufferPercent / 100);
}

// ---------------------------------------------------------------------------------------
// Download thread

void HttpStreamReader::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return cancelled_ || restartPending_; });
    if (cancelled_) return;
    if (resuming_ && resumeAttempts_ > 1) {
      // Later attempts wait a little, in case the network is coming back.
      changed_.wait_for(lock, std::chrono::seconds(1), [this] { return cancelled_; });
      if (cancelled_) return;
    }
    resuming_ = false;
    // Cleared under the lock before the transfer starts. A seek made during the transfer sets it
    // again, which abandons that transfer and brings the loop back here with the new offset.
    restartPending_ = false;
    const std::int64_t offset = restartOffset_;
    if (size_ >= 0 && offset >= size_) {
      // A seek to the very end: nothing to ask the server for.
      transferDone_ = true;
      changed_.notify_all();
      continue;
    }
    lock.unlock();
    const TransferOutcome outcome = Transfer(offset);
    FinishTransfer(outcome);
    lock.lock();
    // Only a seek can ask for more, and only on a stream that opened and can seek.
    if (!cancelled_ && !restartPending_ && (failed_ || size_ < 0 || !acceptRanges_)) return;
  }
}

// Decides what the end of a transfer means: abandoned for a newer request, to be resumed, ended,
// or failed. Only the last two set transferDone_.
void HttpStreamReader::FinishTransfer(const TransferOutcome& outcome) {
  std::vector<SourceEvent> events;
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    if (outcome.abandoned || cancelled_ || restartPending_) return;
    // The reader's own reason wins: when a callback refuses data, libcurl reports only a general
    // error.
    error = outcome.ownError ? outcome.ownError : EngineErrorOf(outcome.curlCode);
    // For example, a file of 5000000 bytes that breaks off at 3000000 restarts there. Data must
    // have arrived already and the server must accept ranges; a live stream has no size and is not
    // resumed.
    if (responseReady_ && error != 0 && error != kStreamErrorNotAudio && size_ >= 0 &&
        acceptRanges_ && writePos_ < size_ && resumeAttempts_ < kMaxResumes) {
      // A file cut short (the server dropped a connection left idle while playback was
      // paused, a network change): carry on from the last byte with a Range request.
      ++resumeAttempts_;
      restartPending_ = true;
      restartOffset_ = writePos_;
      resuming_ = true;
      changed_.notify_all();
      return;
    }
    if (responseReady_ || error == 0) {
      // Counts merged ranges, so a file fetched in pieces around several seeks is complete only
      // once no gap is left, and this is reported a single time.
      if (error == 0 && size_ >= 0 && !downloadCompleteSent_ && ArrivedBytesLocked() >= size_) {
        downloadCompleteSent_ = true;
        events.push_back(SourceEvent::DownloadComplete);
      }
      events.push_back(SourceEvent::Ended);
    }
  }
  // The events go out before Read can report the end, so a consumer that sees the end of
  // the data has already been told why.
  Emit(events);
  std::lock_guard lock(mutex_);
  // mutex_ was free during Emit, so a seek may have come in. Setting transferDone_ now would make
  // that seek look finished.
  if (cancelled_ || restartPending_) return;
  transferDone_ = true;
  if (!responseReady_ && error != 0) {
    failed_ = true;  // nothing usable came: the open (or the seek) failed
    errorCode_ = error;
  } else if (error != 0) {
    // Data did arrive, so failed_ stays clear and Read can still hand out what the ring holds
    // before it reports the end.
    errorCode_ = error;
  }
  changed_.notify_all();
}

HttpStreamReader::TransferOutcome HttpStreamReader::Transfer(std::int64_t offset) {
  TransferOutcome outcome;
  // Everything the callbacks keep about one response starts afresh here, or a resumed transfer
  // would inherit the status, skip count or metadata state of the last one.
  transferOffset_ = offset;
  responseHeaders_.clear();
  responseStatusLine_.clear();
  responseStatus_ = 0;
  challenges_ = 0;
  transferError_ = 0;
  firstBody_ = true;
  skipBytes_ = 0;
  icyState_ = IcyState::Audio;
  icyLeft_ = 0;
  icyText_.clear();

  CurlEasyPtr curl = NewCurlRequest(url_.c_str());
  if (!curl) {
    outcome.curlCode = CURLE_FAILED_INIT;
    return outcome;
  }
  CURL* h = curl.get();
  CurlListPtr requestHeaders;
  AppendCurlHeader(requestHeaders, "Icy-MetaData: 1");
  // libcurl keeps the pointer and does not copy the list, so the list must live until the transfer
  // is over; the same holds for the aliases below.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, requestHeaders.get());
  // Shoutcast servers answer "ICY 200 OK" where others say "HTTP/1.0 200 OK".
  CurlListPtr icyStatus;
  AppendCurlHeader(icyStatus, "ICY 200");
  curl_easy_setopt(h, CURLOPT_HTTP200ALIASES, icyStatus.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, config_.userAgent.c_str());
  // Only connecting has a limit inside libcurl, because a limit on the whole transfer would cut
  // off a live stream. Silence after that is measured with lastData_ in the loop.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.timeoutMs));
  AnswerChallengesOnly(h);
  const std::string range = std::to_string(offset) + "-";
  if (offset > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpStreamReader::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpStreamReader::OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);

  CURLM* multi = multi_.get();
  if (curl_multi_add_handle(multi, h) != CURLM_OK) {
    outcome.curlCode = CURLE_FAILED_INIT;
    return outcome;
  }
  const auto timeout = std::chrono::milliseconds(config_.timeoutMs);
  lastData_ = Clock::now();
  for (;;) {
    int running = 0;
    // Runs OnHeader and OnBody on this thread. They lock mutex_, so it must not be held here.
    curl_multi_perform(multi, &running);
    int queued = 0;
    bool done = false;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
        outcome.curlCode = message->data.result;
        done = true;
      }
    }
    if (done) break;

    bool resume = false;
    bool paused = false;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_ || restartPending_) {
        outcome.abandoned = true;
        break;
      }
      if (downloadPaused_ && FreeLocked() >= pendingChunk_) {
        downloadPaused_ = false;
        resume = true;
      }
      paused = downloadPaused_;
    }
    if (resume) {
      // Time spent paused is not silence from the server, so the time-out starts again.
      lastData_ = Clock::now();
      curl_easy_pause(h, CURLPAUSE_CONT);  // may deliver the held chunk right away
      continue;
    }
    const auto now = Clock::now();
    if (paused) {
      lastData_ = now;
    } else if (now - lastData_ >= timeout) {
      outcome.ownError = kStreamErrorTimeout;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(timeout - (now - lastData_));
    // Adding 1 makes up for the rounding down, so the poll does not spin in the last millisecond:
    // 120 ms left waits 121, while 8000 ms left waits 250.
    const int waitMs = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, kPollMs));
    curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
  }
  if (transferError_ != 0) outcome.ownError = transferError_;
  // Has to happen before the easy handle is cleaned up on return, as multi_ lives on and serves
  // the next transfer.
  curl_multi_remove_handle(multi, h);
  return outcome;
}

// Receives one header line per call. Any result other than the byte count makes libcurl abort the
// transfer, which is how a refused response ends.
size_t HttpStreamReader::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* reader = static_cast<HttpStreamReader*>(self);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (StartsWithNoCase(line, "HTTP/") || StartsWithNoCase(line, "ICY ")) {
    // A new response (after a redirect, a 100 Continue, ...): its headers replace the last.
    reader->responseHeaders_.clear();
    reader->responseStatusLine_ = line;
    const size_t space = line.find(' ');
    // Takes the number after the first space: "HTTP/1.1 206 Partial Content" gives 206 and "ICY
    // 200 OK" gives 200.
    reader->responseStatus_ = space == std::string_view::npos
                                  ? 0
                                  : static_cast<long>(LeadingNumber(line.substr(space + 1)));
    return bytes;
  }
  if (!line.empty()) {
    // Lines beyond the limit are dropped but still reported as taken, so a long header does not
    // abort the transfer.
    if (reader->responseHeaders_.size() < kMaxHeaderLines)
      reader->responseHeaders_.emplace_back(line);
    return bytes;
  }
  // End of one response's headers.
  const long status = reader->responseStatus_;
  if (status >= 100 && status < 200) return bytes;
  // A 3xx response without a Location leads nowhere, so it goes on to AcceptResponse and is
  // refused there.
  if (status >= 300 && status < 400 && !HeaderValue(reader->responseHeaders_, "Location").empty()) {
    return bytes;  // libcurl follows the redirect
  }
  if ((status == 401 || status == 407) && reader->urlHasCredentials_ &&
      reader->challenges_++ == 0) {
    return bytes;  // libcurl answers the challenge once with the URL's credentials
  }
  return reader->AcceptResponse(status) ? bytes : 0;
}

// The final response of a transfer has arrived: take its length, ranges and ICY interval,
// or refuse it (returning false aborts the transfer).
bool HttpStreamReader::AcceptResponse(long status) {
  const std::vector<std::string>& lines = responseHeaders_;
  const std::int64_t offset = transferOffset_;
  if (status < 200 || status >= 300) {
    transferError_ = kStreamErrorConnect;
    return false;
  }
  if (LooksLikeWebPage(HeaderValue(lines, "Content-Type"), {})) {
    transferError_ = kStreamErrorNotAudio;
    return false;
  }
  const std::int64_t length = LeadingNumber(HeaderValue(lines, "Content-Length"));
  std::int64_t total = -1;
  if (status == 206) {
    // "bytes start-end/total"
    std::string_view range = HeaderValue(lines, "Content-Range");
    if (StartsWithNoCase(range, "bytes ")) range.remove_prefix(6);
    const std::int64_t start = LeadingNumber(range);
    const size_t slash = range.find('/');
    if (slash != std::string_view::npos) total = LeadingNumber(range.substr(slash + 1));
    // A part that starts elsewhere would put wrong bytes at this position. For offset 3000000,
    // "bytes 3000000-4999999/5000000" passes and gives a total of 5000000; a missing Content-Range
    // parses as -1 and is refused.
    if (start != offset) {
      transferError_ = kStreamErrorConnect;
      return false;
    }
  } else {
    skipBytes_ = offset;  // the whole file came again: drop what lies before the offset
    if (length >= 0) total = length;
  }
  const std::int64_t interval = LeadingNumber(HeaderValue(lines, "icy-metaint"));
  const std::int64_t bitrate = LeadingNumber(HeaderValue(lines, "icy-br"));

  std::lock_guard lock(mutex_);
  // Only a transfer from the start describes the stream. The response to a seek or a resume leaves
  // the headers, metadata interval and range support as they were.
  if (offset == 0) {
    headers_ = lines;
    statusLine_ = responseStatusLine_;
    // A missing header parses as -1; it becomes 0 here, which TakeBody takes to mean no metadata.
    metaInterval_ = std::max<std::int64_t>(0, interval);
    // A stream with metadata is live even when it announces a length.
    size_ = metaInterval_ > 0 ? -1 : total;
    acceptRanges_ = StartsWithNoCase(HeaderValue(lines, "Accept-Ranges"), "bytes");
    if (bitrate > 0 && !bitrateKnown_) {
      SizeRingLocked(static_cast<std::size_t>(config_.bufferMs) * bitrate / 8);
    }
  } else if (size_ < 0 && total >= 0) {
    size_ = total;
  }
  if (metaInterval_ > 0) {
    icyState_ = IcyState::Audio;
    icyLeft_ = metaInterval_;
  }
  return true;
}

size_t HttpStreamReader::OnBody(char* data, size_t size, size_t count, void* self) {
  return static_cast<HttpStreamReader*>(self)->TakeBody(data, size * count);
}

size_t HttpStreamReader::TakeBody(const char* data, size_t bytes) {
  bool metaChanged = false;
  {
    std::lock_guard lock(mutex_);
    // Taking 0 bytes of a chunk makes libcurl end the transfer at once.
    if (cancelled_ || restartPending_) return 0;
    // firstBody_ stays set until a chunk is accepted, so a first chunk that was paused is checked
    // again when it is delivered again.
    if (firstBody_ && transferOffset_ == 0 && LooksLikeWebPage({}, std::string_view(data, bytes))) {
      transferError_ = kStreamErrorNotAudio;
      return 0;
    }
    if (bytes > FreeLocked()) {
      // A chunk larger than the whole ring would never fit however much was read, so the ring
      // grows instead of pausing for good.
      if (bytes > ring_.size()) SizeRingLocked(bytes * 2);
      if (bytes > FreeLocked()) {
        downloadPaused_ = true;
        pendingChunk_ = bytes;
        // Pausing takes nothing from the chunk; libcurl delivers all of it again after the resume.
        // Hence no byte may be stored before this point.
        return CURL_WRITEFUNC_PAUSE;
      }
    }
    firstBody_ = false;
    lastData_ = Clock::now();
    const std::int64_t before = writePos_;

    if (metaInterval_ == 0) {
      PutAudio(data, bytes);
    } else {
      size_t at = 0;
      while (at < bytes) {
        // The body alternates between metaInterval_ audio bytes, one length byte and the text.
        // With an interval of 16000 and a length byte of 3, 16000 audio bytes are followed by 48
        // of text. The state lives in members because a chunk can end anywhere in this cycle.
        if (icyState_ == IcyState::Audio) {
          const size_t run = std::min<size_t>(bytes - at, static_cast<size_t>(icyLeft_));
          PutAudio(data + at, run);
          at += run;
          icyLeft_ -= static_cast<std::int64_t>(run);
          if (icyLeft_ == 0) icyState_ = IcyState::Length;
        } else if (icyState_ == IcyState::Length) {
          // The length counts units of 16 bytes. Without the unsigned cast, a byte of 200 could
          // turn negative instead of giving 3200.
          icyLeft_ = static_cast<unsigned char>(data[at++]) * 16;
          icyText_.clear();
          icyState_ = icyLeft_ > 0 ? IcyState::Text : IcyState::Audio;
          // A zero length means no text this time, so the next audio run starts directly and
          // metaText_ stays as it is.
          if (icyLeft_ == 0) icyLeft_ = metaInterval_;
        } else {
          const size_t run = std::min<size_t>(bytes - at, static_cast<size_t>(icyLeft_));
          icyText_.append(data + at, run);
          at += run;
          icyLeft_ -= static_cast<std::int64_t>(run);
          if (icyLeft_ == 0) {
            // The text is padded with zero bytes up to a multiple of 16; they are cut off before
            // the comparison, and a repeated text raises no event.
            const size_t end = icyText_.find('\0');
            if (end != std::string::npos) icyText_.resize(end);
            if (icyText_ != metaText_) {
              metaText_ = icyText_;
              metaChanged = true;
            }
            icyState_ = IcyState::Audio;
            icyLeft_ = metaInterval_;
          }
        }
      }
    }
    // Only new bytes make a reconnection a success; a server that sends the file again
    // from the start and breaks off at the same place brings nothing.
    if (writePos_ > before) resumeAttempts_ = 0;
    responseReady_ = true;
    changed_.notify_all();
  }
  // Emit takes notifyMutex_ and then mutex_, so it may run only after the block above has released
  // mutex_.
  if (metaChanged) Emit({SourceEvent::MetadataChanged});
  return bytes;
}

// Appends audio bytes to the ring (room checked by the caller), first dropping any bytes
// that lie before a requested offset the server did not honour.
void HttpStreamReader::PutAudio(const char* data, size_t bytes) {
  // Dropped bytes do not advance writePos_, which already stands at the requested offset; the
  // first byte kept is the one that belongs there.
  if (skipBytes_ > 0) {
    const size_t skip = static_cast<size_t>(std::min<std::int64_t>(skipBytes_, bytes));
    skipBytes_ -= static_cast<std::int64_t>(skip);
    data += skip;
    bytes -= skip;
  }
  const std::size_t capacity = ring_.size();
  while (bytes > 0) {
    const std::size_t at = static_cast<std::size_t>(writePos_ % capacity);
    const std::size_t run = std::min(bytes, capacity - at);
    std::memcpy(ring_.data() + at, data, run);
    writePos_ += static_cast<std::int64_t>(run);
    data += run;
    bytes -= run;
  }
  // Whatever lies more than one capacity behind the write position has been overwritten: with
  // 80000 bytes of ring and writePos_ at 100000, history starts no earlier than 20000.
  historyStart_ = std::max(historyStart_, writePos_ - static_cast<std::int64_t>(capacity));
}

// ---------------------------------------------------------------------------------------
// A response from memory (fuzz targets and tests)

bool HttpStreamReader::FeedResponseForTesting(const std::string& response, std::size_t piece) {
  {
    std::lock_guard lock(mutex_);
    if (started_ || cancelled_) return false;
    started_ = true;
    SizeRingLocked(static_cast<std::size_t>(config_.bufferMs) * config_.assumedKbps / 8);
  }
  std::string_view rest(response);
  for (;;) {
    if (rest.empty()) return false;  // cut off before the body
    const size_t end = rest.find('\n');
    std::string line(rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1));
    rest.remove_prefix(line.size());
    if (OnHeader(line.data(), 1, line.size(), this) != line.size()) return false;  // refused
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The blank line after an interim or redirect response does not end the loop; the next header
    // block is read until a 2xx response has been accepted.
    if (line.empty() && responseStatus_ >= 200 && responseStatus_ < 300) break;  // accepted
  }
  while (!rest.empty()) {
    // A piece of 0 delivers the body in a single chunk; small pieces exercise metadata that is
    // split between chunks.
    const size_t n = piece == 0 ? rest.size() : std::min(piece, rest.size());
    const size_t taken = TakeBody(rest.data(), n);
    if (taken == CURL_WRITEFUNC_PAUSE) {
      std::vector<char> drained(BufferBytes());
      // Stands in for the decoder: with the download marked as paused, Read skips the prebuffer
      // and makes room, and the same chunk is then offered again.
      if (Read(drained.data(), drained.size()) <= 0) return false;
      std::lock_guard lock(mutex_);
      downloadPaused_ = false;
      continue;
    }
    if (taken != n) return false;  // refused: a web page
    rest.remove_prefix(n);
  }
  FinishTransfer(TransferOutcome{});  // the server closed the connection
  return true;
}

}  // namespace sonavik
