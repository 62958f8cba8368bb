/*
 * Builds the pages of the Options notebook and stores the controls in an OptionsControls, through
 * which the dialog later fills, reads and binds them. BuildOptionsPages calls the page builders in
 * turn, and each adds its rows through a Page helper. Controls are created without values here,
 * except for the hotkey list and the rows of the choices. For most choices the row number is what
 * ReadOptionsControls passes on, so the order of their items carries meaning and cannot be changed
 * for looks alone.
 */
#include "window/OptionsPages.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/OutputDevices.h"
#include "i18n/Translate.h"
#include "window/HotkeyDialog.h"
#include "window/LabelFor.h"

namespace sonavik {

namespace {

// Converts from UTF-8 explicitly, so accented letters in a translation do not depend on the locale
// of the process. `text` is the English wording, which Tr looks up.
wxString T(const char* text) { return wxString::FromUTF8(Tr(text)); }

// One page: a panel with a vertical column; every helper adds a row to it.
struct Page {
  // wxWidgets owns both: the notebook deletes the panel and the panel deletes its sizer. A Page
  // can therefore be a local variable that ends with its builder while the controls live on.
  wxPanel* panel;
  wxBoxSizer* column;

  // AddPage expects the panel to be a child of the notebook already, hence the parent given in the
  // initializer. Tabs appear in the order in which Page objects are made.
  Page(wxNotebook* book, const char* name) : panel(new wxPanel(book)), column(new wxBoxSizer(wxVERTICAL)) {
    panel->SetSizer(column);
    book->AddPage(panel, T(name));
  }

  void Note(const char* text) {
    column->Add(new wxStaticText(panel, wxID_ANY, T(text)), 0, wxLEFT | wxRIGHT | wxTOP, 8);
  }

  // A check box carries its own text, so it needs neither a separate label nor the pairing that
  // Labelled does.
  wxCheckBox* Check(int id, const char* text) {
    auto* box = new wxCheckBox(panel, id, T(text));
    column->Add(box, 0, wxLEFT | wxRIGHT | wxTOP, 6);
    return box;
  }

