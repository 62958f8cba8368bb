/*
 * Reads and writes go to explicit offsets, with size_ as the end of the data that counts: Append
 * moves it only after a whole unit has landed, while WriteAt and ReadAt stay below it. The first
 * write error is kept in error_, which blocks later appends but not header rewrites, and which
 * decides the result of Close. The object owns the descriptor, and -1 marks it as closed, moved
 * from or never opened.
 */
#include "recording/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sonavik {

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      size_(other.size_),
      error_(other.error_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    size_ = other.size_;
    error_ = other.error_;
  }
  return *this;
}

OutputFile OutputFile::Create(const std::string& path, int* error) {
  OutputFile file;
  file.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (file.fd_ < 0) {
    if (error) *error = errno;
    return file;
  }
  // Set only after a successful open, so Discard on a failed Create has no path and cannot delete
  // the file that was already there.
  file.path_ = path;
  if (error) *error = 0;
  return file;
}

bool OutputFile::Append(const void* data, std::size_t size) {
  if (fd_ < 0 || error_ != 0) return false;
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, bytes + done, size - done, size_ + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so ENOSPC stands in to make Failed() true.
      error_ = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // A 400-byte unit that fails after 150 bytes at size_ 1000 returns before this: the file is then
  // 1150 bytes long, and TrimToUnits cuts it back to 1000.
  size_ += static_cast<std::int64_t>(size);
  return true;
}

bool OutputFile::WriteAt(std::int64_t offset, const void* data, std::size_t size) {
  if (fd_ < 0 || offset < 0 || offset + static_cast<std::int64_t>(size) > size_) return false;
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, bytes + done, size - done, offset + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error_ == 0) error_ = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::ReadAt(std::int64_t offset, void* data, std::size_t size) {
  if (fd_ < 0 || offset < 0 || offset + static_cast<std::int64_t>(size) > size_) return false;
  const ssize_t n = ::pread(fd_, data, size, offset);
  return n == static_cast<ssize_t>(size);
}

void OutputFile::TrimToUnits() {
  if (fd_ >= 0) (void)::ftruncate(fd_, size_);
}

bool OutputFile::Close() {
  if (fd_ < 0) return error_ == 0;
  // Forgotten before the close, so the destructor cannot close a number the system has since given
  // to another file.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && error_ == 0) error_ = errno;
  return error_ == 0;
}

void OutputFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool IsDiskFullError(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

}  // namespace sonavik
