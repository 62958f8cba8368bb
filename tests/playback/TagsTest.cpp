// Tags and the number keys: the lookup over files whose tags our own code writes (ID3v2.3
// and 2.4 blocks, ID3v1) or ffmpeg writes (Vorbis comments, MP4, APEv2), the spoken and
// shown texts, the window title, and a station's headers and stream titles from a local
// server.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../PlayerHarness.h"
#include "../WaitUntil.h"
#include "../net/TestServer.h"
#include "Fixtures.h"
#include "playback/InfoAnnounce.h"
#include "playback/TagLookup.h"
#include "player/WindowStatus.h"
#include "storage/Database.h"

namespace sonavik {
namespace {

using namespace std::string_literals;

// Plain big-endian, as version 3 frame sizes are stored: 300 becomes 00 00 01 2C.
std::string Be32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}
// Seven bits per byte with the top bit clear, so a size can't look like an MPEG sync mark: 300 is
// 2 * 128 + 44 and becomes 00 00 02 2C. Values must stay below 2^28.
std::string Synchsafe(std::uint32_t n) {
  return {static_cast<char>(n >> 21 & 0x7F), static_cast<char>(n >> 14 & 0x7F), static_cast<char>(n >> 7 & 0x7F),
          static_cast<char>(n & 0x7F)};
}
// The size counts the body alone, not the ten bytes of id, size and flags. The s suffix on the
// flags matters: as a plain literal the two zeros would end the string at once and be lost.
std::string Frame(const std::string& id, const std::string& body, int version) {
  return id + (version >= 4 ? Synchsafe(static_cast<std::uint32_t>(body.size())) : Be32(static_cast<std::uint32_t>(body.size()))) +
         "\0\0"s + body;
}
// A whole ID3v2 tag with 32 bytes of padding; `extended` is the extended header, if any.
std::string Id3v2(int version, const std::string& frames, const std::string& extended = {}) {
  // Built first because the tag header states its size, which covers the extended header, frames
  // and padding but not the header's own ten bytes.
  const std::string body = extended + frames + std::string(32, '\0');
  return "ID3"s + static_cast<char>(version) + '\0' + static_cast<char>(extended.empty() ? 0 : 0x40) +
         Synchsafe(static_cast<std::uint32_t>(body.size())) + body;
}
// UTF-16 little endian with its mark, from ASCII and Latin-1 code points given as UTF-8.
std::string Utf16(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned c = static_cast<unsigned char>(utf8[i]);
    // Joins a two-byte sequence and steps over its second byte: C3 A9 gives 3 << 6 | 0x29 = 0xE9,
    // written as E9 00. Longer sequences are not handled.
    if (c >= 0xC0) c = (c & 0x1F) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}
std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& year, const std::string& comment, int track, int genre) {
  // Each replace below swaps as many bytes as it writes, so the block stays at 128. Nothing is
  // cut: callers keep title, artist, album and comment within 30 bytes and the year within 4, or a
  // text would run into the next field.
  std::string block(128, '\0');
  block.replace(0, 3, "TAG");
  block.replace(3, title.size(), title);
  block.replace(33, artist.size(), artist);
  block.replace(63, album.size(), album);
  block.replace(93, year.size(), year);
  block.replace(97, comment.size(), comment);
  // The track takes the last byte of the comment field. It counts as a track when the byte before
  // it is zero, so a comment beside it may have at most 28 characters.
  if (track > 0) block[126] = static_cast<char>(track);
  block[127] = static_cast<char>(genre);
  return block;
}

// An MP3 of two seconds with `before` put in front of its frames and `after` behind them.
std::string Mp3With(const std::string& name, const std::string& before, const std::string& after) {
  // Encoded on the first call and shared by later ones. It has no tags of its own, so whatever the
  // lookup finds comes from `before` and `after`.
  static const std::string plain = test::ToneFile(
      "untagged.mp3", "-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_id3v1 0 -map_metadata -1");
  const std::string path = test::FixtureDir() + "/" + name;
  test::WriteFile(path, before + test::ReadFile(plain) + after);
  return path;
}

