#pragma once
// Per-user protection of credentials stored in the settings file. A random key lives in a
// 0600 file in the user's data folder; values are sealed with it (XSalsa20-Poly1305) and
// written as "protected:" followed by base64 of nonce and box, so a protected value can
// be told apart from a plain one.
#include <string>

namespace sonavik {

constexpr const char* kProtectedPrefix = "protected:";

bool IsProtectedSecret(const std::string& stored);

// Seals `plain`; an empty value stays empty. Returns an empty string when no key could be
// made or read (the secret is then not stored rather than stored in the clear). A key file
// too short to hold a key (an interrupted creation) is replaced by a new one, written to a
// 0600 file renamed over it; a key file that holds a key is never replaced.
std::string ProtectSecret(const std::string& plain);

// Opens a stored value: a protected one is decrypted, a plain one is returned as it is.
// False (and `plain` empty) when a protected value cannot be opened with this user's key.
bool UnprotectSecret(const std::string& stored, std::string& plain);

// The key file: DataDir() + "/secret.key" unless overridden (tests).
void SetSecretKeyPathForTesting(const std::string& path);

}  // namespace sonavik
