#pragma once
// The audio engine: output devices, decoding channels (files, MIDI, byte sources), playable
// streams (user streams and tempo streams), attributes, syncs, DSP and FX slots, tags and an
// offline render path. Every operation is a free function over one process-wide engine.
//
// Handles. Channels, syncs, DSP/FX slots and MIDI fonts are 32-bit handles; 0 means failure
// (or "none"). A handle is never reused while the process runs.
//
// Errors. Every call sets the error code of the calling thread: 0 on success, otherwise one
// of AudioError below. LastError() reads it. The numbers are fixed: callers map them to
// messages (1, 2, 6, 41, 44 for files; 2, 10, 32, 40, 41 for URLs; 5 for a stale handle).
//
// Units. Lengths and positions are in bytes of the channel's own sample format, which is
// always 32-bit float, interleaved: bytes = frames x channels x 4. Use ChannelBytes2Seconds
// and ChannelSeconds2Bytes to convert. Sample rates are in Hz, times in seconds.
//
// Threads. Every function may be called from any thread; the engine serialises what needs
// it. The device, the channel table and the MIDI fonts are process-wide.
//  - Stream procedures (StreamCreate), DSP procedures, FX processors and tempo stretchers run
//    on the engine's playback thread, or on the thread that calls RenderStream. They must not
//    block, allocate in steady state or do I/O. While one of them runs, the engine holds that
//    channel's processing lock: attribute changes, DSP/FX insertion and removal, seeks and
//    frees of that channel wait for the block to finish (well under a millisecond), and once
//    ChannelRemoveDsp/ChannelRemoveFx/StreamFree returns the procedure is never called again.
//  - Decoding channels of files and byte sources decode ahead on a thread of their own (about
//    two seconds), so the playback thread never reads a file or the network. MIDI renders
//    on the thread that pulls it.
//  - Sync procedures run on the playback thread, on the thread that read the last data of a
//    decoding channel, or on a byte source's own thread. They must only post (PostGuiMessage)
//    or set flags; they must not call back into the engine for the same channel.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ByteSource.h"

