/*
 * Runs the Options dialog as a round trip between the stored settings and a set of controls.
 * Opening reads the settings into an OptionsValues and shows them in the controls; OK reads the
 * controls into a fresh OptionsValues, which goes to ApplyOptions. ShowOptionsValues and
 * ReadOptionsControls mirror each other and share the control set, which also remembers the device
 * shown at opening, so showing has to come before reading. The hotkey, cache, yt-dlp, order and
 * impulse response controls stay outside this round trip: their event handlers call the functions
 * that do the work.
 */
#include "window/OptionsDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "effects/EffectChain.h"
#include "engine/OutputDevices.h"
#include "hotkeys/GlobalHotkeys.h"
#include "i18n/Translate.h"
#include "platform/FileTypes.h"
#include "platform/Paths.h"
#include "storage/Settings.h"
#include "window/DialogAudit.h"
#include "window/HotkeyDialog.h"
#include "window/OptionsPages.h"
#include "window/WxText.h"
#include "window/YouTubeDialog.h"
#include "youtube/YtdlpUpdater.h"

namespace sonavik {

namespace {

constexpr int kDialogId = 500;
constexpr int kNotebookId = 501;

// An index outside the list clears the selection instead of reaching wxChoice, which asserts on a
// bad index. With seven rows, 0 to 6 select a row, while -1 and 7 leave none selected;
// ReadOptionsControls then reads -1.
void SetChoice(wxChoice* choice, int index) {
  if (index >= 0 && index < static_cast<int>(choice->GetCount())) {
    choice->SetSelection(index);
  } else {
    choice->SetSelection(wxNOT_FOUND);
  }
}

// Keeps the last path component, so /music/ir/hall.wav shows as hall.wav; an empty path gives an
// empty name.
std::string FileNameOf(const std::string& path) {
  return path.empty() ? std::string() : std::filesystem::path(path).filename().string();
}

// Rows 1 and 2 of the format list are MP3 and OGG Vorbis, the formats with a bitrate; WAV (0),
// FLAC (3) and no selection (-1) disable the list. A disabled list keeps its selection, so the
// bitrate is still read on OK.
void UpdateBitrateEnabled(const OptionsControls& c) {
  const int format = c.recordingFormat->GetSelection();
  c.bitrate->Enable(format == 1 || format == 2);
}

// The controls that c_ points to are children of this window and are deleted with it, so c_ holds
// plain pointers and deletes nothing. The handlers that capture `this` are bound to those same
// children and end with them.
class OptionsDialog final : public wxDialog {
 public:
  explicit OptionsDialog(wxWindow* owner) : wxDialog(owner, kDialogId, Wx(Tr("Options"))) {
    auto* book = new wxNotebook(this, kNotebookId);
    // Fills the pointers in c_. The later steps of this constructor dereference them, so the pages
    // are built first.
    BuildOptionsPages(book, c_);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(book, 1, wxEXPAND | wxALL, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, Wx(Tr("OK")));
    buttons->Add(ok, 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CANCEL, Wx(Tr("Cancel"))));
    ok->SetDefault();
    column->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    SetSizerAndFit(column);

    OptionsValues values = ReadOptions();
    // An empty recording folder is shown as the music folder. OK reads the field back, so that
    // folder then reaches ApplyOptions just as if the user had typed it.
    if (values.recordingPath.empty()) values.recordingPath = MusicDir();
    ShowOptionsValues(c_, values);
    // The hotkey box and the impulse file name are not handled by ShowOptionsValues, because their
    // handlers pass changes on directly; they are filled here from the state in use.
    c_.hotkeysEnabled->SetValue(GlobalHotkeysEnabled());
    c_.impulseFile->SetValue(Wx(FileNameOf(Settings().convolutionIR)));
    // Setting a selection from code sends no wxEVT_CHOICE, so the bitrate list gets its first
    // state by hand; after that the handler keeps it in step with the format.
    UpdateBitrateEnabled(c_);
    BindButtons();
    book->SetSelection(0);
    // The dialog opens on the first page's first control, not on the page's unnamed panel. The
    // focus is given again once the dialog shows: the toolkit hands a window that becomes active
    // to the page itself, and a screen reader would read a bare "panel".
    for (wxWindow* control : book->GetPage(0)->GetChildren()) {
      // The label of the first control is a child of the page too and comes before it, but a
      // static text takes no keyboard focus, so the loop goes past it.
      if (control->IsShown() && control->IsEnabled() && control->AcceptsFocusFromKeyboard()) {
        control->SetFocus();
        // The call waits in this dialog's own event queue and is dropped with the dialog, so the
        // captured pointer is not used after the control is gone.
        CallAfter([control] { control->SetFocus(); });
        break;
      }
    }
  }

