#pragma once
// An http:// or https:// download as a ByteSource: internet radio (ICY, metadata demuxed
// out of the audio) and audio files served over the web (sized, seekable through Range
// requests when the server accepts them).
//
// Threads: Open() starts one download thread per reader, which fills a bounded ring buffer
// and calls the event handler; Read() and Seek() are for one consumer thread (the decoder);
// Cancel() and the getters may be called from any thread. The destructor cancels and joins
// the download thread, so no thread outlives the reader.
//
// Buffering: the ring holds `bufferMs` of audio, measured at the stream's bitrate (the
// "icy-br" header, SetBitrate(), or `assumedKbps` until one is known). Before the first Read
// returns, and again after the buffer ran dry, Read waits until `prebufferPercent` of the ring
// is filled (or the data ends); Stalled() is true meanwhile. When the ring is full the
// download pauses. Bytes already read stay in the ring until overwritten, so short seeks
// backwards need no new request.
//
// A sized file on a server that accepts ranges survives a dropped connection: the reader
// reconnects from the last byte (twice at most without a new byte in between; bytes sent
// again by a server that ignores the range do not count). When the tries fail, the download
// ends with ErrorCode() set and Read returns -1 once the bytes that came are read. A live
// stream ends when its connection does.
//
// Time-out: the connection must be made, and data must keep coming, within `timeoutMs`;
// otherwise the download ends with ErrorCode() 40. While the download is paused because
// the ring is full, the time-out does not run.
//
// Events, on the download thread: MetadataChanged when a metadata block differs from the
// last one; DownloadComplete once, when every byte of a sized file has arrived (over one or
// several transfers, whatever the seeks in between); Ended when the download has ended for
// good (server closed, error, time-out) while the stream was open. The ring may still hold
// bytes for Read after both. Events that happen before the first Read or Seek are held back
// and delivered at its start (MetadataChanged once), so a handler set after Open() misses
// nothing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ByteSource.h"
#include "platform/net/CurlEasy.h"

namespace sonavik {

// A time-out or buffer below 100 ms, or a bitrate of 0, takes the default.
struct HttpStreamConfig {
  std::string userAgent = kUserAgent;
  int timeoutMs = 30000;      // connect time-out, and the longest silence of the server
  int bufferMs = 10000;       // network buffer, in milliseconds of audio
  int prebufferPercent = 50;  // share of the buffer filled before reading starts or resumes
  int assumedKbps = 320;      // bitrate that sizes the buffer until the real one is known
};

// Engine error codes given by ErrorCode().
enum HttpStreamError : int {
  kStreamErrorMemory = 1,
  kStreamErrorConnect = 2,  // could not connect, HTTP error status, transfer failure
  kStreamErrorTls = 10,
  kStreamErrorNoInternet = 32,  // the host name could not be resolved
  kStreamErrorTimeout = 40,
  kStreamErrorNotAudio = 41,  // the server answered with a web page
};

class HttpStreamReader final : public ByteSource {
 public:
  explicit HttpStreamReader(std::string url, HttpStreamConfig config = {});
  ~HttpStreamReader() override;
  HttpStreamReader(const HttpStreamReader&) = delete;
  HttpStreamReader& operator=(const HttpStreamReader&) = delete;

  // Starts the download and waits until the response is known to carry data (headers
  // accepted and the first body bytes arrived), the request failed, or Cancel() was called.
  // False on failure, with ErrorCode() set. Call once. Blocks for at most the time-out.
  bool Open();

  // Resizes the ring for a stream of `kbps` kilobits per second (the decoder knows the
  // bitrate once it has read the first frames). Any thread.
  void SetBitrate(int kbps) override;

  std::int64_t Read(void* buffer, std::size_t size) override;
  bool Seek(std::int64_t offset) override;
  std::int64_t Size() const override;
  bool Seekable() const override;
  void Cancel() override;

  std::vector<std::string> Headers() const override;
  std::string MetaText() const override;
  bool Stalled() const override;
  std::int64_t DownloadedBytes() const override;
  int ErrorCode() const override;

  // The status line of the response ("ICY 200 OK" from Shoutcast servers, "HTTP/1.1 200 OK"
  // from the others); empty until Open() succeeded.
  std::string StatusLine() const;
  // ICY metadata interval in bytes, 0 when the server sends no metadata.
  std::int64_t MetaInterval() const;
  // Capacity of the ring in bytes.
  std::size_t BufferBytes() const;
  // The first `size` bytes of the body without consuming them (fewer when the data ends
  // sooner or does not come within the time-out). Before the first Read only.
  std::string Peek(std::size_t size);

