#pragma once
// The one way other threads reach the GUI thread. Any thread may post a GuiMessage; it is
// delivered, in posting order, to the handler registered for its id, on the GUI thread.
// The program installs a dispatch built on wx (window/); tests install a ManualGuiDispatch and
// deliver by hand. Payloads travel by value or shared_ptr, so the receiver owns them.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace sonavik {

// Private messages of the main window, by their numbers.
enum GuiMessageId : int {
  WM_COMMAND_MSG = 0x0111,      // wParam: command id; lParam: command-specific
  WM_SPEAK_PENDING = 1025,      // announcements are waiting (speech queue)
  WM_STREAM_META = 1027,        // a stream sent new metadata
  WM_PLAYLIST_FOLLOW = 1028,    // the playlist manager follows the current item
  WM_YOUTUBE_READY = 1029,      // YouTube audio is cached and ready
  WM_YOUTUBE_MORE = 1030,       // more YouTube results arrived
  WM_TRAY_NOTIFY = 1034,        // tray icon events
  WM_DOWNLOAD_DONE = 1125,      // an episode download ended
  WM_UPDATE_FOUND = 1224,       // the update check found a release
  WM_UPDATE_INSTALL = 1225,     // the update is ready to install
  WM_RUN_TASK = 0x7FFF0001,     // runs GuiMessage::task
};

struct GuiMessage {
  int id = 0;
  std::int64_t wParam = 0;
  std::int64_t lParam = 0;
  std::shared_ptr<const void> payload;  // owned by whoever handles the message
  std::function<void()> task;           // for WM_RUN_TASK
};

// Implemented once by the program (wx) and once for tests.
class GuiDispatch {
 public:
  virtual ~GuiDispatch() = default;
  // Any thread. Must not block for long and must not run the message inline.
  virtual void Post(GuiMessage message) = 0;
};

// Installs the dispatch (nullptr removes it). GUI thread, at window creation and destruction.
void InstallGuiDispatch(GuiDispatch* dispatch);
bool HasGuiDispatch();

// Any thread. False (and the message dropped) when no dispatch is installed, which is the
// case before the main window exists and after it is destroyed.
bool PostGuiMessage(GuiMessage message);
bool PostGuiMessage(int id, std::int64_t wParam = 0, std::int64_t lParam = 0);
bool PostGuiTask(std::function<void()> task);

// GUI thread. One handler per id; a later registration replaces the earlier one.
using GuiHandler = std::function<void(const GuiMessage&)>;
void SetGuiHandler(int id, GuiHandler handler);
void ClearGuiHandlers();

// GUI thread: runs the handler of one message (what a dispatch calls when it delivers).
void DeliverGuiMessage(const GuiMessage& message);

// A dispatch for tests and tools without a toolkit: messages wait in a queue until
// RunPending() delivers them on the calling thread.
class ManualGuiDispatch final : public GuiDispatch {
 public:
  void Post(GuiMessage message) override;
  // Delivers everything queued, including messages posted meanwhile; returns how many.
  int RunPending();
  size_t PendingCount();

 private:
  std::mutex mutex_;
  // --- guarded by mutex_
  std::deque<GuiMessage> queue_;
};

}  // namespace sonavik
