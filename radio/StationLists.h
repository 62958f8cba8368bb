#pragma once
// Reading station lists (PLS, M3U) for import into the favourites, and writing the favourites
// as an M3U file for export. Any thread; blocks on the file. Texts are UTF-8.
#include <string>
#include <vector>

namespace sonavik {

struct StationEntry {
  std::string name;  // the title, or the URL when the file gives none
  std::string url;   // http:// or https:// only
};

// Stations of a playlist file, in file order. A path whose extension is ".pls" (any case) is
// read as PLS, anything else as M3U (UTF-8, a line that is not valid UTF-8 read as
// Windows-1252). An unreadable file gives no stations.
std::vector<StationEntry> ReadStationList(const std::string& path);

// Writes the stations as UTF-8 M3U with a byte order mark and CR LF line ends. False when the
// file could not be written completely (the write and the close are checked).
bool WriteStationList(const std::string& path, const std::vector<StationEntry>& stations);

}  // namespace sonavik
