/*
 * Keeps the list of user key combinations in memory and ties it to the settings file on one side
 * and the installed KeyGrabber on the other. Loading fills the list, registering hands each
 * binding's id and keysym to the grabber, and a press comes back as that id, which is turned into
 * a command. The functions share the list, the on/off switch, the id counter and the grabber
 * pointer without locking. Loading does not register anything, so registration has to follow it
 * once a grabber is installed.
 */
#include "hotkeys/GlobalHotkeys.h"

#include <cinttypes>
#include <cstdio>

#include "storage/IniFile.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// Bindings store a row of this table, not the command, so moving or inserting rows would change
// what saved hotkeys do. A stored action of 3, for example, is the fourth row, "Stop", and sends
// 202.
constexpr HotkeyAction kActions[kHotkeyActionCount] = {
    {201, "Play/Pause"},       {212, "Play"},
    {213, "Pause"},            {202, "Stop"},
    {203, "Previous Track"},   {204, "Next Track"},
    {205, "Seek Backward"},    {206, "Seek Forward"},
    {220, "Previous Seek Unit"}, {221, "Next Seek Unit"},
    {250, "Speak Seek Unit"},  {207, "Volume Up"},
    {208, "Volume Down"},      {209, "Speak Elapsed"},
    {210, "Speak Remaining"},  {211, "Speak Total"},
    {214, "Speak Now Playing"}, {230, "Previous Effect"},
    {231, "Next Effect"},      {232, "Increase Effect"},
    {233, "Decrease Effect"},  {240, "Toggle Volume"},
    {241, "Toggle Pitch"},     {242, "Toggle Tempo"},
    {243, "Toggle Rate"},      {244, "Toggle Reverb"},
    {245, "Toggle Echo"},      {246, "Toggle EQ"},
    {247, "Toggle Compressor"}, {248, "Toggle Stereo Width"},
    {249, "Toggle Center Cancel"}, {252, "Toggle Convolution Reverb"},
    {251, "Toggle 3D Audio"},  {702, "Toggle Window"},
    {105, "YouTube Search"},   {820, "Toggle Recording"},
    {215, "Toggle Shuffle"},   {237, "Audio Device Menu"},
    {218, "Toggle Mute"},
};

struct MediaKey {
  std::uint32_t vk;
  int command;
};
// The position sets the registration id: kMediaKeyIdFirst + 2 is the third entry and yields
// command 203.
constexpr MediaKey kMediaKeys[kMediaKeyCount] = {{0xB3, 201}, {0xB2, 202}, {0xB1, 203}, {0xB0, 204}};

constexpr char kSection[] = "Hotkeys";
constexpr size_t kEntryBufferChars = 64;

std::vector<GlobalHotkey> bindings;
// Counting on across reloads means a late press of a dropped binding matches nothing instead of
// triggering a newer one.
std::int32_t nextHotkeyId = 1;
bool enabled = true;
KeyGrabber* grabber = nullptr;  // the main window's, while it exists

// "%u,%u,%d" as sscanf reads it: white space before each number, an optional sign, digits
// (unsigned fields wrap like strtoul); false unless all three were read.
bool ParseEntry(const std::string& text, std::uint32_t& modifiers, std::uint32_t& vk, int& action) {
  unsigned a = 0, b = 0;
  int c = 0;
  // Only the three conversions are counted, so text after the last number is ignored: "2,65,3abc"
  // gives action 3. The outputs stay untouched on failure.
  if (std::sscanf(text.c_str(), "%u,%u,%d", &a, &b, &c) != 3) return false;
  modifiers = a;
  vk = b;
  action = c;
  return true;
}

GrabResult Take(const GlobalHotkey& binding) {
  if (!grabber) return GrabResult::kUnavailable;
  const std::uint32_t keysym = VkToKeysym(binding.vk);
  if (keysym == 0) return GrabResult::kNoSuchKey;
  return grabber->Grab(binding.id, binding.modifiers, keysym);
}

}  // namespace

const HotkeyAction& HotkeyActionAt(int index) { return kActions[index]; }

const std::vector<GlobalHotkey>& GlobalHotkeys() { return bindings; }
bool GlobalHotkeysEnabled() { return enabled; }

void LoadHotkeys() { LoadHotkeysFrom(ReadSettingsFile()); }

// Replaces the list without releasing old grabs. Anything registered must be released beforehand,
// because UnregisterGlobalHotkeys finds the ids in this list.
void LoadHotkeysFrom(const IniFile& ini) {
  enabled = ini.GetInt(kSection, "Enabled", 1) != 0;
  bindings.clear();
  const int count = ini.GetInt(kSection, "Count", 0);
  for (int i = 0; i < count; ++i) {
    const std::string entry = ini.GetString(kSection, "Hotkey" + std::to_string(i), "", kEntryBufferChars);
    GlobalHotkey binding;
    if (!ParseEntry(entry, binding.modifiers, binding.vk, binding.action)) continue;
    // HotkeyCommand and HotkeyRowText index kActions without a check and rely on this range.
    if (binding.action < 0 || binding.action >= kHotkeyActionCount) continue;
    binding.id = nextHotkeyId++;
    bindings.push_back(binding);
  }
}

