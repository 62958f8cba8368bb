// Decoding channels made from byte sources (what URL streams come through): decoding ahead,
// stalls while the source waits, metadata and download syncs, header tags, source errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "../TestUtil.h"
#include "Fixtures.h"
#include "engine/AudioEngine.h"

namespace sonavik {
namespace {

using namespace audio;

// Bytes in memory, handed out only as far as `available` allows (a download in progress).
class MemorySource final : public ByteSource {
 public:
  // The stream starts with `available` bytes readable; Release can raise that later. A value at or
  // above the data's size makes a finished download.
  MemorySource(std::string data, bool seekable, std::int64_t available)
      : data_(std::move(data)), seekable_(seekable), available_(available) {}

  std::int64_t Read(void* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    // The third condition covers the end: with everything released and read, position_ <
    // available_ is false, and without it a read at the end would wait forever instead of
    // returning 0.
    changed_.wait(lock, [&] { return cancelled_ || position_ < available_ || available_ >= std::int64_t(data_.size()); });
    if (cancelled_) return -1;
    // What is left below the release mark, cut to the buffer. With 1000 bytes of data, 500
    // released, position 400 and a buffer of 4096, n is 100. At the end n is 0, which means end of
    // data.
    std::int64_t n = std::min<std::int64_t>(std::int64_t(size), std::min<std::int64_t>(available_, data_.size()) - position_);
    if (n <= 0) return 0;
    std::memcpy(buffer, data_.data() + position_, size_t(n));
    position_ += n;
    return n;
  }
  // The new position may lie beyond the released bytes; the next Read then waits until Release
  // passes it. An offset equal to the size is accepted and reads as the end.
  bool Seek(std::int64_t offset) override {
    std::lock_guard lock(mutex_);
    if (!seekable_ || offset > std::int64_t(data_.size())) return false;
    position_ = offset;
    return true;
  }
  std::int64_t Size() const override { return seekable_ ? std::int64_t(data_.size()) : -1; }
  bool Seekable() const override { return seekable_; }
  // Nothing clears cancelled_, so a woken Read and later ones return -1, even when bytes are
  // ready.
  void Cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> Headers() const override {
    return {"HTTP/1.0 200 OK", "Content-Type: audio/mpeg", "icy-name: Test Radio", "icy-br: 128"};
  }
  std::string MetaText() const override {
    std::lock_guard lock(mutex_);
    return meta_;
  }
  std::int64_t DownloadedBytes() const override {
    std::lock_guard lock(mutex_);
    return std::min<std::int64_t>(available_, data_.size());
  }

  void Release(std::int64_t upTo) {
    {
      std::lock_guard lock(mutex_);
      available_ = upTo;
      changed_.notify_all();
    }
    // Notify runs after the lock is dropped: a listener calling back into DownloadedBytes or
    // MetaText would otherwise lock the same mutex twice. A partial release sends no event.
    if (upTo >= std::int64_t(data_.size())) Notify(SourceEvent::DownloadComplete);
  }
  void SetMeta(std::string meta) {
    {
      std::lock_guard lock(mutex_);
      meta_ = std::move(meta);
    }
    Notify(SourceEvent::MetadataChanged);
  }

