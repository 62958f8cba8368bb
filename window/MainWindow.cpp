#include "window/MainWindow.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/busyinfo.h>
#include <wx/dialog.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/statusbr.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "bookmarks/Bookmarks.h"
#include "effects/EffectChain.h"
#include "effects/EffectCycle.h"
#include "effects/EffectParams.h"
#include "effects/dsp/Fft.h"
#include "engine/AudioEngine.h"
#include "engine/OutputDevices.h"
#include "engine/cd/AudioCd.h"
#include "engine/video/VideoPlayer.h"
#include "hotkeys/KeyboardHelp.h"
#include "i18n/Translate.h"
#include "platform/FileTypes.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ScreenReaderPresence.h"
#include "platform/Utf.h"
#include "playback/InfoAnnounce.h"
#include "playback/ListeningAids.h"
#include "playback/Seeking.h"
#include "playback/SpeedMemory.h"
#include "playback/Transport.h"
#include "playback/VideoOpen.h"
#include "player/KeyMap.h"
#include "player/PlayerCommands.h"
#include "player/SleepTimer.h"
#include "player/WindowStatus.h"
#include "playlist/Gapless.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistFiles.h"
#include "playlist/StreamAddress.h"
#include "podcasts/Downloads.h"
#include "podcasts/FeedWatch.h"
#include "recording/Recorder.h"
#include "scheduler/Scheduler.h"
#include "speech/Speech.h"
#include "storage/Database.h"
#include "storage/Settings.h"
#include "video/VideoCommands.h"
#include "window/BookmarksDialog.h"
#include "window/ContinueListeningDialog.h"
#include "window/DesktopControl.h"
#include "window/JumpToTimeDialog.h"
#include "window/LabelFor.h"
#include "window/MainMenu.h"
#include "window/OpenUrlDialog.h"
#include "window/OptionsDialog.h"
#include "window/OptionsLayoutAudit.h"
#include "window/PodcastsDialog.h"
#include "window/PresetMenu.h"
#include "window/RadioDialog.h"
#include "window/SchedulerDialog.h"
#include "window/SleepTimerDialog.h"
#include "window/SongHistoryDialog.h"
#include "window/TextViewDialog.h"
#include "window/TranslateUi.h"
#include "window/UpdateDialogs.h"
#include "window/VideoPanel.h"
#include "window/WxText.h"
#include "window/YouTubeDialog.h"
#include "youtube/Playback.h"
#include "youtube/Ytdlp.h"
#include "youtube/YtdlpUpdater.h"