void WriteHotkeys(IniFile& ini) {
  ini.Set(kSection, "Enabled", enabled ? "1" : "0");
  ini.Set(kSection, "Count", std::to_string(bindings.size()));
  // Numbers are given afresh from 0, closing gaps left by entries dropped on loading. The longest
  // possible value takes 33 characters plus the terminator.
  for (size_t i = 0; i < bindings.size(); ++i) {
    char value[48];
    std::snprintf(value, sizeof value, "%" PRIu32 ",%" PRIu32 ",%d", bindings[i].modifiers, bindings[i].vk,
                  bindings[i].action);
    ini.Set(kSection, "Hotkey" + std::to_string(i), value);
  }
}

bool SaveHotkeys() { return UpdateSettingsFile([](IniFile& ini) { WriteHotkeys(ini); }); }

void InstallKeyGrabber(KeyGrabber* installed) { grabber = installed; }

std::vector<HotkeyFailure> RegisterGlobalHotkeys() {
  std::vector<HotkeyFailure> failures;
  if (!grabber) return failures;
  for (int i = 0; i < kMediaKeyCount; ++i) {
    grabber->Grab(kMediaKeyIdFirst + i, 0, VkToKeysym(kMediaKeys[i].vk));
  }
  // The switch covers only the user's bindings; the media keys above are already requested by now.
  if (!enabled) return failures;
  for (const GlobalHotkey& binding : bindings) {
    // A refused binding stays in the list, so a later registration tries it again.
    if (const GrabResult result = Take(binding); result != GrabResult::kGrabbed) failures.push_back({binding.id, result});
  }
  return failures;
}

void UnregisterGlobalHotkeys() {
  if (!grabber) return;
  for (int i = 0; i < kMediaKeyCount; ++i) grabber->Release(kMediaKeyIdFirst + i);
  for (const GlobalHotkey& binding : bindings) grabber->Release(binding.id);
}

int HotkeyCommand(int id) {
  if (id >= kMediaKeyIdFirst && id < kMediaKeyIdFirst + kMediaKeyCount) return kMediaKeys[id - kMediaKeyIdFirst].command;
  for (const GlobalHotkey& binding : bindings) {
    if (binding.id == id) return kActions[binding.action].command;
  }
  return 0;
}

// The binding is kept and saved even when the grab fails. `action` must be a valid row, as it is
// not checked here.
GrabResult AddGlobalHotkey(std::uint32_t modifiers, std::uint32_t vk, int action) {
  bindings.push_back({nextHotkeyId++, modifiers, vk, action});
  const GrabResult result = enabled && grabber ? Take(bindings.back()) : GrabResult::kGrabbed;
  SaveHotkeys();
  return result;
}

GrabResult EditGlobalHotkey(size_t index, std::uint32_t modifiers, std::uint32_t vk, int action) {
  if (index >= bindings.size()) return GrabResult::kGrabbed;
  GlobalHotkey& binding = bindings[index];
  // The old combination is let go before the fields change; the new one is then taken under the
  // same id.
  if (grabber) grabber->Release(binding.id);
  binding.modifiers = modifiers;
  binding.vk = vk;
  binding.action = action;
  const GrabResult result = enabled && grabber ? Take(binding) : GrabResult::kGrabbed;
  SaveHotkeys();
  return result;
}

void RemoveGlobalHotkey(size_t index) {
  if (index >= bindings.size()) return;
  // Must come before the erase, which discards the id needed for the release.
  if (grabber) grabber->Release(bindings[index].id);
  bindings.erase(bindings.begin() + static_cast<std::ptrdiff_t>(index));
  SaveHotkeys();
}

std::vector<HotkeyFailure> SetHotkeysEnabled(bool on) {
  if (on == enabled) return {};
  // Set before registering, since RegisterGlobalHotkeys reads it and would otherwise skip the
  // bindings.
  enabled = on;
  std::vector<HotkeyFailure> failures;
  if (on) {
    failures = RegisterGlobalHotkeys();
  } else {
    UnregisterGlobalHotkeys();
  }
  SaveHotkeys();
  return failures;
}

std::string HotkeyRowText(const GlobalHotkey& binding) {
  return HotkeyText(binding.modifiers, binding.vk) + " - " + kActions[binding.action].name;
}

void ClearGlobalHotkeysForTest() {
  bindings.clear();
  enabled = true;
}

}  // namespace sonavik
