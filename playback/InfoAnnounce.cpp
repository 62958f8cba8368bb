/*
 * Turns a command number into a field and the field into text, either a labelled sentence for
 * speech or a bare value with a caption for a window. Both paths settle the file name first, which
 * needs the playlist item but no channel, then pick a channel and read its tags through a
 * short-lived reader that falls back to the ID3v1 block. Format and duration come from the engine
 * through separate helpers for each path, so the same item can be worded differently. New stream
 * metadata takes its own route to the song history, speech and the window title.
 */
#include "playback/InfoAnnounce.h"

#include <cstdint>
#include <cstdio>

#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "platform/UiFacade.h"
#include "playback/TagLookup.h"
#include "playback/Transport.h"
#include "speech/Speech.h"
#include "storage/Database.h"
#include "storage/Settings.h"

namespace sonavik {

namespace {

// The channel whose tags are read: the separate source when there is one, else the stream
// being played (which hands tag requests on to the source it owns).
std::uint32_t TagSource() {
  const PlaybackState& p = Playback();
  return p.sourceChannel ? p.sourceChannel : p.outputChannel;
}

// The translated text is the printf format, so a translation must keep the same conversions in the
// same order as the arguments. Strings have to be passed as c_str(), since snprintf cannot take a
// std::string. Output past 511 bytes is cut off.
std::string Format(const std::string& format, auto... args) {
  char text[512];
  std::snprintf(text, sizeof text, format.c_str(), args...);
  return text;
}

// The order of the names is their priority: with {"DATE", "YEAR"}, YEAR is read only when DATE is
// empty.
std::string FirstTag(std::uint32_t channel, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = LookupTag(channel, name);
    if (!value.empty()) return value;
  }
  return {};
}

// The text after the last "/" or "\" of a path; a URL whole.
std::string FilenameValue(const std::string& item) {
  if (IsStreamUrl(item)) return item;
  const size_t slash = item.find_last_of("/\\");
  return slash == std::string::npos ? item : item.substr(slash + 1);
}

// The values of one channel, read as the keys need them.
class TagValues {
 public:
  explicit TagValues(std::uint32_t channel) : channel_(channel) {}

  // The stream title; else "artist - title", the title or the artist; empty when none.
  std::string Title() {
    // A stream title wins outright. Otherwise title and artist fall back separately, so a TITLE
    // tag can be joined with an ID3v1 artist.
    std::string stream = CurrentStreamTitle();
    if (!stream.empty()) return stream;
    std::string title = LookupTag(channel_, "TITLE");
    std::string artist = LookupTag(channel_, "ARTIST");
    if (title.empty()) title = V1().title;
    if (artist.empty()) artist = V1().artist;
    if (!artist.empty() && !title.empty()) return artist + " - " + title;
    return title.empty() ? artist : title;
  }
  // The second argument is evaluated before Or runs, so the ID3v1 block is parsed even when the
  // tag has a value.
  std::string Artist() { return Or(LookupTag(channel_, "ARTIST"), V1().artist); }
  std::string Album() { return Or(LookupTag(channel_, "ALBUM"), V1().album); }
  std::string Station() { return ChannelHeader(channel_, "icy-name"); }
  std::string Year() { return Or(FirstTag(channel_, {"DATE", "YEAR"}), V1().year); }
  std::string Track() {
    std::string value = FirstTag(channel_, {"TRACKNUMBER", "TRACK"});
    // An ID3v1 track of 0 counts as none and leaves the value empty, so that the caller's missing
    // text is used.
    if (value.empty() && V1().track > 0) value = std::to_string(V1().track);
    return value;
  }
  std::string GenreTag() { return LookupTag(channel_, "GENRE"); }
  int V1Genre() { return V1().genre; }
  std::string Comment() { return Or(FirstTag(channel_, {"COMMENT", "DESCRIPTION"}), V1().comment); }

 private:
  static std::string Or(std::string value, const std::string& fallback) { return value.empty() ? fallback : value; }
  const Id3v1Tag& V1() {
    // Parsed at first use and then kept, so several lookups through one object cost one parse. The
    // reference is valid only as long as this object, which is why the methods above return
    // copies.
    if (!v1_) v1_ = ParseId3v1(audio::ChannelGetTags(channel_, audio::TagType::Id3));
    return *v1_;
  }