namespace sonavik {

namespace {

// The longest address or name a message box shows whole, in bytes.
constexpr size_t kLongestRunShown = 300;

enum TimerId {
  TIMER_STATUS = 400,
  TIMER_BATCH = 401,
  TIMER_SCHEDULER = 402,
  TIMER_SCHEDULED_END = 403,
  TIMER_SLEEP = 404,
  TIMER_CLOSE_RETRY = 499
};
constexpr int kSleepTickMs = 100;
constexpr int kBatchDelayMs = 300;
constexpr int kCommandEnd = 204;

// How long a minute of the scheduler and the sleep timer lasts: SONAVIK_TEST_MINUTE_MS shortens
// it for the end-to-end tests; anything else gets the real minute.
std::int64_t MinuteMs() {
  const char* text = std::getenv("SONAVIK_TEST_MINUTE_MS");
  const long value = text ? std::strtol(text, nullptr, 10) : 0;
  return value >= 50 && value <= 60000 ? value : 60000;
}

// The sleep timer's clock: steady, so a change of the system clock does not move it.
std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The feed check: its hour is sixty of the minutes above; its news waits while this is true.
FeedWatchOptions FeedCheckOptions() { return FeedWatchOptionsFromSettings(60 * MinuteMs()); }
bool PlayingNow() {
  const PlaybackState& p = Playback();
  if (p.mediaMode == 2) return video::IsPlayingVideo();
  if (!p.outputChannel) return false;
  const audio::ActiveState state = audio::ChannelIsActive(p.outputChannel);
  return state == audio::ActiveState::Playing || state == audio::ActiveState::Stalled;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The key as the key map knows it: layout keys for accelerators, positions for the rest.
KeyPress ToKeyPress(const wxKeyEvent& event) {
  KeyPress key;
  key.ctrl = event.ControlDown();
  key.shift = event.ShiftDown();
  key.alt = event.AltDown();
  // On GTK the raw flags are the X hardware keycode: the PC scan code plus 8.
  const long hardware = static_cast<long>(event.GetRawKeyFlags());
  key.scanCode = hardware > 8 ? static_cast<int>(hardware - 8) : 0;
  const int code = event.GetKeyCode();
  switch (code) {
    case WXK_LEFT: key.key = KEY_LEFT; break;
    case WXK_RIGHT: key.key = KEY_RIGHT; break;
    case WXK_UP: key.key = KEY_UP; break;
    case WXK_DOWN: key.key = KEY_DOWN; break;
    case WXK_HOME: key.key = KEY_HOME; break;
    case WXK_END: key.key = KEY_END; break;
    case WXK_PAGEUP: key.key = KEY_PAGE_UP; break;
    case WXK_PAGEDOWN: key.key = KEY_PAGE_DOWN; break;
    case WXK_INSERT: key.key = KEY_INSERT; break;
    case WXK_DELETE: key.key = KEY_DELETE; break;
    case WXK_BACK: key.key = KEY_BACKSPACE; break;
    case WXK_ESCAPE: key.key = KEY_ESCAPE; break;
    case WXK_SPACE: key.key = ' '; break;
    case WXK_SHIFT:
    case WXK_CONTROL:
    case WXK_ALT:
    case WXK_CAPITAL:
    case WXK_NUMLOCK:
    case WXK_SCROLL:
    case WXK_WINDOWS_LEFT:
    case WXK_WINDOWS_RIGHT:
      key.key = KEY_IGNORED;
      break;
    default:
      if (code >= WXK_F1 && code <= WXK_F24) {
        key.key = KEY_F1 + (code - WXK_F1);
      } else if (code > 0 && code < 128) {
        key.key = std::toupper(code);
      }
  }
  return key;
}

// GTK would fire menu shortcuts by the layout's letters and steal keys the program reads
// by position: the menus only show their keys, the key handler does the work.
void DetachMenuAccelerators(wxFrame* frame) {
  GtkWidget* widget = frame->GetHandle();
  if (!widget || !GTK_IS_WINDOW(widget)) return;
  GSList* groups = g_slist_copy(gtk_accel_groups_from_object(G_OBJECT(widget)));
  for (GSList* g = groups; g; g = g->next) gtk_window_remove_accel_group(GTK_WINDOW(widget), GTK_ACCEL_GROUP(g->data));
  g_slist_free(groups);
}

// What a screen reader reads for `window`: its role (ATK_ROLE_INVALID: unchanged), name and
// description (empty: unchanged). wxGTK draws the status bar itself and leaves the panel
// unnamed, so neither would tell the screen reader anything.
void SetAccessibleText(wxWindow* window, AtkRole role, const wxString& name, const wxString& description) {
  GtkWidget* widget = window ? window->GetHandle() : nullptr;
  if (!widget) return;
  AtkObject* object = gtk_widget_get_accessible(widget);
  if (role != ATK_ROLE_INVALID) atk_object_set_role(object, role);
  // Set only when it differs: every set is a change event, which the screen reader reads
  // again on the focused panel.
  const auto differs = [](const char* now, const wxString& text) { return !now || text.utf8_string() != now; };
  if (!name.empty() && differs(atk_object_get_name(object), name)) atk_object_set_name(object, name.utf8_str());
  if (!description.empty() && differs(atk_object_get_description(object), description)) {
    atk_object_set_description(object, description.utf8_str());
  }
}

// Whether a menu has the keyboard: the menu bar opened with F10 (or Alt) or a menu dropped from
// it. Its keys reach the window's key hook first, and must go on to the menu.
bool MenuHasKeyboard(wxFrame* frame) {
  if (GtkWidget* grab = gtk_grab_get_current(); grab && GTK_IS_MENU_SHELL(grab)) return true;
  wxMenuBar* bar = frame->GetMenuBar();
  GtkWidget* widget = bar ? bar->GetHandle() : nullptr;
  return widget && GTK_IS_MENU_SHELL(widget) && gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(widget));
}

// Escapes "&" so a name is not read as a mnemonic.
wxString MenuText(const std::string& name) {
  wxString text = wxString::FromUTF8(name);
  text.Replace("&", "&&");
  return text;
}

// Shift with a number key shows a field of the playing media in a text window (910).
bool RunInfoCommand(wxWindow* window, int id) {
  if (const auto field = ShowInfoField(id)) {
    const ShownInfo shown = ShownInfoText(*field, CurrentPlaylistItem());
    ShowTextDialog(window, shown.caption, shown.value);
    return true;
  }
  return false;
}

// A whole audio CD (not one of its tracks): what "Play audio CD" and the desktop name.
bool IsWholeDisc(const std::string& item) {
  std::string device;
  int track = 0;
  return audio::ParseCdItem(item, &device, &track) && track == 0;
}

// The items with every whole disc among them read into its tracks. A disc that cannot be read
// is said ("No audio CD found", or that there is no drive) and left out.
std::vector<std::string> WithDiscTracks(std::vector<std::string> items) {
  if (std::none_of(items.begin(), items.end(), IsWholeDisc)) return items;
  const wxBusyCursor busy;  // a drive takes a few seconds to spin up
  std::vector<std::string> out;
  for (std::string& item : items) {
    if (!IsWholeDisc(item)) {
      out.push_back(std::move(item));
      continue;
    }
    std::vector<std::string> tracks;
    const audio::CdStatus status = audio::AudioCdTrackItems(item, &tracks);
    if (status != audio::CdStatus::Ok) {
      Speak(Tr(status == audio::CdStatus::NoDrive ? "No CD drive found" : "No audio CD found"));
    }
    out.insert(out.end(), tracks.begin(), tracks.end());
  }
  return out;
}

// J: asks for a time and jumps there.
bool RunJumpCommand(wxWindow* window, int id) {
  if (id != 217) return false;
  if (const double target = AskForJumpTime(window, ShownPositionSeconds()); target >= 0) SeekTo(target);
  return true;
}

// The screen reader's stop key (Ctrl, alone or starting a shortcut) silences its own speech
// only: in any window of the program it silences the announcement being spoken as well.
class StopKeyFilter final : public wxEventFilter {
 public:
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_CHAR_HOOK && static_cast<wxKeyEvent&>(event).GetKeyCode() == WXK_CONTROL) {
      SilenceAnnouncements();
    }
    return Event_Skip;
  }
};

