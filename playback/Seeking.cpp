/*
 * Moves the playing media by the current unit or to a given time, and turns time texts into
 * seconds. The index in Settings().currentSeek picks a row of the unit table; StepSeekUnit moves
 * it over the usable rows, and SeekByUnit acts on the row's kind. Seeks go either to the video
 * player or to the open audio output, and the title and status are refreshed afterwards. The
 * parsers only return a number; seeking to it is left to the caller.
 */
#include "playback/Seeking.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "effects/tempo/TempoProcessor.h"
#include "engine/AudioEngine.h"
#include "engine/video/VideoPlayer.h"
#include "i18n/Translate.h"
#include "platform/UiFacade.h"
#include "playback/Chapters.h"
#include "playback/PlayQueue.h"
#include "playback/Transport.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// The row number is the unit's identity: seekUnitEnabled and currentSeek are indexed by it, and
// kChapterUnit names row 12. Inserting or reordering rows would change what those settings mean.
constexpr std::array<SeekUnit, kSeekUnitTotal> kUnits{{
    {1, "1 second", 510, SeekUnitKind::Time},
    {5, "5 seconds", 511, SeekUnitKind::Time},
    {10, "10 seconds", 512, SeekUnitKind::Time},
    {30, "30 seconds", 513, SeekUnitKind::Time},
    {60, "1 minute", 514, SeekUnitKind::Time},
    {300, "5 minutes", 515, SeekUnitKind::Time},
    {600, "10 minutes", 516, SeekUnitKind::Time},
    {1800, "30 minutes", 545, SeekUnitKind::Time},
    {3600, "1 hour", 546, SeekUnitKind::Time},
    {1, "1 track", 517, SeekUnitKind::Tracks},
    {5, "5 tracks", 518, SeekUnitKind::Tracks},
    {10, "10 tracks", 519, SeekUnitKind::Tracks},
    {1, "1 chapter", 900, SeekUnitKind::Chapter},
}};
constexpr int kDefaultUnit = 1;  // "5 seconds"
constexpr size_t kJumpTextLimit = 64;

bool InRange(int index) { return index >= 0 && index < kSeekUnitTotal; }

bool VideoMode() { return Playback().mediaMode == 2; }

// Reads numbers the way the C library's scanf reads them in the C locale, whatever the
// user's locale: leading blanks skipped, a sign allowed, text after the last field ignored.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Sums the digits in a double, so a very long run loses precision instead of overflowing an
  // integer. A sign without digits is refused.
  bool Integer(double* value) {
    SkipBlanks();
    size_t pos = pos_;
    bool negative = false;
    if (pos < text_.size() && (text_[pos] == '+' || text_[pos] == '-')) negative = text_[pos++] == '-';
    const size_t digits = pos;
    double result = 0;
    while (pos < text_.size() && text_[pos] >= '0' && text_[pos] <= '9') result = result * 10 + (text_[pos++] - '0');
    if (pos == digits) return false;
    pos_ = pos;
    *value = negative ? -result : result;
    return true;
  }

  // std::from_chars ignores the locale and takes a leading minus but no plus, so the plus is
  // skipped by hand. Without the second sign test "+-5" would be read as -5. It also accepts "inf"
  // and "nan", so a caller has to expect values that are not finite.
  bool Real(double* value) {
    SkipBlanks();
    size_t pos = pos_;
    if (pos < text_.size() && text_[pos] == '+') {
      ++pos;
      if (pos < text_.size() && (text_[pos] == '+' || text_[pos] == '-')) return false;  // one sign only
    }
    const char* first = text_.data() + pos;
    const auto [end, error] = std::from_chars(first, text_.data() + text_.size(), *value);
    if (error != std::errc()) return false;
    pos_ = static_cast<size_t>(end - text_.data());
    return true;
  }

  bool Literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// "a:b:c", "a:b" and "a" with the last field read as an integer or as a real number.
std::optional<double> ThreeFields(std::string_view text, bool realSeconds) {
  // "1:02:03" gives 3600 + 120 + 3 = 3723. "1:30" fails at the second colon, which leaves it to
  // TwoFields.
  Scanner in(text);
  double h = 0, m = 0, s = 0;
  if (!in.Integer(&h) || !in.Literal(':') || !in.Integer(&m) || !in.Literal(':')) return std::nullopt;
  if (!(realSeconds ? in.Real(&s) : in.Integer(&s))) return std::nullopt;
  return h * 3600 + m * 60 + s;
}
std::optional<double> TwoFields(std::string_view text, bool realSeconds) {
  Scanner in(text);
  double m = 0, s = 0;
  if (!in.Integer(&m) || !in.Literal(':')) return std::nullopt;
  if (!(realSeconds ? in.Real(&s) : in.Integer(&s))) return std::nullopt;
  return m * 60 + s;
}
std::optional<double> OneField(std::string_view text) {
  Scanner in(text);
  double s = 0;
  if (!in.Real(&s)) return std::nullopt;
  return s;
}

void SpeakUnit(int index) { Speak(Tr(kUnits[static_cast<size_t>(index)].name)); }

// The first time unit whose flag is on, or -1.
int FirstEnabledTimeUnit() {
  // The time rows run from short to long, so the shortest enabled step is found.
  for (int i = 0; i < kSeekUnitTotal; ++i) {
    if (kUnits[static_cast<size_t>(i)].kind == SeekUnitKind::Time && Settings().seekUnitEnabled[static_cast<size_t>(i)]) {
      return i;
    }
  }
  return -1;
}

}  // namespace

const std::array<SeekUnit, kSeekUnitTotal>& SeekUnits() { return kUnits; }

