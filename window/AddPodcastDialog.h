#pragma once
// The Add Podcast dialog (970): a feed address with an optional user name and password for
// feeds behind a login. The values go back to the caller only; nothing here stores or logs
// them. GUI thread.
#include <string>

class wxWindow;

namespace sonavik {

struct FeedAddress {
  std::string url;       // spaces and tabs trimmed at both ends; never empty after OK
  std::string userName;  // as typed (up to 127 characters)
  std::string password;  // as typed (up to 127 characters)
};

// False when the user cancelled. An empty address is refused with a warning while the
// dialog stays open.
bool ShowAddPodcastDialog(wxWindow* parent, FeedAddress& address);

}  // namespace sonavik
