/*
 * Maps a command number to a call into playback, effects, speech, bookmarks or recording.
 * RunPlayerCommand first offers the number to the spoken media fields, then to its switch; a
 * number that neither knows returns false, which leaves it to the caller. The result says only
 * that the number was recognised, not that the action succeeded.
 */
#include "player/PlayerCommands.h"

#include "bookmarks/Bookmarks.h"
#include "effects/EffectChain.h"
#include "effects/EffectCycle.h"
#include "engine/OutputDevices.h"
#include "hotkeys/KeyboardHelp.h"
#include "i18n/Translate.h"
#include "platform/UiFacade.h"
#include "playback/InfoAnnounce.h"
#include "playback/ListeningAids.h"
#include "playback/Seeking.h"
#include "playback/Transport.h"
#include "playlist/Playlist.h"
#include "recording/Recorder.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {

// The index is checked at both ends, so an empty list or a position past its end gives no item.
// The item is returned as a copy and stays usable after the playlist changes.
std::optional<std::string> CurrentPlaylistItem() {
  const PlaylistModel& list = Playlist();
  if (list.currentIndex < 0 || list.currentIndex >= static_cast<int>(list.items.size())) return std::nullopt;
  return list.items[list.currentIndex];
}

namespace {

// Whether anything is loaded to tell the time of.
bool SomethingLoaded() {
  return Playback().mediaMode == 2 || HasOutputChannel();
}

// Runs a command that says a time, or says that nothing plays.
void SpeakTime(void (*speak)()) {
  if (SomethingLoaded()) {
    speak();
  } else {
    Speak(Tr("Nothing playing"));
  }
}

}  // namespace

bool RunPlayerCommand(int id, std::int64_t lParam) {
  // Spoken fields come before the switch, so a number that SpeakInfoField accepts never reaches a
  // case below.
  if (const auto field = SpeakInfoField(id)) {
    SpeakInfo(*field, CurrentPlaylistItem());
    return true;
  }
  const PlaybackState& p = Playback();
  const AppSettings& s = Settings();
  switch (id) {
    case 109: ShowMessage(PluginReport(), Tr("Loaded Plugins"), MessageIcon::Information); break;
    case 123: ToggleKeyboardHelp(); break;
    case 201: PlayPause(); break;
    case 202: StopPlayback(); break;
    case 203: PreviousTrack(); break;
    case 204:
      if (Playlist().items.empty()) Speak(Tr("Nothing playing"));
      NextTrack(lParam == 0);
      break;
    case 205: SeekByUnit(-1); break;
    case 206: SeekByUnit(+1); break;
    case 207: SetVolume(p.volume + static_cast<float>(s.volumeStep)); break;
    // The sum is passed on as it is; no limit is applied here.
    case 208: SetVolume(p.volume - static_cast<float>(s.volumeStep)); break;
    case 209: SpeakTime(SpeakElapsed); break;
    case 210: SpeakTime(SpeakRemaining); break;
    case 211: SpeakTime(SpeakTotal); break;
    case 212: Play(); break;
    case 213: Pause(); break;
    case 215: ToggleShuffle(); break;
    case 216: SeekTo(0.0); break;
    case 218: ToggleMute(); break;
    case 219: CycleRepeatMode(); break;
    case 220: StepSeekUnit(-1); break;
    case 221: StepSeekUnit(+1); break;
    case 230: CycleEffectParam(-1); break;
    case 231: CycleEffectParam(+1); break;
    case 232: AdjustEffectParam(+1); break;
    // Here the lower number means +1, the reverse of the pair 230 and 231 just above.
    case 233: AdjustEffectParam(-1); break;
    case 234: ResetEffectParam(); break;
    case 235: SetEffectParamToMin(); break;
    case 236: SetEffectParamToMax(); break;
    // The effect index is the distance from the first number: 242 toggles stream effect 2. These
    // numbers must stay consecutive and in the order of the effects.
    case 240:
    case 241:
    case 242:
    case 243: ToggleStreamEffect(id - 240); break;
    // In the same way 244 to 249 become groups 0 to 5. The numbers 251 and 252 name their groups
    // directly, as 250 between them is a different command.
    case 244:
    case 245:
    case 246:
    case 247:
    case 248:
    case 249: ToggleDspEffect(id - 244); break;
    case 250: SpeakSeekUnit(); break;
    case 251: ToggleDspEffect(kGroup3d); break;
    case 252: ToggleDspEffect(kGroupConvolution); break;
    case 290: ToggleSkipSilence(); break;
    case 291: SpeakTimeSaved(); break;
    case 800: AddBookmarkHere(); break;
    case 820: ToggleRecording(); break;
    default: return false;
  }
  return true;
}

}  // namespace sonavik
