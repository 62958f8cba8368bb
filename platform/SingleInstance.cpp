#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Paths.h"

namespace sonavik {

namespace {

constexpr int kIoTimeoutMs = 2000;
constexpr int kMaxRecordsPerConnection = 100000;

std::string runtimeDirOverride;  // tests only

// A folder only this user can enter: made if missing, refused when someone else owns it
// or others may write into it.
bool IsPrivateDir(const std::string& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    if (mkdir(dir.c_str(), 0700) != 0 || lstat(dir.c_str(), &st) != 0) return false;
  }
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0077) == 0;
}

bool SocketAddress(sockaddr_un& address) {
  const std::string dir = InstanceRuntimeDir();
  if (dir.empty()) return false;
  const std::string path = dir + "/instance.sock";
  if (path.size() >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool WaitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, kIoTimeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & events);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT)) return false;
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// False at the end of the stream, on error or after the time-out.
bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    if (!WaitFor(fd, POLLIN)) return false;
    const ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == getuid();
}

}  // namespace

struct InstanceListener::ThreadHolder {
  std::thread thread;
};

void SetInstanceRuntimeDirForTesting(const std::string& dir) { runtimeDirOverride = dir; }

std::string InstanceRuntimeDir() {
  if (!runtimeDirOverride.empty()) return IsPrivateDir(runtimeDirOverride) ? runtimeDirOverride : "";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && IsPrivateDir(runtime)) {
    const std::string dir = std::string(runtime) + "/sonavik";
    if (IsPrivateDir(dir)) return dir;
  }
  const std::string dir = TempDir() + "/sonavik-" + std::to_string(getuid());
  return IsPrivateDir(dir) ? dir : "";
}

bool AcquireInstanceLock() {
  const std::string dir = InstanceRuntimeDir();
  if (dir.empty()) return true;  // nowhere safe to coordinate: behave as the only player
  const int fd = open((dir + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open, and the lock held, until the process exits
}

bool ForwardToRunningInstance(const std::vector<ForwardRecord>& records) {
  sockaddr_un address{};
  if (!SocketAddress(address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && PeerIsThisUser(fd);
  for (size_t i = 0; ok && i < records.size(); ++i) {
    const ForwardRecord& record = records[i];
    if (record.path.size() > kMaxForwardPath) continue;
    const std::uint32_t header[2] = {record.kind, static_cast<std::uint32_t>(record.path.size())};
    ok = WriteAll(fd, header, sizeof header) && WriteAll(fd, record.path.data(), record.path.size());
  }
  if (ok) {
    // Wait until the listener has read everything and closed its side.
    shutdown(fd, SHUT_WR);
    char byte;
    ok = WaitFor(fd, POLLIN) && recv(fd, &byte, 1, 0) == 0;
  }
  close(fd);
  return ok;
}

std::unique_ptr<InstanceListener> InstanceListener::Start(std::function<void(ForwardRecord)> onRecord) {
  sockaddr_un address{};
  if (!SocketAddress(address)) return nullptr;
  std::unique_ptr<InstanceListener> listener(new InstanceListener);
  listener->onRecord_ = std::move(onRecord);
  listener->socketPath_ = address.sun_path;
  unlink(address.sun_path);  // a socket left by a player that crashed
  listener->listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener->listenFd_ < 0 ||
      bind(listener->listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(address.sun_path, 0600) != 0 || listen(listener->listenFd_, 8) != 0 ||
      pipe2(listener->wakeFds_, O_CLOEXEC) != 0) {
    return nullptr;
  }
  listener->thread_ = std::make_unique<ThreadHolder>();
  listener->thread_->thread = std::thread([raw = listener.get()] { raw->Run(); });
  return listener;
}

InstanceListener::~InstanceListener() {
  if (thread_) {
    const char byte = 0;
    (void)!write(wakeFds_[1], &byte, 1);
    thread_->thread.join();
  }
  if (listenFd_ >= 0) {
    close(listenFd_);
    unlink(socketPath_.c_str());
  }
  for (int fd : wakeFds_) {
    if (fd >= 0) close(fd);
  }
}

void InstanceListener::Run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (PeerIsThisUser(fd)) {
      for (int i = 0; i < kMaxRecordsPerConnection; ++i) {
        std::uint32_t header[2];
        if (!ReadAll(fd, header, sizeof header)) break;
        if (header[1] > kMaxForwardPath) break;  // not one of ours: drop the connection
        ForwardRecord record;
        record.kind = header[0];
        record.path.resize(header[1]);
        if (!ReadAll(fd, record.path.data(), record.path.size())) break;
        if (record.kind >= COPYDATA_OPEN_FIRST && record.kind <= COPYDATA_ACTIVATE) onRecord_(std::move(record));
      }
    }
    close(fd);
  }
}

}  // namespace sonavik
