// MIDI files rendered by FluidSynth with a SoundFont, and the SoundFont registry. The file's
// tempo map is read here, so that length, position and seeking are exact in seconds.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "engine/EngineInternal.h"
#include "engine/FluidLibrary.h"
#include "engine/MidiFile.h"
#include "platform/Log.h"

namespace sonavik::audio {
namespace {

constexpr std::int64_t kMaxMidiBytes = 16LL << 20;
// With 8 bytes to a stereo float frame, 2^56 frames make 2^59 bytes, which a signed 64-bit count
// holds.
constexpr std::int64_t kMaxLengthFrames = std::int64_t(1) << 56;

// Not recursive: MidiFontPath takes it too, so a caller must not already hold it.
std::mutex fontMutex;
// --- guarded by fontMutex
std::map<FontHandle, std::string> fonts;
// 0 means no default font; handles are numbered from 1, and MidiFontInit returns 0 on failure.
FontHandle defaultFont = 0;
std::uint32_t nextFont = 1;

// Loads FluidSynth and silences its log once; false when the library is unavailable.
bool FluidReady() {
  if (!LoadFluidSynth()) return false;
  static std::once_flag once;
  // Runs after the load above has succeeded, because Fluid() is valid only then. A null function
  // for a level drops its messages.
  std::call_once(once, [] {
    for (int level = 0; level < LAST_LOG_LEVEL; ++level) Fluid().fluid_set_log_function(level, nullptr, nullptr);
  });
  return true;
}

// Reads a regular file of at most limit bytes, the limit itself included. The size comes from
// stat, so a file that shrinks before the read gives too few bytes and fails, while an empty file
// succeeds with empty data.
bool ReadBinary(const std::string& path, std::string* data, std::int64_t limit) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data->assign(size_t(info.st_size), '\0');
  in.read(data->data(), info.st_size);
  return bool(in) || in.gcount() == info.st_size;
}

// The three deleters call through the loaded table. unique_ptr skips them for null pointers, so a
// decoder whose Open failed before FluidSynth was loaded can still be destroyed.
struct SettingsDeleter {
  void operator()(fluid_settings_t* settings) const { Fluid().delete_fluid_settings(settings); }
};
struct SynthDeleter {
  void operator()(fluid_synth_t* synth) const { Fluid().delete_fluid_synth(synth); }
};
struct PlayerDeleter {
  void operator()(fluid_player_t* player) const { Fluid().delete_fluid_player(player); }
};

class MidiDecoder final : public Decoder {
 public:
  // The file is read and parsed before FluidSynth is loaded, so a missing or malformed file never
  // costs the load. After an error the object is only fit to be dropped, as OpenMidiDecoder does.
  int Open(const std::string& path, int freq, bool sinc, int voices, const std::string& fontPath) {
    std::string bytes;
    if (!ReadBinary(path, &bytes, kMaxMidiBytes)) return kErrorFileOpen;
    if (!ParseMidiFile(bytes, &midi_)) return kErrorFileFormat;
    if (!FluidReady()) return kErrorCodec;
    rate_ = freq > 0 ? freq : 44100;
    settings_.reset(Fluid().new_fluid_settings());
    if (!settings_) return kErrorMemory;
    // Settings come before new_fluid_synth, which reads them as it builds the synth. Polyphony is
    // clamped to 1..1000, so a request for 0 voices gives 1.
    Fluid().fluid_settings_setnum(settings_.get(), "synth.sample-rate", double(rate_));
    Fluid().fluid_settings_setint(settings_.get(), "synth.polyphony", std::clamp(voices, 1, 1000));
    // The synth does no locking of its own, so calls into it must be serialised from outside;
    // MidiStreamSetFonts holds the channel's procLock for that.
    Fluid().fluid_settings_setint(settings_.get(), "synth.threadsafe-api", 0);
    // FluidSynth's default gain (0.2) leaves General MIDI fonts far quieter than other media.
    Fluid().fluid_settings_setnum(settings_.get(), "synth.gain", 0.6);
    Fluid().fluid_settings_setint(settings_.get(), "synth.lock-memory", 0);
    // The player's clock advances with the samples rendered, not with a system timer, so the tempo
    // stays right however fast or unevenly Read is called.
    Fluid().fluid_settings_setstr(settings_.get(), "player.timing-source", "sample");
    synth_.reset(Fluid().new_fluid_synth(settings_.get()));
    if (!synth_) return kErrorMemory;
    // Channel -1 applies the method to all MIDI channels.
    if (sinc) Fluid().fluid_synth_set_interp_method(synth_.get(), -1, FLUID_INTERP_HIGHEST);
    // The result is not checked: a file opens without a font too, with its length and timing
    // intact, and SetFont can supply one later.
    LoadFont(fontPath);
    if (!StartPlayer(0)) return kErrorFileFormat;
    return kOk;
  }

