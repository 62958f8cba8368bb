// Playlist navigation through the real core on the engine's "No sound" device: repeat,
// shuffle, previous within the first seconds, moves by several items, the end of a track with
// automatic advance off, the skip over unplayable items, the busy flag, the recent-file hook
// and the track-change announcement with the names read from real tagged files.
#include <gtest/gtest.h>

#include <sstream>

#include "../PlayerHarness.h"
#include "../TestUtil.h"
#include "../WaitUntil.h"
#include "../playback/Fixtures.h"
#include "engine/AudioEngine.h"
#include "i18n/Translate.h"
#include "platform/GuiDispatch.h"
#include "platform/UiFacade.h"
#include "playback/TagLookup.h"
#include "playback/Transport.h"
#include "playlist/Playlist.h"
#include "speech/Speech.h"
#include "storage/Settings.h"

namespace sonavik {
namespace {

using audio::ActiveState;

// The harness base gives the tests dir_, ui_ and dispatch_, while the tests act on the shared
// Settings(), Playback() and Playlist(). Each test therefore sets the values it depends on before
// it plays anything.
class NavigationTest : public test::PlayerHarness {
 protected:
  // What the channel does now: Stopped also when nothing is open.
  static ActiveState State() {
    // The handle is read once, so the zero test and the query speak of the same channel. Callers
    // that must tell a stopped stream from none look at outputChannel themselves.
    const std::uint32_t output = Playback().outputChannel;
    return output ? audio::ChannelIsActive(output) : ActiveState::Stopped;
  }
};

// ---- navigation table ----------------------------------------------------------------------

enum class Act { Next, NextLoaded, Previous, Move, Seek };
// State() gives Stopped for both of the last two values. They differ in the handle: Stopped needs
// a channel that is still open, NothingOpen needs outputChannel to be 0.
enum class Expect { Playing, Paused, Stopped, NothingOpen };

// One call and what must hold right after it. A Seek to 0 serves where PlayIndex alone is under
// test: it leaves the index as it is and lets the checks run.
struct Step {
  Act act;
  double arg;        // seconds for Seek, delta for Move
  int index;         // the current index afterwards
  Expect state;
  // False is a demand too: the position must be beyond 1.5 s, which shows the item was not
  // restarted. The field is not looked at for NothingOpen.
  bool atStart;      // the item plays from its start (under half a second in)
};

// The item at start is played before the first step, so the first step's index already reflects
// any skipping. Repeat is 0 for off, 1 for the track and 2 for the whole list, and indices count
// from 0.
struct NavCase {
  const char* name;
  std::string items;  // one letter per item: o plays, x cannot be opened
  bool shuffle;
  int repeat;
  int start;
  std::vector<Step> steps;
};

TEST_F(NavigationTest, NavigationTable) {
  // Six seconds leave room for the seeks to 2 and 4 s without the item ending during the checks.
  const std::string tone = test::ToneFile("nav5.wav", "", 440.0, 44100, 2, 6.0);
  ASSERT_FALSE(tone.empty());
  // The failure limit shows in two rows. With nine bad items, the tries at 0 to 8 fail and the
  // tenth, index 9, plays. With ten, the tenth try fails as well and the search stops at 9,
  // although index 10 could play. In the last row the start at 1 skips to 3; previous then tries
  // 2, fails, and goes forward to 3 again. The moves from 2 by 5 and from 4 by 5 both end at 4,
  // but the second leaves the playing item untouched.
  const NavCase cases[] = {
      {"repeat track replays the item from its start", "ooo", false, 1, 1,
       {{Act::Seek, 2.0, 1, Expect::Playing, false}, {Act::Next, 0, 1, Expect::Playing, true}}},
      {"repeat track loads it paused when asked", "oo", false, 1, 0,
       {{Act::NextLoaded, 0, 0, Expect::Paused, true}}},
      {"repeat all wraps to the first item", "ooo", false, 2, 2, {{Act::Next, 0, 0, Expect::Playing, true}}},
      {"repeat off stops after the last, index kept", "ooo", false, 0, 2,
       {{Act::Next, 0, 2, Expect::Stopped, true}}},
      {"next loaded paused", "ooo", false, 0, 0, {{Act::NextLoaded, 0, 1, Expect::Paused, true}}},
      {"shuffle of one item stops like shuffle off", "o", true, 0, 0, {{Act::Next, 0, 0, Expect::Stopped, true}}},
      {"shuffle of one item with repeat all replays it", "o", true, 2, 0,
       {{Act::Seek, 2.0, 0, Expect::Playing, false}, {Act::Next, 0, 0, Expect::Playing, true}}},
      {"shuffle of two alternates", "oo", true, 0, 0,
       {{Act::Next, 0, 1, Expect::Playing, true},
        {Act::Next, 0, 0, Expect::Playing, true},
        {Act::Next, 0, 1, Expect::Playing, true}}},
      {"previous 2 s in goes to the previous item", "ooo", true, 1, 1,
       {{Act::Seek, 2.0, 1, Expect::Playing, false}, {Act::Previous, 0, 0, Expect::Playing, true}}},
      {"previous 4 s in restarts the item", "ooo", false, 0, 1,
       {{Act::Seek, 4.0, 1, Expect::Playing, false}, {Act::Previous, 0, 1, Expect::Playing, true}}},
      {"previous on the first item restarts it", "ooo", false, 2, 0, {{Act::Previous, 0, 0, Expect::Playing, true}}},
      {"moves stay inside the list", "ooooo", false, 0, 2,
       {{Act::Move, 5, 4, Expect::Playing, true},
        {Act::Seek, 2.0, 4, Expect::Playing, false},
        {Act::Move, 5, 4, Expect::Playing, false},
        {Act::Move, -9, 0, Expect::Playing, true}}},
      {"unplayable items are skipped", "xxo", false, 0, 0, {{Act::Seek, 0, 2, Expect::Playing, true}}},
      {"nine failures then a playable item", "xxxxxxxxxo", false, 0, 0, {{Act::Seek, 0, 9, Expect::Playing, true}}},
      {"ten failures: nothing plays, index on the tenth", "xxxxxxxxxxo", false, 0, 0,
       {{Act::Seek, 0, 9, Expect::NothingOpen, true}}},
      {"a failing last item: nothing plays", "ox", false, 0, 1, {{Act::Seek, 0, 1, Expect::NothingOpen, true}}},
      {"previous onto a failing item lands on the next playable one", "oxxo", false, 0, 1,
       {{Act::Seek, 0, 3, Expect::Playing, true}, {Act::Previous, 0, 3, Expect::Playing, true}}},
  };
  for (const NavCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a channel left by the case before could pass for one that this case should
    // have opened.
    CloseAudio();
    std::vector<std::string> items;
    for (size_t i = 0; i < c.items.size(); ++i) {
      // The missing files are never created, so opening them fails. The number gives each its own
      // path within the list.
      items.push_back(c.items[i] == 'o' ? tone : dir_ / ("missing" + std::to_string(i) + ".mp3"));
    }
    // Both values outlast a case, so each case sets both, even to their plain values.
    Settings().shuffle = c.shuffle;
    Settings().repeatMode = c.repeat;
    ReplacePlaylist(items);
    // This call does the skipping over items that fail to open: for "xxo" from 0 the current index
    // is 2 when it returns.
    PlayIndex(c.start, true);
    for (size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      SCOPED_TRACE("step " + std::to_string(s));
      switch (step.act) {
        case Act::Next: NextTrack(true); break;
        case Act::NextLoaded: NextTrack(false); break;
        case Act::Previous: PreviousTrack(); break;
        case Act::Move: MoveTracks(static_cast<int>(step.arg)); break;
        case Act::Seek: SeekToSeconds(step.arg); break;
      }
      EXPECT_EQ(Playlist().currentIndex, step.index);
      // A flag left up would turn every later navigation call into a no-op, so it must be down
      // after each step, also after failed opens.
      EXPECT_FALSE(Playlist().trackChangeBusy);
      switch (step.state) {
        case Expect::Playing: EXPECT_EQ(State(), ActiveState::Playing); break;
        case Expect::Paused: EXPECT_EQ(State(), ActiveState::Paused); break;
        case Expect::Stopped:
          EXPECT_NE(Playback().outputChannel, 0u);
          EXPECT_EQ(State(), ActiveState::Stopped);
          break;
        case Expect::NothingOpen: EXPECT_EQ(Playback().outputChannel, 0u); break;
      }
      if (step.state != Expect::NothingOpen) {
        if (step.atStart) {
          // The half second allows for audio that plays between the call and this check.
          EXPECT_LT(CurrentPositionSeconds(), 0.5);
        } else {
          // The seeks that lead here go to 2 s, so 1.5 tells a position that was kept from a
          // restart at 0.
          EXPECT_GT(CurrentPositionSeconds(), 1.5);
        }
      }
    }
  }
  // The message is built only when the check fails, so front() is not called on an empty list.
  // Every list above with an unplayable item has at least two items.
  EXPECT_TRUE(ui_.shown.empty()) << "failures in a longer list are skipped silently: " << ui_.shown.front().text;
}

// The end of a track arrives as a GUI message, and the test plays the main window's part: it pumps
// the queue, reads the message and calls NextTrack with the choice it carries.
TEST_F(NavigationTest, EndOfTrackWithAutoAdvanceOffLoadsTheNextPaused) {
  // Short enough that waiting for the real end of the track costs little.
  const std::string tone = test::ToneFile("nav-short.wav", "", 440.0, 44100, 2, 0.3);
  Settings().autoAdvance = false;
  ReplacePlaylist({tone, tone, tone, tone, tone});
  std::vector<GuiMessage> ends;
  // The handler only collects. It runs when RunPending drains the queue, so the waits below must
  // pump it or no end would ever be seen.
  SetGuiHandler(WM_COMMAND_MSG, [&](const GuiMessage& m) { ends.push_back(m); });
  // What the main window does with the end notification of the current stream.
  auto playToEnd = [&] {
    // An end collected from an earlier item would satisfy the wait at once.
    ends.clear();
    ASSERT_TRUE(test::WaitUntil([&] {
      dispatch_.RunPending();
      return !ends.empty();
    }));
    ASSERT_EQ(ends[0].wParam, 204);
    EXPECT_EQ(ends[0].lParam, 1) << "auto-advance off and repeat off";
    ASSERT_TRUE(ends[0].payload);
    // The payload names the channel that ended, which lets a receiver tell the end of the current
    // stream from a late one of a stream already replaced.
    ASSERT_TRUE(IsCurrentOutputChannel(*std::static_pointer_cast<const std::uint32_t>(ends[0].payload)));
    // An lParam of 1 means do not play on: it becomes NextTrack(false), which loads the next item
    // paused. An lParam of 0 would start it.
    NextTrack(ends[0].lParam == 0);
  };
  PlayIndex(2, true);
  playToEnd();
  EXPECT_EQ(Playlist().currentIndex, 3);
  EXPECT_EQ(State(), ActiveState::Paused);
  // Tighter than the half second in the table, since a paused item does not move on.
  EXPECT_LT(CurrentPositionSeconds(), 0.1);

  // From the last of five items there is no next to load, so the same message leads to a stop with
  // the index kept at 4.
  PlayIndex(4, true);
  playToEnd();
  EXPECT_EQ(Playlist().currentIndex, 4);
  EXPECT_EQ(State(), ActiveState::Stopped) << "after the last item playback stops";

  // With a repeat mode the end plays on.
  Settings().repeatMode = 2;
  // Automatic advance is still off here; repeat mode 2 alone turns lParam to 0.
  ends.clear();
  PlayIndex(4, true);
  ASSERT_TRUE(test::WaitUntil([&] {
    dispatch_.RunPending();
    return !ends.empty();
  }));
  EXPECT_EQ(ends[0].lParam, 0);
}

// The flag is raised by hand in place of a real open in progress. All four calls must return
// without changing the index or the position.
TEST_F(NavigationTest, NavigationWaitsWhileAnItemOpens) {
  const std::string tone = test::ToneFile("nav5.wav", "", 440.0, 44100, 2, 6.0);
  ReplacePlaylist({tone, tone, tone});
  PlayIndex(1, true);
  // At 4 s PreviousTrack would restart the item, which leaves the index alone, so the position has
  // to be checked as well.
  SeekToSeconds(4.0);
  Playlist().trackChangeBusy = true;
  PlayIndex(0, true);
  NextTrack(true);
  PreviousTrack();
  MoveTracks(1);
  EXPECT_EQ(Playlist().currentIndex, 1);
  EXPECT_GT(CurrentPositionSeconds(), 3.5) << "not even restarted";
  Playlist().trackChangeBusy = false;
}

TEST_F(NavigationTest, StartedLocalItemsGoToTheRecentFiles) {
  const std::string tone = test::ToneFile("nav5.wav", "", 440.0, 44100, 2, 6.0);
  // A reference to the live list, so the checks below see what playback adds to it.
  std::vector<std::string>& recent = Settings().recentFiles;
  recent.clear();
  const std::string missing = dir_ / "missing.mp3";
  ReplacePlaylist({missing, tone, missing});
  // Item 0 fails and the skip starts item 1, which makes the one expected entry. The path that was
  // asked for but never opened must not be listed.
  PlayIndex(0, true);
  PlayIndex(2, true);  // fails, nothing more to try
  NextTrack(false);    // none after the failed last item: stops
  EXPECT_EQ(recent, std::vector<std::string>{tone}) << "only what started, once per start";

  // A restored playlist is opened without a recent-files entry.
  Settings().rememberState = true;
  ASSERT_TRUE(WritePlaylistState({{tone}, 0, tone, 0.0}, true));
  RestorePlaylistState();
  EXPECT_EQ(recent.size(), 1u);
}

// ---- track-change announcement -------------------------------------------------------------

TEST(TrackChangeText, NamesInTheirOrderOfPreference) {
  struct Case {
    TrackNames names;
    const char* item;
    const char* text;
  };
  // The first name, when set, wins over all others. Otherwise a title is needed: an artist alone
  // falls back to the file name, cut after the last slash or backslash. An empty title is filled
  // from the V1 pair, as in "Artist - V1 T", but a title without an artist stays alone even when a
  // V1 artist exists.
  const Case cases[] = {
      {{"Live Song", "A", "T", "", ""}, "http://radio/x", "Live Song"},
      {{"", "Artist", "Title", "V1 A", "V1 T"}, "/m/a.mp3", "Artist - Title"},
      {{"", "", "Title", "V1 A", "V1 T"}, "/m/a.mp3", "Title"},
      {{"", "", "", "V1 A", "V1 T"}, "/m/a.mp3", "V1 A - V1 T"},
      {{"", "Artist", "", "V1 A", "V1 T"}, "/m/a.mp3", "Artist - V1 T"},
      {{"", "", "", "V1 A", ""}, "/m/dir/a b.mp3", "a b.mp3"},
      {{"", "Artist", "", "", ""}, "C:\\Music\\w.mp3", "w.mp3"},
      {{"", "", "", "", ""}, "plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrackChangeText(c.names, c.item), c.text) << c.item << " " << c.text;
}

// A copy of `path` with an ID3v1 block appended (the encoder writes none on its own).
std::string WithId3v1(const std::string& path, const std::string& title, const std::string& artist) {
  // The block has a fixed size, with the title at 3 and the artist at 33, 30 bytes each. Zero
  // filling ends shorter names; a longer title would run into the artist.
  std::string block(128, '\0');
  block.replace(0, 3, "TAG");
  block.replace(3, title.size(), title);
  block.replace(33, artist.size(), artist);
  const std::string copy = path + ".v1.mp3";
  // Readers look for this block in the last 128 bytes of a file, so it has to go after everything
  // else. Writing a copy leaves the fixture unchanged.
  test::WriteFile(copy, test::ReadFile(path) + block);
  return copy;
}

TEST_F(NavigationTest, TrackChangeAnnouncesTheTagsOfTheItem) {
  const auto tagged = [](const char* name, const std::string& args) {
    return test::ToneFile(name, args, 440.0, 44100, 2, 1.0);
  };
  struct Case {
    std::string path;
    const char* spoken;
  };
  // Each row takes its names from a different place: ID3v2, ID3v2 with non-ASCII text, Vorbis
  // comments, an ID3v1 block, and no tags at all. Version 0 keeps the encoder from writing ID3v2,
  // so only the appended block can supply the names in that row.
  const Case cases[] = {
      {tagged("tagged.mp3", "-c:a libmp3lame -metadata artist='Tone Artist' -metadata title='Tone Title'"),
       "Tone Artist - Tone Title"},
      {tagged("utf16.mp3", "-c:a libmp3lame -id3v2_version 3 -metadata artist='Ünïcode' -metadata title='Títle'"),
       "Ünïcode - Títle"},
      {tagged("titled.ogg", "-c:a libvorbis -metadata title='Only Title'"), "Only Title"},
      {WithId3v1(tagged("v1.mp3", "-c:a libmp3lame -id3v2_version 0"), "V1 Title", "V1 Artist"),
       "V1 Artist - V1 Title"},
      {tagged("untagged.wav", ""), "untagged.wav"},
  };
  Settings().speakTrackChange = true;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.path.empty());
    ReplacePlaylist({c.path});
    PlayIndex(0, true);
    // Comparing the whole list also catches a second announcement for one start. It relies on
    // Spoken() giving only what was said since the last call.
    EXPECT_EQ(Spoken(), std::vector<std::string>{c.spoken}) << c.path;
  }
  // The same untagged file that was announced a moment ago must now start in silence.
  Settings().speakTrackChange = false;
  PlayIndex(0, true);
  EXPECT_TRUE(Spoken().empty());
}

// ---- tag blocks ----------------------------------------------------------------------------

std::string Be32(std::uint32_t v, bool synchsafe) {
  // Spreads the low 28 bits over four bytes of 7 bits each, keeping every top bit clear. 200
  // becomes 00 00 01 48: the low seven bits are 48 hex, and the one above them moves to the next
  // byte.
  if (synchsafe) v = (v & 0x7F) | (v >> 7 & 0x7F) << 8 | (v >> 14 & 0x7F) << 16 | (v >> 21 & 0x7F) << 24;
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The size counts the body without the ten header bytes. Version 4 stores it synchsafe and version
// 3 as a plain number, so the version must match the one given to Tag.
std::string Frame(const std::string& id, const std::string& body, int version = 3) {
  return id + Be32(static_cast<std::uint32_t>(body.size()), version >= 4) + std::string(2, '\0') + body;
}

// The header's size is synchsafe in both versions and covers extended header, frames and padding,
// but not the ten header bytes. The flag 0x40 is set just when an extended header is given.
std::string Tag(const std::string& frames, int version = 3, const std::string& extended = {}, size_t padding = 16) {
  std::string body = extended + frames + std::string(padding, '\0');
  return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(extended.empty() ? 0 : 0x40) +
         Be32(static_cast<std::uint32_t>(body.size()), true) + body;
}

TEST(TagBlocks, Id3v2FramesDecodeBoundedByTagAndFrame) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes, which would otherwise end the string. Literals are
  // split where the next letter is a hex digit, as in "\xFE" "C", or the escape would swallow it.
  const std::string latin1 = "\0Caf\xE9"s;
  const std::string utf16le = "\x01\xFF\xFE" "C\0a\0f\0\xE9\0\0\0"s;
  const std::string utf16be = "\x01\xFE\xFF" "\0C\0a\0f\0\xE9"s;
  // The X after the two-byte terminator must not reach the result.
  const std::string utf16plain = "\x02\0C\0a\0f\0\xE9\0\0\0X"s;
  const std::string surrogates = "\x01\xFF\xFE\x3D\xD8\x3B\xDE\x00\xD8"s;  // U+1F63B, then a lone high half
  const std::string utf8 = "\x03" "Caf\xC3\xA9\0\0"s;
  const std::string comment = "\x00" "engdesc\0the comment"s;
  // Description and text each carry their own byte order mark, and the description ends with two
  // zero bytes, so a search for a single one would stop inside the letter d.
  const std::string comment16 = "\x01" "eng\xFF\xFE" "d\0\0\0\xFF\xFE" "x\0"s;
  // The size of 6 leaves out its own four bytes, so ten bytes lie before the first frame.
  const std::string extended = Be32(6, false) + "\0\0\0\0\0\0"s;
  struct Case {
    const char* name;
    std::string tag;
    const char* frame;
    std::string text;
  };
  // In the version 4 row, the size 00 00 01 48 read as a plain number would be 328, far past the
  // 200-byte frame, and TIT2 would be missed. The row cut to 20 bytes keeps just the tag header
  // and the frame header, so the body is absent. Damaged or unknown input gives an empty text, as
  // a missing frame does.
  const Case cases[] = {
      {"latin-1", Tag(Frame("TIT2", latin1)), "TIT2", "Caf\xC3\xA9"},
      {"utf-16 little endian", Tag(Frame("TIT2", utf16le)), "TIT2", "Caf\xC3\xA9"},
      {"utf-16 big endian by its mark", Tag(Frame("TIT2", utf16be)), "TIT2", "Caf\xC3\xA9"},
      {"utf-16 big endian without mark", Tag(Frame("TIT2", utf16plain)), "TIT2", "Caf\xC3\xA9"},
      {"surrogate pair and a lone half", Tag(Frame("TIT2", surrogates)), "TIT2", "\xF0\x9F\x98\xBB\xEF\xBF\xBD"},
      {"utf-8", Tag(Frame("TIT2", utf8)), "TIT2", "Caf\xC3\xA9"},
      {"bytes that are not utf-8", Tag(Frame("TIT2", "\x03" "A\xAB" "B")), "TIT2", "A\xEF\xBF\xBD" "B"},
      {"unknown encoding", Tag(Frame("TIT2", "\x07text")), "TIT2", ""},
      {"one-byte frame", Tag(Frame("TIT2", "\x03")), "TIT2", ""},
      {"second frame", Tag(Frame("TPE1", "\x03" "A") + Frame("TIT2", "\x03" "T")), "TIT2", "T"},
      {"first of two equal frames", Tag(Frame("TIT2", "\x03" "1") + Frame("TIT2", "\x03" "2")), "TIT2", "1"},
      {"comment skips language and description", Tag(Frame("COMM", comment)), "COMM", "the comment"},
      {"utf-16 comment", Tag(Frame("COMM", comment16)), "COMM", "x"},
      {"version 4 synchsafe sizes", Tag(Frame("TPE1", std::string(200, 'a'), 4) + Frame("TIT2", "\x03" "T", 4), 4),
       "TIT2", "T"},
      {"extended header", Tag(Frame("TIT2", "\x03" "T"), 3, extended), "TIT2", "T"},
      {"padding ends the walk", Tag(Frame("TPE1", "\x03" "A") + std::string(10, '\0') + Frame("TIT2", "\x03" "T")),
       "TIT2", ""},
      {"frame past the tag end", Tag(Frame("TIT2", "\x03" "Title")).substr(0, 20), "TIT2", ""},
      {"frame size past the tag", Tag("TIT2"s + Be32(0x7FFFFFFF, false) + "\0\0\x03T"s), "TIT2", ""},
      {"extended header size past the block", Tag(Frame("TIT2", "\x03" "T"), 3, Be32(0xFFFFFFF0u, false)), "TIT2", ""},
      {"not a tag", "ID4" + Tag(Frame("TIT2", "\x03" "T")).substr(3), "TIT2", ""},
      {"short block", "ID3\x03", "TIT2", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Id3v2FrameText(c.tag, c.frame), c.text) << c.name;
}

TEST(TagBlocks, ListsAndId3v1) {
  using namespace std::string_literals;
  // Entries are separated by zero bytes. The lower-case title comes first and wins over the exact
  // match after it.
  const std::string list = "ENCODER=x\0title=First\0TITLE=Second\0ARTIST\0artists=no\0\0TITLE=after end\0"s;
  EXPECT_EQ(ListValue(list, "TITLE"), "First") << "keys compared without regard to case";
  EXPECT_EQ(ListValue(list, "ARTIST"), "") << "an entry without '=' or with a longer key is not it";
  // The last entry may lack its zero byte; the end of the string then bounds it.
  EXPECT_EQ(ListValue("TITLE=unended"s, "TITLE"), "unended");
  EXPECT_EQ(ListValue("", "TITLE"), "");

  std::string v1(128, '\0');
  v1.replace(0, 3, "TAG");
  // Padded with spaces to the full 30 bytes, so no zero byte separates it from the artist. The
  // reader has to stop at the field's width and then trim the spaces.
  v1.replace(3, 30, std::string("Title   ") + std::string(22, ' '));
  v1.replace(33, 30, std::string(30, 'A'));  // fills the field: no zero byte
  const Id3v1Names names = ParseId3v1Names(v1);
  EXPECT_EQ(names.title, "Title");
  EXPECT_EQ(names.artist, std::string(30, 'A'));
  // One byte short of a full block, then a full block with the wrong marker: both give empty
  // names.
  EXPECT_EQ(ParseId3v1Names(v1.substr(0, 127)).title, "");
  EXPECT_EQ(ParseId3v1Names("TAB" + v1.substr(3)).title, "");
}

}  // namespace
}  // namespace sonavik
