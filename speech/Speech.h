#pragma once
// The announcement queue. Any thread may ask for an announcement; requests wait in a queue
// and the GUI thread speaks them when WM_SPEAK_PENDING arrives. Requests that pile up
// before then are spoken as one utterance joined by ", ", so a burst of short messages
// comes out as one sentence instead of each cutting off the last.
#include <string>
#include <string_view>

namespace sonavik {

// GUI thread, at main-window creation: starts accepting requests and installs the
// WM_SPEAK_PENDING handler.
void InitSpeech();

// Any thread. Dropped silently while the queue is not initialised or no main window
// (GUI dispatch) exists. One WM_SPEAK_PENDING is posted per request, after the lock.
void Speak(std::string_view utf8, bool interrupt = true);
void SpeakWide(std::u16string_view utf16, bool interrupt = true);

// GUI thread, on WM_SPEAK_PENDING: speaks everything queued as one utterance. The front
// request's interrupt flag decides for the whole batch.
void DrainAnnouncements();

// GUI thread, on the screen reader's stop key (Ctrl): drops what is queued and silences the
// announcement being spoken. The screen reader's stop key only silences its own speech.
void SilenceAnnouncements();

// GUI thread: the main window's title has just become `title` and the screen reader reads it
// aloud (it reads the active window's title when it changes, and a window's title as it
// becomes active). For the next two seconds a queued announcement that the title holds whole
// is not spoken as well, so a track change is heard once.
void TitleReadByScreenReader(std::string_view title);

// GUI thread, last step of shutdown: stops speech, drops what is queued, stops accepting.
void ShutdownSpeech();

// How many requests wait for the next DrainAnnouncements (tests).
size_t PendingAnnouncementCount();

}  // namespace sonavik