StopKeyFilter& TheStopKeyFilter() {
  static StopKeyFilter filter;
  return filter;
}

// A text field Tab moves into selects its text (as GTK would) only after it has the focus: GTK
// selects before the focus moves, and the screen reader then reads the text as a selection and
// drops the focus that would have named the field. A click places the caret as usual.
class FieldFocusFilter final : public wxEventFilter {
 public:
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() != wxEVT_SET_FOCUS) return Event_Skip;
    auto* field = dynamic_cast<wxTextCtrl*>(event.GetEventObject());
    const wxMouseState mouse = wxGetMouseState();
    if (!field || field->IsMultiLine() || mouse.LeftIsDown() || mouse.MiddleIsDown() || mouse.RightIsDown()) {
      return Event_Skip;
    }
    field->CallAfter([field] {
      if (field->HasFocus()) field->SelectAll();
    });
    return Event_Skip;
  }
};

FieldFocusFilter& TheFieldFocusFilter() {
  static FieldFocusFilter filter;
  return filter;
}

// The title as the screen reader hears it: it reads a new title of the active window, and the
// title of a window as it becomes active (the main window at start, or raised for files handed
// over). Whether a screen reader runs: ScreenReaderRunning (the desktop's switch, or a reader
// listening on the accessibility bus, started by hand); unknown, the player speaks as before.
bool windowActivatedOnce = false;
bool raisingForHandOver = false;

// The launcher's activation token of the start that handed files over, until the window is
// presented with it.
std::string activationToken;

// Presents `frame` with the token handed over, so that a desktop preventing focus stealing
// gives it the keyboard: the token names the launch (and on X11 carries the time of the
// user's action, "..._TIME<ms>").
void PresentWithActivationToken(wxFrame* frame) {
  if (activationToken.empty()) return;
  GtkWidget* widget = frame->GetHandle();
  if (widget && GTK_IS_WINDOW(widget)) {
    guint32 time = GDK_CURRENT_TIME;
    if (const auto at = activationToken.rfind("_TIME"); at != std::string::npos) {
      time = static_cast<guint32>(std::strtoul(activationToken.c_str() + at + 5, nullptr, 10));
    }
    gtk_window_set_startup_id(GTK_WINDOW(widget), activationToken.c_str());
    gtk_window_present_with_time(GTK_WINDOW(widget), time);
    LogText("UI", "Window presented with the launcher's activation token " + activationToken);
  }
  activationToken.clear();
}

}  // namespace

// The notification-area icon: a double click shows the window, a right click opens the
// tray menu, whose commands go to the main window.
class TrayIcon final : public wxTaskBarIcon {
 public:
  explicit TrayIcon(MainWindow* window) : window_(window) {
    Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) { window_->RunCommand(700, 0); });
    Bind(wxEVT_MENU, [this](wxCommandEvent& event) { window_->RunCommand(event.GetId(), 0); });
  }

 protected:
  wxMenu* CreatePopupMenu() override {
    auto* menu = new wxMenu;
    menu->Append(700, "&Restore");
    menu->AppendSeparator();
    menu->Append(201, "&Play/Pause");
    menu->Append(202, "&Stop");
    menu->Append(203, "P&revious");
    menu->Append(204, "&Next");
    menu->AppendSeparator();
    menu->Append(701, "E&xit");
    TranslateMenu(menu);
    return menu;
  }

 private:
  MainWindow* window_;
};

