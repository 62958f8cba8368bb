#include "platform/Log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "../TestUtil.h"

namespace sonavik {
namespace {

// "[YYYY-MM-DD hh:mm:ss] [CATEGORY] message"
bool WellFormed(const std::string& line) {
  const std::string shape = "[0000-00-00 00:00:00] [";
  if (line.size() < shape.size() + 3) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  const size_t close = line.find("] ", shape.size());
  if (close == std::string::npos || close == shape.size()) return false;
  for (size_t i = shape.size(); i < close; ++i) {
    if (!isupper(static_cast<unsigned char>(line[i]))) return false;
  }
  return true;
}

std::vector<std::string> Lines(const std::string& path) {
  std::istringstream in(test::ReadFile(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Log, LinesHaveTimeCategoryAndMessageAndRunsFollowEachOther) {
  test::TempDir dir;
  const std::string path = dir / "sonavik.log";
  LogStartAt(path);
  LogText("MPV", "loaded");
  LogStop();
  LogText("MPV", "after stop is dropped");
  LogStartAt(path);
  LogStop();
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& line : lines) EXPECT_TRUE(WellFormed(line)) << line;
  EXPECT_NE(lines[0].find("[INIT] Sonavik logger started"), std::string::npos);
  EXPECT_NE(lines[1].find("[MPV] loaded"), std::string::npos);
  EXPECT_NE(lines[2].find("[EXIT] Sonavik logger stopped"), std::string::npos);
  EXPECT_NE(lines[3].find("[INIT]"), std::string::npos);
  EXPECT_NE(lines[4].find("[EXIT]"), std::string::npos);
  EXPECT_EQ(test::ReadFile(path).find('\r'), std::string::npos);
}

TEST(Log, RotatesAtOneMebibyte) {
  test::TempDir dir;
  const std::string path = dir / "sonavik.log";
  test::WriteFile(path, std::string(1048576, 'a'));
  LogStartAt(path);  // this line goes into a fresh log
  LogStop();
  EXPECT_EQ(test::ReadFile(path + ".old").size(), 1048576u);
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Sonavik logger started"), std::string::npos);

  test::WriteFile(path, std::string(1048575, 'b'));
  LogStartAt(path);
  EXPECT_EQ(test::ReadFile(path + ".old"), std::string(1048576, 'a')) << "one byte short: no rotation";
  EXPECT_GT(test::ReadFile(path).size(), 1048575u);
  LogStop();
}

TEST(Log, FormattedEntriesAreCutAtAUtf8Boundary) {
  test::TempDir dir;
  const std::string path = dir / "sonavik.log";
  LogStartAt(path);
  const std::string longText(3000, 'x');
  LogFormat("MPV", "%s", longText.c_str());
  std::string accented;
  for (int i = 0; i < 1500; ++i) accented += "é";  // two bytes each, 3000 in all
  LogFormat("MPV", "xx%s", accented.c_str());        // the cut falls inside a character
  LogStop();
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 4u);
  const auto body = [](const std::string& line) { return line.substr(line.find("[MPV] ") + 6); };
  EXPECT_EQ(body(lines[1]), std::string(2047, 'x'));
  EXPECT_EQ(body(lines[2]).size(), 2046u);
  EXPECT_EQ(body(lines[2]).substr(0, 4), "xxé");
  EXPECT_EQ(body(lines[2]).substr(2044), "é");
}

TEST(Log, ConcurrentWritersNeverInterleave) {
  test::TempDir dir;
  const std::string path = dir / "sonavik.log";
  LogStartAt(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) LogFormat("MPV", "thread %d line %d %s", t, i, std::string(100, 'z').c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  LogStop();
  const auto lines = Lines(path);
  EXPECT_EQ(lines.size(), 1002u);
  // Every thread line is whole: its prefix, its counter and all 100 'z' of its tail.
  const std::string tail = " " + std::string(100, 'z');
  int matched = 0;
  for (const auto& l : lines) {
    const bool whole = WellFormed(l) && l.find("] [MPV] thread ") != std::string::npos &&
                       l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0 &&
                       l.find('z') == l.size() - 100;
    matched += whole ? 1 : 0;
  }
  EXPECT_EQ(matched, 1000);
}

}  // namespace
}  // namespace sonavik

namespace sonavik {
namespace {

// A stream address's password never reaches the log; the rest of the address stays readable.
TEST(Log, PasswordsOfAddressesAreMasked) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"Error: http://user:secret@host/x.mp3 failed", "Error: http://user:****@host/x.mp3 failed"},
      {"https://a:b@h:8000", "https://a:****@h:8000"},
      {"two http://u:p1@h1/a and ftp://v:p:2@h2?q", "two http://u:****@h1/a and ftp://v:****@h2?q"},
      {"'http://u:p@h' quoted", "'http://u:****@h' quoted"},
      {"http://user@host/x no password", "http://user@host/x no password"},
      {"http://host/path?u=a:b@c after the host", "http://host/path?u=a:b@c after the host"},
      {"no address at all: a:b@c", "no address at all: a:b@c"},
      {"http://", "http://"},
      {"://:@", "://:****@"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskUrlPasswords(c.text), c.masked) << c.text;

  test::TempDir dir;
  LogStartAt(dir / "sonavik.log");
  LogText("UI", "Error: Cannot play http://user:secret@host/x.mp3");
  LogFormat("PLAY", "opening %s", "http://user:secret@host/x.mp3");
  LogStop();
  const std::string log = test::ReadFile(dir / "sonavik.log");
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_NE(log.find("http://user:****@host/x.mp3"), std::string::npos) << log;
}

}  // namespace
}  // namespace sonavik
