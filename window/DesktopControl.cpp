/*
 * Connects the player to the desktop: global hotkey presses and MPRIS calls come in, and the
 * player's state goes out to MPRIS clients. StartDesktopControl chooses X11 key grabs or the
 * shortcuts portal by the kind of session, then creates the bridge and the service that calls it.
 * Hotkey callbacks post their command with CallAfter, so it runs from the window's event loop and
 * not inside the callback. The grabber, portal, bridge and service are file-level objects that
 * StopDesktopControl releases in order of dependence.
 */
#include "window/DesktopControl.h"

#include <glib.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "effects/EffectParams.h"
#include "engine/AudioEngine.h"
#include "engine/cd/AudioCd.h"
#include "hotkeys/GlobalHotkeys.h"
#include "i18n/Translate.h"
#include "platform/Hotkeys.h"
#include "platform/Log.h"
#include "platform/Mpris.h"
#include "platform/Session.h"
#include "platform/ShortcutsPortal.h"
#include "playback/BackgroundOpen.h"
#include "playback/Seeking.h"
#include "playback/TagLookup.h"
#include "playback/Transport.h"
#include "playlist/Clipboard.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistFiles.h"
#include "playlist/StreamAddress.h"
#include "speech/Speech.h"
#include "storage/Settings.h"
#include "window/MainWindow.h"

namespace sonavik {

namespace {

constexpr int kTempoParam = 2;  // percent; the remote "rate" is 1 + tempo / 100

// The player as MPRIS clients see it, and their commands as the window's commands.
class PlayerBridge final : public MprisPlayer {
 public:
  explicit PlayerBridge(MainWindow* window) : window_(window) {}

  MprisState State() override {
    const PlaybackState& p = Playback();
    const PlaylistModel& list = Playlist();
    MprisState state;
    const bool open = p.outputChannel != 0;
    if (open) {
      const audio::ActiveState active = audio::ChannelIsActive(p.outputChannel);
      // Stalled counts as Playing, so clients do not see a stop while the channel waits for data.
      state.playbackStatus = active == audio::ActiveState::Playing || active == audio::ActiveState::Stalled
                                 ? "Playing"
                                 : active == audio::ActiveState::Paused ? "Paused" : "Stopped";
    }
    const AppSettings& s = Settings();
    state.loopStatus = s.repeatMode == 1 ? "Track" : s.repeatMode == 2 ? "Playlist" : "None";
    state.shuffle = s.shuffle;
    state.volume = p.volume;
    // Tempo is an offset in percent: 0 gives a rate of 1.0, 50 gives 1.5 and -50 gives 0.5.
    state.rate = 1.0 + GetEffectParam(kTempoParam) / 100.0;
    state.minimumRate = 1.0 + EffectParamTable()[kTempoParam].minValue / 100.0;
    state.maximumRate = 1.0 + EffectParamTable()[kTempoParam].maxValue / 100.0;
    state.canGoNext = state.canGoPrevious = !list.items.empty();
    state.canPlay = open || !list.items.empty();
    state.canPause = open;
    state.canSeek = open && !p.isLive;
    if (!open || p.openPath.empty()) return state;

    // The tags are looked up only when the path or the tag channel changes; other calls use the
    // stored ones. The number grows at the same time, so the same file reopened on a new channel
    // gets a new track id.
    if (p.openPath != trackPath_ || p.tagChannel != trackChannel_) {
      trackPath_ = p.openPath;
      trackChannel_ = p.tagChannel;
      ++trackNumber_;
      title_ = LookupTag(p.tagChannel, "TITLE");
      artist_ = LookupTag(p.tagChannel, "ARTIST");
      album_ = LookupTag(p.tagChannel, "ALBUM");
    }
    state.trackId = "/org/sonavik/Track/" + std::to_string(trackNumber_);
    const double length = CurrentLengthSeconds();
    // An unknown or infinite length is reported as 0, because converting NaN or infinity to an
    // integer is undefined. A length of 2.5 seconds gives 2500000.
    state.lengthUs = length > 0 && std::isfinite(length) ? static_cast<std::int64_t>(length * 1e6) : 0;
    const std::string streamTitle = p.isLive ? CurrentStreamTitle() : std::string();
    // What a live stream says it is playing comes before the TITLE tag, and the item's display
    // name is the last resort.
    state.title = !streamTitle.empty() ? streamTitle : !title_.empty() ? title_ : ItemDisplayName(p.openPath);
    state.artist = artist_;
    state.album = album_;
    state.url = UrlOf(p.openPath);
    return state;
  }

