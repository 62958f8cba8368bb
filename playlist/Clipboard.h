#pragma once
// Media from the clipboard: file lists copied in a file manager, or text holding stream
// addresses, folders and files, one a line. The window layer reads the clipboard's formats
// into a ClipboardContent; turning them into playlist entries is here. GUI thread, except
// the pure functions, which any thread may call.
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

// The clipboard's formats as read, each empty when the clipboard does not offer it.
struct ClipboardContent {
  std::string gnomeCopiedFiles;  // "x-special/gnome-copied-files": "copy" or "cut", then URIs
  std::string uriList;           // "text/uri-list": URIs, "#" comments, CRLF line ends
  std::string text;              // UTF-8 text
};

// The local path of a "file:" URI ("file:///p", "file://localhost/p" or "file:/p"), its
// %XX escapes decoded; empty for any other URI, a file on another host, or a path that
// decodes to a zero byte.
std::string PathFromFileUri(std::string_view uri);

// The local paths of a copied file list, in order: the lines of a text/uri-list or of an
// x-special/gnome-copied-files record (whose first line "copy" or "cut" is skipped).
std::vector<std::string> PathsInFileList(std::string_view list);

// The entries pasting adds, in order, without sorting. A copied file list gives its
// existing folders (their audio files, recursively) and its files of audio or video types.
// Only when that gives nothing, each text line is taken: an http, https, mms or rtsp
// address as it is, an existing folder's audio files, an existing audio file (a video file
// named in text is not taken). A "file:" URI in text counts as its path.
std::vector<std::string> MediaFromClipboard(const ClipboardContent& content);

// Paste from the main window: "No media in clipboard" when `media` is empty; else it
// replaces the playlist, the first item plays and the count is announced.
void PasteMedia(std::vector<std::string> media);

}  // namespace sonavik
