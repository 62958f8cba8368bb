#pragma once
// Inside the audio engine: the decoder interface, the channel record and the helpers the
// engine's .cpp files share. Not for use outside engine/.
//
// Lock order (outer first): Channel::procLock, then the channel table lock, then
// Channel::syncMutex. The table lock is only held to find or change entries, never while a
// procedure runs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/AudioEngine.h"
#include "platform/ByteSource.h"
#include "platform/audio/AudioSink.h"

namespace sonavik::audio {

void SetError(int code);
template <typename T>
T Fail(int code, T result) {
  SetError(code);
  return result;
}

// A source of decoded float frames. Called under the owning channel's procLock only.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Writes up to `frames` interleaved frames. Returns the frames written: fewer than asked
  // only at the end (0 = ended) or while a network source has no data (Stalled() is then
  // true); -1 on a fatal error.
  virtual int Read(float* out, int frames) = 0;
  // Moves to an absolute frame; false when the source cannot get there.
  virtual bool Seek(std::int64_t frame) = 0;
  virtual std::int64_t LengthFrames() const = 0;  // -1 unknown
  virtual int Rate() const = 0;
  virtual int Channels() const = 0;
  virtual int OriginalBits() const { return 0; }
  virtual std::string CodecName() const = 0;
  virtual float BitrateKbps() const { return 0.0f; }
  virtual bool Vbr() const { return false; }
  virtual bool Stalled() const { return false; }
  // Tag blocks in the form of AudioEngine.h; empty when absent.
  virtual std::string Tags(TagType type) const = 0;
  // The byte source the decoder reads, for headers, metadata and download state.
  virtual ByteSource* Source() const { return nullptr; }
  // MIDI decoders take fonts.
  virtual bool SetFont(FontHandle /*font*/) { return false; }
  // Wakes a decoder blocked on the network and makes it end; any thread.
  virtual void Cancel() {
    if (ByteSource* source = Source()) source->Cancel();
  }
};

enum class ChannelKind { Decoder, User, Tempo };

struct Slot {
  DspHandle handle = 0;
  int priority = 0;
  std::uint64_t order = 0;  // insertion order among equal priorities
  DspProc proc;
  std::unique_ptr<FxProcessor> fx;
};

struct SyncEntry {
  SyncHandle handle = 0;
  std::uint32_t type = 0;  // with kSyncOneTime
  SyncProc proc;
};

struct Channel {
  Handle handle = 0;
  ChannelKind kind = ChannelKind::Decoder;
  bool decodeOnly = false;
  int rate = 44100;
  int chans = 2;
  std::string filename;

  // Processing: everything below up to syncMutex is guarded by procLock.
  std::mutex procLock;
  std::unique_ptr<Decoder> decoder;         // Decoder kind
  std::shared_ptr<SourceFilter> filter;     // Decoder kind: may drop decoded frames
  std::unique_ptr<Decoder> nextDecoder;     // Decoder kind: takes over when `decoder` ends
  std::string nextFilename;
  std::unique_ptr<Decoder> retiredDecoder;  // ended before a join; freed off the audio thread
  StreamProc proc;                          // User kind
  std::unique_ptr<TempoStretcher> stretcher;  // Tempo kind
  std::shared_ptr<Channel> source;          // Tempo kind
  bool ownsSource = false;
  std::vector<Slot> slots;                  // sorted: priority descending, then order
  std::int64_t positionFrames = 0;          // decoding: next frame; playable: frames produced
  bool sourceEnded = false;                 // the source delivered its last frame
  bool endFired = false;                    // the end sync fired for this end
  float appliedGain = 1.0f;                 // the gain of the last block (ramps)
  std::vector<float> scratch;               // sized at creation (kBlockFrames x chans)
  std::vector<std::uint8_t> procBytes;      // user stream procedure buffer

  // Attributes (any thread).
  std::atomic<float> volume{1.0f};
  std::atomic<float> freq{0.0f};            // 0 = rate
  std::atomic<float> bufferSeconds{0.0f};   // 0 = the Buffer config

  // Playback (guarded by procLock; the playback thread reads state atomically).
  std::atomic<int> state{static_cast<int>(ActiveState::Stopped)};
  std::unique_ptr<AudioSink> sink;
  // Frames written to the sink since it was made or last flushed: the most of what it still
  // holds that belongs to the channel's current place. (A flush cannot take back what the
  // server has already rendered; that old audio plays out before the new place is heard.)
  std::int64_t sinkFramesSinceFlush = 0;
  bool stalled = false;

  std::mutex syncMutex;
  // --- guarded by syncMutex
  std::vector<SyncEntry> syncs;
  bool downloadDone = false;
  bool metaUnheard = false;  // new metadata came while no metadata sync was set
};

constexpr int kBlockFrames = 2048;  // frames processed per step

std::shared_ptr<Channel> FindChannel(Handle handle);
// Fires every sync of `type` on the channel; removes one-time ones.
void FireSyncs(Channel& channel, std::uint32_t type);
void FireSyncs(Handle handle, std::uint32_t type);

// Produces up to `frames` processed frames (source, volume, DSP/FX) into `out`. Caller holds
// procLock. Returns the frames written; *ended is set when the source has ended.
int ProduceFrames(Channel& channel, float* out, int frames, bool* ended);
// Moves the source of a channel (decoding or tempo) to a frame; caller holds procLock.
bool SeekChannelLocked(Channel& channel, std::int64_t frame);
// Source frames per second of the channel for position math.
std::int64_t SourcePositionLocked(Channel& channel);

// Playback side (Playback.cpp).
bool StartPlaying(const std::shared_ptr<Channel>& channel, bool restart);
void StopPlayingLocked(Channel& channel);  // caller holds procLock
void ForgetPlaying(Handle handle);
// Frames written since the sink was last flushed and not yet heard (output frames). The
// server's latency after a flush also counts audio from before it; that part is left out, so
// a position read right after a seek is the place sought, never before it.
std::int64_t QueuedFramesLocked(Channel& channel);
void WriteSinkLocked(Channel& channel, const float* frames, int count);
void FlushSinkLocked(Channel& channel);  // empties the sink; caller holds procLock
void ApplyFreqLocked(Channel& channel);
void WakePlayback();
int BufferMsConfig();
int UpdatePeriodConfig();
bool CurveLogConfig();
int MidiVoicesConfig();
FontHandle DefaultMidiFont();
bool MidiFontPath(FontHandle font, std::string* path);

// Decoder factories.
struct UrlOptions {
  std::string userAgent;
  int timeoutMs = 30000;
  std::string caFile;  // trusted certificates; empty = the TLS library's own
};
// FFmpeg opens the URL itself (HLS playlists); errors 2, 40, 41, 44, 1.
std::unique_ptr<Decoder> OpenFfmpegUrlDecoder(const std::string& url, const UrlOptions& options, int* error);
std::unique_ptr<Decoder> OpenFfmpegDecoder(std::unique_ptr<ByteSource> source,
                                           const std::string& path, bool localFile, int* error);
// Tracker modules by extension, rendered by libopenmpt; errors 2, 41, 1.
bool IsModulePath(const std::string& path);
std::unique_ptr<Decoder> OpenModuleDecoder(const std::string& path, int* error);
std::unique_ptr<Decoder> OpenMidiDecoder(const std::string& path, int freq, bool sinc, int voices,
                                         const std::string& fontPath, int* error);

}  // namespace sonavik::audio
