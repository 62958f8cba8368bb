// Chapters: the Vorbis comment and ID3v2 readers on byte fixtures built here, the chapter
// lists of real Ogg, M4B and MP3 files, the lists handed over for one media, and moving
// between chapters with what is said.
#include "playback/Chapters.h"

#include "../net/TestServer.h"
#include "Fixtures.h"
#include "../PlayerHarness.h"
#include "playback/Seeking.h"

namespace sonavik {

void PrintTo(const Chapter& c, std::ostream* os) { *os << "{" << c.start << ", \"" << c.title << "\"}"; }
bool operator==(const Chapter& a, const Chapter& b) { return a.start == b.start && a.title == b.title; }

namespace {

using Chapters = std::vector<Chapter>;
using namespace std::string_literals;

// ---- Vorbis comments ---------------------------------------------------------------------------

std::string TagList(std::initializer_list<std::string> entries) {
  std::string list;
  for (const std::string& e : entries) list += e + '\0';
  return list + '\0';
}

TEST(VorbisChapters, NumbersTimesAndTitles) {
  struct Case { const char* name; std::string list; Chapters expected; };
  const Case cases[] = {
      {"leading zeros, h:m:s times",
       TagList({"TITLE=Book", "CHAPTER001=00:00:00.000", "CHAPTER001NAME=Intro", "CHAPTER002=00:05:30.500",
                "CHAPTER002NAME=Part 1"}),
       {{0, "Intro"}, {330.5, "Part 1"}}},
      {"a later chapter at 0 is dropped",
       TagList({"CHAPTER001=0", "CHAPTER002=10", "CHAPTER003=00:00:00.000", "CHAPTER003NAME=Lost"}),
       {{0, "Chapter 1"}, {10, "Chapter 2"}}},
      {"ordered by number, keys in any case",
       TagList({"chapter03=3:00", "Chapter03Name=Three", "CHAPTER1=0:00:00", "chapter2=1:00.25"}),
       {{0, "Chapter 1"}, {60.25, "Chapter 2"}, {180, "Three"}}},
      {"a name without a time is dropped, chapter 1 kept at 0",
       TagList({"CHAPTER1NAME=Opening", "CHAPTER2NAME=Nowhere"}), {{0, "Opening"}}},
      {"not chapters", TagList({"CHAPTER=5", "CHAPTER000=5", "CHAPTERX=5", "CHAPTER5X=9", "XCHAPTER1=4", "CHAPTER"}), {}},
      {"entries after the end are not read", std::string("CHAPTER1=0\0\0CHAPTER2=9\0\0", 25), {{0, "Chapter 1"}}},
      {"unterminated list", std::string("CHAPTER1=0\0CHAPTER2=7", 21), {{0, "Chapter 1"}, {7, "Chapter 2"}}},
      {"invalid UTF-8 in a title", TagList({"CHAPTER1=0", "CHAPTER1NAME=A\xff" "B"}), {{0, "A\xef\xbf\xbd" "B"}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVorbisChapters(c.list), c.expected) << c.name;
}

// ---- ID3v2 ---------------------------------------------------------------------------------------

std::string Be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Synchsafe(std::uint32_t v) {
  return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
std::string Frame(int version, const std::string& id, const std::string& data) {
  const auto size = static_cast<std::uint32_t>(data.size());
  return id + (version >= 4 ? Synchsafe(size) : Be32(size)) + std::string(2, '\0') + data;
}
std::string Tit2(int version, char encoding, const std::string& text) {
  return Frame(version, "TIT2", std::string(1, encoding) + text);
}
std::string Chap(int version, const std::string& element, std::uint32_t startMs, const std::string& subframes) {
  return Frame(version, "CHAP",
               element + '\0' + Be32(startMs) + Be32(startMs + 1000) + Be32(0xFFFFFFFF) + Be32(0xFFFFFFFF) + subframes);
}
// A whole tag; `extended` adds an extended header of 6 (v3) or 6 (v4) bytes after the header.
std::string Tag(int version, const std::string& frames, bool extended = false, size_t padding = 0) {
  std::string ext;
  if (extended) {
    ext = version >= 4 ? Synchsafe(6) + "\x01" + '\0' : Be32(6) + std::string(6, '\0');
  }
  const std::string body = ext + frames + std::string(padding, '\0');
  return std::string("ID3") + char(version) + '\0' + char(extended ? 0x40 : 0) +
         Synchsafe(static_cast<std::uint32_t>(body.size())) + body;
}

std::string Utf16Le(const std::u16string& s) {
  std::string out;
  for (char16_t u : s) out += {char(u & 0xFF), char(u >> 8)};
  return out + std::string(2, '\0');
}
std::string Utf16Be(const std::u16string& s) {
  std::string out;
  for (char16_t u : s) out += {char(u >> 8), char(u & 0xFF)};
  return out + std::string(2, '\0');
}

TEST(Id3v2Chapters, FramesTitlesAndOrder) {
  const std::string longTitle(300, 'x');  // a frame over 127 bytes: synchsafe sizes matter in v4
  struct Case { const char* name; std::string tag; Chapters expected; };
  const Case cases[] = {
      {"v3, Latin-1 and UTF-8 titles",
       Tag(3, Chap(3, "ch0", 0, Tit2(3, 0, "Caf\xe9")) + Chap(3, "ch1", 61500, Tit2(3, 3, "D\xc3\xa9j\xc3\xa0\0junk"s))),
       {{0, "Caf\xc3\xa9"}, {61.5, "D\xc3\xa9j\xc3\xa0"}}},
      {"out of time order: sorted, untitled ones numbered by frame order",
       Tag(3, Chap(3, "c", 120000, "") + Chap(3, "a", 0, Tit2(3, 0, "Start")) + Chap(3, "b", 60000, "")),
       {{0, "Start"}, {60, "Chapter 3"}, {120, "Chapter 1"}}},
      {"UTF-16 with either mark, and without one",
       Tag(3, Chap(3, "a", 0, Tit2(3, 1, "\xff\xfe" + Utf16Le(u"Pr\u00e9face"))) +
                  Chap(3, "b", 1000, Tit2(3, 1, "\xfe\xff" + Utf16Be(u"\U0001F3B5 Song"))) +
                  Chap(3, "c", 2000, Tit2(3, 2, Utf16Be(u"Big"))) + Chap(3, "d", 3000, Tit2(3, 1, Utf16Le(u"Little")))),
       {{0, "Pr\xc3\xa9" "face"}, {1, "\xf0\x9f\x8e\xb5 Song"}, {2, "Big"}, {3, "Little"}}},
      {"v4 synchsafe sizes", Tag(4, Chap(4, "a", 0, Tit2(4, 3, longTitle)) + Chap(4, "b", 5000, Tit2(4, 3, "B"))),
       {{0, longTitle}, {5, "B"}}},
      {"v4 with a table of contents whose size was written as a plain number",
       Tag(4, "CTOC"s + Be32(0xF0) + std::string(2, '\0') + std::string(0xF0, 'c') + Chap(4, "a", 7000, Tit2(4, 0, "A"))),
       {{7, "A"}}},
      {"v3 extended header", Tag(3, Chap(3, "a", 2000, Tit2(3, 0, "A")), true), {{2, "A"}}},
      {"v4 extended header", Tag(4, Chap(4, "a", 3000, Tit2(4, 0, "A")), true), {{3, "A"}}},
      {"other frames and padding", Tag(3, Tit2(3, 0, "Album") + Chap(3, "a", 0, Tit2(3, 0, "A")), false, 64),
       {{0, "A"}}},
      {"the first usable TIT2 counts",
       Tag(3, Chap(3, "a", 0, Tit2(3, 0, "") + Tit2(3, 0, "Real") + Tit2(3, 0, "Later"))),
       {{0, "Real"}}},
      {"unknown encoding or empty title: numbered",
       Tag(3, Chap(3, "a", 0, Tit2(3, 7, "??")) + Chap(3, "b", 1000, Tit2(3, 0, std::string(1, '\0')))),
       {{0, "Chapter 1"}, {1, "Chapter 2"}}},
      {"version 2.2 has no chapters", Tag(2, Chap(3, "a", 0, Tit2(3, 0, "A"))), {}},
      {"not a tag", "TAG" + std::string(200, 'x'), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseId3v2Chapters(c.tag), c.expected) << c.name;
}

// Damaged tags give fewer chapters; nothing outside a frame or the tag is read (the
// sanitizers watch each case, and every prefix of a good tag is tried).
TEST(Id3v2Chapters, DamagedTagsStayInsideTheirBounds) {
  const std::string good = Tag(3, Chap(3, "a", 0, Tit2(3, 0, "A")) + Chap(3, "b", 9000, Tit2(3, 1, Utf16Le(u"B"))));
  ASSERT_EQ(ParseId3v2Chapters(good).size(), 2u);
  for (size_t n = 0; n < good.size(); ++n) {
    const std::string cut = good.substr(0, n);
    // A copy on the heap of exactly the prefix, so any read past it is caught.
    const std::vector<char> bytes(cut.begin(), cut.end());
    const Chapters found = ParseId3v2Chapters(std::string_view(bytes.data(), bytes.size()));
    EXPECT_LE(found.size(), 2u) << n;
  }
  struct Case { const char* name; std::string tag; Chapters expected; };
  std::string frameTooLong = Tag(3, Chap(3, "a", 0, Tit2(3, 0, "A")) + Chap(3, "b", 1000, Tit2(3, 0, "B")));
  frameTooLong[10 + 4 + 2] = 0x7F;  // the first CHAP's size byte now runs past the tag
  std::string subframeTooLong = Tag(3, Chap(3, "a", 4000, Tit2(3, 0, "Title")));
  subframeTooLong[10 + 10 + 2 + 16 + 7] = 0x40;  // TIT2 size past its CHAP frame
  const Case cases[] = {
      {"a frame longer than the tag ends the walk", frameTooLong, {}},
      {"a title longer than its chapter frame", subframeTooLong, {{4, "Chapter 1"}}},
      {"an element id without its end", Tag(3, Frame(3, "CHAP", "abcdef")), {}},
      {"times cut short", Tag(3, Frame(3, "CHAP", std::string("a\0", 2) + Be32(5000) + Be32(0))), {}},
      {"extended header larger than the tag", Tag(3, Chap(3, "a", 0, ""), true).replace(10, 4, Be32(5000)), {}},
      {"tag size larger than the bytes", Tag(3, Chap(3, "a", 1000, "")).replace(6, 4, Synchsafe(100000)),
       {{1, "Chapter 1"}}},
  };
  for (const Case& c : cases) {
    const std::vector<char> bytes(c.tag.begin(), c.tag.end());
    EXPECT_EQ(ParseId3v2Chapters(std::string_view(bytes.data(), bytes.size())), c.expected) << c.name;
  }
}

// ---- the chapters of real files, and moving between them ---------------------------------------------

class ChaptersTest : public test::PlayerHarness {
 protected:
  // A metadata file for ffmpeg with chapters at the given seconds (titles "Part n").
  static std::string ChapterMetadata(const std::string& name, const std::vector<double>& starts, double length) {
    std::string text = ";FFMETADATA1\ntitle=Book\n";
    for (size_t i = 0; i < starts.size(); ++i) {
      const double end = i + 1 < starts.size() ? starts[i + 1] : length;
      text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(static_cast<long>(starts[i] * 1000)) +
              "\nEND=" + std::to_string(static_cast<long>(end * 1000)) + "\ntitle=Part " + std::to_string(i + 1) + "\n";
    }
    const std::string path = test::FixtureDir() + "/" + name;
    test::WriteFile(path, text);
    return path;
  }
  // A book of `length` seconds in `extension` with chapters from an ffmetadata file.
  static std::string Book(const std::string& name, const std::vector<double>& starts, double length,
                          const std::string& codec) {
    const std::string path = test::FixtureDir() + "/" + name;
    if (!std::filesystem::exists(path)) {
      const std::string meta = ChapterMetadata(name + ".txt", starts, length);
      EXPECT_TRUE(test::Ffmpeg("-f lavfi -i \"sine=frequency=300:sample_rate=8000:duration=" +
                               std::to_string(length) + "\" -i " + meta + " -map 0 -map_metadata 1 -map_chapters 1 " +
                               codec + " " + path));
    }
    return path;
  }
  // An Ogg Vorbis book whose chapters are CHAPTERnnn comments (from 001, titles "Part n").
  static std::string VorbisBook(const std::string& name, const std::vector<double>& starts, double length) {
    const std::string path = test::FixtureDir() + "/" + name;
    if (!std::filesystem::exists(path)) {
      std::string comments;
      for (size_t i = 0; i < starts.size(); ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "CHAPTER%03zu", i + 1);
        const auto ms = static_cast<long>(starts[i] * 1000);
        char time[48];
        std::snprintf(time, sizeof time, "%02ld:%02ld:%02ld.%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                      ms % 1000);
        comments += std::string(" -metadata ") + key + "=" + time + " -metadata \"" + key + "NAME=Part " +
                    std::to_string(i + 1) + "\"";
      }
      EXPECT_TRUE(test::Ffmpeg("-f lavfi -i \"sine=frequency=300:sample_rate=8000:duration=" + std::to_string(length) +
                               "\"" + comments + " -c:a libvorbis " + path));
    }
    return path;
  }
  // An MP3 with no tag of its own, behind the given ID3v2 tag.
  static std::string Mp3WithTag(const std::string& name, const std::string& tag, double length) {
    const std::string plain = test::ToneFile(name + ".plain.mp3", "-c:a libmp3lame -b:a 32k -write_id3v2 0 -write_xing 0",
                                             300.0, 8000, 1, length);
    const std::string path = test::FixtureDir() + "/" + name;
    test::WriteFile(path, tag + test::ReadFile(plain));
    return path;
  }
  static Chapters Titled(const std::vector<double>& starts) {
    Chapters list;
    for (size_t i = 0; i < starts.size(); ++i) list.push_back({starts[i], "Part " + std::to_string(i + 1)});
    return list;
  }
  static void ExpectStarts(const Chapters& found, const std::vector<double>& starts, const char* what) {
    ASSERT_EQ(found.size(), starts.size()) << what;
    for (size_t i = 0; i < starts.size(); ++i) {
      EXPECT_NEAR(found[i].start, starts[i], 0.01) << what << " " << i;
      EXPECT_EQ(found[i].title, "Part " + std::to_string(i + 1)) << what;
    }
  }
};

TEST_F(ChaptersTest, FilesBringTheirChapters) {
  const std::vector<double> starts{0, 10, 25.5, 40};
  const std::string ogg = VorbisBook("book.ogg", starts, 50);
  const std::string m4b = Book("book.m4b", starts, 50, "-c:a aac -f mp4");
  const std::string mp3 = Mp3WithTag(
      "book.mp3",
      Tag(3, Chap(3, "b", 25500, Tit2(3, 0, "Part 3")) + Chap(3, "a", 0, Tit2(3, 0, "Part 1")) +
                 Chap(3, "d", 40000, Tit2(3, 1, "\xff\xfe" + Utf16Le(u"Part 4"))) + Chap(3, "c", 10000, Tit2(3, 0, "Part 2"))),
      50);
  for (const std::string& file : {ogg, m4b, mp3}) {
    ReplacePlaylist({file});
    PlayIndex(0, false);
    ASSERT_TRUE(HasOutputChannel()) << file;
    ExpectStarts(CurrentChapters(), starts, file.c_str());
  }
  // A file without chapters leaves none from the one before.
  ReplacePlaylist({test::ToneFile("plain.wav", "")});
  PlayIndex(0, false);
  EXPECT_FALSE(HasChapters());
}

TEST_F(ChaptersTest, HandedOverChaptersApplyOnlyToTheirOwnMediaAndOnce) {
  const std::string book = VorbisBook("handed.ogg", {0, 20}, 30);
  const std::string other = test::ToneFile("other.wav", "");
  const Chapters feed{{0, "Feed intro"}, {5, "Feed news"}, {15, "Feed outro"}};

  // Given for another media: the book keeps its own chapters, and the list is gone after.
  SetExternalChapters("http://127.0.0.1:1/episode.mp3", feed);
  OpenMedia(book);
  ExpectStarts(CurrentChapters(), {0, 20}, "own chapters");
  OpenMedia(other);
  EXPECT_FALSE(HasChapters());

  // Given for this media: used in place of the file's own, for one open only.
  SetExternalChapters(book, feed);
  OpenMedia(book);
  EXPECT_EQ(CurrentChapters(), feed);
  OpenMedia(book);
  ExpectStarts(CurrentChapters(), {0, 20}, "second open");

  // A failed open clears the list of the media before it.
  SetExternalChapters(book, feed);
  OpenMedia(book);
  ReplacePlaylist({"/nowhere/missing.ogg", other});  // two items: no message box
  EXPECT_FALSE(OpenMedia("/nowhere/missing.ogg"));
  EXPECT_FALSE(HasChapters());
}

TEST_F(ChaptersTest, NextAndPreviousChapterSeekAndSpeak) {
  const std::string book = VorbisBook("moves.ogg", {0, 10, 20, 30}, 40);
  struct Case { double at; bool next; bool result; double to; std::vector<std::string> said; };
  const Case cases[] = {
      {9.7, true, true, 20, {"Chapter 3: Part 3"}},   // 0.3 s before a start: the one after it
      {3.0, true, true, 10, {"Chapter 2: Part 2"}},
      {35, true, false, 35, {}},                       // after the last start: nothing
      {22, false, true, 10, {"Chapter 2: Part 2"}},   // 2 s into chapter 3
      {25, false, true, 20, {"Chapter 3: Part 3"}},   // more than 3 s in: its own start
      {2, false, true, 0, {"Beginning"}},
      {38, false, true, 30, {"Chapter 4: Part 4"}},
  };
  for (const Case& c : cases) {
    OpenPausedAt(book, c.at);
    ASSERT_NEAR(CurrentPositionSeconds(), c.at, 0.2);
    EXPECT_EQ(c.next ? NextChapter() : PreviousChapter(), c.result) << c.at;
    EXPECT_NEAR(CurrentPositionSeconds(), c.to, 0.3) << c.at;
    EXPECT_EQ(Spoken(), c.said) << c.at;
  }

  // Before the first chapter start: back to 0, nothing said. Chapters without anything
  // playing do nothing.
  SetExternalChapters(book, {{5, "Late"}, {12, "Later"}});
  OpenPausedAt(book, 2);
  EXPECT_TRUE(PreviousChapter());
  EXPECT_NEAR(CurrentPositionSeconds(), 0, 0.3);
  EXPECT_EQ(Spoken(), std::vector<std::string>{});
  CloseAudio();
  EXPECT_FALSE(NextChapter());
  EXPECT_FALSE(PreviousChapter());

  // Left and Right with the chapter unit, from the keys' entry point.
  OpenPausedAt(book, 1);
  Settings().currentSeek = kChapterUnit;
  std::vector<std::string> said;
  for (int direction : {+1, +1, -1}) {
    SeekByUnit(direction);
    for (std::string& line : Spoken()) said.push_back(std::move(line));
  }
  EXPECT_EQ(said, (std::vector<std::string>{"Chapter 2: Part 2", "Chapter 3: Part 3", "Chapter 2: Part 2"}));
}

TEST_F(ChaptersTest, StreamsReadTheirChaptersAndKeepThemAfterTheDownload) {
  const std::string body = test::ReadFile(
      Mp3WithTag("stream.mp3", Tag(3, Chap(3, "a", 0, Tit2(3, 0, "Part 1")) + Chap(3, "b", 4000, Tit2(3, 0, "Part 2"))),
                 8));
  test::TestServer server([&](test::TestServer&, int fd, const test::TestServer::Request&) {
    test::TestServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/episode.mp3";
  ASSERT_TRUE(OpenUrl(url, false)) << (ui_.shown.empty() ? "" : ui_.shown.back().text);
  ExpectStarts(CurrentChapters(), {0, 4}, "stream");
  EXPECT_NE(Playback().downloadSync, 0u);
  // The download completes (a short file: at once); its reload runs on the GUI thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (dispatch_.PendingCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  dispatch_.RunPending();
  ExpectStarts(CurrentChapters(), {0, 4}, "after the download");
}

}  // namespace
}  // namespace sonavik
