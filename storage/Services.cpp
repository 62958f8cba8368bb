/*
 * Holds the base address in force for each outside service in one process-wide table guarded by a
 * mutex. The table starts with the built-in defaults; ReadServices replaces it as a whole with the
 * addresses from the settings file that pass NormaliseServiceAddress, and ServiceBase and
 * ServiceHost hand out copies. WriteServices does not look at the table: it only adds defaults for
 * keys the file lacks.
 */
#include "storage/Services.h"

#include <array>
#include <charconv>
#include <mutex>
#include <optional>

#include "platform/Log.h"

namespace sonavik {

namespace {

struct ServiceEntry {
  const char* key;
  // Used without passing through NormaliseServiceAddress, so it must already have that form:
  // lower-case scheme, no trailing slash.
  const char* fallback;
};

// In the order of the Service enumeration.
constexpr std::array<ServiceEntry, kServiceCount> kServices{{
    {"RadioBrowser", "https://de1.api.radio-browser.info"},
    {"TuneIn", "http://opml.radiotime.com"},
    {"IHeartRadio", "https://api.iheart.com"},
    {"ITunesSearch", "https://itunes.apple.com"},
    {"YouTubeDataApi", "https://www.googleapis.com"},
    {"YouTubeWeb", "https://www.youtube.com"},
    {"YouTubeShortLink", "https://youtu.be"},
    {"AppUpdateApi", "https://api.github.com"},
    {"AppUpdateDownload", "https://github.com"},
    {"YtdlpUpdateApi", "https://api.github.com"},
    {"YtdlpUpdateDownload", "https://github.com"},
}};

std::mutex& AddressMutex() {
  static std::mutex* mutex = new std::mutex;  // lives as long as the process
  return *mutex;
}

// --- guarded by AddressMutex()
std::array<std::string, kServiceCount>& Addresses() {
  static std::array<std::string, kServiceCount> addresses = [] {
    std::array<std::string, kServiceCount> initial;
    for (int i = 0; i < kServiceCount; ++i) initial[i] = kServices[i].fallback;
    return initial;
  }();
  return addresses;
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

}  // namespace

const char* ServiceKey(Service service) { return kServices[static_cast<int>(service)].key; }

const char* ServiceDefault(Service service) { return kServices[static_cast<int>(service)].fallback; }

std::string NormaliseServiceAddress(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::string scheme;
  if (StartsWithNoCase(value, "https://")) {
    scheme = "https://";
  } else if (StartsWithNoCase(value, "http://")) {
    scheme = "http://";
  } else {
    return {};
  }
  std::string_view rest = value.substr(scheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::size_t hostEnd = 0;
  if (!rest.empty() && rest.front() == '[') {
    hostEnd = rest.find(']');
    // At least two characters must stand between the brackets: "[::]" has its "]" at index 3 and
    // passes, "[:]" has it at 2 and fails.
    if (hostEnd == std::string_view::npos || hostEnd < 3) return {};
    for (std::size_t i = 1; i < hostEnd; ++i) {
      if (!IsIpv6Char(rest[i])) return {};
    }
    ++hostEnd;
  } else {
    while (hostEnd < rest.size() && IsHostNameChar(rest[hostEnd])) ++hostEnd;
    if (hostEnd == 0 || rest.front() == '.' || rest.front() == '-') return {};
  }
  if (hostEnd < rest.size()) {
    // Whatever follows the host must be a port, so a path, a query or "user@host" ends here.
    if (rest[hostEnd] != ':') return {};
    const std::string_view digits = rest.substr(hostEnd + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Five digits at most keep the number small and "host:" without digits is refused. The digits
    // are kept as written: "00080" passes as port 80, "000080" does not.
    if (digits.empty() || digits.size() > 5 || error != std::errc{} || end != digits.data() + digits.size() ||
        port < 1 || port > 65535) {
      return {};
    }
  }
  return scheme + std::string(rest);
}

std::string ServiceBase(Service service) {
  std::lock_guard lock(AddressMutex());
  // The copy is made under the lock, so the caller can keep it while ReadServices replaces the
  // table.
  return Addresses()[static_cast<int>(service)];
}

std::string ServiceHost(Service service) {
  const std::string base = ServiceBase(service);
  return base.substr(base.find("://") + 3);
}

void ReadServices(const IniFile& ini) {
  // Filled before the lock is taken, so parsing and logging do not hold up other threads and
  // readers see the old or the new set, not a mixture within one table.
  std::array<std::string, kServiceCount> read;
  for (int i = 0; i < kServiceCount; ++i) {
    const std::optional<std::string> value = ini.Get("Services", kServices[i].key);
    read[i] = value ? NormaliseServiceAddress(*value) : std::string();
    // An absent key takes the default silently; a key present with an empty value is logged like
    // any other bad one.
    if (value && read[i].empty()) {
      // The value itself is not logged: an address may carry user information.
      LogFormat("SETTINGS", "[Services] %s is not an http or https address with a host and an optional port; using %s",
                kServices[i].key, kServices[i].fallback);
    }
    if (read[i].empty()) read[i] = kServices[i].fallback;
  }
  std::lock_guard lock(AddressMutex());
  Addresses() = std::move(read);
}

void WriteServices(IniFile& ini) {
  for (const ServiceEntry& entry : kServices) {
    // Presence alone decides, so an address that ReadServices refused stays in the file for the
    // user to correct.
    if (!ini.Get("Services", entry.key)) ini.Set("Services", entry.key, entry.fallback);
  }
}

}  // namespace sonavik
