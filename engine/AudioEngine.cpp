// The channel table and every channel operation that does not touch the device: creation,
// data, position, attributes, tags, syncs, DSP/FX slots, render, tempo streams.
#include "engine/AudioEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "engine/EngineInternal.h"
#include "engine/FfmpegLibrary.h"
#include "engine/FileSource.h"
#include "engine/FluidLibrary.h"
#include "engine/OpenmptLibrary.h"
#include "engine/PrefetchDecoder.h"
#include "engine/TagBlocks.h"
#include "engine/WavDecoder.h"
#include "engine/cd/AudioCd.h"
#include "engine/cd/CdDecoder.h"
#include "platform/Log.h"

namespace sonavik::audio {
namespace {

// Kept per thread: LastError has to be called on the thread whose call failed, and an error on the
// playback thread cannot overwrite the one the GUI thread is about to read.
thread_local int lastError = 0;

// Processing code can take this mutex while it holds a procLock (PassThroughStretcher does,
// through ChannelGetData). Taking a procLock while holding this mutex would reverse that order and
// could deadlock, so the functions below let go of one before they take the other.
std::mutex tableMutex;
// --- guarded by tableMutex
std::unordered_map<Handle, std::shared_ptr<Channel>> channels;
// Finds the channel from a slot handle alone, because FxSetParameters and FxGetParameters are
// given no channel.
std::unordered_map<DspHandle, Handle> slotOwners;
std::map<int, FxFactory> fxFactories;
TempoStretcherFactory tempoFactory;
std::string netAgent = "Sonavik";

// One counter numbers channels, syncs and slots, so a handle of one kind does not match one of
// another kind. It rises with each handle, and FreeAllChannels relies on that. It starts above 0
// because 0 means failure.
std::atomic<std::uint32_t> nextHandle{0x10001};
std::atomic<std::uint64_t> nextOrder{1};

// Separate atomics let other threads read a value without a lock. Two options set one after the
// other are not seen as a pair.
struct Configuration {
  std::atomic<int> buffer{500};
  std::atomic<int> updatePeriod{100};
  std::atomic<int> curveVol{0};
  std::atomic<int> midiVoices{128};
  std::atomic<int> netTimeout{30000};
  std::atomic<int> netBuffer{10000};
  std::atomic<int> netPrebuf{75};
} config;

std::uint32_t NewHandle() { return nextHandle.fetch_add(1); }

// Passes the source through unchanged; tempo attributes are only stored.
class PassThroughStretcher final : public TempoStretcher {
 public:
  PassThroughStretcher(Handle source, int channels) : source_(source), channels_(channels) {}
  // Converts frames to bytes of float samples: 512 stereo frames ask for 512 x 2 x 4 = 4096 bytes.
  // The tempo channel's procLock is already held here and ChannelGetData takes the source's, which
  // sets the lock order for tempo streams: tempo channel first, source second. The -1 returned at
  // the end of the source becomes 0 frames, and ProduceFrames then reads the reason from the
  // source's flags.
  int Process(float* out, int frames) override {
    std::int64_t got = ChannelGetData(source_, out, std::uint32_t(frames) * std::uint32_t(channels_) * 4u);
    return got > 0 ? int(got / (channels_ * 4)) : 0;
  }
  void Clear() override {}
  bool SetAttribute(std::uint32_t attrib, float value) override {
    values_[attrib] = value;
    return true;
  }
  // An attribute that was not set reads as 0 and still counts as success.
  bool GetAttribute(std::uint32_t attrib, float* value) const override {
    auto it = values_.find(attrib);
    *value = it == values_.end() ? 0.0f : it->second;
    return true;
  }

