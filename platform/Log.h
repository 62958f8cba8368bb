#pragma once
// The diagnostic log: $XDG_STATE_HOME/Sonavik/sonavik.log, one line per entry,
// "[YYYY-MM-DD hh:mm:ss] [CATEGORY] message\n" in local time, rotated to ".old" once it
// reaches 1 MiB. Any thread may log; each append (and rotation) is atomic with respect to
// the other writers of this process. Lines that cannot be written are dropped silently.
#include <string>

namespace sonavik {

// Starts logging to the default path (the folder is created) and writes
// "Sonavik logger started" under "INIT".
void LogStart();
// The same with a given log path (tests).
void LogStartAt(const std::string& path);
// Writes "Sonavik logger stopped" under "EXIT" and disables logging.
void LogStop();

bool LogEnabled();
std::string LogPath();

// Every line is written with the passwords of the addresses in it masked (MaskUrlPasswords).
void LogText(const char* category, const std::string& message);
// printf-style; the formatted message is cut to fit 2048 bytes, at a UTF-8 boundary.
void LogFormat(const char* category, const char* format, ...) __attribute__((format(printf, 2, 3)));

// `text` with the password of every "scheme://user:password@host" address in it replaced by
// "****" (the user name stays, so that the address can still be told apart). For what is
// logged, shown in a box or spoken; never for what is opened.
std::string MaskUrlPasswords(const std::string& text);

}  // namespace sonavik
