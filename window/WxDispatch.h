#pragma once
// The GUI-thread dispatch of the program: posted messages run through wx's event queue.
#include "platform/GuiDispatch.h"

namespace sonavik {

class WxGuiDispatch final : public GuiDispatch {
 public:
  void Post(GuiMessage message) override;
};

}  // namespace sonavik
