#pragma once
// The time-stretch engines behind one interface. A processor wraps a decoding channel of the
// audio engine (float samples) into a playable output stream whose tempo (speed without
// pitch change) and pitch (semitones, without speed change) change while it plays. The
// output stream is the channel the rest of the player works on.
//
//   0 SoundTouchProcessor   the engine's tempo stream on SoundTouch; owns its source
//   1 SpeedyProcessor       sonic with the nonlinear speech speedup, in a user stream
//   2 SignalsmithProcessor  Rubber Band (time and pitch), in a user stream
//
// Threads: every operation is for the GUI thread, except that engines 1 and 2 run their
// stream procedure on the engine's playback thread (or the thread rendering the stream).
// The current processor and the selected engine belong to the GUI thread.
//
// Settings ([Advanced] TempoAlgorithm, [SoundTouch], [Speedy], [Signalsmith]) are read from
// Settings() inside CreateStream only: changes apply to the next file opened.
#include <memory>

#include "engine/AudioEngine.h"

namespace sonavik {

enum TempoEngineType : int {
  kTempoEngineSoundTouch = 0,
  kTempoEngineSpeedy = 1,
  kTempoEngineSignalsmith = 2,
};

class TempoProcessor {
 public:
  virtual ~TempoProcessor() = default;

  // Builds the playable output stream around `source` (a decoding channel with float
  // samples) at `sampleRate` Hz. 0 on failure. For engine 0 the source then belongs to the
  // output stream; engines 1 and 2 leave it to the caller, who frees it after Release.
  virtual audio::Handle CreateStream(audio::Handle source, float sampleRate) = 0;
  // Frees the output stream and the engine state; the source handle is forgotten.
  virtual void Release() = 0;

  // Tempo in percent (0 normal, -75 to +200 in practice), pitch in semitones (-12 to +12),
  // rate as a factor (speed and pitch together; the player applies Rate through the output
  // stream's frequency attribute instead and never calls SetRate). Before or after
  // CreateStream; applied at once (engines 1 and 2: at their next refill).
  virtual void SetTempo(float percent) = 0;
  virtual void SetPitch(float semitones) = 0;
  virtual void SetRate(float rate) = 0;
  virtual float GetTempo() const = 0;
  virtual float GetPitch() const = 0;
  virtual float GetRate() const = 0;

  // The engine holds a usable stream.
  virtual bool IsActive() const = 0;
  virtual int GetEngineType() const = 0;

  // Length and position of the media in seconds of source time, 0 when unknown. Engines 1
  // and 2 report the source's read position, a little ahead of what is heard.
  virtual double GetLengthSeconds() const = 0;
  virtual double GetPositionSeconds() const = 0;
  virtual void SetPositionSeconds(double seconds) = 0;

  virtual audio::Handle GetSourceHandle() const = 0;
};

// Stores `type` when it is 0, 1 or 2, else 0.
void SelectTempoEngine(int type);
int SelectedTempoEngine();
// Releases and destroys the current processor, if any.
void ReleaseTempoProcessor();
// The current processor, created empty with the selected engine when there is none.
TempoProcessor* CurrentTempoProcessor();

// Opening a medium: selects the engine (TempoAlgorithm from the settings for local files,
// always engine 0 for network streams), replaces the current processor, hands it tempo and
// pitch (a live stream gets no tempo) and creates the output stream. When engine 1 or 2
// cannot create its stream the same source is tried once more with engine 0, silently.
struct TempoOutput {
  audio::Handle stream = 0;  // 0: no engine could make a stream (the caller frees the source)
  bool ownsSource = false;   // the stream frees the source itself (engine 0)
  int engine = kTempoEngineSoundTouch;
};
// `engine` 0-2 asks for that engine for a local file instead of the settings' one.
TempoOutput CreateTempoOutput(audio::Handle source, float sourceRate, float tempo, float pitch,
                              bool isNetwork, bool isLive, int engine = -1);

// Speed factor of the user-stream engines: (tempo + 100) / 100 x rate.
inline double TempoSpeedFactor(float tempoPercent, float rate) {
  return (static_cast<double>(tempoPercent) + 100.0) / 100.0 * static_cast<double>(rate);
}

}  // namespace sonavik
