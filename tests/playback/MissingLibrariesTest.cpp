// The decoding libraries are opened on first use. This test, alone in its process, points
// their search at a folder that lacks FFmpeg and FluidSynth and holds a "libopenmpt" that is
// another library (the C library, so every entry point is missing): every open fails with the
// codec error instead of crashing, the log names the file it tried and why it failed, and a
// failed load is not tried again for the next file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../TestUtil.h"
#include "Fixtures.h"
#include "engine/AudioEngine.h"
#include "platform/Log.h"

namespace sonavik {
namespace {

using namespace audio;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MissingLibraries, OpensFailWithTheCodecErrorAndTheLoadIsTriedOnce) {
  test::TempDir dir;
  test::TempDir libraries;
  Dl_info libc{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::strlen), &libc), 0);
  ASSERT_EQ(symlink(libc.dli_fname, (libraries / SONAVIK_OPENMPT_SONAME).c_str()), 0);
  ASSERT_EQ(setenv("SONAVIK_DECODER_LIBRARY_DIR", libraries.path().c_str(), 1), 0);
  const std::string folder = libraries.path();
  LogStartAt(dir / "sonavik.log");

  const std::string files[] = {test::ToneFile("tone.flac", "-c:a flac"), test::WriteMidiFile("tune.mid", 1.0),
                               test::WriteModFile("square.mod")};
  for (int round = 0; round < 2; ++round) {
    for (const std::string& path : files) {
      EXPECT_EQ(StreamCreateFile(path, kStreamDecode | kSampleFloat), 0u) << path;
      EXPECT_EQ(LastError(), kErrorCodec) << path;
    }
    EXPECT_EQ(MidiFontInit(SystemSoundFont()), 0u);
    EXPECT_EQ(LastError(), kErrorCodec);
  }
  // A file that is not there is still reported as such.
  EXPECT_EQ(StreamCreateFile(dir / "missing.flac", kStreamDecode), 0u);
  EXPECT_EQ(LastError(), kErrorFileOpen);
  // The Loaded Plugins report tells the truth.
  EXPECT_EQ(DecoderModuleReport(), "Loaded: (none)\nFailed: FFmpeg, FluidSynth, libopenmpt");
  LogStop();

  const std::string log = test::ReadFile(dir / "sonavik.log");
  for (const char* library : {"/libavutil.so.", "/libfluidsynth.so.", "/libopenmpt.so."}) {
    const std::string tried = std::string("Trying dlopen: ") + folder + library;
    EXPECT_EQ(Count(log, tried), 1u) << library << "\n" << log;
  }
  EXPECT_NE(log.find("cannot open shared object file"), std::string::npos) << log;
  EXPECT_NE(log.find("dlsym(\"openmpt_module_create_from_memory2\") failed"), std::string::npos) << log;
  for (const char* name : {"FFmpeg is unavailable", "FluidSynth is unavailable", "libopenmpt is unavailable"}) {
    EXPECT_EQ(Count(log, name), 1u) << name << "\n" << log;
  }
}

}  // namespace
}  // namespace sonavik
