#pragma once
// What the number keys say about the media playing: keys 1-9 and 0 speak one field with its
// label ("Album: ..."), Shift with the same keys shows the bare value in the tag window.
// Values are read from the channel's tags on demand (TagLookup.h), with the ID3v1 block and a
// station's headers as fallbacks, and the format, bitrate and duration from the engine.
// GUI thread only.
#include <optional>
#include <string>

namespace sonavik {

// In the order of the keys 1 to 9, then 0.
enum class InfoField { Title, Artist, Album, Year, Track, Genre, Comment, Format, Duration, Filename };

// The field of a speak command (260-269, and 214 for the title), or of a show command
// (270-279); nothing for any other command.
std::optional<InfoField> SpeakInfoField(int command);
std::optional<InfoField> ShowInfoField(int command);

// `currentItem`: the playlist's current item (path or URL), nothing when there is none.

// The announcement for a speak command, translated: "Nothing playing" without a channel
// (without a current item for the file name).
std::string SpokenInfoText(InfoField field, const std::optional<std::string>& currentItem);

// The tag window's caption (the English field name: "Title", "Bitrate", ...) and value.
struct ShownInfo {
  std::string caption;
  std::string value;
};
ShownInfo ShownInfoText(InfoField field, const std::optional<std::string>& currentItem);

// Speaks the field, interrupting whatever was being said.
void SpeakInfo(InfoField field, const std::optional<std::string>& currentItem);

// A station sent new metadata (WM_STREAM_META): its song title goes to the song history and,
// with TrackChange on, is announced; then the window title is refreshed.
void StreamMetadataChanged();

}  // namespace sonavik