 private:
  Handle source_;
  int channels_;
  std::map<std::uint32_t, float> values_;
};

// The handle and the scratch buffer are set before the channel enters the table, since another
// thread can find it from that moment on.
Handle Register(std::shared_ptr<Channel> channel) {
  channel->handle = NewHandle();
  channel->scratch.resize(size_t(kBlockFrames) * size_t(channel->chans));
  Handle handle = channel->handle;
  std::lock_guard lock(tableMutex);
  channels[handle] = std::move(channel);
  return handle;
}

Handle RegisterDecoder(std::unique_ptr<Decoder> decoder, std::uint32_t flags, std::string filename) {
  auto channel = std::make_shared<Channel>();
  channel->kind = ChannelKind::Decoder;
  channel->decodeOnly = (flags & kStreamDecode) != 0;
  // Rate and channel count are copied once and stay when a queued decoder takes over, which is why
  // ChannelQueueNext insists on an equal format. They are read before the decoder is moved into
  // the channel.
  channel->rate = decoder->Rate();
  channel->chans = decoder->Channels();
  channel->filename = std::move(filename);
  channel->decoder = std::move(decoder);
  Handle handle = Register(std::move(channel));
  SetError(kOk);
  return handle;
}

// With the logarithmic curve 1.0 gives gain 1, 0.5 gives 10^-1.5 or about 0.032 (-30 dB), and
// values near 0 approach 0.001. Exactly 0 needs the first test to become true silence. Without the
// curve the volume is the gain itself, so values above 1 amplify.
float GainOf(float volume) {
  if (volume <= 0.0f) return 0.0f;
  if (CurveLogConfig()) return std::pow(10.0f, (std::min(volume, 1.0f) - 1.0f) * 3.0f);  // 60 dB range
  return volume;
}

// Ramps from the gain the last block ended on to the present one, because a sudden step would
// click. From 1.0 to 0.5 over 500 frames the step is -0.001: the last frame gets 0.501 and the
// next block goes on at 0.5. appliedGain belongs to the processing side, so the caller holds
// procLock.
void ApplyGain(Channel& channel, float* samples, int frames) {
  float target = GainOf(channel.volume.load());
  float from = channel.appliedGain;
  channel.appliedGain = target;
  if (from == 1.0f && target == 1.0f) return;
  const int chans = channel.chans;
  if (from == target) {
    for (size_t i = 0, n = size_t(frames) * size_t(chans); i < n; ++i) samples[i] *= target;
    return;
  }
  const float step = (target - from) / float(std::max(frames, 1));
  float gain = from;
  for (int f = 0; f < frames; ++f, gain += step) {
    for (int c = 0; c < chans; ++c) samples[size_t(f) * size_t(chans) + size_t(c)] *= gain;
  }
}

bool IsMidiPath(const std::string& path) {
  auto dot = path.find_last_of('.');
  // A slash after the last dot means the dot belongs to a folder: "/a.mid/song" has no extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext == ".mid" || ext == ".midi" || ext == ".kar" || ext == ".rmi";
}

// Sets kErrorHandle itself, so callers can return their failure value at once. FindChannel is the
// variant that leaves the error alone.
std::shared_ptr<Channel> Lookup(Handle handle) {
  auto channel = FindChannel(handle);
  if (!channel) SetError(kErrorHandle);
  return channel;
}

}  // namespace

void SetError(int code) { lastError = code; }
int LastError() { return lastError; }

int BufferMsConfig() { return config.buffer.load(); }
int UpdatePeriodConfig() { return config.updatePeriod.load(); }
bool CurveLogConfig() { return config.curveVol.load() != 0; }
int MidiVoicesConfig() { return config.midiVoices.load(); }

// Numbers out of range are clamped, not refused: setting Buffer to 3 stores 10, and GetConfig then
// returns 10. Just an unknown option fails.
bool SetConfig(Config option, int value) {
  switch (option) {
    case Config::Buffer: config.buffer = std::clamp(value, 10, 5000); break;
    case Config::UpdatePeriod: config.updatePeriod = std::clamp(value, 5, 500); break;
    case Config::CurveVol: config.curveVol = value != 0; break;
    case Config::MidiVoices: config.midiVoices = std::clamp(value, 1, 1000); break;
    case Config::NetTimeout: config.netTimeout = std::max(0, value); break;
    case Config::NetBuffer: config.netBuffer = std::max(0, value); break;
    case Config::NetPrebuf: config.netPrebuf = std::clamp(value, 0, 100); break;
    default: return Fail(kErrorIllegalType, false);
  }
  return Fail(kOk, true);
}

int GetConfig(Config option) {
  SetError(kOk);
  switch (option) {
    case Config::Buffer: return config.buffer;
    case Config::UpdatePeriod: return config.updatePeriod;
    case Config::CurveVol: return config.curveVol;
    case Config::MidiVoices: return config.midiVoices;
    case Config::NetTimeout: return config.netTimeout;
    case Config::NetBuffer: return config.netBuffer;
    case Config::NetPrebuf: return config.netPrebuf;
  }
  return Fail(kErrorIllegalType, -1);
}

void SetNetAgent(const std::string& agent) {
  std::lock_guard lock(tableMutex);
  netAgent = agent;
}
std::string NetAgent() {
  std::lock_guard lock(tableMutex);
  return netAgent;
}

// The returned pointer keeps the object alive even if StreamFree runs meanwhile, but a freed
// channel has lost its decoder, stretcher and source. Code that takes procLock after this call
// therefore has to check those members for null.
std::shared_ptr<Channel> FindChannel(Handle handle) {
  std::lock_guard lock(tableMutex);
  auto it = channels.find(handle);
  return it == channels.end() ? nullptr : it->second;
}

void FireSyncs(Channel& channel, std::uint32_t type) {
  // The callbacks run on the calling thread with syncMutex held. Another thread's
  // ChannelRemoveSync waits for them, so once it has returned, this loop no longer calls the
  // removed entry.
  std::lock_guard lock(channel.syncMutex);
  if (type == kSyncDownload) channel.downloadDone = true;
  // Remembers a metadata change that had no listener. ChannelSetSync hands it to the next meta
  // sync and clears the flag; without this, a title arriving before the player registers would be
  // missed.
  if (type == kSyncMeta) {
    channel.metaUnheard = std::none_of(channel.syncs.begin(), channel.syncs.end(), [](const SyncEntry& entry) {
      return (entry.type & ~kSyncOneTime) == kSyncMeta;
    });
  }
  for (size_t i = 0; i < channel.syncs.size();) {
    SyncEntry& entry = channel.syncs[i];
    if ((entry.type & ~kSyncOneTime) != type) {
      ++i;
      continue;
    }
    if (entry.proc) entry.proc(entry.handle, channel.handle);
    if (entry.type & kSyncOneTime) {
      // The index stays where it is, because the next entry moves into the freed place.
      channel.syncs.erase(channel.syncs.begin() + std::ptrdiff_t(i));
    } else {
      ++i;
    }
  }
}

void FireSyncs(Handle handle, std::uint32_t type) {
  if (auto channel = FindChannel(handle)) FireSyncs(*channel, type);
}

// ---- creation -----------------------------------------------------------------------------

Handle StreamCreateFile(const std::string& path, std::uint32_t flags) {
  // Audio CD tracks: the drive is read ahead like a file, a sector may take its retries.
  if (IsCdItem(path)) {
    int error = kOk;
    auto track = OpenCdDecoder(path, &error);
    if (!track) return Fail(error, Handle(0));
    // With kStreamOffline the caller pulls straight from the decoder; the read-ahead wrapper is
    // left out here and in the branches below.
    if (flags & kStreamOffline) return RegisterDecoder(std::move(track), flags, path);
    return RegisterDecoder(MakePrefetchDecoder(std::move(track), true), flags, path);
  }
  // Tested before the module and FFmpeg branches, so a MIDI file does not reach them. The 0 passes
  // no particular rate to the MIDI decoder.
  if (IsMidiPath(path)) return MidiStreamCreateFile(path, flags, 0);
  int error = kOk;
  if (IsModulePath(path)) {
    // Tracker modules render through libopenmpt itself; what it cannot read goes to FFmpeg.
    if (auto module = OpenModuleDecoder(path, &error)) {
      if (flags & kStreamOffline) return RegisterDecoder(std::move(module), flags, path);
      return RegisterDecoder(MakePrefetchDecoder(std::move(module), true), flags, path);
    }
    // A file that cannot be opened ends the attempt. Other module errors fall through and give
    // FFmpeg its turn.
    if (error == kErrorFileOpen) return Fail(error, Handle(0));
  }
  auto source = OpenFileSource(path, &error);
  if (!source) return Fail(error, Handle(0));
  // Offline decoding of a plain WAV file needs none of the general decoder's machinery.
  if (flags & kStreamOffline) {
    // A null result is not an error: the source is still held here and goes on to the FFmpeg
    // decoder.
    if (auto wav = OpenWavDecoder(source)) return RegisterDecoder(std::move(wav), flags, path);
  }
  auto decoder = OpenFfmpegDecoder(std::move(source), path, true, &error);
  if (!decoder) return Fail(error, Handle(0));
  if (flags & kStreamOffline) return RegisterDecoder(std::move(decoder), flags, path);
  return RegisterDecoder(MakePrefetchDecoder(std::move(decoder), true), flags, path);
}

Handle MidiStreamCreateFile(const std::string& path, std::uint32_t flags, int freq) {
  std::string fontPath;
  FontHandle font = DefaultMidiFont();
  // Falls back to the system's SoundFont both when no default font is set and when the path of the
  // default font cannot be obtained.
  if (!font || !MidiFontPath(font, &fontPath)) fontPath = SystemSoundFont();
  int error = kOk;
  auto decoder = OpenMidiDecoder(path, freq, (flags & kMidiSincInterp) != 0, MidiVoicesConfig(), fontPath, &error);
  if (!decoder) return Fail(error, Handle(0));
  // Registered without the read-ahead wrapper, whatever the flags say, unlike the other decoders
  // that StreamCreateFile opens.
  return RegisterDecoder(std::move(decoder), flags, path);
}

Handle StreamCreateSource(std::unique_ptr<ByteSource> source, std::uint32_t flags) {
  if (!source) return Fail(kErrorIllegalParam, Handle(0));
  // Ownership moves into OpenFfmpegDecoder below, so raw must not be touched when that call fails.
  ByteSource* raw = source.get();
  // Events may come before the handle exists: they are noted and handed to the channel.
  struct Early {
    std::mutex mutex;
    Handle handle = 0;
    bool download = false;
    bool meta = false;
  };
  // Shared with the event handler, which can outlive this function and so must not refer to its
  // locals.
  auto early = std::make_shared<Early>();
  raw->SetEventHandler([early](SourceEvent event) {
    if (event != SourceEvent::DownloadComplete && event != SourceEvent::MetadataChanged) return;
    Handle handle;
    {
      std::lock_guard lock(early->mutex);
      handle = early->handle;
      if (!handle) {
        (event == SourceEvent::DownloadComplete ? early->download : early->meta) = true;
        return;
      }
    }
    // Runs after early->mutex has been released, so a slow listener cannot hold up the code that
    // publishes the handle. If the channel has been freed by now, the lookup by handle finds
    // nothing and the event is dropped.
    FireSyncs(handle, event == SourceEvent::DownloadComplete ? kSyncDownload : kSyncMeta);
  });
  int error = kOk;
  auto decoder = OpenFfmpegDecoder(std::move(source), "", false, &error);
  if (!decoder) return Fail(error, Handle(0));
  // The download's buffer is sized for the real bitrate once the decoder knows it (a variable
  // bitrate read from the first frames could size it far too small).
  if (decoder->BitrateKbps() > 0 && !decoder->Vbr()) raw->SetBitrate(int(decoder->BitrateKbps() + 0.5f));
  Handle handle = RegisterDecoder(MakePrefetchDecoder(std::move(decoder), false), flags, "");
  bool download, meta;
  {
    // Publishing the handle and reading the flags under one lock leaves no gap: an event is either
    // noted before this point and picked up here, or it sees the handle and fires directly.
    std::lock_guard lock(early->mutex);
    early->handle = handle;
    download = early->download;
    meta = early->meta;
  }
  if (auto channel = FindChannel(handle); channel && (download || meta)) {
    std::lock_guard lock(channel->syncMutex);
    // Merged with ||, not assigned: since the handle was published, the handler may have fired and
    // set these flags itself, and a plain false would wipe that out.
    channel->downloadDone = channel->downloadDone || download;
    channel->metaUnheard = channel->metaUnheard || meta;
  }
  return handle;
}

Handle StreamCreateUrl(const std::string& url, std::uint32_t flags) {
  UrlOptions options;
  options.userAgent = NetAgent();
  if (options.userAgent.empty()) options.userAgent = "Sonavik/1.0";
  // The configured timeout may be 0; it becomes at least 100 ms here.
  options.timeoutMs = std::max(100, GetConfig(Config::NetTimeout));
  static const char* const kCaFile = "/etc/ssl/certs/ca-certificates.crt";
  // The bundle is named only when it can be read; otherwise options.caFile keeps its default.
  if (access(kCaFile, R_OK) == 0) options.caFile = kCaFile;
  int error = kOk;
  auto decoder = OpenFfmpegUrlDecoder(url, options, &error);
  if (!decoder) return Fail(error, Handle(0));
  return RegisterDecoder(MakePrefetchDecoder(std::move(decoder), false), flags, "");
}

Handle StreamCreate(int freq, int chans, std::uint32_t flags, StreamProc proc) {
  // Without a procedure there would be nothing to pull from, so an empty one is refused together
  // with impossible formats.
  if (freq <= 0 || freq > 768000 || chans <= 0 || chans > 64 || !proc) return Fail(kErrorIllegalParam, Handle(0));
  auto channel = std::make_shared<Channel>();
  channel->kind = ChannelKind::User;
  channel->decodeOnly = (flags & kStreamDecode) != 0;
  channel->rate = freq;
  channel->chans = chans;
  channel->proc = std::move(proc);
  channel->procBytes.resize(size_t(kBlockFrames) * size_t(chans) * sizeof(float));
  Handle handle = Register(std::move(channel));
  return Fail(kOk, handle);
}

Handle TempoCreate(Handle sourceHandle, std::uint32_t flags) {
  auto source = Lookup(sourceHandle);
  if (!source) return 0;
  // The stretcher pulls its input through ChannelGetData, so the source has to be a channel that
  // may be read that way. A user stream or another tempo stream qualifies when it was made with
  // kStreamDecode.
  if (source->kind != ChannelKind::Decoder && !source->decodeOnly) return Fail(kErrorDecode, Handle(0));
  TempoStretcherFactory factory;
  {
    // The factory is copied out and called without the lock, because it receives the source's
    // handle and may look it up, which takes tableMutex again.
    std::lock_guard lock(tableMutex);
    factory = tempoFactory;
  }
  std::unique_ptr<TempoStretcher> stretcher;
  if (factory) stretcher = factory(sourceHandle, source->rate, source->chans);
  else stretcher = std::make_unique<PassThroughStretcher>(sourceHandle, source->chans);
  if (!stretcher) return Fail(kErrorCreate, Handle(0));
  auto channel = std::make_shared<Channel>();
  channel->kind = ChannelKind::Tempo;
  channel->decodeOnly = (flags & kStreamDecode) != 0;
  channel->rate = source->rate;
  channel->chans = source->chans;
  channel->filename = source->filename;
  // The shared pointer keeps the source object in existence while the tempo stream uses it. It
  // does not keep its decoder: if the source is freed separately, reads by handle fail and the
  // stretcher runs dry.
  channel->source = source;
  channel->ownsSource = (flags & kTempoFreeSource) != 0;
  channel->stretcher = std::move(stretcher);
  Handle handle = Register(std::move(channel));
  return Fail(kOk, handle);
}

void SetTempoStretcherFactory(TempoStretcherFactory factory) {
  std::lock_guard lock(tableMutex);
  tempoFactory = std::move(factory);
}

// Leaving the table comes first, so of two threads freeing the same handle one does the work and
// the other gets kErrorHandle. Then come the kSyncFree callbacks, the release of the parts, and
// finally an owned source.
bool StreamFree(Handle handle) {
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(tableMutex);
    auto it = channels.find(handle);
    if (it == channels.end()) return Fail(kErrorHandle, false);
    channel = it->second;
    channels.erase(it);
    // Drops the slot handles of this channel too, so later FxSetParameters calls on them fail at
    // the lookup.
    for (auto slot = slotOwners.begin(); slot != slotOwners.end();) {
      slot = slot->second == handle ? slotOwners.erase(slot) : std::next(slot);
    }
  }
  ForgetPlaying(handle);
  // Fired before the parts are released, but the handle has already left the table: calls made
  // with it from a listener fail with kErrorHandle.
  FireSyncs(*channel, kSyncFree);
  std::shared_ptr<Channel> ownedSource;
  {
    // Everything heavy is released here, on the caller's thread, under the processing lock,
    // so the playback thread is out of the channel and never frees it.
    std::lock_guard lock(channel->procLock);
    StopPlayingLocked(*channel);
    channel->sink.reset();
    channel->slots.clear();
    channel->stretcher.reset();
    channel->decoder.reset();
    channel->nextDecoder.reset();
    channel->retiredDecoder.reset();
    channel->filter.reset();
    channel->proc = nullptr;
    // Just noted here; freeing the source inside this block would run its callbacks and release
    // its decoder while this channel's procLock is held.
    if (channel->ownsSource) ownedSource = channel->source;
    channel->source.reset();
  }
  {
    std::lock_guard lock(channel->syncMutex);
    channel->syncs.clear();
  }
  // By now the stretcher is gone, so nothing in this channel reads the source. If the caller had
  // already freed it, the nested call finds no handle and its error is replaced by kOk.
  if (ownedSource) StreamFree(ownedSource->handle);
  return Fail(kOk, true);
}

