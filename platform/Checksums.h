#pragma once
// SHA-256 digests as downloads are checked against them: of a file, and as a published
// sha256sum listing gives them. Digests are 64 lower-case hexadecimal digits. Any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace sonavik {

// `bytes` as lower-case hexadecimal digits, two a byte.
std::string HexDigest(const unsigned char* bytes, std::size_t size);

// SHA-256 of a file; empty when it cannot be read.
std::string FileSha256(const std::string& path);

// The digest a sha256sum listing ("<digest>  <name>" or "<digest> *<name>" a line, CR LF
// accepted) gives for `fileName`, lower-cased; empty when it is not listed.
std::string ChecksumFor(std::string_view listing, std::string_view fileName);

}  // namespace sonavik
