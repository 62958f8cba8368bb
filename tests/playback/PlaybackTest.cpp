// Playing on the "No sound" device: real-time consumption, end sync, pause, stop, rate,
// stalls and the transport states.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Fixtures.h"
#include "engine/AudioEngine.h"

namespace sonavik {
namespace {

using namespace audio;
using Clock = std::chrono::steady_clock;

// Every test runs on device 0 at 44100 Hz with an engine of its own, so no handle outlives its
// test. TearDown ignores the result of Free, so a test may free the engine itself.
class NullDevicePlayback : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Init(0, 44100)) << LastError(); }
  void TearDown() override { Free(); }

  // Wraps a decode-only source in a tempo stream, and that outer handle is the one the tests play
  // and free. The file name carries the length in tenths of a second, cut to an integer: 1.0 gives
  // tone-10.wav, and 1.04 would give the same name.
  static Handle OpenTempo(double seconds) {
    std::string path = test::ToneFile("tone-" + std::to_string(int(seconds * 10)) + ".wav", "-c:a pcm_s16le", 440,
                                      44100, 2, seconds);
    Handle source = StreamCreateFile(path, kStreamDecode | kSampleFloat);
    return TempoCreate(source, kTempoFreeSource | kSampleFloat);
  }

  // Polls every 5 ms and returns the seconds waited, whether the end came or the limit ran out, so
  // callers check the flag as well. The sync sets the flag while this thread sleeps, hence the
  // atomic.
  static double WaitForEnd(std::atomic<bool>& ended, double limit) {
    auto start = Clock::now();
    while (!ended && std::chrono::duration<double>(Clock::now() - start).count() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

TEST_F(NullDevicePlayback, DeviceZeroIsNoSound) {
  DeviceInfo info;
  ASSERT_TRUE(GetDeviceInfo(0, &info));
  EXPECT_EQ(info.name, "No sound");
  EXPECT_TRUE(info.isInitialized);
  EXPECT_EQ(CurrentDevice(), 0);
  // The fixture has already opened the device, so a second Init is refused rather than restarting
  // it.
  EXPECT_FALSE(Init(0, 44100));
  EXPECT_EQ(LastError(), kErrorAlready);
  EXPECT_FALSE(GetDeviceInfo(-3, &info));
}

TEST_F(NullDevicePlayback, PlaysInRealTimeAndFiresTheEndOnce) {
  Handle h = OpenTempo(1.0);
  ASSERT_NE(h, 0u);
  std::atomic<bool> ended{false};
  std::atomic<int> ends{0};
  // The count goes up before the flag is set, so a waiter that sees the flag also sees the count.
  ASSERT_NE(ChannelSetSync(h, kSyncEnd, [&](SyncHandle, Handle) {
              ++ends;
              ended = true;
            }), 0u);
  auto start = Clock::now();
  ASSERT_TRUE(ChannelPlay(h, false));
  EXPECT_EQ(ChannelIsActive(h), ActiveState::Playing);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  double position = ChannelBytes2Seconds(h, ChannelGetPosition(h));
  EXPECT_NEAR(position, 0.4, 0.12);
  WaitForEnd(ended, 3.0);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(ended);
  EXPECT_NEAR(took, 1.0, 0.15);
  EXPECT_EQ(ChannelIsActive(h), ActiveState::Stopped);
  // Leaves time for a second end sync to arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(ends.load(), 1);
  // Play after the end starts again from the beginning.
  ended = false;
  ASSERT_TRUE(ChannelPlay(h, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A position still left at the end would read about 1.0 here.
  EXPECT_LT(ChannelBytes2Seconds(h, ChannelGetPosition(h)), 0.3);
  StreamFree(h);
}

TEST_F(NullDevicePlayback, PauseHoldsThePositionAndStopEmptiesTheBuffer) {
  Handle h = OpenTempo(3.0);
  ASSERT_TRUE(ChannelPlay(h, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(ChannelPause(h));
  EXPECT_EQ(ChannelIsActive(h), ActiveState::Paused);
  EXPECT_FALSE(ChannelPause(h));
  double paused = ChannelBytes2Seconds(h, ChannelGetPosition(h));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Had the stream run on, it would have moved by about 0.3 s.
  EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetPosition(h)), paused, 0.02);
  ASSERT_TRUE(ChannelPlay(h, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetPosition(h)), paused + 0.2, 0.1);
  // A seek while playing lands at once.
  ASSERT_TRUE(ChannelSetPosition(h, ChannelSeconds2Bytes(h, 2.0), kPosByte | kPosFlush));
  // Read with no sleep after the seek. Only about half a second had played before it, so the old
  // place cannot pass for 2.0.
  EXPECT_NEAR(ChannelBytes2Seconds(h, ChannelGetPosition(h)), 2.0, 0.03);
  ASSERT_TRUE(ChannelStop(h));
  EXPECT_EQ(ChannelIsActive(h), ActiveState::Stopped);
  ASSERT_TRUE(ChannelPlay(h, true));  // restart from 0
  EXPECT_LT(ChannelBytes2Seconds(h, ChannelGetPosition(h)), 0.1);
  StreamFree(h);
  // A freed handle also reads as Stopped; the error code is what tells it from a stream that was
  // merely stopped.
  EXPECT_EQ(ChannelIsActive(h), ActiveState::Stopped);
  EXPECT_EQ(LastError(), kErrorHandle);
}

TEST_F(NullDevicePlayback, FrequencyAttributeChangesTheSpeed) {
  Handle h = OpenTempo(1.0);
  // Twice the file's 44100 Hz, so one second of audio should be over in 0.5 s.
  ASSERT_TRUE(ChannelSetAttribute(h, kAttribFreq, 88200.0f));
  float freq = 0;
  ASSERT_TRUE(ChannelGetAttribute(h, kAttribFreq, &freq));
  EXPECT_FLOAT_EQ(freq, 88200.0f);
  std::atomic<bool> ended{false};
  ChannelSetSync(h, kSyncEnd, [&](SyncHandle, Handle) { ended = true; });
  ASSERT_TRUE(ChannelPlay(h, false));
  double took = WaitForEnd(ended, 3.0);
  EXPECT_TRUE(ended);
  EXPECT_NEAR(took, 0.5, 0.12);
  StreamFree(h);
}

TEST_F(NullDevicePlayback, UserStreamsStallAndEndByTheirProcedure) {
  std::atomic<int> mode{0};  // 0 data, 1 nothing yet, 2 end
  // The return value steers the stream: a byte count is data, 0 means nothing for now and leaves
  // the stream alive, and kStreamProcEnd finishes it.
  Handle h = StreamCreate(22050, 1, 0, [&](Handle, void* buffer, std::uint32_t length) -> std::uint32_t {
    if (mode == 1) return 0;
    if (mode == 2) return kStreamProcEnd;
    std::memset(buffer, 0, length);
    return length;
  });
  ASSERT_NE(h, 0u);
  std::atomic<bool> ended{false};
  ChannelSetSync(h, kSyncEnd, [&](SyncHandle, Handle) { ended = true; });
  ASSERT_TRUE(ChannelPlay(h, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(ChannelIsActive(h), ActiveState::Playing);
  mode = 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the buffer runs dry
  EXPECT_EQ(ChannelIsActive(h), ActiveState::Stalled);
  // The procedure must still be asked while the stream is stalled, or this end would never be
  // noticed.
  mode = 2;
  WaitForEnd(ended, 2.0);
  EXPECT_TRUE(ended);
  EXPECT_EQ(ChannelIsActive(h), ActiveState::Stopped);
  EXPECT_FALSE(ChannelSetPosition(h, 0, kPosByte));  // user streams have no source to seek
  StreamFree(h);
}

TEST_F(NullDevicePlayback, FreeReleasesEveryChannel) {
  // One file-backed stream and one user stream, both playing when the engine is freed, so both
  // kinds must lose their handles.
  Handle a = OpenTempo(1.0);
  Handle b = StreamCreate(44100, 2, 0, [](Handle, void* buffer, std::uint32_t length) {
    std::memset(buffer, 0, length);
    return length;
  });
  ASSERT_TRUE(ChannelPlay(a, false));
  ASSERT_TRUE(ChannelPlay(b, false));
  ASSERT_TRUE(Free());
  EXPECT_EQ(ChannelGetLength(a), -1);
  EXPECT_EQ(LastError(), kErrorHandle);
  EXPECT_FALSE(ChannelPlay(b, false));
  EXPECT_FALSE(Free());
  // The engine can start again after a full release, and TearDown then has one to free.
  ASSERT_TRUE(Init(0, 44100));
}

}  // namespace
}  // namespace sonavik
