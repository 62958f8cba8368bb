#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Paths.h"

namespace sonavik {

namespace {

// A running player answers a start within this time: connecting, handing over the
// records and reading the acknowledgement.
constexpr int kForwardTimeoutMs = 10000;
// The listener gives each connection this long for its whole message, so a client that
// stalls or trickles cannot hold the listener, and closes it after that.
constexpr int kConnectionDeadlineMs = 5000;
// What one connection may hand over: far above any command line (the kernel caps those at
// a few MiB), far below what would strain memory.
constexpr std::size_t kMaxConnectionBytes = 16u << 20;
constexpr std::size_t kMaxRecordsPerConnection = 100000;
// Clients served at the same time; further ones wait in the backlog until a slot frees.
constexpr std::size_t kMaxConnections = 16;
// Sent by the listener once it has taken every record of a connection.
constexpr char kAcknowledge = 'K';
constexpr std::size_t kMaxActivationToken = 4096;  // tokens are short: a longer one is not one

using Clock = std::chrono::steady_clock;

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

// Milliseconds left until `deadline`, at least 0.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, MsLeft(deadline));
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & events);
}

bool WriteAll(int fd, const void* data, size_t size, Clock::time_point deadline) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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

namespace {

// The activation token the launcher gave this start, or empty.
std::string LauncherActivationToken() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* token = std::getenv(name);
    if (token && token[0] && std::strlen(token) <= kMaxActivationToken) return token;
  }
  return {};
}

}  // namespace

bool ForwardToRunningInstance(const std::vector<ForwardRecord>& forwarded) {
  std::vector<ForwardRecord> records;
  if (std::string token = LauncherActivationToken(); !token.empty()) {
    records.push_back({COPYDATA_ACTIVATION_TOKEN, std::move(token)});
  }
  records.insert(records.end(), forwarded.begin(), forwarded.end());
  sockaddr_un address{};
  if (!SocketAddress(address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kForwardTimeoutMs);
  // A full backlog would block connect() without end.
  const timeval limit{kForwardTimeoutMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && PeerIsThisUser(fd);
  for (size_t i = 0; ok && i < records.size(); ++i) {
    const ForwardRecord& record = records[i];
    if (record.path.size() > kMaxForwardPath) continue;
    const std::uint32_t header[2] = {record.kind, static_cast<std::uint32_t>(record.path.size())};
    ok = WriteAll(fd, header, sizeof header, deadline) &&
         WriteAll(fd, record.path.data(), record.path.size(), deadline);
  }
  if (ok) {
    // The end of our message; the player acknowledges once it has taken every record. A
    // player that refused or dropped the message closes without a word, and this process
    // then opens the files itself.
    shutdown(fd, SHUT_WR);
    char byte = 0;
    ok = WaitFor(fd, POLLIN, deadline) && recv(fd, &byte, 1, MSG_DONTWAIT) == 1 && byte == kAcknowledge;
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
      chmod(address.sun_path, 0600) != 0 || listen(listener->listenFd_, static_cast<int>(kMaxConnections)) != 0 ||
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

namespace {

// One client's message while it arrives. Records are handed on only once the client has
// ended its message in time and within the limits, so a message either arrives whole or
// not at all (and then the client opens its files itself).
struct Connection {
  int fd = -1;
  Clock::time_point deadline;
  std::string pending;  // bytes of a record not yet complete
  std::size_t received = 0;
  std::vector<ForwardRecord> records;
};

enum class Progress { Reading, Complete, Refused };

// Takes the complete records out of `c.pending`. Records of an unknown kind and paths that
// hold a NUL (no file name does) are skipped; a length over the limit means the sender
// does not speak this protocol.
Progress TakeRecords(Connection& c) {
  std::size_t at = 0;
  while (c.pending.size() - at >= 8) {
    std::uint32_t header[2];
    std::memcpy(header, c.pending.data() + at, sizeof header);
    if (header[1] > kMaxForwardPath) return Progress::Refused;
    if (c.pending.size() - at - 8 < header[1]) break;
    std::string path = c.pending.substr(at + 8, header[1]);
    at += 8 + header[1];
    const bool known = header[0] >= COPYDATA_OPEN_FIRST && header[0] <= COPYDATA_ACTIVATION_TOKEN;
    if (!known || path.find('\0') != std::string::npos) continue;
    if (c.records.size() >= kMaxRecordsPerConnection) return Progress::Refused;
    c.records.push_back({header[0], std::move(path)});
  }
  c.pending.erase(0, at);
  return Progress::Reading;
}

// Reads what has arrived on a readable connection.
Progress ReadConnection(Connection& c) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Reading;
    if (n < 0) return Progress::Refused;
    if (n == 0) return c.pending.empty() ? Progress::Complete : Progress::Refused;
    c.received += static_cast<std::size_t>(n);
    if (c.received > kMaxConnectionBytes) return Progress::Refused;
    c.pending.append(buffer, static_cast<std::size_t>(n));
    if (TakeRecords(c) == Progress::Refused) return Progress::Refused;
  }
}

}  // namespace

// Serves every client at once from one thread, each with its own deadline.
void InstanceListener::Run() {
  std::vector<Connection> connections;
  const auto closeAll = [&] {
    for (Connection& c : connections) close(c.fd);
  };
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wakeFds_[0], POLLIN, 0});
    // At the limit, new clients wait in the backlog until a slot frees.
    fds.push_back({connections.size() < kMaxConnections ? listenFd_ : -1, POLLIN, 0});
    int waitMs = -1;
    for (const Connection& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      const int left = MsLeft(c.deadline);
      waitMs = waitMs < 0 ? left : std::min(waitMs, left);
    }
    if (poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) {
      closeAll();
      return;
    }
    if (fds[0].revents) {
      closeAll();
      return;
    }

    // Finish, refuse or expire the connections (fds[2 + i] belongs to connections[i]).
    std::vector<Connection> open;
    const auto now = Clock::now();
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      Progress progress = Progress::Reading;
      if (fds[2 + i].revents) progress = ReadConnection(c);
      if (progress == Progress::Reading && now >= c.deadline) progress = Progress::Refused;
      if (progress == Progress::Complete) {
        for (ForwardRecord& record : c.records) onRecord_(std::move(record));
        (void)!send(c.fd, &kAcknowledge, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      if (progress == Progress::Reading) {
        open.push_back(std::move(c));
      } else {
        close(c.fd);
      }
    }
    connections = std::move(open);

    if (fds[1].revents & POLLIN) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0 && PeerIsThisUser(fd)) {
        Connection c;
        c.fd = fd;
        c.deadline = Clock::now() + std::chrono::milliseconds(kConnectionDeadlineMs);
        connections.push_back(std::move(c));
      } else if (fd >= 0) {
        close(fd);
      }
    }
  }
}

}  // namespace sonavik
