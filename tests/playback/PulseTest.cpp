// The engine on a real PulseAudio server with a null sink (tests/headless.sh --pulse): the
// device list, a tone recorded from the sink's monitor at the right level and pitch, the rate
// attribute, the device switch at the same place, and a server that goes away mid-play.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "../TestUtil.h"
#include "../WaitUntil.h"
#include "Fixtures.h"
#include "engine/AudioEngine.h"
#include "effects/tempo/SoundTouchProcessor.h"
#include "engine/OutputDevices.h"
#include "storage/Settings.h"

extern char** environ;

namespace sonavik {
namespace {

using namespace audio;

// Runs a command with its standard output on a pipe.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    Stop();
    if (out_ >= 0) close(out_);
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  int Output() const { return out_; }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Records the monitor of a sink as float stereo at 44.1 kHz.
class MonitorRecorder {
 public:
  explicit MonitorRecorder(const std::string& sink)
      : child_({"parec", "-d", sink + ".monitor", "--format=float32le", "--rate=44100", "--channels=2", "--raw",
                "--latency-msec=20"}) {
    reader_ = std::thread([this] {
      float block[2048];
      for (;;) {
        ssize_t n = read(child_.Output(), block, sizeof block);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), block, block + n / 4);
      }
    });
  }
  ~MonitorRecorder() { Stop(); }
  std::vector<float> Stop() {
    child_.Stop();
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  Child child_;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<float> samples_;
};

// The frames where the recorded signal is present (RMS of 10 ms blocks above a floor).
std::pair<size_t, size_t> SoundingRange(const std::vector<float>& x) {
  size_t frames = x.size() / 2, first = frames, last = 0;
  for (size_t at = 0; at + 441 <= frames; at += 441) {
    if (test::Rms(x, 2, 0, at, at + 441) > 0.05) {
      first = std::min(first, at);
      last = at + 441;
    }
  }
  return {first, last};
}

bool WaitFor(const std::function<bool()>& condition, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Handle OpenTone(const std::string& name, double hz, double seconds) {
  Handle source = StreamCreateFile(test::ToneFile(name, "-c:a pcm_s16le", hz, 44100, 2, seconds), kStreamDecode);
  return TempoCreate(source, kTempoFreeSource);
}

class Pulse : public ::testing::Test {
 protected:
  void TearDown() override {
    SetDeviceSwitchHooks({});
    if (IsInitialized()) Free();
  }
};

TEST_F(Pulse, DeviceListHasTheNullSink) {
  int device = FindDeviceByName("CI_Null_Sink");
  ASSERT_GE(device, 1);
  DeviceInfo info;
  ASSERT_TRUE(GetDeviceInfo(device, &info));
  EXPECT_TRUE(info.enabled);
  EXPECT_TRUE(info.isDefault);
  EXPECT_EQ(info.driver, "ci_sink");
  EXPECT_FALSE(GetDeviceInfo(device + 50, &info));
  EXPECT_EQ(LastError(), kErrorDevice);
  EXPECT_EQ(DeviceName(0), "");
  EXPECT_EQ(DeviceName(device), "CI_Null_Sink");
  EXPECT_EQ(FindDeviceByName(""), -1);
  EXPECT_EQ(FindDeviceByName("ci_null_sink"), -1);  // names compare exactly
}

TEST_F(Pulse, ToneComesOutAtTheRightLevelAndPitch) {
  ASSERT_TRUE(Init(-1, 44100)) << LastError();
  for (float rateFactor : {1.0f, 1.5f}) {
    Handle h = OpenTone("pulse-1k.wav", 1000.0, 1.5);
    ASSERT_NE(h, 0u);
    if (rateFactor != 1.0f) ChannelSetAttribute(h, kAttribFreq, 44100.0f * rateFactor);
    std::atomic<bool> ended{false};
    ChannelSetSync(h, kSyncEnd, [&](SyncHandle, Handle) { ended = true; });
    MonitorRecorder recorder("ci_sink");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ChannelPlay(h, false));
    ASSERT_TRUE(WaitFor([&] { return ended.load(); }, 6.0));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<float> recorded = recorder.Stop();
    auto [first, last] = SoundingRange(recorded);
    ASSERT_LT(first, last) << "nothing came out of the sink";
    double heard = double(last - first) / 44100.0;
    EXPECT_NEAR(heard, 1.5 / rateFactor, 0.06) << rateFactor;
    // The end sync follows the last sample; the null sink renders far ahead and drains late.
    EXPECT_GT(took, 1.5 / rateFactor - 0.05);
    EXPECT_LT(took, 1.5 / rateFactor + 2.0);
    size_t from = first + 4410, to = last - 4410;
    EXPECT_NEAR(test::Rms(recorded, 2, 0, from, to), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(test::Rms(recorded, 2, 1, from, to), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(test::ZeroCrossingHz(recorded, 2, 0, from, to, 44100), 1000.0 * rateFactor, 3.0);
    StreamFree(h);
  }
  Free();
}

// The opening module's part of a device switch, reduced to one tempo stream.
struct Player {
  Handle stream = 0;
  std::string path;
  DeviceSwitchHooks Hooks() {
    DeviceSwitchHooks hooks;
    hooks.closeCurrent = [this](std::string* p, double* position) {
      if (!stream) return false;
      *p = path;
      *position = ChannelBytes2Seconds(stream, ChannelGetPosition(stream));
      StreamFree(stream);
      stream = 0;
      return true;
    };
    hooks.reopen = [this](const std::string& p) {
      stream = TempoCreate(StreamCreateFile(p, kStreamDecode), kTempoFreeSource);
      return stream != 0 && ChannelPlay(stream, false);
    };
    hooks.setPosition = [this](double s) { ChannelSetPosition(stream, ChannelSeconds2Bytes(stream, s), kPosFlush); };
    hooks.pause = [this] { ChannelPause(stream); };
    hooks.isPlaying = [this] { return stream && ChannelIsActive(stream) == ActiveState::Playing; };
    return hooks;
  }
};

TEST_F(Pulse, SwitchDeviceKeepsThePlaceAndThePause) {
  test::TempDir dir;
  SetSettingsPath(dir / "Sonavik.ini");
  Child load({"pactl", "load-module", "module-null-sink", "sink_name=second_sink",
              "sink_properties=device.description=Second_Sink"});
  char id[32] = {};
  ssize_t n = read(load.Output(), id, sizeof id - 1);
  ASSERT_GT(n, 0) << "pactl could not load a second sink";
  load.Stop();

  Settings().deviceName = "Second_Sink";
  ASSERT_TRUE(InitAudio());
  int second = FindDeviceByName("Second_Sink");
  int first = FindDeviceByName("CI_Null_Sink");
  ASSERT_GE(second, 1);
  EXPECT_EQ(CurrentAudioDevice(), second);
  auto items = DeviceMenuItems();
  ASSERT_GE(items.size(), 2u);
  for (const auto& item : items) EXPECT_EQ(item.checked, item.device == second) << item.name;
  EXPECT_EQ(PluginReport(), "Loaded: FFmpeg, FluidSynth, libopenmpt\nFailed: (none)");

  Player player;
  player.path = test::ToneFile("ten.wav", "-c:a pcm_s16le", 440, 44100, 2, 10.0);
  SetDeviceSwitchHooks(player.Hooks());
  ASSERT_TRUE(player.Hooks().reopen(player.path));
  ChannelSetPosition(player.stream, ChannelSeconds2Bytes(player.stream, 5.0), kPosFlush);
  // Played on from the new place for a moment (however slowly the machine starts it).
  const auto position = [&] { return ChannelBytes2Seconds(player.stream, ChannelGetPosition(player.stream)); };
  EXPECT_TRUE(test::WaitUntil([&] { return position() >= 5.15; }, 30.0));
  ChannelPause(player.stream);
  double before = position();
  EXPECT_GE(before, 5.15);
  EXPECT_LT(before, 9.0);

  ASSERT_TRUE(SwitchDevice(first));
  EXPECT_EQ(CurrentAudioDevice(), first);
  EXPECT_EQ(Settings().deviceName, "CI_Null_Sink");
  ASSERT_NE(player.stream, 0u);
  EXPECT_EQ(ChannelIsActive(player.stream), ActiveState::Paused);
  EXPECT_NEAR(ChannelBytes2Seconds(player.stream, ChannelGetPosition(player.stream)), before, 0.05);

  // Playing stays playing.
  ChannelPlay(player.stream, false);
  ASSERT_TRUE(SwitchDevice(second));
  EXPECT_EQ(ChannelIsActive(player.stream), ActiveState::Playing);
  EXPECT_NEAR(ChannelBytes2Seconds(player.stream, ChannelGetPosition(player.stream)), before, 0.1);

  // A device that does not exist: false, and the engine runs on the default device.
  EXPECT_FALSE(SwitchDevice(40));
  EXPECT_EQ(CurrentAudioDevice(), -1);
  EXPECT_EQ(Settings().deviceName, "");
  EXPECT_TRUE(IsInitialized());
  FreeAudio();
  SetDeviceSwitchHooks({});

  Child unload({"pactl", "unload-module", std::string(id, size_t(n)).substr(0, std::string(id).find('\n'))});
  unload.Stop();
}

TEST_F(Pulse, StoredDeviceThatIsGoneFallsBackToTheDefault) {
  test::TempDir dir;
  SetSettingsPath(dir / "Sonavik.ini");
  Settings().deviceName = "Unplugged Headset";
  ASSERT_TRUE(InitAudio());
  EXPECT_EQ(CurrentAudioDevice(), -1);
  EXPECT_EQ(Settings().deviceName, "Unplugged Headset");  // used again once it is back
  FreeAudio();
}

// A private server that is killed while a stream plays: nothing hangs, the stream stops, the
// engine can be freed and started again.
TEST_F(Pulse, ServerGoingAwayStopsPlaybackWithoutHanging) {
  test::TempDir dir;
  std::string socket = dir / "native";
  Child server({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                "--disallow-exit", "--log-target=file:" + dir / "pulse.log",
                "-L", "module-null-sink sink_name=doomed sink_properties=device.description=Doomed",
                "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
  std::string previous = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  bool up = WaitFor([&] { return FindDeviceByName("Doomed") >= 1; }, 10.0);
  ASSERT_TRUE(up) << "private server did not start";
  ASSERT_TRUE(Init(-1, 44100));
  Handle h = OpenTone("ten.wav", 440, 10.0);
  ASSERT_TRUE(ChannelPlay(h, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.Stop();
  EXPECT_TRUE(WaitFor([&] { return ChannelIsActive(h) == ActiveState::Stopped; }, 3.0));
  EXPECT_TRUE(DeviceLost());
  EXPECT_FALSE(ChannelPlay(h, false));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Free());
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  setenv("PULSE_SERVER", previous.c_str(), 1);
  ASSERT_TRUE(Init(-1, 44100));
  Free();
}

// A server that stops answering (stopped, not gone): opening a stream gives up after a few
// seconds instead of freezing the caller.
TEST_F(Pulse, ServerThatStopsAnsweringDoesNotFreezeTheCaller) {
  test::TempDir dir;
  std::string socket = dir / "native";
  std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                   "--log-target=file:" + dir / "pulse.log",
                                   "-L", "module-null-sink sink_name=frozen sink_properties=device.description=Frozen",
                                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t server = 0;
  ASSERT_EQ(posix_spawnp(&server, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  std::string previous = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  ASSERT_TRUE(WaitFor([&] { return FindDeviceByName("Frozen") >= 1; }, 10.0));
  ASSERT_TRUE(Init(-1, 44100));
  Handle h = OpenTone("ten.wav", 440, 10.0);
  kill(server, SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ChannelPlay(h, false));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 8.0);
  kill(server, SIGCONT);
  Free();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  setenv("PULSE_SERVER", previous.c_str(), 1);
}

// A seek is heard from the place sought: the position read at once is that place, and while
// the stream plays on it never reads before it (the audio the server had already rendered
// before the seek plays out first; it belongs to the old place) nor runs ahead of the clock.
// Paused, it stays there. One seek, and two in a row (Home, then Right), at normal tempo and
// through the stretcher, as the player seeks and reads the time it speaks.
TEST_F(Pulse, PositionAfterASeekIsThePlaceSought) {
  test::TempDir dir;
  SetSettingsPath(dir / "Sonavik.ini");
  ASSERT_TRUE(Init(-1, 44100)) << LastError();
  for (float tempo : {0.0f, 50.0f}) {
    SCOPED_TRACE(tempo);
    const double speed = 1.0 + tempo / 100.0;
    SoundTouchProcessor processor;
    processor.SetTempo(tempo);
    Handle stream = processor.CreateStream(
        StreamCreateFile(test::ToneFile("twenty.wav", "-c:a pcm_s16le", 440, 44100, 2, 20.0), kStreamDecode), 44100);
    ASSERT_NE(stream, 0u);
    const auto position = [&] { return processor.GetPositionSeconds(); };
    ASSERT_TRUE(ChannelPlay(stream, false));
    // Played a while, so the server's latency is the steady one of a playing stream.
    ASSERT_TRUE(test::WaitUntil([&] { return position() >= 1.0; }, 30.0));

    struct Case {
      bool paused;
      std::vector<double> seeks;
    };
    const Case cases[] = {{false, {12.0}}, {false, {0.0, 5.0}}, {true, {12.0}}, {true, {0.0, 5.0}}, {false, {3.0}}};
    for (const Case& c : cases) {
      const double target = c.seeks.back();
      SCOPED_TRACE(testing::Message() << (c.paused ? "paused, " : "playing, ") << c.seeks.size() << " seeks to "
                                      << target);
      if (c.paused) {
        ChannelPause(stream);
      } else {
        ChannelPlay(stream, false);
      }
      for (double seconds : c.seeks) processor.SetPositionSeconds(seconds);
      const auto sought = std::chrono::steady_clock::now();
      // Read at once: the place sought, within a tenth of a second (a playing stream may have
      // played on a little between the seek and the read).
      const double first = position();
      EXPECT_GE(first, target - 1e-3) << "read at once";
      EXPECT_LE(first, target + (c.paused ? 1e-3 : 0.1)) << "read at once";
      // Read over a second and a half, while the server's timing of the flush comes back.
      double lowest = target, highest = target, ahead = -1.0, back = 0.0, last = target;
      for (;;) {
        const double now = position();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - sought).count();
        lowest = std::min(lowest, now);
        highest = std::max(highest, now);
        ahead = std::max(ahead, now - (target + elapsed * speed));
        back = std::max(back, last - now);
        last = now;
        if (elapsed > 1.5) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_GE(lowest, target - 1e-3) << "read before the place sought";
      EXPECT_LT(ahead, 0.1) << "ran ahead of the clock";
      EXPECT_LT(back, 0.01) << "went back";
      if (c.paused) {
        EXPECT_LT(highest, target + 1e-3) << "moved while paused";
      } else {
        EXPECT_TRUE(test::WaitUntil([&] { return position() > target + 0.5; }, 30.0)) << "plays on";
      }
    }
    processor.Release();
  }
  Free();
}

}  // namespace
}  // namespace sonavik