  // Needs the dialog object to be alive, not visible: the controls outlast the modal loop, so
  // ShowOptionsDialog can read them after RunModal returns.
  OptionsValues Values() const { return ReadOptionsControls(c_); }

 private:
  // Runs after the controls have been filled, so handlers react to the user and not to the
  // filling. The edit and remove handlers pass on the selected row, which is -1 when the hotkey
  // list has no selection.
  void BindButtons() {
    c_.recordingFormat->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateBitrateEnabled(c_); });
    c_.recordingBrowse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      BrowseFolder(c_.recordingPath, "Select recording output folder");
    });
    c_.downloadBrowse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      BrowseFolder(c_.downloadPath, "Select downloads folder");
    });
    c_.soundFontBrowse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { BrowseSoundFont(); });
    c_.impulseBrowse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { BrowseImpulseResponse(); });
    c_.hotkeysEnabled->Bind(wxEVT_CHECKBOX, [](wxCommandEvent& e) { SetHotkeysEnabledFromPage(e.IsChecked()); });
    c_.hotkeyAdd->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddHotkey(this, c_.hotkeyList); });
    c_.hotkeyEdit->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      EditHotkey(this, c_.hotkeyList, c_.hotkeyList->GetSelection());
    });
    c_.hotkeyRemove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      RemoveHotkey(c_.hotkeyList, c_.hotkeyList->GetSelection());
    });
    c_.resetOrder->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { ResetFavoriteOrders(); });
    c_.clearCacheNow->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ConfirmAndClearCache(this); });
    c_.updateYtdlp->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { StartYtdlpUpdate(true); });
  }

  // The chooser opens at the folder now in the field, and cancelling leaves the field as it was.
  // `title` is the English text and is translated here, so callers pass it untranslated.
  void BrowseFolder(wxTextCtrl* field, const char* title) {
    wxDirDialog dialog(this, Wx(Tr(title)), field->GetValue(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK) field->SetValue(dialog.GetPath());
  }

  // Changes the field alone. Unlike the impulse response, the chosen SoundFont reaches the
  // settings through ReadOptionsControls, so Cancel discards it.
  void BrowseSoundFont() {
    // wxFileDialog splits the filter at the bar: the translated description comes first, then the
    // patterns that select the files. The patterns stay outside Tr, so a translation cannot change
    // which files are listed.
    wxFileDialog dialog(this, Wx(Tr("Select SoundFont file")), wxEmptyString, wxEmptyString,
                        Wx(Tr("SoundFont Files (*.sf2;*.sf3;*.sfz)")) + "|*.sf2;*.sf3;*.sfz",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK) c_.soundFont->SetValue(dialog.GetPath());
  }

  // Takes effect at once and stays in use even when the dialog is cancelled.
  void BrowseImpulseResponse() {
    wxFileDialog dialog(this, Wx(Tr("Select Impulse Response file")), wxEmptyString, wxEmptyString,
                        Wx(Tr("IR Files (*.wav;*.flac;*.ogg;*.mp3)")) + "|*.wav;*.flac;*.ogg;*.mp3",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string path = Utf8(dialog.GetPath());
    // The settings get the full path while the field gets the bare name. ReadOptionsControls does
    // not read this field, so the shortened name cannot replace the path on OK.
    Settings().convolutionIR = path;
    c_.impulseFile->SetValue(Wx(FileNameOf(path)));
    LoadImpulseResponseAndSpeak(path);
  }

  OptionsControls c_;
};

}  // namespace

