/*
 * Opens a regular file by path and serves its bytes from an offset that the object keeps itself: a
 * read advances it by the bytes it got, and a seek only sets it, without touching the file.
 */
#include "engine/FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "engine/AudioEngine.h"

namespace sonavik::audio {
namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }

  std::int64_t Read(void* buffer, std::size_t size) override {
    // The flag is tested once on entry and nothing clears it, so a read already inside pread still
    // finishes while later ones fail.
    if (cancelled_) return -1;
    for (;;) {
      ssize_t n = ::pread(fd_, buffer, size, position_);
      // A signal that interrupts pread is no failure, so the read is tried again. At the end of
      // the file n is 0 and is returned as such.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      position_ += n;
      return n;
    }
  }
  bool Seek(std::int64_t offset) override {
    if (offset < 0) return false;
    position_ = offset;
    return true;
  }
  std::int64_t Size() const override { return size_; }
  bool Seekable() const override { return true; }
  void Cancel() override { cancelled_ = true; }

 private:
  int fd_;
  std::int64_t size_;
  std::int64_t position_ = 0;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, int* error) {
  *error = kErrorFileOpen;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  // A directory can be opened read-only, so the type check is what turns it away. Asking the
  // descriptor, not the path, describes the very file that will be read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  *error = kOk;
  return std::make_unique<FileSource>(fd, std::int64_t(info.st_size));
}

}  // namespace sonavik::audio