  std::int64_t PositionUs() override {
    if (!Playback().outputChannel) return 0;
    const double position = CurrentPositionSeconds();
    return position > 0 && std::isfinite(position) ? static_cast<std::int64_t>(position * 1e6) : 0;
  }

  void Raise() override { window_->RunCommand(700, 0); }
  // Later: closing the window ends this service, which is still answering the call.
  void Quit() override {
    // The posted function holds the window pointer and not this bridge, so it does not depend on
    // the bridge still existing when it runs.
    MainWindow* window = window_;
    window->CallAfter([window] { window->RunCommand(102, 0); });
  }
  void Play() override { window_->RunCommand(212, 0); }
  void Pause() override { window_->RunCommand(213, 0); }
  void PlayPause() override { window_->RunCommand(201, 0); }
  void Stop() override { window_->RunCommand(202, 0); }
  void Next() override { window_->RunCommand(204, 0); }
  void Previous() override { window_->RunCommand(203, 0); }
  void SetPositionUs(std::int64_t positionUs) override { SeekTo(static_cast<double>(positionUs) / 1e6); }

  // Tries the address as a disc item, then as a stream, then as a file URI. One that is none of
  // these is announced, and the playlist stays as it was.
  void OpenUri(const std::string& uri) override {
    // An audio CD (the desktop's cdda: address of a drive, or one of our disc items) plays as
    // when it is given on the command line.
    if (const std::string disc = audio::CdItemFromArgument(uri); !disc.empty()) {
      window_->PlayBatch({disc});
      return;
    }
    if (IsStreamUrl(uri)) {
      OpenStreamAddress(uri);
      return;
    }
    const std::string path = PathFromFileUri(uri);
    if (path.empty()) {
      Speak(Tr("No audio files found"));
      return;
    }
    // A folder can take seconds to scan: the window answers meanwhile, and Stop or another
    // open drops the scan.
    StartBackgroundOpen(
        [path](UrlOpenCancel&) -> BackgroundOpenResult {
          // The scan only collects the items; the function it returns carries them and is the one
          // that changes the playlist. When `current` is false the items are dropped before
          // anything is replaced or said.
          std::vector<std::string> items = ExpandOpenedPath(path);
          return [items = std::move(items)](bool current) mutable {
            if (!current) return;
            if (items.empty()) {
              Speak(Tr("No audio files found"));
              return;
            }
            ReplacePlaylist(std::move(items));
            PlayIndex(0, true);
          };
        },
        Tr("Loading"));
  }

  void SetVolume(double volume) override {
    // The qualified name reaches the free function; a plain SetVolume would find this method and
    // call itself without end. Only the upper end is limited here.
    sonavik::SetVolume(static_cast<float>(std::min<double>(volume, EffectParamUpperBound(0))));
  }
  // The inverse of the rate in State: 1.25 becomes 25 percent and 1.0 becomes 0.
  void SetRate(double rate) override { SetEffectParam(kTempoParam, static_cast<float>((rate - 1.0) * 100.0)); }
  void SetShuffle(bool on) override {
    // The command carries no wanted value, so it runs only when the setting differs; asking twice
    // for the same state changes nothing.
    if (on != Settings().shuffle) window_->RunCommand(215, 0);
  }
  void SetLoopStatus(const std::string& status) override {
    // Any status other than Track or Playlist means no repeat.
    const int wanted = status == "Track" ? 1 : status == "Playlist" ? 2 : 0;
    // The command cannot be told which mode is wanted, so it is run until the setting matches. The
    // mode is checked before each run, and the limit of three ends the loop if the wanted mode
    // never comes up.
    for (int i = 0; i < 3 && Settings().repeatMode != wanted; ++i) window_->RunCommand(219, 0);
  }