// Writes one set of values into the controls. Each setting shown here is read back in
// ReadOptionsControls; a new setting needs a line in both, or OK would pass on the default of
// OptionsValues instead of what the user sees.
void ShowOptionsValues(OptionsControls& c, const OptionsValues& v) {
  const auto device = std::find(c.deviceNumbers.begin(), c.deviceNumbers.end(), v.device);
  if (device != c.deviceNumbers.end()) {
    // deviceNumbers runs parallel to the rows of the list, so a position in it is the row: with
    // numbers 1, 2 and 5, device 5 selects row 2.
    c.device->SetSelection(static_cast<int>(device - c.deviceNumbers.begin()));
  } else {
    // The default device (-1) shows as the row the sound server marks as its default.
    for (const DeviceMenuItem& item : DeviceMenuItems()) {
      if (!item.checked) continue;
      const auto row = std::find(c.deviceNumbers.begin(), c.deviceNumbers.end(), item.device);
      if (row != c.deviceNumbers.end()) c.device->SetSelection(static_cast<int>(row - c.deviceNumbers.begin()));
    }
  }
  // Taken once the row is settled, as the mark of an untouched list. The device is kept as it was
  // given, not as the row's number: -1 shown on the row of device 3 has to read back as -1, or OK
  // would tie the user to device 3.
  c.shownDeviceRow = c.device->GetSelection();
  c.shownDevice = v.device;
  c.allowAmplify->SetValue(v.allowAmplify);
  c.rememberState->SetValue(v.rememberState);
  c.bringToFront->SetValue(v.bringToFront);
  c.loadFolder->SetValue(v.loadFolder);
  c.rememberSpeed->SetValue(v.rememberSpeed);
  c.minimizeToTray->SetValue(v.minimizeToTray);
  c.showTitle->SetValue(v.showTitleInWindow);
  c.autoAdvance->SetValue(v.autoAdvance);
  c.playlistFollow->SetValue(v.playlistFollow);
  c.checkForUpdates->SetValue(v.checkForUpdates);
  c.multipleInstances->SetValue(v.allowMultipleInstances);
  c.registerFileTypes->SetValue(v.registerFileTypes);
  SetChoice(c.rememberPos, v.rememberPosIndex);
  // Typed numbers such as this one travel as text in both directions; these two functions neither
  // parse nor limit them.
  c.rewindOnPause->SetValue(Wx(v.rewindOnPauseMs));
  SetChoice(c.volumeStep, v.volumeStepIndex);
  // Rows follow BuildPlaybackPage: 0 is English, 1 is French. A code other than "fr" shows as
  // English and so reads back as "en".
  SetChoice(c.language, v.language == "fr" ? 1 : 0);
  c.recordingPath->SetValue(Wx(v.recordingPath));
  c.recordingTemplate->SetValue(Wx(v.recordingTemplate));
  SetChoice(c.recordingFormat, v.recordingFormat);
  SetChoice(c.bitrate, v.bitrateIndex);
  c.downloadPath->SetValue(Wx(v.downloadPath));
  c.organizeByFeed->SetValue(v.organizeByFeed);
  c.checkFeeds->SetValue(v.checkFeeds);
  c.checkHours->SetValue(Wx(v.checkHours));
  c.quietWhilePlaying->SetValue(v.quietWhilePlaying);
  c.cleanHeard->SetValue(v.cleanHeardDownloads);
  c.cleanAfterDays->SetValue(Wx(v.cleanAfterDays));
  // The control arrays set the loop bounds here and in the loops below. The matching arrays in
  // OptionsValues use the same index, so both sides must agree in length and order.
  for (std::size_t i = 0; i < c.speech.size(); ++i) c.speech[i]->SetValue(v.speech[i]);
  for (std::size_t i = 0; i < c.seekUnits.size(); ++i) c.seekUnits[i]->SetValue(v.seekUnits[i]);
  c.chapterSeek->SetValue(v.chapterSeek);
  for (std::size_t i = 0; i < c.streamEffects.size(); ++i) c.streamEffects[i]->SetValue(v.streamEffects[i]);
  SetChoice(c.rateStep, v.rateStepMode);
  SetChoice(c.reverb, v.reverbAlgorithm);
  // Reverb is picked from a list and has no check box, so BuildEffectsPage fills no dsp[0]; the
  // loop therefore covers the groups from echo to 3D.
  for (int group = kGroupEcho; group <= kGroup3d; ++group) c.dsp[group]->SetValue(v.dsp[group]);
  SetChoice(c.bufferSize, v.bufferSizeIndex);
  SetChoice(c.updatePeriod, v.updatePeriodIndex);
  SetChoice(c.tempoAlgorithm, v.tempoAlgorithm);
  SetChoice(c.normalization, v.normalization);
  c.eqBass->SetValue(Wx(v.eqBass));
  c.eqMid->SetValue(Wx(v.eqMid));
  c.eqTreble->SetValue(Wx(v.eqTreble));
  c.legacyVolume->SetValue(v.legacyVolume);
  c.disableBatchDelay->SetValue(v.disableBatchDelay);
  c.apiKey->SetValue(Wx(v.apiKey));
  c.clearCacheOnExit->SetValue(v.clearCacheOnExit);
  c.cacheLimit->SetValue(Wx(v.cacheLimitMB));
  c.antiAlias->SetValue(v.antiAliasFilter);
  c.quick->SetValue(v.quickAlgorithm);
  c.preventClick->SetValue(v.preventClick);
  // The length is held as text and looked up by its text, not by a row number: "64" selects the
  // row reading 64. When no row matches, FindString gives wxNOT_FOUND and SetChoice clears the
  // list.
  SetChoice(c.aaLength, c.aaLength->FindString(Wx(v.aaFilterLength)));
  SetChoice(c.interpolation, v.soundTouchAlgorithm);
  c.sequence->SetValue(Wx(v.sequenceMs));
  c.seekWindow->SetValue(Wx(v.seekWindowMs));
  c.overlap->SetValue(Wx(v.overlapMs));
  c.nonlinear->SetValue(v.nonlinearSpeedup);
  SetChoice(c.preset, v.signalsmithPreset);
  c.tonality->SetValue(Wx(v.tonalityLimit));
  c.soundFont->SetValue(Wx(v.soundFont));
  c.maxVoices->SetValue(Wx(v.maxVoices));
  c.sincInterp->SetValue(v.sincInterp);
}

