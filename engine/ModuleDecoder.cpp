// Tracker modules (MOD, S3M, XM, IT, MTM, UMX, ...) rendered by libopenmpt directly, so a
// seek keeps the notes that are still sounding at the new place (sample-sync seeking).
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "engine/EngineInternal.h"
#include "engine/OpenmptLibrary.h"
#include "engine/TagBlocks.h"
#include "platform/Paths.h"

namespace sonavik::audio {
namespace {

// The rate libopenmpt is asked to render at; Seek and LengthFrames must use the same one for
// frames and seconds to agree.
constexpr int kRate = 48000;
constexpr std::size_t kMaxModuleBytes = 64u * 1024u * 1024u;

struct ModuleCloser {
  void operator()(openmpt_module* module) const { Openmpt().openmpt_module_destroy(module); }
};

// The library hands over a string that the caller must release with openmpt_free_string, so the
// text is copied first.
std::string Metadata(openmpt_module* module, const char* key) {
  const char* value = Openmpt().openmpt_module_get_metadata(module, key);
  std::string text = value ? value : "";
  Openmpt().openmpt_free_string(value);
  return text;
}

class ModuleDecoder final : public Decoder {
 public:
  // Takes over the module and reads its texts once, so Tags and CodecName need no further library
  // calls. The tracker's "message" is listed under "comment", and empty values are left out.
  explicit ModuleDecoder(std::unique_ptr<openmpt_module, ModuleCloser> module) : module_(std::move(module)) {
    TagListBuilder list;
    for (const char* key : {"title", "artist", "message"}) {
      const std::string value = Metadata(module_.get(), key);
      if (!value.empty()) list.Add(std::strcmp(key, "message") == 0 ? "comment" : key, value);
    }
    if (!list.Empty()) tags_ = list.Finish();
    tracker_ = Metadata(module_.get(), "type");
  }

  // The library may deliver fewer frames than asked, so it is called until the request is met.
  // Zero frames means the song is over, and the short count passes that on.
  int Read(float* out, int frames) override {
    int done = 0;
    while (done < frames) {
      const std::size_t got = Openmpt().openmpt_module_read_interleaved_float_stereo(module_.get(), kRate,
                                                                           std::size_t(frames - done), out + done * 2);
      if (got == 0) break;
      done += int(got);
    }
    return done;
  }

  // The position is set in seconds: frame 72000 is 1.5 s. The answer is true whatever position the
  // library settles on.
  bool Seek(std::int64_t frame) override {
    Openmpt().openmpt_module_set_position_seconds(module_.get(), double(frame) / kRate);
    return true;
  }

  std::int64_t LengthFrames() const override {
    return std::int64_t(Openmpt().openmpt_module_get_duration_seconds(module_.get()) * kRate + 0.5);
  }
  int Rate() const override { return kRate; }
  int Channels() const override { return 2; }
  std::string CodecName() const override { return tracker_.empty() ? "module" : tracker_; }
  // Only the MediaFoundation type has tags here; other types get an empty string.
  std::string Tags(TagType type) const override { return type == TagType::MediaFoundation ? tags_ : std::string(); }

 private:
  std::unique_ptr<openmpt_module, ModuleCloser> module_;
  std::string tags_;
  std::string tracker_;
};

}  // namespace

// Judges by the extension alone, in any letter case, without touching the file: "song.XM" matches.
// A slash after the last dot means the dot belongs to a directory, so "/a.mod/song" does not.
bool IsModulePath(const std::string& path) {
  static const char* const kExtensions[] = {".mod", ".s3m", ".xm", ".it", ".mtm", ".umx", ".mptm", ".669",
                                            ".stm", ".ult", ".far", ".med", ".okt", ".ptm", ".dsm", ".amf"};
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot);
  // The cast matters because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : kExtensions) {
    if (ext == known) return true;
  }
  return false;
}

// The size is checked before the file is read, and libopenmpt is loaded only once the bytes are in
// memory, so an unsuitable file costs neither.
std::unique_ptr<Decoder> OpenModuleDecoder(const std::string& path, int* error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = kErrorFileOpen;
    return nullptr;
  }
  if (st.st_size <= 0 || std::uint64_t(st.st_size) > kMaxModuleBytes) {
    *error = kErrorFileFormat;
    return nullptr;
  }
  std::string data;
  if (!ReadWholeFile(path, data)) {
    *error = kErrorFileOpen;
    return nullptr;
  }
  // Checked again because the file may have changed between stat and the read.
  if (data.empty() || data.size() > kMaxModuleBytes) {
    *error = kErrorFileFormat;
    return nullptr;
  }
  if (!LoadOpenmpt()) {
    *error = kErrorCodec;
    return nullptr;
  }
  // Sample-sync seeking has to be requested when the module is created; the null pair ends the
  // list.
  const openmpt_module_initial_ctl controls[] = {{"seek.sync_samples", "1"}, {nullptr, nullptr}};
  int moduleError = 0;
  std::unique_ptr<openmpt_module, ModuleCloser> module(
      Openmpt().openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr, nullptr, nullptr,
                                                   &moduleError, nullptr, controls));
  if (!module) {
    *error = moduleError == OPENMPT_ERROR_OUT_OF_MEMORY ? kErrorMemory : kErrorFileFormat;
    return nullptr;
  }
  // Written as a negated comparison so that a duration that is not a number is rejected along with
  // zero and negative ones.
  if (!(Openmpt().openmpt_module_get_duration_seconds(module.get()) > 0.0)) {  // a song that plays nothing
    *error = kErrorFileFormat;
    return nullptr;
  }
  *error = kOk;
  return std::make_unique<ModuleDecoder>(std::move(module));
}

}  // namespace sonavik::audio
