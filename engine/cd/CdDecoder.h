#pragma once
// The engine's entry to the CD source: StreamCreateFile hands it the CD items (IsCdItem).
#include <memory>
#include <string>

#include "engine/EngineInternal.h"

namespace sonavik::audio {

// A decoder of the track a track item names (44100 Hz, 2 channels, 16-bit source), tags in
// the MediaFoundation list (TITLE, ARTIST, ALBUM from CD-Text; TRACKNUMBER). nullptr with
// *error kErrorFileOpen when the item names no track, or the disc cannot be read or has no
// such audio track. Blocks while the drive spins up.
std::unique_ptr<Decoder> OpenCdDecoder(const std::string& item, int* error);

}  // namespace sonavik::audio