// Builds a new set of values and changes neither the controls nor the settings. ShowOptionsValues
// must have run on the same controls, because the device is judged against the row it remembered.
OptionsValues ReadOptionsControls(const OptionsControls& c) {
  OptionsValues v;
  // The row shown at opening stands for the device then in use, which may be the default
  // device (-1) shown as the sink that is the default: leaving it alone switches nothing.
  const int deviceRow = c.device->GetSelection();
  // No selection, the row shown at opening and a row without a number all keep the device from
  // opening. If -1 was shown on row 2, OK returns -1 while picking row 0 returns deviceNumbers[0].
  // Moving away and back to row 2 counts as untouched too.
  if (deviceRow < 0 || deviceRow == c.shownDeviceRow || deviceRow >= static_cast<int>(c.deviceNumbers.size())) {
    v.device = c.shownDevice;
  } else {
    v.device = c.deviceNumbers[deviceRow];
  }
  v.allowAmplify = c.allowAmplify->GetValue();
  v.rememberState = c.rememberState->GetValue();
  v.bringToFront = c.bringToFront->GetValue();
  v.loadFolder = c.loadFolder->GetValue();
  v.rememberSpeed = c.rememberSpeed->GetValue();
  v.minimizeToTray = c.minimizeToTray->GetValue();
  v.showTitleInWindow = c.showTitle->GetValue();
  v.autoAdvance = c.autoAdvance->GetValue();
  v.playlistFollow = c.playlistFollow->GetValue();
  v.checkForUpdates = c.checkForUpdates->GetValue();
  v.allowMultipleInstances = c.multipleInstances->GetValue();
  v.registerFileTypes = c.registerFileTypes->GetValue();
  // Here and in the other index fields a list without a selection gives -1, so the receiver of the
  // values has to expect it.
  v.rememberPosIndex = c.rememberPos->GetSelection();
  v.rewindOnPauseMs = Utf8(c.rewindOnPause->GetValue());
  v.volumeStepIndex = c.volumeStep->GetSelection();
  // Any row but 1 counts as English, an empty selection included, so the result is one of two
  // codes.
  v.language = c.language->GetSelection() == 1 ? "fr" : "en";
  v.recordingPath = Utf8(c.recordingPath->GetValue());
  v.recordingTemplate = Utf8(c.recordingTemplate->GetValue());
  v.recordingFormat = c.recordingFormat->GetSelection();
  v.bitrateIndex = c.bitrate->GetSelection();
  v.downloadPath = Utf8(c.downloadPath->GetValue());
  v.organizeByFeed = c.organizeByFeed->GetValue();
  v.checkFeeds = c.checkFeeds->GetValue();
  v.checkHours = Utf8(c.checkHours->GetValue());
  v.quietWhilePlaying = c.quietWhilePlaying->GetValue();
  v.cleanHeardDownloads = c.cleanHeard->GetValue();
  v.cleanAfterDays = Utf8(c.cleanAfterDays->GetValue());
  for (std::size_t i = 0; i < c.speech.size(); ++i) v.speech[i] = c.speech[i]->GetValue();
  for (std::size_t i = 0; i < c.seekUnits.size(); ++i) v.seekUnits[i] = c.seekUnits[i]->GetValue();
  v.chapterSeek = c.chapterSeek->GetValue();
  for (std::size_t i = 0; i < c.streamEffects.size(); ++i) v.streamEffects[i] = c.streamEffects[i]->GetValue();
  v.rateStepMode = c.rateStep->GetSelection();
  v.reverbAlgorithm = c.reverb->GetSelection();
  for (int group = kGroupEcho; group <= kGroup3d; ++group) v.dsp[group] = c.dsp[group]->GetValue();
  v.bufferSizeIndex = c.bufferSize->GetSelection();
  v.updatePeriodIndex = c.updatePeriod->GetSelection();
  v.tempoAlgorithm = c.tempoAlgorithm->GetSelection();
  v.normalization = c.normalization->GetSelection();
  v.eqBass = Utf8(c.eqBass->GetValue());
  v.eqMid = Utf8(c.eqMid->GetValue());
  v.eqTreble = Utf8(c.eqTreble->GetValue());
  v.legacyVolume = c.legacyVolume->GetValue();
  v.disableBatchDelay = c.disableBatchDelay->GetValue();
  v.apiKey = Utf8(c.apiKey->GetValue());
  v.clearCacheOnExit = c.clearCacheOnExit->GetValue();
  v.cacheLimitMB = Utf8(c.cacheLimit->GetValue());
  v.antiAliasFilter = c.antiAlias->GetValue();
  v.quickAlgorithm = c.quick->GetValue();
  v.preventClick = c.preventClick->GetValue();
  // Read as the text of the row, to match the lookup by text that selected it; empty when no row
  // is selected.
  v.aaFilterLength = Utf8(c.aaLength->GetStringSelection());
  v.soundTouchAlgorithm = c.interpolation->GetSelection();
  v.sequenceMs = Utf8(c.sequence->GetValue());
  v.seekWindowMs = Utf8(c.seekWindow->GetValue());
  v.overlapMs = Utf8(c.overlap->GetValue());
  v.nonlinearSpeedup = c.nonlinear->GetValue();
  v.signalsmithPreset = c.preset->GetSelection();
  v.tonalityLimit = Utf8(c.tonality->GetValue());
  v.soundFont = Utf8(c.soundFont->GetValue());
  v.maxVoices = Utf8(c.maxVoices->GetValue());
  v.sincInterp = c.sincInterp->GetValue();
  return v;
}

// Made on the heap because it outlives this call. Ending it with Destroy() lets wxWidgets delete
// it after its pending events are dealt with.
wxDialog* CreateOptionsDialog(wxWindow* owner) { return new OptionsDialog(owner); }

OptionsDialogResult ShowOptionsDialog(wxWindow* owner) {
  OptionsDialog dialog(owner);
  OptionsDialogResult result;
  // Any answer but OK returns with both flags false, and the controls are not read.
  if (RunModal(dialog) != wxID_OK) return result;
  result.accepted = true;
  // Registering and unregistering file types are handed over as callbacks, so ApplyOptions decides
  // whether they run. The dialog lives on this function's stack and is still whole when its values
  // are read.
  const OptionsHooks hooks{[] { RegisterAllFileTypes(); }, UnregisterAllFileTypes};
  result.languageChanged = ApplyOptions(dialog.Values(), hooks).languageChanged;
  return result;
}

}  // namespace sonavik