MainWindow::MainWindow(bool playCommandLine)
    : wxFrame(nullptr, wxID_ANY, "Sonavik", wxDefaultPosition, wxSize(500, 150), wxDEFAULT_FRAME_STYLE,
              "SonavikWindow"),
      statusTimer_(this, TIMER_STATUS),
      batchTimer_(this, TIMER_BATCH),
      schedulerTimer_(this, TIMER_SCHEDULER),
      scheduledEndTimer_(this, TIMER_SCHEDULED_END),
      sleepTimer_(this, TIMER_SLEEP),
      closeRetryTimer_(this, TIMER_CLOSE_RETRY) {
  InstallGuiDispatch(&dispatch_);
  InstallUiFacade(this);
  CreateStatusBar(3);
  const int widths[3] = {200, 100, -1};  // right edges at 200, 300 and the window's edge
  SetStatusWidths(3, widths);
  // GTK gives keys to the focused widget: this panel fills the client area and keeps the
  // focus, so every key reaches the key handler.
  keyTarget_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxNO_BORDER);
  // A screen reader's where-am-I names the panel and its state; the status bar is found by
  // its role and reads the whole status line.
  SetAccessibleText(keyTarget_, ATK_ROLE_PANEL, Wx(Tr("Player")), wxEmptyString);
  SetAccessibleText(GetStatusBar(), ATK_ROLE_STATUSBAR, wxEmptyString, wxEmptyString);
  video_ = std::make_unique<VideoPanel>(this);
  keyTarget_->Bind(wxEVT_MOTION, [this](wxMouseEvent& event) {
    event.Skip();
    if (video_->IsFullscreen()) video_->Surface()->GetEventHandler()->ProcessEvent(event);
  });

  if (!InitAudio()) {
    InstallUiFacade(nullptr);
    InstallGuiDispatch(nullptr);
    return;
  }
  OpenDatabase();  // without it nothing is remembered, and every list is empty
  if (Settings().registerFileTypes) RegisterAllFileTypes();  // extensions that lost it get it back
  ResetEffectParamValues();
  LoadEffectSettings();
  if (!Settings().convolutionIR.empty()) LoadImpulseResponse(Settings().convolutionIR);
  InitPlaybackStateFromSettings();
  InitSpeech();
  LocateYtdlp();
  StartYouTube();
  // Test runs keep every update check off the network.
  if (!std::getenv("SONAVIK_NO_UPDATE_CHECK")) StartYtdlpUpdate(false);
  StartDesktopControl(this);
  SetGuiHandler(WM_COMMAND_MSG, [this](const GuiMessage& message) {
    // An end of track from a stream that is no longer the current one is stale.
    if (message.wParam == kCommandEnd && message.payload &&
        !IsCurrentOutputChannel(*std::static_pointer_cast<const std::uint32_t>(message.payload))) {
      return;
    }
    // The sleep timer waiting for the end of this item pauses instead of going on.
    if (message.wParam == kCommandEnd && message.payload && SleepTimerTakesTrackEnd()) {
      sleepTimer_.Stop();
      RefreshTitleAndStatus();
      return;
    }
    RunCommand(static_cast<int>(message.wParam), message.lParam);
    if (message.wParam == kCommandEnd && message.payload) {
      // Queued after the track change, so neither cuts the other off.
      AnnounceSourceFailure(*std::static_pointer_cast<const std::uint32_t>(message.payload));
    }
  });
  SetGuiHandler(WM_STREAM_META, [](const GuiMessage&) { StreamMetadataChanged(); });
  // The end of a video: only the one loaded last counts, and only while video plays.
  SetGuiHandler(video::WM_VIDEO_END, [this](const GuiMessage& message) {
    if (Playback().mediaMode != 2 || !video::IsCurrentVideoLoad(message.wParam)) return;
    if (SleepTimerTakesTrackEnd()) {
      sleepTimer_.Stop();
      RefreshTitleAndStatus();
      return;
    }
    RunCommand(kCommandEnd, 0);
  });
  InstallVideoSurfaceHost(video_.get());

  BuildMenus();
  InstallPlaylistHandlers();
  Bind(wxEVT_CHAR_HOOK, &MainWindow::OnCharHook, this);
  wxEvtHandler::AddFilter(&TheStopKeyFilter());
  wxEvtHandler::AddFilter(&TheFieldFocusFilter());
  // GTK's own selection on focus comes before the focus; the filter above selects after it.
  g_object_set(gtk_settings_get_default(), "gtk-entry-select-on-focus", FALSE, nullptr);
  Bind(wxEVT_MENU, &MainWindow::OnMenu, this);

  Bind(wxEVT_TIMER, &MainWindow::OnTimer, this);
  Bind(wxEVT_CLOSE_WINDOW, &MainWindow::OnClose, this);
  Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& event) {
    if (event.IsIconized() && Settings().minimizeToTray) CallAfter([this] { HideToTray(); });
    event.Skip();
  });
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
    if (event.GetActive()) windowActivatedOnce = true;
    if (event.GetActive() && keyTarget_) keyTarget_->SetFocus();
    event.Skip();
  });
  statusTimer_.Start(250);
  schedulerTimer_.Start(static_cast<int>(MinuteMs()));
  SetScheduledMinuteMs(MinuteMs());
  SetSleepMinuteMs(MinuteMs());
  InstallEndTimer([this](int ms) { scheduledEndTimer_.StartOnce(ms); });
  startTick_ = wxGetLocalTimeMillis();
  created_ = true;

  playCommandLine_ = playCommandLine;
  RefreshTitleAndStatus();
  StartupUpdateCheck();
  ConfigureFeedWatch(FeedCheckOptions());
}