  std::uint32_t channel_;
  std::optional<Id3v1Tag> v1_;
};

// The bitrate attribute of the source as the engine created it, in kbps; 0 when unknown.
float BitrateAttribute() {
  const PlaybackState& p = Playback();
  const std::uint32_t channel = p.tagChannel ? p.tagChannel : TagSource();
  float bitrate = 0.0f;
  if (!audio::ChannelGetAttribute(channel, audio::kAttribBitrate, &bitrate)) return 0.0f;
  return bitrate;
}

// The bitrate is cut to a whole number, and at 0 or less StreamBitrateHeader is asked instead.
// With a bitrate the text is like "128 kbps, 44100 Hz, stereo"; without one it gives the sample
// size, 32 for a float channel and 16 for any other, as in "16-bit, 44100 Hz, stereo".
std::string SpokenFormat() {
  audio::ChannelInfo info;
  if (!audio::ChannelGetInfo(Playback().outputChannel, &info)) return Tr("Cannot get info");
  int bitrate = static_cast<int>(BitrateAttribute());
  if (bitrate <= 0) bitrate = StreamBitrateHeader(TagSource());
  const std::string channels = Tr(info.chans == 1 ? "mono" : info.chans == 2 ? "stereo" : "multi-channel");
  if (bitrate > 0) return Format(Tr("%d kbps, %d Hz, %s"), bitrate, info.freq, channels.c_str());
  const int bits = (info.flags & audio::kSampleFloat) ? 32 : 16;
  return Format(Tr("%d-bit, %d Hz, %s"), bits, info.freq, channels.c_str());
}

// Unlike the spoken form, this tries no header and gives no sample size: without a positive
// bitrate the text is "Unknown bitrate". The rate is rounded, not cut, so 127.6 is shown as 128
// but spoken as 127.
std::string ShownBitrate() {
  const float bitrate = BitrateAttribute();
  audio::ChannelInfo info;
  // Written as !(bitrate > 0) so that a NaN counts as unknown too.
  if (!(bitrate > 0) || !audio::ChannelGetInfo(Playback().outputChannel, &info)) return Tr("Unknown bitrate");
  const std::string channels = Tr(info.chans == 1 ? "Mono" : info.chans == 2 ? "Stereo" : "Multi-channel");
  return Format(Tr("%.0f kbps, %d Hz, %s"), static_cast<double>(bitrate), info.freq, channels.c_str());
}

std::string SpokenDuration(const std::optional<std::string>& item) {
  const double length = HasOutputChannel() ? CurrentLengthSeconds() : 0.0;
  if (length > 0) {
    // The fraction is dropped before the split: 3725.9 becomes 3725, which is 1 hour, 2 minutes
    // and 5 seconds. Zero hours are left out, and so are zero minutes when there are no hours.
    const long long total = static_cast<long long>(length);
    const int hours = static_cast<int>(total / 3600);
    const int minutes = static_cast<int>(total / 60 % 60);
    const int seconds = static_cast<int>(total % 60);
    if (hours > 0) return Format(Tr("Duration: %d hours, %d minutes, %d seconds"), hours, minutes, seconds);
    if (minutes > 0) return Format(Tr("Duration: %d minutes, %d seconds"), minutes, seconds);
    return Format(Tr("Duration: %d seconds"), seconds);
  }
  // Only a stream URL without a length is called live; a file, or no item at all, has an unknown
  // duration.
  return Tr(item && IsStreamUrl(*item) ? "Live stream" : "Unknown duration");
}

std::string ShownDuration() {
  double length = HasOutputChannel() ? CurrentLengthSeconds() : 0.0;
  // When playback gives no length, the byte length of the tag source is converted to seconds, a
  // second try that the spoken form does not make.
  if (!(length > 0)) {
    const std::uint32_t channel = TagSource();
    const std::int64_t bytes = audio::ChannelGetLength(channel);
    if (bytes > 0) length = audio::ChannelBytes2Seconds(channel, bytes);
  }
  return length > 0 ? FormatTimeText(length) : Tr("Unknown duration");
}

// `label` and the value, or the translated `missing` text.
std::string Labelled(const char* label, const std::string& value, const char* missing) {
  return value.empty() ? Tr(missing) : Tr(label) + value;
}

}  // namespace

std::optional<InfoField> SpeakInfoField(int command) {
  if (command == 214) return InfoField::Title;
  if (command == 260) return InfoField::Filename;
  // 261 is Title and 269 is Duration; Filename, the last field, has its own number 260 in front of
  // the range. The cast relies on the order of InfoField.
  if (command >= 261 && command <= 269) return static_cast<InfoField>(command - 261);
  return std::nullopt;
}

std::optional<InfoField> ShowInfoField(int command) {
  // These numbers follow the enum straight through, from 270 for Title to 279 for Filename, so a
  // new or moved field shifts the commands.
  if (command >= 270 && command <= 279) return static_cast<InfoField>(command - 270);
  return std::nullopt;
}