 private:
  const std::string data_;
  const bool seekable_;
  // Guards available_, position_, cancelled_ and meta_; data_ and seekable_ are const and need no
  // lock. It is mutable because const getters take it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t available_;
  std::int64_t position_ = 0;
  bool cancelled_ = false;
  std::string meta_;
};

// Appends to `out` whatever the channel decodes within `seconds` of wall-clock time and returns
// the byte count. A result of 0 means nothing yet, so it sleeps and retries; a negative one ends
// the loop early.
std::int64_t ReadSome(Handle h, std::vector<float>& out, double seconds) {
  std::vector<float> block(8192);
  std::int64_t total = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::int64_t got = ChannelGetData(h, block.data(), std::uint32_t(block.size() * 4));
    if (got < 0) break;
    if (got == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    out.insert(out.end(), block.begin(), block.begin() + got / 4);
    total += got;
  }
  return total;
}

TEST(Source, LiveSourceDecodesAheadStallsAndSendsMetadata) {
  std::string mp3 = test::ReadFile(test::ToneFile("tone.mp3", "-c:a libmp3lame -b:a 128k"));
  auto owned = std::make_unique<MemorySource>(mp3, false, std::int64_t(mp3.size() / 2));
  // The channel takes over the source, so this pointer is valid until StreamFree.
  MemorySource* source = owned.get();
  Handle h = StreamCreateSource(std::move(owned), kStreamDecode | kSampleFloat | kStreamStatus);
  ASSERT_NE(h, 0u) << LastError();
  EXPECT_EQ(ChannelGetLength(h), -1);  // live: no length
  std::atomic<int> metas{0};
  ChannelSetSync(h, kSyncMeta, [&](SyncHandle, Handle) { ++metas; });

  std::vector<float> decoded;
  ReadSome(h, decoded, 1.0);
  // Floats over two channels over the rate: 88200 floats are one second. Half of a two-second file
  // gives about that, and the bounds leave room for what the decoder holds back.
  double first = double(decoded.size()) / 2 / 44100;
  EXPECT_GT(first, 0.7);
  EXPECT_LT(first, 1.2);
  // The source waits: GetData answers at once with nothing, and the channel is not ended.
  auto start = std::chrono::steady_clock::now();
  float block[512];
  EXPECT_EQ(ChannelGetData(h, block, sizeof block), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

  source->SetMeta("StreamTitle='Artist - Song';");
  // Read with no wait, so the sync handler must have run by the time SetMeta returns.
  EXPECT_EQ(metas.load(), 1);
  EXPECT_EQ(ChannelGetTags(h, TagType::Meta), "StreamTitle='Artist - Song';");
  std::string icy = ChannelGetTags(h, TagType::Icy);
  // The length 21 takes in the zero after the 20 characters: entries in the tag list end with one.
  EXPECT_NE(icy.find(std::string("icy-name: Test Radio\0", 21)), std::string::npos);
  EXPECT_TRUE(ChannelGetTags(h, TagType::Http).empty());

  source->Release(std::int64_t(mp3.size()));
  ReadSome(h, decoded, 1.0);
  // `decoded` still holds the first half, so the sum is the whole tone.
  EXPECT_NEAR(double(decoded.size()) / 2 / 44100, 2.0, 0.06);
  EXPECT_FALSE(ChannelSetPosition(h, 0, kPosByte));  // a live source cannot seek
  StreamFree(h);  // cancels the source and joins the decoder thread
}

TEST(Source, SizedDownloadSeeksAndReportsTheDownload) {
  std::string flac = test::ReadFile(test::ToneFile("tone.flac", "-c:a flac"));
  auto owned = std::make_unique<MemorySource>(flac, true, std::int64_t(flac.size() / 3));
  MemorySource* source = owned.get();
  // The rest arrives while the demuxer looks at the end of the file.
  std::thread download([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    source->Release(std::int64_t(flac.size()));
  });
  Handle h = StreamCreateSource(std::move(owned), kStreamDecode);
  // Joined before the ASSERT, which may return from the test: destroying a thread that is still
  // joinable ends the process.
  download.join();
  ASSERT_NE(h, 0u) << LastError();
  EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetLength(h)), 2.0, 0.01);
  std::atomic<int> downloads{0};
  // Every byte is there: the one-time download sync fires at once.
  ChannelSetSync(h, kSyncDownload | kSyncOneTime, [&](SyncHandle, Handle) { ++downloads; });
  EXPECT_EQ(downloads.load(), 1);
  ASSERT_TRUE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, 1.5), kPosByte));
  std::vector<float> rest;
  ReadSome(h, rest, 0.5);
  // Two seconds less the 1.5 skipped.
  EXPECT_NEAR(double(rest.size()) / 2 / 44100, 0.5, 0.01);
  StreamFree(h);
}

TEST(Source, NotAudioAndFailedSources) {
  auto text = std::make_unique<MemorySource>(std::string(20000, 'a'), true, 20000);
  EXPECT_EQ(StreamCreateSource(std::move(text), kStreamDecode), 0u);
  EXPECT_EQ(LastError(), kErrorFileFormat);

  struct Failing final : ByteSource {
    std::int64_t Read(void*, std::size_t) override { return -1; }
    bool Seek(std::int64_t) override { return false; }
    std::int64_t Size() const override { return -1; }
    bool Seekable() const override { return false; }
    void Cancel() override {}
    int ErrorCode() const override { return kErrorTimeout; }
  };
  // The first Read fails, and LastError must give the source's own code, not the file format error
  // of the case above.
  EXPECT_EQ(StreamCreateSource(std::make_unique<Failing>(), kStreamDecode), 0u);
  EXPECT_EQ(LastError(), kErrorTimeout);
  EXPECT_EQ(StreamCreateSource(nullptr, kStreamDecode), 0u);
}

}  // namespace
}  // namespace sonavik