void MainWindow::StartPlayback() {
  if (!playCommandLine_ || shutDown_) return;
  playCommandLine_ = false;
  if (!Playlist().items.empty()) PlayBatch(Playlist().items);
}

MainWindow::~MainWindow() { Shutdown(); }

void MainWindow::BuildMenus() {
  SetMenuBar(BuildMainMenuBar());
  GetMenuBar()->Check(215, Settings().shuffle);
  GetMenuBar()->Check(290, ExtrasConfig().skipSilence);
  TranslateMenu(GetMenuBar());
  DetachMenuAccelerators(this);
}

void MainWindow::FocusKeyTarget() {
  if (keyTarget_) keyTarget_->SetFocus();
}

void MainWindow::ListenForOtherInstances() {
  listener_ = InstanceListener::Start([](ForwardRecord record) {
    PostGuiTask([record = std::move(record)] {
      if (auto* window = dynamic_cast<MainWindow*>(wxTheApp->GetTopWindow())) window->OnForwarded(record);
    });
  });
}

void MainWindow::OnCharHook(wxKeyEvent& event) {
  if (MenuHasKeyboard(this)) {
    event.Skip();
    return;
  }
  const KeyPress key = ToKeyPress(event);
  if (key.alt && !key.ctrl && !key.shift && key.key == KEY_F1 + 3) {  // Alt+F4: File > Exit
    RunCommand(102, 0);
    return;
  }
  // Keyboard help names every key but F12 instead of running it. Keys with Alt keep their
  // system meaning (menus).
  if (KeyboardHelpMode() && key.key != KEY_F12) {
    if (key.alt) {
      event.Skip();
      return;
    }
    const std::string text = DescribeKey(key);
    if (!text.empty()) Speak(text);
    return;
  }
  int command = key.key == KEY_ESCAPE && video_->IsFullscreen() ? 1200 : AcceleratorCommand(key);
  if (!command) {
    if (key.key == KEY_F11 && Playback().videoVisible) command = 1200;
    if (!command) command = SingleKeyCommand(key);
  }
  if (!command) {
    event.Skip();
    return;
  }
  RunCommand(command, 0);
}

void MainWindow::OnMenu(wxCommandEvent& event) { RunCommand(event.GetId(), 0); }

void MainWindow::RunCommand(int id, std::int64_t lParam) {
  if (RunPlayerCommand(id, lParam)) {
    // The menu's check marks follow the toggles.
    if (id == 215) GetMenuBar()->Check(215, Settings().shuffle);
    if (id == 290) GetMenuBar()->Check(290, ExtrasConfig().skipSilence);
    return;
  }
  if (RunJumpCommand(this, id)) return;
  if (RunInfoCommand(this, id)) return;
  if (RunPlaylistCommand(id)) return;
  const PlaybackState& p = Playback();
  switch (id) {
    case 102:
    case 701: Close(true); break;
    case 106: HideToTray(); break;
    case 700: ShowFromTray(); break;
    case 702:
      if (IsShown() && !IsIconized()) {  // minimised stands in for hidden without a tray
        HideToTray();
      } else {
        ShowFromTray();
      }
      break;
    case 104: OpenUrlCommand(); break;
    case 124: PlayBatch({audio::CdDiscItem("")}); break;  // Play audio CD: the drive is found
    case 105: OpenYouTubeDialog(this); break;
    case 107: ShowRadioDialog(this); break;
    case 118: ShowYouTubeTestReport(this); break;
    case 119: ConfirmAndClearCache(this); break;
    case 940: ShowPodcastsDialog(this); break;
    case 113: AddCurrentStreamToFavorites(this); break;
    case 990: ShowSongHistoryDialog(this); break;
    case 114: OpenDocument(false); break;
    case 121: OpenDocument(true); break;
    case 237: ShowDeviceMenu(); break;
    case 238: ShowPresets(); break;
    case 1200:
      // Leaving full screen stays possible after the video has gone.
      if (p.videoVisible || video_->IsFullscreen()) {
        video_->ToggleFullscreen();
        FocusKeyTarget();
      }
      break;
    case 1201:
    case 1202:
    case 1203:
    case 1240:
    case 1270:
    case 1280:
      if (p.mediaMode == 2) RunVideoCommand(id);
      break;
    case 801: ShowBookmarksDialog(this); break;
    case 802: ShowContinueListeningDialog(this); break;
    case 825: SleepTimerCommand(); break;
    case 108: ShowSchedulerDialog(this); break;
    case 120: RunLayoutAudit(this); break;
    case 112: CheckForUpdatesCommand(); break;
    case 103:
      if (ShowOptionsDialog(this).languageChanged) {
        BuildMenus();
        RebuildRecentMenu();
        ShowMessage(Tr("Language change will fully apply after restart."), "Sonavik", MessageIcon::Information);
      }
      ConfigureFeedWatch(FeedCheckOptions());
      break;
    default:
      if (id >= kCommandPresetLoadFirst && id <= kCommandPresetSave) RunPresetCommand(this, id);
      if (id >= kCommandDeviceFirst && id < kCommandDeviceFirst + 100) SelectDevice(id - kCommandDeviceFirst);
      // Commands of features still to come do nothing.
      break;
  }
}