namespace sonavik::audio {

using Handle = std::uint32_t;      // a channel (decoding channel or playable stream)
using SyncHandle = std::uint32_t;
using DspHandle = std::uint32_t;   // DSP procedures and FX share one numbering
using FontHandle = std::uint32_t;  // a loaded SoundFont

// ---- error codes --------------------------------------------------------------------------
enum AudioError : int {
  kOk = 0,
  kErrorMemory = 1,        // out of memory
  kErrorFileOpen = 2,      // the file or URL could not be opened / connected
  kErrorDriver = 3,        // the output device failed (server gone)
  kErrorHandle = 5,        // invalid handle
  kErrorFormat = 6,        // unsupported sample format
  kErrorPosition = 7,      // position out of range, or the channel cannot seek
  kErrorInit = 8,          // Init has not been called successfully
  kErrorStart = 9,         // the device could not start playing
  kErrorSsl = 10,          // TLS/HTTPS failure
  kErrorAlready = 14,      // already initialised / already in that state
  kErrorIllegalType = 19,  // unknown attribute, sync, tag or FX type
  kErrorIllegalParam = 20, // an argument is out of range
  kErrorNo3D = 21,         // 3D sound is not available
  kErrorDevice = 23,       // no such device
  kErrorNotPlayable = 24,  // the channel is a decoding channel and cannot be played
  kErrorNoInternet = 32,   // host name not resolved
  kErrorCreate = 33,       // the stream could not be created
  kErrorNotAvailable = 37, // the requested data (tag, length) is not available
  kErrorDecode = 38,       // the channel is not a decoding channel (GetData on a playing stream)
  kErrorTimeout = 40,      // connection timed out
  kErrorFileFormat = 41,   // unsupported file format
  kErrorCodec = 44,        // the codec of the format is not available
  kErrorEnded = 45,        // the channel has ended
  kErrorBusy = 46,         // the device is busy
  kErrorUnknown = -1,
};

// The error code of the last engine call made by this thread.
int LastError();

// ---- flags ---------------------------------------------------------------------------------
constexpr std::uint32_t kSampleFloat = 0x100;         // float samples (always the case)
constexpr std::uint32_t kStreamDecode = 0x200000;     // decoding channel: read with GetData
constexpr std::uint32_t kStreamBlock = 0x100000;      // byte sources: read in blocks (accepted)
constexpr std::uint32_t kStreamStatus = 0x800000;     // byte sources: status callbacks (accepted)
constexpr std::uint32_t kMidiSincInterp = 0x800000;   // MIDI streams: highest interpolation
constexpr std::uint32_t kUnicode = 0x80000000;        // accepted; paths are always UTF-8
constexpr std::uint32_t kTempoFreeSource = 0x10000;   // the tempo stream frees its source
// Files: decoded on the reading thread alone, with no decode-ahead thread (an offline render
// that reads as fast as it can gains nothing from one and pays for the hand-overs).
constexpr std::uint32_t kStreamOffline = 0x400000;

// ChannelSetPosition modes.
constexpr std::uint32_t kPosByte = 0;
constexpr std::uint32_t kPosFlush = 0x1000000;        // also empty the playback buffer

// ChannelGetData: the length argument may carry this flag; data is float in any case.
constexpr std::uint32_t kDataFloat = 0x40000000;

// Stream procedures add this to their return value when the stream has ended.
constexpr std::uint32_t kStreamProcEnd = 0x80000000;

// ---- sync types ------------------------------------------------------------------------------
constexpr std::uint32_t kSyncEnd = 2;          // the stream reached its end (playable: when the
                                               // last sample has been played; decoding: when
                                               // GetData reaches the end). Once per end.
constexpr std::uint32_t kSyncMeta = 4;         // a byte source sent new metadata (MetaText)
constexpr std::uint32_t kSyncFree = 8;         // the channel is being freed
constexpr std::uint32_t kSyncDownload = 0x10000;  // a byte source has every byte of its file
constexpr std::uint32_t kSyncJoin = 0x20000;   // a decoding channel went on into the source
                                               // queued with ChannelQueueNext; fires on the
                                               // reading thread after the last block of the
                                               // old source went through the channel's DSP
constexpr std::uint32_t kSyncOneTime = 0x80000000;  // flag: remove the sync after it fired

// ---- attributes ------------------------------------------------------------------------------
constexpr std::uint32_t kAttribFreq = 1;       // playback rate in Hz (resampling; 0 = original)
constexpr std::uint32_t kAttribVol = 2;        // volume 0..1 (curve per kConfigCurveVol)
constexpr std::uint32_t kAttribBitrate = 12;   // read only: average bitrate in kbps
constexpr std::uint32_t kAttribBuffer = 13;    // playback buffer length in seconds (0 = default)
constexpr std::uint32_t kAttribVbr = 14;       // read only: 1 when the bitrate is variable
// Tempo streams (handed to the tempo stretcher).
constexpr std::uint32_t kAttribTempo = 0x10000;          // percent, 0 = normal
constexpr std::uint32_t kAttribTempoPitch = 0x10001;     // semitones
constexpr std::uint32_t kAttribTempoFreq = 0x10002;      // Hz, resampling inside the stretcher
constexpr std::uint32_t kAttribTempoUseAaFilter = 0x10010;
constexpr std::uint32_t kAttribTempoAaFilterLength = 0x10011;
constexpr std::uint32_t kAttribTempoUseQuickAlgo = 0x10012;
constexpr std::uint32_t kAttribTempoSequenceMs = 0x10013;
constexpr std::uint32_t kAttribTempoSeekWindowMs = 0x10014;
constexpr std::uint32_t kAttribTempoOverlapMs = 0x10015;
constexpr std::uint32_t kAttribTempoPreventClick = 0x10016;

// ---- FX types (implemented by the effects module through RegisterFxType) -------------------
constexpr int kFxI3dl2Reverb = 6;
constexpr int kFxDx8Reverb = 8;
constexpr int kFxVolume = 0x10003;
constexpr int kFxPeakEq = 0x10004;
constexpr int kFxCompressor2 = 0x10011;
constexpr int kFxEcho = 0x10014;
constexpr int kFxFreeverb = 0x10016;

// ---- tags ------------------------------------------------------------------------------------
// Raw tag blocks, as ChannelGetTags returns them:
//  Id3      the 128-byte ID3v1 block of a local file ("TAG" ...)
//  Id3v2    the whole ID3v2 tag from its "ID3" header on (header, frames, footer)
//  Ogg, Ape, Mp4, Wma, RiffInfo, MediaFoundation
//           key=value strings, each ended by a zero byte, the list ended by an empty string.
//           Ogg (Vorbis comments of Ogg, FLAC and Opus files) includes CHAPTERnnn and
//           CHAPTERnnnNAME entries for the file's chapters. MediaFoundation holds the tags
//           of the other containers (AIFF, DSF, tracker modules, ...). MP3 and AAC files
//           have their tags in the Id3 and Id3v2 blocks only.
//  Http, Icy  the response headers of a byte source, "Name: value" strings in the same list
//           form (Icy when the server sent icy- headers, else Http)
//  Meta     the latest metadata block of a byte source, e.g. "StreamTitle='...';"
enum class TagType { Id3, Id3v2, Ogg, Http, Icy, Meta, Ape, Mp4, Wma, RiffInfo, MediaFoundation };

// ---- states ------------------------------------------------------------------------------------
enum class ActiveState { Stopped = 0, Playing = 1, Stalled = 2, Paused = 3 };

// ---- configuration -----------------------------------------------------------------------------
enum class Config {
  Buffer,        // playback buffer length in ms (default 500); for streams created later
  UpdatePeriod,  // how often the playback thread refills, ms (default 100)
  CurveVol,      // 0 linear volume attribute, 1 logarithmic (0 = silence, 1 = 0 dB, 0.5 = -30 dB)
  MidiVoices,    // polyphony of MIDI streams created later (default 128)
  NetTimeout,    // ms, handed to byte sources created by the networking module
  NetBuffer,     // ms
  NetPrebuf,     // percent of the net buffer to fill before playing
};
bool SetConfig(Config option, int value);
int GetConfig(Config option);
// The user agent that network sources send.
void SetNetAgent(const std::string& agent);
std::string NetAgent();

// ---- devices ------------------------------------------------------------------------------------
// Device 0 is "No sound": it consumes samples in real time and produces nothing (tests use it;
// menus never offer it). Devices 1 and up are the sound server's sinks, in a stable order while
// the set of sinks does not change. Device -1 in Init means the server's default sink.
struct DeviceInfo {
  std::string name;     // the sink's description, e.g. "Built-in Audio Analog Stereo"
  std::string driver;   // the sink's server name, e.g. "alsa_output.pci-0000_00_1b.0"
  bool enabled = false;
  bool isDefault = false;
  bool isInitialized = false;  // the device the engine currently plays on
};
// False (error kErrorDevice) when there is no device with that number.
bool GetDeviceInfo(int device, DeviceInfo* info);

// Opens the device (-1 default, 0 no sound, 1+ a sink) and starts the playback thread. `freq`
// is accepted for the callers' sake: streams keep their own rates and the server resamples.
// Fails with kErrorAlready when already initialised, kErrorDevice for an unknown device,
// kErrorDriver when the sound server cannot be reached.
bool Init(int device, int freq);
// Stops the playback thread, frees every channel, closes the device. Safe to call twice.
bool Free();
// The device in use: -1 never (Init resolves the default to its number); 0 none/no sound.
int CurrentDevice();
// True after a successful Init and until Free, also when the server has since gone away.
bool IsInitialized();
// True when the device failed while in use (the sound server went away). Playing channels are
// then stopped; Free + Init (another device, or the same once back) recovers.
bool DeviceLost();

// Decoder modules, in load order, for the "Loaded: ...\nFailed: ..." report.
struct DecoderModule {
  std::string name;  // "FFmpeg", "FluidSynth", "libopenmpt"
  bool loaded = false;
};
std::vector<DecoderModule> DecoderModules();
// "Loaded: FFmpeg, FluidSynth\nFailed: (none)"
std::string DecoderModuleReport();

// ---- channels -------------------------------------------------------------------------------------
// A decoding channel from a local file (FFmpeg, or FluidSynth for .mid/.midi/.kar/.rmi). flags:
// kStreamDecode | kSampleFloat | kUnicode. Errors: 2 cannot open (missing, directory, no read
// permission), 41 unknown or empty format, 44 no decoder for the codec, 6 sample format,
// 1 memory. An audio CD track item ("cdda://DEVICE#N", engine/cd/AudioCd.h) opens that track
// of the disc (error 2 when the disc holds no such audio track).
Handle StreamCreateFile(const std::string& path, std::uint32_t flags);
// A decoding channel of a MIDI file rendered by FluidSynth. flags may add kMidiSincInterp.
// freq 0 = 44100. Uses the default fonts (MidiStreamSetFonts(0, ...)), else the SoundFont the
// system provides.
Handle MidiStreamCreateFile(const std::string& path, std::uint32_t flags, int freq);
// A decoding channel reading encoded bytes from `source` (an HTTP download, a cache file).
// The engine owns the source from here on, also when creation fails. Decoding of a source
// that is not a local file runs ahead on a thread of its own, so ChannelGetData never waits
// for the network: when no data is there it returns 0 and the channel is Stalled.
// Errors as for files; a failed source gives its own ErrorCode() (2, 10, 32, 40, 41).
Handle StreamCreateSource(std::unique_ptr<ByteSource> source, std::uint32_t flags);
// A decoding channel of an http:// or https:// URL that FFmpeg fetches itself: HLS playlists
// (.m3u8), whose segments are separate requests. Only the network protocols are allowed,
// certificates are verified, and the NetAgent and NetTimeout configuration apply (a server
// silent for longer ends the stream). A playlist without an end is live (length unknown,
// no seeking); one with an end has a length and seeks. Decoding runs ahead on a thread of
// its own as for byte sources (a slow network shows as Stalled). Blocks for the opening
// requests, at most about twice the time-out. Errors 2, 40, 41, 44.
Handle StreamCreateUrl(const std::string& url, std::uint32_t flags);

// Stream procedure of a user stream: fill `buffer` with up to `length` bytes of interleaved
// float samples; return the bytes written, plus kStreamProcEnd when the stream has ended
// (the stream then plays what was written and ends). Runs on the playback thread.
using StreamProc = std::function<std::uint32_t(Handle stream, void* buffer, std::uint32_t length)>;
// A playable stream fed by `proc`. flags: kSampleFloat (implied), kStreamDecode to read it with
// ChannelGetData instead of playing it.
Handle StreamCreate(int freq, int channels, std::uint32_t flags, StreamProc proc);

// A playable stream that changes tempo and pitch of a decoding channel. It pulls `source` on
// the playback thread through the tempo stretcher (see SetTempoStretcherFactory). With
// kTempoFreeSource the stream owns the source and frees it with itself. Position, length and
// seeking of the stream are those of the source; GetLength/GetPosition are in the stream's
// bytes (same format as the source).
Handle TempoCreate(Handle source, std::uint32_t flags);

// Frees a channel (stops it first). Its syncs fire kSyncFree, its DSP/FX slots go with it.
bool StreamFree(Handle handle);

// ---- transport (playable streams) -----------------------------------------------------------------
// Starts or resumes playing. restart = true starts from the beginning (seeks to 0, empties
// the buffer). Fails with kErrorNotPlayable for decoding channels, kErrorStart when the device
// is lost.
bool ChannelPlay(Handle handle, bool restart);
// Pauses (the buffered audio is kept, resume is seamless). kErrorAlready when not playing.
bool ChannelPause(Handle handle);
// Stops and empties the playback buffer; ChannelPlay resumes from the decoding position.
bool ChannelStop(Handle handle);
// Stopped also for an invalid handle (with LastError kErrorHandle). Stalled: playing but the
// source has no data yet (network). A stream that played to its end reports Stopped.
ActiveState ChannelIsActive(Handle handle);

// ---- position and length -------------------------------------------------------------------------
// -1 on failure (kErrorNotAvailable when the length is unknown, e.g. a live stream).
std::int64_t ChannelGetLength(Handle handle);
// Playable streams: the position being heard (decoded minus buffered). Decoding channels: the
// position of the next byte GetData returns. -1 on failure.
std::int64_t ChannelGetPosition(Handle handle);
// Seeks, sample-accurately where the format allows (files always). mode kPosByte or
// kPosByte | kPosFlush; a playing stream always drops its buffer. kErrorPosition beyond the
// length or on a source that cannot seek.
bool ChannelSetPosition(Handle handle, std::int64_t position, std::uint32_t mode);
double ChannelBytes2Seconds(Handle handle, std::int64_t bytes);  // negative on failure
std::int64_t ChannelSeconds2Bytes(Handle handle, double seconds);  // -1 on failure; whole frames

struct ChannelInfo {
  int freq = 0;          // sample rate of the data, Hz
  int chans = 0;         // channels
  std::uint32_t flags = 0;  // kSampleFloat, plus kStreamDecode for decoding channels
  int origres = 0;       // bits of the original data (16, 24, 32), 0 when unknown
  std::string codec;     // e.g. "mp3", "flac", "midi", "user", "tempo"
  std::string filename;  // local files only
};
bool ChannelGetInfo(Handle handle, ChannelInfo* info);

// ---- attributes -----------------------------------------------------------------------------------
bool ChannelSetAttribute(Handle handle, std::uint32_t attrib, float value);
bool ChannelGetAttribute(Handle handle, std::uint32_t attrib, float* value);

// ---- data ---------------------------------------------------------------------------------------
// Decoding channels: reads up to `length` bytes (kDataFloat may be or'ed in) of decoded,
// DSP-processed float samples, whole frames only. Returns the bytes read; -1 at the end
// (kErrorEnded) or on error; 0 when a network channel has no data yet (Stalled). Fails with
// kErrorDecode on a playable stream.
std::int64_t ChannelGetData(Handle handle, void* buffer, std::uint32_t length);

// Offline render: pulls up to `frames` frames of a stream's processed output (source, then
// the volume attribute, then DSP/FX by priority) into `buffer` without a device, on the
// calling thread. Works for any channel that is not playing on the device. Returns frames
// written, 0 at the end, -1 on error. The frequency attribute is not applied here: the
// output is at the channel's rate; play it back at kAttribFreq to hear the rate change.
std::int64_t RenderStream(Handle handle, float* buffer, int frames);

// ---- tags ------------------------------------------------------------------------------------------
// The raw block of the asked type (see TagType), empty with kErrorNotAvailable when the
// channel has none. For a tempo stream, the tags of its source.
std::string ChannelGetTags(Handle handle, TagType type);
// The error that ended a channel's byte source (a network download given up after its
// tries: 2, 10, 32, 40, 41), 0 while it runs or when it ended cleanly. A tempo stream answers
// for its source. Any thread.
int ChannelSourceError(Handle handle);

// ---- syncs -----------------------------------------------------------------------------------------
using SyncProc = std::function<void(SyncHandle sync, Handle channel)>;
// type: kSyncEnd, kSyncMeta, kSyncDownload or kSyncFree, optionally | kSyncOneTime. A
// download sync set when the source already has every byte fires at once, on this thread;
// so does a metadata sync set when metadata came that no metadata sync has seen yet (the
// title a station sent before the channel was returned).
// kSyncMeta and kSyncDownload are for channels made from byte sources (a tempo stream passes
// them on to its source). Returns 0 with kErrorIllegalType for other types.
SyncHandle ChannelSetSync(Handle handle, std::uint32_t type, SyncProc proc);
bool ChannelRemoveSync(Handle handle, SyncHandle sync);

// ---- DSP procedures --------------------------------------------------------------------------------
// Processes `frames` interleaved float frames of `channels` channels in place. Runs on the
// playback thread (or the render/GetData caller).
using DspProc = std::function<void(DspHandle dsp, Handle channel, float* samples, int frames, int channels)>;
// Inserts a DSP procedure. A higher priority runs earlier; equal priorities run in the order
// they were set. Works on playable streams and decoding channels (applied in GetData).
DspHandle ChannelSetDsp(Handle handle, DspProc proc, int priority);
bool ChannelRemoveDsp(Handle handle, DspHandle dsp);

// ---- FX slots --------------------------------------------------------------------------------------
// An FX processor: one instance per slot, made by the factory registered for its type.
// Process runs like a DSP procedure; SetParameters/GetParameters are called from any thread
// under the channel's processing lock, never while Process runs. The parameter block is a
// struct of the effects module's own, one per type.
class FxProcessor {
 public:
  virtual ~FxProcessor() = default;
  virtual void Process(float* samples, int frames, int channels) = 0;
  virtual bool SetParameters(const void* params) = 0;
  virtual bool GetParameters(void* params) const = 0;
  virtual void Reset() {}  // the channel was seeked with flush
};
// Called on the inserting thread; may allocate. nullptr = the effect cannot be created.
using FxFactory = std::function<std::unique_ptr<FxProcessor>(int sampleRate, int channels)>;
// Registers (or replaces) the processor of an FX type. Any thread, before ChannelSetFx.
void RegisterFxType(int type, FxFactory factory);
// Inserts an FX of a registered type (kErrorIllegalType otherwise) at `priority`.
DspHandle ChannelSetFx(Handle handle, int type, int priority);
bool ChannelRemoveFx(Handle handle, DspHandle fx);
bool FxSetParameters(DspHandle fx, const void* params);
bool FxGetParameters(DspHandle fx, void* params);

// ---- source filters and joined sources (decoding channels) ---------------------------------------
// A stage that may drop decoded frames before the channel's DSP sees them (pauses that are
// skipped). Runs under the channel's processing lock on the thread reading the channel; must
// not block, allocate or do I/O. Frames are interleaved float.
class SourceFilter {
 public:
  virtual ~SourceFilter() = default;
  // Keeps some of the `frames` frames of `samples`, moved to the front in their order;
  // returns how many were kept (0 to frames).
  virtual int Process(float* samples, int frames, int channels) = 0;
  // The channel was seeked: the frames that follow do not continue the earlier ones.
  virtual void Reset() {}
  // A queued source took over (kSyncJoin).
  virtual void SourceChanged() {}
};
// Sets (or with nullptr removes) the filter of a decoding channel. The channel's position
// stays in source frames: dropped frames count as read.
bool ChannelSetSourceFilter(Handle channel, std::shared_ptr<SourceFilter> filter);

// Queues `next`, a decoding channel of the same rate and channel count (kErrorFormat
// otherwise), to follow `channel` without a gap: when `channel`'s source ends, it reads on
// from the source of `next`, whose decoder (and its decoding ahead) moves into `channel`
// now. `next` is freed by this call, also on failure. Position and length then count in the
// new source, tags are its tags, and kSyncJoin fires. next = 0 drops a queued source. Call
// from the thread that owns the channel (not from a procedure).
bool ChannelQueueNext(Handle channel, Handle next);

// ---- tempo stretcher hook --------------------------------------------------------------------------
// What a tempo stream runs. The time-stretch module registers a factory; until then a tempo
// stream passes its source through unchanged (tempo and pitch attributes are stored only).
class TempoStretcher {
 public:
  virtual ~TempoStretcher() = default;
  // Writes up to `frames` interleaved float frames into `out`, pulling the source with
  // ChannelGetData. Returns the frames written; fewer than asked only when the source ended
  // (0 = nothing more) or, for a network source, has no data yet (the stream stalls).
  virtual int Process(float* out, int frames) = 0;
  // The source was seeked: drop everything buffered.
  virtual void Clear() = 0;
  // kAttribTempo..kAttribTempoPreventClick. False for an attribute it does not know.
  virtual bool SetAttribute(std::uint32_t attrib, float value) = 0;
  virtual bool GetAttribute(std::uint32_t attrib, float* value) const = 0;
  // Source frames read but not yet turned into output, and source frames per output frame;
  // used to report the position being heard. Defaults suit a stretcher without latency.
  virtual double BufferedSourceFrames() const { return 0.0; }
  virtual double SourceFramesPerOutputFrame() const { return 1.0; }
};
// Called on the thread calling TempoCreate, with the source's rate and channel count.
using TempoStretcherFactory =
    std::function<std::unique_ptr<TempoStretcher>(Handle source, int sampleRate, int channels)>;
void SetTempoStretcherFactory(TempoStretcherFactory factory);

// ---- threads -----------------------------------------------------------------------------------------
// Asks for real-time scheduling of the calling thread (a thread that computes audio ahead of
// the output): directly where the process may, else from the desktop's RealtimeKit over the
// system bus, else a raised priority from it. False when none was granted; the thread then
// runs on as it was. A real-time thread must block (wait, sleep) at least every 100 ms.
// Blocks for the bus round trips (well under a second).
bool RequestRealtimeScheduling();

// ---- MIDI fonts --------------------------------------------------------------------------------------
// Loads a SoundFont (.sf2/.sf3). 0 with kErrorFileOpen or kErrorFileFormat when it cannot.
FontHandle MidiFontInit(const std::string& path);
bool MidiFontFree(FontHandle font);
// handle 0 sets the default font of MIDI streams created later; otherwise the font of that
// MIDI stream (effective for notes started afterwards). preset -1 and bank 0: the whole font.
bool MidiStreamSetFonts(Handle handle, FontHandle font, int preset, int bank);
// The SoundFont the system provides (timgm6mb, FluidR3), empty when none is installed.
std::string SystemSoundFont();

}  // namespace sonavik::audio
