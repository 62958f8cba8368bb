#pragma once
// libopenmpt, opened on first use (a tracker module), not at program start. The file name is
// the soname of the library the build found (SONAVIK_OPENMPT_SONAME).
//
// Threads: as FfmpegLibrary.h: any thread, loaded once, a failure logged and kept until the
// program restarts, a loaded table valid and read-only until the process ends.
#include <libopenmpt/libopenmpt.h>

namespace sonavik::audio {

struct OpenmptApi {
  decltype(&::openmpt_module_create_from_memory2) openmpt_module_create_from_memory2 = nullptr;
  decltype(&::openmpt_module_destroy) openmpt_module_destroy = nullptr;
  decltype(&::openmpt_module_get_metadata) openmpt_module_get_metadata = nullptr;
  decltype(&::openmpt_free_string) openmpt_free_string = nullptr;
  decltype(&::openmpt_module_read_interleaved_float_stereo) openmpt_module_read_interleaved_float_stereo = nullptr;
  decltype(&::openmpt_module_set_position_seconds) openmpt_module_set_position_seconds = nullptr;
  decltype(&::openmpt_module_get_duration_seconds) openmpt_module_get_duration_seconds = nullptr;
};

// The table, loading the library on the first call; null when it cannot be loaded.
const OpenmptApi* LoadOpenmpt();
// The table of a successful LoadOpenmpt.
const OpenmptApi& Openmpt();

}  // namespace sonavik::audio
