#pragma once
// Opening that waits on a server or a disk (a stream connecting, a station's playlist being
// fetched, a folder handed over by the desktop being scanned) runs on a worker thread while
// the window keeps taking keys and speaking. One such open is under way at a time: Stop,
// CloseAudio (every other open goes through it) and the next background open cancel it.
//
// Threads: the functions here are for the GUI thread. `work` runs on a worker thread of its
// own; the continuation it returns runs on the GUI thread.
#include <functional>
#include <string>

#include "playback/UrlSource.h"

namespace sonavik {

// What a background open does once its work is over, on the GUI thread: `current` is false
// when the open was cancelled meanwhile (free what the work made, tell nobody).
using BackgroundOpenResult = std::function<void(bool current)>;
// The slow part, on a worker thread. `cancel` is tripped when the open is cancelled; work
// that can stop early (a connection, through CreateUrlChannel) watches it.
using BackgroundOpenWork = std::function<BackgroundOpenResult(UrlOpenCancel& cancel)>;

// Cancels the open under way and starts `work` as the new one. When it takes longer than a
// moment the user hears `slowText` (nothing when empty). Without a GUI dispatch (before the
// window exists, after it is gone) the continuation cannot run: it is dropped with the work's
// result, so the work must not own anything that outlives it but through its continuation.
void StartBackgroundOpen(BackgroundOpenWork work, std::string slowText);

// An open is under way.
bool BackgroundOpenPending();

// Gives up the open under way, if any, silently: its continuation runs with `current` false.
void CancelBackgroundOpen();

}  // namespace sonavik
