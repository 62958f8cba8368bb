#pragma once
// The recorder: the R key records what the player plays (the output channel after tempo,
// pitch and effects, before the volume stage) into a WAV, MP3, Ogg Vorbis or FLAC file in
// the [Recording] folder, named from the template. One recording at a time per process.
//
// Threads. Everything here runs on the GUI thread; encoding runs on the recording's own
// thread (EncoderTap.h). A recording that ends by itself (its channel freed at the next
// item, a stopped live stream or a device change; a write failure such as a full disk)
// clears the recording flag through a posted task, which also refreshes the status bar
// and says why it ended.
#include <string>

namespace sonavik {

// Stops a running recording, else starts one on the current output channel. Says "Recording
// started" / "Recording stopped", "Nothing to record" without an output channel, "Cannot get
// stream info" when the channel cannot describe itself; an encoder that cannot start falls
// back to WAV after a warning box; a WAV file that cannot be started gives an error box.
void ToggleRecording();
// Stops a running recording (saying "Recording stopped"); does nothing otherwise.
void StopRecording();
// The recording flag (drives the "REC" mark).
bool IsRecording();
// The file name the current settings and local time give for `format` (extension included).
std::string MakeRecordingFileName(int format);
// The file of the running recording, or of the last one; empty before the first.
std::string LastRecordingPath();

}  // namespace sonavik
