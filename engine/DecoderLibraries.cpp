// The loaders of FfmpegLibrary.h, FluidLibrary.h and OpenmptLibrary.h. Each table is filled
// once, from the libraries opened by soname through the system's search; a partial load closes
// what it opened. A complete one is kept for the whole process: decoders on other threads hold
// its entry points until exit, so it is never closed.
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "engine/FfmpegLibrary.h"
#include "engine/FluidLibrary.h"
#include "engine/OpenmptLibrary.h"
#include "platform/Log.h"
#include "platform/SharedLibrary.h"

#ifndef SONAVIK_FLUIDSYNTH_SONAME
#error "SONAVIK_FLUIDSYNTH_SONAME must name the FluidSynth library file (set by the build)"
#endif
#ifndef SONAVIK_OPENMPT_SONAME
#error "SONAVIK_OPENMPT_SONAME must name the libopenmpt library file (set by the build)"
#endif

namespace sonavik::audio {
namespace {

constexpr const char* kCategory = "AUDIO";
constexpr const char* kAvutilName = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvcodecName = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformatName = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

// The libraries of one table and its entry points; `api` first, so that the pointer handed
// out is the start of the kept block.
template <typename Api>
struct Loaded {
  Api api;
  std::deque<SharedLibrary> libraries;  // grows without moving what Open handed out
  std::string error;  // the first failure

  // Opens the next library; `soname` is looked for in SONAVIK_DECODER_LIBRARY_DIR when that
  // is set (tests point it at a folder without the libraries).
  SharedLibrary* Open(const char* soname) {
    if (!error.empty()) return nullptr;
    std::string name = soname;
    if (const char* folder = std::getenv("SONAVIK_DECODER_LIBRARY_DIR"); folder && *folder) {
      name = std::string(folder) + "/" + soname;
    }
    SharedLibrary library;
    if (!library.Open(name, kCategory)) {
      error = library.Error();
      return nullptr;
    }
    libraries.push_back(std::move(library));
    return &libraries.back();
  }

