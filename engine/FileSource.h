#pragma once
// A ByteSource over a local file (positional reads, no thread of its own).
#include <memory>
#include <string>

#include "platform/ByteSource.h"

namespace sonavik::audio {

// nullptr with *error = 2 (kErrorFileOpen) when the path is missing, a directory, or not
// readable.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, int* error);

}  // namespace sonavik::audio
