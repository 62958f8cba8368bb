// The key file behind protected secrets: a damaged one is replaced, a good one never is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../TestUtil.h"
#include "platform/SecretBox.h"

namespace sonavik {
namespace {

class SecretKeyFile : public ::testing::Test {
 protected:
  void SetUp() override { SetSecretKeyPathForTesting(keyPath_); }
  void TearDown() override { SetSecretKeyPathForTesting(""); }

  static unsigned Mode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  test::TempDir dir_;
  const std::string keyPath_ = dir_ / "secret.key";
};

TEST_F(SecretKeyFile, ADamagedKeyFileIsReplacedByAPrivateNewOne) {
  // Cut short while it was being made: empty, or part of a key.
  for (const std::string& damaged : {std::string(), std::string("0123456789")}) {
    test::WriteFile(keyPath_, damaged);
    chmod(keyPath_.c_str(), 0644);
    const std::string sealed = ProtectSecret("AIzaKey");
    ASSERT_TRUE(IsProtectedSecret(sealed)) << damaged.size() << " bytes";
    std::string plain;
    EXPECT_TRUE(UnprotectSecret(sealed, plain));
    EXPECT_EQ(plain, "AIzaKey");
    EXPECT_EQ(std::filesystem::file_size(keyPath_), 32u);
    EXPECT_EQ(Mode(keyPath_), 0600u);
    std::filesystem::remove(keyPath_);
  }
  // No temporary file is left beside it.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(SecretKeyFile, AGoodKeyFileIsNeverReplaced) {
  const std::string first = ProtectSecret("AIzaKey");
  ASSERT_TRUE(IsProtectedSecret(first));
  const std::string key = test::ReadFile(keyPath_);
  ASSERT_EQ(key.size(), 32u);

  // A key file that cannot be opened is left alone, and nothing is sealed with another key.
  chmod(keyPath_.c_str(), 0);
  if (access(keyPath_.c_str(), R_OK) != 0) {  // root reads it anyway
    EXPECT_EQ(ProtectSecret("AIzaOther"), "");
  }
  chmod(keyPath_.c_str(), 0600);
  EXPECT_EQ(test::ReadFile(keyPath_), key);

  // Sealed with this key, a value opens again after more values are sealed.
  EXPECT_TRUE(IsProtectedSecret(ProtectSecret("AIzaOther")));
  EXPECT_EQ(test::ReadFile(keyPath_), key);
  std::string plain;
  EXPECT_TRUE(UnprotectSecret(first, plain));
  EXPECT_EQ(plain, "AIzaKey");
}

TEST_F(SecretKeyFile, WhatIsNotAKeyFileIsLeftAlone) {
  // A link, even to a short file, and a folder.
  test::WriteFile(dir_ / "elsewhere", "short");
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), keyPath_.c_str()), 0);
  EXPECT_EQ(ProtectSecret("AIzaKey"), "");
  EXPECT_TRUE(std::filesystem::is_symlink(keyPath_));
  EXPECT_EQ(test::ReadFile(dir_ / "elsewhere"), "short");
  std::filesystem::remove(keyPath_);

  std::filesystem::create_directory(keyPath_);
  EXPECT_EQ(ProtectSecret("AIzaKey"), "");
  EXPECT_TRUE(std::filesystem::is_directory(keyPath_));
}

}  // namespace
}  // namespace sonavik
