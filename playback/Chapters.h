#pragma once
// The chapter list of the media being played: read from the tag blocks of the channel that
// opened (Vorbis chapter comments, then ID3v2 CHAP frames, then the MP4 container's chapter
// list, which the engine lists in the Vorbis form), or handed over by another module for
// one given media (a podcast episode whose feed lists chapters). Moving to the next or
// previous chapter seeks and announces "Chapter N: title".
//
// Threads: GUI thread only. The download notification of a stream posts its reload to the
// GUI thread (ChapterDownloadSync).
// Units: times are seconds from the beginning of the media.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

struct Chapter {
  double start = 0.0;  // seconds
  std::string title;   // UTF-8; "Chapter %d" when the media gives none
};

// ---- parsers (pure, any thread) ------------------------------------------------------------
// A key=value list as ChannelGetTags returns it (zero-terminated entries, ended by an empty
// one). CHAPTERn=time and CHAPTERnNAME=title entries, n > 0 (leading zeros allowed); time as
// h:m:s, m:s or s. Ordered by n; a chapter other than number 1 without a start above 0 is
// dropped.
std::vector<Chapter> ParseVorbisChapters(std::string_view tagList);
// A whole ID3v2 tag from its "ID3" header on. CHAP frames with the title of their first
// usable TIT2 subframe, sorted by start time. Every read stays inside its frame and the tag;
// a truncated frame ends the walk.
std::vector<Chapter> ParseId3v2Chapters(std::string_view tag);

// ---- the process-wide list (GUI thread) --------------------------------------------------------
// Hands over the chapters of `source` (the path or URL about to be opened). They replace the
// media's own chapters at the next open of exactly that source; any other open drops them.
void SetExternalChapters(const std::string& source, std::vector<Chapter> chapters);

// An open of `source` begins: the list of the previous media goes (an external list waiting
// for `source` stays waiting).
void ChaptersOpening(const std::string& source);
// `source` opened, its tags readable through `tagChannel` (0 when none): the external list
// waiting for it, else the chapters of its tags.
void LoadChapters(std::uint32_t tagChannel, const std::string& source);
// The engine's download notification for `tagChannel`, on an engine thread: posts a reload
// to the GUI thread, which reads the tags again when the list is still empty and the
// channel is still the one playing (tags at the end of a file are only read then).
void ChapterDownloadSync(std::uint32_t tagChannel);

bool HasChapters();
const std::vector<Chapter>& CurrentChapters();

// Seeks to the next chapter starting more than 0.5 s after the position and announces it;
// false (and nothing said) when there is none or nothing is playing.
bool NextChapter();
// Seeks to the start of the current chapter when more than 3 s into it, else to the chapter
// before it ("Beginning" and 0 before the first); false when nothing is playing or there are
// no chapters.
bool PreviousChapter();

}  // namespace sonavik
