#pragma once
// Screen-reader output: say and stop, through speech-dispatcher (what Orca speaks through).
// Utterances go at speech-dispatcher's "text" priority, below the screen reader's own
// "message": whatever the screen reader says cuts ours off, never the other way round.
// Connecting happens on a worker thread, lazily, so the GUI thread never waits on the
// daemon; when none can be reached an utterance is lost without error, and a new attempt
// is made at most every 10 seconds, so a daemon started later is picked up.
//
// When the environment variable SONAVIK_SPEECH_LOG names a file (or "-" for standard
// output) every utterance is also appended to it as one UTF-8 line, whether or not a
// daemon speaks it: this is how tests and sighted helpers see what was said.
// SONAVIK_SPEECHD=0 keeps the program from contacting (or spawning) the daemon at all.
#include <string>

namespace sonavik {

// GUI thread. Hands the text to the screen reader; interrupt cuts off current speech
// first. Returns false when the text is empty or output has been shut down.
bool ScreenReaderSay(const std::string& utf8, bool interrupt);

// GUI thread. Silences current speech.
void ScreenReaderStop();

// Stops the worker and closes the connection; later calls start it again. The speech log
// path is read again from the environment on the next use.
void ShutdownScreenReader();

}  // namespace sonavik
