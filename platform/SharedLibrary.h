#pragma once
// A shared library opened at run time (dlopen) and closed with its owner (dlclose), with typed
// look-ups of its entry points. Every attempt is logged: "Trying dlopen: <path>" (or "Trying
// dlopen (system search): <name>" for a bare file name), then "  -> loaded OK" or
// "  -> failed: <dlerror text>", and each symbol that is missing.
//
// Threads: an object belongs to one thread at a time; callers that share one (a process-wide
// table) build it once under their own synchronisation. Pointers from Resolve stay valid while
// the object keeps the library open.
#include <string>

namespace sonavik {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens `name` with every symbol bound now and kept local to this library. A bare file name
  // goes through the system's library search; a name with a "/" is opened as that path. The
  // log lines go under `category`. Closes what the object held before. False on failure, with
  // Error() saying why.
  bool Open(const std::string& name, const char* category);
  bool IsOpen() const { return handle_ != nullptr; }
  void Close();

  // Sets `target` to the entry point `symbol`, or to null (logged, Error() set) when the
  // library lacks it or is not open.
  template <typename Function>
  bool Resolve(const char* symbol, Function& target) {
    void* address = Lookup(symbol);
    target = reinterpret_cast<Function>(address);
    return address != nullptr;
  }

  // What went wrong last: "dlopen(\"<name>\") failed: <reason>" or "dlsym(\"<symbol>\") failed:
  // <reason>"; empty while nothing failed.
  const std::string& Error() const { return error_; }

 private:
  void* Lookup(const char* symbol);

  void* handle_ = nullptr;
  std::string name_;
  std::string category_;
  std::string error_;
};

}  // namespace sonavik
