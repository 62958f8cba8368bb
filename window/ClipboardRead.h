#pragma once
// Reading the desktop clipboard: the copied-file formats of the file managers and text.
// GUI thread (it waits for the clipboard's owner, running the toolkit's loop meanwhile).
#include <string>
#include <vector>

#include "playlist/Clipboard.h"

namespace sonavik {

ClipboardContent ReadClipboardContent();
// The media the clipboard holds (MediaFromClipboard over what it offers).
std::vector<std::string> ReadClipboardMedia();

}  // namespace sonavik
