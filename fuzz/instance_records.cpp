// The single-instance listener reading what a later start sends over its socket: length-
// framed records (kind, path). The input is the whole conversation of one connection; the
// listener runs for real, on its own thread, on a socket in the scratch folder.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/SingleInstance.h"

namespace {

std::unique_ptr<sonavik::InstanceListener> listener;
std::string socketPath;
std::atomic<bool> badRecord{false};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "instance records: %s (%s)\n", what, std::strerror(errno));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  const std::string dir = sonavik::fuzz::ScratchDir() + "/runtime/sonavik";
  sonavik::SetInstanceRuntimeDirForTesting(dir);
  socketPath = dir + "/instance.sock";
  listener = sonavik::InstanceListener::Start([](sonavik::ForwardRecord record) {
    if (record.kind < sonavik::COPYDATA_OPEN_FIRST || record.kind > sonavik::COPYDATA_ACTIVATION_TOKEN ||
        record.path.size() > sonavik::kMaxForwardPath || record.path.find('\0') != std::string::npos) {
      badRecord = true;
    }
  });
  if (!listener) Fail("the listener did not start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("no socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("cannot connect");
  // The listener may hang up early (a record it refuses): the rest is then not sent.
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  // The listener closes its side once it has read the conversation; it must not keep the
  // connection (and with it every later start) waiting.
  // The listener allows 5 s; the margin is for a machine busy with other work.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, 100);
    if (r > 0) {
      char byte;
      const ssize_t n = recv(fd, &byte, 1, 0);
      if (n <= 0) break;  // closed (or reset)
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) Fail("the listener kept the connection open");
  }
  close(fd);
  if (badRecord) Fail("a record the listener must refuse reached the player");
  return 0;
}
