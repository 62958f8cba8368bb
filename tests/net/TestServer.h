#pragma once
// A small HTTP server on 127.0.0.1 (ephemeral port) for the network tests. Each connection
// gets its own thread: the request head is read, then the handler writes whatever bytes it
// likes (status line, headers, body, pauses) and returns; the connection is then closed.
// The destructor wakes every blocked handler (its socket is shut down, stopping() turns
// true) and joins all threads.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sonavik::test {

class TestServer {
 public:
  struct Request {
    std::string head;  // request line and headers
    std::string path;
    // The value of a request header (case-insensitive name), empty when absent.
    std::string Header(const std::string& name) const;
  };
  using Handler = std::function<void(TestServer& server, int fd, const Request& request)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listenFd_, 16);
    socklen_t length = sizeof address;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
  }

  ~TestServer() {
    stopping_ = true;
    shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    close(listenFd_);
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool stopping() const { return stopping_; }
  int connections() const { return connections_; }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Writes all of `data`; false once the peer has gone or the server stops.
  static bool Send(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Sleeps up to `ms`, returning early (false) when the server stops.
  bool Pause(int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (stopping_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (stopping_) {
        close(fd);
        return;
      }
      ++connections_;
      std::lock_guard lock(mutex_);
      openFds_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    Request request;
    char buffer[4096];
    while (request.head.find("\r\n\r\n") == std::string::npos && request.head.size() < 65536) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.head.append(buffer, static_cast<size_t>(n));
      if (request.head[0] == '\x16') {
        // A TLS handshake: answer in plain text, as a server without TLS would.
        Send(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        request.head.clear();
        break;
      }
    }
    const size_t space = request.head.find(' ');
    if (space != std::string::npos) {
      request.path = request.head.substr(space + 1, request.head.find(' ', space + 1) - space - 1);
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (!request.path.empty()) handler_(*this, fd, request);
    {
      std::lock_guard lock(mutex_);
      std::erase(openFds_, fd);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
  }

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::vector<int> openFds_;
  std::vector<std::thread> threads_;
  std::vector<Request> requests_;
};

inline std::string TestServer::Request::Header(const std::string& name) const {
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end - at - 2);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t from = name.size() + 1;
      while (from < line.size() && line[from] == ' ') ++from;
      return line.substr(from);
    }
    at = end;
  }
  return {};
}

// Threads of this process right now.
inline int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// The thread count to come back to at the end of a test. Starting and joining one thread
// first lets a sanitizer start its own helper thread before counting.
inline int BaselineThreadCount() {
  std::thread([] {}).join();
  return ThreadCount();
}

// True once the thread count is back to `baseline` (waits up to twenty seconds for threads
// that are finishing on a loaded machine).
inline bool ThreadsBackTo(int baseline) {
  for (int i = 0; i < 2000 && ThreadCount() != baseline; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ThreadCount() == baseline;
}

// A port on 127.0.0.1 where nothing listens.
inline int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace sonavik::test

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace sonavik::test {

// An HTTPS server with a self-signed certificate for 127.0.0.1 (`openssl s_server -www`),
// which no verifying client may trust. Started and stopped by process id.
class UntrustedTlsServer {
 public:
  explicit UntrustedTlsServer(const std::string& folder) {
    const std::string key = folder + "/key.pem", cert = folder + "/cert.pem";
    if (Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1"}) != 0) {
      return;
    }
    port_ = UnusedPort();
    pid_ = Spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
                  cert, "-key", key, "-www", "-quiet"});
    for (int i = 0; i < 500 && pid_ > 0 && !Accepting(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~UntrustedTlsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return pid_ > 0 && Accepting(); }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static int Run(const std::vector<std::string>& args) {
    const pid_t pid = Spawn(args);
    int status = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Accepting() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  }

  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace sonavik::test
