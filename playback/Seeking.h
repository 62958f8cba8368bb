#pragma once
// Movement units and seeking. Left and Right move by the current unit (a time step, a number
// of playlist items, or one chapter); comma and period step through the units the user has
// enabled ([Movement] in the settings), announcing each. Also the absolute jumps (Home, the
// jump-to-time dialog) and the relative seeks other modules use.
//
// Threads: GUI thread only. Units: seconds (f64) of the media, from its beginning.
#include <array>
#include <string>
#include <string_view>

namespace sonavik {

enum class SeekUnitKind { Time, Tracks, Chapter };

struct SeekUnit {
  double amount;       // seconds, items, or 1 chapter
  const char* name;    // spoken, translated with Tr
  int checkBoxId;      // its check box in the options dialog
  SeekUnitKind kind;
};

constexpr int kSeekUnitTotal = 13;  // 0-8 time, 9-11 tracks, 12 the chapter
constexpr int kChapterUnit = 12;
const std::array<SeekUnit, kSeekUnitTotal>& SeekUnits();

// A time unit whose flag is on; a tracks unit whose flag is on with two or more playlist
// items; the chapter unit with ChapterSeek on and a media that has chapters.
bool IsSeekUnitUsable(int index);

// Moves the current unit to the next usable one in `direction` (-1 or +1), without wrapping,
// and announces it. With no usable unit the current one becomes "5 seconds".
void StepSeekUnit(int direction);
// Announces the current unit (nothing when it is out of range).
void SpeakSeekUnit();
// Left (-1) and Right (+1): the next or previous chapter, `direction` x the unit's items, or
// `direction` x its seconds.
void SeekByUnit(int direction);
// Relative seek, kept within 0 and the length. Nothing while opening or busy, or for media
// without a length (live streams).
void SeekBy(double seconds);
// Absolute seek, kept within 0 and the length.
void SeekTo(double seconds);
// The amount of the current unit when it is 0 to 11, else 5.
double CurrentUnitSeconds();

// ---- time texts --------------------------------------------------------------------------------
// What the user types in the jump-to-time dialog (at most 64 characters are read):
// "h:m:s", "m:s" (integers) or a number of seconds. -1 when none of the forms matches.
double ParseJumpTime(std::string_view text);
// A chapter start as Vorbis comments write it: "h:m:s", "m:s" (seconds may have a fraction)
// or seconds; 0 when none matches, the value is not finite or it lies before the start.
double ParseChapterTime(std::string_view text);

}  // namespace sonavik
