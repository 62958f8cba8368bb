#pragma once
// Runs a decoder ahead on a thread of its own, so that the playback thread neither reads
// files or the network nor lets the demuxer allocate: Read copies what is decoded.
//  - waitForData false (network): with nothing decoded yet Read returns short at once and
//    the decoder reports a stall. Creation waits (up to a second) until the ring is full or
//    the data ends, so that playback starts from a full ring rather than running dry.
//  - waitForData true (local files): Read waits until the frames are decoded or the file
//    ends; the thread keeps about two seconds ready, so it waits only after an open or seek.
#include <memory>

#include "engine/EngineInternal.h"

namespace sonavik::audio {

std::unique_ptr<Decoder> MakePrefetchDecoder(std::unique_ptr<Decoder> inner, bool waitForData);

}  // namespace sonavik::audio
