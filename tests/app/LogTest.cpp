#include "app/Log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "../TestUtil.h"

namespace sonavik {
namespace {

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
  const std::regex format(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[[A-Z]+\] .*)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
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
  const std::regex line(R"(\[[^\]]+\] \[MPV\] thread \d line \d+ z{100})");
  int matched = 0;
  for (const auto& l : lines) matched += std::regex_match(l, line) ? 1 : 0;
  EXPECT_EQ(matched, 1000);
}

}  // namespace
}  // namespace sonavik
