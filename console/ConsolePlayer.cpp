#include "console/ConsolePlayer.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>

#include "bookmarks/Bookmarks.h"
#include "console/ConsoleKeys.h"
#include "console/ConsoleTerminal.h"
#include "effects/EffectChain.h"
#include "effects/EffectCycle.h"
#include "effects/EffectParams.h"
#include "engine/OutputDevices.h"
#include "hotkeys/KeyboardHelp.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/Log.h"
#include "platform/UiFacade.h"
#include "playback/InfoAnnounce.h"
#include "playback/Seeking.h"
#include "playback/SpeedMemory.h"
#include "playback/Transport.h"
#include "player/KeyMap.h"
#include "player/PlayerCommands.h"
#include "playlist/Playlist.h"
#include "playlist/PlaylistFiles.h"
#include "recording/Recorder.h"
#include "speech/Speech.h"
#include "storage/Database.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

constexpr int kCommandEnd = 204;
// How long the rest of an escape sequence may take to arrive before a lone Escape is read.
constexpr int kEscapeWaitMs = 40;

// Posted messages wait in a queue; the main loop wakes on the event descriptor and runs them.
class ConsoleDispatch final : public GuiDispatch {
 public:
  ConsoleDispatch() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ConsoleDispatch() override {
    if (wake_ >= 0) close(wake_);
  }
  ConsoleDispatch(const ConsoleDispatch&) = delete;
  ConsoleDispatch& operator=(const ConsoleDispatch&) = delete;

  void Post(GuiMessage message) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(message));
    }
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }
  int WakeFd() const { return wake_; }
  // Main thread: delivers everything queued, including what is posted meanwhile.
  void RunPending() {
    std::uint64_t count = 0;
    (void)!read(wake_, &count, sizeof count);
    for (;;) {
      GuiMessage message;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        message = std::move(queue_.front());
        queue_.pop_front();
      }
      DeliverGuiMessage(message);
    }
  }

 private:
  int wake_;
  std::mutex mutex_;
  // --- guarded by mutex_
  std::deque<GuiMessage> queue_;
};

// Message boxes become announcements: printed and spoken like the rest.
class ConsoleUi final : public UiFacade {
 public:
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon) override {
    LogText("UI", caption + ": " + text);
    Speak(caption.empty() || caption == "Sonavik" ? text : caption + ": " + text, false);
  }
};

// The first item to play, as the window's start does: a single file with LoadFolder on
// brings its folder.
void StartPlaying(const std::vector<std::string>& files) {
  std::vector<std::string> items;
  for (const std::string& file : files) {
    for (std::string& entry : ExpandOpenedPath(file)) items.push_back(std::move(entry));
  }
  // A command line that yields nothing to play leaves the last session as no files would.
  if (!files.empty() && items.empty()) Speak(Tr("No audio files found"));
  if (items.empty()) {
    RestorePlaylistState();
    return;
  }
  if (items.size() == 1 && IsStreamUrl(items[0])) {
    ReplacePlaylist(std::move(items));
    PlayIndex(0, true);
    return;
  }
  int index = 0;
  if (Settings().loadFolder && items.size() == 1) {
    std::vector<std::string> folder;
    index = LoadFolderOfFile(items[0], folder);
    items = std::move(folder);
  }
  ReplacePlaylist(std::move(items));
  PlayIndex(index, true);
}

class ConsoleSession {
 public:
  explicit ConsoleSession(int signalFd) : signalFd_(signalFd) {}

  // The main loop: keys, posted messages and signals, with no timer while idle.
  void Run() {
    char buffer[256];
    while (running_) {
      pollfd fds[3] = {{STDIN_FILENO, inputOpen_ ? short(POLLIN) : short(0), 0},
                       {dispatch_.WakeFd(), POLLIN, 0},
                       {signalFd_, POLLIN, 0}};
      const int ready = poll(fds, 3, decoder_.HasPending() ? kEscapeWaitMs : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        LogFormat("CONSOLE", "poll failed: errno %d", errno);
        break;
      }
      if (ready == 0) {
        for (const KeyPress& key : decoder_.Flush()) OnKey(key);
        continue;
      }
      if (fds[2].revents & POLLIN) {
        signalfd_siginfo info{};
        if (read(signalFd_, &info, sizeof info) == sizeof info) {
          LogFormat("CONSOLE", "signal %u: quitting", info.ssi_signo);
          running_ = false;
        }
      }
      if (fds[1].revents & POLLIN) dispatch_.RunPending();
      if (running_ && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
          for (const KeyPress& key : decoder_.Feed(std::string_view(buffer, static_cast<size_t>(got)))) OnKey(key);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          // The input is gone (end of a pipe, a closed terminal): the player goes on until
          // it is told to quit by a signal.
          inputOpen_ = false;
        }
      }
    }
  }

  ConsoleDispatch& Dispatch() { return dispatch_; }

 private:
  void OnKey(const KeyPress& key) {
    if (!running_) return;
    const int command = ConsoleKeyCommand(key);
    if (command == kConsoleQuit) {
      running_ = false;
      return;
    }
    if (KeyboardHelpMode() && key.key != KEY_F12) {
      if (const std::string text = DescribeKey(key); !text.empty()) Speak(text);
      return;
    }
    if (command == 0) return;
    if (!ConsoleCommandAvailable(command) || !RunPlayerCommand(command, 0)) Speak(Tr("Not available in the console"));
  }

  int signalFd_;
  bool running_ = true;
  bool inputOpen_ = true;
  TerminalKeyDecoder decoder_;
  ConsoleDispatch dispatch_;
};