 private:
  // Only an absolute path is converted, with a space in it becoming %20; a web address or other
  // item is returned as it is. A path that cannot be converted gives an empty string.
  static std::string UrlOf(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
  }

  MainWindow* window_;
  std::string trackPath_;
  std::uint32_t trackChannel_ = 0;
  unsigned trackNumber_ = 0;
  std::string title_, artist_, album_;
};

std::unique_ptr<KeyGrabber> grabber;
std::unique_ptr<ShortcutsPortal> portal;
// Handed to the service by reference, so it is created before the service and released after it.
std::unique_ptr<PlayerBridge> bridge;
std::unique_ptr<MprisService> mpris;

// Bindings the system refused at start-up are logged, and the user hears once which
// combinations another program holds (they would otherwise just do nothing).
void ReportFailures(const std::vector<HotkeyFailure>& failures) {
  std::string taken;
  for (const HotkeyFailure& failure : failures) {
    for (const GlobalHotkey& binding : GlobalHotkeys()) {
      // A failure names its binding only by id; the keys to report come from the binding table.
      if (binding.id != failure.id) continue;
      const std::string combination = HotkeyText(binding.modifiers, binding.vk);
      LogFormat("HOTKEY", "%s not registered: %s", combination.c_str(),
                failure.result == GrabResult::kTaken ? "another program holds it" : "no such key on this keyboard");
      // Only combinations held elsewhere are spoken, joined by commas; a key missing from the
      // keyboard is just logged.
      if (failure.result == GrabResult::kTaken) taken += (taken.empty() ? "" : ", ") + combination;
    }
  }
  if (taken.empty()) return;
  std::string text = Tr("Global hotkeys used by another program: %s");
  // The placeholder is found by text search and not used as a printf format, so a translation
  // without it is spoken unchanged.
  if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, taken);
  Speak(text, false);
}

// The portal's id of an action: its name in lower case, other characters as "-"
// ("Play/Pause" is "play-pause"). The desktop stores the user's keys under it.
std::string ShortcutId(int action) {
  std::string id;
  for (const char* c = HotkeyActionAt(action).name; *c; ++c) {
    // std::isalnum is undefined for negative values other than EOF, which a plain char may hold.
    const unsigned char ch = static_cast<unsigned char>(*c);
    if (std::isalnum(ch)) {
      id += static_cast<char>(std::tolower(ch));
    } else if (!id.empty() && id.back() != '-') {
      // A run of other characters gives one dash, and none at the start. A dash at the end stays:
      // "Volume +" would become "volume-".
      id += '-';
    }
  }
  return id;
}

// Rebuilds the id of each action until one matches, so it stays in step with ShortcutId. An
// unknown id gives -1; if two actions shared an id, the first would answer.
int ActionOfShortcutId(const std::string& id) {
  for (int i = 0; i < kHotkeyActionCount; ++i) {
    if (ShortcutId(i) == id) return i;
  }
  return -1;
}

// Every action, proposing the first of the user's combinations for it.
std::vector<PortalShortcut> PortalShortcuts() {
  std::vector<PortalShortcut> shortcuts;
  for (int i = 0; i < kHotkeyActionCount; ++i) {
    PortalShortcut shortcut{ShortcutId(i), HotkeyActionAt(i).name, {}};
    for (const GlobalHotkey& binding : GlobalHotkeys()) {
      if (binding.action != i) continue;
      shortcut.preferredTrigger = PortalTrigger(binding.modifiers, VkToKeysym(binding.vk));
      // A combination without a portal form gives an empty trigger, and the action's next binding
      // is tried. An action left with none is still listed, without a proposal.
      if (!shortcut.preferredTrigger.empty()) break;
    }
    shortcuts.push_back(std::move(shortcut));
  }
  return shortcuts;
}

void SayHotkeysUnavailable() {
  LogText("HOTKEY", "Global hotkeys are unavailable under Wayland; the bindings are kept");
  Speak(Tr("Global hotkeys are unavailable under Wayland."), false);
}

// Wayland: no X11 grabs (they would see keys only while an XWayland window has the focus).
// The desktop binds the actions through its portal when it offers one.
void StartPortalHotkeys(MainWindow* window) {
  if (!GlobalHotkeysEnabled()) {
    LogText("HOTKEY", "Global hotkeys are off; the desktop's shortcuts portal is not asked");
    return;
  }
  ShortcutsPortal::Callbacks callbacks;
  callbacks.activated = [window](const std::string& id) {
    const int action = ActionOfShortcutId(id);
    // The setting is read again at each press, so turning the hotkeys off takes effect even while
    // the portal stays connected.
    if (action < 0 || !GlobalHotkeysEnabled()) return;
    const int command = HotkeyActionAt(action).command;
    window->CallAfter([window, command] { window->RunCommand(command, 0); });
  };
  callbacks.unavailable = [] { SayHotkeysUnavailable(); };
  callbacks.log = [](const std::string& text) { LogText("HOTKEY", text); };
  portal = ShortcutsPortal::Start(PortalShortcuts(), std::move(callbacks));
}

void StartX11Hotkeys(MainWindow* window) {
  std::string problem;
  grabber = OpenX11KeyGrabber(
      [window](int id) {
        // A command of 0 means the id has nothing to run, and the press is ignored.
        if (const int command = HotkeyCommand(id)) window->CallAfter([window, command] { window->RunCommand(command, 0); });
      },
      &problem);
  if (grabber) {
    // The layout functions keep this raw pointer, so they must be replaced before the grabber is
    // destroyed.
    KeyGrabber* keys = grabber.get();
    InstallKeyboardLayout({[keys](int keycode) { return keys->KeysymAt(keycode); },
                           [keys](std::uint32_t keysym) { return keys->KeycodeOf(keysym); }});
    InstallKeyGrabber(keys);
    // RegisterGlobalHotkeys is given no grabber, so the layout and the grabber are installed
    // before it is called.
    ReportFailures(RegisterGlobalHotkeys());
  } else {
    LogText("HOTKEY", "Global hotkeys are unavailable: " + problem);
  }
}

}  // namespace

