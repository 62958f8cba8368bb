#pragma once
// What the YouTube tests share: private XDG folders, the fake yt-dlp as the tool in force,
// its argument log, and the [Services] addresses pointed at local servers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/TestUtil.h"
#include "storage/IniFile.h"
#include "storage/Services.h"
#include "youtube/Workers.h"
#include "youtube/Ytdlp.h"

namespace sonavik::test {

inline std::string FakeYtdlp() { return std::string(SONAVIK_SOURCE_DIR) + "/tests/youtube/fake-yt-dlp"; }

// Sets the environment for the fake and the XDG folders; undoes both at the end.
class YouTubeEnvironment {
 public:
  explicit YouTubeEnvironment(const TempDir& dir) : dir_(dir) {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "FAKE_YTDLP_LOG",
                             "FAKE_YTDLP_MODE", "FAKE_YTDLP_TOTAL", "FAKE_YTDLP_PLAYLIST", "FAKE_YTDLP_MEDIA",
                             "FAKE_YTDLP_DOWNLOAD_WAIT", "FAKE_YTDLP_STREAM_WAIT", "FAKE_YTDLP_STREAM", "FAKE_YTDLP_EXT"}) {
      const char* value = getenv(name);
      saved_.push_back({name, value ? value : "", value != nullptr});
      unsetenv(name);
    }
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("FAKE_YTDLP_LOG", (dir / "calls.log").c_str(), 1);
    ResetYtdlpCancel();
    AllowYouTubeWorkers();
    SetYtdlpTimeLimitForTesting(std::chrono::milliseconds(0));
    SetYtdlpPath(FakeYtdlp());
  }
  ~YouTubeEnvironment() {
    JoinYouTubeWorkers(std::chrono::seconds(60));
    AllowYouTubeWorkers();
    ResetYtdlpCancel();
    SetYtdlpTimeLimitForTesting(std::chrono::milliseconds(0));
    SetYtdlpPath("");
    ReadServices(IniFile());
    for (const Saved& s : saved_) {
      if (s.present) {
        setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        unsetenv(s.name.c_str());
      }
    }
  }

  // The argument vectors of every run so far, each as its JSON text.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(dir_ / "calls.log"));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  // Points services at local servers: {service, "http://127.0.0.1:port"}.
  static void PointServices(const std::vector<std::pair<Service, std::string>>& addresses) {
    IniFile ini;
    for (const auto& [service, base] : addresses) ini.Set("Services", ServiceKey(service), base);
    ReadServices(ini);
  }

 private:
  struct Saved {
    std::string name;
    std::string value;
    bool present;
  };
  const TempDir& dir_;
  std::vector<Saved> saved_;
};

}  // namespace sonavik::test
