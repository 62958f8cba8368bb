#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "../TestUtil.h"

namespace sonavik {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(dir_.path().c_str(), 0700);
    SetInstanceRuntimeDirForTesting(dir_.path());
  }
  void TearDown() override { SetInstanceRuntimeDirForTesting(""); }

  std::unique_ptr<InstanceListener> Listen() {
    return InstanceListener::Start([this](ForwardRecord record) {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(record));
      arrived_.notify_all();
    });
  }
  std::vector<ForwardRecord> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= count; });
    return received_;
  }

  test::TempDir dir_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ForwardRecord> received_;
};

TEST_F(SingleInstanceTest, RecordsArriveInOrder) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  ASSERT_TRUE(ForwardToRunningInstance({{COPYDATA_OPEN_FIRST, "/music/a é.mp3"}, {COPYDATA_OPEN_MORE, "/music/b.flac"}}));
  ASSERT_TRUE(ForwardToRunningInstance({{COPYDATA_ACTIVATE, ""}}));
  const auto records = WaitFor(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, COPYDATA_OPEN_FIRST);
  EXPECT_EQ(records[0].path, "/music/a é.mp3");
  EXPECT_EQ(records[1].kind, COPYDATA_OPEN_MORE);
  EXPECT_EQ(records[2].kind, COPYDATA_ACTIVATE);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  listener.reset();
  EXPECT_NE(stat((dir_ / "instance.sock").c_str(), &st), 0) << "the socket goes with the listener";
}

TEST_F(SingleInstanceTest, NoListenerMeansBecomeAPlayer) {
  EXPECT_FALSE(ForwardToRunningInstance({{COPYDATA_ACTIVATE, ""}}));
}

TEST_F(SingleInstanceTest, OversizedOrUnknownRecordsAreDropped) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  // A raw client that claims a 1 GiB path: the listener drops the connection.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir_ / "instance.sock").c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::uint32_t unknown[2] = {9, 1};
  const std::uint32_t huge[2] = {COPYDATA_OPEN_FIRST, 1u << 30};
  ASSERT_EQ(send(fd, unknown, sizeof unknown, 0), static_cast<ssize_t>(sizeof unknown));
  ASSERT_EQ(send(fd, "x", 1, 0), 1);
  ASSERT_EQ(send(fd, huge, sizeof huge, 0), static_cast<ssize_t>(sizeof huge));
  char byte;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the listener closes the connection";
  close(fd);
  // It still serves the next client.
  ASSERT_TRUE(ForwardToRunningInstance({{COPYDATA_OPEN_FIRST, "/ok.mp3"}}));
  const auto records = WaitFor(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, "/ok.mp3");
}

TEST_F(SingleInstanceTest, TheLockBelongsToOneProcessAtATime) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char got = AcquireInstanceLock() ? 1 : 0;
    (void)!write(ready[1], &got, 1);
    pause();
    _exit(0);
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, 1);
  EXPECT_FALSE(AcquireInstanceLock()) << "held by the child";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(AcquireInstanceLock()) << "free once the holder is gone";
  close(ready[0]);
  close(ready[1]);
}

TEST_F(SingleInstanceTest, AFolderOthersCanWriteIsRefused) {
  chmod(dir_.path().c_str(), 0777);
  EXPECT_EQ(InstanceRuntimeDir(), "");
  chmod(dir_.path().c_str(), 0700);
  EXPECT_EQ(InstanceRuntimeDir(), dir_.path());
}

}  // namespace
}  // namespace sonavik
