#pragma once
// The part of libmpv's client interface the player uses, declared from its documented C
// signatures (API 2.x). libmpv is never linked: MpvLibrary resolves these entry points at run
// time. Only the types and constants we read are declared; structures are declared up to the
// last field we touch, and are only ever read through pointers that libmpv hands us.
#include <cstdint>

namespace sonavik {

struct MpvHandle;  // mpv_handle: opaque
struct MpvNode;    // mpv_node: never looked into

// mpv_format
enum MpvFormat : int {
  kMpvFormatNone = 0,
  kMpvFormatString = 1,
  kMpvFormatOsdString = 2,
  kMpvFormatFlag = 3,  // int, 0 or 1
  kMpvFormatInt64 = 4,
  kMpvFormatDouble = 5,
  kMpvFormatNode = 6,
};

// mpv_event_id (the ones we act on)
enum MpvEventId : int {
  kMpvEventNone = 0,
  kMpvEventShutdown = 1,
  kMpvEventStartFile = 6,
  kMpvEventEndFile = 7,
  kMpvEventFileLoaded = 8,
  kMpvEventPropertyChange = 22,
};

// mpv_end_file_reason
enum MpvEndFileReason : int {
  kMpvEndFileEof = 0,
  kMpvEndFileStop = 2,
  kMpvEndFileQuit = 3,
  kMpvEndFileError = 4,
  kMpvEndFileRedirect = 5,
};

// mpv_event
struct MpvEvent {
  int eventId;
  int error;
  std::uint64_t replyUserdata;
  void* data;
};

// mpv_event_property
struct MpvEventProperty {
  const char* name;
  int format;
  void* data;  // null when the property is unavailable
};

// mpv_event_end_file (leading fields)
struct MpvEventEndFile {
  int reason;
  int error;
};

// Entry points, in the order they are resolved.
struct MpvFunctions {
  MpvHandle* (*create)() = nullptr;
  int (*initialize)(MpvHandle*) = nullptr;
  void (*destroy)(MpvHandle*) = nullptr;
  void (*terminateDestroy)(MpvHandle*) = nullptr;
  int (*setOption)(MpvHandle*, const char* name, int format, void* data) = nullptr;
  int (*setOptionString)(MpvHandle*, const char* name, const char* data) = nullptr;
  int (*command)(MpvHandle*, const char** args) = nullptr;  // args end with a null
  int (*commandAsync)(MpvHandle*, std::uint64_t replyUserdata, const char** args) = nullptr;
  int (*commandString)(MpvHandle*, const char* args) = nullptr;
  int (*setProperty)(MpvHandle*, const char* name, int format, void* data) = nullptr;
  int (*setPropertyString)(MpvHandle*, const char* name, const char* data) = nullptr;
  int (*getProperty)(MpvHandle*, const char* name, int format, void* data) = nullptr;
  char* (*getPropertyString)(MpvHandle*, const char* name) = nullptr;  // release with `free` below
  int (*observeProperty)(MpvHandle*, std::uint64_t replyUserdata, const char* name, int format) = nullptr;
  MpvEvent* (*waitEvent)(MpvHandle*, double timeoutSeconds) = nullptr;  // owned by libmpv
  void (*free)(void*) = nullptr;
  void (*freeNodeContents)(MpvNode*) = nullptr;
  const char* (*errorString)(int) = nullptr;
  // Makes a waiting waitEvent return at once (any thread).
  void (*wakeup)(MpvHandle*) = nullptr;
};

}  // namespace sonavik
