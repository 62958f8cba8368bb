// The main window's playlist commands: the open dialog, Add Folder, paste, the playlist
// manager and the recent files submenu.
#include <wx/busyinfo.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <cctype>

#include "i18n/Translate.h"
#include "platform/Paths.h"
#include "platform/GuiDispatch.h"
#include "playlist/Clipboard.h"
#include "playlist/FolderLoad.h"
#include "playlist/RecentFiles.h"
#include "storage/Settings.h"
#include "window/ClipboardRead.h"
#include "window/MainMenu.h"
#include "window/MainWindow.h"
#include "window/PlaylistManagerDialog.h"

namespace sonavik {

namespace {

constexpr int kCommandOpen = 101;
constexpr int kCommandAddFolder = 110;
constexpr int kCommandPlaylist = 111;
constexpr int kCommandPaste = 122;

// The open dialog's filter: description and patterns.
constexpr const char* kOpenFilter[][2] = {
    {"All Supported",
     "*.mp3;*.mp2;*.mp1;*.wav;*.ogg;*.oga;*.flac;*.m4a;*.m4b;*.m4r;*.mp4;*.wma;*.wmv;*.aac;*.opus;*.aiff;*.aif;*.ape;"
     "*.wv;*.alac;*.mid;*.midi;*.rmi;*.kar;*.dff;*.dsf;*.mod;*.s3m;*.xm;*.it;*.mtm;*.umx;*.mkv;*.avi;*.mov;*."
     "webm;*.flv;*.ts;*.m2ts;*.vob;*.ogv;*.3gp;*.mpg;*.mpeg;*.m4v;*.divx;*.rmvb;*.m3u;*.m3u8;*.pls"},
    {"Audio Files",
     "*.mp3;*.mp2;*.mp1;*.wav;*.ogg;*.oga;*.flac;*.m4a;*.m4b;*.m4r;*.mp4;*.wma;*.aac;*.opus;*.aiff;*.aif;*.ape;*.wv;"
     "*.alac;*.mid;*.midi;*.rmi;*.kar;*.dff;*.dsf;*.mod;*.s3m;*.xm;*.it;*.mtm;*.umx"},
    {"Video Files",
     "*.mp4;*.mkv;*.avi;*.mov;*.webm;*.wmv;*.flv;*.ts;*.m2ts;*.vob;*.ogv;*.3gp;*.mpg;*.mpeg;*.m4v;*.divx;*.rmvb"},
    {"Playlists", "*.m3u;*.m3u8;*.pls"},
    {"All Files (*.*)", "*"},
};

// Patterns matched without regard to case ("*.mp3" becomes "*.[mM][pP]3"): the file
// chooser compares patterns case-sensitively, and many files are named in capitals.
std::string CaseFreePattern(const std::string& pattern) {
  std::string out;
  for (const char c : pattern) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      out += '[';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

wxString OpenWildcard() {
  wxString wildcard;
  for (const auto& filter : kOpenFilter) {
    if (!wildcard.empty()) wildcard += "|";
    wildcard += wxString::FromUTF8(filter[0]) + "|" + wxString::FromUTF8(CaseFreePattern(filter[1]));
  }
  return wildcard;
}

}  // namespace

bool MainWindow::RunPlaylistCommand(int id) {
  switch (id) {
    case kCommandOpen: OpenFilesCommand(); return true;
    case kCommandAddFolder: AddFolderCommand(); return true;
    case kCommandPlaylist: ShowPlaylistManager(this); return true;
    case kCommandPaste: PasteMedia(ReadClipboardMedia()); return true;
    default: break;
  }
  if (id >= kCommandRecentFirst && id < kCommandRecentFirst + kMaxRecentFiles) {
    OpenRecentFile(id - kCommandRecentFirst);
    return true;
  }
  return false;
}

void MainWindow::InstallPlaylistHandlers() {
  SetGuiHandler(WM_PLAYLIST_FOLLOW, [this](const GuiMessage&) {
    FollowPlaylistManager();
    RebuildRecentMenu();  // the file that started is now first
  });
  // The File menu's recent files are rebuilt as it opens.
  Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
    if (GetMenuBar() && event.GetMenu() == GetMenuBar()->GetMenu(0)) RebuildRecentMenu();
    event.Skip();
  });
  RebuildRecentMenu();
}

void MainWindow::RebuildRecentMenu() {
  wxMenu* menu = RecentFilesMenu(GetMenuBar());
  if (!menu) return;
  while (menu->GetMenuItemCount() > 0) menu->Destroy(menu->FindItemByPosition(0));
  const std::vector<std::string>& recent = Settings().recentFiles;
  if (recent.empty()) {
    menu->Append(kCommandRecentFirst, wxString::FromUTF8(Tr("(Empty)")))->Enable(false);
    return;
  }
  for (size_t i = 0; i < recent.size() && i < static_cast<size_t>(kMaxRecentFiles); ++i) {
    menu->Append(kCommandRecentFirst + static_cast<int>(i), wxString::FromUTF8(RecentMenuLabel(int(i), recent[i])));
  }
}

namespace {

std::string lastOpenFolder;  // where Open last chose files, this session; GUI thread

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where Open starts: the folder it last chose from, else the folder of the most recent file,
// else the Music folder; empty (the toolkit's choice) when none of them exists.
std::string OpenStartFolder() {
  if (IsFolder(lastOpenFolder)) return lastOpenFolder;
  const std::vector<std::string>& recent = Settings().recentFiles;
  if (!recent.empty() && !recent.front().empty() && recent.front().front() == '/') {
    const std::string folder = recent.front().substr(0, recent.front().find_last_of('/'));
    if (IsFolder(folder)) return folder;
  }
  const std::string music = MusicDir();
  return IsFolder(music) ? music : std::string();
}

}  // namespace

void MainWindow::OpenFilesCommand() {
  wxFileDialog dialog(this, wxString::FromUTF8(Tr("Open file")), wxString::FromUTF8(OpenStartFolder()), wxEmptyString,
                      OpenWildcard(), wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  lastOpenFolder = dialog.GetDirectory().utf8_string();
  wxArrayString chosen;
  dialog.GetPaths(chosen);
  std::vector<std::string> paths;
  for (const wxString& path : chosen) paths.push_back(path.utf8_string());
  if (!paths.empty()) OpenChosenFiles(paths);
}

void MainWindow::AddFolderCommand() {
  wxDirDialog dialog(this, wxString::FromUTF8(Tr("Select folder to add to playlist")), wxEmptyString,
                     wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  const wxBusyCursor busy;  // a folder of thousands of files takes a moment to list
  OpenChosenFolder(dialog.GetPath().utf8_string());
}

}  // namespace sonavik
