#pragma once
// Base addresses of the outside services, kept in section [Services] of the settings file:
// one key per service holding a scheme (http or https), a host and an optional port, e.g.
// "RadioBrowser=https://de1.api.radio-browser.info". Callers append the path and query of
// their request to ServiceBase(). A key that is absent gets its default written on the next
// save; a value that is not such an address is logged and the default is used instead (the
// file keeps the user's text).
//
// Threads: ReadServices/WriteServices run with the settings load and save; ServiceBase and
// ServiceHost may be called from any thread at any time.
#include <string>
#include <string_view>

#include "storage/IniFile.h"

namespace sonavik {

enum class Service {
  RadioBrowser,         // station directory (JSON)
  TuneIn,               // station directory (OPML), plain http
  IHeartRadio,          // station directory (JSON)
  ITunesSearch,         // podcast directory search
  YouTubeDataApi,       // YouTube Data API v3
  YouTubeWeb,           // YouTube web host: watch and playlist links
  YouTubeShortLink,     // YouTube short-link host
  AppUpdateApi,         // release list of the program's own updater
  AppUpdateDownload,    // where the program's release files are downloaded from
  YtdlpUpdateApi,       // release information of the yt-dlp updater
  YtdlpUpdateDownload,  // where the yt-dlp executable is downloaded from
};
inline constexpr int kServiceCount = 11;

// The key in [Services] and the built-in default address.
const char* ServiceKey(Service service);
const char* ServiceDefault(Service service);

// "scheme://host[:port]" with no path; the address in force.
std::string ServiceBase(Service service);
// "host[:port]" of the address in force, without the scheme (for recognising links).
std::string ServiceHost(Service service);

// The address `value` normalised ("HTTPS://Host:80/" -> "https://Host:80"), or empty when it
// is not http or https with a host (letters, digits, ".", "-", or an IPv6 literal in
// brackets) and an optional port 1-65535, nothing else.
std::string NormaliseServiceAddress(std::string_view value);

// Reads every key of [Services]; absent or invalid keys give the default.
void ReadServices(const IniFile& ini);
// Writes the default of every key that is absent; present keys are left as the user wrote.
void WriteServices(IniFile& ini);

}  // namespace sonavik