// ---- processing -------------------------------------------------------------------------------

namespace {

// Reads a decoding channel's source through its filter. When the source ends and another
// is queued, the queued one takes over: the frames of the old source are returned first
// (fewer than asked, neither ended nor stalled) and *joined is set; the old decoder is kept
// to be freed off this thread. *advanced: source frames read, for the position.
int ReadDecoderLocked(Channel& channel, float* out, int frames, bool* ended, std::int64_t* advanced, bool* joined) {
  int got = 0;
  *advanced = 0;
  while (got < frames) {
    float* at = out + size_t(got) * size_t(channel.chans);
    int n = channel.decoder ? channel.decoder->Read(at, frames - got) : -1;
    if (n < 0) n = 0;
    // Measured on what the decoder gave, before the filter shortens it. If 1000 frames are asked
    // for and read but the filter keeps 600, the read was not short, and the loop goes on to fetch
    // 400 more.
    const bool shortRead = n < frames - got;
    if (n > 0) {
      *advanced += n;
      // The filter works in place and may drop frames but not add them; the clamp enforces this.
      // The frames read count towards *advanced in full, so the position stays in source time even
      // when the filter cuts something out.
      got += channel.filter ? std::clamp(channel.filter->Process(at, n, channel.chans), 0, n) : n;
    }
    if (!shortRead) continue;
    // A stall is tested before the end. Otherwise a network source that is merely late would be
    // taken for finished, and the queued source would cut it off.
    if (channel.decoder && channel.decoder->Stalled()) {
      channel.stalled = true;
    } else if (channel.nextDecoder) {
      // The playback thread just moves pointers here. The old decoder waits in retiredDecoder
      // until the next ChannelQueueNext or StreamFree takes it away.
      channel.retiredDecoder = std::move(channel.decoder);
      channel.decoder = std::move(channel.nextDecoder);
      channel.filename.swap(channel.nextFilename);
      if (channel.filter) channel.filter->SourceChanged();
      // The position now refers to the new source, which starts at 0. *advanced is cleared as
      // well, or ProduceFrames would add the old source's last frames to the new position.
      channel.positionFrames = 0;
      *advanced = 0;
      *joined = true;
    } else {
      *ended = true;
    }
    break;
  }
  return got;
}

}  // namespace

