#pragma once
// Runs a decoder ahead on a thread of its own, so that reading a network source never makes
// the caller wait: Read takes what is decoded and reports a stall when nothing is.
#include <memory>

#include "playback/engine/EngineInternal.h"

namespace sonavik::audio {

std::unique_ptr<Decoder> MakePrefetchDecoder(std::unique_ptr<Decoder> inner);

}  // namespace sonavik::audio
