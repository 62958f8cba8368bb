// The updater's reader of the release list (the JSON answer of the release API) through the
// JSON reader. Any bytes end without a fault or a hang; a release the check would offer has
// both of its files, and every download address lies on the configured download host.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "update/AppUpdate.h"

namespace {

constexpr std::string_view kDownloadBase = "https://127.0.0.1/download";

bool OnDownloadHost(const std::string& url) {
  return url.empty() || (url.compare(0, kDownloadBase.size(), kDownloadBase) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sonavik::fuzz::PrepareFuzzProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const sonavik::UpdateCheckResult result = sonavik::ParseReleaseList(text, "1.2.0", "abcdef1", kDownloadBase);
  if (result.errorText.empty() && (result.archiveUrl.empty() || result.checksumUrl.empty())) {
    sonavik::fuzz::Fail("release list: offered without its archive or checksum file");
  }
  if (!result.errorText.empty() && result.updateAvailable) sonavik::fuzz::Fail("release list: an update with an error");
  if (!OnDownloadHost(result.archiveUrl) || !OnDownloadHost(result.checksumUrl) || !OnDownloadHost(result.pageUrl)) {
    sonavik::fuzz::Fail("release list: an address off the download host", result.archiveUrl);
  }
  return 0;
}
