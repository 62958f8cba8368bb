/*
 * Wraps one dlopen handle that has a single owner: Open replaces it, a move hands it over, and
 * Close or the destructor releases it. Lookups go through the handle, and failures leave their
 * text in error_ for the caller.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

#include "platform/Log.h"

namespace sonavik {
namespace {

// dlerror clears its message once read, so callers copy the result before using it twice.
std::string DlError() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

SharedLibrary::~SharedLibrary() { Close(); }

// Leaves `other` with a null handle, so its destructor does not close the library again.
SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      name_(std::move(other.name_)),
      category_(std::move(other.category_)),
      error_(std::move(other.error_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  // Without this check a self-move would close the library it means to keep.
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    name_ = std::move(other.name_);
    category_ = std::move(other.category_);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool SharedLibrary::Open(const std::string& name, const char* category) {
  Close();
  name_ = name;
  category_ = category;
  error_.clear();
  const bool systemSearch = name.find('/') == std::string::npos;
  LogFormat(category, systemSearch ? "Trying dlopen (system search): %s" : "Trying dlopen: %s", name.c_str());
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) {
    LogText(category, "  -> loaded OK");
    return true;
  }
  const std::string reason = DlError();
  LogFormat(category, "  -> failed: %s", reason.c_str());
  error_ = "dlopen(\"" + name + "\") failed: " + reason;
  return false;
}

// The name stays, so a later look-up can still say which library is not open.
void SharedLibrary::Close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* SharedLibrary::Lookup(const char* symbol) {
  if (!handle_) {
    error_ = std::string("dlsym(\"") + symbol + "\") failed: " + name_ + " is not open";
    return nullptr;
  }
  // Drops any older message, so the text read after a null result belongs to this look-up.
  dlerror();
  void* address = dlsym(handle_, symbol);
  if (address) return address;
  const std::string reason = DlError();
  LogFormat(category_.c_str(), "dlsym(\"%s\") failed: %s", symbol, reason.c_str());
  error_ = std::string("dlsym(\"") + symbol + "\") failed: " + reason;
  return nullptr;
}

}  // namespace sonavik
