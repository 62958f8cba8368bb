/*
 * Checks how a second start of the player hands its files to the one already running, over a Unix
 * socket in a runtime folder. The fixture gives each test a private folder and a listener whose
 * callback collects records under a mutex; tests then wait on a condition variable until enough
 * have arrived. Well-behaved clients go through ForwardToRunningInstance, while raw sockets send
 * what that function would not. The instance lock is tested across a fork, since it has to hold
 * between processes.
 */
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "../TestUtil.h"
#include "../WaitUntil.h"

namespace sonavik {
namespace {

// Tests keep the listener in a local variable, so it is destroyed before the mutex and the list
// its callback uses.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime folder is refused when others can write to it, so its mode is set before it is
    // used.
    chmod(dir_.path().c_str(), 0700);
    SetInstanceRuntimeDirForTesting(dir_.path());
  }
  void TearDown() override { SetInstanceRuntimeDirForTesting(""); }

  // The caller owns the listener. The callback can run while the test thread reads the list, so
  // both sides take the mutex.
  std::unique_ptr<InstanceListener> Listen() {
    return InstanceListener::Start([this](ForwardRecord record) {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(record));
      arrived_.notify_all();
    });
  }
  // Returns a copy of what has arrived once there are at least count records, or after 20 seconds
  // with whatever is there. Callers therefore check the size before they index.
  std::vector<ForwardRecord> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return received_.size() >= count; });
    return received_;
  }
  std::vector<ForwardRecord> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // A client speaking the socket directly, as a broken or hostile program would.
  int RawConnect() {
    // The caller has to close the returned descriptor.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (dir_ / "instance.sock").c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  // Builds a record as it travels: two 32-bit words in the machine's byte order, the kind and the
  // path's length in bytes, then the path without a terminator. "/music/b.flac" has 13 bytes, so
  // its record takes 8 + 13 = 21.
  static std::string Record(std::uint32_t kind, const std::string& path) {
    const std::uint32_t header[2] = {kind, static_cast<std::uint32_t>(path.size())};
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + path;
  }
  static bool SendAll(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      // A send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the listener into an error; otherwise SIGPIPE would end the test program.
      const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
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
  // This is a second connection, and its record still has to come after the two from the first.
  ASSERT_TRUE(ForwardToRunningInstance({{COPYDATA_ACTIVATE, ""}}));
  const auto records = WaitFor(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, COPYDATA_OPEN_FIRST);
  EXPECT_EQ(records[0].path, "/music/a é.mp3");
  EXPECT_EQ(records[1].kind, COPYDATA_OPEN_MORE);
  EXPECT_EQ(records[2].kind, COPYDATA_ACTIVATE);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "instance.sock").c_str(), &st), 0);
  // Neither the group nor others may have any access to the socket.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  listener.reset();
  EXPECT_NE(stat((dir_ / "instance.sock").c_str(), &st), 0) << "the socket goes with the listener";
}

TEST_F(SingleInstanceTest, TheLaunchersActivationTokenGoesAheadOfTheFiles) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  setenv("DESKTOP_STARTUP_ID", "launcher-42_TIME123456", 1);
  ASSERT_TRUE(ForwardToRunningInstance({{COPYDATA_OPEN_FIRST, "/music/a.mp3"}}));
  setenv("XDG_ACTIVATION_TOKEN", "wayland-token", 1);  // preferred where both are set
  ASSERT_TRUE(ForwardToRunningInstance({{COPYDATA_ACTIVATE, ""}}));
  unsetenv("XDG_ACTIVATION_TOKEN");
  unsetenv("DESKTOP_STARTUP_ID");
  ASSERT_TRUE(ForwardToRunningInstance({{COPYDATA_OPEN_FIRST, "/music/b.mp3"}}));
  // Three calls make five records, because the first two each put a token record ahead of their
  // own.
  const auto records = WaitFor(5);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].kind, COPYDATA_ACTIVATION_TOKEN);
  EXPECT_EQ(records[0].path, "launcher-42_TIME123456");
  EXPECT_EQ(records[1].path, "/music/a.mp3");
  EXPECT_EQ(records[2].kind, COPYDATA_ACTIVATION_TOKEN);
  EXPECT_EQ(records[2].path, "wayland-token");
  EXPECT_EQ(records[3].kind, COPYDATA_ACTIVATE);
  EXPECT_EQ(records[4].kind, COPYDATA_OPEN_FIRST) << "no token without one in the environment";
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
  // A record of kind 9 with a path of one byte, which follows in the next send.
  const std::uint32_t unknown[2] = {9, 1};
  const std::uint32_t huge[2] = {COPYDATA_OPEN_FIRST, 1u << 30};
  ASSERT_EQ(send(fd, unknown, sizeof unknown, 0), static_cast<ssize_t>(sizeof unknown));
  ASSERT_EQ(send(fd, "x", 1, 0), 1);
  // Just the header is sent, so the listener has to give up on the claimed length without seeing
  // any of the path.
  ASSERT_EQ(send(fd, huge, sizeof huge, 0), static_cast<ssize_t>(sizeof huge));
  char byte;
  // A result of 0 is an orderly close; a reset connection would give -1.
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the listener closes the connection";
  close(fd);
  // It still serves the next client.
  ASSERT_TRUE(ForwardToRunningInstance({{COPYDATA_OPEN_FIRST, "/ok.mp3"}}));
  const auto records = WaitFor(1);
  // A single record shows that the one of unknown kind was not handed on.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, "/ok.mp3");
}

