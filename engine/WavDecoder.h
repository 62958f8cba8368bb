#pragma once
// A reader for plain PCM WAV files, much cheaper to start and to run than the general decoding
// path, used where a file is decoded offline (the render command, loudness scans).
//
// It takes only RIFF/WAVE files whose chunks are "fmt ", "data" and optionally "fact" and
// "PEAK", with 8-bit unsigned, 16, 24 or 32-bit signed integer or 32 or 64-bit float samples
// (plain or in the extensible format with the matching sub-format), 1-8 channels. Anything
// else (tags in a LIST or id3 chunk, RF64, broadcast extensions, cue points, compressed
// formats) is left to the general path, so tags and every other detail stay as they are.
//
// A data size of 0 or 0xFFFFFFFF, or one larger than the file, means the audio runs to the end
// of the file (a recording whose header was never finished); a final partial frame is
// dropped. The samples are identical to the general path's for the same file.
#include <memory>

#include "engine/EngineInternal.h"

namespace sonavik::audio {

// Reads the header of `source` (a local file). When the file is one this reader takes, returns
// the decoder, which now owns the source. Otherwise returns nullptr and leaves `source` with
// the caller (its read position moved). Any thread; the decoder is then used as a Decoder.
std::unique_ptr<Decoder> OpenWavDecoder(std::unique_ptr<ByteSource>& source);

}  // namespace sonavik::audio