  // Renders until the request is met or the song has ended, so a count below frames means the end,
  // and further calls return 0 until a seek restarts the player.
  int Read(float* out, int frames) override {
    int written = 0;
    while (written < frames && !ended_) {
      if (Fluid().fluid_player_get_status(player_.get()) == FLUID_PLAYER_DONE) {
        // Let the last notes ring out, up to a second.
        if (Fluid().fluid_synth_get_active_voice_count(synth_.get()) == 0 || tailFrames_ >= rate_) {
          ended_ = true;
          break;
        }
      }
      // Small blocks let the player's status be checked often: 1000 frames are rendered as 512 and
      // 488. The tail limit is tested between blocks, so at 44100 Hz with full blocks it stops
      // after 87 of them, 44544 frames.
      int n = std::min(frames - written, 512);
      // Writes exactly n frames, interleaved: left at even, right at odd positions.
      float* at = out + size_t(written) * 2;
      Fluid().fluid_synth_write_float(synth_.get(), n, at, 0, 2, at, 1, 2);
      if (Fluid().fluid_player_get_status(player_.get()) == FLUID_PLAYER_DONE) tailFrames_ += n;
      written += n;
    }
    return written;
  }

  // A target more than a millisecond past the end is refused before the player is touched, so
  // playback goes on where it was. The margin absorbs the rounding of LengthFrames. At 44100 Hz,
  // frame 88200 is 2.0 s, which at 480 ticks per quarter and the default tempo is tick 1920.
  bool Seek(std::int64_t frame) override {
    double seconds = double(frame) / rate_;
    if (seconds > midi_.lengthSeconds + 0.001) return false;
    return StartPlayer(MidiSecondsToTicks(midi_, seconds));
  }

  // A file's delta times can add up to ages; the length is capped where its byte count
  // still fits in 64 bits.
  std::int64_t LengthFrames() const override {
    // The cap is applied while the value is still a double, since converting one that is out of
    // range to an integer is undefined. Adding 0.5 rounds to the nearest frame.
    return std::int64_t(std::min(midi_.lengthSeconds * rate_ + 0.5, double(kMaxLengthFrames)));
  }
  int Rate() const override { return rate_; }
  int Channels() const override { return 2; }
  std::string CodecName() const override { return "midi"; }
  std::string Tags(TagType) const override { return {}; }

  bool SetFont(FontHandle font) override {
    std::string path;
    if (!MidiFontPath(font, &path)) return false;
    return LoadFont(path);
  }

 private:
  bool LoadFont(const std::string& path) {
    if (path.empty()) return false;
    // The new font is loaded before the old one is unloaded, so a failed load leaves the old font
    // playing. The final 1 makes the channels pick their presets again, here and in the unload.
    int id = Fluid().fluid_synth_sfload(synth_.get(), path.c_str(), 1);
    if (id == FLUID_FAILED) {
      LogText("AUDIO", "SoundFont could not be loaded: " + path);
      return false;
    }
    if (fontId_ >= 0) Fluid().fluid_synth_sfunload(synth_.get(), fontId_, 1);
    fontId_ = id;
    return true;
  }

  // Starts playback at a tick with a fresh player, for both opening and seeking. The old player
  // goes first, then the sounding notes and controller state are cleared, so nothing from the
  // former position carries over.
  bool StartPlayer(int ticks) {
    player_.reset();
    Fluid().fluid_synth_all_sounds_off(synth_.get(), -1);
    Fluid().fluid_synth_system_reset(synth_.get());
    player_.reset(Fluid().new_fluid_player(synth_.get()));
    if (!player_) return false;
    if (Fluid().fluid_player_add_mem(player_.get(), midi_.smf.data(), midi_.smf.size()) != FLUID_OK) return false;
    if (ticks > 0) Fluid().fluid_player_seek(player_.get(), ticks);
    if (Fluid().fluid_player_play(player_.get()) != FLUID_OK) return false;
    // Cleared only once the player runs; without this, a seek after the end would leave Read
    // returning 0.
    ended_ = false;
    tailFrames_ = 0;
    return true;
  }

