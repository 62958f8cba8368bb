#pragma once
// Reading M3U, M3U8 and PLS playlist files, and collecting audio files from folders.
// Entries may be local paths (absolute, or relative to the playlist's folder), folders
// (expanded into their audio files) or stream URLs. Files written on Windows work too:
// their backslashes are read as slashes.
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

// ".m3u", ".m3u8" or ".pls", in any case.
bool IsPlaylistFile(const std::string& path);
// The entries in file order; empty when the file cannot be read. Reading takes one pass
// over the file (time linear in its size, memory that of its longest line). An entry
// holding a zero byte names no file and is left out.
std::vector<std::string> ReadPlaylistFile(const std::string& path);
std::vector<std::string> ReadM3uFile(const std::string& path);
std::vector<std::string> ReadPlsFile(const std::string& path);

// The extension of `path` (from its last ".", after its last "/") is one a folder scan
// collects: the seventeen audio types, in any case.
bool IsFolderScanAudio(const std::string& path);

// The audio files under `folder` (by the folder-scan extension list), recursively, in the
// order the file system lists them. Symbolic links are skipped; at most 32 levels deep
// and 100,000 files (counting what `out` already holds). One call lists each folder once
// (by device and inode), however it is reached. Called from any thread.
void ScanFolderRecursive(const std::string& folder, std::vector<std::string>& out, int depth = 0);
// The audio files of the folder of `file` (no recursion) into `out`; returns the index
// of `file` among them. The opened file is always in the list, even when its extension
// is not one a folder scan collects.
int LoadFolderOfFile(const std::string& file, std::vector<std::string>& out);

// Writes `items` as an M3U playlist in UTF-8: the byte-order mark, "#EXTM3U", then every
// item as it is stored, one a line. The file is written beside its final place and renamed
// over it only once complete, so a failed write leaves an existing file as it was. False
// when any step fails (the folder cannot be written, the disk is full, the close fails),
// with errno telling why. An item holding a line break or a zero byte cannot be a line of
// the file: such an item makes the write fail rather than be split or cut.
bool WriteM3uFile(const std::string& path, const std::vector<std::string>& items);

// A playlist fetched from a web server: the stream addresses it lists (http, https and ftp
// entries), in file order. Local paths and relative entries name nothing on this machine
// and are left out. `pls` chooses the PLS reading, else M3U.
std::vector<std::string> StreamUrlsInPlaylistText(std::string_view text, bool pls);

// Expands a path handed to the player (command line, another instance): a playlist file
// gives its entries, a folder its audio files as Add Folder finds them (recursively, in
// ordinal order; none when it holds no audio), anything else (a stream address too) itself.
std::vector<std::string> ExpandOpenedPath(const std::string& path);

}  // namespace sonavik
