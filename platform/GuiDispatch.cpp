/*
 * Hands messages from any thread to code on the GUI thread. A post goes to the installed dispatch,
 * which later passes the message to DeliverGuiMessage; that runs a task directly and looks up
 * other ids in the handler table. The dispatch pointer is atomic because posting threads read it,
 * while the table has no lock and relies on being used from one thread.
 */
#include "platform/GuiDispatch.h"

#include <atomic>
#include <unordered_map>

namespace sonavik {

namespace {

std::atomic<GuiDispatch*> installed{nullptr};

// GUI thread only.
std::unordered_map<int, GuiHandler>& Handlers() {
  static std::unordered_map<int, GuiHandler> handlers;
  return handlers;
}

}  // namespace

void InstallGuiDispatch(GuiDispatch* dispatch) { installed.store(dispatch); }

bool HasGuiDispatch() { return installed.load() != nullptr; }

bool PostGuiMessage(GuiMessage message) {
  GuiDispatch* dispatch = installed.load();
  if (!dispatch) return false;
  dispatch->Post(std::move(message));
  return true;
}

bool PostGuiMessage(int id, std::int64_t wParam, std::int64_t lParam) {
  GuiMessage message;
  message.id = id;
  message.wParam = wParam;
  message.lParam = lParam;
  return PostGuiMessage(std::move(message));
}

bool PostGuiTask(std::function<void()> task) {
  GuiMessage message;
  message.id = WM_RUN_TASK;
  message.task = std::move(task);
  return PostGuiMessage(std::move(message));
}

void SetGuiHandler(int id, GuiHandler handler) { Handlers()[id] = std::move(handler); }

void ClearGuiHandlers() { Handlers().clear(); }

void DeliverGuiMessage(const GuiMessage& message) {
  if (message.id == WM_RUN_TASK) {
    // Calling an empty std::function would throw, so a message without a task does nothing.
    if (message.task) message.task();
    return;
  }
  auto it = Handlers().find(message.id);
  if (it != Handlers().end() && it->second) it->second(message);
}

void ManualGuiDispatch::Post(GuiMessage message) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(message));
}

int ManualGuiDispatch::RunPending() {
  int delivered = 0;
  for (;;) {
    GuiMessage message;
    {
      // The lock covers only the removal from the queue. A handler may therefore call Post itself,
      // which would deadlock if the mutex were still held during delivery.
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return delivered;
      message = std::move(queue_.front());
      queue_.pop_front();
    }
    DeliverGuiMessage(message);
    ++delivered;
  }
}

size_t ManualGuiDispatch::PendingCount() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace sonavik