// Produces one block: pull by channel kind, then gain, then the DSP and FX slots, then the
// position. The caller holds channel.procLock. Fewer frames than asked can mean the end (*ended),
// missing data (channel.stalled), or neither, as when sources are joined; callers that need a full
// block loop until one of the first two is set.
int ProduceFrames(Channel& channel, float* out, int frames, bool* ended) {
  *ended = false;
  channel.stalled = false;
  int got = 0;
  std::int64_t advanced = -1;  // source frames read, when they differ from the frames produced
  bool joined = false;
  switch (channel.kind) {
    case ChannelKind::Decoder:
      got = ReadDecoderLocked(channel, out, frames, ended, &advanced, &joined);
      break;
    case ChannelKind::User: {
      const std::uint32_t frameBytes = std::uint32_t(channel.chans) * 4u;
      while (got < frames) {
        std::uint32_t want = std::uint32_t(frames - got) * frameBytes;
        std::uint32_t result = channel.proc(channel.handle, out + size_t(got) * size_t(channel.chans), want);
        // The end flag shares the word with the byte count, so it is masked off, and the count is
        // capped at what was asked for. A partial frame is lost in the division: 804 bytes in
        // stereo make 100 frames of 8 bytes.
        std::uint32_t bytes = std::min(result & ~kStreamProcEnd, want);
        got += int(bytes / frameBytes);
        if (result & kStreamProcEnd) {
          *ended = true;
          break;
        }
        if (bytes < want) {
          // Stalled means that nothing came at all. A short block is passed on, and the procedure
          // is asked again on the next call.
          channel.stalled = bytes == 0 && got == 0;
          break;
        }
      }
      break;
    }
    case ChannelKind::Tempo: {
      got = channel.stretcher ? std::clamp(channel.stretcher->Process(out, frames), 0, frames) : 0;
      if (got < frames) {
        // The stretcher returns just a frame count, so the reason for a short block is read from
        // the source: a stall there is a stall here, and anything else, including a source that is
        // gone, ends the stream.
        bool sourceStalled = false;
        if (channel.source) {
          std::lock_guard lock(channel.source->procLock);
          sourceStalled = !channel.source->sourceEnded && channel.source->stalled;
        }
        if (sourceStalled) channel.stalled = true;
        else *ended = true;
      }
      break;
    }
  }
  if (got > 0) {
    ApplyGain(channel, out, got);
    // The slots run in list order, highest priority first, and after the gain, so they see samples
    // already scaled by the volume. They are skipped when no frames were produced.
    for (Slot& slot : channel.slots) {
      if (slot.fx) slot.fx->Process(out, got, channel.chans);
      else if (slot.proc) slot.proc(slot.handle, channel.handle, out, got, channel.chans);
    }
  }
  // Decoder channels move by source frames read, the other kinds by frames produced. For a tempo
  // channel this is therefore output time, which is why SourcePositionLocked asks the source
  // instead.
  channel.positionFrames += advanced >= 0 ? advanced : got;
  // After the old source's last block went through the DSP: stages that follow the source
  // switch over from the next block on.
  if (joined) FireSyncs(channel, kSyncJoin);
  return got;
}