TEST_F(SingleInstanceTest, RecordsWithANulAreLeftOut) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  const int fd = RawConnect();
  // The lengths are given because a string built from a literal alone would stop at the NUL.
  // "/music/" and its NUL make 8 bytes.
  ASSERT_TRUE(SendAll(fd, Record(COPYDATA_OPEN_FIRST, std::string("/music/\0", 8)) +
                              Record(COPYDATA_OPEN_MORE, "/music/b.flac") +
                              Record(COPYDATA_OPEN_MORE, std::string("\0", 1))));
  // Closing the sending side marks the end of the message, and the reply can still be read.
  shutdown(fd, SHUT_WR);
  char byte = 0;
  // The reply is one byte. It comes even though two of the three records were left out, so a bad
  // record does not spoil its message.
  EXPECT_EQ(recv(fd, &byte, 1, 0), 1) << "the rest of the message was taken";
  close(fd);
  const auto records = WaitFor(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, "/music/b.flac");
}

TEST_F(SingleInstanceTest, ASlowClientHoldsNeitherTheListenerNorItsSlot) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  // A client that trickles a record one byte at a time and never finishes.
  const int slow = RawConnect();
  std::atomic<bool> stop{false}, dropped{false};
  std::thread trickle([&] {
    // The record has 1008 bytes at about 200 ms each, so sending it all would take over 200
    // seconds, well past the 60 allowed below.
    const std::string record = Record(COPYDATA_OPEN_FIRST, std::string(1000, 'x'));
    for (size_t at = 0; at < record.size() && !stop; ++at) {
      // A failing send is how this client notices that it was cut off.
      if (send(slow, record.data() + at, 1, MSG_NOSIGNAL) != 1) {
        dropped = true;
        return;
      }
      // The pause is cut into slices of 10 ms so that the thread soon sees the stop flag.
      for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // A real second start, accepted after the slow one, gets through meanwhile.
  EXPECT_TRUE(ForwardToRunningInstance({{COPYDATA_OPEN_FIRST, "/fast.mp3"}}));
  const auto records = WaitFor(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, "/fast.mp3");
  // The slow one is cut off after its deadline, long before it would have finished.
  EXPECT_TRUE(test::WaitUntil([&] { return dropped.load(); }, 60.0));
  stop = true;
  // The thread sends on the descriptor, so it has to end before the descriptor is closed.
  trickle.join();
  close(slow);
  EXPECT_EQ(Received().size(), 1u) << "nothing of the cut-off message is handed on";
}

TEST_F(SingleInstanceTest, AConnectionCannotHandOverWithoutLimit) {
  auto listener = Listen();
  ASSERT_TRUE(listener);
  {
    // A raw client sending path records as fast as it can: cut off at the cap.
    const int fd = RawConnect();
    const std::string record = Record(COPYDATA_OPEN_MORE, std::string(kMaxForwardPath, 'p'));
    size_t sent = 0;
    while (sent < (64u << 20) && SendAll(fd, record)) sent += record.size();
    EXPECT_LT(sent, 256u << 20) << "the listener kept taking records";
    close(fd);
  }
  {
    // Our own client with too much to hand over hears that nothing was taken, and so opens
    // the files itself.
    std::vector<ForwardRecord> many(400, {COPYDATA_OPEN_MORE, std::string(kMaxForwardPath, 'q')});
    // A hand-over is taken whole or not at all. Were a part kept and false returned, those files
    // would be opened twice.
    EXPECT_FALSE(ForwardToRunningInstance(many));
  }
  EXPECT_TRUE(ForwardToRunningInstance({{COPYDATA_ACTIVATE, ""}}));
  const auto records = WaitFor(1);
  // The activation is the sole record, so nothing from either oversized message reached the
  // callback.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, COPYDATA_ACTIVATE);
}

TEST_F(SingleInstanceTest, TheLockBelongsToOneProcessAtATime) {
  // The child reports through this pipe whether it got the lock.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char got = AcquireInstanceLock() ? 1 : 0;
    (void)!write(ready[1], &got, 1);
    // The child keeps the lock by staying alive until it is killed.
    pause();
    _exit(0);
  }
  char got = 0;
  // This read blocks until the child has tried, so the parent cannot get to the lock first.
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, 1);
  EXPECT_FALSE(AcquireInstanceLock()) << "held by the child";
  // SIGKILL leaves the child no chance to clean up, so the lock has to come free through its death
  // alone.
  kill(child, SIGKILL);
  // Waiting makes sure that the child is gone before the lock is tried again.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(AcquireInstanceLock()) << "free once the holder is gone";
  close(ready[0]);
  close(ready[1]);
}

TEST_F(SingleInstanceTest, AFolderOthersCanWriteIsRefused) {
  chmod(dir_.path().c_str(), 0777);
  EXPECT_EQ(InstanceRuntimeDir(), "");
  chmod(dir_.path().c_str(), 0700);
  // The mode is looked at on each call: the same folder is accepted once its mode is right.
  EXPECT_EQ(InstanceRuntimeDir(), dir_.path());
}

}  // namespace
}  // namespace sonavik
