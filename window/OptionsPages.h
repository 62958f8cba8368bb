#pragma once
// The controls of the Options dialog, built page by page (OptionsPages.cpp), and the moves
// between them and OptionsValues (OptionsDialog.cpp). GUI thread only.
#include <array>
#include <vector>

#include "player/OptionsApply.h"

class wxBookCtrlBase;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxListBox;
class wxNotebook;
class wxTextCtrl;
class wxWindow;

namespace sonavik {

struct OptionsControls {
  // Playback
  wxChoice* device = nullptr;
  std::vector<int> deviceNumbers;  // the device of each row of `device`
  int shownDeviceRow = -1;         // the row selected when the dialog opened
  int shownDevice = -1;            // the device in use then (-1 the default device)
  wxCheckBox *allowAmplify = nullptr, *rememberState = nullptr, *bringToFront = nullptr,
             *loadFolder = nullptr, *minimizeToTray = nullptr, *showTitle = nullptr,
             *autoAdvance = nullptr, *playlistFollow = nullptr, *checkForUpdates = nullptr,
             *multipleInstances = nullptr, *registerFileTypes = nullptr;
  wxChoice* rememberPos = nullptr;
  wxCheckBox* rememberSpeed = nullptr;
  wxTextCtrl* rewindOnPause = nullptr;
  wxChoice* volumeStep = nullptr;
  wxChoice* language = nullptr;
  // Recording
  wxTextCtrl *recordingPath = nullptr, *recordingTemplate = nullptr;
  wxButton* recordingBrowse = nullptr;
  wxChoice *recordingFormat = nullptr, *bitrate = nullptr;
  // Downloads
  wxTextCtrl* downloadPath = nullptr;
  wxButton* downloadBrowse = nullptr;
  wxCheckBox* organizeByFeed = nullptr;
  wxCheckBox *checkFeeds = nullptr, *quietWhilePlaying = nullptr, *cleanHeard = nullptr;
  wxTextCtrl *checkHours = nullptr, *cleanAfterDays = nullptr;
  // Speech
  std::array<wxCheckBox*, 4> speech{};
  // Movement
  std::array<wxCheckBox*, kSeekUnitCount> seekUnits{};
  wxCheckBox* chapterSeek = nullptr;
  // Global Hotkeys
  wxCheckBox* hotkeysEnabled = nullptr;
  wxListBox* hotkeyList = nullptr;
  wxButton *hotkeyAdd = nullptr, *hotkeyEdit = nullptr, *hotkeyRemove = nullptr;
  // Effects
  std::array<wxCheckBox*, kStreamEffectCount> streamEffects{};
  wxChoice *rateStep = nullptr, *reverb = nullptr;
  std::array<wxCheckBox*, kDspEffectCount> dsp{};  // 1-7
  wxTextCtrl* impulseFile = nullptr;
  wxButton* impulseBrowse = nullptr;
  // Advanced
  wxChoice *bufferSize = nullptr, *updatePeriod = nullptr, *tempoAlgorithm = nullptr;
  wxChoice* normalization = nullptr;
  wxTextCtrl *eqBass = nullptr, *eqMid = nullptr, *eqTreble = nullptr;
  wxCheckBox *legacyVolume = nullptr, *disableBatchDelay = nullptr;
  wxButton* resetOrder = nullptr;
  // YouTube
  wxTextCtrl* apiKey = nullptr;
  wxCheckBox* clearCacheOnExit = nullptr;
  wxButton* clearCacheNow = nullptr;
  wxTextCtrl* cacheLimit = nullptr;
  wxButton* updateYtdlp = nullptr;
  // SoundTouch
  wxCheckBox *antiAlias = nullptr, *quick = nullptr, *preventClick = nullptr;
  wxChoice *aaLength = nullptr, *interpolation = nullptr;
  wxTextCtrl *sequence = nullptr, *seekWindow = nullptr, *overlap = nullptr;
  // Speedy, Signalsmith, MIDI
  wxCheckBox* nonlinear = nullptr;
  wxChoice* preset = nullptr;
  wxTextCtrl* tonality = nullptr;
  wxTextCtrl* soundFont = nullptr;
  wxButton* soundFontBrowse = nullptr;
  wxTextCtrl* maxVoices = nullptr;
  wxCheckBox* sincInterp = nullptr;
};

// Adds the thirteen pages, in their order, with every control (translated texts).
void BuildOptionsPages(wxNotebook* book, OptionsControls& c);

// Shows `v` in the controls, and reads them back.
void ShowOptionsValues(OptionsControls& c, const OptionsValues& v);
OptionsValues ReadOptionsControls(const OptionsControls& c);

}  // namespace sonavik
