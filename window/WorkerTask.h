#pragma once
// One request off the GUI thread: `work` runs on a thread of its own and its result is handed
// to `done` on the GUI thread, unless `life` has expired by then (the window that asked is
// gone). GUI thread; `work` must not touch windows or program state.
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/GuiDispatch.h"
#include "platform/Log.h"

namespace sonavik {

// False (and `done` never called) when no thread could start.
template <typename Result, typename Work, typename Done>
bool RunWorkerTask(const char* category, std::weak_ptr<void> life, Work work, Done done) {
  try {
    std::thread([life = std::move(life), work = std::move(work), done = std::move(done)]() mutable {
      auto result = std::make_shared<Result>(work());
      PostGuiTask([life, done, result] {
        if (!life.expired()) done(std::move(*result));
      });
    }).detach();
    return true;
  } catch (const std::system_error& error) {
    LogFormat(category, "Cannot start a worker thread: %s", error.what());
    return false;
  }
}

}  // namespace sonavik