void StartDesktopControl(MainWindow* window) {
  // Comes first because both kinds of session read the bindings while they start.
  LoadHotkeys();
  if (IsWaylandSession()) {
    // XWayland's keyboard still names the keys of the Options page; nothing is grabbed.
    if (HasX11Display()) grabber = OpenX11KeyGrabber([](int) {}, nullptr);
    if (KeyGrabber* keys = grabber.get()) {
      InstallKeyboardLayout({[keys](int keycode) { return keys->KeysymAt(keycode); },
                             [keys](std::uint32_t keysym) { return keys->KeycodeOf(keysym); }});
    }
    StartPortalHotkeys(window);
  } else {
    StartX11Hotkeys(window);
  }

  bridge = std::make_unique<PlayerBridge>(window);
  mpris = MprisService::Start(*bridge, [](const std::string& text) { LogText("MPRIS", text); });
}

void UpdateDesktopControl() {
  // There is no service before the start or after the stop, and a timer tick then does nothing.
  if (mpris) mpris->Update();
}

void StopDesktopControl() {
  // The service goes first because it calls the bridge. The hotkeys are unregistered while the
  // grabber still exists, and the installed grabber and layout are cleared before it is destroyed,
  // so neither is left pointing at a dead object.
  mpris.reset();
  bridge.reset();
  portal.reset();
  UnregisterGlobalHotkeys();
  InstallKeyGrabber(nullptr);
  InstallKeyboardLayout({});
  grabber.reset();
}

}  // namespace sonavik