  // A label and its control on one row; the label names the control for the screen reader.
  // `make` creates the control right after the label, so that nothing else (the next check box
  // among them) takes the label as its own; `extra` (may be null) creates what follows it.
  template <typename Make>
  auto* Labelled(const char* label, Make make, const std::function<wxSizer*()>& extra = nullptr) {
    auto* text = new wxStaticText(panel, wxID_ANY, T(label));
    auto* control = make();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    // The proportion of 1 gives the control the width that the label and the extra part leave
    // over.
    row->Add(control, 1, wxALIGN_CENTER_VERTICAL);
    // Runs after `make`, so a button created here comes after its field in the tab order, which
    // follows the order of creation.
    if (extra) row->Add(extra(), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    column->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
    LabelFor(text, control);
    return control;
  }

  wxChoice* Choice(int id, const char* label, const wxArrayString& items) {
    // Labelled calls the lambda before it returns, so capturing the parameters by reference is
    // sound. The same holds for the two text field helpers below.
    return Labelled(label, [&] { return new wxChoice(panel, id, wxDefaultPosition, wxDefaultSize, items); });
  }

  wxTextCtrl* Edit(int id, const char* label, long style = 0) {
    return Labelled(label,
                    [&] { return new wxTextCtrl(panel, id, wxEmptyString, wxDefaultPosition, wxSize(220, -1), style); });
  }

  // A text field with a button after it (folder and file choosers).
  wxTextCtrl* EditWithButton(int id, const char* label, int buttonId, const char* buttonText, wxButton** button) {
    // `button` is an output: the second lambda writes it while Labelled runs, so the caller's
    // pointer is set by the time this returns. The button does nothing yet, as OptionsDialog binds
    // its handler after the pages are built.
    return Labelled(
        label, [&] { return new wxTextCtrl(panel, id, wxEmptyString, wxDefaultPosition, wxSize(260, -1)); },
        [&] {
          auto* holder = new wxBoxSizer(wxHORIZONTAL);
          *button = new wxButton(panel, buttonId, T(buttonText));
          holder->Add(*button);
          return holder;
        });
  }
};

// Row n is the n-th text, translated. Translation changes the wording but not the order, so a row
// number means the same in both languages.
wxArrayString Items(std::initializer_list<const char*> texts) {
  wxArrayString items;
  for (const char* text : texts) items.Add(T(text));
  return items;
}

// Makes one row for each number, in the order of the array, so row i stands for values[i]: "%d
// kbps" with 128 gives "128 kbps". The format itself is translated, so a translation has to keep
// exactly one %d.
template <std::size_t N>
wxArrayString NumberItems(const char* format, const std::array<int, N>& values) {
  wxArrayString items;
  for (int value : values) {
    char text[32];
    // snprintf stops at the size of the buffer, so a row holds at most 31 bytes and is still
    // terminated.
    std::snprintf(text, sizeof text, Tr(format).c_str(), value);
    items.Add(wxString::FromUTF8(text));
  }
  return items;
}

// A button whose text says little by itself ("...") gets a full name for the screen reader.
void NameButton(wxButton* button, const char* name) {
  // The accessible object can be missing, and then the button keeps its short text as its name.
  // ATK stores its own copy of the name, so the temporary string may end with the statement.
  AtkObject* object = gtk_widget_get_accessible(button->GetHandle());
  if (object) atk_object_set_name(object, Tr(name).c_str());
}

void BuildPlaybackPage(wxNotebook* book, OptionsControls& c) {
  Page page(book, "Playback");
  wxArrayString devices;
  // Emptied, then filled in step with the rows, so that deviceNumbers[i] belongs to row i. The
  // list is a snapshot: a device plugged in while the dialog is open appears at the next opening.
  c.deviceNumbers.clear();
  for (const DeviceMenuItem& item : DeviceMenuItems()) {
    devices.Add(wxString::FromUTF8(item.name));
    c.deviceNumbers.push_back(item.device);
  }
  c.device = page.Choice(502, "&Output device:", devices);
  c.allowAmplify = page.Check(503, "&Allow volume above 100%");
  c.rememberState = page.Check(504, "&Remember playback state on exit");
  // The row number travels, not the minutes: "10 minutes" is 2 and "Off" is 0. Inserting a row
  // would shift the meaning of those after it, so the code that reads the index must change as
  // well.
  c.rememberPos = page.Choice(505, "Remember p&osition if longer than:",
                              Items({"Off", "5 minutes", "10 minutes", "20 minutes", "30 minutes",
                                     "45 minutes", "60 minutes"}));
  c.rememberSpeed = page.Check(508, "Remember &speed of long files and podcast feeds");
  c.bringToFront = page.Check(531, "&Bring window to front when opening files");
  c.loadFolder = page.Check(532, "&Load all files in folder when opening single file");
  c.minimizeToTray = page.Check(539, "&Minimize to system tray");
  c.showTitle = page.Check(507, "Show &track name in window title");
  c.autoAdvance = page.Check(901, "Auto-ad&vance to next playlist item");
  c.playlistFollow = page.Check(904, "&Follow playback in playlist dialog");
  c.checkForUpdates = page.Check(998, "Check for &updates on startup");
  c.multipleInstances = page.Check(999, "Allow &multiple instances");
  c.registerFileTypes = page.Check(548, "Register all supported &file types");
  c.rewindOnPause = page.Edit(902, "Re&wind on pause (ms):");
  // Again an index and not a percentage: "5%" is read back as 2.
  c.volumeStep = page.Choice(506, "Volu&me step:", Items({"1%", "2%", "5%", "10%", "15%", "20%", "25%"}));
  wxArrayString languages;
  // Each language is named in itself and kept out of Tr, so a user can find it whatever language
  // is set. ShowOptionsValues and ReadOptionsControls both take row 1 as French.
  languages.Add("English");
  languages.Add(wxString::FromUTF8("Français"));
  c.language = page.Choice(1310, "Lan&guage:", languages);
}

void BuildRecordingPage(wxNotebook* book, OptionsControls& c) {
  Page page(book, "Recording");
  page.Note("Record audio output to file. Press R to toggle recording.");
  c.recordingPath = page.EditWithButton(830, "&Output folder:", 831, "&Browse...", &c.recordingBrowse);
  c.recordingTemplate = page.Edit(832, "Filename &template:");
  // The percent signs appear as written, because Note does no printf formatting, unlike
  // NumberItems.
  page.Note("(Uses strftime format: %Y=year, %m=month, %d=day, %H=hour, %M=min, %S=sec)");
  // UpdateBitrateEnabled tests for rows 1 and 2, so MP3 and OGG Vorbis have to keep these places.
  c.recordingFormat = page.Choice(833, "&Format:", Items({"WAV (lossless)", "MP3", "OGG Vorbis", "FLAC (lossless)"}));
  // The rows come from kBitrateChoices, which makes the bitrate index a position in that table.
  c.bitrate = page.Choice(834, "&Bitrate:", NumberItems("%d kbps", kBitrateChoices));
  page.Note("(Bitrate only applies to MP3 and OGG formats)");
}

void BuildDownloadsPage(wxNotebook* book, OptionsControls& c) {
  Page page(book, "Downloads");
  page.Note("Configure podcast episode download settings.");
  c.downloadPath = page.EditWithButton(980, "&Downloads folder:", 981, "&Browse...", &c.downloadBrowse);
  c.organizeByFeed = page.Check(982, "&Organize downloads into folders by feed title");
  c.checkFeeds = page.Check(983, "&Check subscribed feeds for new episodes");
  // An ordinary text field: the range in the label tells the user what to type, and the text is
  // read back as it stands.
  c.checkHours = page.Edit(984, "Check &every (hours, 1-168):");
  c.quietWhilePlaying = page.Check(985, "&Wait until playback stops or pauses to announce new episodes");
  c.cleanHeard = page.Check(986, "&Remove downloaded episodes once heard");
  c.cleanAfterDays = page.Edit(987, "Remove heard downloads a&fter (days):");
}

void BuildSpeechPage(wxNotebook* book, OptionsControls& c) {
  Page page(book, "Speech");
  page.Note("Configure speech feedback for various events.");
  // The index is the slot in OptionsValues::speech. A box may move on the page but has to keep its
  // index.
  c.speech[0] = page.Check(840, "&Announce track changes");
  c.speech[1] = page.Check(841, "Speak &volume when adjusted");
  c.speech[2] = page.Check(842, "Speak &effect value when adjusted");
  c.speech[3] = page.Check(843, "Announce YouTube effects activation");
}

void BuildMovementPage(wxNotebook* book, OptionsControls& c) {
  Page page(book, "Movement");
  page.Note("Seek amounts (use , and . to cycle):");
  // The position in both tables is the seek unit, so a new unit goes in at the same place in each.
  // The ids do not run on: index 6 has 516, index 7 (30 minutes) has 545, index 8 (1 hour) has
  // 546, and index 9 (1 track) goes back to 517.
  static constexpr int kIds[kSeekUnitCount] = {510, 511, 512, 513, 514, 515, 516, 545, 546, 517, 518, 519};
  static constexpr const char* kTexts[kSeekUnitCount] = {
      "&1 second", "&5 seconds", "1&0 seconds", "&30 seconds", "1 &minute", "5 m&inutes",
      "10 min&utes", "3&0 minutes", "1 &hour", "1 &track", "5 t&racks", "10 trac&ks"};
  for (int i = 0; i < kSeekUnitCount; ++i) c.seekUnits[i] = page.Check(kIds[i], kTexts[i]);
  // Kept apart from seekUnits with a field of its own, so kSeekUnitCount does not include it.
  c.chapterSeek = page.Check(900, "1 c&hapter (if available)");
}

void BuildHotkeysPage(wxNotebook* book, OptionsControls& c) {
  Page page(book, "Global Hotkeys");
  c.hotkeysEnabled = page.Check(544, "&Enable global hotkeys");
  // Laid out by hand, as Labelled would put the label beside the control and this list stands
  // below it. The label is still created first and tied to the list, so a screen reader can name
  // it.
  auto* label = new wxStaticText(page.panel, wxID_ANY, T("&Hotkeys:"));
  page.column->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 6);
  c.hotkeyList = new wxListBox(page.panel, 540, wxDefaultPosition, wxSize(360, 180));
  // The proportion of 1 lets the list take the spare height of the page, while the buttons keep
  // theirs.
  page.column->Add(c.hotkeyList, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
  LabelFor(label, c.hotkeyList);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  c.hotkeyAdd = new wxButton(page.panel, 541, T("&Add..."));
  c.hotkeyEdit = new wxButton(page.panel, 542, T("&Edit..."));
  c.hotkeyRemove = new wxButton(page.panel, 543, T("&Remove"));
  buttons->Add(c.hotkeyAdd, 0, wxRIGHT, 6);
  buttons->Add(c.hotkeyEdit, 0, wxRIGHT, 6);
  buttons->Add(c.hotkeyRemove);
  page.column->Add(buttons, 0, wxALL, 6);
  page.Note("On Wayland the keys are set in the desktop's settings, which ask when the player starts.");
  // The list is filled here because ShowOptionsValues does not touch it; the add, edit and remove
  // handlers later work on this same list box.
  FillHotkeyList(c.hotkeyList);
}

void BuildEffectsPage(wxNotebook* book, OptionsControls& c) {
  Page page(book, "Effects");
  page.Note("Stream effects ([ ] to cycle, Up/Down to adjust):");
  c.streamEffects[0] = page.Check(550, "&Volume (0-400%)");
  c.streamEffects[1] = page.Check(551, "&Pitch (-12 to +12 semitones)");
  c.streamEffects[2] = page.Check(552, "&Tempo (-50% to +100%)");
  c.streamEffects[3] = page.Check(553, "Playback &Rate (0.5x - 2x)");
  c.rateStep = page.Choice(554, "Step:", Items({"0.01x", "Semitone"}));
  page.Note("DSP effects (enable to add their parameters to cycle list):");
  c.reverb = page.Choice(560, "Re&verb:", Items({"Off", "Freeverb (Musical)", "DX8 (DirectX)", "I3DL2 (Environmental)"}));
  // The index is the effect group, which the loops in ShowOptionsValues and ReadOptionsControls
  // rely on; it follows neither the ids nor a count from zero. Convolution has index 6 and id 920,
  // 3D audio has index 7 and id 566, and index 0 stays unfilled because reverb is the list above.
  c.dsp[1] = page.Check(561, "&Echo");
  c.dsp[2] = page.Check(562, "E&Q (Bass/Mid/Treble)");
  c.dsp[3] = page.Check(563, "&Compressor");
  c.dsp[4] = page.Check(564, "&Stereo Width (0-200%)");
  c.dsp[5] = page.Check(565, "Ce&nter Cancel (-100 to +100%)");
  c.dsp[6] = page.Check(920, "Co&nvolution Reverb");
  c.impulseFile = page.EditWithButton(921, "IR File:", 922, "...", &c.impulseBrowse);
  // The field shows a bare file name and is not read back on OK, so typing in it would have no
  // effect; the button beside it is the way to change the file.
  c.impulseFile->SetEditable(false);
  NameButton(c.impulseBrowse, "Select Impulse Response file");
  c.dsp[7] = page.Check(566, "&3D Audio (HRTF/Binaural)");
}

void BuildAdvancedPage(wxNotebook* book, OptionsControls& c) {
  Page page(book, "Advanced");
  page.Note("Audio buffer settings (changes apply on next file load):");
  // Rows follow kBufferSizeChoices, and the update period below follows its own table, so both
  // settings are positions in a table and not milliseconds.
  c.bufferSize = page.Choice(570, "&Buffer size:", NumberItems("%d ms", kBufferSizeChoices));
  c.updatePeriod = page.Choice(571, "&Update period:", NumberItems("%d ms", kUpdatePeriodChoices));
  page.Note("Lower values reduce latency but may cause audio glitches.");
  c.tempoAlgorithm = page.Choice(572, "Tempo/pitch &algorithm (changes apply on next file load):",
                                 Items({"SoundTouch - Fast, good for speech",
                                        "Speedy (Google) - Nonlinear speech speedup",
                                        "Signalsmith Stretch - High quality time/pitch"}));
  c.normalization = page.Choice(579, "Loudness &normalisation (applies on next file load):",
                                Items({"Off", "Track gain", "Album gain"}));
  page.Note("EQ frequencies (Hz) - changes apply on next EQ enable:");
  c.eqBass = page.Edit(573, "Bass (20-500):");
  c.eqMid = page.Edit(574, "Mid (200-5k):");
  c.eqTreble = page.Edit(575, "Treble (2k-20k):");
  c.legacyVolume = page.Check(576, "&Legacy volume (faster, but affects recordings)");
  c.disableBatchDelay = page.Check(577, "Disable &batch delay (only catches one file at a time)");
  // A button has its own text, so it goes straight into the column without a label row.
  c.resetOrder = new wxButton(page.panel, 578, T("Reset station/podcast &order to alphabetical"));
  page.column->Add(c.resetOrder, 0, wxALL, 6);
}

void BuildYouTubePage(wxNotebook* book, OptionsControls& c) {
  Page page(book, "YouTube");
  // The password style hides the characters on screen; GetValue still returns the text itself, so
  // the key is shown and read back like any other field.
  c.apiKey = page.Edit(762, "YouTube Data &API key (optional, enables search):", wxTE_PASSWORD);
  c.apiKey->SetMaxLength(512);
  page.Note("Without API key, yt-dlp will be used for search (slower).");
  c.clearCacheOnExit = page.Check(763, "Clear cache when Sonavik closes");
  c.clearCacheNow = new wxButton(page.panel, 764, T("Clear cache now..."));
  page.column->Add(c.clearCacheNow, 0, wxALL, 6);
  c.cacheLimit = page.Edit(765, "Limit cache size (MB, 0 = unlimited):");
  c.updateYtdlp = new wxButton(page.panel, 766, T("&Update yt-dlp now"));
  page.column->Add(c.updateYtdlp, 0, wxALL, 6);
}

void BuildSoundTouchPage(wxNotebook* book, OptionsControls& c) {
  Page page(book, "SoundTouch");
  page.Note("SoundTouch settings (changes apply on next file load):");
  c.antiAlias = page.Check(580, "&Anti-alias filter");
  // Read back by its text and not by row number, unlike the other number lists, so a length added
  // to the table does not change what a stored one means.
  c.aaLength = page.Choice(581, "AA filter &length:", NumberItems("%d", kAaFilterLengthChoices));
  c.quick = page.Check(582, "&Quick algorithm (lower quality, less CPU)");
  c.preventClick = page.Check(586, "&Prevent click (reduces artifacts)");
  // The row number becomes soundTouchAlgorithm unchanged: 0 is linear, 1 cubic and 2 Shannon.
  c.interpolation = page.Choice(587, "&Interpolation:", Items({"Linear", "Cubic", "Shannon"}));
  c.sequence = page.Edit(583, "&Sequence (ms):");
  c.seekWindow = page.Edit(584, "See&k window:");
  c.overlap = page.Edit(585, "&Overlap:");
  page.Note("(0 = automatic for Sequence/Seek window)");
}

// Makes two pages in one call. The two Page objects live side by side, and since Speedy is made
// first, its tab comes first.
void BuildStretchPages(wxNotebook* book, OptionsControls& c) {
  Page speedy(book, "Speedy");
  speedy.Note("Google Speedy algorithm settings:");
  speedy.Note("Speedy uses nonlinear speedup optimized for speech.");
  speedy.Note("It compresses vowels more than consonants for clarity.");
  c.nonlinear = speedy.Check(610, "&Enable nonlinear speedup (recommended for speech)");

  Page signalsmith(book, "Signalsmith");
  signalsmith.Note("Signalsmith Stretch settings (changes apply on next file load):");
  c.preset = signalsmith.Choice(615, "&Quality preset:", Items({"Default (higher quality)", "Cheaper (lower CPU)"}));
  c.tonality = signalsmith.Edit(616, "&Tonality limit (Hz, 0 = auto):");
  signalsmith.Note("Higher tonality limits preserve more harmonics during pitch shift.");
  signalsmith.Note("Use 0 for automatic, or 4000-8000 for speech, 8000-16000 for music.");
}

void BuildMidiPage(wxNotebook* book, OptionsControls& c) {
  Page page(book, "MIDI");
  page.Note("MIDI playback settings (FluidSynth):");
  // The chooser's result lands in this field, but a path can be typed as well; both are read the
  // same way on OK.
  c.soundFont = page.EditWithButton(620, "&SoundFont (.sf2/.sf3):", 621, "&Browse...", &c.soundFontBrowse);
  c.maxVoices = page.Edit(622, "Ma&x voices (polyphony):");
  page.Note("(1-1000, default 128)");
  c.sincInterp = page.Check(623, "Use s&inc interpolation (higher quality, more CPU)");
}

}  // namespace

// The order of calls is the order of the tabs, and twelve calls make thirteen pages. Playback has
// to stay first if the dialog is to open on the output device, as it focuses the first usable
// control of page 0. The control set is complete only after the last call, so values and handlers
// have to wait until this returns.
void BuildOptionsPages(wxNotebook* book, OptionsControls& c) {
  BuildPlaybackPage(book, c);
  BuildRecordingPage(book, c);
  BuildDownloadsPage(book, c);
  BuildSpeechPage(book, c);
  BuildMovementPage(book, c);
  BuildHotkeysPage(book, c);
  BuildEffectsPage(book, c);
  BuildAdvancedPage(book, c);
  BuildYouTubePage(book, c);
  BuildSoundTouchPage(book, c);
  BuildStretchPages(book, c);
  BuildMidiPage(book, c);
}

}  // namespace sonavik