  // Hands a reader that was never opened one response as libcurl would, without a network:
  // the status and header lines one at a time (a 1xx answer or a redirect followed by the
  // next response's lines), then the body in pieces of `piece` bytes (0: in one piece),
  // reading the ring empty as the decoder would whenever it fills, then the end of the
  // transfer. True when the reader took the whole response (Read then returns what is left
  // and the end); false when it refused it or it ended in the headers. For fuzz targets and
  // tests; the calling thread acts as the download thread.
  bool FeedResponseForTesting(const std::string& response, std::size_t piece);

 private:
  enum class IcyState { Audio, Length, Text };
  struct TransferOutcome {
    int curlCode = 0;
    int ownError = 0;  // an engine error decided here (HTTP status, web page, time-out)
    bool abandoned = false;
  };

  void Run();
  TransferOutcome Transfer(std::int64_t offset);
  void FinishTransfer(const TransferOutcome& outcome);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  bool AcceptResponse(long status);
  size_t TakeBody(const char* data, size_t bytes);
  void PutAudio(const char* data, size_t bytes);
  void SizeRingLocked(std::size_t bytes);
  std::size_t FreeLocked() const;
  std::vector<std::pair<std::int64_t, std::int64_t>> ArrivedRangesLocked() const;
  std::int64_t ArrivedBytesLocked() const;
  std::size_t PrebufferLocked() const;
  void WakeDownload();
  void Emit(const std::vector<SourceEvent>& events);
  void StartConsumer();

  const std::string url_;
  const bool urlHasCredentials_;  // "user:password@" before the host
  const HttpStreamConfig config_;
  CurlMultiPtr multi_;  // lives until the download thread is joined
  std::thread thread_;

  // Lock order: notifyMutex_, then mutex_. notifyMutex_ keeps events in order when the
  // consumer delivers the held-back ones while the download thread has new ones.
  std::mutex notifyMutex_;
  std::atomic<bool> consumerStarted_{false};  // set under both mutexes
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // any change of the state below
  // --- guarded by mutex_
  std::vector<std::uint8_t> ring_;
  std::int64_t historyStart_ = 0;  // oldest byte still in the ring (absolute offset)
  std::int64_t readPos_ = 0;       // next byte Read returns
  std::int64_t writePos_ = 0;      // end of the downloaded bytes
  std::int64_t size_ = -1;
  std::int64_t metaInterval_ = 0;
  bool acceptRanges_ = false;
  bool bitrateKnown_ = false;
  bool started_ = false;
  bool cancelled_ = false;
  bool failed_ = false;  // the stream could not be opened (or reopened after a seek)
  int errorCode_ = 0;
  bool restartPending_ = false;  // a new transfer from restartOffset_ is wanted
  std::int64_t restartOffset_ = 0;
  bool responseReady_ = false;  // the current transfer delivers data
  bool transferDone_ = false;   // the current transfer has ended
  bool needPrebuffer_ = true;
  bool stalled_ = false;
  bool downloadPaused_ = false;  // the ring was full; pendingChunk_ bytes wait in libcurl
  std::size_t pendingChunk_ = 0;
  bool downloadCompleteSent_ = false;
  bool resuming_ = false;  // the pending restart continues a file cut short
  int resumeAttempts_ = 0;
  // Byte ranges of the file that earlier transfers brought (sorted, disjoint), and where the
  // current transfer's bytes begin: together they say how much of a file has arrived.
  std::vector<std::pair<std::int64_t, std::int64_t>> arrived_;
  std::int64_t transferStart_ = 0;
  std::vector<std::string> headers_;
  std::string statusLine_;
  std::string metaText_;
  std::vector<SourceEvent> heldEvents_;  // events before the consumer started

  // --- download thread only
  std::int64_t transferOffset_ = 0;
  std::vector<std::string> responseHeaders_;
  std::string responseStatusLine_;
  long responseStatus_ = 0;
  int challenges_ = 0;  // authentication challenges answered in this transfer
  int transferError_ = 0;
  bool firstBody_ = true;
  std::int64_t skipBytes_ = 0;  // a server that ignored the Range request: bytes to drop
  IcyState icyState_ = IcyState::Audio;
  std::int64_t icyLeft_ = 0;  // audio bytes before the next length byte, or text bytes left
  std::string icyText_;
  std::chrono::steady_clock::time_point lastData_;
};

}  // namespace sonavik
