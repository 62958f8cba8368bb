#pragma once
// The tap that records a channel: a DSP slot on the channel copies each processed block into
// a lock-free ring, and a thread of the tap's own takes the blocks out and hands them to the
// encoder, which writes the file. The playback thread thus never waits on an encoder or the
// disk: it copies samples and, when the ring is full (the encoder fell far behind), counts the
// frames it had to drop; the log reports them.
//
// The tap ends in one of three ways:
//  - Stop (the user): the slot is removed, what is queued is encoded, the file completed;
//  - the channel is freed (next item, stop of a live stream, device change): the tap's free
//    sync tells the thread, which encodes what is queued and completes the file by itself;
//  - a write fails (full disk, file-size limit, I/O error): the thread completes what is on
//    disk and stops taking samples.
// In the last two cases `onEnded` runs on the tap's thread, once, after the file is closed;
// it must only post (PostGuiTask). Stop may follow it to collect the result.
//
// Threads: Attach, Stop and the destructor on the GUI thread; the DSP slot on the playback
// thread (no locks, no allocation, no system calls there).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "recording/AudioEncoder.h"

namespace sonavik {

// Just before the player's volume stage (-2000000000), after every effect.
constexpr int kRecorderTapPriority = -1999999999;

struct TapResult {
  std::string path;
  bool complete = false;        // every frame taken reached the file, which closed cleanly
  int writeError = 0;           // errno of the failed write or close, 0 when none
  bool channelFreed = false;    // the channel went away before Stop
  std::int64_t framesWritten = 0;
  std::int64_t framesDropped = 0;  // the ring was full
};

class EncoderTap {
 public:
  // Starts the thread and inserts the slot and the free sync on `channel`, whose blocks have
  // `format.channels` channels at `format.rate`. Null, with the engine's error code in
  // *error, when the channel is gone; the encoder's file is then deleted.
  static std::unique_ptr<EncoderTap> Attach(std::uint32_t channel, std::unique_ptr<AudioEncoder> encoder,
                                            const EncoderFormat& format, std::function<void()> onEnded,
                                            int* error);
  ~EncoderTap();  // Stop, without removing anything from the engine if it was not called
  EncoderTap(const EncoderTap&) = delete;
  EncoderTap& operator=(const EncoderTap&) = delete;

  // Removes the slot (when the channel still exists), encodes what is queued, completes the
  // file and joins the thread. Takes as long as encoding the queued audio (at most a few
  // seconds of audio; usually well under 100 ms). Returns the result; a second call returns
  // it again.
  TapResult Stop();
  // True once the thread has finished on its own (channel freed, write failure).
  bool HasEnded() const;
  const std::string& Path() const;

  struct Shared;

 private:
  EncoderTap() = default;
  static void RunThread(Shared& shared);

  std::shared_ptr<Shared> shared_;
};

// Starts the encoder of `format` on `file` (any other number gives WAV).
std::unique_ptr<AudioEncoder> CreateEncoder(int format, OutputFile file, const EncoderFormat& settings);

}  // namespace sonavik
