// The settings store reading a damaged Sonavik.ini: every load path (settings, effect
// parameters and recent files, the saved playlist) on the same file, then a save, and the
// saved playlist must read back as it was read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "storage/Settings.h"

namespace {

std::string path;

bool StartsWithQuote(const std::string& value) {
  // A value in quotes loses them on reading, so a value that begins with a quote can read
  // differently once saved without them; that is how the file format reads.
  return !value.empty() && (value.front() == '"' || value.front() == '\'');
}

// A value holding a line break or a zero byte cannot be written to the file: the store leaves
// such an item out of the saved list.
bool IsStorable(const std::string& value) { return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

std::vector<std::string> Storable(const std::vector<std::string>& items) {
  std::vector<std::string> kept;
  for (const std::string& item : items) {
    if (IsStorable(item)) kept.push_back(item);
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  path = sonavik::fuzz::ScratchDir() + "/config/Sonavik.ini";
  sonavik::SetSettingsPath(path);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sonavik::fuzz::WriteWholeFile(path, data, size);
  sonavik::Settings() = sonavik::AppSettings{};
  sonavik::LoadSettings();
  sonavik::LoadEffectSettings();
  (void)sonavik::ReadAllowMultipleInstances();
  const sonavik::PlaylistStateRecord state = sonavik::ReadPlaylistState();
  if (!sonavik::SaveSettings()) return 0;
  if (!sonavik::WritePlaylistState(state, true)) return 0;

  const sonavik::PlaylistStateRecord again = sonavik::ReadPlaylistState();
  const std::vector<std::string> before = Storable(state.items);
  const std::vector<std::string> after = Storable(again.items);
  // The current item keeps its number when it names one of the items and none was left out
  // (the store renumbers around items it leaves out and keeps the number in range).
  const bool currentKept = before.size() == state.items.size() && state.currentTrack >= 0 &&
                           state.currentTrack < static_cast<int>(state.items.size());
  bool same = after.size() == before.size() && (!currentKept || again.currentTrack == state.currentTrack);
  for (size_t i = 0; same && i < before.size(); ++i) {
    same = StartsWithQuote(before[i]) || after[i] == before[i];
  }
  if (same && !StartsWithQuote(state.lastFile) && IsStorable(state.lastFile)) same = again.lastFile == state.lastFile;
  if (!same) {
    std::fprintf(stderr, "settings: the saved playlist reads back differently\n");
    for (const auto* record : {&state, &again}) {
      std::fprintf(stderr, "  CurrentTrack %d, LastFile \"%s\", items:", record->currentTrack, record->lastFile.c_str());
      for (const std::string& item : record->items) std::fprintf(stderr, " \"%s\"", item.c_str());
      std::fprintf(stderr, "\n");
    }
    std::abort();
  }
  return 0;
}
