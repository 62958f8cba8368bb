#pragma once
// Whether a screen reader is running, for the announcements it would duplicate: a screen
// reader reads the new title of the active window by itself, so the player leaves such a
// title to it. Two signs count, either one enough:
//  - the desktop's switch: ScreenReaderEnabled on the accessibility bus's status (set as the
//    desktop turns its screen reader on, and mirrored from its settings);
//  - a reader on the accessibility bus: a client the bus's registry reports listening both
//    for focus changes and for name changes, which is what reading a window's new title
//    takes. A screen reader started by hand leaves the switch off but listens all the same;
//    tools that only read the tree, magnifiers and on-screen keyboards (focus, caret and text
//    events) do not listen for names.
// Unknown (no session bus, no accessibility bus, no answer within half a second a call)
// counts as no screen reader: the player then speaks as it would without one.
//
// Threads: any thread; it blocks for the D-Bus calls (about a second at most).
#include <string>
#include <utility>
#include <vector>

namespace sonavik {

bool ScreenReaderRunning();

// One listener as the registry reports it: the client's bus name and the event type it asked
// for, in the registry's spelling ("Object:PropertyChange:AccessibleName", "Focus::", or a
// shorter prefix such as "Object:" for a whole class).
using RegisteredEvent = std::pair<std::string, std::string>;

// Whether one client among `events` listens for both focus and name changes.
bool ReaderListening(const std::vector<RegisteredEvent>& events);

}  // namespace sonavik