// The same values for each codec, so the cases differ just in the tag format ffmpeg picks for the
// container, and their expected texts are alike.
std::string TaggedByFfmpeg(const std::string& name, const std::string& codec) {
  return test::ToneFile(name, codec + " -metadata title='Ff Title' -metadata artist='Ff Artist' -metadata "
                                      "album='Ff Album' -metadata date=2001 -metadata track=3 -metadata "
                                      "genre='Ff Genre' -metadata comment='Ff comment'");
}

// A one-second silent WAV whose RIFF INFO title holds `title` as raw bytes.
std::string WavWithInfoTitle(const std::string& name, const std::string& title) {
  auto le32 = [](std::uint32_t n) {
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
  };
  std::string text = title + '\0';
  // RIFF chunks start at even offsets. "Caf\xE9" and its zero make 5 bytes, padded to 6; the
  // padding is counted in the INAM size.
  if (text.size() % 2) text += '\0';
  const std::string info = "INFO"s + "INAM" + le32(static_cast<std::uint32_t>(text.size())) + text;
  // PCM, one channel, 8000 Hz, 16000 bytes per second, 2 bytes per frame, 16 bits: the 16 bytes
  // announced below. At that rate 16000 bytes of data last one second.
  const std::string fmt = "\x01\0\x01\0"s + le32(8000) + le32(16000) + "\x02\0\x10\0"s;
  const std::string body = "WAVE"s + "fmt " + le32(16) + fmt + "LIST" + le32(static_cast<std::uint32_t>(info.size())) +
                           info + "data" + le32(16000) + std::string(16000, '\0');
  const std::string path = test::FixtureDir() + "/" + name;
  test::WriteFile(path, "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body);
  return path;
}

class TagsTest : public test::PlayerHarness {
 protected:
  void Open(const std::string& path) {
    ReplacePlaylist({path});
    PlayIndex(0, false);
    // A failed ASSERT leaves this helper, not the calling test, which then goes on to its own
    // checks.
    ASSERT_TRUE(HasOutputChannel()) << path;
    Spoken();
  }
  std::vector<std::string> SpokenKeys(const std::string& item) {
    std::vector<std::string> texts;
    // Relies on the InfoField values running from 0 to 9 in key order, so index 0 is key 1 and
    // index 4 the track.
    for (int field = 0; field < 10; ++field) texts.push_back(SpokenInfoText(static_cast<InfoField>(field), item));
    return texts;
  }
  std::vector<std::string> ShownKeys(const std::string& item) {
    std::vector<std::string> texts;
    // Keeps the value and drops the caption, which tests check on its own.
    for (int field = 0; field < 10; ++field) texts.push_back(ShownInfoText(static_cast<InfoField>(field), item).value);
    return texts;
  }
};

// Every format the lookup reads, through the keys 1 to 7.
TEST_F(TagsTest, NumberKeysReadEveryTagFormat) {
  // The first body byte is the encoding: 0 for Latin-1, 1 for UTF-16 with a mark. Literals such as
  // "\0" "1999" are split because the escape would otherwise swallow the digits after it; "\x01"
  // "eng" likewise, as e is a hex digit. The title ends in a zero pair that must not reach the
  // spoken text.
  const std::string v23 = Id3v2(
      3,
      Frame("TIT2", "\x01"s + Utf16("Café Noir") + "\0\0"s, 3) + Frame("TPE1", "\0\xC5lesund Band"s, 3) +
          Frame("TALB", "\x01"s + Utf16("Album Ü"), 3) + Frame("TYER", "\0" "1999"s, 3) +
          Frame("TRCK", "\0" "7/12"s, 3) + Frame("TCON", "\0Jazz"s, 3) +
          // A comment in "eng" with an empty description: the mark and the zero pair skipped.
          Frame("COMM", "\x01" "eng\xFF\xFE\0\0"s + Utf16("Nice one"), 3),
      Be32(6) + std::string(6, '\0'));
  // Version 4: a first frame of 300 bytes (its synchsafe size is not its plain value), a
  // UTF-16 title, and an extended header whose size counts itself.
  const std::string v24 =
      Id3v2(4,
            Frame("TXXX", "\x03" "big\0"s + std::string(296, 'x'), 4) +
                Frame("TIT2", "\x01"s + Utf16("Zoë") + "\0\0"s, 4) + Frame("TPE1", "\x03\xC3\x9Cn\xC3\xAF" "code"s, 4) +
                Frame("TDRC", "\x03" "2024-05-01"s, 4) + Frame("COMM", "\x03" "eng\0Comment 8"s, 4),
            Synchsafe(6) + "\x01\0"s);
  struct Case {
    std::string path;
    std::vector<std::string> spoken;  // keys 1 to 7
  };
  // Key 1 joins artist and title, or gives the title alone if there is no artist. The lone byte E9
  // in latin1.wav is not valid UTF-8 and comes back as U+FFFD, bytes EF BF BD. In both.mp3 the
  // ID3v1 title loses to the ID3v2 one, while its artist fills the gap.
  const std::vector<Case> cases = {
      {Mp3With("v23.mp3", v23, ""),
       {"\xC3\x85lesund Band - Café Noir", "Artist: \xC3\x85lesund Band", "Album: Album Ü", "Year: 1999",
        "Track: 7/12", "Genre: Jazz", "Comment: Nice one"}},
      {Mp3With("v24.mp3", v24, ""),
       {"Ünïcode - Zoë", "Artist: Ünïcode", "No album", "Year: 2024-05-01", "No track number", "No genre",
        "Comment: Comment 8"}},
      // ID3v1 only: the fields, the track from byte 126 and genre 17 by name.
      {Mp3With("v1.mp3", "", Id3v1("V1 Title   ", "V1 Artist", "V1 Album", "1987", "v1 comment", 5, 17)),
       {"V1 Artist - V1 Title", "Artist: V1 Artist", "Album: V1 Album", "Year: 1987", "Track: 5", "Genre: Rock",
        "Comment: v1 comment"}},
      // ID3v2 first, ID3v1 for what it lacks.
      {Mp3With("both.mp3", Id3v2(3, Frame("TIT2", "\0V2 Title"s, 3)),
               Id3v1("V1 Title", "V1 Artist", "", "", "", 0, 255)),
       {"V1 Artist - V2 Title", "Artist: V1 Artist", "No album", "No year", "No track number", "No genre",
        "No comment"}},
      {TaggedByFfmpeg("vorbis.ogg", "-c:a libvorbis"),
       {"Ff Artist - Ff Title", "Artist: Ff Artist", "Album: Ff Album", "Year: 2001", "Track: 3", "Genre: Ff Genre",
        "Comment: Ff comment"}},
      {TaggedByFfmpeg("mp4.m4a", "-c:a aac"),
       {"Ff Artist - Ff Title", "Artist: Ff Artist", "Album: Ff Album", "Year: 2001", "Track: 3", "Genre: Ff Genre",
        "Comment: Ff comment"}},
      {TaggedByFfmpeg("ape.wv", "-c:a wavpack"),
       {"Ff Artist - Ff Title", "Artist: Ff Artist", "Album: Ff Album", "Year: 2001", "Track: 3", "Genre: Ff Genre",
        "Comment: Ff comment"}},
      // A tagger that wrote Latin-1 into a list that should hold UTF-8: still readable.
      {WavWithInfoTitle("latin1.wav", "Caf\xE9"),
       {"Caf\xEF\xBF\xBD", "No artist", "No album", "No year", "No track number", "No genre", "No comment"}},
      {test::ToneFile("plain.wav", "-map_metadata -1 -fflags +bitexact", 440.0, 44100, 1),
       {"No title", "No artist", "No album", "No year", "No track number", "No genre", "No comment"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Open(c.path);
    std::vector<std::string> spoken = SpokenKeys(c.path);
    // Format, duration and file name differ from file to file and are tested separately.
    spoken.resize(7);
    EXPECT_EQ(spoken, c.spoken);
  }
}

TEST_F(TagsTest, FormatDurationAndFileNameSpokenAndShown) {
  // Thirty characters fill bytes 97 to 126, so the byte that could hold a track is the last letter
  // of the comment.
  const std::string v1 =
      Mp3With("genre52.mp3", "", Id3v1("Title", "Artist", "", "", std::string(30, 'c'), 0, 52));
  Open(v1);
  std::vector<std::string> spoken = SpokenKeys(v1);
  // Genre 52 is spoken by name but shown as a number in the list below.
  EXPECT_EQ(spoken[5], "Genre: Electronic");
  EXPECT_EQ(spoken[4], "No track number") << "a comment that fills its field leaves no track";
  EXPECT_EQ(spoken[6], "Comment: " + std::string(30, 'c'));
  EXPECT_EQ(spoken[7], "128 kbps, 44100 Hz, stereo");
  EXPECT_EQ(spoken[8], "Duration: 2 seconds");
  EXPECT_EQ(spoken[9], "Filename: genre52.mp3");
  const std::vector<std::string> shown = ShownKeys(v1);
  EXPECT_EQ(shown, (std::vector<std::string>{"Artist - Title", "Artist", "No album", "No year", "No track", "52",
                                             "c" + std::string(29, 'c'), "128 kbps, 44100 Hz, Stereo", "0:02",
                                             "genre52.mp3"}));
  EXPECT_EQ(ShownInfoText(InfoField::Format, v1).caption, "Bitrate");
  EXPECT_EQ(ShownInfoText(InfoField::Filename, v1).caption, "Filename");

  // Shown genres: names up to 19, numbers from 20 to 191, nothing above.
  for (const auto& [index, text] : std::vector<std::pair<int, std::string>>{
           {17, "Rock"}, {19, "Industrial"}, {20, "20"}, {191, "191"}, {192, "No genre"}, {255, "No genre"}}) {
    // The file name is the same in each round, so a lookup that kept tags by path would show the
    // genre of the round before.
    const std::string path = Mp3With("genre.mp3", "", Id3v1("T", "", "", "", "", 0, index));
    Open(path);
    EXPECT_EQ(ShownInfoText(InfoField::Genre, path).value, text) << index;
  }

  // Without a bitrate (a MIDI file) the spoken format names the sample format instead.
  const std::string midi = test::WriteMidiFile("song.mid", 1.0);
  Open(midi);
  EXPECT_EQ(SpokenInfoText(InfoField::Format, midi), "32-bit, 44100 Hz, stereo");
  EXPECT_EQ(ShownInfoText(InfoField::Format, midi).value, "Unknown bitrate");

  const std::string wav = test::ToneFile("mono.wav", "-map_metadata -1 -c:a pcm_s16le", 440.0, 22050, 1, 61.5);
  Open(wav);
  spoken = SpokenKeys(wav);
  // 22050 Hz * 16 bits * 1 channel is 352800 bits per second, cut down to 352.
  EXPECT_EQ(spoken[7], "352 kbps, 22050 Hz, mono");
  // 61.5 seconds are cut to 61 whole ones, and the units stay plural even for one.
  EXPECT_EQ(spoken[8], "Duration: 1 minutes, 1 seconds");
  EXPECT_EQ(ShownInfoText(InfoField::Duration, wav).value, "1:01");

  // Without a channel every field says so; the file name follows the playlist item alone.
  CloseAudio();
  EXPECT_EQ(SpokenInfoText(InfoField::Title, wav), "Nothing playing");
  EXPECT_EQ(ShownInfoText(InfoField::Format, wav).value, "Nothing playing");
  EXPECT_EQ(SpokenInfoText(InfoField::Filename, wav), "Filename: mono.wav");
  EXPECT_EQ(SpokenInfoText(InfoField::Filename, std::nullopt), "Nothing playing");
  EXPECT_EQ(ShownInfoText(InfoField::Filename, std::nullopt).value, "Nothing playing");
  // A URL is spoken whole with its query, where a file path is reduced to its last part.
  EXPECT_EQ(SpokenInfoText(InfoField::Filename, "https://host/live?x=1"), "URL: https://host/live?x=1");
}

TEST_F(TagsTest, CommandsMapToFields) {
  // Title has a second command, 214, besides 261. From 261 to 269 the field is the command less
  // 261, so 269 gives 8, Duration; 260 stands for the tenth field. Showing starts at 270, where
  // the field is the command less 270.
  EXPECT_EQ(SpeakInfoField(214), InfoField::Title);
  EXPECT_EQ(SpeakInfoField(261), InfoField::Title);
  EXPECT_EQ(SpeakInfoField(269), InfoField::Duration);
  EXPECT_EQ(SpeakInfoField(260), InfoField::Filename);
  EXPECT_EQ(SpeakInfoField(270), std::nullopt);
  EXPECT_EQ(ShowInfoField(270), InfoField::Title);
  EXPECT_EQ(ShowInfoField(279), InfoField::Filename);
  EXPECT_EQ(ShowInfoField(280), std::nullopt);
}

TEST_F(TagsTest, WindowTitleNamesTheTags) {
  const std::string tagged = Mp3With("titled.mp3", Id3v2(3, Frame("TIT2", "\0Song"s, 3) + Frame("TPE1", "\0Band"s, 3)), "");
  Open(tagged);
  EXPECT_EQ(WindowTitleText(), "Sonavik - Band - Song");
  // Affects the title text at once, with no new Open. It is set back below because the untagged
  // case needs it on.
  Settings().showTitleInWindow = false;
  EXPECT_EQ(WindowTitleText(), "Sonavik");
  Settings().showTitleInWindow = true;
  const std::string untagged = test::ToneFile("plain.wav", "-map_metadata -1 -fflags +bitexact", 440.0, 44100, 1);
  Open(untagged);
  EXPECT_EQ(WindowTitleText(), "Sonavik - plain.wav");
}

// A station: its headers, its stream titles, the metadata-changed handler with the song
// history in a real database file.
TEST_F(TagsTest, StationHeadersAndStreamTitles) {
  SetDatabasePathForTesting(dir_ / "sonavik.db");
  ASSERT_TRUE(OpenDatabase());
  Settings().speakTrackChange = true;
  // Registered before playback starts so that the first title message already finds its handler.
  SetGuiHandler(WM_STREAM_META, [](const GuiMessage&) { StreamMetadataChanged(); });
  const std::string audio =
      test::ReadFile(test::ToneFile("station.mp3", "-c:a libmp3lame -b:a 128k", 440.0, 44100, 2, 20.0));
  // The leading byte gives the length in units of 16 bytes and the text is zero-padded to fit. The
  // second title makes 40 characters: padded to 48, length byte 3, 49 bytes in all.
  auto metaBlock = [](const std::string& text) {
    const size_t padded = (text.size() + 15) / 16 * 16;
    std::string block(1, static_cast<char>(padded / 16));
    block += text;
    block.resize(1 + padded, '\0');
    return block;
  };
  // The handler uses `audio` and `metaBlock` by reference. The server is declared after them and
  // so is destroyed first.
  test::TestServer server([&](test::TestServer& s, int fd, const test::TestServer::Request&) {
    if (!test::TestServer::Send(fd, "ICY 200 OK\r\nicy-name: Test Radio\r\nicy-genre: Jazz\r\nicy-br: 128\r\n"
                                    "icy-metaint: 16000\r\nContent-Type: audio/mpeg\r\n\r\n")) {
      return;
    }
    // The step must equal the icy-metaint value sent above, or the client would take sound for a
    // length byte. Testing stopping() lets the server shut down before the audio runs out.
    for (size_t at = 0, block = 0; at < audio.size() && !s.stopping(); at += 16000, ++block) {
      std::string bytes = audio.substr(at, 16000);
      // Fills up the last, shorter piece so that its metadata still comes after exactly 16000
      // bytes.
      bytes.resize(16000, '\0');
      // Twelve blocks at 128 kbps are about twelve seconds of sound under the first title, time
      // enough to check it before the change.
      const std::string title = block < 12 ? "Band X - text=\"Song Y\" song_spot=\"M\" length=\"00:03:00\""
                                           : "Second Band - Second Song";
      bytes += metaBlock("StreamTitle='" + title + "';");
      if (!test::TestServer::Send(fd, bytes)) return;
      s.Pause(100);
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/live";
  ReplacePlaylist({url});
  PlayIndex(0, true);
  ASSERT_TRUE(FinishBackgroundOpen());
  // A finished open does not mean a title is there: the first one follows 16000 bytes of audio.
  ASSERT_TRUE(test::WaitUntil([] {
    return !CurrentStreamTitle().empty();
  }));
  const std::vector<std::string> spoken = SpokenKeys(url);
  EXPECT_EQ(spoken[0], "Band X - Song Y");
  EXPECT_EQ(spoken[1], "Artist: Band X");
  // The album key names the station from icy-name for a live stream.
  EXPECT_EQ(spoken[2], "Station: Test Radio");
  EXPECT_EQ(spoken[5], "Genre: Jazz");
  EXPECT_EQ(spoken[7], "128 kbps, 44100 Hz, stereo");
  EXPECT_EQ(spoken[8], "Live stream");
  EXPECT_EQ(spoken[9], "URL: " + url);
  EXPECT_EQ(ShownInfoText(InfoField::Album, url).value, "Test Radio");
  EXPECT_EQ(WindowTitleText(), "Sonavik - Band X - Song Y");

  // The next title: into the song history, announced, the window title refreshed.
  const int refreshes = ui_.refreshes;
  ASSERT_TRUE(test::WaitUntil(
      [this] {
        // Runs the queued messages on this thread. Without it the metadata handler would not be
        // called and the wait would end in a timeout.
        dispatch_.RunPending();
        const auto history = ListSongHistory();
        return !history.empty() && history.front().title == "Second Band - Second Song";
      },
      60.0));
  EXPECT_GT(ui_.refreshes, refreshes);
  const std::vector<std::string> said = Spoken();
  EXPECT_NE(std::find(said.begin(), said.end(), "Second Band - Second Song"), said.end());
  EXPECT_EQ(WindowTitleText(), "Sonavik - Second Band - Second Song");
  // The stream goes before the database, as its title changes write to the song history.
  CloseAudio();
  CloseDatabase();
}

TEST(StreamTitle, ParsesItsForms) {
  struct Case {
    std::string meta;
    std::string artist;
    std::string title;
    std::string text;
  };
  // The first " - " splits artist from title, so "It's a - b - c" gives "It's a" and "b - c". An
  // apostrophe inside does not end the value, and a missing end mark leaves the rest of the text
  // as the title. Quoted text= or title= attributes replace the raw form. An empty title still
  // keeps the separator, as in "Band - ".
  const Case cases[] = {
      {"StreamTitle='Artist - Song';StreamUrl='';", "Artist", "Song", "Artist - Song"},
      {"StreamTitle='Band - text=\"Song\" song_spot=\"M\" length=\"00:03:00\"';", "Band", "Song", "Band - Song"},
      {"StreamTitle='title=\"Song\" artist=\"Band\" url=\"x\"';", "Band", "Song", "Band - Song"},
      {"StreamTitle='title=\"Only\"';", "", "Only", "Only"},
      {"StreamTitle='Just words';", "", "Just words", "Just words"},
      {"StreamTitle='It's a - b - c';", "It's a", "b - c", "It's a - b - c"},
      {"StreamTitle='Unended'", "", "Unended", "Unended"},
      {"StreamTitle='Cut", "", "Cut", "Cut"},
      {"StreamTitle=\"Quoted - Form\";", "Quoted", "Form", "Quoted - Form"},
      {"StreamTitle='Band - ';", "Band", "", "Band - "},
      {"StreamTitle='';", "", "", ""},
      {"StreamUrl='x';", "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    const StreamTitleParts parts = ParseStreamTitle(c.meta);
    EXPECT_EQ(parts.artist, c.artist) << c.meta;
    EXPECT_EQ(parts.title, c.title) << c.meta;
    EXPECT_EQ(StreamTitleText(parts), c.text) << c.meta;
  }
}

TEST(HeaderLookup, FindsNamesInListsAndLines) {
  // The longer name comes first to show that a matching prefix is not enough. Names match in any
  // case, and spaces after the colon are skipped.
  const std::string list = "icy-name-long: no\0icy-name:   Radio One\0ICY-BR:128\0\0icy-genre: after end\0"s;
  EXPECT_EQ(HeaderValue(list, "icy-name"), "Radio One");
  EXPECT_EQ(HeaderValue(list, "icy-br"), "128");
  EXPECT_EQ(HeaderValue(list, "icy-genre"), "") << "the empty string ends the list";
  // Here one string holds several lines, so a value must end at CR LF and not just at a zero.
  const std::string lines = "HTTP/1.0 200 OK\r\nicy-name: Two\r\nicy-genre: Pop\r\n\0\0"s;
  EXPECT_EQ(HeaderValue(lines, "ICY-NAME"), "Two");
  EXPECT_EQ(HeaderValue(lines, "icy-genre"), "Pop");
  // A header with no value and a header that is absent both give an empty string.
  EXPECT_EQ(HeaderValue("icy-name:\0"s, "icy-name"), "");
  EXPECT_EQ(HeaderValue("", "icy-name"), "");
}

TEST(Id3v1, TrackAndCommentShareTheirBytes) {
  // Trailing spaces go from title, artist and year but stay in the album.
  Id3v1Tag tag = ParseId3v1(Id3v1("T  ", "A  ", "Al ", "99  ", "comment", 9, 52));
  EXPECT_TRUE(tag.present);
  EXPECT_EQ(tag.title, "T");
  EXPECT_EQ(tag.artist, "A");
  EXPECT_EQ(tag.album, "Al ");
  EXPECT_EQ(tag.year, "99");
  EXPECT_EQ(tag.track, 9);
  EXPECT_EQ(tag.genre, 52);
  // Thirty bytes again: the "d" sits in byte 126 and must come back as text, with track 0.
  tag = ParseId3v1(Id3v1("", "", "", "", std::string(29, 'c') + "d", 0, 0));
  EXPECT_EQ(tag.comment, std::string(29, 'c') + "d");
  EXPECT_EQ(tag.track, 0);
  // Without "TAG" at the front the block does not count as a tag.
  EXPECT_FALSE(ParseId3v1(std::string(128, '\0')).present);
  EXPECT_EQ(Id3v1GenreName(0), "Blues");
  EXPECT_EQ(Id3v1GenreName(79), "Hard Rock");
  // Names cover genres 0 to 79; outside that range the result is empty, not an error.
  EXPECT_EQ(Id3v1GenreName(80), "");
  EXPECT_EQ(Id3v1GenreName(-1), "");
}

// The frames of a tag with an extended header start where that header ends, in both
// versions (version 4 counts the size field in the size, version 3 does not).
TEST(Id3v2, FramesFollowTheExtendedHeader) {
  // Version 3 states 10 for a header of 14 bytes in all; version 4 states 12 for 4 + 2 + 6. Taking
  // version 4 by the version 3 rule would start four bytes late, past the frame's id, and the
  // reverse would start four bytes early, on zeros.
  const std::string v3 = Id3v2(3, Frame("TIT2", "\0Three"s, 3), Be32(10) + std::string(10, '\0'));
  const std::string v4 = Id3v2(4, Frame("TIT2", "\0Four"s, 4), Synchsafe(12) + "\x01\x20"s + std::string(6, '\0'));
  EXPECT_EQ(Id3v2FrameText(v3, "TIT2"), "Three");
  EXPECT_EQ(Id3v2FrameText(v4, "TIT2"), "Four");
}

}  // namespace
}  // namespace sonavik
