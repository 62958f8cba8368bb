/*
 * Computes the SHA-256 of a file with libsodium and looks up the published digest in a sha256sum
 * listing. Both results are lower-case hexadecimal, so a caller can compare the two strings
 * directly. Each function answers a failure with an empty string, which a caller has to rule out
 * before comparing, or two failures would look like a match.
 */
#include "platform/Checksums.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace sonavik {

std::string HexDigest(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: the byte 0x3f gives '3', then 'f'.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string FileSha256(const std::string& path) {
  if (sodium_init() < 0) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal arrived before any data was read; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(n));
  }
  ::close(fd);
  if (!ok) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return HexDigest(digest, sizeof digest);
}

std::string ChecksumFor(std::string_view listing, std::string_view fileName) {
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "<digest>  <name>" (text mode) or "<digest> *<name>" (binary mode).
    if (line.size() < 66 || (line[64] != ' ') || (line[65] != ' ' && line[65] != '*')) continue;
    std::string digest;
    for (char c : line.substr(0, 64)) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) break;
      digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The loop above stops at the first character that is not hexadecimal, so a shorter digest
    // marks a malformed line and the search goes on. The name starts at 66, after 64 digits and
    // two separators, and must match in full, case included.
    if (digest.size() == 64 && line.substr(66) == fileName) return digest;
  }
  return {};
}

}  // namespace sonavik