  MidiFileInfo midi_;
  int rate_ = 44100;
  // -1 until a font has been loaded, so the first load has nothing to unload.
  int fontId_ = -1;
  std::int64_t tailFrames_ = 0;
  bool ended_ = false;
  // Members are destroyed in reverse order, so the synth goes before the settings it was built
  // from. Keep these three in this order.
  std::unique_ptr<fluid_settings_t, SettingsDeleter> settings_;
  std::unique_ptr<fluid_synth_t, SynthDeleter> synth_;
  std::unique_ptr<fluid_player_t, PlayerDeleter> player_;  // declared last: goes first
};

}  // namespace

std::unique_ptr<Decoder> OpenMidiDecoder(const std::string& path, int freq, bool sinc, int voices,
                                         const std::string& fontPath, int* error) {
  auto decoder = std::make_unique<MidiDecoder>();
  *error = decoder->Open(path, freq, sinc, voices, fontPath);
  if (*error != kOk) return nullptr;
  return decoder;
}

// Returns the first path that is a regular file, so the list order is the preference. With none
// present the result is empty, which LoadFont takes as no font.
std::string SystemSoundFont() {
  for (const char* path : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2",
                           "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf3/default-GM.sf3",
                           "/usr/share/soundfonts/default.sf2"}) {
    struct stat info {};
    if (::stat(path, &info) == 0 && S_ISREG(info.st_mode)) return path;
  }
  return {};
}

// Checks the font and records its path, but loads no samples; that happens when a decoder opens
// the path, so the file must still be there then. Registering the same path twice gives two
// handles.
FontHandle MidiFontInit(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Fail(kErrorFileOpen, FontHandle(0));
  if (!FluidReady()) return Fail(kErrorCodec, FontHandle(0));
  if (!Fluid().fluid_is_soundfont(path.c_str())) return Fail(kErrorFileFormat, FontHandle(0));
  std::lock_guard lock(fontMutex);
  FontHandle font = nextFont++;
  fonts[font] = path;
  return Fail(kOk, font);
}

// Removes the registry entry only: a decoder that has already loaded the font keeps it. If it was
// the default, the default goes back to none.
bool MidiFontFree(FontHandle font) {
  std::lock_guard lock(fontMutex);
  if (fonts.erase(font) == 0) return Fail(kErrorHandle, false);
  if (defaultFont == font) defaultFont = 0;
  return Fail(kOk, true);
}

// Copies the path out under the lock, so the caller can load the font without holding it. An
// unknown handle leaves *path alone, and setting the error is left to the caller.
bool MidiFontPath(FontHandle font, std::string* path) {
  std::lock_guard lock(fontMutex);
  auto it = fonts.find(font);
  if (it == fonts.end()) return false;
  *path = it->second;
  return true;
}

FontHandle DefaultMidiFont() {
  std::lock_guard lock(fontMutex);
  return defaultFont;
}

// Handle 0 sets the default font; another handle changes the font of that channel at once,
// provided it plays MIDI.
bool MidiStreamSetFonts(Handle handle, FontHandle font, int preset, int bank) {
  (void)preset;
  (void)bank;  // the whole font is used
  std::string path;
  if (!MidiFontPath(font, &path)) return Fail(kErrorHandle, false);
  if (handle == 0) {
    std::lock_guard lock(fontMutex);
    defaultFont = font;
    return Fail(kOk, true);
  }
  auto channel = FindChannel(handle);
  if (!channel) return Fail(kErrorHandle, false);
  // Held across the check and the font change, so the decoder tested is the one that gets the
  // font.
  std::lock_guard lock(channel->procLock);
  if (!channel->decoder || channel->decoder->CodecName() != "midi") return Fail(kErrorNotAvailable, false);
  if (!channel->decoder->SetFont(font)) return Fail(kErrorFileFormat, false);
  return Fail(kOk, true);
}

}  // namespace sonavik::audio