bool IsSeekUnitUsable(int index) {
  if (!InRange(index)) return false;
  const AppSettings& s = Settings();
  switch (kUnits[static_cast<size_t>(index)].kind) {
    case SeekUnitKind::Time: return s.seekUnitEnabled[static_cast<size_t>(index)];
    case SeekUnitKind::Tracks: return s.seekUnitEnabled[static_cast<size_t>(index)] && Playlist().items.size() >= 2;
    case SeekUnitKind::Chapter: return s.chapterSeek && HasChapters();
  }
  return false;
}

void StepSeekUnit(int direction) {
  int& current = Settings().currentSeek;
  int usable = 0;
  int first = -1;
  for (int i = 0; i < kSeekUnitTotal; ++i) {
    if (!IsSeekUnitUsable(i)) continue;
    ++usable;
    if (first < 0) first = i;
  }
  if (usable == 0) {
    current = kDefaultUnit;
    SpeakUnit(current);
    return;
  }
  // The current unit can become unusable when the playlist shrinks or the new media has no
  // chapters. The step then starts from the first usable one: with rows 1 and 4 usable and the
  // chapter unit current, +1 goes from row 1 to row 4 and announces "1 minute".
  if (!IsSeekUnitUsable(current)) current = first;
  if (usable > 1 && (direction == 1 || direction == -1)) {
    // No wrap-around: at either end the end unit is announced again.
    for (int i = current + direction; InRange(i); i += direction) {
      if (IsSeekUnitUsable(i)) {
        current = i;
        break;
      }
    }
  }
  SpeakUnit(current);
}

void SpeakSeekUnit() {
  const int current = Settings().currentSeek;
  if (InRange(current)) SpeakUnit(current);
}

void SeekByUnit(int direction) {
  const int current = Settings().currentSeek;
  if (!InRange(current)) return;
  const SeekUnit& unit = kUnits[static_cast<size_t>(current)];
  switch (unit.kind) {
    case SeekUnitKind::Chapter:
      if (HasChapters()) {
        if (direction > 0) {
          NextChapter();
        } else {
          PreviousChapter();
        }
      }
      break;
    case SeekUnitKind::Tracks:
      // With fewer than two items a time step stands in, using that unit's own amount: with only
      // "30 seconds" enabled, Left on "5 tracks" seeks by -30 s. With no time unit enabled nothing
      // happens.
      if (Playlist().items.size() >= 2) {
        QueueMoveTracks(direction * static_cast<int>(unit.amount));
      } else if (const int time = FirstEnabledTimeUnit(); time >= 0) {
        SeekBy(direction * kUnits[static_cast<size_t>(time)].amount);
      }
      break;
    case SeekUnitKind::Time: SeekBy(direction * unit.amount); break;
  }
}

void SeekBy(double seconds) {
  PlaybackState& p = Playback();
  if (VideoMode()) {  // a video seeks in its own player
    if (std::isfinite(seconds)) video::SeekRelative(seconds);
    RefreshTitleAndStatus();
    return;
  }
  if (!p.outputChannel || Playlist().trackChangeBusy || p.isOpening || !std::isfinite(seconds)) return;
  // The handle error tells a channel that no longer exists from one that has merely stopped. It is
  // read right after the call it belongs to, so the order of the two tests matters. Clearing the
  // handles makes later seeks return at the test above.
  if (audio::ChannelIsActive(p.outputChannel) == audio::ActiveState::Stopped &&
      audio::LastError() == audio::kErrorHandle) {
    p.outputChannel = 0;  // the channels are gone
    p.sourceChannel = 0;
    return;
  }
  if (!HasOutputChannel()) return;
  TempoProcessor* processor = CurrentTempoProcessor();
  const double length = processor->GetLengthSeconds();
  // Written as a negation so that a NaN length returns too; std::clamp below needs an upper bound
  // that is not under 0.
  if (!(length > 0)) return;  // live streams have no length and cannot seek
  // At 3 s a step of -5 lands on 0; at 118 s of 120 a step of +5 lands on 120.
  processor->SetPositionSeconds(std::clamp(processor->GetPositionSeconds() + seconds, 0.0, length));
  RefreshTitleAndStatus();
}

void SeekTo(double seconds) {
  if (std::isnan(seconds)) return;
  if (VideoMode()) {
    video::SeekAbsolute(seconds);
    RefreshTitleAndStatus();
    return;
  }
  if (!Playback().outputChannel || !HasOutputChannel()) return;
  SeekToSeconds(seconds);
  RefreshTitleAndStatus();
}

double CurrentUnitSeconds() {
  const int current = Settings().currentSeek;
  return current >= 0 && current < kSeekUnitCount ? kUnits[static_cast<size_t>(current)].amount : 5.0;
}

double ParseJumpTime(std::string_view text) {
  text = text.substr(0, kJumpTextLimit);
  // The longest form is tried first because text after the last field is ignored: TwoFields would
  // read "1:02:03" as 62, and OneField would read "1:30" as 1. Seconds are integers here, so
  // "1:30.5" gives 90.
  if (auto value = ThreeFields(text, false)) return *value;
  if (auto value = TwoFields(text, false)) return *value;
  if (auto value = OneField(text)) return *value;
  return -1.0;
}

// Tries the forms in the same order as ParseJumpTime, but "1:30.5" gives 90.5. The last test turns
// "inf", "nan" and negative results into 0.
double ParseChapterTime(std::string_view text) {
  std::optional<double> value = ThreeFields(text, true);
  if (!value) value = TwoFields(text, true);
  if (!value) value = OneField(text);
  // Nothing starts before the beginning of the media.
  return value && std::isfinite(*value) && *value > 0 ? *value : 0.0;
}

}  // namespace sonavik
