// The loader on the real libmpv: the search order and its log lines, the environment
// override tests use to hide the library, and the one-try rule.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/video/MpvLibrary.h"
#include "platform/Log.h"
#include "tests/TestUtil.h"

namespace sonavik {
namespace {

class MpvLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogStartAt(dir / "sonavik.log");
    ResetLibmpvForTest();
  }
  void TearDown() override {
    unsetenv("SONAVIK_MPV_LIBRARY");
    ResetLibmpvForTest();
    LogStop();
  }
  std::string Log() { return test::ReadFile(dir / "sonavik.log"); }
  test::TempDir dir;
};

TEST_F(MpvLibraryTest, LoadsFromTheSystemAfterLookingInTheLibFolder) {
  ASSERT_TRUE(LoadLibmpv()) << LastLoadError();
  EXPECT_EQ(VideoEngineLoadState(), 1);
  EXPECT_TRUE(LastLoadError().empty());
  ASSERT_NE(Mpv(), nullptr);
  const std::string log = Log();
  // The lib folder beside the test binary holds no copy: each name is looked for there first.
  EXPECT_NE(log.find("Trying dlopen: " + std::string(SONAVIK_BINARY_DIR) + "/bin/lib/libmpv.so.2"), std::string::npos)
      << log;
  EXPECT_NE(log.find("  -> file not present at this path"), std::string::npos);
  EXPECT_NE(log.find("Trying dlopen (system search): libmpv.so.2"), std::string::npos);
  EXPECT_NE(log.find("  -> loaded OK"), std::string::npos);
  EXPECT_NE(log.find("resolving exports"), std::string::npos);

  MpvHandlePtr handle = CreateMpvHandle();
  ASSERT_TRUE(handle);
  EXPECT_EQ(Mpv()->setOptionString(handle.get(), "vo", "null"), 0);
  EXPECT_EQ(Mpv()->initialize(handle.get()), 0);
  bool present = false;
  EXPECT_EQ(GetMpvPropertyString(handle.get(), "idle-active", &present), "yes");
  EXPECT_TRUE(present);
  EXPECT_EQ(GetMpvPropertyString(handle.get(), "no-such-property", &present), "");
  EXPECT_FALSE(present);
}

TEST_F(MpvLibraryTest, AMissingLibraryFailsOnceAndIsNotRetried) {
  setenv("SONAVIK_MPV_LIBRARY", (dir / "missing/libmpv.so.2").c_str(), 1);
  EXPECT_FALSE(IsVideoEngineAvailable());
  EXPECT_EQ(VideoEngineLoadState(), 0);
  EXPECT_EQ(LastLoadError(), "File not found: " + (dir / "missing/libmpv.so.2"));
  EXPECT_EQ(Mpv(), nullptr);
  EXPECT_FALSE(CreateMpvHandle());
  unsetenv("SONAVIK_MPV_LIBRARY");
  EXPECT_FALSE(IsVideoEngineAvailable());  // not retried until restart
  EXPECT_NE(Log().find("All load attempts failed. Last error: File not found"), std::string::npos);
}

TEST_F(MpvLibraryTest, ALibraryWithoutTheEntryPointsIsRefusedWhole) {
  // A real shared library that is not libmpv: found and opened, then refused at the first export.
  setenv("SONAVIK_MPV_LIBRARY", "libz.so.1", 1);
  EXPECT_FALSE(LoadLibmpv());
  EXPECT_EQ(LastLoadError().rfind("dlsym(\"mpv_create\") failed: ", 0), 0u) << LastLoadError();
  EXPECT_EQ(Mpv(), nullptr);
}

}  // namespace
}  // namespace sonavik
