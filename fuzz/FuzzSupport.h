#pragma once
// What the fuzz targets share: a private scratch folder per process, a byte source over
// memory, and the guard that keeps folder scans inside the scratch folder.
//
// Every target calls PrepareFuzzProcess() from LLVMFuzzerInitialize: it points the XDG
// folders and the temp folder at the scratch folder (so no target reads or writes the
// user's settings, data or runtime folders) and turns speech off.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ByteSource.h"

namespace sonavik::fuzz {

void PrepareFuzzProcess();
// The scratch folder of this process (made by PrepareFuzzProcess, removed at exit).
const std::string& ScratchDir();
// Writes `size` bytes to `path` (replacing it); aborts when it cannot, since a target that
// silently reads an old file would fuzz nothing.
void WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size);

// Targets with several readers share one corpus: the first byte picks the reader (its value
// modulo `readers`), the rest is that reader's input. An empty input goes to reader 0.
struct PickedInput {
  int reader = 0;
  std::string body;
};
PickedInput PickReader(const std::uint8_t* data, std::size_t size, int readers);

// Reports a broken promise of the code under test and stops, so libFuzzer keeps the input.
[[noreturn]] void Fail(const char* what, const std::string& detail = {});

// While a ScanLimit lives, folder scans (opendir from our code; every target links with
// -Wl,--wrap=opendir) only enter folders inside `root`; any other folder looks unreadable.
// libFuzzer's own reading of corpus folders happens outside it.
class ScanLimit {
 public:
  explicit ScanLimit(const std::string& root);
  ~ScanLimit();
  ScanLimit(const ScanLimit&) = delete;
  ScanLimit& operator=(const ScanLimit&) = delete;
};

// A seekable source over a copy of the bytes, like a local file.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {}
  std::int64_t Read(void* buffer, std::size_t size) override;
  bool Seek(std::int64_t offset) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  bool Seekable() const override { return true; }
  void Cancel() override { cancelled_ = true; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  bool cancelled_ = false;
};

}  // namespace sonavik::fuzz