// Needs channel.procLock. A tempo stream passes the seek on to its source under the source's own
// lock, and clears the stretcher only after that has worked, so a failed seek leaves the buffered
// audio intact. User streams cannot seek and give false.
bool SeekChannelLocked(Channel& channel, std::int64_t frame) {
  bool ok = false;
  if (channel.kind == ChannelKind::Decoder) {
    ok = channel.decoder && channel.decoder->Seek(frame);
    if (ok) channel.positionFrames = frame;
    if (ok && channel.filter) channel.filter->Reset();
  } else if (channel.kind == ChannelKind::Tempo && channel.source) {
    {
      std::lock_guard lock(channel.source->procLock);
      ok = SeekChannelLocked(*channel.source, frame);
    }
    if (ok && channel.stretcher) channel.stretcher->Clear();
  }
  if (ok) {
    // Clearing both flags lets a stream that had finished produce again and fire kSyncEnd a second
    // time.
    channel.sourceEnded = false;
    channel.endFired = false;
    // FX such as echoes would otherwise carry sound from the old position into the new one. DSP
    // callbacks have no reset and are left as they are.
    for (Slot& slot : channel.slots) {
      if (slot.fx) slot.fx->Reset();
    }
  }
  return ok;
}

// Estimates the source frame being heard: the source's read position less what the stretcher holds
// and what waits in the sink. With the source at 100000, 4000 frames buffered and 2000 output
// frames queued at a ratio of 1.5, the result is 100000 - (4000 + 3000) = 93000. Other kinds get
// their raw counter, with no allowance for the queue.
std::int64_t SourcePositionLocked(Channel& channel) {
  if (channel.kind != ChannelKind::Tempo || !channel.source) return channel.positionFrames;
  std::int64_t sourcePosition;
  {
    std::lock_guard lock(channel.source->procLock);
    sourcePosition = channel.source->positionFrames;
  }
  double buffered = channel.stretcher ? channel.stretcher->BufferedSourceFrames() : 0.0;
  double ratio = channel.stretcher ? channel.stretcher->SourceFramesPerOutputFrame() : 1.0;
  double queued = channel.sink ? double(QueuedFramesLocked(channel)) * ratio : 0.0;
  return std::max<std::int64_t>(0, sourcePosition - std::int64_t(buffered + queued));
}

std::int64_t ChannelGetData(Handle handle, void* buffer, std::uint32_t length) {
  auto channel = Lookup(handle);
  if (!channel) return -1;
  if (!channel->decodeOnly && channel->kind != ChannelKind::Decoder) return Fail(kErrorDecode, std::int64_t(-1));
  // Callers may mark the length with the float flag; it has to go before the number is used as a
  // size. Samples are float with or without it.
  length &= ~kDataFloat;
  const int frameBytes = channel->chans * 4;
  // Rounded down to whole frames: 1004 bytes in stereo give 125 frames, so 1000 bytes are written.
  int frames = int(length / std::uint32_t(frameBytes));
  if (frames <= 0 || !buffer) return Fail(kOk, std::int64_t(0));
  bool fireEnd = false;
  int got = 0;
  {
    std::lock_guard lock(channel->procLock);
    // While the channel plays, the playback thread pulls from it; a second reader would take
    // blocks away from it, so the call is refused.
    if (channel->state.load() != int(ActiveState::Stopped) && channel->sink) {
      return Fail(kErrorDecode, std::int64_t(-1));
    }
    auto* out = static_cast<float*>(buffer);
    // Loops because a join returns a short block without ending the stream; the rest of the buffer
    // is then filled from the new source.
    while (got < frames) {
      bool ended = false;
      int n = ProduceFrames(*channel, out + size_t(got) * size_t(channel->chans), frames - got, &ended);
      got += n;
      if (ended) {
        channel->sourceEnded = true;
        if (!channel->endFired) {
          channel->endFired = true;
          fireEnd = true;
        }
        break;
      }
      // A stall returns what has been read so far. With no frames that is 0 bytes and no error,
      // meaning later, whereas the end gives -1 with kErrorEnded.
      if (channel->stalled) break;
    }
    if (fireEnd) FireSyncs(*channel, kSyncEnd);
    if (got == 0 && channel->sourceEnded) return Fail(kErrorEnded, std::int64_t(-1));
  }
  return Fail(kOk, std::int64_t(got) * frameBytes);
}

// Unlike ChannelGetData this accepts streams made for playback, as long as they are not playing.
// It counts in frames and returns 0 at the end instead of an error. Testing sourceEnded in the
// loop keeps a finished stream from being pulled again until a seek clears the flag.
std::int64_t RenderStream(Handle handle, float* buffer, int frames) {
  auto channel = Lookup(handle);
  if (!channel) return -1;
  if (frames <= 0 || !buffer) return Fail(kErrorIllegalParam, std::int64_t(-1));
  std::lock_guard lock(channel->procLock);
  if (channel->sink && channel->state.load() != int(ActiveState::Stopped)) {
    return Fail(kErrorAlready, std::int64_t(-1));
  }
  int got = 0;
  while (got < frames && !channel->sourceEnded) {
    bool ended = false;
    got += ProduceFrames(*channel, buffer + size_t(got) * size_t(channel->chans), frames - got, &ended);
    if (ended) {
      channel->sourceEnded = true;
      if (!channel->endFired) {
        channel->endFired = true;
        FireSyncs(*channel, kSyncEnd);
      }
    }
    if (channel->stalled) break;
  }
  return Fail(kOk, std::int64_t(got));
}

// ---- position and length -----------------------------------------------------------------------

std::int64_t ChannelGetLength(Handle handle) {
  auto channel = Lookup(handle);
  if (!channel) return -1;
  std::int64_t frames = -1;
  {
    std::lock_guard lock(channel->procLock);
    // A tempo stream reports the length of its source, so the figure is in source time and does
    // not change with the tempo. Sources without a decoder, such as user streams, have no length
    // and end in kErrorNotAvailable.
    Channel* sourceChannel = channel->kind == ChannelKind::Tempo ? channel->source.get() : channel.get();
    if (sourceChannel && sourceChannel != channel.get()) {
      std::lock_guard sourceLock(sourceChannel->procLock);
      if (sourceChannel->decoder) frames = sourceChannel->decoder->LengthFrames();
    } else if (sourceChannel && sourceChannel->decoder) {
      frames = sourceChannel->decoder->LengthFrames();
    }
  }
  if (frames < 0) return Fail(kErrorNotAvailable, std::int64_t(-1));
  return Fail(kOk, frames * channel->chans * 4);
}

std::int64_t ChannelGetPosition(Handle handle) {
  auto channel = Lookup(handle);
  if (!channel) return -1;
  std::lock_guard lock(channel->procLock);
  std::int64_t frames;
  if (channel->kind == ChannelKind::Tempo) {
    frames = SourcePositionLocked(*channel);
  } else {
    frames = channel->positionFrames;
    // Frames still queued have been produced but not heard. The limit at 0 matters after a join:
    // with the counter restarted and 500 frames produced while 2000 are queued, the difference
    // would be -1500.
    if (channel->sink) frames = std::max<std::int64_t>(0, frames - QueuedFramesLocked(*channel));
  }
  return Fail(kOk, frames * channel->chans * 4);
}

