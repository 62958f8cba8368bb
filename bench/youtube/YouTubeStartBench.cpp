// From Enter on a YouTube result to the first sound, and the switch from the stream to the
// cached file, measured on what the sound server really plays: first with the stream played by
// libmpv (sound only, to the same server), then with the audio engine streaming (libmpv
// treated as missing). Runs on the default sink of a
// PulseAudio server whose monitor is recorded with parec (tests/headless.sh --pulse):
//   tests/headless.sh --pulse -- build/bin/youtube_start_bench
// The fake yt-dlp answers at once; a local server streams the video's audio, a linear sweep
// (300 Hz rising 90 Hz per second), so that any short piece of the recording can be placed
// in the media by correlation: the switch's gap is the silence around it, and the audio lost
// (or heard twice) is how far the media position jumps beyond the time that passed.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioEngine.h"
#include "engine/video/MpvLibrary.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "playback/Transport.h"
#include "playback/VideoOpen.h"
#include "speech/Speech.h"
#include "storage/Settings.h"
#include "tests/TestUtil.h"
#include "tests/net/TestServer.h"
#include "youtube/Cache.h"
#include "youtube/Playback.h"
#include "youtube/Workers.h"
#include "youtube/Ytdlp.h"

extern char** environ;

namespace sonavik {
namespace {

constexpr int kRate = 44100;
constexpr double kStartHz = 300.0;
constexpr double kRiseHz = 90.0;  // per second
constexpr double kSeconds = 30.0;

using Clock = std::chrono::steady_clock;

double Sweep(double t) { return 0.5 * std::sin(2 * M_PI * (kStartHz * t + kRiseHz / 2 * t * t)); }

// The left channel of the sink's monitor, as it arrives.
class Recorder {
 public:
  Recorder() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {"parec", "-d", "@DEFAULT_MONITOR@", "--format=float32le", "--rate=44100",
                          "--channels=2", "--raw", "--latency-msec=10", nullptr};
    const int spawned = posix_spawnp(&pid_, "parec", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      return;
    }
    pipe_ = fdopen(fds[0], "r");
    thread_ = std::thread([this] { Read(); });
  }
  ~Recorder() { Stop(); }
  bool ok() const { return pipe_ != nullptr; }
  size_t Frames() {
    std::lock_guard lock(mutex_);
    return left_.size();
  }
  std::vector<float> Take() {
    Stop();
    std::lock_guard lock(mutex_);
    return left_;
  }

