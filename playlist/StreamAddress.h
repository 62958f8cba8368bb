#pragma once
// Opening a stream address typed by the user, given on the command line or handed over by
// another start of the program. An address whose path ends in ".m3u" or ".pls" names a
// station's playlist: it is fetched on a worker thread and the stream addresses it lists
// become the playlist. Every other address (an HLS ".m3u8" too) is the playlist's one item.
#include <string>
#include <vector>

namespace sonavik {

// An http or https address whose path (query and fragment aside) ends in ".m3u" or ".pls",
// in any case. Any thread.
bool IsPlaylistAddress(const std::string& url);

// What the fetched body of `url` makes of the playlist: the stream addresses it lists; the
// address itself when the body is an HLS playlist or lists none (opening it then says what
// is wrong). Any thread.
std::vector<std::string> StreamsOfFetchedPlaylist(const std::string& url, const std::string& body);

// GUI thread. Replaces the playlist with the address (or, for a playlist address, with
// what it lists once fetched) and plays the first item. The fetch is a background open
// (playback/BackgroundOpen.h): Stop or any later open supersedes it.
void OpenStreamAddress(const std::string& url);

}  // namespace sonavik