bool ChannelSetPosition(Handle handle, std::int64_t position, std::uint32_t mode) {
  auto channel = Lookup(handle);
  if (!channel) return false;
  if (position < 0) return Fail(kErrorPosition, false);
  (void)mode;  // a seek always empties the playback buffer
  std::lock_guard lock(channel->procLock);
  if (channel->kind == ChannelKind::User) return Fail(kErrorNotAvailable, false);
  std::int64_t frame = position / (std::int64_t(channel->chans) * 4);
  // The seek comes before the flush, so when it fails, the audio already queued plays on
  // undisturbed. After a success the queue holds sound from the old position and is emptied, and
  // the playback thread is woken to fill it again.
  if (!SeekChannelLocked(*channel, frame)) return Fail(kErrorPosition, false);
  FlushSinkLocked(*channel);
  WakePlayback();
  return Fail(kOk, true);
}

double ChannelBytes2Seconds(Handle handle, std::int64_t bytes) {
  auto channel = Lookup(handle);
  if (!channel) return -1.0;
  if (bytes < 0) return Fail(kErrorIllegalParam, -1.0);
  // Uses the channel's own rate, not the frequency attribute, so the result is media time: 352800
  // bytes of 44100 Hz stereo are 1 second.
  return Fail(kOk, double(bytes) / (double(channel->chans) * 4.0 * double(channel->rate)));
}

std::int64_t ChannelSeconds2Bytes(Handle handle, double seconds) {
  auto channel = Lookup(handle);
  if (!channel) return -1;
  // Written as a negation so that NaN is refused along with negative values.
  if (!(seconds >= 0.0)) return Fail(kErrorIllegalParam, std::int64_t(-1));
  // Cut to a whole frame before the conversion to bytes, so the result lies on a frame boundary.
  auto frames = static_cast<std::int64_t>(seconds * channel->rate);
  return Fail(kOk, frames * channel->chans * 4);
}

bool ChannelGetInfo(Handle handle, ChannelInfo* info) {
  auto channel = Lookup(handle);
  if (!channel || !info) return false;
  std::lock_guard lock(channel->procLock);
  info->freq = channel->rate;
  info->chans = channel->chans;
  info->flags = kSampleFloat | (channel->decodeOnly ? kStreamDecode : 0);
  info->filename = channel->filename;
  info->origres = 0;
  switch (channel->kind) {
    case ChannelKind::Decoder:
      info->codec = channel->decoder ? channel->decoder->CodecName() : "";
      info->origres = channel->decoder ? channel->decoder->OriginalBits() : 0;
      break;
    case ChannelKind::User: info->codec = "user"; break;
    case ChannelKind::Tempo: info->codec = "tempo"; break;
  }
  return Fail(kOk, true);
}

// ---- attributes ----------------------------------------------------------------------------------

bool ChannelSetAttribute(Handle handle, std::uint32_t attrib, float value) {
  auto channel = Lookup(handle);
  if (!channel) return false;
  // NaN passes through std::clamp unchanged, so it has to be stopped here, before it reaches the
  // gain or the output rate.
  if (std::isnan(value)) return Fail(kErrorIllegalParam, false);
  switch (attrib) {
    case kAttribVol:
      // The logarithmic curve ends at 1; the linear one allows up to 16 times amplification. No
      // lock is needed: the next block loads the value and ramps to it.
      channel->volume = std::clamp(value, 0.0f, CurveLogConfig() ? 1.0f : 16.0f);
      return Fail(kOk, true);
    case kAttribFreq: {
      std::lock_guard lock(channel->procLock);
      // 0 or less is stored as 0, which stands for the channel's own rate; ChannelGetAttribute
      // translates it back. Positive values are limited, so 50 becomes 100.
      channel->freq = value <= 0.0f ? 0.0f : std::clamp(value, 100.0f, 768000.0f);
      ApplyFreqLocked(*channel);
      return Fail(kOk, true);
    }
    case kAttribBuffer:
      channel->bufferSeconds = std::clamp(value, 0.0f, 5.0f);
      return Fail(kOk, true);
    case kAttribBitrate:
    // Bitrate and VBR come from the decoder and can be read but not set.
    case kAttribVbr:
      return Fail(kErrorIllegalType, false);
    default:
      break;
  }
  // What is not handled above belongs to the stretcher. The processing lock makes the change fall
  // between two blocks.
  std::lock_guard lock(channel->procLock);
  if (channel->kind == ChannelKind::Tempo && channel->stretcher && channel->stretcher->SetAttribute(attrib, value)) {
    return Fail(kOk, true);
  }
  return Fail(kErrorIllegalType, false);
}

bool ChannelGetAttribute(Handle handle, std::uint32_t attrib, float* value) {
  auto channel = Lookup(handle);
  if (!channel || !value) return false;
  switch (attrib) {
    case kAttribVol: *value = channel->volume; return Fail(kOk, true);
    case kAttribFreq: {
      float freq = channel->freq;
      *value = freq > 0.0f ? freq : float(channel->rate);
      return Fail(kOk, true);
    }
    case kAttribBuffer: {
      // 0 means that no buffer was set for this channel; the global value is reported then, turned
      // from milliseconds into seconds (500 gives 0.5).
      float seconds = channel->bufferSeconds;
      *value = seconds > 0.0f ? seconds : float(BufferMsConfig()) / 1000.0f;
      return Fail(kOk, true);
    }
    case kAttribBitrate:
    case kAttribVbr: {
      std::lock_guard lock(channel->procLock);
      // A tempo stream has no decoder of its own, so its source answers. Without a decoder the
      // value is 0 and the call still succeeds.
      Channel* owner = channel->kind == ChannelKind::Tempo ? channel->source.get() : channel.get();
      Decoder* decoder = owner ? owner->decoder.get() : nullptr;
      *value = 0.0f;
      if (decoder) *value = attrib == kAttribBitrate ? decoder->BitrateKbps() : (decoder->Vbr() ? 1.0f : 0.0f);
      return Fail(kOk, true);
    }
    default:
      break;
  }
  std::lock_guard lock(channel->procLock);
  if (channel->kind == ChannelKind::Tempo && channel->stretcher && channel->stretcher->GetAttribute(attrib, value)) {
    return Fail(kOk, true);
  }
  return Fail(kErrorIllegalType, false);
}

// ---- tags -------------------------------------------------------------------------------------------

int ChannelSourceError(Handle handle) {
  auto channel = Lookup(handle);
  if (!channel) return 0;
  if (channel->kind == ChannelKind::Tempo) {
    std::shared_ptr<Channel> source;
    {
      std::lock_guard lock(channel->procLock);
      // Just the pointer is copied under the lock; the recursive call then takes the source's
      // procLock with this one already released.
      source = channel->source;
    }
    return source ? ChannelSourceError(source->handle) : 0;
  }
  std::lock_guard lock(channel->procLock);
  ByteSource* source = channel->decoder ? channel->decoder->Source() : nullptr;
  // 0 also stands for a channel that has no byte source.
  return source ? source->ErrorCode() : 0;
}