std::string SpokenInfoText(InfoField field, const std::optional<std::string>& currentItem) {
  if (field == InfoField::Filename) {
    if (!currentItem) return Tr("Nothing playing");
    return Tr(IsStreamUrl(*currentItem) ? "URL: " : "Filename: ") + FilenameValue(*currentItem);
  }
  const std::uint32_t channel = TagSource();
  if (!channel) return Tr("Nothing playing");
  TagValues tags(channel);
  switch (field) {
    case InfoField::Title: {
      std::string title = tags.Title();
      return title.empty() ? Tr("No title") : title;
    }
    case InfoField::Artist: return Labelled("Artist: ", tags.Artist(), "No artist");
    case InfoField::Album: {
      // The station name stands in only when the album is empty, and under its own label; "No
      // album" is said when both are empty.
      if (std::string album = tags.Album(); !album.empty()) return Tr("Album: ") + album;
      return Labelled("Station: ", tags.Station(), "No album");
    }
    case InfoField::Year: return Labelled("Year: ", tags.Year(), "No year");
    case InfoField::Track: return Labelled("Track: ", tags.Track(), "No track number");
    case InfoField::Genre: {
      std::string genre = tags.GenreTag();
      if (genre.empty()) genre = Id3v1GenreName(tags.V1Genre());
      return Labelled("Genre: ", genre, "No genre");
    }
    case InfoField::Comment: return Labelled("Comment: ", tags.Comment(), "No comment");
    case InfoField::Format: return SpokenFormat();
    case InfoField::Duration: return SpokenDuration(currentItem);
    case InfoField::Filename: break;
  }
  return {};
}

ShownInfo ShownInfoText(InfoField field, const std::optional<std::string>& currentItem) {
  // Indexed by the enum value, so the order must match InfoField. The Format field is captioned
  // "Bitrate" because its value comes from ShownBitrate.
  static const char* const kCaptions[] = {"Title", "Artist", "Album",   "Year",     "Track",
                                          "Genre", "Comment", "Bitrate", "Duration", "Filename"};
  ShownInfo shown{kCaptions[static_cast<int>(field)], {}};
  auto orMissing = [](std::string value, const char* missing) { return value.empty() ? Tr(missing) : value; };
  if (field == InfoField::Filename) {
    shown.value = currentItem ? FilenameValue(*currentItem) : Tr("Nothing playing");
    return shown;
  }
  const std::uint32_t channel = TagSource();
  if (!channel) {
    shown.value = Tr("Nothing playing");
    return shown;
  }
  TagValues tags(channel);
  switch (field) {
    case InfoField::Title: shown.value = orMissing(tags.Title(), "No title"); break;
    case InfoField::Artist: shown.value = orMissing(tags.Artist(), "No artist"); break;
    case InfoField::Album: {
      std::string album = tags.Album();
      // The station name is shown bare here, with nothing to tell it from an album.
      shown.value = orMissing(album.empty() ? tags.Station() : album, "No album");
      break;
    }
    case InfoField::Year: shown.value = orMissing(tags.Year(), "No year"); break;
    case InfoField::Track: shown.value = orMissing(tags.Track(), "No track"); break;
    case InfoField::Genre: {
      std::string genre = tags.GenreTag();
      if (genre.empty()) {
        // The ID3v1 index as the window shows it: names for the first twenty, numbers to 191.
        const int index = tags.V1Genre();
        // Index 20 gives "20" and 191 gives "191"; any index outside both ranges leaves the genre
        // empty, which ends as "No genre".
        if (index >= 0 && index < 20) genre = Id3v1GenreName(index);
        else if (index >= 20 && index < 192) genre = std::to_string(index);
      }
      shown.value = orMissing(genre, "No genre");
      break;
    }
    case InfoField::Comment: shown.value = orMissing(tags.Comment(), "No comment"); break;
    case InfoField::Format: shown.value = ShownBitrate(); break;
    case InfoField::Duration: shown.value = ShownDuration(); break;
    case InfoField::Filename: break;
  }
  return shown;
}

void SpeakInfo(InfoField field, const std::optional<std::string>& currentItem) {
  Speak(SpokenInfoText(field, currentItem));
}

void StreamMetadataChanged() {
  const std::string title = CurrentStreamTitle();
  // An empty title is neither stored nor spoken, but the window is still refreshed below, so it
  // follows a title that has gone away.
  if (!title.empty()) {
    AddSongToHistory(title);
    if (Settings().speakTrackChange) Speak(title);
  }
  RefreshTitleAndStatus();
}

}  // namespace sonavik
