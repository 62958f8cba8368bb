#pragma once
// One player per user: the first instance holds a lock and listens on a Unix socket in the
// runtime folder; a later start forwards its files there (or asks the first instance to
// come to the front) and exits. The socket is private to the user (folder 0700, peer uid
// checked) and carries length-framed records with a size limit. The listener serves every
// client at once, gives each a few seconds for its whole message and a cap on its size, and
// acknowledges a message only once it has taken all of its records.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonavik {

enum ForwardKind : std::uint32_t {
  COPYDATA_OPEN_FIRST = 1,  // the first existing file of the forwarded command line
  COPYDATA_OPEN_MORE = 2,   // each further file
  COPYDATA_ACTIVATE = 3,    // no file: come to the front
  // The launcher's activation token of the forwarding start (XDG_ACTIVATION_TOKEN, else
  // DESKTOP_STARTUP_ID), ahead of its other records: the player presents its window with it,
  // so that a desktop preventing focus stealing gives it the keyboard. Players that predate
  // it leave it out as a record of an unknown kind.
  COPYDATA_ACTIVATION_TOKEN = 4,
};

struct ForwardRecord {
  std::uint32_t kind = COPYDATA_ACTIVATE;
  std::string path;  // UTF-8; empty for COPYDATA_ACTIVATE; the token for COPYDATA_ACTIVATION_TOKEN
};

constexpr std::size_t kMaxForwardPath = 64 * 1024;

// $XDG_RUNTIME_DIR/sonavik (or a private folder in the temp folder), created 0700 and
// checked to belong to this user. Empty when no safe folder can be had.
std::string InstanceRuntimeDir();

// Takes the process-wide instance lock (kept until the process exits). False when another
// process of this user holds it.
bool AcquireInstanceLock();

// Sends the records to the running instance, in order (preceded by a COPYDATA_ACTIVATION_TOKEN
// record when the environment holds a token), and waits (10 s at most) for it to
// acknowledge them. False when no instance listens (it may still be starting) or it did not
// take the records, in which case the caller becomes a player.
bool ForwardToRunningInstance(const std::vector<ForwardRecord>& records);

// Listens for forwarded records on a thread of its own; `onRecord` runs on that thread, in
// arrival order, once a client's whole message has arrived (it should post to the GUI
// thread). Records of an unknown kind and paths holding a NUL byte are left out.
// Destroying the listener stops the thread and removes the socket.
class InstanceListener {
 public:
  static std::unique_ptr<InstanceListener> Start(std::function<void(ForwardRecord)> onRecord);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  InstanceListener() = default;
  void Run();
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::string socketPath_;
  std::function<void(ForwardRecord)> onRecord_;
  struct ThreadHolder;
  std::unique_ptr<ThreadHolder> thread_;
};

// Overrides the runtime folder (tests).
void SetInstanceRuntimeDirForTesting(const std::string& dir);

}  // namespace sonavik