void MainWindow::OnTimer(wxTimerEvent& event) {
  switch (event.GetId()) {
    case TIMER_STATUS:
      // The title follows what is loaded, also when an open failed without a refresh.
      if (const std::string loaded = Playback().openPath + '\n' + std::to_string(Playlist().currentIndex);
          loaded != titleSource_) {
        titleSource_ = loaded;
        RefreshTitleAndStatus();
      }
      UpdateStatusBar();
      UpdateDesktopControl();
      // An effect switched on runs on estimated transforms until they are measured.
      dsp::MeasurePendingFftsInBackground();
      // A sleep timer waiting for the end of this item needs that end.
      GaplessTick(!(SleepTimerRunning() && SleepTimerMinutes() == 0));
      FeedWatchTick(MonotonicMs(), PlayingNow());
      break;
    case TIMER_BATCH: EndBatch(); break;
    case TIMER_SCHEDULER: CheckScheduledEvents(static_cast<std::int64_t>(std::time(nullptr))); break;
    case TIMER_SCHEDULED_END:
      scheduledEndTimer_.Stop();
      OnEndTimer();
      break;
    case TIMER_SLEEP:
      SleepTimerTick(MonotonicMs());
      if (!SleepTimerRunning()) {
        sleepTimer_.Stop();
        RefreshTitleAndStatus();
      }
      break;
    case TIMER_CLOSE_RETRY: Close(true); break;
    case TIMER_CURSOR_HIDE: video_->OnCursorTimer(); break;
    default: break;
  }
}

void MainWindow::OnForwarded(const ForwardRecord& record) {
  if (record.kind == COPYDATA_ACTIVATION_TOKEN) {
    activationToken = record.path;
    return;
  }
  if (record.kind == COPYDATA_ACTIVATE) {
    ShowFromTray();
    return;
  }
  // Gone since it was sent (a disc is looked for when it plays).
  if (!Exists(record.path) && !IsStreamUrl(record.path) && !audio::IsCdItem(record.path)) return;
  const bool batch = Settings().disableBatchDelay ||
                     (wxGetLocalTimeMillis() - startTick_).GetValue() > kBatchDelayMs - 1 ||
                     Playlist().items.empty();
  std::vector<std::string> entries = ExpandOpenedPath(record.path);
  if (entries.empty()) {  // an empty folder or playlist
    Speak(Tr("No audio files found"));
    return;
  }
  std::vector<std::string>& target = batch ? pendingBatch_ : Playlist().items;
  for (std::string& entry : entries) target.push_back(std::move(entry));
  if (batch) batchTimer_.StartOnce(Settings().disableBatchDelay ? 1 : kBatchDelayMs);
}

void MainWindow::EndBatch() {
  batchTimer_.Stop();
  if (pendingBatch_.empty()) return;
  std::vector<std::string> batch = std::move(pendingBatch_);
  pendingBatch_.clear();
  raisingForHandOver = Settings().bringToFront;
  PlayBatch(std::move(batch));
  raisingForHandOver = false;
  if (Settings().bringToFront) BringToForeground();
  activationToken.clear();  // not to be used for a later, unrelated raise
}

void MainWindow::PlayBatch(std::vector<std::string> items) {
  // One file with LoadFolder on brings its whole folder, and plays from that file.
  // One stream address opens as Open URL does (a station's playlist address is fetched).
  if (items.size() == 1 && IsStreamUrl(items[0])) {
    OpenStreamAddress(items[0]);
    return;
  }
  // An audio CD plays its tracks from the first; without one, the playlist stays as it was
  // (less the disc the command line put there).
  items = WithDiscTracks(std::move(items));
  if (items.empty()) {
    std::erase_if(Playlist().items, IsWholeDisc);
    RefreshTitleAndStatus();
    return;
  }
  int index = 0;
  if (Settings().loadFolder && items.size() == 1 && !IsStreamUrl(items[0]) && !audio::IsCdItem(items[0])) {
    std::vector<std::string> folder;
    index = LoadFolderOfFile(items[0], folder);
    items = std::move(folder);
  }
  ReplacePlaylist(std::move(items));
  PlayIndex(index, true);
}

void MainWindow::BringToForeground() {
  if (!IsShown()) {
    ShowFromTray();
    return;
  }
  if (IsIconized()) Iconize(false);
  PresentWithActivationToken(this);
  Raise();
}

