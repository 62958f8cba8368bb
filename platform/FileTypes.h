#pragma once
// Opening audio, playlist and video files with the player from the desktop, per user and
// without administrator rights, through the XDG associations:
//   - our desktop entry, $XDG_DATA_HOME/applications/sonavik.desktop (~/.local/share/...),
//     names the running executable and lists the MIME types of the supported extensions;
//   - $XDG_CONFIG_HOME/mimeapps.list (~/.config/mimeapps.list) names it in [Added
//     Associations] for each of those types, and as the default in [Default Applications]
//     only for a type that has no default there yet. A default the user gave another program
//     is never replaced.
// An extension "is registered" when the default of its MIME type in mimeapps.list is our
// desktop entry. Failures are ignored, as a desktop without these files still plays files
// given on the command line. GUI thread (or any single thread); no state is kept.
#include <string>
#include <vector>

namespace sonavik {

inline constexpr const char* kDesktopFileName = "sonavik.desktop";

// The supported extensions, with their dot, in their fixed order (49 entries).
const std::vector<std::string>& FileTypeExtensions();
// The MIME type of an extension: the system's shared-mime-info answer when it has one, else
// a built-in table; empty for an extension that is not in the list.
std::string MimeTypeOfExtension(const std::string& extension);

bool IsFileTypeRegistered(const std::string& extension);
// Writes the desktop entry for `executable` (the running program when empty), then the
// associations; runs update-desktop-database on the folder when it is installed.
void RegisterAllFileTypes(const std::string& executable = "");
// Removes our desktop entry from every default and association of mimeapps.list (the entries
// of other programs stay) and the type list from the entry, so that no type falls back to it.
// The entry file itself stays.
void UnregisterAllFileTypes();

// The Exec value for `executable`: the path quoted as the desktop entry format wants, then %F.
std::string DesktopExecLine(const std::string& executable);

}  // namespace sonavik
