#pragma once
// FluidSynth, opened on first use (a MIDI file or a SoundFont), not at program start. The file
// name is the soname of the library the build found (SONAVIK_FLUIDSYNTH_SONAME).
//
// Threads: as FfmpegLibrary.h: any thread, loaded once, a failure logged and kept until the
// program restarts, a loaded table valid and read-only until the process ends.
#include <fluidsynth.h>

namespace sonavik::audio {

struct FluidApi {
  decltype(&::fluid_set_log_function) fluid_set_log_function = nullptr;
  decltype(&::fluid_is_soundfont) fluid_is_soundfont = nullptr;
  decltype(&::new_fluid_settings) new_fluid_settings = nullptr;
  decltype(&::delete_fluid_settings) delete_fluid_settings = nullptr;
  decltype(&::fluid_settings_setnum) fluid_settings_setnum = nullptr;
  decltype(&::fluid_settings_setint) fluid_settings_setint = nullptr;
  decltype(&::fluid_settings_setstr) fluid_settings_setstr = nullptr;
  decltype(&::new_fluid_synth) new_fluid_synth = nullptr;
  decltype(&::delete_fluid_synth) delete_fluid_synth = nullptr;
  decltype(&::fluid_synth_set_interp_method) fluid_synth_set_interp_method = nullptr;
  decltype(&::fluid_synth_sfload) fluid_synth_sfload = nullptr;
  decltype(&::fluid_synth_sfunload) fluid_synth_sfunload = nullptr;
  decltype(&::fluid_synth_all_sounds_off) fluid_synth_all_sounds_off = nullptr;
  decltype(&::fluid_synth_system_reset) fluid_synth_system_reset = nullptr;
  decltype(&::fluid_synth_get_active_voice_count) fluid_synth_get_active_voice_count = nullptr;
  decltype(&::fluid_synth_write_float) fluid_synth_write_float = nullptr;
  decltype(&::new_fluid_player) new_fluid_player = nullptr;
  decltype(&::delete_fluid_player) delete_fluid_player = nullptr;
  decltype(&::fluid_player_add_mem) fluid_player_add_mem = nullptr;
  decltype(&::fluid_player_seek) fluid_player_seek = nullptr;
  decltype(&::fluid_player_play) fluid_player_play = nullptr;
  decltype(&::fluid_player_get_status) fluid_player_get_status = nullptr;
};

// The table, loading the library on the first call; null when it cannot be loaded.
const FluidApi* LoadFluidSynth();
// The table of a successful LoadFluidSynth.
const FluidApi& Fluid();

}  // namespace sonavik::audio
