#pragma once
// Where the program and its files live: the executable's folder, installed or portable
// mode, and the per-user XDG folders. All paths are UTF-8, without a trailing slash.
#include <string>

namespace sonavik {

// The folder of /proc/self/exe.
std::string ExecutableDir();

// Installed mode: "installed.txt" beside the executable, or an executable folder that is
// not writable. Otherwise the copy is portable and keeps its files beside the executable.
bool IsInstalledMode();

// $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME, $XDG_CACHE_HOME (with their
// ~/.config, ~/.local/share, ~/.local/state, ~/.cache defaults), each plus "/Sonavik".
// They are not created here.
std::string ConfigDir();
std::string DataDir();
std::string StateDir();
std::string CacheDir();

// The XDG user folders MUSIC and DOWNLOAD (~/.config/user-dirs.dirs), else ~/Music and
// ~/Downloads.
std::string MusicDir();
std::string DownloadsDir();
// The XDG user folder PICTURES, else ~/Pictures.
std::string PicturesDir();

// $TMPDIR, else /tmp.
std::string TempDir();

// The home folder ($HOME, else the password database).
std::string HomeDir();

// Creates a folder and its parents (mode 0700 for new ones); true when it exists after.
bool MakeDirs(const std::string& path);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& content);

// Writes a file atomically: a temporary file in the same folder, fsync, then rename over
// the target. A crash or a full disk leaves the previous file intact. The new file gets
// `mode` (before umask for new files; kept as given).
bool WriteFileAtomic(const std::string& path, const std::string& content, unsigned mode = 0644);

}  // namespace sonavik