std::string ChannelGetTags(Handle handle, TagType type) {
  auto channel = Lookup(handle);
  if (!channel) return {};
  if (channel->kind == ChannelKind::Tempo) {
    std::shared_ptr<Channel> source;
    {
      std::lock_guard lock(channel->procLock);
      source = channel->source;
    }
    if (!source) return Fail(kErrorNotAvailable, std::string());
    return ChannelGetTags(source->handle, type);
  }
  std::string block;
  {
    std::lock_guard lock(channel->procLock);
    Decoder* decoder = channel->decoder.get();
    if (decoder) {
      ByteSource* source = decoder->Source();
      if (type == TagType::Http || type == TagType::Icy) {
        if (source) {
          std::vector<std::string> headers = source->Headers();
          bool icy = std::any_of(headers.begin(), headers.end(), [](const std::string& line) {
            return line.size() >= 4 && strncasecmp(line.c_str(), "icy-", 4) == 0;
          });
          // Both types read the same header list. One line starting with "icy-" makes the whole
          // list an ICY one, so a request for the other type gets nothing.
          if ((type == TagType::Icy) == icy) block = HeaderList(headers);
        }
      } else if (type == TagType::Meta) {
        if (source) block = source->MetaText();
      } else {
        block = decoder->Tags(type);
      }
    }
  }
  if (block.empty()) return Fail(kErrorNotAvailable, std::string());
  return Fail(kOk, block);
}

// ---- source filters and joined sources ------------------------------------------------------------

bool ChannelSetSourceFilter(Handle handle, std::shared_ptr<SourceFilter> filter) {
  auto channel = Lookup(handle);
  if (!channel) return false;
  if (channel->kind != ChannelKind::Decoder) return Fail(kErrorIllegalType, false);
  // Declared outside the locked block, so a filter whose last reference this is gets destroyed
  // after playback can go on.
  std::shared_ptr<SourceFilter> old;
  {
    std::lock_guard lock(channel->procLock);
    old = std::exchange(channel->filter, std::move(filter));
  }
  return Fail(kOk, true);
}

// Takes over the handle next whether or not it succeeds: its decoder is moved out and the rest of
// that channel freed. With next equal to 0 it cancels a source that is still waiting.
bool ChannelQueueNext(Handle handle, Handle next) {
  auto channel = Lookup(handle);
  if (!channel) {
    if (next) StreamFree(next);
    return false;
  }
  std::unique_ptr<Decoder> decoder;
  std::string filename;
  if (next) {
    auto source = FindChannel(next);
    // The join does no conversion, so both channels must be decoders with the same rate and
    // channel count: a 48000 Hz file cannot follow one at 44100 Hz.
    bool usable = source && source != channel && source->kind == ChannelKind::Decoder &&
                  channel->kind == ChannelKind::Decoder && source->rate == channel->rate &&
                  source->chans == channel->chans;
    if (usable) {
      std::lock_guard lock(source->procLock);
      // The channel must be untouched: once it has played or been read, its decoder no longer
      // stands at the start, while the join sets the position to 0.
      usable = source->decoder && !source->sink && source->positionFrames == 0;
      if (usable) {
        decoder = std::move(source->decoder);
        filename = source->filename;
      }
    }
    StreamFree(next);
    // kErrorHandle means that next did not exist; kErrorFormat covers a different format as well
    // as a channel already in use.
    if (!decoder) return Fail(source ? kErrorFormat : kErrorHandle, false);
  }
  // Whatever the channel gives up is freed here, on the caller's thread.
  std::unique_ptr<Decoder> dropped;
  std::unique_ptr<Decoder> retired;
  {
    std::lock_guard lock(channel->procLock);
    // A source queued earlier that has not started is replaced. The decoder left over from the
    // last join is collected here as well.
    dropped = std::exchange(channel->nextDecoder, std::move(decoder));
    retired = std::move(channel->retiredDecoder);
    channel->nextFilename = std::move(filename);
  }
  return Fail(kOk, true);
}

// ---- syncs ------------------------------------------------------------------------------------------

SyncHandle ChannelSetSync(Handle handle, std::uint32_t type, SyncProc proc) {
  auto channel = Lookup(handle);
  if (!channel) return 0;
  std::uint32_t base = type & ~kSyncOneTime;
  if (base != kSyncEnd && base != kSyncMeta && base != kSyncFree && base != kSyncDownload && base != kSyncJoin) {
    return Fail(kErrorIllegalType, SyncHandle(0));
  }
  // These events arise at the source, so the sync is registered there. Its callback is
  // consequently given the source's handle, not that of the tempo stream.
  if ((base == kSyncMeta || base == kSyncDownload) && channel->kind == ChannelKind::Tempo) {
    std::shared_ptr<Channel> source;
    {
      std::lock_guard lock(channel->procLock);
      source = channel->source;
    }
    if (!source) return Fail(kErrorNotAvailable, SyncHandle(0));
    return ChannelSetSync(source->handle, type, std::move(proc));
  }
  SyncHandle sync = NewHandle();
  bool fireNow = false;
  {
    std::lock_guard lock(channel->syncMutex);
    // The download may have finished before anyone asked; the sync is then served at once instead
    // of waiting for an event that has passed.
    if (base == kSyncDownload && channel->downloadDone) {
      fireNow = true;
    }
    if (base == kSyncMeta && channel->metaUnheard) {
      channel->metaUnheard = false;
      fireNow = true;
    }
    // A one-time sync that is about to be served is not stored, or a later event would call it
    // again.
    if (!(fireNow && (type & kSyncOneTime))) channel->syncs.push_back(SyncEntry{sync, type, proc});
  }
  if (base == kSyncDownload && !fireNow) {
    // A local file or a finished download: every byte is already there.
    std::lock_guard lock(channel->procLock);
    ByteSource* source = channel->decoder ? channel->decoder->Source() : nullptr;
    // An unknown size is negative and does not count as complete, so an endless stream does not
    // report a finished download.
    if (source && source->Size() >= 0 && source->DownloadedBytes() >= source->Size()) fireNow = true;
    if (fireNow && (type & kSyncOneTime)) {
      // The sync was stored above, before this check, and is taken out again. Taking syncMutex
      // inside procLock matches the order used when processing fires syncs.
      std::lock_guard syncLock(channel->syncMutex);
      std::erase_if(channel->syncs, [sync](const SyncEntry& entry) { return entry.handle == sync; });
    }
  }
  // Called on the caller's thread with no lock held, and before the caller has received the sync
  // handle from this function.
  if (fireNow && proc) proc(sync, handle);
  return Fail(kOk, sync);
}

