#pragma once
// The main window: a small top-level frame with the menu bar, the status bar and the
// hidden video surface. It is the switchboard of the program: menu commands, keys,
// timers and messages posted by other threads all arrive here. Creating it runs the
// window-creation steps of start-up; closing it runs the shutdown steps.
#include <wx/frame.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SingleInstance.h"
#include "platform/UiFacade.h"
#include "window/WxDispatch.h"

class wxMessageDialog;

namespace sonavik {

class TrayIcon;
class VideoPanel;

class MainWindow final : public wxFrame, public UiFacade {
 public:
  // `playCommandLine`: the command line filled the playlist; StartPlayback plays it.
  explicit MainWindow(bool playCommandLine);
  ~MainWindow() override;

  // False when the audio engine could not start: the window must not be used.
  bool Created() const { return created_; }

  // Gives the keyboard focus to the window's key handler.
  void FocusKeyTarget();

  // Plays what the command line put in the playlist, once. Called after the window is shown,
  // so an error box has the window behind it.
  void StartPlayback();

  // Starts receiving files from later starts of the program.
  void ListenForOtherInstances();

  // Runs a menu, accelerator, key or posted command (the command table of the window).
  void RunCommand(int id, std::int64_t lParam);

  // Replaces the playlist with files, folders, playlists, a stream address or an audio CD,
  // as the command line gives them, and plays.
  void PlayBatch(std::vector<std::string> items);

  // UiFacade
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void RefreshTitleAndStatus() override;
  void RestoreAudioWindowSize() override;

 private:
  void BuildMenus();
  void OnCharHook(wxKeyEvent& event);
  void OnMenu(wxCommandEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnForwarded(const ForwardRecord& record);
  void EndBatch();
  void BringToForeground();
  void HideToTray();
  void ShowFromTray();
  void UpdateStatusBar();
  void ShowDeviceMenu();
  void ShowPresets();
  void OpenDocument(bool manual);
  void OpenUrlCommand();
  void SleepTimerCommand();
  void Shutdown();
  // The video commands 1201-1280 (video mode checked by the caller).
  void RunVideoCommand(int id);

  // Opening files, folders, pasted media and recent files; the playlist manager
  // (PlaylistCommands.cpp).
  bool RunPlaylistCommand(int id);
  void InstallPlaylistHandlers();
  void OpenFilesCommand();
  void AddFolderCommand();
  void RebuildRecentMenu();

  WxGuiDispatch dispatch_;
  bool created_ = false;
  bool shutDown_ = false;
  bool playCommandLine_ = false;
  wxMessageDialog* openMessage_ = nullptr;  // the message box being shown, if any
  wxWindow* keyTarget_ = nullptr;
  std::unique_ptr<VideoPanel> video_;  // the video surface (a child window) and full screen
  wxTimer statusTimer_;
  wxTimer batchTimer_;
  wxTimer schedulerTimer_;
  wxTimer scheduledEndTimer_;
  wxTimer sleepTimer_;
  wxTimer closeRetryTimer_;
  wxLongLong startTick_ = 0;
  std::string titleSource_;  // the loaded path and playlist place the title was last made for
  std::vector<std::string> pendingBatch_;
  std::unique_ptr<InstanceListener> listener_;
  std::unique_ptr<TrayIcon> tray_;  // added on the first hide, kept until exit
};

}  // namespace sonavik
