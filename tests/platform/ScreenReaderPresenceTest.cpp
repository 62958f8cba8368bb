// Telling a screen reader among the clients of the accessibility bus from what the registry
// reports they listen for.
#include <gtest/gtest.h>

#include "platform/ScreenReaderPresence.h"

namespace sonavik {
namespace {

// One client has to listen for both focus and accessible names; the two halves from different
// clients do not add up. A registration also covers the events beneath it, compared by whole parts
// between colons: "Object:" takes in name changes, while "AccessibleNam" does not match
// "AccessibleName".
TEST(ScreenReaderPresence, AReaderListensForFocusAndNamesInOneClient) {
  struct Case {
    const char* what;
    // Each pair is the bus name of a client and one event it registered for. The bus name is what
    // ties a client's registrations together.
    std::vector<RegisteredEvent> events;
    bool reader;
  };
  const Case cases[] = {
      {"nobody listens", {}, false},
      {"a screen reader as it registers",
       {{":1.0", "Focus::"}, {":1.0", "Mouse:Button:"}, {":1.0", "Object:PropertyChange:AccessibleName"},
        {":1.0", "Object:StateChanged:Focused"}, {":1.0", "Window:Activate:"}},
       true},
      {"whole classes", {{":1.4", "Object:"}, {":1.4", "Focus:"}}, true},
      {"every event", {{":1.4", ""}}, true},
      {"the state class hears focus", {{":1.2", "Object:StateChanged:"}, {":1.2", "Object:PropertyChange:"}}, true},
      {"a magnifier follows focus and the caret only",
       {{":1.3", "Object:StateChanged:Focused"}, {":1.3", "Object:TextCaretMoved:"}}, false},
      {"focus and names from two clients", {{":1.3", "Focus::"}, {":1.5", "Object:PropertyChange:AccessibleName"}}, false},
      {"a name prefix that is not a whole part",
       {{":1.6", "Focus::"}, {":1.6", "Object:PropertyChange:AccessibleNam"}}, false},
      {"descriptions are not names",
       {{":1.6", "Focus::"}, {":1.6", "Object:PropertyChange:AccessibleDescription"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ReaderListening(c.events), c.reader) << c.what;
}

}  // namespace
}  // namespace sonavik
