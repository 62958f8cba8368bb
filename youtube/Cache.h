#pragma once
// The YouTube audio cache in CacheDir()/YouTubeCache: "yt-<id>.<ext>" audio files, the
// empty chapter marker "yt-<id>.v2" (the audio was downloaded with its chapters embedded),
// refresh downloads "yt-<id>.refresh.<ext>" that replace an older entry on its next play,
// the size limit applied at start-up, and clearing. Also the download of a video into the
// user's Downloads folder. Ids are checked (IsValidYouTubeId) before they reach a command
// or a file name; an invalid id is never cached.
//
// Threads: any thread; the downloads block their caller (yt-dlp runs, see Ytdlp.h).
// Sizes are bytes unless a name says MiB.
#include <cstdint>
#include <string>

namespace sonavik {

// CacheDir() + "/YouTubeCache"; both levels are created when missing.
std::string YouTubeCacheFolder();

// The cache file of `id`: the first of .m4a .mp4 .aac .mp3 .webm .opus that exists; "".
std::string FindCachedFile(const std::string& id);
// Its refresh download: the first of .refresh.m4a .mp4 .aac .mp3 that exists; "".
std::string FindRefreshFile(const std::string& id);
std::string ChapterMarkerPath(const std::string& id);
bool HasChapterMarker(const std::string& id);
// Creates or empties the marker.
void WriteChapterMarker(const std::string& id);

// The cache file of `videoId`, downloading it first when it is not cached. False when the
// id is invalid, yt-dlp is missing or the download left none of the six known files.
bool DownloadToCache(const std::string& videoId, std::string& path);
// Downloads the refresh file of `id` (blocking; nothing announced).
void DownloadRefresh(const std::string& id);
// The refresh file of `id`, if any, replaces its cache file (by rename) and gets a marker.
void PromoteRefreshFile(const std::string& id);

// Total bytes of the "yt-*" files of the cache folder (files only).
std::uint64_t CacheSize();
// Deletes every "yt-*" file; returns how many went.
int ClearCache();
// Deletes the least recently written "yt-*" files until at most `limitMB` MiB remain;
// returns how many went. Nothing for a limit of 0 or less.
int TrimCache(int limitMB);

// ---- saving into the Downloads folder ---------------------------------------------------------
// DownloadsDir() + "/Sonavik/YouTube", created when missing.
std::string YouTubeDownloadsFolder();
// A file name from a title: quotes, * / : < > ? \ | become spaces, control characters go,
// white space is trimmed at both ends, at most 150 characters and 200 bytes (cut at a
// character boundary) remain; "" and names made only of dots become "video".
std::string SanitizeVideoFileName(const std::string& title);
// Saves the audio of `videoId` as <folder>/<name>.<ext>, or "<name> (2).<ext>", " (3)"... when
// a file of that name exists with one of the six known extensions (or its ".part") or another
// save is writing it: existing files are never reported as this download. False when the id
// is invalid, yt-dlp is missing, fails (an exit status other than 0, its time limit, a
// cancel) or none of the six known files exists afterwards.
bool DownloadToFolder(const std::string& videoId, const std::string& title, std::string& path);

}  // namespace sonavik
