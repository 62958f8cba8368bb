#include "platform/Log.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/Paths.h"

namespace sonavik {

namespace {

constexpr long long kRotateBytes = 1048576;
constexpr size_t kFormatBuffer = 2048;

// Lives as long as the process: threads may still log while static destructors run.
std::mutex& LogMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::atomic<bool> enabled{false};
// --- guarded by LogMutex()
std::string logPath;

void WriteLine(const char* category, const std::string& message) {
  if (!enabled.load()) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = stamp;
  line += '[';
  line += category ? category : "";
  line += "] ";
  line += MaskUrlPasswords(message);
  line += '\n';

  std::lock_guard lock(LogMutex());
  if (!enabled.load() || logPath.empty()) return;
  struct stat st {};
  if (stat(logPath.c_str(), &st) == 0 && st.st_size >= kRotateBytes) {
    const std::string old = logPath + ".old";
    std::remove(old.c_str());
    std::rename(logPath.c_str(), old.c_str());
  }
  if (FILE* file = std::fopen(logPath.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

// Cuts a string that was truncated by vsnprintf back to the last whole UTF-8 character.
void TrimToUtf8Boundary(std::string& text) {
  size_t end = text.size();
  size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return;
  const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  size_t need = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (end - (start - 1) < need) text.resize(start - 1);
}

}  // namespace

void LogStartAt(const std::string& path) {
  {
    std::lock_guard lock(LogMutex());
    logPath = path;
  }
  enabled.store(true);
  LogText("INIT", "Sonavik logger started");
}

void LogStart() {
  const std::string dir = StateDir();
  MakeDirs(dir);  // failure ignored: lines are then dropped
  LogStartAt(dir + "/sonavik.log");
}

void LogStop() {
  LogText("EXIT", "Sonavik logger stopped");
  enabled.store(false);
}

bool LogEnabled() { return enabled.load(); }

std::string LogPath() {
  std::lock_guard lock(LogMutex());
  return logPath;
}

void LogText(const char* category, const std::string& message) { WriteLine(category, message); }

std::string MaskUrlPasswords(const std::string& text) {
  std::string masked;
  std::size_t copied = 0;
  for (std::size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    const std::size_t hostStart = scheme + 3;
    // The authority ends at the path, query or fragment, or where the address ends in the text.
    const std::size_t authorityEnd = std::min(text.find_first_of("/?#\"' \t\r\n<>", hostStart), text.size());
    const std::size_t at = text.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < hostStart || at >= authorityEnd) continue;
    const std::size_t colon = text.find(':', hostStart);
    if (colon == std::string::npos || colon > at) continue;
    masked.append(text, copied, colon + 1 - copied);
    masked += "****";
    copied = at;
    scheme = at;
  }
  if (copied == 0) return text;
  masked.append(text, copied, std::string::npos);
  return masked;
}

void LogFormat(const char* category, const char* format, ...) {
  if (!enabled.load()) return;
  char buffer[kFormatBuffer];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  std::string message(buffer);
  if (static_cast<size_t>(n) >= sizeof buffer) TrimToUtf8Boundary(message);
  WriteLine(category, message);
}

}  // namespace sonavik
