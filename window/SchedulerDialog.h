#pragma once
// The Scheduler dialog (870) with its event list, and the event editor (880) it opens for
// Add and Edit. GUI thread; both modal.
#include <optional>

#include "storage/Database.h"

class wxWindow;

namespace sonavik {

// Command 108: the modal list of scheduled events.
void ShowSchedulerDialog(wxWindow* parent);

// The editor: `event` to edit, or nothing for a new one. True when the event was saved.
bool EditScheduledEvent(wxWindow* parent, const std::optional<ScheduledEvent>& event);

}  // namespace sonavik
