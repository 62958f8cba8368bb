#pragma once
// Playing a YouTube video as audio through the audio engine, so tempo, pitch and the
// effects apply. A cached video plays from its file at once. Otherwise two workers start
// together: one asks yt-dlp for the address of the audio, and one downloads the audio into
// the cache. The address is streamed at once ("Streaming, effects will activate shortly"):
// through the video engine with the picture off when libmpv is there, else through the audio
// engine. When the download is done the player switches to the cached file at the same
// position ("Effects activated"): the file is readied while the stream still plays, then the
// stream stops and the file starts, paused when the stream was paused. Playing another video,
// opening anything else, stopping or leaving the video engine meanwhile cancels the switch
// (the download still fills the cache); a failed download leaves the stream playing.
// With VideoMode on, the watch address goes to the video engine, whose YouTube support runs
// the same yt-dlp.
//
// Threads: GUI thread, except that the workers run yt-dlp and post back (WM_RUN_TASK).
#include <functional>
#include <string>

namespace sonavik {

// Plays `videoId` (the dialog's Enter, a pasted video link).
void PlayYouTubeVideo(const std::string& videoId);
// Forgets a pending switch to the cached file.
void CancelHybridSwitch();
bool HybridSwitchPending();
// The download of `videoId` ended (`ok` when its cache file exists): switch to it when it
// is still awaited. Normally posted by the download worker.
void SwitchToCachedAudio(const std::string& videoId, bool ok);
// An older cache entry without its chapter marker: one background refresh download.
void EnsureChapterRefresh(const std::string& id);

// Start-up: trims the cache to CacheLimitMB and clears the search state.
void StartYouTube();
// Exit: kills running yt-dlp children, joins the workers (up to `limitMs`), and clears the
// cache when ClearCacheOnExit is on.
void ShutdownYouTube(int limitMs = 3000);

// Observes the steps of a play for tests and measurements: "stream-open", "switched",
// "cache-open", "download-open" with the video id. GUI thread.
void SetYouTubePlayObserver(std::function<void(const std::string& event, const std::string& videoId)> observer);

}  // namespace sonavik
