#pragma once
// The file an encoder writes: a new file created exclusively (an existing file is never
// opened, let alone overwritten), appended to in whole units, with in-place rewrites for
// headers. After a failed write the file keeps the units written in full, so an encoder can
// cut it back to them and finish its headers: a full disk still leaves a playable file.
// One thread at a time (the encoder's).
#include <cstddef>
#include <cstdint>
#include <string>

namespace sonavik {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates `path` (mode 0644 before umask); fails with EEXIST when something is there.
  // errno-style code in *error on failure.
  static OutputFile Create(const std::string& path, int* error);

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Appends one unit (a block of frames, a page, an encoded frame). All or nothing: on a
  // failure the unit does not count, Failed() turns true and every later Append fails.
  bool Append(const void* data, std::size_t size);
  // Rewrites bytes that lie within the units written (headers). Does not change Size().
  bool WriteAt(std::int64_t offset, const void* data, std::size_t size);
  bool ReadAt(std::int64_t offset, void* data, std::size_t size);
  // Bytes of the units written in full.
  std::int64_t Size() const { return size_; }

  bool Failed() const { return error_ != 0; }
  int Error() const { return error_; }  // errno of the first failure, 0 if none

  // Cuts anything beyond the units written in full (what a failed append left behind).
  void TrimToUnits();
  // Closes the file; false (and Error() set) when the close itself reported a failure.
  bool Close();
  // Closes and deletes the file (an encoder that could not start).
  void Discard();

 private:
  int fd_ = -1;
  std::string path_;
  std::int64_t size_ = 0;
  int error_ = 0;
};

// True for the errno values of a full disk, a full quota or the file-size limit.
bool IsDiskFullError(int error);

}  // namespace sonavik