  template <typename Function>
  void Resolve(SharedLibrary* library, const char* symbol, Function& target) {
    if (!error.empty() || !library) return;
    if (!library->Resolve(symbol, target)) error = library->Error();
  }
};

// Runs `fill` once; keeps a complete table for the process, logs why an incomplete one failed.
template <typename Api, typename Fill>
const Api* LoadOnce(std::once_flag& once, const Api*& table, const char* what, Fill fill) {
  std::call_once(once, [&] {
    auto state = std::make_unique<Loaded<Api>>();
    fill(*state);
    if (!state->error.empty()) {
      LogFormat(kCategory, "%s is unavailable: %s", what, state->error.c_str());
      return;
    }
    table = &state.release()->api;
  });
  return table;
}

#define SONAVIK_RESOLVE(library, function) state.Resolve(library, #function, state.api.function)

std::once_flag ffmpegOnce;
const FfmpegApi* ffmpegTable = nullptr;

void FillFfmpeg(Loaded<FfmpegApi>& state) {
  SharedLibrary* util = state.Open(kAvutilName);
  SharedLibrary* codec = state.Open(kAvcodecName);
  SharedLibrary* format = state.Open(kAvformatName);
  SONAVIK_RESOLVE(util, av_malloc);
  SONAVIK_RESOLVE(util, av_free);
  SONAVIK_RESOLVE(util, av_freep);
  SONAVIK_RESOLVE(util, av_log_set_level);
  SONAVIK_RESOLVE(util, av_dict_get);
  SONAVIK_RESOLVE(util, av_dict_set);
  SONAVIK_RESOLVE(util, av_dict_free);
  SONAVIK_RESOLVE(util, av_frame_alloc);
  SONAVIK_RESOLVE(util, av_frame_free);
  SONAVIK_RESOLVE(util, av_frame_unref);
  SONAVIK_RESOLVE(util, av_get_packed_sample_fmt);
  SONAVIK_RESOLVE(util, av_sample_fmt_is_planar);
  SONAVIK_RESOLVE(util, av_rescale);
  SONAVIK_RESOLVE(util, av_rescale_q);
  SONAVIK_RESOLVE(codec, av_packet_alloc);
  SONAVIK_RESOLVE(codec, av_packet_free);
  SONAVIK_RESOLVE(codec, av_packet_unref);
  SONAVIK_RESOLVE(codec, avcodec_alloc_context3);
  SONAVIK_RESOLVE(codec, avcodec_free_context);
  SONAVIK_RESOLVE(codec, avcodec_parameters_to_context);
  SONAVIK_RESOLVE(codec, avcodec_open2);
  SONAVIK_RESOLVE(codec, avcodec_flush_buffers);
  SONAVIK_RESOLVE(codec, avcodec_send_packet);
  SONAVIK_RESOLVE(codec, avcodec_receive_frame);
  SONAVIK_RESOLVE(codec, avcodec_get_name);
  SONAVIK_RESOLVE(format, avformat_alloc_context);
  SONAVIK_RESOLVE(format, avformat_open_input);
  SONAVIK_RESOLVE(format, avformat_find_stream_info);
  SONAVIK_RESOLVE(format, avformat_close_input);
  SONAVIK_RESOLVE(format, avformat_seek_file);
  SONAVIK_RESOLVE(format, av_find_best_stream);
  SONAVIK_RESOLVE(format, av_read_frame);
  SONAVIK_RESOLVE(format, av_seek_frame);
  SONAVIK_RESOLVE(format, avio_alloc_context);
  SONAVIK_RESOLVE(format, avio_context_free);
}

std::once_flag fluidOnce;
const FluidApi* fluidTable = nullptr;

void FillFluid(Loaded<FluidApi>& state) {
  SharedLibrary* lib = state.Open(SONAVIK_FLUIDSYNTH_SONAME);
  SONAVIK_RESOLVE(lib, fluid_set_log_function);
  SONAVIK_RESOLVE(lib, fluid_is_soundfont);
  SONAVIK_RESOLVE(lib, new_fluid_settings);
  SONAVIK_RESOLVE(lib, delete_fluid_settings);
  SONAVIK_RESOLVE(lib, fluid_settings_setnum);
  SONAVIK_RESOLVE(lib, fluid_settings_setint);
  SONAVIK_RESOLVE(lib, fluid_settings_setstr);
  SONAVIK_RESOLVE(lib, new_fluid_synth);
  SONAVIK_RESOLVE(lib, delete_fluid_synth);
  SONAVIK_RESOLVE(lib, fluid_synth_set_interp_method);
  SONAVIK_RESOLVE(lib, fluid_synth_sfload);
  SONAVIK_RESOLVE(lib, fluid_synth_sfunload);
  SONAVIK_RESOLVE(lib, fluid_synth_all_sounds_off);
  SONAVIK_RESOLVE(lib, fluid_synth_system_reset);
  SONAVIK_RESOLVE(lib, fluid_synth_get_active_voice_count);
  SONAVIK_RESOLVE(lib, fluid_synth_write_float);
  SONAVIK_RESOLVE(lib, new_fluid_player);
  SONAVIK_RESOLVE(lib, delete_fluid_player);
  SONAVIK_RESOLVE(lib, fluid_player_add_mem);
  SONAVIK_RESOLVE(lib, fluid_player_seek);
  SONAVIK_RESOLVE(lib, fluid_player_play);
  SONAVIK_RESOLVE(lib, fluid_player_get_status);
}

std::once_flag openmptOnce;
const OpenmptApi* openmptTable = nullptr;

void FillOpenmpt(Loaded<OpenmptApi>& state) {
  SharedLibrary* lib = state.Open(SONAVIK_OPENMPT_SONAME);
  SONAVIK_RESOLVE(lib, openmpt_module_create_from_memory2);
  SONAVIK_RESOLVE(lib, openmpt_module_destroy);
  SONAVIK_RESOLVE(lib, openmpt_module_get_metadata);
  SONAVIK_RESOLVE(lib, openmpt_free_string);
  SONAVIK_RESOLVE(lib, openmpt_module_read_interleaved_float_stereo);
  SONAVIK_RESOLVE(lib, openmpt_module_set_position_seconds);
  SONAVIK_RESOLVE(lib, openmpt_module_get_duration_seconds);
}

#undef SONAVIK_RESOLVE

}  // namespace

const FfmpegApi* LoadFfmpeg() { return LoadOnce(ffmpegOnce, ffmpegTable, "FFmpeg", FillFfmpeg); }
const FfmpegApi& Av() { return *ffmpegTable; }

const FluidApi* LoadFluidSynth() { return LoadOnce(fluidOnce, fluidTable, "FluidSynth", FillFluid); }
const FluidApi& Fluid() { return *fluidTable; }

const OpenmptApi* LoadOpenmpt() { return LoadOnce(openmptOnce, openmptTable, "libopenmpt", FillOpenmpt); }
const OpenmptApi& Openmpt() { return *openmptTable; }

}  // namespace sonavik::audio