void MainWindow::HideToTray() {
  // Without a notification area (or when the icon cannot be shown) a hidden window could
  // not be found again: minimise it instead.
  if (!tray_ && wxTaskBarIcon::IsAvailable()) {
    auto icon = std::make_unique<TrayIcon>(this);
    if (icon->SetIcon(wxArtProvider::GetBitmapBundle(wxART_EXECUTABLE_FILE, wxART_OTHER), "Sonavik")) {
      tray_ = std::move(icon);
    } else {
      LogText("UI", "the tray icon could not be shown; minimising instead");
    }
  }
  if (!tray_) {
    if (!IsIconized()) Iconize(true);
    return;
  }
  Hide();
}

void MainWindow::ShowFromTray() {
  Show();
  if (IsIconized()) Iconize(false);
  PresentWithActivationToken(this);
  Raise();
  FocusKeyTarget();
}

void MainWindow::ShowDeviceMenu() {
  const std::vector<DeviceMenuItem> entries = DeviceMenuItems();
  if (entries.empty()) {
    Speak(Tr("No audio devices found"));
    return;
  }
  wxMenu menu;
  for (const DeviceMenuItem& entry : entries) {
    menu.AppendCheckItem(kCommandDeviceFirst + entry.device, MenuText(entry.name))->Check(entry.checked);
  }
  NameMenu(menu, Wx(Tr("Audio devices")));
  const bool wasHidden = !IsShown();
  if (wasHidden) Show();
  Raise();
  const int chosen = GetPopupMenuSelectionFromUser(menu);
  if (chosen != wxID_NONE && chosen - kCommandDeviceFirst >= 0 && chosen - kCommandDeviceFirst < 100) {
    SelectDevice(chosen - kCommandDeviceFirst);
  }
  if (wasHidden) Hide();
}

void MainWindow::ShowPresets() {
  const bool wasHidden = !IsShown();
  if (wasHidden) Show();
  Raise();
  const int chosen = ShowPresetMenu(this);
  if (wasHidden) Hide();
  if (chosen) RunCommand(chosen, 0);
}

void MainWindow::OpenDocument(bool manual) {
  const std::string path = ExecutableDir() + "/docs/" +
                           (manual ? (CurrentLanguage() == "fr" ? "manual_fr.html" : "manual_en.html") : "readme.txt");
  const std::string caption = manual ? Tr("Manual") : Tr("Readme");
  const std::string text =
      manual ? Tr("Could not open the manual. Make sure the docs folder is present beside the sonavik program.")
             : Tr("Could not open readme.txt. Make sure the docs folder is present beside the sonavik program.");
  if (!Exists(path)) {
    ShowMessage(text, caption, MessageIcon::Warning);
    return;
  }
  // The desktop's opener may take a moment: wait for it off the GUI thread.
  std::thread([path, caption, text] {
    const ProcessResult result = RunProcess({"xdg-open", path}, std::chrono::seconds(30));
    if (!result.started || (!result.timedOut && result.exitCode != 0)) {
      LogFormat("DOCS", "xdg-open failed (%d): %s", result.exitCode, result.output.c_str());
      PostGuiTask([caption, text] { sonavik::ShowMessage(text, caption, MessageIcon::Warning); });
    }
  }).detach();
}

void MainWindow::SleepTimerCommand() {
  if (SleepTimerRunning()) Speak(SleepTimerStatusText(MonotonicMs()));
  const int choice = AskForSleepTimer(this, SleepTimerRunning());
  if (choice == kSleepChoiceNone) return;
  if (choice == kSleepChoiceCancel) {
    CancelSleepTimer();
    sleepTimer_.Stop();
    return;
  }
  StartSleepTimer(choice, MonotonicMs());
  sleepTimer_.Start(kSleepTickMs);
}

void MainWindow::OpenUrlCommand() {
  const std::string url = AskForUrl(this);
  if (url.empty()) return;
  OpenStreamAddress(url);
}

void MainWindow::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
  LogText("UI", caption + ": " + text);  // what the user was told, for diagnostics
  const long style = wxOK | (icon == MessageIcon::Error     ? wxICON_ERROR
                             : icon == MessageIcon::Warning ? wxICON_WARNING
                                                            : wxICON_INFORMATION);
  wxWindow* owner = wxGetActiveWindow();
  wxMessageDialog dialog(owner ? owner : this, wxString::FromUTF8(ShortenLongRuns(MaskUrlPasswords(text), kLongestRunShown)), wxString::FromUTF8(caption),
                         style);
  wxMessageDialog* outer = openMessage_;
  openMessage_ = &dialog;
  dialog.ShowModal();
  openMessage_ = outer;
}

void MainWindow::RefreshTitleAndStatus() {
  const wxString title = wxString::FromUTF8(WindowTitleText());
  if (GetTitle() != title) {
    SetTitle(title);
    if ((IsActive() || !windowActivatedOnce || raisingForHandOver) && ScreenReaderRunning()) {
      TitleReadByScreenReader(title.utf8_string());
    }
  }
  UpdateStatusBar();
}

