#include "window/WxDispatch.h"

#include <wx/app.h>

namespace sonavik {

void WxGuiDispatch::Post(GuiMessage message) {
  // CallAfter queues the call thread-safely; it runs from the GUI thread's event loop.
  if (wxTheApp) wxTheApp->CallAfter([message = std::move(message)] { DeliverGuiMessage(message); });
}

}  // namespace sonavik