 private:
  void Read() {
    float frame[2 * 256];
    size_t got = 0;
    while ((got = fread(frame, sizeof(float) * 2, 256, pipe_)) > 0) {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < got; ++i) left_.push_back(frame[2 * i]);
      if (stop_) break;
    }
  }
  void Stop() {
    if (!pipe_) return;
    stop_ = true;
    kill(pid_, SIGTERM);  // its output closes, which ends the reader's blocking read
    thread_.join();
    fclose(pipe_);
    pipe_ = nullptr;
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  FILE* pipe_ = nullptr;
  pid_t pid_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<float> left_;
};

// The media time (seconds) of `count` recorded samples starting at `at`, found by matching
// them against the sweep near the time their pitch suggests.
double PlaceInMedia(const std::vector<float>& rec, size_t at, size_t count) {
  size_t crossings = 0;
  size_t first = 0;
  size_t last = 0;
  for (size_t i = at + 1; i < at + count; ++i) {
    if (rec[i - 1] < 0 && rec[i] >= 0) {
      if (!crossings) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 3) return -1;
  const double hz = (crossings - 1) * static_cast<double>(kRate) / static_cast<double>(last - first);
  const double guess = (hz - kStartHz) / kRiseHz;
  double best = -1e30;
  double bestTime = -1;
  for (long offset = -kRate / 2; offset <= kRate / 2; ++offset) {
    const double start = guess + static_cast<double>(offset) / kRate;
    if (start < 0) continue;
    double sum = 0;
    for (size_t i = 0; i < count; i += 2) sum += rec[at + i] * Sweep(start + static_cast<double>(i) / kRate);
    if (sum > best) {
      best = sum;
      bestTime = start;
    }
  }
  return bestTime;
}

struct Figures {
  double firstSoundMs = -1;
  double gapMs = -1;
  double lostMs = 0;
};

bool Pump(ManualGuiDispatch& dispatch, const std::function<bool()>& done, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    dispatch.RunPending();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

Figures MeasureOne(ManualGuiDispatch& dispatch, const std::string& id, const std::string& go) {
  Figures figures;
  std::string event;
  SetYouTubePlayObserver([&](const std::string& what, const std::string&) { event = what; });
  std::remove(go.c_str());
  Recorder recorder;
  if (!recorder.ok()) return figures;
  Pump(dispatch, [&] { return recorder.Frames() > kRate / 2; }, 10);  // the recording runs

  const size_t enter = recorder.Frames();
  PlayYouTubeVideo(id);
  if (!Pump(dispatch, [&] { return event == "stream-open"; }, 30)) return figures;
  Pump(dispatch, [] { return ShownPositionSeconds() > 4.0; }, 30);
  test::WriteFile(go, "");
  if (!Pump(dispatch, [&] { return event == "switched"; }, 60)) return figures;
  const size_t switched = recorder.Frames();
  Pump(dispatch, [&] { return recorder.Frames() > switched + 2 * kRate; }, 10);
  const std::vector<float> rec = recorder.Take();

  for (size_t i = enter; i < rec.size(); ++i) {
    if (std::fabs(rec[i]) > 0.02f) {
      figures.firstSoundMs = 1000.0 * static_cast<double>(i - enter) / kRate;
      break;
    }
  }
  // The longest silence within a second and a half before and a second after the switch.
  const size_t from = switched > 3 * kRate / 2 ? switched - 3 * kRate / 2 : 0;
  const size_t to = std::min(rec.size(), switched + kRate);
  size_t run = 0, longest = 0, longestEnd = switched;
  for (size_t i = from; i < to; ++i) {
    run = std::fabs(rec[i]) < 1e-4f ? run + 1 : 0;
    if (run > longest) {
      longest = run;
      longestEnd = i + 1;
    }
  }
  // A sine crosses zero: runs under a couple of samples are the signal itself.
  figures.gapMs = longest > 3 ? 1000.0 * static_cast<double>(longest) / kRate : 0.0;
  const size_t window = 4096;
  const size_t before = (longest > 3 ? longestEnd - longest : switched) - kRate / 10 - window;
  const size_t after = (longest > 3 ? longestEnd : switched) + kRate / 10;
  if (after + window < rec.size()) {
    const double mediaBefore = PlaceInMedia(rec, before, window);
    const double mediaAfter = PlaceInMedia(rec, after, window);
    const double recorded = static_cast<double>(after - before) / kRate;
    figures.lostMs = 1000.0 * ((mediaAfter - mediaBefore) - recorded) + figures.gapMs;
  }
  SetYouTubePlayObserver(nullptr);
  return figures;
}

int Run() {
  test::TempDir dir;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HOME"}) {
    setenv(name, (dir / name).c_str(), 1);
  }
  const std::string media = dir / "sweep.m4a";
  char command[512];
  std::snprintf(command, sizeof command,
                "ffmpeg -loglevel error -y -f lavfi -i \"aevalsrc=0.5*sin(2*PI*(%g*t+%g*t*t))|0.5*sin(2*PI*(%g*t+%g*t*t))"
                ":s=44100:d=%g\" -c:a aac -b:a 192k -movflags +faststart \"%s\"",
                kStartHz, kRiseHz / 2, kStartHz, kRiseHz / 2, kSeconds, media.c_str());
  if (std::system(command) != 0) return 1;
  const std::string body = test::ReadFile(media);
  test::TestServer server([&body](test::TestServer&, int fd, const test::TestServer::Request& request) {
    size_t from = 0;
    const std::string range = request.Header("Range");
    if (range.rfind("bytes=", 0) == 0) from = std::min(body.size(), std::stoul(range.substr(6)));
    std::string head = from ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                  std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n"
                            : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: audio/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(body.size() - from) +
            "\r\n\r\n";
    test::TestServer::Send(fd, head + body.substr(from));
  });
  const std::string go = dir / "go";
  setenv("FAKE_YTDLP_STREAM", server.Url("/audio.m4a").c_str(), 1);
  setenv("FAKE_YTDLP_MEDIA", media.c_str(), 1);
  setenv("FAKE_YTDLP_DOWNLOAD_WAIT", go.c_str(), 1);
  setenv("SONAVIK_SPEECHD", "0", 1);
  // A stand-in that answers without an interpreter's start-up: the address for --get-url,
  // the media copied for a download, once the bench lets it go.
  const std::string tool = dir / "yt-dlp";
  test::WriteFile(tool,
                  "#!/bin/sh\n"
                  "for a; do last=\"$a\"; done\n"
                  "case \" $* \" in *\" --get-url \"*) echo \"$FAKE_YTDLP_STREAM?v=${last##*v=}\"; exit 0;; esac\n"
                  "out=\"\"; prev=\"\"\n"
                  "for a; do [ \"$prev\" = \"-o\" ] && out=\"$a\"; prev=\"$a\"; done\n"
                  "while [ ! -e \"$FAKE_YTDLP_DOWNLOAD_WAIT\" ]; do sleep 0.02; done\n"
                  "path=\"${out%.%(ext)s}.m4a\"\n"
                  "cp \"$FAKE_YTDLP_MEDIA\" \"$path.part\" && mv \"$path.part\" \"$path\"\n");
  chmod(tool.c_str(), 0755);
  SetYtdlpPath(tool);

  RegisterAllTexts();
  SetLanguage("en");
  ManualGuiDispatch dispatch;
  InstallGuiDispatch(&dispatch);
  if (!audio::Init(-1, kRate)) {
    std::fprintf(stderr, "no sound server (run under tests/headless.sh --pulse)\n");
    return 1;
  }
  SetSettingsPath(dir / "Sonavik.ini");
  InitPlaybackStateFromSettings();
  InitSpeech();
  // libmpv plays to the same sound server; no picture is ever decoded.
  video::VideoPlayerOptions options;
  options.videoOutput = "null";
  options.audioOutput = "pulse";
  options.ytdlpPath = tool;
  SetVideoPlayerOptions(options);
  std::printf("%-8s %-14s %16s %12s %16s\n", "run", "stream", "first sound ms", "gap ms", "audio lost ms");
  for (const bool withLibmpv : {true, false}) {
    if (!withLibmpv) {
      ShutdownVideo();
      setenv("SONAVIK_MPV_LIBRARY", (dir / "missing/libmpv.so.2").c_str(), 1);
      ResetLibmpvForTest();
    } else if (!VideoEngineAvailable()) {
      std::printf("libmpv missing: only the audio engine's stream is measured\n");
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      const std::string id = (withLibmpv ? "mpv" : "engine") + std::to_string(i);
      const Figures f = MeasureOne(dispatch, id, go);
      std::printf("%-8d %-14s %16.1f %12.1f %16.1f\n", i, withLibmpv ? "libmpv" : "audio engine", f.firstSoundMs,
                  f.gapMs, f.lostMs);
      StopPlayback();
      CloseAudio();
      dispatch.RunPending();
    }
  }
  ShutdownVideo();
  ShutdownYouTube(10000);
  ShutdownSpeech();
  audio::Free();
  InstallGuiDispatch(nullptr);
  return 0;
}

}  // namespace
}  // namespace sonavik

int main() { return sonavik::Run(); }
