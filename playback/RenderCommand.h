#pragma once
// `sonavik --render IN OUT.wav [options]`: a file through exactly the output chain the player
// builds when it opens it (the tempo engine of the settings with tempo and pitch, the rate,
// then every switched-on effect), written as a WAV file. The chain is configured by the
// settings file (the program's own, or --settings FILE); --tempo, --pitch and --engine
// override it. The player volume stays out of the file. See RenderTool.h for the options.
namespace sonavik {

// argv holds "--render"; the arguments after it are read. Returns the process exit code:
// 0 success, 1 failure, 2 usage error (the usage is printed).
int RunRenderCommand(int argc, char** argv);

}  // namespace sonavik
