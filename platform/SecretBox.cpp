/*
 * Encrypts short secrets for storage as text, using libsodium's secretbox and a key kept in a file
 * of the user's. ProtectSecret loads or creates the key, seals the text under a fresh random nonce
 * and returns a prefix followed by base64. UnprotectSecret reverses this with the existing key and
 * passes text without the prefix through unchanged. Access to the key file and its path goes
 * through keyMutex within the process.
 */
#include "platform/SecretBox.h"

#include <sodium.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <vector>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace sonavik {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::mutex keyMutex;
// --- guarded by keyMutex
std::string keyPathOverride;
bool unreadableLogged = false;

// The caller must hold keyMutex, which is not recursive.
std::string KeyPath() {
  return keyPathOverride.empty() ? DataDir() + "/secret.key" : keyPathOverride;
}

// O_NOFOLLOW refuses a key path that is itself a symbolic link. A file shorter than a key gives
// false; of a longer one only the leading bytes are used.
bool ReadKey(const std::string& path, Key& key) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  fchmod(fd, 0600);  // never leave the key readable by others
  const ssize_t n = read(fd, key.data(), key.size());
  close(fd);
  return n == static_cast<ssize_t>(key.size());
}

// Writes a new key to `path` in one step: a private temporary file beside it, renamed over it.
bool ReplaceKeyFile(const std::string& path, const Key& key) {
  std::string temporary = path + ".XXXXXX";
  // mkostemp writes the real name into `temporary`, which the rename and unlink below rely on.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  // The data is synced before the rename, so the final name does not come to point at a key that
  // is not yet on disk.
  bool ok = fchmod(fd, 0600) == 0 &&
            write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
  // close stands first so that it runs even when an earlier step failed.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// Reads the user's key, creating it on first use. A key file that is a regular file too short
// to hold a key (its creation was cut short) is replaced; anything else that cannot be read
// (another owner, a link, a folder) is left alone and no key is given.
bool LoadOrCreateKey(Key& key) {
  // Held from the first read to the last write, so two threads cannot each create a key.
  std::lock_guard lock(keyMutex);
  const std::string path = KeyPath();
  if (ReadKey(path, key)) return true;
  struct stat info {};
  const bool exists = lstat(path.c_str(), &info) == 0;
  // With a 32-byte key, a regular file of 10 bytes goes on to be replaced, while one of 32 bytes
  // that could not be read is refused. Replacing that one would make the secrets sealed with it
  // unreadable for good.
  if (exists && !(S_ISREG(info.st_mode) && info.st_size < static_cast<off_t>(key.size()))) {
    if (!unreadableLogged) {
      LogText("SECRET", "The key file " + path + " cannot be read; secrets are not stored");
      unreadableLogged = true;
    }
    return false;
  }
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) MakeDirs(path.substr(0, slash));
  crypto_secretbox_keygen(key.data());
  if (exists) {
    LogFormat("SECRET", "The key file %s is damaged (%lld bytes); a new key replaces it",
              path.c_str(), static_cast<long long>(info.st_size));
    return ReplaceKeyFile(path, key);
  }
  // O_EXCL makes creation fail if another process got there first; its key is then read in place
  // of the one generated here.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ReadKey(path, key);  // made by someone else meanwhile
  const bool ok = write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                  fsync(fd) == 0;
  close(fd);
  // A partly written file is removed so that the next call starts afresh.
  if (!ok) unlink(path.c_str());
  return ok;
}

bool SodiumReady() {
  // sodium_init gives 1 when the library was already initialised, so only negative values are
  // failures. The outcome is kept for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

bool IsProtectedSecret(const std::string& stored) {
  return stored.rfind(kProtectedPrefix, 0) == 0;
}

// Returns an empty string for empty input and on failure alike. The sealed bytes are nonce, then
// authentication tag, then ciphertext: 5 bytes of text give 24 + 16 + 5 = 45 bytes, or 60 base64
// characters after the prefix.
std::string ProtectSecret(const std::string& plain) {
  if (plain.empty() || !SodiumReady()) return {};
  Key key;
  if (!LoadOrCreateKey(key)) return {};
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    plain.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.data());
  sodium_memzero(key.data(), key.size());
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(), variant);
  encoded.resize(encoded.size() - 1);  // the terminating zero
  return kProtectedPrefix + encoded;
}

// `plain` is cleared first, so it must not be the same string as `stored`, and it stays empty on
// failure.
bool UnprotectSecret(const std::string& stored, std::string& plain) {
  plain.clear();
  if (!IsProtectedSecret(stored)) {
    plain = stored;
    return true;
  }
  if (!SodiumReady()) return false;
  const std::string encoded = stored.substr(std::string(kProtectedPrefix).size());
  std::vector<unsigned char> sealed(encoded.size());
  size_t sealedLength = 0;
  // Decoding never needs more room than the text itself. The length check keeps the unsigned
  // subtractions below from wrapping around.
  if (sodium_base642bin(sealed.data(), sealed.size(), encoded.data(), encoded.size(), nullptr,
                        &sealedLength, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      sealedLength < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return false;
  }
  Key key;
  {
    std::lock_guard lock(keyMutex);
    // No key is created here, since a new one could not open an existing secret.
    if (!ReadKey(KeyPath(), key)) return false;
  }
  const size_t boxLength = sealedLength - crypto_secretbox_NONCEBYTES;
  std::string opened(boxLength - crypto_secretbox_MACBYTES, '\0');
  // Altered data or a different key fails the authentication check, and `opened` is then
  // discarded.
  const bool ok = crypto_secretbox_open_easy(
                      reinterpret_cast<unsigned char*>(opened.data()),
                      sealed.data() + crypto_secretbox_NONCEBYTES, boxLength, sealed.data(),
                      key.data()) == 0;
  sodium_memzero(key.data(), key.size());
  if (ok) plain = std::move(opened);
  return ok;
}

// An empty path goes back to the key in the data folder.
void SetSecretKeyPathForTesting(const std::string& path) {
  std::lock_guard lock(keyMutex);
  keyPathOverride = path;
}

}  // namespace sonavik
