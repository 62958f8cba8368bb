// The disc side of the CD source: finding the drive, opening a disc, its table of contents and
// CD-Text, the items that name its tracks and the names they are shown by.
#include "engine/cd/CdDrive.h"

// After cdio.h, which they need before them.
#include <cdio/cd_types.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "i18n/Translate.h"
#include "platform/Log.h"

namespace sonavik::audio {
namespace {

constexpr const char* kScheme = "cdda://";
constexpr size_t kSchemeLength = 7;
constexpr size_t kLongestText = 255;  // bytes kept of a CD-Text field

// libcdio reports on standard error by default; its warnings go to our log instead.
void LogCdio(cdio_log_level_t level, const char* message) {
  if (level >= CDIO_LOG_WARN && message) LogText("CD", message);
}

void InstallCdioLog() {
  static std::once_flag once;
  std::call_once(once, [] { cdio_log_set_handler(LogCdio); });
}

std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// A CD-Text field as a name: control characters become spaces, the ends are trimmed, and it
// is cut to kLongestText bytes at a UTF-8 boundary.
std::string CleanText(const char* text) {
  if (!text) return {};
  std::string out;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    out += c < 0x20 || c == 0x7f ? ' ' : char(c);
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  if (out.size() > kLongestText) {
    size_t cut = kLongestText;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// A drive name of the desktop's addresses ("sr0"): letters, digits, "_" and "-".
bool IsDriveName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

// The track number after the last "#": 1-99, else 0.
int TrackNumber(const std::string& text) {
  if (text.empty() || text.size() > 2) return 0;
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number <= 99 ? number : 0;
}

std::mutex titlesMutex;
// --- guarded by titlesMutex
std::map<std::string, std::map<int, std::string>> titlesByDevice;

}  // namespace

CdStatus OpenCdDrive(const std::string& device, CdDrive* out) {
  InstallCdioLog();
  CdDrive opened;
  opened.cdio.reset(cdio_open(device.c_str(), DRIVER_UNKNOWN));
  if (!opened.cdio) {
    LogFormat("CD", "cannot open %s", device.c_str());
    return CdStatus::NoDisc;
  }
  opened.drive.reset(cdio_cddap_identify_cdio(opened.cdio.get(), CDDA_MESSAGE_FORGETIT, nullptr));
  if (!opened.drive || cdio_cddap_open(opened.drive.get()) != 0) {
    LogFormat("CD", "no audio disc in %s", device.c_str());
    return CdStatus::NoDisc;
  }
  *out = std::move(opened);
  return CdStatus::Ok;
}

bool ReadTableOfContents(CdDrive& drive, AudioCd* disc) {
  const int first = cdio_get_first_track_num(drive.cdio.get());
  const int count = cdio_cddap_tracks(drive.drive.get());
  cdtext_t* text = cdio_get_cdtext(drive.cdio.get());  // owned by the CdIo_t
  if (text) {
    disc->title = CleanText(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 0));
    disc->performer = CleanText(cdtext_get_const(text, CDTEXT_FIELD_PERFORMER, 0));
  }
  for (int number = first; first > 0 && number < first + count && number <= 99; ++number) {
    const track_t track = static_cast<track_t>(number);
    if (cdio_cddap_track_audiop(drive.drive.get(), track) != 1) continue;
    const lsn_t start = cdio_cddap_track_firstsector(drive.drive.get(), track);
    const lsn_t last = cdio_cddap_track_lastsector(drive.drive.get(), track);
    if (start < 0 || last < start) continue;
    CdTrack entry;
    entry.number = number;
    entry.firstSector = start;
    entry.sectors = std::int64_t(last) - start + 1;
    if (text) {
      entry.title = CleanText(cdtext_get_const(text, CDTEXT_FIELD_TITLE, track));
      entry.performer = CleanText(cdtext_get_const(text, CDTEXT_FIELD_PERFORMER, track));
    }
    disc->tracks.push_back(std::move(entry));
  }
  return !disc->tracks.empty();
}

void RememberCdTitles(const AudioCd& disc) {
  std::map<int, std::string> titles;
  for (const CdTrack& track : disc.tracks) {
    if (!track.title.empty()) titles[track.number] = track.title;
  }
  std::lock_guard lock(titlesMutex);
  titlesByDevice[disc.device] = std::move(titles);
}

std::string FindCdDevice() {
  if (const char* chosen = std::getenv("SONAVIK_CD_DEVICE"); chosen && *chosen) return Absolute(chosen);
  InstallCdioLog();
  std::string found;
  // Drives holding an audio disc first, else any drive (it is then said to be empty).
  if (char** drives = cdio_get_devices_with_cap(nullptr, CDIO_FS_AUDIO, false)) {
    if (drives[0]) found = drives[0];
    cdio_free_device_list(drives);
  }
  if (!found.empty()) return found;
  if (char** drives = cdio_get_devices(DRIVER_DEVICE)) {
    if (drives[0]) found = drives[0];
    cdio_free_device_list(drives);
  }
  return found;
}

CdStatus ReadAudioCd(const std::string& device, AudioCd* disc) {
  *disc = AudioCd{};
  disc->device = device;
  CdDrive drive;
  if (const CdStatus status = OpenCdDrive(device, &drive); status != CdStatus::Ok) return status;
  if (!ReadTableOfContents(drive, disc)) {
    LogFormat("CD", "no audio track on the disc in %s", device.c_str());
    return CdStatus::NoDisc;
  }
  RememberCdTitles(*disc);
  LogFormat("CD", "%s: %zu audio tracks", device.c_str(), disc->tracks.size());
  return CdStatus::Ok;
}

CdStatus AudioCdTrackItems(const std::string& item, std::vector<std::string>* items) {
  items->clear();
  std::string device;
  int track = 0;
  if (!ParseCdItem(item, &device, &track)) return CdStatus::NoDisc;
  if (device.empty()) device = FindCdDevice();
  if (device.empty()) return CdStatus::NoDrive;
  AudioCd disc;
  if (const CdStatus status = ReadAudioCd(device, &disc); status != CdStatus::Ok) return status;
  for (const CdTrack& entry : disc.tracks) items->push_back(CdTrackItem(device, entry.number));
  return CdStatus::Ok;
}

std::string CdTrackItem(const std::string& device, int track) {
  return kScheme + device + "#" + std::to_string(track);
}

std::string CdDiscItem(const std::string& device) { return kScheme + device; }

bool IsCdItem(const std::string& item) { return strncasecmp(item.c_str(), kScheme, kSchemeLength) == 0; }

bool ParseCdItem(const std::string& item, std::string* device, int* track) {
  if (!IsCdItem(item)) return false;
  std::string rest = item.substr(kSchemeLength);
  *track = 0;
  // A "#" followed by anything but digits belongs to the path.
  if (const size_t hash = rest.rfind('#'); hash != std::string::npos && hash + 1 < rest.size() &&
                                           rest.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
    *track = TrackNumber(rest.substr(hash + 1));
    if (*track == 0) return false;
    rest.resize(hash);
  }
  if (rest.empty()) {  // the drive that will be found
    device->clear();
    return *track == 0;
  }
  if (rest[0] == '/') {
    while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
    *device = rest;
    return true;
  }
  // The desktop's form names the drive as the host: "cdda://sr0/" or "cdda://sr0/Track 1.wav".
  const std::string host = rest.substr(0, rest.find('/'));
  if (!IsDriveName(host)) return false;
  *device = "/dev/" + host;
  return true;
}

std::string CdItemFromArgument(const std::string& argument) {
  std::string device;
  int track = 0;
  if (IsCdItem(argument)) {
    if (!ParseCdItem(argument, &device, &track)) return {};
    return track > 0 ? CdTrackItem(device, track) : CdDiscItem(device);
  }
  // The folder GIO mounts an audio CD on, as a path or a "file:" address.
  static const std::string kMount = "/gvfs/cdda:host=";
  if (const size_t at = argument.find(kMount); at != std::string::npos) {
    const std::string rest = argument.substr(at + kMount.size());
    const std::string host = rest.substr(0, rest.find('/'));
    return IsDriveName(host) ? CdDiscItem("/dev/" + host) : std::string();
  }
  struct stat st {};
  if (stat(argument.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return CdDiscItem(Absolute(argument));
  return {};
}

std::string CdItemDisplayName(const std::string& item) {
  std::string device;
  int track = 0;
  if (!IsCdItem(item)) return {};
  if (!ParseCdItem(item, &device, &track)) return item;
  if (track == 0) return Tr("Audio CD");
  {
    std::lock_guard lock(titlesMutex);
    if (auto disc = titlesByDevice.find(device); disc != titlesByDevice.end()) {
      if (auto title = disc->second.find(track); title != disc->second.end()) return title->second;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, Tr("Track %d").c_str(), track);
  return text;
}

}  // namespace sonavik::audio