bool ChannelRemoveSync(Handle handle, SyncHandle sync) {
  auto channel = Lookup(handle);
  if (!channel) return false;
  auto remove = [sync](Channel& owner) {
    std::lock_guard lock(owner.syncMutex);
    return std::erase_if(owner.syncs, [sync](const SyncEntry& entry) { return entry.handle == sync; }) > 0;
  };
  if (remove(*channel)) return Fail(kOk, true);
  std::shared_ptr<Channel> source;
  {
    std::lock_guard lock(channel->procLock);
    source = channel->source;
  }
  // Meta and download syncs set through a tempo stream were stored at its source, so the search
  // goes on there.
  if (source && remove(*source)) return Fail(kOk, true);
  return Fail(kErrorHandle, false);
}

// ---- DSP and FX ------------------------------------------------------------------------------------

namespace {

DspHandle InsertSlot(Handle handle, Slot slot) {
  auto channel = Lookup(handle);
  if (!channel) return 0;
  slot.handle = NewHandle();
  slot.order = nextOrder.fetch_add(1);
  DspHandle dsp = slot.handle;
  {
    std::lock_guard lock(channel->procLock);
    auto& slots = channel->slots;
    // Finds the first slot of lower priority, so higher ones come first and equal ones keep the
    // order in which they were added. Into 5, 3, 3 a new 4 goes after the 5, a new 3 to the end.
    auto at = std::find_if(slots.begin(), slots.end(), [&](const Slot& other) {
      return other.priority < slot.priority;
    });
    slots.insert(at, std::move(slot));
  }
  std::lock_guard lock(tableMutex);
  slotOwners[dsp] = handle;
  return Fail(kOk, dsp);
}

bool RemoveSlot(Handle handle, DspHandle dsp) {
  auto channel = Lookup(handle);
  if (!channel) return false;
  // The slot's contents are moved out and destroyed after procLock is released, so a costly
  // destructor does not hold up playback. Having held that lock also means that no block is still
  // inside the slot when the function returns.
  std::unique_ptr<FxProcessor> retired;
  DspProc retiredProc;
  {
    std::lock_guard lock(channel->procLock);
    auto& slots = channel->slots;
    auto it = std::find_if(slots.begin(), slots.end(), [dsp](const Slot& slot) { return slot.handle == dsp; });
    if (it == slots.end()) return Fail(kErrorHandle, false);
    retired = std::move(it->fx);
    retiredProc = std::move(it->proc);
    slots.erase(it);
  }
  std::lock_guard lock(tableMutex);
  slotOwners.erase(dsp);
  return Fail(kOk, true);
}

template <typename Action>
bool WithFx(DspHandle fx, Action action) {
  Handle owner = 0;
  {
    std::lock_guard lock(tableMutex);
    auto it = slotOwners.find(fx);
    if (it != slotOwners.end()) owner = it->second;
  }
  auto channel = owner ? FindChannel(owner) : nullptr;
  if (!channel) return Fail(kErrorHandle, false);
  std::lock_guard lock(channel->procLock);
  for (Slot& slot : channel->slots) {
    // Looked up again under procLock, since the slot may have been removed after the owner was
    // found. The test of slot.fx refuses DSP callbacks, whose handles come from the same table.
    if (slot.handle == fx && slot.fx) {
      bool ok = action(*slot.fx);
      return Fail(ok ? kOk : kErrorIllegalParam, ok);
    }
  }
  return Fail(kErrorHandle, false);
}

}  // namespace

DspHandle ChannelSetDsp(Handle handle, DspProc proc, int priority) {
  if (!proc) return Fail(kErrorIllegalParam, DspHandle(0));
  Slot slot;
  slot.priority = priority;
  slot.proc = std::move(proc);
  return InsertSlot(handle, std::move(slot));
}

bool ChannelRemoveDsp(Handle handle, DspHandle dsp) { return RemoveSlot(handle, dsp); }

void RegisterFxType(int type, FxFactory factory) {
  std::lock_guard lock(tableMutex);
  // Registering a type again replaces the factory for later calls; processors already made are not
  // affected.
  fxFactories[type] = std::move(factory);
}

DspHandle ChannelSetFx(Handle handle, int type, int priority) {
  auto channel = Lookup(handle);
  if (!channel) return 0;
  FxFactory factory;
  {
    std::lock_guard lock(tableMutex);
    auto it = fxFactories.find(type);
    if (it != fxFactories.end()) factory = it->second;
  }
  if (!factory) return Fail(kErrorIllegalType, DspHandle(0));
  Slot slot;
  slot.priority = priority;
  // Built before InsertSlot takes procLock, so playback does not wait for the construction.
  slot.fx = factory(channel->rate, channel->chans);
  if (!slot.fx) return Fail(kErrorCreate, DspHandle(0));
  return InsertSlot(handle, std::move(slot));
}

bool ChannelRemoveFx(Handle handle, DspHandle fx) { return RemoveSlot(handle, fx); }

bool FxSetParameters(DspHandle fx, const void* params) {
  if (!params) return Fail(kErrorIllegalParam, false);
  return WithFx(fx, [params](FxProcessor& processor) { return processor.SetParameters(params); });
}

bool FxGetParameters(DspHandle fx, void* params) {
  if (!params) return Fail(kErrorIllegalParam, false);
  return WithFx(fx, [params](FxProcessor& processor) { return processor.GetParameters(params); });
}

std::vector<DecoderModule> DecoderModules() {
  // The libraries are opened on first use; asking for the report opens any not yet used, so
  // it tells what this machine has.
  return {{"FFmpeg", LoadFfmpeg() != nullptr},
          {"FluidSynth", LoadFluidSynth() != nullptr},
          {"libopenmpt", LoadOpenmpt() != nullptr}};
}

std::string DecoderModuleReport() {
  std::string loaded;
  std::string failed;
  for (const DecoderModule& module : DecoderModules()) {
    std::string& list = module.loaded ? loaded : failed;
    if (!list.empty()) list += ", ";
    list += module.name;
  }
  return "Loaded: " + (loaded.empty() ? std::string("(none)") : loaded) + "\nFailed: " +
         (failed.empty() ? std::string("(none)") : failed);
}

// Used by Free: every channel goes.
void FreeAllChannels() {
  std::vector<Handle> handles;
  {
    std::lock_guard lock(tableMutex);
    // Handles are collected first because StreamFree takes tableMutex itself and erases from the
    // table, which would break this loop.
    for (auto& [handle, channel] : channels) handles.push_back(handle);
  }
  // Tempo streams first, so that owned sources go with them.
  std::sort(handles.begin(), handles.end(), std::greater<>());
  // A tempo stream is created after its source and so has the higher handle; descending order
  // reaches it first. An owned source freed along with it is simply not found when its turn comes.
  for (Handle handle : handles) StreamFree(handle);
}

}  // namespace sonavik::audio