void MainWindow::UpdateStatusBar() {
  wxStatusBar* bar = GetStatusBar();
  if (!bar) return;
  const StatusTexts status = StatusBarTexts();
  if (!status.update) return;
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    const wxString text = wxString::FromUTF8(status.parts[i]);
    if (bar->GetStatusText(i) == text) continue;
    bar->SetStatusText(text, i);
    changed = true;
  }
  if (!changed) return;
  wxString line;
  for (const std::string& part : status.parts) {
    if (part.empty()) continue;
    if (!line.empty()) line += ", ";
    line += wxString::FromUTF8(part);
  }
  SetAccessibleText(bar, ATK_ROLE_INVALID, line, wxEmptyString);
  // The state only (not the running time), so the description does not change every second.
  SetAccessibleText(keyTarget_, ATK_ROLE_INVALID, wxEmptyString,
                    status.parts[2].empty() ? Wx(Tr("Nothing playing")) : wxString::FromUTF8(status.parts[2]));
}

void MainWindow::RestoreAudioWindowSize() {
  video_->HideVideoSurface();
  if (!video_->IsFullscreen()) SetSize(wxSize(500, 150));
}

void MainWindow::RunVideoCommand(int id) {
  switch (id) {
    case 1201: CycleSubtitles(); break;
    case 1202: {
      wxFileDialog dialog(this, Tr("Load Subtitle File..."), wxEmptyString, wxEmptyString,
                          "Subtitle Files|*.srt;*.ass;*.ssa;*.sub;*.vtt;*.SRT;*.ASS;*.SSA;*.SUB;*.VTT|All Files|*",
                          wxFD_OPEN | wxFD_FILE_MUST_EXIST);
      if (dialog.ShowModal() == wxID_OK) LoadSubtitleFile(dialog.GetPath().utf8_string());
      FocusKeyTarget();
      break;
    }
    case 1203: SubtitlesOff(); break;
    case 1240: CycleAudioTrack(); break;
    case 1270: CycleAspectRatio(); break;
    case 1280: TakeScreenshot(); break;
    default: break;
  }
}

void MainWindow::OnClose(wxCloseEvent&) {
  // A modal dialog still open (a signal, the tray's Exit) ends first: its loop has to
  // unwind before the window that owns it goes.
  bool modalOpen = false;
  // A message box runs the toolkit's own dialog loop, which EndModal does not reach.
  if (openMessage_) {
    if (GtkWidget* box = openMessage_->GetHandle(); box && GTK_IS_DIALOG(box)) {
      gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
    }
    modalOpen = true;
  }
  // Only the innermost modal loop can end now (a dialog opened from another one comes later
  // in the list); the ones below it end on the next tries.
  wxDialog* innermost = nullptr;
  for (wxWindow* top : wxTopLevelWindows) {
    if (auto* dialog = dynamic_cast<wxDialog*>(top); dialog && dialog->IsModal()) innermost = dialog;
  }
  if (innermost) {
    innermost->EndModal(wxID_CANCEL);
    modalOpen = true;
  }
  // Wait until every nested loop has unwound: those dialogs live on their callers' stacks.
  wxEventLoopBase* active = wxEventLoopBase::GetActive();
  if (modalOpen || (active && active != wxTheApp->GetMainLoop())) {
    closeRetryTimer_.StartOnce(50);  // a timer, so the nested loop gets to run and end
    return;
  }
  Shutdown();
  Destroy();
}

void MainWindow::Shutdown() {
  if (shutDown_ || !created_) return;
  shutDown_ = true;
  statusTimer_.Stop();
  schedulerTimer_.Stop();
  scheduledEndTimer_.Stop();
  sleepTimer_.Stop();
  InstallEndTimer(nullptr);
  batchTimer_.Stop();
  closeRetryTimer_.Stop();
  StopUpdateWorkers();
  StopDesktopControl();
  if (tray_) tray_->RemoveIcon();
  tray_.reset();
  listener_.reset();
  StopRecording();
  StopLoudnessAnalysis();
  CloseYouTubeDialog();
  ShutdownYouTube();  // yt-dlp children killed, workers joined, the cache cleared if asked
  StopFeedWatch();  // the feed check's download, too
  CancelAllDownloads();  // running episode downloads end and leave no partial file
  SaveResumePositionOfCurrentItem();
  SavePlaylistState();
  KeepGeneralTempoInSettings();
  SaveSettings();
  CloseDatabase();
  InstallVideoSurfaceHost(nullptr);
  ShutdownVideo();
  LogStop();
  FreeAudio();
  wxEvtHandler::RemoveFilter(&TheStopKeyFilter());
  wxEvtHandler::RemoveFilter(&TheFieldFocusFilter());
  ShutdownSpeech();
  ClearGuiHandlers();
  InstallUiFacade(nullptr);
  InstallGuiDispatch(nullptr);
}

}  // namespace sonavik
