#pragma once
// The recent files: the last ten local files that started playing, newest first, no two
// equal without regard to case. The list lives in the settings ([RecentFiles]), which read
// it at start and write it at exit. GUI thread.
#include <string>
#include <vector>

namespace sonavik {

// A file started playing: it moves to the front (replacing an entry equal to it without
// regard to case), and entries past the tenth are dropped. Empty paths and addresses
// ("://") are ignored.
void AddRecentFile(const std::string& path);

// The menu text of entry `index` (0-9): "&<n> <name>", n = (index + 1) mod 10 so the tenth
// has the access key 0, the name after the last "/" or "\" with "&" doubled so it shows
// as itself.
std::string RecentMenuLabel(int index, const std::string& entry);

// Reopens entry `index` as a one-item playlist and plays it; false when there is none.
bool OpenRecentFile(int index);

// Equal without regard to case, code unit by code unit of UTF-16 (any thread).
bool EqualIgnoringCase(const std::string& a, const std::string& b);

}  // namespace sonavik