void InstallHandlers() {
  SetGuiHandler(WM_COMMAND_MSG, [](const GuiMessage& message) {
    // An end of track from a stream that is no longer the current one is stale.
    const auto* ended = message.payload ? static_cast<const std::uint32_t*>(message.payload.get()) : nullptr;
    if (message.wParam == kCommandEnd && ended && !IsCurrentOutputChannel(*ended)) return;
    RunPlayerCommand(static_cast<int>(message.wParam), message.lParam);
    if (message.wParam == kCommandEnd && ended) AnnounceSourceFailure(*ended);
  });
  SetGuiHandler(WM_STREAM_META, [](const GuiMessage&) { StreamMetadataChanged(); });
}

}  // namespace

int ConsoleKeyCommand(const KeyPress& key) {
  if (!key.alt && !key.shift && ((key.ctrl && key.key == 'C') || (!key.ctrl && key.key == 'Q'))) return kConsoleQuit;
  int command = AcceleratorCommand(key);
  if (key.ctrl && !key.shift && !key.alt && (command == 0 || !ConsoleCommandAvailable(command))) {
    KeyPress shifted = key;
    shifted.shift = true;
    if (const int other = AcceleratorCommand(shifted); other != 0 && ConsoleCommandAvailable(other)) command = other;
  }
  return command != 0 ? command : SingleKeyCommand(key);
}

bool ConsoleCommandAvailable(int command) {
  if (ShowInfoField(command)) return false;  // shown in a window
  switch (command) {
    case 101: case 103: case 104: case 105: case 106: case 107: case 108: case 110: case 111:
    case 113: case 114: case 120: case 121: case 122: case 217: case 237: case 238: case 700:
    case 702: case 801: case 802: case 825: case 940: case 990: case 1200: case 1201: case 1240: case 1280:
      return false;
    default: return true;
  }
}

int RunConsolePlayer(const std::vector<std::string>& files) {
  // Before any thread starts, so every thread inherits the mask and the signals reach only
  // the descriptor the main loop reads.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  // Announcements are printed, one line each, however the environment set the log.
  setenv("SONAVIK_SPEECH_LOG", "-", 1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  RegisterAllTexts();
  LoadSettings();
  RawTerminal terminal(STDIN_FILENO);
  ConsoleSession session(signalFd);
  ConsoleUi ui;
  InstallGuiDispatch(&session.Dispatch());
  InstallUiFacade(&ui);
  InitSpeech();
  if (!InitAudio()) {
    session.Dispatch().RunPending();  // the reason is printed
    ShutdownSpeech();
    InstallUiFacade(nullptr);
    InstallGuiDispatch(nullptr);
    close(signalFd);
    return 1;
  }
  OpenDatabase();  // without it nothing is remembered, and every list is empty
  ResetEffectParamValues();
  LoadEffectSettings();
  if (!Settings().convolutionIR.empty()) LoadImpulseResponse(Settings().convolutionIR);
  InitPlaybackStateFromSettings();
  InstallHandlers();
  if (const std::string problem = TakeSettingsLoadAnnouncement(); !problem.empty()) Speak(problem, false);
  Speak(Tr("Console player. F12 describes keys, q quits."), false);
  StartPlaying(files);

  session.Run();

  StopRecording();
  SaveResumePositionOfCurrentItem();
  SavePlaylistState();
  KeepGeneralTempoInSettings();
  SaveSettings();
  CloseDatabase();
  FreeAudio();
  session.Dispatch().RunPending();  // the last announcements are printed
  ShutdownSpeech();
  ClearGuiHandlers();
  InstallUiFacade(nullptr);
  InstallGuiDispatch(nullptr);
  terminal.Restore();
  close(signalFd);
  LogStop();
  return 0;
}

}  // namespace sonavik
