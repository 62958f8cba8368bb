#pragma once
// The command-line render: `sonavik --render IN OUT.wav [options]` decodes IN through the
// audio engine (no device) and writes the result as a WAV file, reporting the speed. It is
// how the engine's speed is measured side by side with other tools.
namespace sonavik {

// argv holds "--render" somewhere; the arguments after it are IN, OUT and the options:
//   --s16          write 16-bit PCM instead of 32-bit float
//   --start S      begin at S seconds
//   --seconds S    render at most S seconds
//   --tempo        pull through a tempo stream (the registered stretcher)
// OUT "-" renders without writing. Returns the process exit code (0 success, 1 failure, 2 usage).
int RunRenderCommand(int argc, char** argv);

}  // namespace sonavik
