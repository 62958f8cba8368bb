#pragma once
// Names of recordings: the template with its French and English tokens and the C library's
// date and time codes, the extension of the format, and the file created in the folder
// without ever replacing an existing one. Any thread (no shared state).
#include <ctime>
#include <string>

#include "recording/OutputFile.h"

namespace sonavik {

constexpr const char* kDefaultRecordingTemplate = "%Y-%m-%d_%H-%M-%S";

// ".mp3" (1), ".ogg" (2), ".flac" (3), ".wav" (0 and any other value).
std::string RecordingExtension(int format);

// The tokens {année} {annee} {mois} {jour} {heure} {minute} {seconde} {year} {month} {day}
// {hour} {min} {second} {sec} replaced by their date and time codes, in that order, each
// wherever it occurs, matching case exactly.
std::string ReplaceRecordingTokens(std::string text);

// The file name for `format` at local time `when`: tokens, strftime, then "/" and control
// characters removed. A template that gives nothing usable (empty, more than 255
// characters, only removed characters, "." or "..") is replaced by the default template.
// The name, extension included, is at most 255 bytes (cut at a character boundary).
std::string MakeRecordingFileName(int format, const std::string& templateText, const std::tm& when);

// folder + "/" (unless it already ends with "/") + name.
std::string JoinRecordingPath(const std::string& folder, const std::string& name);

// Creates `name` in `folder`; when a file of that name exists, "name (2).ext", "name (3).ext"
// and so on. Refuses a name that would leave the folder. errno-style code in *error.
OutputFile CreateRecordingFile(const std::string& folder, const std::string& name, int* error);

}  // namespace sonavik
