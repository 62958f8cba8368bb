#pragma once
// The player's commands that need no window: transport, seeking by unit, volume, spoken
// times and media fields, effects, listening aids, bookmarks and recording. The main
// window and the console player both run them from here, so a key does the same in either;
// each front end keeps only the commands that open a dialog or touch its own window.
//
// Threads: GUI thread (the console's main loop stands in for it).
#include <cstdint>
#include <optional>
#include <string>

namespace sonavik {

// Runs command `id` (a menu or key command number) when it is one of these; false otherwise.
// `lParam` 0 on "next track" means the user asked (not the end of a track).
bool RunPlayerCommand(int id, std::int64_t lParam);

// The playlist item that is current, if any.
std::optional<std::string> CurrentPlaylistItem();

}  // namespace sonavik
